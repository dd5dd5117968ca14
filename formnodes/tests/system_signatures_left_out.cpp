// A signature that leaves out an option stays valid when that option is made or set
// afterwards where white space is data, through every function that makes one itself; a
// signature made after the change covers the item and verifies, after every function that
// makes, sets or removes an option, in every shape of item. A refused signing leaves every
// byte of the next save as it was, and a signing asked for while another signing of the same
// form is under way is refused.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "signed_changes.h"
#include "signed_shapes.h"
#include "support/test_engine.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/xfdl_functions.h"

using namespace nctest;
using signedchanges::Held;
using signedshapes::Shape;

namespace {

VQSObject node_of(VQSObject root, const char16_t *sid) {
    Held element;
    element.o = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) OMUtils_ConvertToFormNodeP(element, &node);
    return node;
}

// Signs with the button `sid` and the test engine's first certificate: 0 when signed, the
// status word where the certificate refused, -1 where the call failed.
int64_t sign_with(VQSObject root, const char16_t *sid) {
    Held button;
    button.o = node_of(root, sid);
    if (!button) return -1;
    uint32_t status = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return -1;
    VQSObject signature = nullptr;
    const int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
    VQSObject_ReleaseRefListW(certs, n);
    if (signature) VQSObject_ReleaseRef(signature);
    return st != 0 ? -1 : static_cast<int64_t>(status);
}

// Whether the signature item `sid` verifies in the form.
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

// The form as a save writes it, or "" where the write fails.
std::string saved(VQSObject form) {
    char *text = nullptr;
    if (ZFLWriteFormToString(form, &text, nullptr, WRITE_FOR_SAVE) != 0) return std::string();
    std::string out = text ? text : "";
    cp_freeA(text);
    return out;
}

// The form saved and read back (null where either fails); the caller destroys it.
VQSObject saved_and_read(VQSObject form) {
    const std::string text = saved(form);
    return text.empty() ? nullptr : ZFLReadFormFromString(text.c_str(), 0);
}

// The item X of a form as written.
std::string item_x(const std::string &form) {
    const size_t at = form.find("<field sid=\"X\"");
    if (at == std::string::npos) return std::string();
    const size_t open = form.find('>', at);
    if (form[open - 1] == '/') return form.substr(at, open + 1 - at);
    return form.substr(at, form.find("</field>", at) + 8 - at);
}

// The buttons of the table's forms: BUTTON1 leaves out the options named "plainname" (and
// the second signature), BUTTON2 covers the whole form but the first signature.
constexpr const char *kButtons =
    "\n      <button sid=\"BUTTON1\"><type>signature</type><signature>SIG1</signature>"
    "<signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat>"
    "<signoptions><filter>omit</filter><optionref>plainname</optionref></signoptions>"
    "<signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON2</itemref><itemref>PAGE1.SIG2</itemref>"
    "</signitemrefs></button>"
    "\n      <button sid=\"BUTTON2\"><type>signature</type><signature>SIG2</signature>"
    "<signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat>"
    "<signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON1</itemref><itemref>PAGE1.SIG1</itemref>"
    "</signitemrefs></button>\n";

// The form of a shape with the two buttons in place of the shape's own.
std::string two_buttons_of(const Shape &shape) {
    std::string form = signedshapes::form_of(shape);
    const size_t from = form.find("\n      <button sid=\"BUTTON1\">"), to = form.find("   </page>");
    return form.substr(0, from) + kButtons + form.substr(to);
}

