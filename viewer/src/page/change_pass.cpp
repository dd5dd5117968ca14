// The change pass (see change_pass.h).
#include "page/change_pass.h"

#include <algorithm>

#include "formNodeP.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr int32_t kLocation = 7020;
constexpr int32_t kKindNew = 8;
constexpr int32_t kMsgInternal = 118;
constexpr int32_t kMsgSignedRtf = 8200;
constexpr int32_t kMsgCircularRichText = 8209;
constexpr int32_t kMsgAddEntry = 8070;
constexpr int32_t kMsgUnknownOption = 8477;
// Dereference flags: an option of the node; create the option when it is missing.
constexpr uint32_t kOptionReference = 0x10000;
constexpr uint32_t kCreateOption = 0x10001;

// Every message of the pass goes out through here with the same kind and location; only the
// number, the extra text and the source line differ. An empty extra is handed on as a null
// pointer, not as an empty string.
void report(int32_t message, const std::string &extra, int32_t line) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, line, kKindNew, 0, kLocation, message,
                         extra.empty() ? nullptr : extra.c_str());
}

// A null literal reads as empty text, so callers cannot tell an option without a text from one
// that holds an empty one.
std::string literal_of(VQSObject node) { return node_literal(node).value_or(""); }

// Returns a copy, so the result stays usable after the node's text is written again. A null node,
// a failed read and a missing text all give the empty string, and the library's error is cleared
// because a missing text is an ordinary case here.
std::u16string wide_literal_of(VQSObject node) {
    TBWChar *text = nullptr; // the node's own text
    if (!node || ZFLGetLiteralW(node, &text) != 0 || !text) {
        ZEClearError(0);
        return u"";
    }
    return std::u16string(reinterpret_cast<const char16_t *>(text));
}

VQSObject item_option(VQSObject item, const char *name) { return option_node(item, name); }

// The option node of an item found by its code among the item's children.
VQSObject child_with_code(VQSObject item, int32_t code) {
    for (VQSObject c = item ? ZFLGetChildren(item) : nullptr; c; c = ZFLGetNext(c))
        if (node_type(c) == code) return c;
    return nullptr;
}

// The options that shape a rich-text field. The text type is not among them: its entry survives
// remove_text_changes_of_item, so contains() still finds it in apply_rich_text_change and it gets
// its own turn in react().
const int32_t kTextOptions[] = {change_code::kBgColor, change_code::kFontColor, change_code::kFontInfo,
                                change_code::kJustify, change_code::kValue,     change_code::kRtf};

} // namespace

const char *reaction_name(Reaction r) {
    switch (r) {
    case Reaction::ActiveChanged: return "ActiveChanged";
    case Reaction::BgColorChanged: return "BgColorChanged";
    case Reaction::BorderChanged: return "BorderChanged";
    case Reaction::EditStateChanged: return "EditStateChanged";
    case Reaction::FontColorChanged: return "FontColorChanged";
    case Reaction::FontChanged: return "FontChanged";
    case Reaction::FormatChanged: return "FormatChanged";
    case Reaction::GroupChanged: return "GroupChanged";
    case Reaction::JustifyChanged: return "JustifyChanged";
    case Reaction::LabelChanged: return "LabelChanged";
    case Reaction::LabelBgColorChanged: return "LabelBgColorChanged";
    case Reaction::LabelFontColorChanged: return "LabelFontColorChanged";
    case Reaction::LabelFontChanged: return "LabelFontChanged";
    case Reaction::ScrollHorizChanged: return "ScrollHorizChanged";
    case Reaction::ScrollVertChanged: return "ScrollVertChanged";
    case Reaction::ThicknessChanged: return "ThicknessChanged";
    case Reaction::ValueChanged: return "ValueChanged";
    case Reaction::VisibleChanged: return "VisibleChanged";
    case Reaction::LineSpacingChanged: return "LineSpacingChanged";
    case Reaction::ClearModifiedFlag: return "ClearModifiedFlag";
    case Reaction::Refresh: return "Refresh";
    case Reaction::RefreshWithLabel: return "RefreshWithLabel";
    case Reaction::ReloadImage: return "ReloadImage";
    case Reaction::RebuildCells: return "RebuildCells";
    case Reaction::Rezoom: return "Rezoom";
    case Reaction::GreyText: return "GreyText";
    case Reaction::PlainMode: return "PlainMode";
    case Reaction::RichMode: return "RichMode";
    case Reaction::ValueEmptied: return "ValueEmptied";
    }
    // Reached only for a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a new Reaction lacks a name.
    return "?";
}

