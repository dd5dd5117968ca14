// XFDL-aware helpers over Xerces-C nodes.
#define XDOM_SOURCE "xdom/forms/form_helpers"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <xercesc/util/XMLUni.hpp>

#include "bridge/bridge.h"
#include "events/event_system.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "support/char_rule.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/tree_walk.h"
#include "support/xml_text.h"
#include "nodes/node_table.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocHasAttribute = 11634;
constexpr int32_t kLocGetValue = 5953;
constexpr int32_t kLocSetValue = 3997;
constexpr int32_t kLocTransmit = 3998;
constexpr int32_t kLocTypeCache = 3999;
constexpr int32_t kLocControlled = 12093;
constexpr int32_t kLocTransient = 11635;
constexpr int32_t kLocSignatureMask = 12075;
constexpr int32_t kLocFire = 6225;
constexpr int32_t kLocFireUserData = 6227;
constexpr int32_t kLocAppendWithWS = 3407;

const DOMNode *up(const DOMNode *n) {
    return n->getNodeType() == DOMNode::ATTRIBUTE_NODE ? static_cast<const DOMAttr *>(n)->getOwnerElement()
                                                        : links::parent(n);
}

int32_t version_of(const XMLCh *ns) {
    if (!ns) return 0;
    int32_t v = XFDLUtils_GetVersionNumberW(ns);
    return v > 0 ? v : 0;
}

bool is_text(const DOMNode *n) {
    auto t = n->getNodeType();
    return t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE;
}
bool marked(const DOMNode *n) { return n->getUserData(kGetSetMarkKey) != nullptr; }
void mark(DOMNode *n) { n->setUserData(kGetSetMarkKey, reinterpret_cast<void *>(1), nullptr); }

// The type of the single type bit set; several bits read as 6, none as 0.
int32_t cached_type(uint32_t flags) {
    uint32_t bits = flags & XFDL_TYPE_FLAGS;
    if (!bits) return 0;
    if (bits & (bits - 1)) return 6;
    for (int32_t type = 1; type <= 6; ++type)
        if (bits == (0x80000000u >> (type - 1))) return type;
    return 6;
}
uint32_t type_bit(int32_t type) { return type >= 1 && type <= 6 ? 0x80000000u >> (type - 1) : 0; }

// The option names whose values the system controls (focus, navigation, state): version,
// itemfirst, itemlast, itemnext, itemprevious, pagefirst, pagelast, pagenext, pageprevious,
// activated, focused, mouseover, dirtyflag, keypress, focuseditem, printing. Told apart by
// length first (most option names have none of these lengths), then compared whole.
bool controlled_option_name(std::u16string_view name) {
    auto any = [name](std::initializer_list<std::u16string_view> names) {
        for (std::u16string_view n : names)
            if (n == name) return true;
        return false;
    };
    switch (name.size()) {
    case 7: return any({u"version", u"focused"});
    case 8: return any({u"itemlast", u"itemnext", u"pagelast", u"pagenext", u"keypress", u"printing"});
    case 9: return any({u"itemfirst", u"pagefirst", u"activated", u"mouseover", u"dirtyflag"});
    case 11: return name == u"focuseditem";
    case 12: return any({u"itemprevious", u"pageprevious"});
    default: return false;
    }
}

std::atomic<FormatChildNodesProc> g_formatChildNodes{nullptr};

} // namespace

bool is_xml_layout_space(char16_t c) {
    if (c < 128) return c == 32 || (c >= 9 && c <= 13);
    switch (c) {
    case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006:
    case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x205F: case 0x3000:
        return true;
    default:
        return false;
    }
}

const XMLCh *Xerces_FindXFDLNamespace(const DOMNode *node) {
    for (const DOMNode *n = node; n; n = up(n))
        if (is_xfdl(n->getNamespaceURI())) return n->getNamespaceURI();
    return nullptr;
}

int32_t Xerces_FindXFDLVersion(const DOMNode *node) {
    for (const DOMNode *n = node; n; n = up(n))
        if (int32_t v = version_of(n->getNamespaceURI())) return v;
    return 0;
}

