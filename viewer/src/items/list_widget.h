// The list widget: the painted list of a list item and of a popup's or combo box's drop-down.
// It holds one cell record per entry (the cell item, its sizes at 100 % and at the zoom),
// draws each entry itself (the selected one inverted, disabled ones grey), moves the
// selection with the keys and reports a choice; it prints through the scaled context and
// speaks to screen readers as a list.
#pragma once

#include <QAccessibleWidget>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "items/key_protocol.h"
#include "viewerkit/fonts.h"

namespace tb::viewer {

class ScalingDC;
struct PrintPlacement;

// One entry of a list as its cell item answers for it.
class CellSource {
  public:
    virtual ~CellSource() = default;
    // The label, else the value, else the empty text.
    virtual std::string cell_display_text() = 0;
    virtual bool cell_active() = 0;
    virtual std::string cell_name() = 0;
    // The cell's measured box at 100 %.
    virtual int32_t cell_width() = 0;
    virtual int32_t cell_height() = 0;
};

// What a list widget asks of the item that owns it.
class ListOwner {
  public:
    virtual ~ListOwner() = default;
    virtual bool list_active() = 0;
    // A list item's own list draws in the item's colours; a drop-down draws black on white.
    virtual bool list_own_colours() = 0;
    virtual QColor list_font_colour() = 0;
    virtual QColor list_bg_colour() = 0;
    virtual QFont list_font() = 0;
    virtual int32_t list_zoom() { return 100; }
    // A key the list did not consume.
    virtual void list_key(const KeyStroke &key) = 0;
    // 1 the selection moved, 2 an entry was chosen (Enter, Space, a double click), 102
    // Tab, 103 Shift+Tab, 104 key activity, 105 focus gained.
    virtual void list_notify(int code) = 0;
    // What a screen reader is told of the list, and the list's name.
    virtual std::string list_spoken_text() { return {}; }
    virtual std::string list_name() { return {}; }
};

// An entry: its cell item, its box at 100 % within the list and its zoomed size.
struct Cell {
    CellSource *item = nullptr;
    int32_t zoomedWidth = 0, zoomedHeight = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class ListControl : public QWidget {
    Q_OBJECT
  public:
    // `bodyWidth` the owner's body width at 100 % (entries are 6 narrower).
    ListControl(QWidget *parent, ListOwner *owner, int32_t bodyWidth);
    void detach() { owner_ = nullptr; }
    ListOwner *owner() const { return owner_; }

    // Appends an entry: 0, or -1 (an error registered) when the records cannot grow.
    int32_t add_cell(CellSource *cell);
    // The entry of the cell shows its new text (value or label changed), or is repainted.
    int32_t update_cell(CellSource *cell, int32_t optionCode);
    void remove_cell(CellSource *cell);
    void clear_cells();
    int32_t count() const { return count_; }
    // The records held: 4 at first, doubling whenever they are full.
    int32_t capacity() const { return capacity_; }
    const Cell &cell(int32_t index) const { return cells_[static_cast<size_t>(index)]; }
    int32_t index_of(CellSource *cell) const;
    // The cell item is active, the owner is active and the widget is enabled.
    bool is_cell_enabled(int32_t index) const;
    // Entries x the first entry's zoomed height + 6 (6 when empty); the widest entry at
    // the zoom + 6.
    int32_t list_height() const;
    int32_t list_width() const;
    int32_t widest() const { return widest_; }
    // -1 for none; answers the previous selection.
    int32_t select(int32_t index);
    int32_t selection() const { return selected_; }
    int32_t top_index() const { return top_; }
    void set_top_index(int32_t index);
    // Every entry takes its zoomed size.
    void apply_zoom(int32_t zoom);
    int32_t entry_height() const;
    // Draws one entry at 100 % within `area` (the inverted selection, grey when disabled).
    void draw_cell(QPainter &painter, int32_t index, const QRect &area, bool focusRect) const;

    // One printed list: the cells' texts and names, which one the value names, whether the
    // list and each cell are active, and the font's line height and widest text.
    struct PrintedCell {
        std::u16string text;
        std::string name;
        bool active = true;
    };
    struct PrintJob {
        QRect box;  // form pixels
        std::vector<PrintedCell> cells;
        std::string value;
        bool active = true;
        const FontEntry *font = nullptr;
        int32_t lineHeight = 0, widestText = 0, bodyWidth = 0;
        uint32_t fontColour = 0;
        int32_t overlap = 0, headerHeight = 0, pageTop = 0;
        bool laterRow = false;
    };
    // Prints the cells one per step, the chosen one inverted (black, grey when inactive,
    // under white text), with printed scroll bars when the cells do not fit.
    static void print(ScalingDC &dc, const PrintJob &job);

  Q_SIGNALS:
    // The owner of a drop-down: Escape, Tab or a choice in the open list.
    void drop_key(int key, bool chosen);

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    int32_t entry_at(int y) const;
    void ensure_visible(int32_t index);

    ListOwner *owner_;
    int32_t bodyWidth_;
    std::vector<Cell> cells_;
    int32_t count_ = 0, capacity_ = 0, widest_ = 0;
    int32_t selected_ = -1, top_ = 0;
    int32_t zoom_ = 100;
    bool buttonDown_ = false;

  public:
    // Set while the list is a drop-down: keys and clicks close it instead of moving on.
    bool dropDown = false;
};

// The screen reader's view of a list: role list, its entries as children, the focused state.
class ListAccessible : public QAccessibleWidget {
  public:
    explicit ListAccessible(QWidget *widget);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
};

// Installs the accessibility factory of the list, popup and combo widgets (once).
void install_list_accessibility();

} // namespace tb::viewer
