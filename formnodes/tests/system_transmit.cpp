// Transmit marking: the DOM events around the marking work, a plain write's marking
// against a whole one, and the module's own filter evaluation node by node (item
// references, keywords, the marks that a reset sets and clears, subtrees left out).
#include <pthread.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "formNodeP.h"
#include "formnode/transmit_filters.h"
#include "formnodes_fixture.h"
#include "signatures/signatures.h"
#include "small_stack.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace nc = tb::nodecompat;

namespace {

std::vector<std::string> &heard() {
    static std::vector<std::string> h;
    return h;
}

int32_t record(VQSObject, VQSObject event) {
    TBWChar *type = nullptr;
    Event_GetTypeW(event, &type);
    heard().push_back(narrow(type));
    cp_freeW(type);
    return 0;
}

// A listener of the DOM with a method table of its own.
VQSObject new_listener() {
    VQSObject l = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
    if (l) EventListener_SetObjectProcW(l, reinterpret_cast<VQSProc>(&record), 118111);
    return l;
}

constexpr const char16_t *kXfdl60 = u"http://www.tamberly.example/XFDL/6.0";

VQSObject form_node_by_sid(const Form &form, const std::u16string &sid) {
    VQSObject element = element_by_sid(form.root, sid);
    VQSObject node = nullptr;
    if (element) OMUtils_ConvertToFormNodeP(element, &node);
    if (element) VQSObject_ReleaseRef(element);
    return node;
}

TEST(TransmitMarking, EventsNameTheMarkingAroundTheWork) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, 0xA));
    VQSObject listener = new_listener();
    ASSERT_NE(listener, nullptr);
    for (const char16_t *type : {u"mark-transmit-flags-before", u"mark-transmit-flags-after",
                                 u"mark-transmit-flags-before-cval-off", u"mark-transmit-flags-after-cval-off"})
        ASSERT_EQ(Node_AddEventListenerW(form.root, kXfdl60, type, listener, 0, 0), 0);
    struct Case {
        uint32_t flags;
        std::vector<std::string> expected;
    } cases[] = {
        {0x0, {"mark-transmit-flags-before", "mark-transmit-flags-after"}},
        {0x2 | 0x4 | 0x20 | 0x100, {"mark-transmit-flags-before", "mark-transmit-flags-after"}},
        {0x200, {"mark-transmit-flags-before-cval-off", "mark-transmit-flags-after-cval-off"}},
    };
    for (const Case &c : cases) {
        heard().clear();
        EXPECT_EQ(ZFLMarkTransmitFlagsExW(form.node, nullptr, c.flags, nullptr), 0);
        EXPECT_EQ(heard(), c.expected) << "flags " << c.flags;
    }
    // The older method behaves the same, whatever its code and name lists.
    heard().clear();
    const int16_t codes[] = {0x4001};
    const TBWChar *names[] = {u"value"};
    EXPECT_EQ(ZFLMarkTransmitFlagsW(form.node, nullptr, 0x200, codes, 1, names, 1), 0);
    EXPECT_EQ(heard(), cases[2].expected);
    VQSObject_ReleaseRef(listener);
}

// A form whose SUBMIT button filters items by reference with the given keyword.
std::string filtered_form(const std::string &keyword) {
    std::string f = sample_form();
    f.replace(f.find("<type>submit</type>"), 0,
              "<transmititemrefs><ae>" + keyword + "</ae><ae>PAGE1.NAME</ae></transmititemrefs>");
    return f;
}