TBStatus Xerces_HasXFDLAttributeMinimumVersion(const DOMNode *element, const XMLCh *localName,
                                               int32_t minimumVersion, DOMAttr **out) {
    if (!out || !localName) {
        XDOM_INVALID(kLocHasAttribute);
        return -1;
    }
    *out = nullptr;
    if (!element || element->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
    return guarded(kLocHasAttribute, [&]() -> TBStatus {
        DOMNamedNodeMap *attrs = element->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            auto *a = static_cast<DOMAttr *>(attrs->item(i));
            if (local_name(a) != localName) continue;
            const XMLCh *ns = a->getNamespaceURI() ? a->getNamespaceURI() : element->getNamespaceURI();
            if (!is_xfdl(ns)) continue;
            if (minimumVersion != 0 && version_of(ns) < minimumVersion) continue;
            *out = a;
            return 0;
        }
        return 0;
    });
}

TBStatus XercesNode_HasXFDLAttribute(const DOMNode *element, const XMLCh *localName, DOMAttr **out) {
    return Xerces_HasXFDLAttributeMinimumVersion(element, localName, 0, out);
}

TBStatus Xerces_GetXFDLValue(const DOMNode *element, char16_t **out) {
    if (!element || !out) {
        XDOM_INVALID(kLocGetValue);
        return -1;
    }
    *out = nullptr;
    return guarded(kLocGetValue, [&]() -> TBStatus {
        std::u16string value;
        bool any = false;
        for (const DOMNode *c = element->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) return 0; // an element child: no value
            if (is_text(c) && !marked(c)) {
                if (const XMLCh *d = c->getNodeValue()) value += d;
                any = true;
            }
        }
        if (!any) return 0;
        *out = cp_strdupW(value.c_str());
        if (!*out) {
            XDOM_NO_MEMORY(kLocGetValue);
            return -1;
        }
        return 0;
    });
}

ValueWrite Xerces_PlainValueWrite(const DOMNode *element, const XMLCh *value, DOMNode **text) {
    *text = nullptr;
    if (!element || !value || !*value) return kValueWriteOther;
    DOMNode *first = element->getFirstChild();
    if (!first) return kValueWriteNewText;
    if (!is_text(first) || first->getNextSibling() || marked(first)) return kValueWriteOther;
    const XMLCh *data = static_cast<DOMCharacterData *>(first)->getData();
    if (data && std::u16string_view(data) == value) return kValueWriteOther;
    *text = first;
    return kValueWriteData;
}

TBStatus Xerces_AddXFDLValueUnheard(DOMNode *element, const XMLCh *value) {
    if (!element || !value) {
        XDOM_INVALID(kLocSetValue);
        return -1;
    }
    return guarded(kLocSetValue, [&]() -> TBStatus {
        mutate::insert_new_unheard(element, mutate::create_text(element->getOwnerDocument(), value, element), nullptr);
        return 0;
    });
}

TBStatus Xerces_SetXFDLValue(DOMNode *element, const XMLCh *value) {
    if (!element) {
        XDOM_INVALID(kLocSetValue);
        return -1;
    }
    bool empty = !value || !*value;
    return guarded(kLocSetValue, [&]() -> TBStatus {
        DOMDocument *doc = element->getOwnerDocument();
        if (!element->getFirstChild()) {
            if (!empty) mutate::append_child(element, mutate::create_text(doc, value, element));
            return 0;
        }
        // Several children may be marked below before the text is set: a text the tree
        // refuses is refused before any mark.
        if (!empty && element->getFirstChild()->getNextSibling()) chars::check(element, value);
        DOMNode *kept = nullptr;
        std::vector<DOMNode *> extra;
        for (DOMNode *c = element->getFirstChild(); c; c = c->getNextSibling()) {
            if (!is_text(c) || marked(c)) continue;
            if (!kept) kept = c;
            else extra.push_back(c);
        }
        const bool extras = !extra.empty();
        if (!kept) {
            if (!empty) mutate::append_child(element, mutate::create_text(doc, value, element));
            return 0;
        }
        auto *keptText = static_cast<DOMCharacterData *>(kept);
        if (!extras) {
            const XMLCh *data = keptText->getData();
            if (!empty) {
                if (!data || std::u16string_view(data) != value) mutate::set_data(keptText, value);
                return 0;
            }
            if (!data || !*data) return 0;
        }
        if (empty) {
            mark(kept);
            DOMNode *parent = kept->getParentNode();
            if (!parent) {
                XDOM_CALL(kLocSetValue, 0);
                return -1;
            }
            mutate::remove_child(parent, kept);
        } else {
            mutate::set_data(keptText, value);
        }
        // The texts that go are marked only once the value is in: a refused value leaves
        // every node as it was.
        for (DOMNode *c : extra) mark(c);
        if (extras) {
            for (DOMNode *c = element->getFirstChild(); c;) {
                if (is_text(c) && c != kept) {
                    mutate::remove_child(element, c);
                    c = element->getFirstChild(); // the scan starts again after each removal
                } else {
                    c = c->getNextSibling();
                }
            }
        }
        return 0;
    });
}

