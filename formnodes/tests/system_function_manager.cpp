// The function-call manager with the system started: packages made by the test (objects of
// com.vexo.xfdl.FunctionCall with the test's procedures installed, registered in the global
// registry with the manager's criteria handler) reached through the FCM* C functions, as
// the compute engine and C clients reach them. Name resolution, registration by version,
// parsing of parameter types, argument checks, help, lists, instance records with their notices,
// a package calling back into the manager, FCMExecute, and two threads evaluating at once.
#include "formnodes_fixture.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComputeParameter.h"
#include "FunctionCallManager.h"
#include "FunctionCall_impl.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "formNodeP.h"
#include "functioncalls/manager.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "tamberly/function_call_functions.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
namespace fcm = tb::nodecompat::fcm;

namespace {

constexpr uint32_t kFunctionCallVersion = 0x01010300u;

std::string n8(const char16_t *text) { return text ? narrow(text) : "<null>"; }

// ---- what the test packages saw ----

struct CallSeen {
    VQSObject package;
    std::string packageName, function;
    uint32_t id;
    intptr_t key;
    int16_t reason;
    int32_t count;
};

std::mutex g_seenLock;
std::vector<CallSeen> g_seen;

void record(const CallSeen &c) {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(c);
}

std::vector<CallSeen> seen() {
    std::lock_guard<std::mutex> g(g_seenLock);
    return g_seen;
}

void forget_seen() {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.clear();
}

VQSObject new_user_data(int32_t value) {
    VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    if (d) VQUDSetLong(d, value);
    return d;
}

int32_t long_of(VQSObject d) {
    int32_t v = -1;
    if (d) VQUDGetLong(d, &v);
    return v;
}

void set_result(VQSObject result, const std::string &text) {
    if (!result) return;
    std::u16string w(text.begin(), text.end());
    ZFLSetLiteralW(result, w.c_str());
}

// The test packages' evaluation. Every call is recorded; what it answers depends on the
// function's name:
//  "echo..."  the result "package|function|id|count"
//  "counter"  counts its evaluations per call site in the instance data (a user data made
//             on the instance-new notice and released on the instance-free notice); it
//             also wants back the function data it made on the register notice (released
//             on the function-free notice)
//  "outer"    calls "inner" of its own package back through the manager
//  "absent"   answers 13700
//  "broken"   fails
//  "leaves"   leaves instance data behind although it keeps no instances
//  "refuses"  fails its register notice; "fails_free" fails its function-free notice
int16_t test_evaluate(VQSObject package, const TBWChar *packageName, const TBWChar *functionName, uint32_t id,
                      intptr_t key, int16_t reason, VQSObject form, VQSObject caller, VQSObject *functionData,
                      VQSObject *instanceData, const VQSObject *arguments, int32_t count, VQSObject result) {
    const std::string fn = n8(functionName);
    record({package, n8(packageName), fn, id, key, reason, count});
    if (fn == "counter") {
        switch (reason) {
        case fcm::FCI_REASON_REGISTER:
            *functionData = new_user_data(0);
            return 0;
        case fcm::FCI_REASON_FUNCTION_FREE:
            VQSObject_ReleaseRef(*functionData);
            *functionData = nullptr;
            return 0;
        case fcm::FCI_REASON_INSTANCE_NEW:
            *instanceData = new_user_data(0);
            return 0;
        case fcm::FCI_REASON_INSTANCE_FREE:
            VQSObject_ReleaseRef(*instanceData);
            *instanceData = nullptr;
            return 0;
        default:
            break;
        }
        // The data left on the register notice comes back on every call.
        if (!*functionData || !*instanceData) return 6;
        VQUDSetLong(*instanceData, long_of(*instanceData) + 1);
        set_result(result, std::to_string(long_of(*instanceData)));
        return 0;
    }
    if (fn == "refuses" && reason == fcm::FCI_REASON_REGISTER) return 9;
    if (fn == "fails_free" && reason == fcm::FCI_REASON_FUNCTION_FREE) return 9;
    if (reason != fcm::FCI_REASON_EVALUATE) return 0;
    if (fn == "outer")
        return FCMEvaluateFunctionCallW(packageName, u"inner", key, reason, form, caller, arguments, count, result);
    if (fn == "absent") return fcm::kStatusNotAvailable;
    if (fn == "broken") return 5;
    if (fn == "leaves") {
        *instanceData = new_user_data(7);
        return 0;
    }
    set_result(result, n8(packageName) + "|" + fn + "|" + std::to_string(id) + "|" + std::to_string(count));
    return 0;
}

// The test packages' help: "kinds" gives three kinds of which the first and last ask for
// the registered kind; "described" gives its own description; the rest give nothing.
int32_t test_help(VQSObject, const TBWChar *, const TBWChar *functionName, uint32_t, VQSObject *,
                  TBWChar **shortDescription, TBWChar **, TBWChar **, TBWChar ***, int32_t *, TBWChar ***, int32_t *,
                  int16_t **kinds, int32_t *kindCount, TBWChar **, int16_t *) {
    const std::string fn = n8(functionName);
    if (fn == "kinds" && kinds) {
        *kinds = static_cast<int16_t *>(zt_malloc(3 * sizeof(int16_t)));
        (*kinds)[0] = fcm::FCI_PARAM_REGISTERED;
        (*kinds)[1] = fcm::FCI_PARAM_ARRAY;
        (*kinds)[2] = fcm::FCI_PARAM_REGISTERED | fcm::FCI_PARAM_OPTIONAL;
        if (kindCount) *kindCount = 3;
    }
    if (fn == "described" && shortDescription) *shortDescription = cp_strdupW(u"the package's own words");
    return 0;
}

// How a test package's object is registered in the global registry: as a program should
// (with the manager's criteria handler), or in one of the ways that leave it unreachable.
enum class Registration { WithListener, NoHandler, OtherVersions, None };

// A package object of the test, registered in the global registry with the manager's
// criteria handler; deregistered at the end of the scope, which drops its tables.
struct Package {
    VQSObject object = nullptr;
    Registration how = Registration::WithListener;
    explicit Package(bool withProcedures = true, Registration registration = Registration::WithListener)
        : how(registration) {
        object = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FunctionCall", kFunctionCallVersion, -1, 0);
        EXPECT_NE(object, nullptr);
        if (!object) return;
        if (withProcedures) {
            EXPECT_EQ(FunctionCall_SetObjectProcW(object, reinterpret_cast<VQSProc>(&test_evaluate),
                                                  FunctionCall_ID_FunctionCallEvaluate),
                      0);
            EXPECT_EQ(FunctionCall_SetObjectProcW(object, reinterpret_cast<VQSProc>(&test_help),
                                                  FunctionCall_ID_FunctionCallHelp),
                      0);
        }
        if (how == Registration::None) return;
        VQSObject handler = how == Registration::NoHandler ? nullptr : FCMGetDefaultListener();
        EXPECT_TRUE(handler || how == Registration::NoHandler);
        // Other versions: a registration for 1.0 alone, which the manager's look-ups (1.1) pass by.
        const uint32_t version = how == Registration::OtherVersions ? 0x01000300u : kFunctionCallVersion;
        EXPECT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), object, u"com.vexo.xfdl.FunctionCall", version,
                                        0x01000300u, version, 0, nullptr, 0, handler),
                  0);
        if (handler) VQSObject_ReleaseRef(handler);
    }
    ~Package() {
        // The registration holds a reference of its own: deregistering gives it back, and the
        // test's own reference, released, ends the object (one never registered, not counted,
        // is deleted).
        if (!object) return;
        if (how == Registration::None) {
            VQSObject_DeleteObjectW(object);
            return;
        }
        VQXDeregisterInterface(VQSGetGlobalVQXW(), object);
        VQSObject_ReleaseRef(object);
    }
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;
    int16_t add(const char16_t *package, const char16_t *function, uint32_t id, uint32_t flags,
                const char16_t *parameterTypes, uint32_t version, const char16_t *description = nullptr) {
        return FCMRegisterFunctionCallW(object, package, function, id, flags, parameterTypes, version, description);
    }
};

