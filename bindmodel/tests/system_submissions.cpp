// Submissions of a form's data model: the instance data a form writes as "application/xml"
// through the form writer (ZFLWriteDocument) with the submission named by the content
// type's "id", compared with Python's canonical form (xml.etree.ElementTree.canonicalize,
// computed by the test) of the expected element; the namespace prefixes kept; the media
// type handed back; the submissions found by id; the instance canonicalizer's vote.
#include "instance_fixture.h"
#include "model_forms.h"

#include <filesystem>
#include <string>
#include <utility>

#include "Canonicalizer.h"
#include "ObjectModelManager.h"
#include "Submission.h"
#include "Submissions.h"
#include "formNodeP.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

using namespace bmtest;

namespace {

const std::string kModel = R"(<instances>
  <instance id="ORDER"><order xmlns="urn:shop" kind="tea"><item n="2">Tea &amp; cake &lt;hot&gt;</item><note><!-- kept -->by noon</note></order></instance>
  <instance id="OTHER"><other xmlns="urn:other" xmlns:z="urn:z" z:a="1"><z:b>x</z:b></other></instance>
</instances>
<submissions>
  <submission id="WHOLE" includenamespaceprefixes="#default" action="http://localhost/whole"><instanceid>ORDER</instanceid></submission>
  <submission id="NOTE" includenamespaceprefixes="#default" mediatype="text/xml"><instanceid>ORDER</instanceid><ref xmlns:s="urn:shop">[s:order][s:note]</ref></submission>
  <submission xml:id="BYXMLID" includenamespaceprefixes="#default z"><instanceid>OTHER</instanceid></submission>
  <submission id="PLAIN" xml:id="SHADOWED"><instanceid>OTHER</instanceid></submission>
  <submission id="KEEPCUSTOM" includenamespaceprefixes="#default custom"><instanceid>ORDER</instanceid></submission>
  <submission id="TWOBLANKS" includenamespaceprefixes="#default  custom"><instanceid>ORDER</instanceid></submission>
  <submission id="FIRST" includenamespaceprefixes="#default"></submission>
  <submission id="NOWHERE"><instanceid>MISSING</instanceid></submission>
  <submission id="BADREF"><instanceid>ORDER</instanceid><ref xmlns:s="urn:shop">[s:order][s:nothing]</ref></submission>
</submissions>)";

struct Written {
    int16_t status = -1;
    std::string bytes;
    std::string type;
};

Written write_form(const Form &form, const char16_t *mime, uint32_t flags = 0) {
    Written w;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) return w;
    TBWChar *type = nullptr;
    w.status = ZFLWriteDocumentPoolW(form.node, pool, nullptr, flags, mime, &type);
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    if (buffer && length > 0) w.bytes.assign(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    w.type = type ? narrow(type) : "<none>";
    cp_freeW(type);
    return w;
}

TEST(BindModelSubmissions, TheFormWriterWritesTheSelectedInstanceData) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    const std::string order =
        R"(<order xmlns="urn:shop" kind="tea"><item n="2">Tea &amp; cake &lt;hot&gt;</item><note><!-- kept -->by noon</note></order>)";
    const struct {
        const char16_t *mime;
        std::string expected; // the element as written in the form, canonicalized by Python
        const char *type;
    } cases[] = {
        // The whole instance: its first element.
        {u"application/xml; id=WHOLE", order, "application/xml"},
        // One element of it, named by the submission's reference; its own media type.
        {u"application/xml; id=NOTE", R"(<note xmlns="urn:shop"><!-- kept -->by noon</note>)", "text/xml"},
        // Found by xml:id; the prefix listed is declared, as it is used.
        {u"application/xml;id=BYXMLID", R"(<other xmlns="urn:other" xmlns:z="urn:z" z:a="1"><z:b>x</z:b></other>)",
         "application/xml"},
        // Without "instanceid": the first instance.
        {u"application/xml; id=\"FIRST\"", order, "application/xml"},
    };
    for (const auto &c : cases) {
        clear_errors();
        const Written w = write_form(form, c.mime);
        ASSERT_EQ(w.status, 0) << narrow(c.mime);
        EXPECT_EQ(w.bytes, python_c14n(c.expected)) << narrow(c.mime);
        EXPECT_EQ(w.type, c.type) << narrow(c.mime);
        clear_errors();
    }
}

