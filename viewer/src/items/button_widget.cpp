// The button widget (see button_widget.h).
#include "items/button_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "formNodeP.h"
#include "images/image_header.h"
#include "items/button_item.h"
#include "items/field_widget.h"
#include "items/frame_lines.h"
#include "items/probe_errors.h"
#include "page/pane.h"
#include "platform/ui/message_box.h"
#include "platform/ui/painter.h"

namespace tb::viewer {
namespace {
namespace tf = tb::ui::text_flags;

// A Windows-style rectangle (right and bottom outside) as a QRect.
QRect edges(int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QSize(right - left, bottom - top)); }

bool transparent(uint32_t ref) { return (ref & 0xF0000000u) != 0; }

// What screen readers ask of a button: a push button, focusable, focused and pressed
// states, the button's acc label or caption as its name.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(ButtonWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}
    ButtonWidget *button() const { return static_cast<ButtonWidget *>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && button()->item()) return QString::fromStdString(button()->item()->accessible_name());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.focused = button()->hasFocus();
        s.pressed = button()->is_down();
        return s;
    }
};

QAccessibleInterface *button_accessible(const QString &, QObject *object) {
    if (auto *b = qobject_cast<ButtonWidget *>(object)) return new ButtonAccessible(b);
    return nullptr;
}

void install_accessibility() {
    static const bool installed = (QAccessible::installFactory(button_accessible), true);
    (void)installed;
}
} // namespace

// ---- the item's side of its widget

ButtonItem::~ButtonItem() {
    if (PageHost *h = host(); h && h->pressed_item() == this) h->set_pressed_item(nullptr);
    // The widget goes on its own thread, after it forgot the item.
    detach_widget();
    ButtonWidget::destroy(widget_);
}

bool ButtonItem::create_widget() {
    PaneSurface *p = pane();
    if (!p) return false;
    take_control_id();
    widget_ = new ButtonWidget(p->surface(), this, controlId_);
    return true;
}

ButtonWidget *ButtonItem::button_widget() const { return qobject_cast<ButtonWidget *>(widget_.data()); }

void ButtonItem::detach_widget() {
    if (ButtonWidget *w = button_widget()) w->detach();
}

bool ButtonItem::is_pressed() {
    ButtonWidget *w = button_widget();
    return w && w->is_down();
}

// ---- the widget

