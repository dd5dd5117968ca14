// A signature made in memory after a change of the tree verifies after any save and read:
// what the writer lays out in a signed part is what the signing saw. Each function that
// creates or moves a node makes its change in a signed item, the form is signed, written
// through every door of the writer, read back and verified.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Attr.h"
#include "CharacterData.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "ProcessingInstruction.h"
#include "Text.h"
#include "formNodeP.h"
#include "XFDL.h"
#include "formnodes_fixture.h"
#include "tamberly/datapool_functions.h"
#include "signed_changes.h"
#include "signed_shapes.h"
#include "support/test_engine.h"
#include "tamberly/formnode_constants.h"

using namespace nctest;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A signed form of three shapes of item: one laid out on lines, one on a single line, and
// one laid out with its end tag after its last option (FIRST, whose first option a move or
// a copy takes, leaving two texts side by side before its other options).
const char *kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global">
         <formid><title>Leave</title></formid>
      </global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      <field sid="NAME">
         <value>Ada</value>
      </field>
      <field sid="DAYS"><value>360</value></field>
      <field sid="OTHER">
         <value>x</value>
         <label>Other</label>
      </field>
      <field sid="FIRST">
         <label>First</label>
         <value>f</value></field>
      <button sid="BUTTON1">
         <type>signature</type>
         <signature>SIG1</signature>
         <signformat>application/vnd.xfdl;engine="TestEngine"</signformat>
      </button>
   </page>
</XFDL>
)";

