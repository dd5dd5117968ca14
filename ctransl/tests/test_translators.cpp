// The generated translators in a core running in this process. The "to" side: class
// stubs run named methods of a recording C class through their C functions (one table per
// switch: argument records, status widths, 16-bit temporaries, null target, old table,
// veto, unmatched and refused names), and a marshal request reaches them by name. The
// "from" side: C functions called on proxy objects reach the handler with the class,
// method, signature and flag of their side, through a recording request class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "APIUtils.h"
#include "DataPool_impl.h"
#include "FTCheckRec_impl.h"
#include "ctypes_widths.h"
#include "formNodeP_impl.h"
#include "GenericInterface_impl.h"
#include "MarshalParameter.h"
#include "MarshalRequest_impl.h"
#include "MarshalType.h"
#include "Marshaller.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "VQSUserData_impl.h"
#include "VQS_API.h"
#include "ctransl_transl.h"
#include "in_process_core_fixture.h"
#include "marshal/marshal_classes.h"
#include "modulekit/classes.h"
#include "module/entry.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

namespace {

using tb::marshal::MarshalParameterRecord;

void no_sink(inprocess::SinkFn) {}

struct Err {
    int32_t kind, cause, location, message;
    std::string text;
    bool operator==(const Err &o) const {
        return kind == o.kind && cause == o.cause && location == o.location && message == o.message && text == o.text;
    }
};
std::ostream &operator<<(std::ostream &os, const Err &e) {
    return os << "(" << e.kind << ", " << e.cause << ", " << e.location << ", " << e.message << ", \"" << e.text
              << "\")";
}

// The calling thread's error records, oldest first.
std::vector<Err> thread_errors() {
    std::vector<Err> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    for (int32_t i = 0; i < count; ++i) {
        Err r{};
        uint32_t type = 0;
        VQSError_GetErrorType(list[i], &type);
        r.kind = static_cast<int32_t>(type);
        VQSError_GetErrorCode(list[i], &r.cause);
        VQSError_GetErrorLocation(list[i], &r.location);
        VQSError_GetErrorMessage(list[i], &r.message);
        char *text = nullptr;
        VQSError_GetErrorString(list[i], &text);
        if (text) r.text = text;
        cp_freeA(text);
        out.push_back(r);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

// ---- a recording C class of GenericInterface ----

struct Seen {
    int calls = 0;
    uint32_t eventType = 0;
    int16_t answer = 0;  // what GIIsListener writes
    int16_t status = 0;  // what every slot returns
    int16_t veto = 0;    // what the pre-function hook returns
};
Seen g_seen;

int16_t gi_is_listener(VQSObject, uint32_t eventType, int16_t *listening) {
    ++g_seen.calls;
    g_seen.eventType = eventType;
    *listening = g_seen.answer;
    return g_seen.status;
}
int16_t gi_get_vqx(VQSObject, VQSObject *registry) {
    ++g_seen.calls;
    *registry = nullptr;
    return g_seen.status;
}
TBStatus veto(VQSObject, int32_t) { return g_seen.veto; }

constexpr const char *kGeneric = "test.ctransl.Generic";
constexpr const char *kGenericOld = "test.ctransl.GenericOld";

// The class, once per process: a root table with the hook and the interface's level,
// current (five slots) or old (four slots, table version 1.0).
int32_t register_generic(const char16_t *name, bool old) {
    static tb::modulekit::Table<VQS_ROOT_SLOT_COUNT> roots[2];
    static tb::modulekit::Table<GenericInterface_SlotCount> tables[2];
    auto &root = roots[old];
    auto &table = tables[old];
    root.version = VQS_ROOT_VERSION;
    root.set(VQS_ROOT_PRE_FUNCTION, &veto);
    table.version = old ? 0x01000300u : GenericInterface_VERSION;
    table.slotCount = old ? 4 : GenericInterface_SlotCount;
    table.set(GenericInterface_Slot_GIGetVQX, &gi_get_vqx);
    if (!old) table.set(GenericInterface_Slot_GIIsListener, &gi_is_listener);
    tb::modulekit::ClassDefinition def;
    def.name = name;
    def.base = u"" GenericInterface_CLASS_NAME;
    def.baseVersion = GenericInterface_VERSION;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 2;
    def.levels[0].table = root.epv();
    def.levels[1].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

class Transl : public inprocess::InProcessCore<&no_sink> {
  protected:
    static void SetUpTestSuite() {
        InProcessCore::SetUpTestSuite();
        tb::modulekit::forget_class_guards_for_tests();
        ASSERT_EQ(tb::ctransl::VQS_MarshalRequest_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::VQS_MarshalParameter_RegisterClass(), 0);
        ASSERT_EQ(register_generic(u"test.ctransl.Generic", false), 0);
        ASSERT_EQ(register_generic(u"test.ctransl.GenericOld", true), 0);
    }
    VQSObject m = nullptr, request = nullptr, target = nullptr, oldTarget = nullptr;
    std::vector<VQSObject> params;
    void SetUp() override {
        InProcessCore::SetUp();
        ZEClearError(0);
        g_seen = Seen{};
        ASSERT_EQ(Marshaller_GetSingleton(&m), 0);
        ASSERT_EQ(Marshaller_CreateRequestByID(m, 1, 1, &request), 0);
        target = VQSObject_AllocateObject(kGeneric, 0x01000300u, 0, 0);
        oldTarget = VQSObject_AllocateObject(kGenericOld, 0x01000300u, 0, 0);
        ASSERT_NE(target, nullptr);
        ASSERT_NE(oldTarget, nullptr);
    }
    void TearDown() override {
        for (VQSObject p : params) VQSObject_ReleaseRef(p);
        for (VQSObject o : {target, oldTarget, request, m})
            if (o) VQSObject_ReleaseRef(o);
        ZEClearError(0);
        InProcessCore::TearDown();
    }
    // A fresh parameter record (untyped until a setter runs).
    MarshalParameterRecord *record(int32_t (*set)(VQSObject) = nullptr) {
        VQSObject p = nullptr;
        EXPECT_EQ(MarshalRequest_NewArg2(request, "p", 1, &p), 0);
        params.push_back(p);
        if (set) {
            EXPECT_EQ(set(p), 0);
        }
        return tb::ctransl::parameter_record(p);
    }
    MarshalParameterRecord *typed(uint32_t code) {
        VQSObject p = nullptr, type = nullptr;
        EXPECT_EQ(MarshalRequest_NewArg2(request, "r", 2, &p), 0);
        params.push_back(p);
        EXPECT_EQ(Marshaller_CreateType(m, &type), 0);
        EXPECT_EQ(MarshalType_SetTypeID(type, code), 0);
        EXPECT_EQ(MarshalParameter_SetType(p, type), 0);
        VQSObject_ReleaseRef(type);
        return tb::ctransl::parameter_record(p);
    }
};

// One row per switch of a class stub over the recording class.
TEST_F(Transl, ClassStubSwitches) {
    struct Case {
        const char *what;
        const char *operation;
        int argCount;      // records handed over
        bool ulongArg;     // the argument typed unsigned long (else long)
        bool nullTarget, oldTable;
        int16_t answer, status, veto;
        int32_t result;    // the stub's status
        int calls;         // implementation calls
        int32_t value;     // the return record's value after a success
        std::vector<Err> errors;
    };
    const Case cases[] = {
        {"16-bit true answer: all 32 bits", "GIIsListener", 1, true, false, false, -1, 0, 0, 0, 1, -1, {}},
        {"16-bit answer 1", "GIIsListener", 1, true, false, false, 1, 0, 0, 0, 1, 1, {}},
        // The C function records the implementation's status and fails with -1.
        {"failing 16-bit status", "GIIsListener", 1, true, false, false, 0, -7, 0, -1, 1, 0,
         {{32, -7, 100123, 118, ""}, {32, -1, 100100, 118, ""}}},
        {"null target", "GIIsListener", 1, true, true, false, 0, 0, 0, -1, 0, 0,
         {{8, 0, 100123, 107, ""}, {32, -1, 100100, 118, ""}}},
        {"short argument list", "GIIsListener", 0, true, false, false, 0, 0, 0, -1, 0, 0,
         {{8, 0, 100100, 107, ""}}},
        {"wrong argument type", "GIIsListener", 1, false, false, false, 0, 0, 0, -1, 0, 0,
         {{8, 0, 100100, 107, ""}}},
        // The optional method of a 1.0 table succeeds with its preset, as the C function does.
        {"old table: the C function's version test", "GIIsListener", 1, true, false, true, 0, 0, 0, 0, 0, -1, {}},
        {"veto", "GIIsListener", 1, true, false, false, 0, 0, 5, -1, 0, 0, {}},
        {"a new name is not a C name", "giIsListener", 1, true, false, false, 0, 0, 0, -1, 0, 0,
         {{8, 0, 100100, 144, "giIsListener"}}},
        {"an inherited or unknown name", "Equals", 1, true, false, false, 0, 0, 0, -1, 0, 0,
         {{8, 0, 100100, 144, "Equals"}}},
        {"a null name", nullptr, 1, true, false, false, 0, 0, 0, -1, 0, 0, {{8, 0, 100100, 144, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_seen = Seen{};
        g_seen.answer = c.answer;
        g_seen.status = c.status;
        g_seen.veto = c.veto;
        MarshalParameterRecord *arg = c.ulongArg ? record([](VQSObject p) {
            return MarshalParameter_SetUnsignedLongValue(p, 24003);
        })
                                                 : record([](VQSObject p) { return MarshalParameter_SetLongValue(p, 1); });
        MarshalParameterRecord *ret = typed(8);
        VQSObject on = c.nullTarget ? nullptr : c.oldTable ? oldTarget : target;
        int32_t st = tb::ctransl::gen::GenericInterface_Marshal(on, c.operation, &arg, c.argCount, ret);
        EXPECT_EQ(st, c.result);
        EXPECT_EQ(g_seen.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(g_seen.eventType, 24003u);
        }
        if (c.result == 0) {
            EXPECT_EQ(ret->value.booleanValue, c.value);
        }
        std::vector<Err> errors = thread_errors();
        if (c.veto) {
            EXPECT_FALSE(errors.empty()); // the veto's own record, then the stub's
            if (!errors.empty()) {
                EXPECT_EQ(errors.back(), (Err{32, -1, 100100, 118, ""}));
            }
            continue;
        }
        // The C function's own records precede; compare the stub's, which close the list.
        ASSERT_GE(errors.size(), c.errors.size());
        std::vector<Err> tail(errors.end() - static_cast<long>(c.errors.size()), errors.end());
        for (size_t i = 0; i < c.errors.size(); ++i) {
            if (c.errors[i].location != 100100) { // the C function's own record: any of its forms' ids
                EXPECT_EQ(tail[i].location, c.errors[i].location);
                EXPECT_EQ(tail[i].message, c.errors[i].message);
                continue;
            }
            EXPECT_EQ(tail[i], c.errors[i]);
        }
    }
}

// ---- write-backs: borrowed strings copied, the pool last, the target's address ----

char g_literal[] = "kept by the node";
VQSObject g_putcObject = nullptr;
int16_t g_putcChar = 0;
int g_closes = 0;

int32_t node_get_literal(VQSObject, char **literal) {
    *literal = g_literal;
    return 0;
}
int16_t pool_putc(VQSObject pool, int16_t c) {
    g_putcObject = pool;
    g_putcChar = c;
    return c;
}
int16_t pool_close(VQSObject) {
    ++g_closes;
    return 0;
}

template <int32_t Slots>
int32_t register_level2(const char16_t *name, const char16_t *base, uint32_t version,
                        tb::modulekit::Table<Slots> &table) {
    table.version = version;
    // The interface class itself, where no module of this process registered it.
    tb::modulekit::ClassDefinition iface;
    iface.name = base;
    iface.version = version;
    iface.minVersion = 0x01000300u;
    iface.base = u"" GenericInterface_CLASS_NAME;
    iface.baseVersion = GenericInterface_VERSION;
    iface.flags = VQS_CLASS_COUNTED;
    iface.levelCount = 3;
    tb::modulekit::register_class_now(iface); // refused when it is registered already
    ZEClearError(0);
    tb::modulekit::ClassDefinition def;
    def.name = name;
    def.base = base;
    def.baseVersion = version;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 3;
    def.levels[2].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

TEST_F(Transl, WriteBacks) {
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    static tb::modulekit::Table<DataPool_SlotCount> pool;
    node.set(formNodeP_Slot_ZFLGetLiteral, &node_get_literal);
    pool.set(DataPool_Slot_DPPutc, &pool_putc);
    pool.set(DataPool_Slot_DPClose, &pool_close);
    ASSERT_EQ(register_level2(u"test.ctransl.Node", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node), 0);
    ASSERT_EQ(register_level2(u"test.ctransl.Pool", u"" DataPool_CLASS_NAME, DataPool_VERSION, pool), 0);
    VQSObject n = VQSObject_AllocateObject("test.ctransl.Node", 0x01000300u, 0, 0);
    VQSObject p = VQSObject_AllocateObject("test.ctransl.Pool", 0x01000300u, 0, 0);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(p, nullptr);

    // A borrowed string is replaced by a copy of its own, which the record frees.
    MarshalParameterRecord *ret = typed(5);
    ASSERT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, "ZFLGetLiteral", nullptr, 0, ret), 0);
    ASSERT_NE(ret->value.stringValue, nullptr);
    EXPECT_NE(ret->value.stringValue, g_literal);
    EXPECT_STREQ(ret->value.stringValue, g_literal);

    // The pool comes last in DPPutc: the implementation still receives it as its object.
    MarshalParameterRecord *c = record([](VQSObject q) { return MarshalParameter_SetShortValue(q, 'x'); });
    MarshalParameterRecord *put = typed(4);
    ASSERT_EQ(tb::ctransl::gen::DataPool_Marshal(p, "DPPutc", &c, 1, put), 0);
    EXPECT_EQ(g_putcObject, p);
    EXPECT_EQ(g_putcChar, 'x');
    EXPECT_EQ(put->value.shortValue, 'x');

    // DPClose takes the address of the stub's own target: the caller's object stays.
    EXPECT_EQ(tb::ctransl::gen::DataPool_Marshal(p, "DPClose", nullptr, 0, nullptr), 0);
    EXPECT_EQ(g_closes, 1);
    for (VQSObject o : {n, p}) VQSObject_ReleaseRef(o);
}

// Methods that hand out procedure addresses or load code by name answer 144 whatever
// their arguments.
TEST_F(Transl, ProcedureAddressesAreRefused) {
    struct Case {
        int32_t (*stub)(VQSObject, const char *, tb::ctransl::rt::Rec **, int32_t, tb::ctransl::rt::Rec *);
        const char *operation;
        int32_t location;
    };
    const Case cases[] = {
        {&tb::ctransl::gen::VQS_API_Marshal, "VQSCoreGetProcedure", 100250},
        {&tb::ctransl::gen::VQS_API_Marshal, "VQSCoreSetProcedure", 100250},
        {&tb::ctransl::gen::VQSUserData_Marshal, "VQUDSetRaw", 100150},
        {&tb::ctransl::gen::VQXJavaLoader_Marshal, "VQXLoadJavaFile", 100420},
        {&tb::ctransl::gen::Marshaller_Marshal, "SetLanguageBinding", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        ZEClearError(0);
        EXPECT_EQ(c.stub(target, c.operation, nullptr, 0, nullptr), -1);
        std::vector<Err> errors = thread_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].message, 144);
        EXPECT_EQ(errors[0].text, c.operation);
        if (c.location) {
            EXPECT_EQ(errors[0].location, c.location);
        }
    }
}

// A request runs a method by name on a C-implemented object: RunOperation finds the
// declaring interface and its installed stub, which calls the C function.
TEST_F(Transl, ARequestRunsAMethodByName) {
    ASSERT_EQ(tb::ctransl::install_class_stubs(), 0);
    g_seen.answer = -1;
    VQSObject arg = nullptr, type = nullptr, result = nullptr;
    ASSERT_EQ(MarshalRequest_NewArg2(request, "eventType", 1, &arg), 0);
    ASSERT_EQ(MarshalParameter_SetUnsignedLongValue(arg, 24003), 0);
    ASSERT_EQ(MarshalRequest_SetArgList(request, &arg, 1), 0);
    ASSERT_EQ(Marshaller_CreateType(m, &type), 0);
    ASSERT_EQ(MarshalType_SetTypeID(type, 8), 0);
    ASSERT_EQ(MarshalRequest_SetReturnType(request, type), 0);
    ASSERT_EQ(MarshalRequest_SetTarget(request, target), 0);
    ASSERT_EQ(MarshalRequest_SetOperation(request, "GIIsListener"), 0);
    ASSERT_EQ(MarshalRequest_RunOperation(request, 0), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.eventType, 24003u);
    ASSERT_EQ(MarshalRequest_GetReturnValue(request, &result), 0);
    int32_t b = 0;
    ASSERT_EQ(MarshalParameter_GetBooleanValue(result, &b), 0);
    EXPECT_EQ(b, -1);
    for (VQSObject o : {arg, type, result}) VQSObject_ReleaseRef(o);
}

// ---- the "from" side ----

struct Request {
    std::string className, operation;
    uint32_t flags = 0;
    int32_t runs = 0, args = 0;
    uint32_t returnCode = 0;
    int32_t status = 0;
    std::vector<uint32_t> argCodes;
    std::vector<std::string> strings;
    std::vector<VQSObject> kept; // the argument list, one reference each, for the write-back
    int32_t listLength = 0;      // a sequence result: that many interface elements of listObject
    VQSObject listObject = nullptr;
    VQSObject returnType = nullptr; // the handler's return type, one reference
    void clear() {
        for (VQSObject o : kept) VQSObject_ReleaseRef(o);
        if (returnType) VQSObject_ReleaseRef(returnType);
        *this = Request{};
    }
};
Request g_req;

int32_t rq_set_class(VQSObject, const char *name) { return g_req.className = name ? name : "", 0; }
int32_t rq_set_operation(VQSObject, const char *name) { return g_req.operation = name ? name : "", 0; }
int32_t rq_set_target(VQSObject, VQSObject) { return 0; }
uint32_t code_of(VQSObject p) {
    VQSObject t = nullptr;
    uint32_t id = 0;
    if (MarshalParameter_GetType(p, &t) == 0 && t) {
        MarshalType_GetTypeID(t, &id);
        VQSObject_ReleaseRef(t);
    }
    return id;
}
int32_t rq_new_arg2(VQSObject, const char *, uint32_t, VQSObject *out) {
    *out = VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0);
    return *out ? 0 : -1;
}
int32_t rq_set_args(VQSObject, const VQSObject *list, int32_t count) {
    g_req.args = count;
    for (int32_t i = 0; i < count; ++i) {
        VQSObject_AddRef(list[i]);
        g_req.kept.push_back(list[i]);
        g_req.argCodes.push_back(code_of(list[i]));
        if (g_req.argCodes.back() != 5) continue;
        char *s = nullptr;
        if (MarshalParameter_GetStringValue(list[i], &s) == 0 && s) g_req.strings.push_back(s);
        cp_freeA(s);
    }
    return 0;
}
int32_t rq_get_args(VQSObject, VQSObject **list, int32_t *count) {
    *list = nullptr;
    *count = static_cast<int32_t>(g_req.kept.size());
    if (g_req.kept.empty()) return 0;
    *list = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * g_req.kept.size())));
    for (size_t i = 0; i < g_req.kept.size(); ++i) {
        (*list)[i] = g_req.kept[i];
        VQSObject_AddRef(g_req.kept[i]);
    }
    return 0;
}
int32_t rq_set_return_type(VQSObject, VQSObject type) {
    g_req.returnCode = 0;
    if (type) MarshalType_GetTypeID(type, &g_req.returnCode);
    if (g_req.returnType) VQSObject_ReleaseRef(g_req.returnType);
    g_req.returnType = type;
    if (type) VQSObject_AddRef(type);
    return 0;
}
int32_t rq_run(VQSObject, uint32_t flags) {
    g_req.flags = flags;
    ++g_req.runs;
    return g_req.status;
}
// The result of the run: "escaped" for a string, true for a boolean.
int32_t rq_get_return(VQSObject, VQSObject *value) {
    *value = VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0);
    if (!*value) return -1;
    if (g_req.returnCode == 5) return MarshalParameter_SetStringValue(*value, "escaped");
    if (g_req.returnCode == 8) return MarshalParameter_SetBooleanValue(*value, 0);
    if (g_req.returnCode == 12 && g_req.listLength > 0) {
        std::vector<VQSObject> elements;
        int32_t st = 0;
        for (int32_t i = 0; i < g_req.listLength && st == 0; ++i) {
            elements.push_back(VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0));
            st = elements.back() ? MarshalParameter_SetInterfaceValue(elements.back(), g_req.listObject) : -1;
        }
        if (st == 0) st = MarshalParameter_SetSequenceValue(*value, elements.data(), g_req.listLength);
        // The sequence's element type, as the handler's return type names it.
        VQSObject mine = nullptr, element = nullptr;
        if (st == 0) st = MarshalParameter_GetType(*value, &mine);
        if (st == 0) st = MarshalType_GetSequenceType(g_req.returnType, &element);
        if (st == 0) st = MarshalType_SetSequenceType(mine, element);
        for (VQSObject t : {mine, element})
            if (t) VQSObject_ReleaseRef(t);
        for (VQSObject e : elements)
            if (e) VQSObject_ReleaseRef(e);
        return st;
    }
    return 0;
}

