// The generated translators in a core running in this process. The "to" side: class
// stubs run named methods of a recording C class through their C functions (one table per
// switch: argument records, status widths, 16-bit temporaries, null target, old table,
// veto, unmatched and refused names), and a marshal request reaches them by name. The
// "from" side: C functions called on proxy objects reach the handler with the class,
// method, signature and flag of their side, through a recording request class.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "APIUtils.h"
#include "CharacterData.h"
#include "DataPool_impl.h"
#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "DocumentFragment_impl.h"
#include "EventListener_impl.h"
#include "Node.h"
#include "FTCheckRec_impl.h"
#include "XFDL_impl.h"
#include "InputDataStream_impl.h"
#include "FTManager_impl.h"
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
#include "WSIFMessage.h"
#include "WSIFMessage_impl.h"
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

// The fixture takes its sink handler as a template argument. This one accepts the function it is
// given and does nothing with it, so these tests observe the core through return values, recorded
// globals and the thread's error records.
void no_sink(inprocess::SinkFn) {}

// An error record copied out as plain values, so that tables can state it as {kind, cause,
// location, message, text}. For example, {32, -1, 100100, 118, ""} is what the GenericInterface
// stub leaves when the C function it called failed. Equality compares all five fields, so a test
// that accepts several locations has to compare the fields one by one.
struct Err {
    int32_t kind, cause, location, message;
    std::string text;
    bool operator==(const Err &o) const {
        return kind == o.kind && cause == o.cause && location == o.location && message == o.message && text == o.text;
    }
};
// GoogleTest picks this operator up when an EXPECT_EQ on an Err or a vector of them fails, and
// TextSlotsHandTheCallToTheHandler streams unexpected records through it. Without it a mismatch
// would be printed as raw bytes.
std::ostream &operator<<(std::ostream &os, const Err &e) {
    return os << "(" << e.kind << ", " << e.cause << ", " << e.location << ", " << e.message << ", \"" << e.text
              << "\")";
}

