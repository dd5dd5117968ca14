// Form nodes coming and going, with the system started: the module entry, creating nodes
// by kind and placement, destroying nodes and whole forms (their events, signature locks,
// the document's release), passivation and deletion of form nodes, the form-level record,
// cached results, stand-alone nodes of detached DOM nodes, and the signature stand-in that
// every read calls. The module's internal helpers are reached through a copy of them
// linked into this program; the methods through the C functions, as any caller.
#include "formnodes_fixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "Document.h"
#include "GenericInterface.h"
#include "Node.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formmodel/owned.h"
#include "signature_lock.h"
#include "formnode/node.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/entry.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_lists.h"

using namespace nctest;
namespace nc = tb::nodecompat;

namespace {

std::string g_logDir;

// ---- small helpers ----

using Ref = tb::formmodel::OwnedRef;

std::string take(TBWChar *text) {
    std::string out = text ? narrow(text) : "<null>";
    cp_freeW(text);
    return out;
}

std::string a(const char16_t *text) { return narrow(text); }

// The element a form node wraps (no reference): the first word of its record.
VQSObject element_of(VQSObject formNode) {
    void *data = nullptr;
    if (VQSObject_GetDataW(formNode, u"com.vexo.xfdl.DOMformNodeP", &data) != 0 || !data) return nullptr;
    return *static_cast<VQSObject *>(data);
}

nc::DOMformNodePData *record_of(VQSObject formNode) {
    void *data = nullptr;
    if (VQSObject_GetDataW(formNode, u"com.vexo.xfdl.DOMformNodeP", &data) != 0) return nullptr;
    return static_cast<nc::DOMformNodePData *>(data);
}

// The element children of `element`, in order (references the caller releases).
std::vector<VQSObject> element_children(VQSObject element) {
    std::vector<VQSObject> out;
    VQSObject child = nullptr;
    Node_GetFirstChild(element, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        if (type == 1) out.push_back(child);
        else VQSObject_ReleaseRef(child);
        child = next;
    }
    return out;
}

std::string sid_of(VQSObject element) {
    TBWChar *sid = nullptr;
    Element_GetAttributeW(element, u"sid", &sid);
    std::string s = take(sid);
    return s == "<null>" ? "" : s;
}

// "name" or "name[sid]" of one element.
std::string label(VQSObject element) {
    TBWChar *name = nullptr;
    Node_GetNodeNameW(element, &name);
    std::string out = take(name);
    std::string sid = sid_of(element);
    return sid.empty() ? out : out + "[" + sid + "]";
}

// The labels of an element's element children, space-separated.
std::string outline(VQSObject element) {
    std::string out;
    for (VQSObject child : element_children(element)) {
        out += (out.empty() ? "" : " ") + label(child);
        VQSObject_ReleaseRef(child);
    }
    return out;
}

// The element at a dotted path from the root: each step names a child by its sid or, when
// no child has that sid, by its local name. "" is the root. A reference the caller releases.
VQSObject element_at(VQSObject root, const std::string &path) {
    VQSObject_AddRef(root);
    VQSObject current = root;
    size_t start = 0;
    while (current && start < path.size()) {
        size_t dot = path.find('.', start);
        std::string step = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        start = dot == std::string::npos ? path.size() : dot + 1;
        VQSObject found = nullptr;
        std::vector<VQSObject> children = element_children(current);
        for (VQSObject c : children)
            if (!found && sid_of(c) == step) found = c;
        for (VQSObject c : children) {
            TBWChar *local = nullptr;
            Node_GetLocalNameW(c, &local);
            std::string name = take(local);
            if (!found && name == step) found = c;
        }
        for (VQSObject c : children)
            if (c != found) VQSObject_ReleaseRef(c);
        VQSObject_ReleaseRef(current);
        current = found;
    }
    return current;
}

// The form node of the element at `path` (owned by its element).
VQSObject node_at(const Form &form, const std::string &path) {
    Ref element(element_at(form.root, path));
    VQSObject node = nullptr;
    if (element) OMUtils_ConvertToFormNodeP(element, &node);
    return node;
}

// A form whose XFDL namespace is bound to a prefix only, with an empty option and an item
// without options of its own.
std::string prefixed_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<xfdl:XFDL xmlns:xfdl=\"") + kXfdl65 + "\" xmlns:my=\"urn:example:mine\">\n"
           "   <xfdl:globalpage sid=\"global\"><xfdl:global sid=\"global\"/></xfdl:globalpage>\n"
           "   <xfdl:page sid=\"PAGE1\">\n"
           "      <xfdl:global sid=\"global\"/>\n"
           "      <xfdl:field sid=\"NAME\"><xfdl:value>Ada</xfdl:value><xfdl:format/></xfdl:field>\n"
           "      <xfdl:field sid=\"EMPTY\"/>\n"
           "   </xfdl:page>\n"
           "</xfdl:XFDL>\n";
}