// The shapes of the last round's table, and items with other white space where it is data:
// line ends of CR LF, tabs, a processing instruction and a comment among the options, and
// comments and processing instructions that end an item or come before its closing white space.
std::vector<Shape> shapes() {
    std::vector<Shape> out = signedshapes::two_signature_shapes();
    const char *plain = signedshapes::kPlainGlobal;
    out.push_back({"a preserved item with CR LF line ends", plain,
                   "<field sid=\"X\" xml:space=\"preserve\">\r\n         <value>kept</value>\r\n      </field>"});
    out.push_back({"a preserved item indented by tabs", plain,
                   "<field sid=\"X\" xml:space=\"preserve\">\n\t\t\t<value>kept</value>\n\t\t</field>"});
    out.push_back({"an item holding text, a comment and a processing instruction", plain,
                   "<field sid=\"X\">note<!--c--><label>L</label> more <?pi x?><value>Ada</value><!--d--></field>"});
    out.push_back({"an item holding text whose comment comes before its closing white space", plain,
                   "<field sid=\"X\">note<!--c--><label>L</label> more <?pi x?><value>Ada</value><!--d-->\n      </field>"});
    out.push_back({"an item holding text whose last child is a processing instruction", plain,
                   "<field sid=\"X\">note<label>L</label> more <value>Ada</value><!--c--><?pi x?></field>"});
    out.push_back({"an item on lines whose processing instruction and comment end it", plain,
                   "<field sid=\"X\">\n         <value>Ada</value>\n         <?pi x?>\n         <!--d-->\n      </field>"});
    out.push_back({"a preserved item whose last child is a comment", plain,
                   "<field sid=\"X\" xml:space=\"preserve\"><value>kept</value><!--d--></field>"});
    out.push_back({"a preserved item holding the option a signature leaves out", plain,
                   "<field sid=\"X\" xml:space=\"preserve\"><value>kept</value><plainname>p</plainname></field>"});
    return out;
}

// A function that makes, sets or removes the option "plainname" of item X. `needs`: the row
// works on an item that holds the option (a setter of its value, a removal), else on one that
// does not (a function that makes one).
struct Door {
    const char *function;
    const char *what;
    bool needsOption;
    std::function<bool(VQSObject item)> make;
};

VQSObject plainname_of(VQSObject item) { return signedchanges::option_of(item, "plainname"); }

std::vector<Door> doors() {
    auto made = [](auto place) {
        return [place](VQSObject item) {
            Held e, out;
            e.o = signedchanges::new_option(item, u"plainname");
            return e && place(item, e.o, out.out()) == 0;
        };
    };
    auto on_option = [](auto change) {
        return [change](VQSObject item) {
            Held option;
            option.o = plainname_of(item);
            return option && change(item, option.o);
        };
    };
    auto form_node = [](VQSObject element) {
        VQSObject node = nullptr;
        OMUtils_ConvertToFormNodeP(element, &node);
        return node;
    };
    return {
        {"ZFLSetLiteralByRef", "a new option", false,
         [form_node](VQSObject item) {
             Held node;
             node.o = form_node(item);
             return node && ZFLSetLiteralByRef(node, "plainname", 0, "Ada") == 0;
         }},
        {"ZFLSetLiteralByRef", "the option's value", true,
         [form_node](VQSObject item) {
             Held node;
             node.o = form_node(item);
             return node && ZFLSetLiteralByRef(node, "plainname", 0, "Grace") == 0;
         }},
        {"ZFLSetLiteral", "the option's value", true, on_option([form_node](VQSObject, VQSObject option) {
             Held node;
             node.o = form_node(option);
             return node && ZFLSetLiteral(node, "Grace") == 0;
         })},
        {"ZFLSetLiterals", "the option's value", true, on_option([form_node](VQSObject, VQSObject option) {
             Held node;
             node.o = form_node(option);
             const VQSObject nodes[] = {node.o};
             const char *const literals[] = {"Grace"};
             return node && ZFLSetLiterals(nodes, 1, literals, 1) == 0;
         })},
        {"ZFLCreateNode", "last child", false,
         [form_node](VQSObject item) {
             Held node, out;
             node.o = form_node(item);
             return node && ZFLCreateNode(node, PLACE_LAST_CHILD, nullptr, "Ada", nullptr, "plainname", out.out()) == 0;
         }},
        {"AppendChildWithWS", "laid out", false,
         made([](VQSObject i, VQSObject e, VQSObject *o) { return Node_AppendChildWithWS(i, e, 0, o); })},
        {"AppendChild", "a new option", false,
         made([](VQSObject i, VQSObject e, VQSObject *o) { return Node_AppendChild(i, e, o); })},
        {"InsertBefore", "before the item's last child", false, made([](VQSObject i, VQSObject e, VQSObject *o) {
             Held last;
             return Node_GetLastChild(i, last.out()) == 0 && last ? Node_InsertBefore(i, e, last, o) : -1;
         })},
        {"InsertBeforeWithWS", "before the item's last child", false, made([](VQSObject i, VQSObject e, VQSObject *o) {
             Held last;
             return Node_GetLastChild(i, last.out()) == 0 && last ? Node_InsertBeforeWithWS(i, e, last, 0, o) : -1;
         })},
        {"ZFLSetLiteralWithEncoding", "the option's value", true, on_option([form_node](VQSObject, VQSObject option) {
             Held node;
             node.o = form_node(option);
             const uint8_t bytes[] = {'G', 'r', 'a', 'c', 'e'};
             return node && ZFLSetLiteralWithEncoding(node, 0, bytes, 5) == 0;
         })},
        {"RemoveChild", "the option", true, on_option([](VQSObject item, VQSObject option) {
             Held out;
             return Node_RemoveChild(item, option, out.out()) == 0;
         })},
        {"RemoveChildWithWS", "the option", true, on_option([](VQSObject item, VQSObject option) {
             Held out;
             return Node_RemoveChildWithWS(item, option, out.out()) == 0;
         })},
    };
}

