// A DOM call that refuses changes nothing. Every C function of the DOM that changes a tree
// (the list comes from the interface definitions, read by the test's own script) is driven
// into a refusal on a form: a name the read refuses, a name XML or its namespaces refuse, a
// node put where it cannot stand, an offset past the end, an object of another kind. The
// call answers a failure with its record, and the form written after it is byte for byte
// the form written before it. The rows include the paths of the rule of names one by one
// (a replaced child, an attribute node, a page whose items share a name, the global item's
// name, a fragment of two children of one name), so that each is seen to refuse before it
// changes anything, not only to leave a form that a later write refuses. Random sequences
// of every DOM function that changes or makes a node (the names test's table from the
// definitions' model) check the same of every call that answers a failure.
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <tuple>
#include <type_traits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Attr.h"
#include "CharacterData.h"
#include "DOMImplementation.h"
#include "Document.h"
#include "Element.h"
#include "ElementLS.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "OMUtils.h"
#include "ProcessingInstruction.h"
#include "Text.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "change_sequences.h"
#include "formnodes_fixture.h"
#include "support/write_doors.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"

using namespace nctest;

namespace {

// The DOM's functions that change a tree, from the definitions.
const std::vector<std::string> kChanging = {
#include "dom_changes.inc"
};

// An XFDL 6.5 form: PAGE1 holds NAME (a value of two words and a label), TOTAL, a
// processing instruction and a comment; PAGE2 holds TOTAL and OTHER. No layout text
// inside the pages, so that a page's last child is its last item.
std::string the_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>Refusals</title></formid></global>"
           "</globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>"
           "<field sid=\"NAME\"><value>Ada Lovelace</value><label>Name</label></field>"
           "<field sid=\"TOTAL\"><value>3</value></field><?keep a?><!--note-->"
           "</page>\n"
           "<page sid=\"PAGE2\"><global sid=\"global\"/>"
           "<field sid=\"TOTAL\"><value>4</value></field>"
           "<field sid=\"OTHER\"><value>5</value></field>"
           "</page>\n</XFDL>\n";
}


// The form's text as the writer gives it; "" when the write fails.
std::string written(VQSObject root) {
    char *text = nullptr;
    if (ZFLWriteFormToString(root, &text, nullptr, 0) != 0 || !text) return "";
    std::string out(text);
    cp_freeA(text);
    return out;
}

// What a row works on: the form and the nodes it names, each reached through the C API.
struct Scene {
    VQSObject root;  // the form node
    VQSObject other; // a second form, of another document
    std::vector<Ref> held;

    // Every node a row names is there: a call on none would be refused for that alone.
    VQSObject hold(Ref r) {
        EXPECT_NE(r.o, nullptr) << "a node the row names is not there";
        held.push_back(std::move(r));
        return held.back();
    }
    VQSObject formnode(const char *ref, uint32_t kind) {
        VQSObject n = ZFLDereference(root, ref, ZFL_CODE_NONE, kind);
        EXPECT_NE(n, nullptr) << "the form has no " << ref;
        return n;
    }
    VQSObject dom(VQSObject formNode) {
        Ref r;
        if (formNode) OMUtils_ConvertToNode(formNode, r.out());
        return hold(std::move(r));
    }
    VQSObject item(const char *ref) { return dom(formnode(ref, ZFL_REFERENCE_ITEM)); }
    VQSObject page(const char *ref) { return dom(formnode(ref, ZFL_REFERENCE_PAGE)); }
    VQSObject form() { return dom(root); }
    VQSObject value() { return dom(formnode("PAGE1.NAME.value", ZFL_REFERENCE_OPTION)); }
    VQSObject first(VQSObject n) {
        Ref r;
        EXPECT_EQ(Node_GetFirstChild(n, r.out()), 0);
        return hold(std::move(r));
    }
    VQSObject last(VQSObject n) {
        Ref r;
        EXPECT_EQ(Node_GetLastChild(n, r.out()), 0);
        return hold(std::move(r));
    }
    VQSObject value_text() { return first(value()); }
    VQSObject sid(VQSObject element) {
        Ref r;
        Element_GetAttributeNode(element, "sid", r.out());
        return hold(std::move(r));
    }
    VQSObject sid_text() { return first(sid(item("PAGE1.NAME"))); }
    VQSObject doc() {
        Ref r;
        Node_GetOwnerDocument(form(), r.out());
        return hold(std::move(r));
    }
    VQSObject clone(VQSObject n) {
        Ref r;
        EXPECT_EQ(Node_CloneNode(n, 0, r.out()), 0); // 0: deep (true is 0)
        return hold(std::move(r));
    }
    VQSObject attributes(VQSObject element) {
        Ref r;
        Node_GetAttributes(element, r.out());
        return hold(std::move(r));
    }
    // A new attribute "sid" of no namespace with the value, on no element.
    VQSObject sid_attribute(const char *value) {
        Ref r;
        Document_CreateAttributeNS(doc(), nullptr, "sid", r.out());
        Attr_SetValue(r, value);
        return hold(std::move(r));
    }
};

struct Row {
    const char *function; // the function driven into its refusal
    const char *what;
    // Makes what the row needs, then the call, whose status it answers. `snap` is called
    // just before the call: the form written then is the form the call must leave.
    std::function<int32_t(Scene &, const std::function<void()> &snap)> call;
};

VQSObject *none() {
    static VQSObject sink;
    if (sink) VQSObject_ReleaseRef(sink);
    sink = nullptr;
    return &sink;
}

#define ROW(name, what, ...) {name, what, [](Scene &f, const std::function<void()> &snap) -> int32_t __VA_ARGS__}

