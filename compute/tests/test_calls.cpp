// Function calls in evaluation, through the function-call manager of the started system and
// a package of the test registered with it: arguments handed over as texts, the call node
// as instance key (every bit of its address), results, "not available" for functions that
// no package offers, and failures.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ComputeParameter.h"
#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "FunctionCall_impl.h"
#include "VQX.h"
#include "compute_classes.h"
#include "compute_test_support.h"
#include "evaluate/value.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "python_oracle.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace {

using namespace tb::compute;
using computetest::narrow;

constexpr uint32_t kFunctionCallVersion = 0x01010300u;

struct Seen {
    std::vector<std::u16string> executed;
    std::vector<intptr_t> keys;
    std::vector<std::u16string> arguments; // texts of the last call
};
Seen g_seen;

// The test package's evaluation: "count" gives its number of arguments, "half" 0.5,
// "nothing" sets no result, "fails" fails.
int16_t package_evaluate(VQSObject, const TBWChar *, const TBWChar *function, uint32_t, intptr_t key,
                         int16_t reason, VQSObject, VQSObject, VQSObject *, VQSObject *, const VQSObject *arguments,
                         int32_t count, VQSObject result) {
    if (reason != 1) return 0;
    const std::u16string n = function ? function : u"";
    g_seen.executed.push_back(n);
    g_seen.keys.push_back(key);
    g_seen.arguments.clear();
    for (int32_t i = 0; i < count; ++i) {
        TBWChar *text = nullptr; // kept by the node
        ZFLGetLiteralW(arguments[i], &text);
        g_seen.arguments.push_back(text ? text : u"(null)");
    }
    if (n == u"fails") return -1;
    if (n == u"nothing") return 0;
    if (n == u"half") return static_cast<int16_t>(ZFLSetLiteralW(result, u"0.5"));
    std::u16string text;
    for (char c : std::to_string(count)) text += static_cast<char16_t>(c);
    return static_cast<int16_t>(ZFLSetLiteralW(result, text.c_str()));
}

// The package "calltest", registered once for the program with the manager's criteria
// handler.
void publish_package() {
    VQSObject object = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FunctionCall", kFunctionCallVersion, -1, 0);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(FunctionCall_SetObjectProcW(object, reinterpret_cast<VQSProc>(&package_evaluate),
                                          FunctionCall_ID_FunctionCallEvaluate),
              0);
    VQSObject handler = FCMGetDefaultListener();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), object, u"com.vexo.xfdl.FunctionCall", kFunctionCallVersion,
                                    0x01000300u, kFunctionCallVersion, 0, nullptr, 0, handler),
              0);
    VQSObject_ReleaseRef(handler);
    uint32_t id = 1;
    for (const char16_t *name : {u"count", u"half", u"nothing", u"fails"})
        ASSERT_EQ(FCMRegisterFunctionCallW(object, u"calltest", name, id++, 0, u"", 0x01000300u, nullptr), 0);
}

VQSObject new_parameter() {
    VQSObject p = VQSObject_AllocateObjectW(kComputeParameterClass, kComputeVersion, -1, 0);
    EXPECT_NE(p, nullptr);
    return p;
}

// Call trees owned by the test, with the parameter objects a parsed call carries.
struct Calls : computetest::TestTrees {
    std::vector<VQSObject> objects;
    std::deque<std::vector<VQSObject>> arrays;
    ~Calls() {
        for (VQSObject o : objects) VQSObject_ReleaseRef(o);
    }
    ComputeNode *call(const char16_t *name, std::vector<ComputeNode *> args = {}) {
        ComputeNode *n = make(kNodeCall);
        n->call.name = const_cast<char16_t *>(name);
        n->call.flags = kCallCheckExistence;
        n->call.argumentCount = static_cast<int32_t>(args.size());
        ComputeNode **link = &n->call.arguments;
        arrays.emplace_back();
        for (ComputeNode *a : args) {
            ComputeNode *element = make(kNodeArgument);
            element->arg.value = a;
            *link = element;
            link = &element->arg.next;
            arrays.back().push_back(new_parameter());
            objects.push_back(arrays.back().back());
        }
        n->call.parameters = arrays.back().empty() ? nullptr : arrays.back().data();
        n->call.result = new_parameter();
        objects.push_back(n->call.result);
        return n;
    }
};

struct Result {
    int32_t status;
    uint16_t type;
    std::string text;
};

Result evaluate(ComputeNode *tree, int32_t hint = 0, VQSObject context = nullptr) {
    ComputeValue v;
    Result r;
    r.status = XCUComputeEvaluate(tree, hint, context, &v);
    r.type = v.type;
    if (r.status == 0 && XCUConvertToString(&v) == 0 && v.string) r.text = narrow(v.string);
    XCUFreeValue(&v);
    return r;
}

struct ComputeCalls : ::testing::Test {
    Calls c;
    nctest::Form form; // the calls' context: a node of a form
    void SetUp() override {
        static bool published = false;
        if (!published) {
            ASSERT_NO_FATAL_FAILURE(publish_package());
            published = true;
        }
        ASSERT_TRUE(nctest::read_form(nctest::sample_form(), form));
        g_seen = Seen{};
        xdomtest::clear_errors();
    }
    Result run(ComputeNode *tree, int32_t hint = 0) { return evaluate(tree, hint, form.root); }
};

TEST_F(ComputeCalls, ArgumentsReachTheFunctionAndTheCallNodeIsTheKey) {
    ComputeNode *f = c.call(u"calltest.count",
                            {c.literal(u"a"), c.call(u"calltest.unknown"), c.op(kNodeNot, nullptr, c.literal(u""))});
    for (int run = 0; run < 3; ++run) {
        Result r = this->run(f);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "3");
    }
    EXPECT_EQ(g_seen.executed, (std::vector<std::u16string>(3, u"count")));
    // A function that no package offers passes the empty string; a condition passes "1".
    EXPECT_EQ(g_seen.arguments, (std::vector<std::u16string>{u"a", u"", u"1"}));
    // The call node is the instance key, with every bit of its address.
    for (intptr_t key : g_seen.keys) EXPECT_EQ(key, reinterpret_cast<intptr_t>(f));
    EXPECT_TRUE(xdomtest::thread_errors().empty());
}

TEST_F(ComputeCalls, ResultsAndFailures) {
    struct Case {
        const char *name;
        ComputeNode *tree;
        int32_t hint;
        int32_t status;
        const char *text;
    } cases[] = {
        {"half()", c.call(u"calltest.half"), 0, 0, "0.5"},
        {"half() as string", c.call(u"calltest.half"), kValueString, 0, "0.5"},
        {"half() + '1'", c.op(kNodeAdd, c.call(u"calltest.half"), c.literal(u"1")), 0, 0, "1.5"},
        {"nothing()", c.call(u"calltest.nothing"), 0, 0, ""},
        {"unknown() +. 'x'", c.op(kNodeConcat, c.call(u"calltest.unknown"), c.literal(u"x")), 0, 0, ""},
        {"fails()", c.call(u"calltest.fails"), 0, -1, ""},
    };
    for (const Case &k : cases) {
        Result r = run(k.tree, k.hint);
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.text, k.text) << k.name;
    }
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118, 3930), nullptr);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