// The functions of the interface definitions that make, set or remove an option of an item:
// the form node's setters of a literal and its function that creates a node, and the DOM
// node's functions that place or remove a child.
std::set<std::string> option_functions() {
    std::set<std::string> names;
    struct From {
        const char *file;
        std::function<bool(const std::string &name, const std::string &params)> takes;
    };
    const From from[] = {
        {"idl/xfdl/formNodeP.toml",
         [](const std::string &name, const std::string &) {
             return name == "ZFLCreateNode" || (name.rfind("ZFLSetLiteral", 0) == 0 && name.find("Ex") == std::string::npos);
         }},
        {"idl/xfdl/XFDL.toml",
         [](const std::string &name, const std::string &) { return name == "ZFLSetLiterals"; }},
        {"idl/dom/Node.toml",
         [](const std::string &name, const std::string &params) {
             return name != "ReplaceChild" && (params.find("\"newChild\"") != std::string::npos ||
                                               params.find("\"oldChild\"") != std::string::npos);
         }},
    };
    for (const From &f : from) {
        std::ifstream in(source_path(f.file));
        EXPECT_TRUE(in.good()) << f.file;
        std::string line, name, params;
        bool unimplemented = false;
        auto done = [&] {
            if (!name.empty() && !unimplemented && f.takes(name, params)) names.insert(name);
            name.clear();
            params.clear();
            unimplemented = false;
        };
        while (std::getline(in, line)) {
            if (line.rfind("[[method]]", 0) == 0) done();
            else if (line.rfind("name = \"", 0) == 0) name = line.substr(8, line.find('"', 8) - 8);
            else if (line.rfind("params = ", 0) == 0) params = line;
            else if (line.rfind("unimplemented", 0) == 0) unimplemented = true;
        }
        done();
    }
    return names;
}

TEST(LeftOutOptionTable, EveryFunctionThatMakesOrRemovesAnOptionHasItsRow) {
    std::set<std::string> rows;
    for (const Door &d : doors()) rows.insert(d.function);
    const std::set<std::string> functions = option_functions();
    EXPECT_GE(functions.size(), 8u);
    for (const std::string &f : functions) EXPECT_TRUE(rows.count(f)) << f << " has no row";
}

// The doors whose place a program chooses: the DOM's insertions and plain removal.
bool placed_by_program(const Door &door) {
    const std::string f = door.function;
    return f == "AppendChild" || f == "InsertBefore" || f == "InsertBeforeWithWS" || f == "RemoveChild";
}

