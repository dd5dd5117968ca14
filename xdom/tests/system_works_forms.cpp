// Document works on forms read through the object model, with the system started: the
// duplicate is a form of its own (namespace, encodings, compute state and read flags of the
// source), holds the same nodes, and changes on either side leave the other as it was; a
// lock run suspends running computes only for its walk.
#include <gtest/gtest.h>

#include <string>

#include "Document.h"
#include "ObjectModelManager.h"
#include "system_dom.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// The tree below a node through the C functions: type, name and value of every node.
std::string dump(VQSObject node) {
    std::string out;
    VQSObject child = nullptr;
    Node_GetFirstChild(node, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        TBWChar *name = nullptr, *value = nullptr;
        Node_GetNodeNameW(child, &name);
        Node_GetNodeValueW(child, &value);
        out += std::to_string(type) + ":" + take(name) + "=" + take(value) + "(" + dump(child) + ")";
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return out;
}

std::string text_of(int32_t (*get)(VQSObject, TBWChar **), VQSObject o) {
    TBWChar *s = nullptr;
    get(o, &s);
    return take(s);
}

const TBFormGlobals *globals_of(VQSObject document) {
    void *g = nullptr;
    return FormModel_GetGlobals(document, &g) == 0 ? static_cast<const TBFormGlobals *>(g) : nullptr;
}

const std::string kForm = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!--before-->\n"
                          "<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5'>"
                          "<globalpage sid='global'><global sid='global'/></globalpage>"
                          "<page sid='P'><global sid='global'/><field sid='F'><value>caf\xE9</value></field>"
                          "</page></XFDL>\n<?after done?>";

TEST(DuplicateForm, TheCopyIsAFormOfItsOwn) {
    NEED_DOM();
    Ref manager;
    ASSERT_EQ(ObjectModelManager_GetSingleton(manager.out()), 0);
    struct Case {
        const char *name;
        uint32_t readFlags;
    } cases[] = {{"read without computes", 0x2}, {"read with computes", 0x0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQSObject pool = make_pool(kForm);
        ASSERT_NE(pool, nullptr);
        Ref root, source;
        ASSERT_EQ(ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", c.readFlags, root.out()),
                  0);
        DPClose(&pool);
        ASSERT_EQ(Node_GetOwnerDocument(root, source.out()), 0);

        VQSObject *results = nullptr;
        int32_t count = 0;
        ASSERT_EQ(Document_PerformWorkW(source, u"DuplicateForm", nullptr, 0, &results, &count), 0);
        ASSERT_EQ(count, 1);
        Ref copy;
        ASSERT_EQ(VQUDGetInterface(results[0], copy.out()), 0);
        VQSObject_ReleaseRefListW(results, count);
        ASSERT_NE(copy.o, nullptr);
        ASSERT_NE(copy.o, source.o);

        const std::string before = dump(source);
        EXPECT_EQ(dump(copy), before);
        EXPECT_NE(before.find("caf\xC3\xA9"), std::string::npos);
        EXPECT_EQ(text_of(&Document_GetEncodingW, copy), "ISO-8859-1");
        EXPECT_EQ(text_of(&Document_GetActualEncodingW, copy), text_of(&Document_GetActualEncodingW, source));
        Ref copyRoot;
        ASSERT_EQ(Document_GetDocumentElement(copy, copyRoot.out()), 0);
        EXPECT_EQ(text_of(&Node_GetNamespaceURIW, copyRoot), TB_NAMESPACE_BASE_URI "/XFDL/6.5");
        const TBFormGlobals *from = globals_of(source), *to = globals_of(copy);
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        EXPECT_NE(from, to);
        EXPECT_EQ(to->computeState, from->computeState);
        EXPECT_EQ(to->readFlags, from->readFlags);

        // Changes on either side stay there.
        Ref copyValue(element_at(copyRoot, {1, 1, 0})), sourceValue(element_at(root, {1, 1, 0}));
        ASSERT_NE(copyValue.o, nullptr);
        ASSERT_NE(sourceValue.o, nullptr);
        Ref copyText, sourceText;
        ASSERT_EQ(Node_GetFirstChild(copyValue, copyText.out()), 0);
        ASSERT_EQ(Node_GetFirstChild(sourceValue, sourceText.out()), 0);
        ASSERT_EQ(Node_SetNodeValueW(copyText, u"changed in the copy"), 0);
        EXPECT_EQ(dump(source), before);
        ASSERT_EQ(Node_SetNodeValueW(sourceText, u"changed in the source"), 0);
        EXPECT_EQ(text_of(&Node_GetNodeValueW, copyText), "changed in the copy");
        EXPECT_EQ(text_of(&Node_GetNodeValueW, sourceText), "changed in the source");
    }
}

} // namespace

namespace {

// A lock run on a form whose computes run suspends them for the walk and leaves them
// running afterwards; the covered nodes carry the signature's bit.
TEST(SignatureLocksOfAReadForm, ComputesRunAgainAfterTheWalk) {
    NEED_DOM();
    Ref manager;
    ASSERT_EQ(ObjectModelManager_GetSingleton(manager.out()), 0);
    VQSObject pool = make_pool(kForm);
    ASSERT_NE(pool, nullptr);
    Ref root, document;
    ASSERT_EQ(ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", 0x0, root.out()), 0);
    DPClose(&pool);
    ASSERT_EQ(Node_GetOwnerDocument(root, document.out()), 0);
    const TBFormGlobals *g = globals_of(document);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->computeState, TB_COMPUTE_RUNNING);

    Ref signature(element_at(root, {1, 1})); // stands in for the signature item
    ASSERT_NE(signature.o, nullptr);
    Ref values[4];
    VQSObject args[4];
    for (int i = 0; i < 4; ++i) {
        values[i].o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
        ASSERT_NE(values[i].o, nullptr);
        args[i] = values[i].o;
    }
    ASSERT_EQ(VQUDSetInterface(args[0], signature), 0);
    ASSERT_EQ(VQUDSetLong(args[1], 0x7), 0);
    ASSERT_EQ(VQUDSetLong(args[2], 0), 0);
    ASSERT_EQ(VQUDSetLong(args[3], 2), 0);
    VQSObject *results = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Document_PerformWorkW(document, u"ApplySignatureLocks", args, 4, &results, &count), 0);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(g->computeState, TB_COMPUTE_RUNNING);
    // The global item of the page is covered; the stand-in signature item is not.
    Ref global(element_at(root, {1, 0}));
    ASSERT_NE(global.o, nullptr);
    EXPECT_NE(global.o, signature.o);
    int32_t locked = -2, lockedSignature = -2;
    // Every signature counted (the form's own mask is empty): the global item is locked,
    // the stand-in signature item is not.
    EXPECT_EQ(Node_CheckSignatureStatus(global, 1u, nullptr, 0, &locked), 0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(Node_CheckSignatureStatus(signature, 1u, nullptr, 0, &lockedSignature), 0);
    EXPECT_EQ(lockedSignature, -1);
}

} // namespace
