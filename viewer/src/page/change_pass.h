// The change pass: every option the form changed while a page is shown reaches the items
// on screen through it. The form-node library lists the changed option nodes; the pass
// collects them by node address, turns each into a reaction of its item (a repaint, a new
// colour, a relayout, rebuilt cells, a moved focus, a pressed button, a rebuilt page),
// keeps a rich-text field's plain and rich values in step, and posts the work that must
// come after it (focus, activation, relayout, rebuild) to the view.
//
// The pass talks to the page view and its items through the two small interfaces below,
// so that it can be tried with items of a test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "page/keyed_list.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

// Option codes the pass reacts to.
namespace change_code {
inline constexpr int32_t kActive = 16384, kBgColor = 16385, kBorderWidth = 16387, kEditState = 16393,
                         kFontColor = 16395, kFontInfo = 16396, kFormat = 16397, kGroup = 16398, kHelp = 16399,
                         kImage = 16400,
                         kItemLocation = 16401, kJustify = 16407, kLabel = 16408, kLabelBgColor = 16409,
                         kLabelBorderWidth = 16411, kLabelFontColor = 16412, kLabelFontInfo = 16413,
                         kMimeData = 16415, kScrollHoriz = 16425, kScrollVert = 16426, kSize = 16428,
                         kThickness = 16429, kValue = 16438, kItemNext = 16443, kItemPrevious = 16444,
                         kActivated = 16465, kFocused = 16466, kVisible = 16470, kDirtyFlag = 16478,
                         kImageMode = 16479, kLineSpacing = 16489, kTextType = 16506, kRtf = 16507,
                         kKvoSettings = 16510, kCustom = 32767;
}

// The page view's own messages, posted to it as events.
namespace view_message {
inline constexpr int kAfterSetup = 0x467, kCloseForm = 0x468, kFocusObject = 0x46A, kActivateObject = 0x46B,
                     kRebuildPageNow = 0x46D, kChangeLayoutNow = 0x46E;
}

// The reactions an item is asked for, one per change handler.
enum class Reaction {
    ActiveChanged,
    BgColorChanged,
    BorderChanged,
    EditStateChanged,
    FontColorChanged,
    FontChanged,
    FormatChanged,
    GroupChanged,
    JustifyChanged,
    LabelChanged,
    LabelBgColorChanged,
    LabelFontColorChanged,
    LabelFontChanged,
    ScrollHorizChanged,
    ScrollVertChanged,
    ThicknessChanged,
    ValueChanged,
    VisibleChanged,
    LineSpacingChanged,
    ClearModifiedFlag,
    Refresh,
    RefreshWithLabel,
    ReloadImage,
    RebuildCells,
    Rezoom,
    GreyText,       // an inactive item's text turns 0xC0C0C0
    PlainMode,      // the text control shows plain text
    RichMode,       // the text control shows rich text
    ValueEmptied,   // a popup's or list's value whose format now fails becomes empty
};
const char *reaction_name(Reaction r);

// An item on the page as the change pass sees it.
class ChangeItem {
  public:
    virtual ~ChangeItem() = default;
    virtual VQSObject node() const = 0;
    virtual int32_t type() const = 0;
    // Items that are placed on the page (every kind but actions).
    virtual bool measurable() const { return true; }
    // Items that take input (fields, buttons, lists ...): the rich-text keeping and the
    // reactions "of the interactive item" apply to them.
    virtual bool interactive() const { return false; }
    virtual bool is_active() { return true; }
    virtual bool is_visible() { return true; }
    // A cell's next item in its node's chain (cells shown by several lists), and the list
    // item that shows a cell.
    virtual ChangeItem *next_in_chain() { return nullptr; }
    virtual ChangeItem *list_of_cell() { return nullptr; }
    // A list or popup item's full group name (page.group).
    virtual std::string group_name() { return ""; }
    // The item keeps the option nodes it reads often.
    virtual void set_option_node(VQSObject) {}
    virtual void react(Reaction reaction) = 0;
    // Whether the item shows its value's format result as it is now (see
    // VisibleItem::format_look_current): its format result's change repaints nothing.
    virtual bool format_look_current() { return false; }
    // Whether a change of the option moves items (the placement of the last layout decides).
    virtual bool needs_relayout(int32_t optionCode) = 0;
    // The rich-text control of a field: the item's plain value as rich text in its font,
    // colour and justification; the control shows a rich text; the control's plain text
    // after it reloaded its value.
    virtual std::string value_as_rtf(const std::string &plain) { return plain; }
    virtual void show_rtf(const std::string &) {}
    virtual std::u16string control_text() { return u""; }
};

// What the pass asks of the page view.
class ChangeView {
  public:
    virtual ~ChangeView() = default;
    virtual VQSObject form() = 0;
    virtual VQSObject page() = 0;
    // The document writes options itself and suppresses the reactions.
    virtual bool suppressed() { return false; }
    // The view or a window above it is disabled (a modal dialog is up).
    virtual bool disabled() { return false; }
    virtual void suspend_message_tool(bool suspend) { (void)suspend; }
    virtual ChangeItem *item_for_node(VQSObject itemNode) = 0;
    // Every item of the tool bar pane, then of the form pane.
    virtual std::vector<ChangeItem *> items() = 0;
    virtual ChangeItem *focus_item() = 0;
    virtual bool is_focusable_node(VQSObject itemNode) = 0;
    virtual int32_t zoom() { return 100; }
    // 1 or 2 while the actions that run before the page shows run.
    virtual int action_list_state() { return 0; }
    virtual void invalidate_panes() {}
    // A page-wide background colour changed: the palette takes it and everything repaints.
    virtual void background_changed(VQSObject colourOption) { (void)colourOption; }
    virtual void set_title(const std::string &title) { (void)title; }
    virtual void read_viewer_settings(VQSObject itemNode) { (void)itemNode; }
    virtual void update_tool_bar() {}
    // An item's help text may have come or gone (its `help` option changed, or what a help
    // item holds): what the tool bar offers follows.
    virtual void help_texts_changed() {}
    // Both panes clear the modified mark of their text controls.
    virtual void clear_modified_flags() {}
    // Pending errors are shown (when the panes exist, none builds and no modal call runs).
    virtual void report_errors() {}
    virtual bool close_pending() { return false; }
    // The work that follows the pass: a view message with a node (or none).
    virtual void post(int message, VQSObject node) = 0;
};

