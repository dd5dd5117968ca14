// A pane of the page view (see pane.h).
#include "page/pane.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QContextMenuEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include "formNodeP.h"
#include "items/field_face.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/radio_item.h"
#include "platform/ui/painter.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_images.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kInactiveText = 0xC0C0C0;
// Item types that convert to absolute positions.
bool converts_to_absolute(int32_t t) {
    switch (t) {
    case item_type::kField:
    case item_type::kLabel:
    case item_type::kList:
    case item_type::kPopup:
    case item_type::kComboBox:
    case item_type::kRadio:
    case item_type::kCheck:
    case item_type::kLine:
    case item_type::kButton:
    case item_type::kSpacer:
    case item_type::kBox: return true;
    default: return false;
    }
}

bool focusable_type(int32_t t) {
    switch (t) {
    case item_type::kButton:
    case item_type::kCheck:
    case item_type::kComboBox:
    case item_type::kField:
    case item_type::kList:
    case item_type::kPopup:
    case item_type::kRadio: return true;
    default: return false;
    }
}

// The widget under a point of the pane's viewport that scrolls lines of its own (its item's
// widget or a part of it: a field of several lines), or null. A single line never scrolls
// up or down for the user, even when its text is a little taller than its box.
QAbstractScrollArea *scrolling_child_at(QWidget *viewport, QPoint at) {
    for (QWidget *w = viewport->childAt(at); w && w != viewport; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? nullptr : area;
    return nullptr;
}

} // namespace

Pane::Pane(QWidget *parent, PaneOwner *view, bool toolbar)
    : QAbstractScrollArea(parent), view_(view), toolbar_(toolbar) {
    setObjectName(pane_title());
    setWindowTitle(pane_title());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->setSingleStep(1);
        bar->setPageStep(kScrollPage);
        bar->setRange(0, 0);
    }
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    install_accessibility();
    indicator_ = new FocusIndicator(viewport(), view_);
    indicator_->setGeometry(-25, -25, 6, 6);
    hide();
}

FocusIndicator::FocusIndicator(QWidget *parent, PaneOwner *view) : QWidget(parent), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusIndicator::paintEvent(QPaintEvent *) {
    QPainter qp(this);
    const bool system = view_->preference(pref::kUseSystemColors);
    qp.fillRect(rect(), system ? palette().color(QPalette::WindowText) : QColor(Qt::black));
}

Pane::~Pane() {
    boxes_.reset();
    items_.reset();
    for (const auto &[item, id] : faceAccessibles_) QAccessible::deleteAccessibleInterface(id);
}

void Pane::set_nodes(VQSObject form, VQSObject page, VQSObject owner) {
    form_ = form;
    page_ = page;
    owner_ = owner;
    link_radio_groups();
    setVisible(form || page || owner);
    if (view_->preference(pref::kAbsoluteConvert)) convert_layout_to_absolute();
}

void Pane::clear_pane() {
    form_ = page_ = owner_ = nullptr;
    link_radio_groups();
    hide();
    if (view_->preference(pref::kAbsoluteConvert)) convert_layout_to_absolute();
    current_ = lastShown_ = pendingShow_ = nullptr;
    // The items' widgets go in the order they were made, each then the surface's first child
    // (see ~VisibleItem), once the focus indicator, made with the pane, is behind them. It
    // is raised whenever it is shown: its place while hidden shows nothing.
    indicator_->raise();
    boxes_.reset();
    items_.reset();
    placed_ = {};
    contentWidth_ = contentHeight_ = 0;
    viewport()->update();
}

void Pane::set_item_list(ItemList *list) {
    placed_ = {};
    paintIndex_.stale = true;
    facedItemsStale_ = true;
    items_.reset(list);
    if (items_ && items_->empty()) items_.reset();
    setFrameShape(items_ ? QFrame::Box : QFrame::NoFrame);
    setLineWidth(items_ ? 1 : 0);
}

void Pane::set_box_list(BoxItemList *list) { boxes_.reset(list); }

uint32_t Pane::background_colour() const {
    if (!page_) return tb::ui::colour_ref(palette().color(QPalette::Base));
    VQSObject option = option_node(owner_, "bgcolor");
    if (!option) option = option_node(item_by_reference(page_, "global"), "bgcolor");
    if (!option && form_) option = option_node(item_by_reference(form_, "global.global"), "bgcolor");
    if (!option) return kWhite;
    // The arguments joined by tabs go to the colour lookup; an unknown or empty text is white.
    const std::vector<std::string> args = argument_literals(option);
    if (args.empty() || args[0].empty() || args[0] == "transparent") return kWhite;
    Colour white;
    return Colour::from_arguments(option::kBgColor, args, white).colorref() & 0xFFFFFF;
}