// Stand-alone form nodes: arguments, results and the stand-in form and caller.
struct Node {
    VQSObject object = nullptr;
    explicit Node(const char16_t *text = nullptr) {
        object = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
        EXPECT_NE(object, nullptr);
        if (text) ZFLSetLiteralW(object, text);
    }
    ~Node() {
        if (object) VQSObject_DeleteObjectW(object);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    std::string text() const {
        TBWChar *t = nullptr;
        ZFLGetLiteralW(object, &t); // kept by the node
        return n8(t);
    }
};

struct Call {
    int16_t status;
    std::string result;
};

// Evaluates with `count` string arguments "a0", "a1", ...
Call evaluate(const char16_t *package, const char16_t *function, int32_t count = 0, intptr_t key = 1,
              int16_t reason = fcm::FCI_REASON_EVALUATE) {
    Node form, caller, result;
    std::vector<std::unique_ptr<Node>> args;
    std::vector<VQSObject> objects;
    for (int32_t i = 0; i < count; ++i) {
        std::u16string t = u"a" + std::u16string(1, char16_t(u'0' + i));
        args.push_back(std::make_unique<Node>(t.c_str()));
        objects.push_back(args.back()->object);
    }
    int16_t st = FCMEvaluateFunctionCallW(package, function, key, reason, form.object, caller.object,
                                          objects.empty() ? nullptr : objects.data(), count, result.object);
    return {st, result.text()};
}

class FunctionCallManager : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_errors();
        forget_seen();
    }
    void TearDown() override { clear_errors(); }
};

// ---- names ----

TEST_F(FunctionCallManager, NamesSplitAtTheLastDotAndDefaultToSystem) {
    struct Case {
        const char16_t *package, *function;
        const char *wantPackage, *wantFunction;
    } cases[] = {
        {nullptr, u"abs", "system", "abs"},
        {nullptr, u"a.b.fn", "a.b", "fn"},
        {nullptr, u".fn", "", "fn"},
        {nullptr, u"pk.", "pk", ""},
        {u"pk", u"x.y", "pk", "x.y"},
        {u"", u"fn", "", "fn"},
    };
    for (const Case &c : cases) {
        std::u16string p, f;
        ASSERT_TRUE(fcm::resolve_names(c.package, c.function, &p, &f));
        EXPECT_EQ(narrow(p.c_str()), c.wantPackage) << n8(c.function);
        EXPECT_EQ(narrow(f.c_str()), c.wantFunction) << n8(c.function);
    }
}