// The calling thread's error records, oldest first.
std::vector<Err> thread_errors() {
    // Walks from the error manager's singleton to the current thread's system and copies each
    // record into an Err. If the manager or the system cannot be had, the result is an empty list,
    // which looks the same as "no errors". Reading does not clear the records (some tests call
    // this twice in a row), so a test calls ZEClearError before the step whose records it wants to
    // compare.
    std::vector<Err> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    // The manager is needed only to reach the system, so its reference goes back before the early
    // return below. That way neither path leaves it behind.
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    for (int32_t i = 0; i < count; ++i) {
        // Zeroed first because the getters' statuses are ignored here: a field whose getter stores
        // nothing reads as 0 and not as a value left from the previous record.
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
        // The text came out as a string of the caller's own, so it is freed once std::string holds
        // a copy. A record without text leaves the pointer null and the Err's text empty.
        cp_freeA(text);
        out.push_back(r);
    }
    // Gives back the references in the list together with the list itself, which is why it needs
    // the count. The system's own reference is released separately, after the last use of its
    // list.
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

// ---- a recording C class of GenericInterface ----

struct Seen {
    // The slot functions are plain C functions without a context argument, so what they answer and
    // what they saw has to sit in a global. The test sets answer, status and veto before a call;
    // the slots fill in calls and eventType during it.
    int calls = 0;
    uint32_t eventType = 0;
    int16_t answer = 0;  // what GIIsListener writes
    int16_t status = 0;  // what every slot returns
    int16_t veto = 0;    // what the pre-function hook returns
};
// Replaced by a fresh Seen in SetUp and again for each table row, so a call count states what one
// stub call did and does not add up over rows.
Seen g_seen;

// Stores the answer even when the status is a failure. In the row with status -7 the out value has
// therefore been written and the stub still has to answer -1 on the strength of the status alone.
int16_t gi_is_listener(VQSObject, uint32_t eventType, int16_t *listening) {
    ++g_seen.calls;
    g_seen.eventType = eventType;
    *listening = g_seen.answer;
    return g_seen.status;
}
// Fills the one slot that the current and the old table share. It stores null, so there is no
// reference for a caller to release.
int16_t gi_get_vqx(VQSObject, VQSObject *registry) {
    ++g_seen.calls;
    *registry = nullptr;
    return g_seen.status;
}
// Sits in the root table as the pre-function hook. Zero lets the call go on; the "veto" row sets 5
// and expects the implementation's count to stay at 0 while the stub answers -1.
TBStatus veto(VQSObject, int32_t) { return g_seen.veto; }

constexpr const char *kGeneric = "test.ctransl.Generic";
constexpr const char *kGenericOld = "test.ctransl.GenericOld";

// The class, once per process: a root table with the hook and the interface's level,
// current (five slots) or old (four slots, table version 1.0).
int32_t register_generic(const char16_t *name, bool old) {
    // Two tables of each sort, indexed by the bool: false picks element 0 and true element 1. The
    // current and the old class are registered side by side and must not overwrite each other's
    // version or slot count. They are static so that the pointers put into the definition stay
    // good after this function returns.
    static tb::modulekit::Table<VQS_ROOT_SLOT_COUNT> roots[2];
    static tb::modulekit::Table<GenericInterface_SlotCount> tables[2];
    auto &root = roots[old];
    auto &table = tables[old];
    root.version = VQS_ROOT_VERSION;
    root.set(VQS_ROOT_PRE_FUNCTION, &veto);
    table.version = old ? 0x01000300u : GenericInterface_VERSION;
    // With a slot count of 4 the old table ends before GIIsListener, and the slot is left unset
    // below. A caller that skipped the version test would reach for a function that the table does
    // not have, which is what the "old table" row guards against.
    table.slotCount = old ? 4 : GenericInterface_SlotCount;
    table.set(GenericInterface_Slot_GIGetVQX, &gi_get_vqx);
    if (!old) table.set(GenericInterface_Slot_GIIsListener, &gi_is_listener);
    tb::modulekit::ClassDefinition def;
    def.name = name;
    // The class name macro is a narrow literal. Putting u"" in front joins the two literals into
    // one char16_t string, the form that ClassDefinition takes; the other registrations use the
    // same trick.
    def.base = u"" GenericInterface_CLASS_NAME;
    def.baseVersion = GenericInterface_VERSION;
    def.flags = VQS_CLASS_COUNTED;
    // Level 0 is the root, which carries the veto hook, and level 1 is GenericInterface itself.
    // The count has to cover the highest level that gets a table.
    def.levelCount = 2;
    def.levels[0].table = root.epv();
    def.levels[1].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

// Base fixture for the "to" side. The suite setup registers the marshal classes and the two
// recording classes; each test then gets a marshaller, a request and one target of each class, and
// builds argument records through the helpers below. Proxies extends it for the "from" side.
class Transl : public inprocess::InProcessCore<&no_sink> {
  protected:
    static void SetUpTestSuite() {
        InProcessCore::SetUpTestSuite();
        // The RegisterClass functions remember that they succeeded and answer 0 without
        // registering again. The suite setup runs for Transl and once more for Proxies, so the
        // memory is wiped first; otherwise the second run could be told "done" about classes that
        // it still has to register.
        tb::modulekit::forget_class_guards_for_tests();
        ASSERT_EQ(tb::ctransl::VQS_MarshalRequest_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::VQS_MarshalParameter_RegisterClass(), 0);
        ASSERT_EQ(register_generic(u"test.ctransl.Generic", false), 0);
        ASSERT_EQ(register_generic(u"test.ctransl.GenericOld", true), 0);
    }
    // The fixture holds one reference to each of these, given back in TearDown. They start as null
    // so that TearDown also works when an ASSERT in SetUp stops half way.
    VQSObject m = nullptr, request = nullptr, target = nullptr, oldTarget = nullptr;
    // The parameter objects behind the records handed out by record() and typed(), one reference
    // each. The helpers return bare record pointers, so this vector is what keeps those records
    // alive until TearDown. Tests also use params.back() to reach the object of the record they
    // have just made.
    std::vector<VQSObject> params;
    void SetUp() override {
        InProcessCore::SetUp();
        // The error records belong to the thread and so outlive a single test. Clearing them here
        // keeps a test that compares a whole list from seeing records of the one before.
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
        // The parameters were made by the request, so they go first, then the targets and the
        // request, and the marshaller last. The fixture's objects must be gone before the base
        // class's TearDown runs.
        for (VQSObject p : params) VQSObject_ReleaseRef(p);
        for (VQSObject o : {target, oldTarget, request, m})
            if (o) VQSObject_ReleaseRef(o);
        ZEClearError(0);
        InProcessCore::TearDown();
    }
    // A fresh parameter record (untyped until a setter runs).
    MarshalParameterRecord *record(int32_t (*set)(VQSObject) = nullptr) {
        // A captureless lambda converts to the plain function pointer that `set` expects, which is
        // how the tests pass a typed value in one expression. Without a setter the record has no
        // type yet, and the test fills it through params.back() at once, before another helper
        // call changes which entry is the last.
        VQSObject p = nullptr;
        EXPECT_EQ(MarshalRequest_NewArg2(request, "p", 1, &p), 0);
        params.push_back(p);
        if (set) {
            EXPECT_EQ(set(p), 0);
        }
        // The record belongs to the parameter object, whose reference now sits in `params`. The
        // caller must neither free it nor use it after TearDown.
        return tb::ctransl::parameter_record(p);
    }
    // Makes a record that has a type but no value, as a return or by-reference item needs it. The
    // codes used in these tests go with the value that is read afterwards: 2 long, 4 short, 5
    // string, 6 interface, 8 boolean, 10 float, 12 sequence. For example, typed(8) is read through
    // value.booleanValue.
    MarshalParameterRecord *typed(uint32_t code) {
        VQSObject p = nullptr, type = nullptr;
        EXPECT_EQ(MarshalRequest_NewArg2(request, "r", 2, &p), 0);
        params.push_back(p);
        EXPECT_EQ(Marshaller_CreateType(m, &type), 0);
        EXPECT_EQ(MarshalType_SetTypeID(type, code), 0);
        EXPECT_EQ(MarshalParameter_SetType(p, type), 0);
        // SetType has given the parameter its hold on the type, so the local reference is dropped
        // here. Keeping it would leak one type object per call.
        VQSObject_ReleaseRef(type);
        return tb::ctransl::parameter_record(p);
    }
};

// One row per switch of a class stub over the recording class.
TEST_F(Transl, ClassStubSwitches) {
    // Each row gives the inputs first and then the expected outcome: the stub's status, the number
    // of implementation calls, the value after a success and the records that must close the error
    // list. Zero calls together with -1 means that the stub or the C function refused before the
    // implementation ran.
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
    // The rows share the request and the targets, so everything that one row could leave for the
    // next, the thread's errors and g_seen, is reset at the top of the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_seen = Seen{};
        g_seen.answer = c.answer;
        g_seen.status = c.status;
        g_seen.veto = c.veto;
        // The ternary passes one of two setters. An unsigned long is what GIIsListener takes; a
        // long of the same width is the "wrong argument type" row, so it is the type code and not
        // the size that the stub must judge.
        MarshalParameterRecord *arg = c.ulongArg ? record([](VQSObject p) {
            return MarshalParameter_SetUnsignedLongValue(p, 24003);
        })
                                                 : record([](VQSObject p) { return MarshalParameter_SetLongValue(p, 1); });
        MarshalParameterRecord *ret = typed(8);
        // The null target wins over the old one. In both cases the request, the argument and the
        // return record stay the same as for the current class, so only the target decides the
        // outcome.
        VQSObject on = c.nullTarget ? nullptr : c.oldTable ? oldTarget : target;
        int32_t st = tb::ctransl::gen::GenericInterface_Marshal(on, c.operation, &arg, c.argCount, ret);
        EXPECT_EQ(st, c.result);
        EXPECT_EQ(g_seen.calls, c.calls);
        // The event type is checked only where the implementation ran; in the other rows g_seen
        // still holds its initial 0.
        if (c.calls) {
            EXPECT_EQ(g_seen.eventType, 24003u);
        }
        // After a failure the return record has no defined value here, so it is not looked at. The
        // old-table row does reach this check: no call is made, yet the record must hold -1, the
        // preset of the C function.
        if (c.result == 0) {
            EXPECT_EQ(ret->value.booleanValue, c.value);
        }
        std::vector<Err> errors = thread_errors();
        // How many records a veto leaves is not fixed here. Only the last one is compared, which
        // must be the stub's own report of a failed C function.
        if (c.veto) {
            EXPECT_FALSE(errors.empty()); // the veto's own record, then the stub's
            if (!errors.empty()) {
                EXPECT_EQ(errors.back(), (Err{32, -1, 100100, 118, ""}));
            }
            continue;
        }
        // The C function's own records precede; compare the stub's, which close the list.
        ASSERT_GE(errors.size(), c.errors.size());
        // Cuts off as many records from the end as the row lists. With two expected records and a
        // list of three, the tail is the second and the third. Success rows expect none, so their
        // tail is empty and the loop below does nothing.
        std::vector<Err> tail(errors.end() - static_cast<long>(c.errors.size()), errors.end());
        for (size_t i = 0; i < c.errors.size(); ++i) {
            // 100100 is the location of the stub's own records, which are compared in full. A
            // record with another location comes from the C function, and for it only the location
            // and the message are compared.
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
// What the pool implementations below saw. The object is kept because the target's place in the
// argument list is the point: DPPutc takes the character first and the pool last.
VQSObject g_putcObject = nullptr;
int16_t g_putcChar = 0;
int g_closes = 0;

// Hands out the address of a static array, which no allocator made. If the stub put this pointer
// into the record instead of a copy, releasing the record would free memory that is not on the
// heap.
int32_t node_get_literal(VQSObject, char **literal) {
    *literal = g_literal;
    return 0;
}
// Returns the character as its result and not a status, so a nonzero return such as 'x' must reach
// the return record and must not be taken for a failure.
int16_t pool_putc(VQSObject pool, int16_t c) {
    g_putcObject = pool;
    g_putcChar = c;
    return c;
}
int16_t pool_close(VQSObject) {
    ++g_closes;
    return 0;
}

// Registers a class that implements one interface at level 2, above the root and GenericInterface.
// It first tries to register the interface, because a class needs its base in the registry, and
// then the class itself. Only the second status is returned, so callers ASSERT on it.
template <int32_t Slots>
int32_t register_level2(const char16_t *name, const char16_t *base, uint32_t version,
                        tb::modulekit::Table<Slots> &table) {
    table.version = version;
    // The interface class itself, where no module of this process registered it.
    tb::modulekit::ClassDefinition iface;
    // The interface definition carries no table: it only puts the name, the version range and the
    // three levels into the registry for the class below to name as its base.
    iface.name = base;
    iface.version = version;
    iface.minVersion = 0x01000300u;
    iface.base = u"" GenericInterface_CLASS_NAME;
    iface.baseVersion = GenericInterface_VERSION;
    iface.flags = VQS_CLASS_COUNTED;
    iface.levelCount = 3;
    tb::modulekit::register_class_now(iface); // refused when it is registered already
    // A refusal of the interface is expected as soon as an earlier test of the process has
    // registered it. Its error record is wiped here so that it cannot turn up in a test's
    // comparison.
    ZEClearError(0);
    tb::modulekit::ClassDefinition def;
    def.name = name;
    def.base = base;
    def.baseVersion = version;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 3;
    // Only level 2 gets a table; levels 0 and 1 are left unset because these classes add nothing
    // of their own there.
    def.levels[2].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

TEST_F(Transl, WriteBacks) {
    // Static because the class refers to the table by pointer and can be used until the core goes
    // down, long after this function has returned. The other tests keep their tables static for
    // the same reason.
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
    // No arguments are passed: the string is an out parameter of the C function, and the stub
    // carries it as the method's result, so it appears in the return record.
    ASSERT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, "ZFLGetLiteral", nullptr, 0, ret), 0);
    ASSERT_NE(ret->value.stringValue, nullptr);
    EXPECT_NE(ret->value.stringValue, g_literal);
    EXPECT_STREQ(ret->value.stringValue, g_literal);

    // The pool comes last in DPPutc: the implementation still receives it as its object.
    MarshalParameterRecord *c = record([](VQSObject q) { return MarshalParameter_SetShortValue(q, 'x'); });
    // The sole argument record is the character. The pool is not an argument for the stub; it is
    // the target, which the stub must move to the last place when it calls the C function.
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
    // The stubs all have one signature, so a table can hold them as function pointers. A location
    // of 0 in a row means that the place of the record is not checked.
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
        // The target is an object of the recording GenericInterface class, which implements none
        // of these interfaces, and there are no arguments at all. The stub must therefore refuse
        // on the name alone, before it looks at anything else, and leave exactly one record.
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
    // RunOperation looks the stub up through the installed set. Without this step the request
    // would have no way from the name GIIsListener to the generated function.
    ASSERT_EQ(tb::ctransl::install_class_stubs(), 0);
    g_seen.answer = -1;
    VQSObject arg = nullptr, type = nullptr, result = nullptr;
    // The request must be complete before it runs: the argument and its list, the return type, the
    // target and the operation. RunOperation then uses all of them at once, and only afterwards
    // does GetReturnValue have something to give.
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
    // The implementation's 16-bit -1 has to arrive as 32-bit -1. A plain zero extension on the way
    // would show up here as 65535.
    EXPECT_EQ(b, -1);
    for (VQSObject o : {arg, type, result}) VQSObject_ReleaseRef(o);
}

// ---- the "from" side ----

struct Request {
    // Everything that the recording request class was told, and everything that it shall answer.
    // The generated proxy slots create the request object themselves, so a test has no handle to
    // it and talks to it through this one global.
    std::string className, operation;
    uint32_t flags = 0;
    int32_t runs = 0, args = 0;
    uint32_t returnCode = 0;
    int32_t status = 0;
    std::vector<uint32_t> argCodes;
    std::vector<std::string> strings;
    std::vector<VQSObject> kept; // the argument list, one reference each, for the write-back
    // Used only when the return code is 12 and charsBack is empty. The object is borrowed: clear()
    // does not release it, so it must stay alive for as long as a run can hand it out.
    int32_t listLength = 0;      // a sequence result: that many interface elements of listObject
    VQSObject listObject = nullptr;
    VQSObject returnType = nullptr; // the handler's return type, one reference
    // Octets and numbers the handler sent; what the other side hands back: the bytes of the
    // first by-reference octet item (when `sendOctets`), a long or short result, and
    // characters for a character-sequence result.
    std::vector<std::vector<uint8_t>> octets;
    // Long, unsigned long and short arguments widened to 32 bits, in the order in which they came.
    // An unsigned 0xFFFFFFFE is listed as -2, which is how the rows for sign-widened 16-bit codes
    // state it.
    std::vector<int32_t> numbers;
    bool sendOctets = false;
    std::vector<uint8_t> octetsBack;
    int32_t longBack = 0;
    int16_t shortBack = 0;
    std::string charsBack;
    // Gives back the references that were taken in rq_set_args and rq_set_return_type before the
    // assignment overwrites the pointers. It must also run before the core goes down, since the
    // objects belong to it; Proxies::TearDown sees to that.
    void clear() {
        for (VQSObject o : kept) VQSObject_ReleaseRef(o);
        if (returnType) VQSObject_ReleaseRef(returnType);
        *this = Request{};
    }
};
// The recorder appends to its lists and counts its runs, so a row that did not start with clear()
// would see the arguments of the row before in front of its own.
Request g_req;

// The comma operator does two things in one return: the assignment, which stores an empty string
// for a null name, and then the value 0 as the status.
int32_t rq_set_class(VQSObject, const char *name) { return g_req.className = name ? name : "", 0; }
int32_t rq_set_operation(VQSObject, const char *name) { return g_req.operation = name ? name : "", 0; }
// The target is accepted and dropped. The tests check class, operation and arguments, and a stored
// target would need a reference of its own.
int32_t rq_set_target(VQSObject, VQSObject) { return 0; }
// Answers 0 for a parameter that has no type yet, so an untyped argument shows up in argCodes as 0
// and is not left out. GetType hands out a reference, which is given back here.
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
    // The new parameter's single reference goes to the caller, who made the request for it.
    // Nothing is kept here; the parameter is recorded later, when it comes back in the argument
    // list.
    return *out ? 0 : -1;
}
int32_t rq_set_args(VQSObject, const VQSObject *list, int32_t count) {
    g_req.args = count;
    for (int32_t i = 0; i < count; ++i) {
        // The slot may release its own references once the list is set, while rq_get_args has to
        // hand the same parameters back after the run. Each therefore gets a reference of the
        // recorder's own, which clear() returns.
        VQSObject_AddRef(list[i]);
        g_req.kept.push_back(list[i]);
        g_req.argCodes.push_back(code_of(list[i]));
        // Octets are copied out at the moment they are sent, so later changes to the parameter do
        // not alter the record. An argument with null octets still adds an empty entry: a vector
        // holding one empty vector means "one octet argument, nothing sent".
        if (g_req.argCodes.back() == 13) {
            uint8_t *bytes = nullptr;
            int32_t n = 0;
            MarshalParameter_GetOctetSequenceValue(list[i], &bytes, &n);
            g_req.octets.emplace_back(bytes, bytes + (bytes ? n : 0));
            zt_free(bytes);
        }
        int32_t number = 0;
        int16_t shortNumber = 0;
        uint32_t unsignedNumber = 0;
        // The type code chooses the getter, since a parameter answers only for the type that it
        // holds: 1 unsigned long, 2 long, 4 short. Other codes add nothing to `numbers`, so its
        // entries do not line up with argCodes one to one.
        if (g_req.argCodes.back() == 1) {
            MarshalParameter_GetUnsignedLongValue(list[i], &unsignedNumber);
            g_req.numbers.push_back(static_cast<int32_t>(unsignedNumber));
        } else if (g_req.argCodes.back() == 2) {
            MarshalParameter_GetLongValue(list[i], &number);
            g_req.numbers.push_back(number);
        } else if (g_req.argCodes.back() == 4) {
            MarshalParameter_GetShortValue(list[i], &shortNumber);
            g_req.numbers.push_back(shortNumber);
        }
        // From here on only strings are of interest. A null string adds a code 5 to argCodes but
        // no entry to `strings`.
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
    // No arguments: a null list with a count of 0 is a full answer, and nothing is allocated that
    // the caller would have to free.
    if (g_req.kept.empty()) return 0;
    *list = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * g_req.kept.size())));
    // Marks that the substitution was made, so that with several octet arguments only the first
    // one gets the other side's bytes.
    bool replaced = false;
    for (size_t i = 0; i < g_req.kept.size(); ++i) {
        (*list)[i] = g_req.kept[i];
        // Plays a handler that replaces a by-reference item instead of writing into it. The new
        // parameter's only reference goes into the list, so this branch skips the AddRef that the
        // kept parameters need.
        if (g_req.sendOctets && !replaced && code_of(g_req.kept[i]) == 13) {
            // The other side's bytes, in a parameter of their own.
            VQSObject back = VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0);
            MarshalParameter_SetOctetSequenceValue(back, g_req.octetsBack.data(),
                                                   static_cast<int32_t>(g_req.octetsBack.size()));
            (*list)[i] = back;
            replaced = true;
            continue;
        }
        // The caller releases the whole list. Without this extra reference it would use up the one
        // that `kept` still needs for clear().
        VQSObject_AddRef(g_req.kept[i]);
    }
    return 0;
}
int32_t rq_set_return_type(VQSObject, VQSObject type) {
    // Reset first, so that a null type, as a method without a result passes it, is recorded as 0
    // and not as the code of an earlier call.
    g_req.returnCode = 0;
    if (type) MarshalType_GetTypeID(type, &g_req.returnCode);
    if (g_req.returnType) VQSObject_ReleaseRef(g_req.returnType);
    g_req.returnType = type;
    // The type itself is kept and not just its code, because rq_get_return later asks it for the
    // element type of a sequence result.
    if (type) VQSObject_AddRef(type);
    return 0;
}
// Nothing is executed. The run is recorded with its flags and answers the status that the test has
// chosen, so 0 lets the slot go on to fetch its results and 6 makes it take its failure path.
int32_t rq_run(VQSObject, uint32_t flags) {
    g_req.flags = flags;
    ++g_req.runs;
    return g_req.status;
}
// The result of the run: "escaped" for a string, true for a boolean.
int32_t rq_get_return(VQSObject, VQSObject *value) {
    *value = VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0);
    if (!*value) return -1;
    // The recorded return code decides which value is made, so the slot gets a result of the type
    // it asked for. The boolean result is 0, which is why the tests preset their out variables to
    // 7 and then expect 0.
    if (g_req.returnCode == 5) return MarshalParameter_SetStringValue(*value, "escaped");
    if (g_req.returnCode == 8) return MarshalParameter_SetBooleanValue(*value, 0);
    if (g_req.returnCode == 2) return MarshalParameter_SetLongValue(*value, g_req.longBack);
    if (g_req.returnCode == 4) return MarshalParameter_SetShortValue(*value, g_req.shortBack);
    // charsBack is tried before listLength, so a test that wants a list of interfaces must leave
    // it empty. With "xy" the result is a sequence of two char parameters.
    if (g_req.returnCode == 12 && !g_req.charsBack.empty()) {
        std::vector<VQSObject> elements;
        for (char ch : g_req.charsBack) {
            elements.push_back(VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0));
            MarshalParameter_SetCharValue(elements.back(), ch);
        }
        int32_t st = MarshalParameter_SetSequenceValue(*value, elements.data(), static_cast<int32_t>(elements.size()));
        VQSObject mine = nullptr, element = nullptr;
        // SetSequenceValue fills in the elements, but the slot also needs to see the element type.
        // It is copied from the return type that the slot itself passed in, and `st` stops the
        // chain at the first step that fails.
        if (st == 0) st = MarshalParameter_GetType(*value, &mine);
        if (st == 0) st = MarshalType_GetSequenceType(g_req.returnType, &element);
        if (st == 0) st = MarshalType_SetSequenceType(mine, element);
        for (VQSObject t : {mine, element})
            if (t) VQSObject_ReleaseRef(t);
        // The sequence keeps what it needs of its elements, so the references from their creation
        // are dropped whether or not the steps above succeeded.
        for (VQSObject e : elements) VQSObject_ReleaseRef(e);
        return st;
    }
    if (g_req.returnCode == 12 && g_req.listLength > 0) {
        std::vector<VQSObject> elements;
        int32_t st = 0;
        for (int32_t i = 0; i < g_req.listLength && st == 0; ++i) {
            elements.push_back(VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0));
            // A failed allocation is turned into -1, which also ends the loop. That is why the
            // clean-up below tests each element for null before releasing it.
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
    // Reached for a method without a result and for a sequence with neither characters nor a list
    // length. The parameter then carries no value at all, and the row with 0 nodes relies on the
    // slot reading that as an empty list.
    return 0;
}

