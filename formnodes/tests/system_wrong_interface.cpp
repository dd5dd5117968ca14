// A C function called on an object of another interface: the object's table of the
// function's level holds another interface's methods, so the function refuses the object
// (message 107, a text naming the interface it needs and the object's class) and calls
// nothing. One row per family: the DOM core and load-and-save, the forms library, the
// object model.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Container.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace {

using namespace nctest;

// The class of an object as the object system names it.
std::string class_of(VQSObject object) {
    char *name = nullptr;
    uint32_t version = 0;
    EXPECT_EQ(VQSObject_GetObjectClass(object, &name, &version), 0);
    std::string s = name ? name : "";
    cp_freeA(name);
    return s;
}

TEST(WrongInterface, EachFamilyRefusesAnObjectOfAnotherInterface) {
    VQSObject registry = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&registry), 0);
    ASSERT_NE(registry, nullptr);
    VQSObject impl = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, "XML 1.0 LS 3.0", &impl), 0);
    ASSERT_NE(impl, nullptr);
    const std::string sample = source_path("examples/forms/sample.xfdl");
    VQSObject form = ZFLReadForm(sample.c_str(), 0);
    ASSERT_NE(form, nullptr);
    ZEClearError(0);

    const struct Case {
        const char *what;
        VQSObject object;
        std::function<bool(VQSObject)> fails; // true when the call failed and left its out empty
        const char *function, *needs;
    } cases[] = {
        {"a builder asked of a DOM implementation", impl,
         [](VQSObject o) {
             VQSObject builder = nullptr;
             return DOMImplementationLS_CreateDOMBuilder(o, 1, nullptr, &builder) != 0 && !builder;
         },
         "DOMImplementationLS_CreateDOMBuilder", "com.Tamberly.dom.ls.DOMImplementationLS"},
        {"a node type asked of the registry", registry,
         [](VQSObject o) {
             uint16_t type = 1;
             return Node_GetNodeType(o, &type) != 0 && type == 0xFFFF;
         },
         "Node_GetNodeType", "com.Tamberly.dom.Node"},
        {"a document element asked of a form node", form,
         [](VQSObject o) {
             VQSObject element = nullptr;
             return Document_GetDocumentElement(o, &element) != 0 && !element;
         },
         "Document_GetDocumentElement", "com.Tamberly.dom.Document"},
        {"a form-node function on a DOM implementation", impl,
         [](VQSObject o) { return ZFLGetChildren(o) == nullptr; }, "ZFLGetChildren", "com.vexo.xfdl.formNodeP"},
        {"an object-model function on the registry", registry,
         [](VQSObject o) {
             VQSObject *elements = nullptr;
             int32_t count = 1;
             return Container_GetElementsByListName(o, "items", &elements, &count) != 0 && !elements && count == 0;
         },
         "Container_GetElementsByListName", "com.Tamberly.formmodel.Container"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fails(c.object));
        const LastError last = last_error();
        EXPECT_EQ(last.message, TB_MSG_INVALID_PARAMETERS);
        for (const std::string &s : {std::string(c.function), std::string(c.needs), class_of(c.object)})
            EXPECT_NE(last.text.find(s), std::string::npos) << "no \"" << s << "\" in: " << last.text;
    }
    // Each object still answers the functions of its own interfaces.
    EXPECT_NE(ZFLGetChildren(form), nullptr);
    int32_t supported = -1;
    EXPECT_EQ(DOMImplementation_HasFeature(impl, "XML", "1.0", &supported), 0);
    EXPECT_EQ(supported, 0);
    VQSObject another = nullptr;
    EXPECT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, "XML 1.0", &another), 0);
    EXPECT_NE(another, nullptr);
    if (another) VQSObject_ReleaseRef(another);
    ZFLDestroy(form);
    VQSObject_ReleaseRef(impl);
    VQSObject_ReleaseRef(registry);
}

// The named values of tamberly/formnode_constants.h are the values the system answers.
TEST(NamedValues, TheSystemAnswersTheNamedValues) {
    EXPECT_EQ(VQSGetRunningState(), VQS_STATE_RUNNING);
    const std::string sample = source_path("examples/forms/sample.xfdl");
    VQSObject form = ZFLReadForm(sample.c_str(), 0);
    ASSERT_NE(form, nullptr);
    VQSObject page = ZFLGetChildren(form);
    VQSObject item = ZFLDereference(form, "PAGE1.NAME", 0, ZFL_REFERENCE_ITEM);
    VQSObject option = ZFLDereference(form, "PAGE1.NAME.value", 0, ZFL_REFERENCE_OPTION);
    ASSERT_TRUE(page && item && option);
    const struct {
        VQSObject node;
        uint32_t kind;
    } kinds[] = {{form, ZFL_NODE_FORM}, {page, ZFL_NODE_PAGE}, {item, ZFL_NODE_ITEM}, {option, ZFL_NODE_OPTION}};
    for (const auto &k : kinds) {
        uint32_t kind = 0;
        EXPECT_EQ(ZFLGetNodeType(k.node, &kind), 0);
        EXPECT_EQ(kind, k.kind);
    }
    // The DOM side of the form: its element, its document and a text below an option.
    VQSObject element = nullptr, document = nullptr;
    ASSERT_EQ(OMUtils_ConvertToNode(form, &element), 0);
    ASSERT_NE(element, nullptr);
    uint16_t type = 0;
    EXPECT_EQ(Node_GetNodeType(element, &type), 0);
    EXPECT_EQ(type, DOM_ELEMENT_NODE);
    ASSERT_EQ(Node_GetOwnerDocument(element, &document), 0);
    EXPECT_EQ(Node_GetNodeType(document, &type), 0);
    EXPECT_EQ(type, DOM_DOCUMENT_NODE);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(element);
    // A builder made in the named mode by the load-and-save factory's own C function.
    VQSObject registry = nullptr, impl = nullptr, factory = nullptr, builder = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&registry), 0);
    ASSERT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, "LS", &impl), 0);
    ASSERT_EQ(DOMImplementation_GetFeature(impl, "LS-Load", "3.0", &factory), 0);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(DOMImplementationLS_CreateDOMBuilder(factory, DOM_BUILDER_MODE_SYNCHRONOUS, nullptr, &builder), 0);
    EXPECT_NE(builder, nullptr);
    for (VQSObject o : {builder, factory, impl, registry})
        if (o) VQSObject_ReleaseRef(o);
    ZFLDestroy(form);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