VQSObject node_of(VQSObject root, const char16_t *sid) {
    VQSObject element = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

bool sign(Form &form, const char16_t *sid = u"BUTTON1") {
    VQSObject button = node_of(form.root, sid);
    if (!button) return false;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
    VQSObject signature = nullptr;
    int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st == 0 && status == 0;
}

int16_t summary_of(VQSObject node) {
    int16_t summary = 1;
    if (ZFLVerifyAllSignatures(node, -1, &summary) != 0) return 2;
    return summary;
}

using signedchanges::Change;
using signedchanges::changes;
using signedchanges::Held;

// The functions of the interface definitions that place a node: the DOM node's with a new
// child, the form node's with a relation (the ones implemented).
std::set<std::string> placing_functions() {
    std::set<std::string> names;
    for (const auto &[file, param] : {std::pair{"idl/dom/Node.toml", "\"newChild\""},
                                      std::pair{"idl/xfdl/formNodeP.toml", "\"relation\""}}) {
        std::ifstream in(source_path(file));
        EXPECT_TRUE(in.good()) << file;
        std::string line, name;
        bool places = false, unimplemented = false;
        auto done = [&] {
            if (!name.empty() && places && !unimplemented) names.insert(name);
            name.clear();
            places = unimplemented = false;
        };
        while (std::getline(in, line)) {
            if (line.rfind("[[method]]", 0) == 0) done();
            else if (line.rfind("name = \"", 0) == 0) name = line.substr(8, line.find('"', 8) - 8);
            else if (line.rfind("params = ", 0) == 0 && line.find(param) != std::string::npos) places = true;
            else if (line.rfind("unimplemented", 0) == 0) unimplemented = true;
        }
        done();
    }
    return names;
}

TEST(SignedAfterAChangeTable, EveryFunctionThatPlacesANodeHasItsRows) {
    std::set<std::string> rows;
    for (const Change &c : changes()) rows.insert(c.function);
    const std::set<std::string> functions = placing_functions();
    EXPECT_GE(functions.size(), 7u);
    for (const std::string &f : functions) EXPECT_TRUE(rows.count(f)) << f << " has no row";
}

// The doors of the writer: each writes the form and reads it back.
struct Door {
    const char *name;
    std::function<VQSObject(VQSObject form, const std::string &path)> write_and_read;
};

VQSObject read_file(const std::string &path) { return ZFLReadForm(path.c_str(), 0); }

Door file_door(const char *name, uint32_t flags) {
    return {name, [flags](VQSObject form, const std::string &path) -> VQSObject {
                return ZFLWriteForm(form, path.c_str(), nullptr, flags) == 0 ? read_file(path) : nullptr;
            }};
}

std::vector<Door> doors() {
    return {
        file_door("file", 0),
        file_door("file, gzip", WRITE_GZIP),
        file_door("save", WRITE_FOR_SAVE),
        {"document",
         [](VQSObject form, const std::string &path) -> VQSObject {
             char *written = nullptr;
             int16_t st = ZFLWriteDocument(form, path.c_str(), nullptr, 0, nullptr, &written);
             cp_freeA(written);
             return st == 0 ? read_file(path) : nullptr;
         }},
        {"pool",
         [](VQSObject form, const std::string &path) -> VQSObject {
             VQSObject pool = DPOpenFile(path.c_str(), "wb");
             if (!pool) return nullptr;
             const int32_t st = ZFLWriteFormPool(form, pool, nullptr, 0);
             return DPClose(&pool) == 0 && st == 0 ? read_file(path) : nullptr;
         }},
        {"string",
         [](VQSObject form, const std::string &) -> VQSObject {
             char *text = nullptr;
             if (ZFLWriteFormToString(form, &text, nullptr, 0) != 0) return nullptr;
             VQSObject back = ZFLReadFormFromString(text, 0);
             cp_freeA(text);
             return back;
         }},
    };
}

// The signed form verifies, and so do the form the door writes and reads back and that form
// written and read again.
void verifies_after_two_saves(const Door &door, VQSObject signedForm) {
    ASSERT_EQ(summary_of(signedForm), 0);
    TempFolder folder;
    const std::string path = (folder.path / "signed.xfdl").string();
    VQSObject back = door.write_and_read(signedForm, path);
    ASSERT_NE(back, nullptr) << last_error().text;
    EXPECT_EQ(summary_of(back), 0) << slurp(path);
    VQSObject again = door.write_and_read(back, (folder.path / "again.xfdl").string());
    ZFLDestroy(back);
    ASSERT_NE(again, nullptr) << last_error().text;
    EXPECT_EQ(summary_of(again), 0);
    ZFLDestroy(again);
}

// The item changed, and the item a moved or copied option comes from.
struct Items {
    const char16_t *item;
    const char16_t *other;
};

class SignedAfterAChange : public ::testing::TestWithParam<Items> {};

// Item NAME is laid out on lines, DAYS written on one line: the change is made in each, the
// form signed, and every door's form read back verifies, and so does that form saved again.
TEST_P(SignedAfterAChange, TheSignatureVerifiesAfterEverySaveAndRead) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Change &change : changes()) {
        for (const Door &door : doors()) {
            SCOPED_TRACE(std::string(change.function) + ", " + change.what + ", through the " + door.name);
            Form form;
            ASSERT_TRUE(read_form(kForm, form));
            {
                Held item, other;
                item.o = element_by_sid(form.root, GetParam().item);
                other.o = element_by_sid(form.root, GetParam().other);
                ASSERT_NE(item, nullptr);
                ASSERT_TRUE(change.make(item, other));
            }
            ASSERT_TRUE(sign(form));
            ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, form.node));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Items, SignedAfterAChange,
                         ::testing::Values(Items{u"NAME", u"OTHER"}, Items{u"DAYS", u"OTHER"}, Items{u"NAME", u"FIRST"},
                                           Items{u"DAYS", u"FIRST"}));

// A form copied whole in memory (ZFLDuplicate with PLACE_NONE on the form read by the form
// service) is signed as the form it copies: after a change made in the form before it was
// copied (the source ended after the copy) and after one made in the copy, the copy's
// signature verifies after every door's save and read, and after that form's save and read.
struct FormCopy {
    VQSObject source = nullptr;
    VQSObject node = nullptr; // the copy's form node
    FormCopy() = default;
    FormCopy(const FormCopy &) = delete;
    FormCopy &operator=(const FormCopy &) = delete;
    ~FormCopy() {
        if (node) ZFLDestroy(node);
        if (source) ZFLDestroy(source);
    }
};

// The change made in the item `sid` of the form (`otherSid` the item an option is moved or
// copied from).
void change_form(VQSObject form, const Change &change, const char16_t *sid, const char16_t *otherSid) {
    Held root, item, other;
    ASSERT_EQ(OMUtils_ConvertToNode(form, root.out()), 0);
    ASSERT_NE(root, nullptr);
    item.o = element_by_sid(root, sid);
    other.o = element_by_sid(root, otherSid);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(change.make(item, other));
}

bool sign_form(VQSObject form) {
    VQSObject button = ZFLDereferenceW(form, u"PAGE1.BUTTON1", 0, ZFL_REFERENCE_ITEM);
    if (!button) return false;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
    VQSObject signature = nullptr;
    int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st == 0 && status == 0;
}