bool is_text_option(int32_t code) {
    return std::find(std::begin(kTextOptions), std::end(kTextOptions), code) != std::end(kTextOptions);
}

VQSObject option_of_node(VQSObject node) {
    if (!node) return nullptr;
    int16_t depth = ZFLGetDepth(node);
    if (depth < 3) return nullptr;
    // Bounded by the depth the library reported.
    while (node && depth > 3) {
        // A node at depth 5 climbs twice (5 to 4, 4 to 3) and the ancestor at depth 3 is returned;
        // a node at depth 3 skips the loop.
        node = ZFLGetParent(node);
        --depth;
    }
    return node;
}

// ---- the change list ----

void ComputeChangeList::add_changes(VQSObject *nodes, uint16_t count, VQSObject excluded) {
    // Without an array there is nothing to enter or to free. Past this point the function owns the
    // array, so the loop uses continue and never returns: the array is freed once, at the end.
    if (!nodes) return;
    VQSObject excludedItem = excluded ? ZFLGetParent(option_of_node(excluded)) : nullptr;
    for (uint16_t i = 0; i < count; ++i) {
        VQSObject node = nodes[i];
        if (!node) continue;
        VQSObject option = option_of_node(node);
        if (!option) continue;
        if (excluded) {
            // The excluded node is the option a sync has just written itself. Its own change is
            // expected and is dropped without a message.
            if (node == excluded) continue;
            if (is_text_option(node_type(option))) {
                VQSObject item = ZFLGetParent(option);
                if (item == excludedItem) {
                    report(kMsgCircularRichText, node_name(item), __LINE__);
                    continue;
                }
                // The syncs run before apply_rich_text_change removes the item's entries, so the
                // change that started the sync can still be listed. Suppose the value of field A
                // changed, its rtf is written, and a compute then sets the value of field B: B's
                // change is dropped and the message names A. Changes of options that are not text
                // options are entered in either case.
                if (has_text_change_of_item(excludedItem)) {
                    report(kMsgCircularRichText, node_name(excludedItem), __LINE__);
                    continue;
                }
            }
        }
        // The key is the address of the option, not of the changed node, so two changed nodes
        // below one option are entered under the same key.
        if (!list_.set(option, key(option))) report(kMsgAddEntry, "", __LINE__);
    }
    // The form-node library hands out its arrays from its own allocator.
    zt_free(nodes);
}

// A snapshot with its own cursor: callers can remove entries from the list while they loop over
// the result, and the walk's cursor is not moved.
std::vector<VQSObject> ComputeChangeList::entries() const {
    std::vector<VQSObject> out;
    ListCursor c = nullptr;
    while (VQSObject n = const_cast<KeyedList<VQSObjectHeader> &>(list_).get_next(c)) out.push_back(n);
    return out;
}

bool ComputeChangeList::has_text_change_of_item(VQSObject item) const {
    // add_changes can pass a null item when the excluded node has no option above it; the answer
    // is then no.
    if (!item) return false;
    for (VQSObject n : entries())
        if (ZFLGetParent(n) == item && is_text_option(node_type(n))) return true;
    return false;
}

// Tells apply_rich_text_change which options of a field changed in this pass, as opposed to which
// options the field has.
VQSObject ComputeChangeList::entry_of(VQSObject item, int32_t code) const {
    for (VQSObject n : entries())
        if (ZFLGetParent(n) == item && node_type(n) == code) return n;
    return nullptr;
}

// The entry of the given option stays, since it is the one being handled. The others go because
// one rich-text update covers the whole field, and the walk would otherwise update it again for
// each of them.
void ComputeChangeList::remove_text_changes_of_item(VQSObject option) {
    VQSObject item = option ? ZFLGetParent(option) : nullptr;
    if (!item) return;
    for (VQSObject n : entries())
        if (n != option && ZFLGetParent(n) == item && is_text_option(node_type(n))) list_.remove(key(n));
}

void ComputeChangeList::remove_changes_of_item(VQSObject item) {
    if (!item) return;
    for (VQSObject n : entries())
        if (ZFLGetParent(n) == item) list_.remove(key(n));
}

