// The item objects of a shown page: one per XFDL item, in a class tree over three shared
// levels (the bond to the form node, geometry and fonts, windows and colours), with the
// list of a pane that creates, lays out and owns them. Boxes are painted by their pane;
// labels and lines have painted widgets of their own.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "images/form_image.h"
#include "items/key_protocol.h"
#include "items/placement.h"
#include "page/keyed_list.h"
#include "page/pane_geometry.h"
#include "tamberly/vqs_object.h"
#include "viewerkit/colours.h"
#include "viewerkit/fonts.h"

namespace tb::viewer {

class FieldFace;
class ItemList;
class VisibleItem;

// Viewer preferences the items read, by their bundle ids.
namespace pref {
inline constexpr uint32_t kDisplayBoundingBoxes = 7262, kAbsoluteConvert = 7273, kFocusIndicator = 7806,
                          kUseSystemColors = 8255;
}

// What the items ask of the page view that shows them.
class PageHost {
  public:
    virtual ~PageHost() = default;
    virtual int32_t zoom() const = 0;
    virtual int32_t assign_control_id(VisibleItem *item) = 0;
    virtual void release_control_ids(VisibleItem *item) = 0;
    virtual uint32_t error_colour() const = 0;
    virtual uint32_t mandatory_colour() const = 0;
    virtual FormPalette *palette() = 0;
    virtual bool preference(uint32_t id) const = 0;
    // Whether the document lets its values be changed.
    virtual bool modifiable() const { return true; }
    // The item is going: forget every pointer to it.
    virtual void item_destroyed(VisibleItem *item) = 0;
    // Input reached the form: the page follows the form's changes (nothing by default).
    virtual void apply_form_changes() {}
    // A value typed into the page changed the document.
    virtual void mark_modified() {}
    // The fields' edit clock (FieldWidget::edit_clock) when the document last took the
    // form's values to save or send them: the change pass that follows clears the mark of
    // typed text only of a field whose last edit is not newer, so a key that reached a
    // field after that is kept for the next save. By default every mark may be cleared.
    virtual uint64_t values_taken_at() const { return UINT64_MAX; }
    // The item (or, with null, nothing) becomes the page's focus item.
    virtual void set_focus_item(VisibleItem *) {}
    // A number that changes whenever what the form says about the look of its items may
    // have changed (a change pass, an option change, the error colours). Items keep what
    // they read of their look while it stays the same; 0 means keep nothing.
    virtual uint64_t appearance_generation() const { return 0; }
    // The item whose widget is held down (a pressed button), or null: layout and rebuild
    // work waits while it stays pressed. Widgets set and clear it as they are pressed and
    // released.
    virtual void set_pressed_item(VisibleItem *) {}
    virtual VisibleItem *pressed_item() const { return nullptr; }
    // An item writes its own `activated`: the change pass is held back meanwhile, then runs
    // for that one change (option code and text).
    virtual void hold_change_pass(bool) {}
    virtual void apply_item_change(VQSObject, int32_t, const char *) { apply_form_changes(); }
    // The one road of the tasks of buttons, cells and actions: the item's node and task
    // type; a result above 0 asks the document to close. Nothing runs until the document
    // gives the tasks their work.
    virtual int32_t run_task(VQSObject, int32_t) { return 0; }
};

// The window the widgets of a list live in, with its scroll offsets in pixels.
class PaneSurface {
  public:
    virtual ~PaneSurface() = default;
    virtual QWidget *surface() = 0;
    virtual int32_t scroll_x() const = 0;
    virtual int32_t scroll_y() const = 0;
    // Repaints a rectangle of the surface (surface coordinates).
    virtual void invalidate(const QRect &rect) = 0;
    // A widget's notification with its control id (Tab, Shift+Tab, key activity, focus
    // gained): true when handled.
    virtual bool on_command(int32_t, int, QWidget *) { return false; }
    // An item's face (painted by the pane in the place of a widget) was made, moved, or gave
    // way to the item's widget.
    virtual void face_changed(VisibleItem *) {}
    // An item's label moved, showed or hid (what the pane paints of it changed place), or
    // its widget was made.
    virtual void painted_changed(VisibleItem *) {}
    // The item the pane's focus is on (or would return to), or null.
    virtual VisibleItem *current_item() const { return nullptr; }
    // Where a widget made for an item goes among the surface's widgets, in the page's order:
    // the focusable widget of the nearest item before it and the widget of the nearest item
    // after it (null where there is none). The pane answers from what it knows of its
    // widgets; without one the item list is walked.
    struct Neighbours {
        QWidget *before = nullptr, *after = nullptr;
    };
    virtual Neighbours widgets_around(VisibleItem *item);
};

// The same from a walk of the item's list: its cost grows with the item's place in it.
PaneSurface::Neighbours widgets_around_in_list(VisibleItem *item);

class Item {
  public:
    explicit Item(VQSObject node) : node_(node) {}
    virtual ~Item() = default;
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;