constexpr const char *kRecorder = "test.ctransl.RecordingRequest";
constexpr uint32_t kLanguage = 9;

int32_t register_recorder() {
    static tb::modulekit::Table<MarshalRequest_SlotCount> table;
    auto *own = reinterpret_cast<MarshalRequest_EPV *>(table.epv());
    MarshalRequest_InitTable(table.epv(), MarshalRequest_VERSION);
    own->SetClassName = &rq_set_class;
    own->NewArg2 = &rq_new_arg2;
    own->SetOperation = &rq_set_operation;
    own->SetTarget = &rq_set_target;
    own->SetArgList = &rq_set_args;
    own->GetArgList = &rq_get_args;
    own->SetReturnType = &rq_set_return_type;
    own->GetReturnValue = &rq_get_return;
    own->RunOperation = &rq_run;
    tb::modulekit::ClassDefinition def;
    def.name = u"test.ctransl.RecordingRequest";
    def.version = MarshalRequest_VERSION;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = VQS_ROOT_VERSION;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 2;
    def.levels[1].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

class Proxies : public Transl {
  protected:
    static void SetUpTestSuite() {
        Transl::SetUpTestSuite();
        ASSERT_EQ(register_recorder(), 0);
        ASSERT_EQ(tb::ctransl::VQS_VQSObjectProxy_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::VQS_VQSObjectProxy2_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy2_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::gen::VQS_GenericInterfaceProxy2_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::gen::VQS_formNodePProxy_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::gen::VQS_formNodePProxy2_RegisterClass(), 0);
    }
    void SetUp() override {
        Transl::SetUp();
        ASSERT_EQ(Marshaller_SetLanguageBinding(m, 1, kLanguage, kRecorder, MarshalRequest_VERSION), 0);
        g_req.clear();
    }
    void TearDown() override {
        g_req.clear();
        Marshaller_SetLanguageBinding(m, 1, kLanguage, nullptr, 0);
        Transl::TearDown();
    }
    static VQSObject proxy(const char *cls, uint32_t version) {
        VQSObject o = VQSObject_AllocateObject(cls, version, 0, 0);
        if (!o) return nullptr;
        VQSObject language = VQSObject_AllocateObject("com.vexo.VQSUserData", VQSUserData_VERSION, 0, 0);
        VQUDSetUnsignedLong(language, kLanguage);
        VQSObject_SetProperty(o, "ProxyLanguageID", language);
        VQSObject_ReleaseRef(language);
        return o;
    }
};

// Each side passes its class name, method name, flag and signature.
TEST_F(Proxies, SlotsHandTheCallToTheHandler) {
    struct Case {
        const char *proxyClass;
        const char *className, *operation;
        uint32_t flags;
        int32_t status;    // what the request's run answers
        int32_t result;    // the C function's answer
        int32_t location;  // the slot's record on a failure
    };
    const Case cases[] = {
        {"com.vexo.APIUtilsProxy", "com.vexo.APIUtils", "AddEscapes", 0, 0, 0, 0},
        {"com.Tamberly.APIUtilsProxy", "com.Tamberly.APIUtils", "addEscapes", 3, 0, 0, 0},
        {"com.vexo.APIUtilsProxy", "com.vexo.APIUtils", "AddEscapes", 0, 6, -1, 304110},
        {"com.Tamberly.APIUtilsProxy", "com.Tamberly.APIUtils", "addEscapes", 3, 6, -1, 304111},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.proxyClass) + " " + std::to_string(c.status));
        ZEClearError(0);
        g_req.clear();
        g_req.status = c.status;
        VQSObject o = proxy(c.proxyClass, 0x01000300u);
        ASSERT_NE(o, nullptr);
        char *out = nullptr;
        EXPECT_EQ(APIUtils_AddEscapesByObject(o, "a b", 2, &out), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(out, "escaped");
        }
        cp_freeA(out);
        EXPECT_EQ(g_req.runs, 1);
        EXPECT_EQ(g_req.className, c.className);
        EXPECT_EQ(g_req.operation, c.operation);
        EXPECT_EQ(g_req.flags, c.flags);
        // "%is%ils%rs": a string and a long in, a string result.
        EXPECT_EQ(g_req.argCodes, (std::vector<uint32_t>{5, 2}));
        EXPECT_EQ(g_req.strings, std::vector<std::string>{"a b"});
        EXPECT_EQ(g_req.returnCode, 5u);
        if (c.location) {
            bool found = false;
            for (const Err &e : thread_errors()) found = found || (e == Err{32, -1, c.location, 118, ""});
            EXPECT_TRUE(found);
        }
        VQSObject_ReleaseRef(o);
    }
}

