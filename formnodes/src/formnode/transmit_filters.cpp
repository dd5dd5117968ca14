// Transmit filters evaluated node by node through the form-node interface, and the
// setting and resetting of the transmit marks of a form's nodes.
#include "formnode/transmit_filters.h"

#include <string>
#include <vector>

#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "Text.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "formmodel/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

// Decides whether a page, item or option passes the filter options found on a trigger, and sets or
// resets the marks that leave nodes out of a write. write_filter_permits_node settles the fixed
// cases, gets the trigger's options as an array indexed by filter position, and passes it to the
// page, item or option test; those tests reuse the array and call one another. Answers are
// kPermitted, kLeftOut or kUndecided, the last also standing for a reported failure. The marking
// functions do not consult the filters: they change flags on the DOM elements behind the form
// nodes.
#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Location codes passed to the reporting macros; the page test and the item test share one.
constexpr int32_t kLocGetFilterOptions = 13536;
constexpr int32_t kLocPermitsPageOrItem = 13539;
constexpr int32_t kLocPermitsOption = 13540;
constexpr int32_t kLocWritePermitsNode = 13538;
constexpr int32_t kLocDOMSetFlags = 3284;
constexpr int32_t kLocZFLSetFlags = 3283;
constexpr int32_t kLocDOMClearAll = 3361;
constexpr int32_t kLocZFLClearAll = 3360;

// Form versions from which only cells and data items take part in group filtering.
constexpr uint32_t kVersion45 = 0x04050000u;

// Dereference flags: the option of an item, and a named item.
constexpr uint32_t kOptionOfItem = 0x10000;
constexpr uint32_t kNamedNode = 0x20000;

// The filter options of each position per kind (null: none), found on the trigger by name.
constexpr const char16_t *kTransmitOptions[kFilterPositions] = {
    u"transmititemrefs", u"transmitgroups", u"transmitdatagroups", u"transmititems",
    u"transmitoptionrefs", u"transmitoptions", u"transmitformat", u"transmitpagerefs"};
// Only the format position has a name here, so for this kind the page, item and option tests find
// no list to exclude by.
constexpr const char16_t *kSaveOptions[kFilterPositions] = {nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, u"saveformat", nullptr};
// The format position is null, so get_filter_options skips the format inheritance for signatures.
constexpr const char16_t *kSignatureOptions[kFilterPositions] = {
    u"signitemrefs", u"signgroups", u"signdatagroups", u"signitems",
    u"signoptionrefs", u"signoptions", nullptr, u"signpagerefs"};

// The options that a reset of the marks leaves out of every write: the state the system
// keeps for the viewer.
constexpr const char16_t *kAlwaysOmitted[] = {
    u"version",   u"itemfirst", u"itemlast",  u"itemnext",  u"itemprevious", u"pagefirst", u"pagelast",
    u"pagenext",  u"pageprevious", u"activated", u"focused", u"mouseover", u"dirtyflag", u"keypress",
    u"focuseditem",
};

// Node kinds as depths: form 0, page 1, item 2, option 3, argument 4 and deeper.
uint32_t kind_of_node(VQSObject node) {
    // A failed read also gives 0, the kind of the form.
    uint32_t kind = 0;
    return ZFLGetNodeType(node, &kind) == 0 ? kind : 0;
}

// A kept literal of the node (empty when it has none).
std::u16string literal_of(VQSObject node) {
    // The literal is copied into the returned string and the pointer is not freed here, unlike the
    // text in reference_of, which an OwnedText holds.
    TBWChar *literal = nullptr;
    if (!node || ZFLGetLiteralW(node, &literal) != 0 || !literal) return {};
    return literal;
}

struct Info {
    std::u16string type, identifier;
};

// Null strings become empty ones, so callers can compare without a null test. On failure `info` is
// left as it was.
int32_t info_of(VQSObject node, Info *info) {
    TBWChar *type = nullptr, *literal = nullptr, *computation = nullptr, *identifier = nullptr;
    int32_t st = ZFLGetInfoW(node, &type, &literal, &computation, &identifier);
    if (st != 0) return st;
    info->type = type ? type : u"";
    info->identifier = identifier ? identifier : u"";
    return 0;
}