// Without a prefix list the namespaces in scope at the element are declared on it; a
// listed prefix is declared although the data does not use it; an unlisted one is not.
TEST(BindModelSubmissions, IncludedNamespacePrefixesAreDeclared) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    const std::string custom = "xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\"";
    const struct {
        const char16_t *mime;
        bool declaresCustom;
        const char *equivalent; // the same data once unused declarations are set aside
    } cases[] = {
        {u"application/xml; id=PLAIN", true, R"(<other xmlns="urn:other" xmlns:z="urn:z" z:a="1"><z:b>x</z:b></other>)"},
        {u"application/xml; id=KEEPCUSTOM", true,
         R"(<order xmlns="urn:shop" kind="tea"><item n="2">Tea &amp; cake &lt;hot&gt;</item><note><!-- kept -->by noon</note></order>)"},
        // Every blank separates: two in a row give an empty prefix, which names nothing.
        {u"application/xml; id=TWOBLANKS", true,
         R"(<order xmlns="urn:shop" kind="tea"><item n="2">Tea &amp; cake &lt;hot&gt;</item><note><!-- kept -->by noon</note></order>)"},
        {u"application/xml; id=WHOLE", false,
         R"(<order xmlns="urn:shop" kind="tea"><item n="2">Tea &amp; cake &lt;hot&gt;</item><note><!-- kept -->by noon</note></order>)"},
    };
    for (const auto &c : cases) {
        const Written w = write_form(form, c.mime);
        ASSERT_EQ(w.status, 0) << narrow(c.mime);
        const std::string root = w.bytes.substr(0, w.bytes.find('>'));
        EXPECT_EQ(root.find(custom) != std::string::npos, c.declaresCustom) << w.bytes;
        EXPECT_EQ(python_c14n(w.bytes), python_c14n(c.equivalent)) << narrow(c.mime);
        clear_errors();
    }
}

// The newest error record of the calling thread: its message and text.
std::pair<int32_t, std::string> newest_error() {
    int32_t message = 0;
    TBWChar *text = nullptr;
    ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::pair<int32_t, std::string> out{message, text ? narrow(text) : ""};
    cp_freeW(text);
    return out;
}

// The form of kModel in another version (its namespace and version attribute).
std::string model_form_of_version(const std::string &version) {
    std::string form = form_with_model(kModel);
    for (size_t at = form.find("XFDL/6.5"); at != std::string::npos; at = form.find("XFDL/6.5", at))
        form.replace(at, 8, "XFDL/" + version);
    return form;
}

// A write of the instance data that fails writes nothing, through each document writer (to
// a pool and to a file); a content type that names no submission the form can write is the
// caller's argument, refused with 107 by the function called, naming the argument, the
// content type and why.
TEST(BindModelSubmissions, WritesThatFailWriteNothing) {
    Form form, older;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    ASSERT_TRUE(read_form(model_form_of_version("5.0"), older));
    TempFolder folder;
    const struct {
        bool older;                // the form of XFDL 5.0
        const char16_t *mime;
        int32_t message, location; // an error expected (0: any)
        const char *why;           // what the newest record says after the content type (null: not a refusal)
    } cases[] = {
        {false, u"application/xml", 107, 4251, "names no submission of the form's data model: it has no \"id\" parameter"},
        {false, u"application/xml; id=NOSUCH", 107, 4251, "names the submission \"NOSUCH\", which the form's data model does not hold"},
        {false, u"application/xml; id=whole", 107, 4251, "names the submission \"whole\", which the form's data model does not hold"},
        {false, u"application/xml; id=SHADOWED", 107, 4251, "names the submission \"SHADOWED\", which the form's data model does not hold"},
        {false, u"application/xml; id=NOWHERE", 107, 4259,
         "names the submission \"NOWHERE\", which names the instance \"MISSING\", which the form's data model does not hold"},
        {false, u"application/xml; id=BADREF", 5975, 4244, nullptr}, // the reference designates nothing
        {true, u"application/xml; id=WHOLE", 107, 4251,
         "names the submission \"WHOLE\" of the form's data model, and the form holds none"},
        {true, u"application/xml", 107, 4251, "names no submission of the form's data model: it has no \"id\" parameter"},
    };
    for (const auto &c : cases)
        for (const char *writer : {"ZFLWriteDocumentPool", "ZFLWriteDocument"}) {
            SCOPED_TRACE(std::string(writer) + ", " + narrow(c.mime) + (c.older ? ", XFDL 5.0" : ""));
            const Form &target = c.older ? older : form;
            clear_errors();
            Written w;
            if (std::string(writer) == "ZFLWriteDocumentPool") {
                w = write_form(target, c.mime);
            } else {
                const std::string path = (folder.path / "written.xml").string();
                std::filesystem::remove(path);
                char *type = nullptr;
                w.status = ZFLWriteDocument(target.node, path.c_str(), nullptr, 0, narrow(c.mime).c_str(), &type);
                cp_freeA(type);
                EXPECT_FALSE(std::filesystem::exists(path));
            }
            EXPECT_NE(w.status, 0);
            EXPECT_EQ(w.bytes, "");
            EXPECT_NE(find_error(thread_errors(), c.message, c.location), nullptr);
            if (c.why) {
                const auto [message, text] = newest_error();
                EXPECT_EQ(message, 107);
                EXPECT_EQ(text.rfind(std::string(writer) + ": the content type (its fifth argument) \"" + narrow(c.mime) +
                                         "\" " + c.why,
                                     0),
                          0u)
                    << text;
            }
            clear_errors();
        }
}