// The sample form with an item without options.
std::string default_form() {
    std::string form = sample_form();
    std::string anchor = "      <button sid=\"SUBMIT\">";
    form.insert(form.find(anchor), "      <field sid=\"EMPTY\"/>\n");
    return form;
}

// The program's debug log, messages only.
std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    DIR *d = opendir(g_logDir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".log") continue;
        std::ifstream f(g_logDir + "/" + name);
        std::string line;
        while (std::getline(f, line)) {
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            if (second != std::string::npos) out.push_back(line.substr(second + 1));
        }
    }
    closedir(d);
    return out;
}

bool logged_since(size_t before, const std::string &text) {
    std::vector<std::string> lines = log_lines();
    for (size_t i = before; i < lines.size(); ++i)
        if (lines[i] == text) return true;
    return false;
}

// Objects whose delete listener has run.
std::set<VQSObject> g_deleted;
TBStatus note_deleted(VQSObject object) {
    g_deleted.insert(object);
    return 0;
}
void watch_deletion(VQSObject object) { ASSERT_EQ(VQSObject_RegisterDeleteListenerW(object, &note_deleted, 0, 0), 0); }

// ---- events ----

// What the listeners heard: "<what the listener watches>:<event>".
std::vector<std::string> g_heard;
std::vector<std::pair<VQSObject, std::string>> g_listenerNames;

int16_t hear(VQSObject listener, VQSObject event) {
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    for (auto &[l, name] : g_listenerNames)
        if (l == listener) g_heard.push_back(name + ":" + std::to_string(type));
    return 0;
}

// Listens on `object` for the destruction events; the listener is released at the end.
struct Listening {
    std::vector<VQSObject> listeners;
    void on(VQSObject object, const std::string &name) {
        VQSObject l = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(VQXListener_SetObjectProcW(l, reinterpret_cast<VQSProc>(&hear), 658), 0);
        for (uint32_t type : {24102u, 24108u, 24109u, 24110u}) ASSERT_EQ(GIRegisterListener(object, l, type, 0), 0);
        g_listenerNames.emplace_back(l, name);
        listeners.push_back(l);
    }
    ~Listening() {
        for (VQSObject l : listeners) VQSObject_ReleaseRef(l);
        g_listenerNames.clear();
        g_heard.clear();
    }
};

// The navigation methods ZFLDestroy asks are part of the class: without them it cannot run.
bool navigation_present(VQSObject node) {
    clear_errors();
    VQSObject top = ZFLGetTopNode(node);
    clear_errors();
    return top != nullptr;
}

// ---- the module entry ----

int find_module(dl_phdr_info *info, size_t, void *data) {
    const char *name = info->dlpi_name;
    size_t n = name ? std::strlen(name) : 0;
    if (n >= 14 && std::strcmp(name + n - 14, "nodecompat.vqx") == 0) *static_cast<std::string *>(data) = name;
    return 0;
}

TEST(NodeCompatEntry, ASecondInitialisationRegistersNothingAgainAndAnswersSuccess) {
    std::string path;
    dl_iterate_phdr(&find_module, &path);
    ASSERT_FALSE(path.empty()) << "the system loaded the module";
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<int16_t (*)(VQSObject, VQSObject)>(dlsym(module, "C_ExtensionInit"));
    ASSERT_NE(init, nullptr);
    clear_errors();
    EXPECT_EQ(init(nullptr, VQSGetGlobalVQXW()), 0);
    EXPECT_TRUE(thread_errors().empty());
    for (auto [name, version] : {std::pair{u"com.vexo.xfdl.DOMformNodeP", 0x01000300u},
                                 std::pair{u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u},
                                 std::pair{u"com.vexo.xfdl.formNodeP", 0x01060300u}}) {
        uint32_t found = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(name, &found), 0) << a(name);
        EXPECT_EQ(found, version) << a(name);
    }
    dlclose(module);
}

TEST(NodeCompatEntry, TheStartupListenerIgnoresOtherEventsAndRefusesMissingArguments) {
    Ref listener(VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0));
    Ref event(VQSCreateEventW(listener, nullptr, 77));
    ASSERT_NE(event.o, nullptr);
    clear_errors();
    EXPECT_EQ(NodeCompat_ListenerOnStartup(listener, event), 0);
    EXPECT_TRUE(thread_errors().empty());
    EXPECT_EQ(NodeCompat_ListenerOnStartup(listener, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 2647), nullptr);
    clear_errors();
}

// ---- ZFLCreateNode ----

struct CreateCase {
    const char *form;    // "default" or "prefixed"
    const char *start;   // path of the node the call is made on
    int16_t placement;
    const char16_t *type, *literal, *compute, *identifier;
    uint32_t kind;       // the new node's kind
    const char *name;    // its qualified name
    const char *parent;  // path of its parent
    const char *after;   // the parent's element children afterwards
};

