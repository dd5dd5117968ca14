// The list widget (see list_widget.h).
#include "items/list_widget.h"
#include "items/tab_keys.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <new>

#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "items/field_widget.h"
#include "items/list_rules.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {
namespace {
constexpr int32_t kLocation = 7020, kMsgOutOfMemory = 7051;
const QColor kGrey(0x80, 0x80, 0x80), kLightGrey(0xC0, 0xC0, 0xC0);
namespace tf = tb::ui::text_flags;
} // namespace

ListControl::ListControl(QWidget *parent, ListOwner *owner, int32_t bodyWidth)
    : QWidget(parent), owner_(owner), bodyWidth_(bodyWidth) {
    // Strong focus lets both Tab and a click give the list the keyboard, which the selection keys
    // depend on.
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    install_list_accessibility();
}

// Geometry is fixed here from the cell's measured box. A null cell gives -1 with no error
// registered.
int32_t ListControl::add_cell(CellSource *cell) {
    if (!cell) return -1;
    // The capacity is counted apart from the vector's own, so it grows 4, 8, 16 whatever the
    // library would choose. Reserving comes before any count changes, so a failed growth leaves
    // the list as it was.
    if (count_ == capacity_) {
        const int32_t grown = capacity_ ? capacity_ * 2 : 4;
        try {
            cells_.reserve(static_cast<size_t>(grown));
        } catch (const std::bad_alloc &) {
            ZERegisterStrErrorEx(nullptr, "src/items/list_widget.cpp", __DATE__ " " __TIME__, __LINE__, 8, 0,
                                 kLocation, kMsgOutOfMemory, "Out of memory");
            return -1;
        }
        capacity_ = grown;
    }
    Cell c;
    c.item = cell;
    const int32_t w = cell->cell_width(), h = cell->cell_height();
    c.left = 0;
    // The box is in list coordinates at 100 % and takes the entries above to be as high as this
    // one: the third entry of height 20 spans 40 to 60.
    c.top = h * count_;
    c.right = bodyWidth_ - kListFrame;
    c.bottom = h * (count_ + 1);
    // Multiplying before dividing keeps the precision of the integers; the rest is cut off, so 33
    // pixels at 150 % give 49.
    c.zoomedWidth = zoom_ * w / 100;
    c.zoomedHeight = zoom_ * h / 100;
    cells_.push_back(c);
    ++count_;
    // The widest width is kept at 100 %; list_width applies the zoom when asked.
    widest_ = std::max(widest_, w);
    update();
    return 0;
}

// Compares the cell pointers, not names or texts, and answers the first match.
int32_t ListControl::index_of(CellSource *cell) const {
    for (int32_t i = 0; i < count_; ++i)
        if (cells_[static_cast<size_t>(i)].item == cell) return i;
    return -1;
}

// The option code plays no part: any change repaints the widget. A cell that is not in the list
// gives -1.
int32_t ListControl::update_cell(CellSource *cell, int32_t) {
    if (index_of(cell) < 0) return -1;
    update(); // the entry's text is read afresh when it is drawn
    return 0;
}

void ListControl::remove_cell(CellSource *cell) {
    const int32_t i = index_of(cell);
    if (i < 0) return;
    cells_.erase(cells_.begin() + i);
    --count_;
    // The entries behind the gap move up by their own height, so the boxes stay adjoining: with
    // 20-pixel entries, removing entry 1 moves entry 2 from 40..60 to 20..40.
    for (int32_t k = i; k < count_; ++k) {
        Cell &c = cells_[static_cast<size_t>(k)];
        const int32_t h = c.bottom - c.top;
        c.top -= h;
        c.bottom -= h;
    }
    // The selection stays with its cell, not its number: with 5 selected, removing 2 leaves 4
    // selected. Removing the selected cell leaves none, and the owner is not notified.
    if (selected_ == i) selected_ = -1;
    else if (selected_ > i) --selected_;
    update();
}

// The capacity is left alone, as clearing a vector keeps its storage; refilling up to that count
// needs no new allocation. The zoom stays as well.
void ListControl::clear_cells() {
    cells_.clear();
    count_ = 0;
    selected_ = -1;
    top_ = 0;
    widest_ = 0;
    update();
}

