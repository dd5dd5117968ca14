// A page of 1,000, 10,000 and 100,000 items built one by one through ZFLCreateNode, as a
// program builds a form: each new field appended as the page's last child under a sid of its
// own; and the same page built of elements put in with Node_AppendChildWithWS, which lays
// each out by whether the page holds text (a question that costs the same however many
// children the page has). Each new item's sid is checked against the page's items (by the form nodes, and by
// the rule of names where the element is placed), so the cost of one insertion is the cost
// of those checks; the build of the whole page grows with the items only as fast as they do.
// The form is read from a pool and given its page before each build, and ended after it,
// outside the time.
//
// Beside it, the value of every field of a page of 1,000, 10,000 and 100,000 fields set one
// by one through ZFLSetLiteralW, as a program fills a form: each set passes the DOM's check
// that the text holds only characters XML can carry, so the pair with the tree before that
// check (the same program over its modules, TAMBERLY_INI naming its build's configuration)
// shows what the check costs.
//
// And the cheap calls a program makes most, over a form of 25,000 fields (100,000 nodes:
// each field's element, its sid, its value's element and text): every value read through
// ZFLGetLiteral, every sid through ZFLGetAttribute, the whole form walked as a DOM
// (Node_GetFirstChild and Node_GetNextSibling) and as form nodes (ZFLGetChildren and
// ZFLGetNext). Each call passes the frame's argument checks and does little else, so the
// pair with the tree before those checks (the same program over its API library and
// modules) shows what they cost.
//
// And two DOM calls that take objects after their first, on the same page: every field
// compared with its neighbour through Node_IsSameNode, and the page's last field moved before
// its first through Node_InsertBefore, as many times as the page has fields. Each object
// argument after the first is tested for its interface as the first is, so the pair with the
// tree before that test (the same program over its API library and modules) shows what the
// test costs on a call that does little else, and on one that changes the tree.
//
// And a data instance built node by node, as a program fills a form's data: n elements of
// no namespace, each with a short text set while it is in no tree, appended one by one to
// the instance's root with Node_AppendChildWithWS (each laid out at the end of the root),
// in a form of one page and in a form that holds the data model and no page; and the
// form's first save to a file after that build (ZFLWriteForm, which marks what is written,
// the data model's instance marking among it). The form is read from a pool before each
// build and ended after it, outside the time; the save's build is outside its time.
//
// And the calls through which names and namespace declarations enter a tree, on the same
// page: new elements and attributes of a namespace made through Document_CreateElementNS
// and Document_CreateAttributeNS, every field given an attribute (without a namespace, and
// of one) through Element_SetAttributeNS, a prefix declared on
// every field through Element_SetAttributeNS and through ZFLAddNamespace. The DOM's
// mutation layer judges each name and declaration by the reserved names of XML with
// namespaces before it changes anything, so the pair with the tree before those checks
// (the same program over its API library and modules) shows what they cost.
//
// And the same attributes set through Element_SetAttributeNS on a form built in memory
// (ZFLCreateForm, then n fields made with ZFLCreateNode, each with a value), as a program
// that builds a form and then sets attributes through the DOM: each set is a change of the
// tree that the document's event system dispatches, so the pair shows what the dispatch of
// one attribute's change costs. The 100,000-field rows with TB_BENCH_LARGE=1.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "bench_support.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using benchsupport::form_pool;
using benchsupport::manager_or_skip;
using benchsupport::object_model_manager;

const std::string kForm = "<?xml version=\"1.0\"?><XFDL xmlns=\"" TB_NAMESPACE_BASE_URI
                          "/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"/>"
                          "</globalpage></XFDL>";

// A new page "PAGE1" of the form (kept by the form), or null.
VQSObject page_of(VQSObject formNode) {
    VQSObject page = nullptr;
    if (ZFLCreateNodeW(formNode, PLACE_LAST_CHILD, u"page", nullptr, nullptr, u"PAGE1", &page) != 0) return nullptr;
    return page;
}