// ---- deferred work ----

bool DeferredWork::may_run(Kind kind, bool pressed, VQSObject focusNode) {
    // Nothing is held pressed: the caller does its work now, and the record is emptied.
    if (!pressed) {
        kind_ = None;
        focusNode_ = nullptr;
        return true;
    }
    // A later rebuild replaces the focus node of an earlier one. A layout asked for after a
    // rebuild changes neither kind nor node: Rebuild with node n, then Layout, is taken as Rebuild
    // with n.
    if (kind == Rebuild) {
        kind_ = Rebuild;
        focusNode_ = focusNode;
    } else if (kind_ != Rebuild) {
        kind_ = Layout;
    }
    return false;
}

DeferredWork::Kind DeferredWork::take(bool pressed, VQSObject *focusNode) {
    // When nothing is handed over, the caller's focusNode is left as it was, so it has a meaning
    // only if the result is not None.
    if (pressed || kind_ == None) return None;
    const Kind k = kind_;
    if (focusNode) *focusNode = focusNode_;
    kind_ = None;
    focusNode_ = nullptr;
    return k;
}

// ---- the pass ----

bool ChangePass::on_current_page(VQSObject itemNode) {
    // Only direct children of the shown page count. Without a shown page the answer is no.
    return itemNode && view_.page() && ZFLGetParent(itemNode) == view_.page();
}

bool ChangePass::order_sensitive(int32_t type) {
    const int state = view_.action_list_state();
    // In these two states only a change in the order of actions asks for a rebuild; the items
    // listed below count in the other states. Cells are in neither set: entry() has the lists of
    // their group rebuilt instead.
    if (state == 1 || state == 2) return type == item_type::kAction;
    switch (type) {
    case item_type::kAction:
    case item_type::kBox:
    case item_type::kButton:
    case item_type::kCheck:
    case item_type::kComboBox:
    case item_type::kField:
    case item_type::kLabel:
    case item_type::kLine:
    case item_type::kList:
    case item_type::kPopup:
    case item_type::kRadio:
    case item_type::kSpacer: return true;
    default: return false;
    }
}

void ChangePass::run(VQSObject callerNode, int32_t callerCode, const char *callerText) {
    VQSObject form = view_.form();
    if (view_.suppressed() || !form) return;
    if (view_.disabled()) return;
    // The tool stays suspended until the matching call further down. A return added between the
    // two would leave it suspended.
    view_.suspend_message_tool(true);
    // Runs before the change list is fetched, so options written by the reactions to format
    // results are already changed when the library is asked for its list.
    format_results(form);
    uint16_t count = 0;
    VQSObject *nodes = ZFLGetChangeList(form, &count);
    if (nodes) changes_.add_changes(nodes, count, nullptr);

    PassState st;
    st.callerNode = callerNode;
    st.callerCode = callerCode;
    st.callerText = callerText ? callerText : "";
    // A reaction may write options and so start another run while this one walks. The inner run
    // only adds its changes to the shared list and leaves them to the walk in progress; a second
    // walk would use the same cursor, and its clear() would empty the list under the first.
    if (!changes_.walking()) {
        walk(st);
        changes_.clear();
    }
    // Lists are collected during the walk and rebuilt here, once each, however many of their cells
    // changed. The zoom is applied after the cells are rebuilt, and not at all at 100.
    for (ChangeItem *list : st.groupList) {
        list->react(Reaction::RebuildCells);
        if (view_.zoom() != 100) list->react(Reaction::Rezoom);
        if (list->needs_relayout(change_code::kGroup)) st.relayout = true;
    }
    for (ChangeItem *item : st.imageList) {
        item->react(Reaction::ReloadImage);
        if (item->needs_relayout(change_code::kImage)) st.relayout = true;
    }
    // A background change repaints the panes here only if no relayout was asked for.
    if (!st.relayout && st.backgroundChanged) view_.invalidate_panes();
    view_.suspend_message_tool(false);
    if (ZEIsError() == 0) view_.report_errors();

    const bool closing = view_.close_pending();
    // A rebuild makes the relayout needless: with both asked for, only the rebuild is posted. A
    // view about to close gets neither.
    if (st.relayout && !rebuild_ && !closing) view_.post(view_message::kChangeLayoutNow, nullptr);
    // Focus is posted before activation. For a button both targets are the same item, so it is
    // asked to take the focus first and to act second.
    if (st.focusTarget) view_.post(view_message::kFocusObject, st.focusTarget->node());
    if (st.activationTarget) view_.post(view_message::kActivateObject, st.activationTarget->node());
    if (rebuild_) {
        // The request is used up even when the view is closing and nothing is posted, so it does
        // not carry over into a later pass.
        rebuild_ = false;
        if (!closing) view_.post(view_message::kRebuildPageNow, st.rebuildFocusNode);
    }
}

