// A pane of the page view: a scrolling window that hosts the widgets of its items, paints
// the page's boxes and the labels of its interactive items behind them, and scrolls in
// 16-pixel units. The tool bar pane and the form pane are both this class and differ only
// in their titles.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

#include <deque>
#include <unordered_map>
#include <vector>

#include <memory>

#include "items/items.h"
#include "page/pane_geometry.h"

class QAccessibleInterface;
class QMouseEvent;

namespace tb::viewer {

class Pane;

// What a pane asks of the view that owns it.
class PaneOwner {
  public:
    virtual ~PaneOwner() = default;
    virtual int32_t zoom() const = 0;
    virtual bool preference(uint32_t id) const = 0;
    virtual MeasurableItem *find_item_for_node(VQSObject node) const = 0;
    virtual MeasurableItem *find_item_by_reference(const std::string &reference) const = 0;
    virtual void set_status(const QString &text) = 0;
    virtual VisibleItem *item_for_control_id(int32_t id) const = 0;
    // The next control id the view hands out.
    virtual int32_t next_control_id() const = 0;
    // The one place that moves the logical focus (null: no item).
    virtual void set_focus_item(VisibleItem *item) = 0;
    // The pane received the keyboard focus.
    virtual void set_focus_pane(Pane *pane) = 0;
    // The keyboard focus came back to the widget of the item that holds the logical focus:
    // its texts are shown again (they were hidden while the keyboard was elsewhere, or
    // changed since, as after a refused Tab).
    virtual void show_focus_item_texts() {}
    virtual Pane *focus_pane() const = 0;
    // The item under the mouse (null over the pane itself, or outside the view).
    virtual void set_mouse_over_item(VisibleItem *item, Pane *pane) = 0;
    // The document has a close request pending: no scrolling or focus work.
    virtual bool close_pending() const { return false; }
};

// The small square that marks the focused item (6 pixels at zoom 100).
class FocusIndicator : public QWidget {
  public:
    FocusIndicator(QWidget *parent, PaneOwner *view);
    bool was_shown() const { return shown_; }
    void set_shown() { shown_ = true; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    PaneOwner *view_;
    bool shown_ = false;
};

// The notifications widgets send their pane with their control id.
namespace notification {
inline constexpr int kTextChanged = 0x300, kTab = 102, kBackTab = 103, kEntered = 104, kFocused = 105,
                     kFocusThis = 106, kFocusThisToo = 107;
}

class Pane : public QAbstractScrollArea, public PaneSurface {
    Q_OBJECT
  public:
    // While a page is built, sized and zoomed the panes are placed several times over:
    // between hold_placing(true) and hold_placing(false) the widgets are placed once, at
    // the end, where the last placing asked for puts them.
    void hold_placing(bool hold);

    Pane(QWidget *parent, PaneOwner *view, bool toolbar);
    ~Pane() override;

    QString pane_title() const { return toolbar_ ? "Toolbar Pane" : "Form Pane"; }
    bool is_toolbar() const { return toolbar_; }
    VQSObject owner_node() const { return owner_; }

    // The form, the page and the node whose bgcolor colours the pane; the pane shows when
    // it has any of them.
    void set_nodes(VQSObject form, VQSObject page, VQSObject owner);
    // Forgets the page: nodes, items and boxes.
    void clear_pane();
    // Takes the list (a list without items is dropped).
    void set_item_list(ItemList *list);
    void set_box_list(BoxItemList *list);
    ItemList *items() const { return items_.get(); }
    BoxItemList *boxes() const { return boxes_.get(); }
    bool has_items() const { return items_ != nullptr; }
    // 0x00BBGGRR.
    uint32_t background_colour() const;