bool is_white_space_text(VQSObject node) {
    uint16_t type = 0;
    if (!node || Node_GetNodeType(node, &type) != 0 || type != 3) return false;
    char *value = nullptr;
    Node_GetNodeValue(node, &value);
    const std::string v = value ? value : "";
    cp_freeA(value);
    return v.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Whether white space is data in the shape's item X (Xerces_TakesLayout): under
// xml:space="preserve" or holding text.
bool white_space_is_data(const Shape &shape) {
    return std::string(shape.item).find("xml:space") != std::string::npos || *shape.rootAttributes ||
           *shape.pageAttributes || std::string(shape.item).find("note") != std::string::npos;
}

// Whether a signature that leaves the option out must keep its bytes after the door's change
// (`item` as it stands before it). Such a signature leaves out with the option the white space
// just before it, a comment or processing instruction before that, and, where nothing else
// of the item is kept, what follows it. A door that sets an option's value keeps it. A door
// that makes the option itself places it as every door that makes one does: before the
// item's closing white space (its last child, a text of white space alone) with white space
// before it, in every item; after a last child that is an element with white space before
// it and none after it, in every item too; and where comments and processing instructions
// (with white space among them) end the item or come before its closing white space, before
// them, as after what comes before them. All keep it. Not asked here: an item that holds no
// option the signature covers, a place the program chooses (the DOM's insertions and
// removals), and a removal, after which the save writes the white space the read placed after
// the item's run-time options.
bool keeps_left_out(const Shape &shape, const Door &door, VQSObject item) {
    const std::string text = shape.item, function = door.function;
    if (placed_by_program(door) || function == "RemoveChildWithWS") return false;
    if (text.find("<value>") == std::string::npos && text.find("<label>") == std::string::npos) return false;
    if (door.needsOption) return true;
    Held last;
    Node_GetLastChild(item, last.out());
    if (is_white_space_text(last)) return true;
    uint16_t type = 0;
    if (last) Node_GetNodeType(last, &type);
    return type == 1 || type == 7 || type == 8;
}

// One case a shape: every door's change in item X after the first signing (which leaves the
// option out) keeps it valid, in the tree and after one and two saves and reads; the second
// signing, made after the change, covers the item and verifies likewise.
class LeftOutOptionInShape : public ::testing::TestWithParam<size_t> {};

TEST_P(LeftOutOptionInShape, EveryDoorKeepsTheSignatureThatLeavesItOutAndTheOneMadeAfter) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    const std::vector<Shape> all = shapes();
    ASSERT_LT(GetParam(), all.size());
    const Shape &shape = all[GetParam()];
    for (const Door &door : doors()) {
        SCOPED_TRACE(std::string(shape.what) + ", " + door.function + ", " + door.what);
        Form form;
        ASSERT_TRUE(read_form(two_buttons_of(shape), form));
        Held item, option;
        item.o = element_by_sid(form.root, u"X");
        ASSERT_NE(item, nullptr);
        option.o = plainname_of(item);
        if ((option != nullptr) != door.needsOption) continue;
        ASSERT_EQ(sign_with(form.root, u"BUTTON1"), 0);
        const bool keeps = keeps_left_out(shape, door, item);
        ASSERT_TRUE(door.make(item)) << last_error().text;
        if (keeps) {
            EXPECT_TRUE(verifies(form.node, u"SIG1")) << item_x(saved(form.node));
        }
        ASSERT_EQ(sign_with(form.root, u"BUTTON2"), 0);
        EXPECT_TRUE(verifies(form.node, u"SIG2"));
        VQSObject once = saved_and_read(form.node);
        ASSERT_NE(once, nullptr) << last_error().text;
        VQSObject twice = saved_and_read(once);
        for (VQSObject back : {once, twice}) {
            SCOPED_TRACE(back == once ? "after a save" : "after two saves");
            ASSERT_NE(back, nullptr) << last_error().text;
            if (keeps) {
                EXPECT_TRUE(verifies(back, u"SIG1")) << item_x(saved(back));
            }
            EXPECT_TRUE(verifies(back, u"SIG2")) << item_x(saved(back));
        }
        ZFLDestroy(once);
        ZFLDestroy(twice);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LeftOutOptionInShape, ::testing::Range<size_t>(0, shapes().size()));

// The reproductions: a button whose signature leaves out "plainname" signs a form holding an
// item where white space is data; the option is then set by reference, or appended with
// layout into the item as the signing laid it out, and the form saved.
const char *kLeftOutForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><formid><title>T</title></formid></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      %ITEM%
      <button sid="SIGNBUTTON"><type>signature</type><signature>SIGNATURE</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signoptions><filter>omit</filter><optionref>plainname</optionref></signoptions></button>
   </page>
</XFDL>
)";

std::string left_out_form(const std::string &item) {
    std::string form = kLeftOutForm;
    form.replace(form.find("%ITEM%"), 6, item);
    return form;
}

