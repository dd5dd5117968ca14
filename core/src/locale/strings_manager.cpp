// The strings manager: message texts by id through the localization manager, and the
// table of callbacks that answer for ranges of message ids, bound into the global string
// tables through one dispatch function.
#define TB_SOURCE "src/locale/StringsManager"

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "LocalizationManager.h"
#include "StringsCallback.h"
#include "StringsCallback_impl.h"
#include "StringsManager_impl.h"
#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/threads.h"
#include "util/globals.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = StringsManager_BASE_ID;
constexpr int32_t kLocRegisterClass = kBase + 1;
constexpr int32_t kLocLookup = kBase + 10;
constexpr int32_t kLocRegister = kBase + 13;
constexpr int32_t kCallbackBase = StringsCallback_BASE_ID;
constexpr int32_t kLocCallbackRegisterClass = kCallbackBase + 1;
constexpr int32_t kLocCallbackMethod = kCallbackBase + 10;
constexpr int32_t kLocDispatch = 1833;
// What the dispatch answers when no entry holds the id: the string tables' "no string",
// so that they go on with their next source instead of ending the search.
constexpr int16_t kNoString = 110;
constexpr const char16_t *kManagerClass = u"com.vexo.StringsManager";
constexpr const char16_t *kCallbackClass = u"com.vexo.StringsCallback";

// One registered range: ids low to high (unsigned, both included) answered by a callback
// on which the table holds one reference.
struct Range {
    uint32_t low, high;
    VQSObject callback;
};
// Guarded by the singleton's object lock (registration writes under its write lock, the
// dispatch reads under its read lock); the mutex only orders the shutdown's release.
std::vector<Range> g_ranges;
std::mutex g_ranges_release;

VQSObject strings_singleton() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = 0;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kManagerClass, StringsManager_VERSION, 0, nullptr, 0, &match, &found) != 0) return nullptr;
    return found;
}

int32_t lookup_string(VQSObject manager, int32_t id, char **text) {
    if (text) *text = nullptr;
    if (!manager || !text) {
        TB_CORE_INVALID(kLocLookup);
        return -1;
    }
    int32_t st = LocalizationManager_GetString(nullptr, static_cast<uint32_t>(id), text);
    if (st != 0) TB_CORE_CALL(kLocLookup, 0);
    return st;
}

int16_t dispatch(void *, uint32_t id, char **text);

int32_t register_callback(VQSObject manager, int32_t low, int32_t high, VQSObject callback) {
    if (!manager || !callback) {
        TB_CORE_INVALID(kLocRegister);
        return -1;
    }
    TBStatus st = VQS_VQSObject_LockForWrite(manager, VQS_TIMEOUT_INFINITE);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    const uint32_t lo = static_cast<uint32_t>(low), hi = static_cast<uint32_t>(high);
    int32_t result = 0;
    try {
        g_ranges.reserve(g_ranges.size() + 1);
        st = VQS_VQSObject_AddRef(callback);
        if (st != 0) {
            TB_CORE_CALL(kLocRegister, st);
            result = st;
        } else {
            g_ranges.push_back({lo, hi, callback});
            // The range as unsigned decimal text, so ids above 2^31 keep their value.
            char range[32];
            std::snprintf(range, sizeof range, "%u-%u", lo, hi);
            st = ZGRegisterUserTable(nullptr, range, &dispatch);
            if (st != 0) {
                TB_CORE_CALL(kLocRegister, st);
                result = st;
            }
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRegister);
        result = -1;
    }
    st = VQS_VQSObject_ReleaseWriteLock(manager);
    if (st != 0 && result == 0) {
        TB_CORE_CALL(kLocRegister, st);
        result = st;
    }
    return result;
}

// Called by the global string tables for an id inside a registered range: the earliest
// registration whose range holds the id answers.
int16_t dispatch(void *, uint32_t id, char **text) {
    if (!text) {
        TB_CORE_INVALID(kLocDispatch);
        return -1;
    }
    *text = nullptr;
    VQSObject manager = strings_singleton();
    if (!manager) {
        TB_CORE_CALL(kLocDispatch, -1);
        return -1;
    }
    TBStatus st = VQS_VQSObject_LockForRead(manager, VQS_TIMEOUT_INFINITE);
    if (st != 0) {
        TB_CORE_CALL(kLocDispatch, st);
        VQS_VQSObject_ReleaseRef(manager);
        return -1;
    }
    int16_t result = kNoString;
    for (const Range &r : g_ranges) {
        if (id < r.low || id > r.high) continue;
        st = StringsCallback_VQSCallbackLookupString(r.callback, static_cast<int32_t>(id), text);
        if (st != 0) {
            TB_CORE_CALL(kLocDispatch, st);
            cp_freeA(*text);
            *text = nullptr;
            result = -1;
        } else {
            result = *text ? 0 : kNoString;
        }
        break;
    }
    st = VQS_VQSObject_ReleaseReadLock(manager);
    VQS_VQSObject_ReleaseRef(manager);
    if (st != 0) {
        TB_CORE_CALL(kLocDispatch, st);
        cp_freeA(*text);
        *text = nullptr;
        return -1;
    }
    return result;
}

int32_t callback_skeleton(VQSObject callback, int32_t, char **text) {
    if (text) *text = nullptr;
    if (!callback || !text) {
        TB_CORE_INVALID(kLocCallbackMethod);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocCallbackMethod, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int16_t g_manager_registered = -1, g_callback_registered = -1;

} // namespace

int16_t VQS_VQSStringsCallback_RegisterClass() {
    if (g_callback_registered == 0) return 0;
    StringsCallback_EPV table{};
    StringsCallback_InitTable(reinterpret_cast<EPV *>(&table), StringsCallback_VERSION);
    table.VQSCallbackLookupString = &callback_skeleton;
    ThreadClassDefinition cls{kCallbackClass, StringsCallback_VERSION, StringsCallback_MIN_VERSION, kRootClassName,
                        kObjectBaseVersion, StringsCallback_LEVEL, reinterpret_cast<const EPV *>(&table),
                        StringsCallback_MethodNames,
                        sizeof StringsCallback_MethodNames / sizeof StringsCallback_MethodNames[0],
                        StringsCallback_SlotCount, nullptr, nullptr, nullptr, kLocCallbackRegisterClass};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_callback_registered = 0;
    return st;
}

int16_t VQS_VQSStringsManager_RegisterClass() {
    if (g_manager_registered == 0) return 0;
    StringsManager_EPV table{};
    StringsManager_InitTable(reinterpret_cast<EPV *>(&table), StringsManager_VERSION);
    table.VQSLookupString = &lookup_string;
    table.VQSRegisterStringCallback = &register_callback;
    ThreadClassDefinition cls{kManagerClass, StringsManager_VERSION, StringsManager_MIN_VERSION, kGenericInterfaceClass,
                        kGenericInterfaceVersion, StringsManager_LEVEL, reinterpret_cast<const EPV *>(&table),
                        StringsManager_MethodNames,
                        sizeof StringsManager_MethodNames / sizeof StringsManager_MethodNames[0],
                        StringsManager_SlotCount, nullptr, nullptr, nullptr, kLocRegisterClass};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_manager_registered = 0;
    return st;
}

// The table's references go back with the singleton: a later start-up begins empty.
void strings_release_callbacks() {
    std::lock_guard<std::mutex> g(g_ranges_release);
    std::vector<Range> ranges;
    ranges.swap(g_ranges);
    for (const Range &r : ranges) VQS_VQSObject_ReleaseRef(r.callback);
}

void reset_strings_classes() { g_manager_registered = g_callback_registered = -1; }

} // namespace tb::core