// An inherited level holds the base proxy's slot functions: the derived proxy answers a
// base method with the base's class name and method name.
TEST_F(Proxies, InheritedLevelsUseTheBaseProxysSlots) {
    VQSObject o = proxy("com.Tamberly.APIUtilsProxy", 0x01000300u);
    ASSERT_NE(o, nullptr);
    int16_t listening = 7;
    EXPECT_EQ(GIIsListener(o, 24003, &listening), 0);
    EXPECT_EQ(listening, 0); // the handler's 32-bit answer narrowed back
    EXPECT_EQ(g_req.className, "com.Tamberly.GenericInterface");
    EXPECT_EQ(g_req.operation, "gIIsListener"); // the definition's new name
    EXPECT_EQ(g_req.flags, 3u);
    EXPECT_EQ(g_req.argCodes, (std::vector<uint32_t>{1}));
    EXPECT_EQ(g_req.returnCode, 8u);
    VQSObject_ReleaseRef(o);
}

// The change lists count their nodes in 16 bits where the handler writes 32: the slots pass
// a 32-bit count of their own, so the 16 bits after the caller's count stay untouched, and
// the caller's count gets the number of nodes.
TEST_F(Proxies, ChangeListsCountThroughA32BitTemporary) {
    // The proxies' base interface, where no module of this process registered it.
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    ASSERT_EQ(register_level2(u"test.ctransl.ProxiedNode", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node), 0);
    struct Case {
        const char *proxyClass, *className, *operation;
        bool format;      // ZFLGetFormatChangeList
        uint32_t flags;
        int32_t nodes;    // elements of the request's result
        int32_t status;   // what the request's run answers
        int32_t location; // the slot's record on a failure
    };
    const Case cases[] = {
        {"com.vexo.xfdl.formNodePProxy", "com.vexo.xfdl.formNodeP", "ZFLGetChangeList", false, 0, 3, 0, 0},
        {"com.Tamberly.xfdl.FormNodePProxy", "com.Tamberly.xfdl.formNodeP", "getChangeList", false, 3, 2, 0, 0},
        {"com.vexo.xfdl.formNodePProxy", "com.vexo.xfdl.formNodeP", "ZFLGetFormatChangeList", true, 0, 1, 0, 0},
        {"com.Tamberly.xfdl.FormNodePProxy", "com.Tamberly.xfdl.formNodeP", "getFormatChangeList", true, 3, 4, 0,
         0},
        {"com.vexo.xfdl.formNodePProxy", "com.vexo.xfdl.formNodeP", "ZFLGetChangeList", false, 0, 0, 0, 0},
        {"com.vexo.xfdl.formNodePProxy", "com.vexo.xfdl.formNodeP", "ZFLGetChangeList", false, 0, 2, 6, 301360},
        {"com.Tamberly.xfdl.FormNodePProxy", "com.Tamberly.xfdl.formNodeP", "getFormatChangeList", true, 3, 2, 6,
         301364},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.nodes) + " " + std::to_string(c.status));
        ZEClearError(0);
        g_req.clear();
        g_req.status = c.status;
        g_req.listLength = c.nodes;
        VQSObject o = proxy(c.proxyClass, 0x01000300u);
        ASSERT_NE(o, nullptr);
        g_req.listObject = o;
        struct {
            uint16_t count = 0x7777;
            uint16_t after = 0xBEEF;
        } guarded;
        VQSObject *list = c.format ? ZFLGetFormatChangeList(o, &guarded.count) : ZFLGetChangeList(o, &guarded.count);
        EXPECT_EQ(guarded.after, 0xBEEF); // nothing written past the 16-bit count
        EXPECT_EQ(g_req.runs, 1);
        EXPECT_EQ(g_req.className, c.className);
        EXPECT_EQ(g_req.operation, c.operation);
        EXPECT_EQ(g_req.flags, c.flags);
        EXPECT_TRUE(g_req.argCodes.empty());
        EXPECT_EQ(g_req.returnCode, 12u);
        if (c.status == 0) {
            EXPECT_EQ(guarded.count, c.nodes);
            for (int32_t i = 0; list && i < c.nodes; ++i) EXPECT_EQ(list[i], o);
            if (c.nodes > 0) {
                ASSERT_NE(list, nullptr);
                VQSObject_ReleaseRefList(list, guarded.count);
            }
        } else {
            EXPECT_EQ(list, nullptr);
            bool found = false;
            for (const Err &e : thread_errors()) found = found || (e == Err{32, -1, c.location, 118, ""});
            EXPECT_TRUE(found);
        }
        g_req.clear();
        VQSObject_ReleaseRef(o);
    }
}

