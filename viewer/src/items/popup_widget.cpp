// The popup widget (see popup_widget.h).
#include "items/popup_widget.h"
#include "items/tab_keys.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "items/field_widget.h"
#include "platform/ui/message_box.h"

namespace tb::viewer {
namespace {
const QColor kGrey(0x80, 0x80, 0x80), kLightGrey(0xC0, 0xC0, 0xC0);
namespace tf = tb::ui::text_flags;

QAccessibleInterface *list_accessible_factory(const QString &, QObject *object) {
    if (auto *list = qobject_cast<ListControl *>(object)) return new ListAccessible(list);
    if (auto *box = qobject_cast<PopupWidget *>(object)) return new PopupAccessible(box);
    return nullptr;
}
} // namespace

void install_list_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(list_accessible_factory);
        return true;
    }();
    (void)installed;
}

DropDownWindow::DropDownWindow(PopupWidget *box, ListOwner *owner, int32_t bodyWidth)
    : QWidget(box, Qt::Popup | Qt::FramelessWindowHint), box_(box) {
    setAttribute(Qt::WA_NoMouseReplay); // a press outside goes on from mousePressEvent
    list_ = new ListControl(this, owner, bodyWidth);
    list_->dropDown = true;
    connect(list_, &ListControl::drop_key, box, &PopupWidget::on_drop_key);
}

void DropDownWindow::resizeEvent(QResizeEvent *) { list_->setGeometry(rect()); }

