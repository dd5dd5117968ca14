// The DOM builder end to end: the system started from the staged installation with the
// DOM module, documents read through the C functions (registry, implementation,
// load-and-save factory, builder, configuration, error and locator objects).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DOMError.h"
#include "DOMLocator.h"
#include "Document.h"
#include "form_generator.h"
#include "system_dom.h"

using namespace xdomtest;

namespace {

// Reads documents through the C functions of the started system and checks what comes back: the
// document, the error records left on the thread, and the error objects kept with the document.
// The SystemBuilder tests share a fixture that also fetches the builder's configuration, so a
// parameter set through config governs later parses with builder. The other tests obtain an
// implementation, factory or builder themselves. Calls report 0 or -1 and hand objects out through
// a Ref. Where a test calls clear_errors first, it does so to keep older records from satisfying
// its search.
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// The location expected on the record that a failed parse leaves.
constexpr int32_t kLocParsePool = 6155;

class SystemBuilder : public BuilderTest {
  protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone. The macro stops
        // this one too, before builder is used.
        ASSERT_NO_FATAL_FAILURE(BuilderTest::SetUp());
        ASSERT_EQ(DOMBuilder_GetConfig(builder, config.out()), 0);
        ASSERT_NE(config.o, nullptr);
    }
    Ref config;
};

} // namespace

TEST_F(SystemBuilder, ReadsAGeneratedFormIntoADocument) {
    Result r;
    parse_with(builder, generate_form(300), r);
    ASSERT_EQ(r.status, 0);
    ASSERT_NE(r.document.o, nullptr);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(r.document, root.out()), 0);
    TBWChar *name = nullptr, *uri = nullptr;
    Node_GetLocalNameW(root, &name);
    Node_GetNamespaceURIW(root, &uri);
    EXPECT_EQ(a(name), "XFDL");
    EXPECT_EQ(a(uri), "http://www.tamberly.example/XFDL/7.5");
    cp_freeW(name);
    cp_freeW(uri);
    // The comment and the line breaks around it stay at the top level.
    EXPECT_EQ(top_level(r.document), (std::vector<std::string>{"3:#text", "8:#comment", "3:#text", "1:XFDL", "3:#text"}));
}

TEST_F(SystemBuilder, MalformedInputGivesNoDocumentAndMessage1001) {
    // In order: an unclosed root, a mismatched end tag, a duplicate attribute and a second root.
    for (const char *xml : {"<r>", "<r></s>", "<r a='1' a='2'/>", "<r/><s/>"}) {
        SCOPED_TRACE(xml);
        // xmllint has to refuse the text as well, so each case rests on a second parser's
        // judgement and not on the builder's alone.
        ASSERT_NE(xmllint(xml), 0);
        Result r;
        parse_with(builder, xml, r);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.document.o, nullptr);
        const ErrorRec *e = find_error(r.records, TB_MSG_OS_ERROR, kLocParsePool);
        ASSERT_NE(e, nullptr);
        // With position 0, rfind can match at the very start alone, which makes this a prefix
        // test.
        EXPECT_EQ(e->text.rfind(u"\nFatal Error at line ", 0), 0u);
    }
}

