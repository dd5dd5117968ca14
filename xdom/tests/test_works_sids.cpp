// The identifier check of forms: names by the rules of the form's version, duplicates by
// scope, and the global page and items, over parsed forms through PerformWork.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "events/mutation.h"
#include "forms/name_rule.h"
#include "tamberly/xfdl_namespace.h"
#include "works_fixture.h"

using namespace workstest;

namespace {

class SidWorks : public NodesTest {};

const std::string kNs = TB_NAMESPACE_BASE_URI "/XFDL/6.5";
constexpr uint32_t k52 = 0x05020300u, k65 = 0x06050300u;
// The first version whose names take "_", Latin-1 letters, U+00B7 and ":", and the last
// before it.
constexpr uint32_t k60 = 0x06000300u, kBelow60 = 0x05FF0300u;

// A form with the global page and the pages given (each page's global item added first).
std::string form(const std::string &pages) {
    return "<XFDL xmlns='" + kNs + "' xmlns:c='urn:custom'><globalpage sid='global'><global sid='global'/>"
           "</globalpage>" + pages + "</XFDL>";
}
std::string page(const std::string &sid, const std::string &items) {
    return "<page sid='" + sid + "'><global sid='global'/>" + items + "</page>";
}
std::string field(const std::string &sid, const std::string &options = "<value>v</value>") {
    return "<field sid='" + sid + "'>" + options + "</field>";
}

// Options <o0/> ... <o{n-1}/>, then `after`.
std::string many_options(int n, const std::string &after) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<o" + std::to_string(i) + "/>";
    return out + after;
}

TEST_F(SidWorks, NamesScopesAndStructure) {
    struct Case {
        const char *name;
        std::string doc;
        uint32_t version;
        int32_t message; // 0: passes
        int32_t kind;
        std::string text;
    } cases[] = {
        {"5.x letters, digits, underscore", form(page("P", field("Field_1"))), k52, 0, 0, ""},
        {"5.x leading underscore", form(page("P", field("_f"))), k52, 3919, 32, "P._f"},
        {"5.x hyphen", form(page("P", field("f-1"))), k52, 3919, 32, "P.f-1"},
        {"5.x middle dot", form(page("P", field("f\xC2\xB7x"))), k52, 3919, 32, "P.f\xC2\xB7x"},
        {"6.x leading underscore, middle dot, colon", form(page("P", field("_f\xC2\xB7:x"))), k65, 0, 0, ""},
        {"6.0 leading underscore, middle dot, colon", form(page("P", field("_f\xC2\xB7:x"))), k60, 0, 0, ""},
        {"6.0 Latin-1 letters", form(page("\xC3\x89t\xC3\xA9", field("\xC3\xB8\xC3\xBF"))), k60, 0, 0, ""},
        {"below 6.0 leading underscore", form(page("P", field("_f"))), kBelow60, 3919, 32, "P._f"},
        {"below 6.0 Latin-1 letter", form(page("P", field("f\xC3\xA9"))), kBelow60, 3919, 32, "P.f\xC3\xA9"},
        {"6.x Latin-1 letters", form(page("\xC3\x89t\xC3\xA9", field("\xC3\xB8\xC3\xBF"))), k65, 0, 0, ""},
        {"6.x leading digit", form(page("P", field("1f"))), k65, 3919, 32, "P.1f"},
        {"6.x leading colon", form(page("P", field(":f"))), k65, 3919, 32, "P.:f"},
        {"6.x multiplication sign", form(page("P", field("a\xC3\x97"))), k65, 3919, 32, "P.a\xC3\x97"},
        {"6.x invalid page sid", form(page("P-1", field("F"))), k65, 3919, 32, "P-1"},
        {"option names checked too", form(page("P", field("F", "<a-b/>"))), k65, 3919, 32, "P.F.a-b"},
        {"option values in two namespaces", form(page("P", field("F", "<value/><c:value/>"))), k65, 0, 0, ""},
        {"option value twice", form(page("P", field("F", "<value/><label/><value/>"))), k65, 12348, 8,
         "P.F." + kNs + ":value"},
        // Past 16 options an item's names are kept in a set: a repeat found either way.
        {"many options", form(page("P", field("F", many_options(30, "")))), k65, 0, 0, ""},
        {"many options, a late repeat of an early one", form(page("P", field("F", many_options(30, "<o3/>")))),
         k65, 12348, 8, "P.F." + kNs + ":o3"},
        {"many options, a repeat of a late one", form(page("P", field("F", many_options(30, "<o25/>")))), k65,
         12348, 8, "P.F." + kNs + ":o25"},
        {"many options in two namespaces", form(page("P", field("F", many_options(30, "<c:o3/><c:o20/>")))), k65,
         0, 0, ""},
        // The names judged are known by their addresses: a bad one after more names than
        // are kept is judged still.
        {"a bad option name after 300 others", form(page("P", field("F", many_options(300, "<a-b/>")))), k65, 3919,
         32, "P.F.a-b"},
        {"one item sid on two pages", form(page("P", field("F")) + page("Q", field("F"))), k65, 0, 0, ""},
        {"item sid twice on a page", form(page("P", field("F") + field("G") + field("F"))), k65, 12348, 8, "P.F"},
        {"page sid twice", form(page("P", "") + page("P", "")), k65, 12348, 8, "P"},
        {"a name fault comes before the structure",
         "<XFDL xmlns='" + kNs + "'>" + page("P", field("1f")) + "</XFDL>", k65, 3919, 32, "P.1f"},
        {"no global page", "<XFDL xmlns='" + kNs + "'>" + page("P", field("F")) + "</XFDL>", k65, 3921, 8, ""},
        {"global page with another sid",
         "<XFDL xmlns='" + kNs + "'><globalpage sid='G'><global sid='global'/></globalpage></XFDL>", k65, 3921, 8,
         ""},
        {"a page without its global item", form(page("P", "") + "<page sid='Q'>" + field("F") + "</page>"), k65,
         3922, 8, ""},
        {"a global page without its global item",
         "<XFDL xmlns='" + kNs + "'><globalpage sid='global'><field sid='F'/></globalpage></XFDL>", k65, 3922, 8,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ref doc = wrap_document(c.doc);
        ASSERT_NE(root_of(doc), nullptr);
        Recorder rec;
        Args args;
        args.ulong(c.version);
        Outcome o = run_work(doc, u"DuplicateSIDs", args);
        EXPECT_EQ(o.status, c.message ? -1 : 0);
        EXPECT_EQ(o.results, nullptr);
        if (!c.message) continue;
        const Recorded *found = nullptr;
        for (const Recorded &r : g_recorded)
            if (r.message == c.message && r.location == 3556) found = &r;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->extra, c.text);
    }
}