namespace {
VQSObject g_changeNode = nullptr;
int32_t g_changeNodes = 0;
VQSObject *node_changes(VQSObject self, uint16_t *count) {
    auto *list = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * 8)));
    for (int32_t i = 0; i < g_changeNodes; ++i) {
        VQSObject_AddRef(self);
        list[i] = self;
    }
    g_changeNode = self;
    *count = static_cast<uint16_t>(g_changeNodes);
    return list;
}
} // namespace

// Run by name, a change list's nodes and count reach the return record's sequence, whose
// earlier list is released once it is replaced.
TEST_F(Transl, ChangeListsRunByName) {
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    node.set(formNodeP_Slot_ZFLGetChangeList, &node_changes);
    node.set(formNodeP_Slot_ZFLGetFormatChangeList, &node_changes);
    ASSERT_EQ(register_level2(u"test.ctransl.ChangeNode", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node), 0);
    VQSObject n = VQSObject_AllocateObject("test.ctransl.ChangeNode", 0x01000300u, 0, 0);
    ASSERT_NE(n, nullptr);
    MarshalParameterRecord *ret = typed(12);
    for (const char *op : {"ZFLGetChangeList", "ZFLGetFormatChangeList"}) {
        for (int32_t k : {3, 0, 5}) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(k));
            g_changeNodes = k;
            ASSERT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, op, nullptr, 0, ret), 0);
            EXPECT_EQ(ret->value.sequence.value, 1u);
            EXPECT_EQ(ret->value.sequence.length, k);
            for (int32_t i = 0; i < k; ++i) EXPECT_EQ(static_cast<VQSObject *>(ret->value.sequence.data)[i], n);
        }
    }
    // An untyped or missing return record cannot take the list.
    ZEClearError(0);
    EXPECT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, "ZFLGetChangeList", nullptr, 0, nullptr), -1);
    ASSERT_FALSE(thread_errors().empty());
    EXPECT_EQ(thread_errors().back(), (Err{8, 0, 101200, 107, ""}));
    EXPECT_EQ(g_changeNode, n);
    VQSObject_ReleaseRef(n); // the record's list still holds its references until teardown
}

