// Instances of a form's data model: found by id, read from pools (replacing the content,
// appending, or replacing one element in place) and written to pools, with the failures
// that name the reference or the id.
#include "instance_fixture.h"

#include "formNodeP.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/tb_messages.h"

using namespace bmtest;

namespace {

const std::string kModel = R"(<instances>
  <instance id="A"><data><name>Ada</name><days>3</days><list kind="n"><x>1</x><x>2</x></list></data></instance>
  <instance xml:id="B"><other xmlns=""/></instance>
  <instance id="" xml:id="C"><third xmlns=""/></instance>
  <p:instance xmlns:p="urn:p" p:id="D"><fourth xmlns=""/></p:instance>
  <instance><noid xmlns=""/></instance>
</instances>)";

// The instances container of the form (a new reference): the model's, or, before the
// form has a model, the one the object model makes for the `instances` element.
VQSObject instances_of(const Form &form) {
    VQSObject instances = nullptr;
    if (VQSObject model = model_of(form)) {
        BindModel_GetInstances(model, &instances);
        VQSObject_ReleaseRef(model);
    }
    if (instances) return instances;
    VQSObject element = instances_element(form);
    if (element) {
        OMUtils_ParseNode(element, &instances);
        VQSObject_ReleaseRef(element);
    }
    return instances;
}

// The outline of the instance's element, or "<none>".
std::string instance_outline(VQSObject instance) {
    VQSObject element = nullptr;
    OMNode_GetDOMNode(instance, &element);
    if (!element) return "<none>";
    std::string out = outline_of(element);
    VQSObject_ReleaseRef(element);
    return out;
}

