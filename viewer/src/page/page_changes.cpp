// The page view's side of the change pass: its items as the pass sees them, the deferred
// relayout and rebuild, and the page-wide reactions (title, background, settings).
#include <QApplication>
#include <QWidget>

#include <map>

#include "formNodeP.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "page/page_view.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/colours.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr int32_t kMsgLayoutTest = 8405;
constexpr int32_t kMsgAddEntry = 8070;
constexpr int32_t kMsgFocusName = 8083, kMsgFocusedName = 8084, kMsgInternal = 118;

// The caller passes its own __LINE__, so the registered error points at the place that found it.
// This only registers; showing it is a separate step (reportErrors or report_app_msg). `extra` may
// be null.
void report(int32_t message, const char *extra, int32_t line) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, line, 8, 0, 7020, message, extra);
}

// One item of the page seen by the change pass.
class ItemView : public ChangeItem {
  public:
    // Node and type are copied here, so both can still be answered after forget() has cleared the
    // item. The item must not be null.
    explicit ItemView(MeasurableItem *item) : item_(item), node_(item->node()), type_(item->type()) {}
    VQSObject node() const override { return node_; }
    int32_t type() const override { return type_; }
    // A dynamic_cast of a null pointer gives null, so a forgotten item answers false here, as it
    // does in the other queries that cast.
    bool interactive() const override { return dynamic_cast<InteractiveItem *>(item_) != nullptr; }
    bool is_active() override { return item_ && item_->is_active(); }
    bool is_visible() override {
        auto *v = dynamic_cast<VisibleItem *>(item_);
        return v && v->is_visible();
    }
    void set_option_node(VQSObject option) override {
        if (item_) item_->set_option_node(option);
    }
    bool needs_relayout(int32_t code) override { return item_ && item_->needs_relayout(code); }
    bool format_look_current() override {
        auto *v = dynamic_cast<VisibleItem *>(item_);
        return v && v->format_look_current();
    }
    // The item went during the pass: its view stays, answering nothing.
    void forget() { item_ = nullptr; }
    // `visible` and `rich` are null for items of other kinds, and a reaction that needs one of
    // them then does nothing.
    void react(Reaction r) override {
        if (!item_) return;
        auto *visible = dynamic_cast<VisibleItem *>(item_);
        auto *rich = dynamic_cast<RichTextField *>(item_);
        switch (r) {
        // A font change first lets the item take up the new font, then falls through to the
        // appearance step with kFontInfo. JustifyChanged enters below it and so skips
        // on_font_changed, sending kJustify instead.
        case Reaction::FontChanged: item_->on_font_changed(); [[fallthrough]];
        case Reaction::JustifyChanged:
        case Reaction::LineSpacingChanged:
            if (visible) visible->on_appearance_changed(r == Reaction::JustifyChanged       ? change_code::kJustify
                                                        : r == Reaction::LineSpacingChanged ? change_code::kLineSpacing
                                                                                            : change_code::kFontInfo);
            break;
        case Reaction::LabelFontChanged: item_->on_label_font_changed(); break;
        case Reaction::ValueChanged: item_->on_value_changed(); break;
        case Reaction::LabelChanged: item_->on_label_changed(); break;
        case Reaction::EditStateChanged:
            if (auto *interactive = dynamic_cast<InteractiveItem *>(item_)) interactive->on_edit_state_changed();
            break;
        case Reaction::ActiveChanged: appearance(visible, change_code::kActive); break;
        case Reaction::BgColorChanged: appearance(visible, change_code::kBgColor); break;
        case Reaction::BorderChanged: appearance(visible, change_code::kBorderWidth); break;
        case Reaction::FontColorChanged: appearance(visible, change_code::kFontColor); break;
        case Reaction::LabelBgColorChanged: appearance(visible, change_code::kLabelBgColor); break;
        case Reaction::LabelFontColorChanged: appearance(visible, change_code::kLabelFontColor); break;
        case Reaction::ThicknessChanged: appearance(visible, change_code::kThickness); break;
        case Reaction::ScrollHorizChanged: appearance(visible, change_code::kScrollHoriz); break;
        case Reaction::ScrollVertChanged: appearance(visible, change_code::kScrollVert); break;
        case Reaction::VisibleChanged: appearance(visible, change_code::kVisible); break;
        case Reaction::Refresh:
        case Reaction::RefreshWithLabel:
        case Reaction::GreyText:
        case Reaction::FormatChanged:
            if (visible) visible->refresh();
            break;
        // The image is loaded before the area is invalidated, so that the repaint finds the new
        // one. A visible item that is no label is only invalidated.
        case Reaction::ReloadImage:
            if (auto *label = dynamic_cast<LabelItem *>(item_)) label->load_image();
            if (visible) visible->invalidate_area();
            break;
        case Reaction::ClearModifiedFlag:
            if (rich) rich->clear_modified();
            break;
        case Reaction::PlainMode:
        case Reaction::RichMode:
            if (rich) rich->set_rich_mode(r == Reaction::RichMode);
            break;
        default: break;
        }
    }
    // For anything but a rich text field, or once the item is forgotten, the plain text comes back
    // unchanged.
    std::string value_as_rtf(const std::string &plain) override {
        auto *rich = dynamic_cast<RichTextField *>(item_);
        return rich ? rich->value_as_rtf(plain) : plain;
    }
    void show_rtf(const std::string &rtf) override {
        if (auto *rich = dynamic_cast<RichTextField *>(item_)) rich->show_rtf(rtf);
    }
    std::u16string control_text() override {
        if (auto *rich = dynamic_cast<RichTextField *>(item_)) return rich->control_text();
        if (!item_) return u"";
        auto v = item_->value();
        std::u16string out;
        // Each byte becomes one UTF-16 unit. The cast keeps bytes above 127 from being
        // sign-extended where char is signed: 0xE9 gives U+00E9, not 0xFFE9.
        for (char c : v.value_or("")) out.push_back(static_cast<unsigned char>(c));
        return out;
    }

