// C test classes of the DOM test: working implementations of interfaces that the system's
// DOM leaves to others, registered on the interfaces' classes or installed on objects of
// the system's DOM the way any program would.
//
// - An XPath evaluator, expressions, results and namespace resolvers backed by libxml2's
//   XPath engine: the node's document is written by the system's own element writer,
//   parsed by libxml2 and evaluated there; element results are found again in the
//   system's tree by their places among their element siblings.
// - A DOM writer whose WriteToPool and WriteToString write the node with the system's
//   element writer, and whose configuration object can be made to fail its release.
// - A keyboard event (the DOM declares no class of its own for it) that keeps what
//   initKeyboardEvent gave it.
// - Procedures installed on the system's objects: a load-and-save implementation whose
//   CreateDOMWriter gives the writer above, and a document whose GetValidationErrors
//   answers an element where errors belong, and a tree walker whose mask has every bit.
#include <jni.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DOMConfiguration_impl.h"
#include "DOMImplementationLS_impl.h"
#include "DOMWriter_impl.h"
#include "Document_impl.h"
#include "Element_impl.h"
#include "KeyboardEvent_impl.h"
#include "Node_impl.h"
#include "TreeWalker_impl.h"
#include "XPathEvaluator_impl.h"
#include "XPathExpression_impl.h"
#include "XPathNSResolver_impl.h"
#include "XPathResult_impl.h"
#include "DataPoolManager_impl.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace {

constexpr uint32_t kVersion = 0x01000300u;
constexpr int32_t kFlags = VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE;
constexpr int32_t kMsgInvalid = 107;
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgUnimplemented = 144;
// W3C XPath result types.
enum : uint16_t {
    kAny = 0, kNumber = 1, kString = 2, kBoolean = 3, kUnorderedIterator = 4, kOrderedIterator = 5,
    kUnorderedSnapshot = 6, kOrderedSnapshot = 7, kAnyUnorderedNode = 8, kFirstOrderedNode = 9
};

constexpr const char16_t *kEvaluatorClass = u"test.dom.xpath.LibxmlEvaluator";
constexpr const char16_t *kExpressionClass = u"test.dom.xpath.LibxmlExpression";
constexpr const char16_t *kResultClass = u"test.dom.xpath.LibxmlResult";
constexpr const char16_t *kResolverClass = u"test.dom.xpath.NodeResolver";
constexpr const char16_t *kWriterClass = u"test.dom.ls.SystemSerializerWriter";
constexpr const char16_t *kConfigClass = u"test.dom.WriterConfiguration";
constexpr const char16_t *kKeyboardClass = u"com.Tamberly.dom.events.KeyboardEvent";

void report(int32_t location, int32_t message, int32_t cause = 0, int line = __builtin_LINE()) {
    ZERegisterErrorExW(nullptr, u"jnibind/test/dom_classes", u"", line, 8, cause, location, message, nullptr);
}

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}
VQSObject add_ref(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_AddRef(o);
    return o;
}

std::u16string u16(const TBWChar *w) { return w ? std::u16string(w) : std::u16string(); }
std::string utf8(const TBWChar *w) {
    char *a = nullptr;
    if (!w || cp_convertWToA(w, &a) != 0 || !a) return {};
    std::string out(a);
    cp_freeA(a);
    return out;
}
TBWChar *wide_copy(const std::string &s) {
    TBWChar *w = nullptr;
    if (cp_convertAToW(s.c_str(), &w) != 0) return nullptr;
    return w;
}

// A method table with room for `Slots` procedures, laid out as the object system reads it.
template <int32_t Slots> struct Table {
    int32_t **kindHolder = nullptr;
    int32_t slotCount = Slots;
    uint32_t version = kVersion;
    VQSProc slots[Slots] = {};
    EPV *epv() { return reinterpret_cast<EPV *>(this); }
    template <class F> void set(int32_t slot, F proc) { slots[slot] = reinterpret_cast<VQSProc>(proc); }
};

// Registers a class on a base with its own tables at the given levels; its delete listener
// gives up what its objects keep.
int32_t register_on(const char16_t *name, const char16_t *base, int32_t levels, std::map<int32_t, EPV *> tables,
                    VQSDeleteListenerProc onDelete) {
    std::vector<unsigned char> storage(sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levels));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(storage.data());
    desc->levelCount = levels;
    for (int32_t i = 0; i < levels; ++i) desc->levels[i] = tables.count(i) ? tables[i] : nullptr;
    int32_t st = VQSObject_RegisterClassW(name, kVersion, kVersion, base, kVersion, kFlags, desc);
    if (st == 0 && onDelete) st = VQSObject_RegisterClassDeleteListenerW(name, kVersion, onDelete, 0);
    return st;
}