// The keyword of a filter option: its first element.
std::u16string keyword_of(VQSObject option) { return literal_of(ZFLGetChildren(option)); }

// Exactly "omit" excludes; anything else, a missing keyword included, makes the list one of
// entries to keep.
bool omits(VQSObject option) { return keyword_of(option) == u"omit"; }

// Whether `text` is an element of the list under `node`, nested lists searched too,
// compared case-sensitively; the first `skip` elements (the keyword) do not count. (The
// list test of ZFLLiteralInList, whose core function the system does not have yet.)
bool listed_below(VQSObject node, const std::u16string &text, int32_t skip) {
    // A nested list takes one position whatever its size, and is searched without a skip because
    // only the outermost list carries the keyword. For the elements omit, A, (B, C) position 0 is
    // passed over, A is compared, then B and C.
    int32_t position = 0;
    for (VQSObject element = ZFLGetChildren(node); element; element = ZFLGetNext(element), ++position) {
        if (position < skip) continue;
        if (ZFLGetChildren(element)) {
            if (listed_below(element, text, 0)) return true;
        } else if (literal_of(element) == text) {
            return true;
        }
    }
    return false;
}

// Membership in a filter option's list: its elements after the keyword.
bool in_list(VQSObject option, const std::u16string &text) { return !text.empty() && listed_below(option, text, 1); }

// The decision of a listed entry: "omit" leaves it out, any other keyword lets it pass;
// an entry not listed gets the opposite.
int16_t listed(bool omit, bool found) {
    // With omit and the list A, entry A gives kLeftOut and B gives kPermitted; with any other
    // keyword the two answers swap.
    if (found) return omit ? kLeftOut : kPermitted;
    return omit ? kPermitted : kLeftOut;
}

// The search starts at the node itself, so a page given with kKindPage is its own answer. Null
// means that no node up to the top has the kind.
VQSObject ancestor_of_kind(VQSObject node, uint32_t kind) {
    for (VQSObject n = node; n; n = ZFLGetParent(n))
        if (kind_of_node(n) == kind) return n;
    return nullptr;
}

// Two nulls are not the same node; otherwise an item and a trigger that both lack a page would
// count as sharing one.
bool same_node(VQSObject a, VQSObject b) { return a && b && a == b; }

// Whether the form node's element is in an XFDL namespace (of any version).
bool in_xfdl_namespace(VQSObject node) {
    // A namespace check result of 0 means yes. A failure on the way answers false, and the caller
    // then treats the option as one from another namespace.
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocWritePermitsNode) != 0 || !data || !data->element) return false;
    OwnedText uri;
    return Node_GetNamespaceURIW(data->element, uri.out()) == 0 && uri.get() &&
           XFDLUtils_IsXFDLNamespaceW(uri.get()) == 0;
}

// The reference without its first part ("PAGE1.FIELD.value" → "FIELD.value").
std::u16string without_page(const std::u16string &reference) {
    // A reference without a dot gives an empty string, which in_list never finds, so callers need
    // no test of their own.
    size_t dot = reference.find(u'.');
    return dot == std::u16string::npos ? std::u16string() : reference.substr(dot + 1);
}

int32_t reference_of(VQSObject node, std::u16string *reference) {
    // An empty reference counts as a failure even when the call succeeded, since it could not be
    // matched against a list.
    OwnedText text;
    int32_t st = ZFLGetReferenceW(node, text.out());
    if (st == 0 && text.empty()) st = -1;
    if (st == 0) *reference = text.str();
    return st;
}

// The set given, or one built for the trigger (freed by the holder).
struct SetHolder {
    // `own` is set only when the array was built here and is the only pointer freed; `set` is what
    // readers use and may point at the caller's array. The nodes in the array are not released.
    VQSObject *own = nullptr;
    const VQSObject *set = nullptr;
    ~SetHolder() { zt_free(own); }
    int32_t take(uint32_t kind, VQSObject trigger, const VQSObject *given) {
        if (given) {
            set = given;
            return 0;
        }
        // Without a trigger there is no top node, get_filter_options refuses the null form node,
        // and the calling test ends as kUndecided.
        VQSObject top = trigger ? ZFLGetTopNode(trigger) : nullptr;
        int32_t st = get_filter_options(top, kind, nullptr, nullptr, kFilterPositions, trigger, &own);
        set = own;
        return st;
    }
    VQSObject at(int32_t position) const { return set ? set[position] : nullptr; }
};