TEST(LeftOutOption, SetByReferenceWhereWhiteSpaceIsDataKeepsTheSignature) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    for (const char *item : {"<field sid=\"NAME\" xml:space=\"preserve\"><value>kept</value></field>",
                             "<field sid=\"NAME\">note<value>Ada</value></field>"}) {
        SCOPED_TRACE(item);
        Form form;
        ASSERT_TRUE(read_form(left_out_form(item), form));
        ASSERT_EQ(sign_with(form.root, u"SIGNBUTTON"), 0);
        Held name;
        name.o = node_of(form.root, u"NAME");
        ASSERT_EQ(ZFLSetLiteralByRef(name, "plainname", 0, "Ada"), 0);
        EXPECT_TRUE(verifies(form.node, u"SIGNATURE"));
        VQSObject back = saved_and_read(form.node);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(verifies(back, u"SIGNATURE")) << saved(back);
        VQSObject again = saved_and_read(back);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(verifies(again, u"SIGNATURE"));
        ZFLDestroy(back);
        ZFLDestroy(again);
    }
}

TEST(LeftOutOption, AppendedWithLayoutGoesBeforeTheClosingWhiteSpaceAsTheSetterPlacesIt) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    const char *item = "<field sid=\"NAME\">\n         note\n         <value>Ada</value>\n      </field>";
    std::string placed[2];
    for (int door = 0; door < 2; ++door) {
        SCOPED_TRACE(door == 0 ? "Node_AppendChildWithWS" : "ZFLSetLiteralByRef");
        Form form;
        ASSERT_TRUE(read_form(left_out_form(item), form));
        ASSERT_EQ(sign_with(form.root, u"SIGNBUTTON"), 0);
        Held element, name;
        element.o = element_by_sid(form.root, u"NAME");
        name.o = node_of(form.root, u"NAME");
        if (door == 0) {
            Held e, out, text, doc;
            e.o = signedchanges::new_option(element, u"plainname");
            doc.o = signedchanges::document_of(element);
            ASSERT_EQ(Document_CreateTextNode(doc, "Ada", text.out()), 0);
            ASSERT_EQ(Node_AppendChild(e, text, out.out()), 0);
            Held appended;
            ASSERT_EQ(Node_AppendChildWithWS(element, e, 0, appended.out()), 0);
        } else {
            ASSERT_EQ(ZFLSetLiteralByRef(name, "plainname", 0, "Ada"), 0);
        }
        EXPECT_TRUE(verifies(form.node, u"SIGNATURE"));
        const std::string text = saved(form.node);
        const size_t at = text.find("<field sid=\"NAME\">");
        ASSERT_NE(at, std::string::npos);
        placed[door] = text.substr(at, text.find("</field>", at) + 8 - at);
        // The end tag keeps its line.
        EXPECT_NE(placed[door].find("</plainname>\n      </field>"), std::string::npos) << placed[door];
        VQSObject back = saved_and_read(form.node);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(verifies(back, u"SIGNATURE")) << saved(back);
        ZFLDestroy(back);
    }
    EXPECT_EQ(placed[0], placed[1]);
}

std::string tree_of(VQSObject form);

// ---- a read and a save with no change ----

// The part of a form text from `from` to the end of the element it opens (`close` ends
// it), or "" where there is none.
std::string element_text(const std::string &form, const std::string &from, const std::string &close) {
    const size_t at = form.find(from);
    if (at == std::string::npos) return std::string();
    const size_t open = form.find('>', at);
    if (open != std::string::npos && form[open - 1] == '/') return form.substr(at, open + 1 - at);
    const size_t end = form.find(close, at);
    return end == std::string::npos ? std::string() : form.substr(at, end + close.size() - at);
}

// The bytes a read and a save give back of a text: XML's line ends read as line feeds, and
// an empty element written with an end tag.
std::string as_read(std::string text, const std::string &close) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/>") == 0) text.replace(text.size() - 2, 2, ">" + close);
    return text;
}

