// Evaluation of expression trees built by hand (the operators without the form types'
// conversions, conditions, calls without a function-call manager, toggles, trees far
// deeper than any stack would allow recursion for) and the toggle notifier's decisions.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "ComputeNotifier.h"
#include "evaluate/value.h"
#include "compute_test_support.h"
#include "python_oracle.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "toggle/toggle.h"
#include "compute_classes.h"

namespace {

using namespace tb::compute;
using computetest::narrow;

// The hand-built trees, with a node that cannot be evaluated and calls without arguments.
struct Trees : computetest::TestTrees {
    // A node whose evaluation fails (144): shows whether a branch was evaluated.
    ComputeNode *poison() { return make(kNodeArgument); }
    ComputeNode *call(const char16_t *name) {
        ComputeNode *n = make(kNodeCall);
        n->call.name = const_cast<char16_t *>(name);
        n->call.flags = kCallCheckExistence;
        return n;
    }
};

struct Result {
    int32_t status;
    uint16_t type;
    std::string text;
};

Result evaluate(ComputeNode *tree, int32_t hint = 0) {
    ComputeValue v;
    Result r;
    r.status = XCUComputeEvaluate(tree, hint, nullptr, &v);
    r.type = v.type;
    if (r.status == 0 && XCUConvertToString(&v) == 0 && v.string) r.text = narrow(v.string);
    XCUFreeValue(&v);
    return r;
}

struct ComputeEvaluate : ::testing::Test {
    Trees t;
    void SetUp() override { xdomtest::clear_errors(); }
};

TEST_F(ComputeEvaluate, LiteralsOperatorsAndConditions) {
    struct Case {
        const char *name;
        ComputeNode *tree;
        int32_t status;
        const char *text;
    } cases[] = {
        {"'a' +. 'b'", t.op(kNodeConcat, t.literal(u"a"), t.literal(u"b")), 0, "ab"},
        {"'1' +. '2'", t.op(kNodeConcat, t.literal(u"1"), t.literal(u"2")), 0, "12"},
        {"'1' ? 'y' : poison", t.cond(t.literal(u"1"), t.literal(u"y"), t.poison()), 0, "y"},
        {"'' ? poison : 'n'", t.cond(t.literal(u""), t.poison(), t.literal(u"n")), 0, "n"},
        {"'0' ? poison : 'n'", t.cond(t.literal(u"0"), t.poison(), t.literal(u"n")), 0, "n"},
        {"poison ? 'y' : 'n'", t.cond(t.poison(), t.literal(u"y"), t.literal(u"n")), -1, ""},
        {"'a' == 'a' && 'b' != 'c'",
         t.op(kNodeAnd, t.op(kNodeEqual, t.literal(u"a"), t.literal(u"a")),
              t.op(kNodeNotEqual, t.literal(u"b"), t.literal(u"c"))),
         0, "1"},
        // Both operands of logic are evaluated: no short circuit past a failure.
        {"'0' && poison", t.op(kNodeAnd, t.literal(u"0"), t.poison()), -1, ""},
        {"!'x'", t.op(kNodeNot, nullptr, t.literal(u"x")), 0, "0"},
    };
    for (const Case &c : cases) {
        Result r = evaluate(c.tree);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
}

TEST_F(ComputeEvaluate, AFailureIsReportedAtTheWorkerAndTheEvaluation) {
    EXPECT_EQ(evaluate(t.op(kNodeConcat, t.literal(u"a"), t.poison())).status, -1);
    auto errors = xdomtest::thread_errors();
    EXPECT_NE(xdomtest::find_error(errors, 144, 3930), nullptr);
    EXPECT_NE(xdomtest::find_error(errors, 118, 3930), nullptr);
    EXPECT_NE(xdomtest::find_error(errors, 118, 3291), nullptr);
}

TEST_F(ComputeEvaluate, TheHintTypesLiteralsAndResults) {
    EXPECT_EQ(evaluate(t.literal(u"x"), kValueString).type, kValueString);
    EXPECT_EQ(evaluate(t.op(kNodeEqual, t.literal(u"a"), t.literal(u"a")), kValueString).type, kValueString);
    EXPECT_EQ(evaluate(t.literal(u"x")).type, kValueUntyped);
}

// A call of a function that no package offers is not available: the enclosing expression
// is empty, the evaluation succeeds and no error is recorded. (The started system publishes
// the function-call manager, which answers that "f" and "g" do not exist.)
TEST_F(ComputeEvaluate, CallsOfFunctionsNoPackageOffersAreNotAvailable) {
    ComputeNode *f = t.call(u"f");
    struct Case {
        const char *name;
        ComputeNode *tree;
    } cases[] = {
        {"f()", f},
        {"f() +. '1'", t.op(kNodeConcat, t.call(u"f"), t.literal(u"1"))},
        {"f() ? poison : poison", t.cond(t.call(u"f"), t.poison(), t.poison())},
        {"noDeps(f() == '')", [&] {
             ComputeNode *n = t.make(kNodeNoDeps);
             n->nodeps.expression = t.op(kNodeEqual, t.call(u"g"), t.literal(u""));
             return n;
         }()},
    };
    for (const Case &c : cases) {
        Result r = evaluate(c.tree);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.text, "") << c.name;
        EXPECT_EQ(r.type, kValueUntyped) << c.name;
        ComputeValue v;
        EXPECT_EQ(XCUComputeEvaluateWorker(c.tree, 0, nullptr, &v), kNotAvailable) << c.name;
        XCUFreeValue(&v);
    }
    EXPECT_TRUE(xdomtest::thread_errors().empty());
    // The manager was asked once, and the call node remembers its answer.
    EXPECT_EQ(f->call.flags, kCallMissing);
}

TEST_F(ComputeEvaluate, CallsKnownMissingAreNotAskedAgain) {
    ComputeNode *f = t.call(u"f");
    f->call.flags = kCallMissing;
    EXPECT_EQ(evaluate(t.op(kNodeConcat, t.literal(u"a"), f)).text, "");
}

TEST_F(ComputeEvaluate, ToggleNodesReadTheToggledBit) {
    ToggleRecord record{};
    ComputeNode *n = t.make(kNodeToggle);
    n->toggle.record = &record;
    EXPECT_EQ(evaluate(n).text, "0");
    record.flags = kToggled | kFromIsTree;
    Result r = evaluate(n);
    EXPECT_EQ(r.text, "1");
    EXPECT_EQ(r.type, kValueInteger);
}

TEST_F(ComputeEvaluate, ForLoopOutsideAnElementDoesNothing) {
    ComputeNode *n = t.make(kNodeForLoop);
    n->loop.variable = t.poison();
    n->loop.start = t.poison();
    n->loop.end = t.poison();
    n->loop.body = t.poison();
    Result r = evaluate(n);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "0");
}

