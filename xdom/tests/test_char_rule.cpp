// The test of XML's characters that every layer shares (platform/xml_chars.h), against
// Xerces-C's own table of XML 1.0's Char for every unit and pair, and its judgement of an
// edit against the whole text the edit leaves, for every edit of small texts.
#include "xdom_fixture.h"

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <xercesc/util/XMLChar.hpp>

#include "events/mutation.h"
#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "support/name_refusal.h"

namespace {

namespace xc = tb::xml_chars;
using namespace xdomtest;
using namespace tb::xdom;

TEST(XmlChars, EveryUnitAndPairIsJudgedAsXercesJudgesXmlsChar) {
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const char16_t text[] = {static_cast<char16_t>(c), 0};
        const bool xerces = xercesc::XMLChar1_0::isXMLChar(static_cast<XMLCh>(c));
        // A surrogate alone is no character; Xerces-C's table takes the unit as half a pair.
        const bool expected = xerces && !xc::is_high_surrogate(text[0]) && !xc::is_low_surrogate(text[0]);
        EXPECT_EQ(xc::first_unwritable(text, 1) == xc::npos, expected) << std::hex << c;
        EXPECT_EQ(xc::first_unwritable(text) == xc::npos, expected || c == 0) << std::hex << c;
    }
    for (char16_t high = 0xD800; high <= 0xDBFF; high += 0x3F)
        for (char16_t low = 0xDC00; low <= 0xDFFF; low += 0x3F) {
            const char16_t pair[] = {u'a', high, low, u'b', 0};
            EXPECT_TRUE(xercesc::XMLChar1_0::isXMLChar(high, low));
            EXPECT_EQ(xc::first_unwritable(pair, 4), xc::npos);
            EXPECT_EQ(xc::first_unwritable(pair), xc::npos);
            const char16_t swapped[] = {u'a', low, high, 0};
            EXPECT_EQ(xc::first_unwritable(swapped), 1u);
            EXPECT_EQ(xc::first_unwritable(swapped, 3), 1u);
        }
    const char16_t endsHigh[] = {u'a', 0xD800, 0};
    EXPECT_EQ(xc::first_unwritable(endsHigh), 1u);
    EXPECT_EQ(xc::first_unwritable(endsHigh, 2), 1u);
}

// Every edit (offset, count, value) of every writable text of up to four units drawn from a
// letter and a pair gives the answer the whole text it leaves gives.
TEST(XmlChars, AnEditIsJudgedAsTheWholeTextItLeaves) {
    const std::vector<std::u16string> pieces = {u"a", std::u16string{0xD83D, 0xDE00}};
    std::vector<std::u16string> datas = {u""};
    for (int round = 0; round < 3; ++round) {
        const size_t n = datas.size();
        for (size_t i = 0; i < n; ++i)
            for (const auto &p : pieces) datas.push_back(datas[i] + p);
    }
    const std::vector<std::u16string> values = {u"",
                                                u"b",
                                                std::u16string{0xD83D},
                                                std::u16string{0xDE00},
                                                std::u16string{0xDE00, u'b'},
                                                std::u16string{u'b', 0xD83D},
                                                std::u16string{0xD83D, 0xDE00},
                                                std::u16string{0xFFFE},
                                                std::u16string{0x01}};
    int edits = 0;
    for (const auto &data : datas) {
        ASSERT_TRUE(xc::is_writable(data));
        for (size_t offset = 0; offset <= data.size(); ++offset)
            for (size_t count = 0; count <= data.size() - offset + 1; ++count)
                for (const auto &value : values) {
                    std::u16string left = data;
                    left.replace(offset, count, value);
                    char16_t unit = 0;
                    const bool refused = xc::edit_unwritable(data, offset, count, value, &unit);
                    EXPECT_EQ(refused, !xc::is_writable(left)) << edits;
                    if (refused) {
                        EXPECT_EQ(unit, left[xc::first_unwritable(left)]) << edits;
                    }
                    ++edits;
                }
    }
    EXPECT_GT(edits, 1000);
}

// ---- every function of the mutation facade that takes a text ----