std::string pool_text(VQSObject pool) {
    std::string out;
    if (DPChangeAccessModeW(pool, u"rb") != 0) return out;
    char buf[4096];
    int32_t n;
    while ((n = DPRead(buf, 1, sizeof buf, pool)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(BindModelInstances, FoundByTheirIdRules) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject instances = instances_of(form);
    ASSERT_NE(instances, nullptr);
    const struct {
        const char16_t *id;
        const char *content; // outline of the instance element's first child, or null for none
    } cases[] = {
        {u"A", "data"},       // the plain "id"
        {u"B", "other"},      // xml:id
        {u"C", "third"},      // xml:id when the plain "id" is empty
        {u"D", "fourth"},     // "id" in the element's own namespace
        {nullptr, "data"},    // no id: the first instance
        {u"", "noid"},        // no id at all: stored under the empty id
        {u"a", nullptr},      // ids compare exactly
        {u"Z", nullptr},
    };
    for (const auto &c : cases) {
        clear_errors();
        VQSObject instance = nullptr;
        ASSERT_EQ(Instances_GetInstanceByIDW(instances, -1, c.id, &instance), 0) << narrow(c.id);
        EXPECT_TRUE(thread_errors().empty()) << narrow(c.id);
        if (!c.content) {
            EXPECT_EQ(instance, nullptr) << narrow(c.id);
            continue;
        }
        ASSERT_NE(instance, nullptr) << narrow(c.id);
        const std::string outline = instance_outline(instance);
        EXPECT_EQ(outline.substr(outline.find('(') + 1, std::string(c.content).size()), c.content) << outline;
        VQSObject_ReleaseRef(instance);
    }
    // The selector must be given.
    VQSObject none = nullptr;
    clear_errors();
    EXPECT_EQ(Instances_GetInstanceByIDW(instances, 0, u"A", &none), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 3674), nullptr);
    clear_errors();
    VQSObject_ReleaseRef(instances);
}

// Each case reads a new form: replacing the whole content, replacing one element in its
// place, appending to an element, and reads that fail and leave the content as it was.
TEST(BindModelInstances, ReadFromPoolReplacesAppendsOrKeepsTheOldContent) {
    const std::string original = "instance(data(name(Ada),days(3),list(x(1),x(2))))";
    const struct {
        const char *what;
        const char16_t *reference;
        int32_t append;
        const char *xml;
        int32_t status;
        const char *outline;  // the instance afterwards
        int32_t message;      // an error message expected on failure (0: any)
    } cases[] = {
        {"whole content", nullptr, 0, "<new><v>1</v></new>", 0, "instance(new(v(1)))", 0},
        {"whole content, append flag ignored", nullptr, -1, "<new/>", 0, "instance(new)", 0},
        {"in place", u"[data][days]", 0, "<days>9</days>", 0, "instance(data(name(Ada),days(9),list(x(1),x(2))))", 0},
        {"in place, first child", u"[data][name]", 0, "<who>Bo</who>", 0,
         "instance(data(who(Bo),days(3),list(x(1),x(2))))", 0},
        {"appended", u"[data][list]", -1, "<x>3</x>", 0, "instance(data(name(Ada),days(3),list(x(1),x(2),x(3))))", 0},
        {"not well-formed", nullptr, 0, "<new><v>1</new>", -1, nullptr, 0},
        {"not well-formed, in place", u"[data][days]", 0, "<days>", -1, nullptr, 0},
        {"empty pool", nullptr, 0, "", -1, nullptr, 0},
        {"reference to nothing", u"[data][missing]", 0, "<x/>", -1, nullptr, 118},
        {"reference to an attribute", u"[data][list]@kind", 0, "<x/>", -1, nullptr, 4265},
    };
    for (const auto &c : cases) {
        Form form;
        ASSERT_TRUE(read_form(form_with_model(kModel), form)) << c.what;
        VQSObject instances = instances_of(form);
        ASSERT_NE(instances, nullptr) << c.what;
        VQSObject instance = nullptr;
        ASSERT_EQ(Instances_GetInstanceByIDW(instances, -1, u"A", &instance), 0) << c.what;
        ASSERT_NE(instance, nullptr) << c.what;
        VQSObject pool = make_pool(c.xml);
        ASSERT_NE(pool, nullptr) << c.what;
        clear_errors();
        EXPECT_EQ(Instance_ReadFromPoolW(instance, pool, 0, nullptr, c.reference, nullptr, c.append), c.status)
            << c.what;
        EXPECT_EQ(instance_outline(instance), c.outline ? c.outline : original) << c.what;
        if (c.message) {
            const auto errors = thread_errors();
            const ErrorRec *e = find_error(errors, c.message, 4245);
            ASSERT_NE(e, nullptr) << c.what;
            if (c.message == 4265) {
                EXPECT_NE(e->text.find(c.reference), std::u16string::npos) << c.what;
            }
        }
        clear_errors();
        DPClose(&pool);
        VQSObject_ReleaseRef(instance);
        VQSObject_ReleaseRef(instances);
    }
}

// A pool that names an external entity or DTD is read without opening it.
TEST(BindModelInstances, ReadFromPoolOpensNoExternalEntity) {
    const std::string secret = std::string(TB_TEST_FORMS) + "/../instance_fixture.h";
    const std::string xml = "<!DOCTYPE new SYSTEM \"file://" + secret + "\" [<!ENTITY e SYSTEM \"file://" + secret +
                            "\">]><new>&e;</new>";
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject instances = instances_of(form);
    ASSERT_NE(instances, nullptr);
    VQSObject instance = nullptr;
    ASSERT_EQ(Instances_GetInstanceByIDW(instances, -1, u"A", &instance), 0);
    VQSObject pool = make_pool(xml);
    clear_errors();
    const int32_t st = Instance_ReadFromPoolW(instance, pool, 0, nullptr, nullptr, nullptr, 0);
    const std::string outline = instance_outline(instance);
    EXPECT_EQ(outline.find("pragma"), std::string::npos) << outline;
    if (st != 0) {
        EXPECT_EQ(outline, "instance(data(name(Ada),days(3),list(x(1),x(2))))");
    }
    clear_errors();
    DPClose(&pool);
    VQSObject_ReleaseRef(instance);
    VQSObject_ReleaseRef(instances);
}

TEST(BindModelInstances, WriteToPoolFailsForAReferenceToNothingOrToAnAttribute) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject instances = instances_of(form);
    ASSERT_NE(instances, nullptr);
    VQSObject instance = nullptr;
    ASSERT_EQ(Instances_GetInstanceByIDW(instances, -1, u"A", &instance), 0);
    ASSERT_NE(instance, nullptr);
    const struct {
        const char16_t *reference;
        int32_t message;
    } cases[] = {{u"[data][missing]", 5975}, {u"[data][list]@kind", 4265}};
    for (const auto &c : cases) {
        VQSObject pool = nullptr;
        ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);
        clear_errors();
        EXPECT_EQ(Instance_WriteToPoolW(instance, pool, nullptr, 0, nullptr, 0, nullptr, c.reference, nullptr), -1);
        const auto errors = thread_errors();
        const ErrorRec *e = find_error(errors, c.message, 4244);
        ASSERT_NE(e, nullptr) << narrow(c.reference);
        EXPECT_NE(e->text.find(c.reference), std::u16string::npos) << narrow(c.reference);
        EXPECT_EQ(pool_text(pool), "") << narrow(c.reference);
        clear_errors();
        DPClose(&pool);
    }
    VQSObject_ReleaseRef(instance);
    VQSObject_ReleaseRef(instances);
}