TEST(TransmitFilters, ItemReferencesLeaveOutOrKeepTheListedItem) {
    struct Case {
        std::string keyword;
        int16_t name, days;
    } cases[] = {
        {"omit", nc::kLeftOut, nc::kPermitted},
        {"keep", nc::kPermitted, nc::kLeftOut},
    };
    for (const Case &c : cases) {
        Form form;
        ASSERT_TRUE(read_form(filtered_form(c.keyword), form, 0xA));
        VQSObject submit = form_node_by_sid(form, u"SUBMIT"), name = form_node_by_sid(form, u"NAME"),
                  days = form_node_by_sid(form, u"DAYS");
        ASSERT_TRUE(submit && name && days);
        EXPECT_EQ(nc::filter_permits_item(nc::kFilterTransmit, submit, nullptr, name), c.name) << c.keyword;
        EXPECT_EQ(nc::filter_permits_item(nc::kFilterTransmit, submit, nullptr, days), c.days) << c.keyword;
        // For a writer: the form always passes; without a trigger everything does.
        EXPECT_EQ(nc::write_filter_permits_node(nc::kFilterTransmit, submit, nullptr, form.node, -10, 0x06050000u),
                  nc::kPermitted);
        EXPECT_EQ(nc::write_filter_permits_node(nc::kFilterTransmit, nullptr, nullptr, name, -1, 0x06050000u),
                  nc::kPermitted);
    }
}

// A signature's write filter leaves out the XFDL option "excludedmetadata" and lets the
// option of that name in another namespace through like any other.
TEST(TransmitFilters, ASignatureLeavesOutOnlyTheXfdlExcludedMetadata) {
    std::string f = sample_form();
    const std::string value = "<field sid=\"NAME\"><value>Ada</value>";
    ASSERT_NE(f.find(value), std::string::npos);
    f.insert(f.find(value) + value.size(), "<excludedmetadata>xfdl</excludedmetadata>"
                                           "<excludedmetadata xmlns=\"urn:other\">other</excludedmetadata>");
    f.insert(f.find("</page>"), "<button sid=\"SIGN\"><type>signature</type><signature>SIG</signature></button>");
    Form form;
    ASSERT_TRUE(read_form(f, form, 0xA));
    VQSObject sign = form_node_by_sid(form, u"SIGN"), name = form_node_by_sid(form, u"NAME");
    ASSERT_TRUE(sign && name);
    std::map<std::u16string, int16_t> got;
    for (VQSObject option = ZFLGetChildren(name); option; option = ZFLGetNext(option)) {
        TBWChar *type = nullptr, *literal = nullptr, *computation = nullptr, *identifier = nullptr;
        ASSERT_EQ(ZFLGetInfoW(option, &type, &literal, &computation, &identifier), 0);
        if (literal && (std::u16string(literal) == u"xfdl" || std::u16string(literal) == u"other"))
            got[literal] = nc::write_filter_permits_node(nc::kFilterSignature, sign, nullptr, option, nc::kPermitted,
                                                         0x06050000u);
    }
    EXPECT_EQ(got, (std::map<std::u16string, int16_t>{{u"xfdl", nc::kLeftOut}, {u"other", nc::kPermitted}}));
}

TEST(TransmitFilters, AResetMarksTheViewersStateAndClearsTheRest) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, 0x2)); // with the controlled options
    VQSObject name = element_by_sid(form.root, u"NAME");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(Node_SetXFDLFlags(name, 0x1), 0);
    ASSERT_EQ(nc::dom_clear_all_transmit_flags(form.root, 0), 0);
    // The item is cleared; its "focused" option (viewer state) is marked, its value is not.
    uint32_t flags = 0xFF;
    Node_GetXFDLFlags(name, &flags);
    EXPECT_EQ(flags & 0x1, 0u);
    VQSObject nameNode = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(name, &nameNode), 0);
    std::vector<std::pair<std::string, uint32_t>> marks;
    for (VQSObject option = ZFLGetChildren(nameNode); option; option = ZFLGetNext(option)) {
        VQSObject element = nullptr;
        OMUtils_ConvertToNode(option, &element);
        TBWChar *local = nullptr;
        Node_GetLocalNameW(element, &local);
        uint32_t f = 0;
        Node_GetXFDLFlags(element, &f);
        marks.emplace_back(narrow(local), f & 0x1);
        cp_freeW(local);
        VQSObject_ReleaseRef(element);
    }
    for (const auto &[option, mark] : marks)
        EXPECT_EQ(mark, option == "value" ? 0u : 1u) << option;
    // With 0x100 (controlled options written) nothing stays marked.
    ASSERT_EQ(nc::dom_clear_all_transmit_flags(form.root, 0x100), 0);
    for (VQSObject option = ZFLGetChildren(nameNode); option; option = ZFLGetNext(option))
        EXPECT_EQ(ZFLGetFlags(option) & 0x1, 0u);
    // A subtree left out: every node below the item, not the item itself.
    nc::omit_subtree(nameNode);
    EXPECT_EQ(ZFLGetFlags(nameNode) & 0x1, 0u);
    for (VQSObject option = ZFLGetChildren(nameNode); option; option = ZFLGetNext(option))
        EXPECT_EQ(ZFLGetFlags(option) & 0x1, 0x1u);
    VQSObject_ReleaseRef(name);
}