TBStatus Xerces_IsOKToTransmit(const DOMNode *node, int32_t *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocTransmit);
        return -1;
    }
    *out = (get_xfdl_flags(node) & XFDL_NO_TRANSMIT_FLAG) ? -1 : 0;
    return 0;
}

TBStatus Xerces_GetCachedXFDLType(const DOMNode *node, int32_t *out) {
    if (!out) return 0;
    *out = node ? cached_type(get_xfdl_flags(node)) : 0;
    return 0;
}

TBStatus Xerces_ClearXFDLTypeCache(DOMNode *element, bool onlyThis) {
    if (!element) {
        XDOM_INVALID(kLocTypeCache);
        return -1;
    }
    return guarded(kLocTypeCache, [&]() -> TBStatus {
        // Everything is forgotten first, then computed again from the top down, each
        // element from its parent's context.
        if (onlyThis) set_xfdl_flags_and_context(element, get_xfdl_flags(element) & ~XFDL_TYPE_FLAGS, 0);
        else forget_xfdl_types(element, false);
        for (DOMNode *n = element; n; n = onlyThis ? nullptr : next_in_subtree(n, element)) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            int32_t type = 0;
            TBStatus st = compute_xfdl_type(static_cast<DOMElement *>(n), &type, kLocTypeCache);
            if (st != 0) return -1;
            // The computation has cached the bit, except for an element without an anchor;
            // its context stays beside it.
            const uint32_t now = get_xfdl_flags(n);
            if ((now | type_bit(type)) != now) set_xfdl_flags_and_context(n, now | type_bit(type), get_type_context(n));
        }
        return 0;
    });
}

TBStatus Xerces_IsControlled(DOMNode *node, int32_t *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocControlled);
        return -1;
    }
    *out = -1;
    return guarded(kLocControlled, [&]() -> TBStatus {
        const uint32_t before = get_xfdl_flags(node);
        uint32_t flags = before;
        if (controlled_by_flags(node, &flags, out) != 0) return -1;
        if (flags != before) set_xfdl_flags(node, flags);
        return 0;
    });
}

TBStatus controlled_by_flags(DOMNode *node, uint32_t *flags, int32_t *out) {
    *out = -1;
    if (*flags & XFDL_CONTROLLED_FLAG) {
        *out = 0;
        return 0;
    }
    if (*flags & XFDL_CONTROLLED_COMPUTED_FLAG) return 0;
    if (node->getNodeType() != DOMNode::ELEMENT_NODE || !is_xfdl(node->getNamespaceURI())) return 0;
    return controlled_xfdl_element(node, flags, out);
}

bool controlled_by_type(int32_t type, std::u16string_view localName) {
    return (type == 4 && controlled_option_name(localName)) || (type == 5 && localName == u"detected");
}

bool controlled_name(std::u16string_view localName) {
    return controlled_option_name(localName) || localName == u"detected";
}

TBStatus controlled_xfdl_element(DOMNode *node, uint32_t *flags, int32_t *out) {
    *out = -1;
    return guarded(kLocControlled, [&]() -> TBStatus {
        int32_t type = cached_type(*flags);
        if (type == 0) {
            if (compute_xfdl_type(static_cast<DOMElement *>(node), &type, kLocControlled) != 0) return -1;
            // The computation may have cached the type in the stored word.
            *flags = get_xfdl_flags(node);
        }
        const bool controlled = controlled_by_type(type, local_name(node));
        *flags |= XFDL_CONTROLLED_COMPUTED_FLAG | (controlled ? XFDL_CONTROLLED_FLAG : 0u);
        *out = controlled ? 0 : -1;
        return 0;
    });
}

