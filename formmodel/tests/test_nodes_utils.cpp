// The object-model utilities: DOM node ↔ form node both ways, the form node's life with its
// DOM node, object-model nodes by factory, and the form-node functions of the pipeline.
#include "NodeFactory.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "nodes_fixture.h"
#include "core_internals.h"
#include "support/nodes_util.h"
#include "tamberly/form_globals.h"

using namespace nodestest;
using tb::formmodel::convert_to_form_node;
using tb::formmodel::convert_to_node;

namespace {

class OMUtilsTest : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        ASSERT_EQ(VQS_OMUtils_RunOnStartup(), 0);
        ASSERT_EQ(OMUtils_GetSingleton(&utils), 0);
        ASSERT_NE(utils, nullptr);
    }
    void TearDown() override {
        VQSObject_ReleaseRef(utils);
        NodesTest::TearDown();
    }
    VQSObject utils = nullptr;
};

TEST_F(OMUtilsTest, ConvertsBothWaysAndKeepsOneFormNodePerDOMNode) {
    VQSObject node = make_node(kXFDL, u"field");
    VQSObject formNode = nullptr, again = nullptr, back = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodePByObject(utils, node, &formNode), 0);
    ASSERT_NE(formNode, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(formNode, tb::formmodel::kFormNodeClass), 0);
    // The DOM node owns the form node: a second conversion finds the same one, and the
    // caller holds nothing to give back.
    ASSERT_EQ(OMUtils_ConvertToFormNodePByObject(utils, node, &again), 0);
    EXPECT_EQ(again, formNode);
    EXPECT_EQ(refs(formNode), 1);
    ASSERT_EQ(OMUtils_ConvertToNodeByObject(utils, formNode, &back), 0);
    EXPECT_EQ(back, node);
    VQSObject_ReleaseRef(back);
    // The record begins with the DOM node's address.
    void *data = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(formNode, tb::formmodel::kFormNodeClass, &data), 0);
    EXPECT_EQ(static_cast<tb::formmodel::FormNodeRecord *>(data)->domNode, node);

    VQSObject none = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(OMUtils_ConvertToFormNodePByObject(utils, nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(OMUtils_ConvertToFormNodePByObject(utils, node, nullptr), -1);
}

// A form node that someone still holds when its DOM node is deleted forgets the node and
// loses only the DOM's reference; it is not destroyed under its holder.
TEST_F(OMUtilsTest, DeletedDOMNodeLeavesAHeldFormNodeStandingForNothing) {
    VQSObject node = make_node(kXFDL, u"field");
    VQSObject formNode = nullptr;
    ASSERT_EQ(convert_to_form_node(node, &formNode), 0);
    ASSERT_EQ(VQSObject_AddRef(formNode), 0); // a holder of its own
    ASSERT_EQ(refs(formNode), 2);
    delete_node(node);
    EXPECT_EQ(refs(formNode), 1);
    VQSObject back = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(convert_to_node(formNode, &back), 0);
    EXPECT_EQ(back, nullptr);
    // The DOM node makes a new form node should it be asked again.
    VQSObject fresh = nullptr;
    ASSERT_EQ(convert_to_form_node(node, &fresh), 0);
    EXPECT_NE(fresh, nullptr);
    EXPECT_NE(fresh, formNode);
    EXPECT_EQ(VQSObject_ReleaseRef(formNode), 0);
}

TEST_F(OMUtilsTest, XFDLVersionOfANamespace) {
    struct Case {
        const char16_t *uri;
        int32_t version;
    } cases[] = {
        {u"http://www.tamberly.example/XFDL/6.5", 0x06050300},
        {u"http://www.tamberly.example/XFDL/6.1", 0x06010300},
        {u"http://www.tamberly.example/XFDL/6.5/", 0},
        {u"urn:not-a-form", 0},
    };
    for (const Case &c : cases) {
        int32_t v = -7;
        EXPECT_EQ(OMUtils_GetXFDLVersionWByObject(utils, c.uri, &v), 0);
        EXPECT_EQ(v, c.version);
    }
    EXPECT_EQ(OMUtils_GetXFDLVersionWByObject(utils, kXFDL, nullptr), -1);
}

TEST_F(OMUtilsTest, ParseNodeMakesTheFactorysClassOrNothing) {
    ASSERT_NO_FATAL_FAILURE(start_manager());
    VQSObject factory = VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.StandardNodeFactory", kVersion, 0, 0);
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(NodeFactory_SetNodeClassW(factory, u"com.Tamberly.formmodel.StandardOMNode", kVersion), 0);
    g_factories[u"field"] = factory;

    VQSObject field = make_node(kXFDL, u"field"), other = make_node(kXFDL, u"label");
    VQSObject om = nullptr, dom = nullptr;
    ASSERT_EQ(OMUtils_ParseNodeByObject(utils, field, &om), 0);
    ASSERT_NE(om, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(om, u"com.Tamberly.formmodel.StandardOMNode"), 0);
    ASSERT_EQ(OMNode_GetDOMNode(om, &dom), 0);
    EXPECT_EQ(dom, field);
    VQSObject_ReleaseRef(dom);
    VQSObject_ReleaseRef(om);

    VQSObject none = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(OMUtils_ParseNodeByObject(utils, other, &none), 0);
    EXPECT_EQ(none, nullptr);
}

// The form-node functions of the reading pipeline, over the stand-in class.
TEST_F(OMUtilsTest, TopNodeIsTheRootsFormNode) {
    VQSObject root = nullptr;
    VQSObject doc = make_document(&root);
    (void)doc;
    VQSObject item = child(root, u"page");
    VQSObject itemForm = nullptr, rootForm = nullptr;
    ASSERT_EQ(convert_to_form_node(item, &itemForm), 0);
    ASSERT_EQ(convert_to_form_node(root, &rootForm), 0);
    EXPECT_EQ(tb::formmodel::ZFLGetTopNode(itemForm), rootForm);
    EXPECT_EQ(tb::formmodel::ZFLGetTopNode(rootForm), rootForm);
    EXPECT_EQ(tb::formmodel::ZFLGetTopNode(nullptr), nullptr);
}

} // namespace