// The language number ties two things together: SetUp binds it to the recording request class, and
// proxy() writes it on each proxy object. If the two differed, a proxy's call would not reach the
// recorder.
constexpr const char *kRecorder = "test.ctransl.RecordingRequest";
constexpr uint32_t kLanguage = 9;

int32_t register_recorder() {
    static tb::modulekit::Table<MarshalRequest_SlotCount> table;
    // The slots are set through the typed struct of function pointers, so the compiler checks each
    // signature against the interface.
    auto *own = reinterpret_cast<MarshalRequest_EPV *>(table.epv());
    // Must come before the assignments: it fills the table with the interface's defaults, and the
    // recorder's functions then replace those that a proxy call goes through. Called afterwards,
    // it would wipe them out again.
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

// Fixture for the "from" side. A call on a proxy object goes from the C function to the proxy's
// slot, which looks up the request class bound to the proxy's language, fills a request and runs
// it. Here that class is the recorder, so g_req shows the call and supplies the answer.
class Proxies : public Transl {
  protected:
    static void SetUpTestSuite() {
        // The base suite setup comes first because it starts the core and wipes the registration
        // guards. After it come the root proxies, then the interface proxies that build on them.
        Transl::SetUpTestSuite();
        ASSERT_EQ(register_recorder(), 0);
        // Both sides are registered: the plain names serve the old class names and the ones with a
        // 2 serve the new names. The two differ in class name, method spelling, flags and error
        // location, which the tables below spell out.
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
        // From here on a request for language 9 is created from the recorder class. The binding is
        // undone in TearDown with a null class name, so it does not reach beyond the test.
        ASSERT_EQ(Marshaller_SetLanguageBinding(m, 1, kLanguage, kRecorder, MarshalRequest_VERSION), 0);
        g_req.clear();
    }
    void TearDown() override {
        // The recorded parameters and types go before the binding is undone and before the base
        // class takes the core down, since releasing them needs both the class and the core.
        g_req.clear();
        Marshaller_SetLanguageBinding(m, 1, kLanguage, nullptr, 0);
        Transl::TearDown();
    }
    // Makes a proxy object that is marked with the recorder's language. The caller owns the one
    // reference and gets null when the class cannot be allocated; the thread's error records then
    // say why.
    static VQSObject proxy(const char *cls, uint32_t version) {
        VQSObject o = VQSObject_AllocateObject(cls, version, 0, 0);
        if (!o) return nullptr;
        VQSObject language = VQSObject_AllocateObject("com.vexo.VQSUserData", VQSUserData_VERSION, 0, 0);
        VQUDSetUnsignedLong(language, kLanguage);
        // The language travels as a property of the object, wrapped in a user-data object. The
        // property has its own hold on it, so the local reference is released at once.
        VQSObject_SetProperty(o, "ProxyLanguageID", language);
        VQSObject_ReleaseRef(language);
        return o;
    }
};

// Each side passes its class name, method name, flag and signature.
TEST_F(Proxies, SlotsHandTheCallToTheHandler) {
    // Two rows per side, one for a run that succeeds and one for a run that answers 6. The
    // failure's exact status does not come through: the C function answers -1 and the slot leaves
    // a record at its own location, which differs between the sides (304110 and 304111).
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
        // A new proxy for each row, so that nothing a slot may keep on the object carries over
        // into the next.
        VQSObject o = proxy(c.proxyClass, 0x01000300u);
        ASSERT_NE(o, nullptr) << ::testing::PrintToString(thread_errors());
        char *out = nullptr;
        EXPECT_EQ(APIUtils_AddEscapesByObject(o, "a b", 2, &out), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(out, "escaped");
        }
        // After a failure `out` is still null, as it was preset, so the same line serves both
        // outcomes.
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
            // Looks for the slot's record anywhere in the list, since the C function may add
            // records of its own after the slot's.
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
    // Preset to 7, a value that the recorder does not answer, so the 0 checked below must have
    // been written by the call.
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
    // The failing rows use status 6 although a list of nodes is ready, so they show that nothing
    // of the result is handed out once the run has failed.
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
        // The list is made of the proxy itself, which saves a second object and lets the check
        // below compare each element with `o`. The recorder only borrows it, so g_req must be done
        // with it before `o` is released at the end of the row.
        g_req.listObject = o;
        // Two neighbouring 16-bit fields with known patterns. If a slot passed the caller's
        // address where 32 bits are written, the upper half would land in `after` and 0xBEEF would
        // be gone.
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
        // The count is an out parameter of the C function, but the other side sees only a sequence
        // result. So no argument is sent, and the slot derives the count from the sequence's
        // length.
        EXPECT_TRUE(g_req.argCodes.empty());
        EXPECT_EQ(g_req.returnCode, 12u);
        if (c.status == 0) {
            EXPECT_EQ(guarded.count, c.nodes);
            // For 0 nodes the list may be null or not: this loop and the block below accept both,
            // and only the count has to be 0.
            for (int32_t i = 0; list && i < c.nodes; ++i) EXPECT_EQ(list[i], o);
            if (c.nodes > 0) {
                ASSERT_NE(list, nullptr);
                // The caller owns the list and one reference per node. Since the nodes are the
                // proxy itself, skipping this would keep `o` alive after its final release.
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
// Set by the implementation, so the test can tell that the stub called it on the object it was
// given.
VQSObject g_changeNode = nullptr;
int32_t g_changeNodes = 0;
VQSObject *node_changes(VQSObject self, uint16_t *count) {
    // Room for 8 pointers whatever the count. g_changeNodes must not exceed that; the largest
    // value used is 5. With 0 nodes the function still returns a non-null, empty list, which the
    // caller has to free.
    auto *list = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * 8)));
    for (int32_t i = 0; i < g_changeNodes; ++i) {
        // The caller receives one reference per entry, even though all entries are the same
        // object.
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
    // One return record is used for all six calls on purpose. Each call finds the list of the one
    // before in it, so the lengths 3, 0, 5 show that a list is replaced by a shorter and by a
    // longer one; a list that was not released would show up as a leak.
    MarshalParameterRecord *ret = typed(12);
    for (const char *op : {"ZFLGetChangeList", "ZFLGetFormatChangeList"}) {
        for (int32_t k : {3, 0, 5}) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(k));
            g_changeNodes = k;
            ASSERT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, op, nullptr, 0, ret), 0);
            EXPECT_EQ(ret->value.sequence.value, 1u); // marked set
            EXPECT_EQ(ret->value.sequence.length, k);
            for (int32_t i = 0; i < k; ++i) EXPECT_EQ(static_cast<VQSObject *>(ret->value.sequence.data)[i], n);
        }
    }
    // An untyped or missing return record cannot take the list.
    ZEClearError(0);
    // Without a return record there is nowhere to put the list, so the stub refuses with 107 and
    // not with the 118 of a failed C function.
    EXPECT_EQ(tb::ctransl::gen::formNodeP_Marshal(n, "ZFLGetChangeList", nullptr, 0, nullptr), -1);
    ASSERT_FALSE(thread_errors().empty());
    EXPECT_EQ(thread_errors().back(), (Err{8, 0, 101200, 107, ""}));
    EXPECT_EQ(g_changeNode, n);
    VQSObject_ReleaseRef(n); // the record's list still holds its references until teardown
}

// A registration runs once: a second call answers 0 without registering again. One that
// failed is not taken as made: the next call tries again (and fails again here, with its
// record). The failure is the registry's 118 for a class name already taken, passed on as
// the proxy registration's own record at its location (315300, the new-name
// CharacterData proxy; no other test registers it).
TEST_F(Proxies, RegistrationsAreGuarded) {
    // Both were registered in the suite setup. Registering again would run into a name that is
    // taken and leave a record, so a 0 together with an empty error list shows that the guard
    // answered.
    EXPECT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy_RegisterClass(), 0);
    EXPECT_EQ(tb::ctransl::gen::VQS_APIUtilsProxy2_RegisterClass(), 0);
    EXPECT_TRUE(thread_errors().empty());

    // A class of our own takes the name first. That makes the proxy's registration fail in a way
    // that can be repeated, since the name stays taken.
    static tb::modulekit::Table<1> table;
    tb::modulekit::ClassDefinition taken;
    taken.name = u"com.Tamberly.dom.CharacterDataProxy";
    taken.version = 0x01000300u;
    taken.base = u"com.vexo.VQSObject";
    taken.baseVersion = 0x02011300u;
    taken.levelCount = 2;
    taken.levels[1].table = table.epv();
    ASSERT_EQ(tb::modulekit::register_class_now(taken), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Cleared in each round, so the record checked below must come from this attempt. If the
        // failure had been remembered as done, the second round would answer 0 and leave no
        // record.
        ZEClearError(0);
        EXPECT_EQ(tb::ctransl::gen::VQS_CharacterDataProxy2_RegisterClass(), -1);
        const std::vector<Err> errors = thread_errors();
        ASSERT_FALSE(errors.empty()) << "a second call that answers without trying registers nothing";
        EXPECT_EQ(errors.back(), (Err{32, -1, 315300, 118, ""}));
    }
    ZEClearError(0);
}

} // namespace

namespace {
// A recording pool for the stream-shaped methods run by name.
struct PoolSeen {
    // Counts calls and keeps the last buffer and numbers. The buffer's address matters: the tests
    // compare it with the record's own data to see that no copy was put in between.
    int reads = 0, writes = 0, gets = 0;
    int32_t size = 0, count = 0, bytes = 0;
    void *buffer = nullptr;
} g_pool;
int32_t pool_read(VQSObject, void **buffer, int32_t, int32_t size, int32_t count) {
    ++g_pool.reads;
    g_pool.buffer = *buffer;
    g_pool.size = size;
    g_pool.count = count;
    // Fills exactly size × count bytes, which makes it visible how far a read reached. Both
    // factors are tested before the casts, since a negative number turned into size_t would be
    // huge. The stub is expected to have checked the product already.
    if (size > 0 && count > 0) std::memset(*buffer, 'r', static_cast<size_t>(size) * static_cast<size_t>(count));
    return count;
}
int32_t pool_write(VQSObject, const void *buffer, int32_t bytes, int32_t size, int32_t count) {
    ++g_pool.writes;
    g_pool.buffer = const_cast<void *>(buffer);
    g_pool.bytes = bytes;
    g_pool.size = size;
    g_pool.count = count;
    // Returns the count as the number of elements written, the way the C stream functions do, so
    // the return record can be compared with the row's count.
    return count;
}
char *pool_gets(VQSObject, char **buffer, int32_t size) {
    ++g_pool.gets;
    g_pool.buffer = *buffer;
    g_pool.size = size;
    const char line[] = "line\n";
    // Copies at most size - 1 characters and leaves one place for the terminator. With size 3 that
    // is "li" and a zero byte; with size 7 the limit is 5, the whole of "line\n". A size of 0 or
    // less copies nothing.
    size_t k = std::min(sizeof line - 1, static_cast<size_t>(size > 0 ? size - 1 : 0));
    std::memcpy(*buffer, line, k);
    (*buffer)[k] = '\0';
    // The result is the caller's own buffer, as fgets does it. For the stub this is the delicate
    // case: if it stored the pointer in the return record, two records would own the same string.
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

    // The products are chosen so that a check in 32 bits would let them pass: 0x10000 × 0x10000 is
    // 2^32 and wraps to 0, as does 0x40000000 × 4. The pair -1 and -8 gives 8, exactly the
    // record's length, so the factors have to be checked one by one as well.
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
        // At least one byte, so that data() can be used even for a row without octets. The 'o' is
        // what the pool's 'r' must replace, and what must still be there beyond the part that was
        // read.
        std::vector<uint8_t> bytes(c.octets > 0 ? static_cast<size_t>(c.octets) : 1, 'o');
        MarshalParameterRecord *a[3] = {record(), nullptr, nullptr};
        // params.back() is the parameter behind a[0], because record() was the last helper called.
        // The same order is kept for a[1] and a[2]: make the record, then fill it before making
        // another.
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
        // Reads and writes are added up because a row causes only one of them. 0 for the refused
        // rows shows that the pool did not see the buffer at all.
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
        // With a count of 0 the buffer is not compared: the row "nothing into no buffer" has none,
        // and the call is still allowed to go through.
        if (c.count > 0) {
            // The pool works on the record's own octets.
            EXPECT_EQ(g_pool.buffer, a[0]->value.sequence.data);
        }
        if (c.operation == std::string("DPWrite")) {
            // DPWrite also tells the pool the total number of bytes, which no argument record
            // carries. The stub has to work it out: 2 × 4 gives 8.
            EXPECT_EQ(g_pool.bytes, c.size * c.count);
        } else if (c.count > 0) {
            const auto *d = static_cast<const uint8_t *>(a[0]->value.sequence.data);
            int32_t moved = c.size * c.count;
            // For the row 3 × 2 this means bytes 0 to 5 are 'r' and bytes 6 and 7 are still 'o'. A
            // read that filled the whole record would be caught here.
            for (int32_t i = 0; i < c.octets; ++i) EXPECT_EQ(d[i], i < moved ? 'r' : 'o') << i;
        }
    }

