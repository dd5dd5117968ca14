// The items that offer the cells of a group: the list (always open), the popup (a closed box
// with a drop-down list) and the combo box (an edit part beside a drop-down button; a date
// combo box opens a calendar). Each owns one cell item per cell of its `group`, in page
// order; its `value` names the chosen cell.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "items/items.h"
#include "items/list_rules.h"
#include "items/node_access.h"
#include "items/combo_widget.h"
#include "items/list_widget.h"
#include "items/popup_widget.h"

namespace tb::viewer {

class ListItem;

// A cell as one list shows it. One cell node shown by several lists has one cell item per
// list; the page keeps the newest on the node and each links to the one made before.
class CellItem : public MeasurableItem, public CellSource {
  public:
    CellItem(ItemList *cells, VQSObject node, ListItem *owner) : MeasurableItem(cells, node), owner_(owner) {}
    ~CellItem() override;
    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 0; }
    std::optional<std::string> measure_text() override;
    // Entered in its list, measured with the list's value font, and made the newest cell
    // item of its node.
    void register_item() override;
    // Inactive without a node, and when its value is not empty and fails its format.
    bool is_active() override;
    void on_value_changed() override;
    void on_label_changed() override;
    // The list showing the cell goes: the cell forgets it (the list's selection is
    // checked again unless `keepSelection`).
    void detach_from_list(bool keepSelection);
    // The list goes with all its cells: the cell forgets it without a word.
    void forget_list() { owner_ = nullptr; }
    ListItem *owner() const { return owner_; }
    CellItem *next_cell() const { return next_; }
    // The cell's task is select (its `type` names no other task).
    bool selects();

    // CellSource
    std::string cell_display_text() override;
    bool cell_active() override { return is_active(); }
    std::string cell_name() override { return name(); }
    int32_t cell_width() override { return item_.width; }
    int32_t cell_height() override { return item_.height; }
    // Whether the size the cell was measured at is that of its value (it has no label)
    // in `font`, measured while the host's appearance generation was `generation`: the
    // list's own measure of its cells takes it then rather than measuring again.
    bool measured_value_in(const FontEntry *font, uint64_t generation) const {
        return generation != 0 && measuredGeneration_ == generation && measuredFont_ == font && measuredValue_;
    }

  private:
    ListItem *owner_;
    // The node's cell items, newest first (one for each list that shows the cell): next_ is
    // the one made before this, prev_ the one made after it.
    CellItem *next_ = nullptr;
    CellItem *prev_ = nullptr;
    // What the cell was measured from: its text is the same for every list that shows the
    // node until the form changes, so a cell of a node already measured in the same font
    // within the same appearance generation takes that size.
    const FontEntry *measuredFont_ = nullptr;
    uint64_t measuredGeneration_ = 0;
    bool measuredValue_ = false;
};

// How an entry was chosen: the list's selection moved onto it (a click, an arrow key), or
// it was chosen outright (Enter, Space, a double click, a choice in a drop-down).
enum class Choice { Moved = 1, Chosen = 2 };

class ListItem : public InteractiveItem, public PopupOwner {
  public:
    using InteractiveItem::InteractiveItem;
    ~ListItem() override;
    std::string spoken() override { return list_spoken_text(); }
    std::string list_name() override { return accessible_name(); }
    // The interactive item's registration, then the cells of the group.
    void register_item() override;
    bool can_grow_height() override { return type() == item_type::kList; }
    // Deletes the cells and builds them again from the group; the widget follows.
    void rebuild_cells();
    ItemList *cells() const { return cells_.get(); }
    int32_t cell_count() const { return cellCount_; }
    // The widest cell value (a space when empty) and the sum of their heights in the value
    // font.
    void measure_cells(int32_t &widest, int32_t &total);
    // The list that shows the entries (the list widget, or the drop-down's).
    ListControl *entry_list() const { return entries_.data(); }
    // The cell item at an entry of the cell list (null out of range), and the index of the
    // cell a value names (-1 when none, or when it may not be selected).
    CellItem *cell_at(int32_t index);
    int32_t index_of_value();
    // Shows the value's entry as selected; without one, with `rebuild` the cells are built
    // again, else the value is cleared and committed.
    virtual void select_value_cell(bool rebuild);
    // A cell of the list changed (value 16438, label 16408, active 16384).
    virtual void cell_changed(CellItem *cell, int32_t optionCode);
    void cell_detached(CellItem *cell, bool keepSelection);
    // Empties the widget and adds every cell again.
    virtual void fill_widget();
    // A choice is handled once the widget's own handling is over (posted): the cell's task
    // may take the page, and the widget with it, away.
    void post_choice(int32_t index, Choice how);
    // How many posted choices have not been handled yet (on the UI thread, where lists
    // live): a close waits behind them, so that it asks about a choice made just before it.
    static int32_t choices_posted();
    // The entry at `index` was chosen. A select cell runs its task and becomes the value
    // (its name, or its page and name when it lives on another page); any other cell
    // empties the value and then runs its task: in a popup at once, in a list only when
    // chosen outright (the row stays marked so that Enter or a double click runs it).
    // Each choice runs the cell's task once, through the page's task road.
    virtual void take_choice(int32_t index, Choice how);
    // The error message of a value the item's check refuses.
    std::optional<std::string> error_message() override;