// Lets a test report a failure and return in one statement; a status of 0 is passed where there is
// no error code to hand on.
int16_t undecided(int32_t location, int32_t status) {
    NC_CALL(location, status);
    return kUndecided;
}

} // namespace

// Looks up `count` options on the trigger and returns them in a new array that the caller frees
// with zt_free. A null entry means the trigger has no such option. The caller's codes and names
// are used only when `kind` is 0; the known kinds bring their own names.
int32_t get_filter_options(VQSObject formNode, uint32_t kind, const int16_t *codes, const char16_t *const *names,
                           int32_t count, VQSObject trigger, VQSObject **set) {
    constexpr int32_t loc = kLocGetFilterOptions;
    // Cleared before the checks so that every failure leaves the caller with null and nothing to
    // free.
    if (set) *set = nullptr;
    if (!set || !formNode || count < 0 || count > kFilterPositions) {
        NC_INVALID(loc);
        return -1;
    }
    // A count of 0 still asks for one entry, so that a null result can only mean failure.
    // Positions without a code or name are not written below; the null that readers test for has
    // to come from the allocation.
    auto *nodes = static_cast<VQSObject *>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(VQSObject)) * (count ? count : 1)));
    if (!nodes) {
        NC_NO_MEMORY(loc);
        return -1;
    }
    const char16_t *const *table = kind == kFilterTransmit    ? kTransmitOptions
                                   : kind == kFilterSave      ? kSaveOptions
                                   : kind == kFilterSignature ? kSignatureOptions
                                                              : nullptr;
    // Codes apply to kind 0 only; for the known kinds this yields 0, which sends the lookup to the
    // names.
    auto code_at = [&](int32_t i) -> int16_t { return kind == 0 && codes ? codes[i] : 0; };
    auto name_at = [&](int32_t i) -> const char16_t * {
        if (table) return table[i];
        return kind == 0 && names ? names[i] : nullptr;
    };
    for (int32_t i = 0; trigger && i < count; ++i) {
        const int16_t code = code_at(i);
        // A positive code wins over a name given for the same position.
        if (code > 0) nodes[i] = ZFLDereferenceW(trigger, nullptr, code, kOptionOfItem);
        else if (name_at(i)) nodes[i] = ZFLDereferenceW(trigger, name_at(i), 0, kOptionOfItem);
    }
    // The format is inherited: the page's global item, then the form's.
    if (count > kFilterFormat) {
        VQSObject &format = nodes[kFilterFormat];
        // An option that is present but empty counts as absent, so it does not block the inherited
        // format.
        if (format && literal_of(format).empty()) format = nullptr;
        const int16_t code = code_at(kFilterFormat);
        const char16_t *name = name_at(kFilterFormat);
        if (!format && (code > 0 || name)) {
            struct Place {
                VQSObject from;
                const char16_t *reference;
            };
            // Order matters: the nearer global is tried first and the first non-empty format wins.
            // Without a trigger only the form's global is tried.
            const Place places[] = {{trigger, u"global"}, {formNode, u"global.global"}};
            for (const Place &p : places) {
                if (!p.from) continue;
                VQSObject found = nullptr;
                // A code reaches the option in one lookup from the reference; a name takes two,
                // first the global item and then its option.
                if (code > 0) {
                    found = ZFLDereferenceW(p.from, p.reference, code, kOptionOfItem);
                } else if (VQSObject item = ZFLDereferenceW(p.from, p.reference, 0, kNamedNode)) {
                    found = ZFLDereferenceW(item, name, 0, kOptionOfItem);
                }
                if (found && !literal_of(found).empty()) {
                    format = found;
                    break;
                }
            }
        }
    }
    *set = nodes;
    return 0;
}

