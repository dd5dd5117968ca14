// Model schemas: the schemas a data model carries, found by id and turned into schema
// objects of the schema manager, and the schema-location string of a model validation.
#include "bindmodel_fixture.h"

#include <string>

#include "Container.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "Schema.h"
#include "model/model61.h"

using namespace bmtest;

namespace {

constexpr const char *kXs = "http://www.w3.org/2001/XMLSchema";

std::string text_of(TBWChar *s) {
    std::string out = s ? tb::platform::utf16_to_utf8(s) : "<null>";
    cp_freeW(s);
    return out;
}

// A `schemas` element of the 6.5 namespace inside a custom option, where no data model is
// built over it: the first schema has a comment and text before its root.
std::string schemas_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\""
           " xmlns:xs=\"" + kXs + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><custom:model>\n"
           "<schemas>\n"
           "<schema id=\"addr\"><!-- the address -->\n"
           "<xs:schema targetNamespace=\"urn:example:addr\" elementFormDefault=\"qualified\">"
           "<xs:element name=\"street\" type=\"xs:string\"/></xs:schema></schema>\n"
           "<schema id=\"plain\"><xs:schema><xs:element name=\"n\" type=\"xs:int\"/></xs:schema></schema>\n"
           "</schemas>\n"
           "</custom:model></global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/></page></XFDL>\n";
}

VQSObject first_named(VQSObject from, const std::u16string &name) {
    VQSObject child = nullptr;
    Node_GetFirstChildByType(from, 1, &child);
    while (child) {
        TBWChar *local = nullptr;
        Node_GetLocalNameW(child, &local);
        const bool match = local && name == local;
        cp_freeW(local);
        if (match) return child;
        if (VQSObject found = first_named(child, name)) {
            VQSObject_ReleaseRef(child);
            return found;
        }
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(child, 1, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return nullptr;
}

TEST(ModelSchemas, FoundByIdWithTheirSchemaObjects) {
    Form form;
    ASSERT_TRUE(read_form(schemas_form(), form));
    VQSObject element = first_named(form.root, u"schemas"), container = nullptr;
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(OMUtils_ParseNode(element, &container), 0);
    ASSERT_NE(container, nullptr);
    VQSObject_ReleaseRef(element);

    struct Case {
        const char16_t *id;
        const char *reference; // "<null>": no model schema
        const char *targetNamespace;
    } const cases[] = {
        {nullptr, "#addr", "urn:example:addr"}, // no id: the first schema
        {u"addr", "#addr", "urn:example:addr"},
        {u"plain", "#plain", "<null>"},
        {u"none", "<null>", ""},
        {u"", "<null>", ""}, // an empty id is looked up like any other
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? tb::platform::utf16_to_utf8(c.id) : "null");
        VQSObject modelSchema = nullptr, schema = nullptr;
        ASSERT_EQ(ModelSchemas_GetSchemaByIDW(container, c.id, &modelSchema), 0);
        if (std::string(c.reference) == "<null>") {
            EXPECT_EQ(modelSchema, nullptr);
            continue;
        }
        ASSERT_NE(modelSchema, nullptr);
        ASSERT_EQ(ModelSchema_GetSchema(modelSchema, &schema), 0);
        ASSERT_NE(schema, nullptr);
        TBWChar *reference = nullptr, *ns = nullptr;
        EXPECT_EQ(Schema_GetReferenceW(schema, &reference), 0);
        EXPECT_EQ(text_of(reference), c.reference);
        EXPECT_EQ(Schema_GetTargetNamespaceW(schema, &ns), 0);
        EXPECT_EQ(text_of(ns), c.targetNamespace);
        VQSObject_ReleaseRef(schema);
        VQSObject_ReleaseRef(modelSchema);
    }

    // SetSchema replaces the object (NULL clears it); NULL addresses are refused.
    VQSObject modelSchema = nullptr, schema = nullptr;
    ASSERT_EQ(ModelSchemas_GetSchemaByIDW(container, u"plain", &modelSchema), 0);
    ASSERT_EQ(ModelSchema_SetSchema(modelSchema, nullptr), 0);
    EXPECT_EQ(ModelSchema_GetSchema(modelSchema, &schema), 0);
    EXPECT_EQ(schema, nullptr);
    clear_errors();
    EXPECT_EQ(ModelSchema_GetSchema(modelSchema, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    EXPECT_EQ(ModelSchemas_GetSchemaByIDW(container, u"addr", nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    VQSObject_ReleaseRef(modelSchema);
    VQSObject_ReleaseRef(container);
}

// The location string: the no-namespace schema after "null", then namespace and
// reference pairs, each item followed by one space; a later reference for a namespace
// replaces the earlier one.
TEST(ModelSchemas, LocationStringOfAValidation) {
    struct Entry {
        const char16_t *reference;
        const char16_t *ns;
    };
    struct Case {
        std::vector<Entry> entries;
        std::u16string expected;
    } const cases[] = {
        {{{u"xsf:plain.xsd", nullptr}, {u"#s1", u"urn:N"}}, u"null xsf:plain.xsd urn:N #s1 "},
        {{{u"#s1", u"urn:N"}, {u"xsf:other.xsd", u"urn:N"}}, u"urn:N xsf:other.xsd "},
        {{{u"xsf:a.xsd", u""}, {u"xsf:b.xsd", nullptr}}, u"null xsf:b.xsd "},
        {{}, u""},
    };
    for (const Case &c : cases) {
        tb::bindmodel::SchemaLocations l;
        for (const Entry &e : c.entries) l.add(e.reference, e.ns);
        EXPECT_EQ(l.text(), c.expected);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
