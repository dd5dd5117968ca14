// The form nodes' pooled classes with the system started: a form node made and ended
// 100,000 times serves its uses from its class's pool, each use registering listeners of
// every object event through the API library's C functions, as a program or a bridge does
// where it takes the node. A use hears only its own listeners: they run once at its end,
// none at a later use's taking or end, and the heap in use stays flat. The form node of an
// item is made by ZFLCreateNode and ended by ZFLDestroy; the stand-alone node, which the
// function-call manager makes for every argument of a call, by the registry's allocation
// under its class name, as the manager makes it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "platform/instrumented.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"

namespace {

struct Heard {
    long activate = 0, inScope = 0, outOfScope = 0, passivate = 0, deleted = 0;
};
Heard g_heard;

int32_t heard_activate(VQSObject, uintptr_t) {
    ++g_heard.activate;
    return 0;
}
int32_t heard_in_scope(VQSObject, uintptr_t, AMArgsMap *) {
    ++g_heard.inScope;
    return 0;
}
int32_t heard_out_of_scope(VQSObject, uintptr_t) {
    ++g_heard.outOfScope;
    return 0;
}
int32_t heard_passivate(VQSObject, uintptr_t) {
    ++g_heard.passivate;
    return 0;
}
TBStatus heard_delete(VQSObject) {
    ++g_heard.deleted;
    return 0;
}

bool listen_for_one_use(VQSObject o) {
    for (int32_t after : {0, 1})
        if (VQSObject_RegisterActivateListenerW(o, &heard_activate, after, 0) != 0 ||
            VQSObject_RegisterInScopeListenerW(o, &heard_in_scope, after, 0) != 0 ||
            VQSObject_RegisterOutOfScopeListenerW(o, &heard_out_of_scope, after, 0) != 0 ||
            VQSObject_RegisterPassivateListenerW(o, &heard_passivate, after, 0) != 0 ||
            VQSObject_RegisterDeleteListenerW(o, &heard_delete, static_cast<int16_t>(after), 0) != 0)
            return false;
    return true;
}

using tb::platform::heap_in_use;

// The uses a check makes: 100,000 in a plain build, where the heap in use tells what the
// uses left. A sanitizer's build runs each use many times slower, and where its checker
// keeps freed memory aside the heap says nothing: there the listeners' rows, which need no
// more than a few thousand uses, are the check.
constexpr long kUses = tb::platform::kHeapInUseTells && tb::platform::kInstrumentedWaitScale == 1 ? 100000 : 2000;

// `make` makes a node (from its class's pool after the first use), `end` ends it.
void check_uses(const std::function<VQSObject()> &make, const std::function<void(VQSObject)> &end,
                long uses = kUses) {
    g_heard = {};
    constexpr long kWarm = 100;
    size_t before = 0;
    VQSObject first = nullptr;
    for (long use = 0; use < uses; ++use) {
        if (use == kWarm) before = heap_in_use();
        VQSObject o = make();
        ASSERT_NE(o, nullptr) << "use " << use;
        if (use == 0) first = o;
        ASSERT_EQ(o, first) << "use " << use << ": the pool gave another object";
        ASSERT_TRUE(listen_for_one_use(o)) << "use " << use;
        end(o);
        ASSERT_EQ(g_heard.outOfScope, 2 * (use + 1)) << "use " << use;
        ASSERT_EQ(g_heard.passivate, 2 * (use + 1)) << "use " << use << ": the node was not pooled, or heard more";
        ASSERT_EQ(g_heard.activate, 0) << "use " << use << ": an earlier use's activate listener ran";
        ASSERT_EQ(g_heard.inScope, 0) << "use " << use << ": an earlier use's in-scope listener ran";
        ASSERT_EQ(g_heard.deleted, 0) << "use " << use;
    }
    const size_t after = heap_in_use();
    if (tb::platform::kHeapInUseTells) {
        // Ten listener records a use would be over 3 MiB over 100,000 uses.
        EXPECT_LT(after, before + 16 * 1024) << "the heap grew by " << (after - before) << " bytes over "
                                             << (uses - kWarm) << " uses";
    }
}

// The form whose page the item checks make their nodes on: one form for the program, read
// at its first use and destroyed before the system shuts down, as a program that keeps a
// form open makes and ends items on it. The item's nodes are Xerces-C's, which the document
// gives back to itself (its released elements kept for its next ones, with their attributes
// released; system_document_heap.cpp shows each door that makes and ends them): the heap the
// uses leave is what the pooled objects and the document keep of them together.
using nctest::SampleFormPage;

TEST(NodeCompatPooledUses, AnItemsFormNodeKeepsNothingOfItsEarlierUses) {
    VQSObject page = SampleFormPage::page();
    ASSERT_NE(page, nullptr);
    check_uses(
        [&] {
            VQSObject made = nullptr;
            EXPECT_EQ(ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, "POOLED_USE", &made), 0);
            return made;
        },
        [](VQSObject node) { EXPECT_EQ(ZFLDestroy(node), 0); });
}

long g_accessEnds = 0;
TBStatus access_ended(VQSObject) {
    ++g_accessEnds;
    return 0;
}

// A program asks a form node for its property access object (its element's, which the
// element keeps as its one access object) and lets it go; the node ends, and its element
// with it into the element class's pool. The access object ends with the element's use, as
// it ends with an element that is freed: none is left behind with a use.
TEST(NodeCompatPooledUses, AFormNodesPropertyAccessEndsWithItsUse) {
    VQSObject page = SampleFormPage::page();
    ASSERT_NE(page, nullptr);
    g_accessEnds = 0;
    constexpr long kWarm = 100;
    size_t before = 0;
    VQSObject first = nullptr;
    for (long use = 0; use < kUses; ++use) {
        if (use == kWarm) before = heap_in_use();
        VQSObject node = nullptr;
        ASSERT_EQ(ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, "POOLED_USE", &node), 0);
        if (use == 0) first = node;
        ASSERT_EQ(node, first) << "use " << use << ": the pool gave another object";
        VQSObject access = nullptr;
        ASSERT_EQ(VQSObject_QueryInterfaceW(node, u"com.Tamberly.PropertyAccess", &access), 0) << "use " << use;
        ASSERT_NE(access, nullptr);
        ASSERT_EQ(VQSObject_RegisterDeleteListenerW(access, &access_ended, 0, 0), 0);
        ASSERT_EQ(VQSObject_ReleaseRef(access), 0);
        ASSERT_EQ(g_accessEnds, use) << "use " << use << ": the access object ended before its element";
        ASSERT_EQ(ZFLDestroy(node), 0);
        ASSERT_EQ(g_accessEnds, use + 1) << "use " << use << ": the access object outlived its node's use";
    }
    const size_t after = heap_in_use();
    if (tb::platform::kHeapInUseTells) {
        EXPECT_LT(after, before + 16 * 1024) << "the heap grew by " << (after - before) << " bytes over "
                                             << (kUses - kWarm) << " uses";
    }
}

TEST(NodeCompatPooledUses, AStandAloneFormNodeKeepsNothingOfItsEarlierUses) {
    check_uses([] { return VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, 0, 0); },
               [](VQSObject node) { EXPECT_EQ(VQSObject_ReleaseRef(node), 0); });
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // Torn down in the reverse order: the shared form ends before the system does.
    ::testing::AddGlobalTestEnvironment(new SampleFormPage);
    return RUN_ALL_TESTS();
}
