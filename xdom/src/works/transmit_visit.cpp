// A transmit marking run's visit of the form (works/transmit_marker.h): every element
// handled by its XFDL kind (form, page, item, option, array element, other) before and
// after its contents, attributes by namespace, and the decisions of the trigger's filters
// for each page, item, option and array element (true: left out).
#define XDOM_SOURCE "xdom/works/marking"

#include "works/transmit_marker.h"

namespace tb::xdom::works::marking {

// Judges one item without visiting its page: the page's reference and its filter answer are set up
// by hand, in that order, because page_leaves_out looks up pageRef_. The page itself gets no flag.
// kept is written only on success.
TBStatus Marker::visit_item_of_page(DOMElement *page, DOMElement *item, bool *kept) {
    std::u16string component;
    if (sid_component(page, &component, kLocTraverseNodes) != 0) return -1;
    pageRef_ = std::move(component);
    inheritedOmit_ = page_leaves_out(page);
    allOmitted_ = true;
    if (visit(item) != 0) return -1;
    *kept = !allOmitted_;
    return 0;
}

// Walks the tree with an explicit stack of frames instead of recursion. Two members carry the
// state: inheritedOmit_ passes the enclosing element's decision down, and allOmitted_ reports
// upwards whether everything met so far was left out. An attribute as root is judged alone; other
// non-element nodes change nothing.
TBStatus Marker::visit(DOMNode *root) {
    recordAhead_ = false;
    if (root->getNodeType() == DOMNode::ATTRIBUTE_NODE) {
        handle_attribute(static_cast<DOMAttr *>(root));
        return 0;
    }
    if (root->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
    std::vector<Frame> stack;
    if (enter(static_cast<DOMElement *>(root), stack) != 0) return -1;
    while (!stack.empty()) {
        // The reference is good only until enter pushes another frame, which may move the vector's
        // storage; that is why the loop starts over after each child instead of using f again.
        Frame &f = stack.back();
        if (DOMNode *next = f.contents ? next_content(f) : nullptr) {
            // An attribute changes only the answers of its element; other nodes nothing.
            if (next->getNodeType() == DOMNode::ATTRIBUTE_NODE) handle_attribute(static_cast<DOMAttr *>(next));
            else if (next->getNodeType() == DOMNode::ELEMENT_NODE &&
                     enter(static_cast<DOMElement *>(next), stack) != 0)
                return -1;
            continue;
        }
        // The frame stays on the stack here, so the same item's contents are walked again before
        // leave is reached.
        if (f.pass == 1) {
            // Older items: the first pass only answered; the second marks as if the
            // item were kept.
            between_item_passes(f);
            continue;
        }
        leave(f);
        // The end handlers have run by now and may have changed allOmitted_, so the restore has to
        // come after leave.
        inheritedOmit_ = f.savedInherited;
        // The parent stays wholly omitted only if it was so before this child and the child was
        // too. With true before and a kept child (false), the result is false, and later omitted
        // siblings can't turn it back.
        allOmitted_ = f.savedAll && allOmitted_;
        stack.pop_back();
    }
    return 0;
}

// Decides the second page, which end_page puts aside when it is left out. It depends on the final
// count of kept pages, so it must run after the visit. With pages 1 and 3 kept, the count is 2 and
// page 2 is marked; with page 1 alone kept, page 2 stays unmarked and its sid loses the
// no-transmit flag. With none kept nothing changes.
void Marker::settle_deferred_page() {
    if (!deferredPage_) return;
    if (keptPages_ >= 2) {
        set_no_transmit(deferredPage_, false);
    } else if (keptPages_ == 1) {
        if (DOMAttr *sid = sid_attribute(deferredPage_)) remove_flags(sid, XFDL_NO_TRANSMIT_FLAG);
    }
}

TBStatus Marker::enter(DOMElement *e, std::vector<Frame> &stack) {
    int32_t kind = 0;
    if (compute_xfdl_type(e, &kind, kLocTraverseNodes) != 0) return -1;
    // Both answers are saved before a begin handler overwrites them; visit puts them back once the
    // element is done.
    Frame f{e, kind, allOmitted_, inheritedOmit_};
    TBStatus st = 0;
    switch (kind) {
    case kForm:
        inheritedOmit_ = false;
        start_contents(f, nullptr);
        break;
    case kPage: st = begin_page(f); break;
    case kItem: st = begin_item(f); break;
    case kOption: st = begin_option(f); break;
    case kArray:
        // Raised before begin_array because array_leaves_out compares the depth with the length of
        // a reference's path: an outermost array has depth 1. leave lowers it again after
        // end_array.
        ++arrayDepth_;
        begin_array(f);
        break;
    default: begin_element(f); break;
    }
    if (st != 0) return -1;
    stack.push_back(std::move(f));
    return 0;
}

void Marker::leave(Frame &f) {
    switch (f.kind) {
    case kForm: break;
    case kPage: end_page(f); break;
    case kItem: end_item(f); break;
    case kOption: end_option(f); break;
    case kArray:
        end_array(f);
        --arrayDepth_;
        break;
    default: end_element(f); break;
    }
}

// Answer for nodes judged by namespace alone. An enclosing omission wins over the filter, and
// without a namespace filter the node is kept.
bool Marker::namespace_leaves_out(const XMLCh *ns) const {
    if (inheritedOmit_) return true;
    if (!filter_.namespaces.present) return false;
    bool left = false;
    filter_.namespaces.found(text(ns), &left);
    return left;
}

void Marker::begin_element(Frame &f) {
    f.left = namespace_leaves_out(f.e->getNamespaceURI());
    allOmitted_ = true;
    inheritedOmit_ = f.left;
    start_contents(f, nullptr);
}

// A left-out element is marked no-transmit only if nothing inside it was kept; otherwise it has to
// remain as a container, or the kept descendant would lose its place in the tree.
void Marker::end_element(Frame &f) {
    if (!f.left) allOmitted_ = false;
    else if (allOmitted_) set_no_transmit(f.e, false);
    else keep_as_container(f.e);
}

void Marker::handle_attribute(DOMAttr *a) {
    const XMLCh *ns = a->getNamespaceURI();
    // An attribute without a namespace of its own, as unprefixed ones are, is judged by the
    // namespace of its element.
    if (!ns && a->getOwnerElement()) ns = a->getOwnerElement()->getNamespaceURI();
    if (namespace_leaves_out(ns)) set_no_transmit(a, false);
    else allOmitted_ = false;
}

TBStatus Marker::begin_page(Frame &f) {
    std::u16string component;
    if (sid_component(f.e, &component, kLocTraverseNodes) != 0) return -1;
    // The outer reference is moved into the frame for end_page to restore. The new one must be in
    // place before page_leaves_out, which searches the page filter for it.
    f.savedRef = std::move(pageRef_);
    pageRef_ = std::move(component);
    f.left = page_leaves_out(f.e);
    allOmitted_ = true;
    inheritedOmit_ = f.left;
    f.sid = sid_attribute(f.e);
    start_contents(f, f.sid);
    return 0;
}

// Settles a page after its contents. With kMarkAnyMode the contents overrule the filter: a page
// left out by it but holding a kept item counts as kept, while a page it keeps counts as left out
// if everything inside was omitted. Without that mode the filter's answer stands.
void Marker::end_page(Frame &f) {
    DOMElement *page = f.e;
    DOMAttr *sid = f.sid;
    bool countsLeft = f.left;
    // Reads the answer of the contents, before the steps below can set allOmitted_ to false for
    // the page as a whole.
    if (record && (flags_ & kMarkAnyMode) && !allOmitted_) record->keptPages.insert(page);
    if (flags_ & kMarkAnyMode) {
        if (allOmitted_) {
            countsLeft = true;
        } else {
            countsLeft = false;
            if (f.left && markingOn_) add_flags(page, XFDL_CONTAINER_ONLY_FLAG);
            // The page stays in, so its sid must stay as well, even if it was marked during the
            // visit of the attributes.
            if (sid) remove_flags(sid, XFDL_NO_TRANSMIT_FLAG);
        }
    }
    if (countsLeft) {
        // pageIndex_ counts from zero. Below kFirstPageKeptBelow the first page is kept whatever
        // the filters say; a left-out second page waits for settle_deferred_page; later ones are
        // marked at once.
        if (version_ < kFirstPageKeptBelow && pageIndex_ == 0) countsLeft = false;
        else if (pageIndex_ == 1) deferredPage_ = page;
        else set_no_transmit(page, false);
    }
    if (!countsLeft) {
        ++keptPages_;
        allOmitted_ = false;
    }
    // Counts every page that ends, kept or not, since the rules above go by position in the form.
    ++pageIndex_;
    pageRef_ = std::move(f.savedRef);
}

TBStatus Marker::begin_item(Frame &f) {
    DOMElement *item = f.e;
    std::u16string component;
    if (sid_component(item, &component, kLocTraverseNodes) != 0) return -1;
    f.savedRef = std::move(itemRef_);
    // Joins the page's and the item's components with a dot, so item references match on one page
    // only. item_leaves_out and begin_option read the result.
    itemRef_ = pageRef_ + u"." + component;
    bool left = false;
    if (item_leaves_out(item, &left) != 0) return -1;
    const std::u16string local(local_name(item));
    // The signature item that triggered the run is kept even if a filter names it. The value-type
    // test below still applies to it.
    if (signature_ && item == trigger_ && local == u"signature") left = false;
    // When not all values are wanted, an item the filters keep is still left out unless its type
    // is among kValueItemTypes.
    if (!allValues && !left) {
        const int32_t code = item_type_code(local);
        bool valueType = false;
        for (int32_t c : kValueItemTypes) valueType = valueType || c == code;
        if (!valueType) left = true;
    }
    allOmitted_ = true;
    inheritedOmit_ = left;
    f.left = left;
    f.sid = sid_attribute(item);
    if (version_ < kTwoPassBelow) {
        // Older forms: a first pass that only answers, then a marking pass as if the
        // item were kept; the answer of the first pass stands.
        f.savedMarking = markingOn_;
        markingOn_ = false;
        f.pass = 1;
    }
    start_contents(f, f.sid);
    return 0;
}

// Saves the first pass's answer, then resets the state so that options are judged without an
// inherited omission. Setting pass to 2 makes visit call leave when the contents run out again.
void Marker::between_item_passes(Frame &f) {
    f.firstAnswer = allOmitted_;
    markingOn_ = true;
    inheritedOmit_ = false;
    allOmitted_ = true;
    f.pass = 2;
    start_contents(f, f.sid);
}

void Marker::end_item(Frame &f) {
    DOMElement *item = f.e;
    const bool left = f.left;
    // Restored before the item itself is marked: the second pass ignored the item's omission, so
    // its own allOmitted_ must not decide the item's flags.
    if (f.pass == 2) {
        markingOn_ = f.savedMarking;
        allOmitted_ = f.firstAnswer;
    }
    if (!left) {
        // A kept item whose contents were all omitted still counts as kept when all values are
        // wanted. Otherwise it is marked too: a check whose value is "off" has no kept option, so
        // the whole item drops out.
        if (allOmitted_ && allValues) allOmitted_ = false;
        else if (allOmitted_) set_no_transmit(item, false);
    } else if (!allOmitted_) {
        keep_as_container(item);
    } else {
        set_no_transmit(item, false);
    }
    itemRef_ = std::move(f.savedRef);
}

// Fixed rules come first, then the filters, then the restriction to values. decided skips the
// filters but not the value restriction; below set to false keeps the visit out of the option's
// contents.
TBStatus Marker::begin_option(Frame &f) {
    DOMElement *option = f.e;
    f.savedRef = std::move(optionRef_);
    // The full reference is built only when optionRefsRead_ is set; otherwise it is cleared so
    // that no reference of an earlier option lingers.
    if (optionRefsRead_) optionRef_ = itemRef_ + u"." + component(option).text;
    else optionRef_.clear();
    const std::u16string_view local = local_name(option);
    const DOMNode *parent = links::parent(option);
    const std::u16string_view itemLocal = parent ? local_name(parent) : std::u16string_view();
    bool left = false, below = true, decided = false;
    if (local == u"version" && itemLocal == u"global") {
        below = false;
        decided = true;
    } else if (signature_) {
        // Only the XFDL option: an option of that name in any other namespace is the
        // form's own content and is signed like any other.
        if (local == u"excludedmetadata" && is_xfdl(option->getNamespaceURI())) {
            left = true;
            below = false;
            decided = true;
        } else if (parent && parent == trigger_ && local_name(trigger_) == u"signature") {
            // Inside the triggering signature the filters have no say: mimedata is left out and
            // every other option is kept, apart from excludedmetadata, handled above.
            if (local == u"mimedata") {
                left = true;
                below = false;
            }
            decided = true;
        } else if (itemLocal == u"data" && filter_.hasSignatureImage && itemRef_ == filter_.signatureImage &&
                   (local == u"mimedata" || local == u"mimetype")) {
            left = true;
            below = false;
            decided = true;
        }
    }
    if (!decided) left = option_leaves_out(option);
    // Only value options pass here, and a check or radio must also be switched on: an unreadable,
    // empty or "off" value leaves the option out.
    if (!allValues && !left) {
        if (local != u"value") {
            left = true;
        } else if (itemLocal == u"check" || itemLocal == u"radio") {
            std::u16string value;
            if (!text_value(option, &value) || value.empty() || value == u"off") left = true;
        }
    }
    // If the contents are skipped this stays true, so end_option marks a left-out option whole
    // instead of making it a container.
    allOmitted_ = true;
    inheritedOmit_ = left;
    f.left = left;
    f.below = below;
    if (below) start_contents(f, nullptr);
    return 0;
}

void Marker::end_option(Frame &f) {
    DOMElement *option = f.e;
    const bool left = f.left, below = f.below;
    if (!left) {
        // The case of a kept option with unvisited contents is the version option of global. In
        // forms below kTwoPassBelow it doesn't count as kept content, so it can't by itself keep
        // its item from being omitted.
        if (version_ >= kTwoPassBelow || below) allOmitted_ = false;
    } else if (!allOmitted_) {
        // The check of markingOn_ keeps the answering pass over older items from setting flags.
        if (markingOn_) add_flags(option, XFDL_CONTAINER_ONLY_FLAG);
    } else {
        set_no_transmit(option, false);
    }
    optionRef_ = std::move(f.savedRef);
}

void Marker::begin_array(Frame &f) {
    f.left = array_leaves_out(f.e);
    allOmitted_ = true;
    inheritedOmit_ = f.left;
    start_contents(f, nullptr);
}

void Marker::end_array(Frame &f) {
    DOMElement *e = f.e;
    const bool left = f.left;
    if (!left) allOmitted_ = false;
    else if (!allOmitted_) {
        if (markingOn_) add_flags(e, XFDL_CONTAINER_ONLY_FLAG);
    } else {
        set_no_transmit(e, false);
    }
}

// A listed page reference decides first, then a namespace filter, which has the last word if
// present. Otherwise an unlisted page gets the opposite of the list's sense: a list of pages to
// omit keeps it, a list of pages to keep leaves it out.
bool Marker::page_leaves_out(const DOMElement *page) const {
    bool left = false;
    if (filter_.pageRefs.present && filter_.pageRefs.found(pageRef_, &left)) return left;
    if (filter_.namespaces.present) {
        filter_.namespaces.found(text(page->getNamespaceURI()), &left);
        return left;
    }
    if (filter_.pageRefs.present) return !filter_.pageRefs.omit;
    return false;
}

// The order of the tests is the precedence. Item references and groups come before inheritedOmit_,
// so they can keep an item on a left-out page, which then may have to serve as its container. Item
// types and namespaces come after it and can't.
TBStatus Marker::item_leaves_out(const DOMElement *item, bool *left) const {
    *left = false;
    if (filter_.itemRefs.present && filter_.itemRefs.found(itemRef_, left)) return 0;
    GroupAnswer groups = GroupAnswer::NotAffected, dataGroups = GroupAnswer::NotAffected;
    if (filter_.groups.present) {
        if (group_check(item, false, &groups) != 0) return -1;
        if (groups == GroupAnswer::Found) {
            *left = filter_.groups.omit;
            return 0;
        }
    }
    if (filter_.dataGroups.present) {
        if (group_check(item, true, &dataGroups) != 0) return -1;
        if (dataGroups == GroupAnswer::Found) {
            *left = filter_.dataGroups.omit;
            return 0;
        }
    }
    if (inheritedOmit_) {
        *left = true;
        return 0;
    }
    if (filter_.items.present) {
        Component &c = component(item);
        if (found_once(filter_.items, c, c.itemFound, c.itemLeft, left)) return 0;
    }
    if (filter_.namespaces.present) {
        filter_.namespaces.found(text(item->getNamespaceURI()), left);
        return 0;
    }
    // Nothing listed the item, so the first filter in this order that applies gives the opposite
    // of its sense. NotAffected takes no part: with a list of groups to keep, a cell in another
    // group is NotFound and left out, while an item the groups don't concern falls through.
    if (filter_.items.present) *left = !filter_.items.omit;
    else if (dataGroups == GroupAnswer::NotFound) *left = !filter_.dataGroups.omit;
    else if (groups == GroupAnswer::NotFound) *left = !filter_.groups.omit;
    else if (filter_.itemRefs.present) *left = !filter_.itemRefs.omit;
    else *left = false;
    return 0;
}

// Uses the first matching XFDL child. A group option gives at most one name, its own text; a
// datagroup gives one for each child element with text. Empty names are dropped.
std::vector<std::u16string> Marker::group_names(const DOMElement *item, bool dataGroups) {
    std::vector<std::u16string> names;
    const std::u16string_view wanted = dataGroups ? u"datagroup" : u"group";
    const DOMNode *holder = nullptr;
    for (DOMNode *c = item->getFirstChild(); c && !holder; c = c->getNextSibling())
        if (is_element(c) && is_xfdl(c->getNamespaceURI()) && local_name(c) == wanted) holder = c;
    if (!holder) return names;
    std::u16string value;
    if (!dataGroups) {
        if (text_value(holder, &value) && !value.empty()) names.push_back(value);
        return names;
    }
    for (DOMNode *c = holder->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c) && text_value(c, &value) && !value.empty()) names.push_back(value);
    return names;
}

// One matching name is enough for Found, and names after it aren't resolved. A reference that
// fails to resolve before that ends the check with an error, not with NotFound.
TBStatus Marker::group_check(const DOMElement *item, bool dataGroups, GroupAnswer *answer) const {
    const StringSet &qualified = dataGroups ? filter_.dataGroupsQualified : filter_.groupsQualified;
    const StringSet &unqualified = dataGroups ? filter_.dataGroupsUnqualified : filter_.groupsUnqualified;
    // An item without groups is untouched by the group filter from kVersion620 on, but in older
    // forms counts as not found, so a list of groups to keep leaves it out.
    const GroupAnswer absent = version_ >= kVersion620 ? GroupAnswer::NotAffected : GroupAnswer::NotFound;
    *answer = absent;
    const bool old = version_ < kTwoPassBelow;
    // From kTwoPassBelow on, groups concern cells and datagroups concern data items; older forms
    // look at any item type.
    if (!old && local_name(item) != (dataGroups ? u"data" : u"cell")) return 0;
    const std::vector<std::u16string> names = group_names(item, dataGroups);
    if (names.empty()) return 0;
    *answer = GroupAnswer::NotFound;
    for (const std::u16string &name : names) {
        std::u16string resolved;
        if (resolve_reference(trigger_, item, name, false, RefKind::Group, &resolved) != 0) {
            XDOM_CALL(kLocFilterPermitsItem, -1);
            return -1;
        }
        const size_t hash = resolved.find(u'#');
        // The search starts at the hash so that dots in the namespace part aren't taken for the
        // page separator: in "x.y#PAGE1.g1" the dot at 1 is passed over and the one at 9 found,
        // leaving "x.y#PAGE1" to compare with pageRef_.
        const size_t dot = hash == std::u16string::npos ? std::u16string::npos : resolved.find(u'.', hash);
        // Older forms use the unqualified set and never compare the page with the current one.
        if (old) {
            if (set_contains(unqualified, resolved) ||
                (dot != std::u16string::npos && set_contains(unqualified, resolved.substr(dot)))) {
                *answer = GroupAnswer::Found;
                return 0;
            }
            continue;
        }
        if (dot != std::u16string::npos) {
            // A group of a named page counts on that page only; one naming another
            // page is an error of the form.
            if (resolved.compare(0, dot, pageRef_) != 0 || dot != pageRef_.size()) {
                XDOM_CALL(kLocFilterPermitsItem, -1);
                return -1;
            }
        } else {
            // A group named without a page belongs to the current one: "x#g1" on page "x#PAGE1" is
            // looked up as "x#PAGE1.x#g1".
            resolved = pageRef_ + u"." + resolved;
        }
        if (set_contains(qualified, resolved)) {
            *answer = GroupAnswer::Found;
            return 0;
        }
    }
    return 0;
}

// An option listed by reference is decided before inheritedOmit_, so it can be kept inside a
// left-out item. Option names and namespaces are consulted only if nothing above omits it.
bool Marker::option_leaves_out(const DOMElement *option) const {
    bool left = false;
    if (filter_.optionRefs.present && filter_.optionRefs.found(optionRef_, &left)) return left;
    if (inheritedOmit_) return true;
    if (filter_.options.present) {
        Component &c = component(option);
        if (found_once(filter_.options, c, c.optionFound, c.optionLeft, &left)) return left;
    }
    if (filter_.namespaces.present) {
        filter_.namespaces.found(text(option->getNamespaceURI()), &left);
        return left;
    }
    if (filter_.options.present) return !filter_.options.omit;
    if (filter_.optionRefs.present) return !filter_.optionRefs.omit;
    return false;
}

std::u16string Marker::sibling_component(const DOMNode *n) {
    return n->getNamespaceURI() ? name_component(n) : std::u16string(local_name(n));
}

bool Marker::step_matches(const ArrayStep &step, const DOMNode *atStep, const std::u16string &innermost) {
    if (step.isPosition) {
        // Positions count from zero over element siblings; text and comments between them don't
        // count. The third element has two before it and matches position 2.
        uint32_t before = 0;
        for (const DOMNode *s = atStep->getPreviousSibling(); s; s = s->getPreviousSibling())
            if (is_element(s)) ++before;
        return before == step.position;
    }
    if (step.name != innermost) return false;
    // A name stands for the first sibling bearing it, so an earlier element with the same name
    // rules this one out.
    for (const DOMNode *s = atStep->getPreviousSibling(); s; s = s->getPreviousSibling())
        if (is_element(s) && sibling_component(s) == step.name) return false;
    return true;
}

// Array references are tried in order and the first that fits decides, even against an inherited
// omission. Then follow the inherited answer, the namespace filter and, for an unlisted element,
// the opposite of the list's sense.
bool Marker::array_leaves_out(const DOMElement *e) const {
    const Filter &refs = filter_.arrayRefs;
    if (refs.present) {
        const std::u16string innermost = name_component(e);
        for (const ArrayReference &a : filter_.arrays) {
            // The path must have as many steps as the array is deep, so a reference to an outer
            // array doesn't also catch the arrays inside it.
            if (a.option != optionRef_ || a.path.size() != static_cast<size_t>(arrayDepth_)) continue;
            const DOMNode *atStep = e;
            bool all = true;
            // Steps are compared from the innermost outwards while atStep climbs the parents: with
            // two steps, the last is tested on the element itself and the first on its parent.
            for (size_t k = a.path.size(); k-- > 0 && all; atStep = atStep ? atStep->getParentNode() : nullptr)
                all = atStep && step_matches(a.path[k], atStep, innermost);
            if (all) return refs.omit;
        }
    }
    if (inheritedOmit_) return true;
    if (filter_.namespaces.present) {
        bool left = false;
        filter_.namespaces.found(text(e->getNamespaceURI()), &left);
        return left;
    }
    if (refs.present) return !refs.omit;
    return false;
}

} // namespace tb::xdom::works::marking