const CreateCase kCreateCases[] = {
    // A page's child is an item named by its type, with the identifier as "sid".
    {"default", "PAGE1", 1, u"field", nullptr, nullptr, u"FIELD1", 3, "field", "PAGE1",
     "global[global] label[TITLE] field[NAME] field[DAYS] field[EMPTY] button[SUBMIT] field[FIELD1]"},
    {"prefixed", "PAGE1", 1, u"field", nullptr, nullptr, u"FIELD1", 3, "xfdl:field", "PAGE1",
     "xfdl:global[global] xfdl:field[NAME] xfdl:field[EMPTY] xfdl:field[FIELD1]"},
    // Siblings of pages and items; after the last item the new one is appended.
    {"default", "PAGE1.SUBMIT", 2, u"label", nullptr, nullptr, u"L2", 3, "label", "PAGE1",
     "global[global] label[TITLE] field[NAME] field[DAYS] field[EMPTY] button[SUBMIT] label[L2]"},
    {"default", "PAGE1.NAME", 2, u"label", nullptr, nullptr, u"L2", 3, "label", "PAGE1",
     "global[global] label[TITLE] field[NAME] label[L2] field[DAYS] field[EMPTY] button[SUBMIT]"},
    {"default", "PAGE1.NAME", 3, u"label", nullptr, nullptr, u"L2", 3, "label", "PAGE1",
     "global[global] label[TITLE] label[L2] field[NAME] field[DAYS] field[EMPTY] button[SUBMIT]"},
    {"default", "PAGE1", 2, u"page", nullptr, nullptr, u"PAGE2", 2, "page", "", "globalpage[global] page[PAGE1] page[PAGE2]"},
    {"default", "", 1, u"globalpage", nullptr, nullptr, u"G2", 2, "globalpage", "",
     "globalpage[global] page[PAGE1] globalpage[G2]"},
    // An item's child is an option named by the identifier, its literal as its text.
    {"default", "PAGE1.NAME", 1, nullptr, u"x < y", nullptr, u"size", 4, "size", "PAGE1.NAME", "focused mouseover itemprevious itemnext value size"},
    {"default", "PAGE1.NAME", 5, nullptr, nullptr, nullptr, u"size", 4, "size", "PAGE1.NAME", "size focused mouseover itemprevious itemnext value"},
    {"default", "PAGE1.EMPTY", 5, nullptr, nullptr, nullptr, u"value", 4, "value", "PAGE1.EMPTY", "value focused mouseover itemprevious itemnext"},
    {"prefixed", "PAGE1.EMPTY", 5, nullptr, nullptr, nullptr, u"value", 4, "xfdl:value", "PAGE1.EMPTY", "xfdl:value xfdl:focused xfdl:mouseover xfdl:itemprevious xfdl:itemnext"},
    {"prefixed", "PAGE1.NAME.format", 5, nullptr, nullptr, nullptr, nullptr, 5, "xfdl:ae", "PAGE1.NAME.format", "xfdl:ae"},
    {"default", "PAGE1.NAME.value", 2, nullptr, nullptr, nullptr, u"format", 4, "format", "PAGE1.NAME", "focused mouseover itemprevious itemnext value format"},
    // Below an option: arguments, "ae" when unnamed.
    {"default", "PAGE1.NAME.value", 1, nullptr, nullptr, nullptr, nullptr, 5, "ae", "PAGE1.NAME.value", "ae"},
    {"default", "PAGE1.NAME.value", 1, nullptr, u"1", u"2 + 3", u"arg", 5, "arg", "PAGE1.NAME.value", "arg"},
    // A name with a prefix bound elsewhere keeps its prefix and namespace.
    {"prefixed", "PAGE1.NAME", 1, nullptr, nullptr, nullptr, u"my:note", 4, "my:note", "PAGE1.NAME",
     "xfdl:value xfdl:focused xfdl:mouseover xfdl:itemnext xfdl:itemprevious xfdl:format my:note"},
};

std::string form_bytes(const char *which) {
    return std::string(which) == "prefixed" ? prefixed_form() : default_form();
}