// ---- a plain write's marking against a whole marking ----

// Every node of the document in document order (attributes and their text after their
// element, before its children), each as its name and its flags word.
std::vector<std::pair<std::string, uint32_t>> all_marks(VQSObject anyNode) {
    std::vector<std::pair<std::string, uint32_t>> marks;
    VQSObject document = nullptr;
    Node_GetOwnerDocument(anyNode, &document);
    std::vector<VQSObject> stack{document};
    while (!stack.empty()) {
        VQSObject n = stack.back();
        stack.pop_back();
        TBWChar *name = nullptr;
        Node_GetNodeNameW(n, &name);
        uint32_t flags = 0;
        Node_GetXFDLFlags(n, &flags);
        marks.emplace_back(narrow(name), flags);
        cp_freeW(name);
        // Children pushed last first; attributes above them, so they come out first.
        std::vector<VQSObject> next;
        VQSObject map = nullptr;
        Node_GetAttributes(n, &map);
        uint32_t length = 0;
        if (map) NamedNodeMap_GetLength(map, &length);
        for (uint32_t i = 0; i < length; ++i) {
            VQSObject attr = nullptr;
            NamedNodeMap_Item(map, i, &attr);
            if (attr) next.push_back(attr);
        }
        if (map) VQSObject_ReleaseRef(map);
        VQSObject c = nullptr;
        Node_GetFirstChild(n, &c);
        while (c) {
            next.push_back(c);
            VQSObject after = nullptr;
            Node_GetNextSibling(c, &after);
            c = after;
        }
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
        VQSObject_ReleaseRef(n);
    }
    return marks;
}

// ZFLWriteFormPool's bytes, or "(failed)".
std::string plain_write(VQSObject node, uint32_t flags) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    const int16_t st = pool ? ZFLWriteFormPool(node, pool, nullptr, flags) : -1;
    const int32_t length = pool ? DPTell(pool) : 0;
    if (pool) DPClose(&pool);
    std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : std::string();
    zt_free(buffer);
    return st == 0 ? bytes : "(failed)";
}

// Appends to the item of that sid an option of the given name and text after white space,
// as the viewer adds its run-time options after a read.
void add_option(VQSObject root, const char16_t *sid, const char16_t *name, const char16_t *text) {
    VQSObject item = element_by_sid(root, sid), document = nullptr, option = nullptr, value = nullptr,
              space = nullptr, out = nullptr;
    ASSERT_NE(item, nullptr);
    Node_GetOwnerDocument(root, &document);
    TBWChar *ns = nullptr;
    Node_GetNamespaceURIW(root, &ns);
    ASSERT_EQ(Document_CreateElementNSW(document, ns, name, &option), 0);
    cp_freeW(ns);
    Document_CreateTextNodeW(document, text, &value);
    Node_AppendChild(option, value, &out);
    VQSObject_ReleaseRef(out);
    Document_CreateTextNodeW(document, u"\n      ", &space);
    Node_AppendChild(item, space, &out);
    VQSObject_ReleaseRef(out);
    ASSERT_EQ(Node_AppendChild(item, option, &out), 0);
    for (VQSObject o : {out, space, value, option, document, item}) VQSObject_ReleaseRef(o);
}