TEST(SignedCopy, ACopyOfTheFormChangedBeforeOrAfterTheCopyVerifiesAfterEverySaveAndRead) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Change &change : changes()) {
        for (const bool inCopy : {false, true}) {
            for (const Door &door : doors()) {
                SCOPED_TRACE(signedchanges::name_of(change) + (inCopy ? ", in the copy" : ", before the copy") +
                             ", through the " + door.name);
                FormCopy f;
                f.source = read_form_node(kForm);
                ASSERT_NE(f.source, nullptr);
                if (!inCopy) {
                    ASSERT_NO_FATAL_FAILURE(change_form(f.source, change, u"NAME", u"OTHER"));
                }
                f.node = ZFLDuplicateW(f.source, nullptr, PLACE_NONE, nullptr);
                ASSERT_NE(f.node, nullptr) << last_error().text;
                ZFLDestroy(f.source);
                f.source = nullptr;
                if (inCopy) {
                    ASSERT_NO_FATAL_FAILURE(change_form(f.node, change, u"DAYS", u"FIRST"));
                }
                ASSERT_TRUE(sign_form(f.node));
                ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, f.node));
            }
        }
    }
}

// A form signed as it was read verifies after every save and read, whatever the layout of
// its items: the read places its run-time options before each item's last child, and the
// save leaves them out, so the signature must cover what the read of the saved form makes.
using signedshapes::form_of;
using signedshapes::kPlainGlobal;
using signedshapes::kShapes;
using signedshapes::Shape;

TEST(SignedAsRead, EveryShapeOfItemVerifiesAfterEverySaveAndRead) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Shape &shape : kShapes) {
        for (const Door &door : doors()) {
            SCOPED_TRACE(std::string(shape.what) + ", through the " + door.name);
            Form form;
            ASSERT_TRUE(read_form(form_of(shape), form));
            ASSERT_TRUE(sign(form));
            ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, form.node));
        }
    }
}

// Makes the change in `target` (the form's item OTHER beside it); `made` false where the
// change is refused, as it is only where it needs an option the item does not have.
void change_in(const Form &form, VQSObject target, const Change &change, bool &made) {
    Held item, other, first;
    item.o = target;
    other.o = element_by_sid(form.root, u"OTHER");
    ASSERT_NE(item, nullptr);
    first.o = signedchanges::option_of(item, nullptr);
    made = change.make(item, other);
    if (!made) {
        ASSERT_EQ(first, nullptr) << "the change was refused";
    }
}

// Every change of the table made in the item of every shape, signed: the signature verifies
// after every door's save and read, and after that form's save and read. The layout the
// signing gives the item is the one the read of the saved form gives it, also where white
// space is data.
// The form of the shape read, and the change made in its item X (OTHER is the item an option
// is moved or copied from). False where the row needs an option the item does not have: the
// change is then refused, and nothing is to be signed.
void read_and_change(const Shape &shape, const Change &change, Form &form, bool &made) {
    made = false;
    ASSERT_TRUE(read_form(form_of(shape), form));
    change_in(form, element_by_sid(form.root, u"X"), change, made);
}

bool read_and_change(const Shape &shape, const Change &change, Form &form) {
    bool made = false;
    read_and_change(shape, change, form, made);
    return made && !::testing::Test::HasFatalFailure();
}

// One case a shape, so that each stands well inside a test's time under the sanitizers.
class SignedAfterAChangeInShape : public ::testing::TestWithParam<size_t> {};

TEST_P(SignedAfterAChangeInShape, EveryChangeVerifiesAfterEverySaveAndRead) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    {
        const Shape &shape = kShapes[GetParam()];
        for (const Change &change : changes()) {
            for (const Door &door : doors()) {
                SCOPED_TRACE(std::string(shape.what) + ", " + signedchanges::name_of(change) + ", through the " +
                             door.name);
                Form form;
                bool made = false;
                ASSERT_NO_FATAL_FAILURE(made = read_and_change(shape, change, form));
                if (!made) continue;
                ASSERT_TRUE(sign(form));
                ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, form.node));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SignedAfterAChangeInShape, ::testing::Range<size_t>(0, std::size(kShapes)));

// The form as written with its run-time options: the whole tree a save and a read keep.
std::string tree_of(VQSObject form) {
    char *text = nullptr;
    if (ZFLWriteFormToString(form, &text, nullptr, WRITE_CONTROLLED_OPTIONS) != 0) return "not written";
    std::string out = text ? text : "";
    cp_freeA(text);
    return out;
}