TEST(BindModelInstances, TrackersOfKnownAndUnknownInstances) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    VQSObject instances = instances_of(form);
    ASSERT_NE(instances, nullptr);
    VQSObject tracker = nullptr;
    clear_errors();
    EXPECT_EQ(Instances_GetTrackerW(instances, u"NOSUCH", nullptr, u"[data][name]", nullptr, nullptr, 0, &tracker),
              -1);
    EXPECT_EQ(tracker, nullptr);
    const auto errors = thread_errors();
    const ErrorRec *e = find_error(errors, 4253, 3676);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text.find(u"NOSUCH"), std::u16string::npos);
    clear_errors();
    ASSERT_EQ(Instances_GetTrackerW(instances, u"A", nullptr, u"[data][name]", nullptr, nullptr, 0, &tracker), 0);
    ASSERT_NE(tracker, nullptr);
    VQSObject node = nullptr;
    ASSERT_EQ(NodeTracker_GetDOMNode(tracker, &node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(outline_of(node), "name(Ada)");
    VQSObject_ReleaseRef(node);
    VQSObject_ReleaseRef(tracker);
    VQSObject_ReleaseRef(instances);
}

// The form-node functions that extract an instance to a pool and enclose one from a pool
// reach the form's data model.
TEST(BindModelInstances, FormNodeFunctionsReachTheModel) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    const std::string xfdl = nctest::kXfdl65;
    // Extracted: the instance's data element (the form's namespaces it does not use aside).
    VQSObject pool = nullptr;
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);
    clear_errors();
    EXPECT_EQ(ZFLExtractInstanceToPoolW(form.node, u"A", nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr), 0);
    clear_errors();
    EXPECT_EQ(python_c14n(pool_text(pool)),
              python_c14n("<data xmlns=\"" + xfdl +
                          "\"><name>Ada</name><days>3</days><list kind=\"n\"><x>1</x><x>2</x></list></data>"));
    DPClose(&pool);
    // Enclosed in place of one element, then the whole content.
    const struct {
        const char16_t *id, *reference;
        const char *xml;
        int16_t status;
        int32_t message;
        const char *outline;
    } cases[] = {
        {u"A", u"[data][days]", "<days>5</days>", 0, 0, "instance(data(name(Ada),days(5),list(x(1),x(2))))"},
        {u"A", nullptr, "<fresh/>", 0, 0, "instance(fresh)"},
        {u"NOSUCH", nullptr, "<fresh/>", -1, 5973, nullptr},
        {u"A", u"[data][list]@kind", "<x/>", -1, 4265, nullptr},
    };
    for (const auto &c : cases) {
        Form f;
        ASSERT_TRUE(read_form(form_with_model(kModel), f));
        VQSObject in = make_pool(c.xml);
        ASSERT_NE(in, nullptr);
        clear_errors();
        EXPECT_EQ(ZFLEncloseInstanceFromPoolW(f.node, c.id, in, 0, nullptr, c.reference, nullptr, 0), c.status)
            << c.xml;
        if (c.message) {
            const auto errors = thread_errors();
            EXPECT_NE(find_error(errors, c.message), nullptr) << c.xml;
        }
        clear_errors();
        DPClose(&in);
        VQSObject instances = instances_of(f);
        VQSObject instance = nullptr;
        Instances_GetInstanceByIDW(instances, -1, u"A", &instance);
        EXPECT_EQ(instance_outline(instance), c.outline ? c.outline : "instance(data(name(Ada),days(3),list(x(1),x(2))))")
            << c.xml;
        VQSObject_ReleaseRef(instance);
        VQSObject_ReleaseRef(instances);
    }
}

// What a program hands an instance that cannot go into it (data that is no XML, a character
// no XML holds, an id no instance can have) is refused by the function called, which names
// itself and what it refused, through both doors (a file, a pool); the instance and the form
// stay as they were.
TEST(BindModelInstances, AnEncloseRefusedForWhatItIsGivenNamesItselfAndWhy) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const struct {
        const char *what;
        const char16_t *id;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"an ill-formed file", u"A", "<data><open></data>", "cannot be read as XML"},
        {"a character reference to U+FFFF", u"A", "<data>&#xFFFF;</data>", "cannot be read as XML"},
        {"an id holding U+FFFF", u"A\uFFFF", "<data/>", "the instance id \"AU+FFFF\" holds U+FFFF"},
    };
    const std::string untouched = "instance(data(name(Ada),days(3),list(x(1),x(2))))";
    for (const auto &c : cases) {
        for (const bool fromFile : {true, false}) {
            const char *function = fromFile ? "ZFLEncloseInstance" : "ZFLEncloseInstanceFromPool";
            SCOPED_TRACE(std::string(c.what) + ", " + function);
            Form f;
            ASSERT_TRUE(read_form(form_with_model(kModel), f));
            const std::string path = folder.write("in.xml", c.bytes);
            const std::u16string wide(path.begin(), path.end());
            VQSObject pool = fromFile ? nullptr : make_pool(c.bytes);
            clear_errors();
            const int16_t st = fromFile ? ZFLEncloseInstanceW(f.node, c.id, wide.c_str(), 0, nullptr, nullptr, nullptr, 0)
                                        : ZFLEncloseInstanceFromPoolW(f.node, c.id, pool, 0, nullptr, nullptr, nullptr, 0);
            EXPECT_EQ(st, -1);
            // The record read last, in both the narrow and the wide reading.
            int32_t message = 0;
            char *narrowText = nullptr;
            ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &narrowText);
            const std::string text = narrowText ? narrowText : "";
            cp_freeA(narrowText);
            EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS) << text;
            EXPECT_EQ(text.rfind(std::string(function) + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.why), std::string::npos) << text;
            clear_errors();
            if (pool) DPClose(&pool);
            VQSObject instances = instances_of(f);
            VQSObject instance = nullptr;
            Instances_GetInstanceByIDW(instances, -1, u"A", &instance);
            EXPECT_EQ(instance_outline(instance), untouched);
            VQSObject_ReleaseRef(instance);
            VQSObject_ReleaseRef(instances);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