void ChangePass::format_results(VQSObject form) {
    uint16_t count = 0;
    VQSObject *nodes = ZFLGetFormatChangeList(form, &count);
    if (!nodes) return;
    // Every item whose format result changed shows it again: after a read that is every
    // formatted item of the page, each asking for its colours and its globals' by name.
    // Those options are read once for the whole list (a value written on the way, which
    // may run computes, forgets them). An item whose widget took its colours with the
    // result as it is now (a page built after the read) is left as it is: any other change
    // of its look is in the pass's list of changes.
    const OptionReadScope reads;
    for (uint16_t i = 0; i < count; ++i) {
        ChangeItem *item = view_.item_for_node(nodes[i]);
        if (!item) continue;
        if (item->type() == item_type::kCell) {
            // A cell does not repaint itself; each list along its chain does. The chain ends at a
            // null successor or at a cell that is its own successor, and without the second test
            // the loop would not end.
            for (ChangeItem *c = item; c; c = c->next_in_chain() == c ? nullptr : c->next_in_chain())
                if (ChangeItem *list = c->list_of_cell()) list->react(Reaction::RefreshWithLabel);
            continue;
        }
        if (!item->interactive()) continue;
        // Comes before the test of the current look: a popup or list whose format fails has its
        // value emptied even if nothing needs repainting.
        if (ZFLGetFormatResult(item->node()) != 0 &&
            (item->type() == item_type::kPopup || item->type() == item_type::kList))
            item->react(Reaction::ValueEmptied);
        if (item->format_look_current()) continue;
        item->react(Reaction::RefreshWithLabel);
    }
    zt_free(nodes);
    if (count > 0) view_.invalidate_panes();
}

void ChangePass::walk(PassState &st) {
    changes_.set_walking(true);
    // The walk reads the live list through the shared cursor and not a snapshot, because handling
    // one entry can add entries (the syncs) and remove others (the text options already covered).
    ListCursor &cursor = changes_.cursor();
    while (VQSObject option = changes_.next(cursor)) entry(st, option);
    changes_.set_walking(false);
}

void ChangePass::entry(PassState &st, VQSObject q) {
    VQSObject itemNode = ZFLGetParent(q);
    const int32_t code = node_type(q);
    // Done before the item lookup, so that title, background and help texts follow a change even
    // when the node has no item on screen.
    global_option_changed(itemNode, q);
    if (code == change_code::kHelp || node_type(itemNode) == item_type::kHelp) view_.help_texts_changed();
    ChangeItem *item = view_.item_for_node(itemNode);
    if (!item) {
        switch (code) {
        case change_code::kGroup:
            if (node_type(itemNode) == item_type::kCell) collect_group_list_items(itemNode, st.groupList);
            break;
        case change_code::kMimeData: collect_image_items(st.imageList, q); break;
        case change_code::kFocused:
        case change_code::kActivated:
            // With no item on screen the option is resolved against a null item: an activation is
            // turned off again, and a focus is either kept for the rebuilt page or turned off.
            if (on_current_page(itemNode)) resolve_activation(st, q, nullptr);
            break;
        case change_code::kItemPrevious:
        case change_code::kItemNext:
            // A new order of items on the shown page can only be shown by building the page again.
            // For a cell it is enough to rebuild the lists of its group.
            if (on_current_page(itemNode) && order_sensitive(node_type(itemNode))) rebuild_ = true;
            else if (node_type(itemNode) == item_type::kCell) collect_group_list_items(itemNode, st.groupList);
            break;
        case change_code::kKvoSettings: view_.read_viewer_settings(itemNode); break;
        case change_code::kDirtyFlag:
            if (literal_of(q) == "off") {
                ActualOnDebugStringf("CPageViewer: the form is unchanged: the marks of what was taken are cleared");
                view_.clear_modified_flags();
            }
            break;
        case change_code::kBgColor: st.backgroundChanged = true; break;
        default: break;
        }
        return;
    }
    // Items without a place on the page, such as actions, react only to being switched active,
    // activated or focused; other changes have nothing to redraw.
    if (!item->measurable()) {
        if (code == change_code::kActive) item->react(Reaction::ActiveChanged);
        else if (code == change_code::kActivated || code == change_code::kFocused) resolve_activation(st, q, item);
        return;
    }
    // A cell reacts in every list that shows it; the chain ends at a cell without a
    // successor or whose successor is itself. Bounded by the number of items on the page.
    size_t guard = 0;
    for (ChangeItem *s = item; s && guard < 100000; ++guard) {
        // The item gets the option node before it reacts, so that a reaction reading its kept
        // nodes finds the changed one.
        s->set_option_node(q);
        react(st, s, q, code);
        if (s->type() != item_type::kCell) break;
        ChangeItem *next = s->next_in_chain();
        s = next == s ? nullptr : next;
    }
}