// An index of -1 answers false, so callers may pass the selection without checking it first. A
// list without an owner counts its owner as active.
bool ListControl::is_cell_enabled(int32_t index) const {
    if (index < 0 || index >= count_) return false;
    return cells_[static_cast<size_t>(index)].item->cell_active() && (!owner_ || owner_->list_active()) &&
           isEnabled();
}

// The first entry stands for all of them. The result is at least 1, for an empty list too.
int32_t ListControl::entry_height() const { return count_ ? std::max(1, cells_[0].zoomedHeight) : 1; }

int32_t ListControl::list_height() const { return count_ ? count_ * cells_[0].zoomedHeight + kListFrame : kListFrame; }

int32_t ListControl::list_width() const { return zoom_ * widest_ / 100 + kListFrame; }

// An index out of range clears the selection instead of being clamped. The owner is not told here;
// the key and mouse handlers send the notification themselves.
int32_t ListControl::select(int32_t index) {
    const int32_t previous = selected_;
    selected_ = index >= 0 && index < count_ ? index : -1;
    if (selected_ >= 0) ensure_visible(selected_);
    update();
    return previous;
}

void ListControl::set_top_index(int32_t index) {
    // No further than the last full page: rows below the last cell would show blank.
    top_ = std::clamp(index, 0, last_top_row(count_, rows_shown(height(), entry_height())));
    update();
}

// Scrolls no further than needed: with 5 rows shown from top 0, entry 7 makes the top 3, so rows 3
// to 7 show. It asks for no repaint, which is left to the callers.
void ListControl::ensure_visible(int32_t index) {
    const int32_t per = rows_shown(height(), entry_height());
    if (index < top_) top_ = index;
    else if (index >= top_ + per) top_ = index - per + 1;
    top_ = std::clamp(top_, 0, last_top_row(count_, per));
}

void ListControl::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A list chosen before it had its height (or a drop-down sized anew) keeps its last page
    // full and its chosen cell in view.
    set_top_index(top_);
    if (selected_ >= 0) ensure_visible(selected_);
}

void ListControl::apply_zoom(int32_t zoom) {
    // A zoom of 0 or less becomes 100; paintEvent divides by this value, so it must stay above 0.
    zoom_ = zoom > 0 ? zoom : 100;
    for (Cell &c : cells_) {
        c.zoomedWidth = zoom_ * c.item->cell_width() / 100;
        c.zoomedHeight = zoom_ * c.item->cell_height() / 100;
    }
    update();
}

// The index must name an existing entry; it is not checked here.
void ListControl::draw_cell(QPainter &painter, int32_t index, const QRect &area, bool focusRect) const {
    const Cell &c = cells_[static_cast<size_t>(index)];
    const bool enabled = is_cell_enabled(index);
    QColor text = Qt::black, back = Qt::white;
    if (owner_ && owner_->list_own_colours()) {
        text = owner_->list_font_colour();
        back = owner_->list_bg_colour();
    }
    // Disabled goes before selected, so a disabled entry is not inverted even when the selection
    // rests on it.
    if (!enabled) {
        text = kLightGrey;
    } else if (index == selected_) {
        text = palette().color(QPalette::Active, QPalette::HighlightedText);
        // The selection turns grey while the list lacks the focus.
        back = hasFocus() ? palette().color(QPalette::Active, QPalette::Highlight) : kGrey;
    }
    painter.fillRect(area, back);
    QFont f = owner_ ? owner_->list_font() : font();
    painter.setFont(f);
    painter.setPen(text);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs,
                     QString::fromStdString(c.item->cell_display_text()));
    if (focusRect) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // so taking 2 off there leaves the same one-pixel margin as at the left and top.
        painter.drawRect(area.adjusted(1, 1, -2, -2));
    }
}

void ListControl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QColor back = owner_ && owner_->list_own_colours() ? owner_->list_bg_colour() : QColor(Qt::white);
    painter.fillRect(rect(), back);
    // The sunken frame of the list window.
    painter.setPen(kGrey);
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(Qt::white);
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    const int entryWidth = std::max(1, width() - 2);
    int y = 1;
    for (int32_t i = top_; i < count_ && y < height() - 1; ++i) {
        const Cell &c = cells_[static_cast<size_t>(i)];
        const int h = std::max(1, c.zoomedHeight);
        const QRect dest(1, y, entryWidth, h);
        // With nothing selected, the dotted rectangle on the first entry is what shows that the
        // list has the focus.
        const bool focusRect = hasFocus() && selected_ < 0 && i == 0;
        // The entry is laid out at 100 % and brought to the zoom: 300 pixels of width at 150 % are
        // handed over as 200.
        DrawZoomed(painter, dest, QSize(std::max(1, entryWidth * 100 / zoom_), c.bottom - c.top), zoom_,
                   [this, i, focusRect](QPainter &p, const QRect &area) { draw_cell(p, i, area, focusRect); });
        y += h;
    }
}

