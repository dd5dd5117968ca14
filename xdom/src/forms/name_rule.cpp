// The names of a form's pages, items and options (forms/name_rule.h).
#define XDOM_SOURCE "xdom/forms/name_rule"
#include "forms/name_rule.h"

#include <xercesc/util/XMLString.hpp>

#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "nodes/node_table.h"
#include "platform/utf.h"
#include "platform/xfdl_names.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

using namespace xercesc;

namespace tb::xdom::names {
namespace {

using xfdl_names::Named;

constexpr int32_t kMsgInvalidSid = 3919;
constexpr int32_t kMsgDuplicateNames = 12348;
constexpr int32_t kMsgNoGlobalPage = 3921;
constexpr int32_t kMsgNoGlobalItem = 3922;
constexpr int32_t kTypePage = 2;
constexpr int32_t kLocStructure = 3559;
constexpr std::u16string_view kGlobal = u"global";
constexpr const char *kTwoSids =
    "it holds two attributes \"sid\" (one of no namespace, one of the XFDL namespace), which the read refuses";

// The methods whose changes the rules of names and of characters (support/char_rule.h) may
// refuse, by the location their guard reports under, with the C function a program calls
// for each (Element_SetXFDLValue's text is made under two).
constexpr std::array<std::pair<int32_t, const char *>, 38> kFunctions{{
    {2404, "Node_SetNodeValue"},
    {2426, "Node_InsertBefore"},
    {2427, "Node_ReplaceChild"},
    {2428, "Node_RemoveChild"},
    {2429, "Node_AppendChild"},
    {2441, "Node_SetPrefix"},
    {2447, "Node_SetTextContent"},
    {2509, "Document_CreateTextNode"},
    {2515, "Document_CreateComment"},
    {2516, "Document_CreateCDATASection"},
    {2517, "Document_CreateProcessingInstruction"},
    {2545, "Document_RenameNode"},
    {2595, "Element_SetAttribute"},
    {2596, "Element_RemoveAttribute"},
    {2598, "Element_SetAttributeNode"},
    {2599, "Element_RemoveAttributeNode"},
    {2602, "Element_SetAttributeNS"},
    {2603, "Element_RemoveAttributeNS"},
    {2605, "Element_SetAttributeNodeNS"},
    {2643, "Attr_SetValue"},
    {2629, "NamedNodeMap_SetNamedItemNS"},
    {2630, "NamedNodeMap_RemoveNamedItemNS"},
    {2758, "CharacterData_SetData"},
    {2761, "CharacterData_AppendData"},
    {2762, "CharacterData_InsertData"},
    {2763, "CharacterData_DeleteData"},
    {2764, "CharacterData_ReplaceData"},
    {2787, "ProcessingInstruction_SetData"},
    {2791, "Text_SplitText"},
    {2794, "Text_ReplaceWholeText"},
    {3407, "Node_AppendChildWithWS"},
    {3408, "Node_InsertBeforeWithWS"},
    {3409, "Node_RemoveChildWithWS"},
    {3605, "Element_SetXFDLValue"},
    {3607, "Element_SetQualifiedName"},
    {3609, "Element_SetXFDLAttribute"},
    {3611, "Element_SetXFDLByReference"},
    {3997, "Element_SetXFDLValue"},
}};

thread_local int t_suspended = 0;

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }

// The namespace of an element as the next read sees it: its own, none for an element of no
// namespace (the writers give it xmlns="" where a default namespace is in force).
const XMLCh *read_ns(const DOMNode *element) {
    const XMLCh *own = element->getNamespaceURI();
    return own && *own ? own : nullptr;
}

// Whether an attribute of namespace `ns` and local name `local` on an element of namespace
// `elementNs` is a sid: "sid" in an XFDL namespace (its own, or its element's when it has
// none).
bool is_sid_name(const XMLCh *ns, std::u16string_view local, const XMLCh *elementNs) {
    return local == u"sid" && is_xfdl(ns && *ns ? ns : elementNs);
}

// The element's sid as the read takes it (the first attribute "sid" in an XFDL namespace);
// `count` (optional) gets the number of such attributes.
const DOMAttr *sid_attr(const DOMNode *node, int *count = nullptr) {
    if (count) *count = 0;
    if (!is_element(node)) return nullptr;
    const XMLCh *elementNs = read_ns(node);
    const DOMNamedNodeMap *attrs = node->getAttributes();
    const XMLSize_t n = attrs ? attrs->getLength() : 0;
    const DOMAttr *first = nullptr;
    for (XMLSize_t i = 0; i < n; ++i) {
        const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
        if (!is_sid_name(a->getNamespaceURI(), local_name(a), elementNs)) continue;
        if (!first) first = a;
        if (count) ++*count;
        else break;
    }
    return first;
}
const XMLCh *sid_of(const DOMNode *node) {
    const DOMAttr *a = sid_attr(node);
    return a ? a->getValue() : nullptr;
}

const DOMElement *form_root(const DOMNode *node) {
    const DOMDocument *doc = node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<const DOMDocument *>(node)
                                                                          : node->getOwnerDocument();
    const DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
    return root && is_xfdl(root->getNamespaceURI()) ? root : nullptr;
}

// What the element children of `parent` are named as: pages (below the form's root),
// items (below a page), options (below an item), or nothing the rule names. `path` gets
// the parent's reference ("" for the form, "PAGE1", "PAGE1.NAME").
bool scope_of(const DOMNode *parent, Named *kind, std::u16string *path) {
    if (!is_element(parent)) return false;
    const DOMElement *root = form_root(parent);
    if (!root) return false;
    if (parent == root) {
        *kind = Named::Page;
        path->clear();
        return true;
    }
    const DOMNode *up = parent->getParentNode();
    const XMLCh *sid = sid_of(parent);
    if (!sid || !up) return false;
    if (up == root) {
        *kind = Named::Item;
        *path = view(sid);
        return true;
    }
    const XMLCh *upSid = sid_of(up);
    if (upSid && up->getParentNode() == root) {
        *kind = Named::Option;
        *path = text(upSid) + u"." + text(sid);
        return true;
    }
    return false;
}

// Where a global element of `kind` stands first, as the read asks it, named or not: the
// form's root (the global page) or an element child of it (a page's global item).
// Told by the links up to the document first, so that a change deeper in the tree costs two
// steps.
bool global_scope(const DOMNode *parent, Named *kind) {
    if (!is_element(parent)) return false;
    const DOMNode *up = links::parent(parent);
    if (!up) return false;
    if (up->getNodeType() == DOMNode::DOCUMENT_NODE) {
        *kind = Named::Page;
    } else {
        const DOMNode *top = links::parent(up);
        if (!is_element(up) || !top || top->getNodeType() != DOMNode::DOCUMENT_NODE) return false;
        *kind = Named::Item;
    }
    return form_root(parent) != nullptr;
}

std::u16string joined(const std::u16string &path, std::u16string_view name) {
    return path.empty() ? std::u16string(name) : path + u"." + std::u16string(name);
}

std::string the_node(Named kind, const std::u16string &reference) {
    return std::string("the ") + xfdl_names::kind_word(kind) + " " + platform::utf16_to_utf8(reference);
}

[[noreturn]] void refuse(Named kind, const std::u16string &reference, const std::string &why) {
    throw Refused{the_node(kind, reference) + ": " + why};
}

// Whether the element is a global page (`kind` Page) or global item: of that local name,
// its sid "global".
bool is_global(const DOMNode *e, Named kind) {
    if (!is_element(e) || kind == Named::Option) return false;
    const XMLCh *sid = sid_of(e);
    return sid && view(sid) == kGlobal && local_name(e) == (kind == Named::Page ? u"globalpage" : kGlobal);
}

// Whether the element child holds the sid as the read takes it.
bool holds_sid(const DOMNode *child, std::u16string_view sid) {
    const XMLCh *s = is_element(child) ? sid_of(child) : nullptr;
    return s && view(s) == sid;
}

// Whether another element child of `parent` than `self` and `replaced` holds the sid: one
// look-up in the index of the parent's children that the document's node table keeps and
// follows child by child, so that a page of many items built one by one costs each item
// one look-up, not a walk over the items before it.
bool sid_taken(const DOMNode *parent, std::u16string_view sid, const DOMNode *self, const DOMNode *replaced) {
    if (NodeTable *table = NodeTable::of(parent, true)) return table->sid_taken(parent, sid, self, replaced, &holds_sid);
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (c != self && c != replaced && holds_sid(c, sid)) return true;
    return false;
}
void check_characters(Named kind, const std::u16string &reference, std::u16string_view name, uint32_t version) {
    const std::u16string given(name);
    const std::string why = xfdl_names::character_refusal(kind, given.c_str(), name, version);
    if (!why.empty()) refuse(kind, reference, why);
}

// The names inside a page that comes into the form: its items' sids, among themselves.
void check_inside(const DOMNode *e, Named kind, const std::u16string &reference, uint32_t version) {
    if (kind != Named::Page) return;
    std::unordered_set<std::u16string_view> seen;
    for (const DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        const XMLCh *sid = sid_of(c);
        if (!sid) continue;
        const std::u16string ref = joined(reference, view(sid));
        check_characters(Named::Item, ref, view(sid), version);
        if (!seen.insert(view(sid)).second) refuse(Named::Item, ref, xfdl_names::taken_refusal(Named::Item, view(sid)));
    }
}

// One element coming in below `parent` (whose children are named as `kind`, the parent's
// reference `path`) in place of `replaced` (or none).
void check_entering(const DOMNode *parent, Named kind, const std::u16string &path, const DOMNode *child,
                    const DOMNode *replaced, uint32_t version) {
    if (!is_element(child)) return;
    if (child->getUserData(kKeepsNameKey)) return; // a copy that keeps its source's name
    std::u16string name;
    int sids = 0;
    const XMLCh *sid = sid_attr(child, &sids) ? sid_of(child) : nullptr;
    if (!sid) return; // no page or item: nothing the read names
    name = view(sid);
    const std::u16string ref = joined(path, name);
    if (sids > 1) refuse(kind, ref, kTwoSids);
    check_characters(kind, ref, name, version);
    if (sid_taken(parent, name, child, replaced)) refuse(kind, ref, xfdl_names::taken_refusal(kind, name));
    check_inside(child, kind, ref, version);
}

// ---- the walk of a whole form ----

// Whether the attribute's local name is "sid", read without measuring it.
bool named_sid(const DOMNode *a) {
    const XMLCh *l = a->getLocalName();
    if (!l) l = a->getNodeName();
    return l && l[0] == u's' && l[1] == u'i' && l[2] == u'd' && l[3] == 0;
}

// The names an item's options are compared by: its namespace and local name. An item has a
// few options, which are compared pairwise (the document's pooled names mostly by their
// address) without making a key; past kFew they go into a set of keys, so that an item of
// very many options costs no more than a set look-up each.
class OptionNames {
  public:
    void clear() {
        count_ = 0;
        many_.clear();
    }
    // Adds the name; false when the item already has it.
    bool add(const XMLCh *ns, const XMLCh *local) {
        if (count_ < kFew) {
            for (size_t i = 0; i < count_; ++i)
                if (same_text(few_[i].second, local) && same_text(few_[i].first, ns)) return false;
            few_[count_++] = {ns, local};
            if (count_ == kFew)
                for (const auto &[n, l] : few_) many_.insert(key(n, l));
            return true;
        }
        return many_.insert(key(ns, local)).second;
    }