    // The string "xxxxxx" takes 7 bytes with its terminator, so a count of 7 just fits and 8 is
    // one too many. A record without a string has room for nothing, so even a count of 1 is
    // refused.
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
        // The pool must work on the record's own string, so the line is seen in argument 0 as well
        // as in the result.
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
    // Whether the text is UTF-8 or UTF-16 cannot be seen from the pointer's type, which is const
    // char * either way. The flag on the object decides, so it is recorded together with the text
    // in the form that it calls for.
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
    // For a wide object the pointer really leads to UTF-16 units ending in a zero unit; it is only
    // declared as char. Reading it as narrow text would stop at the first zero byte, which for 'x'
    // is the second byte.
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
    // U+1D11E lies beyond the basic plane, so it needs two units: 0x1D11E - 0x10000 is 0xD11E,
    // whose upper ten bits give 0xD834 and whose lower ten give 0xDD1E. Together with the "!" the
    // implementation must see three units. In narrow rows expectWide is not used.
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
        // The status is judged on its low 16 bits: 0x10005 leaves 5 and fails, while 0x10000
        // leaves 0 and succeeds although the 32-bit value is not zero.
        g_input.answer = c.answer;
        VQSObject o = VQSObject_AllocateObject("test.ctransl.CheckRec", 0x01000300u, 0, 0);
        ASSERT_NE(o, nullptr);
        // The class is the same in all rows. The object is turned into a wide one by setting the
        // flag on it directly, before the stub runs and looks at it.
        if (c.wide) o->flags = static_cast<uint16_t>(o->flags | VQS_OBJ_ALL_WIDE);
        MarshalParameterRecord *arg = record();
        ASSERT_EQ(MarshalParameter_SetStringValue(params.back(), c.input), 0);
        EXPECT_EQ(tb::ctransl::gen::FTCheckRec_Marshal(o, "FTSetInputString", &arg, 1, nullptr), c.result);
        EXPECT_EQ(g_input.calls, 1);
        EXPECT_EQ(g_input.wide, c.wide);
        // Null and empty are kept apart. The empty string must arrive as a pointer to a
        // terminator, and a null string must not be turned into an empty one on the way through
        // the conversion.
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
// Takes a function pointer type apart into its result and argument types. The primary template has
// no definition, so anything that is not a function pointer fails to compile instead of giving a
// wrong width.
template <class F> struct Proto;
template <class R, class... A> struct Proto<R (*)(A...)> {
    using Result = R;
    template <size_t I> using Arg = std::tuple_element_t<I, std::tuple<A...>>;
};
// These take the function itself as a template argument, so a row names a real C function and the
// compiler reads the width from its prototype. ArgOf counts from 0 and includes the object:
// argument 1 of FTSetUserPrefs is the item after it.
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
    // A changed prototype or record layout does not break the build here but fails its row by
    // name. The `*ArgOf<...>{}` entries look like a dereferenced null pointer; inside sizeof the
    // expression is not evaluated, and only the width of the type pointed to is taken.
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
    // All rows are checked with EXPECT, so one run lists each width that differs and not just the
    // first.
    for (const Row &r : rows) EXPECT_EQ(r.compiled, r.ctypes) << r.what;
}

namespace {
// The status that both implementations below return. Using the same number for both is what makes
// the two ways of judging it comparable: 0x10000 fails for ZFLCreateCell and succeeds for
// FTSetUserPrefs.
int32_t g_statusAnswer = 0;
int32_t node_create_cell(VQSObject, const char *, const char *, VQSObject *cell) {
    *cell = nullptr;
    return g_statusAnswer;
}
int32_t rec_set_prefs(VQSObject, int16_t prefs) {
    g_input.calls += 1;
    // The `answer` field of the shared recorder serves as storage for the received item here; the
    // status comes from g_statusAnswer. Widening int16_t to int32_t keeps the sign, so -2 is
    // stored as -2.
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
    // The first three rows exercise the 32-bit status and the others the 16-bit one. The limits
    // matter for the item too: INT16_MIN would become 32768 if it were widened without its sign.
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
            // Two string arguments go in and the new cell comes back as the method's result, hence
            // the interface-typed return record. The entries of the braced list are evaluated from
            // left to right, so the parameters are made in the order of the arguments.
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
            // Each interface's stub reports at a location of its own, so the expected number
            // depends on which stub the row went through.
            EXPECT_EQ(errors.back().location, c.cell ? 101200 : 100950);
            EXPECT_EQ(errors.back().message, 118);
        }
    }
    for (VQSObject o : {n, r}) VQSObject_ReleaseRef(o);
}

// ---- the DOM, object-model and security interfaces ----

namespace {

// An interface class `iface` (over `ifaceBase`, `level` + 1 levels), where no module of this
// process registered it, and a C class `name` implementing its own level with `table`.
int32_t register_impl(const char16_t *name, const char16_t *iface, const char16_t *ifaceBase, uint32_t ifaceBaseVersion,
                      uint32_t version, int level, EPV *table) {
    // Like register_level2, but for an interface at any level and over any base. The caller passes
    // the level of the interface's own table, counted from the root as 0: 2 for an interface over
    // GenericInterface, 1 for one directly over the root.
    tb::modulekit::ClassDefinition def;
    def.name = iface;
    def.version = version;
    def.minVersion = 0x01000300u;
    def.base = ifaceBase;
    def.baseVersion = ifaceBaseVersion;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = level + 1;
    tb::modulekit::register_class_now(def); // refused when it is registered already
    ZEClearError(0);
    // With a null name only the interface is put in place. That is enough when a test needs no C
    // implementation and just wants a base for the proxies.
    if (!name) return 0;
    tb::modulekit::ClassDefinition impl;
    impl.name = name;
    impl.base = iface;
    impl.baseVersion = version;
    impl.flags = VQS_CLASS_COUNTED;
    impl.levelCount = level + 1;
    // Unlike the register_level helpers, this function does not touch the table's version; it
    // hands the table over as the caller prepared it.
    impl.levels[level].table = table;
    return tb::modulekit::register_class_now(impl);
}

// The status is 32 bits wide although the method's status counts in 16, so that a test can return
// 0x8000 without it being narrowed before it reaches the C function.
struct SignerSeen {
    int calls = 0;
    int16_t answer = 0;  // what the boolean out receives
    int32_t status = 0;  // what the implementation returns
};
SignerSeen g_signer;

int32_t ds_signer_exists(VQSObject, VQSObject, const char *, const char *const *, int32_t, const char *const *, int32_t,
                         int16_t *exists) {
    // The boolean is written whatever the status is. Rows with a failing status therefore prove
    // that the stub holds the value back, and not merely that there was none.
    ++g_signer.calls;
    *exists = g_signer.answer;
    return g_signer.status;
}
int32_t ds_update_signer(VQSObject, VQSObject, const char *, const char *const *, int32_t, const char *const *, int32_t,
                         int16_t *updated, char **name) {
    // Both outs are filled on failure too, including a newly allocated name. The stub must then
    // still see to it that the new string has exactly one owner.
    ++g_signer.calls;
    *updated = g_signer.answer;
    *name = cp_strdupA("new signer");
    return g_signer.status;
}

// Replaces both strings without freeing the old ones, as the callee cannot know who owns them.
// When it fails, the first out holds a new string and the second null, so the stub meets both
// cases in one call.
int32_t listener_name_filter(VQSObject, char **namespaceUri, char **localName) {
    *namespaceUri = cp_strdupA("urn:filter");
    *localName = g_signer.status == 0 ? cp_strdupA("change") : nullptr;
    return g_signer.status;
}

} // namespace

// DigitalSignature: statuses and booleans in 16 bits. A status 0x8000 fails as the signed
// 16-bit value Python's ctypes gives; a boolean reaches the record sign-extended, through a
// 16-bit temporary, only when the call succeeds.
TEST_F(Transl, DigitalSignatureSixteenBitStatusesAndBooleans) {
    static tb::modulekit::Table<DigitalSignature_SlotCount> ds;
    ds.set(DigitalSignature_Slot_DSSignerExists, &ds_signer_exists);
    ds.set(DigitalSignature_Slot_DSUpdateSigner, &ds_update_signer);
    ASSERT_EQ(register_impl(u"test.ctransl.Signer", u"" DigitalSignature_CLASS_NAME, u"" GenericInterface_CLASS_NAME,
                            GenericInterface_VERSION, DigitalSignature_VERSION, 2, ds.epv()),
              0);
    VQSObject signer = VQSObject_AllocateObject("test.ctransl.Signer", 0x01000300u, 0, 0);
    ASSERT_NE(signer, nullptr);
    // The value 77 is a marker that no implementation answers. It must survive in the failing
    // rows, which shows that the stub wrote to a temporary first. 0x8000 is 32768 in 32 bits but
    // -32768 in 16.
    struct Case {
        const char *what;
        bool update;     // DSUpdateSigner (by-reference boolean, string result), else DSSignerExists
        int16_t answer;
        int32_t status;
        int32_t result;  // the stub's status
        int32_t value;   // the boolean's record afterwards (preset 77)
    };
    const Case cases[] = {
        {"exists: 1", false, 1, 0, 0, 1},
        {"exists: 16-bit -1 sign-extended", false, -1, 0, 0, -1},
        {"exists fails with 0x8000: nothing stored", false, 1, 0x8000, -1, 77},
        {"update: 1", true, 1, 0, 0, 1},
        {"update: -1", true, -1, 0, 0, -1},
        {"update fails: nothing stored", true, 1, 3, -1, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_signer = SignerSeen{0, c.answer, c.status};
        // Four argument records stand for six C parameters: an interface, a string and two string
        // lists, whose lengths travel inside the sequences. The lists are typed but left empty.
        std::vector<MarshalParameterRecord *> a = {
            record([](VQSObject q) { return MarshalParameter_SetInterfaceValue(q, nullptr); }),
            record([](VQSObject q) { return MarshalParameter_SetStringValue(q, "me"); }), typed(12), typed(12)};
        MarshalParameterRecord *flag = c.update ? typed(8) : nullptr;
        MarshalParameterRecord *ret = typed(c.update ? 5 : 8);
        // DSUpdateSigner returns two things, so the boolean becomes a fifth, by-reference argument
        // and the string takes the result's place. For DSSignerExists the boolean itself is the
        // result.
        if (flag) {
            flag->value.booleanValue = 77;
            a.push_back(flag);
            ret->value.stringValue = cp_strdupA("old signer"); // given up once the callee replaces it
        } else {
            ret->value.booleanValue = 77;
        }
        int32_t st = tb::ctransl::gen::DigitalSignature_Marshal(signer, c.update ? "DSUpdateSigner" : "DSSignerExists",
                                                                a.data(), static_cast<int32_t>(a.size()), ret);
        EXPECT_EQ(st, c.result);
        EXPECT_EQ(g_signer.calls, 1);
        EXPECT_EQ(c.update ? flag->value.booleanValue : ret->value.booleanValue, c.value);
        if (c.update && c.status == 0) {
            EXPECT_STREQ(ret->value.stringValue, "new signer");
        }
        if (c.result != 0) {
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            // The C function records the implementation's status in 16 bits, then the stub.
            ASSERT_GE(errors.size(), 2u);
            // The C function stores the status in the record's cause after narrowing it to 16
            // bits. 3 stays as it is, while 0x8000 has to appear as the negative number that a
            // signed 16-bit type gives.
            int32_t cause = c.status == 0x8000 ? ctypes_widths::kStatus0x8000As16 : c.status;
            EXPECT_EQ(errors[errors.size() - 2].cause, cause);
            EXPECT_EQ(errors[errors.size() - 2].message, 118);
            EXPECT_EQ(errors.back(), (Err{32, -1, DigitalSignature_BASE_ID, 118, ""}));
        }
    }
    VQSObject_ReleaseRef(signer);
}

// The argument count is read: a count other than the method's items is 107 at the stub's id.
TEST_F(Transl, TheArgumentCountMustMatchTheItems) {
    // Both entries are valid records, although the method takes one. The row with a count of 2 can
    // then only be refused for the count itself, not for a bad second record.
    MarshalParameterRecord *a[2] = {record([](VQSObject p) { return MarshalParameter_SetUnsignedLongValue(p, 24003); }),
                                    record([](VQSObject p) { return MarshalParameter_SetUnsignedLongValue(p, 1); })};
    for (int32_t count : {0, 2}) {
        SCOPED_TRACE(count);
        ZEClearError(0);
        g_seen = Seen{};
        EXPECT_EQ(tb::ctransl::gen::GenericInterface_Marshal(target, "GIIsListener", a, count, typed(8)), -1);
        EXPECT_EQ(g_seen.calls, 0);
        std::vector<Err> errors = thread_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], (Err{8, 0, 100100, 107, ""}));
    }
}