// A registration runs once: a second call answers 0 without registering again.
TEST_F(Proxies, RegistrationsAreGuarded) {
    EXPECT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy_RegisterClass(), 0);
    EXPECT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy2_RegisterClass(), 0);
    EXPECT_TRUE(thread_errors().empty());
}

} // namespace

namespace {
// A recording pool for the stream-shaped methods run by name.
struct PoolSeen {
    int reads = 0, writes = 0, gets = 0;
    int32_t size = 0, count = 0, bytes = 0;
    void *buffer = nullptr;
} g_pool;
int32_t pool_read(VQSObject, void **buffer, int32_t, int32_t size, int32_t count) {
    ++g_pool.reads;
    g_pool.buffer = *buffer;
    g_pool.size = size;
    g_pool.count = count;
    size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(count);
    if (bytes > 0) std::memset(*buffer, 'r', bytes); // nothing to fill in a null buffer
    return count;
}
int32_t pool_write(VQSObject, const void *buffer, int32_t bytes, int32_t size, int32_t count) {
    ++g_pool.writes;
    g_pool.buffer = const_cast<void *>(buffer);
    g_pool.bytes = bytes;
    g_pool.size = size;
    g_pool.count = count;
    return count;
}
char *pool_gets(VQSObject, char **buffer, int32_t size) {
    ++g_pool.gets;
    g_pool.buffer = *buffer;
    g_pool.size = size;
    const char line[] = "line\n";
    size_t k = std::min(sizeof line - 1, static_cast<size_t>(size > 0 ? size - 1 : 0));
    std::memcpy(*buffer, line, k);
    (*buffer)[k] = '\0';
    return *buffer;
}
} // namespace

