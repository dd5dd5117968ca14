// The marshal request ("com.vexo.marshal.MarshalRequest"): the request class of every call
// into the C binding. RunOperation finds the interface that declares the operation on the
// target's class, takes that interface's class stub for binding 1 (C) and calls it with the
// records of the arguments and of a fresh return parameter.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "MarshalParameter_impl.h"
#include "MarshalRequest_impl.h"
#include "marshal/marshal_classes.h"
#include "marshal/request.h"
#include "modulekit/report.h"
#include "platform/utf.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::ctransl {
namespace {

using namespace tb::marshal;

constexpr const char16_t *kSrc = u"src/translators/c/MarshalRequest";
constexpr int32_t kLocRegister = 102051;
constexpr int32_t kLocCreated = 14046;
constexpr int32_t kLocDeleted = 14047;
constexpr int32_t kLocAddRef = 756;
constexpr int32_t kLocSetFlags = 101924;
constexpr int32_t kBindingC = 1;
constexpr int32_t kMsgUnknownOperation = 359;
constexpr int32_t loc(int32_t slot) { return MarshalRequest_BASE_ID + 10 + 3 * slot; }
constexpr int32_t kLocRun = loc(2); // 102066

struct RequestRecord {
    char *className = nullptr;
    char *operation = nullptr;
    VQSObject *arguments = nullptr;
    int32_t argumentCount = 0;
    VQSObject returnValue = nullptr;
    VQSObject returnType = nullptr;
    VQSObject target = nullptr;
    int32_t targetUnowned = -1;
};

RequestRecord *record_of(VQSObject r) {
    return r ? reinterpret_cast<RequestRecord *>(r->levelWords[MarshalRequest_LEVEL]) : nullptr;
}
RequestRecord *checked(VQSObject r, int32_t location) {
    RequestRecord *rec = record_of(r);
    if (!rec) VK_INVALID(kSrc, location);
    return rec;
}
bool counted(VQSObject o) { return o && (o->flags & VQS_OBJ_COUNTED) != 0; }

// Replaces a held object: the new one is referenced before the old one is released, so
// storing the same object again never drops its last reference.
int32_t replace_held(VQSObject &field, VQSObject value, int32_t location) {
    int32_t st = value ? VQSObject_AddRef(value) : 0;
    if (st != 0) {
        VK_CALL(kSrc, location, st);
        return st;
    }
    VQSObject old = field;
    field = value;
    if (old && (st = VQSObject_ReleaseRef(old)) != 0) {
        VK_CALL(kSrc, location, st);
        return st;
    }
    return 0;
}

int32_t copy_text_out(const char *text, char **out, int32_t location) {
    if (!out) {
        VK_INVALID(kSrc, location);
        return -1;
    }
    *out = nullptr;
    if (!text) return 0;
    if (!(*out = cp_strdupA(text))) {
        VK_NO_MEMORY(kSrc, location);
        return -1;
    }
    return 0;
}
int32_t replace_text(char *&field, const char *text, int32_t location) {
    if (!text) {
        VK_INVALID(kSrc, location);
        return -1;
    }
    char *copy = cp_strdupA(text);
    if (!copy) {
        VK_CALL(kSrc, location, 0);
        return -1;
    }
    cp_freeA(field);
    field = copy;
    return 0;
}

void release_arguments(RequestRecord *rec) {
    VQSObject *list = rec->arguments;
    int32_t n = rec->argumentCount;
    rec->arguments = nullptr;
    rec->argumentCount = 0;
    if (!list) return;
    for (int32_t i = 0; i < n; ++i)
        if (list[i]) VQSObject_ReleaseRef(list[i]);
    zt_free(list);
}

// ---- slots ----

int32_t new_arg(VQSObject r, VQSObject *out) {
    if (out) *out = nullptr;
    if (!checked(r, loc(0))) return -1;
    if (!out) {
        VK_INVALID(kSrc, loc(0));
        return -1;
    }
    VQSObject p = VQSObject_AllocateObjectW(u"" MarshalParameter_CLASS_NAME, MarshalParameter_VERSION, 0, 0);
    if (!p) {
        VK_CALL(kSrc, loc(0), 0);
        return -1;
    }
    *out = p;
    return 0;
}

int32_t new_arg2(VQSObject r, const char *name, uint32_t flags, VQSObject *out) {
    if (out) *out = nullptr;
    if (!checked(r, loc(1))) return -1;
    if (!out) {
        VK_INVALID(kSrc, loc(1));
        return -1;
    }
    VQSObject p = nullptr;
    int32_t st = new_arg(r, &p);
    if (st == 0 && name) st = MarshalParameter_SetName(p, name);
    if (st == 0 && !parameter_record(p)) {
        VK_INVALID(kSrc, kLocSetFlags);
        st = -1;
    }
    if (st == 0) parameter_record(p)->flags = flags;
    if (st != 0) {
        VK_CALL(kSrc, loc(1), st);
        if (p) VQSObject_ReleaseRef(p);
        return st;
    }
    *out = p;
    return 0;
}

using ClassStub = int32_t (*)(VQSObject target, const char *operation, MarshalParameterRecord **arguments,
                              int32_t argumentCount, MarshalParameterRecord *returnRecord);

int32_t run_operation(VQSObject r, uint32_t /*flags: the C binding needs none*/) {
    RequestRecord *rec = checked(r, kLocRun);
    if (!rec) return -1;
    if (!rec->target || !rec->operation) {
        VK_INVALID(kSrc, kLocRun);
        return -1;
    }
    // The argument records, in order; entries that are not parameters are refused.
    MarshalParameterRecord **records = nullptr;
    if (rec->argumentCount > 0) {
        records = static_cast<MarshalParameterRecord **>(
            zt_malloc(static_cast<ptrdiff_t>(sizeof(MarshalParameterRecord *) * rec->argumentCount)));
        if (!records) {
            VK_NO_MEMORY(kSrc, kLocRun);
            return -1;
        }
        for (int32_t i = 0; i < rec->argumentCount; ++i) records[i] = parameter_record(rec->arguments[i]);
    }
    struct FreeRecords {
        MarshalParameterRecord **p;
        ~FreeRecords() { zt_free(p); }
    } freeRecords{records};

    char *className = nullptr;
    uint32_t classVersion = 0;
    int32_t st = VQSObject_GetObjectClass(rec->target, &className, &classVersion);
    if (st != 0) {
        VK_CALL(kSrc, kLocRun, st);
        return st;
    }
    char *declName = nullptr;
    uint32_t declVersion = 0;
    st = VQSObject_FindClassMethod(className, classVersion, rec->operation, &declName, &declVersion);
    if (st != 0) {
        std::string text = unknown_operation_text(className, classVersion, rec->operation);
        std::u16string wtext = platform::utf8_to_utf16(text);
        VK_REPORT(kSrc, TB_ERRKIND_CALL, st, kLocRun, TB_MSG_CALL_FAILED, text.empty() ? nullptr : wtext.c_str());
        cp_freeA(className);
        return st;
    }
    cp_freeA(className);
    // A class name given to the request must name the interface that declares the
    // operation (either of its names): the stub of another interface would read the
    // arguments by another signature.
    if (rec->className && std::strcmp(rec->className, declName) != 0) {
        char *again = nullptr;
        uint32_t againVersion = 0;
        bool same = VQSObject_FindClassMethod(rec->className, declVersion, rec->operation, &again,
                                              &againVersion) == 0 &&
                    again && std::strcmp(again, declName) == 0;
        cp_freeA(again);
        if (!same) {
            VK_INVALID(kSrc, kLocRun);
            cp_freeA(declName);
            return -1;
        }
    }
    void *stub = nullptr;
    st = VQSObject_GetClassStub(declName, declVersion, kBindingC, &stub);
    cp_freeA(declName);
    if (st != 0) {
        VK_CALL(kSrc, kLocRun, st);
        return -1;
    }
    if (!stub) { // the interface has no stub for C (start-up did not install one)
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocRun, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    VQSObject result = VQSObject_AllocateObjectW(u"" MarshalParameter_CLASS_NAME, MarshalParameter_VERSION, 0, 0);
    if (!result) {
        VK_CALL(kSrc, kLocRun, 0);
        return -1;
    }
    if (rec->returnType && MarshalParameter_SetType(result, rec->returnType) != 0) {
        VK_CALL(kSrc, kLocRun, 0);
        VQSObject_ReleaseRef(result);
        return -1;
    }
    st = reinterpret_cast<ClassStub>(stub)(rec->target, rec->operation, records, rec->argumentCount,
                                           parameter_record(result));
    if (st != 0) {
        VK_CALL(kSrc, kLocRun, st);
        VQSObject_ReleaseRef(result);
        return st;
    }
    // A second run replaces the first result, which is released.
    VQSObject old = rec->returnValue;
    rec->returnValue = result;
    if (old) VQSObject_ReleaseRef(old);
    return 0;
}

int32_t get_arg_list(VQSObject r, VQSObject **list, int32_t *count) {
    RequestRecord *rec = checked(r, loc(3));
    if (!rec) return -1;
    if (!list || !count) {
        VK_INVALID(kSrc, loc(3));
        return -1;
    }
    *list = nullptr;
    *count = 0;
    if (rec->argumentCount < 1) {
        *count = rec->argumentCount;
        return 0;
    }
    auto *copy = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * rec->argumentCount)));
    if (!copy) {
        VK_NO_MEMORY(kSrc, loc(3));
        return -1;
    }
    for (int32_t i = 0; i < rec->argumentCount; ++i) {
        copy[i] = rec->arguments[i];
        if (VQSObject_AddRef(copy[i]) != 0) {
            VK_INVALID(kSrc, kLocAddRef);
            VK_CALL(kSrc, loc(3), -1);
            for (int32_t k = 0; k < i; ++k) VQSObject_ReleaseRef(copy[k]);
            zt_free(copy);
            return -1;
        }
    }
    *list = copy;
    *count = rec->argumentCount;
    return 0;
}