  private:
    static constexpr size_t kFew = 16;
    static bool same_text(const XMLCh *a, const XMLCh *b) { return a == b || (*a == *b && XMLString::equals(a, b)); }
    static std::u16string key(const XMLCh *ns, const XMLCh *local) { return text(ns) + u"\u0001" + text(local); }
    std::array<std::pair<const XMLCh *, const XMLCh *>, kFew> few_;
    size_t count_ = 0;
    std::unordered_set<std::u16string> many_;
};

struct Walk {
    uint32_t version;
    const std::function<bool(const Fault &)> &each;
    bool go = true;
    const XMLCh *xfdlNs = nullptr; // a namespace found to be an XFDL one, known by its address
    static constexpr size_t kNamesKept = 64;
    const XMLCh *goodNames[kNamesKept] = {}; // option names judged, known by their address

    bool report(int32_t kind, int32_t message, std::u16string shown, std::string why) {
        go = each(Fault{kind, message, std::move(shown), std::move(why)});
        return go;
    }
    bool xfdl(const XMLCh *ns) {
        if (ns == xfdlNs) return ns != nullptr;
        if (!is_xfdl(ns)) return false;
        xfdlNs = ns;
        return true;
    }
    // The element's sid as the read takes it (the first attribute "sid" in an XFDL
    // namespace, its own or its element's); `count` gets the number of such attributes,
    // counted to two.
    const XMLCh *sid(const DOMNode *node, int *count) {
        *count = 0;
        if (!is_element(node)) return nullptr;
        const DOMNamedNodeMap *attrs = node->getAttributes();
        const XMLCh *first = nullptr;
        for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n && *count < 2; ++i) {
            const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
            if (!named_sid(a)) continue;
            const XMLCh *ns = a->getNamespaceURI();
            if (!xfdl(ns && *ns ? ns : read_ns(node))) continue;
            if (!first) first = a->getValue();
            ++*count;
        }
        return first;
    }
    // Whether a name's characters are ones the form's version takes; the fault is made only
    // for a name that holds another.
    bool good(std::u16string_view judged) const {
        return !judged.empty() && xfdl_names::first_refused(judged, version) == std::u16string_view::npos;
    }
    // A page's or an item's sid checked for form and added to its set: false when the walk
    // is to stop. `shown` makes the node's reference, for a fault only.
    template <class Shown> bool take(WriteCheck::Seen &set, const XMLCh *sid, Named kind, const Shown &shown) {
        const std::u16string_view name = view(sid);
        if (!good(name)) {
            const std::u16string s = shown();
            return report(TB_ERRKIND_CALL, kMsgInvalidSid, s,
                          the_node(kind, s) + ": " + xfdl_names::character_refusal(kind, sid, name, version));
        }
        if (!set.insert(name)) {
            const std::u16string s = shown();
            return report(TB_ERRKIND_NEW, kMsgDuplicateNames, s, the_node(kind, s) + ": " + xfdl_names::taken_refusal(kind, name));
        }
        return true;
    }
};

