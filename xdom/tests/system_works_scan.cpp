// The read-only scans of the form set-up: "TransientCandidates" names the elements of a
// subtree with an XFDL transient attribute of a version that has transients, in document
// order, "FirstFormatCandidate" the first XFDL element named "format", and neither changes
// anything.
#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <cstdint>
#include <vector>

#include "DocumentTraversal.h"
#include "Element.h"
#include "TreeWalker.h"
#include "bridge/bridge.h"
#include "system_works.h"
#include "tamberly/xfdl_namespace.h"

using namespace workssys;

namespace {

// Joins the base URI, "/XFDL/" and the version, so ns("6.5") ends in "/XFDL/6.5". The forms below
// differ in version through this one string.
std::string ns(const char *version) { return std::string(TB_NAMESPACE_BASE_URI "/XFDL/") + version; }

// The sids (or local names) of the elements the work names for the subtree of `top`
// (the document element when null), "|" between them.
std::string candidates(VQSObject document, VQSObject top, int32_t *status) {
    // Stays empty when `top` is null, and the call then gets a null pointer and a count of 0,
    // which asks for the whole document. With a `top` it holds one value carrying that node.
    std::vector<VQSObject> args;
    if (top) {
        // The value goes into the vector before the node is put in it, so the loop at the end
        // releases it even when the expectation on the next line fails. EXPECT is used because
        // gtest's ASSERT macros need a function returning void, and this one returns a string.
        args.push_back(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
        EXPECT_EQ(VQUDSetInterface(args.back(), top), 0);
    }
    // Null and 0 to begin with, so a call that fails without writing its outputs gives an empty
    // text and skips the release of the list.
    VQSObject *results = nullptr;
    int32_t count = 0;
    *status = Document_PerformWorkW(document, u"TransientCandidates", args.empty() ? nullptr : args.data(),
                                    static_cast<int32_t>(args.size()), &results, &count);
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        Ref node;
        VQUDGetInterface(results[i], node.out());
        TBWChar *sid = nullptr;
        Element_GetAttributeW(node, u"sid", &sid);
        std::string name = take(sid);
        // An element without a sid reads as an empty text or as the text "<null>", and both lead
        // to the local name. That is how the `value` element in the 6.5 case comes out as "value"
        // between "P" and "G".
        if (name.empty() || name == "<null>") {
            TBWChar *local = nullptr;
            Node_GetLocalNameW(node, &local);
            name = take(local);
        }
        // The bar is put before a name when something is already there, so P, value and G become
        // "P|value|G" with no bar at either end.
        out += (out.empty() ? "" : "|") + name;
    }
    // The names are already copied into `out`, so the list can go. It is released with the count
    // it came with.
    if (results) VQSObject_ReleaseRefListW(results, count);
    for (VQSObject a : args) VQSObject_ReleaseRef(a);
    return out;
}

// Every test here is built on this fixture, so NEED_DOM() runs before each test body and before
// the first form is parsed.
class Scans : public ::testing::Test {
  protected:
    void SetUp() override { NEED_DOM(); }
};

TEST_F(Scans, TransientCandidatesAreTheElementsWithAnXFDLTransientAttribute) {
    // `form` is a std::string because it is put together at run time from ns(), while the other
    // two members point to literals. An empty `expected` means that the work succeeds and names
    // nothing, not that it fails.
    struct Case {
        const char *name;
        std::string form;
        const char *expected;
    } cases[] = {
        {"6.5, in document order, at any depth",
         "<XFDL xmlns='" + ns("6.5") + "'><page sid='P' transient='on'><field sid='F'><value transient='off'/>"
         "</field><field sid='G' transient='on'/></page></XFDL>",
         "P|value|G"},
        {"6.2 is the first version", "<XFDL xmlns='" + ns("6.2") + "'><page sid='P'><field sid='F' transient='on'/>"
                                     "</page></XFDL>",
         "F"},
        {"6.1 has none", "<XFDL xmlns='" + ns("6.1") + "'><page sid='P'><field sid='F' transient='on'/></page></XFDL>",
         ""},
        {"an attribute of another namespace, an element of none",
         "<XFDL xmlns='" + ns("6.5") + "' xmlns:o='urn:other'><page sid='P'><field sid='F' o:transient='on'/>"
         "<x:field xmlns:x='urn:other' sid='G' transient='on'/></page></XFDL>",
         ""},
        {"a prefixed XFDL attribute on a foreign element",
         "<XFDL xmlns='" + ns("6.5") + "' xmlns:xfdl='" + ns("6.5") +
             "'><page sid='P'><x:f xmlns:x='urn:other' sid='H' xfdl:transient='on'/></page></XFDL>",
         "H"},
        {"none", "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><field sid='F'/></page></XFDL>", ""},
    };
    for (const Case &c : cases) {
        // Adds the case's name to a failure message from inside the loop, as the line numbers are
        // the same for every case.
        SCOPED_TRACE(c.name);
        Form f(c.form);
        // Ends the whole test, later cases included, when a form does not parse, since the lines
        // below need its document.
        ASSERT_EQ(f.parsed.status, 0);
        // The form written out before the scan is what the last check of the turn compares with,
        // so a scan that altered the markup would show there.
        const std::string before = written(f.document());
        // Begins at a value other than 0, so the check for 0 below passes on the status the call
        // stored and not on the initial value.
        int32_t st = -2;
        EXPECT_EQ(candidates(f.document(), nullptr, &st), c.expected);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(written(f.document()), before);
    }
}

// Page Q holds one of the three transient elements and page P the other two. Starting at Q must
// give "G" alone, while the document element given explicitly must give all three, with P ahead of
// its own child F.
TEST_F(Scans, TransientCandidatesOfASubtree) {
    Form f("<XFDL xmlns='" + ns("6.5") + "'><page sid='P' transient='on'><field sid='F' transient='on'/></page>"
           "<page sid='Q'><field sid='G' transient='on'/></page></XFDL>");
    Ref root, page;
    ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(root, u"Q", page.out()), 0);
    // A null `page` would not fail by itself: candidates() takes a null top as the whole document
    // and would answer "P|F|G". The check stops the test before that misleading result.
    ASSERT_NE(page.o, nullptr);
    int32_t st = -2;
    EXPECT_EQ(candidates(f.document(), page, &st), "G");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(candidates(f.document(), root, &st), "P|F|G");
}