TEST_F(FunctionCallManager, CallsReachThePackageUnderTheResolvedNames) {
    Package pkg;
    ASSERT_EQ(pkg.add(u"system", u"echo_probe", 11, 0, nullptr, 1), 0);
    ASSERT_EQ(pkg.add(u"a.b", u"echo", 12, 0, nullptr, 1), 0);
    ASSERT_EQ(pkg.add(u"", u"echo", 13, 0, nullptr, 1), 0);
    ASSERT_EQ(pkg.add(u"pk", u"echo.x", 14, 0, nullptr, 1), 0);
    struct Case {
        const char16_t *package, *function;
        const char *result;
    } cases[] = {
        {nullptr, u"echo_probe", "system|echo_probe|11|0"},
        {nullptr, u"a.b.echo", "a.b|echo|12|0"},
        {nullptr, u".echo", "|echo|13|0"},
        {u"pk", u"echo.x", "pk|echo.x|14|0"},
    };
    for (const Case &c : cases) {
        Call r = evaluate(c.package, c.function);
        EXPECT_EQ(r.status, 0) << n8(c.function);
        EXPECT_EQ(r.result, c.result);
    }
    // Split at the last dot, "pk.echo.x" is function "x" of package "pk.echo": none.
    EXPECT_EQ(evaluate(nullptr, u"pk.echo.x").status, fcm::kStatusNotAvailable);
    int32_t exists = -1;
    EXPECT_EQ(FCMFunctionExistsW(nullptr, u"a.b.echo", &exists), 0);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(FCMFunctionExistsW(u"a", u"b.echo", &exists), 0);
    EXPECT_EQ(exists, 0);
    // Not available is an answer, not a failure: no record.
    EXPECT_TRUE(thread_errors().empty());
}

// ---- registration ----

TEST_F(FunctionCallManager, EqualVersionsKeepTheFirstHigherVersionsReplaceIt) {
    Package pkg;
    constexpr uint32_t kNotices = fcm::FCI_FLAG_NOTIFY_FREE;
    ASSERT_EQ(pkg.add(u"ver", u"echo", 1, kNotices, nullptr, 5), 0);
    ASSERT_EQ(pkg.add(u"ver", u"echo", 2, kNotices, nullptr, 5), 0);
    EXPECT_EQ(evaluate(u"ver", u"echo").result, "ver|echo|1|0");
    ASSERT_EQ(pkg.add(u"ver", u"echo", 3, kNotices, nullptr, 4), 0);
    EXPECT_EQ(evaluate(u"ver", u"echo").result, "ver|echo|1|0");
    forget_seen();
    ASSERT_EQ(pkg.add(u"ver", u"echo", 4, kNotices, nullptr, 6), 0);
    // The replaced registration was told that it goes.
    auto s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].reason, fcm::FCI_REASON_FUNCTION_FREE);
    EXPECT_EQ(s[0].id, 1u);
    EXPECT_EQ(evaluate(u"ver", u"echo").result, "ver|echo|4|0");
}

// Each refusal is the newest record a caller reads (107), with a text that names the function,
// the argument and why; an object registered a second time is refused the same way.
TEST_F(FunctionCallManager, RegistrationRefusesMissingArgumentsAndVersionZero) {
    Package pkg;
    const struct Case {
        const char *what;
        std::function<int32_t()> call;
        const char *text;
    } cases[] = {
        {"version 0", [&] { return int32_t{pkg.add(u"bad", u"echo", 1, 0, nullptr, 0)}; },
         "FCMRegisterFunctionCall: the version (its seventh argument) is 0: a function is registered with a "
         "version above 0"},
        {"no package", [&] { return int32_t{FCMRegisterFunctionCallW(pkg.object, nullptr, u"echo", 1, 0, nullptr, 1, nullptr)}; },
         "FCMRegisterFunctionCall: the package name (its second argument) is null"},
        {"no function", [&] { return int32_t{FCMRegisterFunctionCallW(pkg.object, u"bad", nullptr, 1, 0, nullptr, 1, nullptr)}; },
         "FCMRegisterFunctionCall: the function name (its third argument) is null"},
        {"no implementation", [&] { return int32_t{FCMRegisterFunctionCallW(nullptr, u"bad", u"echo", 1, 0, nullptr, 1, nullptr)}; },
         "FCMRegisterFunctionCall: the implementation (its first argument) is null"},
        {"an object registered twice",
         [&] {
             return int32_t{VQXRegisterInterfaceW(VQSGetGlobalVQXW(), pkg.object, u"com.vexo.xfdl.FunctionCall",
                                                  kFunctionCallVersion, 0x01000300u, kFunctionCallVersion, 0, nullptr,
                                                  0, nullptr)};
         },
         "VQXRegisterInterface: the object (its second argument) is registered already; an object holds one "
         "registration (deregister it first)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(c.call(), -1);
        int32_t kind = 0, message = 0;
        TBWChar *text = nullptr;
        ZERetrieveErrorW(0, nullptr, &kind, nullptr, nullptr, &message, &text);
        const std::string said = n8(text);
        cp_freeW(text);
        EXPECT_EQ(kind, TB_ERRKIND_NEW);
        EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS);
        EXPECT_EQ(said, c.text);
    }
    clear_errors();
    int32_t exists = -1;
    EXPECT_EQ(FCMFunctionExistsW(u"bad", u"echo", &exists), 0);
    EXPECT_EQ(exists, 0);
}