// Page test by reference alone. With omit and PAGE1 in the list, PAGE1 is left out and PAGE2
// passes.
int16_t filter_permits_page(uint32_t kind, VQSObject trigger, const VQSObject *given, VQSObject page) {
    SetHolder set;
    if (int32_t st = set.take(kind, trigger, given); st != 0) return undecided(kLocPermitsPageOrItem, st);
    VQSObject pageRefs = set.at(kFilterPageRefs);
    // No page list means no restriction, which differs from a list that does not name the page.
    if (!pageRefs) return kPermitted;
    std::u16string reference;
    if (int32_t st = reference_of(page, &reference); st != 0) return undecided(kLocPermitsPageOrItem, st);
    return listed(omits(pageRefs), in_list(pageRefs, reference));
}

// Tells whether a cell or data item belongs to a group named in the filter option. `answer` states
// membership only: kPermitted means "is listed", whatever the keyword, and the caller must apply
// omit itself. Items of another type, and failed reads, return -1.
int32_t group_filter_check(VQSObject item, VQSObject filterOption, int16_t *answer) {
    if (!item || !filterOption || !answer) return -1;
    Info itemInfo;
    if (info_of(item, &itemInfo) != 0) return -1;
    const bool cell = itemInfo.type == u"cell", data = itemInfo.type == u"data";
    if (!cell && !data) return -1;
    *answer = kLeftOut;
    Info itemPage, optionPage;
    if (info_of(ancestor_of_kind(item, kKindPage), &itemPage) != 0 ||
        info_of(ancestor_of_kind(filterOption, kKindPage), &optionPage) != 0)
        return -1;
    std::vector<std::u16string> groups;
    // A cell has at most one group, while a data item may have several, of which one match is
    // enough.
    if (cell) {
        TBWChar *group = nullptr;
        if (ZFLGetLiteralByRefW(item, nullptr, 0x400E, &group) != 0) return -1;
        if (group && group[0]) groups.push_back(group);
    } else if (VQSObject datagroup = ZFLDereferenceW(item, nullptr, 0x4006, kOptionOfItem)) {
        for (VQSObject e = ZFLGetChildren(datagroup); e; e = ZFLGetNext(e))
            if (std::u16string g = literal_of(e); !g.empty()) groups.push_back(g);
    }
    const std::u16string pagePrefix = itemPage.identifier + u".";
    // Decides below whether an entry without a page name can refer to the item's group at all.
    const bool samePage = itemPage.identifier == optionPage.identifier;
    for (std::u16string group : groups) {
        // A page name in the item's own group must be the item's page; another page is an error,
        // not a mismatch. PAGE1.g1 on PAGE1 is reduced to g1.
        if (size_t dot = group.find(u'.'); dot != std::u16string::npos) {
            if (group.compare(0, dot, itemPage.identifier) != 0) return -1;
            group = group.substr(dot + 1);
        }
        // The first child is the keyword, so the comparison starts at the second. Nested lists are
        // not searched here, unlike in in_list.
        VQSObject first = ZFLGetChildren(filterOption);
        for (VQSObject e = first ? ZFLGetNext(first) : nullptr; e; e = ZFLGetNext(e)) {
            std::u16string entry = literal_of(e);
            const bool qualified = entry.find(u'.') != std::u16string::npos;
            // An entry must name the item's page if it is qualified or if the option sits on
            // another page. For an item of PAGE1 in group g1, an option on PAGE2 matches with
            // PAGE1.g1 but not with g1; an option on PAGE1 matches with either.
            if (!samePage || qualified) {
                if (entry.rfind(pagePrefix, 0) != 0) continue;
                entry = entry.substr(pagePrefix.size());
            }
            if (entry == group) {
                *answer = kPermitted;
                return 0;
            }
        }
    }
    return 0;
}