// DPRead and DPWrite move size × count bytes through argument 0's octets: a product beyond
// the record's length, negative factors and products that wrap in 32 bits are refused with
// 107 before the pool sees the buffer. DPGets may not read more than argument 0's string
// holds, and its result is a copy of the line, never argument 0's own buffer.
TEST_F(Transl, StreamMethodsCheckTheirRecords) {
    static tb::modulekit::Table<DataPool_SlotCount> pool;
    pool.set(DataPool_Slot_DPRead, &pool_read);
    pool.set(DataPool_Slot_DPWrite, &pool_write);
    pool.set(DataPool_Slot_DPGets, &pool_gets);
    ASSERT_EQ(register_level2(u"test.ctransl.StreamPool", u"" DataPool_CLASS_NAME, DataPool_VERSION, pool), 0);
    VQSObject p = VQSObject_AllocateObject("test.ctransl.StreamPool", 0x01000300u, 0, 0);
    ASSERT_NE(p, nullptr);

    struct Case {
        const char *what;
        const char *operation;
        int32_t octets; // length of argument 0's octets (-1: a null sequence)
        int32_t size, count;
        int32_t result;
        int calls;
    };
    const Case cases[] = {
        {"read: the whole record", "DPRead", 8, 4, 2, 0, 1},
        {"read: less than the record", "DPRead", 8, 3, 2, 0, 1},
        {"read: one element past the record", "DPRead", 8, 4, 3, -1, 0},
        {"read: 2^16 x 2^16 wraps to 0 in 32 bits", "DPRead", 8, 0x10000, 0x10000, -1, 0},
        {"read: 2^30 x 4 wraps to 0 in 32 bits", "DPRead", 8, 0x40000000, 4, -1, 0},
        {"read: two negative factors", "DPRead", 8, -1, -8, -1, 0},
        {"read: a negative count", "DPRead", 8, 1, -1, -1, 0},
        {"read: nothing into no buffer", "DPRead", -1, 4, 0, 0, 1},
        {"read: something into no buffer", "DPRead", -1, 1, 1, -1, 0},
        {"write: the whole record", "DPWrite", 8, 2, 4, 0, 1},
        {"write: past the record", "DPWrite", 8, 3, 3, -1, 0},
        {"write: 2^31-1 x 2 overflows", "DPWrite", 8, 0x7fffffff, 2, -1, 0},
        {"write: a negative size", "DPWrite", 8, -2, 4, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_pool = PoolSeen{};
        std::vector<uint8_t> bytes(c.octets > 0 ? static_cast<size_t>(c.octets) : 1, 'o');
        MarshalParameterRecord *a[3] = {record(), nullptr, nullptr};
        ASSERT_EQ(MarshalParameter_SetOctetSequenceValue(params.back(), c.octets > 0 ? bytes.data() : nullptr,
                                                         c.octets > 0 ? c.octets : 0),
                  0);
        a[1] = record();
        ASSERT_EQ(MarshalParameter_SetLongValue(params.back(), c.size), 0);
        a[2] = record();
        ASSERT_EQ(MarshalParameter_SetLongValue(params.back(), c.count), 0);
        MarshalParameterRecord *ret = typed(2);
        int32_t st = tb::ctransl::gen::DataPool_Marshal(p, c.operation, a, 3, ret);
        EXPECT_EQ(st, c.result);
        EXPECT_EQ(g_pool.reads + g_pool.writes, c.calls);
        std::vector<Err> errors = thread_errors();
        if (c.result != 0) {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), (Err{8, 0, 105045, 107, ""}));
            continue;
        }
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ret->value.longValue, c.count);
        EXPECT_EQ(g_pool.size, c.size);
        EXPECT_EQ(g_pool.count, c.count);
        if (c.count > 0) {
            // The pool works on the record's own octets.
            EXPECT_EQ(g_pool.buffer, a[0]->value.sequence.data);
        }
        if (c.operation == std::string("DPWrite")) {
            EXPECT_EQ(g_pool.bytes, c.size * c.count);
        } else if (c.count > 0) {
            const auto *d = static_cast<const uint8_t *>(a[0]->value.sequence.data);
            int32_t moved = c.size * c.count;
            for (int32_t i = 0; i < c.octets; ++i) EXPECT_EQ(d[i], i < moved ? 'r' : 'o') << i;
        }
    }

    struct Line {
        const char *what;
        const char *buffer; // argument 0's string (null: none)
        int16_t count;
        int32_t result;
        const char *line;   // the result's text
    };
    const Line lines[] = {
        {"a count that fills the string", "xxxxxx", 7, 0, "line\n"},
        {"a shorter count", "xxxxxx", 3, 0, "li"},
        {"one byte past the string", "xxxxxx", 8, -1, nullptr},
        {"a negative count", "xxxxxx", -1, -1, nullptr},
        {"no string", nullptr, 1, -1, nullptr},
    };
    for (const Line &c : lines) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_pool = PoolSeen{};
        MarshalParameterRecord *a[2] = {record(), nullptr};
        ASSERT_EQ(MarshalParameter_SetStringValue(params.back(), c.buffer), 0);
        a[1] = record();
        ASSERT_EQ(MarshalParameter_SetShortValue(params.back(), c.count), 0);
        MarshalParameterRecord *ret = typed(5);
        int32_t st = tb::ctransl::gen::DataPool_Marshal(p, "DPGets", a, 2, ret);
        EXPECT_EQ(st, c.result);
        if (c.result != 0) {
            EXPECT_EQ(g_pool.gets, 0);
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), (Err{8, 0, 105045, 107, ""}));
            continue;
        }
        EXPECT_EQ(g_pool.gets, 1);
        EXPECT_EQ(g_pool.buffer, a[0]->value.stringValue);
        EXPECT_STREQ(a[0]->value.stringValue, c.line);
        ASSERT_NE(ret->value.stringValue, nullptr);
        EXPECT_NE(ret->value.stringValue, a[0]->value.stringValue); // each record frees its own
        EXPECT_STREQ(ret->value.stringValue, c.line);
    }
    VQSObject_ReleaseRef(p);
}

