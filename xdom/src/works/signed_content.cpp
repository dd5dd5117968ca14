// "SignedContentCheck": the constructs in the nodes a signature covers through which two
// different documents could share signed bytes. One walk over the Xerces-C elements finds
// each element's constructs, kept while the document does not change; a signature then
// asks only of the elements that have any whether it covers them. A node is covered when
// its lock set holds the signature's bit (the lock work writes it first). The first
// construct found, in document order, is described as "<what> in <element name>".
#define XDOM_SOURCE "xdom/works/signed_content"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Node_impl.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocSignedContent = kLocPerformWork;

constexpr std::u16string_view kXmlnsUri = u"http://www.w3.org/2000/xmlns/";
constexpr std::u16string_view kXmlUri = u"http://www.w3.org/XML/1998/namespace";

std::u16string_view view(const XMLCh *s) { return s ? std::u16string_view(s) : std::u16string_view(); }

bool edge_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool has_edge_space(std::u16string_view s) { return !s.empty() && (edge_space(s.front()) || edge_space(s.back())); }
bool only_space(std::u16string_view s) {
    for (char16_t c : s)
        if (!edge_space(c)) return false;
    return true;
}
bool holds(std::u16string_view s, std::u16string_view what) { return s.find(what) != std::u16string_view::npos; }

// The constructs an element would bring into a signature's bytes, whichever signature:
// the first found when the signature covers the element, and the first found when it does
// not but covers the parent and the element is computed (with "cval" = "off" the locks
// leave a computed value out, but the element and its attributes are still written into
// the signed bytes).
struct Construct {
    const DOMElement *element;
    const DOMElement *parent; // null for the root
    std::u16string whenCovered, whenComputed;
};

// Every element's constructs, found by one walk of the document while it stands at a
// change count; the signatures checked after it only ask of these elements whether they
// cover them, instead of walking every element and its texts once a signature.
struct Constructs {
    uint64_t changes = 0;
    int treeChanges = 0;
    const DOMElement *root = nullptr;
    bool old = false;
    std::vector<Construct> list; // in document order
};

struct Scan {
    bool old;                 // the old layout (forms below 6.0)
    std::u16string xfdlUri;   // the form's XFDL namespace
    std::u16string found;     // the first construct found in the element scanned

    void note(std::u16string_view what, const DOMElement *e) {
        if (!found.empty()) return;
        found = std::u16string(what) + u" in <" + std::u16string(view(e->getNodeName())) + u">";
    }

    // A declaration of `prefix` on an ancestor of `e` that gives `uri` again after a nearer
    // ancestor bound the prefix to another namespace.
    static bool rebound(const DOMElement *e, std::u16string_view prefix, std::u16string_view uri) {
        const std::u16string local(prefix.empty() ? std::u16string_view(u"xmlns") : prefix);
        const std::u16string xmlns(kXmlnsUri);
        bool other = false;
        for (const DOMNode *at = links::parent(e); at && at->getNodeType() == DOMNode::ELEMENT_NODE;
             at = links::parent(at)) {
            const auto *a = static_cast<const DOMElement *>(at);
            if (!a->hasAttributeNS(xmlns.c_str(), local.c_str())) continue;
            if (view(a->getAttributeNS(xmlns.c_str(), local.c_str())) != uri) other = true;
            else return other; // the same binding: rebound only when another came between
        }
        return false;
    }