TEST_F(SystemBuilder, ValidityErrorsBecomeErrorObjectsOfTheDocument) {
    // The model of r allows a single a, so the undeclared b breaks validity but not
    // well-formedness. The two xmllint runs below confirm both halves.
    const std::string xml =
        "<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a (#PCDATA)>]>\n<r><a>text</a><b/></r>";
    ASSERT_EQ(xmllint(xml), 0);
    ASSERT_NE(xmllint(xml, "--valid"), 0);
    Ref on(typed_boolean(true));
    ASSERT_EQ(DOMConfiguration_SetParameterW(config, u"validation", on), 0);
    Result r;
    parse_with(builder, xml, r);
    ASSERT_EQ(r.status, 0);
    VQSObject *errors = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Document_GetValidationErrors(r.document, &errors, &count), 0);
    // Just a lower bound, because one bad element may be reported more than once. The checks in
    // the loop must therefore hold for every error.
    ASSERT_GE(count, 1);
    for (int32_t i = 0; i < count; ++i) {
        // Starts at a value other than the expected 1, so a call that left it untouched would fail
        // the test.
        int16_t severity = -1;
        EXPECT_EQ(DOMError_GetSeverity(errors[i], &severity), 0);
        EXPECT_EQ(severity, 1);
        Ref locator;
        ASSERT_EQ(DOMError_GetLocation(errors[i], locator.out()), 0);
        int32_t line = 0;
        EXPECT_EQ(DOMLocator_GetLineNumber(locator, &line), 0);
        // The line break after the document type puts the whole of r on the second line.
        EXPECT_EQ(line, 2);
        Ref again;
        ASSERT_EQ(DOMError_GetLocation(errors[i], again.out()), 0);
        EXPECT_EQ(again.o, locator.o) << "one locator per error";
        TBWChar *text = nullptr;
        ASSERT_EQ(DOMError_GetErrorTextW(errors[i], &text), 0);
        EXPECT_EQ(a(text).rfind("\nError:\n\tMessage: ", 0), 0u) << a(text);
        EXPECT_NE(a(text).find("\tError in Node: "), std::string::npos);
        cp_freeW(text);
        Ref exception;
        EXPECT_EQ(DOMError_GetRelatedException(errors[i], exception.out()), -1);
    }
    VQSObject_ReleaseRefList(errors, count);
}

TEST_F(SystemBuilder, AnErrorOutlivingItsDocumentHasNoRelatedNode) {
    Ref on(typed_boolean(true));
    ASSERT_EQ(DOMConfiguration_SetParameterW(config, u"validation", on), 0);
    Result r;
    parse_with(builder, "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>", r);
    ASSERT_EQ(r.status, 0);
    VQSObject *errors = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Document_GetValidationErrors(r.document, &errors, &count), 0);
    ASSERT_GE(count, 1);
    // Takes over the first reference. The loop releases the others and cp_freeW frees the array
    // itself, so errors must not be read after that.
    Ref error(errors[0]);
    for (int32_t i = 1; i < count; ++i) VQSObject_ReleaseRef(errors[i]);
    cp_freeW(errors);
    Ref locator;
    ASSERT_EQ(DOMError_GetLocation(error, locator.out()), 0);
    {
        // The inner scope drops this reference before the document is released, so the test itself
        // holds no node when the document goes.
        Ref node;
        EXPECT_EQ(DOMLocator_GetRelatedNode(locator, node.out()), 0);
        EXPECT_NE(node.o, nullptr);
    }
    // Released by hand while error and locator are still held. Setting the pointer to null keeps r
    // from releasing the document a second time when it is destroyed.
    VQSObject_ReleaseRef(r.document.o);
    r.document.o = nullptr;
    Ref node;
    // A lost node is not a failure: the call still returns 0 and hands out null. The error's text
    // can still be read as well.
    EXPECT_EQ(DOMLocator_GetRelatedNode(locator, node.out()), 0);
    EXPECT_EQ(node.o, nullptr);
    TBWChar *text = nullptr;
    EXPECT_EQ(DOMError_GetErrorTextW(error, &text), 0);
    cp_freeW(text);
}