namespace {
// A recording edit-check record: what its FTSetInputString slot received, read in the kind
// its object declares.
struct InputSeen {
    int calls = 0;
    bool wide = false, null = false;
    std::string narrow;
    std::u16string wideText;
    int32_t answer = 0;
} g_input;
int32_t rec_set_input(VQSObject self, const char *input) {
    ++g_input.calls;
    g_input.wide = (self->flags & VQS_OBJ_ALL_WIDE) != 0;
    g_input.null = input == nullptr;
    if (input && g_input.wide) g_input.wideText = reinterpret_cast<const char16_t *>(input);
    else if (input) g_input.narrow = input;
    return g_input.answer;
}
} // namespace

// FTSetInputString run by name hands a narrow implementation the UTF-8 text and a wide one
// the same text in UTF-16 (surrogate pairs beyond the basic plane); a failing status is the
// stub's failure in 16 bits.
TEST_F(Transl, InputTextReachesTheSlotInItsKind) {
    static tb::modulekit::Table<FTCheckRec_SlotCount> rec;
    rec.set(FTCheckRec_Slot_FTSetInputString, &rec_set_input);
    ASSERT_EQ(register_level2(u"test.ctransl.CheckRec", u"" FTCheckRec_CLASS_NAME, FTCheckRec_VERSION, rec), 0);
    struct Case {
        const char *what;
        bool wide;
        const char *input;
        std::u16string expectWide;
        int32_t answer, result;
    };
    const Case cases[] = {
        {"narrow: the bytes as they are", false, "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac", u"", 0, 0},
        {"wide: UTF-16", true, "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac", u"d\u00e9j\u00e0 \u20ac", 0, 0},
        {"wide: a pair beyond the basic plane", true, "\xf0\x9d\x84\x9e!", u"\U0001D11E!", 0, 0},
        {"wide: empty", true, "", u"", 0, 0},
        {"wide: null stays null", true, nullptr, u"", 0, 0},
        // The C function records the implementation's status and fails with -1.
        {"a failing status in its low 16 bits", true, "x", u"x", 0x10005, -1},
        {"a status whose low 16 bits are 0 succeeds", false, "x", u"", 0x10000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_input = InputSeen{};
        g_input.answer = c.answer;
        VQSObject o = VQSObject_AllocateObject("test.ctransl.CheckRec", 0x01000300u, 0, 0);
        ASSERT_NE(o, nullptr);
        if (c.wide) o->flags = static_cast<uint16_t>(o->flags | VQS_OBJ_ALL_WIDE);
        MarshalParameterRecord *arg = record();
        ASSERT_EQ(MarshalParameter_SetStringValue(params.back(), c.input), 0);
        EXPECT_EQ(tb::ctransl::gen::FTCheckRec_Marshal(o, "FTSetInputString", &arg, 1, nullptr), c.result);
        EXPECT_EQ(g_input.calls, 1);
        EXPECT_EQ(g_input.wide, c.wide);
        EXPECT_EQ(g_input.null, c.input == nullptr);
        if (c.input && c.wide) {
            EXPECT_EQ(g_input.wideText, c.expectWide);
        } else if (c.input) {
            EXPECT_EQ(g_input.narrow, c.input);
        }
        if (c.result != 0) {
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), (Err{32, c.result, 100950, 118, ""}));
        }
        VQSObject_ReleaseRef(o);
    }
}

namespace {
template <class F> struct Proto;
template <class R, class... A> struct Proto<R (*)(A...)> {
    using Result = R;
    template <size_t I> using Arg = std::tuple_element_t<I, std::tuple<A...>>;
};
template <auto F> using ResultOf = typename Proto<decltype(F)>::Result;
template <auto F, size_t I> using ArgOf = typename Proto<decltype(F)>::template Arg<I>;
} // namespace

