// The delegates over a fake node: both routes forward and hand back what the wrapped node
// answers; a missing wrapped node, one of another interface, and the slots left to the
// declaration.
#include <gtest/gtest.h>

#include <string>

#include "Document.h"
#include "Document_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "dom_ext.h"
#include "dom_fixture.h"
#include "capiruntime/skel/skel_frame.h"
#include "tamberly/cp_string.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

// Wraps a fake node, which fills four of Node's slots, in a DelegateNode and checks what comes
// back through the C functions or straight from a slot. The link between them is levelWords[1] of
// the delegate, which tests empty or repoint to provoke failures. The suite set-up registers the
// module's classes before the fake that derives from Node. Each test gets a fresh pair, and the
// tear-down cuts the link before releasing either object.
constexpr const char16_t *kFake = u"test.dom.FakeNode";
constexpr uint32_t kVersion = 0x01000300u;

// The fake node's answers, and what it was handed.
void *g_seenOut = reinterpret_cast<void *>(1);
int32_t fake_name(VQSObject, TBWChar **name) { return cp_replaceW(name, u"fake"); }
int32_t fake_type(VQSObject, uint16_t *type) {
    *type = 1;
    return 0;
}
// Notes the address it was handed and leaves the value alone, so a test can tell the caller's own
// pointer from a local one of the delegate.
int32_t fake_attached(VQSObject, int32_t *attached) {
    g_seenOut = attached;
    return 0;
}
// Returns 5, not the -1 that the name-check test expects, so this status would show if the
// delegate handed it back.
int32_t fake_check(VQSObject, const TBWChar *, int32_t *) { return 5; }

class Delegates : public DomCore {
  protected:
    static void SetUpTestSuite() {
        DomCore::SetUpTestSuite();
        // Must precede the registration below, which names Node as the base class.
        ASSERT_EQ(DOM_Init(registry()), 0);
        VQSProc slots[Node_SlotCount] = {};
        slots[Node_Slot_GetNodeName] = reinterpret_cast<VQSProc>(&fake_name);
        slots[Node_Slot_GetNodeType] = reinterpret_cast<VQSProc>(&fake_type);
        slots[Node_Slot_IsAttached] = reinterpret_cast<VQSProc>(&fake_attached);
        slots[Node_Slot_CheckLocalName] = reinterpret_cast<VQSProc>(&fake_check);
        // Two levels, of which index 1 is Node's: the fake replaces Node's slots and adds no level
        // of its own.
        tb::skel::Descriptor d(2);
        ASSERT_TRUE(d.set_level(1, slots, Node_SlotCount, Node_VERSION));
        ASSERT_EQ(VQSObject_RegisterClassW(kFake, kVersion, kVersion, u"com.Tamberly.dom.Node", Node_VERSION,
                                           tb::skel::kDeclarationFlags, d.get()),
                  0);
    }
    void SetUp() override {
        DomCore::SetUp();
        fake = VQSObject_AllocateObjectW(kFake, kVersion, -1, 0);
        ASSERT_NE(fake, nullptr);
        node = VQSObject_AllocateObjectW(u"com.Tamberly.dom.delegate.DelegateNode", kVersion, -1, 0);
        ASSERT_NE(node, nullptr) << dump();
        // No reference is taken for this pointer; the fixture keeps the fake alive for as long as
        // the delegate points to it.
        node->levelWords[1] = reinterpret_cast<uintptr_t>(fake);
        // Tests index the records from 0, so those of the set-up must go.
        g_records.clear();
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when either pointer may still be
        // null.
        if (node) {
            // Emptied before the release, so the delegate's last release finds no fake there and
            // the reference dropped below is still the fixture's.
            node->levelWords[1] = 0;
            VQSObject_ReleaseRef(node);
        }
        if (fake) VQSObject_ReleaseRef(fake);
        DomCore::TearDown();
    }
    VQSObject fake = nullptr, node = nullptr;
};

TEST_F(Delegates, BothRoutesAnswerAsTheWrappedNode) {
    uint16_t type = 0;
    ASSERT_EQ(Node_GetNodeType(node, &type), 0);
    EXPECT_EQ(type, 1);
    char *name = nullptr; // the narrow caller: converted by the C functions on both sides
    ASSERT_EQ(Node_GetNodeName(node, &name), 0);
    EXPECT_EQ(std::string(name ? name : "(null)"), "fake");
    cp_freeA(name);
    EXPECT_TRUE(g_records.empty()) << dump();
}