void ChangePass::react(PassState &st, ChangeItem *s, VQSObject q, int32_t code) {
    // True means that the rich-text update has already applied the change, and the plain reaction
    // must be skipped. Items that take no input always get the plain reaction.
    auto rich_first = [&] { return s->interactive() && apply_rich_text_change(s, q); };
    auto relayout_test = [&] {
        if (s->needs_relayout(code)) st.relayout = true;
    };
    switch (code) {
    case change_code::kActive: s->react(Reaction::ActiveChanged); break;
    case change_code::kBgColor:
        if (!rich_first()) s->react(Reaction::BgColorChanged);
        break;
    case change_code::kBorderWidth:
    case change_code::kLabelBorderWidth: s->react(Reaction::BorderChanged); break;
    case change_code::kEditState:
        if (s->interactive()) s->react(Reaction::EditStateChanged);
        break;
    case change_code::kFontColor:
        if (!rich_first()) s->react(Reaction::FontColorChanged);
        break;
    case change_code::kFontInfo:
        if (!rich_first()) {
            s->react(Reaction::FontChanged);
            relayout_test();
        }
        break;
    case change_code::kFormat: s->react(Reaction::FormatChanged); break;
    case change_code::kGroup:
        // A radio button's group change rebuilds the whole page, while the other kinds only have
        // their lists filled again.
        if (s->type() == item_type::kRadio) {
            rebuild_ = true;
        } else if (s->type() == item_type::kCell) {
            // Both sides of a move are collected: the list that shows the cell now, and below it
            // the lists whose group matches the cell's present group option. A cell moved from one
            // group to another thus leaves the first list and appears in the second.
            if (ChangeItem *list = s->list_of_cell())
                if (std::find(st.groupList.begin(), st.groupList.end(), list) == st.groupList.end())
                    st.groupList.push_back(list);
            collect_group_list_items(s->node(), st.groupList);
        } else if (s->interactive()) {
            s->react(Reaction::GroupChanged);
            if (std::find(st.groupList.begin(), st.groupList.end(), s) == st.groupList.end())
                st.groupList.push_back(s);
        }
        break;
    case change_code::kImage:
        // The image is reloaded after the walk, once per item, even if several changes lead to the
        // same item.
        if (std::find(st.imageList.begin(), st.imageList.end(), s) == st.imageList.end()) st.imageList.push_back(s);
        relayout_test();
        break;
    case change_code::kItemLocation:
    case change_code::kSize: relayout_test(); break;
    case change_code::kJustify:
        if (!rich_first()) s->react(Reaction::JustifyChanged);
        break;
    case change_code::kLabel:
        s->react(Reaction::LabelChanged);
        relayout_test();
        break;
    case change_code::kLabelBgColor: s->react(Reaction::LabelBgColorChanged); break;
    case change_code::kLabelFontColor: s->react(Reaction::LabelFontColorChanged); break;
    case change_code::kLabelFontInfo:
        s->react(Reaction::LabelFontChanged);
        relayout_test();
        break;
    case change_code::kScrollHoriz:
        if (s->interactive()) s->react(Reaction::ScrollHorizChanged);
        break;
    case change_code::kScrollVert:
        if (s->interactive()) s->react(Reaction::ScrollVertChanged);
        break;
    case change_code::kThickness:
        s->react(Reaction::ThicknessChanged);
        // A new thickness moves items in any case, so needs_relayout is not asked.
        st.relayout = true;
        break;
    case change_code::kValue:
        if (!rich_first()) {
            s->react(Reaction::ValueChanged);
            if (s->type() != item_type::kCell) relayout_test();
        }
        break;
    case change_code::kActivated:
    case change_code::kFocused: resolve_activation(st, q, s); break;
    case change_code::kVisible: s->react(Reaction::VisibleChanged); break;
    case change_code::kDirtyFlag: {
        VQSObject formGlobal = item_by_reference(view_.form(), "global.global");
        if (formGlobal && reference_literal(formGlobal, "dirtyflag").value_or("") == "off")
            s->react(Reaction::ClearModifiedFlag);
        break;
    }
    case change_code::kImageMode: s->react(Reaction::RefreshWithLabel); break;
    case change_code::kLineSpacing:
        s->react(Reaction::LineSpacingChanged);
        [[fallthrough]];
    case change_code::kCustom:
        if (s->interactive()) {
            // The code alone does not say which option this is, so the name decides.
            const std::string name = node_name(q);
            if (name.empty()) {
                ZEClearError(0);
                report(kMsgInternal, tb::viewer::bundle_string(kMsgUnknownOption, 0, false), __LINE__);
            } else if (name == "kvo_settings") {
                view_.read_viewer_settings(s->node());
                view_.update_tool_bar();
            }
        }
        break;
    case change_code::kTextType:
    case change_code::kRtf:
        if (s->interactive()) {
            apply_rich_text_change(s, q);
            // Comes after the rich-text update, which may have put new text into the control; an
            // inactive item's text must be greyed again.
            if (!s->is_active()) s->react(Reaction::GreyText);
        }
        break;
    default: break;
    }
}