void Pane::compute_content_extent() {
    contentWidth_ = contentHeight_ = 0;
    if (!items_) return;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_->get_next(c)) {
        const tb::viewer::Box &b = item->item_box();
        contentWidth_ = std::max(contentWidth_, b.x + b.width);
        contentHeight_ = std::max(contentHeight_, b.y + b.height);
    }
    contentWidth_ += kFormMarginX;
    contentHeight_ += kFormMarginY;
}

int32_t Pane::horizontal_position() const { return horizontalScrollBar()->value(); }
int32_t Pane::vertical_position() const { return verticalScrollBar()->value(); }

void Pane::apply_ranges(const ScrollRanges &r) {
    const int32_t h = rescale_scroll_position(horizontal_position(), hMax_, r.horizontalMax);
    const int32_t v = rescale_scroll_position(vertical_position(), vMax_, r.verticalMax);
    hMax_ = r.horizontalMax;
    vMax_ = r.verticalMax;
    QSignalBlocker hb(horizontalScrollBar()), vb(verticalScrollBar());
    horizontalScrollBar()->setRange(0, hMax_ ? last_scroll_position(hMax_) : 0);
    verticalScrollBar()->setRange(0, vMax_ ? last_scroll_position(vMax_) : 0);
    horizontalScrollBar()->setValue(h);
    verticalScrollBar()->setValue(v);
    // A pane sized again (the view shown, resized or its tool bar grown) whose offset stays
    // where it was keeps its widgets where they are: placing them reads every item's
    // options again, a second or more for a page of thousands of items.
    if (!placed_for_now()) position_all_widgets();
    viewport()->update();
}

void Pane::set_pane_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool move) {
    if (move) setGeometry(x, y, width, height);
    apply_ranges(compute_scroll_ranges(contentWidth_, contentHeight_, view_->zoom(), width, height));
}

void Pane::scroll_to(int32_t horizontal, int32_t vertical) {
    horizontalScrollBar()->setValue(horizontal);
    verticalScrollBar()->setValue(vertical);
}

void Pane::scrollContentsBy(int, int) {
    // The surface's widgets move with the content by the change of offset since they were
    // placed, without placing each item again: a step of the scroll bar then costs a move
    // per widget, not every item's look read again. (The offset is kept here: the bars'
    // ranges are set with their signals blocked, and their own offsets miss those changes.)
    const QPoint at(scroll_x(), scroll_y());
    const QPoint by = placedAt_ - at;
    placedAt_ = at;
    if (!by.isNull()) viewport()->scroll(by.x(), by.y());
    viewport()->update();
}

void Pane::hold_placing(bool hold) {
    placingHeld_ = hold;
    if (!hold && placingAsked_) position_all_widgets();
}

bool Pane::placed_for_now() const {
    const PageHost *host = items_ ? items_->host() : nullptr;
    const uint64_t generation = host ? host->appearance_generation() : 0;
    return generation != 0 && placed_.generation == generation && placed_.zoom == view_->zoom() &&
           placed_.at == QPoint(scroll_x(), scroll_y());
}

void Pane::position_all_widgets() {
    placingAsked_ = placingHeld_;
    if (placingHeld_ || !items_) return;
    // Each item asks for its visibility, border and places by name: read once for the pass.
    const OptionReadScope reads;
    placedAt_ = QPoint(scroll_x(), scroll_y());
    placed_ = {};
    const PageHost *host = items_->host();
    const uint64_t generation = host ? host->appearance_generation() : 0;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_->get_next(c))
        if (auto *v = dynamic_cast<VisibleItem *>(item); v && !dynamic_cast<BoxItem *>(v)) v->position_widgets();
    // A change of the form on the way (the generation moved) leaves the pass unfinished for
    // the items placed before it.
    if (items_ && items_->host() == host && host && host->appearance_generation() == generation)
        placed_ = {placedAt_, view_->zoom(), generation};
}

void Pane::invalidate(const QRect &rect) { viewport()->update(rect); }