// The controlled options that reading made go before an item's last child when that is an
// option (a compact item); an item's "itemprevious" is made when the walk reaches it, its
// "itemnext" when it reaches the next item.
TEST(NodeCompatCreateNode, MakesTheKindAndNameTheNodeAndPlacementCallFor) {
    for (const CreateCase &c : kCreateCases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.start + " placement " + std::to_string(c.placement));
        Form form;
        ASSERT_TRUE(read_form(form_bytes(c.form), form));
        VQSObject start = node_at(form, c.start);
        ASSERT_NE(start, nullptr);
        VQSObject made = nullptr;
        clear_errors();
        ASSERT_EQ(ZFLCreateNodeW(start, c.placement, c.type, c.literal, c.compute, c.identifier, &made), 0);
        ASSERT_NE(made, nullptr);
        VQSObject element = element_of(made);
        ASSERT_NE(element, nullptr);
        uint32_t kind = 0;
        Element_GetXFDLType(element, &kind);
        EXPECT_EQ(kind, c.kind);
        TBWChar *name = nullptr;
        Node_GetNodeNameW(element, &name);
        EXPECT_EQ(take(name), c.name);
        TBWChar *uri = nullptr;
        Node_GetNamespaceURIW(element, &uri);
        EXPECT_EQ(take(uri), std::string(c.name).rfind("my:", 0) == 0 ? "urn:example:mine" : kXfdl65);
        Ref parent(element_at(form.root, c.parent));
        EXPECT_EQ(outline(parent), c.after);
        if (c.kind <= 3) {
            EXPECT_EQ(sid_of(element), narrow(c.identifier));
        } else {
            TBWChar *text = nullptr;
            Node_GetTextContentW(element, &text);
            std::string content = take(text);
            EXPECT_EQ(content == "<null>" ? "" : content, narrow(c.literal));
            TBWChar *compute = nullptr;
            Element_GetAttributeW(element, u"compute", &compute);
            std::string got = take(compute);
            EXPECT_EQ(got == "<null>" ? "" : got, narrow(c.compute));
        }
        VQSObject again = nullptr;
        OMUtils_ConvertToFormNodeP(element, &again);
        EXPECT_EQ(again, made) << "one form node per element";
    }
}

struct RefusedCase {
    const char *start;
    int16_t placement;
    const char16_t *type, *literal, *compute, *identifier;
    const char *why;
};

const RefusedCase kRefusedCases[] = {
    {"", 2, u"page", nullptr, nullptr, u"P2", "a sibling of the form"},
    {"", 3, u"page", nullptr, nullptr, u"P2", "a sibling of the form"},
    {"", 1, u"field", nullptr, nullptr, u"P2", "a page of another type"},
    {"PAGE1", 1, u"field", u"text", nullptr, u"F", "an item with a literal"},
    {"PAGE1", 1, u"field", nullptr, u"1 + 1", u"F", "an item with a compute"},
    {"PAGE1", 4, u"field", nullptr, nullptr, u"F", "placement 4"},
    {"PAGE1", 6, u"field", nullptr, nullptr, u"F", "an unknown placement"},
    {"PAGE1.NAME", 1, u"field", nullptr, nullptr, u"size", "an option with a type"},
};

TEST(NodeCompatCreateNode, RefusesWhatTheNodeCannotHoldAndLeavesTheFormAsItWas) {
    for (const RefusedCase &c : kRefusedCases) {
        SCOPED_TRACE(c.why);
        Form form;
        ASSERT_TRUE(read_form(default_form(), form));
        VQSObject start = node_at(form, c.start);
        ASSERT_NE(start, nullptr);
        Ref page(element_at(form.root, "PAGE1")), item(element_at(form.root, "PAGE1.NAME"));
        std::string before = outline(form.root) + "|" + outline(page) + "|" + outline(item);
        VQSObject made = reinterpret_cast<VQSObject>(&form);
        clear_errors();
        EXPECT_EQ(ZFLCreateNodeW(start, c.placement, c.type, c.literal, c.compute, c.identifier, &made), -1);
        EXPECT_EQ(made, nullptr);
        std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *r = find_error(errors, 118, 1889);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, 32);
        EXPECT_EQ(r->cause, 0);
        EXPECT_EQ(outline(form.root) + "|" + outline(page) + "|" + outline(item), before);
    }
    clear_errors();
}

// ---- ZFLDestroy ----

TEST(NodeCompatDestroy, AnItemTellsTheFormThePageAndItselfThenLeavesThePage) {
    Form form;
    ASSERT_TRUE(read_form(default_form(), form));
    VQSObject item = node_at(form, "PAGE1.NAME");
    ASSERT_TRUE(navigation_present(item)) << "the class cannot name a node's top node";
    Listening listening;
    listening.on(form.node, "form");
    listening.on(node_at(form, "PAGE1"), "page");
    listening.on(item, "item");
    listening.on(node_at(form, "PAGE1.DAYS"), "other item");
    ASSERT_EQ(ZFLDestroy(item), 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"form:24110", "page:24109", "item:24108"}));
    Ref page(element_at(form.root, "PAGE1"));
    EXPECT_EQ(outline(page), "global[global] label[TITLE] field[DAYS] field[EMPTY] button[SUBMIT]");
}

// A form root without its form-level record is no node of a form to remove: nothing is
// told and nothing changes.
TEST(NodeCompatDestroy, ARootWithoutTheFormLevelRecordStays) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    ASSERT_TRUE(navigation_present(form.node)) << "the class cannot name a node's top node";
    Listening listening;
    listening.on(form.node, "form");
    clear_errors();
    EXPECT_EQ(ZFLDestroy(form.node), -1);
    std::vector<ErrorRec> errors = thread_errors();
    const ErrorRec *r = find_error(errors, 118, 1929);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cause, 0);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(element_of(form.node), form.root);
    EXPECT_EQ(outline(form.root), "globalpage[global] page[PAGE1]");
    clear_errors();
}

