// Nodes a program keeps past its form's end: many forms read, a node or several of each
// kept, and the forms and the nodes let go in every order (the form destroyed first, the
// nodes first, all of them shuffled; nodes from the forms API and from the DOM API, a
// node deep in an option, a node of a subtree taken out of the form, a node of the data
// instance, the data model's instance object). When its last reference goes, everything of
// a form is freed: the heap in use comes back to where it stood before the forms, within a
// small constant per form. And every kept form node or instance object used once its
// document has ended is refused by name, never read from freed memory (the program is run under the address checker
// too, where the heap's count tells nothing and only the refusals are checked).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BindModel.h"
#include "Instance.h"
#include "formnodes_fixture.h"
#include "held_nodes.h"
#include "internal/pooled_objects.h"
#include "platform/instrumented.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"

using namespace nctest;

namespace {

constexpr bool kHeapTells = tb::platform::kHeapInUseTells;

// A form with a data model: its instance's data, a page of items, one with a compute, and
// `more` fields besides.
std::string form_text(int more) {
    std::string fields;
    for (int i = 0; i < more; ++i)
        fields += "<field sid=\"F" + std::to_string(i) + "\"><value>" + std::to_string(i) + "</value></field>\n";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\" xmlns:xfdl=\"" + kXfdl65 + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>Leave</title></formid>\n"
           "<bindmodel><instances><instance id=\"data\"><data xmlns=\"\"><a>1</a><b>2</b></data></instance>"
           "</instances></bindmodel></global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"><label>Page 1</label></global>\n"
           "<label sid=\"TITLE\"><value>Request for leave</value></label>\n"
           "<field sid=\"NAME\"><value>Ada</value></field>\n"
           "<field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value></field>\n"
           "<button sid=\"SUBMIT\"><type>submit</type><url>http://localhost/</url></button>\n" +
           fields + "</page></XFDL>\n";
}

// What a program keeps of a form, and how it got it.
enum class Kind {
    FormNode,       // an item's form node (ZFLDereference), with a reference of its own
    DomOfFormNode,  // an item's DOM element, from its form node (OMUtils_ConvertToNode)
    DomFromDom,     // an item's DOM element, found by walking the DOM from the root element
    TextOfValue,    // the text node of an item's value: a node deep in the tree
    RemovedSubtree, // a node of an item taken out of the page (Node_RemoveChild)
    InstanceNode,   // an element of the data instance's data
    ModelInstance,  // the data model's instance object (BindModel_GetInstanceByID)
};

// Whether a kind of node keeps its document alive: every DOM node does; a form node and
// the data model's instance object do not.
bool keeps_document(Kind k) { return k != Kind::FormNode && k != Kind::ModelInstance; }

// The DOM node name each kind of DOM node answers while it is held.
const char *dom_name(Kind k) {
    switch (k) {
    case Kind::DomOfFormNode: return "field";
    case Kind::DomFromDom: return "label";
    case Kind::TextOfValue: return "#text";
    case Kind::RemovedSubtree: return "type";
    case Kind::InstanceNode: return "a";
    case Kind::FormNode:
    case Kind::ModelInstance: break;
    }
    return "";
}

// The element of that local name below `from` (a new reference), or null: a DOM walk.
VQSObject element_named(VQSObject from, const std::string &local) {
    return nctest::first_element_below(from, [&](VQSObject e) {
        TBWChar *name = nullptr;
        Node_GetLocalNameW(e, &name);
        const bool match = narrow(name) == local;
        cp_freeW(name);
        return match;
    });
}

struct Handle {
    Kind kind;
    VQSObject object = nullptr;
};

// One form and what is kept of it.
struct Kept {
    VQSObject root = nullptr; // null once destroyed
    std::vector<Handle> handles;
    int domHeld = 0; // DOM nodes still held: each keeps the document
    // The document lives while the form does, or while a DOM node of it is held.
    bool document_alive() const { return root || domHeld > 0; }
};

// What went wrong, the first few of it.
struct Faults {
    std::string text;
    int count = 0;
    void add(const std::string &what) {
        if (++count <= 5) text += what + "\n";
    }
};

// Takes a node of the kind from the form (null when it could not).
VQSObject take(VQSObject root, Kind kind) {
    if (kind == Kind::FormNode) {
        VQSObject item = ZFLDereference(root, "PAGE1.NAME", 0, ZFL_REFERENCE_ITEM);
        return item && VQSObject_AddRef(item) == 0 ? item : nullptr;
    }
    if (kind == Kind::DomOfFormNode) {
        Ref dom = dom_of(ZFLDereference(root, "PAGE1.DAYS", 0, ZFL_REFERENCE_ITEM));
        return std::exchange(dom.o, nullptr);
    }
    Ref top = dom_of(root);
    if (!top.o) return nullptr;
    switch (kind) {
    case Kind::DomFromDom: return element_by_sid(top, u"TITLE");
    case Kind::TextOfValue: {
        Ref value(value_element(top, u"NAME"));
        VQSObject text = nullptr;
        if (value.o) Node_GetFirstChild(value, &text);
        return text;
    }
    case Kind::RemovedSubtree: {
        Ref button(element_by_sid(top, u"SUBMIT")), page, removed;
        if (!button.o || Node_GetParentNode(button, page.out()) != 0 || !page.o ||
            Node_RemoveChild(page, button, removed.out()) != 0 || !removed.o)
            return nullptr;
        return element_named(removed, "type");
    }
    case Kind::InstanceNode: return element_named(top, "a");
    case Kind::ModelInstance: {
        Ref model;
        VQSObject instance = nullptr;
        if (VQSObject_QueryInterfaceW(top, u"com.Tamberly.bindmodel.BindModel", model.out()) == 0 && model.o)
            BindModel_GetInstanceByIDW(model, u"data", &instance);
        return instance;
    }
    default: return nullptr;
    }
}

// Uses a held node: a form node answers its identifier while its document lives and is
// refused by name once it has ended (118 over the 107 that found the node's form gone); the
// instance object writes its data while the document lives and is refused with 107 after;
// a DOM node, which keeps its document, answers its name.
void use(const Kept &k, const Handle &h, Faults &faults) {
    ZEClearError(0);
    if (h.kind == Kind::ModelInstance) {
        void *memory = nullptr;
        VQSObject pool = DPOpenMem(&memory, 0, "wb");
        const int32_t st = pool ? Instance_WriteToPool(h.object, pool, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr)
                                : -2;
        if (pool) DPClose(&pool);
        zt_free(memory);
        const bool refused = find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS) != nullptr;
        const LastError e = last_error();
        if (k.document_alive() ? st != 0 : st != -1 || !refused)
            faults.add("the instance object " + std::string(k.document_alive() ? "of a live" : "of an ended") +
                       " document answered " + std::to_string(st) + ", message " + std::to_string(e.message) + " \"" +
                       e.text + "\"");
        return;
    }
    if (h.kind == Kind::FormNode) {
        TBWChar *id = nullptr;
        const int32_t st = ZFLGetIdentifierW(h.object, &id);
        const std::string got = narrow(id);
        cp_freeW(id);
        const bool refusedFirst = find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS) != nullptr;
        const LastError e = last_error();
        if (k.document_alive()) {
            if (st != 0 || got != "NAME") faults.add("a live form node answered " + std::to_string(st) + " " + got);
        } else if (st != -1 || id || e.message != TB_MSG_CALL_FAILED ||
                   e.text.find("ZFLGetIdentifier: the node's form was destroyed (ZFLDestroy)") == std::string::npos ||
                   !refusedFirst) {
            faults.add("a form node of an ended document answered " + std::to_string(st) + " \"" + got + "\", message " +
                       std::to_string(e.message) + " \"" + e.text + "\"");
        }
        return;
    }
    TBWChar *name = nullptr;
    const int32_t st = Node_GetNodeNameW(h.object, &name);
    const std::string got = narrow(name);
    cp_freeW(name);
    if (st != 0 || got != dom_name(h.kind)) faults.add("a held DOM node answered " + std::to_string(st) + " " + got);
    ZEClearError(0);
}