// The flags word of the "activated" option of NAME when the marking's last event is heard.
uint32_t &flags_heard() {
    static uint32_t f = 0;
    return f;
}
VQSObject &root_heard() {
    static VQSObject r = nullptr;
    return r;
}
int32_t note_activated(VQSObject, VQSObject) {
    flags_heard() = 0xFFFFFFFFu;
    VQSObject name = element_by_sid(root_heard(), u"NAME"), c = nullptr;
    if (name) Node_GetLastChild(name, &c);
    if (c) Node_GetXFDLFlags(c, &flags_heard());
    if (c) VQSObject_ReleaseRef(c);
    if (name) VQSObject_ReleaseRef(name);
    return 0;
}

// A write of flags 0 (a plain save) marks the form as a whole marking does and writes the
// same bytes: the form read twice, one written as a user's program writes it, the other
// marked by ZFLMarkTransmitFlagsEx and written without a marking of its own; then both
// changed the same way and written again. Each case also runs with a listener of the
// marking's last event, which must find the marks made.
TEST(TransmitMarking, APlainWriteMarksAndWritesAsAWholeMarkingDoes) {
    std::string transmit = sample_form();
    transmit.replace(transmit.find("<url>"), 5,
                     "<transmitformat>application/x-www-form-urlencoded</transmitformat>"
                     "<transmititems><filter>keep</filter><itemref>field</itemref></transmititems><url>");
    transmit.replace(transmit.find("      <field sid=\"NAME\">"), 6, "      <!-- the name -->\n      ");
    transmit += "<!-- after the form -->\n";
    std::string signedForm = sample_form();
    signedForm.replace(signedForm.find("   </page>"), 0,
                       "      <button sid=\"SIGN\"><type>signature</type><signature>SIG1</signature>"
                       "<signitemrefs><filter>omit</filter><itemref>PAGE1.DAYS</itemref></signitemrefs></button>\n"
                       "      <signature sid=\"SIG1\"><signer>Ada</signer><signitemrefs><filter>omit</filter>"
                       "<itemref>PAGE1.DAYS</itemref></signitemrefs><mimedata>QUJD</mimedata></signature>\n");
    auto fixture = [](const char *name) {
        std::ifstream in(source_path(std::string("formnodes/tests/forms/") + name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at; (at = bytes.find("@ENGINE@")) != std::string::npos;) bytes.replace(at, 8, "none");
        return bytes;
    };
    // Its field named as the changes below name theirs.
    std::string cvalForm = fixture("signing_65_cval_off.xfdl");
    cvalForm.replace(cvalForm.find("sid=\"A\""), 7, "sid=\"NAME\"");
    cvalForm.replace(cvalForm.find("A.value"), 7, "NAME.value");
    struct Case {
        const char *name;
        std::string form;
    } forms[] = {
        {"plain", sample_form()},
        {"transmit options, comments", transmit},
        {"signature items", signedForm},
        {"signature filters (6.2)", fixture("signing_62_filters.xfdl")},
        {"computes (6.5)", cvalForm},
        {"version 5.0", fixture("signing_50.xfdl")},
    };
    using Change = std::function<void(VQSObject root)>;
    const std::pair<const char *, Change> changes[] = {
        {"none", [](VQSObject) {}},
        {"controlled options added", [](VQSObject root) {
             add_option(root, u"NAME", u"focused", u"off");
             add_option(root, u"NAME", u"activated", u"on");
         }},
        {"value edited", [](VQSObject root) { set_value(root, u"NAME", u"Grace"); }},
    };
    for (const Case &c : forms) {
        for (const auto &[changeName, change] : changes) {
            for (bool listening : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + changeName + (listening ? ", listened" : ""));
                Form fast, whole;
                ASSERT_TRUE(read_form(c.form, fast, 0xA | kSkipIdentifierCheck));
                ASSERT_TRUE(read_form(c.form, whole, 0xA | kSkipIdentifierCheck));
                VQSObject listener = nullptr;
                if (listening) {
                    listener = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
                    ASSERT_NE(listener, nullptr);
                    EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&note_activated), 118111);
                    ASSERT_EQ(Node_AddEventListenerW(fast.root, kXfdl60, u"mark-transmit-flags-after", listener, 0, 0), 0);
                    root_heard() = fast.root;
                }
                // The first write after the read, then a change and the write after it.
                for (int round = 0; round < 2; ++round) {
                    SCOPED_TRACE(round);
                    if (round == 1) {
                        change(fast.root);
                        change(whole.root);
                    }
                    flags_heard() = 0;
                    const std::string written = plain_write(fast.node, 0);
                    ASSERT_EQ(ZFLMarkTransmitFlagsExW(whole.node, nullptr, 0, nullptr), 0);
                    const std::string expected = plain_write(whole.node, 0x80);
                    ASSERT_NE(expected, "(failed)");
                    EXPECT_EQ(written, expected);
                    EXPECT_EQ(all_marks(fast.root), all_marks(whole.root));
                    // The listener found the run-time option marked left out.
                    if (listening && round == 1 && std::string(changeName) == "controlled options added") {
                        EXPECT_NE(flags_heard(), 0u) << "the listener was not called";
                        EXPECT_EQ(flags_heard() & 0x1, 0x1u);
                    }
                }
                // A write again after no change, and after a marking for a submission.
                EXPECT_EQ(plain_write(fast.node, 0), plain_write(whole.node, 0x80));
                // A page written alone after a change of the form.
                change(fast.root);
                change(whole.root);
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(whole.node, nullptr, 0, nullptr), 0);
                VQSObject fastPage = ZFLGetChildren(fast.node), wholePage = ZFLGetChildren(whole.node);
                if (fastPage) fastPage = ZFLGetNext(fastPage);
                if (wholePage) wholePage = ZFLGetNext(wholePage);
                ASSERT_NE(fastPage, nullptr);
                ASSERT_NE(wholePage, nullptr);
                EXPECT_EQ(plain_write(fastPage, 0), plain_write(wholePage, 0x80));
                EXPECT_EQ(all_marks(fast.root), all_marks(whole.root));
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(fast.node, nullptr, 0x2, nullptr), 0);
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(whole.node, nullptr, 0x2, nullptr), 0);
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(whole.node, nullptr, 0, nullptr), 0);
                EXPECT_EQ(plain_write(fast.node, 0), plain_write(whole.node, 0x80));
                EXPECT_EQ(all_marks(fast.root), all_marks(whole.root));
                if (listener) VQSObject_ReleaseRef(listener);
                root_heard() = nullptr;
            }
        }
    }
}