namespace {

TBFormGlobals g_globals{};

int32_t fake_globals(void *, void **out) {
    *out = &g_globals;
    return 0;
}

// Until the form-node layer verifies signatures, every listed signature is marked not
// valid (32) and none is ever reported valid.
TEST_F(OMUtilsTest, VerificationMarksEverySignatureNotValid) {
    VQSObject api = nullptr;
    int16_t match = -1;
    ASSERT_EQ(VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.vexo.VQS_API", tb::core::kProcedureTableVersion, 0,
                                  nullptr, 0, &match, &api),
              0);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(tb::core::VQSCoreSetProcedure(api, 697, reinterpret_cast<intptr_t>(&fake_globals), 0), 0);
    SignatureEntry signatures[2] = {{0, nullptr, 0, -1, nullptr}, {0x4, nullptr, 0, -1, nullptr}};
    g_globals = {};
    g_globals.signatureCount = 2;
    g_globals.signatureCapacity = 2;
    g_globals.signatures = signatures;

    VQSObject root = nullptr;
    make_document(&root);
    VQSObject rootForm = nullptr;
    ASSERT_EQ(convert_to_form_node(root, &rootForm), 0);
    int32_t result = 5;
    EXPECT_EQ(tb::formmodel::ZFLVerifyAllSignaturesAndLock(rootForm, -1, 0, &result), 0);
    EXPECT_EQ(result, -1);
    for (const SignatureEntry &s : signatures) EXPECT_EQ(s.state, 32u);
    EXPECT_EQ(signatures[1].flags, 0x4u);

    g_globals.signatureCount = 0;
    EXPECT_EQ(tb::formmodel::ZFLVerifyAllSignaturesAndLock(rootForm, -1, 0, &result), 0);
    EXPECT_EQ(result, 0);
    tb::core::refill_procedure_table_for_tests();
    VQSObject_ReleaseRef(api);
}

} // namespace