const std::vector<Row> kRows = {
    // ---- names of elements and attributes given anew ----
    ROW("Document_RenameNode", "a value element renamed to an empty name in the XFDL namespace",
        { VQSObject v = f.value(), d = f.doc(); snap(); return Document_RenameNode(d, v, kXfdl65, "", none()); }),
    ROW("Document_RenameNode", "a value element given a prefix without a namespace",
        { VQSObject v = f.value(), d = f.doc(); snap(); return Document_RenameNode(d, v, nullptr, "p:value", none()); }),
    ROW("Document_RenameNode", "a value element given the prefix xml in another namespace",
        { VQSObject v = f.value(), d = f.doc(); snap(); return Document_RenameNode(d, v, kXfdl65, "xml:value", none()); }),
    ROW("Document_RenameNode", "a value element renamed to a name XML refuses",
        { VQSObject v = f.value(), d = f.doc(); snap(); return Document_RenameNode(d, v, kXfdl65, "a b", none()); }),
    ROW("Document_RenameNode", "a value element put into the namespace of the declarations",
        { VQSObject v = f.value(), d = f.doc(); snap(); return Document_RenameNode(d, v, "http://www.w3.org/2000/xmlns/", "value", none()); }),
    ROW("Document_RenameNode", "an item's sid attribute renamed to an empty name",
        { VQSObject a = f.sid(f.item("PAGE1.NAME")), d = f.doc(); snap(); return Document_RenameNode(d, a, kXfdl65, "", none()); }),
    ROW("Document_RenameNode", "an item's sid attribute given a prefix without a namespace",
        { VQSObject a = f.sid(f.item("PAGE1.NAME")), d = f.doc(); snap(); return Document_RenameNode(d, a, nullptr, "p:sid", none()); }),
    ROW("Document_RenameNode", "an attribute renamed to xmlns outside the namespace of the declarations",
        { VQSObject a = f.sid(f.item("PAGE1.NAME")), d = f.doc(); snap(); return Document_RenameNode(d, a, kXfdl65, "xmlns", none()); }),
    ROW("Document_RenameNode", "an attribute renamed to a sid its page holds",
        {
            VQSObject e = f.item("PAGE1.NAME"), d = f.doc();
            Element_SetAttributeNS(e, nullptr, "other", "TOTAL");
            Element_RemoveAttribute(e, "sid");
            Ref a;
            Element_GetAttributeNode(e, "other", a.out());
            snap();
            return Document_RenameNode(d, a, nullptr, "sid", none());
        }),
    ROW("Node_SetPrefix", "a value element given the prefix xml",
        { VQSObject v = f.value(); snap(); return Node_SetPrefix(v, "xml"); }),
    ROW("Node_SetPrefix", "an attribute of no namespace given a prefix",
        { VQSObject a = f.sid(f.item("PAGE1.NAME")); snap(); return Node_SetPrefix(a, "p"); }),
    ROW("Node_SetPrefix", "a value element given a prefix XML refuses",
        { VQSObject v = f.value(); snap(); return Node_SetPrefix(v, "a b"); }),
    ROW("Element_SetQualifiedName", "a value element renamed to an empty name",
        { VQSObject v = f.value(); snap(); return Element_SetQualifiedName(v, kXfdl65, ""); }),
    ROW("Element_SetQualifiedName", "a value element given a prefix without a namespace",
        { VQSObject v = f.value(); snap(); return Element_SetQualifiedName(v, nullptr, "p:value"); }),

    // ---- sids through attributes ----
    ROW("Element_SetAttributeNS", "an item given a sid its page holds",
        { VQSObject e = f.item("PAGE1.NAME"); snap(); return Element_SetAttributeNS(e, nullptr, "sid", "TOTAL"); }),
    ROW("Element_SetAttributeNS", "the global item given another name",
        { VQSObject e = f.item("PAGE1.global"); snap(); return Element_SetAttributeNS(e, nullptr, "sid", "G2"); }),
    ROW("Element_SetAttributeNS", "an attribute of a name XML refuses",
        { VQSObject e = f.item("PAGE1.NAME"); snap(); return Element_SetAttributeNS(e, nullptr, "a b", "1"); }),
    ROW("Element_SetAttributeNodeNS", "an attribute node giving an item a sid its page holds",
        { VQSObject e = f.item("PAGE1.NAME"), a = f.sid_attribute("TOTAL"); snap(); return Element_SetAttributeNodeNS(e, a, none()); }),
    ROW("Element_SetAttributeNodeNS", "an attribute node that another element holds",
        {
            VQSObject e = f.item("PAGE1.NAME"), other = f.item("PAGE1.TOTAL");
            Element_SetAttributeNS(other, nullptr, "note", "x");
            Ref a;
            Element_GetAttributeNode(other, "note", a.out());
            snap();
            return Element_SetAttributeNodeNS(e, a, none());
        }),
    ROW("NamedNodeMap_SetNamedItemNS", "an attribute node giving an item a sid its page holds",
        {
            VQSObject m = f.attributes(f.item("PAGE1.NAME")), a = f.sid_attribute("TOTAL");
            snap();
            return NamedNodeMap_SetNamedItemNS(m, a, none());
        }),
    ROW("NamedNodeMap_RemoveNamedItemNS", "the global item's sid taken from its attributes",
        { VQSObject m = f.attributes(f.item("PAGE1.global")); snap(); return NamedNodeMap_RemoveNamedItemNS(m, nullptr, "sid", none()); }),
    ROW("Element_RemoveAttribute", "the global item's sid",
        { VQSObject e = f.item("PAGE1.global"); snap(); return Element_RemoveAttribute(e, "sid"); }),
    ROW("Element_RemoveAttributeNS", "the global item's sid",
        { VQSObject e = f.item("PAGE1.global"); snap(); return Element_RemoveAttributeNS(e, nullptr, "sid"); }),
    ROW("Element_RemoveAttributeNode", "the global item's sid",
        { VQSObject e = f.item("PAGE1.global"), a = f.sid(e); snap(); return Element_RemoveAttributeNode(e, a, none()); }),
    ROW("Element_RemoveAttributeNode", "an attribute of another element",
        { VQSObject e = f.item("PAGE1.NAME"), a = f.sid(f.item("PAGE1.TOTAL")); snap(); return Element_RemoveAttributeNode(e, a, none()); }),
    ROW("Element_SetXFDLAttribute", "an item given a sid its page holds",
        { VQSObject e = f.item("PAGE1.NAME"); snap(); return Element_SetXFDLAttribute(e, "sid", "TOTAL"); }),
    ROW("Attr_SetValue", "a sid its page holds", { VQSObject a = f.sid(f.item("PAGE1.NAME")); snap(); return Attr_SetValue(a, "TOTAL"); }),
    ROW("Node_SetNodeValue", "a sid with a blank", { VQSObject a = f.sid(f.item("PAGE1.NAME")); snap(); return Node_SetNodeValue(a, "a b"); }),
    ROW("Node_SetTextContent", "a sid its page holds", { VQSObject a = f.sid(f.item("PAGE1.NAME")); snap(); return Node_SetTextContent(a, "TOTAL"); }),

    // ---- the text of a sid and of a value ----
    ROW("CharacterData_SetData", "a sid's text with a blank", { VQSObject t = f.sid_text(); snap(); return CharacterData_SetData(t, "a b"); }),
    ROW("CharacterData_AppendData", "a blank and more after a sid's text",
        { VQSObject t = f.sid_text(); snap(); return CharacterData_AppendData(t, " x"); }),
    ROW("CharacterData_InsertData", "a value's text at an offset past its end",
        { VQSObject t = f.value_text(); snap(); return CharacterData_InsertData(t, 999, "x"); }),
    ROW("CharacterData_InsertData", "\"<\" into a sid's text", { VQSObject t = f.sid_text(); snap(); return CharacterData_InsertData(t, 1, "<"); }),
    ROW("CharacterData_DeleteData", "a value's text from an offset past its end",
        { VQSObject t = f.value_text(); snap(); return CharacterData_DeleteData(t, 999, 1); }),
    ROW("CharacterData_DeleteData", "all of a sid's text", { VQSObject t = f.sid_text(); snap(); return CharacterData_DeleteData(t, 0, 4); }),
    ROW("CharacterData_ReplaceData", "a value's text from an offset past its end",
        { VQSObject t = f.value_text(); snap(); return CharacterData_ReplaceData(t, 999, 1, "x"); }),
    ROW("CharacterData_ReplaceData", "a sid's text replaced by a sid its page holds",
        { VQSObject t = f.sid_text(); snap(); return CharacterData_ReplaceData(t, 0, 4, "TOTAL"); }),
    ROW("Text_SplitText", "a value's text at an offset past its end",
        { VQSObject t = f.value_text(); snap(); return Text_SplitText(t, 999, none()); }),
    ROW("Text_ReplaceWholeText", "a sid split in two texts, made a sid its page holds",
        {
            VQSObject t = f.sid_text();
            Ref tail;
            if (Text_SplitText(t, 2, tail.out()) != 0) return 0; // the sid's value stays "NAME"
            snap();
            return Text_ReplaceWholeText(t, "TOTAL", none());
        }),

    // The text beside it stays: the check of the new text comes before a sibling goes.
    ROW("Text_ReplaceWholeText", "a value split in two texts, made a text holding U+FFFF",
        {
            VQSObject t = f.value_text();
            Ref tail;
            if (Text_SplitText(t, 3, tail.out()) != 0) return 0; // "Ada" and " Lovelace"
            snap();
            return Text_ReplaceWholeText(t, "a\xef\xbf\xbf" "b", none());
        }),

    ROW("Node_AppendChild", "a text with a blank into a sid", {
            VQSObject a = f.sid(f.item("PAGE1.NAME"));
            Ref t;
            Document_CreateTextNode(f.doc(), " x", t.out());
            snap();
            return Node_AppendChild(a, t, none());
        }),
    ROW("Node_InsertBefore", "a text into a sid that makes it a sid its page holds", {
            VQSObject a = f.sid(f.item("PAGE1.TOTAL")), at = f.first(a);
            Ref t;
            Document_CreateTextNode(f.doc(), "SUB", t.out()); // "SUBTOTAL"
            Element_SetAttributeNS(f.item("PAGE1.NAME"), nullptr, "sid", "SUBTOTAL");
            snap();
            return Node_InsertBefore(a, t, at, none());
        }),
    ROW("Node_RemoveChild", "the one text of a sid", {
            VQSObject a = f.sid(f.item("PAGE1.NAME")), t = f.first(a);
            snap();
            return Node_RemoveChild(a, t, none());
        }),
    ROW("Node_ReplaceChild", "the text of a sid by one with a blank", {
            VQSObject a = f.sid(f.item("PAGE1.NAME")), old = f.first(a);
            Ref t;
            Document_CreateTextNode(f.doc(), "a b", t.out());
            snap();
            return Node_ReplaceChild(a, t, old, none());
        }),

    // ---- nodes put where they cannot stand ----
    ROW("Node_AppendChild", "a copy of an item into its page", { VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")); snap(); return Node_AppendChild(p, c, none()); }),
    ROW("Node_AppendChild", "a page whose items share a name, into the form",
        {
            VQSObject copy = f.clone(f.page("PAGE2"));
            Element_SetAttributeNS(copy, nullptr, "sid", "PAGE3"); // in no tree yet: named freely
            Element_SetAttributeNS(f.last(copy), nullptr, "sid", "TOTAL");
            VQSObject form = f.form();
            snap();
            return Node_AppendChild(form, copy, none());
        }),
    ROW("Node_AppendChild", "a fragment of two items of one name, into a page",
        {
            Ref fragment;
            Document_CreateDocumentFragment(f.doc(), fragment.out());
            for (int i = 0; i < 2; ++i) {
                VQSObject c = f.clone(f.item("PAGE1.TOTAL"));
                Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
                Node_AppendChild(fragment, c, none());
            }
            VQSObject p = f.page("PAGE1");
            snap();
            return Node_AppendChild(p, fragment, none());
        }),
    ROW("Node_AppendChild", "a page into its own item", { VQSObject p = f.page("PAGE1"), e = f.item("PAGE1.NAME"); snap(); return Node_AppendChild(e, p, none()); }),
    ROW("Node_AppendChild", "an item of another document",
        {
            Ref theirs;
            OMUtils_ConvertToNode(ZFLDereference(f.other, "PAGE2.OTHER", ZFL_CODE_NONE, ZFL_REFERENCE_ITEM), theirs.out());
            VQSObject p = f.page("PAGE1");
            snap();
            return Node_AppendChild(p, theirs, none());
        }),
    ROW("Node_AppendChildWithWS", "a page into its own item, laid out",
        { VQSObject p = f.page("PAGE1"), e = f.item("PAGE1.NAME"); snap(); return Node_AppendChildWithWS(e, p, 0, none()); }),
    ROW("Node_AppendChildWithWS", "a copy of an item into its page, laid out",
        { VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")); snap(); return Node_AppendChildWithWS(p, c, 0, none()); }),
    ROW("Node_InsertBefore", "a copy of an item into its page",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), at = f.item("PAGE1.TOTAL");
            snap();
            return Node_InsertBefore(p, c, at, none());
        }),
    ROW("Node_InsertBefore", "a page into its own item",
        { VQSObject p = f.page("PAGE1"), e = f.item("PAGE1.NAME"), at = f.value(); snap(); return Node_InsertBefore(e, p, at, none()); }),
    ROW("Node_InsertBeforeWithWS", "a page into its own item, laid out",
        { VQSObject p = f.page("PAGE1"), e = f.item("PAGE1.NAME"), at = f.value(); snap(); return Node_InsertBeforeWithWS(e, p, at, 0, none()); }),
    ROW("Node_InsertBeforeWithWS", "an item before a node of another parent, laid out",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), at = f.value();
            Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
            snap();
            return Node_InsertBeforeWithWS(p, c, at, 0, none());
        }),
    ROW("Node_ReplaceChild", "an item replaced by a copy of another of its page",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), old = f.item("PAGE1.TOTAL");
            snap();
            return Node_ReplaceChild(p, c, old, none());
        }),
    ROW("Node_ReplaceChild", "a node that is not the parent's child",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), old = f.value();
            Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
            snap();
            return Node_ReplaceChild(p, c, old, none());
        }),
    ROW("Node_ReplaceChild", "an item's option replaced by the item's page",
        { VQSObject p = f.page("PAGE1"), e = f.item("PAGE1.NAME"), old = f.value(); snap(); return Node_ReplaceChild(e, p, old, none()); }),
    ROW("Node_RemoveChild", "a node that is not the parent's child",
        { VQSObject p = f.page("PAGE1"), v = f.value(); snap(); return Node_RemoveChild(p, v, none()); }),
    ROW("Node_RemoveChildWithWS", "a node that is not the parent's child",
        { VQSObject p = f.page("PAGE1"), v = f.value(); snap(); return Node_RemoveChildWithWS(p, v, none()); }),
    ROW("Document_AdoptNode", "the document itself", { VQSObject d = f.doc(); snap(); return Document_AdoptNode(d, d, none()); }),

    // ---- the global page and items, which stand first under their type ----
    ROW("Node_InsertBefore", "an item before a page's global item",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), at = f.item("PAGE1.global");
            Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
            snap();
            return Node_InsertBefore(p, c, at, none());
        }),
    ROW("Node_InsertBeforeWithWS", "an item before a page's global item, laid out",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), at = f.item("PAGE1.global");
            Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
            snap();
            return Node_InsertBeforeWithWS(p, c, at, 0, none());
        }),
    ROW("Node_InsertBefore", "a page before the global page",
        {
            VQSObject form = f.form(), c = f.clone(f.page("PAGE2")), at = f.page("global");
            Element_SetAttributeNS(c, nullptr, "sid", "PAGE3");
            snap();
            return Node_InsertBefore(form, c, at, none());
        }),
    ROW("Node_ReplaceChild", "a page's global item replaced by an item",
        {
            VQSObject p = f.page("PAGE1"), c = f.clone(f.item("PAGE1.NAME")), old = f.item("PAGE1.global");
            Element_SetAttributeNS(c, nullptr, "sid", "FRESH");
            snap();
            return Node_ReplaceChild(p, c, old, none());
        }),
    ROW("Node_RemoveChild", "a page's global item",
        { VQSObject p = f.page("PAGE1"), g = f.item("PAGE1.global"); snap(); return Node_RemoveChild(p, g, none()); }),
    ROW("Node_RemoveChild", "the global page",
        { VQSObject form = f.form(), g = f.page("global"); snap(); return Node_RemoveChild(form, g, none()); }),
    ROW("Node_RemoveChildWithWS", "a page's global item",
        { VQSObject p = f.page("PAGE1"), g = f.item("PAGE1.global"); snap(); return Node_RemoveChildWithWS(p, g, none()); }),
    ROW("Node_AppendChild", "a page's global item moved into an item",
        { VQSObject e = f.item("PAGE1.NAME"), g = f.item("PAGE1.global"); snap(); return Node_AppendChild(e, g, none()); }),
    ROW("Node_AppendChildWithWS", "a page's global item moved into an item, laid out",
        { VQSObject e = f.item("PAGE1.NAME"), g = f.item("PAGE1.global"); snap(); return Node_AppendChildWithWS(e, g, 0, none()); }),
    ROW("Document_RenameNode", "a page's global item renamed to a field",
        { VQSObject g = f.item("PAGE1.global"), d = f.doc(); snap(); return Document_RenameNode(d, g, kXfdl65, "field", none()); }),
    ROW("Element_SetQualifiedName", "the global page renamed to a page",
        { VQSObject g = f.page("global"); snap(); return Element_SetQualifiedName(g, kXfdl65, "page"); }),

    // ---- values and the document's properties ----
    ROW("Element_SetXFDLByReference", "a reference that names no node",
        { VQSObject e = f.item("PAGE1.NAME"); snap(); return Element_SetXFDLByReference(e, "XFDL", "PAGE1.NOPE.value", 0, "x", nullptr); }),
    ROW("ElementLS_SetMarkupContent", "markup that is not well-formed",
        { VQSObject e = f.item("PAGE1.NAME"); snap(); return ElementLS_SetMarkupContent(e, "<value>unclosed"); }),
    ROW("Document_SetVersion", "an XML version that does not exist", { VQSObject d = f.doc(); snap(); return Document_SetVersion(d, "9.9"); }),
    // Functions with no refusal of their own are refused an object of another kind.
    ROW("Element_SetXFDLValue", "on a text", { VQSObject t = f.value_text(); snap(); return Element_SetXFDLValue(t, "x"); }),
    ROW("ProcessingInstruction_SetData", "on a text", { VQSObject t = f.value_text(); snap(); return ProcessingInstruction_SetData(t, "x"); }),
    ROW("Node_Normalize", "on a form node", { snap(); return Node_Normalize(f.root); }),
    ROW("Node_SetXFDLFlags", "on a form node", { snap(); return Node_SetXFDLFlags(f.root, 0); }),
    ROW("Document_NormalizeDocument", "on an element", { VQSObject e = f.form(); snap(); return Document_NormalizeDocument(e); }),
    ROW("Document_SetActualEncoding", "on an element", { VQSObject e = f.form(); snap(); return Document_SetActualEncoding(e, "ISO-8859-1"); }),
    ROW("Document_SetEncoding", "on an element", { VQSObject e = f.form(); snap(); return Document_SetEncoding(e, "ISO-8859-1"); }),
    ROW("Document_SetStandalone", "on an element", { VQSObject e = f.form(); snap(); return Document_SetStandalone(e, 1); }),
    ROW("Document_SetStrictErrorChecking", "on an element", { VQSObject e = f.form(); snap(); return Document_SetStrictErrorChecking(e, 0); }),
    ROW("Document_SetDocumentURI", "on an element", { VQSObject e = f.form(); snap(); return Document_SetDocumentURI(e, "file:///x"); }),
    ROW("Document_SetValidationErrors", "on an element", { VQSObject e = f.form(); snap(); return Document_SetValidationErrors(e, nullptr, 0); }),
};