// Trees far deeper than the parser builds, in every shape that nests: left and right
// chains of operators, conditions nested in conditions and branches, noDeps in noDeps.
// The worker keeps its own stack, so none of them reaches the machine stack's limit.
TEST_F(ComputeEvaluate, VeryDeepTreesEvaluateWithoutRecursion) {
    constexpr int kDepth = 200000;
    ComputeNode *left = t.literal(u"1");
    ComputeNode *right = t.literal(u"1");
    ComputeNode *nots = t.literal(u"1");
    ComputeNode *conds = t.literal(u"y");
    ComputeNode *condsInCondition = t.literal(u"1");
    ComputeNode *nodeps = t.literal(u"z");
    for (int i = 0; i < kDepth; ++i) {
        left = t.op(kNodeOr, left, t.literal(u"0"));
        right = t.op(kNodeAnd, t.literal(u"1"), right);
        nots = t.op(kNodeNot, nullptr, nots);
        conds = t.cond(t.literal(u"1"), conds, t.poison());
        condsInCondition = t.cond(condsInCondition, t.literal(u"1"), t.poison());
        ComputeNode *n = t.make(kNodeNoDeps);
        n->nodeps.expression = nodeps;
        nodeps = n;
    }
    EXPECT_EQ(evaluate(left).text, "1");
    EXPECT_EQ(evaluate(right).text, "1");
    EXPECT_EQ(evaluate(nots).text, kDepth % 2 ? "0" : "1");
    EXPECT_EQ(evaluate(conds).text, "y");
    EXPECT_EQ(evaluate(condsInCondition).text, "1");
    EXPECT_EQ(evaluate(nodeps).text, "z");
    // A failure at the bottom comes up through every level, without a record per level.
    ComputeNode *failing = t.poison();
    for (int i = 0; i < kDepth; ++i) failing = t.op(kNodeOr, failing, t.literal(u"0"));
    xdomtest::clear_errors();
    EXPECT_EQ(evaluate(failing).status, -1);
    EXPECT_LT(xdomtest::thread_errors().size(), 10u);
}