// The page's items made one by one, each the last child (apart, so that a profiler can
// count the build alone): `way` 0 through ZFLCreateNode, 1 as elements of the form's
// namespace with their sid (Document_CreateElementNS, Element_SetAttributeNS) put in with
// Node_AppendChildWithWS, which lays each out at the end of the page.
[[gnu::noinline]] bool build_page_once(VQSObject page, int items, int way) {
    TB_BENCH_COUNT_CALL();
    std::u16string sid;
    VQSObject pageElement = nullptr, document = nullptr;
    TBWChar *ns = nullptr;
    if (way == 1 && (OMUtils_ConvertToNode(page, &pageElement) != 0 || !pageElement ||
                     Node_GetOwnerDocument(pageElement, &document) != 0 || !document ||
                     Node_GetNamespaceURIW(pageElement, &ns) != 0))
        return false;
    bool made = true;
    for (int i = 0; i < items && made; ++i) {
        const std::string number = std::to_string(i);
        sid.assign(u"FIELD").append(number.begin(), number.end());
        if (way == 0) {
            VQSObject item = nullptr;
            made = ZFLCreateNodeW(page, PLACE_LAST_CHILD, u"field", nullptr, nullptr, sid.c_str(), &item) == 0 && item;
            continue;
        }
        VQSObject element = nullptr, appended = nullptr;
        made = Document_CreateElementNSW(document, ns, u"field", &element) == 0 && element &&
               Element_SetAttributeNSW(element, nullptr, u"sid", sid.c_str()) == 0 &&
               Node_AppendChildWithWS(pageElement, element, 0, &appended) == 0 && appended;
        if (element) VQSObject_ReleaseRef(element);
        if (appended) VQSObject_ReleaseRef(appended);
    }
    cp_freeW(ns);
    if (document) VQSObject_ReleaseRef(document);
    if (pageElement) VQSObject_ReleaseRef(pageElement);
    return made;
}