TEST(NodeCompatDestroy, ANodeLockedBySignatureOrWithALockedNodeBelowStays) {
    std::string signed_form = default_form();
    signed_form.insert(signed_form.find("   </page>"), "      <signature sid=\"SIG\"/>\n");
    for (const char *locked : {"PAGE1.NAME", "PAGE1.NAME.value"}) {
        SCOPED_TRACE(locked);
        Form form;
        ASSERT_TRUE(read_form(signed_form, form));
        Ref element(element_at(form.root, locked));
        lock_by_first_signature(element);
        VQSObject item = node_at(form, "PAGE1.NAME");
        ASSERT_TRUE(navigation_present(item)) << "the class cannot name a node's top node";
        Listening listening;
        listening.on(form.node, "form");
        listening.on(item, "item");
        clear_errors();
        EXPECT_EQ(ZFLDestroy(item), -1);
        std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *r = find_error(errors, 13549, 12472);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, 8);
        EXPECT_TRUE(g_heard.empty());
        Ref page(element_at(form.root, "PAGE1"));
        EXPECT_NE(outline(page).find("field[NAME]"), std::string::npos);
    }
    clear_errors();
}

// The form: its root's form node carries the form-level record, whose document reference
// is the last one unless a caller holds another.
TEST(NodeCompatDestroy, TheFormReleasesItsDocumentAndSaysWhetherItWasTheLastHolder) {
    for (bool extraHolder : {false, true}) {
        SCOPED_TRACE(extraHolder ? "another holder" : "the record alone");
        Form form;
        ASSERT_TRUE(read_form(sample_form(), form));
        ASSERT_TRUE(navigation_present(form.node)) << "the class cannot name a node's top node";
        nc::FormGlobal *record = nullptr;
        ASSERT_EQ(nc::get_global(form.node, &record), 0);
        ASSERT_NE(record, nullptr);
        nc::FormGlobal *again = nullptr;
        ASSERT_EQ(nc::get_global(form.node, &again), 0);
        EXPECT_EQ(again, record) << "one record per form";
        VQSObject document = record->document;
        watch_deletion(document);
        Ref holder;
        if (extraHolder) Node_GetOwnerDocument(form.root, holder.out());
        VQSObject root = form.root;
        form.root = nullptr;
        VQSObject_ReleaseRef(root);
        g_deleted.clear();
        Listening listening;
        listening.on(form.node, "form");
        size_t before = log_lines().size();
        ASSERT_EQ(ZFLDestroy(form.node), 0);
        EXPECT_EQ(g_heard, (std::vector<std::string>{"form:24110", "form:24108", "form:24102"}));
        if (extraHolder) {
            EXPECT_TRUE(logged_since(before, "-------- ZFLDestroy() FAILED. Ref count is 2 (should be 1). --------"));
            EXPECT_EQ(g_deleted.count(document), 0u) << "the other holder keeps the document";
            holder.reset();
        } else {
            EXPECT_TRUE(
                logged_since(before, "-------- ZFLDestroy() potentially successful (external refcount is 0). --------"));
        }
        EXPECT_EQ(g_deleted.count(document), 1u);
    }
}

// ---- passivation and deletion ----

TEST(NodeCompatPassivation, APassivatedNodeHoldsNothingOfItsForm) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Ref element(element_at(form.root, "PAGE1.NAME"));
    VQSObject item = node_at(form, "PAGE1.NAME");
    nc::DOMformNodePData *data = record_of(item);
    ASSERT_NE(data, nullptr);
    // Cached results of two groups, as the getters leave them.
    data->refCode = 0x2005;
    data->cacheMask |= nc::kCacheLiteral | nc::kCacheInfo;
    ASSERT_EQ(VQSObject_SetDataW(item, u"ZFLGetLiteral_returnPtrW", cp_strdupW(u"Ada")), 0);
    ASSERT_EQ(VQSObject_SetDataW(item, u"ZFLGetLiteral_returnPtrA", cp_strdupA("Ada")), 0);
    ASSERT_EQ(VQSObject_SetDataW(item, u"DOMformNodeP_ZFLGetInfo_type", cp_strdupW(u"field")), 0);
    ASSERT_EQ(VQSObject_DeleteObjectW(item), 0);
    EXPECT_EQ(data->element, nullptr);
    EXPECT_EQ(data->refCode, 0);
    EXPECT_EQ(data->cacheMask, 0u);
    for (const char16_t *name : {u"ZFLGetLiteral_returnPtrW", u"ZFLGetLiteral_returnPtrA", u"DOMformNodeP_ZFLGetInfo_type"}) {
        void *value = nullptr;
        int32_t st = VQSObject_GetDataW(item, name, &value);
        EXPECT_TRUE(st == 150 || (st == 0 && !value)) << a(name);
    }
    VQSObject held = nullptr;
    ASSERT_EQ(Node_GetUserDataW(element, u"formNodeP", &held), 0);
    EXPECT_EQ(held, nullptr);
    // Asked for its element, the detached node names the DOM method it could not call.
    int32_t transient = 0;
    clear_errors();
    EXPECT_EQ(nc::is_transient(item, &transient), -1);
    std::vector<ErrorRec> errors = thread_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].location, 119944);
    EXPECT_EQ(errors[0].message, 107);
    EXPECT_EQ(errors[1].location, 11675);
    EXPECT_EQ(errors[1].message, 118);
    clear_errors();
    // The element gets a form node again on request.
    VQSObject fresh = node_at(form, "PAGE1.NAME");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(element_of(fresh), element.o);
}