    void attributes(const DOMElement *e) {
        const DOMNamedNodeMap *map = e->getAttributes();
        const XMLSize_t count = map ? map->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i) {
            const DOMNode *attr = map->item(i);
            if (!attr) continue;
            const std::u16string_view uri = view(attr->getNamespaceURI());
            const std::u16string_view value = view(attr->getNodeValue());
            if (uri == kXmlnsUri) {
                if (old) continue; // the old layout writes no declarations
                const std::u16string_view prefix = view(attr->getPrefix()).empty() ? u"" : view(attr->getLocalName());
                if (rebound(e, prefix, value)) note(u"a namespace prefix rebound between declaration and use", e);
                continue;
            }
            if (has_edge_space(value)) note(u"an attribute value with leading or trailing white space", e);
            if (holds(value, u"&#")) note(u"a character reference spelt in an attribute value", e);
            if (old && holds(value, u"\"")) note(u"a quotation mark in an attribute value", e);
            if (old && !uri.empty() && uri != xfdlUri && uri != kXmlUri) note(u"an attribute of a foreign namespace", e);
        }
    }

    void children(const DOMElement *e) {
        bool markup = false, elements = false;
        for (const DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
            const auto type = c->getNodeType();
            if (type == DOMNode::ELEMENT_NODE) elements = markup = true;
            if (type == DOMNode::CDATA_SECTION_NODE || type == DOMNode::COMMENT_NODE) markup = true;
        }
        const bool mime = old && view(e->getLocalName()) == u"mimedata";
        for (const DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
            const auto type = c->getNodeType();
            if (type != DOMNode::TEXT_NODE && type != DOMNode::CDATA_SECTION_NODE) continue;
            const std::u16string_view text = view(c->getNodeValue());
            if (holds(text, u"&#")) note(u"a character reference spelt in text", e);
            if (type == DOMNode::TEXT_NODE && markup && (holds(text, u"<") || holds(text, u"&")))
                note(u"text holding \"<\" or \"&\" beside markup", e);
            if (old && elements && !only_space(text)) note(u"text beside elements", e);
            if (old && holds(text, u"<")) note(u"text holding \"<\"", e);
            if (mime)
                for (char16_t ch : text)
                    if (edge_space(ch)) {
                        note(u"white space inside mime data", e);
                        break;
                    }
        }
    }

    bool has_compute(const DOMElement *e) const { return e->hasAttributeNS(xfdlUri.c_str(), u"compute"); }

    // The element's constructs, pushed when it has any.
    void one(const DOMElement *e, const DOMElement *parent, std::vector<Construct> &out) {
        found.clear();
        if (old) {
            const std::u16string_view uri = view(e->getNamespaceURI());
            if (!uri.empty() && uri != xfdlUri) note(u"an element of a foreign namespace", e);
        }
        attributes(e);
        children(e);
        std::u16string covered = std::move(found);
        found.clear();
        if (parent && has_compute(e)) attributes(e);
        if (covered.empty() && found.empty()) return;
        out.push_back({e, parent, std::move(covered), std::move(found)});
    }

    static const DOMElement *element_from(const DOMNode *n) {
        while (n && n->getNodeType() != DOMNode::ELEMENT_NODE) n = n->getNextSibling();
        return static_cast<const DOMElement *>(n);
    }

    // Every element from the root down, in document order: a loop with a stack of the
    // elements on the way down.
    void walk(const DOMElement *root, std::vector<Construct> &out) {
        std::vector<const DOMElement *> up;
        const DOMElement *current = root;
        while (current) {
            one(current, up.empty() ? nullptr : up.back(), out);
            if (const DOMElement *child = element_from(current->getFirstChild())) {
                up.push_back(current);
                current = child;
                continue;
            }
            for (;;) {
                if (up.empty()) return;
                if (const DOMElement *next = element_from(current->getNextSibling())) {
                    current = next;
                    break;
                }
                current = up.back();
                up.pop_back();
            }
        }
    }
};

// Whether the node lies below (or is) `root`.
bool within(const DOMNode *node, const DOMElement *root) {
    for (const DOMNode *n = node; n; n = links::parent(n))
        if (n == root) return true;
    return false;
}

// The constructs found before, brought up to date with the elements whose text alone
// changed since (a verification writes its signer into its button): each such element's
// entry is found again, the others stand. Null when anything else changed.
std::shared_ptr<const Constructs> patched(const NodeTable &table, const Constructs &known, int treeChanges) {
    std::vector<const DOMNode *> edited;
    if (known.treeChanges != treeChanges || !table.text_edits_since(known.changes, edited)) return nullptr;
    auto made = std::make_shared<Constructs>(known);
    made->changes = table.content_changes();
    Scan scan{known.old, std::u16string(view(known.root->getNamespaceURI())), {}};
    for (size_t i = 0; i < edited.size(); ++i) {
        const DOMNode *n = edited[i];
        bool seen = false;
        for (size_t k = 0; k < i && !seen; ++k) seen = edited[k] == n;
        if (seen || !n || n->getNodeType() != DOMNode::ELEMENT_NODE || !within(n, known.root)) continue;
        const auto *e = static_cast<const DOMElement *>(n);
        const DOMNode *up = e == known.root ? nullptr : links::parent(e);
        const auto *parent = up && up->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<const DOMElement *>(up)
                                                                               : nullptr;
        std::vector<Construct> now;
        scan.one(e, parent, now);
        auto &list = made->list;
        auto at = std::find_if(list.begin(), list.end(), [&](const Construct &c) { return c.element == e; });
        if (at != list.end()) {
            if (now.empty()) list.erase(at);
            else *at = std::move(now.front());
            continue;
        }
        if (now.empty()) continue;
        // In document order: before the first entry that follows the element.
        auto after = std::find_if(list.begin(), list.end(), [&](const Construct &c) {
            return (e->compareDocumentPosition(c.element) & DOMNode::DOCUMENT_POSITION_FOLLOWING) != 0;
        });
        list.insert(after, std::move(now.front()));
    }
    return made;
}

