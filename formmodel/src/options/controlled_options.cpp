// Controlled options: the state options of the form, its pages and its interactive items,
// and the page and item rings ("pagefirst" ... "itemprevious") kept in document order
// while pages and items are inserted and removed.
//
// Every option is written on the item that holds it (a page's options on its global item,
// the form's on the form global item) by a simple reference from that item, so the
// upkeep needs nothing but the DOM. Pages and items are the element children with a sid;
// the global items (sid "global") are never members of a ring, wherever they stand.
#define FM_SOURCE u"src/formmodel/options/controlled_options"

#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "options/options_internal.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"

namespace tb::formmodel::options {
namespace {

// These numbers tell the failure records where a call failed. A failure passed up through several
// functions is recorded again at the levels that report it, each under its own number.
constexpr int32_t kLocCreateControlledObjects = 3224;
constexpr int32_t kLocCreateControlledOption = 3235;
constexpr int32_t kLocRemovePage = 3441;
constexpr int32_t kLocRemoveItem = 3442;
constexpr int32_t kLocFindPageGlobal = 3440;
constexpr int32_t kLocFindFormGlobal = 3443;
constexpr int32_t kLocFindLastSID = 3444;
constexpr int32_t kLocFindFirstSID = 3445;
constexpr int32_t kLocFindNextSID = 3446;
constexpr int32_t kLocFindPreviousSID = 3447;
constexpr int32_t kLocCreatePage = 3448;
constexpr int32_t kLocCreateItem = 3449;
constexpr int32_t kLocDefaultOptions = 3468;
constexpr int32_t kLocPageLinkage = 4179;

// Packed as xfdl_namespace_of in common.cpp unpacks them, major number in the top byte, so 4.0 and
// 5.6 compare correctly as plain integers.
constexpr uint32_t kVersion400 = 0x04000300;
constexpr uint32_t kVersion560 = 0x05060300;
// A bit of the record's readFlags. While it is set, the functions below that create or remove
// controlled objects return success before they write anything.
constexpr uint32_t kNoControlledOptions = 0x8;

const char16_t *const kGlobal = u"global";

// The sid of an element; false when it has none (or the node is no element).
bool sid_of(VQSObject node, std::u16string *sid) {
    // A failed read counts as having no sid, so callers skip such a node instead of stopping. *sid
    // is written only when the result is true.
    uint16_t type = 0;
    if (!node || Node_GetNodeType(node, &type) != 0 || type != 1) return false;
    Text value;
    if (Element_GetXFDLAttributeW(node, u"sid", value.out()) != 0 || !value.p) return false;
    *sid = value.str();
    return true;
}

std::u16string local_name(VQSObject node) {
    Text name;
    if (node) Node_GetLocalNameW(node, name.out());
    return name.str();
}

// A neighbour with a sid: the element, its sid.
struct Found {
    // An empty node means that no neighbour was found, which is a success and not an error;
    // callers test the node, not the sid. The node holds a reference for as long as the Found
    // lives.
    Held node;
    std::u16string sid;
};

using Step = int32_t (*)(VQSObject, VQSObject *);

// Walks from `from` by `step` to the first element with a sid (a "global" one only when
// `withGlobal`).
TBStatus walk_to_sid(VQSObject from, Step step, bool withGlobal, Found *found, int32_t location) {
    // Cleared first, so that a walk that fails or runs out leaves an empty result and not that of
    // an earlier search. The walk begins one step past `from`; a caller that wants `from` itself
    // considered must test it beforehand.
    found->node.reset();
    found->sid.clear();
    Held current;
    TBStatus st = step(from, current.out());
    while (st == 0 && current) {
        std::u16string sid;
        if (sid_of(current, &sid) && (withGlobal || sid != kGlobal)) {
            found->node = std::move(current);
            found->sid = sid;
            return 0;
        }
        Held next;
        // The next node is fetched into a holder of its own while `current` is still held, because
        // the step starts from `current`. Only then is the old reference given up.
        st = step(current, next.out());
        current = std::move(next);
    }
    if (st != 0) FM_CALL(location, st);
    return st;
}

// The removal functions ask for the neighbours of a node that has already left its parent, so this
// and next_member go by the "Old" sibling calls, while searches through a parent's children use
// the ordinary ones.
TBStatus previous_member(VQSObject node, Found *found) {
    return walk_to_sid(node, &Node_GetOldPreviousSibling, false, found, kLocFindPreviousSID);
}
TBStatus next_member(VQSObject node, Found *found) {
    return walk_to_sid(node, &Node_GetOldNextSibling, false, found, kLocFindNextSID);
}

// These two fix the node type to 1, element, so that the typed sibling calls fit the Step
// signature and text or comments between items are passed over.
int32_t next_element(VQSObject node, VQSObject *out) { return Node_GetNextSiblingByType(node, 1, out); }
int32_t previous_element(VQSObject node, VQSObject *out) { return Node_GetPreviousSiblingByType(node, 1, out); }

// The first, respectively last, member (element with a sid other than "global") of a parent.
TBStatus first_member(VQSObject parent, Found *found) {
    found->node.reset();
    found->sid.clear();
    Held first;
    TBStatus st = Node_GetFirstChildByType(parent, 1, first.out());
    if (st != 0) {
        FM_CALL(kLocFindFirstSID, st);
        return st;
    }
    if (!first) return 0;
    std::u16string sid;
    // The first child is tested here because the walk would start behind it. With children global,
    // A, B the first child is refused and the walk then finds A.
    if (sid_of(first, &sid) && sid != kGlobal) {
        found->node = std::move(first);
        found->sid = sid;
        return 0;
    }
    return walk_to_sid(first, &next_element, false, found, kLocFindFirstSID);
}

TBStatus last_member(VQSObject parent, Found *found) {
    found->node.reset();
    found->sid.clear();
    Held last;
    // The last child may be any kind of node, such as white space text. sid_of refuses one that is
    // no element, and the walk then goes back through elements only.
    TBStatus st = Node_GetLastChild(parent, last.out());
    if (st != 0) {
        FM_CALL(kLocFindLastSID, st);
        return st;
    }
    if (!last) return 0;
    std::u16string sid;
    if (sid_of(last, &sid) && sid != kGlobal) {
        found->node = std::move(last);
        found->sid = sid;
        return 0;
    }
    return walk_to_sid(last, &previous_element, false, found, kLocFindLastSID);
}

// The child of `parent` with the sid "global" (none when there is none).
TBStatus global_child(VQSObject parent, Held *out, int32_t location) {
    out->reset();
    // A missing parent is answered with success and an empty holder, which put in turn takes as
    // nothing to write.
    if (!parent) return 0;
    TBStatus st = Element_GetElementBySIDW(parent, kGlobal, out->out());
    if (st != 0) FM_CALL(location, st);
    return st;
}

// Writes one option of an item (created when missing); nothing for a missing item.
TBStatus put(VQSObject item, const char16_t *option, const std::u16string &value, int32_t location) {
    // Callers rely on this: a page without its global item can still be linked, and what belongs
    // on the missing item is simply left out. The item's later arrival fills it in (see
    // FormModel_CreateItemControlledObjects).
    if (!item) return 0;
    TBStatus st = FormModel_CreateControlledOption(item, option, nullptr, value.c_str());
    if (st != 0) FM_CALL(location, st);
    return st;
}

// A page is referred to through its global item, so the sid PAGE1 gives "PAGE1.global"; an item
// FIELD1 on that page gives "PAGE1.FIELD1".
std::u16string page_ref(const std::u16string &pageSid) { return pageSid + u".global"; }
std::u16string item_ref(const std::u16string &pageSid, const std::u16string &itemSid) {
    return pageSid + u"." + itemSid;
}

bool same(VQSObject a, VQSObject b) { return a == b; }

// The version of an element's XFDL namespace (0 when it has none).
uint32_t version_of(VQSObject node) {
    uint32_t version = 0;
    // Zero lies below kVersion400, so an element whose version cannot be read gets no state
    // options.
    if (Node_GetXFDLVersion(node, &version) != 0) version = 0;
    return version;
}

// Without a record no flag counts as set, so the controlled options are then kept up.
bool read_flag(TBFormGlobals *globals, uint32_t flag) { return globals && (globals->readFlags & flag); }

// Links page `page` (sid `pageSid`) into the page ring of its form: its neighbours in
// document order, wrapping round at the ends.
TBStatus link_page(VQSObject page, const std::u16string &pageSid, VQSObject pageGlobal) {
    Held form;
    TBStatus st = Node_GetParentNode(page, form.out());
    if (st != 0 || !form) {
        FM_CALL(kLocPageLinkage, st ? st : -1);
        return st ? st : -1;
    }
    Found first, last, prev, next;
    if ((st = first_member(form, &first)) != 0 || (st = last_member(form, &last)) != 0 ||
        (st = previous_member(page, &prev)) != 0 || (st = next_member(page, &next)) != 0) {
        FM_CALL(kLocPageLinkage, st);
        return st;
    }
    if (!first.node) return 0;
    Held formGlobal;
    if ((st = FormModel_FindFormGlobal(form, formGlobal.out())) != 0) {
        FM_CALL(kLocPageLinkage, st);
        return st;
    }
    // At an end of the form the ring closes on the opposite end. Appending D to A, B, C finds no
    // next page, so `after` is A: D gets pagenext "A.global", A gets pageprevious "D.global" and
    // pagelast becomes "D.global". A lone page is its own first and last, so both its references
    // name itself.
    const Found &before = prev.node ? prev : last;
    const Found &after = next.node ? next : first;
    Held beforeGlobal, afterGlobal;
    if ((st = global_child(before.node, &beforeGlobal, kLocPageLinkage)) != 0 ||
        (st = global_child(after.node, &afterGlobal, kLocPageLinkage)) != 0)
        return st;
    const std::u16string self = page_ref(pageSid);
    if (!prev.node && (st = put(formGlobal, u"pagefirst", self, kLocPageLinkage)) != 0) return st;
    if (!next.node && (st = put(formGlobal, u"pagelast", self, kLocPageLinkage)) != 0) return st;
    if ((st = put(pageGlobal, u"pagenext", page_ref(after.sid), kLocPageLinkage)) != 0 ||
        (st = put(pageGlobal, u"pageprevious", page_ref(before.sid), kLocPageLinkage)) != 0)
        return st;
    // When the page is its own neighbour, the two writes above have already stored these values.
    // Otherwise the neighbours must be turned to the new page, or the ring would still pass it by.
    if (!same(before.node, page) && (st = put(beforeGlobal, u"pagenext", self, kLocPageLinkage)) != 0) return st;
    if (!same(after.node, page) && (st = put(afterGlobal, u"pageprevious", self, kLocPageLinkage)) != 0) return st;
    return 0;
}

// The form global item's "pagefirst" and "pagelast" from the form's pages (empty without).
TBStatus form_page_ends(VQSObject form, VQSObject formGlobal, int32_t location) {
    Found first, last;
    TBStatus st = first_member(form, &first);
    if (st == 0) st = last_member(form, &last);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    if ((st = put(formGlobal, u"pagefirst", first.node ? page_ref(first.sid) : u"", location)) != 0) return st;
    return put(formGlobal, u"pagelast", last.node ? page_ref(last.sid) : u"", location);
}

// A page global item's "itemfirst" and "itemlast" from the page's items (empty without).
TBStatus page_item_ends(VQSObject page, const std::u16string &pageSid, VQSObject pageGlobal, int32_t location) {
    Found first, last;
    TBStatus st = first_member(page, &first);
    if (st == 0) st = last_member(page, &last);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    if ((st = put(pageGlobal, u"itemfirst", first.node ? item_ref(pageSid, first.sid) : u"", location)) != 0)
        return st;
    return put(pageGlobal, u"itemlast", last.node ? item_ref(pageSid, last.sid) : u"", location);
}

// Writes the ring of `members` (in order) under the names `nextName`/`previousName`, and
// the two ends on `holder`; refs made by `ref`.
template <class Ref>
TBStatus write_ring(const std::vector<Found> &members, VQSObject holder, const char16_t *firstName,
                    const char16_t *lastName, const std::vector<VQSObject> &targets, const char16_t *nextName,
                    const char16_t *previousName, Ref ref, int32_t location) {
    TBStatus st = 0;
    const size_t n = members.size();
    // With no members both ends are written as empty text, so that no reference to an item that
    // has gone stays behind, and the loop below does not run.
    if ((st = put(holder, firstName, n ? ref(members.front().sid) : u"", location)) != 0) return st;
    if ((st = put(holder, lastName, n ? ref(members.back().sid) : u"", location)) != 0) return st;
    for (size_t i = 0; i < n; ++i) {
        // The remainder closes the ring. With n = 3, the last member (i = 2) takes (2 + 1) % 3 = 0
        // as its next. A single member gets 0 both ways and refers to itself.
        if ((st = put(targets[i], nextName, ref(members[(i + 1) % n].sid), location)) != 0) return st;
        // n is added before 1 is taken off because the index is unsigned: for i = 0 and n = 3 this
        // is (0 + 3 - 1) % 3 = 2, the last member, where 0 - 1 would wrap round.
        if ((st = put(targets[i], previousName, ref(members[(i + n - 1) % n].sid), location)) != 0) return st;
    }
    return 0;
}

// The members of a parent in document order.
TBStatus members_of(VQSObject parent, std::vector<Found> *out, int32_t location) {
    out->clear();
    Held child;
    TBStatus st = Node_GetFirstChildByType(parent, 1, child.out());
    while (st == 0 && child) {
        std::u16string sid;
        // The vector's holder gives back a reference of its own when it ends, so one is added
        // here; `child` gives up the loop's reference when it moves on.
        if (sid_of(child, &sid) && sid != kGlobal && VQSObject_AddRef(child) == 0)
            out->push_back(Found{Held(child.o), sid});
        Held next;
        st = Node_GetNextSiblingByType(child, 1, next.out());
        child = std::move(next);
    }
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace

// The stored text is `value` alone, or prefix, dot and value: prefix "PAGE1" with value "global"
// gives "PAGE1.global". A null value counts as empty text. A null node is a success with nothing
// written, so callers need not test for an absent item.
TBStatus FormModel_CreateControlledOption(VQSObject node, const TBWChar *reference, const TBWChar *prefix,
                                          const TBWChar *value) {
    if (!node) return 0;
    std::u16string text;
    if (prefix) text = std::u16string(prefix) + u"." + (value ? value : u"");
    else if (value) text = value;
    TBStatus st = Element_SetXFDLByReferenceW(node, u"XFDL", reference, 1, text.c_str(), nullptr);
    if (st != 0) FM_CALL(kLocCreateControlledOption, st);
    return st;
}

// Unlike the ring's previous_member, this search also stops at an element whose sid is "global".
// Finding nothing returns 0 with both outputs null, so callers must test *out and not the status
// alone.
TBStatus FormModel_FindPreviousSID(VQSObject node, VQSObject *out, TBWChar **sid) {
    // The outputs are cleared before the arguments are checked, so a caller that passed them sees
    // null after a failure too. On a find, the node's reference and the copied sid both pass to
    // the caller.
    if (out) *out = nullptr;
    if (sid) *sid = nullptr;
    if (!node || !out || !sid) {
        FM_INVALID(kLocFindPreviousSID);
        return -1;
    }
    Found f;
    TBStatus st = walk_to_sid(node, &Node_GetOldPreviousSibling, true, &f, kLocFindPreviousSID);
    if (st != 0 || !f.node) return st;
    *sid = cp_strdupW(f.sid.c_str());
    *out = f.node.release();
    return 0;
}

// Follows the same contract as FormModel_FindPreviousSID, in the other direction, "global"
// included.
TBStatus FormModel_FindNextSID(VQSObject node, VQSObject *out, TBWChar **sid) {
    if (out) *out = nullptr;
    if (sid) *sid = nullptr;
    if (!node || !out || !sid) {
        FM_INVALID(kLocFindNextSID);
        return -1;
    }
    Found f;
    TBStatus st = walk_to_sid(node, &Node_GetOldNextSibling, true, &f, kLocFindNextSID);
    if (st != 0 || !f.node) return st;
    *sid = cp_strdupW(f.sid.c_str());
    *out = f.node.release();
    return 0;
}

// The search runs over the children of `parent`; `node` is only checked for null and does not
// affect the result. Unlike the previous and next searches, it skips a child with the sid
// "global", because it goes through first_member.
TBStatus FormModel_FindFirstSID(VQSObject node, VQSObject parent, VQSObject *out, TBWChar **sid) {
    if (out) *out = nullptr;
    if (sid) *sid = nullptr;
    if (!node || !parent || !out || !sid) {
        FM_INVALID(kLocFindFirstSID);
        return -1;
    }
    Found f;
    TBStatus st = first_member(parent, &f);
    if (st != 0 || !f.node) return st;
    *sid = cp_strdupW(f.sid.c_str());
    *out = f.node.release();
    return 0;
}

// As FormModel_FindFirstSID, but from the end of the parent's children; `node` is again only
// checked for null.
TBStatus FormModel_FindLastSID(VQSObject node, VQSObject parent, VQSObject *out, TBWChar **sid) {
    if (out) *out = nullptr;
    if (sid) *sid = nullptr;
    if (!node || !parent || !out || !sid) {
        FM_INVALID(kLocFindLastSID);
        return -1;
    }
    Found f;
    TBStatus st = last_member(parent, &f);
    if (st != 0 || !f.node) return st;
    *sid = cp_strdupW(f.sid.c_str());
    *out = f.node.release();
    return 0;
}

// Goes down two levels by sid: from the form to its global page, and from there to that page's
// global item. The item is returned with a reference the caller must release.
TBStatus FormModel_FindFormGlobal(VQSObject node, VQSObject *item) {
    if (item) *item = nullptr;
    if (!node || !item) {
        FM_INVALID(kLocFindFormGlobal);
        return -1;
    }
    Held form, globalPage;
    TBStatus st = Element_GetAncestorByType(node, 1, form.out());
    if (st == 0 && form) st = Element_GetElementBySIDW(form, kGlobal, globalPage.out());
    // A form without a global page is an error, whereas a node with no form above it gives success
    // and a null item. Callers must therefore expect null even when the status is 0.
    if (st == 0 && form && !globalPage) {
        FM_INVALID(kLocFindFormGlobal);
        return -1;
    }
    if (st == 0 && globalPage) st = Element_GetElementBySIDW(globalPage, kGlobal, item);
    if (st != 0) FM_CALL(kLocFindFormGlobal, st);
    return st;
}

// A node that lies in no page gives success and a null item; only a failed call or a null argument
// is reported as an error.
TBStatus FormModel_FindPageGlobal(VQSObject node, VQSObject *item) {
    if (item) *item = nullptr;
    if (!node || !item) {
        FM_INVALID(kLocFindPageGlobal);
        return -1;
    }
    Held page;
    TBStatus st = Element_GetAncestorByType(node, 2, page.out());
    if (st == 0 && page) st = Element_GetElementBySIDW(page, kGlobal, item);
    if (st != 0) FM_CALL(kLocFindPageGlobal, st);
    return st;
}

namespace {

// The state options of an element whose local name the caller already holds.
TBStatus default_options(VQSObject node, const std::u16string &name, uint32_t version) {
    // Nothing is written for a form older than 4.0, nor for an element whose version came back as
    // 0.
    if (version < kVersion400) return 0;
    auto all = [&](VQSObject item, std::initializer_list<const char16_t *> options) -> TBStatus {
        for (const char16_t *o : options)
            if (TBStatus st = put(item, o, u"off", kLocDefaultOptions); st != 0) return st;
        return 0;
    };
    if (name == u"globalpage" || name == u"page") {
        // A page's state lives on its global item. If that item is not there yet, the writes below
        // do nothing and still succeed; the item's own arrival comes back here through the
        // "global" branch.
        Held global;
        TBStatus st = global_child(node, &global, kLocDefaultOptions);
        if (st != 0) return st;
        if (name == u"globalpage") return all(global, {u"activated", u"focused", u"dirtyflag"});
        if ((st = all(global, {u"activated", u"focused", u"mouseover"})) != 0) return st;
        // "focuseditem" is added from 5.6 on and starts empty instead of "off", since it is to
        // name an item and not a state.
        return version >= kVersion560 ? put(global, u"focuseditem", u"", kLocDefaultOptions) : 0;
    }
    // What a global item carries depends on the kind of page around it, so the work is handed to
    // the parent. For a global item inside a "page", the call returns to the branch above, which
    // finds the item again by its sid and sets activated, focused and mouseover to "off".
    if (name == u"global") {
        Held parent;
        TBStatus st = Node_GetParentNode(node, parent.out());
        if (st != 0) {
            FM_CALL(kLocDefaultOptions, st);
            return st;
        }
        return parent ? FormModel_CreateDefaultControlledOptions(parent, version) : 0;
    }
    if (name == u"action" || name == u"cell") return all(node, {u"activated"});
    if (name == u"tablet" || name == u"toolbar") return all(node, {u"mouseover"});
    if (name == u"check" || name == u"field" || name == u"list" || name == u"radio")
        return all(node, {u"focused", u"mouseover"});
    if (name == u"button" || name == u"combobox" || name == u"popup")
        return all(node, {u"focused", u"activated", u"mouseover"});
    // Any other element name has no state options here, which is a success.
    return 0;
}

} // namespace

TBStatus FormModel_CreateDefaultControlledOptions(VQSObject node, uint32_t version) {
    if (!node) {
        FM_INVALID(kLocDefaultOptions);
        return -1;
    }
    return default_options(node, local_name(node), version);
}

// Only an element named "page" joins the ring, which keeps the global page out. pageGlobal may be
// null: the neighbours and the form's ends are still set, and the page's own two references are
// left out.
TBStatus FormModel_UpdatePageLinkage(VQSObject page, const TBWChar *pageSid, VQSObject pageGlobal) {
    if (!page || !pageSid) {
        FM_INVALID(kLocPageLinkage);
        return -1;
    }
    if (local_name(page) != u"page") return 0;
    return link_page(page, pageSid, pageGlobal);
}

// Handles a page that arrives together with its items: first the state options of the items, then
// the item ring, then the page's place among the other pages. The unnamed parameters are not used.
TBStatus FormModel_CreatePageControlledObjects(VQSObject page, int32_t, VQSObject, TBFormGlobals *globals) {
    ActualOnDebugStringfW(u"FORMMODELListener: Creating controlled options for a page");
    if (!page) {
        FM_INVALID(kLocCreatePage);
        return -1;
    }
    if (read_flag(globals, kNoControlledOptions)) return 0;
    std::u16string pageSid;
    // pageSid is filled by the first test. A global page, or a page without a sid, still gets the
    // state options in the loop, but no ring, because nothing could refer to it there.
    const bool isPage = sid_of(page, &pageSid) && local_name(page) == u"page";
    // State options of the page and its items.
    Held child;
    TBStatus st = Node_GetFirstChildByType(page, 1, child.out());
    Held pageGlobal;
    while (st == 0 && child) {
        uint32_t type = 0;
        if ((st = Element_GetXFDLType(child, &type)) != 0) break;
        std::u16string sid;
        // Type 3 is an item. One without a sid is passed over, as are children of other types.
        if (type == 3 && sid_of(child, &sid)) {
            if ((st = FormModel_CreateDefaultControlledOptions(child, version_of(child))) != 0) break;
            if (sid == kGlobal && local_name(child) == u"global" && !pageGlobal) {
                // The loop keeps its own reference on `child` and drops it when it moves on, so
                // the holder of the page's global item needs a second one. The first matching item
                // is kept.
                VQSObject_AddRef(child);
                pageGlobal.reset(child);
            }
        }
        Held next;
        st = Node_GetNextSiblingByType(child, 1, next.out());
        child = std::move(next);
    }
    if (st != 0) {
        FM_CALL(kLocCreatePage, st);
        return st;
    }
    if (!isPage) return 0;
    // The page's item ring, then the page in the page ring.
    std::vector<Found> items;
    // The ring is written as a whole from the page's present children, so it does not matter what
    // next and previous references the items brought with them, for instance from another page.
    if ((st = members_of(page, &items, kLocCreatePage)) != 0) return st;
    std::vector<VQSObject> targets;
    // These are the pointers `items` holds references on, so `items` must stay alive and unchanged
    // until write_ring has returned.
    for (const Found &f : items) targets.push_back(f.node);
    st = write_ring(items, pageGlobal, u"itemfirst", u"itemlast", targets, u"itemnext", u"itemprevious",
                    [&](const std::u16string &s) { return item_ref(pageSid, s); }, kLocCreatePage);
    if (st == 0) st = FormModel_UpdatePageLinkage(page, pageSid.c_str(), pageGlobal);
    if (st != 0) FM_CALL(kLocCreatePage, st);
    return st;
}

// Handles one item that has been inserted into an existing page. Only the item, its two neighbours
// and, at an end, the page's global item are written, where a new page has its entire ring
// written.
TBStatus FormModel_CreateItemControlledObjects(VQSObject item, int32_t, VQSObject, TBFormGlobals *globals) {
    ActualOnDebugStringfW(u"FORMMODELListener: Creating controlled options for an item");
    if (!item) {
        FM_INVALID(kLocCreateItem);
        return -1;
    }
    if (read_flag(globals, kNoControlledOptions)) return 0;
    // Done before the sid is looked at, so that an item without one still gets its state options
    // even though it cannot join a ring.
    TBStatus st = FormModel_CreateDefaultControlledOptions(item, version_of(item));
    if (st != 0) {
        FM_CALL(kLocCreateItem, st);
        return st;
    }
    std::u16string sid, pageSid;
    Held page;
    if ((st = Node_GetParentNode(item, page.out())) != 0 || !page) {
        FM_CALL(kLocCreateItem, st ? st : -1);
        return st ? st : -1;
    }
    if (!sid_of(item, &sid) || !sid_of(page, &pageSid)) return 0;
    const std::u16string pageName = local_name(page);
    if (sid == kGlobal) {
        // A global item arrived: the page global item takes the page's item ends and the
        // page joins the page ring; the form global item takes the form's page ends.
        if (pageName == u"page") {
            // While the global item was missing, link_page had nothing to write this page's own
            // references on, and neighbouring pages found no global item to write on either.
            // Linking again with the item in hand completes them.
            if ((st = FormModel_UpdatePageLinkage(page, pageSid.c_str(), item)) == 0)
                st = page_item_ends(page, pageSid, item, kLocCreateItem);
        } else if (pageName == u"globalpage") {
            Held form;
            if ((st = Node_GetParentNode(page, form.out())) == 0 && form)
                st = form_page_ends(form, item, kLocCreateItem);
        }
        if (st != 0) FM_CALL(kLocCreateItem, st);
        return st;
    }
    // Items of the global page belong to no ring.
    if (pageName != u"page") return 0;
    // The item already stands in the page, so `first` and `last` may be the item itself. That is
    // what makes a lone item its own neighbour below.
    Found prev, next, first, last;
    if ((st = previous_member(item, &prev)) != 0 || (st = next_member(item, &next)) != 0 ||
        (st = first_member(page, &first)) != 0 || (st = last_member(page, &last)) != 0) {
        FM_CALL(kLocCreateItem, st);
        return st;
    }
    // The page's global item only when the item came first or last (see the removal).
    Held pageGlobal;
    if ((!prev.node || !next.node) && (st = global_child(page, &pageGlobal, kLocCreateItem)) != 0) return st;
    const std::u16string self = item_ref(pageSid, sid);
    // Placing C between A and B on page P gives C itemprevious "P.A" and itemnext "P.B". Placing C
    // behind B instead leaves `next` empty, so `after` is A and C's itemnext closes the ring with
    // "P.A".
    const Found &before = prev.node ? prev : last;
    const Found &after = next.node ? next : first;
    if (!prev.node && (st = put(pageGlobal, u"itemfirst", self, kLocCreateItem)) != 0) return st;
    if (!next.node && (st = put(pageGlobal, u"itemlast", self, kLocCreateItem)) != 0) return st;
    if ((st = put(item, u"itemprevious", item_ref(pageSid, before.sid), kLocCreateItem)) != 0 ||
        (st = put(item, u"itemnext", item_ref(pageSid, after.sid), kLocCreateItem)) != 0)
        return st;
    // The old neighbours are turned to the new item last. With A, C, B this sets A's itemnext and
    // B's itemprevious to "P.C"; for a lone item both were written just above, so they are
    // skipped.
    if (!same(before.node, item) && (st = put(before.node, u"itemnext", self, kLocCreateItem)) != 0) return st;
    if (!same(after.node, item) && (st = put(after.node, u"itemprevious", self, kLocCreateItem)) != 0) return st;
    return 0;
}

// To be called once the page is out of the form: `formerParent` must hold the remaining pages
// only, or the ends found below could be the removed page itself. The removed page's own options
// are not changed.
TBStatus FormModel_RemovePageControlledObjects(VQSObject page, int32_t, VQSObject formerParent, VQSObject,
                                               TBFormGlobals *globals) {
    ActualOnDebugStringfW(u"FORMMODELListener: Changing page controlled options due to removal of a page");
    if (!page || !formerParent) {
        FM_INVALID(kLocRemovePage);
        return -1;
    }
    if (read_flag(globals, kNoControlledOptions)) return 0;
    std::u16string sid;
    // A global page, or an element that is not named "page" or has no sid, was never in the ring,
    // so its removal changes nothing.
    if (!sid_of(page, &sid) || sid == kGlobal || local_name(page) != u"page") return 0;
    Found prev, next, first, last;
    TBStatus st = 0;
    if ((st = previous_member(page, &prev)) != 0 || (st = next_member(page, &next)) != 0 ||
        (st = first_member(formerParent, &first)) != 0 || (st = last_member(formerParent, &last)) != 0) {
        FM_CALL(kLocRemovePage, st);
        return st;
    }
    Held formGlobal;
    // Searched from the former parent, because the removed page no longer has the form above it.
    if ((st = FormModel_FindFormGlobal(formerParent, formGlobal.out())) != 0) {
        FM_CALL(kLocRemovePage, st);
        return st;
    }
    // No neighbour on either side means the last page has gone. This must be settled before
    // `before` and `after` are chosen, since `first` and `last` are empty then too.
    if (!prev.node && !next.node) {
        if ((st = put(formGlobal, u"pagefirst", u"", kLocRemovePage)) != 0) return st;
        return put(formGlobal, u"pagelast", u"", kLocRemovePage);
    }
    // Removing C from A, B, C leaves no next page, so `after` is A: pagelast becomes "B.global",
    // B's pagenext "A.global" and A's pageprevious "B.global". If only A remains, it is both
    // neighbours and ends up referring to itself.
    const Found &before = prev.node ? prev : last;
    const Found &after = next.node ? next : first;
    Held beforeGlobal, afterGlobal;
    if ((st = global_child(before.node, &beforeGlobal, kLocRemovePage)) != 0 ||
        (st = global_child(after.node, &afterGlobal, kLocRemovePage)) != 0)
        return st;
    if (!prev.node && (st = put(formGlobal, u"pagefirst", page_ref(after.sid), kLocRemovePage)) != 0) return st;
    if (!next.node && (st = put(formGlobal, u"pagelast", page_ref(before.sid), kLocRemovePage)) != 0) return st;
    // No test for the page itself is needed here, unlike in link_page: both neighbours come from
    // the pages that remain. The two writes close the gap by joining them to each other.
    if ((st = put(beforeGlobal, u"pagenext", page_ref(after.sid), kLocRemovePage)) != 0) return st;
    return put(afterGlobal, u"pageprevious", page_ref(before.sid), kLocRemovePage);
}

// The item counterpart of FormModel_RemovePageControlledObjects, with the same need: the item must
// already be out of `formerParent`. The references go on the neighbouring items themselves and not
// on a global item.
TBStatus FormModel_RemoveItemControlledObjects(VQSObject item, int32_t, VQSObject formerParent, VQSObject,
                                               TBFormGlobals *globals) {
    ActualOnDebugStringfW(u"FORMMODELListener: Changing item controlled options due to removal of an item");
    if (!item || !formerParent) {
        FM_INVALID(kLocRemoveItem);
        return -1;
    }
    if (read_flag(globals, kNoControlledOptions)) return 0;
    std::u16string sid, pageSid;
    // The former parent's sid is needed because references to items start with it. Items of the
    // global page and global items leave here, as they stood in no ring.
    if (!sid_of(item, &sid) || sid == kGlobal || !sid_of(formerParent, &pageSid) ||
        local_name(formerParent) != u"page")
        return 0;
    Found prev, next, first, last;
    TBStatus st = 0;
    if ((st = previous_member(item, &prev)) != 0 || (st = next_member(item, &next)) != 0 ||
        (st = first_member(formerParent, &first)) != 0 || (st = last_member(formerParent, &last)) != 0) {
        FM_CALL(kLocRemoveItem, st);
        return st;
    }
    const Found &before = prev.node ? prev : last;
    const Found &after = next.node ? next : first;
    // The page's global item changes only when the first or the last item left: a removal
    // between two items touches those two alone (looking the global item up by its sid
    // would index every item of the page).
    Held pageGlobal;
    if ((!prev.node || !next.node) && (st = global_child(formerParent, &pageGlobal, kLocRemoveItem)) != 0)
        return st;
    // The page has no ring members left, so both ends are emptied. There is no neighbour to write
    // to, and `before` and `after` refer to empty results that must not be used.
    if (!prev.node && !next.node) {
        if ((st = put(pageGlobal, u"itemfirst", u"", kLocRemoveItem)) != 0) return st;
        return put(pageGlobal, u"itemlast", u"", kLocRemoveItem);
    }
    if (!prev.node && (st = put(pageGlobal, u"itemfirst", item_ref(pageSid, after.sid), kLocRemoveItem)) != 0)
        return st;
    if (!next.node && (st = put(pageGlobal, u"itemlast", item_ref(pageSid, before.sid), kLocRemoveItem)) != 0)
        return st;
    // Removing B from A, B, C on page P sets A's itemnext to "P.C" and C's itemprevious to "P.A".
    // If A alone is left, it is both `before` and `after` and gets "P.A" in both options.
    if ((st = put(before.node, u"itemnext", item_ref(pageSid, after.sid), kLocRemoveItem)) != 0) return st;
    return put(after.node, u"itemprevious", item_ref(pageSid, before.sid), kLocRemoveItem);
}

// Hands the work for the whole document to the DOM under a work name instead of walking the tree
// here. `node` is only checked for null, so the result does not depend on which node was passed.
TBStatus FormModel_CreateControlledObjects(VQSObject node, int32_t, VQSObject document, TBFormGlobals *globals) {
    ActualOnDebugStringfW(u"FORMMODELListener: Creating controlled options");
    if (!node || !document) {
        FM_INVALID(kLocCreateControlledObjects);
        return -1;
    }
    if (read_flag(globals, kNoControlledOptions)) return 0;
    // The document's own work makes them, with the document's listeners kept active.
    VQSObject *results = nullptr;
    int32_t count = 0;
    TBStatus st = Document_PerformWorkW(document, u"CreateControlledOptions", nullptr, 0, &results, &count);
    // Released before the status is looked at, so that a result list handed back along with a
    // failure is not leaked. The results themselves are not used.
    if (results) VQSObject_ReleaseRefListW(results, count);
    if (st != 0) FM_CALL(kLocCreateControlledObjects, st);
    return st;
}

} // namespace tb::formmodel::options

using namespace tb::formmodel::options;