// A registration that the callers could not reach (the object is not registered as the
// function-call interface, or its registration has no criteria handler that finds it, or
// takes no version the manager looks up) fails with a record that says what is missing,
// and leaves nothing listed.
TEST_F(FunctionCallManager, ARegistrationThatCannotReachItsPackageFailsSayingWhatIsMissing) {
    struct Case {
        const char *what;
        Registration how;
        const char *says;
    };
    const Case cases[] = {
        {"not registered", Registration::None, "is not registered as com.vexo.xfdl.FunctionCall"},
        {"no criteria handler", Registration::NoHandler, "FCMGetDefaultListener, as its criteria handler"},
        {"a version range without the manager's", Registration::OtherVersions, "does not take the version 0x01010300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        Package pkg(true, c.how);
        EXPECT_EQ(pkg.add(u"unreached", u"echo", 1, 0x08, nullptr, 1), -1);
        const std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *e = find_error(errors, 107, 101573);
        ASSERT_NE(e, nullptr);
        const std::string text = narrow(e->text.c_str());
        EXPECT_NE(text.find("FCMRegisterFunctionCall: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // The refusal is the newest record: the C function adds no 118 over it.
        EXPECT_EQ(errors.back().message, 107) << "the refusal is what a caller reads";
        EXPECT_EQ(find_error(errors, 118, 101574), nullptr);
        clear_errors();
        TBWChar **names = nullptr;
        int32_t count = -1;
        ASSERT_EQ(FCMGetFunctionCallListW(u"unreached", &names, &count), 0);
        EXPECT_EQ(count, 0) << "a failed registration leaves nothing listed";
        cp_freelistW(&names, count);
        ASSERT_EQ(FCMGetFunctionCallPackageListW(&names, &count), 0);
        for (int32_t i = 0; i < count; ++i) EXPECT_NE(n8(names[i]), "unreached");
        cp_freelistW(&names, count);
        int32_t exists = -1;
        EXPECT_EQ(FCMFunctionExistsW(u"unreached", u"echo", &exists), 0);
        EXPECT_EQ(exists, 0);
        for (const CallSeen &seen : seen()) EXPECT_NE(seen.packageName, "unreached") << "no notice of a failed one";
    }
}

// A function that was registered but whose package the registry's look-up no longer finds
// (its registration lost its criteria handler) is not taken for one never registered: its
// calls fail with a record that names it and says what is missing, where one never
// registered is simply not available.
TEST_F(FunctionCallManager, CallsOfARegisteredFunctionWhosePackageCannotBeReachedFail) {
    Package pkg;
    ASSERT_EQ(pkg.add(u"lost", u"echo", 1, 0, nullptr, 1), 0);
    ASSERT_EQ(evaluate(u"lost", u"echo").status, 0);
    ASSERT_EQ(VQXSetInterfaceCriteriaHandler(VQSGetGlobalVQXW(), pkg.object, nullptr), 0);
    clear_errors();
    const Call call = evaluate(u"lost", u"echo");
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.result, "<null>");
    const std::vector<ErrorRec> errors = thread_errors();
    const ErrorRec *e = find_error(errors, fcm::kMsgNotAvailable, 101588);
    ASSERT_NE(e, nullptr);
    const std::string text = narrow(e->text.c_str());
    EXPECT_NE(text.find("lost.echo: the function is registered"), std::string::npos) << text;
    EXPECT_NE(text.find("criteria handler"), std::string::npos) << text;
    clear_errors();
    int32_t exists = -1;
    EXPECT_EQ(FCMFunctionExistsW(u"lost", u"echo", &exists), -1);
    EXPECT_NE(find_error(thread_errors(), fcm::kMsgNotAvailable, 101597), nullptr);
    clear_errors();
    TBWChar *description = nullptr;
    EXPECT_EQ(FCMGetFunctionCallHelpW(u"lost", u"echo", nullptr, nullptr, &description, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_NE(find_error(thread_errors(), fcm::kMsgNotAvailable, 101585), nullptr);
    clear_errors();
    // Never registered: not available, without a record.
    EXPECT_EQ(evaluate(u"lost", u"never").status, fcm::kStatusNotAvailable);
    EXPECT_TRUE(thread_errors().empty());
}

// The manager's default listener comes with a reference that its caller releases, and a
// registration given it as criteria handler holds one of its own while it lasts: so the
// caller may release it before or after the registrations end, and one listener may
// serve several packages, each reachable until its own registration ends.
TEST_F(FunctionCallManager, TheDefaultListenerIsItsCallersToReleaseWhateverTheRegistrationsHoldingItDo) {
    enum Op { Get, Register, Add, Deregister, Release };
    struct Step {
        Op op;
        int package; // 0 or 1, for Register, Add and Deregister
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"released after its registration ended",
         {{Get, 0}, {Register, 0}, {Add, 0}, {Deregister, 0}, {Release, 0}}},
        {"released while its registration lasts",
         {{Get, 0}, {Register, 0}, {Release, 0}, {Add, 0}, {Deregister, 0}}},
        {"shared by two packages, released last",
         {{Get, 0}, {Register, 0}, {Register, 1}, {Add, 0}, {Deregister, 0}, {Add, 1}, {Deregister, 1}, {Release, 0}}},
        {"shared by two packages, released first",
         {{Get, 0}, {Register, 0}, {Register, 1}, {Release, 0}, {Add, 0}, {Deregister, 0}, {Add, 1}, {Deregister, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSObject objects[2] = {};
        for (VQSObject &o : objects) {
            Package unregistered(true, Registration::None);
            std::swap(o, unregistered.object);
        }
        const char16_t *const packages[2] = {u"listened0", u"listened1"};
        VQSObject listener = nullptr;
        for (const Step &s : c.steps) {
            VQSObject &object = objects[s.package];
            switch (s.op) {
            case Get:
                listener = FCMGetDefaultListener();
                ASSERT_NE(listener, nullptr);
                break;
            case Register:
                ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), object, u"com.vexo.xfdl.FunctionCall",
                                                kFunctionCallVersion, 0x01000300u, kFunctionCallVersion, 0, nullptr,
                                                0, listener),
                          0);
                break;
            case Add: {
                ASSERT_EQ(FCMRegisterFunctionCallW(object, packages[s.package], u"echo", 3, 0, nullptr, 1, nullptr), 0);
                const Call call = evaluate(packages[s.package], u"echo");
                EXPECT_EQ(call.status, 0);
                EXPECT_EQ(call.result, n8(packages[s.package]) + "|echo|3|0");
                break;
            }
            case Deregister:
                ASSERT_EQ(VQXDeregisterInterface(VQSGetGlobalVQXW(), object), 0);
                ASSERT_EQ(VQSObject_ReleaseRef(object), 0);
                object = nullptr;
                break;
            case Release:
                ASSERT_EQ(VQSObject_ReleaseRef(listener), 0);
                listener = nullptr;
                break;
            }
        }
        for (VQSObject o : objects)
            if (o) VQSObject_DeleteObjectW(o); // not registered in this case
        EXPECT_TRUE(thread_errors().empty());
    }
}

TEST_F(FunctionCallManager, ParameterTypeTextsParseIntoKinds) {
    constexpr int16_t S = fcm::FCI_PARAM_STRING, A = fcm::FCI_PARAM_ARRAY, O = fcm::FCI_PARAM_OPTIONAL,
                      R = fcm::FCI_PARAM_REPEATING;
    struct Case {
        const char16_t *params;
        int32_t status;
        std::vector<int16_t> kinds;
        const char *bad;
    } cases[] = {
        {nullptr, 0, {}, ""},
        {u"", 0, {}, ""},
        {u"S,S,SO", 0, {S, S, S | O}, ""},
        {u"SR", 0, {S | R}, ""},
        {u"AO", 0, {A | O}, ""},
        {u"SRO,ORx", 13707, {}, "ORx"},
        {u"S,", 0, {S, 0}, ""},
        {u"S,X", 13707, {}, "X"},
        {u"S,,S", 13707, {}, ""},
        {u"s", 13707, {}, "s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(n8(c.params));
        int16_t *kinds = nullptr;
        int16_t count = -1;
        const char16_t *bad = nullptr;
        int32_t badLength = 0;
        EXPECT_EQ(fcm::parse_parameter_types(c.params, &kinds, &count, &bad, &badLength), c.status);
        EXPECT_EQ(std::vector<int16_t>(kinds, kinds + (kinds ? count : 0)), c.kinds);
        if (c.status) {
            EXPECT_EQ(narrow(std::u16string(bad, static_cast<size_t>(badLength)).c_str()), c.bad);
        }
        zt_free(kinds);
    }
}

TEST_F(FunctionCallManager, BadParameterTypesFailTheRegistrationWithTheToken) {
    Package pkg;
    EXPECT_EQ(pkg.add(u"paramtest", u"echo", 1, 0, u"S,X", 1), -1);
    const std::vector<ErrorRec> errors = thread_errors();
    const ErrorRec *r = find_error(errors, 13707, 101573);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(narrow(r->text.c_str()), "X");
    // Over it, the refusal under the function's name.
    const ErrorRec *named = find_error(errors, 107, 101573);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(narrow(named->text.c_str()),
              "FCMRegisterFunctionCall: the parameters (its sixth argument) hold \"X\", which is no parameter type");
    int32_t exists = -1;
    EXPECT_EQ(FCMFunctionExistsW(u"paramtest", u"echo", &exists), 0);
    EXPECT_EQ(exists, 0);
    // A final comma is one more parameter, of no kind: it must still be passed.
    clear_errors();
    ASSERT_EQ(pkg.add(u"paramtest", u"echo", 1, fcm::FCI_FLAG_CHECK_PARAMS, u"S,", 1), 0);
    EXPECT_EQ(evaluate(u"paramtest", u"echo", 1).status, -1);
    EXPECT_NE(find_error(thread_errors(), 13708, 101588), nullptr);
    EXPECT_EQ(evaluate(u"paramtest", u"echo", 2).status, 0);
}

// ---- argument checks ----

TEST_F(FunctionCallManager, ArgumentsAreCheckedAgainstTheParameterTypes) {
    Package pkg;
    struct Case {
        const char16_t *function, *params;
        int32_t count;
        int16_t status;
        int32_t message;
    } cases[] = {
        {u"echo1", u"S,SO", 1, 0, 0},    {u"echo2", u"S,S", 1, -1, 13708}, {u"echo3", u"S", 2, -1, 13711},
        {u"echo4", u"SR", 5, 0, 0},      {u"echo5", nullptr, 1, -1, 13711}, {u"echo6", u"A", 1, -1, 13710},
        {u"echo7", u"SO,S", 1, -1, 13708}, {u"echo8", u"S,SO,SR", 4, 0, 0}, {u"echo9", u"AO", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(n8(c.function));
        ASSERT_EQ(pkg.add(u"chk", c.function, 1, fcm::FCI_FLAG_CHECK_PARAMS, c.params, 1), 0);
        clear_errors();
        forget_seen();
        Call r = evaluate(u"chk", c.function, c.count);
        EXPECT_EQ(r.status, c.status);
        if (c.message) {
            const std::vector<ErrorRec> errors = thread_errors();
            const ErrorRec *e = find_error(errors, c.message, 101588);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(narrow(e->text.c_str()), n8(c.function));
            // The package is not called when the check fails.
            EXPECT_TRUE(seen().empty());
        }
        // Only evaluation is checked.
        EXPECT_EQ(evaluate(u"chk", c.function, c.count, 1, fcm::FCI_REASON_REGISTER).status, 0);
    }
    // Without the flag nothing is checked.
    ASSERT_EQ(pkg.add(u"chk", u"loose", 1, 0, u"S,S", 1), 0);
    EXPECT_EQ(evaluate(u"chk", u"loose", 1).status, 0);
}

TEST_F(FunctionCallManager, NodesWithChildrenAreArraysAndStandAloneNodesAreStrings) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Package pkg;
    ASSERT_EQ(pkg.add(u"chk", u"wants_string", 1, fcm::FCI_FLAG_CHECK_PARAMS, u"S", 1), 0);
    ASSERT_EQ(pkg.add(u"chk", u"wants_array", 1, fcm::FCI_FLAG_CHECK_PARAMS, u"A", 1), 0);
    Node text(u"x"), result;
    VQSObject array = form.node; // the form's root has pages
    ASSERT_NE(ZFLGetChildren(array), nullptr);
    struct Case {
        const char16_t *function;
        VQSObject argument;
        int16_t status;
        int32_t message;
    } cases[] = {
        {u"wants_string", text.object, 0, 0},
        {u"wants_string", array, -1, 13709},
        {u"wants_array", array, 0, 0},
        {u"wants_array", text.object, -1, 13710},
    };
    for (const Case &c : cases) {
        clear_errors();
        EXPECT_EQ(FCMEvaluateFunctionCallW(u"chk", c.function, 1, fcm::FCI_REASON_EVALUATE, form.node, form.node,
                                           &c.argument, 1, result.object),
                  c.status);
        if (c.message) {
            EXPECT_NE(find_error(thread_errors(), c.message, 101588), nullptr);
        }
    }
}

// ---- lists ----

TEST_F(FunctionCallManager, PackagesAreListedOnceFunctionsOncePerImplementation) {
    Package one, two;
    ASSERT_EQ(one.add(u"shared_pkg", u"echo", 1, 0, nullptr, 1), 0);
    ASSERT_EQ(one.add(u"one_pkg", u"echo", 1, 0, nullptr, 1), 0);
    ASSERT_EQ(two.add(u"shared_pkg", u"echo", 2, 0, nullptr, 1), 0);
    ASSERT_EQ(two.add(u"shared_pkg", u"echo_two", 2, 0, nullptr, 1), 0);
    TBWChar **names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(FCMGetFunctionCallPackageListW(&names, &count), 0);
    int shared = 0, single = 0;
    for (int32_t i = 0; i < count; ++i) {
        shared += n8(names[i]) == "shared_pkg";
        single += n8(names[i]) == "one_pkg";
    }
    cp_freelistW(&names, count);
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(single, 1);
    ASSERT_EQ(FCMGetFunctionCallListW(u"shared_pkg", &names, &count), 0);
    std::vector<std::string> functions;
    for (int32_t i = 0; i < count; ++i) functions.push_back(n8(names[i]));
    cp_freelistW(&names, count);
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::string>{"echo", "echo", "echo_two"}));
    ASSERT_EQ(FCMGetFunctionCallListW(u"no_such_pkg", &names, &count), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
}

// ---- choosing between implementations ----

TEST_F(FunctionCallManager, TheHighestFunctionVersionWinsAcrossImplementations) {
    Package older, newer;
    ASSERT_EQ(older.add(u"pick", u"echo", 1, 0, nullptr, 3), 0);
    ASSERT_EQ(newer.add(u"pick", u"echo", 2, 0, nullptr, 7), 0);
    EXPECT_EQ(evaluate(u"pick", u"echo").result, "pick|echo|2|0");
    ASSERT_EQ(older.add(u"pick", u"echo", 3, 0, nullptr, 9), 0);
    EXPECT_EQ(evaluate(u"pick", u"echo").result, "pick|echo|3|0");
    ASSERT_EQ(FCMDeregisterFunctionCallW(older.object, u"pick", u"echo"), 0);
    EXPECT_EQ(evaluate(u"pick", u"echo").result, "pick|echo|2|0");
    // Deregistering what is not there is no failure.
    EXPECT_EQ(FCMDeregisterFunctionCallW(older.object, u"pick", u"echo"), 0);
    EXPECT_EQ(FCMDeregisterFunctionCallW(older.object, u"nothing", u"echo"), 0);
    EXPECT_TRUE(thread_errors().empty());
}

// ---- help ----

TEST_F(FunctionCallManager, HelpMergesRegisteredKindsAndDescriptions) {
    Package pkg;
    constexpr int16_t S = fcm::FCI_PARAM_STRING, O = fcm::FCI_PARAM_OPTIONAL, R = fcm::FCI_PARAM_REPEATING;
    constexpr uint32_t kCheck = fcm::FCI_FLAG_CHECK_PARAMS;
    ASSERT_EQ(pkg.add(u"hlp", u"plain", 1, kCheck | 0x400, u"S,SO,SR", 0x01020300u, u"registered words"), 0);
    ASSERT_EQ(pkg.add(u"hlp", u"kinds", 2, kCheck, u"SO,S,S", 1, nullptr), 0);
    ASSERT_EQ(pkg.add(u"hlp", u"described", 3, 0, u"S", 1, u"registered words"), 0);
    ASSERT_EQ(pkg.add(u"hlp", u"unchecked", 4, 0, u"S", 1, nullptr), 0);
    struct Case {
        const char16_t *function;
        uint32_t flags, version;
        const char *description;
        std::vector<int16_t> kinds;
    } cases[] = {
        {u"plain", kCheck | 0x400, 0x01020300u, "registered words", {S, S | O, S | R}},
        {u"kinds", kCheck, 1, "<null>", {S | O, fcm::FCI_PARAM_ARRAY, S}},
        {u"described", 0, 1, "the package's own words", {}},
        {u"unchecked", 0, 1, "<null>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(n8(c.function));
        uint32_t flags = 0, version = 0;
        TBWChar *description = nullptr;
        int16_t *kinds = nullptr;
        int32_t kindCount = -1;
        ASSERT_EQ(FCMGetFunctionCallHelpW(u"hlp", c.function, &flags, &version, &description, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &kinds, &kindCount, nullptr, nullptr),
                  0);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(n8(description), c.description);
        EXPECT_EQ(std::vector<int16_t>(kinds, kinds + (kinds ? kindCount : 0)), c.kinds);
        cp_freeW(description);
        zt_free(kinds);
    }
    uint32_t flags = 7;
    EXPECT_EQ(FCMGetFunctionCallHelpW(u"hlp", u"none", &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              fcm::kStatusNotAvailable);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(thread_errors().empty());
}

// ---- instances ----

TEST_F(FunctionCallManager, InstanceRecordsComeAndGoWithTheirNoticesInOrder) {
    Package pkg;
    constexpr uint32_t kAll = fcm::FCI_FLAG_NOTIFY_FREE | fcm::FCI_FLAG_NOTIFY_INSTANCE_FREE |
                              fcm::FCI_FLAG_INSTANCES | fcm::FCI_FLAG_NOTIFY_REGISTER |
                              fcm::FCI_FLAG_NOTIFY_INSTANCE_NEW;
    // Two keys that differ only above the low 32 bits: instance keys are pointer-sized.
    const intptr_t k1 = 0x10;
    const intptr_t k2 = sizeof(intptr_t) > 4 ? (intptr_t(1) << 40) | 0x10 : 0x20;
    ASSERT_EQ(pkg.add(u"inst", u"counter", 9, kAll, nullptr, 1), 0);
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k1).result, "1");
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k1).result, "2");
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k2).result, "1");
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k1).result, "3");
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k1, fcm::FCI_REASON_INSTANCE_FREE).status, 0);
    // A freed call site starts again.
    EXPECT_EQ(evaluate(u"inst", u"counter", 0, k1).result, "1");
    ASSERT_EQ(FCMDeregisterFunctionCallW(pkg.object, u"inst", u"counter"), 0);
    using R = std::pair<int16_t, intptr_t>;
    std::vector<R> order;
    for (const CallSeen &c : seen()) order.push_back({c.reason, c.key});
    const std::vector<R> expected = {
        {fcm::FCI_REASON_REGISTER, 0},
        {fcm::FCI_REASON_INSTANCE_NEW, k1}, {fcm::FCI_REASON_EVALUATE, k1},
        {fcm::FCI_REASON_EVALUATE, k1},
        {fcm::FCI_REASON_INSTANCE_NEW, k2}, {fcm::FCI_REASON_EVALUATE, k2},
        {fcm::FCI_REASON_EVALUATE, k1},
        {fcm::FCI_REASON_INSTANCE_FREE, k1},
        {fcm::FCI_REASON_INSTANCE_NEW, k1}, {fcm::FCI_REASON_EVALUATE, k1},
        // Deregistration: the remaining call sites (in the table's order), then the function.
    };
    ASSERT_GE(order.size(), expected.size() + 3);
    EXPECT_EQ(std::vector<R>(order.begin(), order.begin() + long(expected.size())), expected);
    std::vector<R> tail(order.begin() + long(expected.size()), order.end());
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[2], R(fcm::FCI_REASON_FUNCTION_FREE, 0));
    std::vector<R> frees = {tail[0], tail[1]};
    std::sort(frees.begin(), frees.end());
    std::vector<R> wantFrees = {{fcm::FCI_REASON_INSTANCE_FREE, k1}, {fcm::FCI_REASON_INSTANCE_FREE, k2}};
    std::sort(wantFrees.begin(), wantFrees.end());
    EXPECT_EQ(frees, wantFrees);
    EXPECT_TRUE(thread_errors().empty());
}