// A signing the certificate refuses at its end, after the signed bytes were made, leaves the
// tree as it was, in every shape of item after every change of the table.
TEST(SignedAfterAChange, ASigningRefusedAtItsEndLeavesTheTreeAsItWas) {
    sigtest::TestEngineConfig config;
    config.certificates[0].signEndWord = 0x2;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Shape &shape : kShapes) {
        for (const Change &change : changes()) {
            SCOPED_TRACE(std::string(shape.what) + ", " + signedchanges::name_of(change));
            Form form;
            bool made = false;
            ASSERT_NO_FATAL_FAILURE(made = read_and_change(shape, change, form));
            if (!made) continue;
            const std::string before = tree_of(form.node);
            EXPECT_FALSE(sign(form));
            EXPECT_EQ(tree_of(form.node), before);
        }
    }
    sigtest::install(sigtest::TestEngineConfig{});
}

// Two signatures made in turn: the first covers item X but leaves out the options named
// "plainname" and the other buttons, the second covers everything but the first signature. A change made between
// them near X (a "plainname" option placed in it) leaves the first signature as it was; the
// second covers X as the read of the saved form lays it out, and both verify after each save
// and read. A signature that covers Y alone leaves X as a save without it writes X.
const char *kTwoSignatures = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><formid><title>T</title></formid></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      <field sid="X"><label>L</label><value>v</value></field>
      <field sid="OTHER"><acclabel>Other</acclabel><value>o</value></field>
      <field sid="Y"><value>y</value></field>
      <button sid="BUTTON1"><type>signature</type><signature>SIG1</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signoptions><filter>omit</filter><optionref>plainname</optionref></signoptions><signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON2</itemref><itemref>PAGE1.SIG2</itemref><itemref>PAGE1.BUTTON3</itemref><itemref>PAGE1.SIG3</itemref></signitemrefs></button>
      <button sid="BUTTON2"><type>signature</type><signature>SIG2</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON1</itemref><itemref>PAGE1.SIG1</itemref></signitemrefs></button>
      <button sid="BUTTON3"><type>signature</type><signature>SIG3</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signitemrefs><filter>keep</filter><itemref>PAGE1.Y</itemref></signitemrefs></button>
   </page>
</XFDL>
)";

// The same form where the second signature covers the first one too (its button and its
// signature item, which the first signing left as the signing lays out its own item).
std::string co_signed() {
    std::string form = kTwoSignatures;
    const std::string omit = "<signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON1</itemref><itemref>PAGE1.SIG1"
                             "</itemref></signitemrefs>";
    form.replace(form.find(omit), omit.size(), "");
    return form;
}

TEST(SignedTwice, AChangeBetweenTwoSignaturesNearAnItemTheFirstCoversKeepsBoth) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const std::string &text : {std::string(kTwoSignatures), co_signed()}) {
        SCOPED_TRACE(text == kTwoSignatures ? "the second leaves out the first" : "the second covers the first");
        // The rows whose change leaves the first signature valid: those that place a "plainname"
        // option after X's options (a row that places one between them takes the white space
        // before it out of the first signature's bytes, and the first signature reads tampered).
        std::vector<std::string> kept;
        for (const Change &change : changes()) {
            SCOPED_TRACE(signedchanges::name_of(change));
            Form form;
            ASSERT_TRUE(read_form(text, form));
            ASSERT_TRUE(sign(form, u"BUTTON1"));
            {
                Held item, other;
                item.o = element_by_sid(form.root, u"X");
                other.o = element_by_sid(form.root, u"OTHER");
                ASSERT_TRUE(change.make(item, other));
            }
            if (summary_of(form.node) != 0) continue;
            kept.push_back(signedchanges::name_of(change));
            ASSERT_TRUE(sign(form, u"BUTTON2"));
            for (const Door &door : doors()) {
                SCOPED_TRACE(door.name);
                ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, form.node));
            }
        }
        // An option appended without layout is the change of that kind (one with layout brings
        // white space after it, which the first signature covers).
        EXPECT_NE(std::find(kept.begin(), kept.end(), "AppendChild, a new option"), kept.end());
    }
}