// Where white space is data (the item's xml:space="preserve", its page's or its form's, or
// text in the item), a form read and saved unchanged writes those items byte for byte as
// they were read: the white space the read puts beside its run-time options goes out again
// with them. The saved form reads back into the same tree there, run-time options and all,
// and saved again gives the same bytes. Every such shape of the table; under a preserved
// page or form also the page's global item and OTHER (the signature button is left aside:
// the read gives it a "signer" option, which is saved).
TEST(UnchangedSave, WhereWhiteSpaceIsDataEveryItemIsWrittenAsItWasRead) {
    size_t tried = 0;
    for (const Shape &shape : shapes()) {
        if (!white_space_is_data(shape)) continue;
        SCOPED_TRACE(shape.what);
        ++tried;
        const std::string text = signedshapes::form_of(shape);
        std::vector<std::string> items = {"<field sid=\"X\""};
        if (*shape.pageAttributes || *shape.rootAttributes) {
            items.push_back("<field sid=\"OTHER\"");
            items.push_back("<global sid=\"global\"><label>Page 1");
        }
        Form form;
        ASSERT_TRUE(read_form(text, form));
        const std::string once = saved(form.node);
        ASSERT_FALSE(once.empty()) << last_error().text;
        VQSObject back = ZFLReadFormFromString(once.c_str(), 0);
        ASSERT_NE(back, nullptr) << last_error().text;
        // The texts from the page on, where the items looked at are.
        auto page = [](const std::string &form) { return form.substr(std::min(form.find("<page "), form.size())); };
        const std::string tree = page(tree_of(form.node)), treeBack = page(tree_of(back));
        for (const std::string &item : items) {
            const std::string close = item.rfind("<global", 0) == 0 ? "</global>" : "</field>";
            const std::string at = item.substr(0, item.find('>') == std::string::npos ? item.size() : item.find('>'));
            EXPECT_EQ(element_text(page(once), at, close), as_read(element_text(page(text), at, close), close));
            // The same tree: the item as the tree of the form read back writes it.
            const std::string sid = at.substr(at.find("sid="));
            const size_t inTree = tree.find(sid), inBack = treeBack.find(sid);
            ASSERT_NE(inTree, std::string::npos);
            ASSERT_NE(inBack, std::string::npos);
            EXPECT_EQ(treeBack.substr(inBack, treeBack.find(close, inBack) - inBack),
                      tree.substr(inTree, tree.find(close, inTree) - inTree));
        }
        EXPECT_EQ(saved(back), once);
        ZFLDestroy(back);
    }
    EXPECT_NE(tried, 0u) << "no shape where white space is data";
}

// ---- a refused signing ----

// The form as written with its run-time options: the whole tree.
std::string tree_of(VQSObject form) {
    char *text = nullptr;
    if (ZFLWriteFormToString(form, &text, nullptr, WRITE_CONTROLLED_OPTIONS) != 0) return "not written";
    std::string out = text ? text : "";
    cp_freeA(text);
    return out;
}

// What a refused signing leaves: every byte of the next save, and the tree, as they were,
// after each door's change (the item's last option taken out among them), the signing
// refused as it starts and at its end.
class RefusedSigningInShape : public ::testing::TestWithParam<size_t> {};