// ---- what the objects keep ----
std::mutex g_lock;
std::string g_scratch;
std::atomic<int> g_files{0};

struct Expression {
    std::string text;
    VQSObject resolver = nullptr; // one reference
};
struct Result {
    uint16_t type = kAny;
    double number = 0;
    std::string text;
    bool boolean = false;
    // Element results by their element places below the document element (empty with
    // `isDocument`), or unreachable for other kinds of node.
    struct Place {
        bool reachable = false;
        bool isDocument = false;
        std::vector<int32_t> path;
    };
    std::vector<Place> nodes;
    size_t next = 0;
    VQSObject root = nullptr; // the document element the places start from, one reference
};
struct Writer {
    std::u16string encoding = u"UTF-8";
    std::u16string newLine = u"\n";
    VQSObject filter = nullptr; // one reference
};
struct Key {
    std::u16string type, ns, identifier;
    bool hasNs = false;
    uint32_t location = 0;
    int32_t canBubble = -1, cancelable = -1, ctrl = -1, shift = -1, alt = -1, meta = -1, altGraph = -1;
};
std::map<VQSObject, Expression> g_expressions;
std::map<VQSObject, Result> g_results;
std::map<VQSObject, VQSObject> g_resolvers; // resolver -> its node, one reference
std::map<VQSObject, Writer> g_writers;
std::map<VQSObject, Key> g_keys;
std::atomic<bool> g_failConfigRelease{false};
VQSRefProc g_rootRelease = nullptr;

template <class M> typename M::mapped_type take(M &m, VQSObject o) {
    std::lock_guard<std::mutex> g(g_lock);
    typename M::mapped_type v{};
    auto it = m.find(o);
    if (it != m.end()) {
        v = it->second;
        m.erase(it);
    }
    return v;
}

// ---- the system's serializer ----

// The element that writes the node: an element itself, or a document's element.
VQSObject element_of(VQSObject node) {
    VQSObject el = nullptr;
    VQSObject_QueryInterface(node, "com.Tamberly.dom.Element", &el);
    if (el) return el;
    VQSObject doc = nullptr;
    VQSObject_QueryInterface(node, "com.Tamberly.dom.Document", &doc);
    if (doc) Document_GetDocumentElement(doc, &el);
    release(doc);
    return el;
}

// Writes the node into the pool with the element writer; a document gets its declaration.
int32_t write_node(VQSObject node, VQSObject pool, const std::u16string &newLine, int32_t location) {
    VQSObject el = element_of(node);
    if (!el) {
        report(location, kMsgInvalid);
        return -1;
    }
    VQSObject doc = nullptr;
    VQSObject_QueryInterface(node, "com.Tamberly.dom.Document", &doc);
    int32_t st = 0;
    if (doc) {
        const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8(newLine.c_str());
        if (DPWrite(decl.data(), 1, static_cast<int32_t>(decl.size()), pool) != static_cast<int32_t>(decl.size()))
            st = -1;
    }
    release(doc);
    if (st == 0) st = Element_WriteToPoolW(el, pool, nullptr, 0, nullptr, 0);
    release(el);
    if (st != 0) report(location, kMsgCallFailed, st);
    return st;
}