// A change made after a first signing that leaves item X out, made through each function
// of the DOM's one mutation layer (xdom/src/events/mutation.h) that a program reaches: the
// second signing, which covers X, gives X the layout the read of the saved form gives it,
// though the first signing had found X as the read left it. Each row names the layer's
// function its change goes through.
struct FacadeRow {
    const char *function;
    std::function<bool(VQSObject doc, VQSObject item)> make;
};

// X's child before its last one (the layout text before its "value") and its last child.
VQSObject before_last(VQSObject item) {
    Held last;
    VQSObject before = nullptr;
    if (Node_GetLastChild(item, last.out()) == 0 && last) Node_GetPreviousSibling(last, &before);
    return before;
}

VQSObject last_of(VQSObject item) {
    VQSObject last = nullptr;
    Node_GetLastChild(item, &last);
    return last;
}

std::vector<FacadeRow> facade_rows() {
    auto on_text = [](auto change) {
        return [change](VQSObject, VQSObject item) {
            Held text;
            text.o = before_last(item);
            return text && change(text.o) == 0;
        };
    };
    auto appended = [](VQSObject doc, VQSObject item, Held &made, bool pi) {
        Held out;
        const int32_t st = pi ? Document_CreateProcessingInstruction(doc, "added", "here", made.out())
                              : Document_CreateComment(doc, " added ", made.out());
        return st == 0 && made && Node_AppendChild(item, made, out.out()) == 0;
    };
    return {
        {"insert_before",
         [](VQSObject, VQSObject item) {
             Held e, value, out;
             e.o = signedchanges::new_option(item, u"plainname");
             value.o = last_of(item);
             return e && value && Node_InsertBefore(item, e, value, out.out()) == 0;
         }},
        {"append_child",
         [](VQSObject, VQSObject item) {
             Held e, out;
             e.o = signedchanges::new_option(item, u"plainname");
             return e && Node_AppendChild(item, e, out.out()) == 0;
         }},
        {"replace_child",
         [](VQSObject doc, VQSObject item) {
             Held e, value, text, out, replaced;
             e.o = signedchanges::new_option(item, u"value");
             value.o = last_of(item);
             return e && value && Document_CreateTextNode(doc, "361", text.out()) == 0 &&
                    Node_AppendChild(e, text, out.out()) == 0 && Node_ReplaceChild(item, e, value, replaced.out()) == 0;
         }},
        {"remove_child",
         [](VQSObject, VQSObject item) {
             Held text, removed;
             text.o = before_last(item);
             return text && Node_RemoveChild(item, text, removed.out()) == 0;
         }},
        {"set_attribute_ns",
         [](VQSObject, VQSObject item) { return Element_SetAttributeNS(item, "urn:note", "n:note", "n") == 0; }},
        {"remove_attribute",
         [](VQSObject, VQSObject item) {
             return Element_SetAttributeNS(item, nullptr, "note", "n") == 0 && Element_RemoveAttribute(item, "note") == 0;
         }},
        {"remove_attribute_ns",
         [](VQSObject, VQSObject item) {
             return Element_SetAttributeNS(item, "urn:note", "n:note", "n") == 0 &&
                    Element_RemoveAttributeNS(item, "urn:note", "note") == 0;
         }},
        {"set_attribute_node_ns",
         [](VQSObject doc, VQSObject item) {
             Held attr, replaced;
             return Document_CreateAttributeNS(doc, "urn:note", "n:note", attr.out()) == 0 &&
                    Element_SetAttributeNodeNS(item, attr, replaced.out()) == 0;
         }},
        {"remove_attribute_node",
         [](VQSObject, VQSObject item) {
             Held attr, removed;
             return Element_SetAttributeNS(item, nullptr, "note", "n") == 0 &&
                    Element_GetAttributeNode(item, "note", attr.out()) == 0 && attr &&
                    Element_RemoveAttributeNode(item, attr, removed.out()) == 0;
         }},
        {"set_attr_value",
         [](VQSObject, VQSObject item) {
             Held attr;
             return Element_SetAttributeNS(item, nullptr, "note", "n") == 0 &&
                    Element_GetAttributeNode(item, "note", attr.out()) == 0 && attr && Attr_SetValue(attr, "m") == 0;
         }},
        {"set_node_value", on_text([](VQSObject t) { return Node_SetNodeValue(t, " "); })},
        {"set_data", on_text([](VQSObject t) { return CharacterData_SetData(t, " "); })},
        {"append_data", on_text([](VQSObject t) { return CharacterData_AppendData(t, "  "); })},
        {"insert_data", on_text([](VQSObject t) { return CharacterData_InsertData(t, 0, "  "); })},
        {"delete_data", on_text([](VQSObject t) { return CharacterData_DeleteData(t, 1, 3); })},
        {"replace_data", on_text([](VQSObject t) { return CharacterData_ReplaceData(t, 0, 2, " "); })},
        {"split_text", on_text([](VQSObject t) {
             Held made;
             return Text_SplitText(t, 1, made.out());
         })},
        {"replace_whole_text", on_text([](VQSObject t) {
             Held kept;
             return Text_ReplaceWholeText(t, " ", kept.out());
         })},
        {"set_pi_data",
         [appended](VQSObject doc, VQSObject item) {
             Held pi;
             return appended(doc, item, pi, true) && ProcessingInstruction_SetData(pi, "there") == 0;
         }},
        {"set_text_content",
         [](VQSObject, VQSObject item) {
             Held label;
             label.o = signedchanges::option_of(item, "label");
             return label && Node_SetTextContent(label, "M") == 0;
         }},
        {"normalize",
         [](VQSObject, VQSObject item) {
             Held text, made;
             text.o = before_last(item);
             return text && Text_SplitText(text, 1, made.out()) == 0 && CharacterData_SetData(made, "") == 0 &&
                    Node_Normalize(item) == 0;
         }},
        {"rename_node",
         [](VQSObject doc, VQSObject item) {
             Held last, renamed;
             last.o = last_of(item);
             return last &&
                    Document_RenameNode(doc, last, "http://www.tamberly.example/XFDL/6.5", "keypress",
                                        renamed.out()) == 0;
         }},
        {"adopt_node",
         [](VQSObject doc, VQSObject item) {
             Held text, adopted;
             text.o = before_last(item);
             return text && Document_AdoptNode(doc, text, adopted.out()) == 0;
         }},
    };
}