// The marks of every node of the document, without the answers a marking caches (the XFDL
// type bits and the "controlled" answer).
std::vector<std::pair<std::string, uint32_t>> marks_only(VQSObject anyNode) {
    std::vector<std::pair<std::string, uint32_t>> marks = all_marks(anyNode);
    for (auto &m : marks) m.second &= ~(0xFC000000u | 0xCu);
    return marks;
}

// A clearing that passes over the nodes no rule can call controlled (after a read, most of
// a form) marks as one that reads every node's flags word. The same form read twice: on
// one, a program writes a "controlled" answer into a flags word (an option's own word),
// after which every clearing of that document reads every word, as every clearing did
// before. Forms with a comment closing a controlled option, items that hold nothing but
// the read's run-time options (whose marks spread to the white space after them) and an
// older form; each written after the read, after changes and after a submission's marking.
TEST(TransmitMarking, AClearingOfTheMarkedAndControlledNodesMarksAsOneOfEveryNode) {
    std::string commented = sample_form();
    commented.replace(commented.find("<field sid=\"NAME\"><value>Ada</value>"), 36,
                      "<field sid=\"NAME\"><value>Ada</value><focused>off<!-- kept? --></focused>"
                      "<!-- before the end --><?note here?>");
    std::string bare = sample_form();
    bare.replace(bare.find("      <button"), 0,
                 "      <box sid=\"EMPTY\"></box>\n      <line sid=\"RULE\">\n      </line>\n"
                 "      <spacer sid=\"GAP\"><!-- nothing --></spacer>\n");
    std::ifstream in(source_path("formnodes/tests/forms/signing_50.xfdl"), std::ios::binary);
    std::string older((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at; (at = older.find("@ENGINE@")) != std::string::npos;) older.replace(at, 8, "none");
    const std::pair<const char *, std::string> forms[] = {
        {"plain", sample_form()}, {"comments in controlled options", commented},
        {"items without options", bare}, {"version 5.0", older}};
    for (const auto &[name, text] : forms) {
        SCOPED_TRACE(name);
        Form quick, every;
        ASSERT_TRUE(read_form(text, quick, 0x2 | kSkipIdentifierCheck)); // the run-time options made
        ASSERT_TRUE(read_form(text, every, 0x2 | kSkipIdentifierCheck));
        // The program's write: NAME's run-time "mouseover" option given the answer its rule
        // gives ("controlled": 0x4 answered, 0x8 yes).
        VQSObject item = element_by_sid(every.root, u"NAME"), c = nullptr;
        ASSERT_NE(item, nullptr);
        bool written = false;
        for (Node_GetFirstChild(item, &c); c && !written;) {
            TBWChar *local = nullptr;
            Node_GetLocalNameW(c, &local);
            uint32_t flags = 0;
            Node_GetXFDLFlags(c, &flags);
            if (local && std::u16string_view(local) == u"mouseover") written = Node_SetXFDLFlags(c, flags | 0xC) == 0;
            cp_freeW(local);
            VQSObject next = nullptr;
            Node_GetNextSibling(c, &next);
            VQSObject_ReleaseRef(c);
            c = next;
        }
        if (c) VQSObject_ReleaseRef(c);
        VQSObject_ReleaseRef(item);
        ASSERT_TRUE(written) << "the read made no \"mouseover\" option of NAME";
        auto same = [&](uint32_t marking, const char *step) {
            SCOPED_TRACE(step);
            if (marking) {
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(quick.node, nullptr, marking, nullptr), 0);
                ASSERT_EQ(ZFLMarkTransmitFlagsExW(every.node, nullptr, marking, nullptr), 0);
            }
            const std::string written = plain_write(quick.node, 0);
            ASSERT_NE(written, "(failed)");
            EXPECT_EQ(written, plain_write(every.node, 0));
            EXPECT_EQ(marks_only(quick.root), marks_only(every.root));
        };
        same(0, "the first write after the read");
        for (Form *f : {&quick, &every}) {
            add_option(f->root, u"NAME", u"focused", u"on");
            set_value(f->root, u"NAME", u"Grace");
        }
        same(0, "a write after changes");
        same(0x2, "a write after a submission's marking");
    }
}

