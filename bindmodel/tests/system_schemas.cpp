// Model schemas: the schemas a data model carries, found by id and turned into schema
// objects of the schema manager, and the schema-location string of a model validation.
#include "bindmodel_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Config.h"
#include "ConfigManager.h"
#include "Container.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "Schema.h"
#include "loopback_listener.h"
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

// The model's containers of schemas and data fragments: a 6.1+ model builds the schemas
// of its `schemas` child; a model without the child, and any 6.0 model, answers none.
TEST(ModelSchemas, TheModelHandsOutItsSchemas) {
    struct Case {
        const char *version;
        std::string model;
        bool schemas;
    } const cases[] = {
        {"6.5", "<bindmodel><schemas><schema id=\"s1\"><xs:schema xmlns:xs=\"" + std::string(kXs) +
                    "\"/></schema></schemas></bindmodel>", true},
        {"6.1", "<bindmodel/>", false},
        {"6.0", "<bindmodel/>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const std::string ns = std::string("http://www.tamberly.example/XFDL/") + c.version;
        Form form;
        ASSERT_TRUE(read_form("<?xml version=\"1.0\"?><XFDL xmlns=\"" + ns + "\"><globalpage sid=\"global\">"
                              "<global sid=\"global\">" + c.model + "</global></globalpage><page sid=\"PAGE1\">"
                              "<global sid=\"global\"/></page></XFDL>", form));
        VQSObject model = model_of(form), schemas = nullptr, fragments = nullptr, modelSchema = nullptr;
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(BindModel_GetSchemas(model, &schemas), 0);
        EXPECT_EQ(schemas != nullptr, c.schemas);
        EXPECT_EQ(BindModel_GetDataFragments(model, &fragments), 0);
        EXPECT_EQ(fragments, nullptr);
        if (schemas) {
            EXPECT_EQ(ModelSchemas_GetSchemaByIDW(schemas, u"s1", &modelSchema), 0);
            EXPECT_NE(modelSchema, nullptr);
            if (modelSchema) VQSObject_ReleaseRef(modelSchema);
            VQSObject_ReleaseRef(schemas);
        }
        clear_errors();
        EXPECT_EQ(BindModel_GetSchemas(model, nullptr), -1);
        EXPECT_NE(find_error(thread_errors(), 107), nullptr);
        clear_errors();
        VQSObject_ReleaseRef(model);
    }
}

// ---- validation of a form's instances ----

namespace fs = std::filesystem;

const char *const kPlainSchema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                 "<xs:element name=\"n\" type=\"xs:int\"/></xs:schema>";
// A file schema for the namespace of the model schema "addr", stricter than it.
const char *const kOtherSchema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                 "targetNamespace=\"urn:example:addr\" elementFormDefault=\"qualified\">"
                                 "<xs:element name=\"street\" type=\"xs:int\"/></xs:schema>";
// The model schema: its import names a location on the listener, which is never asked.
std::string addr_schema(const std::string &url) {
    return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:example:addr\" "
           "elementFormDefault=\"qualified\"><xs:import namespace=\"urn:example:far\" schemaLocation=\"" + url +
           "/far.xsd\"/><xs:element name=\"street\" type=\"xs:string\"/></xs:schema>";
}

// One schema folder for the suite: the schema manager keeps the file schemas it made by
// reference for the life of the process.
class ModelValidation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/bm_schemas_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        write(folder / "plain.xsd", kPlainSchema);
        write(folder / "other.xsd", kOtherSchema);
        set_folder(folder.u16string());
    }
    static void TearDownTestSuite() {
        set_folder(u"");
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void SetUp() override {
        ASSERT_GT(listener.port, 0);
        url = "http://127.0.0.1:" + std::to_string(listener.port);
    }
    static void write(const fs::path &path, const std::string &text) { std::ofstream(path) << text; }
    static void set_folder(const std::u16string &value) {
        VQSObject configs = nullptr, config = nullptr;
        ASSERT_EQ(ConfigManager_GetSingleton(&configs), 0);
        ASSERT_EQ(ConfigManager_GetCurrentConfig(configs, &config), 0);
        EXPECT_EQ(Config_SetW(config, u"schemaFolder", value.c_str()), 0);
        VQSObject_ReleaseRef(config);
        VQSObject_ReleaseRef(configs);
    }
    // A 6.5 form whose model names `schemas` and holds three instances: a number, a
    // street in the namespace of "addr" (with a schema location on the listener) and an
    // empty instance.
    std::string form(const std::string &schemas, const std::string &n, const std::string &street) const {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\">\n"
               "<globalpage sid=\"global\"><global sid=\"global\">\n"
               "<bindmodel schema=\"" + schemas + "\">\n"
               "<instances>\n"
               "<instance id=\"a\"><n xmlns=\"\">" + n + "</n></instance>\n"
               "<instance id=\"b\"><street xmlns=\"urn:example:addr\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xsi:schemaLocation=\"urn:example:addr " + url + "/addr.xsd urn:example:none " + url + "/none.xsd\">" + street + "</street></instance>\n"
               "<instance id=\"c\"><!-- nothing --></instance>\n"
               "</instances>\n"
               "<schemas><schema id=\"addr\">" + addr_schema(url) + "</schema></schemas>\n"
               "</bindmodel>\n"
               "</global></globalpage>\n"
               "<page sid=\"PAGE1\"><global sid=\"global\"/></page></XFDL>\n";
    }
    // xmllint's verdict: the document valid against the schema (no network).
    bool xmllint_valid(const std::string &schema, const std::string &document) {
        write(folder / "probe.xsd", schema);
        write(folder / "probe.xml", document);
        const std::string cmd = "xmllint --noout --nonet --schema '" + (folder / "probe.xsd").string() + "' '" +
                                (folder / "probe.xml").string() + "' >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    }
    static fs::path folder;
    nctest::Listener listener;
    std::string url;
};

fs::path ModelValidation::folder;

TEST_F(ModelValidation, LocationStringNamesOnlySchemasTheManagerKnows) {
    Form f;
    ASSERT_TRUE(read_form(form("xsf:plain.xsd #addr " + url + "/evil.xsd xsf:../outside.xsd /etc/passwd", "5", "Main"),
                          f));
    VQSObject model = model_of(f);
    ASSERT_NE(model, nullptr);
    struct Case {
        const char16_t *further;
        std::u16string expected;
    } const cases[] = {
        // The example of a file schema without namespace and a model schema with one.
        {nullptr, u"null xsf:plain.xsd urn:example:addr #addr "},
        // A further schema for the same namespace replaces the model's.
        {u"xsf:other.xsd", u"null xsf:plain.xsd urn:example:addr xsf:other.xsd "},
    };
    for (const Case &c : cases) {
        std::u16string location;
        EXPECT_EQ(tb::bindmodel::schema_location_string(model, c.further, &location), 0);
        EXPECT_EQ(location, c.expected);
    }
    clear_errors();
    VQSObject_ReleaseRef(model);
    EXPECT_FALSE(listener.knocked()) << "a schema name of the form made a connection";
}

// Verdicts of the model's validation against xmllint's, instance by instance, with both
// options: -1 gives the messages as text, 0 makes invalid data a failure. The schema
// locations that the instance data and the model schema's import name (on a listener of
// this machine) are never fetched.
TEST_F(ModelValidation, VerdictsAgreeWithXmllint) {
    struct Case {
        const char *n, *street;
        const char16_t *further;
    } const cases[] = {
        {"5", "Main", nullptr},
        {"five", "Main", nullptr},
        {"5", "Main", u"xsf:other.xsd"},
        {"5", "12", u"xsf:other.xsd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.n) + " " + c.street + (c.further ? " with other.xsd" : ""));
        const bool expected =
            xmllint_valid(kPlainSchema, std::string("<n>") + c.n + "</n>") &&
            xmllint_valid(c.further ? kOtherSchema : addr_schema(url),
                          std::string("<street xmlns=\"urn:example:addr\">") + c.street + "</street>");
        Form f;
        ASSERT_TRUE(read_form(form("xsf:plain.xsd #addr", c.n, c.street), f));
        VQSObject model = model_of(f);
        ASSERT_NE(model, nullptr);
        TBWChar *messages = nullptr;
        EXPECT_EQ(BindModel_SchemaValidateW(model, -1, c.further, &messages), 0);
        EXPECT_EQ(messages == nullptr, expected) << narrow(messages);
        if (messages) cp_freeW(messages);
        messages = nullptr;
        EXPECT_EQ(BindModel_SchemaValidateW(model, 0, c.further, &messages) == 0, expected);
        if (messages) cp_freeW(messages);
        clear_errors();
        VQSObject_ReleaseRef(model);
    }
    EXPECT_FALSE(listener.knocked()) << "validation made a connection";
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