void Pane::paint_content(QPainter &qp, const QRect &area) {
    {
        tb::ui::Painter p(qp);
        const bool system = view_->preference(pref::kUseSystemColors);
        p.fillRect(area, system ? tb::ui::colour_ref(palette().color(QPalette::Base)) : background_colour());
    }
    const OptionReadScope reads; // each item's options read once for the whole paint
    if (boxes_) {
        ListCursor c = nullptr;
        while (MeasurableItem *item = boxes_->get_next(c))
            static_cast<BoxItem *>(item)->draw(qp, view_->zoom(), scroll_x(), scroll_y());
    }
    // The labels of the items over the boxes, in the items' order, then the faces of the
    // fields that have no editor, beneath the widgets.
    if (!items_) return;
    const std::vector<VisibleItem *> &inView = painted_items_in(area.translated(scroll_x(), scroll_y()));
    for (VisibleItem *v : inView)
        if (v->has_label()) v->paint_label(qp, area);
    for (VisibleItem *v : inView)
        if (v->face()) v->paint_face(qp, area);
}

QRect Pane::painted_rect(VisibleItem *v) const {
    QRect r;
    if (v->label_shown()) r = v->label_rect().translated(scroll_x(), scroll_y());
    if (const FieldFace *f = v->face(); f && f->shown()) r |= f->rect();
    return !r.isEmpty() && r.bottom() >= 0 ? r : QRect();
}

void Pane::refresh_paint_index() const {
    PaintIndex &x = paintIndex_;
    if (!x.stale) return;
    x.stale = false;
    x.items.clear();
    x.banded.clear();
    x.places.clear();
    x.bands.clear();
    x.widgetItems.clear();
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_ ? items_->get_next(c) : nullptr) {
        auto *v = dynamic_cast<VisibleItem *>(item);
        if (!v) continue;
        const QRect r = painted_rect(v);
        const bool banded = !r.isEmpty();
        if (!banded && !v->widget()) continue;
        const auto at = static_cast<uint32_t>(x.items.size());
        x.items.push_back(v);
        x.banded.push_back(r);
        x.places.emplace(v, at);
        if (v->widget()) x.widgetItems.push_back(at);
        if (!banded) continue;
        const auto first = static_cast<size_t>(std::max(0, r.top()) / kPaintBand);
        const auto last = static_cast<size_t>(r.bottom() / kPaintBand);
        if (x.bands.size() <= last) x.bands.resize(last + 1);
        for (size_t b = first; b <= last; ++b) x.bands[b].push_back(at);
    }
}

bool Pane::keep_in_paint_index(VisibleItem *item) {
    PaintIndex &x = paintIndex_;
    if (x.stale || !item) return false;
    const auto found = x.places.find(item);
    const QRect r = painted_rect(item);
    if (found == x.places.end()) return r.isEmpty() && !item->widget();
    const uint32_t at = found->second;
    if (!r.isEmpty() && !x.banded[at].contains(r)) return false;
    const auto w = std::lower_bound(x.widgetItems.begin(), x.widgetItems.end(), at);
    const bool listed = w != x.widgetItems.end() && *w == at;
    if (item->widget() && !listed) x.widgetItems.insert(w, at);
    if (!item->widget() && listed) x.widgetItems.erase(w);
    return true;
}

Pane::Neighbours Pane::widgets_around(VisibleItem *item) {
    refresh_paint_index();
    const PaintIndex &x = paintIndex_;
    const auto found = item ? x.places.find(item) : x.places.end();
    if (found == x.places.end()) return widgets_around_in_list(item);
    Neighbours n;
    const uint32_t at = found->second;
    const auto w = std::lower_bound(x.widgetItems.begin(), x.widgetItems.end(), at);
    for (auto after = w; after != x.widgetItems.end() && !n.after; ++after)
        if (*after != at) n.after = x.items[*after]->widget();
    // Qt places nothing after a widget that takes no focus (a label's, say).
    for (auto before = w; before != x.widgetItems.begin() && !n.before;) {
        QWidget *widget = x.items[*--before]->widget();
        if (widget && widget->focusPolicy() != Qt::NoFocus) n.before = widget;
    }
    return n;
}

