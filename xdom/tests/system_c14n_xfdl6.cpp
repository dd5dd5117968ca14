// The XFDL 6 canonical writers through the canonicalizer classes of the started system:
// a part of a form written alone declares on its first element the namespaces it uses
// from above (found by the document work), 6.0 declares none, the W3C identifier
// declares every namespace in scope; "TransientValue" replaces an element's content in
// the 6.2 form only; the 6.0 diagnostic output names the form's signatures and the ones
// that lock each node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Canonicalizer.h"
#include "Document.h"
#include "ObjectModelManager.h"
#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "system_dom.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

#define XFDL_NS TB_NAMESPACE_BASE_URI "/XFDL/6.2"
#define XFDL_C14N u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/"
#define W3C_C14N u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315"

constexpr char kForm[] = "<XFDL xmlns=\"" XFDL_NS "\" xmlns:custom=\"" TB_XFDL_CUSTOM_NAMESPACE
                         "\" xmlns:unused=\"urn:unused\" version=\"6.2\">"
                         "<page sid=\"P\"><field sid=\"F\"><value>v &amp; w</value>"
                         "<custom:note custom:kind=\"k\">n</custom:note></field></page></XFDL>";

class CanonicalPart : public ParsedFormTest {
  protected:
    CanonicalPart() : ParsedFormTest(kForm) {}

