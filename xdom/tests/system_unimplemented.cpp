// The DOM functions whose header says the system does not carry them out answer so on the
// system's own objects (-1 with message 144), and the ones the header names instead work:
// a builder made by the load-and-save factory's C function reads a data pool, and no
// writer or input source is ever made.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DOMImplementationLS.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "system_dom.h"

using namespace xdomtest;

namespace {

// Checks both halves of a contract on live system objects: the calls the headers mark as not
// carried out must be refused, and their namesakes with a namespace argument must succeed. The
// fixture builds a fresh factory, builder, parsed document, element and attribute map for each
// test, so neither test depends on what the other did to the tree. The first test feeds a table of
// lambdas to one checker, which looks at the status, the out value and the thread's error records.
// The environment is registered by this initializer, before the tests run, and GoogleTest takes
// ownership of it.
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// The one attribute has a prefix and a namespace, so the same node can be asked for as "x:k" in
// the refused removal and as "urn:x" with "k" in the removal that works.
constexpr const char *kForm = "<r xmlns:x='urn:x'><a x:k='1'>text</a></r>";

// Each step in SetUp needs the object obtained by the step before it, hence the fatal assertions:
// when one fails, GoogleTest skips the test body, which uses these members unchecked.
class Unimplemented : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_DOM();
        Ref impl(implementation());
        ASSERT_NE(impl.o, nullptr);
        ASSERT_EQ(DOMImplementation_GetFeature(impl, "LS-Load", "3.0", factory.out()), 0);
        ASSERT_NE(factory.o, nullptr);
        ASSERT_EQ(DOMImplementationLS_CreateDOMBuilder(factory, 1, nullptr, builder.out()), 0);
        ASSERT_NE(builder.o, nullptr);
        parse_with(builder, kForm, parsed);
        ASSERT_EQ(parsed.status, 0);
        ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
        // Index 0 is the first element child of r, that is the a element holding x:k.
        element.o = element_at(root, {0});
        ASSERT_NE(element.o, nullptr);
        ASSERT_EQ(Node_GetAttributes(element, attributes.out()), 0);
        ASSERT_NE(attributes.o, nullptr);
    }
    Ref factory, builder, root, element, attributes;
    Result parsed;
};

// -1 and a record of message 144, every out left null.
void expect_refused(const char *name, const std::function<int32_t(VQSObject *)> &call) {
    SCOPED_TRACE(name);
    // Records left by an earlier call would otherwise satisfy the search for message 144 below.
    clear_errors();
    // Starts as its own address, a value that is certainly not null, so a null afterwards proves
    // that the call wrote it.
    VQSObject out = reinterpret_cast<VQSObject>(&out);
    EXPECT_EQ(call(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED), nullptr);
}

} // namespace

TEST_F(Unimplemented, EveryFunctionTheHeadersMarkAnswers144) {
    struct Case {
        const char *name;
        std::function<int32_t(VQSObject *)> call;
    };
    // Functions without an out parameter get theirs nulled by the lambda, so for them only the
    // status and the record are tested. The lambdas capture by reference and must run within this
    // test body.
    const std::vector<Case> cases = {
        {"DOMBuilder_ParseURI", [&](VQSObject *o) { return DOMBuilder_ParseURI(builder, "file:///r.xml", o); }},
        {"DOMBuilder_GetFilter", [&](VQSObject *o) { return DOMBuilder_GetFilter(builder, o); }},
        {"DOMBuilder_Abort", [&](VQSObject *o) { *o = nullptr; return DOMBuilder_Abort(builder); }},
        {"DOMImplementationLS_CreateDOMWriter", [&](VQSObject *o) { return DOMImplementationLS_CreateDOMWriter(factory, o); }},
        {"DOMImplementationLS_CreateDOMInputSource",
         [&](VQSObject *o) { return DOMImplementationLS_CreateDOMInputSource(factory, o); }},
        {"Element_SetAttribute", [&](VQSObject *o) { *o = nullptr; return Element_SetAttribute(element, "n", "v"); }},
        {"Element_SetAttributeNode", [&](VQSObject *o) { return Element_SetAttributeNode(element, nullptr, o); }},
        {"Element_GetElementsByTagName", [&](VQSObject *o) { return Element_GetElementsByTagName(element, "a", o); }},
        {"Document_CreateAttribute", [&](VQSObject *o) { return Document_CreateAttribute(parsed.document, "n", o); }},
        {"Document_GetElementsByTagName",
         [&](VQSObject *o) { return Document_GetElementsByTagName(parsed.document, "a", o); }},
        {"Document_GetConfig", [&](VQSObject *o) { return Document_GetConfig(parsed.document, o); }},
        {"Document_CreateEventListenerGroup",
         [&](VQSObject *o) { return Document_CreateEventListenerGroup(parsed.document, o); }},
        {"NamedNodeMap_SetNamedItem", [&](VQSObject *o) { return NamedNodeMap_SetNamedItem(attributes, nullptr, o); }},
        {"NamedNodeMap_RemoveNamedItem", [&](VQSObject *o) { return NamedNodeMap_RemoveNamedItem(attributes, "x:k", o); }},
        {"Node_GetFeature", [&](VQSObject *o) { return Node_GetFeature(element, "Core", "3.0", o); }},
        {"Element_GetSchemaTypeInfo", [&](VQSObject *o) { return Element_GetSchemaTypeInfo(element, o); }},
        {"Element_SetIdAttributeNS",
         [&](VQSObject *o) { *o = nullptr; return Element_SetIdAttributeNS(element, "urn:x", "k", 0); }},
        {"Node_SetLocalName", [&](VQSObject *o) { *o = nullptr; return Node_SetLocalName(element, "b"); }},
        {"Node_ChangeSigLockCount", [&](VQSObject *o) { *o = nullptr; return Node_ChangeSigLockCount(element, 1, 0, 0); }},
    };
    // The checks in expect_refused are not fatal, so one failing function does not hide the
    // results of those after it.
    for (const Case &c : cases) expect_refused(c.name, c.call);
}

TEST_F(Unimplemented, WhatTheHeadersNameInsteadWorks) {
    // Element_SetAttributeNS in place of Element_SetAttribute.
    ASSERT_EQ(Element_SetAttributeNS(element, nullptr, "n", "v"), 0);
    char *value = nullptr;
    ASSERT_EQ(Element_GetAttribute(element, "n", &value), 0);
    EXPECT_STREQ(value, "v");
    // The string returned through value belongs to the caller.
    cp_freeA(value);
    // Document_CreateAttributeNS in place of Document_CreateAttribute.
    Ref attribute;
    ASSERT_EQ(Document_CreateAttributeNS(parsed.document, nullptr, "m", attribute.out()), 0);
    EXPECT_NE(attribute.o, nullptr);
    // NamedNodeMap_RemoveNamedItemNS in place of NamedNodeMap_RemoveNamedItem.
    Ref removed;
    // The map was fetched in SetUp, before "n" was set on the element.
    ASSERT_EQ(NamedNodeMap_RemoveNamedItemNS(attributes, "urn:x", "k", removed.out()), 0);
    EXPECT_NE(removed.o, nullptr);
}