// A field with an attribute, a value whose text holds a pair (units 1 and 2), a label whose
// text ends in one (units 1 and 2, the last), a comment and a processing instruction.
const std::string kDoc = "<XFDL xmlns='urn:f'><page sid='P'><field sid='A' note='n'><!--c--><?t d?>"
                         "<value>a\xF0\x9F\x98\x80" "b</value><label>c\xF0\x9F\x98\x80</label></field></page></XFDL>";

struct Doc {
    DocumentPtr doc;
    x::DOMElement *field = nullptr;
    x::DOMText *text = nullptr;
    x::DOMText *ending = nullptr; // the label's text, whose pair ends it
    x::DOMComment *comment = nullptr;
    x::DOMProcessingInstruction *pi = nullptr;
};

Doc make_doc() {
    Doc d;
    d.doc.reset(parse(kDoc));
    auto *page = static_cast<x::DOMElement *>(d.doc->getDocumentElement()->getFirstChild());
    d.field = static_cast<x::DOMElement *>(page->getFirstChild());
    d.comment = static_cast<x::DOMComment *>(d.field->getFirstChild());
    d.pi = static_cast<x::DOMProcessingInstruction *>(d.comment->getNextSibling());
    d.text = static_cast<x::DOMText *>(d.pi->getNextSibling()->getFirstChild());
    d.ending = static_cast<x::DOMText *>(d.pi->getNextSibling()->getNextSibling()->getFirstChild());
    return d;
}

std::string written(x::DOMDocument *doc) {
    static const XMLCh ls[] = u"LS";
    x::DOMImplementation *impl = x::DOMImplementationRegistry::getDOMImplementation(ls);
    x::DOMLSSerializer *w = impl->createLSSerializer();
    XMLCh *out = w->writeToString(doc);
    std::string s = tb::platform::utf16_to_utf8(out ? std::u16string(out) : std::u16string());
    x::XMLString::release(&out);
    w->release();
    return s;
}

const char16_t kFFFE[] = {u'x', 0xFFFE, 0};
const char16_t kHigh[] = {0xD800, 0};