const DOMElement *first_element(const DOMNode *parent) {
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c)) return static_cast<const DOMElement *>(c);
    return nullptr;
}

void walk_names(Walk &w, const DOMElement *root) {
    WriteCheck::Seen pages, items;
    OptionNames options;
    for (const DOMNode *page = root->getFirstChild(); page && w.go; page = page->getNextSibling()) {
        int pageSids = 0;
        const XMLCh *pageSid = w.sid(page, &pageSids);
        if (!pageSid) continue;
        auto pageRef = [&] { return text(pageSid); };
        if (pageSids > 1 &&
            !w.report(TB_ERRKIND_CALL, kMsgInvalidSid, pageRef(), the_node(Named::Page, pageRef()) + ": " + kTwoSids))
            continue;
        if (!w.take(pages, pageSid, Named::Page, pageRef)) continue;
        items.clear();
        for (const DOMNode *item = page->getFirstChild(); item && w.go; item = item->getNextSibling()) {
            int itemSids = 0;
            const XMLCh *itemSid = w.sid(item, &itemSids);
            if (!itemSid) continue;
            auto itemRef = [&] { return text(pageSid) + u"." + text(itemSid); };
            if (itemSids > 1 &&
                !w.report(TB_ERRKIND_CALL, kMsgInvalidSid, itemRef(), the_node(Named::Item, itemRef()) + ": " + kTwoSids))
                continue;
            if (!w.take(items, itemSid, Named::Item, itemRef)) continue;
            options.clear();
            for (const DOMNode *option = item->getFirstChild(); option && w.go; option = option->getNextSibling()) {
                if (!is_element(option)) continue;
                const XMLCh *local = option->getLocalName();
                if (!local) local = option->getNodeName();
                const XMLCh *ns = read_ns(option);
                if (!ns) ns = u"";
                const size_t slot = (reinterpret_cast<uintptr_t>(local) >> 4) % Walk::kNamesKept;
                if (w.goodNames[slot] != local) {
                    const std::u16string_view name = view(local);
                    if (!w.good(name)) {
                        const std::u16string shown = itemRef() + u"." + text(local);
                        w.report(TB_ERRKIND_CALL, kMsgInvalidSid, shown,
                                 the_node(Named::Option, shown) + ": " +
                                     xfdl_names::character_refusal(Named::Option, local, name, w.version));
                        continue;
                    }
                    w.goodNames[slot] = local;
                }
                if (!options.add(ns, local)) {
                    const std::u16string shown = itemRef() + u"." + text(local);
                    w.report(TB_ERRKIND_NEW, kMsgDuplicateNames, itemRef() + u"." + text(ns) + u":" + text(local),
                             the_node(Named::Option, shown) + ": " + xfdl_names::taken_refusal(Named::Option, view(local)));
                }
            }
        }
    }
}