    void compute_content_extent();
    int32_t content_width() const { return contentWidth_; }
    int32_t content_height() const { return contentHeight_; }
    // Places the pane (when move) and sets the scroll ranges for its content at the zoom.
    void set_pane_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool move);
    void scroll_to(int32_t horizontal, int32_t vertical);
    int32_t horizontal_position() const;
    int32_t vertical_position() const;
    int32_t horizontal_max() const { return hMax_; }
    int32_t vertical_max() const { return vMax_; }

    // Lays every item out again and moves the widgets whose boxes changed.
    void relayout_items();
    // Scrolls to the origin and moves every widget to the zoom.
    void apply_zoom(bool rezoom, bool keepScroll);
    // Scrolls so that the item shows (the current item without one).
    void ensure_visible(VisibleItem *item);
    // The item becomes the current item; with scroll, showing it is posted.
    void set_current_item(VisibleItem *item, bool scroll = false);
    // The current item is left: it is marked visited.
    void leave_current_item();
    // The first item from `from` on (from the start without one) in list order that can
    // take the focus: interactive, of a focusable type, active and visible. None when
    // `from` is not in the list.
    VisibleItem *first_focusable(VisibleItem *from);
    // The focus indicator at the top left of an item (out of sight at (-25, -25) with the
    // preference off), or at a point in pixels at zoom 100 (negative: out of sight).
    void show_focus_indicator_at(VisibleItem *item);
    void move_focus_indicator(int32_t x, int32_t y);
    const FocusIndicator *focus_indicator() const { return indicator_; }
    // The item whose widget lies at a point of the surface (the last made on top), or null.
    VisibleItem *item_at(const QPoint &point) const;
    VisibleItem *current_item() const override { return current_; }
    void forget_item(VisibleItem *item);
    // The tab order from an item (its next or previous options, else page order).
    VisibleItem *next_in_tab_order(VisibleItem *start, bool forwards);
    // A widget's notification with its control id: true when the pane handled it (ids of
    // the view's widgets whose item is gone, or sent by another window, are swallowed);
    // false for the default handling.
    bool on_command(int32_t id, int code, QWidget *sender) override;
    // Focuses the item after (or before) one in the tab order when it has a widget.
    void focus_next(VisibleItem *item, bool forwards);
    // Moves the focus a screen up or down to the nearest item that can take it (the scroll
    // bar's focus codes 9 and 10; Alt+Page Up and Alt+Page Down).
    void focus_screen(bool down);
    // Chains the radio buttons of each group and keeps one of them on.
    void link_radio_groups();
    // Writes every item's place as absolute and extent entries (the absoluteconvert preference).
    void convert_layout_to_absolute();
    // The view's setup is over: the pane scrolls items into view from now on.
    void end_building() { building_ = false; }
    void activate_pane();
    void deactivate_pane();

    // PaneSurface
    QWidget *surface() override { return viewport(); }
    int32_t scroll_x() const override { return horizontal_position() * kScrollUnit; }
    int32_t scroll_y() const override { return vertical_position() * kScrollUnit; }
    void invalidate(const QRect &rect) override;
    void face_changed(VisibleItem *item) override;
    void painted_changed(VisibleItem *) override { paintIndex_.stale = true; }
    // From the paint index, which knows the items that have a widget in the list's order:
    // a field's editor made at a Tab or a click finds its place without a walk.
    Neighbours widgets_around(VisibleItem *item) override;

    // The items shown by faces, in the list's order (what a screen reader finds on the
    // surface beside its widgets).
    const std::vector<VisibleItem *> &faced_items();
    // The accessible interface of an item's face (made once and kept while the face lives).
    QAccessibleInterface *face_accessible(VisibleItem *item);

    // Paints the pane's background and boxes (also used to render a page off screen).
    void paint_content(QPainter &painter, const QRect &area);

  protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    // The mouse event handed to the editor made for a face that was pressed (the rest of
    // its click): true when it was.
    bool hand_mouse_on(QMouseEvent *event);
    void forget_face_accessible(VisibleItem *item);
    // The focus left the item: it is the last left, and the one left kKeptLeftWidgets items
    // before gives its widget back (see VisibleItem::give_back_widget).
    void focus_left(VisibleItem *item);
    // The surface is read by screen readers with a child for each face (once a process).
    static void install_accessibility();
    // The items whose labels or faces meet a rectangle of the content (zoomed pixels, the
    // scroll offset not taken off), in the list's order.
    const std::vector<VisibleItem *> &painted_items_in(const QRect &content);
    // Makes the index again when it is stale.
    void refresh_paint_index() const;
    // What the index records of an item: the part of the content its label and face cover
    // (empty when neither shows), and whether it has a widget.
    QRect painted_rect(VisibleItem *item) const;
    // An item's face gave way to its editor or came back in the editor's place: the index
    // keeps the item where it is and only follows whether it has a widget. False when the
    // index must be made again (the item covers another part of the content now).
    bool keep_in_paint_index(VisibleItem *item);
    void apply_ranges(const ScrollRanges &ranges);
    void position_all_widgets();
    // Whether every widget stands where a placing pass would put it now: the last whole
    // pass was made at the present scroll offset and zoom, and the host's appearance
    // generation (what the form says of the items' look, visibility and borders) has not
    // moved since. A new sizing of the pane then places nothing again.
    bool placed_for_now() const;

    PaneOwner *view_;
    bool toolbar_;
    VQSObject form_ = nullptr, page_ = nullptr, owner_ = nullptr;
    std::unique_ptr<ItemList> items_;
    std::unique_ptr<BoxItemList> boxes_;
    int32_t contentWidth_ = 0, contentHeight_ = 0;
    int32_t hMax_ = 0, vMax_ = 0;
    bool building_ = true;
    bool relayoutRunning_ = false;
    bool placingHeld_ = false, placingAsked_ = false;
    // The scroll offset (pixels) the widgets on the surface stand at.
    QPoint placedAt_;
    // What the last whole placing pass was made for (generation 0: nothing, place again).
    struct Placing {
        QPoint at;
        int32_t zoom = 0;
        uint64_t generation = 0;
    };
    Placing placed_;
    VisibleItem *current_ = nullptr;
    VisibleItem *lastShown_ = nullptr;
    VisibleItem *pendingShow_ = nullptr;
    FocusIndicator *indicator_ = nullptr;
    QPoint lastMouse_{-1, -1};
    int32_t wheelPending_ = 0; // a wheel's turn short of a notch
    // The editor's viewport that takes the rest of a click begun on a face.
    QPointer<QWidget> mouseTarget_;
    std::vector<VisibleItem *> facedItems_;
    bool facedItemsStale_ = true;
    std::unordered_map<VisibleItem *, unsigned> faceAccessibles_;
    // Where the labels and faces lie, so that a paint (a scroll step) or the mouse finds the
    // few in view without a walk over every item: the items with a label, face or widget, in
    // the list's order; for each band of the content's height the places in that order of
    // the labels and faces that reach into it; and the places of the items with a widget.
    // Made again when next needed once a label or face moved, came or went, or a widget was
    // made; kept when a face only gave way to its editor or came back in its place (the
    // bands then may name an item whose face is gone: it paints no face, and the mouse
    // finds its editor there). Each item's place in the order, and the part of the content
    // it was banded for, are kept beside.
    struct PaintIndex {
        bool stale = true;
        std::vector<VisibleItem *> items;
        std::vector<QRect> banded;
        std::unordered_map<const VisibleItem *, uint32_t> places;
        std::vector<std::vector<uint32_t>> bands;
        std::vector<uint32_t> widgetItems;
        std::vector<uint32_t> found;
        std::vector<VisibleItem *> result;
    };
    static constexpr int32_t kPaintBand = 256; // content pixels a band
    mutable PaintIndex paintIndex_;
    static constexpr size_t kKeptLeftWidgets = 32;
    std::deque<VisibleItem *> leftItems_;
};

} // namespace tb::viewer
