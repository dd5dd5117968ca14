// Reading the transmit, save and signature filters of a triggering item into one record:
// each filter option's mode and values, every value resolved to a canonical reference
// string and the sets sorted by UTF-16 code unit; the transmit or save format, found on
// the trigger or in the global items; and a signature's image item.
#define XDOM_SOURCE "xdom/works/filters"

#include "works/filters.h"

#include <algorithm>
#include <utility>

#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "support/report.h"
#include "support/xml_text.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

// Locations given with each error record, telling which step failed; sid_component takes its
// location from the caller instead.
enum : int32_t {
    kLocBuildFilterInfo = 221020,
    kLocFillOutFilterInfo = 221021,
    kLocResolveNamespace = 221022,
};

// XFDL 6.2.2 and below read no "signnamespaces" and "signarrayrefs".
constexpr uint32_t kLastVersionWithoutSignNamespaces = 0x060202FFu;

// Positions of the filters in a mode's table of option names.
enum Slot { kNamespaces, kItems, kOptions, kPageRefs, kDataGroups, kGroups, kItemRefs, kOptionRefs, kArrayRefs,
            // The format is a plain text, not a filter, so its slot in the raw filters stays
            // unused. kSlotCount sizes the tables and must stay last.
            kFormat, kSlotCount };

// The option names that a mode reads, by slot; null where the mode reads none.
using NameTable = const char16_t *[kSlotCount];
// Entries are matched to Slot by position alone, so a new slot needs an entry at the same place in
// all three tables. A signature run has no format name and therefore never looks for a format.
constexpr NameTable kSignatureNames = {u"signnamespaces", u"signitems",      u"signoptions",
                                       u"signpagerefs",   u"signdatagroups", u"signgroups",
                                       u"signitemrefs",   u"signoptionrefs", u"signarrayrefs",
                                       nullptr};
constexpr NameTable kSaveNames = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, u"saveformat"};
constexpr NameTable kTransmitNames = {u"transmitnamespaces", u"transmititems",      u"transmitoptions",
                                      u"transmitpagerefs",   u"transmitdatagroups", u"transmitgroups",
                                      u"transmititemrefs",   u"transmitoptionrefs", nullptr,
                                      u"transmitformat"};

// The option names of a run, by flags and version.
void names_of_run(uint32_t flags, uint32_t version, const char16_t *out[kSlotCount]) {
    // One table serves a run even if several mode bits are set: signature wins over save, save
    // over transmit, so 0x24 reads the signature names. With no mode bit every name is null and
    // nothing is read.
    const NameTable *table = nullptr;
    if (flags & kMarkSignature) table = &kSignatureNames;
    else if (flags & kMarkSave) table = &kSaveNames;
    else if (flags & kMarkTransmit) table = &kTransmitNames;
    for (int k = 0; k < kSlotCount; ++k) out[k] = table ? (*table)[k] : nullptr;
    // A nulled name makes the option element pass unnoticed, so its filter stays not present
    // instead of present and empty. Version 0x060202FF still drops both names; 0x06020300 reads
    // them.
    if ((flags & kMarkSignature) && version <= kLastVersionWithoutSignNamespaces) {
        out[kNamespaces] = nullptr;
        out[kArrayRefs] = nullptr;
    }
}

// A filter value as written, with the element whose namespace bindings it uses.
struct RawValue {
    std::u16string text;
    // Borrowed from the document: the value's own element, so a prefix declared on that element
    // itself is seen too.
    const DOMElement *context;
};

struct RawFilter {
    bool present = false;
    bool omit = false;
    std::vector<RawValue> values;
};

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }

// Reads one filter option: the first element child is the mode, every further one with a
// non-empty text value a value. A second occurrence replaces the first.
void read_filter_option(const DOMElement *option, RawFilter *out) {
    *out = RawFilter{};
    // Children "omit", "a", an empty one and "b" give omit with the values a and b. Any other
    // first child, even one without a text value, gives a keep filter and is still consumed as the
    // mode, never taken as a value.
    bool first = true;
    for (DOMNode *c = option->getFirstChild(); c; c = c->getNextSibling()) {
        if (!is_element(c)) continue;
        std::u16string value;
        bool has = text_value(c, &value);
        if (first) {
            out->omit = has && value == u"omit";
            first = false;
            continue;
        }
        if (has && !value.empty()) out->values.push_back({std::move(value), static_cast<const DOMElement *>(c)});
    }
    // Set even when the option has no element children: an empty option is a present keep filter
    // without values, which differs from an absent one.
    out->present = true;
}