// An interface without methods answers 144 with the name for any name.
TEST_F(Transl, AMethodlessInterfaceAnswersUnimplemented) {
    // The third name looks like a printf format. It has to come back in the error's text exactly
    // as it was sent, so the name must be handled as plain data when the record is built.
    for (const char *name : {"GetNodeName", "getTagName", "%s%n"}) {
        ZEClearError(0);
        // The target's class has nothing to do with this interface. That is of no consequence,
        // since there is no method that could be run on it.
        EXPECT_EQ(tb::ctransl::gen::DocumentFragment_Marshal(target, name, nullptr, 0, nullptr), -1);
        std::vector<Err> errors = thread_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], (Err{8, 0, DocumentFragment_BASE_ID, 144, name}));
    }
}

// Text outs that the callee replaces: the strings the records held are given up once and
// the records own the new ones (the sanitizer builds see any leak or second free), on
// success and on failure.
TEST_F(Transl, ReplacedOutsAreOwnedByTheRecords) {
    static tb::modulekit::Table<EventListener_SlotCount> table;
    table.set(EventListener_Slot_GetNameFilter, &listener_name_filter);
    ASSERT_EQ(register_impl(u"test.ctransl.Listener", u"" EventListener_CLASS_NAME, u"com.vexo.VQSObject",
                            VQS_ROOT_VERSION, EventListener_VERSION, 1, table.epv()),
              0);
    VQSObject listener = VQSObject_AllocateObject("test.ctransl.Listener", 0x01000300u, 0, 0);
    ASSERT_NE(listener, nullptr);
    for (int32_t status : {0, 4}) {
        SCOPED_TRACE(status);
        ZEClearError(0);
        g_signer.status = status;
        // Both arguments hold a string before the call, so the stub has something to give up for
        // each. The strings of the failing round are not compared; whether they are freed once is
        // seen when the records are released in TearDown.
        MarshalParameterRecord *a[2] = {
            record([](VQSObject p) { return MarshalParameter_SetStringValue(p, "held before"); }),
            record([](VQSObject p) { return MarshalParameter_SetStringValue(p, "held too"); })};
        EXPECT_EQ(tb::ctransl::gen::EventListener_Marshal(listener, "GetNameFilter", a, 2, nullptr), status ? -1 : 0);
        if (status == 0) {
            EXPECT_STREQ(a[0]->value.stringValue, "urn:filter");
            EXPECT_STREQ(a[1]->value.stringValue, "change");
        }
    }
    VQSObject_ReleaseRef(listener);
}

// The old-name and new-name proxies of DigitalSignature: class, method name and flag of
// each side; a 16-bit boolean result comes back through a 32-bit temporary.
TEST_F(Proxies, OldAndNewSignatureProxies) {
    // A null name and a null table: only the DigitalSignature interface is registered, because the
    // proxy classes name it as their base. It has to be there before the two registrations below.
    ASSERT_EQ(register_impl(nullptr, u"" DigitalSignature_CLASS_NAME, u"" GenericInterface_CLASS_NAME,
                            GenericInterface_VERSION, DigitalSignature_VERSION, 2, nullptr),
              0);
    ASSERT_EQ(tb::ctransl::gen::VQS_DigitalSignatureProxy_RegisterClass(), 0);
    ASSERT_EQ(tb::ctransl::gen::VQS_DigitalSignatureProxy2_RegisterClass(), 0);
    struct Case {
        const char *proxyClass, *className, *operation;
        uint32_t flags;
    };
    const Case cases[] = {
        {"com.vexo.security.DigitalSignatureProxy", "com.vexo.security.DigitalSignature", "DSSignerExists", 0},
        {"com.Tamberly.security.DigitalSignatureProxy", "com.Tamberly.security.DigitalSignature", "signerExists", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proxyClass);
        g_req.clear();
        VQSObject o = proxy(c.proxyClass, 0x01000300u);
        ASSERT_NE(o, nullptr);
        // The recorder answers a boolean with 0, so the preset 7 must be gone afterwards. The slot
        // fetches 32 bits and narrows them into this 16-bit variable.
        int16_t exists = 7;
        EXPECT_EQ(DSSignerExists(o, nullptr, "me", nullptr, 0, nullptr, 0, &exists), 0);
        EXPECT_EQ(exists, 0);
        EXPECT_EQ(g_req.className, c.className);
        EXPECT_EQ(g_req.operation, c.operation);
        EXPECT_EQ(g_req.flags, c.flags);
        // The two lists are sent as sequences even though they are null with length 0 here, and
        // their lengths are not sent as separate arguments.
        EXPECT_EQ(g_req.argCodes, (std::vector<uint32_t>{6, 5, 12, 12}));
        EXPECT_EQ(g_req.returnCode, 8u);
        VQSObject_ReleaseRef(o);
    }
}

namespace {

// What the message implementation was given. A float and a double have fields of their own, so a
// value that was passed on in the other width would not go unnoticed.
struct PartSeen {
    std::string name;
    float f = 0;
    double d = 0;
};
PartSeen g_part;

int32_t msg_set_float(VQSObject, const char *name, float value) {
    g_part.name = name ? name : "";
    g_part.f = value;
    return 0;
}
int32_t msg_set_double(VQSObject, const char *name, double value) {
    g_part.name = name ? name : "";
    g_part.d = value;
    return 0;
}
// Answers the value that SetFloatPart stored before, whatever name is asked for. The test must
// therefore call SetFloatPart first and may not reset g_part in between.
int32_t msg_get_float(VQSObject, const char *, float *value) {
    *value = g_part.f;
    return 0;
}

constexpr float kFloat = 0.1f;   // not exact as a double: its bits must survive
constexpr double kDouble = 0.1;

} // namespace

// A web-service message, which no module of this system implements, reached both ways: a
// C message's typed parts run by name (a float by its bits, a double by value), and C code
// calls a message of another binding through its proxy.
TEST_F(Proxies, WebServiceMessagesBothWays) {
    static tb::modulekit::Table<WSIFMessage_SlotCount> table;
    table.set(WSIFMessage_Slot_SetFloatPart, &msg_set_float);
    table.set(WSIFMessage_Slot_SetDoublePart, &msg_set_double);
    table.set(WSIFMessage_Slot_GetFloatPart, &msg_get_float);
    ASSERT_EQ(register_impl(u"test.ctransl.Message", u"" WSIFMessage_CLASS_NAME, u"com.vexo.VQSObject", VQS_ROOT_VERSION,
                            WSIFMessage_VERSION, 1, table.epv()),
              0);
    VQSObject msg = VQSObject_AllocateObject("test.ctransl.Message", 0x01000300u, 0, 0);
    ASSERT_NE(msg, nullptr);
    g_part = PartSeen{};
    MarshalParameterRecord *a[2] = {record([](VQSObject p) { return MarshalParameter_SetStringValue(p, "price"); }),
                                    record([](VQSObject p) { return MarshalParameter_SetFloatValue(p, kFloat); })};
    EXPECT_EQ(tb::ctransl::gen::WSIFMessage_Marshal(msg, "SetFloatPart", a, 2, nullptr), 0);
    EXPECT_EQ(g_part.name, "price");
    // Compares the bytes and not the values, as equality of floats could hide a detour: 0.1f
    // widened to a double and back is meant to arrive with the same four bytes that were sent.
    EXPECT_EQ(std::memcmp(&g_part.f, &kFloat, sizeof kFloat), 0);
    MarshalParameterRecord *b[2] = {record([](VQSObject p) { return MarshalParameter_SetStringValue(p, "total"); }),
                                    record([](VQSObject p) { return MarshalParameter_SetDoubleValue(p, kDouble); })};
    EXPECT_EQ(tb::ctransl::gen::WSIFMessage_Marshal(msg, "SetDoublePart", b, 2, nullptr), 0);
    EXPECT_EQ(g_part.d, kDouble);
    MarshalParameterRecord *c = record([](VQSObject p) { return MarshalParameter_SetStringValue(p, "price"); });
    MarshalParameterRecord *ret = typed(10);
    EXPECT_EQ(tb::ctransl::gen::WSIFMessage_Marshal(msg, "GetFloatPart", &c, 1, ret), 0);
    EXPECT_EQ(std::memcmp(&ret->value.floatValue, &kFloat, sizeof kFloat), 0);
    VQSObject_ReleaseRef(msg);

    ASSERT_EQ(tb::ctransl::gen::VQS_WSIFMessageProxy2_RegisterClass(), 0);
    // From here on the other direction: the object is a proxy, and the C function's call ends in
    // the recorder. The flag for this interface's new side is 2, where the interfaces over
    // GenericInterface pass 3.
    VQSObject o = proxy("com.Tamberly.wsif.WSIFMessageProxy", WSIFMessage_VERSION);
    ASSERT_NE(o, nullptr);
    char *name = nullptr;
    EXPECT_EQ(WSIFMessage_GetName(o, &name), 0);
    EXPECT_STREQ(name, "escaped");
    cp_freeA(name);
    EXPECT_EQ(g_req.className, "com.Tamberly.wsif.WSIFMessage");
    EXPECT_EQ(g_req.operation, "getName");
    EXPECT_EQ(g_req.flags, 2u);
    EXPECT_EQ(g_req.returnCode, 5u);
    VQSObject_ReleaseRef(o);
}

// ---- hand-written translations: buffers, text results, character arrays ----

namespace {

// Ends an object the test made: objects of a class registered without counting are ended
// by a first reference and two releases.
void end_object(VQSObject o) {
    // Preset to 0, so if the query fails the object is treated as counted and gets one release. A
    // count of -1 marks an uncounted object: the AddRef starts its counting, one release takes
    // that back and the last one ends it.
    int32_t count = 0;
    if (VQSObject_GetRefCount(o, &count) == 0 && count == -1) VQSObject_AddRef(o);
    if (count == -1) VQSObject_ReleaseRef(o);
    VQSObject_ReleaseRef(o);
}

// A registration of a level-1 interface (no GenericInterface level) and a class over it.
template <int32_t Slots>
int32_t register_level1(const char16_t *name, const char16_t *base, uint32_t version,
                        tb::modulekit::Table<Slots> &table) {
    table.version = version;
    tb::modulekit::ClassDefinition iface;
    iface.name = base;
    iface.version = version;
    iface.minVersion = 0x01000300u;
    iface.base = u"com.vexo.VQSObject";
    iface.baseVersion = VQS_ROOT_VERSION;
    iface.flags = VQS_CLASS_COUNTED;
    iface.levelCount = 2;
    tb::modulekit::register_class_now(iface); // refused when it is registered already
    ZEClearError(0);
    tb::modulekit::ClassDefinition def;
    def.name = name;
    def.base = base;
    def.baseVersion = version;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 2;
    def.levels[1].table = table.epv();
    return tb::modulekit::register_class_now(def);
}

// What the recording implementations below received, and what they answer.
struct HandSeen {
    // Shared by all implementations below and replaced before each row. `length` starts at -1 so
    // that a received length of 0 can be told from no call at all.
    int calls = 0;
    void *buffer = nullptr;
    int32_t length = -1, number = 0;
    std::string text;
    VQSObject node = nullptr;
    int16_t status = 0;
    int32_t gotBack = 0; // bytes a read reports
} g_hand;
int16_t hp_big_read(VQSObject, void **buffer, int32_t *count) {
    ++g_hand.calls;
    g_hand.buffer = *buffer;
    g_hand.length = *count;
    // Uses the length that came in, so the number of 'b' bytes shows what the stub passed. An
    // empty record leads to a call with length 0 that writes nothing.
    if (*count > 0) std::memset(*buffer, 'b', static_cast<size_t>(*count));
    return g_hand.status;
}
int16_t hp_big_write(VQSObject, const void *buffer, int32_t count) {
    ++g_hand.calls;
    g_hand.buffer = const_cast<void *>(buffer);
    g_hand.length = count;
    if (buffer && count > 0) g_hand.text.assign(static_cast<const char *>(buffer), static_cast<size_t>(count));
    return g_hand.status;
}
int16_t hp_read_into(VQSObject, uint8_t *buffer, int32_t size, int32_t *count) {
    ++g_hand.calls;
    g_hand.buffer = buffer;
    g_hand.length = size;
    // Reports the smaller of the space offered and what the test has set: with size 8 and gotBack
    // 3 it writes three 'v' bytes and stores 3. It does so even if the status is a failure.
    int32_t n = std::min(size, g_hand.gotBack);
    if (n > 0) std::memset(buffer, 'v', static_cast<size_t>(n));
    *count = n;
    return g_hand.status;
}
char *ht_text(VQSObject) {
    ++g_hand.calls;
    // A fresh copy that belongs to the caller. Together with ht_kept this gives the two kinds of
    // string result with the same text, so that only the ownership differs between the rows.
    return cp_strdupA("text from C");
}
// A string the implementation keeps: the getters that keep their text never free it.
char *ht_kept(VQSObject) {
    ++g_hand.calls;
    static char text[] = "text from C";
    return text;
}
char *ht_node_kept(VQSObject, VQSObject node) {
    ++g_hand.calls;
    g_hand.node = node;
    static char text[] = "node text";
    return text;
}
// The counterpart of ht_node_kept for the one by-node getter whose string belongs to the caller.
// The kept variants return a static array, which would make a wrongly placed free fail at once.
char *ht_node_text(VQSObject, VQSObject node) {
    ++g_hand.calls;
    g_hand.node = node;
    return cp_strdupA("node text");
}
int32_t ht_node_input(VQSObject, VQSObject node, const char *input) {
    ++g_hand.calls;
    g_hand.node = node;
    // Null is recorded as "(null)", so it differs from an empty string in the comparison.
    g_hand.text = input ? input : "(null)";
    return g_hand.status;
}
char *ht_code_name(VQSObject, int32_t code) {
    ++g_hand.calls;
    g_hand.number = code;
    return cp_strdupA("name");
}
char *ht_unique(VQSObject, const char *base) {
    ++g_hand.calls;
    g_hand.text = base ? base : "(null)";
    return cp_strdupA("unique");
}
char *ht_debug(VQSObject, int16_t level) {
    ++g_hand.calls;
    g_hand.number = level;
    return cp_strdupA("debug");
}
// A null text is a valid result of a getter and not a failure. The stub must pass it on as a null
// string with status 0.
char *ht_none(VQSObject) {
    ++g_hand.calls;
    return nullptr;
}
int32_t hs_read_chars(VQSObject, int32_t count, char **chars, int32_t *length) {
    ++g_hand.calls;
    g_hand.number = count;
    // On failure neither the pointer nor the length is written, so the stub may not rely on them
    // unless the status is 0.
    if (g_hand.status != 0) return g_hand.status;
    *chars = static_cast<char *>(zt_malloc(3));
    // Three bytes without a terminator. The characters are counted, so whoever reads them has to
    // use the length and must not treat them as a C string.
    std::memcpy(*chars, "abc", 3);
    *length = 3;
    return 0;
}

} // namespace