  private:
    static void appearance(VisibleItem *v, int32_t code) {
        if (v) v->on_appearance_changed(code);
    }
    // Null once the item has been forgotten; every method that uses it has to allow for that.
    MeasurableItem *item_;
    VQSObject node_;
    int32_t type_;
};

} // namespace

// Wraps the page's items as ChangeItems for the pass and passes page-wide requests on to the view
// or to its context's callbacks, each of which may be unset. It holds a reference to the view,
// which must outlive it.
class PageChangeView : public ChangeView {
  public:
    explicit PageChangeView(PageViewWidget &view) : v_(view) {}
    VQSObject form() override { return v_.ctx_.form ? v_.ctx_.form() : nullptr; }
    VQSObject page() override { return v_.page_; }
    // The count is raised and lowered by hold_change_pass.
    bool suppressed() override {
        return v_.ctx_.computeSuppression && v_.ctx_.computeSuppression->count() > 0;
    }
    bool disabled() override {
        for (const QWidget *w = &v_; w; w = w->parentWidget())
            if (!w->isEnabled()) return true;
        // An open modal dialog counts as disabled even when the view and all its parents are
        // enabled.
        return QApplication::activeModalWidget() != nullptr;
    }
    void suspend_message_tool(bool suspend) override {
        // The flag alone does not hide a tool already on screen. While it is off, show_texts still
        // records new texts and their place but leaves the window hidden.
        if (v_.messageTool_) v_.messageTool_->set_enabled_tool(!suspend);
    }
    ChangeItem *item_for_node(VQSObject node) override { return wrap(v_.find_item_for_node(node)); }
    // Tool bar items come first, then the form pane's. The pointers belong to wrapped_ and hold
    // only until forget() empties it.
    std::vector<ChangeItem *> items() override {
        std::vector<ChangeItem *> out;
        for (Pane *p : {v_.toolbarPane_, v_.formPane_}) {
            if (!p->items()) continue;
            ListCursor c = nullptr;
            while (MeasurableItem *i = p->items()->get_next(c)) out.push_back(wrap(i));
        }
        return out;
    }
    ChangeItem *focus_item() override { return wrap(v_.focus_item()); }
    // An item without a widget of its own passes the focus policy test; one whose widget has
    // Qt::NoFocus fails it. A node with no item on the page gives false.
    bool is_focusable_node(VQSObject node) override {
        auto *item = dynamic_cast<VisibleItem *>(v_.find_item_for_node(node));
        // A face takes the focus as its editor does.
        return item && item->has_window() && item->is_visible() && item->is_active() &&
               (!item->widget() || item->widget()->focusPolicy() != Qt::NoFocus);
    }
    int32_t zoom() override { return v_.zoom(); }
    void invalidate_panes() override {
        v_.formPane_->viewport()->update();
        v_.toolbarPane_->viewport()->update();
    }
    void background_changed(VQSObject option) override {
        const Colour c = Colour::from_arguments(node_type(option), argument_literals(option), Colour{});
        v_.palette_.add(c.colorref(), 0);
        invalidate_panes();
    }
    void set_title(const std::string &title) override {
        if (v_.ctx_.title) v_.ctx_.title(QString::fromStdString(title));
    }
    void read_viewer_settings(VQSObject itemNode) override {
        if (v_.ctx_.readViewerSettings) v_.ctx_.readViewerSettings(itemNode);
    }
    void update_tool_bar() override {
        if (v_.ctx_.toolBarChanged) v_.ctx_.toolBarChanged();
    }
    void help_texts_changed() override { v_.help_texts_changed(); }
    void clear_modified_flags() override {
        // The reaction goes to every item, but only rich text fields act on it.
        for (ChangeItem *i : items()) i->react(Reaction::ClearModifiedFlag);
        if (v_.ctx_.clearModified) v_.ctx_.clearModified();
    }
    // Nothing is shown while either pane's list is still being built or an API call is in
    // progress. Without a reportErrors callback the errors go to report_app_msg, owned by the
    // view.
    void report_errors() override {
        const bool building = (v_.formPane_->items() && v_.formPane_->items()->building()) ||
                              (v_.toolbarPane_->items() && v_.toolbarPane_->items()->building());
        if (building || (v_.ctx_.apiCallInProgress && v_.ctx_.apiCallInProgress())) return;
        if (v_.ctx_.reportErrors) v_.ctx_.reportErrors();
        else report_app_msg(nullptr, nullptr, 0, 0, 0, &v_);
    }
    bool close_pending() override { return v_.close_pending(); }
    // The node travels as the message's lparam, and PageViewWidget::event casts it back. It is a
    // bare pointer, so posting does not keep the node alive.
    void post(int message, VQSObject node) override { v_.post(message, 0, reinterpret_cast<intptr_t>(node)); }
    // Destroys every wrapper, and with them all ChangeItem pointers handed out so far. It may
    // therefore run only when no pass is under way.
    void forget() { wrapped_.clear(); }
    // Empties the wrapper but keeps it, because a running pass may still hold its pointer.
    void forget(MeasurableItem *item) {
        auto it = wrapped_.find(item);
        if (it != wrapped_.end()) it->second->forget();
    }