// Chains of concatenations whose depth crosses the point where the worker's frames leave its
// own storage for the heap: every operand's text lands in its own frame's temporary, so the
// result names each level once, in order, whether the chain nests left or right and
// whether a failure at the bottom has to come up through both parts of the stack.
TEST_F(ComputeEvaluate, ChainsAcrossTheFramesOwnStorageKeepEveryOperandInPlace) {
    for (int depth : {1, 2, 14, 15, 16, 17, 18, 31, 32, 33, 100}) {
        std::u16string texts[101];
        std::string expected;
        ComputeNode *right = t.literal(u"x");
        ComputeNode *left = t.literal(u"x");
        ComputeNode *failing = t.poison();
        for (int i = depth - 1; i >= 0; --i) {
            texts[i] = u"<" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u">";
            right = t.op(kNodeConcat, t.literal(texts[i].c_str()), right);
            failing = t.op(kNodeConcat, t.literal(texts[i].c_str()), failing);
        }
        for (int i = 0; i < depth; ++i) left = t.op(kNodeConcat, left, t.literal(texts[i].c_str()));
        for (int i = 0; i < depth; ++i) expected += narrow(texts[i].c_str());
        EXPECT_EQ(evaluate(right).text, expected + "x") << "right, depth " << depth;
        EXPECT_EQ(evaluate(left).text, "x" + expected) << "left, depth " << depth;
        Result r = evaluate(failing);
        EXPECT_EQ(r.status, -1) << "failing, depth " << depth;
        EXPECT_EQ(r.text, "") << "failing, depth " << depth;
    }
}

// A literal or a reference that is an operand, a condition, a branch or the expression of
// noDeps is evaluated where its parent asks for it. It must answer as it does when it is the
// whole tree: the same value and type (the parent's hint types it), and for a reference that
// cannot be read (no reference object) the same status and the same error records, in order,
// with nothing added on the way up.
TEST_F(ComputeEvaluate, ALeafAnswersAsItDoesAsTheWholeTree) {
    auto records = [] {
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
        for (const xdomtest::ErrorRec &r : xdomtest::thread_errors())
            out.emplace_back(r.kind, r.cause, r.location, r.message);
        return out;
    };
    ComputeNode *alone = t.make(kNodeReference);
    EXPECT_EQ(evaluate(alone).status, -1);
    const auto expected = records();
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(std::get<3>(expected[0]), 107); // the reference's own failure (invalid), at the worker
    EXPECT_EQ(std::get<2>(expected[0]), 3930);
    EXPECT_EQ(std::get<2>(expected[1]), 3930); // the worker's call record
    EXPECT_EQ(std::get<2>(expected[2]), 3291); // the evaluation's
    auto unreadable = [&] { return t.make(kNodeReference); };
    ComputeNode *noDeps = t.make(kNodeNoDeps);
    noDeps->nodeps.expression = unreadable();
    const struct {
        const char *name;
        ComputeNode *tree;
    } failing[] = {
        {"ref +. 'b'", t.op(kNodeConcat, unreadable(), t.literal(u"b"))},
        {"'a' +. ref", t.op(kNodeConcat, t.literal(u"a"), unreadable())},
        {"ref + '1'", t.op(kNodeAdd, unreadable(), t.literal(u"1"))},
        {"!ref", t.op(kNodeNot, nullptr, unreadable())},
        {"ref ? 'y' : 'n'", t.cond(unreadable(), t.literal(u"y"), t.literal(u"n"))},
        {"'1' ? ref : 'n'", t.cond(t.literal(u"1"), unreadable(), t.literal(u"n"))},
        {"'' ? 'y' : ref", t.cond(t.literal(u""), t.literal(u"y"), unreadable())},
        {"noDeps(ref)", noDeps},
        {"('a' +. ref) +. 'c'", t.op(kNodeConcat, t.op(kNodeConcat, t.literal(u"a"), unreadable()), t.literal(u"c"))},
    };
    for (const auto &c : failing) {
        xdomtest::clear_errors();
        Result r = evaluate(c.tree);
        EXPECT_EQ(r.status, -1) << c.name;
        EXPECT_EQ(r.text, "") << c.name;
        EXPECT_EQ(records(), expected) << c.name;
    }
    // Literals: the hint of the parent that asks for them, and a literal without text is empty.
    const struct {
        const char *name;
        ComputeNode *tree;
        int32_t hint;
        uint16_t type;
        const char *text;
    } literals[] = {
        {"'1' ? '7' : poison, as an integer", t.cond(t.literal(u"1"), t.literal(u"7"), t.poison()), kValueInteger,
         kValueInteger, "7"},
        {"'' ? poison : 'n', as a string", t.cond(t.literal(u""), t.poison(), t.literal(u"n")), kValueString,
         kValueString, "n"},
        {"noDeps('z'), as a string", nullptr, kValueString, kValueString, "z"},
        {"(no text) +. 'b'", t.op(kNodeConcat, t.literal(nullptr), t.literal(u"b")), 0, kValueString, "b"},
        {"'a' +. (no text)", t.op(kNodeConcat, t.literal(u"a"), t.literal(nullptr)), 0, kValueString, "a"},
        {"(no text) +. (no text)", t.op(kNodeConcat, t.literal(nullptr), t.literal(nullptr)), 0, kValueString, ""},
    };
    for (const auto &c : literals) {
        ComputeNode *tree = c.tree;
        if (!tree) {
            tree = t.make(kNodeNoDeps);
            tree->nodeps.expression = t.literal(u"z");
        }
        xdomtest::clear_errors();
        Result r = evaluate(tree, c.hint);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_TRUE(xdomtest::thread_errors().empty()) << c.name;
    }
}