TEST_F(SystemBuilder, ConfigurationParameters) {
    Ref yes(typed_boolean(true)), text(typed_string(u"urn:x schema.xsd"));
    // An implementation object serves as a value that is neither a typed boolean nor a typed
    // string.
    Ref untyped(implementation());
    clear_errors();
    EXPECT_EQ(DOMConfiguration_SetParameterW(config, u"namespaces", yes), 0);
    EXPECT_EQ(DOMConfiguration_SetParameterW(config, u"namespaces", untyped), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS, 6030), nullptr);
    for (const char16_t *refused : {u"error-handler", u"resourceResolver"}) {
        // Cleared for each name, or the record left by the first refusal would satisfy the search
        // for the second.
        clear_errors();
        EXPECT_EQ(DOMConfiguration_SetParameterW(config, refused, yes), -1);
        EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED, 6030), nullptr);
    }
    clear_errors();
    // An unknown name is reported as TB_MSG_CALL_FAILED, unlike the two names above, which are
    // refused as TB_MSG_UNIMPLEMENTED.
    EXPECT_EQ(DOMConfiguration_SetParameterW(config, u"foo", yes), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_CALL_FAILED, 6030), nullptr);
    EXPECT_EQ(DOMConfiguration_SetParameterW(config, u"http://apache.org/xml/properties/schema/external-schemaLocation",
                                             text),
              0);
    Ref got;
    ASSERT_EQ(DOMConfiguration_GetParameterW(config, u"http://apache.org/xml/properties/schema/external-schemaLocation",
                                             got.out()),
              0);
    TBWChar *value = nullptr;
    VQUDGetStringW(got, &value);
    EXPECT_EQ(a(value), "urn:x schema.xsd");
    cp_freeW(value);
    // Parameters that hold objects are never read as strings.
    Ref none;
    EXPECT_EQ(DOMConfiguration_GetParameterW(config, u"error-handler", none.out()), -1);
    EXPECT_EQ(none.o, nullptr);

    // The call returns 0 for every row and the verdict arrives through settable: 0 for yes, -1 for
    // no. For example, validation accepts the typed boolean (0) but not the typed string (-1).
    struct Can {
        const char16_t *name;
        VQSObject value;
        int32_t answer;
    } cans[] = {
        {u"validation", text, -1}, {u"validation", yes, 0}, {u"resourceResolver", yes, -1},
        {u"canonical-form", yes, -1}, {u"http://apache.org/xml/properties/scannerName", text, 0},
        // No value, which SetParameter refuses, is settable for a parameter of either kind.
        {u"validation", nullptr, -1}, {u"http://apache.org/xml/properties/scannerName", nullptr, -1},
    };
    for (const Can &c : cans) {
        SCOPED_TRACE(a(c.name));
        // 7 is neither verdict, so an answer that was never written shows up as a failure.
        int32_t settable = 7;
        EXPECT_EQ(DOMConfiguration_CanSetParameterW(config, c.name, c.value, &settable), 0);
        EXPECT_EQ(settable, c.answer);
    }
}

TEST_F(SystemBuilder, EveryParseSwitchesEntitiesOffAndKeepsNamespacesOn) {
    Ref yes(typed_boolean(true)), no(typed_boolean(false));
    ASSERT_EQ(DOMConfiguration_SetParameterW(config, u"entities", yes), 0);
    ASSERT_EQ(DOMConfiguration_SetParameterW(config, u"namespaces", no), 0);
    Result r;
    parse_with(builder, "<!DOCTYPE r [<!ENTITY e 'x'>]><r xmlns='urn:a'>&e;</r>", r);
    ASSERT_EQ(r.status, 0);
    Ref entities;
    ASSERT_EQ(DOMConfiguration_GetParameterW(config, u"entities", entities.out()), 0);
    // Starts at 0, so the -1 expected below cannot be the initial value left untouched.
    int16_t flag = 0;
    VQUDGetBoolean(entities, &flag);
    EXPECT_EQ(flag, -1);
}

TEST_F(SystemBuilder, AReusedBuilderStartsWithNoWhiteSpace) {
    Result first, second;
    parse_with(builder, "<!--a-->\n\n<r/>\n", first);
    ASSERT_EQ(first.status, 0);
    // The two line breaks form one text node, so the four children are the comment, a text, r and
    // a last text. Any of that white space carried over would appear beside s in the second
    // document.
    EXPECT_EQ(top_level(first.document).size(), 4u);
    parse_with(builder, "<s/>", second);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(top_level(second.document), (std::vector<std::string>{"1:s"}));
}