// The document's constructs as it stands: those found before while nothing changed since
// (or only texts of elements that hold text alone, found again one element each), or found
// again (and kept for the next signature).
std::shared_ptr<const Constructs> constructs_of(const DOMDocument *doc, const DOMElement *root, bool old) {
    NodeTable *table = NodeTable::of_document(doc, true);
    const int treeChanges = tree_changes(doc);
    if (table) {
        auto known = std::static_pointer_cast<const Constructs>(table->signed_constructs());
        if (known && known->root == root && known->old == old) {
            if (known->changes == table->content_changes() && known->treeChanges == treeChanges) return known;
            if (auto made = patched(*table, *known, treeChanges)) {
                table->set_signed_constructs(made);
                return made;
            }
        }
    }
    auto made = std::make_shared<Constructs>();
    made->changes = table ? table->content_changes() : 0;
    made->treeChanges = treeChanges;
    made->root = root;
    made->old = old;
    Scan scan{old, std::u16string(view(root->getNamespaceURI())), {}};
    scan.walk(root, made->list);
    if (table) table->set_signed_constructs(made);
    return made;
}

// The first construct, in document order, that the signature's bytes would hold.
std::u16string first_for(const Constructs &constructs, const SignatureSet &set, int32_t index) {
    auto covered = [&](const DOMElement *e) { return Xerces_IsSignatureLocked(set, e, index, true, true) == 0; };
    for (const Construct &c : constructs.list) {
        if (covered(c.element)) {
            if (!c.whenCovered.empty()) return c.whenCovered;
        } else if (!c.whenComputed.empty() && covered(c.parent)) {
            return c.whenComputed;
        }
    }
    return {};
}

// The two calls' arguments: argument 0, the signature's index (one of the form's
// signatures), and argument 1, a long (non-zero for a form in the old layout); and the
// form's signature set. Refused (with its record) when either is not so.
TBStatus signature_arguments(const Call &call, int32_t *index, int32_t *old, SignatureSet *set) {
    TBStatus st = arg_long(call, 0, index, kLocSignedContent);
    if (st == 0) st = arg_long(call, 1, old, kLocSignedContent);
    if (st != 0) return st;
    const TBFormGlobals *g = nullptr;
    st = form_globals(call.document, &g, kLocSignedContent);
    if (st != 0) return st;
    if (*index < 0 || *index >= g->signatureCount) {
        XDOM_INVALID(kLocSignedContent);
        return -1;
    }
    *set = SignatureSet{g->signatureCount, g->activeLocks, g->activeLocksExtra};
    return 0;
}

} // namespace