void BM_CreateItems(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_create");
    if (!manager) return;
    VQSObject pool = form_pool(kForm);
    const int items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject root = benchsupport::read_root(manager, pool, 0x2);
        VQSObject formNode = nullptr;
        if (root) OMUtils_ConvertToFormNodeP(root, &formNode);
        VQSObject page = formNode ? page_of(formNode) : nullptr;
        if (!page) {
            state.SkipWithError("the form was not read");
            if (root) VQSObject_ReleaseRef(root);
            break;
        }
        state.ResumeTiming();
        const bool made = build_page_once(page, items, static_cast<int>(state.range(1)));
        state.PauseTiming();
        VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("an item was not made");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// A form of one page of `items` fields, each with a short value.
std::string form_of_fields(int items) {
    std::string out = "<?xml version=\"1.0\"?><XFDL xmlns=\"" TB_NAMESPACE_BASE_URI
                      "/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"/>"
                      "</globalpage><page sid=\"PAGE1\"><global sid=\"global\"/>";
    for (int i = 0; i < items; ++i) out += "<field sid=\"F" + std::to_string(i) + "\"><value>v</value></field>";
    return out + "</page></XFDL>";
}

// Sets every value to the text (apart, so that a profiler can count this part alone).
[[gnu::noinline]] bool set_every_value(const std::vector<VQSObject> &values, const char16_t *text) {
    bool set = true;
    for (VQSObject v : values)
        if (ZFLSetLiteralW(v, text) != 0) set = false;
    return set;
}

void BM_SetValues(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_set_values");
    if (!manager) return;
    const int items = static_cast<int>(state.range(0));
    VQSObject pool = form_pool(form_of_fields(items));
    VQSObject root = benchsupport::read_root(manager, pool, 0x2);
    VQSObject formNode = nullptr;
    if (root) OMUtils_ConvertToFormNodeP(root, &formNode);
    std::vector<VQSObject> values;
    for (int i = 0; formNode && i < items; ++i) {
        const std::string ref = "PAGE1.F" + std::to_string(i) + ".value";
        if (VQSObject v = ZFLDereference(formNode, ref.c_str(), 0, 0x10000)) values.push_back(v);
    }
    if (static_cast<int>(values.size()) != items) {
        state.SkipWithError("the form was not read");
        if (root) VQSObject_ReleaseRef(root);
        if (pool) DPClose(&pool);
        VQSObject_ReleaseRef(manager);
        return;
    }
    // Two texts of a typed name's length in turn, so that every set changes its value.
    const std::u16string texts[2] = {u"Ada Lovelace, 12 St James's Square, London SW1Y 4JH",
                                     u"Charles Babbage, 1 Dorset Street, Marylebone, London W1U"};
    int turn = 0;
    bool set = true;
    for (auto _ : state) {
        if (!set_every_value(values, texts[turn ^= 1].c_str())) set = false;
    }
    if (!set) state.SkipWithError("a value was not set");
    state.SetItemsProcessed(state.iterations() * items);
    VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The DOM element of the page PAGE1 of a form of `items` fields, and its field elements in
// order; the caller releases the element, the fields and the root.
struct PageOfFields {
    VQSObject manager = nullptr, pool = nullptr, root = nullptr, page = nullptr;
    std::vector<VQSObject> fields;
    explicit PageOfFields(int items) : manager(object_model_manager("tb_bench_arguments")) {
        if (!manager) return;
        pool = form_pool(form_of_fields(items));
        root = benchsupport::read_root(manager, pool, 0x2);
        VQSObject formNode = nullptr;
        if (root) OMUtils_ConvertToFormNodeP(root, &formNode);
        VQSObject pageNode = formNode ? ZFLDereference(formNode, "PAGE1", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE) : nullptr;
        if (!pageNode || OMUtils_ConvertToNode(pageNode, &page) != 0) return;
        VQSObject child = nullptr;
        Node_GetFirstChild(page, &child);
        while (child) {
            uint16_t type = 0;
            Node_GetNodeType(child, &type);
            if (type == 1) fields.push_back(child);
            VQSObject next = nullptr;
            Node_GetNextSibling(child, &next);
            if (type != 1) VQSObject_ReleaseRef(child);
            child = next;
        }
    }
    ~PageOfFields() {
        for (VQSObject f : fields) VQSObject_ReleaseRef(f);
        if (page) VQSObject_ReleaseRef(page);
        if (root) VQSObject_ReleaseRef(root);
        if (pool) DPClose(&pool);
        if (manager) VQSObject_ReleaseRef(manager);
    }
    // The page's items: its global item and its fields.
    bool ready(int items) const { return page && static_cast<int>(fields.size()) == items + 1; }
};

// How many fields compare as the same node as their neighbour (none should); apart, so that
// a profiler can count this part alone.
[[gnu::noinline]] int32_t compare_neighbours(const std::vector<VQSObject> &fields) {
    int32_t same = -1, alike = 0;
    for (size_t i = 1; i < fields.size(); ++i) {
        Node_IsSameNode(fields[i], fields[i - 1], &same);
        alike += same == 0;
    }
    return alike;
}

void BM_CompareNodes(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    PageOfFields p(items);
    if (!p.ready(items)) {
        state.SkipWithError("the form was not read");
        return;
    }
    int32_t alike = 0;
    for (auto _ : state) alike += compare_neighbours(p.fields);
    if (alike) state.SkipWithError("two neighbours compared as one node");
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_MoveItems(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    PageOfFields p(items);
    if (!p.ready(items)) {
        state.SkipWithError("the form was not read");
        return;
    }
    bool moved = true;
    for (auto _ : state) {
        for (int i = 0; i < items && moved; ++i) {
            // The last field goes before the first, behind the page's global item.
            VQSObject global = nullptr, first = nullptr, last = nullptr, out = nullptr;
            Node_GetFirstChild(p.page, &global);
            if (global) Node_GetNextSibling(global, &first);
            Node_GetLastChild(p.page, &last);
            moved = first && last && Node_InsertBefore(p.page, last, first, &out) == 0 && out;
            for (VQSObject x : {global, first, last, out})
                if (x) VQSObject_ReleaseRef(x);
        }
    }
    if (!moved) state.SkipWithError("an item was not moved");
    state.SetItemsProcessed(state.iterations() * items);
}

// A form of `items` fields read once for the calls' benchmarks: its form node, and each
// field's value node and field node in order.
struct ReadForm {
    VQSObject manager = nullptr, pool = nullptr, root = nullptr, formNode = nullptr;
    std::vector<VQSObject> values, items;
    explicit ReadForm(int count) : manager(object_model_manager("tb_bench_calls")) {
        if (!manager) return;
        pool = form_pool(form_of_fields(count));
        root = benchsupport::read_root(manager, pool, 0x2);
        if (root) OMUtils_ConvertToFormNodeP(root, &formNode);
        for (int i = 0; formNode && i < count; ++i) {
            const std::string ref = "PAGE1.F" + std::to_string(i);
            VQSObject item = ZFLDereference(formNode, ref.c_str(), 0, ZFL_REFERENCE_ITEM);
            VQSObject value = ZFLDereference(formNode, (ref + ".value").c_str(), 0, 0x10000);
            if (!item || !value) break;
            items.push_back(item);
            values.push_back(value);
        }
    }
    ~ReadForm() {
        if (root) VQSObject_ReleaseRef(root);
        if (pool) DPClose(&pool);
        if (manager) VQSObject_ReleaseRef(manager);
    }
    bool ready(int count) const { return static_cast<int>(values.size()) == count; }
};

constexpr int kCallFields = 25000;

// The length of every value (apart, so that a profiler can count this part alone).
[[gnu::noinline]] size_t read_every_value(const std::vector<VQSObject> &values) {
    size_t length = 0;
    for (VQSObject v : values) {
        char *text = nullptr;
        if (ZFLGetLiteral(v, &text) != 0 || !text) return 0;
        length += std::char_traits<char>::length(text);
    }
    return length;
}

void BM_GetLiterals(benchmark::State &state) {
    ReadForm f(kCallFields);
    if (!f.ready(kCallFields)) {
        state.SkipWithError("the form was not read");
        return;
    }
    size_t length = 0;
    for (auto _ : state) length += read_every_value(f.values);
    if (length == 0) state.SkipWithError("a value was not read");
    state.SetItemsProcessed(state.iterations() * kCallFields);
}

// The length of every item's sid.
[[gnu::noinline]] size_t read_every_sid(const std::vector<VQSObject> &items) {
    size_t length = 0;
    for (VQSObject item : items) {
        char *sid = nullptr;
        if (ZFLGetAttribute(item, nullptr, "sid", &sid) != 0 || !sid) return 0;
        length += std::char_traits<char>::length(sid);
        cp_freeA(sid);
    }
    return length;
}

void BM_GetAttributes(benchmark::State &state) {
    ReadForm f(kCallFields);
    if (!f.ready(kCallFields)) {
        state.SkipWithError("the form was not read");
        return;
    }
    size_t length = 0;
    for (auto _ : state) length += read_every_sid(f.items);
    if (length == 0) state.SkipWithError("a sid was not read");
    state.SetItemsProcessed(state.iterations() * kCallFields);
}

// The nodes of the document under `top`, walked in document order by first child and next
// sibling (an explicit stack of the ancestors' next steps, each node released once passed).
[[gnu::noinline]] size_t walk_dom(VQSObject top) {
    size_t nodes = 0;
    std::vector<VQSObject> ancestors;
    VQSObject node = nullptr;
    Node_GetFirstChild(top, &node);
    while (node) {
        ++nodes;
        VQSObject child = nullptr;
        Node_GetFirstChild(node, &child);
        if (child) {
            ancestors.push_back(node);
            node = child;
            continue;
        }
        for (;;) {
            VQSObject next = nullptr;
            Node_GetNextSibling(node, &next);
            VQSObject_ReleaseRef(node);
            if (next) {
                node = next;
                break;
            }
            if (ancestors.empty()) {
                node = nullptr;
                break;
            }
            node = ancestors.back();
            ancestors.pop_back();
        }
    }
    return nodes;
}

void BM_DomWalk(benchmark::State &state) {
    ReadForm f(kCallFields);
    if (!f.ready(kCallFields)) {
        state.SkipWithError("the form was not read");
        return;
    }
    size_t nodes = 0;
    for (auto _ : state) nodes = walk_dom(f.root);
    if (nodes < static_cast<size_t>(3 * kCallFields)) state.SkipWithError("the walk missed nodes");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes));
}

// The form nodes under `top`, in document order by ZFLGetChildren and ZFLGetNext (which
// hand out nodes the form keeps).
[[gnu::noinline]] size_t walk_form_nodes(VQSObject top) {
    size_t nodes = 0;
    std::vector<VQSObject> ancestors;
    VQSObject node = ZFLGetChildren(top);
    while (node) {
        ++nodes;
        if (VQSObject child = ZFLGetChildren(node)) {
            ancestors.push_back(node);
            node = child;
            continue;
        }
        while (node && !(node = ZFLGetNext(node)) && !ancestors.empty()) {
            node = ancestors.back();
            ancestors.pop_back();
        }
    }
    return nodes;
}

void BM_FormNodeWalk(benchmark::State &state) {
    ReadForm f(kCallFields);
    if (!f.ready(kCallFields)) {
        state.SkipWithError("the form was not read");
        return;
    }
    size_t nodes = 0;
    for (auto _ : state) nodes = walk_form_nodes(f.formNode);
    if (nodes < static_cast<size_t>(2 * kCallFields)) state.SkipWithError("the walk missed nodes");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes));
}