// The child element of that local name in an XFDL namespace whose XFDL sid is "global".
const DOMElement *global_child(const DOMNode *parent, std::u16string_view local) {
    // Accepting null lets lookup_global_option pass on a missing page or form without a check of
    // its own.
    if (!parent) return nullptr;
    for (DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) {
        if (!is_element(c) || !is_xfdl(c->getNamespaceURI()) || local_name(c) != local) continue;
        DOMAttr *sid = nullptr;
        if (XercesNode_HasXFDLAttribute(c, u"sid", &sid) != 0) return nullptr;
        if (sid && view(sid->getValue()) == u"global") return static_cast<const DOMElement *>(c);
    }
    return nullptr;
}

// The text value of an option of a global item: level 1 starts at the form element (its
// global page first), level 2 inside a page.
bool lookup_global_option(const DOMNode *node, int level, std::u16string_view option, std::u16string *out) {
    // Level 1 goes from the form through its global page to that page's global item; level 2 takes
    // the node as the page and looks for the global item directly in it.
    const DOMNode *page = level == 1 ? global_child(node, u"globalpage") : node;
    const DOMElement *item = global_child(page, u"global");
    if (!item) return false;
    // The first option of that name decides, even if it has no text value; later ones are not
    // tried.
    for (DOMNode *c = item->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c) && is_xfdl(c->getNamespaceURI()) && local_name(c) == option) return text_value(c, out);
    return false;
}

// Splits at "." into at most three parts (the third keeps any further dots).
std::vector<std::u16string> split_parts(const std::u16string &value) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    // Stops after two cuts, so "a.b.c.d" gives "a", "b" and "c.d"; resolve_reference recognises
    // too many components by the dot left in the third part. An empty value gives one empty part.
    while (parts.size() < 2) {
        size_t dot = value.find(u'.', start);
        if (dot == std::u16string::npos) break;
        parts.push_back(value.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(value.substr(start));
    return parts;
}

// Only a null pointer becomes "(null)"; an empty string stays empty, so the two remain distinct in
// references.
std::u16string or_null(const XMLCh *s) { return s ? std::u16string(s) : std::u16string(kNullText); }

// One part "prefix:name" or "name" as namespace#name, the prefix bound at the context.
std::u16string resolve_part(const DOMElement *context, const std::u16string &part) {
    size_t colon = part.find(u':');
    // Without a prefix the part takes the namespace of the context element itself, whatever the
    // default namespace bound there.
    if (colon == std::u16string::npos) return or_null(context->getNamespaceURI()) + u"#" + part;
    std::u16string prefix = part.substr(0, colon);
    // An empty prefix, as in ":name", asks for the default namespace. An unbound prefix is no
    // error: the part becomes "(null)#name".
    const XMLCh *ns = context->lookupNamespaceURI(prefix.empty() ? nullptr : prefix.c_str());
    return or_null(ns) + u"#" + part.substr(colon + 1);
}

// Cuts an array reference at its first "[" into the option reference and the index path.
void cut_index_path(const std::u16string &value, const DOMElement *context, std::u16string *option,
                    std::vector<ArrayStep> *path) {
    // "a.b[3][x]" gives the option "a.b" and two steps, position 3 and the name x resolved at the
    // context. Without a bracket the whole value is the option and the path is empty.
    size_t open = value.find(u'[');
    *option = value.substr(0, open);
    path->clear();
    if (open == std::u16string::npos) return;
    for (size_t at = open; at != std::u16string::npos; at = value.find(u'[', at + 1)) {
        size_t end = value.find(u']', at + 1);
        std::u16string step = value.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
        ArrayStep s;
        // The emptiness test is needed because all_of holds for an empty range; "[]" thus becomes
        // a name step, not position 0.
        bool digits = !step.empty() && std::all_of(step.begin(), step.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
        if (digits) {
            s.isPosition = true;
            uint64_t n = 0;
            // Capping at each digit keeps the product well inside 64 bits however long the number
            // is: "4294967296" ends as 4294967295 rather than wrapping to 0.
            for (char16_t c : step) n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - u'0'), UINT32_MAX);
            s.position = static_cast<uint32_t>(n);
        } else {
            s.name = resolve_part(context, step);
        }
        path->push_back(std::move(s));
    }
}