// The node as markup, through a scratch file that the system's file pool writes.
int32_t serialize(VQSObject node, std::string *out, int32_t location, const std::u16string &newLine = u"\n") {
    std::string path;
    {
        std::lock_guard<std::mutex> g(g_lock);
        path = g_scratch + "/written_by_writer" + std::to_string(g_files++) + ".xml";
    }
    VQSObject pool = DPOpenFile(path.c_str(), "wb");
    if (!pool) {
        report(location, kMsgCallFailed);
        return -1;
    }
    int32_t st = write_node(node, pool, newLine, location);
    if (DPClose(&pool) != 0 && st == 0) st = -1;
    if (st != 0) {
        std::remove(path.c_str());
        return st;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    *out = s.str();
    in.close();
    std::remove(path.c_str());
    return 0;
}

// ---- places of elements in both trees ----

bool is_element(VQSObject n) {
    uint16_t type = 0;
    return n && Node_GetNodeType(n, &type) == 0 && type == 1;
}

// The element places from the document element down to the node (false: not below it).
bool place_of(VQSObject node, VQSObject root, std::vector<int32_t> *path) {
    std::vector<int32_t> rev;
    VQSObject n = add_ref(node);
    while (n) {
        int32_t same = -1;
        if (Node_IsSameNode(n, root, &same) == 0 && same == 0) break;
        int32_t index = 0;
        VQSObject p = nullptr;
        Node_GetPreviousSibling(n, &p);
        while (p) {
            if (is_element(p)) ++index;
            VQSObject q = nullptr;
            Node_GetPreviousSibling(p, &q);
            release(p);
            p = q;
        }
        rev.push_back(index);
        VQSObject parent = nullptr;
        Node_GetParentNode(n, &parent);
        release(n);
        n = parent;
        if (n && !is_element(n)) {
            release(n);
            n = nullptr;
        }
    }
    if (!n) return false;
    release(n);
    path->assign(rev.rbegin(), rev.rend());
    return true;
}

// The system's element at the places below the root, one reference (null: none there).
VQSObject element_at(VQSObject root, const std::vector<int32_t> &path) {
    VQSObject n = add_ref(root);
    for (int32_t index : path) {
        VQSObject c = nullptr;
        Node_GetFirstChild(n, &c);
        release(n);
        int32_t seen = -1;
        while (c) {
            if (is_element(c) && ++seen == index) break;
            VQSObject s = nullptr;
            Node_GetNextSibling(c, &s);
            release(c);
            c = s;
        }
        if (!c) return nullptr;
        n = c;
    }
    return n;
}

xmlNodePtr libxml_at(xmlNodePtr root, const std::vector<int32_t> &path) {
    xmlNodePtr n = root;
    for (int32_t index : path) {
        int32_t seen = -1;
        xmlNodePtr c = n->children;
        for (; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && ++seen == index) break;
        if (!c) return nullptr;
        n = c;
    }
    return n;
}

Result::Place libxml_place(xmlNodePtr n, xmlNodePtr root) {
    Result::Place p;
    if (n->type == XML_DOCUMENT_NODE) {
        p.reachable = p.isDocument = true;
        return p;
    }
    if (n->type != XML_ELEMENT_NODE) return p;
    std::vector<int32_t> rev;
    for (; n && n != root; n = n->parent) {
        int32_t index = 0;
        for (xmlNodePtr s = n->prev; s; s = s->prev)
            if (s->type == XML_ELEMENT_NODE) ++index;
        rev.push_back(index);
    }
    p.reachable = n == root;
    p.path.assign(rev.rbegin(), rev.rend());
    return p;
}

// libxml2's reports are dropped: a failure reaches the caller as a failed call. (The
// handler's error type differs between libxml2 versions; the template fits either.)
template <class... A> void quiet(A...) {}

// ---- evaluation ----

// Evaluates the expression at the context node into a result object (the reused one when
// it is a result of this class), one reference for the caller.
int32_t evaluate(const std::string &expression, VQSObject context, VQSObject resolver, uint16_t type, VQSObject reuse,
                 VQSObject *out, int32_t location) {
    *out = nullptr;
    if (!context || type > kFirstOrderedNode) {
        report(location, kMsgInvalid);
        return -1;
    }
    // The element writer writes the whole tree of the document's element.
    VQSObject doc = nullptr;
    VQSObject_QueryInterface(context, "com.Tamberly.dom.Document", &doc);
    const bool contextIsDocument = doc != nullptr;
    if (!doc) Node_GetOwnerDocument(context, &doc);
    VQSObject top = doc ? element_of(doc) : nullptr;
    release(doc);
    std::vector<int32_t> contextPath;
    if (!top || (!contextIsDocument && !place_of(context, top, &contextPath))) {
        report(location, kMsgInvalid);
        release(top);
        return -1;
    }
    std::string markup;
    if (serialize(top, &markup, location) != 0) {
        release(top);
        return -1;
    }
    xmlDocPtr parsed = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "written.xml", nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr ctx = parsed ? xmlXPathNewContext(parsed) : nullptr;
    xmlNodePtr xroot = parsed ? xmlDocGetRootElement(parsed) : nullptr;
    xmlNodePtr at = contextIsDocument ? reinterpret_cast<xmlNodePtr>(parsed) : (xroot ? libxml_at(xroot, contextPath) : nullptr);
    int32_t st = ctx && at ? 0 : -1;
    if (st == 0) {
        ctx->node = at;
        xmlStructuredErrorFunc drop = &quiet;
        xmlSetStructuredErrorFunc(nullptr, drop);
        // The prefixes the expression names, resolved by the resolver.
        static const std::regex prefixed(R"(([A-Za-z_][A-Za-z0-9_.\-]*):([A-Za-z_*]))");
        std::set<std::string> prefixes;
        for (std::sregex_iterator it(expression.begin(), expression.end(), prefixed), end; it != end; ++it)
            prefixes.insert((*it)[1].str());
        for (const std::string &p : prefixes) {
            if (!resolver) break;
            TBWChar *wp = wide_copy(p);
            TBWChar *uri = nullptr;
            const int32_t rs = XPathNSResolver_LookupNamespaceURIW(resolver, wp, &uri);
            if (rs == 0 && uri)
                xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar *>(p.c_str()),
                                   reinterpret_cast<const xmlChar *>(utf8(uri).c_str()));
            cp_freeW(wp);
            cp_freeW(uri);
            if (rs != 0) st = rs;
        }
    }
    xmlXPathObjectPtr obj =
        st == 0 ? xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.c_str()), ctx) : nullptr;
    Result r;
    r.type = type;
    if (st == 0 && !obj) st = -1;
    if (st == 0) {
        const bool nodes = obj->type == XPATH_NODESET;
        if (type == kAny) {
            r.type = obj->type == XPATH_NUMBER ? kNumber
                     : obj->type == XPATH_STRING ? kString
                     : obj->type == XPATH_BOOLEAN ? kBoolean
                                                   : kUnorderedIterator;
        }
        if (r.type >= kUnorderedIterator && !nodes) st = -1; // a node type of a value
        else if (r.type == kNumber) r.number = xmlXPathCastToNumber(obj);
        else if (r.type == kString) {
            xmlChar *s = xmlXPathCastToString(obj);
            r.text = s ? reinterpret_cast<const char *>(s) : "";
            xmlFree(s);
        } else if (r.type == kBoolean) r.boolean = xmlXPathCastToBoolean(obj) != 0;
        else if (obj->nodesetval) {
            for (int i = 0; i < obj->nodesetval->nodeNr; ++i)
                r.nodes.push_back(libxml_place(obj->nodesetval->nodeTab[i], xroot));
        }
    }
    if (obj) xmlXPathFreeObject(obj);
    if (ctx) xmlXPathFreeContext(ctx);
    if (parsed) xmlFreeDoc(parsed);
    if (st != 0) {
        report(location, kMsgCallFailed, st);
        release(top);
        return -1;
    }
    r.root = top; // the result keeps the reference
    VQSObject result = nullptr;
    bool reused = false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        reused = reuse && g_results.count(reuse);
    }
    if (reused) {
        result = add_ref(reuse);
    } else {
        result = VQSObject_AllocateObjectW(kResultClass, kVersion, 0, 0);
        if (!result) {
            report(location, kMsgCallFailed);
            release(top);
            return -1;
        }
    }
    VQSObject old = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        old = g_results[result].root;
        g_results[result] = r;
    }
    release(old);
    *out = result;
    return 0;
}

