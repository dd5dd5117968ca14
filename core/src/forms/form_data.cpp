// Data on form nodes, forms and the process, and the child-number and list lookups (see
// form_data.h).
#define TB_SOURCE "src/forms/form_data"

#include "forms/form_data.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "VQSUserData.h"
#include "core_report.h"
#include "formNodeP.h"
#include "registry/destroyed_form.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"
#include "util/globals.h"

namespace tb::core {
namespace {

constexpr int32_t kLocGetUserData = 12006;
constexpr int32_t kLocSetUserData = 12007;
constexpr int32_t kLocGetByNumber = 12010;
constexpr int32_t kLocLiteralInList = 12011;
constexpr int32_t kLocSetGlobalData = 12022;
constexpr int32_t kLocGetGlobalData = 12023;
constexpr int32_t kLocSetFormData = 12024;
constexpr int32_t kLocGetFormData = 12025;

constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;
// A node property read that finds no entry.
constexpr int16_t kNoProperty = 150;
// A node property named by its number alone.
constexpr uint32_t kNoStringKey = 0;

// The caller's pointer in the node's property `key`: 0, 150 (nothing kept, no error) or
// the failure's status after its record at `loc`. The node keeps the typed value; the
// property read hands it out without a reference of the caller's.
int16_t read_pointer(VQSObject node, uint32_t key, int32_t loc, void **out) {
    *out = nullptr;
    VQSObject value = nullptr;
    int16_t st = ZFLGetProperty(node, kNoStringKey, key, &value);
    if (st == kNoProperty) return st;
    if (st == 0 && !value) return kNoProperty;
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    intptr_t raw = 0;
    st = VQUDGetRaw(value, &raw);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    *out = reinterpret_cast<void *>(raw);
    return 0;
}

// Keeps the caller's pointer as the node's property `key` in a new typed value, which the
// node then holds alone.
int16_t write_pointer(VQSObject node, uint32_t key, int32_t loc, void *data) {
    VQSObject value = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, 0, 0);
    if (!value) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    int16_t st = VQUDSetRaw(value, reinterpret_cast<intptr_t>(data));
    if (st == 0) st = ZFLSetProperty(node, kNoStringKey, key, value);
    VQSObject_ReleaseRef(value);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

// The top node of the node's form, or null after a record at `loc`.
VQSObject top_of(VQSObject node, int32_t loc) {
    VQSObject top = ZFLGetTopNode(node);
    if (!top) TB_CORE_CALL(loc, 0);
    return top;
}

// Serialises the process-wide values: the read, store and free of the string copy under
// key 12051 are one step, so two writers never free the same copy and a reader never gets
// a copy that a writer has already freed.
std::mutex &global_data_lock() {
    static auto *lock = new std::mutex; // lives to the end of the process
    return *lock;
}

char *copy_narrow(const char *s) {
    size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

} // namespace

void *ZFLGetUserData(VQSObject node) {
    if (!node) {
        TB_CORE_INVALID(kLocGetUserData);
        return nullptr;
    }
    if (refused_destroyed_form(node, "ZFLGetUserData", kLocGetUserData)) return nullptr;
    void *data = nullptr;
    return read_pointer(node, kUserDataProperty, kLocGetUserData, &data) == 0 ? data : nullptr;
}

void ZFLSetUserData(VQSObject node, void *data) {
    if (!node) {
        TB_CORE_INVALID(kLocSetUserData);
        return;
    }
    if (refused_destroyed_form(node, "ZFLSetUserData", kLocSetUserData)) return;
    write_pointer(node, kUserDataProperty, kLocSetUserData, data);
}

int16_t ZFLSetFormData(VQSObject node, int32_t key, void *data) {
    if (!node || key == 0) {
        TB_CORE_INVALID(kLocSetFormData);
        return -1;
    }
    if (refused_destroyed_form(node, "ZFLSetFormData", kLocSetFormData)) return -1;
    VQSObject top = top_of(node, kLocSetFormData);
    if (!top) return -1;
    return write_pointer(top, static_cast<uint32_t>(key), kLocSetFormData, data) == 0 ? 0 : -1;
}

int16_t ZFLGetFormData(VQSObject node, int32_t key, void **data) {
    if (data) *data = nullptr;
    if (!node || key == 0 || !data) {
        TB_CORE_INVALID(kLocGetFormData);
        return -1;
    }
    if (refused_destroyed_form(node, "ZFLGetFormData", kLocGetFormData)) return -1;
    VQSObject top = top_of(node, kLocGetFormData);
    if (!top) return -1;
    return read_pointer(top, static_cast<uint32_t>(key), kLocGetFormData, data);
}

int16_t ZFLSetGlobalData(int32_t key, void *data) {
    if (key == 0) {
        TB_CORE_INVALID(kLocSetGlobalData);
        return -1;
    }
    const auto id = static_cast<uint32_t>(key);
    std::lock_guard<std::mutex> hold(global_data_lock());
    if (key != kAppVersionKey) {
        int16_t st = ZGRegisterGlobal(nullptr, id, reinterpret_cast<intptr_t>(data));
        if (st != 0) TB_CORE_CALL(kLocSetGlobalData, st);
        return st;
    }
    intptr_t previous = 0;
    int16_t st = ZGLookUpGlobal(nullptr, id, &previous);
    if (st == ZG_NO_GLOBAL) {
        previous = 0;
    } else if (st != 0) {
        TB_CORE_CALL(kLocSetGlobalData, st);
        return st;
    }
    char *copy = nullptr;
    if (data) {
        copy = copy_narrow(static_cast<const char *>(data));
        if (!copy) {
            TB_CORE_NO_MEMORY(kLocSetGlobalData);
            return -1;
        }
    }
    st = ZGRegisterGlobal(nullptr, id, reinterpret_cast<intptr_t>(copy));
    if (st != 0) {
        std::free(copy);
        TB_CORE_CALL(kLocSetGlobalData, st);
        return st;
    }
    std::free(reinterpret_cast<char *>(previous));
    return 0;
}

void release_global_data_copies() {
    std::lock_guard<std::mutex> hold(global_data_lock());
    intptr_t copy = 0;
    if (ZGLookUpGlobal(nullptr, static_cast<uint32_t>(kAppVersionKey), &copy) != 0) return;
    ZGDeRegisterGlobal(nullptr, static_cast<uint32_t>(kAppVersionKey));
    std::free(reinterpret_cast<char *>(copy));
}

int16_t ZFLGetGlobalData(int32_t key, void **data) {
    if (data) *data = nullptr;
    if (key == 0 || !data) {
        TB_CORE_INVALID(kLocGetGlobalData);
        return -1;
    }
    intptr_t value = 0;
    int16_t st;
    {
        std::lock_guard<std::mutex> hold(global_data_lock());
        st = ZGLookUpGlobal(nullptr, static_cast<uint32_t>(key), &value);
    }
    if (st == ZG_NO_GLOBAL) return st;
    if (st != 0) {
        TB_CORE_CALL(kLocGetGlobalData, st);
        return st;
    }
    *data = reinterpret_cast<void *>(value);
    return 0;
}

int16_t ZFLLiteralInList(VQSObject list, const char *literal, int32_t skip) {
    if (!list || !literal) return -1;
    // The failures it records: a node of a destroyed form or an object of another interface,
    // refused in its own name.
    if (refused_destroyed_form(list, "ZFLLiteralInList", kLocLiteralInList) ||
        refused_not_form_node(list, "ZFLLiteralInList", kLocLiteralInList))
        return -1;
    VQSObject entry = ZFLGetChildren(list);
    for (int32_t i = 0; entry && i < skip; ++i) entry = ZFLGetNext(entry);
    // The siblings still to visit on each level, searched depth first without recursion
    // (a deeply nested list cannot exhaust the stack).
    std::vector<VQSObject> pending;
    try {
        while (entry || !pending.empty()) {
            if (!entry) {
                entry = pending.back();
                pending.pop_back();
                continue;
            }
            if (VQSObject child = ZFLGetChildren(entry)) {
                if (VQSObject next = ZFLGetNext(entry)) pending.push_back(next);
                entry = child;
                continue;
            }
            char *text = nullptr;
            if (ZFLGetLiteral(entry, &text) == 0 && text && std::strcmp(text, literal) == 0) return 0;
            entry = ZFLGetNext(entry);
        }
    } catch (const std::bad_alloc &) {
        // Answered as not found: the list test registers no errors.
    }
    return -1;
}

void *ZFLVGetByNumber(void *node, va_list path) {
    if (!node) {
        TB_CORE_INVALID(kLocGetByNumber);
        return nullptr;
    }
    auto at = static_cast<VQSObject>(node);
    // The core serves the variable-argument entry point and the argument-list form alike
    // and cannot tell which one the program called: the refusal names the entry point.
    if (refused_destroyed_form(at, "ZFLGetByNumber", kLocGetByNumber)) return nullptr;
    // Each number travels as an int (the promotion of a variadic argument) and counts as a
    // 16-bit value, as the form-node interface has always read it.
    for (auto n = static_cast<int16_t>(va_arg(path, int)); n != -1;
         n = static_cast<int16_t>(va_arg(path, int))) {
        at = ZFLGetChildren(at);
        for (int16_t i = 0; at && i < n; ++i) at = ZFLGetNext(at);
        if (!at) return nullptr;
    }
    return at;
}

} // namespace tb::core