// The extract of an instance the form does not hold, or from a form of a version that holds
// no data model, is refused with 107 by the function called, naming the argument and why; the
// file is not made.
TEST(BindModelSubmissions, ExtractsOfNoInstanceNameTheArgumentAndWhy) {
    Form form, older;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    ASSERT_TRUE(read_form(model_form_of_version("5.0"), older));
    TempFolder folder;
    const std::string path = (folder.path / "extracted.xml").string();
    const struct {
        bool older;
        const char *id;
        const char *why; // after "<function>: "
    } cases[] = {
        {false, "NOSUCH", "the instance id (its second argument) \"NOSUCH\" names no instance of the form's data model"},
        {false, "order", "the instance id (its second argument) \"order\" names no instance of the form's data model"},
        {true, "ORDER", "the node (its first argument) is of a form of XFDL 5.0, which holds no data model"},
    };
    for (const auto &c : cases)
        for (const char *function : {"ZFLExtractInstance", "ZFLExtractInstanceToPool"}) {
            SCOPED_TRACE(std::string(function) + ", " + c.id + (c.older ? ", XFDL 5.0" : ""));
            VQSObject node = (c.older ? older : form).node;
            clear_errors();
            int16_t st = 0;
            if (std::string(function) == "ZFLExtractInstance") {
                st = ZFLExtractInstance(node, c.id, nullptr, nullptr, path.c_str(), 0, nullptr, nullptr, nullptr);
                EXPECT_FALSE(std::filesystem::exists(path));
            } else {
                void *buffer = nullptr;
                VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
                ASSERT_NE(pool, nullptr);
                st = ZFLExtractInstanceToPool(node, c.id, nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr);
                EXPECT_EQ(DPTell(pool), 0);
                DPClose(&pool);
                zt_free(buffer);
            }
            EXPECT_NE(st, 0);
            const auto [message, text] = newest_error();
            EXPECT_EQ(message, 107);
            EXPECT_EQ(text.rfind(std::string(function) + ": " + c.why, 0), 0u) << text;
            clear_errors();
        }
    // The instance the form holds is extracted.
    EXPECT_EQ(ZFLExtractInstance(form.node, "ORDER", nullptr, nullptr, path.c_str(), 0, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(BindModelSubmissions, FoundByIdWithTheirSettings) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    VQSObject submissions = nullptr;
    ASSERT_EQ(BindModel_GetSubmissions(model, &submissions), 0);
    VQSObject_ReleaseRef(model);
    ASSERT_NE(submissions, nullptr);
    const struct {
        const char16_t *id;
        const char *found, *instance, *reference, *prefixes, *action, *mediaType;
    } cases[] = {
        {u"WHOLE", "WHOLE", "ORDER", nullptr, "#default", "http://localhost/whole", nullptr},
        {u"NOTE", "NOTE", "ORDER", "[s:order][s:note]", "#default", nullptr, "text/xml"},
        {u"BYXMLID", "BYXMLID", "OTHER", nullptr, "#default z", nullptr, nullptr},
        {u"PLAIN", "PLAIN", "OTHER", nullptr, nullptr, nullptr, nullptr},
        {u"FIRST", "FIRST", nullptr, nullptr, "#default", nullptr, nullptr},
        {nullptr, "WHOLE", "ORDER", nullptr, "#default", "http://localhost/whole", nullptr},
        {u"SHADOWED", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto text = [](int32_t (*get)(VQSObject, TBWChar **), VQSObject s) -> std::string {
        TBWChar *value = nullptr;
        if (get(s, &value) != 0) return "<failed>";
        std::string out = value ? narrow(value) : "<null>";
        cp_freeW(value);
        return out;
    };
    auto or_null = [](const char *s) { return std::string(s ? s : "<null>"); };
    for (const auto &c : cases) {
        VQSObject s = nullptr;
        ASSERT_EQ(Submissions_GetSubmissionByIDW(submissions, c.id, &s), 0) << narrow(c.id);
        if (!c.found) {
            EXPECT_EQ(s, nullptr) << narrow(c.id);
            continue;
        }
        ASSERT_NE(s, nullptr) << narrow(c.id);
        EXPECT_EQ(text(&Submission_GetSubmissionIDW, s), c.found);
        EXPECT_EQ(text(&Submission_GetInstanceIDW, s), or_null(c.instance)) << c.found;
        EXPECT_EQ(text(&Submission_GetReferenceW, s), or_null(c.reference)) << c.found;
        EXPECT_EQ(text(&Submission_GetIncludeNamespacePrefixesW, s), or_null(c.prefixes)) << c.found;
        EXPECT_EQ(text(&Submission_GetActionW, s), or_null(c.action)) << c.found;
        EXPECT_EQ(text(&Submission_GetMediaTypeW, s), or_null(c.mediaType)) << c.found;
        EXPECT_EQ(text(&Submission_GetRefSchemeW, s), "<null>") << c.found;
        VQSObject_ReleaseRef(s);
    }
    VQSObject_ReleaseRef(submissions);
}

// The instance canonicalizer is elected for the method URIs of "application/xml" with any
// version path and options, and for no other.
TEST(BindModelSubmissions, TheInstanceCanonicalizerIsElectedForApplicationXml) {
    VQSObject manager = nctest::manager();
    ASSERT_NE(manager, nullptr);
    const std::string base = "http://www.tamberly.example/XFDL/C14N/";
    const struct {
        std::string uri;
        bool instance;
    } cases[] = {
        {base + "application/xml", true},
        {base + "application/xml/6.5?triggeritem_reference=PAGE1.SEND&encoding=UTF-8", true},
        {base + "application/xml?x=1", true},
        {base + "application/x-xfdl/6.5?encoding=UTF-8", false},
        {base + "application/vnd.xfdl/6.5", false},
        {"http://www.tamberly.example/XFDL/C14N/Application/xml", false},
    };
    for (const auto &c : cases) {
        const std::u16string uri = tb::platform::utf8_to_utf16(c.uri);
        VQSObject canonicalizer = nullptr;
        clear_errors();
        ObjectModelManager_LookupCanonicalizerW(manager, uri.c_str(), &canonicalizer);
        clear_errors();
        const std::string name = class_of(canonicalizer);
        EXPECT_EQ(name == "com.Tamberly.bindmodel.XFDL60InstanceCanonicalizer", c.instance) << c.uri << " " << name;
        if (canonicalizer) VQSObject_ReleaseRef(canonicalizer);
    }
    VQSObject_ReleaseRef(manager);
}

// The canonicalizer called directly with a method URI whose trigger reference is the first
// option or a later one (the form writer escapes the value; the canonicalizer reads it
// back), with and without a place for the media type.
TEST(BindModelSubmissions, TheInstanceCanonicalizerWritesDirectly) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject manager = nctest::manager();
    ASSERT_NE(manager, nullptr);
    const std::u16string base = u"http://www.tamberly.example/XFDL/C14N/application/xml";
    VQSObject canonicalizer = nullptr;
    ASSERT_EQ(ObjectModelManager_LookupCanonicalizerW(manager, base.c_str(), &canonicalizer), 0);
    VQSObject_ReleaseRef(manager);
    ASSERT_NE(canonicalizer, nullptr);
    const std::string note = python_c14n(R"(<note xmlns="urn:shop"><!-- kept -->by noon</note>)");
    const struct {
        std::u16string uri;
        const char16_t *mime;
        bool wantType;
        int32_t status;
        const char *type;
    } cases[] = {
        {base + u"/6.5?triggeritem_reference=PAGE1.SEND", u"application/xml; id=NOTE", true, 0, "text/xml"},
        {base + u"/6.5?encoding=UTF-8&triggeritem_reference=PAGE1%2ESEND&x=1", u"application/xml; id=NOTE", false, 0,
         nullptr},
        {base + u"?triggeritem_reference=PAGE1.SEND", u"text/plain", true, -1, nullptr},
    };
    for (const auto &c : cases) {
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        TBWChar *type = nullptr;
        clear_errors();
        EXPECT_EQ(Canonicalizer_WriteDOMW(canonicalizer, form.root, pool, c.uri.c_str(), c.mime, 0,
                                          c.wantType ? &type : nullptr),
                  c.status)
            << narrow(c.uri.c_str());
        clear_errors();
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        const std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
        zt_free(buffer);
        EXPECT_EQ(bytes, c.status == 0 ? note : "") << narrow(c.uri.c_str());
        EXPECT_EQ(type ? narrow(type) : "<none>", c.type ? c.type : "<none>") << narrow(c.uri.c_str());
        cp_freeW(type);
    }
    // The pool must be given: refused by the function, naming it, before the writer is reached.
    clear_errors();
    EXPECT_EQ(Canonicalizer_WriteDOMW(canonicalizer, form.root, nullptr, base.c_str(), nullptr, 0, nullptr), -1);
    const auto errors = thread_errors();
    const ErrorRec *refused = find_error(errors, 107);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text, u"Canonicalizer_WriteDOM: the pool (its third argument) is null");
    clear_errors();
    VQSObject_ReleaseRef(canonicalizer);
}

// The form's transmit filters reach the instance data: the submit button leaves out the
// NOTES field, so the instance node bound to it is left out of the data it submits.
TEST(BindModelSubmissions, TheTriggersTransmitFilterLeavesOutBoundData) {
    const std::string ns = nctest::kXfdl65;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">"
        "<globalpage sid=\"global\"><global sid=\"global\"><bindmodel>"
        "<instances><instance id=\"LEAVE\"><leave xmlns=\"\"><name>Ada</name><notes>private</notes></leave>"
        "</instance></instances>"
        "<bindings>"
        "<bind><instanceid>LEAVE</instanceid><ref>[0][null:name]</ref><boundoption>PAGE1.NAME.value</boundoption></bind>"
        "<bind><instanceid>LEAVE</instanceid><ref>[0][null:notes]</ref><boundoption>PAGE1.NOTES.value</boundoption>"
        "</bind></bindings>"
        "<submissions><submission id=\"send\" includenamespaceprefixes=\"#default\"><instanceid>LEAVE</instanceid>"
        "</submission></submissions>"
        "</bindmodel></global></globalpage>"
        "<page sid=\"PAGE1\"><global sid=\"global\"/>"
        "<field sid=\"NAME\"><value>Ada</value></field>"
        "<field sid=\"NOTES\"><value>private</value></field>"
        "<button sid=\"SEND\"><type>submit</type><url><ae>http://localhost/</ae></url>"
        "<transmititemrefs><filter>omit</filter><ref>PAGE1.NOTES</ref></transmititemrefs></button>"
        "<button sid=\"ALL\"><type>submit</type><url><ae>http://localhost/</ae></url></button>"
        "</page></XFDL>\n";
    const struct {
        const char16_t *trigger;
        const char *expected;
    } cases[] = {
        {u"SEND", "<leave><name>Ada</name></leave>"},
        {u"ALL", "<leave><name>Ada</name><notes>private</notes></leave>"},
    };
    for (const auto &c : cases) {
        Form form;
        ASSERT_TRUE(read_form(xml, form));
        VQSObject button = element_by_sid(form.root, c.trigger);
        ASSERT_NE(button, nullptr);
        VQSObject trigger = nullptr;
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(button, &trigger), 0);
        VQSObject_ReleaseRef(button);
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        clear_errors();
        EXPECT_EQ(ZFLWriteDocumentPoolW(form.node, pool, trigger, 0, u"application/xml; id=send", nullptr), 0)
            << narrow(c.trigger);
        clear_errors();
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        const std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
        zt_free(buffer);
        EXPECT_EQ(bytes, python_c14n(c.expected)) << narrow(c.trigger);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
