// The marshal parameter and the marshal request of ctransl in a core running in this
// process: typed values and their one-time typing, sequences and octets, and the routes of
// RunOperation (a class stub installed for binding 1 on a test interface, an unknown
// operation, a missing stub, a class name of another interface, a second run).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "MarshalParameter.h"
#include "MarshalParameter_impl.h"
#include "MarshalRequest.h"
#include "MarshalRequest_impl.h"
#include "MarshalType.h"
#include "Marshaller.h"
#include "in_process_core_fixture.h"
#include "marshal/marshal_classes.h"
#include "marshal/request.h"
#include "modulekit/classes.h"
#include "module/entry.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_varargs.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "VQSUserData_impl.h"
#include "tamberly/legacy_errors.h"

namespace {

using namespace tb::marshal;

void no_sink(inprocess::SinkFn) {}

// One error record of the calling thread: its kind, cause, location and message id.
struct Err {
    int32_t kind = 0, cause = 0, location = 0, message = 0;
    bool operator==(const Err &o) const {
        return kind == o.kind && cause == o.cause && location == o.location && message == o.message;
    }
};
std::ostream &operator<<(std::ostream &os, const Err &e) {
    return os << "(" << e.kind << ", " << e.cause << ", " << e.location << ", " << e.message << ")";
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
        Err r;
        uint32_t type = 0;
        VQSError_GetErrorType(list[i], &type);
        r.kind = static_cast<int32_t>(type);
        VQSError_GetErrorCode(list[i], &r.cause);
        VQSError_GetErrorLocation(list[i], &r.location);
        VQSError_GetErrorMessage(list[i], &r.message);
        out.push_back(r);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

// The thread's newest error record at `location` (the implementation's own record, among
// what its callees registered before it and its C function's frame after it), or a zero
// record.
Err error_at(int32_t location) {
    std::vector<Err> all = thread_errors();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->location == location) return *it;
    return Err{};
}

class Marshal : public inprocess::InProcessCore<&no_sink> {
  protected:
    static void SetUpTestSuite() {
        InProcessCore::SetUpTestSuite();
        tb::modulekit::forget_class_guards_for_tests(); // each suite starts a new object system
    }
    VQSObject m = nullptr, request = nullptr;
    void SetUp() override {
        InProcessCore::SetUp();
        ASSERT_EQ(tb::ctransl::VQS_MarshalRequest_RegisterClass(), 0);
        ASSERT_EQ(tb::ctransl::VQS_MarshalParameter_RegisterClass(), 0);
        ASSERT_EQ(Marshaller_GetSingleton(&m), 0);
        ASSERT_EQ(Marshaller_CreateRequestByID(m, 1, 1, &request), 0);
    }
    void TearDown() override {
        if (request) VQSObject_ReleaseRef(request);
        if (m) VQSObject_ReleaseRef(m);
        InProcessCore::TearDown();
    }
    VQSObject param() {
        VQSObject p = nullptr;
        EXPECT_EQ(MarshalRequest_NewArg2(request, "p", 4, &p), 0);
        return p;
    }
    static uint32_t code_of(VQSObject p) {
        VQSObject t = nullptr;
        uint32_t id = 99;
        if (MarshalParameter_GetType(p, &t) == 0 && t) {
            MarshalType_GetTypeID(t, &id);
            VQSObject_ReleaseRef(t);
        }
        return id;
    }
};

TEST_F(Marshal, ScalarsTakeOneTypeAndPresetTheirOutputs) {
    // Each row: set with one typed setter, read back, a second set refused with the value
    // kept, and another type's getter refused with its preset.
    VQSObject p = param();
    uint32_t flags = 0;
    EXPECT_EQ(MarshalParameter_GetFlags(p, &flags), 0);
    EXPECT_EQ(flags, 4u);
    int32_t l = 77;
    int16_t s = 77;
    int32_t b = 77;
    EXPECT_EQ(MarshalParameter_GetLongValue(p, &l), -1); // untyped
    EXPECT_EQ(l, 0);
    EXPECT_EQ(MarshalParameter_GetShortValue(p, &s), -1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(MarshalParameter_GetBooleanValue(p, &b), -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(MarshalParameter_SetLongValue(p, 5), 0);
    EXPECT_EQ(MarshalParameter_SetLongValue(p, 6), -1);
    EXPECT_EQ(MarshalParameter_SetStringValue(p, "x"), -1);
    EXPECT_EQ(MarshalParameter_GetLongValue(p, &l), 0);
    EXPECT_EQ(l, 5);
    uint32_t u = 9;
    EXPECT_EQ(MarshalParameter_GetUnsignedLongValue(p, &u), -1);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(code_of(p), uint32_t{kLong});
    // A typed parameter keeps its type.
    VQSObject other = nullptr;
    ASSERT_EQ(Marshaller_CreateType(m, &other), 0);
    ZEClearError(0);
    EXPECT_EQ(MarshalParameter_SetType(p, other), -1);
    constexpr int32_t kLocSetType = MarshalParameter_BASE_ID + 10 + 3 * 31;
    EXPECT_EQ(error_at(kLocSetType), (Err{8, 0, kLocSetType, 118}));
    EXPECT_EQ(code_of(p), uint32_t{kLong});
    VQSObject_ReleaseRef(other);
    VQSObject_ReleaseRef(p);

    struct Case {
        const char *what;
        uint32_t code;
        int32_t (*set)(VQSObject);
        bool (*same)(VQSObject);
    };
    const Case cases[] = {
        {"unsigned long", kULong, [](VQSObject q) { return MarshalParameter_SetUnsignedLongValue(q, 0xFFFFFFFFu); },
         [](VQSObject q) { uint32_t v = 0; return MarshalParameter_GetUnsignedLongValue(q, &v) == 0 && v == 0xFFFFFFFFu; }},
        {"short", kShort, [](VQSObject q) { return MarshalParameter_SetShortValue(q, -2); },
         [](VQSObject q) { int16_t v = 0; return MarshalParameter_GetShortValue(q, &v) == 0 && v == -2; }},
        {"unsigned short", kUShort, [](VQSObject q) { return MarshalParameter_SetUnsignedShortValue(q, 65535); },
         [](VQSObject q) { uint16_t v = 0; return MarshalParameter_GetUnsignedShortValue(q, &v) == 0 && v == 65535; }},
        {"boolean true", kBoolean, [](VQSObject q) { return MarshalParameter_SetBooleanValue(q, 0); },
         [](VQSObject q) { int32_t v = 5; return MarshalParameter_GetBooleanValue(q, &v) == 0 && v == 0; }},
        {"char", kChar, [](VQSObject q) { return MarshalParameter_SetCharValue(q, 'z'); },
         [](VQSObject q) { char v = 0; return MarshalParameter_GetCharValue(q, &v) == 0 && v == 'z'; }},
        {"float", kFloat, [](VQSObject q) { return MarshalParameter_SetFloatValue(q, 1.5f); },
         [](VQSObject q) { float v = 0; return MarshalParameter_GetFloatValue(q, &v) == 0 && v == 1.5f; }},
        {"double", kDouble, [](VQSObject q) { return MarshalParameter_SetDoubleValue(q, -0.25); },
         [](VQSObject q) { double v = 0; return MarshalParameter_GetDoubleValue(q, &v) == 0 && v == -0.25; }},
        {"long long", kLongLong, [](VQSObject q) { return MarshalParameter_SetLongLongValue(q, INT64_MIN); },
         [](VQSObject q) { int64_t v = 0; return MarshalParameter_GetLongLongValue(q, &v) == 0 && v == INT64_MIN; }},
        {"unsigned long long", kULongLong,
         [](VQSObject q) { return MarshalParameter_SetUnsignedLongLongValue(q, UINT64_MAX); },
         [](VQSObject q) { uint64_t v = 0; return MarshalParameter_GetUnsignedLongLongValue(q, &v) == 0 && v == UINT64_MAX; }},
        {"octet", kOctet, [](VQSObject q) { return MarshalParameter_SetOctetValue(q, 0xAB); },
         [](VQSObject q) { uint8_t v = 0; return MarshalParameter_GetOctetValue(q, &v) == 0 && v == 0xAB; }},
        {"string", kString, [](VQSObject q) { return MarshalParameter_SetStringValue(q, "t\xc3\xa9xt"); },
         [](VQSObject q) {
             char *v = nullptr;
             bool ok = MarshalParameter_GetStringValue(q, &v) == 0 && v && std::strcmp(v, "t\xc3\xa9xt") == 0;
             cp_freeA(v);
             return ok;
         }},
        {"null string", kString, [](VQSObject q) { return MarshalParameter_SetStringValue(q, nullptr); },
         [](VQSObject q) { char *v = reinterpret_cast<char *>(1); return MarshalParameter_GetStringValue(q, &v) == 0 && !v; }},
        {"octets", kOctets,
         [](VQSObject q) { const uint8_t k[3] = {1, 0, 255}; return MarshalParameter_SetOctetSequenceValue(q, k, 3); },
         [](VQSObject q) {
             uint8_t *v = nullptr;
             int32_t n = 0;
             bool ok = MarshalParameter_GetOctetSequenceValue(q, &v, &n) == 0 && n == 3 && v && v[0] == 1 &&
                       v[1] == 0 && v[2] == 255;
             zt_free(v);
             return ok;
         }},
        {"no octets", kOctets, [](VQSObject q) { return MarshalParameter_SetOctetSequenceValue(q, nullptr, 0); },
         [](VQSObject q) {
             uint8_t *v = reinterpret_cast<uint8_t *>(1);
             int32_t n = 5;
             return MarshalParameter_GetOctetSequenceValue(q, &v, &n) == 0 && n == 0 && !v;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSObject q = param();
        EXPECT_EQ(c.set(q), 0);
        EXPECT_EQ(code_of(q), c.code);
        EXPECT_TRUE(c.same(q));
        EXPECT_EQ(c.set(q), -1); // a second typed set, even the same
        EXPECT_TRUE(c.same(q));
        VQSObject_ReleaseRef(q);
    }
}

TEST_F(Marshal, Sequences) {
    auto element_type = [&](VQSObject seq, uint32_t code) {
        VQSObject t = nullptr, e = nullptr;
        ASSERT_EQ(MarshalParameter_GetType(seq, &t), 0);
        ASSERT_EQ(Marshaller_CreateType(m, &e), 0);
        ASSERT_EQ(MarshalType_SetTypeID(e, code), 0);
        ASSERT_EQ(MarshalType_SetSequenceType(t, e), 0);
        VQSObject_ReleaseRef(e);
        VQSObject_ReleaseRef(t);
    };
    // Three shorts pack into 6 bytes and come back as three parameters of the element type.
    VQSObject shorts[3];
    for (int i = 0; i < 3; ++i) {
        shorts[i] = param();
        ASSERT_EQ(MarshalParameter_SetShortValue(shorts[i], static_cast<int16_t>(-i)), 0);
    }
    VQSObject seq = param();
    ASSERT_EQ(MarshalParameter_SetSequenceValue(seq, shorts, 3), 0);
    for (VQSObject s : shorts) VQSObject_ReleaseRef(s);
    element_type(seq, kShort);
    MarshalParameterRecord *rec = tb::ctransl::parameter_record(seq);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->value.sequence.value, 1u);
    EXPECT_EQ(rec->value.sequence.length, 3);
    const int16_t expect[3] = {0, -1, -2};
    EXPECT_EQ(std::memcmp(rec->value.sequence.data, expect, 6), 0);
    VQSObject *back = nullptr;
    int32_t n = 0;
    ASSERT_EQ(MarshalParameter_GetSequenceValue(seq, &back, &n), 0);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; ++i) {
        int16_t v = 9;
        EXPECT_EQ(MarshalParameter_GetShortValue(back[i], &v), 0);
        EXPECT_EQ(v, -i);
    }
    VQSObject_ReleaseRefList(back, n);
    VQSObject_ReleaseRef(seq);

    // Strings are copied: the elements may go at once.
    VQSObject texts[2] = {param(), param()};
    ASSERT_EQ(MarshalParameter_SetStringValue(texts[0], "a"), 0);
    ASSERT_EQ(MarshalParameter_SetStringValue(texts[1], nullptr), 0);
    seq = param();
    ASSERT_EQ(MarshalParameter_SetSequenceValue(seq, texts, 2), 0);
    for (VQSObject t : texts) VQSObject_ReleaseRef(t);
    element_type(seq, kString);
    ASSERT_EQ(MarshalParameter_GetSequenceValue(seq, &back, &n), 0);
    ASSERT_EQ(n, 2);
    char *text = nullptr;
    EXPECT_EQ(MarshalParameter_GetStringValue(back[0], &text), 0);
    EXPECT_STREQ(text, "a");
    cp_freeA(text);
    EXPECT_EQ(MarshalParameter_GetStringValue(back[1], &text), 0);
    EXPECT_EQ(text, nullptr);
    VQSObject_ReleaseRefList(back, n);
    VQSObject_ReleaseRef(seq);

    // Refused: mixed element codes, a sequence of sequences; the length goes back to 0.
    VQSObject mixed[2] = {param(), param()};
    ASSERT_EQ(MarshalParameter_SetLongValue(mixed[0], 1), 0);
    ASSERT_EQ(MarshalParameter_SetStringValue(mixed[1], "2"), 0);
    seq = param();
    ZEClearError(0);
    EXPECT_EQ(MarshalParameter_SetSequenceValue(seq, mixed, 2), -1);
    constexpr int32_t kLocSetSequence = MarshalParameter_BASE_ID + 10 + 3 * 14;
    EXPECT_EQ(error_at(kLocSetSequence), (Err{8, 0, kLocSetSequence, 118}));
    EXPECT_EQ(tb::ctransl::parameter_record(seq)->value.sequence.length, 0);
    VQSObject nested = param();
    ASSERT_EQ(MarshalParameter_SetSequenceValue(nested, nullptr, 0), 0);
    VQSObject outer = param();
    EXPECT_EQ(MarshalParameter_SetSequenceValue(outer, &nested, 1), -1);
    EXPECT_EQ(tb::ctransl::parameter_record(outer)->value.sequence.length, 0);
    for (VQSObject o : {mixed[0], mixed[1], seq, nested, outer}) VQSObject_ReleaseRef(o);

    // An empty sequence: typed, value 1, no array; reading it needs its element type.
    seq = param();
    ASSERT_EQ(MarshalParameter_SetSequenceValue(seq, nullptr, 0), 0);
    EXPECT_EQ(code_of(seq), uint32_t{kSequence});
    EXPECT_EQ(tb::ctransl::parameter_record(seq)->value.sequence.value, 1u);
    EXPECT_EQ(MarshalParameter_GetSequenceValue(seq, &back, &n), -1);
    VQSObject_ReleaseRef(seq);
}

// ---- RunOperation ----

constexpr const char *kEchoClass = "test.ctransl.Echo";
int g_stubCalls = 0;

int32_t echo_stub(VQSObject target, const char *operation, MarshalParameterRecord **args, int32_t count,
                  MarshalParameterRecord *ret) {
    ++g_stubCalls;
    if (std::strcmp(operation, "Echo") == 0 && count == 1 && args[0] && ret) {
        ret->value.stringValue = cp_strdupA(args[0]->value.stringValue);
        return 0;
    }
    // Twice(float in, long by reference, string by reference) -> double: the long doubled,
    // the string replaced, the float doubled as the result.
    if (std::strcmp(operation, "Twice") == 0 && count == 3 && ret) {
        args[1]->value.longValue *= 2;
        char *old = args[2]->value.stringValue;
        args[2]->value.stringValue = cp_strdupA(old ? "new" : "was null");
        cp_freeA(old);
        ret->value.doubleValue = 2.0 * args[0]->value.floatValue;
        return 0;
    }
    // Mix: a long sequence in (summed), octets by reference (reversed in place), the
    // target in, and by-reference short, char, octet, 64-bit, long and boolean changed; the
    // result is the sequence {sum, element count}.
    if (std::strcmp(operation, "Mix") == 0 && count == 9 && ret) {
        const auto *in = static_cast<const int32_t *>(args[0]->value.sequence.data);
        int32_t sum = 0;
        for (int32_t i = 0; i < args[0]->value.sequence.length; ++i) sum += in[i];
        auto *bytes = static_cast<uint8_t *>(args[1]->value.sequence.data);
        for (int32_t i = 0, j = args[1]->value.sequence.length - 1; i < j; ++i, --j) std::swap(bytes[i], bytes[j]);
        if (args[2]->value.objectValue != target) return -1;
        args[3]->value.shortValue = static_cast<int16_t>(-args[3]->value.shortValue);
        args[4]->value.charValue = static_cast<char>(args[4]->value.charValue - 'a' + 'A');
        args[5]->value.octetValue = static_cast<uint8_t>(args[5]->value.octetValue + 1);
        args[6]->value.ulongLongValue *= 2;
        args[7]->value.ulongValue += 1;
        args[8]->value.booleanValue = args[8]->value.booleanValue == 0 ? -1 : 0;
        auto *out = static_cast<int32_t *>(zt_malloc(2 * sizeof(int32_t)));
        out[0] = sum;
        out[1] = args[0]->value.sequence.length;
        ret->value.sequence = SequenceForm{1, 2, out};
        return 0;
    }
    return -1;
}

// Registers the test interface (its two operations, no slots filled) in this suite's
// object system.
int32_t register_echo_class() {
    static tb::modulekit::Table<3> table;
    static const char16_t *names[] = {u"Echo", u"Twice", u"Mix"};
    tb::modulekit::ClassDefinition def;
    def.name = u"test.ctransl.Echo";
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.flags = VQS_CLASS_COUNTED;
    def.levelCount = 2;
    def.levels[1].table = table.epv();
    def.functionNames = names;
    def.functionCount = 3;
    return tb::modulekit::register_class_now(def);
}

class Run : public Marshal {
  protected:
    VQSObject target = nullptr;
    static void SetUpTestSuite() {
        Marshal::SetUpTestSuite();
        ASSERT_EQ(register_echo_class(), 0);
    }
    void SetUp() override {
        Marshal::SetUp();
        target = VQSObject_AllocateObject(kEchoClass, 0x01000300u, 0, 0);
        ASSERT_NE(target, nullptr);
        static const tb::ctransl::ClassStubRow rows[] = {
            {"test.ctransl.Missing", 0x01000300u, reinterpret_cast<void *>(&echo_stub)}, // not registered: ignored
            {kEchoClass, 0x01000300u, reinterpret_cast<void *>(&echo_stub)},
        };
        tb::ctransl::set_class_stub_table_for_tests(rows, 2);
        ASSERT_EQ(tb::ctransl::install_class_stubs(), 0);
        g_stubCalls = 0;
    }
    void TearDown() override {
        tb::ctransl::set_class_stub_table_for_tests(nullptr, 0);
        if (target) VQSObject_ReleaseRef(target);
        Marshal::TearDown();
    }
    // Fills the request for Echo(text) with a string result.
    void prepare(const char *operation, const char *className) {
        ASSERT_EQ(MarshalRequest_SetTarget(request, target), 0);
        ASSERT_EQ(MarshalRequest_SetOperation(request, operation), 0);
        if (className) {
            ASSERT_EQ(MarshalRequest_SetClassName(request, className), 0);
        }
        VQSObject arg = param();
        ASSERT_EQ(MarshalParameter_SetStringValue(arg, "hello"), 0);
        ASSERT_EQ(MarshalRequest_SetArgList(request, &arg, 1), 0);
        VQSObject_ReleaseRef(arg);
        VQSObject type = nullptr;
        ASSERT_EQ(Marshaller_CreateType(m, &type), 0);
        ASSERT_EQ(MarshalType_SetTypeID(type, kString), 0);
        ASSERT_EQ(MarshalRequest_SetReturnType(request, type), 0);
        VQSObject_ReleaseRef(type);
    }
    std::string result() {
        VQSObject value = nullptr;
        if (MarshalRequest_GetReturnValue(request, &value) != 0 || !value) return "<none>";
        char *text = nullptr;
        MarshalParameter_GetStringValue(value, &text);
        std::string s = text ? text : "<null>";
        cp_freeA(text);
        VQSObject_ReleaseRef(value);
        return s;
    }
};

TEST_F(Run, TheStubOfTheDeclaringInterfaceRuns) {
    prepare("Echo", kEchoClass);
    ASSERT_EQ(MarshalRequest_RunOperation(request, 0), 0);
    EXPECT_EQ(g_stubCalls, 1);
    EXPECT_EQ(result(), "hello");
    // A second run replaces (and releases) the first result.
    VQSObject first = nullptr;
    ASSERT_EQ(MarshalRequest_GetReturnValue(request, &first), 0);
    ASSERT_EQ(MarshalRequest_RunOperation(request, 0), 0);
    VQSObject second = nullptr;
    ASSERT_EQ(MarshalRequest_GetReturnValue(request, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(ref_count(first), 1); // only ours is left
    VQSObject_ReleaseRef(first);
    VQSObject_ReleaseRef(second);
}

// A null class name stands for any interface: set after a name of another interface, it
// takes that name away, and the declaring interface's stub runs.
TEST_F(Run, ANullClassNameLetsAnyInterfaceDeclareTheOperation) {
    prepare("Echo", "com.vexo.marshal.MarshalType");
    ZEClearError(0);
    ASSERT_EQ(MarshalRequest_SetClassName(request, nullptr), 0);
    EXPECT_TRUE(thread_errors().empty());
    char *name = reinterpret_cast<char *>(1);
    ASSERT_EQ(MarshalRequest_GetClassName(request, &name), 0);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(MarshalRequest_RunOperation(request, 0), 0);
    EXPECT_EQ(g_stubCalls, 1);
    EXPECT_EQ(result(), "hello");
}

// Each route leaves RunOperation's own record at its location: an unknown operation passes on the look-up's failure (118, kind
// "call"), a class name of another interface is an invalid argument (107), and an
// interface without a C stub is the request's own failure (118, kind "new").
TEST_F(Run, FailingRoutes) {
    constexpr int32_t kLocRun = MarshalRequest_BASE_ID + 10 + 3 * 2;
    static_assert(kLocRun == 102066);
    struct Case {
        const char *what;
        const char *operation, *className;
        bool stub;
        int32_t kind, message;
    };
    const Case cases[] = {
        {"an operation the class chain does not know", "Nope", nullptr, true, 32, 118},
        {"a class name of another interface", "Echo", "com.vexo.marshal.MarshalType", true, 8, 107},
        {"no stub installed for the interface", "Echo", nullptr, false, 8, 118},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stub) {
            ASSERT_EQ(VQSObject_SetClassStub(kEchoClass, 0x01000300u, 1, nullptr), 0);
        }
        VQSObject fresh = nullptr;
        ASSERT_EQ(Marshaller_CreateRequestByID(m, 1, 1, &fresh), 0);
        std::swap(fresh, request);
        prepare(c.operation, c.className);
        ZEClearError(0);
        EXPECT_EQ(MarshalRequest_RunOperation(request, 0), -1);
        const Err e = error_at(kLocRun);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.location, kLocRun);
        EXPECT_EQ(e.message, c.message);
        if (c.kind == 8) {
            EXPECT_EQ(e.cause, 0);
        }
        EXPECT_EQ(g_stubCalls, 0);
        EXPECT_EQ(result(), "<none>");
        VQSObject_ReleaseRef(request);
        request = fresh;
    }
}

// The class-stub table at start-up: a row that fails does not stop the rows after it; the
// first failure is reported and returned.
TEST_F(Run, AFailingStubRowLetsTheRowsAfterItInstall) {
    ASSERT_EQ(VQSObject_SetClassStub(kEchoClass, 0x01000300u, 1, nullptr), 0);
    static const tb::ctransl::ClassStubRow rows[] = {
        {nullptr, 0x01000300u, reinterpret_cast<void *>(&echo_stub)}, // refused by the registry
        {kEchoClass, 0x01000300u, reinterpret_cast<void *>(&echo_stub)},
    };
    tb::ctransl::set_class_stub_table_for_tests(rows, 2);
    ZEClearError(0);
    EXPECT_EQ(tb::ctransl::install_class_stubs(), -1);
    const std::vector<Err> errors = thread_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), (Err{32, -1, 14049, 118})); // the start-up listener's location
    void *stub = nullptr;
    ASSERT_EQ(VQSObject_GetClassStub(kEchoClass, 0x01000300u, 1, &stub), 0);
    EXPECT_EQ(stub, reinterpret_cast<void *>(&echo_stub));
    prepare("Echo", kEchoClass);
    ASSERT_EQ(MarshalRequest_RunOperation(request, 0), 0);
    EXPECT_EQ(result(), "hello");
}

// C code calls an object of another binding: the proxy handler builds a request of the
// object's language (bound here to the C request class, so the call comes back to the
// test's class stub) and writes the results back through the caller's pointers.
TEST_F(Run, ProxyCallsComeBackThroughTheRequest) {
    ASSERT_EQ(Marshaller_SetLanguageBinding(m, 1, 7, "com.vexo.marshal.MarshalRequest", 0x01000300u), 0);
    VQSObject language = VQSObject_AllocateObject("com.vexo.VQSUserData", VQSUserData_VERSION, 0, 0);
    ASSERT_NE(language, nullptr);
    ASSERT_EQ(VQUDSetUnsignedLong(language, 7), 0);
    ASSERT_EQ(VQSObject_SetProperty(target, "ProxyLanguageID", language), 0);
    VQSObject_ReleaseRef(language);

    char *echoed = nullptr;
    ASSERT_EQ(C_ProxyHandler(target, kEchoClass, "Echo", "%is%rs", "hi", &echoed), 0);
    ASSERT_NE(echoed, nullptr);
    EXPECT_STREQ(echoed, "hi");
    cp_freeA(echoed);

    int32_t count = 21;
    char *text = cp_strdupA("old");
    double twice = 0;
    ASSERT_EQ(C_ProxyHandlerEx(target, kEchoClass, "Twice", reinterpret_cast<const void *>(uintptr_t{2}),
                               "%if%bls%bs%rd", 1.25f, &count, &text, &twice),
              0);
    EXPECT_EQ(count, 42);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(twice, 2.5);
    cp_freeA(text);

    TBWChar *wide = nullptr;
    ASSERT_EQ(C_ProxyHandlerW(target, u"test.ctransl.Echo", u"Echo", u"%is%rs", u"h\u00e9", &wide), 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"h\u00e9");
    cp_freeW(wide);

    // Sequences, octets, an object and the small by-reference types.
    const int32_t longs[3] = {5, -2, 40};
    uint8_t *octets = static_cast<uint8_t *>(zt_malloc(3));
    octets[0] = 1, octets[1] = 2, octets[2] = 3;
    int32_t octetCount = 3;
    int16_t shortValue = 7;
    char charValue = 'q';
    uint8_t octetValue = 255;
    uint64_t big = 0x4000000000000001ull;
    uint32_t ulongValue = 0xFFFFFFFEu;
    int32_t flag = 0;
    int32_t *result = nullptr;
    int32_t resultCount = 0;
    ASSERT_EQ(C_ProxyHandler(target, kEchoClass, "Mix", "%ials%bat%io__test.ctransl.Echo%bhs%bc%bt%bllu%blu%bb%rals",
                             longs, 3, &octets, &octetCount, target, &shortValue, &charValue, &octetValue, &big,
                             &ulongValue, &flag, &result, &resultCount),
              0);
    ASSERT_EQ(octetCount, 3);
    ASSERT_NE(octets, nullptr);
    EXPECT_EQ(octets[0], 3);
    EXPECT_EQ(octets[2], 1);
    EXPECT_EQ(shortValue, -7);
    EXPECT_EQ(charValue, 'Q');
    EXPECT_EQ(octetValue, 0); // wraps in 8 bits
    EXPECT_EQ(big, 0x8000000000000002ull);
    EXPECT_EQ(ulongValue, 0xFFFFFFFFu);
    EXPECT_EQ(flag, -1);
    ASSERT_EQ(resultCount, 2);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result[0], 43);
    EXPECT_EQ(result[1], 3);
    zt_free(octets);
    zt_free(result);
    EXPECT_EQ(g_stubCalls, 4);
    Marshaller_SetLanguageBinding(m, 1, 7, nullptr, 0);
}