TEST_F(FunctionCallManager, InstanceDataWithoutInstanceRecordsIsDiscarded) {
    Package pkg;
    ASSERT_EQ(pkg.add(u"inst", u"leaves", 1, 0, nullptr, 1), 0);
    // Under AddressSanitizer a kept object would show as a leak.
    EXPECT_EQ(evaluate(u"inst", u"leaves").status, 0);
    EXPECT_EQ(evaluate(u"inst", u"leaves").status, 0);
}

// ---- failures and call-backs ----

TEST_F(FunctionCallManager, PackageAnswersPassThroughOrAreRecorded) {
    Package pkg, bare(false);
    ASSERT_EQ(pkg.add(u"ans", u"absent", 1, 0, nullptr, 1), 0);
    ASSERT_EQ(pkg.add(u"ans", u"broken", 1, 0, nullptr, 1), 0);
    ASSERT_EQ(bare.add(u"bare", u"echo", 1, 0, nullptr, 1), 0);
    EXPECT_EQ(evaluate(u"ans", u"absent").status, fcm::kStatusNotAvailable);
    EXPECT_TRUE(thread_errors().empty());
    EXPECT_EQ(evaluate(u"ans", u"broken").status, -1);
    const std::vector<ErrorRec> errors = thread_errors();
    const ErrorRec *e = find_error(errors, 118, 101588);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(narrow(e->text.c_str()), "broken");
    clear_errors();
    // A package with no evaluation installed answers with the interface's default.
    EXPECT_EQ(evaluate(u"bare", u"echo").status, -1);
    EXPECT_NE(find_error(thread_errors(), 144, 101550), nullptr);
    clear_errors();
    // Missing arguments.
    Node n;
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"ans", u"absent", 0, 1, n.object, n.object, nullptr, 0, nullptr), -1);
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"ans", u"absent", 1, 1, nullptr, n.object, nullptr, 0, nullptr), -1);
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"ans", nullptr, 1, 1, n.object, n.object, nullptr, 0, nullptr), -1);
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"ans", u"absent", 1, 1, n.object, n.object, nullptr, 2, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 101588), nullptr);
    // Freeing an instance needs no nodes.
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"ans", u"absent", 1, 2, nullptr, nullptr, nullptr, 0, nullptr), 0);
}