void DropDownWindow::mousePressEvent(QMouseEvent *event) {
    if (rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press outside the open list closes it, and the whole click goes on to the widget
    // under the pointer (a click on the box only closes). Qt hands that press to the pop-up.
    // The release that follows comes to the pop-up's window, hidden by then, while the
    // pop-up's grab of the pointer lasts, and to the window under the pointer once the grab
    // has ended with the list (a person's click comes up after that), where Qt drops it, as
    // that window never had the press: both windows are watched for it and it is delivered
    // here. Qt's own replay of the press is off (a second press after the release would
    // leave a button held down).
    const QPointF global = event->globalPosition();
    QPointer<PopupWidget> box = box_;
    box_->close_list(false);
    stop_watching();
    QWidget *target = QApplication::widgetAt(global.toPoint());
    if (!target || target == box || !box) return;
    clickTarget_ = target;
    clickButton_ = event->button();
    watched_[0] = windowHandle();
    watched_[1] = target->window()->windowHandle();
    for (QWindow *w : watched_)
        if (w) w->installEventFilter(this);
    // The focus goes where a click gives it, as it would for a press the platform delivers.
    for (QWidget *w = target; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            break;
        }
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent again(QEvent::MouseButtonPress, local, local, global, event->button(), event->buttons(),
                      event->modifiers());
    QApplication::sendEvent(target, &again);
}

void DropDownWindow::stop_watching() {
    for (QPointer<QWindow> &w : watched_) {
        if (w) w->removeEventFilter(this);
        w = nullptr;
    }
}

bool DropDownWindow::eventFilter(QObject *watched, QEvent *event) {
    const bool ours = watched && (watched == watched_[0] || watched == watched_[1]);
    if (!ours) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // A new click: the release of the one that closed the list went elsewhere.
        stop_watching();
        clickTarget_ = nullptr;
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto *release = static_cast<QMouseEvent *>(event);
    if (release->button() != clickButton_) return false;
    stop_watching();
    QPointer<QWidget> target = clickTarget_;
    clickTarget_ = nullptr;
    if (!target || isVisible()) return false;
    const QPointF global = release->globalPosition();
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent again(QEvent::MouseButtonRelease, local, local, global, release->button(), release->buttons(),
                      release->modifiers());
    QApplication::sendEvent(target, &again);
    return true;
}

PopupWidget::PopupWidget(QWidget *parent, PopupOwner *owner, int32_t bodyWidth, int32_t boxHeight,
                         int32_t buttonOffset)
    : QWidget(parent), owner_(owner), bodyWidth_(bodyWidth), boxHeight_(boxHeight), buttonOffset_(buttonOffset),
      buttonWidth_(popup_button_width(bodyWidth - buttonOffset)) {
    setFocusPolicy(Qt::StrongFocus);
    install_list_accessibility();
    drop_ = new DropDownWindow(this, owner, bodyWidth);
    drop_->hide();
}

PopupWidget::~PopupWidget() { detach(); }

void PopupWidget::detach() {
    owner_ = nullptr;
    if (drop_) drop_->list()->detach();
}

ListControl *PopupWidget::list() const { return drop_->list(); }

int32_t PopupWidget::select_index(int32_t index) {
    const int32_t previous = list()->select(index);
    update();
    return previous;
}

void PopupWidget::draw_arrow(QPainter &painter, int right, int bottom, int buttonWidth) {
    const int c = right - buttonWidth / 2, m = (bottom - 1) / 2;
    const QPoint corners[3] = {QPoint(c - 5, m - 3), QPoint(c + 3, m - 3), QPoint(c - 1, m + 3)};
    painter.setPen(QColor(255, 0, 0));
    painter.setBrush(QColor(255, 0, 0));
    painter.drawPolygon(corners, 3);
}

void PopupWidget::draw_box(QPainter &painter, const QRect &area) const {
    painter.save();
    painter.translate(area.topLeft());
    // Edges as the classic drawing counts them: right and bottom are one past the face.
    const int left = 0, top = 0, right = area.width() - 1, bottom = area.height() - 1;
    const bool active = owner_ && owner_->list_active();
    QColor text = owner_ ? owner_->list_font_colour() : QColor(Qt::black);
    QColor back = owner_ ? owner_->list_bg_colour() : QColor(Qt::white);
    if (hasFocus() && active && isEnabled()) {
        text = palette().color(QPalette::Active, QPalette::HighlightedText);
        back = palette().color(QPalette::Active, QPalette::Highlight);
    } else if (!active) {
        text = kGrey;
    }
    const bool border = owner_ && owner_->popup_has_border();
    if (border) {
        painter.setPen(kGrey);
        painter.drawLine(left, top, right - 1, top);
        painter.drawLine(left, top, left, bottom - 1);
        painter.setPen(Qt::black);
        painter.drawLine(left + 1, top + 1, right - 2, top + 1);
        painter.drawLine(left + 1, top + 1, left + 1, bottom - 2);
        painter.setPen(Qt::white);
        painter.drawLine(left, bottom, right, bottom);
        painter.drawLine(right, top, right, bottom);
        painter.setPen(kLightGrey);
        painter.drawLine(left + 1, bottom - 1, right - 1, bottom - 1);
        painter.drawLine(right - 1, top + 1, right - 1, bottom - 1);
    }
    const int bw = buttonWidth_;
    if (bw > 0) {
        painter.setPen(Qt::black);
        painter.drawLine(right - bw - 2, top + 1, right - bw - 2, bottom - 1);
        if (!border) painter.drawLine(right - bw - 2, top, right, top);
    }
    const QRect textArea(QPoint(left + 2, top + 2), QPoint(right - bw - 3 - 1, bottom - 2 - 1));
    painter.fillRect(textArea, back);
    if (owner_) {
        const QFont font = owner_->list_font();
        painter.setFont(font);
        const QString s = QString::fromStdString(owner_->popup_display_text());
        const int j = owner_->popup_justify();
        const Qt::Alignment align = j == 2 ? Qt::AlignHCenter : j == 1 ? Qt::AlignLeft : Qt::AlignRight;
        const QRect room(QPoint(left + 2, top + 2), QPoint(right - bw - 2 - 1, bottom - 1 - 1));
        const QRect measured = painter.boundingRect(room, int(align | Qt::TextWordWrap | Qt::TextExpandTabs), s);
        const int dy = std::max(0, (area.height() - measured.height() - 2) / 2);
        painter.setPen(text);
        painter.drawText(QRect(QPoint(left + 2, top + 2 + dy), QPoint(right - bw - 2 - 1, bottom - 1 - 1)),
                         int(align | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs), s);
    }
    if (bw > 0) {
        if (pressed_) {
            painter.setPen(kGrey);
            painter.drawLine(right - bw + 1, top + 3, right - 3, top + 3);
            painter.drawLine(right - bw, top + 3, right - bw, bottom - 3);
            painter.fillRect(QRect(QPoint(right - bw + 1, top + 4), QPoint(right - 3 - 1, bottom - 3 - 1)), kGrey);
        } else {
            painter.fillRect(QRect(QPoint(right - bw - 1, top + 2), QPoint(right - 1 - 1, bottom - 1 - 1)), Qt::white);
            draw_arrow(painter, right, bottom, bw);
        }
    }
    painter.restore();
}

void PopupWidget::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    DrawZoomed(painter, rect(), size100(), zoom_, [this](QPainter &p, const QRect &area) { draw_box(p, area); });
}