    // True unless the active option reads "off" (its node is looked up once and kept).
    virtual bool is_active();
    // An option node of the item was created or changed: the item keeps the nodes it reads
    // often (the page view passes every such node before the option's change handler).
    virtual void set_option_node(VQSObject option);
    VQSObject node() const { return node_; }
    VQSObject page_node() const;
    VQSObject form_node() const;
    int32_t type() const;
    uint32_t form_version() const;
    bool form_version_at_least(uint32_t version) const;
    std::string name() const;

  protected:
    VQSObject node_;
    VQSObject activeNode_ = nullptr;
    bool activeLooked_ = false;
};

class MeasurableItem : public Item {
  public:
    MeasurableItem(ItemList *list, VQSObject node) : Item(node), list_(list) {}

    virtual void padding(int32_t &dx, int32_t &dy, bool hasImage);
    virtual void default_size(int32_t &chars, int32_t &lines);
    virtual std::optional<std::string> measure_text() { return std::nullopt; }
    virtual std::optional<std::string> measure_label() { return label(); }
    virtual void image_size(int32_t &width, int32_t &height) { width = height = 0; }
    virtual void measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight);
    virtual void register_item();
    virtual void layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight);
    virtual bool omits_external_leading() { return false; }
    // The page's global item and the form's (global.global), whose options every item
    // falls back on: looked up once while the list builds its items, else each time.
    VQSObject page_global() const;
    VQSObject form_global() const;
    virtual int32_t line_spacing() { return 0; }
    virtual bool can_grow_height() { return true; }
    // The height in pixels, or in lines of the value font (-1 without one).
    virtual int32_t height_in(bool pixels);
    virtual int32_t width_in(bool pixels);
    virtual ~MeasurableItem();
    void set_option_node(VQSObject option) override;
    // The value, label, fontinfo and labelfontinfo change handlers.
    virtual void on_value_changed() {}
    virtual void on_label_changed() {}
    virtual void on_font_changed() { read_font(false); }
    virtual void on_label_font_changed() { read_font(true); }
    virtual int32_t default_justify() { return 1; }
    // Whether a change of the option (by its code) moves items: decided on the placement of
    // the last layout.
    bool needs_relayout(int32_t optionCode);

    // The literal of `value` (null when the type has none; empty without a node).
    std::optional<std::string> value();
    // The literal of `label` (null when the type has none; empty without a node).
    std::optional<std::string> label();
    // 1 left, 2 center, 3 right.
    int32_t justify();
    // The justification as an alignment across the item's box.
    Qt::Alignment alignment();
    // The option literals of the `size` entries.
    void size_literals(std::string &chars, std::string &lines);
    // The kept option nodes (looked up once; the value node only once found).
    VQSObject value_node();
    VQSObject label_node();
    VQSObject linespacing_node();
    VQSObject justify_node();
    // The item's `linespacing` (0 where the type or the form's version has none, or its
    // literal is no number), and its `labelborderwidth` (0 without one), read by
    // option_number.
    int32_t line_spacing_option();
    int32_t label_border_width();

    const Box &item_box() const { return item_; }
    const Box &label_box() const { return labelBox_; }
    const Box &body_box() const { return body_; }
    const Placement &placement() const { return placement_; }
    FontEntry *value_font() const { return font_; }
    FontEntry *label_font() const { return labelFont_; }
    ItemList *list() const { return list_; }
    // Loads a font option (fontinfo or labelfontinfo) from the item, its page or its form.
    void read_font(bool labelFont);

  protected:
    ItemList *list_;
    Box item_, labelBox_, body_;
    FontEntry *font_ = nullptr, *labelFont_ = nullptr;
    Placement placement_;
    VQSObject valueNode_ = nullptr, labelNode_ = nullptr, lineSpacingNode_ = nullptr, justifyNode_ = nullptr;
    bool labelLooked_ = false, lineSpacingLooked_ = false, justifyLooked_ = false;
};