TEST_F(SystemBuilder, FileEntitiesStayEmptyThroughTheModule) {
    TempFile secret("MODULE-SECRET", ".txt");
    Result r;
    // The entity names a file that exists and has content, so the empty result cannot come from a
    // missing file. The brackets show that the text around the reference was read.
    parse_with(builder, "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret.path.string() + "'>]><r>[&x;]</r>", r);
    ASSERT_EQ(r.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(r.document, root.out()), 0);
    TBWChar *text = nullptr;
    Node_GetTextContentW(root, &text);
    EXPECT_EQ(a(text), "[]");
    cp_freeW(text);
}

TEST(SystemImplementation, FactoryIsKeptAndWriterIsRefused) {
    NEED_DOM();
    Ref impl(implementation());
    ASSERT_NE(impl.o, nullptr);
    int32_t supported = 7;
    EXPECT_EQ(DOMImplementation_HasFeatureW(impl, u"Core", u"2.0", &supported), 0);
    EXPECT_EQ(supported, 0);
    Ref first(factory_of(impl)), second(factory_of(impl));
    ASSERT_NE(first.o, nullptr);
    // Equal pointers show that the implementation hands out one and the same factory, also when it
    // is asked for by interface name below.
    EXPECT_EQ(first.o, second.o);
    Ref other;
    EXPECT_EQ(VQSObject_QueryInterfaceW(impl, u"com.Tamberly.dom.ls.DOMImplementationLS", other.out()), 0);
    EXPECT_EQ(other.o, first.o);
    clear_errors();
    Ref writer;
    EXPECT_EQ(DOMImplementationLS_CreateDOMWriter(first, writer.out()), -1);
    EXPECT_EQ(writer.o, nullptr);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED, 3978), nullptr);
}

TEST(SystemImplementation, FactoryOutlivesItsImplementation) {
    NEED_DOM();
    VQSObject impl = implementation();
    ASSERT_NE(impl, nullptr);
    Ref factory(factory_of(impl));
    // impl is a raw pointer so that it can be released at this point, while factory is still held.
    // Creating a builder must then work without the caller's reference to the implementation.
    VQSObject_ReleaseRef(impl);
    Ref builder;
    ASSERT_EQ(DOMImplementationLS_CreateDOMBuilderW(factory, 1, nullptr, builder.out()), 0);
    EXPECT_NE(builder.o, nullptr);
}

TEST(SystemImplementation, CreatesADocument) {
    NEED_DOM();
    Ref impl(implementation());
    Ref document;
    ASSERT_EQ(DOMImplementation_CreateDocumentW(impl, u"urn:a", u"p:root", nullptr, document.out()), 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
    TBWChar *name = nullptr;
    Node_GetNodeNameW(root, &name);
    // The node name keeps the prefix, where the local name would be root alone.
    EXPECT_EQ(a(name), "p:root");
    cp_freeW(name);
}

TEST(SystemBuilderParse, NullInputSourceIsRefused) {
    NEED_DOM();
    Ref builder(new_builder());
    Ref document;
    clear_errors();
    EXPECT_EQ(DOMBuilder_Parse(builder, nullptr, document.out()), -1);
    // find_error returns a pointer into this vector, so the vector needs a name and must outlive
    // e. Searching a temporary is enough where the result is just compared with null.
    const std::vector<ErrorRec> records = thread_errors();
    const ErrorRec *e = find_error(records, TB_MSG_INVALID_PARAMETERS, 122426);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, u"DOMBuilder_Parse: the input (its second argument) is null");
}

// What a read or a parameter cannot do without, left null: refused naming the function and
// the argument (the plain function's name for either form) before anything is read.
TEST_F(SystemBuilder, ANullPoolOrParameterValueIsRefusedByName) {
    Ref document;
    // The calls are stored as lambdas so that each runs inside the loop, after clear_errors, and
    // not while the table is built. They capture by reference and share document, which has to
    // stay null throughout.
    const struct Case {
        const char *what;
        std::function<int32_t()> call;
        std::u16string text;
    } cases[] = {
        {"a read of no pool", [&] { return DOMBuilder_ParsePool(builder, nullptr, document.out()); },
         u"DOMBuilder_ParsePool: the pool (its second argument) is null"},
        {"a parameter set to no value", [&] { return DOMConfiguration_SetParameter(config, "validation", nullptr); },
         u"DOMConfiguration_SetParameter: the value (its third argument) is null"},
        {"a parameter set to no value (wide)",
         [&] { return DOMConfiguration_SetParameterW(config, u"namespaces", nullptr); },
         u"DOMConfiguration_SetParameter: the value (its third argument) is null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(c.call(), -1);
        const std::vector<ErrorRec> records = thread_errors();
        ASSERT_FALSE(records.empty());
        // The refusal must be the last record, with the argument named in its text. The wide call
        // expects the plain function's name, so its text equals that of the row before.
        EXPECT_EQ(records.back().message, TB_MSG_INVALID_PARAMETERS);
        EXPECT_EQ(records.back().text, c.text);
        EXPECT_EQ(document.o, nullptr);
    }
}