TEST_P(RefusedSigningInShape, LeavesTheNextSaveAsItWas) {
    const std::vector<Shape> all = shapes();
    ASSERT_LT(GetParam(), all.size());
    const Shape &shape = all[GetParam()];
        // Beside the doors: a text of white space put before the item's last child, so that two
    // texts stand side by side there, which the signing's layout step makes one of.
    std::vector<Door> rows = doors();
    rows.push_back({"RemoveChild", "the item's last element child", false, [](VQSObject item) {
                        Held last, out;
                        Node_GetLastChild(item, last.out());
                        while (last) {
                            uint16_t type = 0;
                            Node_GetNodeType(last, &type);
                            if (type == 1) break;
                            Held previous;
                            Node_GetPreviousSibling(last, previous.out());
                            std::swap(last.o, previous.o);
                        }
                        return last && Node_RemoveChild(item, last, out.out()) == 0;
                    }});
    rows.push_back({"InsertBefore", "white space before the item's last child", false, [](VQSObject item) {
                        Held last, doc, space, out;
                        doc.o = signedchanges::document_of(item);
                        return Node_GetLastChild(item, last.out()) == 0 && last && doc &&
                               Document_CreateTextNode(doc, "\n  ", space.out()) == 0 && space &&
                               Node_InsertBefore(item, space, last, out.out()) == 0;
                    }});
    for (bool atStart : {true, false}) {
        sigtest::TestEngineConfig config;
        (atStart ? config.certificates[0].signStartWord : config.certificates[0].signEndWord) = 0x2;
        ASSERT_EQ(sigtest::install(config), 0);
        for (const Door &door : rows) {
            SCOPED_TRACE(std::string(shape.what) + ", " + door.function + ", " + door.what +
                         (atStart ? ", refused as it starts" : ", refused at its end"));
            Form form;
            ASSERT_TRUE(read_form(two_buttons_of(shape), form));
            Held item, option;
            item.o = element_by_sid(form.root, u"X");
            ASSERT_NE(item, nullptr);
            option.o = plainname_of(item);
            if ((option != nullptr) != door.needsOption && std::string(door.what) != "the item's last element child")
                continue;
            ASSERT_TRUE(door.make(item)) << last_error().text;
            const std::string before = saved(form.node), whole = tree_of(form.node);
            ASSERT_FALSE(before.empty());
            EXPECT_EQ(sign_with(form.root, u"BUTTON2"), 0x2);
            EXPECT_EQ(saved(form.node), before);
            EXPECT_EQ(tree_of(form.node), whole);
        }
    }
    sigtest::install(sigtest::TestEngineConfig{});
}

INSTANTIATE_TEST_SUITE_P(Shapes, RefusedSigningInShape, ::testing::Range<size_t>(0, shapes().size()));

// ---- a page added between two signings ----

// A copy of the form's page (its items laid out as the read laid them out, run-time options
// and all) is changed while no signing has looked at the form (a comment appended to its item
// Y, which the read of the saved form lays out otherwise); the first signing then covers
// PAGE1.Y alone, and the copy goes into the form as PAGE2; the second signing covers the
// whole form. The one change on record since the first signing is the page's, a subtree: the
// second signing must look at the items inside it and give PAGE2.Y the layout the read of the
// saved form gives it, so that it verifies after every save and read.
TEST(SignedAfterASigning, APageAddedAfterASigningIsLaidOutAtTheNext) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><formid><title>T</title></formid></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      <field sid="Y"><value>y</value></field>
      <button sid="BUTTON2"><type>signature</type><signature>SIG2</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat></button>
      <button sid="BUTTON3"><type>signature</type><signature>SIG3</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signitemrefs><filter>keep</filter><itemref>PAGE1.Y</itemref></signitemrefs></button>
   </page>
</XFDL>
)";
    Form form;
    ASSERT_TRUE(read_form(text, form));
    Held page1, copy, doc;
    page1.o = element_by_sid(form.root, u"PAGE1");
    ASSERT_NE(page1, nullptr);
    ASSERT_EQ(Node_CloneNode(page1, 0, copy.out()), 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(Element_SetAttributeNSW(copy, nullptr, u"sid", u"PAGE2"), 0);
    doc.o = signedchanges::document_of(form.root);
    {
        // The copy keeps no button; its Y ends in a comment.
        for (const char *sid : {"BUTTON2", "BUTTON3"}) {
            Held button, removed;
            button.o = element_by_sid(copy, std::u16string(sid, sid + strlen(sid)));
            ASSERT_NE(button, nullptr);
            ASSERT_EQ(Node_RemoveChild(copy, button, removed.out()), 0);
        }
        Held y, comment, out;
        y.o = element_by_sid(copy, u"Y");
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(Document_CreateComment(doc, " c ", comment.out()), 0);
        ASSERT_EQ(Node_AppendChild(y, comment, out.out()), 0);
    }
    ASSERT_EQ(sign_with(form.root, u"BUTTON3"), 0);
    {
        Held out;
        ASSERT_EQ(Node_AppendChildWithWS(form.root, copy, -1, out.out()), 0) << last_error().text;
    }
    ASSERT_EQ(sign_with(form.root, u"BUTTON2"), 0);
    EXPECT_TRUE(verifies(form.node, u"SIG2"));
    VQSObject once = saved_and_read(form.node);
    ASSERT_NE(once, nullptr);
    EXPECT_TRUE(verifies(once, u"SIG2")) << saved(once);
    EXPECT_TRUE(verifies(once, u"SIG3"));
    VQSObject twice = saved_and_read(once);
    ASSERT_NE(twice, nullptr);
    EXPECT_TRUE(verifies(twice, u"SIG2"));
    ZFLDestroy(once);
    ZFLDestroy(twice);
}