int32_t set_arg_list(VQSObject r, const VQSObject *list, int32_t count) {
    RequestRecord *rec = checked(r, loc(4));
    if (!rec) return -1;
    if (count > 0 && !list) {
        VK_INVALID(kSrc, loc(4));
        return -1;
    }
    // Only marshal parameters: the stub reads every argument as a parameter record.
    for (int32_t i = 0; i < count; ++i) {
        if (!parameter_record(list[i])) {
            VK_INVALID(kSrc, list[i] ? loc(4) : kLocAddRef);
            VK_CALL(kSrc, loc(4), -1);
            release_arguments(rec);
            return -1;
        }
    }
    VQSObject *copy = nullptr;
    if (count > 0) {
        copy = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * count)));
        if (!copy) {
            VK_NO_MEMORY(kSrc, loc(4));
            release_arguments(rec);
            return -1;
        }
        for (int32_t i = 0; i < count; ++i) {
            copy[i] = list[i];
            VQSObject_AddRef(copy[i]); // before the old list goes: the lists may share parameters
        }
    }
    release_arguments(rec);
    rec->arguments = copy;
    rec->argumentCount = count > 0 ? count : 0;
    return 0;
}

int32_t get_operation(VQSObject r, char **out) {
    if (out) *out = nullptr;
    RequestRecord *rec = checked(r, loc(5));
    return rec ? copy_text_out(rec->operation, out, loc(5)) : -1;
}
int32_t set_operation(VQSObject r, const char *text) {
    RequestRecord *rec = checked(r, loc(6));
    return rec ? replace_text(rec->operation, text, loc(6)) : -1;
}
int32_t get_held(VQSObject r, VQSObject RequestRecord::*field, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    RequestRecord *rec = checked(r, location);
    if (!rec) return -1;
    if (!out) {
        VK_INVALID(kSrc, location);
        return -1;
    }
    VQSObject v = rec->*field;
    int32_t st = v ? VQSObject_AddRef(v) : 0;
    if (st != 0) {
        VK_CALL(kSrc, location, st);
        return st;
    }
    *out = v;
    return 0;
}
int32_t get_return_value(VQSObject r, VQSObject *out) { return get_held(r, &RequestRecord::returnValue, out, loc(7)); }
int32_t set_return_value(VQSObject r, VQSObject value) {
    RequestRecord *rec = checked(r, loc(8));
    if (!rec) return -1;
    if (!parameter_record(value)) {
        VK_INVALID(kSrc, loc(8));
        return -1;
    }
    return replace_held(rec->returnValue, value, loc(8));
}
int32_t get_target(VQSObject r, VQSObject *out) {
    if (out) *out = nullptr;
    RequestRecord *rec = checked(r, loc(9));
    if (!rec) return -1;
    if (!out) {
        VK_INVALID(kSrc, loc(9));
        return -1;
    }
    if (counted(rec->target)) {
        int32_t st = VQSObject_AddRef(rec->target);
        if (st != 0) {
            VK_CALL(kSrc, loc(9), st);
            return st;
        }
    }
    *out = rec->target;
    return 0;
}
int32_t set_target(VQSObject r, VQSObject target) {
    RequestRecord *rec = checked(r, loc(10));
    if (!rec) return -1;
    if (!target) {
        VK_INVALID(kSrc, loc(10));
        return -1;
    }
    const bool hold = counted(target);
    if (hold) {
        int32_t st = VQSObject_AddRef(target);
        if (st != 0) {
            VK_CALL(kSrc, loc(10), st);
            return st;
        }
    }
    VQSObject old = rec->target;
    const bool held = rec->targetUnowned == 0;
    rec->target = target;
    rec->targetUnowned = hold ? 0 : -1;
    if (old && held) {
        int32_t st = VQSObject_ReleaseRef(old);
        if (st != 0) {
            VK_CALL(kSrc, loc(10), st);
            return st;
        }
    }
    return 0;
}
int32_t set_return_type(VQSObject r, VQSObject type) {
    RequestRecord *rec = checked(r, loc(11));
    if (!rec) return -1;
    if (!type) {
        VK_INVALID(kSrc, loc(11));
        return -1;
    }
    return replace_held(rec->returnType, type, loc(11));
}
int32_t get_return_type(VQSObject r, VQSObject *out) { return get_held(r, &RequestRecord::returnType, out, loc(12)); }
// A null name is "any interface": the one set before is forgotten.
int32_t set_class_name(VQSObject r, const char *text) {
    RequestRecord *rec = checked(r, loc(13));
    if (!rec) return -1;
    if (!text) {
        cp_freeA(rec->className);
        rec->className = nullptr;
        return 0;
    }
    return replace_text(rec->className, text, loc(13));
}
int32_t get_class_name(VQSObject r, char **out) {
    if (out) *out = nullptr;
    RequestRecord *rec = checked(r, loc(14));
    return rec ? copy_text_out(rec->className, out, loc(14)) : -1;
}