void walk_structure(Walk &w, const DOMElement *root) {
    auto page_structure = [&](const DOMElement *page) {
        if (is_global(first_element(page), Named::Item)) return true;
        const XMLCh *sid = sid_of(page);
        return w.report(TB_ERRKIND_NEW, kMsgNoGlobalItem, {},
                        "the page " + platform::utf16_to_utf8(view(sid)) +
                            ": its first element is not its global item (an item \"global\" of type global), "
                            "without which the form is not read");
    };
    const DOMElement *globalPage = first_element(root);
    if (!is_global(globalPage, Named::Page)) {
        w.report(TB_ERRKIND_NEW, kMsgNoGlobalPage, {},
                 "the form: its first element is not its global page (a page \"global\" of type globalpage), "
                 "without which the form is not read");
        return;
    }
    if (!page_structure(globalPage)) return;
    for (const DOMNode *n = globalPage->getNextSibling(); n && w.go; n = n->getNextSibling()) {
        if (!is_element(n)) continue;
        auto *e = const_cast<DOMElement *>(static_cast<const DOMElement *>(n));
        int32_t type = 0;
        if (compute_xfdl_type(e, &type, kLocStructure) != 0) throw Refused{"the form: a page's type cannot be read"};
        if (type == kTypePage && !page_structure(e)) return;
    }
}

} // namespace