void Xerces_ClearControlledFlags(DOMNode *node, bool onlyThis) {
    if (!node) return;
    uint32_t flags = get_xfdl_flags(node);
    if (flags & XFDL_CONTROLLED_COMPUTED_FLAG)
        set_xfdl_flags(node, flags & ~(XFDL_CONTROLLED_COMPUTED_FLAG | XFDL_CONTROLLED_FLAG));
    if (onlyThis) return;
    for (DOMNode *n = next_in_subtree(node, node); n; n = next_in_subtree(n, node)) {
        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        const uint32_t f = get_xfdl_flags(n);
        if (f & XFDL_CONTROLLED_COMPUTED_FLAG)
            set_xfdl_flags(n, f & ~(XFDL_CONTROLLED_COMPUTED_FLAG | XFDL_CONTROLLED_FLAG));
    }
}

TBStatus Xerces_IsTransient(const DOMNode *node, int32_t *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocTransient);
        return -1;
    }
    *out = -1;
    if (links::user_data(node, kTransientValueKey)) {
        *out = 0;
        return 0;
    }
    DOMAttr *attr = nullptr;
    TBStatus st = Xerces_HasXFDLAttributeMinimumVersion(node, u"transient", kTransientMinimumVersion, &attr);
    if (st != 0) {
        XDOM_CALL(kLocTransient, st);
        return st;
    }
    if (!attr || !attr->getValue() || std::u16string_view(attr->getValue()) != u"on") return 0;
    const DOMNode *first = node->getFirstChild();
    if (!first || (is_text(first) && !first->getNextSibling())) *out = 0;
    return 0;
}

TBStatus Xerces_ClearSignatureMask(DOMNode *node, bool onlyThis) {
    if (!node) return 0;
    return guarded(kLocSignatureMask, [&]() -> TBStatus {
        NodeTable *table = NodeTable::of(node, false);
        for (DOMNode *n = node; n && table; n = onlyThis ? nullptr : next_in_subtree(n, node)) table->forget_locks(n);
        return 0;
    });
}

int32_t Xerces_IsSignatureLocked(const SignatureSet &set, const DOMNode *node, int32_t index, bool allSignatures,
                                 bool thatSignatureOnly) {
    if (!node) return -1;
    int32_t words = set.count <= 32 ? 1 : set.count / 32 + 1;
    if (index >= 0 && thatSignatureOnly) {
        // Only the signature's own bit can count: its word alone is read (each read is a
        // search of the document's user data). The words are taken in turn up to that one,
        // so a set that lacks a word before it answers "not locked".
        const int32_t w = index / 32;
        if (w >= words || (w > 0 && (!set.extra || static_cast<int32_t>(set.extra[0]) < w))) return -1;
        uint32_t locks = lock_set_of(node).word(static_cast<uint32_t>(w)) & (1u << (index % 32));
        if (!allSignatures) locks &= w == 0 ? set.mask : set.extra[w];
        return locks ? 0 : -1;
    }
    const NodeTable::LockSet held = lock_set_of(node);
    for (int32_t w = 0; w < words; ++w) {
        uint32_t counts = 0;
        uint32_t locks = 0;
        if (w == 0) {
            counts = set.mask;
            locks = held.first;
        } else {
            if (!set.extra || static_cast<int32_t>(set.extra[0]) < w) break;
            counts = set.extra[w];
            locks = held.word(static_cast<uint32_t>(w));
        }
        if (index >= 0) {
            uint32_t bit = index / 32 == w ? 1u << (index % 32) : 0;
            locks = thatSignatureOnly ? (locks & bit) : (locks & ~bit);
        }
        if (!allSignatures) locks &= counts;
        if (locks) return 0;
    }
    return -1;
}

int32_t Xerces_IsWhitespaceText(const DOMNode *node) {
    if (!node || node->getNodeType() != DOMNode::TEXT_NODE) return -1;
    const XMLCh *d = node->getNodeValue();
    for (const XMLCh *p = d; p && *p; ++p)
        if (!is_xml_layout_space(*p)) return -1;
    return 0;
}