int16_t on_creation(VQSObject r) {
    if (!r) {
        VK_INVALID(kSrc, kLocCreated);
        return -1;
    }
    auto *rec = new (std::nothrow) RequestRecord{};
    if (!rec) {
        VK_NO_MEMORY(kSrc, kLocCreated);
        return -1;
    }
    r->levelWords[MarshalRequest_LEVEL] = reinterpret_cast<uintptr_t>(rec);
    return 0;
}

int16_t on_destruction(VQSObject r) {
    RequestRecord *rec = record_of(r);
    if (!rec) return 0;
    cp_freeA(rec->className);
    cp_freeA(rec->operation);
    release_arguments(rec);
    int32_t st = 0;
    if (rec->returnValue) st = VQSObject_ReleaseRef(rec->returnValue);
    if (st == 0 && rec->returnType) st = VQSObject_ReleaseRef(rec->returnType);
    if (st == 0 && rec->target && rec->targetUnowned == 0) st = VQSObject_ReleaseRef(rec->target);
    r->levelWords[MarshalRequest_LEVEL] = 0;
    delete rec;
    if (st != 0) {
        VK_CALL(kSrc, kLocDeleted, st);
        return -1;
    }
    return 0;
}

modulekit::ClassGuard g_guard;

} // namespace

std::string unknown_operation_text(const char *className, uint32_t version, const char *operation) {
    const unsigned long v = version;
    char *text = cp_csmprintfA(kMsgUnknownOperation, className ? className : "", v, operation ? operation : "");
    if (!text) text = cp_smprintfA("%1$s %2$08lx %3$s", className ? className : "", v, operation ? operation : "");
    std::string out = text ? text : "";
    cp_freeA(text);
    return out;
}