// ---- the evaluator ----
int32_t ev_create_expression(VQSObject, const TBWChar *expression, VQSObject resolver, VQSObject *compiled) {
    *compiled = nullptr;
    const std::string text = utf8(expression);
    xmlXPathCompExprPtr c = expression ? xmlXPathCompile(reinterpret_cast<const xmlChar *>(text.c_str())) : nullptr;
    if (!c) {
        report(XPathEvaluator_ID_CreateExpression, kMsgInvalid);
        return -1;
    }
    xmlXPathFreeCompExpr(c);
    VQSObject e = VQSObject_AllocateObjectW(kExpressionClass, kVersion, 0, 0);
    if (!e) return -1;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_expressions[e] = Expression{text, add_ref(resolver)};
    }
    *compiled = e;
    return 0;
}
int32_t ev_create_resolver(VQSObject, VQSObject node, VQSObject *resolver) {
    *resolver = nullptr;
    if (!node) {
        report(XPathEvaluator_ID_CreateNSResolver, kMsgInvalid);
        return -1;
    }
    VQSObject r = VQSObject_AllocateObjectW(kResolverClass, kVersion, 0, 0);
    if (!r) return -1;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_resolvers[r] = add_ref(node);
    }
    *resolver = r;
    return 0;
}
int32_t ev_evaluate(VQSObject, const TBWChar *expression, VQSObject context, VQSObject resolver, uint16_t type,
                    VQSObject reuse, VQSObject *result) {
    if (!expression) {
        *result = nullptr;
        report(XPathEvaluator_ID_Evaluate, kMsgInvalid);
        return -1;
    }
    return evaluate(utf8(expression), context, resolver, type, reuse, result, XPathEvaluator_ID_Evaluate);
}

int32_t ex_evaluate(VQSObject self, VQSObject context, uint16_t type, VQSObject reuse, VQSObject *result) {
    Expression e;
    {
        std::lock_guard<std::mutex> g(g_lock);
        e = g_expressions[self];
    }
    return evaluate(e.text, context, e.resolver, type, reuse, result, XPathExpression_ID_Evaluate);
}
TBStatus ex_deleted(VQSObject self) {
    release(take(g_expressions, self).resolver);
    return 0;
}

