// The simple node list: growth and order, duplicates, both reference states (a failed
// switch puts every node back), AddNodeList, out-of-range indexes (negative ones
// included) and reuse after passivation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TB_NODE_LIST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TB_NODE_LIST_LEAK_CHECK 1
#endif
#endif
#ifdef TB_NODE_LIST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "NodeList_impl.h"
#include "dom_fixture.h"
#include "dom_skels.h"
#include "simple_node_list.h"
#include "capiruntime/skel/skel_frame.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

constexpr const char16_t *kItem = u"test.dom.Item";
constexpr const char16_t *kStubborn = u"test.dom.Stubborn";
constexpr uint32_t kVersion = 0x01000300u;

// The stubborn node's reference slots fail while this is set; else they do the real work.
bool g_refuse = false;
VQSRefProc g_rootAddRef = nullptr, g_rootRelease = nullptr;
TBStatus stubborn_add(VQSObject o) { return g_refuse ? 7 : g_rootAddRef(o); }
TBStatus stubborn_release(VQSObject o) { return g_refuse ? 8 : g_rootRelease(o); }

class SimpleNodeList : public DomCore {
  protected:
    static void SetUpTestSuite() {
        DomCore::SetUpTestSuite();
        ASSERT_EQ(VQS_NodeList_RegisterClass(), 0);
        ASSERT_EQ(VQS_SimpleNodeList_RegisterClass(), 0);
        tb::skel::Descriptor plain(1);
        ASSERT_EQ(VQSObject_RegisterClassW(kItem, kVersion, kVersion, u"com.vexo.VQSObject", 0x02011300u,
                                           VQS_CLASS_COUNTED, plain.get()),
                  0);
        VQSObject probe = VQSObject_AllocateObjectW(kItem, kVersion, 0, 0);
        ASSERT_NE(probe, nullptr);
        g_rootAddRef = reinterpret_cast<VQSRefProc>(probe->vepv->levels[0]->slots[VQS_ROOT_ADD_REF]);
        g_rootRelease = reinterpret_cast<VQSRefProc>(probe->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF]);
        VQSObject_ReleaseRef(probe);
        VQSProc root[VQS_ROOT_SLOT_COUNT] = {};
        root[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&stubborn_add);
        root[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&stubborn_release);
        tb::skel::Descriptor own(1);
        ASSERT_TRUE(own.set_level(0, root, VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION));
        ASSERT_EQ(VQSObject_RegisterClassW(kStubborn, kVersion, kVersion, u"com.vexo.VQSObject", 0x02011300u,
                                           VQS_CLASS_COUNTED, own.get()),
                  0);
    }
    void SetUp() override {
        DomCore::SetUp();
        list = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, -1, 0);
        ASSERT_NE(list, nullptr) << dump();
    }
    void TearDown() override {
        g_refuse = false;
        if (list) VQSObject_ReleaseRef(list);
        for (VQSObject n : nodes) VQSObject_ReleaseRef(n);
        DomCore::TearDown();
    }
    VQSObject node(const char16_t *cls = kItem) {
        VQSObject n = VQSObject_AllocateObjectW(cls, kVersion, -1, 0);
        EXPECT_NE(n, nullptr);
        nodes.push_back(n);
        return n;
    }
    int32_t length() {
        int32_t n = -1;
        EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(list, &n), 0);
        return n;
    }
    // Item with its reference given back at once.
    VQSObject item(int32_t i) {
        VQSObject n = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(VQS_SIMPLENODELIST_ITEM(list, i, &n), 0);
        if (n) VQSObject_ReleaseRef(n);
        return n;
    }
    VQSObject list = nullptr;
    std::vector<VQSObject> nodes;
};

TEST_F(SimpleNodeList, FreshListIsEmpty) {
    EXPECT_EQ(length(), 0);
    EXPECT_EQ(item(0), nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(SimpleNodeList, IndexesOutsideTheListGiveNullAndSuccess) {
    VQSObject a = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    for (int32_t i : {-1, -2, INT32_MIN, 1, 2, INT32_MAX}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item(i), nullptr);
    }
    EXPECT_EQ(item(0), a);
    EXPECT_TRUE(g_records.empty()) << dump();
}

TEST_F(SimpleNodeList, KeepsInsertionOrderAndGrowsByDoubling) {
    VQSObject n[4] = {node(), node(), node(), node()};
    for (VQSObject x : n) ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, x), 0);
    EXPECT_EQ(length(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(item(i), n[i]);
    // One reference of the caller's, one of the list's.
    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 2);
}