bool has_record() {
    int32_t message = 0;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, nullptr);
    return message != 0;
}

// A refusal by the rule of names (its text names the page or item) is message 107 whose
// text begins with the function called.
void expect_named_if_the_rules(const char *function) {
    int32_t message = 0;
    char *said = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &said);
    const std::string text = said ? said : "";
    cp_freeA(said);
    if (text.find("the item ") == std::string::npos && text.find("the page ") == std::string::npos) return;
    EXPECT_EQ(message, 107) << text;
    EXPECT_EQ(text.rfind(std::string(function) + ": ", 0), 0u) << text;
}

TEST(DomRefusals, EveryFunctionThatChangesATreeHasRowsAndEveryRowIsOne) {
    ASSERT_GT(kChanging.size(), 30u) << "the definitions gave too few functions";
    std::set<std::string> rows;
    for (const Row &r : kRows) rows.insert(r.function);
    for (const std::string &f : kChanging) EXPECT_TRUE(rows.count(f)) << f << " has no row";
    const std::set<std::string> listed(kChanging.begin(), kChanging.end());
    for (const std::string &f : rows) EXPECT_TRUE(listed.count(f)) << f << " is no function that changes a tree";
}

TEST(DomRefusals, ARefusedCallLeavesTheWrittenFormByteForByte) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(r.function) + ": " + r.what);
        ReadForm form(source), other(source);
        ASSERT_NE(form.root, nullptr);
        ASSERT_NE(other.root, nullptr);
        std::string before;
        int32_t status = 0;
        {
            Scene f{form.root, other.root, {}};
            status = r.call(f, [&] {
                before = written(form.root);
                ZEClearError(0);
            });
            EXPECT_NE(status, 0) << "the call was not refused";
            EXPECT_TRUE(has_record()) << "refused without a record";
            expect_named_if_the_rules(r.function);
        }
        ASSERT_FALSE(before.empty()) << "the form was not written before the call\n" << ZEGetErrorStack(0);
        const std::string after = written(form.root);
        EXPECT_EQ(after, before) << "the refused call changed the form" << (after.empty() ? std::string("\n") + ZEGetErrorStack(0) : "");
        none();
        ZEClearError(0);
    }
}