int32_t rs_lookup(VQSObject self, const TBWChar *prefix, TBWChar **uri) {
    *uri = nullptr;
    VQSObject node = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        node = add_ref(g_resolvers[self]);
    }
    const int32_t st = Node_LookupNamespaceURIW(node, prefix, uri);
    release(node);
    return st;
}
TBStatus rs_deleted(VQSObject self) {
    release(take(g_resolvers, self));
    return 0;
}

// ---- results: each getter answers for its own kinds of result, as the W3C's do ----
template <class F> int32_t with_result(VQSObject self, int32_t location, F f) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_results.find(self);
    if (it == g_results.end() || !f(it->second)) {
        report(location, kMsgInvalid);
        return -1;
    }
    return 0;
}
int32_t re_type(VQSObject self, uint16_t *type) {
    return with_result(self, XPathResult_ID_GetResultType, [&](Result &r) { return *type = r.type, true; });
}
int32_t re_number(VQSObject self, double *value) {
    return with_result(self, XPathResult_ID_GetNumberValue,
                       [&](Result &r) { return r.type == kNumber && (*value = r.number, true); });
}
int32_t re_string(VQSObject self, TBWChar **value) {
    *value = nullptr;
    return with_result(self, XPathResult_ID_GetStringValue,
                       [&](Result &r) { return r.type == kString && (*value = wide_copy(r.text)) != nullptr; });
}
int32_t re_boolean(VQSObject self, int32_t *value) {
    return with_result(self, XPathResult_ID_GetBooleanValue,
                       [&](Result &r) { return r.type == kBoolean && (*value = r.boolean ? 0 : -1, true); });
}
int32_t re_invalid(VQSObject self, int32_t *invalid) {
    // The tree behind a result is a written copy: no change of the live tree reaches it.
    return with_result(self, XPathResult_ID_GetInvalidIteratorState, [&](Result &) { return *invalid = -1, true; });
}
int32_t re_length(VQSObject self, uint32_t *length) {
    return with_result(self, XPathResult_ID_GetSnapshotLength, [&](Result &r) {
        return (r.type == kUnorderedSnapshot || r.type == kOrderedSnapshot) &&
               (*length = static_cast<uint32_t>(r.nodes.size()), true);
    });
}
// The node at `index` of the result (null past its end), found in the system's tree.
int32_t node_at(VQSObject self, int32_t location, bool (*allowed)(uint16_t), int64_t index, bool advance,
                VQSObject *node) {
    *node = nullptr;
    Result::Place place;
    VQSObject root = nullptr;
    bool past = false;
    const int32_t st = with_result(self, location, [&](Result &r) {
        if (!allowed(r.type)) return false;
        size_t i = index < 0 ? r.next : static_cast<size_t>(index);
        if (advance && i < r.nodes.size()) ++r.next;
        past = i >= r.nodes.size();
        if (!past) place = r.nodes[i];
        root = add_ref(r.root);
        return true;
    });
    if (st != 0 || past) {
        release(root);
        return st;
    }
    if (!place.reachable) {
        release(root);
        report(location, kMsgUnimplemented);
        return -1;
    }
    if (place.isDocument) Node_GetOwnerDocument(root, node);
    else *node = element_at(root, place.path);
    release(root);
    return 0;
}
int32_t re_single(VQSObject self, VQSObject *node) {
    return node_at(self, XPathResult_ID_GetSingleNodeValue,
                   [](uint16_t t) { return t == kAnyUnorderedNode || t == kFirstOrderedNode; }, 0, false, node);
}
int32_t re_next(VQSObject self, VQSObject *node) {
    return node_at(self, XPathResult_ID_IterateNext,
                   [](uint16_t t) { return t == kUnorderedIterator || t == kOrderedIterator; }, -1, true, node);
}
int32_t re_item(VQSObject self, uint32_t index, VQSObject *node) {
    return node_at(self, XPathResult_ID_SnapshotItem,
                   [](uint16_t t) { return t == kUnorderedSnapshot || t == kOrderedSnapshot; }, index, false, node);
}
TBStatus re_deleted(VQSObject self) {
    release(take(g_results, self).root);
    return 0;
}