TBStatus signed_content_check(const Call &call) {
    int32_t index = 0, old = 0;
    SignatureSet set{};
    TBStatus st = signature_arguments(call, &index, &old, &set);
    if (st != 0) return st;
    const DOMElement *root = call.root();
    std::u16string found;
    st = guarded(kLocSignedContent, [&]() -> TBStatus {
        if (!root) return 0;
        found = first_for(*constructs_of(call.doc, root, old != 0), set, index);
        return 0;
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    if (!found.empty()) {
        VQSObject value = make_string_value(found.c_str(), kLocSignedContent);
        if (!value) return -1;
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocSignedContent);
}

namespace {

// Whether a value the signed bytes are written from has white space at either end: the
// signing trims such values of the attributes it writes (but the namespace declarations').
bool attribute_to_trim(const DOMElement *e) {
    const DOMNamedNodeMap *attrs = e->getAttributes();
    const XMLSize_t n = attrs ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < n; ++i) {
        const DOMNode *a = attrs->item(i);
        if (view(a->getNamespaceURI()) == kXmlnsUri) continue;
        if (has_edge_space(view(a->getNodeValue()))) return true;
    }
    return false;
}

// Whether a "mimedata" element of a form in the old layout has white space in a text of
// its own, which the signing drops.
bool mime_data_to_pack(const DOMElement *e) {
    if (local_name(e) != u"mimedata") return false;
    for (const DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        const short type = c->getNodeType();
        if (type != DOMNode::TEXT_NODE && type != DOMNode::CDATA_SECTION_NODE) continue;
        for (char16_t ch : view(c->getNodeValue()))
            if (edge_space(ch)) return true;
    }
    return false;
}

} // namespace

// "SignedContentToNormalize" (argument 0, the signature's index; argument 1, a long:
// non-zero for a form in the old layout of forms below 6.0): the elements whose values the
// signing's normalisation changes before the signature's bytes are written, in document
// order: an element the signature covers (its lock set holds the signature's bit) with an
// attribute value that has white space at an end, or in the old layout a "mimedata"
// element with white space in its text; and an element the signature does not cover below
// one it covers that carries an XFDL "compute" attribute (written into the bytes with its
// attributes while its value is left out) with such an attribute. Results: none when no
// element needs it; else an octet list of one byte an element (1: trim its attribute
// values, 2: pack its mime data), then a value holding each element. A read-only walk by
// the Xerces links; the caller changes the values through the node interface, as a walk
// of that interface over every element found them.
TBStatus signed_content_to_normalize(const Call &call) {
    int32_t index = 0, old = 0;
    SignatureSet set{};
    TBStatus st = signature_arguments(call, &index, &old, &set);
    if (st != 0) return st;
    DOMElement *root = call.root();
    std::vector<DOMElement *> found;
    std::vector<uint8_t> what;
    st = guarded(kLocSignedContent, [&]() -> TBStatus {
        if (!root) return 0;
        const XMLCh *xfdlUri = root->getNamespaceURI();
        auto covered = [&](const DOMElement *e) { return Xerces_IsSignatureLocked(set, e, index, true, true) == 0; };
        // Every element from the root down, in document order, with whether each element on
        // the way down is covered.
        std::vector<bool> up;
        DOMNode *n = root;
        short type = DOMNode::ELEMENT_NODE;
        for (;;) {
            if (type == DOMNode::ELEMENT_NODE) {
                auto *e = static_cast<DOMElement *>(n);
                const bool here = covered(e);
                uint8_t needs = 0;
                if (here) {
                    if (attribute_to_trim(e)) needs |= 1;
                    if (old && mime_data_to_pack(e)) needs |= 2;
                } else if (!up.empty() && up.back() && e->hasAttributeNS(xfdlUri, u"compute") && attribute_to_trim(e)) {
                    needs |= 1;
                }
                if (needs) {
                    found.push_back(e);
                    what.push_back(needs);
                }
                if (DOMNode *c = links::first_child(n, type)) {
                    up.push_back(here);
                    n = c;
                    type = c->getNodeType();
                    continue;
                }
            }
            DOMNode *next = nullptr;
            while (n != root && !(next = links::next_sibling(n, type))) {
                n = links::parent(n, type);
                type = DOMNode::ELEMENT_NODE;
                up.pop_back();
            }
            if (n == root) return 0;
            n = next;
            type = n->getNodeType();
        }
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    if (!found.empty()) {
        VQSObject flags = make_octet_value(what.data(), static_cast<int32_t>(what.size()), kLocSignedContent);
        if (!flags) return -1;
        values.push_back(flags);
        for (DOMElement *e : found) {
            VQSObject node = nullptr;
            if (nodes::wrap(e, &node, kLocSignedContent) != 0 || !node) {
                for (VQSObject v : values) nodes::release(v);
                return -1;
            }
            VQSObject value = make_node_value(node, kLocSignedContent);
            nodes::release(node);
            if (!value) {
                for (VQSObject v : values) nodes::release(v);
                return -1;
            }
            values.push_back(value);
        }
    }
    return give_results(call, std::move(values), kLocSignedContent);
}

} // namespace tb::xdom::works