TEST_F(SimpleNodeList, DuplicatesChangeNothing) {
    VQSObject a = node(), b = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    EXPECT_EQ(length(), 1);
    EXPECT_EQ(ref_count(a), 2);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, b), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, b), 0);
    EXPECT_EQ(length(), 2);
    EXPECT_EQ(ref_count(a), 2);
    EXPECT_EQ(ref_count(b), 2);
}

// A long list (past the size from which it keeps the set of its nodes): every node once, in
// the order of its first addition, whichever earlier node comes again, in both reference
// states, and after its reuse from the pool.
TEST_F(SimpleNodeList, DuplicatesOfALongListChangeNothing) {
    std::vector<VQSObject> n;
    for (int i = 0; i < 200; ++i) n.push_back(node());
    auto fill = [&](VQSObject l) {
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < 200; ++i) {
                // Each node added after every earlier one has come once more.
                ASSERT_EQ(VQS_SimpleNodeList_AddNode(l, n[static_cast<size_t>(i)]), 0);
                if (i > 0) ASSERT_EQ(VQS_SimpleNodeList_AddNode(l, n[static_cast<size_t>((i * 37) % i)]), 0);
            }
    };
    fill(list);
    EXPECT_EQ(length(), 200);
    for (int32_t i = 0; i < 200; ++i) EXPECT_EQ(item(i), n[static_cast<size_t>(i)]);
    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 2);
    // Not counting: the duplicates are given back just the same.
    VQSObject other = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, 0, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(other, -1), 0);
    fill(other);
    int32_t count = -1;
    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(other, &count), 0);
    EXPECT_EQ(count, 200);
    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 2);
    VQSObject_ReleaseRef(other);
    // Reused from the pool: empty, and its set of nodes gone with its nodes.
    VQSObject again = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, 0, 0);
    ASSERT_NE(again, nullptr);
    fill(again);
    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(again, &count), 0);
    EXPECT_EQ(count, 200);
    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 3);
    VQSObject_ReleaseRef(again);
    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 2);
    EXPECT_TRUE(g_records.empty()) << dump();
}

TEST_F(SimpleNodeList, SwitchingStatesAddsAndDropsOneReferencePerNode) {
    VQSObject a = node(), b = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, b), 0);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, -1), 0);
    EXPECT_EQ(ref_count(a), 1);
    EXPECT_EQ(ref_count(b), 1);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, 5), 0); // still not counting
    EXPECT_EQ(ref_count(a), 1);
    // Not counting: adding leaves every count as it was.
    VQSObject c = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, c), 0);
    EXPECT_EQ(ref_count(c), 1);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, 0), 0);
    for (VQSObject x : {a, b, c}) EXPECT_EQ(ref_count(x), 2);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, 0), 0);
    EXPECT_EQ(ref_count(a), 2);
}

TEST_F(SimpleNodeList, FailedSwitchPutsEveryNodeBack) {
    VQSObject a = node(), b = node(), s = node(kStubborn);
    for (VQSObject x : {a, b, s}) ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, x), 0);
    g_refuse = true;
    EXPECT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, -1), -1);
    EXPECT_TRUE(has(3470, 118));
    g_refuse = false;
    // a and b were released before the stubborn node failed: they hold the list's
    // reference again, and the list still counts.
    EXPECT_EQ(ref_count(a), 2);
    EXPECT_EQ(ref_count(b), 2);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, -1), 0);
    EXPECT_EQ(ref_count(a), 1);

    // The other way: adding references fails at the stubborn node.
    g_refuse = true;
    EXPECT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, 0), 7);
    g_refuse = false;
    EXPECT_EQ(ref_count(a), 1);
    EXPECT_EQ(ref_count(b), 1);
}

TEST_F(SimpleNodeList, AddNodeListCopiesAnotherListAndIgnoresItself) {
    VQSObject other = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, -1, 0);
    ASSERT_NE(other, nullptr);
    VQSObject a = node(), b = node(), c = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(other, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(other, b), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, c), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(list, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNodeList(list, other), 0);
    EXPECT_EQ(length(), 3);
    EXPECT_EQ(item(2), b);
    EXPECT_EQ(ref_count(a), 3); // the caller, both lists
    ASSERT_EQ(VQS_SimpleNodeList_AddNodeList(list, list), 0);
    EXPECT_EQ(length(), 3);
    EXPECT_EQ(ref_count(a), 3);
    EXPECT_EQ(VQS_SimpleNodeList_AddNodeList(list, nullptr), 0);
    // Not counting: the copied nodes keep their counts.
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(list, -1), 0);
    VQSObject d = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(other, d), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNodeList(list, other), 0);
    EXPECT_EQ(ref_count(d), 2);
    VQSObject_ReleaseRef(other);
    EXPECT_EQ(ref_count(d), 1);
}