// One value that cannot be resolved fails the whole filter. The set is then partial and unsorted,
// so the caller must drop the record. On success it is sorted, as set_contains needs.
TBStatus resolve_all(const FilterInfo &info, const RawFilter &raw, bool qualify, RefKind kind, StringSet *out) {
    out->clear();
    for (const RawValue &v : raw.values) {
        std::u16string r;
        if (resolve_reference(info.trigger, v.context, v.text, qualify, kind, &r) != 0) {
            XDOM_CALL(kLocFillOutFilterInfo, -1);
            return -1;
        }
        out->push_back(std::move(r));
    }
    sort_set(*out);
    return 0;
}

// Resolves and sorts the values of every filter read.
TBStatus fill_out(FilterInfo &info, RawFilter raw[kSlotCount]) {
    auto take_mode = [](Filter &f, const RawFilter &r) {
        f.present = r.present;
        f.omit = r.omit;
    };
    take_mode(info.namespaces, raw[kNamespaces]);
    // Namespace values go in unresolved: no prefix lookup and no "#" component, so they compare
    // with bare URIs.
    for (const RawValue &v : raw[kNamespaces].values) info.namespaces.set.push_back(v.text);
    sort_set(info.namespaces.set);

    struct Plain {
        Slot slot;
        Filter *filter;
        bool qualify;
        RefKind kind;
    };
    // Item types and option names are single names, and a page reference already starts at the
    // page, so these three are not qualified. Item and option references may leave out their
    // leading components and get them from the trigger.
    const Plain plain[] = {{kItems, &info.items, false, RefKind::Name},
                           {kOptions, &info.options, false, RefKind::Name},
                           {kPageRefs, &info.pageRefs, false, RefKind::Page},
                           {kItemRefs, &info.itemRefs, true, RefKind::Item},
                           {kOptionRefs, &info.optionRefs, true, RefKind::Option}};
    for (const Plain &p : plain) {
        take_mode(*p.filter, raw[p.slot]);
        if (resolve_all(info, raw[p.slot], p.qualify, p.kind, &p.filter->set) != 0) return -1;
    }

    // Groups and data groups keep only their mode in the Filter; its own set stays empty, so
    // found() on it never hits. With a trigger on page P, the value "g" yields "ns#P.ns#g" in the
    // qualified set and "ns#g" in the unqualified one.
    take_mode(info.groups, raw[kGroups]);
    take_mode(info.dataGroups, raw[kDataGroups]);
    if (resolve_all(info, raw[kGroups], true, RefKind::Group, &info.groupsQualified) != 0 ||
        resolve_all(info, raw[kGroups], false, RefKind::Group, &info.groupsUnqualified) != 0 ||
        resolve_all(info, raw[kDataGroups], true, RefKind::Group, &info.dataGroupsQualified) != 0 ||
        resolve_all(info, raw[kDataGroups], false, RefKind::Group, &info.dataGroupsUnqualified) != 0)
        return -1;

    take_mode(info.arrayRefs, raw[kArrayRefs]);
    std::vector<ArrayReference> arrays;
    for (const RawValue &v : raw[kArrayRefs].values) {
        ArrayReference a;
        std::u16string option;
        // The brackets must go before the reference is resolved, since a dot or colon inside an
        // index would otherwise be read as part of the option reference.
        cut_index_path(v.text, v.context, &option, &a.path);
        if (resolve_reference(info.trigger, v.context, option, false, RefKind::Array, &a.option) != 0) {
            XDOM_CALL(kLocFillOutFilterInfo, -1);
            return -1;
        }
        arrays.push_back(std::move(a));
    }
    // Sorted by option reference; the index paths go with their references.
    std::stable_sort(arrays.begin(), arrays.end(),
                     [](const ArrayReference &l, const ArrayReference &r) { return l.option < r.option; });
    // Filled after the sort, so entry i of the set belongs to arrays[i], duplicates included, and
    // a hit in the set leads to its index paths. Equal option references keep their written order.
    for (const ArrayReference &a : arrays) info.arrayRefs.set.push_back(a.option);
    info.arrays = std::move(arrays);
    return 0;
}

} // namespace