// DPBigRead and DPBigWrite move argument 0's own octets whole; DPReadAvailableIntoBuffer
// fills them and counts into the return record, after its own null-target test. Statuses
// are 16 bits, a failing one handed back sign-extended.
TEST_F(Transl, PoolBuffersRunByName) {
    static tb::modulekit::Table<DataPool_SlotCount> pool;
    pool.set(DataPool_Slot_DPBigRead, &hp_big_read);
    pool.set(DataPool_Slot_DPBigWrite, &hp_big_write);
    pool.set(DataPool_Slot_DPReadAvailableIntoBuffer, &hp_read_into);
    ASSERT_EQ(register_level2(u"test.ctransl.BufferPool", u"" DataPool_CLASS_NAME, DataPool_VERSION, pool), 0);
    VQSObject p = VQSObject_AllocateObject("test.ctransl.BufferPool", 0x01000300u, 0, 0);
    ASSERT_NE(p, nullptr);
    struct Case {
        const char *what, *operation;
        bool target;
        int32_t octets;   // argument 0's length (-1: a long record in its place)
        int16_t status;   // the implementation's answer
        int32_t gotBack;  // bytes a read into the buffer reports
        int32_t result;
        std::vector<Err> errors; // the last records, in order
    };
    const Case cases[] = {
        {"big read fills the record's octets", "DPBigRead", true, 6, 0, 0, 0, {}},
        {"big read of an empty record", "DPBigRead", true, 0, 0, 0, 0, {}},
        {"big write hands over the octets", "DPBigWrite", true, 5, 0, 0, 0, {}},
        // The C function records the implementation's status and answers 16-bit -1, which
        // the stub hands back as 32-bit -1, not 65535.
        {"a failing 16-bit status comes back sign-extended", "DPBigWrite", true, 5, -3, 0, -1,
         {{32, -1, 105045, 118, ""}}},
        {"read available counts into the result", "DPReadAvailableIntoBuffer", true, 8, 0, 3, 0, {}},
        {"read available: a null target", "DPReadAvailableIntoBuffer", false, 8, 0, 3, -1,
         {{8, 0, 105125, 107, ""}, {32, -1, 105045, 118, ""}}},
        {"a long record where the octets belong", "DPBigRead", true, -1, 0, 0, -1, {{8, 0, 105045, 107, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_hand = HandSeen{};
        g_hand.status = c.status;
        g_hand.gotBack = c.gotBack;
        // At least one byte even for 0 octets, so a real pointer goes together with length 0. The
        // row "empty record" then tests the length and not a null buffer.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.octets > 0 ? c.octets : 1), 'o');
        MarshalParameterRecord *a = record();
        if (c.octets >= 0) {
            // Fills in 'a', 'b', 'c' and so on, which gives each position a value of its own.
            // After a read of three bytes into eight, the rest must still be 'd' to 'h'.
            std::iota(bytes.begin(), bytes.end(), uint8_t{'a'});
            ASSERT_EQ(MarshalParameter_SetOctetSequenceValue(params.back(), bytes.data(), c.octets), 0);
        } else {
            ASSERT_EQ(MarshalParameter_SetLongValue(params.back(), 4), 0);
        }
        // Of the three methods only this one has a result of its own, the number of bytes read.
        // The other two are called without a return record.
        MarshalParameterRecord *ret = std::string(c.operation) == "DPReadAvailableIntoBuffer" ? typed(2) : nullptr;
        EXPECT_EQ(tb::ctransl::gen::DataPool_Marshal(c.target ? p : nullptr, c.operation, &a, 1, ret), c.result);
        std::vector<Err> errors = thread_errors();
        ASSERT_GE(errors.size(), c.errors.size());
        // Compares the end of the error list in full. The row with a null target expects two
        // records there: first the C function's own at 105125, then the stub's at 105045.
        EXPECT_EQ(std::vector<Err>(errors.end() - static_cast<ptrdiff_t>(c.errors.size()), errors.end()), c.errors);
        // In these rows the call was refused before the implementation ran. There is nothing more
        // to compare, and `a` may not even hold octets.
        if (c.octets < 0 || !c.target) {
            EXPECT_EQ(g_hand.calls, 0);
            continue;
        }
        EXPECT_EQ(g_hand.calls, 1);
        // The implementation works on the record's own octets and their length.
        EXPECT_EQ(g_hand.buffer, a->value.sequence.data);
        EXPECT_EQ(g_hand.length, c.octets);
        const auto *d = static_cast<const uint8_t *>(a->value.sequence.data);
        if (std::string(c.operation) == "DPBigRead") {
            for (int32_t i = 0; i < c.octets; ++i) EXPECT_EQ(d[i], 'b') << i;
        } else if (std::string(c.operation) == "DPBigWrite") {
            EXPECT_EQ(g_hand.text, std::string(bytes.begin(), bytes.begin() + c.octets));
        } else if (c.result == 0) {
            EXPECT_EQ(ret->value.longValue, c.gotBack);
            for (int32_t i = 0; i < c.octets; ++i) EXPECT_EQ(d[i], i < c.gotBack ? 'v' : 'a' + i) << i;
        }
    }
    VQSObject_ReleaseRef(p);
}

// Text results run by name go through the error seed: a string the callee keeps on its
// object is copied into the return record, a string that belongs to the caller goes in as
// it is; 16-bit codes go as their low 16 bits, widened with their sign.
TEST_F(Transl, TextResultsRunByName) {
    static tb::modulekit::Table<FTCheckRec_SlotCount> rec;
    // The three getters whose text stays with the object share one implementation that keeps its
    // string; the three Ex getters share the one that allocates. Which group a slot is in must
    // agree with the `borrowed` column below.
    for (int32_t s : {FTCheckRec_Slot_FTGetFieldTemplate, FTCheckRec_Slot_FTGetMessage,
                      FTCheckRec_Slot_FTGetOutputString})
        rec.set(s, &ht_kept);
    for (int32_t s : {FTCheckRec_Slot_FTGetOutputStringEx, FTCheckRec_Slot_FTGetMessageEx,
                      FTCheckRec_Slot_FTGetFieldTemplateEx})
        rec.set(s, &ht_text);
    static tb::modulekit::Table<FTManager_SlotCount> manager;
    manager.set(FTManager_Slot_FTGetFieldTemplateByNode, &ht_node_text);
    manager.set(FTManager_Slot_FTGetMessageByNode, &ht_node_kept);
    manager.set(FTManager_Slot_FTGetOutputStringByNode, &ht_node_kept);
    manager.set(FTManager_Slot_FTSetInputStringByNode, &ht_node_input);
    static tb::modulekit::Table<XFDL_SlotCount> xfdl;
    xfdl.set(XFDL_Slot_ZFLGetLibVersion, &ht_text);
    xfdl.set(XFDL_Slot_ZFLFindNameByCode, &ht_code_name);
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    node.set(formNodeP_Slot_ZFLGenerateUniqueName, &ht_unique);
    node.set(formNodeP_Slot_ZFLBuildTabbedList, &ht_none);
    node.set(formNodeP_Slot_ZFLNodeDebug, &ht_debug);
    ASSERT_EQ(register_level2(u"test.ctransl.TextRec", u"" FTCheckRec_CLASS_NAME, FTCheckRec_VERSION, rec), 0);
    ASSERT_EQ(register_level2(u"test.ctransl.TextManager", u"" FTManager_CLASS_NAME, FTManager_VERSION, manager), 0);
    ASSERT_EQ(register_level2(u"test.ctransl.TextLibrary", u"" XFDL_CLASS_NAME, XFDL_VERSION, xfdl), 0);
    ASSERT_EQ(register_level2(u"test.ctransl.TextNode", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node), 0);
    using Stub = int32_t (*)(VQSObject, const char *, MarshalParameterRecord **, int32_t, MarshalParameterRecord *);
    // Says which argument records a row needs. NodeText makes two, the node first and the text
    // second, in the order that the method takes them; WrongCode passes a long where ZFLNodeDebug
    // takes a short.
    enum Arg { None, Node, Code, Text, Level, NodeText, WrongCode };
    struct Case {
        const char *cls;
        Stub stub;
        const char *operation;
        Arg arg;
        uint32_t retCode;
        const char *text;  // the result's text (null: a null result)
        bool borrowed;     // the callee keeps its string: the record holds a copy
        int32_t number;    // the code or level the implementation received
        int32_t result;
    };
    const Case cases[] = {
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetFieldTemplate", None, 5, "text from C", true, 0, 0},
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetMessage", None, 5, "text from C", true, 0, 0},
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetOutputString", None, 5, "text from C", true, 0, 0},
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetOutputStringEx", None, 5, "text from C", false, 0, 0},
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetMessageEx", None, 5, "text from C", false, 0, 0},
        {"test.ctransl.TextRec", &tb::ctransl::gen::FTCheckRec_Marshal, "FTGetFieldTemplateEx", None, 5, "text from C", false, 0, 0},
        {"test.ctransl.TextManager", &tb::ctransl::gen::FTManager_Marshal, "FTGetFieldTemplateByNode", Node, 5, "node text", false, 0, 0},
        {"test.ctransl.TextManager", &tb::ctransl::gen::FTManager_Marshal, "FTGetMessageByNode", Node, 5, "node text", true, 0, 0},
        {"test.ctransl.TextManager", &tb::ctransl::gen::FTManager_Marshal, "FTGetOutputStringByNode", Node, 5, "node text", true, 0, 0},
        {"test.ctransl.TextManager", &tb::ctransl::gen::FTManager_Marshal, "FTSetInputStringByNode", NodeText, 4, nullptr, false, 0, 0},
        {"test.ctransl.TextLibrary", &tb::ctransl::gen::XFDL_Marshal, "ZFLGetLibVersion", None, 5, "text from C", false, 0, 0},
        {"test.ctransl.TextLibrary", &tb::ctransl::gen::XFDL_Marshal, "ZFLFindNameByCode", Code, 5, "name", false, -2, 0},
        {"test.ctransl.TextNode", &tb::ctransl::gen::formNodeP_Marshal, "ZFLGenerateUniqueName", Text, 5, "unique", false, 0, 0},
        {"test.ctransl.TextNode", &tb::ctransl::gen::formNodeP_Marshal, "ZFLBuildTabbedList", None, 5, nullptr, false, 0, 0},
        {"test.ctransl.TextNode", &tb::ctransl::gen::formNodeP_Marshal, "ZFLNodeDebug", Level, 5, "debug", false, -7, 0},
        {"test.ctransl.TextNode", &tb::ctransl::gen::formNodeP_Marshal, "ZFLNodeDebug", WrongCode, 5, nullptr, false, 0, -1},
    };
    // One node serves as argument for all rows. It is a real object, since the manager's methods
    // pass it through the C function to the implementation, where its address is compared.
    VQSObject n = VQSObject_AllocateObject("test.ctransl.TextNode", 0x01000300u, 0, 0);
    ASSERT_NE(n, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        ZEClearError(0);
        g_hand = HandSeen{};
        VQSObject o = VQSObject_AllocateObject(c.cls, 0x01000300u, 0, 0);
        ASSERT_NE(o, nullptr);
        std::vector<MarshalParameterRecord *> a;
        if (c.arg == Node || c.arg == NodeText) {
            a.push_back(record());
            ASSERT_EQ(MarshalParameter_SetInterfaceValue(params.back(), n), 0);
        }
        if (c.arg == NodeText || c.arg == Text) {
            a.push_back(record());
            ASSERT_EQ(MarshalParameter_SetStringValue(params.back(), "base"), 0);
        }
        if (c.arg == Code) {
            a.push_back(record());
            // 0x7FFFFFFE has the low 16 bits 0xFFFE, which read as a signed 16-bit number is -2.
            // The implementation must receive -2, so the stub has to cut the code to 16 bits
            // before widening it again.
            ASSERT_EQ(MarshalParameter_SetUnsignedLongValue(params.back(), 0x7FFFFFFEu), 0); // low 16 bits: -2
        }
        if (c.arg == Level) {
            a.push_back(record());
            ASSERT_EQ(MarshalParameter_SetShortValue(params.back(), -7), 0);
        }
        if (c.arg == WrongCode) {
            a.push_back(record());
            ASSERT_EQ(MarshalParameter_SetLongValue(params.back(), -7), 0);
        }
        MarshalParameterRecord *ret = typed(c.retCode);
        EXPECT_EQ(c.stub(o, c.operation, a.data(), static_cast<int32_t>(a.size()), ret), c.result);
        if (c.result != 0) {
            EXPECT_EQ(g_hand.calls, 0);
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), (Err{8, 0, 101200, 107, ""}));
            end_object(o);
            continue;
        }
        EXPECT_TRUE(thread_errors().empty());
        EXPECT_EQ(g_hand.calls, 1);
        if (c.arg == Node || c.arg == NodeText) {
            EXPECT_EQ(g_hand.node, n);
        }
        if (c.arg == NodeText || c.arg == Text) {
            EXPECT_EQ(g_hand.text, "base");
        }
        EXPECT_EQ(g_hand.number, c.number);
        // FTSetInputStringByNode has a 16-bit status as its result and no text, so for this row
        // the short value is checked instead of the string.
        if (c.retCode == 4) {
            EXPECT_EQ(ret->value.shortValue, 0);
        } else if (!c.text) {
            EXPECT_EQ(ret->value.stringValue, nullptr);
        } else {
            ASSERT_NE(ret->value.stringValue, nullptr);
            EXPECT_STREQ(ret->value.stringValue, c.text);
        }
        if (c.borrowed) {
            // The object still holds its own string: asked again, the C function answers the
            // same text from another buffer than the record's copy.
            char *kept = c.arg == Node ? (std::string(c.operation) == "FTGetMessageByNode"
                                              ? FTGetMessageByNodeByObject(o, n)
                                              : FTGetOutputStringByNodeByObject(o, n))
                                       : std::string(c.operation) == "FTGetMessage"
                                             ? FTGetMessage(o)
                                             : std::string(c.operation) == "FTGetOutputString" ? FTGetOutputString(o)
                                                                                               : FTGetFieldTemplate(o);
            ASSERT_NE(kept, nullptr);
            // If the record held the object's own pointer, both would free it later. A second call
            // on the same object gives that pointer for the comparison; `kept` is not freed here,
            // because it belongs to the object.
            EXPECT_NE(kept, ret->value.stringValue);
        }
        end_object(o);
    }
    VQSObject_ReleaseRef(n);
}

// ReadChars run by name: the C function's counted characters go into the return record's
// sequence, a failing 32-bit status back as it is.
TEST_F(Transl, ReadCharsRunsByName) {
    static tb::modulekit::Table<InputDataStream_SlotCount> stream;
    stream.set(InputDataStream_Slot_ReadChars, &hs_read_chars);
    ASSERT_EQ(register_level1(u"test.ctransl.CharStream", u"" InputDataStream_CLASS_NAME, InputDataStream_VERSION,
                              stream),
              0);
    VQSObject s = VQSObject_AllocateObject("test.ctransl.CharStream", 0x01000300u, 0, 0);
    ASSERT_NE(s, nullptr);
    struct Case {
        int16_t status;
        int32_t result;
    };
    // One success and one failure on the same stream. Each round makes a new return record, so the
    // null data after the failure is not a remnant of the round before.
    for (const Case &c : {Case{0, 0}, Case{5, -1}}) {
        SCOPED_TRACE(c.status);
        ZEClearError(0);
        g_hand = HandSeen{};
        g_hand.status = c.status;
        MarshalParameterRecord *a = record();
        ASSERT_EQ(MarshalParameter_SetLongValue(params.back(), 16), 0);
        MarshalParameterRecord *ret = typed(12);
        EXPECT_EQ(tb::ctransl::gen::InputDataStream_Marshal(s, "ReadChars", &a, 1, ret), c.result);
        // The implementation notes the count before it looks at its status, so this holds for the
        // failing round as well.
        EXPECT_EQ(g_hand.number, 16);
        if (c.result == 0) {
            ASSERT_EQ(ret->value.sequence.length, 3);
            // Built with an explicit length because the three characters have no terminator after
            // them.
            EXPECT_EQ(std::string(static_cast<const char *>(ret->value.sequence.data), 3), "abc");
            EXPECT_EQ(ret->value.sequence.value, 1u); // marked set
        } else {
            EXPECT_EQ(ret->value.sequence.data, nullptr);
            std::vector<Err> errors = thread_errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), (Err{32, -1, 128600, 118, ""}));
        }
    }
    VQSObject_ReleaseRef(s);
}