// The flags word of the element of that sid given the bits too.
void add_flags(VQSObject root, const char16_t *sid, uint32_t bits) {
    VQSObject e = element_by_sid(root, sid);
    ASSERT_NE(e, nullptr);
    uint32_t flags = 0;
    Node_GetXFDLFlags(e, &flags);
    ASSERT_EQ(Node_SetXFDLFlags(e, flags | bits), 0);
    VQSObject_ReleaseRef(e);
}

// Takes the marks (0x1 left out, 0x2 left out as controlled) out of every node's word, and
// gives the document element a container's mark, which every clearing takes out again: the
// document as a read left it before any marking, whose next write clears every node.
void take_out_marks(VQSObject root) {
    VQSObject document = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(root, &document), 0);
    std::vector<VQSObject> stack{document};
    while (!stack.empty()) {
        VQSObject n = stack.back();
        stack.pop_back();
        uint32_t flags = 0;
        Node_GetXFDLFlags(n, &flags);
        if (flags & 0x3) EXPECT_EQ(Node_SetXFDLFlags(n, flags & ~0x3u), 0);
        VQSObject c = nullptr;
        for (Node_GetFirstChild(n, &c); c;) {
            stack.push_back(c);
            VQSObject next = nullptr;
            Node_GetNextSibling(c, &next);
            c = next;
        }
        VQSObject_ReleaseRef(n);
    }
    uint32_t flags = 0;
    Node_GetXFDLFlags(root, &flags);
    ASSERT_EQ(Node_SetXFDLFlags(root, flags | 0x2000), 0);
}