// Tests in turn the item references, groups, data groups, page and item types. Being listed in one
// of the first three decides at once; not being listed only records the opposite answer, which a
// later test may override.
int16_t filter_permits_item(uint32_t kind, VQSObject trigger, const VQSObject *given, VQSObject item) {
    constexpr int32_t loc = kLocPermitsPageOrItem;
    SetHolder set;
    if (int32_t st = set.take(kind, trigger, given); st != 0) return undecided(loc, st);
    VQSObject top = ZFLGetTopNode(item);
    const uint32_t version = top ? ZFLGetFormVersion(top) : 0;
    // The version selects the group rules below, so without one no answer can be given.
    if (version == 0) return undecided(loc, 0);
    int16_t byReference = kUndecided, byGroup = kUndecided, byDataGroup = kUndecided;
    VQSObject itemPage = ancestor_of_kind(item, kKindPage);
    // An item on the trigger's own page may be listed without its page: PAGE1.FIELD also matches
    // FIELD.
    const bool triggerPage = trigger && same_node(itemPage, ancestor_of_kind(trigger, kKindPage));

    if (VQSObject refs = set.at(kFilterItemRefs)) {
        std::u16string reference;
        if (int32_t st = reference_of(item, &reference); st != 0) return undecided(loc, st);
        const bool omit = omits(refs);
        if (in_list(refs, reference) || (triggerPage && in_list(refs, without_page(reference))))
            return omit ? kLeftOut : kPermitted;
        // Provisional: it counts only if the page passes and neither a type list nor a group
        // result takes over.
        byReference = omit ? kPermitted : kLeftOut;
    }
    if (VQSObject groups = set.at(kFilterGroups)) {
        const bool omit = omits(groups);
        // Older forms filter any item that has a group, comparing the group's text with and
        // without its page; from kVersion45 only cells take part, through group_filter_check.
        if (version < kVersion45) {
            TBWChar *group = nullptr;
            if (int32_t st = ZFLGetLiteralByRefW(item, nullptr, 0x400E, &group); st != 0) return undecided(loc, st);
            if (group && group[0]) {
                const std::u16string g = group;
                if (in_list(groups, g) || in_list(groups, without_page(g))) return omit ? kLeftOut : kPermitted;
                byGroup = omit ? kPermitted : kLeftOut;
            }
        } else {
            int16_t answer = kLeftOut;
            Info info;
            if (info_of(item, &info) == 0 && info.type == u"cell") {
                if (group_filter_check(item, groups, &answer) != 0) {
                    NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
                    return kUndecided;
                }
                // A kPermitted answer here means the group is listed, so omit turns it into
                // kLeftOut.
                if (answer == kPermitted) return omit ? kLeftOut : kPermitted;
                byGroup = omit ? kPermitted : kLeftOut;
            }
        }
    }
    if (VQSObject dataGroups = set.at(kFilterDataGroups)) {
        // An item without data groups leaves byDataGroup undecided, so this list has no say over
        // it.
        VQSObject own = ZFLDereferenceW(item, nullptr, 0x4006, kOptionOfItem);
        if (own) {
            const bool omit = omits(dataGroups);
            if (version < kVersion45) {
                for (VQSObject e = ZFLGetChildren(own); e; e = ZFLGetNext(e)) {
                    const std::u16string g = literal_of(e);
                    if (in_list(dataGroups, g) || in_list(dataGroups, without_page(g)))
                        return omit ? kLeftOut : kPermitted;
                }
                byDataGroup = omit ? kPermitted : kLeftOut;
            } else {
                int16_t answer = kLeftOut;
                Info info;
                if (info_of(item, &info) == 0 && info.type == u"data") {
                    if (group_filter_check(item, dataGroups, &answer) != 0) {
                        NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
                        return kUndecided;
                    }
                    if (answer == kPermitted) return omit ? kLeftOut : kPermitted;
                    byDataGroup = omit ? kPermitted : kLeftOut;
                }
            }
        }
    }
    // Runs after the explicit listings, so an item named by reference or group has already been
    // decided whatever its page. A page that is left out overrides the provisional results.
    // `set.set` is passed on so the options are not looked up again.
    if (int16_t page = filter_permits_page(kind, trigger, set.set, itemPage); page != kPermitted)
        return page == kUndecided ? undecided(loc, 0) : page;
    VQSObject types = set.at(kFilterItems);
    // Without a type list the provisional results count, data group first, then group, then
    // reference. If a keep list of references lacks a cell (kLeftOut) and an omit list of groups
    // lacks its group (kPermitted), the group result wins and the cell passes.
    if (!types) {
        if (byDataGroup != kUndecided) return byDataGroup;
        if (byGroup != kUndecided) return byGroup;
        if (byReference != kUndecided) return byReference;
        return kPermitted;
    }
    Info info;
    if (int32_t st = info_of(item, &info); st != 0) return undecided(loc, st);
    // When a type list exists it has the last word, and the provisional results are dropped.
    return listed(omits(types), in_list(types, info.type));
}