// ---- the toggle notifier ----

struct ToggleNotifier : ::testing::Test {
    VQSObject notifier = nullptr;
    ToggleRecord *record = nullptr;
    void SetUp() override {
        xdomtest::clear_errors();
        ASSERT_EQ(XCUNewToggleNotifier(&notifier, &record), 0);
        ASSERT_NE(notifier, nullptr);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->flags, 0u);
        EXPECT_EQ(record->last, nullptr);
    }
    void TearDown() override { VQSObject_ReleaseRef(notifier); }
    void between(const char16_t *from, const char16_t *to) {
        if (from) record->from.text = cp_strdupW(from);
        if (to) record->to.text = cp_strdupW(to);
    }
    // The toggled bit after each notification.
    std::string run(std::initializer_list<const char16_t *> values) {
        std::string bits;
        for (const char16_t *v : values) {
            EXPECT_EQ(ComputeNotifier_NotifyW(notifier, nullptr, v), 0);
            bits += (record->flags & kToggled) ? '1' : '0';
        }
        return bits;
    }
};

TEST_F(ToggleNotifier, OneArgumentTogglesOnEveryChangeOfText) {
    EXPECT_EQ(run({u"a", u"a", u"b", u"b", u"a", u"1", u"1.0", u"1.0", u""}), "001011101");
    EXPECT_EQ(narrow(record->last), "");
}

TEST_F(ToggleNotifier, AFromValueAloneIsNotCompared) {
    between(u"a", nullptr);
    EXPECT_EQ(run({u"x", u"a", u"b", u"b"}), "0110");
}

TEST_F(ToggleNotifier, FromAndToTextsToggleOnThatChangeOnly) {
    between(u"a", u"b");
    EXPECT_EQ(run({u"b", u"a", u"b", u"b", u"a", u"c", u"b", u"a", u"b"}), "001000001");
}

TEST_F(ToggleNotifier, TheFirstNotificationTogglesWhenItEqualsBothFromAndTo) {
    between(u"a", u"a");
    EXPECT_EQ(run({u"a", u"a", u"b"}), "110");
}

TEST_F(ToggleNotifier, AFromTreeNeedsTheComputeForItsContext) {
    record->from.tree = ComputeNodeNew(kNodeString); // freed with the notifier
    record->flags |= kFromIsTree;
    between(nullptr, u"b");
    record->flags |= kToggled;
    EXPECT_NE(ComputeNotifier_NotifyW(notifier, nullptr, u"b"), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 107, 117517), nullptr);
    EXPECT_TRUE(record->flags & kToggled) << "a failed notification leaves the bit";
}

TEST_F(ToggleNotifier, AnObjectWithoutItsRecordFails) {
    ASSERT_EQ(VQSObject_SetDataW(notifier, kToggleNotifierClass, nullptr), 0);
    EXPECT_NE(ComputeNotifier_NotifyW(notifier, nullptr, u"x"), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118, 3706), nullptr);
    // Put it back so that the delete listener frees it.
    ASSERT_EQ(VQSObject_SetDataW(notifier, kToggleNotifierClass, record), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