void ChangePass::global_option_changed(VQSObject itemNode, VQSObject option) {
    const int32_t c = node_type(option);
    const int32_t t = node_type(itemNode);
    if (c != change_code::kBgColor && c != change_code::kLabel) return;
    if (t == item_type::kToolbar) {
        if (c == change_code::kBgColor) view_.background_changed(option);
        return;
    }
    VQSObject page = ZFLGetParent(itemNode);
    // The global item of a page counts only while that page is the one shown.
    const bool pageGlobal = page && item_by_reference(page, "global") == itemNode && page == view_.page();
    bool apply = pageGlobal;
    if (!apply && itemNode == item_by_reference(view_.form(), "global.global")) {
        VQSObject shown = view_.page();
        VQSObject shownGlobal = shown ? item_by_reference(shown, "global") : nullptr;
        // The page's own setting wins over the form's. If the shown page's global item has a
        // label, a change of the form-wide label leaves the title alone; without one, the
        // form-wide label becomes the title.
        apply = !shownGlobal || !child_with_code(shownGlobal, c);
    }
    if (!apply) return;
    if (c == change_code::kBgColor) view_.background_changed(option);
    else view_.set_title(literal_of(option));
}

void ChangePass::resolve_activation(PassState &st, VQSObject p, ChangeItem *item) {
    VQSObject itemNode = ZFLGetParent(p);
    if (!view_.form() || node_type(itemNode) == item_type::kGlobal) return;
    const std::string v = literal_of(p);
    const int32_t code = node_type(p);
    // True when this option is the one the caller has just set, which lets the code below tell the
    // caller's text from a text written over it since.
    const bool callersOwn = st.callerNode == itemNode && st.callerCode == code;
    std::optional<std::string> next;
    auto toggle = [&] { return std::string(v != "on" ? "on" : "off"); };
    auto become_focus_target = [&] { st.focusTarget = item; };
    if (code == change_code::kFocused) {
        if (!item || !view_.is_focusable_node(itemNode)) {
            // The item can take the focus but is not on screen yet: the option keeps its "on" and
            // the node goes along with the rebuild message.
            if (view_.is_focusable_node(itemNode) && v == "on") st.rebuildFocusNode = itemNode;
            else next = "off";
        } else if (callersOwn) {
            // Brings back what the caller asked for. If the caller set "on" and a compute made it
            // "off", toggle gives "on" again; if the text is still the caller's, nothing is
            // written.
            if (v != st.callerText) next = toggle();
        } else if (st.callerNode == itemNode && st.callerText == "on") {
            // the caller focuses the item itself
        } else if (v != "off") {
            if (st.focusTarget) {
                // The first item to ask for the focus in a pass keeps it. A second item with "on"
                // is turned to "off".
                if (st.focusTarget != item) next = toggle();
            } else if (st.activationTarget && st.activationTarget->measurable()) {
                next = toggle();
            } else if (item->is_active()) {
                become_focus_target();
            } else {
                next = "off";
            }
        } else if (item == view_.focus_item()) {
            // Turning off the option of the item that holds the focus is undone: the option keeps
            // telling where the focus really is.
            next = "on";
        }
    } else {
        if (v != "on") return;
        // One activation per pass: the first one accepted wins and later ones are turned off.
        // Cells are exempt from the page test, since their list decides whether they can be
        // pressed.
        if (st.activationTarget || !item || (!on_current_page(itemNode) && item->type() != item_type::kCell)) {
            next = "off";
        } else if (callersOwn) {
            if (v != st.callerText) next = "off";
        } else {
            const int32_t t = item->type();
            if (t == item_type::kAction || t == item_type::kButton || t == item_type::kCell) {
                ChangeItem *list = t == item_type::kCell ? item->list_of_cell() : nullptr;
                // Refused are a cell shown by several lists, as it is unclear which one is meant,
                // a cell whose list is missing or hidden, an inactive action or input item, and a
                // hidden button.
                const bool refused = (t == item_type::kCell && item->next_in_chain() && item->next_in_chain() != item) ||
                                     (t == item_type::kAction && !item->is_active()) ||
                                     (item->interactive() && !item->is_active()) ||
                                     (t == item_type::kButton && !item->is_visible()) ||
                                     (t == item_type::kCell && (!list || !list->is_visible()));
                if (refused) {
                    next = "off";
                } else {
                    st.activationTarget = item;
                    if (t != item_type::kAction) {
                        ChangeItem *previous = st.focusTarget;
                        // An activation takes the focus with it, and for a cell the focus goes to
                        // its list. An action leaves the focus alone. An item chosen earlier in
                        // the pass loses its claim, and its option is set to "off" so that two
                        // items do not both read "on".
                        st.focusTarget = t == item_type::kCell ? list : item;
                        if (previous && previous != st.focusTarget) {
                            if (VQSObject f = item_option(previous->node(), "focused")) {
                                if (literal_of(f) != "off") {
                                    ZFLSetLiteral(f, "");
                                    ZFLSetLiteral(f, "off");
                                }
                            }
                        }
                    }
                }
            } else {
                next = "off";
            }
        }
    }
    // A text that is already right is not written, as even an equal text would pass through the
    // empty one and wake the computes that watch it.
    if (next && *next != v) {
        // Through the empty text, so that a compute watching the option always sees a change.
        ZFLSetLiteral(p, "");
        ZFLSetLiteral(p, next->c_str());
    }
}