ButtonWidget::ButtonWidget(QWidget *parent, ButtonItem *item, int32_t controlId)
    : QWidget(parent), item_(item), controlId_(controlId) {
    install_accessibility();
    setObjectName("ZT.BUTTON");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

ButtonWidget::~ButtonWidget() {
    if (item_)
        if (PageHost *h = item_->host(); h && h->pressed_item() == item_) h->set_pressed_item(nullptr);
}

void ButtonWidget::destroy(QPointer<QWidget> &widget) {
    QWidget *w = widget.data();
    widget.clear();
    if (!w) return;
    auto *button = qobject_cast<ButtonWidget *>(w);
    if (button && button->depth_ > 0) {
        // The button's own handler is running (a click whose task took the page away): it
        // leaves its parent now and goes when its handler has returned.
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    } else if (w->thread() == QThread::currentThread()) {
        delete w;
    } else {
        w->deleteLater();
    }
}

// Every notification is acted on within the handling of the key or focus change that
// made it: a Tab's step is made before the next key is read, which then goes where the step
// put the focus.
void ButtonWidget::notify(int code) {
    if (!item_) return;
    if (PaneSurface *pane = item_->pane()) pane->on_command(controlId_, code, this);
}

// ---- drawing

void ButtonWidget::paintEvent(QPaintEvent *) {
    if (!item_ || !item_->node()) return;
    QPainter qp(this);
    PageHost *host = item_->host();
    const Box &box = item_->item_box();
    DrawZoomed(qp, rect(), QSize(box.width, box.height), host ? host->zoom() : 100,
               [this](QPainter &painter, const QRect &area) { draw(painter, area); });
}

void ButtonWidget::draw(QPainter &qp, const QRect &area) {
    if (!item_) return;
    qp.save();
    qp.translate(area.topLeft());
    tb::ui::Painter p(qp);
    PageHost *host = item_->host();
    const bool system = host && host->preference(pref::kUseSystemColors);
    const bool pressed = pressed_, focused = hasFocus();
    // The draw rectangle less one pixel on the right and bottom.
    const int R = area.width() - 1, B = area.height() - 1;
    if (item_->has_border()) draw_frame(p, R, B, button_frame(pressed, focused), system);
    const uint32_t bgRef = item_->bg_colour().colorref();
    const FormImage *image = item_->image();
    if (image) {
        // The picture: the background shows around a clipped picture smaller than the box,
        // and behind a scaled one; a resized picture covers it.
        const QRect text = pressed ? edges(3, 3, R - 2, B - 2) : edges(2, 2, R - 3, B - 3);
        const int mode = item_->image_mode();
        int x0 = 0, y0 = 0, w = area.width() - 5, h = area.height() - 5;
        if (image->dib()) FitImageRect(x0, y0, w, h, mode, image->width(), image->height());
        if (!transparent(bgRef) && (mode == kImageScale || (mode == kImageClip && (x0 > 0 || y0 > 0))))
            p.fillRect(text, bgRef & 0xFFFFFF);
        if (image->dib()) image->dib()->Draw(qp, text.left(), text.top(), text.width() + 1, text.height() + 1, mode);
        qp.restore();
        return;
    }
    // The caption rectangle shifts one pixel down and right while pressed.
    const int a = pressed ? 3 : 2;
    const int cl = a, ct = a, cr = R + a - 5, cb = B + a - 5;
    uint32_t bg = bgRef, fg = item_->font_colour().colorref() & 0xFFFFFF;
    if (system) {
        fg = tb::ui::colour_ref(QPalette().color(QPalette::ButtonText));
        if (!transparent(bgRef)) bg = tb::ui::colour_ref(QPalette().color(QPalette::Button));
    }
    const bool opaque = !transparent(bg);
    if (opaque) p.fillRect(edges(cl, ct, cr + 1, cb + 1), bg & 0xFFFFFF);
    const QString value = QString::fromStdString(item_->value().value_or(""));
    if (value.isEmpty()) {
        qp.restore();
        return;
    }
    const int32_t j = item_->justify();
    const unsigned just = j == 2 ? tf::center : j == 1 ? tf::left : tf::right;
    const unsigned flags = tf::expandTabs | tf::externalLeading | tf::noPrefix | tf::editControl | just;
    FontEntry *font = item_->value_font();
    if (font) p.selectFont(font->font());
    p.setTextColour(fg);
    p.setBackColour(bg & 0xFFFFFF);
    const int room = cb - ct + 1;
    const int32_t s = item_->line_spacing();
    if (s == 0) {
        // One word-wrapped block, centred vertically.
        p.setTransparentBackground(!opaque);
        QRect measure = edges(cl, ct, cr, cb);
        const int h = p.drawText(value, measure, flags | tf::wordBreak | tf::calcRect);
        QRect r = edges(cl + 1, ct + 1, cr + 1, cb + 1);
        if (h < room) r.setTop(r.top() + (room - h) / 2);
        p.drawText(value, r, flags | tf::wordBreak);
    } else {
        // Spaced lines as the screen breaks them; lines that do not fit are dropped from
        // the bottom unless the button is lower than one line.
        p.setTransparentBackground(true);
        if (opaque) p.fillRect(edges(cl + 1, ct + 1, cr - 1, cb - 1), bg & 0xFFFFFF);
        const QFont screen = font ? font->font() : qp.font();
        const std::vector<std::u16string> lines =
            SplitTextLines(value.toStdU16String(), cr - cl, flags | tf::wordBreak, screen);
        const int d = font ? font->lineHeight() : p.lineHeight(true);
        // In 64 bits: a form's spacing may be as large as the pane, times the lines.
        int64_t spacing = s;
        if (spacing < 0 && -spacing > d) spacing = -d;
        const int64_t n = static_cast<int64_t>(lines.size());
        const int64_t block = spacing * (n - 1) + int64_t{d} * n;
        int64_t top = ct + 1;
        if (block < room) top += (room - block) / 2;
        const bool all = cb + 1 - top < d;
        for (const std::u16string &line : lines) {
            if (!all && top + d > cb + 1) break;
            // A line starting past the bottom shows nothing, also for a button lower than one.
            if (top > cb + 1) break;
            const int at = static_cast<int>(top);
            QRect r = edges(cl + 1, at, cr + 1, at + d);
            p.drawText(line, r, (flags & ~tf::wordBreak) | tf::singleLine);
            top += spacing + d;
        }
    }
    qp.restore();
}

// ---- printing

void ButtonWidget::print(ButtonItem *item, ScalingDC &dc, int left, int top, int right, int bottom, int headerHeight,
                         int sheetBottom, int row) {
    if (!item) return;
    if (item->image()) {
        print_image(item, dc, left, top, right - left + 1, bottom - top + 1);
        return;
    }
    ItemTextSource source;
    source.displayText = QString::fromStdString(item->value().value_or("")).toStdU16String();
    source.justify = item->justify();
    source.valueFont = item->value_font();
    source.fontColour = item->font_colour().colorref();
    source.backColour = item->bg_colour().colorref();
    source.omitsExternalLeading = item->omits_external_leading();
    source.lineSpacing = item->line_spacing();
    dc.DrawItemText(Edges{left + 3, top + 3, right - 3, bottom - 3}, headerHeight, sheetBottom, row, source, u"",
                    kOptionValue, tf::wordBreak | tf::vcenter, 0);
}

void ButtonWidget::print_image(ButtonItem *item, ScalingDC &dc, int x, int y, int width, int height) {
    const FormImage *image = item ? item->image() : nullptr;
    if (image && image->dib()) image->dib()->Print(dc, x, y, width, height, item->image_mode());
}

// ---- pressing

void ButtonWidget::set_pressed(bool down) {
    if (!item_ || pressed_ == down) return;
    pressed_ = down;
    QPointer<ButtonWidget> self(this);
    ButtonItem *item = item_;
    PageHost *host = item->host();
    if (down) {
        if (host) host->set_pressed_item(item);
        item->task().set_activated(kActivatedMaybe);
    } else {
        if (host && host->pressed_item() == item) host->set_pressed_item(nullptr);
        if (item->task().get_activated() == kActivatedMaybe) item->task().set_activated(kActivatedOff);
    }
    if (self) update();
}

void ButtonWidget::press_at(int x, int y) {
    if (!item_) return;
    QPointer<ButtonWidget> self(this);
    item_->record_click(x, y, width(), height());
    if (self && item_) set_pressed(true);
}

void ButtonWidget::release(bool click) {
    if (!item_) return;
    QPointer<ButtonWidget> self(this);
    set_pressed(false);
    // The change pass may have taken the page (and this widget) away.
    if (self && item_ && click) item_->on_clicked();
}

void ButtonWidget::mousePressEvent(QMouseEvent *e) {
    if (!item_) return;
    if (e->button() != Qt::LeftButton) return;
    mouseDown_ = true;
    clicks_.pressed();
    press_at(e->position().toPoint().x(), e->position().toPoint().y());
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent *e) {
    if (!item_ || e->button() != Qt::LeftButton || !mouseDown_) return;
    mouseDown_ = false;
    const bool second = doubleClick_;
    doubleClick_ = false;
    release(!second && rect().contains(e->position().toPoint()));
}

// A double click on the button counts as one click: the press that came with it clicks
// nothing. One whose first click went elsewhere (the button of the page that click turned
// from) is a press of this button's, and its release clicks.
void ButtonWidget::mouseDoubleClickEvent(QMouseEvent *e) {
    if (!clicks_.own()) {
        mousePressEvent(e);
        return;
    }
    if (mouseDown_) doubleClick_ = true;
}

void ButtonWidget::mouseMoveEvent(QMouseEvent *e) {
    if (item_)
        if (PageHost *h = item_->host())
            if (auto *owner = dynamic_cast<PaneOwner *>(h))
                owner->set_mouse_over_item(item_, dynamic_cast<Pane *>(item_->pane()));
    QWidget::mouseMoveEvent(e);
}

void ButtonWidget::wheelEvent(QWheelEvent *e) { e->ignore(); }

// ---- keys and focus

bool ButtonWidget::event(QEvent *e) {
    // Counts the handlers running; the widget may be gone when one returns (its own
    // deferred deletion comes through here too).
    struct Depth {
        QPointer<ButtonWidget> w;
        explicit Depth(ButtonWidget *widget) : w(widget) { ++w->depth_; }
        ~Depth() {
            if (w) --w->depth_;
        }
    } depth(this);
    // Tab is the button's own: it is not left to the focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            if (item_) on_tab(k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::event(e);
}

void ButtonWidget::on_tab(bool back) {
    bool passes = true;
    {
        const ProbeErrors probe;
        if (VQSObject v = item_->value_node()) passes = ZFLGetFormatResult(v) == 0;
    }
    if (tabRelease_ || passes) {
        tabRelease_ = false;
        notify(back ? notification::kBackTab : notification::kTab);
        return;
    }
    // Refused: a second Tab leaves when the form allows leaving an invalid item.
    tabRelease_ = item_->can_leave();
    item_->notify_focus_event();
    tb::ui::beep();
}

void ButtonWidget::keyPressEvent(QKeyEvent *e) {
    if (!item_) return;
    QPointer<ButtonWidget> self(this);
    const int key = e->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        e->ignore(); // the pane scrolls a screen, or with Alt moves the focus a screen
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if ((enter || key == Qt::Key_Space) && !e->isAutoRepeat() && !keyDown_) {
        keyDown_ = true;
        // Enter clicks like the mouse at the corner.
        if (enter) press_at(0, 0);
        else set_pressed(true);
        if (!self || !item_) return;
    }
    const std::optional<KeyStroke> stroke = key_stroke_of(*e);
    if (!stroke) return;
    const bool reported = stroke->kind == KeyStroke::Kind::enter || stroke->kind == KeyStroke::Kind::keypadEnter ||
                          stroke->kind == KeyStroke::Kind::escape ||
                          (stroke->kind == KeyStroke::Kind::function && stroke->function <= 12);
    if (reported) {
        item_->on_key_press(*stroke);
        return;
    }
    if (stroke->kind == KeyStroke::Kind::character || stroke->kind == KeyStroke::Kind::space) {
        notify(notification::kEntered);
        if (!self || !item_) return;
        const char32_t c = stroke->character;
        if (c >= 32 && c <= 126) item_->on_key_press(*stroke);
    }
}

void ButtonWidget::keyReleaseEvent(QKeyEvent *e) {
    if (!item_ || e->isAutoRepeat()) return;
    const int key = e->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && keyDown_) {
        keyDown_ = false;
        release(true);
    }
}

void ButtonWidget::focusInEvent(QFocusEvent *e) {
    if (item_ && item_->node()) {
        QPointer<ButtonWidget> self(this);
        notify(notification::kFocused);
        if (!self) return;
    }
    QWidget::focusInEvent(e);
    update();
    if (item_) {
        QAccessibleEvent event(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void ButtonWidget::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    update();
}

} // namespace tb::viewer