TEST(UnknownOperation, TextIsThePrintfFormOfTheMessage) {
    struct Case {
        const char *cls;
        uint32_t version;
        const char *op;
    };
    const Case cases[] = {{"com.Tamberly.event.ActionEvent", 0x01000300u, "GetCommand"},
                          {"a", 0, "b"},
                          {"x.Y", 0xFFFFFFFFu, ""},
                          {"", 0xABCu, "op"}};
    for (const Case &c : cases) {
        char expect[256];
        std::snprintf(expect, sizeof expect, "%1$s %2$08lx %3$s", c.cls, static_cast<unsigned long>(c.version), c.op);
        EXPECT_EQ(tb::ctransl::unknown_operation_text(c.cls, c.version, c.op), expect);
    }
}

} // namespace

// ---- wiping ----
// The program is linked with zt_free and cp_freeA wrapped (-Wl,--wrap in CMakeLists): the
// wrappers copy the bytes of one watched block as they are when it is freed.
extern "C" void __real_zt_free(void *block);
extern "C" void __real_cp_freeA(void *block);

namespace {
struct FreeWatch {
    std::mutex lock;
    const void *block = nullptr;
    size_t size = 0;
    std::vector<unsigned char> seen; // the block's bytes at its free; empty until then
} g_freeWatch;

void watch_free(const void *block, size_t size) {
    std::lock_guard<std::mutex> g(g_freeWatch.lock);
    g_freeWatch.block = block;
    g_freeWatch.size = size;
    g_freeWatch.seen.clear();
}
void look_at_free(const void *block) {
    std::lock_guard<std::mutex> g(g_freeWatch.lock);
    if (!block || block != g_freeWatch.block) return;
    const auto *p = static_cast<const unsigned char *>(block);
    g_freeWatch.seen.assign(p, p + g_freeWatch.size);
    g_freeWatch.block = nullptr;
}
std::vector<unsigned char> seen_at_free() {
    std::lock_guard<std::mutex> g(g_freeWatch.lock);
    return g_freeWatch.seen;
}
} // namespace