int32_t Xerces_IsIgnorableWhitespaceNode(const DOMNode *node) {
    if (Xerces_IsWhitespaceText(node) != 0) return -1;
    for (const DOMNode *s = links::previous_sibling(node); s; s = links::previous_sibling(s))
        if (s->getNodeType() != DOMNode::TEXT_NODE) return 0;
    for (const DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling())
        if (s->getNodeType() != DOMNode::TEXT_NODE) return 0;
    return -1;
}

XmlSpace Xerces_OwnXmlSpace(const DOMNode *node) {
    if (!node || node->getNodeType() != DOMNode::ELEMENT_NODE) return XmlSpace::kUnset;
    // One in the XML namespace, or one made without namespaces under the qualified name.
    const auto *e = static_cast<const DOMElement *>(node);
    const DOMAttr *a = e->getAttributeNodeNS(XMLUni::fgXMLURIName, u"space");
    if (!a) {
        a = e->getAttributeNode(u"xml:space");
        if (a && a->getNamespaceURI()) a = nullptr;
    }
    if (!a) return XmlSpace::kUnset;
    const XMLCh *v = a->getValue();
    return v && std::u16string_view(v) == u"preserve" ? XmlSpace::kPreserve : XmlSpace::kDefault;
}

bool Xerces_IsSpacePreserved(const DOMNode *node) {
    for (const DOMNode *n = node; n; n = up(n))
        if (XmlSpace own = Xerces_OwnXmlSpace(n); own != XmlSpace::kUnset) return own == XmlSpace::kPreserve;
    return false;
}

bool Xerces_HoldsText(const DOMNode *element) {
    if (!element || element->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    // An element of many children keeps their count in its document's table, which the
    // mutation facade follows through every change of its children and their text: the
    // answer is then one look-up. A few children are read as they stand, which costs
    // less than a record of them.
    constexpr uint32_t kReadAsTheyStand = 16;
    NodeTable *table = NodeTable::of(element, false);
    uint32_t count = 0;
    if (table && table->keeps_text_counts() && table->text_count(element, count)) return count != 0;
    uint32_t children = 0;
    const DOMNode *c = links::first_child(const_cast<DOMNode *>(element), DOMNode::ELEMENT_NODE);
    for (; c && children < kReadAsTheyStand; ++children) {
        const short type = c->getNodeType();
        if (holds_text_child(c, type)) return true;
        c = links::next_sibling(const_cast<DOMNode *>(c), type);
    }
    if (!c) return false;
    // Past those: the rest counted once, and kept.
    for (; c; c = links::next_sibling(const_cast<DOMNode *>(c), c->getNodeType()))
        if (holds_text_child(c)) ++count;
    try {
        if (!table) table = NodeTable::of(element, true);
        if (table) table->set_text_count(element, count);
    } catch (...) {
        // Without room for the record the answer stands; the next question counts again.
    }
    return count != 0;
}

bool Xerces_TakesLayout(const DOMNode *parent) {
    if (!parent) return false;
    if (parent->getNodeType() == DOMNode::DOCUMENT_NODE) return true;
    return !Xerces_HoldsText(parent) && !Xerces_IsSpacePreserved(parent);
}

void set_format_child_nodes(FormatChildNodesProc proc) { g_formatChildNodes.store(proc); }

namespace {
// Whether the node is an element whose XFDL type is item: the cached type, else computed. A
// failure to tell the type is recorded and answers no, as the item filter answers it.
bool is_xfdl_item(const DOMNode *node) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    try {
        int32_t type = 0;
        if (Xerces_GetCachedXFDLType(node, &type) != 0 || type == 0) {
            if (compute_xfdl_type(const_cast<DOMElement *>(static_cast<const DOMElement *>(node)), &type,
                                  kLocXercesSide) != 0) {
                XDOM_CALL(kLocXercesSide, -1);
                return false;
            }
        }
        return type == 3; // item
    } catch (...) {
        XDOM_CALL(kLocXercesSide, -1);
        return false;
    }
}
} // namespace