  private:
    // One wrapper per item: the first request creates it, and later ones return the same pointer
    // until forget() clears the map. A null item gives null, so failed lookups can be passed
    // straight in.
    ChangeItem *wrap(MeasurableItem *item) {
        if (!item) return nullptr;
        auto &slot = wrapped_[item];
        if (!slot) slot = std::make_unique<ItemView>(item);
        return slot.get();
    }
    PageViewWidget &v_;
    std::map<MeasurableItem *, std::unique_ptr<ItemView>> wrapped_;
};

std::unique_ptr<ChangeView> make_page_change_view(PageViewWidget &view) {
    return std::make_unique<PageChangeView>(view);
}

// The page on screen as the deletion guard sees it.
class ViewShownPage : public ShownPage {
  public:
    explicit ViewShownPage(PageViewWidget &view) : v_(view) {}
    VQSObject shown_page() override { return v_.page_; }
    bool has_item_for(VQSObject node) override { return v_.find_item_for_node(node) != nullptr; }
    bool shows_image_of(VQSObject dataNode) override {
        // An item whose image option names the data item: by its name on the page on
        // screen, by its full reference (page.item) anywhere.
        const std::string name = node_name(dataNode);
        // For a data item LOGO on PAGE1 the full reference is "PAGE1.LOGO". That matches whichever
        // page is shown, while a bare "LOGO" matches only when PAGE1 is the page on screen.
        const std::string full = node_name(ZFLGetParent(dataNode)) + "." + name;
        const bool here = ZFLGetParent(dataNode) == v_.page_;
        for (Pane *p : {v_.formPane_, v_.toolbarPane_}) {
            if (!p->items()) continue;
            ListCursor c = nullptr;
            while (MeasurableItem *i = p->items()->get_next(c)) {
                const std::string image = reference_literal(i->node(), "image").value_or("");
                // Without this test a data item with no name would match every item that has no
                // image option.
                if (image.empty()) continue;
                if (image == full || (here && image == name)) {
                    // The walk stops before its end, so its cursor is released by hand.
                    p->items()->release_cursor(c);
                    return true;
                }
            }
        }
        return false;
    }
    int16_t on_node_deleted(VQSObject node) override { return v_.on_node_deleted(node); }

  private:
    PageViewWidget &v_;
};