namespace {
// The interfaces behind the hand-written proxy slots, and their proxy classes.
void register_hand_proxies() {
    // Several tests of the suite call this function. The second time the test classes are
    // registered already, so the statuses of the register_level calls are ignored and their error
    // records cleared. The proxy registrations below are guarded and answer 0 again.
    static tb::modulekit::Table<DataPool_SlotCount> pool;
    static tb::modulekit::Table<FTCheckRec_SlotCount> rec;
    static tb::modulekit::Table<FTManager_SlotCount> manager;
    static tb::modulekit::Table<XFDL_SlotCount> xfdl;
    static tb::modulekit::Table<formNodeP_SlotCount> node;
    static tb::modulekit::Table<InputDataStream_SlotCount> stream;
    register_level2(u"test.ctransl.ProxyBasePool", u"" DataPool_CLASS_NAME, DataPool_VERSION, pool);
    register_level2(u"test.ctransl.ProxyBaseRec", u"" FTCheckRec_CLASS_NAME, FTCheckRec_VERSION, rec);
    register_level2(u"test.ctransl.ProxyBaseManager", u"" FTManager_CLASS_NAME, FTManager_VERSION, manager);
    register_level2(u"test.ctransl.ProxyBaseLibrary", u"" XFDL_CLASS_NAME, XFDL_VERSION, xfdl);
    register_level2(u"test.ctransl.ProxyBaseNode", u"" formNodeP_CLASS_NAME, formNodeP_VERSION, node);
    register_level1(u"test.ctransl.ProxyBaseStream", u"" InputDataStream_CLASS_NAME, InputDataStream_VERSION, stream);
    ZEClearError(0);
    namespace g = tb::ctransl::gen;
    for (auto reg : {&g::VQS_DataPoolProxy_RegisterClass, &g::VQS_DataPoolProxy2_RegisterClass,
                     &g::VQS_FTCheckRecProxy_RegisterClass, &g::VQS_FTCheckRecProxy2_RegisterClass,
                     &g::VQS_FTManagerProxy_RegisterClass, &g::VQS_FTManagerProxy2_RegisterClass,
                     &g::VQS_XFDLProxy_RegisterClass, &g::VQS_XFDLProxy2_RegisterClass,
                     &g::VQS_InputDataStreamProxy2_RegisterClass})
        ASSERT_EQ(reg(), 0);
}
// Searches the whole list, for tests in which the order or number of the other records is not of
// interest.
bool has_error(const Err &want) {
    for (const Err &e : thread_errors())
        if (e == want) return true;
    return false;
}
} // namespace