// Each function's call with a text no XML carries (or, for an edit, one that splits the
// pair), by the function's name in the facade.
const std::multimap<std::string, std::function<void(Doc &)>> &calls() {
    static const std::multimap<std::string, std::function<void(Doc &)>> table = {
        {"set_attribute", [](Doc &d) { mutate::set_attribute(d.field, u"note", kFFFE); }},
        {"set_attribute_ns", [](Doc &d) { mutate::set_attribute_ns(d.field, nullptr, u"other", kHigh); }},
        {"set_attribute_node", [](Doc &d) {
             x::DOMAttr *a = d.doc->createAttribute(u"made");
             a->setValue(kFFFE); // Xerces-C's own, on an attribute in no tree
             mutate::set_attribute_node(d.field, a);
         }},
        {"set_attribute_node_ns", [](Doc &d) {
             x::DOMAttr *a = d.doc->createAttributeNS(u"urn:q", u"q:made");
             a->setValue(kHigh);
             mutate::set_attribute_node_ns(d.field, a);
         }},
        {"set_attr_value", [](Doc &d) { mutate::set_attr_value(d.field->getAttributeNode(u"note"), kFFFE); }},
        {"set_node_value", [](Doc &d) { mutate::set_node_value(d.text, kFFFE); }},
        {"set_node_value", [](Doc &d) { mutate::set_node_value(d.comment, kFFFE); }},
        {"set_node_value", [](Doc &d) { mutate::set_node_value(d.pi, kFFFE); }},
        {"set_node_value", [](Doc &d) { mutate::set_node_value(d.field->getAttributeNode(u"note"), kHigh); }},
        {"set_data", [](Doc &d) { mutate::set_data(d.text, u"\u0001"); }},
        {"set_data", [](Doc &d) { mutate::set_data(d.comment, kHigh); }},
        {"set_data", [](Doc &d) {
             mutate::set_data(static_cast<x::DOMCharacterData *>(d.field->getAttributeNode(u"note")->getFirstChild()), kFFFE);
         }},
        {"append_data", [](Doc &d) { mutate::append_data(d.text, kHigh); }},
        {"insert_data", [](Doc &d) { mutate::insert_data(d.text, 2, u"z"); }},
        {"delete_data", [](Doc &d) { mutate::delete_data(d.text, 1, 1); }},
        {"replace_data", [](Doc &d) { mutate::replace_data(d.text, 2, 2, u"q"); }},
        {"split_text", [](Doc &d) { mutate::split_text(d.text, 2); }},
        {"split_text", [](Doc &d) { mutate::split_text(d.ending, 2); }},
        {"set_pi_data", [](Doc &d) { mutate::set_pi_data(d.pi, kFFFE); }},
        {"set_text_content", [](Doc &d) { mutate::set_text_content(d.field, kFFFE); }},
        {"set_text_content", [](Doc &d) { mutate::set_text_content(d.text, kHigh); }},
        {"rename_node", [](Doc &d) { mutate::rename_node(d.field, u"urn:f", u"f\uFFFF"); }},
        {"create_element_ns",
         [](Doc &d) { mutate::append_child(d.field, mutate::create_element_ns(d.doc.get(), u"urn:f", u"f\uFFFF")); }},
        {"create_attribute_ns", [](Doc &d) {
             mutate::set_attribute_node_ns(d.field, mutate::create_attribute_ns(d.doc.get(), u"urn:f", u"f:a\uFFFE"));
         }},
        {"check_element_name", [](Doc &) { mutate::check_element_name(u"urn:f", u"f\uFFFF"); }},
        {"create_text", [](Doc &d) { mutate::append_child(d.field, mutate::create_text(d.doc.get(), kFFFE)); }},
        {"create_cdata", [](Doc &d) { mutate::append_child(d.field, mutate::create_cdata(d.doc.get(), kHigh)); }},
        {"create_comment", [](Doc &d) { mutate::append_child(d.field, mutate::create_comment(d.doc.get(), kFFFE)); }},
        {"create_processing_instruction",
         [](Doc &d) { mutate::append_child(d.field, mutate::create_processing_instruction(d.doc.get(), u"t", kFFFE)); }},
    };
    return table;
}

// Every function of the facade whose parameters take a text (a value, data, a qualified
// name), read from its header, refuses one that XML cannot carry with names::Refused,
// naming the character, and the document is written as before.
TEST(CharRule, EveryFunctionOfTheFacadeTakingATextRefusesOneXmlCannotCarry) {
    std::ifstream in(TB_XDOM_SOURCE_DIR "/src/events/mutation.h");
    ASSERT_TRUE(in) << "the facade's header is not at " TB_XDOM_SOURCE_DIR;
    std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A declaration up to its closing parenthesis, over several lines.
    const std::regex declaration(R"(\n[A-Za-z_][\w:]*(?:\s*\*\s*|\s+)(\w+)\(([^)]*)\);)");
    std::set<std::string> taking;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string params = (*it)[2];
        if (std::regex_search(params, std::regex(R"(const XMLCh \*(value|data|qualifiedName))")))
            taking.insert((*it)[1]);
    }
    ASSERT_GE(taking.size(), 10u) << "the header's declarations were not read";
    for (const std::string &name : taking) EXPECT_TRUE(calls().count(name)) << name << " has no case";
    for (const auto &[name, call] : calls()) {
        SCOPED_TRACE(name);
        Doc d = make_doc();
        const std::string before = written(d.doc.get());
        std::string why;
        try {
            call(d);
        } catch (const names::Refused &r) {
            why = r.why;
        } catch (const x::DOMException &e) {
            // The makers of elements and attributes refuse such a name as Xerces-C does.
            const bool maker = name == "create_element_ns" || name == "create_attribute_ns" || name == "check_element_name";
            why = maker && e.code == x::DOMException::INVALID_CHARACTER_ERR ? "a name which XML cannot carry"
                                                                            : "a DOM exception";
        }
        EXPECT_NE(why.find("which XML cannot carry"), std::string::npos) << why;
        EXPECT_EQ(written(d.doc.get()), before);
    }
}

} // namespace