TEST_F(SimpleNodeList, AddNodeListRefusesAnObjectWithoutNodeList) {
    VQSObject notAList = node();
    EXPECT_EQ(VQS_SimpleNodeList_AddNodeList(list, notAList), -1);
    EXPECT_TRUE(has(117813, 107));
    EXPECT_EQ(length(), 0);
}

TEST_F(SimpleNodeList, NullArgumentsAreRefused) {
    VQSObject out = reinterpret_cast<VQSObject>(1);
    int32_t n = 0;
    EXPECT_EQ(VQS_SIMPLENODELIST_ITEM(nullptr, 0, &out), -1);
    EXPECT_EQ(VQS_SIMPLENODELIST_ITEM(list, 0, nullptr), -1);
    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(list, nullptr), -1);
    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(nullptr, &n), -1);
    EXPECT_EQ(VQS_SimpleNodeList_AddNode(list, nullptr), -1);
    EXPECT_EQ(VQS_SimpleNodeList_SetRefCountingState(nullptr, 0), -1);
    for (int32_t loc : {2697, 2698, 117810, 3470}) EXPECT_TRUE(has(loc, 107)) << loc;
}

// A list that grew past the size from which it keeps the set of its nodes gives that set
// back with its nodes however it ends: released into the class's pool (shared tables),
// released with tables of its own, or deleted; in both reference states. The set is the
// list's own memory, which only the leak checker sees lost: in the sanitizers' build (CI's
// AddressSanitizer stage runs every case with leak detection on) the case asks for the
// check itself before it ends, so a set left behind fails it by name.
TEST_F(SimpleNodeList, ALongListGivesItsSetOfNodesBackHoweverItEnds) {
    std::vector<VQSObject> n;
    for (int i = 0; i < 40; ++i) n.push_back(node());
    int ended = 0;
    for (int16_t mode : {int16_t{0}, int16_t{-1}})
        for (bool remove : {false, true})
            for (int32_t counting : {0, -1})
                for (int32_t count : {17, 40}) {
                    SCOPED_TRACE("mode " + std::to_string(mode) + (remove ? " deleted" : " released") +
                                 " counting " + std::to_string(counting) + " nodes " + std::to_string(count));
                    VQSObject l = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, mode, 0);
                    ASSERT_NE(l, nullptr);
                    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(l, counting), 0);
                    for (int32_t i = 0; i < count; ++i)
                        ASSERT_EQ(VQS_SimpleNodeList_AddNode(l, n[static_cast<size_t>(i)]), 0);
                    int32_t length = -1;
                    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(l, &length), 0);
                    EXPECT_EQ(length, count);
                    EXPECT_EQ(ref_count(n[0]), counting == 0 ? 2 : 1);
                    if (remove) ASSERT_EQ(VQSObject_DeleteObject(l), 0);
                    else VQSObject_ReleaseRef(l);
                    for (VQSObject x : n) EXPECT_EQ(ref_count(x), 1);
                    ++ended;
                }
    EXPECT_EQ(ended, 16);
    EXPECT_TRUE(g_records.empty()) << dump();
#ifdef TB_NODE_LIST_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory of the ended lists was not given back";
#endif
}

TEST_F(SimpleNodeList, ReleasedListIsReusedEmptyAndCounting) {
    VQSObject pooled = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, 0, 0);
    ASSERT_NE(pooled, nullptr);
    VQSObject a = node(), b = node();
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(pooled, a), 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(pooled, b), 0);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(pooled, -1), 0);
    ASSERT_EQ(VQS_SimpleNodeList_SetRefCountingState(pooled, 0), 0);
    VQSObject_ReleaseRef(pooled);
    EXPECT_EQ(ref_count(a), 1);
    EXPECT_EQ(ref_count(b), 1);
    VQSObject again = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kVersion, 0, 0);
    ASSERT_NE(again, nullptr);
    int32_t n = -1;
    EXPECT_EQ(VQS_SIMPLENODELIST_GETLENGTH(again, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(VQS_SimpleNodeList_AddNode(again, a), 0);
    EXPECT_EQ(ref_count(a), 2); // counting again
    VQSObject_ReleaseRef(again);
    EXPECT_EQ(ref_count(a), 1);
}

} // namespace