// A form whose caller never destroys it: when its root's form node goes, the document
// goes with it instead of living on for the record's reference.
TEST(NodeCompatPassivation, PassivatingTheRootReleasesItsFormsDocument) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    nc::FormGlobal *record = nullptr;
    ASSERT_EQ(nc::get_global(form.node, &record), 0);
    VQSObject document = record->document;
    watch_deletion(document);
    VQSObject root = form.root;
    form.root = nullptr;
    VQSObject_ReleaseRef(root);
    g_deleted.clear();
    EXPECT_EQ(g_deleted.count(document), 0u) << "the record keeps the document";
    ASSERT_EQ(VQSObject_DeleteObjectW(form.node), 0);
    EXPECT_EQ(g_deleted.count(document), 1u);
}

// Only a root is given the form-level record, and the node says so: its end frees the
// record (and gives the document back), every other node's end has none to look for.
TEST(NodeCompatPassivation, OnlyTheRootCarriesTheFormLevelRecordAndItsEndFreesIt) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject item = node_at(form, "PAGE1.NAME");
    ASSERT_NE(record_of(item), nullptr);
    EXPECT_FALSE(record_of(item)->hasGlobal);
    nc::FormGlobal *record = nullptr, *again = nullptr;
    ASSERT_EQ(nc::get_global(form.node, &record), 0);
    ASSERT_EQ(nc::get_global(form.node, &again), 0);
    EXPECT_EQ(again, record);
    nc::DOMformNodePData *rootData = record_of(form.node);
    ASSERT_NE(rootData, nullptr);
    EXPECT_TRUE(rootData->hasGlobal);
    VQSObject document = record->document;
    watch_deletion(document);
    VQSObject root = form.root;
    form.root = nullptr;
    VQSObject_ReleaseRef(root);
    g_deleted.clear();
    ASSERT_EQ(VQSObject_DeleteObjectW(form.node), 0);
    EXPECT_EQ(g_deleted.count(document), 1u);
    EXPECT_FALSE(rootData->hasGlobal);
    void *left = nullptr;
    int32_t st = VQSObject_GetDataW(form.node, u"formNodeP_global", &left);
    EXPECT_TRUE(st == 150 || (st == 0 && !left));
}

// ---- cached results ----

TEST(NodeCompatCachedResults, AnUnchangedValueKeepsItsPointerAndANewOneReplacesIt) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject item = node_at(form, "PAGE1.NAME");
    const char16_t *name = u"DOMformNodeP_ZFLGetLiteral_return";
    record_of(item)->cacheMask |= nc::kCacheLiteral;
    char16_t *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(nc::cache_result_string(item, name, cp_strdupW(u"Ada"), &first, 1), 0);
    ASSERT_EQ(nc::cache_result_string(item, name, cp_strdupW(u"Ada"), &second, 1), 0);
    EXPECT_EQ(second, first);
    ASSERT_EQ(nc::cache_result_string(item, name, cp_strdupW(u"Grace"), &third, 1), 0);
    EXPECT_NE(third, first);
    EXPECT_EQ(a(third), "Grace");
    void *stored = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(item, name, &stored), 0);
    EXPECT_EQ(stored, third) << "the new value is the stored one";
    nc::DOMformNodePData *data = record_of(item);
    ASSERT_EQ(nc::cleanup_cached_data(item, data, -1), 0);
    EXPECT_EQ(data->cacheMask, 0u);
    ASSERT_EQ(VQSObject_GetDataW(item, name, &stored), 0);
    EXPECT_EQ(stored, nullptr);
}

// The test program's own object-data store and wide-string free come before the API
// library's and pass every call on to them; a store under `g_failStoreName` fails instead,
// and while `g_recordFrees` is set the blocks freed are noted.
const char16_t *g_failStoreName = nullptr;
bool g_recordFrees = false;
std::set<void *> g_freed;

} // namespace

extern "C" int32_t VQSObject_SetDataW(VQSObject object, const TBWChar *name, void *data) {
    using Store = int32_t (*)(VQSObject, const TBWChar *, void *);
    static const auto real = reinterpret_cast<Store>(dlsym(RTLD_NEXT, "VQSObject_SetDataW"));
    if (g_failStoreName && name && std::u16string_view(name) == g_failStoreName) return 108;
    return real(object, name, data);
}