class VisibleItem : public MeasurableItem {
  public:
    VisibleItem(ItemList *list, VQSObject node, bool printing) : MeasurableItem(list, node), printing_(printing) {}
    ~VisibleItem() override;

    virtual Colour bg_colour();
    virtual Colour font_colour();
    virtual Colour default_bg_colour();
    virtual Colour default_font_colour();
    // A text widget of the item takes the item's font colour as its text and its background
    // colour (white when none) as its base: options, computes, the error and mandatory
    // colours of a value that fails its format, grey text of an inactive item.
    void apply_text_colours(QWidget *w);
    // Whether the item's widget took its colours last with the value's format result as it
    // is now (and, for a value that fails, its emptiness and the page's error and mandatory
    // colours as they are now). A change pass's format results repaint only the items for
    // which this is false: every other change of their look comes in the pass's own list.
    // False unless the item's widget took its colours since it was made.
    virtual bool format_look_current();
    virtual bool has_border();
    virtual bool create_widget() { return false; }
    // Places the label over the zoomed label box (nothing without one): the areas it
    // leaves and takes are repainted when its place or visibility changed.
    void position_label();
    virtual void position_widgets();
    virtual void detach_widget() {}
    virtual void invalidate_area();
    virtual void register_colours();
    void register_item() override;

    // Creates the widget (and the bounding box when the preference asks for it).
    void create_windows();
    bool is_visible();
    Colour label_bg_colour();
    Colour label_font_colour();
    bool has_label_border();
    QWidget *widget() const { return widget_; }
    // The face the pane paints in the place of the item's widget until one is needed
    // (fields; null for the others and once the widget is made).
    virtual FieldFace *face() const { return nullptr; }
    // The widget that takes the keyboard focus for the item: its widget, made now for an
    // item shown by its face. Null when it has none.
    virtual QWidget *focus_widget() { return widget_; }
    // Paints the item's face (nothing without one) where it meets `area` (surface
    // coordinates).
    virtual void paint_face(QPainter &painter, const QRect &area) {
        (void)painter;
        (void)area;
    }
    // Whether the item shows a widget or a face: what the pane gives the focus, keeps in
    // view and finds under the mouse.
    bool has_window() const { return widget_ || face(); }
    // The place of that widget or face on the pane's surface, and whether it shows.
    QRect window_rect() const;
    bool window_shown() const;
    int32_t control_id() const { return controlId_; }
    bool printing() const { return printing_; }
    PageHost *host() const;
    PaneSurface *pane() const;
    // Raises the accessibility focus event of the widget.
    void notify_focus_event();
    // The visited flag: set once the user has left the item (its format error shows from then).
    bool visited() const { return visited_; }
    // A check counted the item: its format error shows from now on.
    void mark_visited() { visited_ = true; }
    // Leaving the item: what was typed into its widget goes into the form (with a beep when
    // it fails its check), and an item with a widget is marked visited.
    void validate_on_leave();
    // The item's widget, made for a face when the focus came, may give way to the face
    // again (the focus left the item a while ago): a field does once the events waiting
    // have run, when its face shows it alike.
    virtual void give_back_widget() {}
    // Text typed into the widget and not yet taken goes into the form (nothing for items
    // that take their input as it is made): a focus that moves on, a page that goes, and
    // every command that reads the form take it first. With onlyWhenLeft nothing is taken
    // while the widget keeps the keyboard focus (the page's focus moved, the user's not).
    virtual void commit_typed_input(bool beep, bool onlyWhenLeft = false) {
        (void)beep;
        (void)onlyWhenLeft;
    }
    // A signature covers the item and its value must not change.
    bool is_locked() const;
    // A signature covers the item.
    bool is_signed() const;
    // The texts shown for the item (absent when there is none): the message of a value that
    // fails its format, the value of the active item that `help` names, and the note of a
    // signed item.
    virtual std::optional<std::string> error_message();
    // The text caret within the widget, for items that edit text (none here).
    virtual std::optional<TextCaret> caret() const { return std::nullopt; }
    // The height of the item's label as placed (0 without one).
    virtual int32_t label_height() const { return label_ ? label_->placed.height() : 0; }
    // Whether the item has a label the pane paints (an interactive item's non-empty label).
    bool has_label() const { return label_.has_value(); }
    // The label's text, and its place on the pane's surface (empty without a label).
    QString label_text() const { return label_ ? label_->text : QString(); }
    QRect label_rect() const;
    // Whether the label shows (it has one and the item is visible).
    bool label_shown() const { return label_ && label_->shown; }
    // Paints the label (when it shows and meets `area`, in surface coordinates) at its place
    // on the pane's surface, zoomed with the page.
    void paint_label(QPainter &painter, const QRect &area);
    std::optional<std::string> help_text();
    std::optional<std::string> signature_note();
    // What a screen reader names the item: its acc label when the form gives one, otherwise
    // its label (empty without either).
    virtual std::string accessible_name();
    // What the item tells a screen reader of itself (its label, acc label, kind and value
    // or state); empty for items that tell nothing.
    virtual std::string spoken() { return {}; }
    // The item's widget carries the accessible name (nothing without a widget).
    void name_widget();
    // The description a screen reader is given: with `spoken` the spoken text, then the
    // texts asked for, each that is not empty after a blank.
    std::string build_description(bool spoken, bool error, bool help, bool signature);
    // Repaints the item: its widget, or its area of the pane.
    virtual void refresh();
    // An option that changes how the item shows (visible, colours, borders, active, justify,
    // line spacing, thickness): shown or hidden, or repainted.
    virtual void on_appearance_changed(int32_t optionCode);
    // The item's widget is held down (a button pressed).
    virtual bool is_pressed() { return false; }