// ---- the writer and its configuration ----
template <class F> int32_t with_writer(VQSObject self, F f) {
    std::lock_guard<std::mutex> g(g_lock);
    return f(g_writers[self]);
}
int32_t wr_config(VQSObject, VQSObject *config) {
    *config = VQSObject_AllocateObjectW(kConfigClass, kVersion, 0, 0);
    return *config ? 0 : -1;
}
int32_t wr_get_encoding(VQSObject self, TBWChar **encoding) {
    return with_writer(self, [&](Writer &w) { return (*encoding = cp_strdupW(w.encoding.c_str())) ? 0 : -1; });
}
int32_t wr_set_encoding(VQSObject self, const TBWChar *encoding) {
    return with_writer(self, [&](Writer &w) { return w.encoding = u16(encoding), 0; });
}
int32_t wr_get_new_line(VQSObject self, TBWChar **newLine) {
    return with_writer(self, [&](Writer &w) { return (*newLine = cp_strdupW(w.newLine.c_str())) ? 0 : -1; });
}
int32_t wr_set_new_line(VQSObject self, const TBWChar *newLine) {
    return with_writer(self, [&](Writer &w) { return w.newLine = u16(newLine), 0; });
}
int32_t wr_get_filter(VQSObject self, VQSObject *filter) {
    return with_writer(self, [&](Writer &w) { return *filter = add_ref(w.filter), 0; });
}
int32_t wr_set_filter(VQSObject self, VQSObject filter) {
    VQSObject old = nullptr;
    with_writer(self, [&](Writer &w) { return old = w.filter, w.filter = add_ref(filter), 0; });
    release(old);
    return 0;
}
std::u16string new_line_of(VQSObject self) {
    std::u16string nl;
    with_writer(self, [&](Writer &w) { return nl = w.newLine, 0; });
    return nl;
}
int32_t wr_to_pool(VQSObject self, VQSObject pool, VQSObject node, int32_t *written) {
    *written = -1;
    if (!pool || !node) {
        report(DOMWriter_ID_WriteToPool, kMsgInvalid);
        return -1;
    }
    const int32_t st = write_node(node, pool, new_line_of(self), DOMWriter_ID_WriteToPool);
    if (st == 0) *written = 0;
    return st;
}
int32_t wr_to_string(VQSObject self, VQSObject node, TBWChar **markup) {
    *markup = nullptr;
    std::string text;
    if (!node) {
        report(DOMWriter_ID_WriteToString, kMsgInvalid);
        return -1;
    }
    const int32_t st = serialize(node, &text, DOMWriter_ID_WriteToString, new_line_of(self));
    if (st != 0) return st;
    *markup = wide_copy(text);
    return *markup ? 0 : -1;
}
TBStatus wr_deleted(VQSObject self) {
    release(take(g_writers, self).filter);
    return 0;
}
// The configuration's release: the object goes as any object does; while the test asks
// for it, the release then answers a failure.
TBStatus config_release(VQSObject self) {
    const TBStatus st = g_rootRelease(self);
    return g_failConfigRelease.load() ? static_cast<TBStatus>(-1) : st;
}

// ---- the keyboard event ----
template <class F> int32_t with_key(VQSObject self, F f) {
    std::lock_guard<std::mutex> g(g_lock);
    return f(g_keys[self]);
}
int32_t kb_identifier(VQSObject self, TBWChar **id) {
    return with_key(self, [&](Key &k) { return (*id = cp_strdupW(k.identifier.c_str())) ? 0 : -1; });
}
int32_t kb_location(VQSObject self, uint32_t *location) {
    return with_key(self, [&](Key &k) { return *location = k.location, 0; });
}
template <int32_t Key::*M> int32_t kb_flag(VQSObject self, int32_t *down) {
    return with_key(self, [&](Key &k) { return *down = k.*M, 0; });
}
int32_t kb_init_ns(VQSObject self, const TBWChar *ns, const TBWChar *type, int32_t canBubble, int32_t cancelable,
                   VQSObject, const TBWChar *identifier, uint32_t location, int32_t ctrl, int32_t shift, int32_t alt,
                   int32_t meta, int32_t altGraph) {
    return with_key(self, [&](Key &k) {
        k.hasNs = ns != nullptr;
        k.ns = u16(ns);
        k.type = u16(type);
        k.identifier = u16(identifier);
        k.location = location;
        k.canBubble = canBubble;
        k.cancelable = cancelable;
        k.ctrl = ctrl;
        k.shift = shift;
        k.alt = alt;
        k.meta = meta;
        k.altGraph = altGraph;
        return 0;
    });
}
int32_t kb_init(VQSObject self, const TBWChar *type, int32_t canBubble, int32_t cancelable, VQSObject view,
                const TBWChar *identifier, uint32_t location, int32_t ctrl, int32_t shift, int32_t alt, int32_t meta,
                int32_t altGraph) {
    return kb_init_ns(self, nullptr, type, canBubble, cancelable, view, identifier, location, ctrl, shift, alt, meta,
                      altGraph);
}
TBStatus kb_deleted(VQSObject self) {
    take(g_keys, self);
    return 0;
}