    // The bytes the class writes for the node under the URI.
    std::string write(const char16_t *className, VQSObject node, const char16_t *uri) {
        Ref canonicalizer(VQSObject_AllocateObjectW(className, 0x01000300u, -1, 0));
        EXPECT_NE(canonicalizer.o, nullptr);
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        EXPECT_NE(pool, nullptr);
        EXPECT_EQ(Canonicalizer_WriteDOMW(canonicalizer, node, pool, uri, nullptr, 0, nullptr), 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
        zt_free(buffer);
        return bytes;
    }
};

constexpr const char16_t *k60 = u"com.Tamberly.parsers.xfdl60.XFDL60Canonicalizer";
constexpr const char16_t *k61 = u"com.Tamberly.parsers.xfdl61.XFDL61Canonicalizer";
constexpr const char16_t *k62 = u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer";

TEST_F(CanonicalPart, InheritedNamespacesByVersion) {
    Ref field(at({0, 0}));
    ASSERT_NE(field.o, nullptr);
    const std::string content = "<value>v &amp; w</value><custom:note custom:kind=\"k\">n</custom:note></field>";
    EXPECT_EQ(write(k62, field, XFDL_C14N "6.2"),
              "<field xmlns=\"" XFDL_NS "\" xmlns:custom=\"" TB_XFDL_CUSTOM_NAMESPACE "\" sid=\"F\">" + content);
    EXPECT_EQ(write(k61, field, XFDL_C14N "6.1"),
              "<field xmlns=\"" XFDL_NS "\" xmlns:custom=\"" TB_XFDL_CUSTOM_NAMESPACE "\" sid=\"F\">" + content);
    EXPECT_EQ(write(k60, field, XFDL_C14N "6.0"), "<field sid=\"F\">" + content);
    // W3C Canonical XML declares every namespace in scope on the apex.
    EXPECT_EQ(write(k62, field, W3C_C14N),
              "<field xmlns=\"" XFDL_NS "\" xmlns:custom=\"" TB_XFDL_CUSTOM_NAMESPACE
              "\" xmlns:unused=\"urn:unused\" sid=\"F\">" + content);
    // The whole form: the document with its declarations as they stand.
    EXPECT_EQ(write(k62, root, XFDL_C14N "6.2"),
              "<XFDL xmlns=\"" XFDL_NS "\" xmlns:custom=\"" TB_XFDL_CUSTOM_NAMESPACE
              "\" xmlns:unused=\"urn:unused\" version=\"6.2\"><page sid=\"P\"><field sid=\"F\">" + content +
                  "</page></XFDL>");
}

// A part that uses the xml prefix, which no declaration binds: written alone with it, and
// no declaration of it.
constexpr char kFormWithXmlLang[] = "<XFDL xmlns=\"" XFDL_NS "\" version=\"6.2\">"
                                    "<page sid=\"P\"><field sid=\"F\" xml:lang=\"en\"><value>v</value></field></page></XFDL>";
class CanonicalPartWithXmlLang : public ParsedFormTest {
  protected:
    CanonicalPartWithXmlLang() : ParsedFormTest(kFormWithXmlLang) {}
};

TEST_F(CanonicalPartWithXmlLang, ThePrefixXmlNeedsNoDeclaration) {
    Ref field(at({0, 0}));
    ASSERT_NE(field.o, nullptr);
    for (const char16_t *cls : {k61, k62}) {
        Ref canonicalizer(VQSObject_AllocateObjectW(cls, 0x01000300u, -1, 0));
        ASSERT_NE(canonicalizer.o, nullptr);
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(Canonicalizer_WriteDOMW(canonicalizer, field, pool, XFDL_C14N "6.2", nullptr, 0, nullptr), 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        EXPECT_EQ(buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "",
                  "<field xmlns=\"" XFDL_NS "\" sid=\"F\" xml:lang=\"en\"><value>v</value></field>");
        zt_free(buffer);
    }
}

TEST_F(CanonicalPart, TransientValueReplacesTheContentIn62) {
    Ref value(at({0, 0, 0}));
    ASSERT_NE(value.o, nullptr);
    Ref transient(typed_string(u"T<&"));
    ASSERT_EQ(Node_SetUserDataW(value, u"TransientValue", transient, nullptr), 0);
    EXPECT_EQ(write(k62, value, XFDL_C14N "6.2"), "<value xmlns=\"" XFDL_NS "\">T&lt;&amp;</value>");
    EXPECT_EQ(write(k61, value, XFDL_C14N "6.1"), "<value xmlns=\"" XFDL_NS "\">v &amp; w</value>");
}

// A 6.0 form read through the object model, whose set-up lists its two signature items:
// "write_flags" writes the legend of their letters first, then before every node its
// flags and, when a signature locks it, the column of letters.
TEST(CanonicalFlags, The60LegendNamesTheSignaturesThatLockANode) {
    constexpr char form[] = "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.0\" version=\"6.0.0\">"
                            "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                            "<page sid=\"PAGE1\"><global sid=\"global\"></global>"
                            "<signature sid=\"S1\"><mimedata>AAAA</mimedata></signature>"
                            "<signature sid=\"S2\"><mimedata>AAAA</mimedata></signature>"
                            "<field sid=\"F\"><value>v</value></field></page></XFDL>";
    Ref manager;
    ASSERT_EQ(ObjectModelManager_GetSingleton(manager.out()), 0);
    VQSObject pool = make_pool(form);
    ASSERT_NE(pool, nullptr);
    Ref root;
    ASSERT_EQ(ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", 0, root.out()), 0);
    DPClose(&pool);
    ASSERT_NE(root.o, nullptr);
    Ref field(element_at(root, {1, 3}));
    ASSERT_NE(field.o, nullptr);
    ASSERT_EQ(take([&] {
                  TBWChar *name = nullptr;
                  Node_GetLocalNameW(field, &name);
                  return name;
              }()),
              "field");
    // Signature 1 (the letter B) locks the field and nothing below it (the read's
    // verification may have written lock sets of its own: they are cleared).
    xercesc::DOMNode *node = nullptr;
    ASSERT_EQ(tb::xdom::Xerces_ConvertToXerces(field, &node), 0);
    ASSERT_EQ(tb::xdom::Xerces_ClearSignatureMask(node, false), 0);
    tb::xdom::NodeTable *table = tb::xdom::NodeTable::of(node, true);
    ASSERT_NE(table, nullptr);
    table->set_lock_first(node, 0x2);

    Ref canonicalizer(VQSObject_AllocateObjectW(u"com.Tamberly.parsers.xfdl60.XFDL60Canonicalizer", 0x01000300u, -1, 0));
    void *buffer = nullptr;
    VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
    ASSERT_EQ(Canonicalizer_WriteDOMW(canonicalizer, field, out, XFDL_C14N "6.0?write_flags=on", nullptr, 0, nullptr),
              0);
    const int32_t length = DPTell(out);
    DPClose(&out);
    const std::string bytes(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    const std::string legend = "A - PAGE1.S1\nB - PAGE1.S2\n\n";
    ASSERT_EQ(bytes.substr(0, legend.size()), legend) << bytes;
    // The field: its flags, then the column; its value and text: flags only.
    const std::string rest = bytes.substr(legend.size());
    EXPECT_EQ(rest.find("[-B]<field"), rest.find("}") + 1) << rest;
    EXPECT_EQ(rest.find("<field sid=\"F\">{"), rest.find("]") + 1) << rest;
    EXPECT_NE(rest.find("}<value>{"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("[", rest.find("<value>")), std::string::npos) << rest;
}

} // namespace
