// "SignedContentCheck": the constructs in the nodes a signature covers through which two
// different documents could share signed bytes, found by one walk over the Xerces-C
// elements. A node is covered when its lock set holds the signature's bit (the lock work
// writes it first). The first construct found, in document order, is described as
// "<what> in <element name>".
#define XDOM_SOURCE "xdom/works/signed_content"

#include <string>
#include <string_view>
#include <vector>

#include "Node_impl.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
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

struct Check {
    SignatureSet set;
    int32_t index;
    bool old;                 // the old layout (forms below 6.0)
    std::u16string xfdlUri;   // the form's XFDL namespace
    std::u16string found;     // the first construct found

    bool covered(const DOMElement *e) const { return Xerces_IsSignatureLocked(set, e, index, true, true) == 0; }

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

    // One element; answers whether the signature covers it.
    bool one(const DOMElement *e, bool parentCovered) {
        const bool here = covered(e);
        if (here) {
            if (old) {
                const std::u16string_view uri = view(e->getNamespaceURI());
                if (!uri.empty() && uri != xfdlUri) note(u"an element of a foreign namespace", e);
            }
            attributes(e);
            children(e);
        } else if (parentCovered && has_compute(e)) {
            // With "cval" = "off" the locks leave a computed value out, but the element
            // and its attributes are still written into the signed bytes.
            attributes(e);
        }
        return here;
    }

    static const DOMElement *element_from(const DOMNode *n) {
        while (n && n->getNodeType() != DOMNode::ELEMENT_NODE) n = n->getNextSibling();
        return static_cast<const DOMElement *>(n);
    }

    // Every element from the root down, in document order, until a construct is found. A
    // loop with a stack of the coverage of the elements on the way down.
    void walk(const DOMElement *root) {
        std::vector<char> covers;
        const DOMElement *current = root;
        bool parentCovered = false;
        while (current && found.empty()) {
            const bool here = one(current, parentCovered);
            if (const DOMElement *child = element_from(current->getFirstChild())) {
                covers.push_back(here);
                parentCovered = here;
                current = child;
                continue;
            }
            for (;;) {
                if (covers.empty()) return;
                if (const DOMElement *next = element_from(current->getNextSibling())) {
                    current = next;
                    parentCovered = covers.back();
                    break;
                }
                current = static_cast<const DOMElement *>(links::parent(current));
                covers.pop_back();
            }
        }
    }
};

} // namespace

TBStatus signed_content_check(const Call &call) {
    int32_t index = 0, old = 0;
    TBStatus st = arg_long(call, 0, &index, kLocSignedContent);
    if (st == 0) st = arg_long(call, 1, &old, kLocSignedContent);
    if (st != 0) return st;
    const TBFormGlobals *g = nullptr;
    st = form_globals(call.document, &g, kLocSignedContent);
    if (st != 0) return st;
    if (index < 0 || index >= g->signatureCount) {
        XDOM_INVALID(kLocSignedContent);
        return -1;
    }
    Check check{{g->signatureCount, g->activeLocks, g->activeLocksExtra}, index, old != 0, {}, {}};
    const DOMElement *root = call.root();
    st = guarded(kLocSignedContent, [&]() -> TBStatus {
        if (!root) return 0;
        check.xfdlUri = std::u16string(view(root->getNamespaceURI()));
        check.walk(root);
        return 0;
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    if (!check.found.empty()) {
        VQSObject value = make_string_value(check.found.c_str(), kLocSignedContent);
        if (!value) return -1;
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocSignedContent);
}

} // namespace tb::xdom::works