  protected:
    // What of the value's format the background colour was last made from: the result, and
    // for a failing one the value's emptiness and the colour taken.
    struct FormatLook {
        bool failing = false;
        uint32_t colour = 0;
        bool operator==(const FormatLook &) const = default;
    };
    // The value's format as it is now (none for a type without a value or when printing).
    std::optional<FormatLook> format_look_now(VQSObject value);
    // The colour of an option of the item, parsed over the default (the default when the
    // option is not valid for the type or absent).
    Colour option_colour(const char *option, int32_t code, Colour defaults);
    Colour global_colour(const char *option, int32_t code, Colour defaults);
    int32_t take_control_id();
    // A palette whose text and base colours are the item's (as apply_text_colours gives a
    // widget); lastFormatLook_ is the format look they were made with.
    QPalette text_palette(const QPalette &from);

    int32_t controlId_ = -1;
    // The label above an interactive item: painted by the pane, not a widget of its own,
    // so that a page's cost follows the widgets that take input. Its place is kept zoomed
    // in content coordinates (the pane's scroll offset taken off when it paints).
    struct PaintedLabel {
        QString text;
        QRect placed;
        bool shown = false;
    };
    // Repaints the label's area on the pane (nothing when it does not show).
    void invalidate_label();

    QPointer<QWidget> widget_;
    std::optional<PaintedLabel> label_;
    QPointer<QWidget> borderBox_;
    bool printing_;
    bool visited_ = false;
    // The format look bg_colour() read last, and the widget that took colours made with it.
    std::optional<FormatLook> lastFormatLook_;
    QPointer<QWidget> formatLookWidget_;
    std::optional<FormatLook> formatLookShown_;
};

class InteractiveItem : public VisibleItem {
  public:
    using VisibleItem::VisibleItem;
    ~InteractiveItem() override;
    Colour font_colour() override;
    // The label is kept when there was none, and shows the new text.
    void on_label_changed() override;

