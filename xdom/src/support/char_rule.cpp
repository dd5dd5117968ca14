// The characters that come into a tree (support/char_rule.h).
#define XDOM_SOURCE "xdom/support/char_rule"
#include "support/char_rule.h"

#include <string_view>
#include <vector>

#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "support/name_refusal.h"
#include "support/xml_text.h"

using namespace xercesc;

namespace tb::xdom::chars {
namespace {

// How many ancestors a node's reference names at most: a form's option stands three
// levels below the form's root; deeper nodes are named by their nearest levels.
constexpr int kMostLevels = 16;

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// The element's reference in its tree: the sid of each element from the one below the
// document's root (a page) down to it, or the local name of one that has none (an option),
// joined by "."; empty for the root or an element in no tree.
std::string reference_of(const DOMElement *e) {
    std::vector<std::u16string_view> parts;
    const DOMNode *n = e;
    for (int level = 0; n && n->getNodeType() == DOMNode::ELEMENT_NODE; ++level) {
        const DOMNode *up = n->getParentNode();
        if (!up || up->getNodeType() != DOMNode::ELEMENT_NODE) {
            // n is the root of its tree: a reference is made below a document's root only.
            if (!up || up->getNodeType() != DOMNode::DOCUMENT_NODE) return {};
            break;
        }
        if (level == kMostLevels) {
            parts.push_back(u"\u2026");
            break;
        }
        const auto *el = static_cast<const DOMElement *>(n);
        const XMLCh *sid = el->getAttribute(u"sid");
        parts.push_back(sid && *sid ? view(sid) : local_name(n));
        n = up;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += utf8(*it);
    }
    return out;
}

std::string element_words(const DOMElement *e) {
    std::string out = "the element " + utf8(view(e->getNodeName()));
    const std::string ref = reference_of(e);
    if (!ref.empty()) out += " (" + ref + ")";
    return out;
}

std::string kind_words(short kind) {
    switch (kind) {
    case DOMNode::CDATA_SECTION_NODE: return "CDATA section";
    case DOMNode::COMMENT_NODE: return "comment";
    case DOMNode::PROCESSING_INSTRUCTION_NODE: return "processing instruction";
    default: return "text";
    }
}

[[noreturn]] void refuse(const std::string &node, char16_t unit) {
    throw names::Refused{node + ": " + xml_chars::refusal(unit)};
}

} // namespace

std::string node_words(const DOMNode *node) {
    if (!node) return "the node";
    const short kind = node->getNodeType();
    switch (kind) {
    case DOMNode::ELEMENT_NODE: return element_words(static_cast<const DOMElement *>(node));
    case DOMNode::ATTRIBUTE_NODE: {
        const auto *a = static_cast<const DOMAttr *>(node);
        std::string out = "the attribute \"" + utf8(view(a->getName())) + "\"";
        if (const DOMElement *owner = a->getOwnerElement()) out += " of " + element_words(owner);
        return out;
    }
    case DOMNode::PROCESSING_INSTRUCTION_NODE: {
        std::string out = "the processing instruction \"" + utf8(view(node->getNodeName())) + "\"";
        if (const DOMNode *up = node->getParentNode(); up && up->getNodeType() == DOMNode::ELEMENT_NODE)
            out += " in " + element_words(static_cast<const DOMElement *>(up));
        return out;
    }
    default: break;
    }
    const DOMNode *up = node->getParentNode();
    if (up && up->getNodeType() == DOMNode::ATTRIBUTE_NODE) return node_words(up);
    if (up && up->getNodeType() == DOMNode::ELEMENT_NODE) {
        const std::string in = element_words(static_cast<const DOMElement *>(up));
        return kind == DOMNode::COMMENT_NODE ? "a comment in " + in : "the " + kind_words(kind) + " of " + in;
    }
    return "a " + kind_words(kind);
}

void check(const DOMNode *into, const XMLCh *value) {
    const size_t at = xml_chars::first_unwritable(value);
    if (at == xml_chars::npos) return;
    // An element's own text: the text of the element.
    if (into && into->getNodeType() == DOMNode::ELEMENT_NODE)
        refuse("the text of " + element_words(static_cast<const DOMElement *>(into)), value[at]);
    refuse(node_words(into), value[at]);
}

void check_attribute(const DOMElement *element, const XMLCh *name, const XMLCh *value) {
    const size_t at = xml_chars::first_unwritable(value);
    if (at == xml_chars::npos) return;
    std::string words = "the attribute \"" + utf8(view(name)) + "\"";
    if (element) words += " of " + element_words(element);
    refuse(words, value[at]);
}

void check_new(short kind, const XMLCh *value, const DOMNode *parent) {
    const size_t at = xml_chars::first_unwritable(value);
    if (at == xml_chars::npos) return;
    std::string words = "a new " + kind_words(kind);
    if (parent && parent->getNodeType() == DOMNode::ELEMENT_NODE)
        words = (kind == DOMNode::TEXT_NODE ? "the text of " : words + " in ") +
                element_words(static_cast<const DOMElement *>(parent));
    refuse(words, value[at]);
}

void check_edit(const DOMCharacterData *node, XMLSize_t offset, XMLSize_t count, const XMLCh *value) {
    const std::u16string_view data = view(node->getData());
    const std::u16string_view given = view(value);
    char16_t unit = 0;
    if (!xml_chars::edit_unwritable(data, offset, count, given, &unit)) return;
    refuse(node_words(node), unit);
}

void check_name(const DOMNode *node, const XMLCh *qualifiedName) {
    const size_t at = xml_chars::first_unwritable(qualifiedName);
    if (at == xml_chars::npos) return;
    throw names::Refused{"the new name of " + node_words(node) + ": the name holds " +
                         xml_chars::shown_unit(qualifiedName[at]) + ", which XML cannot carry"};
}

void check_split(const DOMCharacterData *node, XMLSize_t offset) {
    const std::u16string_view data = view(node->getData());
    if (offset == 0 || offset >= data.size() || !xml_chars::is_high_surrogate(data[offset - 1])) return;
    refuse(node_words(node), data[offset - 1]);
}

} // namespace tb::xdom::chars