namespace {
constexpr const char16_t *kUncheckedKey = u"tamberly.namesUnchecked";
} // namespace

WriteCheck::WriteCheck(const DOMNode *start) {
    if (!start) return;
    const DOMNode *parent = start->getParentNode();
    const bool whole = start->getNodeType() == DOMNode::DOCUMENT_NODE ||
                       (parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE);
    if (!whole) return;
    const DOMDocument *doc = start->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<const DOMDocument *>(start)
                                                                           : start->getOwnerDocument();
    version_ = form_version(doc);
    if (!version_ || read_unchecked(doc) || judged(doc, version_)) return;
    root_ = doc->getDocumentElement();
    xfdlNs_ = root_->getNamespaceURI();
    // The read gives forms before 6.0 the global page and items they lack.
    structure_ = version_ >= xfdl_names::kVersionWideNames;
}

// The element's sid as the read takes it, found as the writer meets the element: its
// parent read from the node's own link and the XFDL namespace of the form's root known, so
// that a form's items cost no cast and no look-up of their namespaces.
const XMLCh *WriteCheck::sid_here(const DOMElement *e) {
    twoSids_ = false;
    const XMLCh *first = nullptr;
    const XMLCh *elementNs = e->getNamespaceURI();
    const DOMNamedNodeMap *attrs = e->getAttributes();
    for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
        auto *a = static_cast<DOMAttr *>(attrs->item(i));
        const XMLCh *name = a->getLocalName();
        if (!name) name = a->getNodeName();
        if (name != sidName_) {
            if (view(name) != u"sid") continue;
            sidName_ = name; // the document's pooled "sid", known by its address from now on
        }
        const XMLCh *ns = a->getNamespaceURI();
        if (!ns || !*ns) ns = elementNs;
        if (!ns || !*ns) ns = read_ns(e);
        if (ns != xfdlNs_ && !is_xfdl(ns)) continue;
        if (first) {
            twoSids_ = true;
            break;
        }
        first = links::attr_value(a);
    }
    return first;
}

// A page's or an item's sid: of the characters the form's version takes, and not one an
// element before it in its scope holds (the changes of single names are held to the same
// rule; this is the writer's own net, for what passed them).
bool WriteCheck::Seen::insert(std::u16string_view name) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    uint32_t h = 2166136261u;
    for (char16_t c : name) h = (h ^ c) * 16777619u;
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        Slot &slot = slots_[i];
        if (slot.generation != generation_) {
            slot = {generation_, name};
            ++count_;
            return true;
        }
        if (slot.name == name) return false;
    }
}

void WriteCheck::Seen::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    count_ = 0;
    for (const Slot &slot : old)
        if (slot.generation == generation_) insert(slot.name);
}

bool WriteCheck::sid_fits(Named kind, const XMLCh *sid, Seen &seen, std::string *why) {
    const std::u16string_view name = view(sid);
    if (twoSids_) {
        *why = the_node(kind, kind == Named::Page ? text(sid) : item_ref()) + ": " + kTwoSids;
        return false;
    }
    if (name.empty() || xfdl_names::first_refused(name, version_) != std::u16string_view::npos) {
        const std::u16string ref = kind == Named::Page ? text(sid) : item_ref();
        *why = the_node(kind, ref) + ": " + xfdl_names::character_refusal(kind, sid, name, version_);
        return false;
    }
    if (!seen.insert(name)) {
        *why = the_node(kind, kind == Named::Page ? text(sid) : item_ref()) + ": " + xfdl_names::taken_refusal(kind, name);
        return false;
    }
    return true;
}

std::u16string WriteCheck::item_ref() const { return pageSid_ + u"." + text(itemSid_); }