// A form read without any transient attribute has no candidate until one is given: an
// attribute given after the read, by the module or by the program through Xerces-C (an
// attribute set, an attribute node put on an element, a node renamed into one), on an
// element in the tree, on one put in afterwards or on one imported from another document,
// is found as in a form read with it.
TEST_F(Scans, TransientCandidatesAddedAfterTheReadAreFound) {
    // Names the ways the attribute can arrive. The switch below turns each value into its calls,
    // so a new value needs a case there as well as a row in the table.
    enum class Change {
        None,
        ModuleSets,
        XercesSets,
        XercesPutsAnAttributeNode,
        XercesRenamesAnAttribute,
        ModuleSetsThenInserts,
        XercesSetsThenModuleInserts,
        XercesImports,
    };
    const struct Case {
        const char *name;
        Change change;
        const char *expected;
    } cases[] = {
        {"nothing changed", Change::None, ""},
        {"set by the module on a field", Change::ModuleSets, "F"},
        {"set by the program through Xerces-C", Change::XercesSets, "F"},
        {"an attribute node put on a field through Xerces-C", Change::XercesPutsAnAttributeNode, "F"},
        {"an attribute renamed through Xerces-C", Change::XercesRenamesAnAttribute, "F"},
        {"set by the module on a new field, then put in", Change::ModuleSetsThenInserts, "N"},
        {"set by the program on a new field, put in by the module", Change::XercesSetsThenModuleInserts, "N"},
        {"a field imported from another form", Change::XercesImports, "N"},
    };
    const std::string uri8 = ns("6.5");
    // Widens by copying each char into one UTF-16 unit, which is right for ASCII text such as this
    // URI but would garble multi-byte UTF-8.
    const std::u16string uri(uri8.begin(), uri8.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The `other` attribute is there for the rename case, which turns it into `transient`.
        // Nothing in the form is transient as read, so whatever the second scan finds comes from
        // the change.
        Form f("<XFDL xmlns='" + uri8 + "'><page sid='P'><field sid='F' other='x'><value>v</value></field></page></XFDL>");
        ASSERT_EQ(f.parsed.status, 0);
        Ref root, page, field;
        ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
        ASSERT_EQ(Element_GetElementBySIDW(root, u"P", page.out()), 0);
        ASSERT_EQ(Element_GetElementBySIDW(page, u"F", field.out()), 0);
        // The changes below are made on this field or reached through it, so the turn cannot go on
        // without it.
        ASSERT_NE(field.o, nullptr);
        int32_t st = -2;
        // Asked once before the change, as the read's set-up asks.
        EXPECT_EQ(candidates(f.document(), nullptr, &st), "");
        // Gives the Xerces-C node behind a module handle, so that a change can be made without
        // going through the module. The static_cast is unchecked, so the handle passed must be an
        // element's, as it is in the three uses here.
        auto xerces_element = [](VQSObject e) {
            xercesc::DOMNode *n = nullptr;
            EXPECT_EQ(tb::xdom::Xerces_ConvertToXerces(e, &n), 0);
            return static_cast<xercesc::DOMElement *>(n);
        };
        xercesc::DOMElement *xfield = xerces_element(field);
        // The Xerces-C document that owns the field. New attribute nodes, the rename and the
        // import go through it, because a DOM node can be put only into the document that owns it.
        xercesc::DOMDocument *xdoc = xfield->getOwnerDocument();
        // Declared outside the switch, so the handle of a newly created field is still held while
        // the scans after the switch run.
        Ref made;
        switch (c.change) {
        case Change::None:
            break;
        case Change::ModuleSets:
            // The null namespace gives a plain `transient`, the same as an unprefixed attribute in
            // the markup, which counts on an XFDL element.
            ASSERT_EQ(Element_SetAttributeNSW(field, nullptr, u"transient", u"on"), 0);
            break;
        case Change::XercesSets:
            xfield->setAttributeNS(nullptr, u"transient", u"on");
            break;
        case Change::XercesPutsAnAttributeNode: {
            // The attribute gets its value while it belongs to no element, so the field receives
            // it complete in the one setAttributeNodeNS call. No setAttribute call on the element
            // is involved.
            xercesc::DOMAttr *attr = xdoc->createAttributeNS(nullptr, u"transient");
            attr->setValue(u"on");
            xfield->setAttributeNodeNS(attr);
            break;
        }
        case Change::XercesRenamesAnAttribute:
            // The attribute stays on its element and changes its name, keeping the value "x". The
            // expected "F" therefore shows that the name makes a candidate, whatever the value,
            // just as transient='off' does in the first test.
            xdoc->renameNode(xfield->getAttributeNodeNS(nullptr, u"other"), nullptr, u"transient");
            break;
        case Change::ModuleSetsThenInserts:
        case Change::XercesSetsThenModuleInserts: {
            // The new field belongs to the document but is not in its tree until the append below.
            // The attribute is set in between, so the change happens on an element that a scan
            // from the root cannot reach yet.
            ASSERT_EQ(Document_CreateElementNSW(f.document(), uri.c_str(), u"field", made.out()), 0);
            ASSERT_EQ(Element_SetAttributeNSW(made, nullptr, u"sid", u"N"), 0);
            // The two cases part only here, in who sets the attribute. Creation, sid and insertion
            // are the module's in both.
            if (c.change == Change::ModuleSetsThenInserts)
                ASSERT_EQ(Element_SetAttributeNSW(made, nullptr, u"transient", u"on"), 0);
            else
                xerces_element(made)->setAttributeNS(nullptr, u"transient", u"on");
            Ref added;
            // Puts the field under page P, after F. F still has no transient attribute, so the
            // answer is "N" and not "F|N".
            ASSERT_EQ(Node_AppendChild(page, made, added.out()), 0);
            break;
        }
        case Change::XercesImports: {
            // This form lives to the end of the block, before the scans run. That is enough,
            // because importNode makes a copy owned by the first document and leaves the original
            // where it is.
            Form other("<XFDL xmlns='" + uri8 + "'><page sid='Q'><field sid='N' transient='on'/></page></XFDL>");
            Ref otherRoot, otherPage, otherField;
            ASSERT_EQ(Document_GetDocumentElement(other.document(), otherRoot.out()), 0);
            ASSERT_EQ(Element_GetElementBySIDW(otherRoot, u"Q", otherPage.out()), 0);
            ASSERT_EQ(Element_GetElementBySIDW(otherPage, u"N", otherField.out()), 0);
            // False asks for a copy without children. By the DOM's rules an element's own
            // attributes are copied all the same, so both the sid and `transient` come along. The
            // append also goes through Xerces-C, so the module takes no part in the insertion.
            xfield->getParentNode()->appendChild(xdoc->importNode(xerces_element(otherField), false));
            break;
        }
        }
        // The same question as before the change. If the empty answer of the first call were kept
        // and reused, this would fail in every case but the first.
        EXPECT_EQ(candidates(f.document(), nullptr, &st), c.expected);
        EXPECT_EQ(st, 0);
        // All the changes lie under page P, so the scan from that page must agree with the scan of
        // the whole document.
        EXPECT_EQ(candidates(f.document(), page, &st), c.expected);
    }
}