// The functions the mutation layer declares that change a tree, from its header.
std::set<std::string> facade_functions() {
    std::ifstream in(source_path("xdom/src/events/mutation.h"));
    EXPECT_TRUE(in.good());
    std::set<std::string> names;
    std::string line;
    bool changes = false;
    while (std::getline(in, line)) {
        if (line.rfind("// ---- ", 0) == 0) {
            // The sections of changes; those of new nodes and of their release change no tree.
            changes = line.find("new nodes") == std::string::npos && line.find("release") == std::string::npos;
            continue;
        }
        if (!changes || line.empty() || line[0] == ' ' || line.rfind("//", 0) == 0) continue;
        const size_t open = line.find('(');
        if (open == std::string::npos) continue;
        size_t start = line.rfind(' ', open);
        std::string name = line.substr(start == std::string::npos ? 0 : start + 1, open - start - 1);
        while (!name.empty() && name[0] == '*') name.erase(0, 1);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

TEST(SignedAfterASigning, EveryFunctionOfTheMutationLayerHasItsRow) {
    // Changing nothing, reached by the system's own works alone (an option's value put in
    // unheard, the read's options), or through Element_SetAttribute and
    // Element_SetAttributeNode, which the elements of a form refuse (they are made with
    // namespaces).
    const std::set<std::string> without = {"check_insert_before", "insert_new_unheard", "insert_made_unheard",
                                           "set_attribute", "set_attribute_node"};
    std::set<std::string> rows;
    for (const FacadeRow &r : facade_rows()) rows.insert(r.function);
    const std::set<std::string> functions = facade_functions();
    EXPECT_GE(functions.size(), 20u);
    for (const std::string &f : functions)
        if (!without.count(f)) {
            EXPECT_TRUE(rows.count(f)) << f << " has no row";
        }
    for (const std::string &r : rows) EXPECT_TRUE(functions.count(r)) << r << " is no function of the layer";
}

TEST(SignedAfterASigning, AChangeAfterASigningThatLeavesTheItemOutIsLaidOutAtTheNext) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const FacadeRow &row : facade_rows()) {
        SCOPED_TRACE(row.function);
        for (const Door &door : doors()) {
            SCOPED_TRACE(door.name);
            Form form;
            ASSERT_TRUE(read_form(kTwoSignatures, form));
            // The first signing covers Y alone and finds X as the read left it.
            ASSERT_TRUE(sign(form, u"BUTTON3"));
            {
                Held item, doc;
                item.o = element_by_sid(form.root, u"X");
                ASSERT_NE(item, nullptr);
                doc.o = signedchanges::document_of(item);
                EXPECT_TRUE(row.make(doc, item));
            }
            ASSERT_TRUE(sign(form, u"BUTTON2"));
            ASSERT_NO_FATAL_FAILURE(verifies_after_two_saves(door, form.node));
        }
    }
}