// `itemResult` is the decision already made for the parent item; kUndecided asks this function to
// work it out.
int16_t filter_permits_option(uint32_t kind, VQSObject trigger, const VQSObject *given, VQSObject option,
                              int16_t itemResult) {
    constexpr int32_t loc = kLocPermitsOption;
    VQSObject item = ZFLGetParent(option);
    Info optionInfo, itemInfo;
    if (info_of(option, &optionInfo) != 0 || (item && info_of(item, &itemInfo) != 0)) return undecided(loc, 0);
    // Comes before every list, so no filter can leave out the version option of a global item.
    if (optionInfo.identifier == u"version" && itemInfo.type == u"global") return kPermitted;
    VQSObject refs = nullptr, types = nullptr;
    // Only these two positions matter here, so they are looked up directly instead of building a
    // whole set. For other kinds without a given set both stay null.
    if (given) {
        refs = given[kFilterOptionRefs];
        types = given[kFilterOptions];
    } else if (trigger && (kind == kFilterTransmit || kind == kFilterSignature)) {
        const char16_t *const *table = kind == kFilterTransmit ? kTransmitOptions : kSignatureOptions;
        refs = ZFLDereferenceW(trigger, table[kFilterOptionRefs], 0, kOptionOfItem);
        types = ZFLDereferenceW(trigger, table[kFilterOptions], 0, kOptionOfItem);
    }
    if (refs) {
        std::u16string reference;
        if (int32_t st = reference_of(option, &reference); st != 0) return undecided(loc, st);
        const bool omit = omits(refs);
        const bool triggerPage =
            trigger && same_node(ancestor_of_kind(item, kKindPage), ancestor_of_kind(trigger, kKindPage));
        // Three spellings match: PAGE1.FIELD.value in full, FIELD.value if the option is on the
        // trigger's page, and value alone if it belongs to the trigger itself.
        if (in_list(refs, reference) || (triggerPage && in_list(refs, without_page(reference))) ||
            (same_node(item, trigger) && in_list(refs, optionInfo.identifier)))
            return omit ? kLeftOut : kPermitted;
        // Without a type list the reference list decides alone, even against the item: a keep list
        // that lacks the option leaves it out although its item passes. With a type list the
        // option goes on to the tests below.
        if (!types) return omit ? kPermitted : kLeftOut;
    }
    if (itemResult == kUndecided) itemResult = filter_permits_item(kind, trigger, given, item);
    // An item that is left out or undecided takes its option with it; the type list can only
    // narrow what the item allows.
    if (itemResult != kPermitted) return itemResult;
    if (!types) return kPermitted;
    return listed(omits(types), in_list(types, optionInfo.identifier));
}