void release(Kept &k, size_t i, Faults &faults) {
    Handle &h = k.handles[i];
    if (!h.object) return;
    use(k, h, faults);
    VQSObject_ReleaseRef(h.object);
    h.object = nullptr;
    if (keeps_document(h.kind)) --k.domHeld;
}

void destroy(Kept &k, Faults &faults) {
    if (!k.root) return;
    if (ZFLDestroy(k.root) != 0) faults.add("ZFLDestroy failed");
    k.root = nullptr;
    for (const Handle &h : k.handles)
        if (h.object) use(k, h, faults);
}

enum class Order {
    FormFirst,  // each form destroyed as soon as its nodes are taken; the nodes let go later
    NodesFirst, // the nodes let go first, then the forms
    Shuffled,   // every form's destroy and every node's release in a random order
};

struct Row {
    const char *name;
    Order order;
    std::vector<Kind> kinds;
    int moreFields = 0; // the form's size
};

// Reads `forms` forms, keeps the row's nodes of each and lets go of everything in the
// row's order.
void run(const Row &row, int forms, Faults &faults, uint32_t seed) {
    const std::string text = form_text(row.moreFields);
    std::vector<Kept> kept(static_cast<size_t>(forms));
    for (Kept &k : kept) {
        k.root = ZFLReadFormFromString(text.c_str(), 0);
        if (!k.root) {
            faults.add("a form was not read: " + last_error().text);
            continue;
        }
        for (Kind kind : row.kinds) {
            VQSObject o = take(k.root, kind);
            if (!o) faults.add("a node was not found: " + last_error().text);
            k.handles.push_back({kind, o});
            if (o && keeps_document(kind)) ++k.domHeld;
        }
        if (row.order == Order::FormFirst) destroy(k, faults);
    }
    switch (row.order) {
    case Order::FormFirst:
        for (Kept &k : kept)
            for (size_t i = 0; i < k.handles.size(); ++i) release(k, i, faults);
        break;
    case Order::NodesFirst:
        for (Kept &k : kept) {
            for (size_t i = 0; i < k.handles.size(); ++i) release(k, i, faults);
            destroy(k, faults);
        }
        break;
    case Order::Shuffled: {
        // (form, step): step 0 destroys the form, step i + 1 lets go of its node i.
        std::vector<std::pair<size_t, size_t>> steps;
        for (size_t f = 0; f < kept.size(); ++f)
            for (size_t s = 0; s <= kept[f].handles.size(); ++s) steps.emplace_back(f, s);
        std::shuffle(steps.begin(), steps.end(), std::mt19937(seed));
        for (auto [f, s] : steps) {
            if (s == 0) destroy(kept[f], faults);
            else release(kept[f], s - 1, faults);
        }
        break;
    }
    }
}