// The item X of a form as written.
std::string item_x(const std::string &form) {
    const size_t at = form.find("<field sid=\"X\"");
    return at == std::string::npos ? std::string() : form.substr(at, form.find("</field>", at) - at);
}

TEST(SignedTwice, ASignatureLeavesTheItemsItDoesNotCoverAsASaveWritesThem) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const Change &change : changes()) {
        SCOPED_TRACE(signedchanges::name_of(change));
        std::string unsigned_, signed_;
        for (bool signs : {false, true}) {
            Form form;
            ASSERT_TRUE(read_form(kTwoSignatures, form));
            Held item, other;
            item.o = element_by_sid(form.root, u"X");
            other.o = element_by_sid(form.root, u"OTHER");
            ASSERT_TRUE(change.make(item, other));
            if (signs) {
                ASSERT_TRUE(sign(form, u"BUTTON3"));
            }
            char *text = nullptr;
            ASSERT_EQ(ZFLWriteFormToString(form.node, &text, nullptr, 0), 0);
            (signs ? signed_ : unsigned_) = item_x(text ? text : "");
            cp_freeA(text);
        }
        ASSERT_FALSE(unsigned_.empty());
        EXPECT_EQ(signed_, unsigned_);
    }
}

// Whether the signature of the signature item `sid` verifies in the form.
bool verifies(VQSObject form, const char16_t *sid) {
    Held root, item;
    if (OMUtils_ConvertToNode(form, root.out()) != 0 || !root) return false;
    item.o = node_of(root, sid);
    if (!item) return false;
    char *text = nullptr;
    int16_t message = -1;
    const int16_t st = ZFLVerifySignature(form, item, &text, 0, &message);
    cp_freeA(text);
    return st == 0 && message == 0;
}

// The form of a shape with the items and buttons of kTwoSignatures after its item X.
std::string two_signatures_of(const Shape &shape) {
    const std::string two = kTwoSignatures, one = form_of(shape);
    const size_t from = two.find("<field sid=\"OTHER\">"), to = two.find("</page>");
    const size_t at = one.find("<field sid=\"OTHER\">"), end = one.find("</page>");
    return one.substr(0, at) + two.substr(from, to - from) + one.substr(end);
}

using signedshapes::two_signature_shapes;

// The items a change is made in.
const char *const kTargets[] = {"item X", "the form's global item", "the page's global item"};

VQSObject target_of(VQSObject root, size_t target) {
    if (target == 0) return element_by_sid(root, u"X");
    Held holder;
    holder.o = element_by_sid(root, target == 1 ? u"global" : u"PAGE1");
    return holder ? signedchanges::option_of(holder, "global") : nullptr;
}

// The changes of an item that holds the option the first signature leaves out: it is taken
// out, with the white space before it and alone. Every other item takes the table's
// changes, and white space followed by such an option appended (the white space just before
// it goes out of the first signature's bytes with it, the text before that stays).
std::vector<Change> changes_between(bool holdsLeftOut) {
    auto removal = [](bool withLayout) {
        return [withLayout](VQSObject item, VQSObject) {
            Held option, out;
            option.o = signedchanges::option_of(item, "plainname");
            return option && (withLayout ? Node_RemoveChildWithWS(item, option, out.out())
                                         : Node_RemoveChild(item, option, out.out())) == 0;
        };
    };
    if (holdsLeftOut)
        return {{"RemoveChildWithWS", "the option the first signature leaves out", removal(true)},
                {"RemoveChild", "the option the first signature leaves out", removal(false)}};
    std::vector<Change> out = changes();
    out.push_back({"AppendChild", "white space, then an option the first signature leaves out",
                   [](VQSObject item, VQSObject) {
                       Held doc, space, option, placed, out;
                       doc.o = signedchanges::document_of(item);
                       option.o = signedchanges::new_option(item, u"plainname");
                       return doc && option && Document_CreateTextNode(doc, "  ", space.out()) == 0 && space &&
                              Node_AppendChild(item, space, placed.out()) == 0 &&
                              Node_AppendChild(item, option, out.out()) == 0;
                   }});
    return out;
}

