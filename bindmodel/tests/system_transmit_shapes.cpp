// A field the submit button's filter leaves out is never sent through its instance node,
// wherever that node lies inside the element of a field that is sent. The example's leave
// request binds its private notes to a node inside the name's element; each row's node is
// named by a reference made of the steps the reference syntax offers below an element (an
// attribute, an element by name, an element by position), parsed by the references' own
// parser, and the instance data is built from what that parse found. Every row runs with
// both orders of the two `bind` elements, an omit and a keep filter, the submission as XML
// data and as the form, before a save and after the saved file is read again, through the
// C functions a program (and the viewer) calls.
#include "bindmodel_fixture.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "reference/reference.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

using namespace bmtest;

namespace {

// The private value typed into NOTES.
constexpr const char *kPrivate = "PRIV";

std::string example_form() {
    std::ifstream in(TB_SOURCE_DIR "/examples/forms/leave-data.xfdl", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool replace(std::string &text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One shape: the steps below NAME's element ("[0][null:name]") that name the NOTES node, as
// reference text with the prefix P standing for the row's namespace prefix; `textBeside`
// gives that node an element child beside its text.
struct Shape {
    const char *what;
    const char *steps;
    bool textBeside;
};

const Shape kShapes[] = {
    {"an attribute", "@P:secret", false},
    {"a child", "[P:secret]", false},
    {"a grandchild", "[P:box][P:secret]", false},
    {"a text beside a child", "[P:secret]", true},
    {"a child by its position", "[0]", false},
    {"a grandchild by positions", "[P:box][0]", false},
};

struct Namespace {
    const char *what;
    const char *prefix;      // in the reference
    const char *declaration; // on the instance's root and on the `ref` element
    const char *element;     // the prefix of the instance's elements and attributes
};

const Namespace kNamespaces[] = {
    {"no namespace", "null", "", ""},
    {"a namespace", "p", " xmlns:p=\"urn:p\"", "p:"},
};

// The content of NAME's element that holds the NOTES node the reference names, built from
// the parsed reference: each bracket below the name is an element (by name, or by position,
// then of a local name of its own with no element before it), a final attribute is an
// attribute of the last element. Empty when the reference does not parse as one segment
// naming the name's element first.
std::string name_content(const std::u16string &reference, const Namespace &ns, bool textBeside) {
    std::vector<tb::compute::ReferenceSegment> segments;
    if (tb::compute::ParseReferenceText(reference, false, segments) != 0 || segments.size() != 1) return "";
    const tb::compute::ReferenceSegment &s = segments[0];
    if (s.brackets.size() < 2 || s.brackets[1].name != u"null:name") return "";
    auto local = [&](const tb::compute::BracketEntry &b, size_t depth) -> std::string {
        if (!b.isName) return ns.element + std::string("at") + std::to_string(depth);
        const std::string name = tb::platform::utf16_to_utf8(b.name);
        const size_t colon = name.find(':');
        return ns.element + (colon == std::string::npos ? name : name.substr(colon + 1));
    };
    std::string open, close;
    const size_t depth = s.brackets.size() - 2;
    for (size_t i = 2; i < s.brackets.size(); ++i) {
        const std::string name = local(s.brackets[i], i - 2);
        open += "<" + name + ">";
        close = "</" + name + ">" + close;
    }
    if (s.attribute) {
        std::string attr = tb::platform::utf16_to_utf8(*s.attribute);
        if (attr.rfind("null:", 0) == 0) attr = attr.substr(5);
        else if (attr.rfind("p:", 0) == 0) attr = "p:" + attr.substr(2);
        if (depth == 0) return "\x01" + attr; // an attribute of the name's element itself
        open.insert(open.size() - 1, " " + attr + "=\"s1\"");
        return "Ada Lovelace" + open + close;
    }
    if (depth == 0) return "";
    const std::string inner = textBeside ? "s1<" + std::string(ns.element) + "mark/>" : "s1";
    return "Ada Lovelace" + open + inner + close;
}

struct Row {
    std::string what;
    std::string form; // the example with the row's data, binding and button
};

// The example with NOTES bound to the row's node: the name's element built from the
// reference, the NOTES `bind` first or second, the button's filter omitting NOTES or keeping
// NAME and DAYS, and its submission the instance as XML data or the form.
bool make_row(const Shape &shape, const Namespace &ns, bool notesFirst, bool keep, bool xml, Row *row) {
    std::string steps = shape.steps;
    replace_all(steps, "P:", std::string(ns.prefix) + ":");
    const std::string reference = "[0][null:name]" + steps;
    const std::string content =
        name_content(std::u16string(reference.begin(), reference.end()), ns, shape.textBeside);
    if (content.empty()) return false;
    std::string name;
    if (content[0] == '\x01') name = "<name " + content.substr(1) + "=\"s1\">Ada Lovelace</name>";
    else name = "<name>" + content + "</name>";
    std::string form = example_form();
    bool ok = replace(form, "<leave xmlns=\"\"><name>Ada Lovelace</name>",
                      "<leave xmlns=\"\"" + std::string(ns.declaration) + ">" + name);
    const std::string nameBind =
        "<bind><instanceid>leave</instanceid><ref>[0][null:name]</ref><boundoption>PAGE1.NAME.value</boundoption></bind>";
    const std::string notesBind = "<bind><instanceid>leave</instanceid><ref>[0][null:notes]</ref><boundoption>PAGE1.NOTES.value</boundoption></bind>";
    const std::string rowBind = "<bind><instanceid>leave</instanceid><ref" + std::string(ns.declaration) + ">" +
                                reference + "</ref><boundoption>PAGE1.NOTES.value</boundoption></bind>";
    ok = ok && replace(form, notesBind, "");
    if (notesFirst) ok = ok && replace(form, nameBind, rowBind + nameBind);
    else ok = ok && replace(form, nameBind, nameBind + rowBind);
    if (keep)
        ok = ok && replace(form, "<filter>omit</filter>\n            <ref>PAGE1.NOTES</ref>",
                           "<filter>keep</filter><ref>PAGE1.NAME</ref><ref>PAGE1.DAYS</ref>");
    if (xml) ok = ok && replace(form, "<type>submit</type>", "<type>submit</type><transmitformat>application/xml; id=send</transmitformat>");
    row->what = std::string(shape.what) + ", " + ns.what + ", " + reference + (notesFirst ? ", NOTES bound first" : ", NAME bound first") +
                (keep ? ", keep filter" : ", omit filter") + (xml ? ", XML data" : ", the form");
    row->form = form;
    return ok;
}

// The calling thread's error records, for a failure's message.
std::string error_records() {
    std::string out;
    for (const xdomtest::ErrorRec &r : xdomtest::thread_errors())
        out += std::to_string(r.message) + "@" + std::to_string(r.location) + " " + tb::platform::utf16_to_utf8(r.text) + "\n";
    return out;
}

VQSObject button_of(VQSObject form) { return ZFLDereference(form, "PAGE1.SEND", 0, 0x20000); }

// What the button submits, written as the viewer writes it (the button's own format).
std::string submitted(VQSObject form, const std::string &path) {
    char *type = nullptr;
    VQSObject button = button_of(form);
    if (!button) return "";
    const int16_t st = ZFLWriteDocument(form, path.c_str(), button, 0x2, nullptr, &type);
    cp_freeA(type);
    const std::string refused = st == 0 ? "" : "refused: " + error_records();
    ZEClearError(0);
    return st == 0 ? read_file(path) : refused;
}

TEST(PrivateFieldsInInstanceData, ANodeBoundToAFieldNotSentIsNeverSentWhateverHoldsIt) {
    TempFolder folder;
    int rows = 0;
    for (const Shape &shape : kShapes)
        for (const Namespace &ns : kNamespaces)
            for (bool notesFirst : {false, true})
                for (bool keep : {false, true})
                    for (bool xml : {false, true}) {
                        Row row;
                        ASSERT_TRUE(make_row(shape, ns, notesFirst, keep, xml, &row)) << shape.what << ", " << ns.what;
                        SCOPED_TRACE(row.what);
                        ++rows;
                        const std::string file = folder.write("row.xfdl", row.form);
                        VQSObject form = ZFLReadForm(file.c_str(), 0);
                        ASSERT_NE(form, nullptr);
                        VQSObject notes = ZFLDereference(form, "PAGE1.NOTES", 0, 0x20000);
                        ASSERT_NE(notes, nullptr);
                        ASSERT_EQ(ZFLSetLiteralByRef(notes, "value", 0, kPrivate), 0);
                        const std::string before = submitted(form, (folder.path / "before.out").string());
                        // The submission carries what the button sends, and nothing of NOTES.
                        EXPECT_NE(before.find("Ada Lovelace"), std::string::npos) << before;
                        EXPECT_EQ(before.find(kPrivate), std::string::npos) << before;
                        // Saved whole, the form holds the private value twice: in NOTES and
                        // in the instance node bound to it.
                        const std::string saved = (folder.path / "saved.xfdl").string();
                        ASSERT_EQ(ZFLWriteForm(form, saved.c_str(), nullptr, 0), 0);
                        ZFLDestroy(form);
                        EXPECT_EQ(count(read_file(saved), kPrivate), 2u);
                        VQSObject again = ZFLReadForm(saved.c_str(), 0);
                        ASSERT_NE(again, nullptr);
                        const std::string after = submitted(again, (folder.path / "after.out").string());
                        EXPECT_NE(after.find("Ada Lovelace"), std::string::npos) << after;
                        EXPECT_EQ(after.find(kPrivate), std::string::npos) << after;
                        ZFLDestroy(again);
                        ZEClearError(0);
                    }
    EXPECT_EQ(rows, 96);
}

// One node bound both to a field that is sent and to one that is not: the omission wins, in
// either order of the two `bind` elements, before and after a save.
TEST(PrivateFieldsInInstanceData, ANodeBoundToAFieldSentAndToOneNotSentIsNotSent) {
    TempFolder folder;
    for (bool notesFirst : {false, true}) {
        SCOPED_TRACE(notesFirst ? "NOTES bound first" : "NAME bound first");
        std::string form = example_form();
        const std::string nameBind = "<bind><instanceid>leave</instanceid><ref>[0][null:name]</ref><boundoption>PAGE1.NAME.value</boundoption></bind>";
        const std::string notesBind = "<bind><instanceid>leave</instanceid><ref>[0][null:notes]</ref><boundoption>PAGE1.NOTES.value</boundoption></bind>";
        const std::string both = "<bind><instanceid>leave</instanceid><ref>[0][null:name]</ref><boundoption>PAGE1.NOTES.value</boundoption></bind>";
        ASSERT_TRUE(replace(form, notesBind, ""));
        ASSERT_TRUE(replace(form, nameBind, notesFirst ? both + nameBind : nameBind + both));
        ASSERT_TRUE(replace(form, "<type>submit</type>",
                            "<type>submit</type><transmitformat>application/xml; id=send</transmitformat>"));
        const std::string file = folder.write("both.xfdl", form);
        VQSObject read = ZFLReadForm(file.c_str(), 0);
        ASSERT_NE(read, nullptr);
        const std::string before = submitted(read, (folder.path / "before.out").string());
        EXPECT_NE(before.find("<days>3</days>"), std::string::npos) << before;
        EXPECT_EQ(before.find("<name"), std::string::npos) << before;
        const std::string saved = (folder.path / "saved.xfdl").string();
        ASSERT_EQ(ZFLWriteForm(read, saved.c_str(), nullptr, 0), 0);
        ZFLDestroy(read);
        VQSObject again = ZFLReadForm(saved.c_str(), 0);
        ASSERT_NE(again, nullptr);
        const std::string after = submitted(again, (folder.path / "after.out").string());
        EXPECT_NE(after.find("<days>3</days>"), std::string::npos) << after;
        EXPECT_EQ(after.find("<name"), std::string::npos) << after;
        ZFLDestroy(again);
        ZEClearError(0);
    }
}


// ---- nested bindings of fields sent and left out ----
//
// A node bound to a field that is sent is sent, with the elements that lead to it (their
// tags only), whatever binds a node around it; what a field left out reaches (its node's
// text and attributes, and what lies below it that no sent field reaches) stays out; one
// node bound to both is left out. Each row binds the example's fields to nodes named by
// references below the instance's root; the data is built from what the references' own
// parser finds in them, and what the submission must hold of it is worked out from that
// tree by the rule above.

struct Bound {
    const char *field; // NAME and DAYS are sent, NOTES and REMARK are left out
    const char *steps; // below the instance's root, P standing for the row's prefix
};

struct Nesting {
    const char *what;
    std::vector<Bound> binds;
};

const Nesting kNestings[] = {
    {"siblings", {{"NAME", "[P:name]"}, {"DAYS", "[P:days]"}, {"NOTES", "[P:notes]"}}},
    {"left out above sent", {{"NOTES", ""}, {"NAME", "[P:name]"}, {"DAYS", "[P:days]"}}},
    {"left out two levels above sent", {{"NOTES", "[P:group]"}, {"NAME", "[P:group][P:who][P:name]"}, {"DAYS", "[P:days]"}}},
    {"sent above left out", {{"NAME", "[P:name]"}, {"NOTES", "[P:name][P:secret]"}, {"DAYS", "[P:days]"}}},
    {"sent two levels above left out", {{"NAME", "[P:name]"}, {"NOTES", "[P:name][P:box][P:secret]"}, {"DAYS", "[P:days]"}}},
    {"one node bound to both", {{"NAME", "[P:name]"}, {"NOTES", "[P:name]"}, {"DAYS", "[P:days]"}}},
    {"left out above sent above left out",
     {{"NOTES", ""}, {"NAME", "[P:name]"}, {"REMARK", "[P:name][P:secret]"}, {"DAYS", "[P:days]"}}},
    {"sent above left out above sent",
     {{"NAME", "[P:name]"}, {"NOTES", "[P:name][P:box]"}, {"DAYS", "[P:name][P:box][P:days]"}}},
};

// An element of the row's instance data, with the fields bound to it.
struct DataNode {
    std::string name; // qualified, as written
    std::vector<std::string> fields;
    std::vector<DataNode> children;
};

// Adds the element path a reference names below the root ("[0]" first); false when the
// reference does not parse as one segment of names below the root.
bool add_path(DataNode &root, const std::string &reference, const std::string &field) {
    std::vector<tb::compute::ReferenceSegment> segments;
    const std::u16string text(reference.begin(), reference.end());
    if (tb::compute::ParseReferenceText(text, false, segments) != 0 || segments.size() != 1) return false;
    const tb::compute::ReferenceSegment &s = segments[0];
    if (s.brackets.empty() || s.brackets[0].isName || s.attribute) return false;
    DataNode *at = &root;
    for (size_t i = 1; i < s.brackets.size(); ++i) {
        if (!s.brackets[i].isName) return false;
        std::string name = tb::platform::utf16_to_utf8(s.brackets[i].name);
        if (name.rfind("null:", 0) == 0) name = name.substr(5);
        DataNode *next = nullptr;
        for (DataNode &c : at->children)
            if (c.name == name) next = &c;
        if (!next) {
            at->children.push_back({name, {}, {}});
            next = &at->children.back();
        }
        at = next;
    }
    at->fields.push_back(field);
    return true;
}

const char *initial_value(const std::string &field) {
    return field == "NAME" ? "Ada Lovelace" : field == "DAYS" ? "3" : "Ask about the overlap";
}

// Every element carries an attribute of its own, which goes and stays with its text.
std::string own_attribute(const DataNode &n) {
    std::string local = n.name.substr(n.name.find(':') + 1);
    return " a=\"of-" + local + "\"";
}

// The data as the form holds it: an element's text is the value of the first field bound
// to it.
std::string data_text(const DataNode &n, const std::string &declarations) {
    std::string s = "<" + n.name + declarations + own_attribute(n) + ">";
    if (!n.fields.empty()) s += initial_value(n.fields[0]);
    for (const DataNode &c : n.children) s += data_text(c, "");
    return s + "</" + n.name + ">";
}

// What a submission holds of `n` by the rule, `inherited` being what the nearest bound
// element above decided (0 nothing, 1 sent, 2 left out). Empty when nothing of it is sent; an
// element left out that holds a node sent is there as its tags alone.
std::string expected_text(const DataNode &n, int inherited) {
    int decided = inherited;
    if (!n.fields.empty()) {
        decided = 1;
        for (const std::string &f : n.fields)
            if (f == "NOTES" || f == "REMARK") decided = 2;
    }
    std::string inner;
    for (const DataNode &c : n.children) inner += expected_text(c, decided);
    // An element no binding decides is decided by what it holds, its own attribute
    // undecided among it: it is sent.
    if (decided != 2)
        return "<" + n.name + own_attribute(n) + ">" + (n.fields.empty() ? "" : initial_value(n.fields[0])) + inner +
               "</" + n.name + ">";
    if (inner.empty()) return "";
    return "<" + n.name + ">" + inner + "</" + n.name + ">";
}

// The example with the row's data and bindings, the button's filter omitting NOTES or keeping
// NAME and DAYS, its submission the instance as XML data or the form; `expected` is what the
// submission must hold of the instance.
bool make_nesting_row(const Nesting &nesting, const Namespace &ns, bool reversed, bool keep, bool xml, Row *row,
                      std::string *expected) {
    DataNode root{"leave", {}, {}};
    std::string binds;
    std::vector<Bound> order = nesting.binds;
    if (reversed) order.assign(nesting.binds.rbegin(), nesting.binds.rend());
    for (const Bound &b : order) {
        std::string steps = b.steps;
        replace_all(steps, "P:", std::string(ns.prefix) + ":");
        const std::string reference = "[0]" + steps;
        std::string named = reference;
        replace_all(named, "p:", ns.element);
        if (!add_path(root, reference, b.field)) return false;
        binds += "<bind><instanceid>leave</instanceid><ref" + std::string(ns.declaration) + ">" + reference +
                 "</ref><boundoption>PAGE1." + b.field + ".value</boundoption></bind>";
    }
    // The parse gives names without their prefix; the data writes them with the row's.
    std::function<void(DataNode &, bool)> prefix = [&](DataNode &n, bool isRoot) {
        if (!isRoot) n.name = ns.element + n.name.substr(n.name.find(':') + 1);
        for (DataNode &c : n.children) prefix(c, false);
    };
    prefix(root, true);
    std::string form = example_form();
    bool ok = replace(form, "<leave xmlns=\"\"><name>Ada Lovelace</name><days>3</days><notes>Ask about the overlap</notes></leave>",
                      data_text(root, " xmlns=\"\"" + std::string(ns.declaration)));
    const size_t from = form.find("<bindings>"), to = form.find("</bindings>");
    ok = ok && from != std::string::npos && to != std::string::npos;
    if (ok) form.replace(from, to - from, "<bindings>" + binds);
    // A second private field, which the omit filter leaves out with NOTES.
    ok = ok && replace(form, "<button sid=\"SEND\">",
                       "<field sid=\"REMARK\"><value>Ask about the overlap</value></field>\n      <button sid=\"SEND\">");
    ok = ok && replace(form, "<ref>PAGE1.NOTES</ref>", "<ref>PAGE1.NOTES</ref><ref>PAGE1.REMARK</ref>");
    if (keep)
        ok = ok && replace(form, "<filter>omit</filter>\n            <ref>PAGE1.NOTES</ref><ref>PAGE1.REMARK</ref>",
                           "<filter>keep</filter><ref>PAGE1.NAME</ref><ref>PAGE1.DAYS</ref>");
    if (xml)
        ok = ok && replace(form, "<type>submit</type>",
                           "<type>submit</type><transmitformat>application/xml; id=send</transmitformat>");
    row->what = std::string(nesting.what) + ", " + ns.what + (reversed ? ", binds reversed" : ", binds in order") +
                (keep ? ", keep filter" : ", omit filter") + (xml ? ", XML data" : ", the form");
    row->form = form;
    *expected = expected_text(root, 0);
    return ok;
}

// The instance's root element as a submission holds it, without its namespace declarations
// (which `declared` says were there where the data needs them); empty when it is missing.
std::string instance_of(const std::string &submission, const Namespace &ns, bool *declared) {
    const size_t at = submission.find("<leave");
    const size_t end = at == std::string::npos ? at : submission.find("</leave>", at);
    *declared = true;
    if (end == std::string::npos) return "";
    std::string s = submission.substr(at, end + 8 - at);
    *declared = *ns.declaration == 0 || s.find(ns.element) == std::string::npos || s.find(ns.declaration) != std::string::npos;
    static const std::regex declaration(" xmlns(:[A-Za-z0-9]+)?=\"[^\"]*\"");
    return std::regex_replace(s, declaration, "");
}

TEST(PrivateFieldsInInstanceData, NestedSentAndLeftOutNodesFollowTheNearestBinding) {
    TempFolder folder;
    int rows = 0;
    for (const Nesting &nesting : kNestings)
        for (const Namespace &ns : kNamespaces)
            for (bool reversed : {false, true})
                for (bool keep : {false, true})
                    for (bool xml : {false, true}) {
                        Row row;
                        std::string expected;
                        ASSERT_TRUE(make_nesting_row(nesting, ns, reversed, keep, xml, &row, &expected))
                            << nesting.what << ", " << ns.what;
                        bool shared = false;
                        for (const Bound &a : nesting.binds)
                            for (const Bound &b : nesting.binds)
                                shared = shared || (std::string(a.steps) == b.steps && std::string(a.field) != b.field);
                        SCOPED_TRACE(row.what);
                        ++rows;
                        const std::string file = folder.write("row.xfdl", row.form);
                        VQSObject form = ZFLReadForm(file.c_str(), 0);
                        ASSERT_NE(form, nullptr) << error_records() << row.form;
                        for (const char *field : {"PAGE1.NOTES", "PAGE1.REMARK"}) {
                            VQSObject item = ZFLDereference(form, field, 0, 0x20000);
                            ASSERT_NE(item, nullptr) << field;
                            ASSERT_EQ(ZFLSetLiteralByRef(item, "value", 0, kPrivate), 0) << field;
                        }
                        const std::string saved = (folder.path / "saved.xfdl").string();
                        for (int pass = 0; pass < 2; ++pass) {
                            SCOPED_TRACE(pass == 0 ? "before a save" : "after a save and a read");
                            const std::string body = submitted(form, (folder.path / "sent.out").string());
                            bool declared = false;
                            EXPECT_EQ(instance_of(body, ns, &declared), expected) << body;
                            EXPECT_TRUE(declared) << body;
                            // A sent field that shares its node with a private one shows the
                            // private value as its own, in the form.
                            if (xml || !shared) {
                                EXPECT_EQ(body.find(kPrivate), std::string::npos) << body;
                            }
                            EXPECT_EQ(body.find("sid=\"NOTES\""), std::string::npos) << body;
                            EXPECT_EQ(body.find("sid=\"REMARK\""), std::string::npos) << body;
                            if (pass == 1) break;
                            ASSERT_EQ(ZFLWriteForm(form, saved.c_str(), nullptr, 0), 0);
                            ZFLDestroy(form);
                            form = ZFLReadForm(saved.c_str(), 0);
                            ASSERT_NE(form, nullptr);
                        }
                        ZFLDestroy(form);
                        ZEClearError(0);
                    }
    EXPECT_EQ(rows, 128);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