void PopupWidget::toggle_list() {
    pressed_ = false;
    update();
    if (!owner_) return;
    if (owner_->popup_locked()) {
        tb::ui::beep();
        return;
    }
    if (owner_->popup_edit_state() == 1) return;
    if (!focusMoved_) {
        if (listState_ == 5) close_list(true);
        else open_list();
    }
    focusMoved_ = false;
}

void PopupWidget::close_list(bool takeFocus) {
    if (listState_ != 5) return;
    listState_ = 0;
    drop_->hide();
    if (takeFocus) setFocus(Qt::OtherFocusReason);
    if (owner_) owner_->popup_set_activated(false);
}

void PopupWidget::open_list() {
    if (!owner_ || !owner_->popup_set_activated(true)) return; // the computes keep it shut
    if (!owner_) return;
    ListControl *l = list();
    l->apply_zoom(zoom_);
    DropInput in;
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    in.box = {topLeft.x(), topLeft.y(), topLeft.x() + width(), topLeft.y() + height()};
    in.buttonOffset = buttonOffset_;
    in.zoom = zoom_;
    in.listHeight = l->list_height();
    in.listWidth = l->list_width();
    if (const std::optional<ScreenRect> s = owner_->popup_screen()) {
        in.screen = *s;
    } else {
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        in.screen = {a.x(), a.y(), a.width(), a.height()};
    }
    const ScreenRect r = place_drop_down(in);
    drop_->setGeometry(r.x, r.y, r.width, r.height);
    if (l->selection() >= 0) l->set_top_index(l->selection());
    listState_ = 5;
    drop_->show();
    drop_->raise();
    l->setFocus(Qt::PopupFocusReason);
    l->update();
}

void PopupWidget::on_drop_key(int key, bool chosen) {
    const int32_t index = list()->selection();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !chosen) return;
    close_list(true);
    if (chosen && key != Qt::Key_Escape && owner_) owner_->popup_chosen(index);
    update();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && owner_) owner_->list_notify(key == Qt::Key_Tab ? 102 : 103);
}

bool PopupWidget::event(QEvent *event) {
    if (take_tab_keys(event, [this](QKeyEvent *k) { keyPressEvent(k); })) return true;
    return QWidget::event(event);
}

void PopupWidget::keyPressEvent(QKeyEvent *event) {
    if (!owner_) return;
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Down) {
        if (!event->isAutoRepeat()) {
            pressed_ = true;
            update();
        }
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        owner_->list_notify(key == Qt::Key_Tab ? 102 : 103);
        return;
    }
    owner_->list_notify(104);
    if (const auto stroke = key_stroke_of(*event)) owner_->list_key(*stroke);
}

void PopupWidget::keyReleaseEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Down) && pressed_ && !event->isAutoRepeat()) {
        toggle_list();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void PopupWidget::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    setFocus(Qt::MouseFocusReason);
    update();
}

void PopupWidget::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    toggle_list();
}

void PopupWidget::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
    if (owner_ && event->reason() != Qt::PopupFocusReason) owner_->list_notify(105);
}

void PopupWidget::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
    QWidget *now = QApplication::focusWidget();
    if (listState_ == 5 && now != drop_ && now != list() && event->reason() != Qt::PopupFocusReason) close_list(false);
}

void PopupWidget::print(ScalingDC &dc, const QRect &box, int32_t bodyHeight, const std::u16string &text,
                        const FontEntry *font, uint32_t fontColour, int32_t justify) {
    Edges r{box.left() + 3, box.top(), box.left() + box.width() - 3,
            std::min(box.top() + bodyHeight + 1, box.top() + box.height())};
    ItemTextSource source;
    source.displayText = text;
    source.justify = justify;
    source.valueFont = font;
    source.fontColour = fontColour;
    source.backColour = 0xFE000000u; // transparent: the paper shows
    dc.DrawItemText(r, 0, 0, 0, source, u"", kOptionValue, tf::singleLine | tf::vcenter, 0);
}

PopupAccessible::PopupAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

QString PopupAccessible::text(QAccessible::Text t) const {
    auto *box = static_cast<PopupWidget *>(widget());
    if (!box->owner()) return QAccessibleWidget::text(t);
    if (t == QAccessible::Name) return QString::fromStdString(box->owner()->list_name());
    if (t == QAccessible::Value) return QString::fromStdString(box->owner()->popup_display_text());
    return QAccessibleWidget::text(t);
}

QAccessible::State PopupAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.focused = widget()->hasFocus();
    s.expanded = static_cast<PopupWidget *>(widget())->list_open();
    s.collapsed = !s.expanded;
    return s;
}

} // namespace tb::viewer