TEST_F(FunctionCallManager, FailedNoticesFailTheRegistrationOrAreRecorded) {
    Package pkg;
    EXPECT_EQ(pkg.add(u"note", u"refuses", 1, fcm::FCI_FLAG_NOTIFY_REGISTER, nullptr, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 118, 101573), nullptr);
    int32_t exists = -1;
    EXPECT_EQ(FCMFunctionExistsW(u"note", u"refuses", &exists), 0);
    EXPECT_EQ(exists, 0);
    clear_errors();
    // The record goes even though its notice failed (a kept record would show as a leak
    // under AddressSanitizer).
    ASSERT_EQ(pkg.add(u"note", u"fails_free", 1, fcm::FCI_FLAG_NOTIFY_FREE, nullptr, 1), 0);
    EXPECT_EQ(FCMDeregisterFunctionCallW(pkg.object, u"note", u"fails_free"), 0);
    EXPECT_NE(find_error(thread_errors(), 118, 13609), nullptr);
    EXPECT_EQ(FCMFunctionExistsW(u"note", u"fails_free", &exists), 0);
    EXPECT_EQ(exists, 0);
}

TEST_F(FunctionCallManager, APackageMayCallBackIntoTheManager) {
    Package pkg;
    constexpr uint32_t kCheck = fcm::FCI_FLAG_CHECK_PARAMS;
    ASSERT_EQ(pkg.add(u"back", u"outer", 1, kCheck, u"SR", 1), 0);
    ASSERT_EQ(pkg.add(u"back", u"inner", 2, kCheck, u"SR", 1), 0);
    Call r = evaluate(u"back", u"outer", 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result, "back|inner|2|2");
    auto s = seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].function, "outer");
    EXPECT_EQ(s[1].function, "inner");
}