// ---- a data instance built node by node ----

// A 6.5 form whose data model holds the instance "data" with an empty root of no namespace,
// with one page of a field or no page at all.
std::string form_with_instance(bool page) {
    return std::string("<?xml version=\"1.0\"?><XFDL xmlns=\"" TB_NAMESPACE_BASE_URI
                       "/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\">"
                       "<bindmodel><instances><instance id=\"data\"><data xmlns=\"\"></data></instance></instances>"
                       "</bindmodel></global></globalpage>") +
           (page ? "<page sid=\"PAGE1\"><global sid=\"global\"/><field sid=\"NAME\"><value>Ada</value></field></page>"
                 : "") +
           "</XFDL>";
}

// The first child element of `parent` (a new reference), or null.
VQSObject first_element(VQSObject parent) {
    VQSObject child = nullptr;
    return Node_GetFirstChildByType(parent, 1, &child) == 0 ? child : nullptr;
}

// A read form with the instance's root element, held until the form ends.
struct InstanceForm {
    VQSObject root = nullptr, formNode = nullptr, data = nullptr, document = nullptr;
    InstanceForm(VQSObject manager, VQSObject pool) {
        root = benchsupport::read_root(manager, pool, 0x2);
        if (!root || OMUtils_ConvertToFormNodeP(root, &formNode) != 0 || !formNode) return;
        VQSObject at = nullptr;
        if (Element_GetSingleByReferenceW(root, u"XFDL", u"global.global.bindmodel", 0, nullptr, &at) != 0 || !at) return;
        for (int depth = 0; depth < 3 && at; ++depth) { // instances, instance, data
            VQSObject next = first_element(at);
            VQSObject_ReleaseRef(at);
            at = next;
        }
        data = at;
        if (data && Node_GetOwnerDocument(data, &document) != 0) document = nullptr;
    }
    ~InstanceForm() {
        for (VQSObject o : {data, document, root})
            if (o) VQSObject_ReleaseRef(o);
    }
    bool ready() const { return data && document && formNode; }
};