// The changed option nodes of a form, keyed by node address. The list never owns a node.
class ComputeChangeList {
  public:
    ComputeChangeList() = default;
    ~ComputeChangeList() { list_.clear(); }
    ComputeChangeList(const ComputeChangeList &) = delete;
    ComputeChangeList &operator=(const ComputeChangeList &) = delete;

    // Enters the nodes of an array handed out by the form-node library (an option node, or
    // the option above a deeper node; forms, pages and items are not entered) and frees the
    // array with the library's allocator. With an excluded node, a change of a text option
    // of the excluded node's item (or any change while the list holds one of its text
    // options) is circular rich-text logic: dropped, with message 8209.
    void add_changes(VQSObject *nodes, uint16_t count, VQSObject excluded);
    // Removes the entries for the other text options of the option's item.
    void remove_text_changes_of_item(VQSObject option);
    // Removes every entry under the item.
    void remove_changes_of_item(VQSObject item);
    void clear() { list_.clear(); }
    bool contains(VQSObject option) const { return option && list_.get_by_data(key(option)) != nullptr; }
    bool empty() const { return list_.empty(); }
    size_t count() const { return list_.count(); }
    // The entries in the order they were entered.
    std::vector<VQSObject> entries() const;
    // The walk's cursor: a pass walks only while no other pass walks.
    ListCursor &cursor() { return cursor_; }
    bool walking() const { return walking_; }
    void set_walking(bool on) { walking_ = on; }
    VQSObject next(ListCursor &c) { return reinterpret_cast<VQSObject>(list_.get_next(c)); }
    void release(ListCursor &c) { list_.release_cursor(c); }
    // True when the list holds an entry for a text option of the item.
    bool has_text_change_of_item(VQSObject item) const;
    // The entry of the item's option with that code, or null.
    VQSObject entry_of(VQSObject item, int32_t code) const;

  private:
    static intptr_t key(VQSObject node) { return reinterpret_cast<intptr_t>(node); }
    KeyedList<VQSObjectHeader> list_;
    ListCursor cursor_ = nullptr;
    bool walking_ = false;
};

// The option node a changed node belongs to (itself at depth 3, the ancestor at depth 3
// for deeper nodes); null for forms, pages and items.
VQSObject option_of_node(VQSObject node);
bool is_text_option(int32_t code);

// The change pass of one page view.
class ChangePass {
  public:
    explicit ChangePass(ChangeView &view) : view_(view) {}
    // Runs the pass. The three arguments describe a change the caller has just made itself
    // (its item node, option code and literal); they only serve to recognise that change
    // while resolving focused and activated.
    void run(VQSObject callerNode = nullptr, int32_t callerCode = 0, const char *callerText = nullptr);
    ComputeChangeList &changes() { return changes_; }
    // The page must be built again once the pass is over (also asked by item deletions).
    void request_rebuild() { rebuild_ = true; }
    bool rebuild_requested() const { return rebuild_; }

  private:
    struct PassState {
        std::vector<ChangeItem *> groupList, imageList;
        bool relayout = false, backgroundChanged = false;
        ChangeItem *focusTarget = nullptr, *activationTarget = nullptr;
        VQSObject rebuildFocusNode = nullptr;
        VQSObject callerNode = nullptr;
        int32_t callerCode = 0;
        std::string callerText;
    };
    void format_results(VQSObject form);
    void walk(PassState &st);
    void entry(PassState &st, VQSObject option);
    void react(PassState &st, ChangeItem *item, VQSObject option, int32_t code);
    void global_option_changed(VQSObject itemNode, VQSObject option);
    void resolve_activation(PassState &st, VQSObject option, ChangeItem *item);
    bool apply_rich_text_change(ChangeItem *item, VQSObject option);
    void sync_rtf_from_value(ChangeItem *item);
    bool value_in_step(ChangeItem *item);
    void sync_value_from_rtf(ChangeItem *item);
    void collect_group_list_items(VQSObject node, std::vector<ChangeItem *> &list);
    void collect_image_items(std::vector<ChangeItem *> &list, VQSObject mimedata);
    bool order_sensitive(int32_t type);
    bool on_current_page(VQSObject itemNode);

    ChangeView &view_;
    ComputeChangeList changes_;
    bool rebuild_ = false;
};

// Layout and rebuild work waits while an item is held pressed (a button held down): the
// page timer runs it once the item is released.
class DeferredWork {
  public:
    enum Kind { None = 0, Layout = 1, Rebuild = 2 };
    // A relayout or rebuild asks to run now: false (and recorded) while an item is held
    // pressed; a recorded rebuild is never turned back into a layout.
    bool may_run(Kind kind, bool pressed, VQSObject focusNode = nullptr);
    // What the page timer finds waiting once nothing is pressed (cleared when taken).
    Kind take(bool pressed, VQSObject *focusNode);
    Kind waiting() const { return kind_; }

  private:
    Kind kind_ = None;
    VQSObject focusNode_ = nullptr;
};

} // namespace tb::viewer