// ---- installed procedures ----
int32_t ls_create_writer(VQSObject, VQSObject *writer) {
    *writer = VQSObject_AllocateObjectW(kWriterClass, kVersion, 0, 0);
    return *writer ? 0 : -1;
}
// Validation errors that are not errors: the document's element (an element cannot stand
// where a DOMError belongs in Java).
int32_t doc_errors_not_errors(VQSObject self, VQSObject **errors, int32_t *count) {
    *errors = static_cast<VQSObject *>(zt_cmalloc(sizeof(VQSObject)));
    if (!*errors) return -1;
    *count = 1;
    return Document_GetDocumentElement(self, &(*errors)[0]);
}

// A walker's mask of every bit, as an implementation that keeps all 32 bits answers it.
int32_t walker_all_bits(VQSObject, uint32_t *whatToShow) {
    *whatToShow = 0xFFFFFFFFu;
    return 0;
}

int32_t register_all() {
    static std::once_flag once;
    static int32_t status = -1;
    std::call_once(once, [] {
        xmlInitParser();
        VQSObject plain = VQSObject_AllocateObject("com.vexo.VQSUserData", kVersion, 0, 0);
        if (!plain) return;
        g_rootRelease = reinterpret_cast<VQSRefProc>(plain->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF]);
        release(plain);

        static Table<3> evaluator;
        evaluator.set(0, &ev_create_expression);
        evaluator.set(1, &ev_create_resolver);
        evaluator.set(2, &ev_evaluate);
        static Table<1> expression;
        expression.set(0, &ex_evaluate);
        static Table<1> resolver;
        resolver.set(0, &rs_lookup);
        static Table<9> result;
        result.set(0, &re_type);
        result.set(1, &re_number);
        result.set(2, &re_string);
        result.set(3, &re_boolean);
        result.set(4, &re_single);
        result.set(5, &re_invalid);
        result.set(6, &re_length);
        result.set(7, &re_next);
        result.set(8, &re_item);
        static Table<9> writer;
        writer.set(0, &wr_config);
        writer.set(1, &wr_get_encoding);
        writer.set(2, &wr_set_encoding);
        writer.set(3, &wr_get_new_line);
        writer.set(4, &wr_set_new_line);
        writer.set(5, &wr_get_filter);
        writer.set(6, &wr_set_filter);
        writer.set(7, &wr_to_pool);
        writer.set(8, &wr_to_string);
        static Table<VQS_ROOT_SLOT_COUNT> configRoot;
        configRoot.version = VQS_ROOT_VERSION;
        configRoot.set(VQS_ROOT_RELEASE_REF, &config_release);
        static Table<9> keyboard;
        keyboard.set(0, &kb_identifier);
        keyboard.set(1, &kb_location);
        keyboard.set(2, &kb_flag<&Key::ctrl>);
        keyboard.set(3, &kb_flag<&Key::shift>);
        keyboard.set(4, &kb_flag<&Key::alt>);
        keyboard.set(5, &kb_flag<&Key::meta>);
        keyboard.set(6, &kb_flag<&Key::altGraph>);
        keyboard.set(7, &kb_init);
        keyboard.set(8, &kb_init_ns);

        if (register_on(kEvaluatorClass, u"com.Tamberly.dom.xpath.XPathEvaluator", 2, {{1, evaluator.epv()}}, nullptr) ||
            register_on(kExpressionClass, u"com.Tamberly.dom.xpath.XPathExpression", 2, {{1, expression.epv()}},
                        &ex_deleted) ||
            register_on(kResolverClass, u"com.Tamberly.dom.xpath.XPathNSResolver", 2, {{1, resolver.epv()}},
                        &rs_deleted) ||
            register_on(kResultClass, u"com.Tamberly.dom.xpath.XPathResult", 2, {{1, result.epv()}}, &re_deleted) ||
            register_on(kWriterClass, u"com.Tamberly.dom.ls.DOMWriter", 2, {{1, writer.epv()}}, &wr_deleted) ||
            register_on(kConfigClass, u"com.Tamberly.dom.DOMConfiguration", 2, {{0, configRoot.epv()}}, nullptr) ||
            register_on(kKeyboardClass, u"com.Tamberly.dom.events.UIEvent", 4, {{3, keyboard.epv()}}, &kb_deleted))
            return;
        status = 0;
    });
    return status;
}

std::string java_utf8(JNIEnv *env, jstring s) {
    const char *c = env->GetStringUTFChars(s, nullptr);
    std::string out(c ? c : "");
    if (c) env->ReleaseStringUTFChars(s, c);
    return out;
}