extern "C" void __wrap_zt_free(void *block) {
    look_at_free(block);
    __real_zt_free(block);
}
extern "C" void __wrap_cp_freeA(void *block) {
    look_at_free(block);
    __real_cp_freeA(block);
}

namespace {

// A text or octet value (an HMAC secret passed between bindings, say) is zeroed before its
// memory goes back to the heap, when the parameter holding it is destroyed.
TEST_F(Marshal, StringAndOctetValuesAreWipedBeforeTheyAreFreed) {
    const char secret[] = "hmac-secret-0123456789";
    const uint8_t key[8] = {0x5a, 0xa5, 0x01, 0xff, 0x10, 0x20, 0x30, 0x40};
    VQSObject text = param(), octets = param();
    ASSERT_EQ(MarshalParameter_SetStringValue(text, secret), 0);
    ASSERT_EQ(MarshalParameter_SetOctetSequenceValue(octets, key, 8), 0);

    watch_free(tb::ctransl::parameter_record(text)->value.stringValue, sizeof secret - 1);
    VQSObject_ReleaseRef(text);
    EXPECT_EQ(seen_at_free(), std::vector<unsigned char>(sizeof secret - 1, 0)) << "the text was freed unwiped or not at all";

    watch_free(tb::ctransl::parameter_record(octets)->value.sequence.data, sizeof key);
    VQSObject_ReleaseRef(octets);
    EXPECT_EQ(seen_at_free(), std::vector<unsigned char>(sizeof key, 0)) << "the octets were freed unwiped or not at all";
    watch_free(nullptr, 0);
}

TEST_F(Marshal, ArgumentListsHoldOnlyParameters) {
    VQSObject p = param();
    VQSObject notParam = nullptr;
    ASSERT_EQ(Marshaller_CreateType(m, &notParam), 0);
    VQSObject list[2] = {p, notParam};
    EXPECT_EQ(MarshalRequest_SetArgList(request, list, 2), -1);
    VQSObject *back = reinterpret_cast<VQSObject *>(1);
    int32_t n = 9;
    EXPECT_EQ(MarshalRequest_GetArgList(request, &back, &n), 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(n, 0);
    // The same list set twice keeps its parameters alive.
    ASSERT_EQ(MarshalRequest_SetArgList(request, &p, 1), 0);
    ASSERT_EQ(MarshalRequest_SetArgList(request, &p, 1), 0);
    EXPECT_EQ(ref_count(p), 2);
    VQSObject_ReleaseRef(notParam);
    VQSObject_ReleaseRef(p);
}

} // namespace