// ---- the reserved prefixes and namespaces of XML with namespaces ----
// Every function through which a name or a namespace declaration enters a tree (the list
// comes from the definitions, read by the test's own script) is given each reserved prefix
// and namespace it can be given: the call is refused with a record, and the form written
// after it is byte for byte the form written before it. A file that binds one of them
// otherwise is refused by every reader with namespaces.

const std::vector<std::string> kNameEntries = {
#include "name_entries.inc"
};

constexpr const char *kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr const char *kXmlnsNs = "http://www.w3.org/2000/xmlns/";

struct Reserved {
    const char *what;
    const char *prefix; // "" for none (the default namespace)
    const char *uri;    // "" for none
};

const Reserved kReserved[] = {
    {"the prefix xml bound to another namespace", "xml", "urn:q"},
    {"the prefix xmlns", "xmlns", kXmlnsNs},
    {"the XML namespace under another prefix", "p", kXmlNs},
    {"the namespace of declarations under another prefix", "p", kXmlnsNs},
    {"the XML namespace as the default namespace", "", kXmlNs},
    {"the namespace of declarations as the default namespace", "", kXmlnsNs},
    // The one declaration of no namespace XML takes is the default one's.
    {"the prefix xmlns declared for no namespace", "xmlns", ""},
};

// What a row answers for a case the function cannot be given.
constexpr int32_t kCannotBeGiven = INT32_MIN;

std::string qualified(const Reserved &c, const char *local) {
    return *c.prefix ? std::string(c.prefix) + ":" + local : std::string(local);
}
std::string declaration(const Reserved &c) { return *c.prefix ? std::string("xmlns:") + c.prefix : "xmlns"; }
const char *uri_or_none(const Reserved &c) { return *c.uri ? c.uri : nullptr; }
bool is(const Reserved &c, const char *prefix, const char *uri) {
    return std::string(c.prefix) == prefix && std::string(c.uri) == uri;
}
// A row: makes what the case needs, then the call, whose status it answers
// (kCannotBeGiven for a case the function cannot be given).
using Driver = std::function<int32_t(Scene &, const Reserved &, const std::function<void()> &)>;

// An element of the case's namespace and prefix made valid beside the value (a row then
// changes its prefix), or none where no such element can be.
VQSObject element_in(Scene &f, const char *ns, const char *qname) {
    Ref e, appended;
    if (Document_CreateElementNS(f.doc(), ns, qname, e.out()) != 0) return nullptr;
    Node_AppendChild(f.item("PAGE1.NAME"), e, appended.out());
    return f.hold(std::move(e));
}
// The declaration of `name` ("xmlns:xfdl", "xmlns") on the form's root.
VQSObject root_declaration(Scene &f, const char *local) {
    Ref a;
    Element_GetAttributeNodeNS(f.form(), kXmlnsNs, local, a.out());
    return f.hold(std::move(a));
}

const std::vector<std::pair<const char *, Driver>> kNameDrivers = {
    {"DOMImplementation_CreateDocument",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         Ref impl;
         Document_GetImplementation(f.doc(), impl.out());
         snap();
         return DOMImplementation_CreateDocument(impl, uri_or_none(c), qualified(c, "thing").c_str(), nullptr, none());
     }},
    {"Document_CreateElement",
     // A name of DOM Level 1 has no namespace: only its prefix is given.
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         if (!is(c, "xml", "urn:q") && !is(c, "xmlns", kXmlnsNs)) return kCannotBeGiven;
         VQSObject d = f.doc();
         snap();
         return Document_CreateElement(d, qualified(c, "thing").c_str(), none());
     }},
    {"Document_CreateElementNS",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         VQSObject d = f.doc();
         snap();
         return Document_CreateElementNS(d, uri_or_none(c), qualified(c, "thing").c_str(), none());
     }},
    {"Document_CreateAttributeNS",
     // "xmlns:thing" in the namespace of declarations is a declaration's name, and an
     // unprefixed attribute of the XML namespace is written in none.
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         if (is(c, "xmlns", kXmlnsNs) || is(c, "", kXmlNs)) return kCannotBeGiven;
         VQSObject d = f.doc();
         snap();
         return Document_CreateAttributeNS(d, uri_or_none(c), qualified(c, "thing").c_str(), none());
     }},
    {"Document_RenameNode",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         VQSObject v = f.value(), d = f.doc();
         snap();
         return Document_RenameNode(d, v, uri_or_none(c), qualified(c, "value").c_str(), none());
     }},
    {"Element_SetQualifiedName",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         VQSObject v = f.value();
         snap();
         return Element_SetQualifiedName(v, uri_or_none(c), qualified(c, "value").c_str());
     }},
    {"Node_SetPrefix",
     // A node keeps its namespace: one of the case's namespace is made first, valid (an
     // element of another namespace for the prefix xmlns, a declaration for the namespace
     // of declarations).
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         const std::string uri(c.uri);
         VQSObject n = nullptr;
         if (is(c, "xmlns", kXmlnsNs) || uri == "urn:q") n = element_in(f, "urn:q", "q:thing");
         else if (uri == kXmlNs) n = element_in(f, kXmlNs, "xml:thing");
         else if (uri == kXmlnsNs) n = root_declaration(f, "xfdl");
         if (!n) return kCannotBeGiven;
         snap();
         return Node_SetPrefix(n, c.prefix);
     }},
    {"Element_SetAttributeNS",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         VQSObject e = f.item("PAGE1.NAME");
         snap();
         return Element_SetAttributeNS(e, kXmlnsNs, declaration(c).c_str(), c.uri);
     }},
    {"Element_SetAttributeNodeNS",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         Ref a;
         Document_CreateAttributeNS(f.doc(), kXmlnsNs, declaration(c).c_str(), a.out());
         if (!a) return kCannotBeGiven;
         Attr_SetValue(a, c.uri); // on no element: declares nothing yet
         VQSObject e = f.item("PAGE1.NAME");
         snap();
         return Element_SetAttributeNodeNS(e, a, none());
     }},
    {"NamedNodeMap_SetNamedItemNS",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         Ref a;
         Document_CreateAttributeNS(f.doc(), kXmlnsNs, declaration(c).c_str(), a.out());
         if (!a) return kCannotBeGiven;
         Attr_SetValue(a, c.uri);
         VQSObject m = f.attributes(f.item("PAGE1.NAME"));
         snap();
         return NamedNodeMap_SetNamedItemNS(m, a, none());
     }},
    {"Attr_SetValue",
     // A declaration that stands already is given the case's namespace.
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         // No declaration of the prefix xmlns stands to be given a value.
         if (is(c, "xmlns", "")) return kCannotBeGiven;
         VQSObject a = nullptr;
         if (is(c, "xml", "urn:q")) {
             Element_SetAttributeNS(f.item("PAGE1.NAME"), kXmlnsNs, "xmlns:xml", kXmlNs);
             Ref made;
             Element_GetAttributeNodeNS(f.item("PAGE1.NAME"), kXmlnsNs, "xml", made.out());
             a = f.hold(std::move(made));
         } else if (!is(c, "xmlns", kXmlnsNs)) {
             a = root_declaration(f, *c.prefix ? "xfdl" : "xmlns");
         }
         if (!a) return kCannotBeGiven;
         snap();
         return Attr_SetValue(a, c.uri);
     }},
    {"ZFLAddNamespace",
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM);
         snap();
         return ZFLAddNamespace(item, c.uri, *c.prefix ? c.prefix : nullptr);
     }},
    {"ZFLSetAttribute",
     // A declaration of the form's root by its namespace and local name ("xfdl" for another
     // prefix, "xmlns" for the default namespace).
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         // The local name xmlns in that namespace is the default namespace's declaration.
         if (is(c, "xmlns", "")) return kCannotBeGiven;
         const char *local = std::string(c.prefix) == "p" ? "xfdl" : *c.prefix ? c.prefix : "xmlns";
         snap();
         return ZFLSetAttribute(f.root, kXmlnsNs, local, c.uri);
     }},
    {"ZFLCreateNode",
     // An option's name takes its namespace from the prefix in scope: only the prefix xmlns
     // can be given.
     [](Scene &f, const Reserved &c, const std::function<void()> &snap) -> int32_t {
         if (!is(c, "xmlns", kXmlnsNs)) return kCannotBeGiven;
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM);
         VQSObject made = nullptr;
         snap();
         return ZFLCreateNode(item, PLACE_LAST_CHILD, nullptr, nullptr, nullptr, "xmlns:thing", &made);
     }},
};