int32_t VQS_MarshalRequest_RegisterClass() {
    static MarshalRequest_EPV own = [] {
        MarshalRequest_EPV t{};
        MarshalRequest_InitTable(reinterpret_cast<EPV *>(&t), MarshalRequest_VERSION);
        t.NewArg = &new_arg;
        t.NewArg2 = &new_arg2;
        t.RunOperation = &run_operation;
        t.GetArgList = &get_arg_list;
        t.SetArgList = &set_arg_list;
        t.GetOperation = &get_operation;
        t.SetOperation = &set_operation;
        t.GetReturnValue = &get_return_value;
        t.SetReturnValue = &set_return_value;
        t.GetTarget = &get_target;
        t.SetTarget = &set_target;
        t.SetReturnType = &set_return_type;
        t.GetReturnType = &get_return_type;
        t.SetClassName = &set_class_name;
        t.GetClassName = &get_class_name;
        return t;
    }();
    return register_marshal_class(u"" MarshalRequest_CLASS_NAME, MarshalRequest_VERSION, MarshalRequest_MIN_VERSION,
                                  reinterpret_cast<EPV *>(&own), MarshalRequest_MethodNames,
                                  static_cast<int32_t>(std::size(MarshalRequest_MethodNames)), &on_creation,
                                  &on_destruction, kLocRegister, g_guard);
}

} // namespace tb::ctransl