bool WriteCheck::element(const DOMElement *e, std::string *why) {
    if (!root_) return true;
    const DOMNode *parent = links::parent(e);
    if (e == root_) {
        if (structure_ && !is_global(first_element(root_), Named::Page)) {
            *why = "the form: its first element is not its global page (a page \"global\" of type globalpage), "
                   "without which the form is not read";
            return false;
        }
        return true;
    }
    if (parent == item_) {
        if (!itemNamed_) return true;
        const XMLCh *ns = e->getNamespaceURI();
        if (!ns) ns = u"";
        const XMLCh *local = e->getLocalName();
        if (!local) local = e->getNodeName();
        // The document's pooled name strings: a name judged once is known by its address.
        const size_t slot = (reinterpret_cast<uintptr_t>(local) >> 4) % kNamesKept;
        if (goodNames_[slot] != local) {
            const std::u16string_view name = view(local);
            if (name.empty() || xfdl_names::first_refused(name, version_) != std::u16string_view::npos) {
                *why = the_node(Named::Option, item_ref() + u"." + text(local)) + ": " +
                       xfdl_names::character_refusal(Named::Option, local, name, version_);
                return false;
            }
            goodNames_[slot] = local;
        }
        // Equal names are mostly the same pooled string; others differ at once.
        auto same_text = [](const XMLCh *a, const XMLCh *b) { return a == b || (*a == *b && XMLString::equals(a, b)); };
        bool taken = false;
        if (options_.size() < kOptionsCompared) {
            for (const auto &[n, l] : options_)
                if (same_text(l, local) && same_text(n, ns)) taken = true;
            if (!taken) options_.emplace_back(ns, local);
            if (options_.size() == kOptionsCompared) {
                manyOptions_.clear();
                for (const auto &[n, l] : options_) manyOptions_.insert(text(n) + u"\u0001" + text(l));
            }
        } else {
            taken = !manyOptions_.insert(text(ns) + u"\u0001" + text(local)).second;
        }
        if (taken) {
            *why = the_node(Named::Option, item_ref() + u"." + text(local)) + ": " +
                   xfdl_names::taken_refusal(Named::Option, view(local));
            return false;
        }
        return true;
    }
    if (parent == page_) {
        item_ = e;
        options_.clear();
        const XMLCh *sid = pageNamed_ ? sid_here(e) : nullptr;
        itemNamed_ = sid != nullptr;
        itemSid_ = sid;
        return !itemNamed_ || sid_fits(Named::Item, sid, items_, why);
    }
    if (parent == root_) {
        page_ = e;
        item_ = nullptr;
        const XMLCh *sid = sid_here(e);
        pageNamed_ = sid != nullptr;
        items_.clear();
        // A page without a sid holds no names to judge, but still its global item first.
        if (!pageNamed_ && !structure_) return true;
        pageSid_ = pageNamed_ ? text(sid) : std::u16string();
        if (pageNamed_ && !sid_fits(Named::Page, sid, pages_, why)) return false;
        if (!structure_) return true;
        bool isPage = e == first_element(root_);
        if (!isPage) {
            int32_t type = 0;
            if (compute_xfdl_type(const_cast<DOMElement *>(e), &type, kLocStructure) != 0) {
                *why = "the form: a page's type cannot be read";
                return false;
            }
            isPage = type == kTypePage;
        }
        if (isPage && !is_global(first_element(e), Named::Item)) {
            *why = (pageNamed_ ? "the page " + platform::utf16_to_utf8(pageSid_) : std::string("a page without a sid")) +
                   ": its first element is not its global item (an item \"global\" of type global), "
                   "without which the form is not read";
            return false;
        }
    }
    return true;
}

Judging::Judging(const DOMDocument *doc) : doc_(doc) {
    // The table is made here if the document has none, so that every change from now on
    // is counted.
    if (const NodeTable *table = doc ? NodeTable::of_document(doc, true) : nullptr) {
        at_ = table->element_changes()->load(std::memory_order_acquire);
        counted_ = true;
    }
}

void Judging::passed(uint32_t version) const {
    if (!counted_ || !version) return;
    NodeTable *table = NodeTable::of_document(doc_, false);
    if (!table || table->element_changes()->load(std::memory_order_acquire) != at_) return;
    table->set_names_judged(at_, version);
}

bool option_fits(const DOMElement *item, const DOMElement *option, uint32_t version) {
    Named kind{};
    std::u16string path;
    if (!item || !option || !version || !scope_of(item, &kind, &path) || kind != Named::Option) return false;
    const std::u16string_view local = local_name(option);
    if (local.empty() || xfdl_names::first_refused(local, version) != std::u16string_view::npos) return false;
    const std::u16string_view ns = view(read_ns(option));
    for (const DOMNode *c = item->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c) && local_name(c) == local && view(read_ns(c)) == ns) return false;
    return true;
}

void judged_still(const DOMDocument *doc, uint32_t version) {
    NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    if (table) table->set_names_judged(table->element_changes()->load(std::memory_order_acquire), version);
}

bool judged(const DOMDocument *doc, uint32_t version) {
    const NodeTable *table = doc ? NodeTable::of_document(doc, false) : nullptr;
    return table && table->names_judged(version);
}

void set_read_unchecked(DOMDocument *doc, bool unchecked) {
    static char mark;
    if (doc) doc->setUserData(kUncheckedKey, unchecked ? &mark : nullptr, nullptr);
}
bool read_unchecked(const DOMDocument *doc) { return doc && doc->getUserData(kUncheckedKey); }

Suspended::Suspended() { ++t_suspended; }
Suspended::~Suspended() { --t_suspended; }