TEST(DomRefusals, EveryFunctionThroughWhichANameEntersHasARowForTheReservedNames) {
    ASSERT_GE(kNameEntries.size(), 10u) << "the definitions gave too few functions";
    std::set<std::string> rows;
    for (const auto &[function, driver] : kNameDrivers) rows.insert(function);
    for (const std::string &f : kNameEntries) EXPECT_TRUE(rows.count(f)) << f << " has no row";
    const std::set<std::string> listed(kNameEntries.begin(), kNameEntries.end());
    for (const std::string &f : rows) EXPECT_TRUE(listed.count(f)) << f << " is no function through which a name enters";
}

TEST(DomRefusals, AReservedPrefixOrNamespaceIsRefusedAndLeavesTheWrittenForm) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    std::map<std::string, int> given;
    for (const auto &[function, driver] : kNameDrivers) {
        for (const Reserved &c : kReserved) {
            SCOPED_TRACE(std::string(function) + ": " + c.what);
            ReadForm form(source), other(source);
            ASSERT_NE(form.root, nullptr);
            std::string before;
            int32_t status = 0;
            {
                Scene f{form.root, other.root, {}};
                status = driver(f, c, [&] {
                    before = written(form.root);
                    ZEClearError(0);
                });
                if (status == kCannotBeGiven) continue;
                ++given[function];
                EXPECT_NE(status, 0) << "the call was not refused";
                EXPECT_TRUE(has_record()) << "refused without a record";
                expect_named_if_the_rules(function);
            }
            ASSERT_FALSE(before.empty()) << "the form was not written before the call\n" << ZEGetErrorStack(0);
            const std::string after = written(form.root);
            EXPECT_EQ(after, before) << "the refused call changed the form";
            none();
            ZEClearError(0);
        }
    }
    for (const auto &[function, driver] : kNameDrivers) EXPECT_GT(given[function], 0) << function << " was given no case";
}

// Names and namespaces that only begin like a reserved one, or miss it by one character, are
// no reserved names: every function through which a name or a declaration enters takes them
// (the list from the definitions, as above), and the form is written and read back.
struct NearMiss {
    const char *what;
    const char *prefix; // "" for none
    const char *uri;    // "" for none
    const char *local;
    // The value of an attribute of that name: one that only a declaration could not hold.
    const char *value = "http://www.w3.org/2000/xmlns/";
};

const std::string kXmlNsLonger = std::string(kXmlNs) + "x", kXmlNsShorter(kXmlNs, std::strlen(kXmlNs) - 1);
const std::string kXmlnsNsLonger = std::string(kXmlnsNs) + "x", kXmlnsNsShorter(kXmlnsNs, std::strlen(kXmlnsNs) - 1);

const NearMiss kNearMisses[] = {
    {"the prefix xmlx", "xmlx", "urn:q", "thing"},
    {"the prefix xmlns2", "xmlns2", "urn:q", "thing"},
    {"the name xmlnsfoo", "", "", "xmlnsfoo"},
    {"the XML namespace and one character more", "p", kXmlNsLonger.c_str(), "thing"},
    {"the XML namespace but its last character", "p", kXmlNsShorter.c_str(), "thing"},
    {"the namespace of declarations and one character more", "p", kXmlnsNsLonger.c_str(), "thing"},
    {"the namespace of declarations but its last character", "p", kXmlnsNsShorter.c_str(), "thing"},
};

std::string qualified(const NearMiss &c) { return *c.prefix ? std::string(c.prefix) + ":" + c.local : c.local; }
const char *uri_or_none(const NearMiss &c) { return *c.uri ? c.uri : nullptr; }
VQSObject declaration_on(Scene &f, VQSObject element, const NearMiss &c) {
    Ref a;
    Element_GetAttributeNodeNS(element, *c.prefix ? kXmlnsNs : nullptr, *c.prefix ? c.prefix : c.local, a.out());
    return f.hold(std::move(a));
}

using NearDriver = std::function<int32_t(Scene &, const NearMiss &)>;
const std::vector<std::pair<const char *, NearDriver>> kNearDrivers = {
    {"DOMImplementation_CreateDocument",
     [](Scene &f, const NearMiss &c) -> int32_t {
         Ref impl;
         Document_GetImplementation(f.doc(), impl.out());
         return DOMImplementation_CreateDocument(impl, uri_or_none(c), qualified(c).c_str(), nullptr, none());
     }},
    {"Document_CreateElement",
     [](Scene &f, const NearMiss &c) -> int32_t { return Document_CreateElement(f.doc(), qualified(c).c_str(), none()); }},
    {"Document_CreateElementNS",
     [](Scene &f, const NearMiss &c) -> int32_t {
         return Document_CreateElementNS(f.doc(), uri_or_none(c), qualified(c).c_str(), none());
     }},
    {"Document_CreateAttributeNS",
     [](Scene &f, const NearMiss &c) -> int32_t {
         return Document_CreateAttributeNS(f.doc(), uri_or_none(c), qualified(c).c_str(), none());
     }},
    {"Document_RenameNode",
     [](Scene &f, const NearMiss &c) -> int32_t {
         const std::string name = *c.prefix ? std::string(c.prefix) + ":value" : c.local;
         return Document_RenameNode(f.doc(), f.value(), uri_or_none(c), name.c_str(), none());
     }},
    {"Element_SetQualifiedName",
     [](Scene &f, const NearMiss &c) -> int32_t {
         const std::string name = *c.prefix ? std::string(c.prefix) + ":value" : c.local;
         return Element_SetQualifiedName(f.value(), uri_or_none(c), name.c_str());
     }},
    {"Node_SetPrefix",
     [](Scene &f, const NearMiss &c) -> int32_t {
         if (!*c.prefix) return kCannotBeGiven;
         VQSObject n = element_in(f, c.uri, "q:thing");
         return n ? Node_SetPrefix(n, c.prefix) : -1;
     }},
    {"Element_SetAttributeNS",
     [](Scene &f, const NearMiss &c) -> int32_t {
         VQSObject e = f.item("PAGE1.NAME");
         if (!*c.prefix) return Element_SetAttributeNS(e, nullptr, c.local, c.value);
         return Element_SetAttributeNS(e, kXmlnsNs, ("xmlns:" + std::string(c.prefix)).c_str(), c.uri);
     }},
    {"Element_SetAttributeNodeNS",
     [](Scene &f, const NearMiss &c) -> int32_t {
         Ref a;
         if (!*c.prefix) Document_CreateAttributeNS(f.doc(), nullptr, c.local, a.out());
         else Document_CreateAttributeNS(f.doc(), kXmlnsNs, ("xmlns:" + std::string(c.prefix)).c_str(), a.out());
         if (!a) return -1;
         Attr_SetValue(a, *c.prefix ? c.uri : c.value);
         return Element_SetAttributeNodeNS(f.item("PAGE1.NAME"), a, none());
     }},
    {"NamedNodeMap_SetNamedItemNS",
     [](Scene &f, const NearMiss &c) -> int32_t {
         Ref a;
         if (!*c.prefix) Document_CreateAttributeNS(f.doc(), nullptr, c.local, a.out());
         else Document_CreateAttributeNS(f.doc(), kXmlnsNs, ("xmlns:" + std::string(c.prefix)).c_str(), a.out());
         if (!a) return -1;
         Attr_SetValue(a, *c.prefix ? c.uri : c.value);
         return NamedNodeMap_SetNamedItemNS(f.attributes(f.item("PAGE1.NAME")), a, none());
     }},
    {"Attr_SetValue",
     // A declaration (or an attribute) that stands already is given the case's value.
     [](Scene &f, const NearMiss &c) -> int32_t {
         VQSObject e = f.item("PAGE1.NAME");
         if (!*c.prefix) Element_SetAttributeNS(e, nullptr, c.local, "0");
         else Element_SetAttributeNS(e, kXmlnsNs, ("xmlns:" + std::string(c.prefix)).c_str(), "urn:before");
         VQSObject a = declaration_on(f, e, c);
         return a ? Attr_SetValue(a, *c.prefix ? c.uri : c.value) : -1;
     }},
    {"ZFLAddNamespace",
     [](Scene &f, const NearMiss &c) -> int32_t {
         if (!*c.prefix) return kCannotBeGiven;
         return ZFLAddNamespace(f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM), c.uri, c.prefix);
     }},
    {"ZFLSetAttribute",
     [](Scene &f, const NearMiss &c) -> int32_t {
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM);
         if (!*c.prefix) return ZFLSetAttribute(item, nullptr, c.local, c.value);
         return ZFLSetAttribute(item, kXmlnsNs, c.prefix, c.uri);
     }},
    {"ZFLCreateNode",
     // An option's name takes its namespace from the prefix in scope, declared first.
     [](Scene &f, const NearMiss &c) -> int32_t {
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM), made = nullptr;
         if (*c.prefix && ZFLAddNamespace(item, c.uri, c.prefix) != 0) return -1;
         return ZFLCreateNode(item, PLACE_LAST_CHILD, nullptr, nullptr, nullptr, qualified(c).c_str(), &made);
     }},
};

