// Every reader of XML documents from outside refuses one whose entities expand far beyond
// its own size, and one nested deeper than the nesting limit: forms, data-model instances,
// stored data fragments and the XFDL dictionary read through the DOM module's builder and
// its limits; the XML dictionary's own reader expands no entity at all.
#include "instance_fixture.h"

#include <string>

#include "DictionaryManager.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "fragments/store.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/tb_messages.h"

using namespace bmtest;
namespace frag = tb::bindmodel::fragments;

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A document type with one entity of 100,000 characters, 9,000 references to it in the
// body (about 128 KB in all; 900 million characters expanded), in a form.
std::string expanding_form() {
    return "<!DOCTYPE XFDL [<!ENTITY e '" + std::string(100000, 'x') + "'>]>\n<XFDL xmlns=\"" +
           std::string(nctest::kXfdl65) + "\"><page sid=\"P\"><field sid=\"F\"><value>" + repeat("&e;", 9000) +
           "</value></field></page></XFDL>";
}

// A form that nests 300 levels below a signature.
std::string deep_form() {
    return "<XFDL xmlns=\"" + std::string(nctest::kXfdl65) + "\"><page sid=\"P\"><signature sid=\"S\"><mimedata>" +
           repeat("<a>", 300) + repeat("</a>", 300) + "</mimedata></signature></page></XFDL>";
}

// Whether the thread's records hold a refusal naming the limit.
bool refused_naming(const char16_t *limit) {
    for (const ErrorRec &r : thread_errors())
        if (r.message == TB_MSG_OS_ERROR && r.text.find(limit) != std::u16string::npos) return true;
    return false;
}

// The readers, each given the document's bytes: 0 when the document was read.
int32_t read_as_form(const std::string &bytes) {
    Form form;
    return read_form(bytes, form) ? 0 : -1;
}

int32_t read_as_instance(const std::string &bytes) {
    Form form;
    if (!read_form(form_with_model("<instances><instance id=\"A\"><data/></instance></instances>"), form)) return 99;
    VQSObject element = instances_element(form), instances = nullptr, instance = nullptr;
    if (!element || OMUtils_ParseNode(element, &instances) != 0 || !instances) return 99;
    VQSObject_ReleaseRef(element);
    if (Instances_GetInstanceByIDW(instances, -1, u"A", &instance) != 0 || !instance) return 99;
    VQSObject pool = make_pool(bytes);
    clear_errors();
    const int32_t st = Instance_ReadFromPoolW(instance, pool, 0, nullptr, nullptr, nullptr, 0);
    DPClose(&pool);
    VQSObject_ReleaseRef(instance);
    VQSObject_ReleaseRef(instances);
    return st;
}

int32_t read_as_fragment(const std::string &bytes) {
    TBWChar *id = nullptr;
    VQSObject node = nullptr;
    const int32_t st = frag::parse_stored(bytes, &id, &node, 7052);
    cp_freeW(id);
    if (node) VQSObject_ReleaseRef(node);
    return st;
}

int32_t read_as_xfdl_dictionary(const std::string &bytes) {
    VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.XFDLStringDictionary", 0x01010300u, -1, 0);
    if (!d) return 99;
    VQSObject pool = make_pool(bytes);
    const int32_t st = ObjectDictionary_Read(d, pool);
    DPClose(&pool);
    VQSObject_ReleaseRef(d);
    return st;
}

} // namespace

TEST(ReadLimits, EveryBuilderReaderRefusesExpansionAndDepth) {
    const std::string df = "http://www.tamberly.example/DataFragment/1.0";
    const std::string expanding = expanding_form(), deep = deep_form();
    // A stored fragment's document: the same entity, the fragment's elements.
    const std::string fragmentExpanding = "<!DOCTYPE d:x [<!ENTITY e '" + std::string(100000, 'x') + "'>]><d:x xmlns:d='" +
                                          df + "'><d:storageid>" + repeat("&e;", 9000) +
                                          "</d:storageid><d:content><p/></d:content></d:x>";
    const std::string fragmentDeep = "<d:x xmlns:d='" + df + "'><d:storageid>A</d:storageid><d:content>" +
                                     repeat("<p>", 300) + repeat("</p>", 300) + "</d:content></d:x>";
    struct Case {
        const char *reader;
        int32_t (*read)(const std::string &);
        const std::string &expanding, &deep;
    } const cases[] = {
        {"form", &read_as_form, expanding, deep},
        {"data-model instance", &read_as_instance, expanding, deep},
        {"stored data fragment", &read_as_fragment, fragmentExpanding, fragmentDeep},
        {"XFDL dictionary", &read_as_xfdl_dictionary, expanding, deep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader);
        clear_errors();
        EXPECT_NE(c.read(c.expanding), 0);
        EXPECT_TRUE(refused_naming(u"expanded text limit"));
        clear_errors();
        EXPECT_NE(c.read(c.deep), 0);
        EXPECT_TRUE(refused_naming(u"nesting depth limit"));
        clear_errors();
    }
}

// The XML dictionary reads its document with a reader of its own that keeps entity
// references as they are written: the hostile document costs no more than its bytes.
TEST(ReadLimits, XmlDictionaryKeepsReferencesUnexpanded) {
    const std::string xml = "<!DOCTYPE a [<!ENTITY e '" + std::string(100000, 'x') + "'>]><a>" +
                            repeat("<b>", 300) + "<c id=\"k\">" + repeat("&e;", 9000) + "</c>" + repeat("</b>", 300) +
                            "</a>";
    VQSObject manager = nullptr, d = nullptr;
    ASSERT_EQ(DictionaryManager_GetSingleton(&manager), 0);
    ASSERT_EQ(DictionaryManager_CreateW(manager, u"text/xml", &d), 0);
    VQSObject_ReleaseRef(manager);
    VQSObject pool = make_pool(xml);
    ASSERT_EQ(ObjectDictionary_Read(d, pool), 0);
    DPClose(&pool);
    TBWChar *value = nullptr;
    ASSERT_EQ(StringDictionary_GetStringItemW(d, u"k", &value), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::u16string(value).size(), 9000u * 3);
    cp_freeW(value);
    VQSObject_ReleaseRef(d);
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