TEST_F(Delegates, MissingWrappedNode) {
    node->levelWords[1] = 0;
    uint16_t type = 7;
    EXPECT_EQ(Node_GetNodeType(node, &type), -1);
    EXPECT_EQ(type, 0xFFFF);
    // Fatal, because the lines below read records 0 and 1.
    ASSERT_GE(g_records.size(), 2u) << dump();
    EXPECT_EQ(g_records[0].location, 114420);
    EXPECT_EQ(g_records[0].message, 107);
    EXPECT_EQ(g_records[1].location, 3809);
    EXPECT_EQ(g_records[1].message, 118);
    // The inner call fails first, with 107; the delegate then adds its 118 with the inner status
    // -1 as the cause.
    EXPECT_EQ(g_records[1].cause, -1);
    g_records.clear();
    // The C-function route leaves the null node to the C function; the slot reports -1.
    TBWChar *name = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(Node_GetNodeNameW(node, &name), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(has(3806, 118)) << dump();
}

TEST_F(Delegates, WrappedObjectOfAnotherInterfaceIsNeverCalled) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", kVersion, -1, 0);
    ASSERT_NE(listener, nullptr);
    node->levelWords[1] = reinterpret_cast<uintptr_t>(listener);
    uint16_t type = 7;
    EXPECT_EQ(Node_GetNodeType(node, &type), -1);
    // An object of the wrong interface is reported just like a missing one: 107 under the same id.
    EXPECT_TRUE(has(114420, 107)) << dump();
    EXPECT_TRUE(has(3809, 118));
    g_records.clear();
    TBWChar *name = nullptr;
    EXPECT_EQ(Node_GetNodeNameW(node, &name), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(has(3806, 118)) << dump();
    // Relinked before the listener is released, so the delegate does not point to an object that
    // may be gone.
    node->levelWords[1] = reinterpret_cast<uintptr_t>(fake);
    VQSObject_ReleaseRef(listener);
}

TEST_F(Delegates, UntouchedOutReachesTheWrappedNodeAsGiven) {
    g_seenOut = reinterpret_cast<void *>(1);
    int32_t attached = 3;
    ASSERT_EQ(Node_IsAttached(node, &attached), 0);
    // Equal addresses show that the delegate passes on the caller's pointer and not one of its
    // own.
    EXPECT_EQ(g_seenOut, &attached);
    // Straight into the slot, a null out passes through untouched.
    auto slot = reinterpret_cast<Node_IsAttached_SlotW>(node->vepv->levels[1]->slots[Node_Slot_IsAttached]);
    EXPECT_EQ(slot(node, nullptr), 0);
    EXPECT_EQ(g_seenOut, nullptr);
}

TEST_F(Delegates, NameChecksReportUnimplementedAndSlotsLeftToTheDeclaration) {
    int32_t same = 0;
    EXPECT_EQ(Node_CheckLocalNameW(node, u"x", &same), -1);
    EXPECT_TRUE(has(6221, 144)) << dump();
    g_records.clear();
    // SetLocalName is not forwarded: the declaration's default body answers.
    EXPECT_EQ(Node_SetLocalNameW(node, u"x"), -1);
    EXPECT_TRUE(has(114482, 144)) << dump();
}

TEST_F(Delegates, DocumentDelegateChecksEveryOutBeforeForwarding) {
    VQSObject doc = VQSObject_AllocateObjectW(u"com.Tamberly.dom.delegate.DelegateDocument", kVersion, -1, 0);
    ASSERT_NE(doc, nullptr) << dump();
    // Index 2 is Document's level, above the root object's and Node's.
    auto table = doc->vepv->levels[2];
    auto getDoctype = reinterpret_cast<Document_GetDoctype_SlotW>(table->slots[Document_Slot_GetDoctype]);
    VQSObject doctype = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(getDoctype(doc, &doctype), -1);
    EXPECT_EQ(doctype, nullptr);
    // Nothing has been wrapped in this delegate, so the forwarded call fails and leaves two
    // records: its own, then the delegate's.
    ASSERT_EQ(g_records.size(), 2u) << dump();
    EXPECT_EQ(g_records[0].location, 115011);
    EXPECT_EQ(g_records[1].location, 3728);
    g_records.clear();
    auto performWork = reinterpret_cast<Document_PerformWork_SlotW>(table->slots[Document_Slot_PerformWork]);
    int32_t count = 0;
    // `count` is given but other pointers are null. A single record, under the delegate's id,
    // shows that the call stopped before forwarding; otherwise an inner record would come first,
    // as above.
    EXPECT_EQ(performWork(doc, u"work", nullptr, 0, nullptr, &count), -1);
    ASSERT_EQ(g_records.size(), 1u) << dump();
    EXPECT_EQ(g_records[0].location, 3765);
    EXPECT_EQ(g_records[0].message, 107);
    VQSObject_ReleaseRef(doc);
}

} // namespace