// The shape's two-signature form read, signed by the first signature, and the change made in
// the target (`made` false where the change is refused, as it is only where it needs an
// option the item does not have).
void first_signed_and_changed(const Shape &shape, size_t target, const Change &change, Form &form, bool &made) {
    made = false;
    ASSERT_TRUE(read_form(two_signatures_of(shape), form));
    ASSERT_TRUE(sign(form, u"BUTTON1"));
    change_in(form, target_of(form.root, target), change, made);
}

// Two signatures made in turn over the form of every shape of item, a change made between
// them in an item the first covers (X, the form's global item or the page's global item),
// the first not verified again before the second signing. The second signing lays the item
// out as the read of the saved form does, also where the first covers it: the second
// verifies in the tree, after every door's save and read and after that form's save and
// read. The first, where the change leaves it verifying in the tree, verifies after each
// save exactly where it does after a save and read without the second (a change whose bytes
// the read of the saved form lays out otherwise breaks it at that save whatever the second
// does; the second may neither save it nor break it), and in the tree after the second
// signing where it does then. One case a shape and an item.
class SignedTwiceInShape : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(SignedTwiceInShape, TheSecondVerifiesAfterEverySaveAndTheFirstAsWithoutIt) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    const std::vector<Shape> shapes = two_signature_shapes();
    const auto [index, target] = GetParam();
    ASSERT_LT(index, shapes.size());
    const Shape &shape = shapes[index];
    bool holdsLeftOut = false;
    {
        Form form;
        ASSERT_TRUE(read_form(two_signatures_of(shape), form));
        Held item, option;
        item.o = target_of(form.root, target);
        ASSERT_NE(item, nullptr);
        option.o = signedchanges::option_of(item, "plainname");
        holdsLeftOut = option != nullptr;
    }
    for (const Change &change : changes_between(holdsLeftOut)) {
        SCOPED_TRACE(std::string(shape.what) + ", in " + kTargets[target] + ", " + signedchanges::name_of(change));
        TempFolder folder;
        // Whether the first signature verifies after the change, and after a save and read
        // without the second. Where the change breaks it in the tree, nothing is said of it.
        bool firstKept = false, firstAlone = false;
        {
            Form form;
            bool made = false;
            ASSERT_NO_FATAL_FAILURE(first_signed_and_changed(shape, target, change, form, made));
            if (!made) continue;
            firstKept = verifies(form.node, u"SIG1");
            VQSObject back = doors()[0].write_and_read(form.node, (folder.path / "alone.xfdl").string());
            ASSERT_NE(back, nullptr) << last_error().text;
            firstAlone = verifies(back, u"SIG1");
            ZFLDestroy(back);
        }
        for (const Door &door : doors()) {
            SCOPED_TRACE(std::string("through the ") + door.name);
            Form form;
            bool made = false;
            ASSERT_NO_FATAL_FAILURE(first_signed_and_changed(shape, target, change, form, made));
            ASSERT_TRUE(made);
            ASSERT_TRUE(sign(form, u"BUTTON2"));
            EXPECT_TRUE(verifies(form.node, u"SIG2"));
            if (firstKept && firstAlone) {
                EXPECT_TRUE(verifies(form.node, u"SIG1"));
            }
            const std::string path = (folder.path / "signed.xfdl").string();
            VQSObject back = door.write_and_read(form.node, path);
            ASSERT_NE(back, nullptr) << last_error().text;
            EXPECT_TRUE(verifies(back, u"SIG2")) << slurp(path);
            if (firstKept) {
                EXPECT_EQ(verifies(back, u"SIG1"), firstAlone) << slurp(path);
            }
            VQSObject again = door.write_and_read(back, (folder.path / "again.xfdl").string());
            ZFLDestroy(back);
            ASSERT_NE(again, nullptr) << last_error().text;
            EXPECT_TRUE(verifies(again, u"SIG2"));
            if (firstKept) {
                EXPECT_EQ(verifies(again, u"SIG1"), firstAlone);
            }
            ZFLDestroy(again);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SignedTwiceInShape,
                         ::testing::Combine(::testing::Range<size_t>(0, two_signature_shapes().size()),
                                            ::testing::Range<size_t>(0, std::size(kTargets))));

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