TEST(DomRefusals, ANameThatOnlyBeginsLikeAReservedOneIsTakenAtEveryDoorAndReadsBack) {
    std::set<std::string> rows;
    for (const auto &[function, driver] : kNearDrivers) rows.insert(function);
    for (const std::string &f : kNameEntries) EXPECT_TRUE(rows.count(f)) << f << " has no row";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    std::map<std::string, int> given;
    for (const auto &[function, driver] : kNearDrivers) {
        for (const NearMiss &c : kNearMisses) {
            SCOPED_TRACE(std::string(function) + ": " + c.what);
            ReadForm form(source), other(source);
            ASSERT_NE(form.root, nullptr);
            {
                Scene f{form.root, other.root, {}};
                ZEClearError(0);
                const int32_t status = driver(f, c);
                if (status == kCannotBeGiven) continue;
                ++given[function];
                EXPECT_EQ(status, 0) << "refused: " << ZEGetErrorStack(0);
            }
            const std::string text = written(form.root);
            ASSERT_FALSE(text.empty()) << "the form is not written: " << ZEGetErrorStack(0);
            ReadForm back(folder.write("back.xfdl", text));
            EXPECT_NE(back.root, nullptr) << "the form written does not read back\n" << ZEGetErrorStack(0) << "\n" << text;
            none();
            ZEClearError(0);
        }
    }
    for (const auto &[function, driver] : kNearDrivers) EXPECT_GT(given[function], 0) << function << " was given no case";
}

// The one binding of a reserved prefix that stands: xml to its own namespace, declared or
// used, is taken and the form reads back.
TEST(DomRefusals, TheXmlPrefixInItsOwnNamespaceIsTaken) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    ReadForm form(source), other(source);
    ASSERT_NE(form.root, nullptr);
    {
        Scene f{form.root, other.root, {}};
        EXPECT_EQ(ZFLAddNamespace(f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM), kXmlNs, "xml"), 0) << ZEGetErrorStack(0);
        EXPECT_EQ(Element_SetAttributeNS(f.item("PAGE1.TOTAL"), kXmlNs, "xml:lang", "en"), 0) << ZEGetErrorStack(0);
        Ref e;
        EXPECT_EQ(Document_CreateElementNS(f.doc(), "urn:q", "q:thing", e.out()), 0);
    }
    const std::string text = written(form.root);
    ASSERT_FALSE(text.empty()) << ZEGetErrorStack(0);
    EXPECT_NE(text.find("xml:lang=\"en\""), std::string::npos);
    const std::string again = folder.write("again.xfdl", text);
    ReadForm back(again);
    EXPECT_NE(back.root, nullptr) << "the form written does not read back\n" << ZEGetErrorStack(0);
    ZEClearError(0);
}

// ---- the form nodes' setters ----
// Every function of the form nodes that puts a caller's text or bytes into a node (the list
// comes from the definitions, read by the test's own script) is refused through each class
// of bad input it takes: a character XML cannot carry (U+FFFE, U+FFFF), bytes that are no
// text, a character set, a reserved prefix, a name its scope holds. The call answers a
// failure whose record read last names the function called (never a function it reached
// the node through), and the form is written byte for byte as before it: no value taken
// away, no "encoding" set, no option made for a literal it then refused.

const std::vector<std::string> kSetters = {
#include "setters.inc"
};

constexpr const char kFFFF[] = "a\xef\xbf\xbf" "b";
constexpr const char kFFFE[] = "a\xef\xbf\xbe" "b";

VQSObject option_node(Scene &f, const char *ref) { return f.formnode(ref, ZFL_REFERENCE_OPTION); }
VQSObject item_node(Scene &f, const char *ref) { return f.formnode(ref, ZFL_REFERENCE_ITEM); }

// Bytes of the library's heap for ZFLSetBinMemLiteralByRef, which takes them only once
// their value is set: a refused call leaves them with the caller, who frees them.
int32_t set_bin(VQSObject root, const char *ref, const char *bytes, int32_t count) {
    auto *data = static_cast<uint8_t *>(zt_malloc(count > 0 ? count : 1));
    if (count > 0) std::memcpy(data, bytes, static_cast<size_t>(count));
    const int32_t st = ZFLSetBinMemLiteralByRef(root, ref, ZFL_CODE_NONE, data, count);
    if (st != 0) zt_free(data);
    return st;
}

const std::vector<Row> kSetterRows = {
    ROW("ZFLSetLiteral", "a value holding U+FFFF", { VQSObject v = option_node(f, "PAGE1.NAME.value"); snap(); return ZFLSetLiteral(v, kFFFF); }),
    // The narrow forms of the Ex functions read their texts in the character set given;
    // the wide forms take texts as they are, and no character set.
    ROW("ZFLSetLiteralEx", "a value holding U+FFFE", { VQSObject v = option_node(f, "PAGE1.NAME.value"); snap(); return ZFLSetLiteralExW(v, nullptr, u"a\uFFFEb"); }),
    ROW("ZFLSetLiteralEx", "a character set", { VQSObject v = option_node(f, "PAGE1.NAME.value"); snap(); return ZFLSetLiteralExW(v, u"UTF-8", u"x"); }),
    ROW("ZFLSetLiteralByRef", "an option it would make, holding U+FFFE",
        { snap(); return ZFLSetLiteralByRef(f.root, "PAGE1.NAME.note", ZFL_CODE_NONE, kFFFE); }),
    ROW("ZFLSetLiteralByRef", "a value holding U+FFFF", { snap(); return ZFLSetLiteralByRef(f.root, "PAGE1.NAME.value", ZFL_CODE_NONE, kFFFF); }),
    ROW("ZFLSetLiteralByRefEx", "an option it would make, holding U+FFFF",
        { snap(); return ZFLSetLiteralByRefExW(f.root, nullptr, u"PAGE1.NAME.note", ZFL_CODE_NONE, nullptr, nullptr, u"a\uFFFFb"); }),
    ROW("ZFLSetLiteralByRefEx", "an option it would make, with a character set",
        { snap(); return ZFLSetLiteralByRefExW(f.root, nullptr, u"PAGE1.NAME.note", ZFL_CODE_NONE, u"UTF-8", nullptr, u"x"); }),
    ROW("ZFLSetLiteralWithEncoding", "bytes of U+FFFF into a value",
        { VQSObject v = option_node(f, "PAGE1.NAME.value"); snap(); return ZFLSetLiteralWithEncoding(v, 2, reinterpret_cast<const uint8_t *>(kFFFF), 5); }),
    ROW("ZFLSetLiteralWithEncoding", "bytes with a zero inside",
        { VQSObject v = option_node(f, "PAGE1.NAME.value"); snap(); return ZFLSetLiteralWithEncoding(v, 2, reinterpret_cast<const uint8_t *>("a\0b"), 3); }),
    ROW("ZFLSetBinMemLiteralByRef", "bytes of U+FFFF into a value of plain text",
        {
            ZFLSetXFDLAttribute(option_node(f, "PAGE1.NAME.value"), "encoding", "xml");
            snap();
            return set_bin(f.root, "PAGE1.NAME.value", kFFFF, 5);
        }),
    ROW("ZFLSetBinMemLiteralByRef", "a negative count of bytes for an option it would make",
        {
            snap();
            return ZFLSetBinMemLiteralByRef(f.root, "PAGE1.NAME.note", ZFL_CODE_NONE, nullptr, -1);
        }),
    ROW("ZFLSetComputation", "a compute holding U+FFFF", { VQSObject v = option_node(f, "PAGE1.TOTAL.value"); snap(); return ZFLSetComputation(v, kFFFF); }),
    ROW("ZFLSetFormula", "a compute holding U+FFFE", { VQSObject v = option_node(f, "PAGE1.TOTAL.value"); snap(); return ZFLSetFormula(v, kFFFE); }),
    ROW("ZFLSetFormattedComputation", "a compute holding U+FFFF",
        { VQSObject v = option_node(f, "PAGE1.TOTAL.value"); snap(); return ZFLSetFormattedComputation(v, kFFFF); }),
    ROW("ZFLSetComputationAndLiteral", "a new compute with a literal holding U+FFFF",
        { VQSObject v = option_node(f, "PAGE1.TOTAL.value"); snap(); return ZFLSetComputationAndLiteral(v, "1", kFFFF); }),
    ROW("ZFLSetComputationAndLiteral", "a compute holding U+FFFE",
        { VQSObject v = option_node(f, "PAGE1.TOTAL.value"); snap(); return ZFLSetComputationAndLiteral(v, kFFFE, "1"); }),
    ROW("ZFLAddNamespace", "the prefix xml bound to another namespace",
        { VQSObject i = item_node(f, "PAGE1.NAME"); snap(); return ZFLAddNamespace(i, "urn:q", "xml"); }),
    ROW("ZFLAddNamespace", "a namespace holding U+FFFF", { VQSObject i = item_node(f, "PAGE1.NAME"); snap(); return ZFLAddNamespace(i, kFFFF, "p"); }),
    ROW("ZFLSetXFDLAttribute", "an attribute holding U+FFFF", { VQSObject i = item_node(f, "PAGE1.NAME"); snap(); return ZFLSetXFDLAttribute(i, "note", kFFFF); }),
    ROW("ZFLSetXFDLAttribute", "a sid its page holds", { VQSObject i = item_node(f, "PAGE1.NAME"); snap(); return ZFLSetXFDLAttribute(i, "sid", "TOTAL"); }),
    ROW("ZFLSetAttribute", "an attribute holding U+FFFE", { VQSObject i = item_node(f, "PAGE1.NAME"); snap(); return ZFLSetAttribute(i, nullptr, "note", kFFFE); }),
    ROW("ZFLCreateNode", "an option whose literal holds U+FFFF",
        {
            VQSObject i = item_node(f, "PAGE1.NAME"), made = nullptr;
            snap();
            return ZFLCreateNode(i, PLACE_LAST_CHILD, nullptr, kFFFF, nullptr, "note", &made);
        }),
    ROW("ZFLCreateNode", "an option whose compute holds U+FFFE",
        {
            VQSObject i = item_node(f, "PAGE1.NAME"), made = nullptr;
            snap();
            return ZFLCreateNode(i, PLACE_LAST_CHILD, nullptr, nullptr, kFFFE, "note", &made);
        }),
    ROW("ZFLCreateCell", "a cell whose group holds U+FFFF",
        {
            VQSObject p = f.formnode("PAGE1", ZFL_REFERENCE_PAGE), made = nullptr;
            snap();
            return ZFLCreateCell(p, "CELL1", kFFFF, &made);
        }),
};