// A new object of one of the classes as its Java proxy (the proxy holds its reference).
jobject new_object(JNIEnv *env, jclass cls, const char16_t *name) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject o = register_all() == 0 ? VQSObject_AllocateObjectW(name, kVersion, 0, 0) : nullptr;
    if (!o) {
        VQSJThrowExceptionExW(env, cls);
        return nullptr;
    }
    jobject proxy = nullptr;
    VQSJConvertToJavaExW(env, o, &proxy, nullptr, 0, 0);
    release(o);
    return proxy;
}

// Installs the procedure on the object behind the proxy with the interface's installer.
void install(JNIEnv *env, jobject proxy, int32_t (*installer)(VQSObject, VQSProc, int32_t), VQSProc proc,
             int32_t id) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject o = nullptr;
    int32_t st = register_all();
    if (st == 0) st = VQSJConvertToVEXOExW(env, proxy, &o, nullptr);
    if (st == 0) st = installer(o, proc, id);
    release(o);
    if (st != 0) VQSJThrowExceptionExW(env, proxy);
}

} // namespace

// Where the writer's scratch files go.
extern "C" JNIEXPORT void JNICALL Java_DomTest_useScratch(JNIEnv *env, jclass, jstring dir) {
    std::lock_guard<std::mutex> g(g_lock);
    g_scratch = java_utf8(env, dir);
}

extern "C" JNIEXPORT jobject JNICALL Java_DomTest_newXPathEvaluator(JNIEnv *env, jclass cls) {
    return new_object(env, cls, kEvaluatorClass);
}

extern "C" JNIEXPORT jobject JNICALL Java_DomTest_newKeyboardEvent(JNIEnv *env, jclass cls) {
    return new_object(env, cls, kKeyboardClass);
}

// What the keyboard event keeps, as C received it: booleans as the system's (0 true).
extern "C" JNIEXPORT jstring JNICALL Java_DomTest_keyboardRecord(JNIEnv *env, jclass, jobject event) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject o = nullptr;
    if (VQSJConvertToVEXOExW(env, event, &o, nullptr) != 0 || !o) return nullptr;
    std::string s;
    with_key(o, [&](Key &k) {
        s = "ns=" + (k.hasNs ? utf8(k.ns.c_str()) : std::string("null")) + " type=" + utf8(k.type.c_str()) +
            " bubbles=" + std::to_string(k.canBubble) + " cancelable=" + std::to_string(k.cancelable) +
            " key=" + utf8(k.identifier.c_str()) + " location=" + std::to_string(k.location) +
            " ctrl=" + std::to_string(k.ctrl) + " shift=" + std::to_string(k.shift) + " alt=" +
            std::to_string(k.alt) + " meta=" + std::to_string(k.meta) + " altGraph=" + std::to_string(k.altGraph);
        return 0;
    });
    release(o);
    // Through UTF-16: the key may lie outside the basic plane, which modified UTF-8 spells
    // differently.
    TBWChar *w = wide_copy(s);
    jstring out = w ? env->NewString(reinterpret_cast<const jchar *>(w), static_cast<jsize>(cp_strlenW(w))) : nullptr;
    cp_freeW(w);
    return out;
}

// The load-and-save implementation's CreateDOMWriter gives the writer above.
extern "C" JNIEXPORT void JNICALL Java_DomTest_installWriter(JNIEnv *env, jclass, jobject ls) {
    install(env, ls, &DOMImplementationLS_SetObjectProcW, reinterpret_cast<VQSProc>(&ls_create_writer),
            DOMImplementationLS_ID_CreateDOMWriter);
}

// The document's GetValidationErrors answers its element.
extern "C" JNIEXPORT void JNICALL Java_DomTest_answerElementAsError(JNIEnv *env, jclass, jobject document) {
    install(env, document, &Document_SetObjectProcW, reinterpret_cast<VQSProc>(&doc_errors_not_errors),
            Document_ID_GetValidationErrors);
}

// While on, the writer's configuration objects answer their releases with a failure.
extern "C" JNIEXPORT void JNICALL Java_DomTest_failConfigRelease(JNIEnv *, jclass, jboolean on) {
    g_failConfigRelease.store(on == JNI_TRUE);
}

// The walker's GetWhatToShow answers every bit.
extern "C" JNIEXPORT void JNICALL Java_DomTest_answerAllBits(JNIEnv *env, jclass, jobject walker) {
    install(env, walker, &TreeWalker_SetObjectProcW, reinterpret_cast<VQSProc>(&walker_all_bits),
            TreeWalker_ID_GetWhatToShow);
}