bool ChangePass::apply_rich_text_change(ChangeItem *item, VQSObject q) {
    VQSObject node = item->node();
    VQSObject textType = item_option(node, "texttype");
    const std::string type = textType ? literal_of(textType) : "";
    // The type counts as changed only if its entry is in this pass's list. A plain field with an
    // unchanged type is not handled here, and the caller falls back to the plain reaction.
    const bool typeChanged = textType && changes_.contains(textType);
    const bool rich = type == "text/rtf";
    if (!rich && !typeChanged) return false;
    if (!rich) {
        item->react(Reaction::PlainMode);
        // After the switch to plain text the control takes over the complete look and the value,
        // not just the option that brought the walk here.
        for (Reaction r : {Reaction::FontChanged, Reaction::FontColorChanged, Reaction::BgColorChanged,
                           Reaction::JustifyChanged, Reaction::ValueChanged})
            item->react(r);
    } else {
        VQSObject rtf = item_option(node, "rtf");
        // With no rich text yet, or a field that has just become rich, the plain value is the only
        // source. The mode is switched first, so that the control is ready when show_rtf hands it
        // the text.
        if (!rtf || literal_of(rtf).empty() || typeChanged) {
            if (typeChanged) item->react(Reaction::RichMode);
            sync_rtf_from_value(item);
        } else {
            bool looks = false;
            for (int32_t c : {change_code::kFontInfo, change_code::kFontColor, change_code::kBgColor,
                              change_code::kJustify})
                looks = looks || changes_.entry_of(node, c);
            // A changed font, colour or justification is carried into the rich text by building it
            // again from the plain value.
            if (looks) sync_rtf_from_value(item);
            // The plain value wins when both changed. If only the rtf changed, say so that the
            // control now reads "abc" while the value is still "ab", the value is set to "abc".
            if (changes_.entry_of(node, change_code::kValue)) {
                if (!value_in_step(item)) sync_rtf_from_value(item);
            } else if (!value_in_step(item)) {
                sync_value_from_rtf(item);
            }
        }
    }
    changes_.remove_text_changes_of_item(q);
    return true;
}