extern "C" void cp_freeW(void *block) {
    using Free = void (*)(void *);
    static const auto real = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "cp_freeW"));
    if (g_recordFrees && block) g_freed.insert(block);
    real(block);
}

namespace {

// A store that fails keeps the value stored before: the old text stays stored and
// readable, the new one is freed and nothing is handed out.
TEST(NodeCompatCachedResults, AFailedStoreKeepsTheOldValue) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject item = node_at(form, "PAGE1.NAME");
    const char16_t *name = u"DOMformNodeP_ZFLGetLiteral_return";
    record_of(item)->cacheMask |= nc::kCacheLiteral;
    char16_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(nc::cache_result_string(item, name, cp_strdupW(u"Ada"), &first, 1), 0);
    char16_t *fresh = cp_strdupW(u"Grace");
    g_freed.clear();
    g_recordFrees = true;
    g_failStoreName = name;
    const int32_t st = nc::cache_result_string(item, name, fresh, &second, 1);
    g_failStoreName = nullptr;
    g_recordFrees = false;
    EXPECT_NE(st, 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(g_freed.count(first), 0u) << "the stored text was freed";
    EXPECT_EQ(g_freed.count(fresh), 1u) << "the text that could not be stored is freed";
    void *stored = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(item, name, &stored), 0);
    EXPECT_EQ(stored, first);
    if (g_freed.count(first) == 0) {
        EXPECT_EQ(a(first), "Ada");
    }
    ASSERT_EQ(nc::cleanup_cached_data(item, record_of(item), -1), 0);
    clear_errors();
}

// ---- stand-alone nodes of detached DOM nodes ----

TEST(NodeCompatDetached, OneStandAloneNodePerReferenceWithTheLatestLiteral) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Ref document;
    Node_GetOwnerDocument(form.root, document.out());
    auto detached = [&](const char16_t *text) {
        VQSObject element = nullptr;
        Document_CreateElementNSW(document, u"http://www.tamberly.example/XFDL/6.5", u"value", &element);
        Ref content, appended;
        Document_CreateTextNodeW(document, text, content.out());
        Node_AppendChild(element, content, appended.out());
        return element;
    };
    Ref first(detached(u"one")), second(detached(u"two")), text;
    Document_CreateTextNodeW(document, u"loose", text.out());
    VQSObject a1 = nullptr, a2 = nullptr, a3 = nullptr, b = nullptr;
    ASSERT_EQ(nc::convert_detached_node(first, u"instance.value", &a1), 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(a1, u"com.vexo.xfdl.formNodeP"), 0);
    TBWChar *literal = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(a1, &literal), 0);
    EXPECT_EQ(narrow(literal), "one");
    ASSERT_EQ(nc::convert_detached_node(second, u"instance.value", &a2), 0);
    EXPECT_EQ(a2, a1);
    ASSERT_EQ(ZFLGetLiteralW(a1, &literal), 0);
    EXPECT_EQ(narrow(literal), "two");
    char *narrowLiteral = nullptr;
    ASSERT_EQ(ZFLGetLiteral(a1, &narrowLiteral), 0);
    EXPECT_STREQ(narrowLiteral, "two");
    ASSERT_EQ(nc::convert_detached_node(text, u"instance.value", &a3), 0);
    EXPECT_EQ(a3, a1);
    ASSERT_EQ(ZFLGetLiteralW(a1, &literal), 0);
    EXPECT_EQ(literal, nullptr) << "a node other than an element has no literal";
    ASSERT_EQ(nc::convert_detached_node(first, u"other", &b), 0);
    EXPECT_NE(b, a1);
    // The document owns them: they end with it.
    watch_deletion(a1);
    watch_deletion(b);
    g_deleted.clear();
    first.reset();
    second.reset();
    text.reset();
    document.reset();
    VQSObject root = form.root;
    form.root = nullptr;
    VQSObject_ReleaseRef(root);
    EXPECT_EQ(g_deleted.count(a1), 1u);
    EXPECT_EQ(g_deleted.count(b), 1u);
}

TEST(NodeCompatDetached, TheStandAloneNodeKeepsItsOwnLiteral) {
    Ref node(VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0));
    ASSERT_NE(node.o, nullptr);
    ASSERT_EQ(ZFLSetLiteral(node, "caf\xc3\xa9"), 0);
    TBWChar *wide = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    ASSERT_EQ(ZFLSetLiteralW(node, nullptr), 0);
    ASSERT_EQ(ZFLGetLiteralW(node, &wide), 0);
    EXPECT_EQ(wide, nullptr);
}

// ---- helpers of the other areas ----