// The element "ElementOfType" names from `start` (a sid, a local name, "none" for a value
// holding no node), or "<n values>" when it does not answer with one value.
std::string element_of_type(VQSObject document, VQSObject start, const char16_t *name, bool fromChildren,
                            int32_t *status) {
    // The work takes its arguments by position: the start node, the name, then whether to search
    // the start's children instead of what follows it.
    VQSObject args[3];
    for (VQSObject &a : args) a = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    EXPECT_EQ(VQUDSetInterface(args[0], start), 0);
    EXPECT_EQ(VQUDSetStringW(args[1], name), 0);
    // The flag is passed as -1 for true and 0 for false.
    EXPECT_EQ(VQUDSetBoolean(args[2], fromChildren ? -1 : 0), 0);
    VQSObject *results = nullptr;
    int32_t count = 0;
    *status = Document_PerformWorkW(document, u"ElementOfType", args, 3, &results, &count);
    // Kept as the answer unless exactly one value comes back. A call that yields nothing gives "<0
    // values>", which differs from "none", the answer of a successful search without a match.
    std::string out = "<" + std::to_string(count) + " values>";
    if (count == 1) {
        Ref node;
        EXPECT_EQ(VQUDGetInterface(results[0], node.out()), 0);
        if (!node.o) {
            out = "none";
        } else {
            TBWChar *sid = nullptr;
            Element_GetAttributeW(node, u"sid", &sid);
            // The element is shown by its sid alone, with no fallback to the local name, so
            // elements that a case expects to find need a sid in the form.
            out = take(sid);
        }
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    for (VQSObject a : args) VQSObject_ReleaseRef(a);
    return out;
}

TEST_F(Scans, ElementOfTypeIsTheFirstXFDLElementOfTheNameAfterANodeOrAmongItsChildren) {
    // The default namespace and the prefix `x` are both bound to XFDL 6.5, and `o` to another one.
    // R1 is thus an XFDL radio despite its prefix, and O1 is not one although it comes first. C1
    // lies inside R2 to tell children from siblings.
    Form f("<XFDL xmlns='" + ns("6.5") + "' xmlns:x='" + ns("6.5") + "' xmlns:o='urn:other'><page sid='P'>"
           "<field sid='F1'/><!-- radio --><o:radio sid='O1'/>text<x:radio sid='R1'/><field sid='F2'/>"
           "<radio sid='R2'><radio sid='C1'/></radio></page></XFDL>");
    ASSERT_EQ(f.parsed.status, 0);
    Ref root, page, f1, r1, r2;
    ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(root, u"P", page.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(page, u"F1", f1.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(page, u"R1", r1.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(page, u"R2", r2.out()), 0);
    // The table below copies these handles as they are, so they are checked first. The Refs stay
    // in scope for the whole loop and keep the nodes held.
    ASSERT_TRUE(f1.o && r1.o && r2.o);
    const std::string before = written(f.document());
    // The cases pair the two directions: from R2, the search after the node finds nothing, while
    // the search among its children finds C1. "rad" and the empty name show that the name must
    // match in full.
    struct Case {
        VQSObject start;
        const char16_t *name;
        bool fromChildren;
        const char *expected;
    } cases[] = {
        {f1, u"radio", false, "R1"},   // past a comment, text and a radio of another namespace
        {r1, u"radio", false, "R2"},   // not itself
        {r2, u"radio", false, "none"}, // not its children
        {r2, u"radio", true, "C1"},
        {page, u"radio", true, "R1"},
        {page, u"field", true, "F1"},
        {f1, u"field", false, "F2"},
        {f1, u"rad", false, "none"},
        {f1, u"", false, "none"},
    };
    for (const Case &c : cases) {
        int32_t st = -2;
        // These cases have no name, so the message gives the position in the table, counted from
        // 0.
        EXPECT_EQ(element_of_type(f.document(), c.start, c.name, c.fromChildren, &st), c.expected)
            << "case " << (&c - cases);
        EXPECT_EQ(st, 0);
    }
    // One comparison after the loop covers all the searches, since they run on the same document.
    EXPECT_EQ(written(f.document()), before);
}

// What "FirstFormatCandidate" answers for the subtree of `top` (the document element when
// null): the local name and text of the element's parent and the element's own value
// ("none" for a value holding no node), or "<n values>" without one value.
std::string format_candidate(VQSObject document, VQSObject top, int32_t *status) {
    Args args;
    if (top) {
        EXPECT_EQ(VQUDSetInterface(args.add(), top), 0);
    }
    VQSObject *results = nullptr;
    int32_t count = 0;
    *status = Document_PerformWorkW(document, u"FirstFormatCandidate", args.values.empty() ? nullptr
                                                                                          : args.values.data(),
                                    static_cast<int32_t>(args.values.size()), &results, &count);
    // As in element_of_type(), this stands unless there is exactly one value, so a missing answer
    // cannot be mistaken for "none".
    std::string out = "<" + std::to_string(count) + " values>";
    if (count == 1) {
        Ref node;
        EXPECT_EQ(VQUDGetInterface(results[0], node.out()), 0);
        if (!node.o) {
            out = "none";
        } else {
            Ref parent;
            TBWChar *local = nullptr, *sid = nullptr, *text = nullptr;
            Node_GetLocalNameW(node, &local);
            Node_GetTextContentW(node, &text);
            // The parent is fetched for its sid, because a `format` in these forms has none of its
            // own to tell it by.
            Node_GetParentNode(node, parent.out());
            if (parent.o) Element_GetAttributeW(parent, u"sid", &sid);
            // Puts together the element's local name, its parent's sid and its own text. For <y
            // sid='Y'><format>deep</format></y> that is "format of Y: deep".
            out = take(local) + " of " + take(sid) + ": " + take(text);
        }
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    return out;
}

TEST_F(Scans, FirstFormatCandidateIsTheFirstXFDLFormatElementInDocumentOrder) {
    // The cases without a match include near misses: longer and shorter names, a comment that says
    // "format" and a processing instruction with that target. The deep case has a second `format`
    // in a later field, so depth must not count against document order.
    struct Case {
        const char *name;
        std::string form;
        const char *expected;
    } cases[] = {
        {"none", "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><field sid='F'><value>v</value></field></page></XFDL>",
         "none"},
        {"another namespace", "<XFDL xmlns='" + ns("6.5") + "' xmlns:o='urn:other'><page sid='P'><field sid='F'>"
                              "<o:format>a</o:format></field></page></XFDL>",
         "none"},
        {"other names", "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><field sid='F'><formats>a</formats>"
                        "<forma>b</forma><!-- format --><?format x?></field></page></XFDL>",
         "none"},
        {"deep, after text and comments",
         "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'>text<!-- c --><field sid='F'><value>v</value></field>"
                                       "<field sid='G'><x><y sid='Y'><format>deep</format></y></x></field>"
                                       "<field sid='H'><format>later</format></field></page></XFDL>",
         "format of Y: deep"},
        {"prefixed", "<x:XFDL xmlns:x='" + ns("6.5") + "'><x:page sid='P'><x:field sid='F'><x:format>p</x:format>"
                     "</x:field></x:page></x:XFDL>",
         "format of F: p"},
        {"an item of any kind", "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><box sid='B'><format>b</format></box>"
                                "</page></XFDL>",
         "format of B: b"},
    };
    for (const Case &c : cases) {
        Form f(c.form);
        ASSERT_EQ(f.parsed.status, 0) << c.name;
        const std::string before = written(f.document());
        int32_t st = -2;
        EXPECT_EQ(format_candidate(f.document(), nullptr, &st), c.expected) << c.name;
        EXPECT_EQ(st, 0) << c.name;
        // Compared in every turn, as each case has a document of its own.
        EXPECT_EQ(written(f.document()), before) << c.name;
    }
}

TEST_F(Scans, FirstFormatCandidateOfASubtree) {
    Form f("<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><field sid='F'><format>f</format></field></page>"
           "<page sid='Q'><field sid='G'/><field sid='H'><format>h</format></field></page><page sid='R'/></XFDL>");
    // The four starting points differ in what lies below them: the root has both formats, Q has
    // the second one, R is empty, and G is empty but has a sibling with a format.
    Ref root, q, r, g;
    ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(root, u"Q", q.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(root, u"R", r.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(q, u"G", g.out()), 0);
    // A null start would make format_candidate() search the whole document and answer "format of
    // F: f", so the handles are checked before they serve as tops.
    ASSERT_TRUE(q.o && r.o && g.o);
    int32_t st = -2;
    EXPECT_EQ(format_candidate(f.document(), root, &st), "format of F: f");
    EXPECT_EQ(format_candidate(f.document(), q, &st), "format of H: h");
    EXPECT_EQ(format_candidate(f.document(), r, &st), "none");
    EXPECT_EQ(format_candidate(f.document(), g, &st), "none"); // not its following siblings
    EXPECT_EQ(st, 0);
}

// "ElementChangeCount" tells where the document's element change count and its table's
// generation lie: the count moves with every change that a walk by places, names, sids and
// attributes reads, not with a change of text inside an element, and both move at the
// document's end.
TEST_F(Scans, ElementChangeCountMovesWithWhatAWalkReads) {
    const std::string text = "<XFDL xmlns='" + ns("6.5") + "'><page sid='P'><field sid='F'><value>v</value></field>"
                             "<field sid='G'/></page></XFDL>";
    using Change = void (*)(VQSObject document, VQSObject page, VQSObject f, VQSObject value);
    // `change` is a plain function pointer, which the lambdas below convert to because they
    // capture nothing. What they need comes in through the four parameters. They return void, so
    // ASSERT may be used inside them.
    struct Case {
        const char *name;
        Change change;
        bool moves;
    } cases[] = {
        {"nothing", [](VQSObject, VQSObject, VQSObject, VQSObject) {}, false},
        {"the text of a value",
         [](VQSObject, VQSObject, VQSObject, VQSObject value) {
             // The change is made on the text node below `value`, not on the element, so no
             // element, name or attribute differs afterwards and the count must stand still.
             Ref t;
             ASSERT_EQ(Node_GetFirstChild(value, t.out()), 0);
             EXPECT_EQ(Node_SetNodeValueW(t, u"w"), 0);
         },
         false},
        {"a sid",
         [](VQSObject, VQSObject, VQSObject f, VQSObject) { EXPECT_EQ(Element_SetAttributeNSW(f, nullptr, u"sid", u"H"), 0); },
         true},
        {"another attribute",
         [](VQSObject, VQSObject, VQSObject f, VQSObject) { EXPECT_EQ(Element_SetAttributeNSW(f, nullptr, u"x", u"1"), 0); },
         true},
        {"an element inserted",
         [](VQSObject document, VQSObject page, VQSObject, VQSObject) {
             Ref made, added;
             const std::string narrowUri = ns("6.5");
             const std::u16string uri(narrowUri.begin(), narrowUri.end());
             ASSERT_EQ(Document_CreateElementNSW(document, uri.c_str(), u"field", made.out()), 0);
             EXPECT_EQ(Node_AppendChild(page, made, added.out()), 0);
         },
         true},
        {"an element taken out",
         [](VQSObject, VQSObject page, VQSObject f, VQSObject) {
             // Receives the node taken out. The field also stays held by the caller's own handle
             // until the end of the block.
             Ref removed;
             EXPECT_EQ(Node_RemoveChild(page, f, removed.out()), 0);
         },
         true},
        {"an element renamed",
         [](VQSObject document, VQSObject, VQSObject, VQSObject value) {
             // The element keeps its place and its namespace and gets the local name "old", so the
             // name alone is enough to move the count.
             Ref renamed;
             const std::string narrowUri = ns("6.5");
             const std::u16string uri(narrowUri.begin(), narrowUri.end());
             EXPECT_EQ(Document_RenameNodeW(document, value, uri.c_str(), u"old", renamed.out()), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the block below because `generation` is read again after the form is
        // gone. `changes` is read only while the document lives.
        const std::atomic<uint64_t> *changes = nullptr, *generation = nullptr;
        uint64_t generationAt = 0;
        {
            Form form(text);
            ASSERT_EQ(form.parsed.status, 0);
            VQSObject *results = nullptr;
            int32_t count = 0;
            ASSERT_EQ(Document_PerformWorkW(form.document(), u"ElementChangeCount", nullptr, 0, &results, &count), 0);
            ASSERT_EQ(count, 2);
            // The two results carry addresses as plain integers, the change count's first and the
            // generation's second. They are copied out here, so releasing the list afterwards does
            // not affect them.
            intptr_t raw[2] = {0, 0};
            for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(VQUDGetRaw(results[i], &raw[i]), 0);
            VQSObject_ReleaseRefListW(results, count);
            ASSERT_TRUE(raw[0] && raw[1]);
            // The addresses are read as 64-bit atomics in this same process, so the type here has
            // to agree with the one the module keeps at those places.
            changes = reinterpret_cast<const std::atomic<uint64_t> *>(raw[0]);
            generation = reinterpret_cast<const std::atomic<uint64_t> *>(raw[1]);
            generationAt = generation->load();
            Ref root, page, f, value;
            ASSERT_EQ(Document_GetDocumentElement(form.document(), root.out()), 0);
            ASSERT_EQ(Element_GetElementBySIDW(root, u"P", page.out()), 0);
            ASSERT_EQ(Element_GetElementBySIDW(page, u"F", f.out()), 0);
            ASSERT_TRUE(page.o && f.o);
            ASSERT_EQ(Node_GetFirstChild(f, value.out()), 0);
            ASSERT_NE(value.o, nullptr);
            // Taken after the lookups and right before the change, so nothing but the change
            // itself can account for a difference.
            const uint64_t before = changes->load();
            c.change(form.document(), page, f, value);
            // Asks whether the count moved, not by how much, so one change may raise it by more
            // than one step.
            EXPECT_EQ(changes->load() != before, c.moves);
            // The generation must hold still through every kind of change while the document
            // lives. Its move is expected after the block.
            EXPECT_EQ(generation->load(), generationAt);
            // The nodes go first, then the form with its document.
        }
        // The form has been destroyed at the closing brace above, so this sees the generation
        // after the document's end.
        EXPECT_NE(generation->load(), generationAt);
    }
}

// A node as the lists below show it: its local name, and its sid after a colon when it
// has one.
std::string describe(VQSObject node) {
    TBWChar *local = nullptr, *sid = nullptr;
    Node_GetLocalNameW(node, &local);
    Element_GetAttributeW(node, u"sid", &sid);
    std::string name = take(local), s = take(sid);
    // An empty sid counts as none. A field with the sid F gives "field:F", and a `value` without
    // one gives "value".
    return s.empty() || s == "<null>" ? name : name + ":" + s;
}

// What a walker that includes its root shows of the subtree of `top` with `show` and no
// filter of the caller's, as the compute pass walks.
std::string walked(VQSObject document, VQSObject top, uint32_t show) {
    // The traversal interface is asked of the document itself, and the walker is then made from it
    // for `top`.
    Ref traversal, walker;
    EXPECT_EQ(VQSObject_QueryInterfaceW(document, u"com.Tamberly.dom.traversal.DocumentTraversal", traversal.out()), 0);
    EXPECT_EQ(DocumentTraversal_CreateIncludedTreeWalker(traversal, top, show, nullptr, -1, walker.out()), 0);
    std::string out;
    // Runs until a step yields no node. Since the walker includes its root, `top` can be the first
    // node shown, as "page:P" is for page P, whereas a standard DOM walker's first nextNode step
    // already leaves the root behind.
    for (;;) {
        Ref node;
        EXPECT_EQ(TreeWalker_NextNode(walker, node.out()), 0);
        if (!node.o) break;
        out += (out.empty() ? "" : "|") + describe(node);
    }
    return out;
}

// The compute pass's walks (elements and the compute filter alone, whose search passes over
// texts, comments, processing instructions and character sections without asking the
// filter) show the computes on items, options and nested arguments, the transients, the
// prefixed XFDL attribute of a foreign element, in document order; a data model's instances
// and a binary option's arguments are passed over with their subtrees.
TEST_F(Scans, TheComputeWalkShowsTheComputesInDocumentOrder) {
    // Most elements that must stay out carry a compute too: `instances` and its `data`, the `part`
    // below `mimedata`, and the foreign `o:note` with an unprefixed attribute. G has a compute of
    // another namespace and shows for its transient alone. H has an empty compute and still shows.
    const std::string form =
        "<XFDL xmlns='" + ns("6.5") + "' xmlns:xfdl='" + ns("6.5") + "' xmlns:o='urn:other'>"
        "<globalpage sid='global'><global sid='global'><xformsmodels compute='m'><instances compute='i'>"
        "<data compute='d'/></instances></xformsmodels></global></globalpage>"
        "<page sid='P' compute='p'>text<!-- c --><?pi x?><field sid='F' compute='f'><value compute='v'>x</value>"
        "<format transient='on'><datatype compute='t'><![CDATA[string]]></datatype><constraints>"
        "<length compute='l'><min compute='n'>1</min></length></constraints></format><o:note compute='o'/></field>"
        "<data sid='D'><mimedata compute='md'><part compute='pa'/></mimedata></data>"
        "<o:x sid='O' xfdl:compute='x'/><field sid='G' o:compute='g' transient='on'/>"
        "<field sid='H' compute=''/><field sid='E'><value>e</value></field></page></XFDL>";
    Form f(form);
    ASSERT_EQ(f.parsed.status, 0);
    Ref root, page, field;
    ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(root, u"P", page.out()), 0);
    ASSERT_EQ(Element_GetElementBySIDW(page, u"F", field.out()), 0);
    ASSERT_TRUE(page.o && field.o);
    // The bits are joined into one mask; all four together give 0x1420001. The element bit is part
    // of every mask in the table, and the others choose what an element must have to be shown.
    constexpr uint32_t kElements = 0x1u, kComputes = 0x20000u, kUnlocked = 0x400000u, kTransients = 0x1000000u;
    // Leaving out the transient bit drops `format` and G from the list. Leaving out kUnlocked as
    // well changes nothing for this form, so the second and third rows expect the same text.
    struct Case {
        VQSObject top;
        uint32_t show;
        const char *expected;
    } cases[] = {
        {root, kElements | kComputes | kUnlocked | kTransients,
         "xformsmodels|page:P|field:F|value|format|datatype|length|min|mimedata|x:O|field:G|field:H"},
        {root, kElements | kComputes | kUnlocked,
         "xformsmodels|page:P|field:F|value|datatype|length|min|mimedata|x:O|field:H"},
        {root, kElements | kComputes, "xformsmodels|page:P|field:F|value|datatype|length|min|mimedata|x:O|field:H"},
        {root, kElements | kTransients, "format|field:G"},
        {page, kElements | kComputes | kUnlocked | kTransients,
         "page:P|field:F|value|format|datatype|length|min|mimedata|x:O|field:G|field:H"},
        {field, kElements | kComputes | kUnlocked | kTransients, "field:F|value|format|datatype|length|min"},
    };
    for (const Case &c : cases) {
        // The cases have no name, so the trace shows the mask in hexadecimal and the top. The
        // third row reads "show 20001, top XFDL".
        SCOPED_TRACE(::testing::Message() << "show " << std::hex << c.show << ", top " << describe(c.top));
        EXPECT_EQ(walked(f.document(), c.top, c.show), c.expected);
    }
}

} // namespace

// The program has its own main because the environment must be registered before RUN_ALL_TESTS,
// which sets it up ahead of the first test and tears it down after the last. gtest takes ownership
// of the object, so it is not deleted here. The test below main still runs, as tests register
// themselves before main starts.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}

// The format records' walk (elements and the format filter alone, whose search passes over
// texts, comments and processing instructions without asking the filter) shows the XFDL
// "format" elements under the items that have formats, in document order, the top itself
// when it is one, nothing outside the top's subtree.
TEST_F(Scans, TheFormatWalkShowsTheFormatOptionsInDocumentOrder) {
    // The element bit 0x1 together with 0x40000, the bit for the format filter.
    constexpr uint32_t kShowFormatOptions = 0x40001u;
    const std::string v65 = ns("6.5");
    // The box's format is left out of the first expected list, although "FirstFormatCandidate"
    // does name a box's format. In the second case the `format` nested inside another one is left
    // out too, as its parent is not an item.
    struct Case {
        const char *name;
        std::string form;
        const char *top; // a sid, or null for the document element
        const char *expected;
    } cases[] = {
        {"every kind of item that has formats",
         "<XFDL xmlns='" + v65 + "'><page sid='P'><field sid='F'><format sid='f'>a</format></field>"
         "<label sid='L'><format sid='l'>b</format></label><box sid='B'><format sid='b'>c</format></box>"
         "<button sid='U'><format sid='u'>d</format></button><popup sid='O'><format sid='o'>e</format></popup>"
         "</page></XFDL>",
         nullptr, "format:f|format:l|format:u|format:o"},
        {"other namespaces, names, texts and comments",
         "<XFDL xmlns='" + v65 + "' xmlns:o='urn:other'><page sid='P'>t<!-- format --><?format x?>"
         "<field sid='F'><o:format sid='x'>a</o:format><formats>b</formats><format sid='f'>c<format sid='n'/>"
         "</format></field></page></XFDL>",
         nullptr, "format:f"},
        {"a subtree", "<XFDL xmlns='" + v65 + "'><page sid='P'><field sid='F'><format sid='f'>a</format></field>"
                      "</page><page sid='Q'><field sid='G'><format sid='g'>b</format></field></page></XFDL>",
         "Q", "format:g"},
        {"the top itself", "<XFDL xmlns='" + v65 + "'><page sid='P'><field sid='F'><format sid='f'>a</format>"
                           "</field><field sid='G'><format sid='g'>b</format></field></page></XFDL>",
         "f", "format:f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.form);
        ASSERT_EQ(f.parsed.status, 0);
        Ref root, top;
        ASSERT_EQ(Document_GetDocumentElement(f.document(), root.out()), 0);
        if (c.top) {
            // Element_GetElementBySIDW finds pages and items; an option by its parent's children.
            Ref page, item;
            // Compared as a std::string, since == on two char pointers would compare addresses.
            // Any sid other than "f" is looked up as page Q, so a case with another top needs a
            // branch of its own.
            if (std::string(c.top) == "f") {
                ASSERT_EQ(Element_GetElementBySIDW(root, u"P", page.out()), 0);
                ASSERT_EQ(Element_GetElementBySIDW(page, u"F", item.out()), 0);
                // Works because the markup has no white space between the field and its format; a
                // text node there would become the first child instead.
                ASSERT_EQ(Node_GetFirstChild(item, top.out()), 0);
            } else {
                ASSERT_EQ(Element_GetElementBySIDW(root, u"Q", top.out()), 0);
            }
            ASSERT_NE(top.o, nullptr);
        } else {
            // `root` and `top` will both hold the same element, and each gives up a reference when
            // it goes. Setting `top.o` directly takes none, so the extra one is added first.
            ASSERT_EQ(VQSObject_AddRef(root), 0);
            top.o = root.o;
        }
        const std::string before = written(f.document());
        // With "f" as the top, the walk shows the format itself and stops there, without going on
        // to the one in field G.
        EXPECT_EQ(walked(f.document(), top, kShowFormatOptions), c.expected);
        EXPECT_EQ(written(f.document()), before);
    }
}