const std::vector<VisibleItem *> &Pane::painted_items_in(const QRect &content) {
    refresh_paint_index();
    PaintIndex &x = paintIndex_;
    x.result.clear();
    if (content.isEmpty() || content.bottom() < 0 || x.bands.empty()) return x.result;
    const auto first = static_cast<size_t>(std::max(0, content.top()) / kPaintBand);
    const size_t last = std::min(x.bands.size() - 1, static_cast<size_t>(content.bottom() / kPaintBand));
    x.found.clear();
    for (size_t b = first; b <= last; ++b) x.found.insert(x.found.end(), x.bands[b].begin(), x.bands[b].end());
    // In the list's order, once each (an item reaching over two bands is in both).
    std::sort(x.found.begin(), x.found.end());
    x.found.erase(std::unique(x.found.begin(), x.found.end()), x.found.end());
    for (uint32_t at : x.found) x.result.push_back(x.items[at]);
    return x.result;
}

void Pane::paintEvent(QPaintEvent *event) {
    QPainter qp(viewport());
    paint_content(qp, event->rect());
}

void Pane::wheelEvent(QWheelEvent *event) {
    const QPoint at = event->position().toPoint();
    if (!rect().contains(at)) {
        event->ignore(); // the view takes it
        return;
    }
    event->accept();
    // The platform's step: its lines per notch, a scroll unit a line.
    const WheelTurn turn = wheel_turn(wheelPending_, event->angleDelta().y(), QApplication::wheelScrollLines());
    wheelPending_ = turn.pending;
    if (turn.lines == 0) return;
    // A child under the cursor that scrolls lines of its own (the text of a multi-line
    // field, whose widget passes the wheel on) takes the lines first; the pane scrolls only
    // when the child could not move. A field of several lines shown by its face whose text
    // scrolls gets its editor in the face's place to take them.
    if (VisibleItem *item = item_at(at); item && !item->widget() && item->face() &&
                                               item->face()->scrolls_down())
        item->focus_widget();
    if (QAbstractScrollArea *child = scrolling_child_at(viewport(), at)) {
        QScrollBar *bar = child->verticalScrollBar();
        const int before = bar->value();
        bar->setValue(before + turn.lines * bar->singleStep());
        if (bar->value() != before) return;
    }
    verticalScrollBar()->setValue(vertical_position() + turn.lines);
}

bool Pane::on_command(int32_t id, int code, QWidget *sender) {
    if (id < ControlIdTable::kFirstId || id >= view_->next_control_id()) return false;
    VisibleItem *item = view_->item_for_control_id(id);
    if (!item || !sender || item->widget() != sender) return true; // stale or foreign: swallowed
    switch (code) {
    case notification::kTextChanged: return false;
    case notification::kTab: focus_next(item, true); return false;
    case notification::kBackTab: focus_next(item, false); return false;
    case notification::kEntered: ensure_visible(item); return false;
    case notification::kFocused:
        // The widget took the keyboard focus: the view moves the logical focus to its item
        // unless the item already holds it, and then only shows its texts again.
        if (reference_literal(item->node(), "focused") != "on" || item != current_) view_->set_focus_item(item);
        else view_->show_focus_item_texts();
        return false;
    case notification::kFocusThis:
    case notification::kFocusThisToo:
        if (QWidget *w = item->focus_widget()) w->setFocus();
        view_->set_focus_item(item);
        return false;
    default: return false;
    }
}

void Pane::focus_next(VisibleItem *item, bool forwards) {
    VisibleItem *next = next_in_tab_order(item, forwards);
    if (!next || !next->has_window()) return;
    VisibleItem *left = current_;
    current_ = next;
    // A field shown by its face gets its editor now, which takes the focus.
    if (QWidget *w = next->focus_widget()) w->setFocus();
    ensure_visible(next);
    if (left && left != next && left == item) focus_left(left);
}