uint32_t form_version(const DOMDocument *doc) {
    const DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
    if (!root || !is_xfdl(root->getNamespaceURI())) return 0;
    const int32_t number = XFDLUtils_GetVersionNumberW(root->getNamespaceURI());
    return number > 0 ? static_cast<uint32_t>(number) : 0;
}

void each_fault(const DOMElement *root, uint32_t version, bool structure,
                const std::function<bool(const Fault &)> &each) {
    if (!root) return;
    Walk w{version, each};
    walk_names(w, root);
    if (w.go && structure) walk_structure(w, root);
}

void check_insertion(const DOMNode *parent, const DOMNode *child, const DOMNode *replaced) {
    if (t_suspended) return;
    Named kind{};
    std::u16string path;
    // Options are named by their elements, which no attribute names: a page or an item
    // comes in under a sid.
    if (!child || !scope_of(parent, &kind, &path) || kind == Named::Option) return;
    const uint32_t version = form_version(parent->getOwnerDocument());
    if (!version) return;
    if (child->getNodeType() != DOMNode::DOCUMENT_FRAGMENT_NODE) {
        check_entering(parent, kind, path, child, replaced, version);
        return;
    }
    // A fragment's children come in together: each is judged beside the parent's children
    // and beside the fragment's children before it.
    std::unordered_set<std::u16string> seen;
    for (const DOMNode *c = child->getFirstChild(); c; c = c->getNextSibling()) {
        check_entering(parent, kind, path, c, replaced, version);
        if (c->getUserData(kKeepsNameKey)) continue;
        const XMLCh *sid = sid_of(c);
        if (!sid) continue;
        if (!seen.insert(text(sid)).second) refuse(kind, joined(path, view(sid)), xfdl_names::taken_refusal(kind, view(sid)));
    }
}

void check_attribute(const DOMElement *element, const XMLCh *ns, const XMLCh *local, const XMLCh *value,
                     const DOMAttr *attr) {
    if (t_suspended) return;
    if (!element || !local) return;
    // Most attributes set are no sid: they are told by their name before anything else is
    // read, and the parent and document come from the link records (the library's
    // accessors cast the node dynamically each).
    if (!is_sid_name(ns, view(local), read_ns(element))) return;
    const DOMNode *parent = links::parent(element);
    Named kind{};
    std::u16string path;
    if (!scope_of(parent, &kind, &path) || kind == Named::Option) return;
    const uint32_t version = form_version(links::owner_document(element));
    if (!version) return;
    int sids = 0;
    const DOMAttr *current = sid_attr(element, &sids);
    const std::u16string ref = joined(path, current ? view(current->getValue()) : view(value));
    const bool global = is_global(element, kind);
    if (!value) {
        if (global && sids < 2) refuse(kind, ref, xfdl_names::global_refusal(kind, nullptr));
        return;
    }
    // A second sid beside the one the element has.
    if (current && !attr) refuse(kind, ref, kTwoSids);
    if (current && current == attr && view(current->getValue()) == view(value)) return; // its own name again
    check_characters(kind, ref, view(value), version);
    if (global && view(value) != kGlobal) refuse(kind, ref, xfdl_names::global_refusal(kind, value));
    if (sid_taken(parent, view(value), element, nullptr))
        refuse(kind, ref, xfdl_names::taken_refusal(kind, view(value)));
}

void check_rename(const DOMNode *node, const XMLCh *ns, const XMLCh *qualifiedName) {
    if (t_suspended || !node || !qualifiedName) return;
    const std::u16string_view q = view(qualifiedName);
    const size_t colon = q.find(u':');
    const std::u16string local(colon == std::u16string_view::npos ? q : q.substr(colon + 1));
    if (node->getNodeType() == DOMNode::ATTRIBUTE_NODE) {
        const auto *attr = static_cast<const DOMAttr *>(node);
        const DOMElement *owner = attr->getOwnerElement();
        if (!owner) return;
        const XMLCh *ownerNs = read_ns(owner);
        const bool wasSid = is_sid_name(attr->getNamespaceURI(), local_name(attr), ownerNs);
        const bool isSid = is_sid_name(ns, local, ownerNs);
        if (wasSid == isSid) return;
        if (isSid) check_attribute(owner, ns, local.c_str(), attr->getValue(), nullptr);
        else check_attribute(owner, attr->getNamespaceURI(), u"sid", nullptr, attr);
        return;
    }
    // The global page and a global item keep what makes them one: their type and, for a sid
    // of no namespace, an XFDL namespace.
    Named kind{};
    const DOMNode *parent = node->getParentNode();
    if (!global_scope(parent, &kind) || !is_global(node, kind)) return;
    const DOMAttr *sid = sid_attr(node);
    const bool keeps = local == (kind == Named::Page ? u"globalpage" : kGlobal) &&
                       is_sid_name(sid->getNamespaceURI(), u"sid", ns && *ns ? ns : nullptr);
    if (!keeps) {
        const XMLCh *pageSid = kind == Named::Item ? sid_of(parent) : nullptr;
        refuse(kind, kind == Named::Page ? std::u16string(kGlobal) : text(pageSid) + u".global",
               xfdl_names::global_type_refusal(kind, q));
    }
}