namespace {
// Whether the read of the node's form is setting it up (SIG_READ_SETUP): the options made
// meanwhile are the read's. A document without a wrapper or that is no form: no.
bool in_read_setup(const DOMNode *node) {
    const DOMDocument *doc = node->getOwnerDocument();
    const NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    auto *document = table ? static_cast<VQSObject>(table->wrapper(doc)) : nullptr;
    const TBFormGlobals *g = document ? form_globals_if_any(document) : nullptr;
    return g && (g->signatureFlags & SIG_READ_SETUP) != 0;
}
} // namespace

namespace {
// The first node of the comments and processing instructions that end an item, or come just
// before its closing white space, with the white space among them and the run-time options
// the read placed there (a save leaves those out); null where no comment or processing
// instruction is there. A signature that leaves an option out leaves out with it the white
// space just before it and a comment or processing instruction before that: put after such
// a run, a new option would take the run's last comment or processing instruction out of
// those bytes with it, where put before the run it takes out only what goes in with it.
bool white_space_text(const DOMNode *n) {
    return n->getNodeType() == DOMNode::TEXT_NODE && Xerces_IsWhitespaceText(n) == 0;
}
bool run_time_option(const DOMNode *n) {
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    const XMLCh *local = n->getLocalName() ? n->getLocalName() : n->getNodeName();
    const std::u16string_view name(local ? local : u"");
    return controlled_option_name(name) && name != u"version";
}
DOMNode *markup_before_end(const DOMNode *parent) {
    DOMNode *first = nullptr;
    bool markup = false;
    for (DOMNode *n = parent->getLastChild(); n; n = n->getPreviousSibling()) {
        const short type = n->getNodeType();
        if (type == DOMNode::COMMENT_NODE || type == DOMNode::PROCESSING_INSTRUCTION_NODE) markup = true;
        else if (!white_space_text(n) && !run_time_option(n)) break;
        first = n;
    }
    return markup ? first : nullptr;
}
} // namespace

DataSpaceLayout Xerces_OptionLayoutInItem(const DOMNode *parent, const DOMNode *child) {
    if (!parent || !is_xfdl_item(parent)) return DataSpaceLayout::kAlone;
    if (!child || child->getNodeType() != DOMNode::ELEMENT_NODE) return DataSpaceLayout::kLaidOut;
    const XMLCh *local = child->getLocalName() ? child->getLocalName() : child->getNodeName();
    const XMLCh *item = parent->getLocalName() ? parent->getLocalName() : parent->getNodeName();
    const std::u16string_view name(local ? local : u"");
    if (controlled_option_name(name) || name == u"signer" || std::u16string_view(item ? item : u"") == u"signature")
        return DataSpaceLayout::kLaidOut;
    // Only where the placement differs from the layout: after a last child that is no text,
    // and before the comments or processing instructions that end the item.
    const DOMNode *last = parent->getLastChild();
    if (last && (!is_text(last) || markup_before_end(parent)) && in_read_setup(parent))
        return DataSpaceLayout::kLaidOut;
    return DataSpaceLayout::kOption;
}