void Pane::keyPressEvent(QKeyEvent *event) {
    if ((event->modifiers() & Qt::AltModifier) &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        focus_screen(event->key() == Qt::Key_PageDown);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void Pane::focus_screen(bool down) {
    if (!current_ || !items_) return;
    const int32_t viewHeight = height() - (hMax_ > 0 ? kScrollBarSize : 0);
    const FocusScroll f = focus_scroll(down ? 10 : 9, vertical_position(), 0, vMax_, kScrollPage, viewHeight,
                                       contentHeight_ - height());
    std::vector<VisibleItem *> candidates;
    std::vector<std::pair<int32_t, int32_t>> positions;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_->get_next(c))
        if (auto *i = dynamic_cast<InteractiveItem *>(item); i && i->has_window()) {
            candidates.push_back(i);
            positions.emplace_back(i->item_box().x, i->item_box().y);
        }
    const int at = nearest_item(positions, current_->item_box().x, current_->item_box().y, f.distance);
    if (at >= 0) {
        VisibleItem *left = current_;
        current_ = candidates[static_cast<size_t>(at)];
        if (QWidget *w = current_->focus_widget()) w->setFocus();
        ensure_visible(current_);
        if (left != current_) focus_left(left);
    }
}

void Pane::relayout_items() {
    if (relayoutRunning_) return;
    relayoutRunning_ = true;
    // Boxes move: the sizing after the layout places every widget again.
    placed_ = {};
    const int32_t oldW = contentWidth_, oldH = contentHeight_;
    contentWidth_ = contentHeight_ = 0;
    tb::viewer::Box prev{0, 0, 0, 0};
    auto walk = [&](KeyedList<MeasurableItem> *list, bool boxesOnly, bool move) {
        if (!list) return;
        ListCursor c = nullptr;
        while (MeasurableItem *item = list->get_next(c)) {
            if (!boxesOnly && dynamic_cast<BoxItem *>(item) && boxes_) continue; // laid out with the boxes
            const tb::viewer::Box before = item->item_box();
            item->layout(prev.x, prev.y, prev.width, prev.height);
            prev = item->item_box();
            contentWidth_ = std::max(contentWidth_, prev.x + prev.width);
            contentHeight_ = std::max(contentHeight_, prev.y + prev.height);
            if (move && !(before == prev))
                if (auto *v = dynamic_cast<VisibleItem *>(item)) v->position_widgets();
        }
    };
    walk(boxes_.get(), true, true);
    walk(items_.get(), false, true);
    contentWidth_ += kFormMarginX;
    contentHeight_ += kFormMarginY;
    if (contentWidth_ != oldW || contentHeight_ != oldH) set_pane_rect(x(), y(), width(), height(), false);
    relayoutRunning_ = false;
}

void Pane::apply_zoom(bool, bool keepScroll) {
    scroll_to(0, 0);
    position_all_widgets();
    if (!keepScroll) ensure_visible(lastShown_);
    viewport()->update();
}

void Pane::ensure_visible(VisibleItem *item) {
    if (building_ || view_->close_pending()) return;
    if (!item) item = current_;
    if (!item) return;
    lastShown_ = item;
    const bool shows = item->has_window();
    const int32_t sx = scroll_x(), sy = scroll_y();
    const ViewArea view{sx, sy, viewport()->width() - 1, viewport()->height() - 1, hMax_ > 0, vMax_ > 0};
    const std::optional<TextCaret> caret = item->caret();
    if (shows) {
        const QRect r = item->window_rect();
        if (item_fully_visible({r.x() + sx, r.y() + sy, r.width(), r.height()}, view, caret)) return;
    }
    if (!shows) {
        scroll_to(0, 0);
        return;
    }
    if (view.W < 16 || view.H < 16) return;
    const QRect r = item->window_rect();
    const auto [tx, ty] = ensure_visible_offsets({r.x() + sx, r.y() + sy, r.width(), r.height()}, view, caret,
                                                 item->label_height());
    scroll_to(tx / kScrollUnit, ty / kScrollUnit);
}

namespace {
// A pane's own posted message: show the item that waits to be shown. The item is kept by
// the pane (and forgotten when it goes), so a message that arrives late finds no stale item.
constexpr int kEnsureVisibleMessage = 0x470;
const QEvent::Type kEnsureVisibleEvent = static_cast<QEvent::Type>(QEvent::User + kEnsureVisibleMessage);
} // namespace

bool Pane::event(QEvent *e) {
    if (e->type() == kEnsureVisibleEvent) {
        VisibleItem *item = pendingShow_;
        pendingShow_ = nullptr;
        if (item) ensure_visible(item);
        return true;
    }
    return QAbstractScrollArea::event(e);
}

void Pane::set_current_item(VisibleItem *item, bool scroll) {
    current_ = item;
    if (scroll && item) {
        pendingShow_ = item;
        QCoreApplication::postEvent(this, new QEvent(kEnsureVisibleEvent));
    }
}

void Pane::leave_current_item() {
    if (!current_) return;
    current_->validate_on_leave();
    focus_left(current_);
}

void Pane::focus_left(VisibleItem *item) {
    // The items left last keep their widgets (a person goes back and forth among a few, and
    // code may hold the widget of the item it just left); an older one's gives way to its
    // face, so that the fields a person walks through leave no widget each.
    leftItems_.erase(std::remove(leftItems_.begin(), leftItems_.end(), item), leftItems_.end());
    leftItems_.push_back(item);
    while (leftItems_.size() > kKeptLeftWidgets) {
        VisibleItem *old = leftItems_.front();
        leftItems_.pop_front();
        if (old != current_) old->give_back_widget();
    }
}

VisibleItem *Pane::first_focusable(VisibleItem *from) {
    if (!items_) return nullptr;
    ListCursor c = nullptr;
    bool reached = from == nullptr;
    while (MeasurableItem *item = items_->get_next(c)) {
        if (!reached) reached = item == from;
        if (!reached) continue;
        auto *i = dynamic_cast<InteractiveItem *>(item);
        if (i && focusable_type(i->type()) && i->is_active() && i->is_visible()) {
            items_->release_cursor(c);
            return i;
        }
    }
    return nullptr;
}

void Pane::show_focus_indicator_at(VisibleItem *item) {
    if (!item) return;
    const int32_t z = view_->zoom();
    const int32_t s = 6 * z / 100;
    int32_t x = zoomed(item->item_box().x, z) - scroll_x();
    int32_t y = zoomed(item->item_box().y, z) - scroll_y();
    switch (item->type()) {
    case item_type::kComboBox:
    case item_type::kPopup:
    case item_type::kField:
        x -= 6 * z / 200;
        y -= 6 * z / 200;
        break;
    case item_type::kCheck:
    case item_type::kRadio: x -= s; break;
    default:
        x -= s;
        y -= s;
    }
    if (view_->preference(pref::kFocusIndicator)) {
        indicator_->setGeometry(x, y, s, s);
        indicator_->raise();
        indicator_->set_shown();
        indicator_->show();
    } else {
        indicator_->setGeometry(-25, -25, 6, 6);
    }
    indicator_->update();
}

void Pane::move_focus_indicator(int32_t x, int32_t y) {
    const int32_t z = view_->zoom();
    const int32_t s = 6 * z / 100;
    if (view_->preference(pref::kFocusIndicator) && x >= 0 && y >= 0) {
        indicator_->setGeometry(zoomed(x, z), zoomed(y, z), s, s);
        indicator_->raise();
        indicator_->set_shown();
        indicator_->show();
    } else {
        indicator_->setGeometry(-25, -25, 6, 6);
    }
    indicator_->update();
}

VisibleItem *Pane::item_at(const QPoint &point) const {
    if (!items_) return nullptr;
    // The last in the list's order of the items whose widget or face shows there: among the
    // items with a widget and the faces of the point's band (a mouse move over a page of
    // thousands of fields looks at a few).
    refresh_paint_index();
    const PaintIndex &x = paintIndex_;
    int64_t best = -1;
    auto consider = [&](uint32_t at) {
        VisibleItem *v = x.items[at];
        if (static_cast<int64_t>(at) > best && v->has_window() && v->window_shown() && v->window_rect().contains(point))
            best = at;
    };
    for (uint32_t at : x.widgetItems) consider(at);
    const int32_t y = point.y() + scroll_y();
    if (y >= 0 && static_cast<size_t>(y / kPaintBand) < x.bands.size())
        for (uint32_t at : x.bands[static_cast<size_t>(y / kPaintBand)]) consider(at);
    return best < 0 ? nullptr : x.items[static_cast<size_t>(best)];
}

namespace {
// The field shown by its face at a point of the surface, or null.
VisibleItem *face_item(VisibleItem *item) { return item && !item->widget() && item->face() ? item : nullptr; }

// The part of an editor made for a face that has a press at a point of the screen, where
// the editor itself puts its parts: a scroll bar it shows there (the face paints its bars
// where the editor has them), so the press scrolls at once as on a focused field; else its
// text area, where the press places the cursor (also over the border around the text).
QWidget *pressed_part(QAbstractScrollArea *editor, const QPointF &global) {
    for (QScrollBar *bar : {editor->verticalScrollBar(), editor->horizontalScrollBar()})
        if (bar && bar->isVisible() && bar->rect().contains(bar->mapFromGlobal(global).toPoint())) return bar;
    return editor->viewport();
}
} // namespace

bool Pane::hand_mouse_on(QMouseEvent *event) {
    QWidget *target = mouseTarget_;
    if (!target) return false;
    // The event as the editor's viewport would have had it, at the same place on screen.
    const QPointF global = event->globalPosition();
    QMouseEvent moved(event->type(), target->mapFromGlobal(global), target->window()->mapFromGlobal(global), global,
                      event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(target, &moved);
    event->setAccepted(moved.isAccepted());
    if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) mouseTarget_ = nullptr;
    return true;
}

bool Pane::viewportEvent(QEvent *e) {
    switch (e->type()) {
    case QEvent::Show:
        // The faces placed while the surface was hidden show now, as the editors would.
        if (items_) {
            ListCursor c = nullptr;
            while (MeasurableItem *item = items_->get_next(c))
                if (auto *v = dynamic_cast<VisibleItem *>(item))
                    if (FieldFace *f = v->face()) f->surface_shown();
        }
        break;
    case QEvent::MouseMove: {
        auto *m = static_cast<QMouseEvent *>(e);
        // The rest of a press begun on a face goes to the editor made for it.
        if (m->buttons() != Qt::NoButton && hand_mouse_on(m)) return true;
        const QPoint at = m->position().toPoint();
        VisibleItem *item = item_at(at);
        if (!item) {
            view_->set_status(QString());
            lastMouse_ = at;
        }
        // Over a face the text cursor shows, as over its editor.
        if (face_item(item)) { if (viewport()->cursor().shape() != Qt::IBeamCursor) viewport()->setCursor(Qt::IBeamCursor); }
        else if (viewport()->testAttribute(Qt::WA_SetCursor)) viewport()->unsetCursor();
        view_->set_mouse_over_item(item, this);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *m = static_cast<QMouseEvent *>(e);
        if (VisibleItem *faced = face_item(item_at(m->position().toPoint()))) {
            // A press on a face: the field's editor is made in its place, takes the focus, and
            // has the press where the person pressed, so the cursor goes where it would in
            // the editor, or the bar pressed scrolls; the rest of the click (a drag of the
            // bar's thumb too) follows it there.
            auto *editor = qobject_cast<QAbstractScrollArea *>(faced->focus_widget());
            if (editor) {
                editor->setFocus(Qt::MouseFocusReason);
                mouseTarget_ = pressed_part(editor, m->globalPosition());
                hand_mouse_on(m);
                return true;
            }
        }
        if (m->button() == Qt::LeftButton) {
            if (current_ && current_->has_window()) {
                if (QWidget *w = current_->focus_widget()) w->setFocus();
            } else {
                setFocus();
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (hand_mouse_on(static_cast<QMouseEvent *>(e))) return true;
        break;
    case QEvent::ContextMenu: {
        auto *c = static_cast<QContextMenuEvent *>(e);
        if (VisibleItem *faced = face_item(item_at(c->pos()))) {
            if (auto *editor = qobject_cast<QAbstractScrollArea *>(faced->focus_widget())) {
                editor->setFocus(Qt::OtherFocusReason);
                QWidget *target = editor->viewport();
                QContextMenuEvent moved(c->reason(), target->mapFromGlobal(c->globalPos()), c->globalPos(),
                                        c->modifiers());
                QCoreApplication::sendEvent(target, &moved);
                return true;
            }
        }
        break;
    }
    default: break;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void Pane::focusInEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusInEvent(e);
    if (view_->focus_pane() != this) view_->set_focus_pane(this);
    if (current_ && current_->has_window())
        if (QWidget *w = current_->focus_widget()) w->setFocus();
}

void Pane::forget_item(VisibleItem *item) {
    forget_face_accessible(item);
    leftItems_.erase(std::remove(leftItems_.begin(), leftItems_.end(), item), leftItems_.end());
    paintIndex_.stale = true;
    if (pendingShow_ == item) pendingShow_ = nullptr;
    if (current_ == item) current_ = nullptr;
    if (lastShown_ == item) lastShown_ = nullptr;
}

VisibleItem *Pane::next_in_tab_order(VisibleItem *start, bool forwards) {
    // Page order over the page's focusable nodes, wrapping round: a step goes from the
    // item's node to its siblings, so it passes only the nodes between two focusable ones,
    // never the whole page.
    auto page_step = [this, forwards](void *from) -> void * {
        auto item_of = [this](VQSObject n) { return dynamic_cast<VisibleItem *>(view_->find_item_for_node(n)); };
        auto step = [forwards](VQSObject n) { return forwards ? ZFLGetNext(n) : ZFLGetPrevious(n); };
        VQSObject first = first_child(page_);
        // The page's first item in the walk's direction (its last, backwards).
        VQSObject leading = forwards || !first ? first : ZFLGetLast(first);
        VQSObject node = from ? static_cast<VisibleItem *>(from)->node() : nullptr;
        // An item whose node is no longer on the page steps as if from before the page.
        if (node && ZFLGetParent(node) != page_) node = nullptr;
        for (VQSObject n = node ? step(node) : leading; n; n = step(n))
            if (focusable_type(node_type(n))) return item_of(n);
        for (VQSObject n = leading; n; n = n == node ? nullptr : step(n))
            if (focusable_type(node_type(n))) return item_of(n);
        return nullptr;
    };
    TabGraph g;
    g.named = [this, forwards](void *i) -> void * {
        const std::optional<std::string> ref =
            node_literal(option_node(static_cast<VisibleItem *>(i)->node(), forwards ? "next" : "previous"));
        if (!ref || ref->empty()) return nullptr;
        return dynamic_cast<InteractiveItem *>(view_->find_item_by_reference(*ref));
    };
    g.pageOrder = page_step;
    g.active = [](void *i) { return static_cast<VisibleItem *>(i)->is_active(); };
    g.focusable = [](void *i) {
        auto *v = static_cast<VisibleItem *>(i);
        return v->has_window() && v->is_active() && v->is_visible();
    };
    const TabMove m = walk_tab_order(start, g);
    if (m.circular) {
        // "Can't move from item '%s' to item '%s' because the form contains a circular tabbing reference."
        const std::string a = start ? start->name() : "", b = static_cast<VisibleItem *>(m.repeated)->name();
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, 7020, 8008,
                             (a + "\t" + b).c_str());
        view_->set_status(QString::fromStdString("Can't move from item '" + a + "' to item '" + b +
                                                 "' because the form contains a circular tabbing reference."));
    }
    return static_cast<VisibleItem *>(m.result);
}

void Pane::link_radio_groups() {
    if (items_) link_radio_rings(*items_);
}

void Pane::convert_layout_to_absolute() {
    if (!form_ || !items_) return;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_->get_next(c)) {
        if (!converts_to_absolute(item->type())) continue;
        VQSObject node = item->node();
        if (VQSObject size = option_node(node, "size")) ZFLDestroy(size);
        forget_option_reads();
        int32_t position = 0;
        if (VQSObject location = option_node(node, "itemlocation")) {
            // Every entry but "within" goes; the walk moves past an entry it keeps, and an
            // entry whose first value has no literal is kept and passed too.
            VQSObject entry = ZFLGetChildren(location);
            while (entry) {
                VQSObject first = ZFLGetChildren(entry);
                const std::optional<std::string> kw = first ? node_literal(first) : std::nullopt;
                VQSObject next = ZFLGetNext(entry);
                if (!kw || *kw == "within") {
                    ++position;
                } else {
                    ZFLDestroy(entry);
                    forget_option_reads();
                }
                entry = next;
            }
        }
        const tb::viewer::Box &b = item->item_box();
        auto set = [&](int32_t at, int32_t index, const std::string &text) {
            char ref[64];
            std::snprintf(ref, sizeof ref, "itemlocation[%d][%d]", at, index);
            ZFLSetLiteralByRefEx(node, nullptr, ref, 0, kLiteralCharSet, nullptr, text.c_str());
            forget_option_reads();
        };
        set(position, 0, "absolute");
        set(position, 1, std::to_string(b.x - kFormMarginX));
        set(position, 2, std::to_string(b.y - kFormMarginY));
        set(position + 1, 0, "extent");
        set(position + 1, 1, std::to_string(b.width));
        set(position + 1, 2, std::to_string(b.height));
    }
}

void Pane::activate_pane() {
    setEnabled(true);
    if (form_ && page_) {
        VQSObject g = item_by_reference(page_, "global");
        ZFLSetLiteralByRef(g, "activated", 0, "on");
        ZFLSetLiteralByRef(g, "focused", 0, "on");
        forget_option_reads();
    }
    viewport()->update();
}

void Pane::deactivate_pane() {
    if (form_ && page_) {
        VQSObject g = item_by_reference(page_, "global");
        ZFLSetLiteralByRef(g, "activated", 0, "off");
        ZFLSetLiteralByRef(g, "focused", 0, "off");
        forget_option_reads();
    }
    (void)kInactiveText;
    setEnabled(false);
    viewport()->update();
}

} // namespace tb::viewer