std::unique_ptr<ShownPage> make_shown_page(PageViewWidget &view) { return std::make_unique<ViewShownPage>(view); }

// Marks the item as being written to while the literal is set, so that on_node_deleted can refuse
// to delete it if the write leads to that.
void PageViewWidget::write_event_option(VisibleItem *item, const char *option, const char *literal) {
    if (!item || !item->node()) return;
    // Writes can nest. If setting A's option leads to a write on B, the inner call puts A back on
    // return, so A stays protected until its own write ends.
    VisibleItem *previous = writingEvent_;
    writingEvent_ = item;
    ZFLSetLiteralByRef(item->node(), option, 0, literal);
    // Option values read earlier may no longer hold after the write.
    forget_option_reads();
    writingEvent_ = previous;
}

// Returns 0 in every case but one: -1 refuses the deletion of an item whose event option is being
// written. Data, help, cell and action nodes are settled by type before any item is looked up.
int16_t PageViewWidget::on_node_deleted(VQSObject node) {
    constexpr int32_t kData = 8198, kMsgBusy = 7927;
    // Done before the type is looked at, so no kind of node leaves recorded changes behind.
    pass_->changes().remove_changes_of_item(node);
    const int32_t type = node_type(node);
    if (type == kData) {
        // A data item matters to the page only when it has a mimedata option; otherwise no rebuild
        // is asked for.
        if (!option_node(node, "mimedata")) return 0;
        pass_->request_rebuild();
        return 0;
    }
    if (type == item_type::kHelp) {
        pass_->request_rebuild();
        return 0;
    }
    if (type == item_type::kCell) {
        // Cell items are found through a map keyed by node pointer, so the entry must go before
        // the node does.
        set_cell_item(node, nullptr);
        return 0;
    }
    if (type == item_type::kAction) {
        if (actions_) actions_->forget(node);
        return 0;
    }
    MeasurableItem *item = find_item_for_node(node);
    // Boxes are exempt from the refusal.
    if (type != item_type::kBox && item && item == writingEvent_) {
        report(kMsgBusy, bundle_string(kMsgBusy, 0, false).c_str(), __LINE__);
        return -1;
    }
    // Requested even when the node has no name or no item on the page, since the returns below
    // come after it.
    pass_->request_rebuild();
    const std::string name = node_name(node);
    if (name.empty() || !item) return 0;
    // Must come before remove_item: a pass under way may still hold this item's wrapper, which
    // from now on answers nothing instead of reaching for the item.
    static_cast<PageChangeView *>(changeView_.get())->forget(item);
    for (Pane *p : {toolbarPane_, formPane_}) {
        // A box is listed in both the box list and the item list of its pane, so it leaves both.
        // The loop ends at the pane whose item list had the name.
        if (type == item_type::kBox && p->boxes() && p->boxes()->get_by_key(name)) p->boxes()->remove(name);
        if (p->items() && p->items()->get_by_key(name)) {
            p->items()->remove_item(name, true);
            break;
        }
    }
    return 0;
}

// With the guard gone first, the tear-down runs without one, and the next init installs a new
// guard for its form.
void PageViewWidget::release_form() {
    guard_.reset();
    tear_down_page(true);
}

// Holds are counted, so each true needs its own false: after two holds, one release still leaves
// the pass suppressed.
void PageViewWidget::hold_change_pass(bool hold) {
    if (!ctx_.computeSuppression) return;
    if (hold) ctx_.computeSuppression->raise();
    else ctx_.computeSuppression->lower();
}

void PageViewWidget::apply_form_changes(VQSObject callerNode, int32_t callerCode, const char *callerText) {
    const OptionReadPause pause; // the pass reads the form itself
    ++appearanceGeneration_; // the form may have changed since the items last read their look
    if (!pass_) return;
    // A pass can be entered from within another. The depth then goes 1, 2, 1, 0, and the wrappers
    // are cleared only at 0, so the inner pass does not destroy those the outer one still uses.
    ++passDepth_;
    pass_->run(callerNode, callerCode, callerText);
    // The items' views live for one outermost pass: the items may go between passes.
    if (--passDepth_ == 0) static_cast<PageChangeView *>(changeView_.get())->forget();
}

// Looks at the item recorded as pressed and also at the focused one. Deferred layouts and rebuilds
// are given this answer when they ask whether they may run.
bool PageViewWidget::item_pressed() const {
    if (pressedItem_ && pressedItem_->is_pressed()) return true;
    VisibleItem *focused = focus_item();
    return focused && focused->is_pressed();
}