// The text of the record read last.
std::string newest_text() {
    char *said = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, nullptr, &said);
    std::string text = said ? said : "";
    cp_freeA(said);
    return text;
}

TEST(DomRefusals, EverySetterOfTheFormNodesHasRows) {
    ASSERT_GE(kSetters.size(), 8u) << "the definitions gave too few setters";
    std::set<std::string> rows;
    for (const Row &r : kSetterRows) rows.insert(r.function);
    for (const std::string &f : kSetters) EXPECT_TRUE(rows.count(f)) << f << " has no row";
    const std::set<std::string> listed(kSetters.begin(), kSetters.end());
    for (const std::string &f : rows) EXPECT_TRUE(listed.count(f)) << f << " is no setter of the form nodes";
}

TEST(DomRefusals, ARefusedSetterNamesItselfAndLeavesTheWrittenFormByteForByte) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    for (const Row &r : kSetterRows) {
        SCOPED_TRACE(std::string(r.function) + ": " + r.what);
        ReadForm form(source), other(source);
        ASSERT_NE(form.root, nullptr);
        std::string before;
        {
            Scene f{form.root, other.root, {}};
            const int32_t status = r.call(f, [&] {
                before = written(form.root);
                ZEClearError(0);
            });
            EXPECT_NE(status, 0) << "the call was not refused";
            const std::string text = newest_text();
            EXPECT_EQ(text.rfind(std::string(r.function) + ": ", 0), 0u)
                << "the record read last does not name the function called: " << text << "\n"
                << ZEGetErrorStack(0);
        }
        ASSERT_FALSE(before.empty()) << "the form was not written before the call\n" << ZEGetErrorStack(0);
        EXPECT_EQ(written(form.root), before) << "the refused call changed the form";
        ZEClearError(0);
    }
}

// ---- random sequences of the DOM's changing calls ----
// The rows of every DOM function that changes or makes a node, with the role of each
// argument, from the definitions' model (the same table the names test uses); each call is
// made with arguments picked at random from the form and the nodes made before it.

const std::vector<Change> kAllChanges = {
#include "change_table.inc"
};

// Every call of a random sequence that answers a failure leaves the written form as it was
// before the call, whatever it was called with: of the DOM's functions, and of the form
// nodes'.
void refused_calls_of_random_sequences_leave_the_written_form(bool formNodes) {
    std::vector<const Change *> dom;
    for (const Change &c : kAllChanges)
        if ((std::string(c.function).rfind("ZFL", 0) == 0) == formNodes) dom.push_back(&c);
    ASSERT_GT(dom.size(), 20u) << "the definitions gave too few functions";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    constexpr int kSequences = 1000;
    constexpr int kSteps = 12;
    int refusals = 0, compared = 0;
    for (int seed = 1; seed <= kSequences; ++seed) {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        std::string steps;
        {
            Picker picker(rng, form.root);
            for (int s = 0; s < kSteps; ++s) {
                const Change &c = *dom[std::uniform_int_distribution<size_t>(0, dom.size() - 1)(rng)];
                VQSObject self = picker.self(c.self);
                if (!self) continue;
                steps += std::string(c.function) + " ";
                const std::string before = written(form.root);
                picker.row = &c;
                ZEClearError(0);
                c.call(picker, self);
                if (!picker.refused) continue;
                ++refusals;
                // A form the writer refuses already has no bytes to compare.
                if (before.empty()) continue;
                ++compared;
                EXPECT_EQ(written(form.root), before)
                    << "seed " << seed << ": the refused " << c.function << " changed the form, after " << steps << "\n"
                    << ZEGetErrorStack(0);
            }
        }
        ZEClearError(0);
    }
    EXPECT_GT(compared, kSequences) << "too few refusals were compared (" << refusals << " refused)";
}

TEST(DomRefusals, EveryRefusedCallOfARandomSequenceLeavesTheWrittenForm) {
    refused_calls_of_random_sequences_leave_the_written_form(false);
}

TEST(DomRefusals, EveryRefusedFormNodeCallOfARandomSequenceLeavesTheWrittenForm) {
    refused_calls_of_random_sequences_leave_the_written_form(true);
}

// ---- an element's name against its own declarations ----
// No start tag can say an element's name (or one of its attributes) is in one namespace
// while the element itself declares that name's prefix, or the default namespace for a name
// without one, for another: the writer refuses every such element. Every function through
// which a name or a declaration enters (the list from the definitions, as above) is driven
// into each such disagreement it can make, in either order (the declaration after the name,
// the name after the declaration): refused with message 107 naming the function, the form
// written byte for byte as before through every write door. The same calls that agree
// (the same namespace declared again, a prefix declared for a namespace the element's name
// does not use) are taken, and every write door writes the form, which reads back.

enum class Meet {
    kDefault,   // the element's name has no prefix; the declaration is the default one
    kOwnPrefix, // the element's name has the prefix p; the declaration is xmlns:p
    kAttribute, // an attribute of the element has the prefix p; the declaration is xmlns:p
};
struct OwnCase {
    const char *what;
    Meet meet;
    bool agrees;
};
const OwnCase kOwnCases[] = {
    {"the default namespace declared for another", Meet::kDefault, false},
    {"the default namespace declared as the element's own", Meet::kDefault, true},
    {"the element's prefix declared for another namespace", Meet::kOwnPrefix, false},
    {"the element's prefix declared for its own namespace", Meet::kOwnPrefix, true},
    {"an attribute's prefix declared for another namespace", Meet::kAttribute, false},
    {"an attribute's prefix declared for its own namespace", Meet::kAttribute, true},
};

using OwnDriver = std::function<int32_t(Scene &, const OwnCase &, const std::function<void()> &)>;

// The namespace the case's second half gives: the disagreeing one, or the agreeing one.
// For kDefault the element is of the form's namespace and the other is none (xmlns="").
const char *own_uri(const OwnCase &c) {
    if (c.meet == Meet::kDefault) return c.agrees ? kXfdl65 : "";
    return c.agrees ? "urn:p" : "urn:z";
}
const char *own_name(const OwnCase &c) { return c.meet == Meet::kDefault ? "xmlns" : "xmlns:p"; }