// The writer's list of faults ("NameFaults"): a refused option name is one text the
// document keeps once, however many items hold it, and each item that holds it is listed.
TEST_F(SidWorks, NameFaultsListARefusedOptionNameInEveryItemThatHoldsIt) {
    struct Case {
        const char *name;
        std::string doc;
        std::vector<std::string> listed; // the options named, in order
    } cases[] = {
        {"two items of a page", form(page("P", field("F", "<a-b/>") + field("G", "<value/><a-b/>"))),
         {"P.F.a-b", "P.G.a-b"}},
        {"items of two pages", form(page("P", field("F", "<a-b/>")) + page("Q", field("F", "<a-b/>"))),
         {"P.F.a-b", "Q.F.a-b"}},
        {"a good name between", form(page("P", field("F", "<a-b/>") + field("G", "<value/>") + field("H", "<a-b/>"))),
         {"P.F.a-b", "P.H.a-b"}},
        {"two refused names in two items",
         form(page("P", field("F", "<a-b/><c.d/>") + field("G", "<c.d/><a-b/>"))),
         {"P.F.a-b", "P.F.c.d", "P.G.c.d", "P.G.a-b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ref doc = wrap_document(c.doc);
        ASSERT_NE(root_of(doc), nullptr);
        Recorder rec;
        Args none;
        Outcome o = run_work(doc, u"NameFaults", none);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.count, 1);
        const std::u16string faults = o.string_at(0);
        // One fault a node, joined by "; ", each naming its node.
        std::vector<std::u16string> each;
        for (size_t at = 0;;) {
            const size_t end = faults.find(u"; ", at);
            each.push_back(faults.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
            if (end == std::u16string::npos) break;
            at = end + 2;
        }
        ASSERT_EQ(each.size(), c.listed.size()) << std::string(faults.begin(), faults.end());
        for (size_t i = 0; i < each.size(); ++i) {
            const std::u16string ref(c.listed[i].begin(), c.listed[i].end());
            EXPECT_NE(each[i].find(u"option " + ref + u":"), std::u16string::npos)
                << std::string(each[i].begin(), each[i].end());
        }
    }
}

// Names judged whole stand judged through a change that names nothing (an attribute other
// than a sid or a namespace declaration, set or removed), so that a write after it judges
// none of them again; a sid, a declaration and a new option leave them to be judged again.
TEST_F(SidWorks, NamesStandJudgedThroughAChangeThatNamesNothing) {
    namespace mutate = tb::xdom::mutate;
    struct Case {
        const char *what;
        std::function<void(x::DOMDocument *, x::DOMElement *)> change;
        bool judgedAfter;
    } cases[] = {
        {"an attribute of no namespace set", [](auto *, auto *f) { mutate::set_attribute(f, u"note", u"x"); }, true},
        {"an attribute of a namespace set",
         [](auto *, auto *f) { mutate::set_attribute_ns(f, u"urn:custom", u"c:note", u"x"); }, true},
        {"an attribute removed", [](auto *, auto *f) {
             mutate::set_attribute(f, u"note", u"x");
             mutate::remove_attribute(f, u"note");
         }, true},
        // Set again, as a program edits an item before each save: the value it replaces is
        // let go of first.
        {"an attribute of no namespace set again", [](auto *, auto *f) {
             mutate::set_attribute(f, u"note", u"x");
             mutate::set_attribute(f, u"note", u"y");
         }, true},
        {"an attribute of a namespace set again", [](auto *, auto *f) {
             mutate::set_attribute_ns(f, u"urn:custom", u"c:note", u"x");
             mutate::set_attribute_ns(f, u"urn:custom", u"c:note", u"y");
         }, true},
        {"an attribute's value set through the attribute", [](auto *, auto *f) {
             mutate::set_attribute(f, u"note", u"x");
             mutate::set_attr_value(f->getAttributeNode(u"note"), u"y");
         }, true},
        {"a sid set", [](auto *, auto *f) { mutate::set_attribute(f, u"sid", u"G"); }, false},
        {"a sid set through the attribute", [](auto *, auto *f) {
             mutate::set_attr_value(f->getAttributeNode(u"sid"), u"G");
         }, false},
        {"a sid of a namespace set again", [](auto *, auto *f) {
             mutate::set_attribute_ns(f, u"urn:custom", u"c:sid", u"G");
             mutate::set_attribute_ns(f, u"urn:custom", u"c:sid", u"H");
         }, false},
        {"an attribute set again after a namespace declared", [](auto *, auto *f) {
             mutate::set_attribute(f, u"note", u"x");
             mutate::set_attribute_ns(f, u"http://www.w3.org/2000/xmlns/", u"xmlns:d", u"urn:d");
             mutate::set_attribute(f, u"note", u"y");
         }, false},
        {"a sid of a namespace set", [](auto *, auto *f) {
             mutate::set_attribute_ns(f, u"urn:custom", u"c:sid", u"G");
         }, false},
        {"a namespace declared", [](auto *, auto *f) {
             mutate::set_attribute_ns(f, u"http://www.w3.org/2000/xmlns/", u"xmlns:d", u"urn:d");
         }, false},
        // The field's own namespace: a declaration of the default namespace on an element
        // whose name has no prefix may declare no other.
        {"a default namespace declared by a name of DOM Level 1",
         [](auto *, auto *f) { mutate::set_attribute(f, u"xmlns", f->getNamespaceURI()); }, false},
        {"an option appended", [](auto *d, auto *f) { mutate::append_child(f, d->createElementNS(f->getNamespaceURI(), u"label")); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ref doc = wrap_document(form(page("P", field("F"))));
        ASSERT_NE(root_of(doc), nullptr);
        x::DOMDocument *d = root_of(doc)->getOwnerDocument();
        Args args;
        args.ulong(k65);
        ASSERT_EQ(run_work(doc, u"DuplicateSIDs", args).status, 0);
        ASSERT_TRUE(tb::xdom::names::judged(d, k65));
        auto *f = static_cast<x::DOMElement *>(root_of(doc)->getLastChild()->getLastChild());
        ASSERT_EQ(std::u16string(f->getAttribute(u"sid")), u"F");
        c.change(d, f);
        EXPECT_EQ(tb::xdom::names::judged(d, k65), c.judgedAfter);
    }
}

TEST_F(SidWorks, WithoutTheVersionThe107IsRecorded) {
    Ref doc = wrap_document(form(page("P", field("F"))));
    Recorder rec;
    Args none;
    EXPECT_EQ(run_work(doc, u"DuplicateSIDs", none).status, -1);
    EXPECT_TRUE(recorded(3557, TB_MSG_INVALID_PARAMETERS));
}

} // namespace