// Walks the rows just as paintEvent lays them out, from 1 below the frame and from the top entry,
// so the two must change together. With top entry 3 and rows of 20, y 25 falls in 21..40 and gives
// entry 4. The frame line above and the blank below give -1.
int32_t ListControl::entry_at(int y) const {
    int top = 1;
    for (int32_t i = top_; i < count_; ++i) {
        const int h = std::max(1, cells_[static_cast<size_t>(i)].zoomedHeight);
        if (y >= top && y < top + h) return i;
        top += h;
    }
    return -1;
}

bool ListControl::event(QEvent *event) {
    // Tab keys are taken first because QWidget::event would use them to move the focus.
    if (take_tab_keys(event, [this](QKeyEvent *k) { keyPressEvent(k); })) return true;
    return QWidget::event(event);
}

void ListControl::keyPressEvent(QKeyEvent *event) {
    if (!owner_) return;
    const int key = event->key();
    if (dropDown && (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        // The flag says whether an enabled entry is selected; the owner gets no list_notify for
        // these keys.
        Q_EMIT drop_key(key, is_cell_enabled(selected_));
        return;
    }
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: {
        int32_t next = selected_;
        // Without a selection, Up and Down both start at the first entry. Disabled entries are not
        // skipped.
        if (key == Qt::Key_Up) next = selected_ < 0 ? 0 : std::max(0, selected_ - 1);
        else if (key == Qt::Key_Down) next = std::min(count_ - 1, selected_ + 1);
        else if (key == Qt::Key_Home) next = 0;
        else next = count_ - 1;
        // Key activity is reported even when the selection cannot move further.
        owner_->list_notify(104);
        if (next != selected_ && next >= 0) {
            select(next);
            // A drop-down moves its selection silently; its choice is reported by drop_key.
            if (!dropDown) owner_->list_notify(1);
        }
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        owner_->list_notify(104);
        if (dropDown) Q_EMIT drop_key(key, is_cell_enabled(selected_));
        else owner_->list_notify(2);
        // Enter is also passed on as a key stroke, while Space ends here.
        if (key != Qt::Key_Space)
            if (const auto stroke = key_stroke_of(*event)) owner_->list_key(*stroke);
        return;
    case Qt::Key_Tab: owner_->list_notify(102); return;
    case Qt::Key_Backtab: owner_->list_notify(103); return;
    default: break;
    }
    owner_->list_notify(104);
    if (const auto stroke = key_stroke_of(*event)) owner_->list_key(*stroke);
}

void ListControl::mousePressEvent(QMouseEvent *event) {
    buttonDown_ = true;
    const int32_t i = entry_at(static_cast<int>(event->position().y()));
    if (i >= 0 && i != selected_) {
        select(i);
        if (owner_ && !dropDown) owner_->list_notify(1);
    }
}

void ListControl::mouseReleaseEvent(QMouseEvent *event) {
    buttonDown_ = false;
    // A drop-down takes the choice on release, and only over the enabled entry that is selected;
    // letting go elsewhere emits nothing.
    if (dropDown && rect().contains(event->position().toPoint()) && is_cell_enabled(selected_) &&
        entry_at(static_cast<int>(event->position().y())) == selected_)
        Q_EMIT drop_key(Qt::Key_Return, true);
}

void ListControl::mouseDoubleClickEvent(QMouseEvent *event) {
    // Qt delivers the second press of a double click as this event instead of a press, so the
    // selection is handled here too.
    mousePressEvent(event);
    if (owner_ && !dropDown && selected_ >= 0) owner_->list_notify(2);
}

void ListControl::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    if (owner_ && !dropDown) owner_->list_notify(105);
}