    // Input and keys (interactive.cpp).
    // A key the widget did not consume: written into the item's `keypress`; unless a
    // compute consumed it there and the item keeps it, into the page's and the form's;
    // then the change pass runs.
    void on_key_press(const KeyStroke &key);
    // Whether a key the item's own `keypress` left goes on to the page (all in the base).
    virtual bool passes_key_on(const KeyStroke &key);
    // The widget's input goes into the form; 0, or the format result of the value.
    virtual int32_t commit_input();
    // Writes the value (and, for rich text, the rtf) unless the item may not be written:
    // -1 then; otherwise the value's format result (0 when it passes).
    virtual int32_t set_value_text(const std::string &text, const std::optional<std::string> &rtf);
    virtual void write_value(VQSObject valueNode, const std::string &text, const std::optional<std::string> &rtf);
    // Checks a text while the user types (mode not 0) or on leaving (mode 0): 0 accepts,
    // -1 no check for the mode, -100 no text; other results are the check's.
    virtual int32_t check_input(const char *text, int32_t mode);
    // Whether the focus may leave the item with its present value.
    bool can_leave();
    // 1 read-only, 2 write-only, 0 read-write; with the lock flag a signed and locked
    // item reads as read-only.
    int32_t edit_state(bool withLock);
    // The edit state or a signature's lock changed: the widget takes typing or refuses it
    // (nothing for items without a text control).
    virtual void on_edit_state_changed() {}
    // Forms of 6.0 and later whose `texttype` is "text/rtf".
    bool is_rich_text();
    // The stored rich text of the item (empty without one).
    std::string stored_rtf();
    // Makes the item (or, with clear, nothing) the page's focus item.
    void request_focus(bool clear);
    // The label above the item, over the label box, painted by the pane: kept when the
    // label is not empty (nothing to keep is no failure); false without a pane.
    bool create_label();
    // The label changed: it is kept when there was none yet, and shows the new text.
    void update_label();

  protected:
    VQSObject cachedValue_ = nullptr;
};

class BoxItem : public InteractiveItem {
  public:
    using InteractiveItem::InteractiveItem;
    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 6; }
    Colour default_bg_colour() override;
    // The box's own colour options lead its background chain.
    Colour bg_colour() override { return default_bg_colour(); }
    bool create_widget() override { return true; }
    void position_widgets() override { invalidate_area(); }
    // Paints the box on its pane at the zoom (the painter is in content pixels at the zoom
    // less the scroll offsets).
    void draw(QPainter &painter, int32_t zoom, int32_t scrollX, int32_t scrollY);

  private:
    // The screen's colour, kept while the host's appearance generation stays the same (a
    // computed bgcolor is read again after the change pass that changed it).
    std::optional<Colour> defaultBg_;
    uint64_t defaultBgGeneration_ = 0;
};

class LabelItem : public VisibleItem {
  public:
    using VisibleItem::VisibleItem;
    ~LabelItem() override;
    void padding(int32_t &dx, int32_t &dy, bool hasImage) override { dx = dy = hasImage ? 5 : 6; }
    void image_size(int32_t &width, int32_t &height) override;
    void register_item() override;
    // The decoded picture of the label's image, or null.
    const FormImage *image() const { return image_.get(); }
    std::optional<std::string> measure_text() override { return value(); }
    int32_t line_spacing() override;
    Colour font_colour() override;
    Colour default_bg_colour() override;
    bool has_border() override;
    bool create_widget() override;
    void detach_widget() override;
    // The widget takes the new value as its text and repaints.
    void on_value_changed() override;
    // Reads the picture of the image option again.
    void load_image();
    // The colours and border the widget paints with, read from the form again only when
    // the host's appearance generation moved since the last read.
    struct Look {
        Colour bg, font;
        bool border = false;
    };
    const Look &look();

  private:
    std::unique_ptr<FormImage> image_;
    Look look_;
    uint64_t lookGeneration_ = 0;
};

class LineItem : public VisibleItem {
  public:
    using VisibleItem::VisibleItem;
    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 6; }
    void measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    void default_size(int32_t &chars, int32_t &lines) override { line_default_size(chars, lines); }
    bool has_border() override;
    bool create_widget() override;
    void register_colours() override;
};