// ---- a signing asked for during another ----

// SIGNBUTTON leaves out SIGNBUTTON2, SIGNATURE2 and DAYS; SIGNBUTTON2 covers the whole form.
const char *kTwoButtons = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5">
   <globalpage sid="global">
      <global sid="global"><formid><title>T</title></formid></global>
   </globalpage>
   <page sid="PAGE1">
      <global sid="global"><label>Page 1</label></global>
      <field sid="NAME"><value>Ada</value></field>
      <field sid="DAYS"><value>3</value></field>
      <button sid="SIGNBUTTON"><type>signature</type><signature>SIGNATURE</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat><signitemrefs><filter>omit</filter><itemref>PAGE1.SIGNBUTTON2</itemref><itemref>PAGE1.SIGNATURE2</itemref><itemref>PAGE1.DAYS</itemref></signitemrefs></button>
      <button sid="SIGNBUTTON2"><type>signature</type><signature>SIGNATURE2</signature><signformat>application/vnd.xfdl;engine="TestEngine"</signformat></button>
   </page>
</XFDL>
)";

// What the listener did: each nested signing's result and error text.
struct Nested {
    VQSObject form = nullptr;
    VQSObject trigger = nullptr;
    std::string signer;
    bool busy = false;
    std::vector<int16_t> results;
    std::vector<std::string> texts;
};
Nested *g_nested = nullptr;

int32_t sign_from_listener(VQSObject, VQSObject) {
    Nested *n = g_nested;
    if (!n || n->busy) return 0;
    n->busy = true;
    n->results.push_back(ZFLCreateSignature(n->form, n->trigger, n->signer.c_str()));
    n->texts.push_back(last_error().text);
    n->busy = false;
    return 0;
}

TEST(SigningUnderWay, ASigningStartedFromAListenerDuringAnotherIsRefusedAndChangesNothing) {
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    Form form;
    ASSERT_TRUE(read_form(kTwoButtons, form));
    Nested nested;
    nested.form = form.node;
    nested.trigger = node_of(form.root, u"SIGNBUTTON2");
    nested.signer = narrow(sigtest::legacy_name(config.certificates[0]).c_str());
    ASSERT_NE(nested.trigger, nullptr);
    VQSObject listener = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&sign_from_listener), 118111), 0);
    ASSERT_EQ(Node_AddEventListenerW(form.root, nullptr, u"DOMXFDLValueChanged", listener, 0, 0), 0);
    g_nested = &nested;
    Held button;
    button.o = node_of(form.root, u"SIGNBUTTON");
    const int16_t outer = ZFLCreateSignature(form.node, button, nested.signer.c_str());
    g_nested = nullptr;
    Node_RemoveEventListenerW(form.root, nullptr, u"DOMXFDLValueChanged", listener, 0, 0);
    VQSObject_ReleaseRef(listener);
    EXPECT_EQ(outer, 0) << last_error().text;
    ASSERT_FALSE(nested.results.empty()) << "the listener heard no change during the signing";
    for (size_t i = 0; i < nested.results.size(); ++i) {
        EXPECT_NE(nested.results[i], 0);
        EXPECT_NE(nested.texts[i].find("under way"), std::string::npos) << nested.texts[i];
    }
    // Nothing of the second signature was made; the first verifies, and the second can be
    // made once the first is done.
    EXPECT_EQ(element_by_sid(form.root, u"SIGNATURE2"), nullptr);
    EXPECT_TRUE(verifies(form.node, u"SIGNATURE"));
    EXPECT_EQ(ZFLCreateSignature(form.node, nested.trigger, nested.signer.c_str()), 0) << last_error().text;
    EXPECT_TRUE(verifies(form.node, u"SIGNATURE2"));
    VQSObject back = saved_and_read(form.node);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(verifies(back, u"SIGNATURE"));
    EXPECT_TRUE(verifies(back, u"SIGNATURE2"));
    ZFLDestroy(back);
    VQSObject_ReleaseRef(nested.trigger);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