// The first write after the read writes, without a clearing of its own, the bytes and
// marks of a write that clears every node: the read leaves its run-time options marked and
// the marking recorded as done. The same form read twice, computes on and off; one written
// at once, the other first rid of every mark the read left and then written (its write
// clears the whole document, reading every word). Forms with options the read makes in
// lists of every shape (empty items, items of white space alone, a comment, requirements),
// an option of a controlled name in the form itself, transmit filters, signatures and an
// older form; each also after a program's default and container bits and after a
// controlled option added by a program.
TEST(TransmitMarking, TheFirstWriteAfterTheReadWritesAsAClearingOfEveryNode) {
    std::string shapes = sample_form();
    shapes.replace(shapes.find("      <button"), 0,
                   "      <box sid=\"EMPTY\"></box>\n      <line sid=\"RULE\">\n      </line>\n"
                   "      <spacer sid=\"GAP\"><!-- nothing --></spacer>\n"
                   "      <check sid=\"TICK\"><value>on</value>\n         <!-- ticked --></check>\n");
    shapes.replace(shapes.find("<formid>"), 0,
                   "<requirements><requirement><ae>PAGE1.NAME</ae></requirement>"
                   "<requirement><ae>PAGE1.DAYS</ae></requirement></requirements>");
    // The sample form's button named as the fixtures name theirs.
    auto named_button = [](std::string form) {
        form.replace(form.find("<button sid=\"SUBMIT\""), 20, "<button sid=\"BUTTON1\"");
        return form;
    };
    std::string owned = sample_form();
    owned.replace(owned.find("<field sid=\"NAME\"><value>Ada</value>"), 36,
                  "<field sid=\"NAME\"><value>Ada</value><focused>off<!-- kept? --></focused>");
    auto fixture = [](const char *name) {
        std::ifstream in(source_path(std::string("formnodes/tests/forms/") + name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at; (at = bytes.find("@ENGINE@")) != std::string::npos;) bytes.replace(at, 8, "none");
        return bytes;
    };
    const std::pair<const char *, std::string> forms[] = {
        {"plain", named_button(sample_form())},
        {"lists of every shape", named_button(shapes)},
        {"a controlled option in the form", named_button(owned)},
        {"transmit filters", named_button(filtered_form("omit"))},
        {"signature filters (6.2)", fixture("signing_62_filters.xfdl")},
        {"version 5.0", fixture("signing_50.xfdl")},
    };
    using Change = std::function<void(VQSObject root)>;
    const std::pair<const char *, Change> changes[] = {
        {"none", [](VQSObject) {}},
        {"default and container bits", [](VQSObject root) {
             add_flags(root, u"BUTTON1", 0x800);
             add_flags(root, u"NAME", 0x2000);
         }},
        {"a controlled option added", [](VQSObject root) { add_option(root, u"NAME", u"activated", u"on"); }},
    };
    for (const auto &[name, text] : forms) {
        for (uint32_t readFlags : {0x2u, 0xAu}) {
            for (const auto &[changeName, change] : changes) {
                SCOPED_TRACE(std::string(name) + ", read flags " + std::to_string(readFlags) + ", " + changeName);
                Form atOnce, cleared;
                ASSERT_TRUE(read_form(text, atOnce, readFlags | kSkipIdentifierCheck));
                ASSERT_TRUE(read_form(text, cleared, readFlags | kSkipIdentifierCheck));
                take_out_marks(cleared.root);
                change(atOnce.root);
                change(cleared.root);
                const std::string written = plain_write(atOnce.node, 0);
                ASSERT_NE(written, "(failed)");
                EXPECT_EQ(written, plain_write(cleared.node, 0));
                EXPECT_EQ(marks_only(atOnce.root), marks_only(cleared.root));
            }
        }
    }
}

// A container's mark (0x2000) that a program writes into an element's flags word is
// cleared by the first write after the read, as by any clearing: the clearing reads the
// words again once any carries a bit it clears besides the mark.
TEST(TransmitMarking, TheFirstWriteClearsAContainerMarkAProgramWrote) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, 0x2 | kSkipIdentifierCheck));
    VQSObject item = element_by_sid(form.root, u"TITLE"), value = nullptr;
    ASSERT_NE(item, nullptr);
    Node_GetFirstChild(item, &value);
    ASSERT_NE(value, nullptr);
    uint32_t flags = 0;
    Node_GetXFDLFlags(value, &flags);
    ASSERT_EQ(Node_SetXFDLFlags(value, flags | 0x2000), 0);
    const std::string written = plain_write(form.node, 0);
    EXPECT_NE(written.find("<value>Request for leave</value>"), std::string::npos) << written;
    Node_GetXFDLFlags(value, &flags);
    EXPECT_EQ(flags & 0x2000, 0u);
    VQSObject_ReleaseRef(value);
    VQSObject_ReleaseRef(item);
}