void ListControl::wheelEvent(QWheelEvent *event) {
    const int steps = event->angleDelta().y() / 120;
    // One wheel notch is 120 units and scrolls one entry, turning away from the user moving up.
    // The selection stays.
    set_top_index(top_ - steps);
    event->accept();
}

void ListControl::print(ScalingDC &dc, const PrintJob &job) {
    tb::ui::Painter *painter = dc.painter();
    const int32_t n = static_cast<int32_t>(job.cells.size());
    if (!painter || n == 0 || job.lineHeight <= 0) return;
    // Right and bottom lie one past the last pixel, unlike QRect's own right() and bottom().
    Edges r{job.box.left(), job.box.top(), job.box.left() + job.box.width(), job.box.top() + job.box.height()};
    const int32_t height = r.bottom - r.top;
    if (job.widestText > job.bodyWidth) {
        const bool vertical = (height - kListScrollBar + 2) / job.lineHeight < n;
        dc.DrawHorizontalScrollBar(r, vertical);
    }
    const int32_t lines = std::max<int32_t>(1, (r.bottom - r.top + 2) / job.lineHeight);
    if (lines < n) dc.DrawVerticalScrollBar(r);
    r.left += 1;
    r.top += 1;
    r.right -= 1;
    // The height is shared out among the lines: a box 104 high without scroll bars and with
    // 15-pixel lines holds 106 / 15 = 7, and each step is (103 - 2) / 7 = 14.
    const int32_t step = std::max<int32_t>(1, (r.bottom - r.top - 2) / lines);
    // One cell more than the full lines is tried, so the height left over shows a cut cell; its
    // bottom is limited to the box below.
    for (int32_t i = 0; i < n && i < lines + 1; ++i) {
        const PrintedCell &c = job.cells[static_cast<size_t>(i)];
        Edges cellBox{r.left, r.top + i * step, r.right, r.top + (i + 1) * step};
        if (cellBox.top >= r.bottom) break;
        cellBox.bottom = std::min(cellBox.bottom, r.bottom);
        // On a later row, cells ending less than `overlap` below the page top are left out. With
        // overlap 20, page top 0 and step 14, a cell ending at 15 is skipped and one ending at 29
        // prints, still in its own place.
        if (job.laterRow && step < job.overlap && cellBox.bottom - job.pageTop < job.overlap) continue;
        // Matched by the cell's name, not its text. An empty value chooses nothing, even if a cell
        // has an empty name.
        const bool chosen = !job.value.empty() && c.name == job.value;
        uint32_t text = job.fontColour;
        if (chosen) {
            // Without a pen the inverted bar has no outline; the previous pen and brush are put
            // back once it is filled.
            const tb::ui::Pen pen = painter->selectPen({tb::ui::PenStyle::none, 0, 0});
            const tb::ui::Brush brush =
                painter->selectBrush({tb::ui::BrushStyle::solid, job.active ? 0x000000u : 0x808080u});
            dc.Rectangle(cellBox.left, cellBox.top, cellBox.right, cellBox.bottom);
            painter->selectBrush(brush);
            painter->selectPen(pen);
            text = 0xFFFFFF;
        } else if (!job.active || !c.active) {
            text = 0xC0C0C0;
        }
        const uint32_t oldText = painter->setTextColour(text);
        const bool oldMode = painter->setTransparentBackground(true);
        Edges t = cellBox;
        dc.DrawText(c.text, t, tf::singleLine | tf::vcenter | tf::noPrefix, job.font);
        painter->setTransparentBackground(oldMode);
        painter->setTextColour(oldText);
    }
}

ListAccessible::ListAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::List) {}

// Once the list is detached from its owner, the answers come from Qt's own widget texts.
QString ListAccessible::text(QAccessible::Text t) const {
    auto *list = static_cast<ListControl *>(widget());
    if (list->owner() && t == QAccessible::Name) return QString::fromStdString(list->owner()->list_name());
    // The description the page gives the focused item's list, else (a popup's drop-down)
    // what the item tells of itself.
    if (list->owner() && t == QAccessible::Description && list->accessibleDescription().isEmpty())
        return QString::fromStdString(list->owner()->list_spoken_text());
    return QAccessibleWidget::text(t);
}

QAccessible::State ListAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.focused = widget()->hasFocus();
    return s;
}

} // namespace tb::viewer