// The data pool's buffer slots: the handler gets a buffer of the slot's own (it frees and
// replaces by-reference octets), and only bytes that fit come back into the caller's buffer;
// size × count is checked in 64 bits before anything runs; a count or a line that does not
// fit what arrived is the other side's failure at the slot's location.
TEST_F(Proxies, PoolSlotsKeepToTheCallersBuffer) {
    register_hand_proxies();
    // `back` is what the other side returns in the octet argument and `longBack` what it claims as
    // its count; the two can disagree. With 4 bytes back and a count of 2 elements of 4 bytes
    // each, 8 bytes would be needed, so the slot must fail instead of reporting 2.
    struct Case {
        const char *what, *proxyClass, *className, *operation;
        uint32_t flags;
        std::string back;         // the octets the other side hands back
        int32_t longBack;         // its long result
        int32_t status;           // what the request's run answers
        std::vector<uint32_t> codes;
        uint32_t returnCode;
        int runs;
        Err error;                // expected among the records (kind 0: none)
    };
    constexpr const char *kOld = "com.vexo.io.DataPoolProxy";
    constexpr const char *kNew = "com.Tamberly.io.DataPoolProxy";
    constexpr const char *kOldClass = "com.vexo.io.DataPool";
    const Case cases[] = {
        {"read: 8 bytes into 4 x 2", kOld, kOldClass, "DPRead", 0, "abcdefgh", 2, 0, {13, 2, 2}, 2, 1, {}},
        {"read: the new names", kNew, "com.Tamberly.io.DataPool", "dPRead", 3, "abcdefgh", 2, 0, {13, 2, 2}, 2, 1, {}},
        {"read: more bytes than the buffer", kOld, kOldClass, "DPRead", 0, "abcdefghi", 2, 0, {13, 2, 2}, 2, 1,
         {32, -1, 305055, 118, ""}},
        {"read: a count beyond the bytes that came", kOld, kOldClass, "DPRead", 0, "abcd", 2, 0, {13, 2, 2}, 2, 1,
         {32, -1, 305055, 118, ""}},
        {"read: 2^16 x 2^16 never runs", kOld, kOldClass, "DPRead", 0, "", 0, 0, {}, 0, 0, {8, 0, 305055, 107, ""}},
        {"write: the caller's bytes", kOld, kOldClass, "DPWrite", 0, "", 4, 0, {13, 2, 2}, 2, 1, {}},
        {"write: 2^31-1 x 2 never runs", kOld, kOldClass, "DPWrite", 0, "", 0, 0, {}, 0, 0, {8, 0, 305058, 107, ""}},
        {"gets: the line into the caller's buffer", kOld, kOldClass, "DPGets", 0, "", 0, 0, {5, 4}, 5, 1, {}},
        {"gets: a line longer than the buffer", kOld, kOldClass, "DPGets", 0, "", 0, 0, {5, 4}, 5, 1,
         {32, -1, 305082, 118, ""}},
        {"big read: the start of the buffer", kOld, kOldClass, "DPBigRead", 0, "abc", 0, 0, {13}, 0, 1, {}},
        {"big write: the caller's bytes", kNew, "com.Tamberly.io.DataPool", "dPBigWrite", 3, "", 0, 0, {13}, 0, 1, {}},
        {"big write: a failing handler", kOld, kOldClass, "DPBigWrite", 0, "", 0, 6, {13}, 0, 1,
         {32, -1, 305094, 118, ""}},
        {"read available: bytes and count come back", kOld, kOldClass, "DPReadAvailableIntoBuffer", 0, "abc", 3, 0,
         {13}, 2, 1, {}},
        {"read available: a count beyond the bytes", kOld, kOldClass, "DPReadAvailableIntoBuffer", 0, "abc", 5, 0,
         {13}, 2, 1, {32, -1, 305124, 118, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEClearError(0);
        g_req.clear();
        g_req.status = c.status;
        // An empty `back` means that no replacement takes place: the slot then gets its own octet
        // parameter back as it was sent.
        g_req.sendOctets = !c.back.empty();
        g_req.octetsBack.assign(c.back.begin(), c.back.end());
        g_req.longBack = c.longBack;
        VQSObject o = proxy(c.proxyClass, DataPool_VERSION);
        ASSERT_NE(o, nullptr);
        char buffer[8];
        // The pattern shows which bytes of the caller's buffer were written. After a failed call
        // all eight must still be 'x', which rules out a partial copy.
        std::memset(buffer, 'x', sizeof buffer);
        char line[16] = "old";
        const std::string what = c.what;
        const std::string op = c.operation;
        bool ok = c.error.kind == 0;
        if (op == "DPRead" || op == "dPRead") {
            // The row's description selects the call: a text containing "2^16" here, or "2^31" for
            // DPWrite, switches to the overflowing factors. Rewording such a row would change what
            // it tests.
            bool wraps = what.find("2^16") != std::string::npos;
            int32_t got = wraps ? DPRead(buffer, 0x10000, 0x10000, o) : DPRead(buffer, 4, 2, o);
            // DPRead answers a number of elements, so its failure is 0 and not -1. The reason can
            // only be seen in the error records, which are checked at the end of the row.
            EXPECT_EQ(got, ok ? 2 : 0);
            EXPECT_EQ(std::string(buffer, 8), ok ? c.back : std::string(8, 'x'));
            if (!wraps) {
                // Size and count are sent as separate numbers in the order of the C prototype,
                // after the octets.
                EXPECT_EQ(g_req.numbers, (std::vector<int32_t>{4, 2}));
                // By reference, in a buffer of the slot's own: nothing of the caller's goes out.
                EXPECT_EQ(g_req.octets, std::vector<std::vector<uint8_t>>{{}});
            }
        } else if (op == "DPWrite") {
            bool wraps = what.find("2^31") != std::string::npos;
            std::memcpy(buffer, "abcdefgh", 8);
            int32_t put = wraps ? DPWrite(buffer, 0x7fffffff, 2, o) : DPWrite(buffer, 2, 4, o);
            EXPECT_EQ(put, ok ? 4 : 0);
            if (!wraps) {
                EXPECT_EQ(g_req.octets, (std::vector<std::vector<uint8_t>>{{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}}));
            }
        } else if (op == "DPGets") {
            // "escaped" needs 8 bytes with its terminator. It fits into 16, but not into the 5
            // that the failing row offers, where the caller's "old" has to stay as it was.
            bool small = !ok;
            char *got = DPGets(line, small ? 5 : 16, o);
            if (ok) {
                EXPECT_EQ(got, line); // the caller's own buffer, as the C standard streams answer
                EXPECT_STREQ(line, "escaped");
            } else {
                EXPECT_EQ(got, nullptr);
                EXPECT_STREQ(line, "old");
            }
            EXPECT_EQ(g_req.numbers, (std::vector<int32_t>{small ? 5 : 16}));
        } else if (op == "DPBigRead") {
            EXPECT_EQ(DPBigRead(buffer, 8, o), 0);
            // Three bytes came back for a buffer of eight. They go to the start, and the rest of
            // the buffer is not cleared.
            EXPECT_EQ(std::string(buffer, 8), "abcxxxxx");
            EXPECT_EQ(g_req.octets, std::vector<std::vector<uint8_t>>{{}});
        } else if (op == "DPBigWrite" || op == "dPBigWrite") {
            EXPECT_EQ(DPBigWrite("hello", 5, o), ok ? 0 : -1);
            EXPECT_EQ(g_req.octets, (std::vector<std::vector<uint8_t>>{{'h', 'e', 'l', 'l', 'o'}}));
        } else {
            // Preset to -9 so that the 3 checked below must come from the call. After a failure
            // the variable is not looked at.
            int32_t count = -9;
            EXPECT_EQ(DPReadAvailableIntoBuffer(o, reinterpret_cast<uint8_t *>(buffer), 8, &count), ok ? 0 : -1);
            if (ok) {
                EXPECT_EQ(count, 3);
                EXPECT_EQ(std::string(buffer, 8), "abcxxxxx");
            }
        }
        EXPECT_EQ(g_req.runs, c.runs);
        // In the rows that are refused on size × count no request is run, so there is no class,
        // operation or argument list to compare.
        if (c.runs) {
            EXPECT_EQ(g_req.className, c.className);
            EXPECT_EQ(g_req.operation, c.operation);
            EXPECT_EQ(g_req.flags, c.flags);
            EXPECT_EQ(g_req.argCodes, c.codes);
            EXPECT_EQ(g_req.returnCode, c.returnCode);
        }
        if (!ok) {
            EXPECT_TRUE(has_error(c.error));
        }
        g_req.clear();
        end_object(o);
    }
}

// Text results through proxies: each slot passes its side's names and flag, 16-bit codes
// widened with their sign, the node of the manager's methods, and answers the handler's
// string (null after its failure, recorded at the slot's location).
TEST_F(Proxies, TextSlotsHandTheCallToTheHandler) {
    register_hand_proxies();
    VQSObject node = VQSObject_AllocateObject("test.ctransl.ProxyBaseNode", 0x01000300u, 0, 0);
    ASSERT_NE(node, nullptr);
    // In the rows with codes, `numbers` and `strings` hold only the arguments of those types. The
    // flag differs by interface: the new side passes 3 for most of them here and 2 for the input
    // stream.
    struct Case {
        const char *proxyClass;
        uint32_t version;
        const char *className, *operation;
        uint32_t flags;
        int32_t status;
        std::vector<uint32_t> codes;
        std::vector<int32_t> numbers;
        std::vector<std::string> strings;
        uint32_t returnCode;
        int32_t location; // the slot's record on a failure
    };
    const Case cases[] = {
        {"com.vexo.editchecking.FTCheckRecProxy", FTCheckRec_VERSION, "com.vexo.editchecking.FTCheckRec",
         "FTGetMessage", 0, 0, {}, {}, {}, 5, 0},
        {"com.Tamberly.editchecking.FTCheckRecProxy", FTCheckRec_VERSION, "com.Tamberly.editchecking.FTCheckRec",
         "fTGetFieldTemplateEx", 3, 0, {}, {}, {}, 5, 0},
        {"com.vexo.editchecking.FTCheckRecProxy", FTCheckRec_VERSION, "com.vexo.editchecking.FTCheckRec",
         "FTGetMessageEx", 0, 6, {}, {}, {}, 5, 301008},
        {"com.vexo.editchecking.FTCheckRecProxy", FTCheckRec_VERSION, "com.vexo.editchecking.FTCheckRec",
         "FTSetInputString", 0, 0, {5}, {}, {"d\xc3\xa9j\xc3\xa0"}, 0, 0},
        {"com.vexo.editchecking.FTManagerProxy", FTManager_VERSION, "com.vexo.editchecking.FTManager",
         "FTGetMessageByNode", 0, 0, {6}, {}, {}, 5, 0},
        {"com.Tamberly.editchecking.FTManagerProxy", FTManager_VERSION, "com.Tamberly.editchecking.FTManager",
         "fTSetInputStringByNode", 3, 0, {6, 5}, {}, {"in"}, 4, 0},
        {"com.vexo.xfdl.XFDLProxy", XFDL_VERSION, "com.vexo.xfdl.XFDL", "ZFLGetLibVersion", 0, 0, {}, {}, {}, 5, 0},
        {"com.vexo.xfdl.XFDLProxy", XFDL_VERSION, "com.vexo.xfdl.XFDL", "ZFLFindNameByCode", 0, 0, {1}, {-2}, {}, 5,
         0},
        {"com.vexo.xfdl.formNodePProxy", formNodeP_VERSION, "com.vexo.xfdl.formNodeP", "ZFLGenerateUniqueName", 0, 0,
         {5}, {}, {"base"}, 5, 0},
        {"com.vexo.xfdl.formNodePProxy", formNodeP_VERSION, "com.vexo.xfdl.formNodeP", "ZFLNodeDebug", 0, 0, {4},
         {-3}, {}, 5, 0},
        {"com.Tamberly.xfdl.FormNodePProxy", formNodeP_VERSION, "com.Tamberly.xfdl.formNodeP", "buildTabbedList", 3,
         0, {}, {}, {}, 5, 0},
        // The node keeps its literal: behind a proxy the slot keeps the handler's string.
        {"com.vexo.xfdl.formNodePProxy", formNodeP_VERSION, "com.vexo.xfdl.formNodeP", "ZFLGetLiteral", 0, 0, {},
         {}, {}, 5, 0},
        {"com.Tamberly.stream.InputDataStreamProxy", InputDataStream_VERSION, "com.Tamberly.stream.InputDataStream",
         "readChars", 2, 0, {2}, {5}, {}, 12, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        ZEClearError(0);
        g_req.clear();
        g_req.status = c.status;
        // Set for all rows, although only the row with return code 12 makes use of it: the
        // recorder looks at it only for a sequence result.
        g_req.charsBack = "xy";
        VQSObject o = proxy(c.proxyClass, c.version);
        ASSERT_NE(o, nullptr);
        const std::string op = c.operation;
        char *text = nullptr;
        // Says who frees the text. It is set to false for the getters whose string stays with the
        // object; there the proxy keeps the handler's string, and freeing it here as well would
        // free it twice.
        bool owned = true; // the caller frees the answer
        if (op == "FTGetMessage") {
            text = FTGetMessage(o);
            owned = false;
        } else if (op == "fTGetFieldTemplateEx") {
            text = FTGetFieldTemplateEx(o);
        } else if (op == "FTGetMessageEx") {
            text = FTGetMessageEx(o);
        } else if (op == "FTSetInputString") {
            EXPECT_EQ(FTSetInputString(o, "d\xc3\xa9j\xc3\xa0"), 0);
        } else if (op == "FTGetMessageByNode") {
            text = FTGetMessageByNodeByObject(o, node);
            owned = false;
        } else if (op == "fTSetInputStringByNode") {
            // The other side's 16-bit answer is the C function's status.
            EXPECT_EQ(FTSetInputStringByNodeByObject(o, node, "in"), 0);
        } else if (op == "ZFLGetLibVersion") {
            text = ZFLGetLibVersionByObject(o);
        } else if (op == "ZFLFindNameByCode") {
            // 0x1FFFE loses its upper bits and leaves 0xFFFE, which is -2 in 16 bits. The slot
            // sends it as a 32-bit unsigned long, and the recorder lists it as -2.
            text = ZFLFindNameByCodeByObject(o, 0x1FFFE); // low 16 bits: -2
        } else if (op == "ZFLGenerateUniqueName") {
            text = ZFLGenerateUniqueName(o, "base");
        } else if (op == "ZFLNodeDebug") {
            text = ZFLNodeDebug(o, -3);
        } else if (op == "buildTabbedList") {
            text = ZFLBuildTabbedList(o);
        } else if (op == "ZFLGetLiteral") {
            EXPECT_EQ(ZFLGetLiteral(o, &text), 0);
            owned = false;
        } else {
            char *chars = nullptr;
            int32_t length = -1;
            // The recorder's sequence holds one parameter per character. The slot turns it into a
            // plain array with a length; the caller frees the array with zt_free and, as there is
            // no promise of a terminator, reads it by its length.
            EXPECT_EQ(InputDataStream_ReadChars(o, 5, &chars, &length), 0);
            ASSERT_EQ(length, 2);
            ASSERT_NE(chars, nullptr);
            EXPECT_EQ(std::string(chars, 2), "xy");
            zt_free(chars);
        }
        if (c.returnCode == 5) {
            if (c.status == 0) {
                EXPECT_STREQ(text, "escaped");
            } else {
                EXPECT_EQ(text, nullptr);
            }
        }
        // Also reached when the run failed or the method has no text; `text` is null then.
        if (owned) cp_freeA(text);
        EXPECT_EQ(g_req.runs, 1);
        EXPECT_EQ(g_req.className, c.className);
        EXPECT_EQ(g_req.operation, c.operation);
        EXPECT_EQ(g_req.flags, c.flags);
        EXPECT_EQ(g_req.argCodes, c.codes);
        EXPECT_EQ(g_req.numbers, c.numbers);
        EXPECT_EQ(g_req.strings, c.strings);
        EXPECT_EQ(g_req.returnCode, c.returnCode);
        if (c.location) {
            // The row with status 6 expects the slot's own record. The other rows expect no
            // records at all, and the branch below reports each one that it finds.
            EXPECT_TRUE(has_error(Err{32, -1, c.location, 118, ""}));
        } else {
            for (const Err &e : thread_errors()) ADD_FAILURE() << e;
        }
        g_req.clear();
        // Also ends the strings that the proxy has kept for the borrowed getters, which is why the
        // texts are compared before this point.
        end_object(o);
    }
    VQSObject_ReleaseRef(node);
}

// The node keeps the octets ZFLGetBinMemLiteralByRef hands out, so no caller frees them:
// behind a proxy the slot keeps the handler's bytes on the proxy object (a second call
// frees the first, the object's end the last), clean under LeakSanitizer.
TEST_F(Proxies, KeptOctetsStayWithTheProxyObject) {
    register_hand_proxies();
    VQSObject o = proxy("com.vexo.xfdl.formNodePProxy", formNodeP_VERSION);
    ASSERT_NE(o, nullptr);
    // Two rounds on the same object, so the second call has the first one's bytes to get rid of.
    // The second value starts with a zero byte: the data has to be handled by its length and not
    // as a string.
    for (const std::vector<uint8_t> &back : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{0, 0xFF}}) {
        g_req.clear();
        g_req.sendOctets = true;
        g_req.octetsBack = back;
        uint8_t *data = nullptr;
        int32_t count = -1;
        ASSERT_EQ(ZFLGetBinMemLiteralByRef(o, "ref", 0, &data, &count), 0);
        EXPECT_EQ(g_req.operation, "ZFLGetBinMemLiteralByRef");
        ASSERT_EQ(count, static_cast<int32_t>(back.size()));
        ASSERT_NE(data, nullptr);
        // Copied and compared within the round, because the pointer is good only until the next
        // call on the same proxy. It is not freed here.
        EXPECT_EQ(std::vector<uint8_t>(data, data + count), back);
    }
    // The recorder's references go first; ending the object then releases the bytes of the second
    // round, the last ones that it kept.
    g_req.clear();
    end_object(o);
}