// The instance's `nodes` elements made and appended one by one (apart, so that a profiler can
// count the build alone).
[[gnu::noinline]] bool build_instance_once(const InstanceForm &f, int nodes) {
    TB_BENCH_COUNT_CALL();
    bool made = true;
    std::u16string text;
    for (int i = 0; i < nodes && made; ++i) {
        const std::string number = std::to_string(i);
        text.assign(u"v").append(number.begin(), number.end());
        VQSObject element = nullptr, appended = nullptr;
        made = Document_CreateElementNSW(f.document, nullptr, u"row", &element) == 0 && element &&
               Element_SetXFDLValueW(element, text.c_str()) == 0 &&
               Node_AppendChildWithWS(f.data, element, 0, &appended) == 0 && appended;
        if (element) VQSObject_ReleaseRef(element);
        if (appended) VQSObject_ReleaseRef(appended);
    }
    return made;
}

// The form's first save to a file (apart, so that a profiler can count the save alone).
[[gnu::noinline]] bool save_built_once(const InstanceForm &f, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(f.formNode, path.c_str(), nullptr, 0) == 0;
}

// Range 0: the instance's nodes; 1: a page (1) or none (0); 2: the build (0) or the first
// save after it (1) timed.
void BM_BuildInstance(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_instance");
    if (!manager) return;
    VQSObject pool = form_pool(form_with_instance(state.range(1) != 0));
    const int nodes = static_cast<int>(state.range(0));
    const bool save = state.range(2) != 0;
    const std::string path = "/tmp/tb_bench_instance_" + std::to_string(::getpid()) + ".xfdl";
    for (auto _ : state) {
        state.PauseTiming();
        auto *f = new InstanceForm(manager, pool);
        bool done = f->ready() && (!save || build_instance_once(*f, nodes));
        if (done) {
            state.ResumeTiming();
            done = save ? save_built_once(*f, path) : build_instance_once(*f, nodes);
            state.PauseTiming();
        }
        delete f;
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError(save ? "the form was not saved" : "the instance was not built");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * nodes);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// ---- names and declarations entering the tree ----

constexpr const char *kBenchNs = "urn:tamberly:bench";
constexpr const char *kXmlnsNs = "http://www.w3.org/2000/xmlns/";

// Makes `count` elements (`attributes` false) or attributes of the namespace kBenchNs, each
// released at once; how many were made. Apart, so that a profiler can count this part alone.
[[gnu::noinline]] int make_named_nodes(VQSObject document, int count, bool attributes) {
    TB_BENCH_COUNT_CALL();
    int made = 0;
    for (int i = 0; i < count; ++i) {
        VQSObject node = nullptr;
        const int32_t st = attributes ? Document_CreateAttributeNS(document, kBenchNs, "b:note", &node)
                                      : Document_CreateElementNS(document, kBenchNs, "b:thing", &node);
        if (st == 0 && node) ++made;
        if (node) VQSObject_ReleaseRef(node);
    }
    return made;
}

void BM_DomCreateNamed(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    const bool attributes = state.range(1) != 0;
    PageOfFields p(1);
    VQSObject document = nullptr;
    if (!p.ready(1) || Node_GetOwnerDocument(p.page, &document) != 0 || !document) {
        state.SkipWithError("the form was not read");
        return;
    }
    bool made = true;
    for (auto _ : state)
        if (make_named_nodes(document, items, attributes) != items) made = false;
    if (!made) state.SkipWithError("a node was not made");
    state.SetItemsProcessed(state.iterations() * items);
    VQSObject_ReleaseRef(document);
}

// What each element of the page is given: an attribute without a namespace, one of a
// namespace, or the declaration of a prefix (each through Element_SetAttributeNS).
enum SetKind : int64_t { kPlainAttribute = 0, kNamespacedAttribute = 1, kDeclaration = 2 };

// Sets the kind's attribute of every field to the value; whether every call answered 0.
[[gnu::noinline]] bool set_every_attribute(const std::vector<VQSObject> &fields, int64_t kind, const char *value) {
    TB_BENCH_COUNT_CALL();
    bool set = true;
    for (VQSObject f : fields) {
        const int32_t st = kind == kPlainAttribute      ? Element_SetAttributeNS(f, nullptr, "note", value)
                           : kind == kNamespacedAttribute ? Element_SetAttributeNS(f, kBenchNs, "b:note", value)
                                                         : Element_SetAttributeNS(f, kXmlnsNs, "xmlns:b", value);
        if (st != 0) set = false;
    }
    return set;
}

void BM_DomSetAttributes(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    PageOfFields p(items);
    if (!p.ready(items)) {
        state.SkipWithError("the form was not read");
        return;
    }
    // Two values in turn, so that every set changes the attribute (a declaration's value is
    // a namespace).
    const char *values[2] = {"urn:tamberly:bench:one", "urn:tamberly:bench:two"};
    int turn = 0;
    bool set = true;
    for (auto _ : state)
        if (!set_every_attribute(p.fields, state.range(1), values[turn ^= 1])) set = false;
    if (!set) state.SkipWithError("an attribute was not set");
    state.SetItemsProcessed(state.iterations() * items);
}

// A form built in memory: ZFLCreateForm, then `items` fields made one by one as the page's
// last children, each with a value; the fields' elements (new references).
struct BuiltFields {
    VQSObject manager = nullptr, form = nullptr;
    std::vector<VQSObject> fields;
    explicit BuiltFields(int items) : manager(object_model_manager("tb_bench_built_attributes")) {
        if (!manager || ZFLCreateForm("6.5", "PAGE1", &form) != 0 || !form) return;
        VQSObject page = nullptr;
        for (VQSObject c = ZFLGetChildren(form); c; c = ZFLGetNext(c)) page = c;
        if (!page) return;
        for (int i = 0; i < items; ++i) {
            VQSObject item = nullptr, value = nullptr, element = nullptr;
            const std::string sid = "F" + std::to_string(i);
            if (ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, sid.c_str(), &item) != 0 || !item ||
                ZFLCreateNode(item, PLACE_LAST_CHILD, nullptr, "v", nullptr, "value", &value) != 0 ||
                OMUtils_ConvertToNode(item, &element) != 0 || !element)
                return;
            fields.push_back(element);
        }
    }
    ~BuiltFields() {
        for (VQSObject f : fields) VQSObject_ReleaseRef(f);
        if (form) ZFLDestroy(form);
        if (manager) VQSObject_ReleaseRef(manager);
    }
    bool ready(int items) const { return static_cast<int>(fields.size()) == items; }
};