size_t heap_in_use() { return tb::platform::heap_in_use(); }

const Row kRows[] = {
    {"the form destroyed first, then its DOM node let go", Order::FormFirst, {Kind::DomOfFormNode}},
    {"the nodes let go first, then the form", Order::NodesFirst, {Kind::DomOfFormNode, Kind::FormNode}},
    {"every form's destroy and node releases shuffled",
     Order::Shuffled,
     {Kind::FormNode, Kind::DomOfFormNode, Kind::DomFromDom, Kind::TextOfValue, Kind::RemovedSubtree,
      Kind::InstanceNode, Kind::ModelInstance}},
    {"a node deep in an option", Order::FormFirst, {Kind::TextOfValue}},
    {"a node of a subtree taken out of the form", Order::FormFirst, {Kind::RemovedSubtree}},
    {"a node of the data instance", Order::FormFirst, {Kind::InstanceNode}},
    {"a DOM node found through the DOM", Order::FormFirst, {Kind::DomFromDom}},
    {"a form node kept by the forms API", Order::FormFirst, {Kind::FormNode}},
    {"a form node and a DOM node, the form destroyed between them", Order::FormFirst,
     {Kind::FormNode, Kind::DomFromDom}},
    {"a DOM node of a form of 60 more fields", Order::FormFirst, {Kind::DomOfFormNode}, 60},
    {"the data model's instance object and a DOM node, the form destroyed between them", Order::FormFirst,
     {Kind::ModelInstance, Kind::InstanceNode}},
};

// Memory that serves later forms follows the most forms alive at once: a class's pool
// keeps up to kPooledObjectsMost ended objects (each form makes at least one object of each
// class it uses, so a run of as many forms fills every pool its forms use), and the core
// keeps its mutex records for later use. So every row first runs as many forms as its
// measured run keeps alive at once, and what the measured run leaves beyond that is what
// the forms left. Where a form is destroyed before its nodes go, its document outlives it
// and the measured run keeps more documents alive at once than the first run did: memory
// kept per document for later documents (as the node tables once were) shows too.
constexpr int kFillingForms = tb::core::kPooledObjectsMost;
constexpr int kMoreDocuments = 2048;
// What a form may leave once all of it is released: nothing of its own but the stamp its
// node table leaves for a later table (64 bytes, kept for the most documents alive at
// once), whatever the form's size. A form's retired node table took some 2 kB.
constexpr size_t kLeftPerForm = 64;
// Where the heap's count says nothing (the address checker), the runs are short: only the
// refusals and the checker's own verdict count there.
constexpr int kCheckedForms = 200;

class KeptNodes : public ::testing::TestWithParam<size_t> {};

TEST_P(KeptNodes, AFormIsAllFreedWithItsLastReference) {
    const Row &row = kRows[GetParam()];
    SCOPED_TRACE(row.name);
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Faults faults;
    if (!kHeapTells) {
        run(row, kCheckedForms, faults, seed);
        EXPECT_EQ(faults.count, 0) << faults.text;
        return;
    }
    const int measured = kFillingForms + (row.order == Order::FormFirst ? kMoreDocuments : 0);
    run(row, kFillingForms, faults, seed);
    const size_t before = heap_in_use();
    run(row, measured, faults, seed + 1);
    const size_t after = heap_in_use();
    EXPECT_EQ(faults.count, 0) << faults.text;
    const size_t left = after > before ? after - before : 0;
    std::printf("%s: %d forms left %zu bytes\n", row.name, measured, left);
    EXPECT_LE(left, kLeftPerForm * measured) << measured << " forms left " << left << " bytes, " << left / measured
                                             << " a form";
}

INSTANTIATE_TEST_SUITE_P(Orders, KeptNodes, ::testing::Range(size_t{0}, std::size(kRows)));

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