TBStatus VQS_XercesNode_AppendChildWithWS(DOMNode *parent, DOMNode *child, bool formatted, DOMNode **out,
                                          DataSpaceLayout dataSpace) {
    if (out) *out = nullptr;
    if (!parent || !child) {
        XDOM_INVALID(kLocAppendWithWS);
        return -1;
    }
    return guarded(kLocAppendWithWS, [&]() -> TBStatus {
        // Judged before the layout text goes in, so that a refusal changes nothing.
        mutate::check_insert_before(parent, child, nullptr);
        DOMDocument *doc = parent->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument *>(parent)
                                                                            : parent->getOwnerDocument();
        if (doc && (get_xfdl_flags(doc) & XFDL_DOCUMENT_NO_WHITESPACE_FLAG)) {
            DOMNode *r = mutate::append_child(parent, child);
            if (out) *out = r;
            return 0;
        }
        if (is_text(child)) {
            XDOM_CALL(kLocAppendWithWS, 0);
            return -1;
        }
        int32_t version = Xerces_FindXFDLVersion(parent);
        int32_t depth = 0;
        for (const DOMNode *a = links::parent(parent); a; a = links::parent(a)) ++depth;
        // Content that goes into an element that holds text is left as it is, as the
        // content of such an element is.
        if (!formatted && !Xerces_HoldsText(parent))
            if (FormatChildNodesProc format = g_formatChildNodes.load())
                if (TBStatus st = format(child, depth, version, Xerces_IsSpacePreserved(parent)); st != 0) {
                    XDOM_CALL(kLocAppendWithWS, st);
                    return -1;
                }
        const bool whereData = dataSpace != DataSpaceLayout::kLaidOut && !Xerces_TakesLayout(parent);
        // Where white space is data, the child goes in as it is.
        if (whereData && dataSpace == DataSpaceLayout::kAlone) {
            mutate::append_child(parent, child);
            if (out) *out = child;
            return 0;
        }
        bool tabs = version != 0 && version < kSpaceIndentVersion;
        auto indent = [&](int32_t d) {
            std::u16string s(u"\n");
            if (d > 0) s.append(tabs ? static_cast<size_t>(d) : static_cast<size_t>(3 * d), tabs ? u'\t' : u' ');
            return s;
        };
        std::u16string lead = indent(depth), close = indent(depth - 1);
        DOMNode *last = parent->getLastChild();
        // A program's option in an item whose content ends in comments or processing
        // instructions: before them, as after what comes before them (after an element or
        // first, with white space before it; right after a text), in a form of 6.0 or later
        // (Xerces_OptionLayoutInItem). Before 6.0 a signature that leaves an option out leaves
        // out what follows it up to the next element, and the option keeps its place at the end.
        if (dataSpace == DataSpaceLayout::kOption && version >= kSpaceIndentVersion)
            if (DOMNode *run = markup_before_end(parent)) {
                DOMNode *before = run->getPreviousSibling();
                if (!before || !is_text(before)) mutate::insert_before(parent, doc->createTextNode(lead.c_str()), run);
                mutate::insert_before(parent, child, run);
                if (out) *out = child;
                return 0;
            }
        if (dataSpace == DataSpaceLayout::kOption && last && !is_text(last)) {
            // A program's option after an item's last child that is no text, in every item:
            // no text after it (Xerces_OptionLayoutInItem).
            mutate::append_child(parent, doc->createTextNode(lead.c_str()));
            mutate::append_child(parent, child);
            if (out) *out = child;
            return 0;
        }
        if (last && is_text(last)) {
            if (last->getNodeType() == DOMNode::TEXT_NODE && Xerces_IsWhitespaceText(last) == 0) {
                mutate::insert_before(parent, doc->createTextNode(lead.c_str()), last);
                mutate::insert_before(parent, child, last);
            } else {
                mutate::append_child(parent, child);
            }
        } else if (last || parent->getNodeType() != DOMNode::DOCUMENT_NODE) {
            mutate::append_child(parent, doc->createTextNode(lead.c_str()));
            mutate::append_child(parent, child);
            mutate::append_child(parent, doc->createTextNode(close.c_str()));
        } else {
            mutate::append_child(parent, child);
        }
        if (out) *out = child;
        return 0;
    });
}

TBStatus event_system_init(DOMDocument *document) {
    if (!document) {
        XDOM_INVALID(kLocFire);
        return -1;
    }
    return guarded(kLocFire, [&]() -> TBStatus { return event_system_of(document, true) ? 0 : -1; });
}

namespace {
TBStatus fire(const DOMNode *node, bool userData, int32_t location) {
    if (!node) {
        XDOM_INVALID(location);
        return -1;
    }
    const DOMDocument *doc = node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<const DOMDocument *>(node)
                                                                            : node->getOwnerDocument();
    DocumentEventSystem *es = doc ? event_system_of(const_cast<DOMDocument *>(doc), false) : nullptr;
    if (!es) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    TBStatus st = userData ? es->dispatch_user_data_events() : es->dispatch_events();
    if (st != 0) {
        XDOM_CALL(location, st);
        return -1;
    }
    return 0;
}
} // namespace

TBStatus Xerces_FireQueuedEvents(const DOMNode *node) { return fire(node, false, kLocFire); }
TBStatus Xerces_FireQueuedUserDataEvents(const DOMNode *node) { return fire(node, true, kLocFireUserData); }

void Xerces_ThrowInvalidStateError() {
    throw DOMException(DOMException::INVALID_STATE_ERR, 0, XMLPlatformUtils::fgMemoryManager);
}

} // namespace tb::xdom