void BM_DomSetAttributesBuilt(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    BuiltFields b(items);
    if (!b.ready(items)) {
        state.SkipWithError("the form was not built");
        return;
    }
    const char *values[2] = {"urn:tamberly:bench:one", "urn:tamberly:bench:two"};
    int turn = 0;
    bool set = true;
    for (auto _ : state)
        if (!set_every_attribute(b.fields, state.range(1), values[turn ^= 1])) set = false;
    if (!set) state.SkipWithError("an attribute was not set");
    state.SetItemsProcessed(state.iterations() * items);
}

// Declares the prefix "b" for the namespace on every item; whether every call answered 0.
[[gnu::noinline]] bool add_every_namespace(const std::vector<VQSObject> &items, const char *uri) {
    TB_BENCH_COUNT_CALL();
    bool added = true;
    for (VQSObject item : items)
        if (ZFLAddNamespace(item, uri, "b") != 0) added = false;
    return added;
}

void BM_AddNamespaces(benchmark::State &state) {
    const int items = static_cast<int>(state.range(0));
    ReadForm f(items);
    if (!f.ready(items)) {
        state.SkipWithError("the form was not read");
        return;
    }
    const char *uris[2] = {"urn:tamberly:bench:one", "urn:tamberly:bench:two"};
    int turn = 0;
    bool added = true;
    for (auto _ : state)
        if (!add_every_namespace(f.items, uris[turn ^= 1])) added = false;
    if (!added) state.SkipWithError("a namespace was not declared");
    state.SetItemsProcessed(state.iterations() * items);
}

} // namespace

BENCHMARK(BM_BuildInstance)
    ->ArgsProduct({{1000, 10000}, {1, 0}, {0, 1}})
    ->ArgNames({"nodes", "page", "save"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomCreateNamed)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomSetAttributes)->ArgsProduct({{1000, 10000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomSetAttributesBuilt)
    ->Apply([](benchmark::internal::Benchmark *b) {
        for (int n : {1000, 10000, 100000})
            if (n < 100000 || std::getenv("TB_BENCH_LARGE"))
                for (int kind : {0, 1}) b->Args({n, kind});
    })
    ->ArgNames({"fields", "kind"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddNamespaces)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLiterals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAttributes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormNodeWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareNodes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetValues)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateItems)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"items", "way"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