// The element a declaration row declares on: NAME (of the form's namespace, no prefix) for
// kDefault, a new <p:thing> of urn:p in it for kOwnPrefix, NAME holding p:a of urn:p for
// kAttribute.
VQSObject own_target(Scene &f, const OwnCase &c) {
    VQSObject item = f.item("PAGE1.NAME");
    if (c.meet == Meet::kOwnPrefix) return element_in(f, "urn:p", "p:thing");
    if (c.meet == Meet::kAttribute) {
        EXPECT_EQ(Element_SetAttributeNS(item, "urn:p", "p:a", "1"), 0);
    }
    return item;
}
// The same, with the declaration standing already, agreeing (the row then changes its value).
VQSObject own_declared(Scene &f, const OwnCase &c) {
    VQSObject e = own_target(f, c);
    EXPECT_EQ(Element_SetAttributeNS(e, kXmlnsNs, own_name(c), c.meet == Meet::kDefault ? kXfdl65 : "urn:p"), 0)
        << ZEGetErrorStack(0);
    Ref a;
    Element_GetAttributeNodeNS(e, kXmlnsNs, c.meet == Meet::kDefault ? "xmlns" : "p", a.out());
    return f.hold(std::move(a));
}
// For a rename row: the value element of NAME with the declaration standing (xmlns="the
// form's namespace" for kDefault, xmlns:p="urn:p" otherwise), or, for kAttribute, NAME
// declaring xmlns:p="urn:p" and holding the attribute b of no namespace.
VQSObject own_renamed(Scene &f, const OwnCase &c) {
    if (c.meet == Meet::kAttribute) {
        VQSObject item = f.item("PAGE1.NAME");
        EXPECT_EQ(Element_SetAttributeNS(item, kXmlnsNs, "xmlns:p", "urn:p"), 0);
        EXPECT_EQ(Element_SetAttributeNS(item, nullptr, "b", "1"), 0);
        Ref a;
        Element_GetAttributeNode(item, "b", a.out());
        return f.hold(std::move(a));
    }
    VQSObject v = f.value();
    EXPECT_EQ(Element_SetAttributeNS(v, kXmlnsNs, own_name(c), c.meet == Meet::kDefault ? kXfdl65 : "urn:p"), 0)
        << ZEGetErrorStack(0);
    return v;
}
// The namespace a rename row gives the name (its prefix is the case's).
const char *rename_uri(const OwnCase &c) {
    if (c.meet == Meet::kDefault) return c.agrees ? kXfdl65 : "urn:z";
    return own_uri(c);
}
const char *rename_qname(const OwnCase &c) {
    if (c.meet == Meet::kDefault) return "value";
    return c.meet == Meet::kAttribute ? "p:b" : "p:value";
}

// A new declaration of the case's name and namespace, on no element yet.
VQSObject own_attribute(Scene &f, const OwnCase &c) {
    Ref a;
    Document_CreateAttributeNS(f.doc(), kXmlnsNs, own_name(c), a.out());
    Attr_SetValue(a, own_uri(c));
    return f.hold(std::move(a));
}

// Functions through which a name enters a new node, on no element: none can meet a declaration.
const std::set<std::string> kOnNoElement = {"DOMImplementation_CreateDocument", "Document_CreateElement",
                                            "Document_CreateElementNS", "Document_CreateAttributeNS",
                                            "ZFLCreateNode"};

const std::vector<std::pair<const char *, OwnDriver>> kOwnDrivers = {
    {"Element_SetAttributeNS",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         VQSObject e = own_target(f, c);
         snap();
         return Element_SetAttributeNS(e, kXmlnsNs, own_name(c), own_uri(c));
     }},
    {"Element_SetAttributeNodeNS",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         VQSObject a = own_attribute(f, c), e = own_target(f, c);
         snap();
         return Element_SetAttributeNodeNS(e, a, none());
     }},
    {"NamedNodeMap_SetNamedItemNS",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         VQSObject a = own_attribute(f, c), m = f.attributes(own_target(f, c));
         snap();
         return NamedNodeMap_SetNamedItemNS(m, a, none());
     }},
    {"Attr_SetValue",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         VQSObject a = own_declared(f, c);
         snap();
         return Attr_SetValue(a, own_uri(c));
     }},
    {"ZFLSetAttribute",
     // On the item's form node: its name has no prefix.
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         if (c.meet != Meet::kDefault) return kCannotBeGiven;
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM);
         snap();
         return ZFLSetAttribute(item, kXmlnsNs, "xmlns", own_uri(c));
     }},
    {"ZFLAddNamespace",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         if (c.meet == Meet::kOwnPrefix) return kCannotBeGiven;
         own_target(f, c);
         VQSObject item = f.formnode("PAGE1.NAME", ZFL_REFERENCE_ITEM);
         snap();
         return ZFLAddNamespace(item, own_uri(c), c.meet == Meet::kDefault ? nullptr : "p");
     }},
    {"Document_RenameNode",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         VQSObject n = own_renamed(f, c), d = f.doc();
         snap();
         return Document_RenameNode(d, n, rename_uri(c), rename_qname(c), none());
     }},
    {"Element_SetQualifiedName",
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         if (c.meet == Meet::kAttribute) return kCannotBeGiven;
         VQSObject n = own_renamed(f, c);
         snap();
         return Element_SetQualifiedName(n, rename_uri(c), rename_qname(c));
     }},
    {"Node_SetPrefix",
     // A node keeps its namespace: the element <q:thing> of urn:p (kDefault: the prefix
     // taken away, under xmlns="urn:p" or "urn:z"), or the attribute q:a of urn:p or urn:z
     // given the prefix p declared for urn:p on the element (kOwnPrefix, kAttribute).
     [](Scene &f, const OwnCase &c, const std::function<void()> &snap) -> int32_t {
         const char *ns = c.agrees ? "urn:p" : "urn:z";
         if (c.meet == Meet::kAttribute) {
             VQSObject item = f.item("PAGE1.NAME");
             EXPECT_EQ(Element_SetAttributeNS(item, kXmlnsNs, "xmlns:p", "urn:p"), 0);
             EXPECT_EQ(Element_SetAttributeNS(item, ns, "q:a", "1"), 0);
             Ref a;
             Element_GetAttributeNodeNS(item, ns, "a", a.out());
             VQSObject n = f.hold(std::move(a));
             snap();
             return Node_SetPrefix(n, "p");
         }
         VQSObject e = element_in(f, c.meet == Meet::kDefault ? "urn:p" : ns, "q:thing");
         EXPECT_EQ(Element_SetAttributeNS(e, kXmlnsNs, own_name(c), c.meet == Meet::kDefault ? ns : "urn:p"), 0)
             << ZEGetErrorStack(0);
         snap();
         return Node_SetPrefix(e, c.meet == Meet::kDefault ? nullptr : "p");
     }},
};

// The form through every write door: the files' texts (one empty where the door failed).
std::vector<std::string> through_every_door(VQSObject root, const TempFolder &folder) {
    std::vector<std::string> out;
    for (const write_doors::Door &door : write_doors::kWriteDoors) {
        const std::string file = (folder.path / "door.out").string();
        std::filesystem::remove(file);
        const bool wrote = door.write(root, file);
        EXPECT_TRUE(wrote) << door.what << " refused the form\n" << ZEGetErrorStack(0);
        ZEClearError(0);
        std::ifstream in(file, std::ios::binary);
        out.emplace_back(wrote ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
    }
    return out;
}

TEST(DomRefusals, EveryFunctionThroughWhichANameEntersHasARowForTheOwnDeclarations) {
    std::set<std::string> rows(kOnNoElement);
    for (const auto &[function, driver] : kOwnDrivers) rows.insert(function);
    for (const std::string &f : kNameEntries) EXPECT_TRUE(rows.count(f)) << f << " has no row";
    const std::set<std::string> listed(kNameEntries.begin(), kNameEntries.end());
    for (const std::string &f : rows) EXPECT_TRUE(listed.count(f)) << f << " is no function through which a name enters";
}

TEST(DomRefusals, ANameAgainstItsElementsOwnDeclarationIsRefusedAndTheFormStillWrites) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", the_form());
    std::map<std::string, int> refused, taken;
    for (const auto &[function, driver] : kOwnDrivers) {
        for (const OwnCase &c : kOwnCases) {
            SCOPED_TRACE(std::string(function) + ": " + c.what);
            ReadForm form(source), other(source);
            ASSERT_NE(form.root, nullptr);
            std::vector<std::string> before;
            int32_t status = 0;
            {
                Scene f{form.root, other.root, {}};
                status = driver(f, c, [&] {
                    before = through_every_door(form.root, folder);
                    ZEClearError(0);
                });
            }
            if (status == kCannotBeGiven) continue;
            ASSERT_FALSE(before.empty());
            if (c.agrees) {
                ++taken[function];
                EXPECT_EQ(status, 0) << "an agreeing change was refused\n" << ZEGetErrorStack(0);
                for (const std::string &text : through_every_door(form.root, folder)) {
                    if (text.empty()) continue;
                    const std::string back = folder.write("back.xfdl", text);
                    ReadForm again(back);
                    EXPECT_NE(again.root, nullptr) << "the written form does not read back\n" << ZEGetErrorStack(0);
                }
            } else {
                ++refused[function];
                EXPECT_NE(status, 0) << "the call was taken";
                int32_t message = 0;
                char *said = nullptr;
                ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &said);
                const std::string text = said ? said : "";
                cp_freeA(said);
                EXPECT_EQ(message, 107) << text;
                EXPECT_EQ(text.rfind(std::string(function) + ": ", 0), 0u) << text;
                EXPECT_NE(text.find("namespace"), std::string::npos) << text;
                ZEClearError(0);
                EXPECT_EQ(through_every_door(form.root, folder), before) << "the refused call changed the form";
            }
            none();
            ZEClearError(0);
        }
    }
    for (const auto &[function, driver] : kOwnDrivers) {
        EXPECT_GT(refused[function], 0) << function << " was given no disagreement";
        EXPECT_GT(taken[function], 0) << function << " was given no agreeing change";
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