using xdomtest::on_small_stack;

// Array elements nested 4,000 deep below an option: clearing the transmit marks of the
// form and stripping the computes of the option walk them on a 128 KB stack, which a walk
// that recursed once per level would overflow.
TEST(TransmitFilters, DeepContentIsWalkedWithoutRecursion) {
    constexpr int kDepth = 4000;
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, 0x2));
    VQSObject name = element_by_sid(form.root, u"NAME");
    ASSERT_NE(name, nullptr);
    VQSObject value = nullptr;
    ASSERT_EQ(Node_GetFirstChildByType(name, 1, &value), 0);
    ASSERT_NE(value, nullptr);
    VQSObject document = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, &document), 0);
    TBWChar *ns = nullptr;
    ASSERT_EQ(Node_GetNamespaceURIW(form.root, &ns), 0);
    const std::u16string xfdl = ns ? ns : u"";
    cp_freeW(ns);
    // From the bottom up, outside the form: each new element takes the last one as its child,
    // so that no change is made below a long line of ancestors (the form's listeners look at
    // every ancestor of a change); the whole line then goes below the option at once.
    VQSObject deepest = nullptr;
    ASSERT_EQ(Document_CreateElementNSW(document, xfdl.c_str(), u"ae", &deepest), 0);
    VQSObject top = deepest;
    VQSObject_AddRef(top);
    for (int i = 1; i < kDepth; ++i) {
        VQSObject e = nullptr, appended = nullptr;
        ASSERT_EQ(Document_CreateElementNSW(document, xfdl.c_str(), u"ae", &e), 0);
        ASSERT_EQ(Node_AppendChild(e, top, &appended), 0);
        VQSObject_ReleaseRef(appended);
        VQSObject_ReleaseRef(top);
        top = e;
    }
    {
        VQSObject appended = nullptr;
        ASSERT_EQ(Node_AppendChild(value, top, &appended), 0);
        VQSObject_ReleaseRef(appended);
        VQSObject_ReleaseRef(top);
    }
    ASSERT_EQ(Node_SetXFDLFlags(deepest, 0x1), 0);
    ASSERT_EQ(Element_SetAttributeNSW(deepest, xfdl.c_str(), u"compute", u"1"), 0);
    int32_t cleared = -1, stripped = -1;
    on_small_stack(128 * 1024, [&] {
        cleared = nc::dom_clear_all_transmit_flags(form.root, 0x100);
        stripped = nc::digisign::strip_computes(value, xfdl);
    });
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(stripped, 0);
    uint32_t flags = 0xFF;
    Node_GetXFDLFlags(deepest, &flags);
    EXPECT_EQ(flags & 0x1, 0u);
    int32_t has = 0;
    ASSERT_EQ(Element_HasAttributeNSW(deepest, xfdl.c_str(), u"compute", &has), 0);
    EXPECT_EQ(has, -1);
    VQSObject_ReleaseRef(deepest);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(value);
    VQSObject_ReleaseRef(name);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