// The widths the translators pass and test, against the C types as Python's ctypes lays
// them out: 16- and 32-bit statuses, 16-bit items and results, 32-bit counts,
// pointer-sized values, UTF-16 units, and the marshal record every binding shares.
TEST(TranslWidths, PrototypesAndRecordsHaveTheCTypesWidths) {
    namespace cw = ctypes_widths;
    using tb::marshal::MarshalValue;
    using tb::marshal::SequenceForm;
    struct Row {
        const char *what;
        size_t compiled, ctypes;
    };
    const Row rows[] = {
        {"16-bit status: GIIsListener", sizeof(ResultOf<&GIIsListener>), cw::kShort},
        {"16-bit status: DPSeek", sizeof(ResultOf<&DPSeek>), cw::kShort},
        {"32-bit status: ZFLCreateCell", sizeof(ResultOf<&ZFLCreateCell>), cw::kInt},
        {"32-bit implementation status: FTSetUserPrefs slot", sizeof(ResultOf<FTCheckRec_FTSetUserPrefs_SlotA{}>),
         cw::kInt},
        {"16-bit item: FTSetUserPrefs prefs", sizeof(ArgOf<&FTSetUserPrefs, 1>), cw::kShort},
        {"16-bit out item: GIIsListener listening", sizeof(*ArgOf<&GIIsListener, 2>{}), cw::kShort},
        {"16-bit change-list count", sizeof(*ArgOf<&ZFLGetChangeList, 1>{}), cw::kShort},
        {"16-bit value result: DPGetc", sizeof(ResultOf<&DPGetc>), cw::kShort},
        {"32-bit value result: DPTell", sizeof(ResultOf<&DPTell>), cw::kInt},
        {"32-bit size and count: DPRead", sizeof(ArgOf<&DPRead, 1>) + sizeof(ArgOf<&DPRead, 2>), 2 * cw::kInt},
        {"pointer: an object", sizeof(VQSObject), cw::kPointer},
        {"UTF-16 unit", sizeof(TBWChar), cw::kUtf16Unit},
        {"float and double", sizeof(float) + sizeof(double), cw::kFloat + cw::kDouble},
        {"64-bit value", sizeof(int64_t), cw::kLongLong},
        {"sequence form", sizeof(SequenceForm), cw::kSequenceForm},
        {"sequence form: data offset", offsetof(SequenceForm, data), cw::kSequenceDataOffset},
        {"value union", sizeof(MarshalValue), cw::kValueUnion},
        {"parameter record", sizeof(MarshalParameterRecord), cw::kRecord},
        {"parameter record: type offset", offsetof(MarshalParameterRecord, type), cw::kRecordTypeOffset},
        {"parameter record: value offset", offsetof(MarshalParameterRecord, value), cw::kRecordValueOffset},
    };
    for (const Row &r : rows) EXPECT_EQ(r.compiled, r.ctypes) << r.what;
}

namespace {
int32_t g_statusAnswer = 0;
int32_t node_create_cell(VQSObject, const char *, const char *, VQSObject *cell) {
    *cell = nullptr;
    return g_statusAnswer;
}
int32_t rec_set_prefs(VQSObject, int16_t prefs) {
    g_input.calls += 1;
    g_input.answer = prefs; // the 16-bit item as the implementation reads it
    return g_statusAnswer;
}
} // namespace

// Status widths through the class stubs: a 32-bit status is tested in all its bits, so an
// answer whose low 16 bits are 0 fails; an implementation status judged on its low 16 bits
// (edit checks) succeeds with the same answer. A 16-bit item keeps its sign.
TEST_F(Transl, StatusWidthsAndSixteenBitItems) {
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    static tb::modulekit::Table<FTCheckRec_SlotCount> rec;
    node.set(formNodeP_Slot_ZFLCreateCell, &node_create_cell);
    rec.set(FTCheckRec_Slot_FTSetUserPrefs, &rec_set_prefs);
    ASSERT_EQ(register_level2(u"test.ctransl.CellNode", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node), 0);
    ASSERT_EQ(register_level2(u"test.ctransl.PrefsRec", u"" FTCheckRec_CLASS_NAME, FTCheckRec_VERSION, rec), 0);
    VQSObject n = VQSObject_AllocateObject("test.ctransl.CellNode", 0x01000300u, 0, 0);
    VQSObject r = VQSObject_AllocateObject("test.ctransl.PrefsRec", 0x01000300u, 0, 0);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(r, nullptr);
    struct Case {
        const char *what;
        bool cell; // ZFLCreateCell (32-bit status), else FTSetUserPrefs (low 16 bits)
        int32_t answer;
        int16_t prefs;
        bool ok;
    };
    const Case cases[] = {
        {"32-bit status 0", true, 0, 0, true},
        {"32-bit status 0x10000: all bits count", true, 0x10000, 0, false},
        {"32-bit status -1", true, -1, 0, false},
        {"low 16 bits 0x10000: success", false, 0x10000, 7, true},
        {"low 16 bits 0x10005: failure", false, 0x10005, 7, false},
        {"16-bit item -2 keeps its sign", false, 0, -2, true},
        {"16-bit item -32768", false, 0, INT16_MIN, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_statusAnswer = c.answer;
        g_input = InputSeen{};
        int32_t st;
        if (c.cell) {
            MarshalParameterRecord *a[2] = {record([](VQSObject q) { return MarshalParameter_SetStringValue(q, "s"); }),
                                            record([](VQSObject q) { return MarshalParameter_SetStringValue(q, "g"); })};
            st = tb::ctransl::gen::formNodeP_Marshal(n, "ZFLCreateCell", a, 2, typed(6));
        } else {
            MarshalParameterRecord *a = record();
            ASSERT_EQ(MarshalParameter_SetShortValue(params.back(), c.prefs), 0);
            st = tb::ctransl::gen::FTCheckRec_Marshal(r, "FTSetUserPrefs", &a, 1, nullptr);
            EXPECT_EQ(g_input.calls, 1);
            EXPECT_EQ(g_input.answer, c.prefs);
        }
        EXPECT_EQ(st == 0, c.ok) << st;
        if (!c.ok) {
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().location, c.cell ? 101200 : 100950);
            EXPECT_EQ(errors.back().message, 118);
        }
    }
    for (VQSObject o : {n, r}) VQSObject_ReleaseRef(o);
}