TEST(NodeCompatHelpers, TheNearestXFDLNamespaceIsTheNodesOrAnAncestors) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    Ref document;
    Node_GetOwnerDocument(form.root, document.out());
    Ref item(element_at(form.root, "PAGE1.NAME")), foreign, appended, lone;
    Document_CreateElementNSW(document, u"urn:example:mine", u"my:note", foreign.out());
    Node_AppendChild(item, foreign, appended.out());
    Document_CreateElementNSW(document, u"urn:example:mine", u"my:lone", lone.out());
    struct {
        VQSObject element;
        const char *expected;
    } cases[] = {{form.root, kXfdl65}, {item, kXfdl65}, {foreign, kXfdl65}, {lone, "<null>"}};
    for (auto &c : cases) {
        char16_t *uri = nullptr;
        ASSERT_EQ(nc::find_nearest_xfdl_namespace(c.element, &uri), 0);
        EXPECT_EQ(take(uri), c.expected);
    }
}

TEST(NodeCompatHelpers, ThePoolChainCallbackClosesEachPool) {
    ZULList *list = ZULCreateHashW(0, &nc::free_pool_chain, &ZULStringKeyHashW);
    ASSERT_NE(list, nullptr);
    VQSObject pools[] = {make_pool("one"), make_pool("two")};
    g_deleted.clear();
    for (VQSObject p : pools) watch_deletion(p);
    ASSERT_EQ(ZULSetByKeyW(list, 0, u"one", 0, reinterpret_cast<intptr_t>(pools[0]), nullptr), 0);
    ASSERT_EQ(ZULSetByKeyW(list, 0, u"two", 0, reinterpret_cast<intptr_t>(pools[1]), nullptr), 0);
    ASSERT_EQ(ZULDestroyList(list, 0), 0);
    for (VQSObject p : pools) EXPECT_EQ(g_deleted.count(p), 1u);
}

// ---- the signature stand-in ----

std::string with_signatures(int count) {
    std::string form = sample_form();
    std::string items;
    for (int i = 1; i <= count; ++i) items += "      <signature sid=\"S" + std::to_string(i) + "\"/>\n";
    form.insert(form.find("   </page>"), items);
    return form;
}

// Signature items that hold no signature bytes are no signatures: the read's verification
// empties their entries, and verifying all finds nothing to rate.
TEST(NodeCompatSignatures, VerifyingAllDropsSignatureItemsWithoutSignatureBytes) {
    for (int count : {0, 2}) {
        SCOPED_TRACE(count);
        Form form;
        ASSERT_TRUE(read_form(with_signatures(count), form)) << "every read verifies through the form node";
        // The read asked this form node through its interface, not the object model's stand-in.
        EXPECT_EQ(VQSObject_IsInstanceOfW(form.node, u"com.vexo.xfdl.formNodeP"), 0);
        Ref document;
        Node_GetOwnerDocument(form.root, document.out());
        void *raw = nullptr;
        ASSERT_EQ(FormModel_GetGlobals(document, &raw), 0);
        auto *globals = static_cast<TBFormGlobals *>(raw);
        ASSERT_NE(globals, nullptr);
        for (int i = 0; i < globals->signatureCount; ++i) EXPECT_EQ(globals->signatures[i].reference, nullptr);
        int16_t summary = 99;
        ASSERT_EQ(ZFLVerifyAllSignaturesAndLock(node_at(form, "PAGE1.NAME"), 0, 0, &summary), 0);
        EXPECT_EQ(summary, 0);
    }
}

TEST(NodeCompatSignatures, VerifyingAllRefusesFlagsOtherThanYesOrNo) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    struct {
        int16_t report, lock;
        bool summary;
    } cases[] = {{1, 0, true}, {0, 2, true}, {-2, -1, true}, {0, 0, false}};
    for (auto &c : cases) {
        int16_t summary = 99;
        clear_errors();
        EXPECT_EQ(ZFLVerifyAllSignaturesAndLock(form.node, c.report, c.lock, c.summary ? &summary : nullptr), -1);
        // A flag is refused by the implementation; a null summary by the C function itself.
        EXPECT_NE(find_error(thread_errors(), 107, c.summary ? 2172 : formNodeP_ID_ZFLVerifyAllSignaturesAndLock),
                  nullptr);
        if (c.summary) {
            EXPECT_EQ(summary, -1);
        }
    }
    clear_errors();
}

} // namespace

int main(int argc, char **argv) {
    // The debug log is switched on for this program in a folder of its own: the program
    // runs itself again with the folder named, so the log sees it when it loads.
    if (const char *dir = getenv("TB_LIFECYCLE_LOG_DIR")) {
        g_logDir = dir;
    } else {
        char made[] = "/tmp/nc_lifecycle_log_XXXXXX";
        if (mkdtemp(made)) {
            std::ofstream(std::string(made) + "/Tamberly.qvl").flush();
            setenv("TB_LIFECYCLE_LOG_DIR", made, 1);
            setenv("TAMBERLY_LOG_DIR", made, 1);
            execv("/proc/self/exe", argv);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    int result = RUN_ALL_TESTS();
    if (!g_logDir.empty()) std::system(("rm -rf '" + g_logDir + "'").c_str());
    return result;
}