// Decides for one node of any kind whether a write contains it. No trigger means no filter, so
// everything passes; the form itself passes too.
int16_t write_filter_permits_node(uint32_t kind, VQSObject trigger, const VQSObject *given, VQSObject node,
                                  int16_t itemResult, uint32_t version) {
    constexpr int32_t loc = kLocWritePermitsNode;
    if (!trigger) return kPermitted;
    if (!node) return kLeftOut;
    uint32_t nodeKind = kind_of_node(node);
    if (nodeKind == kKindForm) return kPermitted;
    // Arguments have no filter of their own and share the decision of the option they belong to.
    while (nodeKind == kKindArgument) {
        node = ZFLGetParent(node);
        nodeKind = kind_of_node(node);
    }
    if (kind == kFilterSignature) {
        Info nodeInfo, triggerInfo;
        if (info_of(node, &nodeInfo) != 0 || info_of(trigger, &triggerInfo) != 0) return undecided(loc, 0);
        // The XFDL option only: one of that name in another namespace is signed.
        if (nodeKind == kKindOption && nodeInfo.identifier == u"excludedmetadata" && in_xfdl_namespace(node))
            return kLeftOut;
        // A signature covers itself and its own options whatever its filters say, except mimedata,
        // which is left out. These returns must come before the filter lookup.
        if (triggerInfo.type == u"signature") {
            if (same_node(node, trigger)) return kPermitted;
            if (nodeKind == kKindOption && same_node(ZFLGetParent(node), trigger))
                return nodeInfo.identifier == u"mimedata" ? kLeftOut : kPermitted;
        }
        // The trigger may name an image item; the mimedata and mimetype of that item are left out,
        // while the same options of other items go on to the normal filters.
        if (nodeKind == kKindOption && (nodeInfo.identifier == u"mimedata" || nodeInfo.identifier == u"mimetype")) {
            TBWChar *image = nullptr;
            if (int32_t st = ZFLGetLiteralByRefW(trigger, nullptr, 0x405D, &image); st != 0) return undecided(loc, st);
            if (image && image[0]) {
                VQSObject named = ZFLDereferenceW(trigger, image, 0, kNamedNode);
                if (named && same_node(named, ZFLGetParent(node))) return kLeftOut;
            }
        }
    }
    SetHolder set;
    if (int32_t st = set.take(kind, trigger, given); st != 0) return undecided(loc, st);
    switch (nodeKind) {
    case kKindOption:
        // Below kVersion45 kPermitted replaces the item's result, so an item that is left out does
        // not take its options with it.
        return filter_permits_option(kind, trigger, set.set, node, version < kVersion45 ? kPermitted : itemResult);
    case kKindPage: {
        int16_t page = filter_permits_page(kind, trigger, set.set, node);
        if (page != kLeftOut) return page;
        // A left-out page still has to be written if something inside it passes, because the page
        // contains it. The first item or option answer other than kLeftOut, kUndecided included,
        // becomes the page's answer.
        for (VQSObject item = ZFLGetChildren(node); item; item = ZFLGetNext(item)) {
            int16_t r = filter_permits_item(kind, trigger, set.set, item);
            if (r != kLeftOut) return r;
            // The item is known to be left out here, so that is passed as its result. Only the
            // option reference list or the rule for a global item's version can still let an
            // option through.
            for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option))
                if (int16_t o = filter_permits_option(kind, trigger, set.set, option, kLeftOut); o != kLeftOut)
                    return o;
        }
        return kLeftOut;
    }
    case kKindItem: {
        // The caller's result is taken as it is, kUndecided included; the item test is not run
        // here. Only a left-out item is searched for an option that needs it as a container.
        if (itemResult != kLeftOut) return itemResult;
        for (VQSObject option = ZFLGetChildren(node); option; option = ZFLGetNext(option))
            if (int16_t o = filter_permits_option(kind, trigger, set.set, option, kLeftOut); o != kLeftOut) return o;
        return kLeftOut;
    }
    default:
        return kPermitted;
    }
}

// Replaces the element's flags, so callers that want to keep the old ones must combine them first.
// The text node right before it may get the same flags.
int32_t dom_set_flags(VQSObject element, uint32_t flags) {
    if (!element) {
        NC_INVALID(kLocDOMSetFlags);
        return -1;
    }
    int32_t st = Node_SetXFDLFlags(element, flags);
    OwnedRef before;
    if (st == 0) st = Node_GetPreviousSibling(element, before.out());
    uint16_t type = 0;
    if (st == 0 && before) st = Node_GetNodeType(before, &type);
    // Node type 3 is a text node in the DOM. The copy is made only when the whitespace test yields
    // 0; the initial -1 stands for no.
    if (st == 0 && before && type == 3) {
        int32_t whitespace = -1;
        st = Text_IsWhitespaceInElementContent(before, &whitespace);
        if (st == 0 && whitespace == 0) st = Node_SetXFDLFlags(before, flags);
    }
    if (st != 0) NC_CALL(kLocDOMSetFlags, st);
    return st;
}

// Form-node entry to dom_set_flags: finds the node's element, then sets the flags there.
int32_t set_node_flags(VQSObject formNode, uint32_t flags) {
    VQSObject element = nullptr;
    if (element_of(formNode, &element, kLocZFLSetFlags, 115345) != 0) return -1;
    if (int32_t st = dom_set_flags(element, flags); st != 0) {
        NC_CALL(kLocZFLSetFlags, st);
        return st;
    }
    return 0;
}