namespace {

// Whether `parent` is the root of a form of 6.0 or later whose global page stands first
// (`kind` Page) or a page of such a form whose global item does (`kind` Item).
bool global_first(const DOMNode *parent, Named *kind) {
    if (!global_scope(parent, kind)) return false;
    if (form_version(parent->getOwnerDocument()) < xfdl_names::kVersionWideNames) return false;
    return is_global(first_element(parent), *kind);
}

// The first element `parent` holds once `child` stands before `ref` (last when none) and
// `gone` is taken out; a fragment brings its children.
const DOMNode *first_after(const DOMNode *parent, const DOMNode *child, const DOMNode *ref, const DOMNode *gone) {
    const DOMNode *in = !child                                                  ? nullptr
                        : child->getNodeType() == DOMNode::DOCUMENT_FRAGMENT_NODE ? first_element(child)
                        : is_element(child)                                     ? child
                                                                                : nullptr;
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) {
        if (c == ref && in) return in;
        if (c == gone || c == child) continue;
        if (is_element(c)) return c;
    }
    return ref ? nullptr : in;
}

[[noreturn]] void refuse_first(const DOMNode *parent, Named kind, bool taken) {
    const std::string what = kind == Named::Page ? "its global page (a page \"global\" of type globalpage)"
                                                 : "its global item (an item \"global\" of type global)";
    const std::string why = taken ? "the change takes away " + what + ", without which the form is not read"
                                  : "the change puts another element before " + what +
                                        ", which stands first or the form is not read";
    if (kind == Named::Page) throw Refused{"the form: " + why};
    if (!sid_of(parent)) throw Refused{"a page without a sid: " + why};
    refuse(Named::Page, text(sid_of(parent)), why);
}

} // namespace

void check_first_elements(const DOMNode *parent, const DOMNode *child, const DOMNode *ref, const DOMNode *gone) {
    if (t_suspended || !parent) return;
    // Most changes leave the parent's first element where it is (an item appended to its
    // page, a text or an option anywhere): told by the first few children alone, before
    // anything asks what the parent is.
    Named kind{};
    const DOMNode *first = first_element(parent);
    if (first) {
        const DOMNode *after = first_after(parent, child, ref, gone);
        // Another global element of the kind may take its place (a replacement).
        if (after != first && global_first(parent, &kind) && !is_global(after, kind))
            refuse_first(parent, kind, first == gone);
    }
    // A child moved out of another parent in which it stands first as its global element.
    const DOMNode *from = child ? links::parent(child) : nullptr;
    if (from && from != parent && first_element(from) == child && global_first(from, &kind))
        refuse_first(from, kind, true);
}

void clear_keep_mark(DOMNode *node) {
    if (!node) return;
    if (node->getNodeType() == DOMNode::DOCUMENT_FRAGMENT_NODE) return;
    if (node->getUserData(kKeepsNameKey)) node->setUserData(kKeepsNameKey, nullptr, nullptr);
}

namespace {
const char *function_of(int32_t location) {
    for (const auto &[at, name] : kFunctions)
        if (at == location) return name;
    return nullptr;
}
} // namespace

void report_refused(int32_t location, const Refused &refused) {
    const char *function = function_of(location);
    const std::string text = function ? std::string(function) + ": " + refused.why : refused.why;
    XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocCheckNames, TB_MSG_INVALID_PARAMETERS, text.c_str());
}

bool pass_refusal(int32_t location) {
    int32_t kind = 0, at = 0, message = 0;
    TBWChar *said = nullptr;
    ZERetrieveErrorW(0, nullptr, &kind, nullptr, &at, &message, &said);
    const std::u16string text = said ? std::u16string(said) : std::u16string();
    cp_freeW(said);
    if (kind != TB_ERRKIND_NEW || message != TB_MSG_INVALID_PARAMETERS || at != kLocCheckNames) return false;
    const char *function = function_of(location);
    if (!function || text.rfind(platform::utf8_to_utf16(function) + u": ", 0) == 0) return true;
    const size_t colon = text.find(u": ");
    report_refused(location, Refused{platform::utf16_to_utf8(colon == std::u16string::npos ? text : text.substr(colon + 2))});
    return true;
}

} // namespace tb::xdom::names