void ChangePass::sync_rtf_from_value(ChangeItem *item) {
    VQSObject node = item->node();
    VQSObject rtf = ZFLDereference(node, "rtf", 0, kCreateOption);
    if (!rtf) {
        ZEClearError(0);
        return;
    }
    int32_t locked = 0;
    if (ZFLIsWriteable(rtf, 0, &locked) != 0) {
        ZEClearError(0);
        return;
    }
    if (locked != 0) report(kMsgSignedRtf, node_name(node), __LINE__);
    const std::string text = item->value_as_rtf(reference_literal(node, "value").value_or(""));
    set_literal_keeping_compute(rtf, text.c_str());
    item->show_rtf(text);
    // Reading the option back shows whether something, such as a compute, replaced the text during
    // the write. That is reported and not written again, which would risk an endless exchange.
    if (literal_of(rtf) != text) report(kMsgCircularRichText, node_name(node), __LINE__);
    uint16_t count = 0;
    // The write may have made computes change other options. They join the running walk, with the
    // rtf option excluded so that the sync does not trigger itself.
    if (VQSObject *nodes = ZFLGetChangeList(view_.form(), &count)) changes_.add_changes(nodes, count, rtf);
}

bool ChangePass::value_in_step(ChangeItem *item) {
    // control_text makes the control reload its value first, so this is more than a plain
    // comparison.
    return item->control_text() == wide_literal_of(option_node(item->node(), "value"));
}

void ChangePass::sync_value_from_rtf(ChangeItem *item) {
    VQSObject value = ZFLDereference(item->node(), "value", 0, kCreateOption);
    if (!value) {
        ZEClearError(0);
        return;
    }
    const std::u16string text = item->control_text();
    set_literal_keeping_compute_w(value, text.c_str());
    uint16_t count = 0;
    if (VQSObject *nodes = ZFLGetChangeList(view_.form(), &count)) changes_.add_changes(nodes, count, value);
    // If the value did not keep the text it was given, the value wins and the rich text is built
    // from it. This ends after one step, as sync_rtf_from_value does not call back.
    if (wide_literal_of(value) != text) sync_rtf_from_value(item);
}

void ChangePass::collect_group_list_items(VQSObject node, std::vector<ChangeItem *> &list) {
    const std::string g = reference_literal(node, "group").value_or("");
    if (g.empty()) return;
    std::string full = g;
    if (g.find('.') == std::string::npos) {
        // A group without a page part belongs to the node's own page: "g1" on "PAGE2" becomes
        // "PAGE2.g1". Without a page name no list can be matched.
        const std::string page = node_name(ZFLGetParent(node));
        if (page.empty()) return;
        full = page + "." + g;
    }
    // The part after the first dot, "g1" for "PAGE2.g1". It is matched only for nodes of the shown
    // page, because the same short name on another page means a different group.
    const std::string shortName = full.substr(full.find('.') + 1);
    const bool current = on_current_page(node);
    for (ChangeItem *i : view_.items()) {
        if (i->type() != item_type::kList && i->type() != item_type::kPopup && i->type() != item_type::kComboBox)
            continue;
        const std::string name = i->group_name();
        if (name == full || (current && name == shortName))
            if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
    }
}

void ChangePass::collect_image_items(std::vector<ChangeItem *> &list, VQSObject mimedata) {
    for (ChangeItem *i : view_.items()) {
        // Follows each item's image to its data and compares node addresses, so every item that
        // shows the changed image is found. Many items have no image; the error of such a failed
        // lookup is cleared.
        VQSObject target = ZFLDereference(i->node(), "image->mimedata", 0, kOptionReference);
        if (!target) ZEClearError(0);
        if (target == mimedata && std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
    }
}

} // namespace tb::viewer