void sort_set(StringSet &set) {
    // char16_t is unsigned: the library's ordering of u16string is by UTF-16 code unit.
    std::sort(set.begin(), set.end());
}

// The set must have gone through sort_set; on an unsorted set the search can miss values that are
// there.
bool set_contains(const StringSet &set, const std::u16string &value) {
    return std::binary_search(set.begin(), set.end(), value);
}

// With the set {a}, an omit filter gives a as left out and b as not; a keep filter gives the
// reverse. Returns true for a only. `present` is not consulted: an absent filter would report
// every value as left out, so callers must test it first.
bool Filter::found(const std::u16string &value, bool *leftOut) const {
    bool hit = set_contains(set, value);
    *leftOut = hit ? omit : !omit;
    return hit;
}

// A null element is valid and gives "(null)#(null)"; only a failed attribute read is an error, and
// `out` is then empty.
TBStatus sid_component(const DOMElement *element, std::u16string *out, int32_t location) {
    out->clear();
    DOMAttr *sid = nullptr;
    if (element) {
        TBStatus st = XercesNode_HasXFDLAttribute(element, u"sid", &sid);
        if (st != 0) {
            XDOM_CALL(location, st);
            return -1;
        }
    }
    *out = or_null(element ? element->getNamespaceURI() : nullptr) + u"#" + or_null(sid ? sid->getValue() : nullptr);
    return 0;
}

std::u16string name_component(const DOMNode *node) {
    return or_null(node->getNamespaceURI()) + u"#" + std::u16string(local_name(node));
}

// An element without children returns true with an empty string, which is distinct from false.
// Text already gathered is dropped when an element child turns up, so `out` is empty whenever the
// result is false.
bool text_value(const DOMNode *element, std::u16string *out) {
    out->clear();
    for (DOMNode *c = element->getFirstChild(); c; c = c->getNextSibling()) {
        switch (c->getNodeType()) {
        case DOMNode::ELEMENT_NODE: out->clear(); return false;
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE: *out += view(c->getNodeValue()); break;
        default: break;
        }
    }
    return true;
}

// The vectors compare in order. Since the sets are sorted, the order in which values were written
// does not matter, but a repeated value does: {a, a} differs from {a}. Index paths under the same
// option reference also compare in written order.
bool same_filters(const FilterInfo &a, const FilterInfo &b) {
    return a.namespaces == b.namespaces && a.items == b.items && a.options == b.options && a.pageRefs == b.pageRefs &&
           a.dataGroups == b.dataGroups && a.groups == b.groups && a.itemRefs == b.itemRefs &&
           a.optionRefs == b.optionRefs && a.arrayRefs == b.arrayRefs && a.groupsQualified == b.groupsQualified &&
           a.groupsUnqualified == b.groupsUnqualified && a.dataGroupsQualified == b.dataGroupsQualified &&
           a.dataGroupsUnqualified == b.dataGroupsUnqualified && a.arrays == b.arrays && a.hasFormat == b.hasFormat &&
           a.format == b.format && a.hasSignatureImage == b.hasSignatureImage && a.signatureImage == b.signatureImage;
}