// ---- the other slots ----

TEST_F(FunctionCallManager, ExecuteWrapsTextsAndReportsUnknownFunctionsAsNotAvailable) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Package pkg;
    ASSERT_EQ(pkg.add(u"exe", u"echo", 5, fcm::FCI_FLAG_CHECK_PARAMS, u"S,S", 1), 0);
    auto parameter = [] {
        return VQSObject_AllocateObjectW(u"com.Tamberly.compute.ComputeParameter", 0x01000300u, -1, 0);
    };
    VQSObject p1 = parameter(), p2 = parameter(), result = parameter();
    ASSERT_TRUE(p1 && p2 && result);
    ComputeParameter_SetType(p1, 0);
    ComputeParameter_SetStringW(p1, u"left");
    ComputeParameter_SetType(p2, 0);
    ComputeParameter_SetStringW(p2, u"right");
    VQSObject params[] = {p1, p2};
    auto read = [&](int32_t *type) {
        TBWChar *text = nullptr;
        ComputeParameter_GetType(result, type);
        ComputeParameter_GetStringW(result, &text);
        std::string out = n8(text);
        cp_freeW(text);
        return out;
    };
    int32_t type = -1;
    ASSERT_EQ(FCMExecuteW(u"exe", u"echo", 3, form.root, params, 2, result), 0);
    EXPECT_EQ(read(&type), "exe|echo|5|2");
    EXPECT_EQ(type, 0);
    ASSERT_EQ(FCMExecuteW(nullptr, u"exe.missing", 3, form.root, params, 2, result), 0);
    EXPECT_EQ(read(&type), "");
    EXPECT_EQ(type, 12);
    EXPECT_EQ(FCMExecuteW(u"exe", u"echo", 3, form.root, params, 1, result), -1);
    EXPECT_EQ(FCMExecuteW(u"exe", u"echo", 3, nullptr, params, 2, result), -1);
    VQSObject_ReleaseRef(p1);
    VQSObject_ReleaseRef(p2);
    VQSObject_ReleaseRef(result);
    clear_errors();
    EXPECT_EQ(FCMReloadForm(form.node), 0);
    EXPECT_EQ(FCMReloadForm(nullptr), -1);
}

// ---- threads ----

TEST_F(FunctionCallManager, TwoThreadsEvaluateAtOnce) {
    Package pkg;
    constexpr uint32_t kFlags = fcm::FCI_FLAG_INSTANCES | fcm::FCI_FLAG_NOTIFY_INSTANCE_NEW |
                                fcm::FCI_FLAG_NOTIFY_INSTANCE_FREE | fcm::FCI_FLAG_NOTIFY_REGISTER |
                                fcm::FCI_FLAG_NOTIFY_FREE;
    ASSERT_EQ(pkg.add(u"thr", u"counter", 1, kFlags, nullptr, 1), 0);
    ASSERT_EQ(pkg.add(u"thr", u"echo", 2, fcm::FCI_FLAG_CHECK_PARAMS, u"SR", 1), 0);
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    auto work = [&](intptr_t key) {
        for (int i = 1; i <= kRounds; ++i) {
            if (evaluate(u"thr", u"counter", 0, key).result != std::to_string(i)) ++wrong;
            if (evaluate(u"thr", u"echo", 2, key).result != "thr|echo|2|2") ++wrong;
        }
    };
    std::thread a(work, 101), b(work, 202);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