int32_t dom_clear_all_transmit_flags(VQSObject node, uint32_t flags) {
    constexpr int32_t loc = kLocDOMClearAll;
    if (!node) {
        NC_INVALID(loc);
        return -1;
    }
    // `current` releases what it holds as the walk moves on, so the caller's node needs an extra
    // reference to survive that.
    int32_t st = add_ref(node);
    if (st != 0) return st;
    // The node, its following siblings and everything below them, in document order: a
    // loop over child, sibling and parent links (no depth deepens the stack). `depth`
    // counts the levels below the node's own.
    OwnedRef current(node);
    size_t depth = 0;
    while (current) {
        uint32_t own = 0;
        uint16_t type = 0;
        st = Node_GetXFDLFlags(current, &own);
        if (st == 0) st = Node_GetNodeType(current, &type);
        if (st != 0) break;
        bool mark = false;
        // Nodes with this flag are marked whatever their type or name, even when the caller's
        // 0x100 turns off the name list below.
        if (own & 0x800) {
            mark = true;
        } else if (!(flags & 0x100) && type == 1) {
            uint32_t kind = 0;
            OwnedText name;
            if ((st = Element_GetXFDLType(current, &kind)) != 0) break;
            if (kind == kKindOption) {
                if ((st = Node_GetLocalNameW(current, name.out())) != 0) break;
                for (const char16_t *omitted : kAlwaysOmitted)
                    if (name.get() && cp_strcmpW(name.get(), omitted) == 0) mark = true;
            }
        }
        // Marking goes through dom_set_flags and so can reach the text before the element. The
        // walk has already passed that text, so the mark is not cleared again. Clearing touches
        // the node alone.
        if (mark) st = dom_set_flags(current, own | kTransmitMark);
        else if (own & kTransmitMark) st = Node_SetXFDLFlags(current, own & ~kTransmitMark);
        if (st != 0) break;
        OwnedRef child;
        if ((st = Node_GetFirstChild(current, child.out())) != 0) break;
        if (child) {
            current = std::move(child);
            ++depth;
            continue;
        }
        // Up to the nearest node with a following sibling.
        for (;;) {
            OwnedRef next;
            if ((st = Node_GetNextSibling(current, next.out())) != 0) break;
            // At depth 0 a missing sibling empties `current` and ends the walk without climbing
            // above the start. For A with child B and sibling C the order is A, B, C: after B the
            // walk returns to A without visiting it again, then moves to C.
            if (next || depth == 0) {
                current = std::move(next);
                break;
            }
            OwnedRef parent;
            if ((st = Node_GetParentNode(current, parent.out())) != 0) break;
            current = std::move(parent);
            --depth;
        }
        if (st != 0) break;
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

// Form-node entry to the reset: it starts at the node's element and therefore covers the following
// siblings too.
int32_t clear_all_transmit_flags(VQSObject formNode, uint32_t flags) {
    VQSObject element = nullptr;
    if (element_of(formNode, &element, kLocZFLClearAll, 115345) != 0) return -1;
    if (int32_t st = dom_clear_all_transmit_flags(element, flags); st != 0) {
        NC_CALL(kLocZFLClearAll, st);
        return st;
    }
    return 0;
}

void omit_subtree(VQSObject formNode) {
    // Everything below the node, in order, by child, sibling and parent links.
    VQSObject n = ZFLGetChildren(formNode);
    while (n) {
        // The mark is added to the flags already there. A failure on one node is ignored so that
        // the rest of the subtree is still marked.
        static_cast<void>(set_node_flags(n, ZFLGetFlags(n) | kTransmitMark));
        if (VQSObject child = ZFLGetChildren(n)) {
            n = child;
            continue;
        }
        // Climbs to the nearest node with a following sibling. Reaching the starting node ends the
        // walk; going on would mark its siblings, which are outside the subtree.
        while (n && !ZFLGetNext(n)) {
            n = ZFLGetParent(n);
            if (n == formNode) n = nullptr;
        }
        if (n) n = ZFLGetNext(n);
    }
}

} // namespace tb::nodecompat