    // ListOwner / PopupOwner
    bool list_active() override { return is_active(); }
    bool list_own_colours() override { return type() == item_type::kList; }
    QColor list_font_colour() override { return font_colour().qcolor(); }
    QColor list_bg_colour() override;
    QFont list_font() override;
    int32_t list_zoom() override;
    void list_key(const KeyStroke &key) override { on_key_press(key); }
    void list_notify(int code) override;
    std::string popup_display_text() override { return display_text(); }
    int32_t popup_justify() override { return justify(); }
    bool popup_has_border() override { return has_border(); }
    bool popup_locked() override { return is_locked(); }
    int32_t popup_edit_state() override { return edit_state(true); }
    bool popup_set_activated(bool on) override;
    void popup_chosen(int32_t index) override { post_choice(index, Choice::Chosen); }
    std::optional<ScreenRect> popup_screen() override { return screen_; }
    // Tests place the drop-downs on a screen of their own.
    void set_screen(const std::optional<ScreenRect> &screen) { screen_ = screen; }
    // The text a closed box shows (the list's own is its value).
    virtual std::string display_text() { return value().value_or(""); }

  protected:
    // The box under the item before it at the margins, with the sizes of the kind.
    void place_measured(const ListSizes &sizes, int32_t prevY, int32_t prevHeight);
    ListMeasureInput measure_input(bool labelAlways);
    std::string cell_label_or_value(CellItem *cell);

    // Deletes the cells without calling back into the list.
    void drop_cells();
    // The entry a choice may take: an enabled entry of an item whose value may change (a
    // locked or read-only list shows its value's row again instead).
    CellItem *choosable_cell(int32_t index);
    // The cell of the cell list with that name, and its index (-1 when gone).
    CellItem *cell_named(const std::string &name, int32_t *index = nullptr);
    // The cell's task through the page's task road (the page may go meanwhile).
    void run_cell_task(VQSObject cellNode);

    std::unique_ptr<ItemList> cells_;
    QPointer<ListControl> entries_;
    int32_t cellCount_ = 0;
    std::optional<ScreenRect> screen_;
    bool selecting_ = false;
};

class ListBoxItem : public ListItem {
  public:
    using ListItem::ListItem;
    void measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    void layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    bool create_widget() override;
    void detach_widget() override;
    void position_widgets() override;
    void on_value_changed() override;
    void fill_widget() override;
    ListControl *list_widget() const;
    // The label, the acc label, the chosen cell's text and "selected" (or "nothing
    // selected"), and "read only".
    std::string spoken_text();
    std::string list_spoken_text() override { return spoken_text(); }
    // Prints the cells into `box` (form pixels).
    void print(ScalingDC &dc, const QRect &box);
};

class PopupItem : public ListItem {
  public:
    using ListItem::ListItem;
    void measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    int32_t default_justify() override { return 2; }
    bool create_widget() override;
    void detach_widget() override;
    void position_widgets() override;
    void on_value_changed() override;
    void on_label_changed() override;
    // The chosen cell's value when it is of the popup's group, active and a select cell;
    // otherwise (or without a value) the label, or the empty text.
    std::string display_text() override;
    // The popup shows its label in the box, in the body's font.
    std::string popup_label();
    PopupWidget *popup_widget() const;
    bool passes_key_on(const KeyStroke &key) override;
    std::string spoken_text();
    std::string list_spoken_text() override { return spoken_text(); }
    void print(ScalingDC &dc, const QRect &box);
};

class ComboBoxItem : public ListItem, public FieldHost {
  public:
    using ListItem::ListItem;
    ~ComboBoxItem() override;
    void register_item() override;
    void measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    bool can_grow_height() override { return false; }
    bool create_widget() override;
    void detach_widget() override;
    void position_widgets() override;
    void on_value_changed() override;
    void fill_widget() override;
    void refresh() override;
    // A new justification: the edit part's text lies where it now says.
    void on_appearance_changed(int32_t optionCode) override;
    // Locked by a signature: a beep when the edit part holds a text, and nothing written.
    int32_t commit_input() override;
    void commit_typed_input(bool beep, bool onlyWhenLeft = false) override;
    // The edit part is read-only when the item is (a signature's lock included), and shows
    // stars when it is write-only.
    void on_edit_state_changed() override;
    // The `format` option has an entry "date", in any letter case.
    bool has_date_format();
    // Date mode: a date format, a form of 6.1 or later, and no cells to offer.
    bool date_mode();
    ComboButton *button() const;
    ComboField *edit() const { return edit_.data(); }
    std::string spoken_text();
    std::string list_spoken_text() override { return spoken_text(); }
    // A select cell runs its task and its value goes into the edit part; any other cell
    // empties the edit part and then runs its task. The text is committed either way.
    void take_choice(int32_t index, Choice how) override;
    void print(ScalingDC &dc, const QRect &box);

    // ComboOwner
    bool combo_date_mode() override { return date_mode(); }
    void combo_show_date_picker() override;
    // A test answers the picker itself (the date text, or none for a cancelled one).
    std::function<std::optional<std::string>(const std::string &)> datePickerForTest;

    // FieldHost
    bool field_active() override { return is_active(); }
    int32_t field_edit_state(bool withLock) override { return edit_state(withLock); }
    bool field_multi_line() override { return false; }
    bool field_length_limited() override { return false; }
    bool field_fits(const QString &) override { return true; }
    bool field_has_check() override;
    int32_t field_check(const std::string &text, int32_t mode) override { return check_input(text.c_str(), mode); }
    int32_t field_commit() override { return commit_input(); }
    bool field_can_leave() override { return can_leave(); }
    bool field_locked() override { return is_locked(); }
    void field_key(const KeyStroke &key) override { on_key_press(key); }
    void field_notify(int code) override { list_notify(code); }

  private:
    QPointer<ComboField> edit_;
    bool dateFormat_ = false;
};

// The items of these kinds for the item list's factory.
MeasurableItem *make_list_kind_item(ItemList *list, VQSObject node, bool printing);

} // namespace tb::viewer
