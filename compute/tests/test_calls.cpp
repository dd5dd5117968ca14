// Function calls in evaluation, through a stand-in function-call manager published in the
// global registry for this program: the existence question asked once per call node,
// arguments stored in the call's parameter objects, the call node as instance key, result
// types and formats, "not available" results and failures.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ComputeParameter.h"
#include "FunctionCallManager_impl.h"
#include "VQX.h"
#include "compute_classes.h"
#include "evaluate/value.h"
#include "legacy/legacy_rt.h"
#include "compute_test_support.h"
#include "python_oracle.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "vqxkit/classes.h"

namespace {

using namespace tb::compute;
using computetest::narrow;

constexpr const char16_t *kManagerName = u"com.vexo.xfdl.FunctionCallManager";
constexpr uint32_t kManagerVersion = 0x01020300u;

struct Seen {
    std::vector<std::u16string> existenceAsked;
    std::vector<std::u16string> executed;
    std::vector<intptr_t> keys;
    VQSObject lastNode = nullptr;
    std::vector<std::pair<int32_t, std::u16string>> arguments; // type and text of the last call
};
Seen g_seen;

int32_t fake_exists(VQSObject, const TBWChar *package, const TBWChar *name, int32_t *exists) {
    EXPECT_EQ(package, nullptr);
    g_seen.existenceAsked.push_back(name);
    const std::u16string n = name;
    // As the manager answers: 1 registered, 0 not.
    *exists = n == u"count" || n == u"nothing" || n == u"fails" || n == u"half" || n == u"pkg.count" ? 1 : 0;
    return 0;
}

int32_t fake_execute(VQSObject, const TBWChar *, const TBWChar *name, intptr_t key, VQSObject node,
                     const VQSObject *parameters, int32_t count, VQSObject result) {
    const std::u16string n = name;
    g_seen.executed.push_back(n);
    g_seen.keys.push_back(key);
    g_seen.lastNode = node;
    g_seen.arguments.clear();
    for (int32_t i = 0; i < count; ++i) {
        int32_t type = -1;
        TBWChar *text = nullptr;
        ComputeParameter_GetType(parameters[i], &type);
        ComputeParameter_GetStringW(parameters[i], &text);
        g_seen.arguments.push_back({type, text ? text : u"(null)"});
        cp_freeW(text);
    }
    if (n == u"fails") return -1;
    if (n == u"nothing") return ComputeParameter_SetType(result, kValueNone);
    if (n == u"half") {
        ComputeParameter_SetType(result, kValueFloat);
        return ComputeParameter_SetDouble(result, 0.5);
    }
    ComputeParameter_SetType(result, kValueInteger);
    return ComputeParameter_SetLong(result, count);
}

// The stand-in manager, published once for the program.
void publish_manager() {
    static tb::vqxkit::Table<FunctionCallManager_SlotCount> table;
    table.version = kManagerVersion;
    table.set(FunctionCallManager_Slot_FCMFunctionExists, &fake_exists);
    table.set(FunctionCallManager_Slot_FCMExecute, &fake_execute);
    tb::vqxkit::ClassDefinition def{};
    def.name = kManagerName;
    def.version = kManagerVersion;
    def.base = u"com.vexo.GenericInterface";
    def.baseVersion = 0x01010300u;
    def.levelCount = FunctionCallManager_LEVEL + 1;
    def.levels[FunctionCallManager_LEVEL] = {table.epv(), nullptr};
    ASSERT_EQ(tb::vqxkit::register_class_now(def), 0);
    VQSObject manager = VQSObject_AllocateObjectW(kManagerName, kManagerVersion, 0, 0);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), manager, kManagerName, kManagerVersion, 0x01000300u,
                                    kManagerVersion, 0, nullptr, 0, nullptr),
              0);
    VQSObject_ReleaseRef(manager);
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
    void SetUp() override {
        static bool published = false;
        if (!published) {
            publish_manager();
            published = true;
        }
        g_seen = Seen{};
        xdomtest::clear_errors();
    }
};

TEST_F(ComputeCalls, ArgumentsReachTheFunctionAndExistenceIsAskedOnce) {
    ComputeNode *f = c.call(u"count", {c.literal(u"a"), c.call(u"unknown"), c.op(kNodeNot, nullptr, c.literal(u""))});
    for (int run = 0; run < 3; ++run) {
        Result r = evaluate(f);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "3");
        EXPECT_EQ(r.type, kValueInteger);
    }
    EXPECT_EQ(g_seen.existenceAsked, (std::vector<std::u16string>{u"count", u"unknown"}));
    EXPECT_EQ(g_seen.executed.size(), 3u);
    // An unknown function as an argument passes the untyped empty string; a condition
    // passes a boolean.
    EXPECT_EQ(g_seen.arguments, (std::vector<std::pair<int32_t, std::u16string>>{
                                    {kValueUntyped, u"a"}, {kValueUntyped, u""}, {kValueBoolean, u"1"}}));
    // The call node is the instance key, with every bit of its address.
    for (intptr_t key : g_seen.keys) EXPECT_EQ(key, reinterpret_cast<intptr_t>(f));
    EXPECT_TRUE(xdomtest::thread_errors().empty());
}

TEST_F(ComputeCalls, PackagePrefixesAreAskedAsWritten) {
    EXPECT_EQ(evaluate(c.call(u"pkg.count", {c.literal(u"1")})).text, "1");
    EXPECT_EQ(g_seen.existenceAsked, (std::vector<std::u16string>{u"pkg.count"}));
}

TEST_F(ComputeCalls, ResultsByTypeAndHint) {
    struct Case {
        const char *name;
        ComputeNode *tree;
        int32_t hint;
        int32_t status;
        uint16_t type;
        const char *text;
    } cases[] = {
        {"half()", c.call(u"half"), 0, 0, kValueFloat, "0.5"},
        {"half() as string", c.call(u"half"), kValueString, 0, kValueString, "0.5"},
        {"nothing()", c.call(u"nothing"), 0, 0, kValueUntyped, ""},
        {"nothing() +. 'x'", c.op(kNodeConcat, c.call(u"nothing"), c.literal(u"x")), 0, 0, kValueUntyped, ""},
        {"unknown() +. 'x'", c.op(kNodeConcat, c.call(u"unknown"), c.literal(u"x")), 0, 0, kValueUntyped, ""},
        {"fails()", c.call(u"fails"), 0, -1, kValueUntyped, ""},
    };
    for (const Case &k : cases) {
        Result r = evaluate(k.tree, k.hint);
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.type, k.type) << k.name;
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