// For a trigger with sid S on page P, the option value "o" becomes "ns#P.ns#S.ns#o" when qualified
// and "ns#o" when not. Name, Page and Array references are never completed, even with `qualify`.
TBStatus resolve_reference(const DOMElement *trigger, const DOMElement *context, const std::u16string &value,
                           bool qualify, RefKind kind, std::u16string *out) {
    out->clear();
    if (!context) {
        XDOM_INVALID(kLocResolveNamespace);
        return -1;
    }
    std::vector<std::u16string> parts = split_parts(value);
    // A reference has at most three components; a value with more dots names nothing a
    // filter can match, and a silently ignored filter value would change what is sent
    // or signed, so it is refused.
    if (parts.size() == 3 && parts[2].find(u'.') != std::u16string::npos) {
        XDOM_CALL(kLocResolveNamespace, -1);
        return -1;
    }
    // Each part finds its namespace separately: in "p:A.B" the prefix covers A only, and B takes
    // the context's own namespace.
    for (std::u16string &p : parts) p = resolve_part(context, p);
    if (qualify && trigger) {
        const DOMNode *parent = trigger->getParentNode();
        // A trigger whose parent is no element still resolves; its page component is then
        // "(null)#(null)".
        const DOMElement *page = is_element(parent) ? static_cast<const DOMElement *>(parent) : nullptr;
        std::u16string pageComponent, itemComponent;
        if (sid_component(page, &pageComponent, kLocResolveNamespace) != 0 ||
            sid_component(trigger, &itemComponent, kLocResolveNamespace) != 0)
            return -1;
        // The order matters: a lone option first gets the item, which makes it two parts, and the
        // test for two parts below then adds the page. References that are already complete pass
        // unchanged.
        if (kind == RefKind::Option && parts.size() == 1) parts.insert(parts.begin(), itemComponent);
        if ((kind == RefKind::Item || kind == RefKind::Group) && parts.size() == 1)
            parts.insert(parts.begin(), pageComponent);
        else if (kind == RefKind::Option && parts.size() == 2)
            parts.insert(parts.begin(), pageComponent);
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) *out += u".";
        *out += parts[k];
    }
    return 0;
}

// Walks the trigger's children once to gather raw filters, format and signature image, falls back
// to the global items for the format, then resolves everything in fill_out. The work is done on a
// local record that is moved out at the end, so a failure leaves the caller's record empty.
TBStatus build_filter_info(DOMElement *trigger, DOMElement *form, uint32_t flags, uint32_t version,
                           FilterInfo *out) {
    *out = FilterInfo{};
    TBStatus st = guarded(kLocBuildFilterInfo, [&]() -> TBStatus {
        FilterInfo info;
        info.trigger = trigger;
        const char16_t *names[kSlotCount];
        names_of_run(flags, version, names);
        RawFilter raw[kSlotCount];
        const bool signature = (flags & kMarkSignature) != 0;
        if (trigger) {
            const bool signatureItem = signature && local_name(trigger) == u"signature";
            for (DOMNode *c = trigger->getFirstChild(); c; c = c->getNextSibling()) {
                if (!is_element(c)) continue;
                auto *child = static_cast<DOMElement *>(c);
                std::u16string_view local = local_name(child);
                if (is_xfdl(child->getNamespaceURI())) {
                    for (int k = 0; k < kSlotCount; ++k) {
                        if (!names[k] || local != names[k]) continue;
                        if (k == kFormat) {
                            std::u16string format;
                            // A format holding an element child does not count, so the global
                            // items are still asked. If the option occurs more than once, the last
                            // one with a text value wins.
                            if (text_value(child, &format)) {
                                info.hasFormat = true;
                                info.format = std::move(format);
                            }
                        } else {
                            read_filter_option(child, &raw[k]);
                        }
                        break;
                    }
                }
                // Unlike the format, the first image with a text value wins. It is resolved as a
                // qualified item reference, so a bare sid names an item on the trigger's own page.
                if (signatureItem && !info.hasSignatureImage && local == u"signatureimage") {
                    std::u16string image;
                    if (text_value(child, &image)) {
                        if (resolve_reference(trigger, child, image, true, RefKind::Item, &info.signatureImage) != 0) {
                            XDOM_CALL(kLocBuildFilterInfo, -1);
                            return -1;
                        }
                        info.hasSignatureImage = true;
                    }
                }
            }
        }
        if (!info.hasFormat && names[kFormat]) {
            std::u16string format;
            // The nearest format wins: the trigger's own, then the global item of its page, then
            // that of the form's global page.
            bool found = trigger && lookup_global_option(trigger->getParentNode(), 2, names[kFormat], &format);
            if (!found) found = lookup_global_option(form, 1, names[kFormat], &format);
            if (found) {
                info.hasFormat = true;
                info.format = std::move(format);
            }
        }
        // Resolved only after the walk, so values of an option replaced by a later occurrence are
        // never looked at and cannot fail the run.
        if (fill_out(info, raw) != 0) {
            XDOM_CALL(kLocBuildFilterInfo, -1);
            return -1;
        }
        *out = std::move(info);
        return 0;
    });
    return st;
}

} // namespace tb::xdom::works