// Reached by a posted message or from the page timer. It lays out both panes again, and goes on to
// sizing, focus and the layout test only if some item's box really changed.
void PageViewWidget::change_layout_now() {
    ActualOnDebugStringf("CPageViewer::WMChangeLayoutNow");
    if (close_pending()) return;
    if (!deferredWork_.may_run(DeferredWork::Layout, item_pressed())) return;
    // Snapshot of every item's box by name, then the layout, then the comparison.
    bool changed = false;
    for (Pane *p : {formPane_, toolbarPane_}) {
        if (!p->items()) continue;
        std::map<std::string, Box> before;
        ListCursor c = nullptr;
        while (MeasurableItem *i = p->items()->get_next(c)) {
            const std::string name = i->name();
            // An unnamed item is reported and left out of the snapshot, so a change to its box
            // alone does not count as a change of layout.
            if (name.empty()) report(kMsgAddEntry, nullptr, __LINE__);
            else before[name] = i->item_box();
        }
        p->relayout_items();
        // A null cursor starts the walk again from the first item.
        c = nullptr;
        while (MeasurableItem *i = p->items()->get_next(c)) {
            auto it = before.find(i->name());
            if (it == before.end()) continue;
            const Box &b = i->item_box();
            // A difference in one of the four numbers is enough: a box going from x 10 to x 12
            // with the same size counts.
            if (b.x != it->second.x || b.y != it->second.y || b.width != it->second.width ||
                b.height != it->second.height)
                changed = true;
        }
    }
    if (!changed) return;
    formPane_->viewport()->update();
    toolbarPane_->viewport()->update();
    // set_sizing comes first: it recomputes the content extents and sizes the panes for the
    // screen. size_panes then fits them to the size the view really has.
    set_sizing();
    size_panes();
    if (focusPane_)
        if (VisibleItem *item = focusPane_->current_item()) {
            // The new layout may have moved the focused item out of sight.
            focusPane_->ensure_visible(item);
            if (item->has_window())
                if (QWidget *w = item->focus_widget()) w->setFocus();
        }
    // after_setup tests a newly shown page; this repeats the test because the boxes have since
    // changed.
    if (ctx_.layoutTest && !ctx_.layoutTest()) {
        report(kMsgLayoutTest, nullptr, __LINE__);
        if (ctx_.reportErrors) ctx_.reportErrors();
        else report_app_msg(nullptr, nullptr, 0, 0, 0, this);
    }
}

// Builds the same page anew, keeping scroll positions and focus. `focusNode` names the item to
// focus afterwards; when it is null, the current focus item's node is used.
void PageViewWidget::rebuild_page_now(VQSObject focusNode) {
    ActualOnDebugStringf("CPageViewer::WMRebuildPageNow");
    if (close_pending()) return;
    if (!deferredWork_.may_run(DeferredWork::Rebuild, item_pressed(), focusNode)) return;
    VisibleItem *current = focusPane_ ? focusPane_->current_item() : nullptr;
    if (focusNode) {
        const std::string wanted = node_name(focusNode);
        if (wanted.empty())
            report(kMsgInternal, bundle_string(kMsgFocusName, 0, false).c_str(), __LINE__);
        if (current && current->node()) {
            const std::string name = node_name(current->node());
            if (name.empty()) report(kMsgInternal, bundle_string(kMsgFocusedName, 0, false).c_str(), __LINE__);
            // The old item loses the focus while it still exists, so its "focused" option is
            // switched off and the change pass told. When the names are equal, the focus is left
            // alone.
            if (name != wanted) set_focus_item(nullptr);
        }
    } else if (current) {
        // The node is kept, not the item, because init replaces the items.
        focusNode = current->node();
    }
    // Read before init, which clears both panes.
    const int32_t fx = formPane_->horizontal_position(), fy = formPane_->vertical_position();
    const int32_t tx = toolbarPane_->horizontal_position(), ty = toolbarPane_->vertical_position();
    if (!page_) return;
    // A full init on the same page takes typed input first, then clears the panes but keeps page_
    // and the action list, so the timed actions are not built again.
    init(page_, true);
    // The node is looked up afresh among the new items. If its item is gone or not interactive,
    // the cast gives null and no item has the focus.
    if (focusNode) set_focus_item(dynamic_cast<InteractiveItem *>(find_item_for_node(focusNode)));
    // Scrolling comes last, so the saved positions win over any scrolling done while building or
    // focusing.
    formPane_->scroll_to(fx, fy);
    toolbarPane_->scroll_to(tx, ty);
}

} // namespace tb::viewer