// Items of the kinds that take their full behaviour later: measured and placed by the
// shared rules, so that the items after them go where the form puts them; no widget.
class PlacedItem : public InteractiveItem {
  public:
    using InteractiveItem::InteractiveItem;
    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 6; }
    std::optional<std::string> measure_text() override { return value(); }
    // No widget until the kind is built: nothing failed.
    bool create_widget() override { return true; }
};

// The items of a pane keyed by name, in page order.
class ItemList : public KeyedList<MeasurableItem> {
  public:
    ItemList(FontList *fonts, PaneSurface *pane, PageHost *host) : fonts_(fonts), pane_(pane), host_(host) {}

    MeasurableItem *create_item(VQSObject node, bool forPrinting);
    // The item this list holds for `node` itself: found by the node's name and kept only
    // when it is that node's (another page's item of the same name is not).
    MeasurableItem *item_for_node(VQSObject node);
    void create_items(VQSObject pageNode, bool forPrinting, bool inToolbar, bool createWidgets);
    void layout_items();
    bool add_item(MeasurableItem *item);
    void remove_item(const std::string &name, bool deleteItem);

    FontList *fonts() const { return fonts_; }
    PaneSurface *pane() const { return pane_; }
    PageHost *host() const { return host_; }
    bool has_radio_items() const { return hasRadio_; }
    bool building() const { return building_; }
    // The global item of `owner` (the page's "global", or the form's "global.global"), kept while the list builds its items: every item of a page asks
    // for the same two, and a build runs no compute that could make or remove them.
    VQSObject global_item(VQSObject owner, bool ofForm);
    // The cells of a group (by its name, from this list's page) as the form's group
    // look-up walks them, kept while the host's appearance generation stays `generation`:
    // every change pass forgets them. None with generation 0 (nothing is kept).
    struct CellGroup {
        bool walked = false;
        std::vector<VQSObject> cells;
    };
    CellGroup *cell_group(const std::string &group, uint64_t generation);

  private:
    FontList *fonts_;
    PaneSurface *pane_;
    PageHost *host_;
    bool hasRadio_ = false;
    bool building_ = false;
    std::unordered_map<std::string, CellGroup> cellGroups_;
    uint64_t cellGroupsGeneration_ = 0;
    struct KeptGlobal {
        VQSObject owner = nullptr;
        VQSObject global = nullptr;
    };
    KeptGlobal pageGlobal_, formGlobal_;
};

// The box items of a pane, borrowed from its item list.
class BoxItemList : public KeyedList<MeasurableItem> {
  public:
    ~BoxItemList() { clear(); }
    void build(VQSObject pageNode, bool inToolbar, ItemList &items);
};

// The painted widgets (item_widgets.cpp): made for an item on a pane's surface.
QWidget *make_label_widget(QWidget *parent, LabelItem *item, const std::string &text);
QWidget *make_line_widget(QWidget *parent, LineItem *item);
QWidget *make_border_box(QWidget *parent);
// Draws the label of an interactive item at 100 % within an area: its background (none
// when transparent) and its text in the item's label font and colours.
void draw_item_label(QPainter &painter, VisibleItem *item, const QString &text, const QRect &area);
// The item goes before its widget: the widget forgets it.
void detach_item_widget(QWidget *widget);
// A label's widget shows a new text (nothing for other widgets).
void set_label_widget_text(QWidget *widget, const std::string &text);

// A field item (field_item.cpp).
InteractiveItem *make_field_item(ItemList *list, VQSObject node, bool printing);
// A button item (button_item.cpp).
InteractiveItem *make_button_item(ItemList *list, VQSObject node, bool printing);
// The bytes of the picture an item's `image` option names (empty without one; a failed
// read registers "Error Creating Image").
std::vector<uint8_t> image_option_bytes(VQSObject item);

// A list or popup item (list_items.cpp).
MeasurableItem *make_list_kind_item(ItemList *list, VQSObject node, bool printing);

// True when the item's first itemlocation entry places it within the page's toolbar item.
bool is_toolbar_node(VQSObject node);

// True when a colour option's arguments hold a colour of their own: one the lookup knows
// that does not only parse to the default (255, 255, 254 counts as none).
bool holds_colour(int32_t optionCode, const std::vector<std::string> &arguments, Colour *out);

} // namespace tb::viewer
