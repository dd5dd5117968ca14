// The check box widget and what the radio button shares with it (see check_widget.h).
#include "items/check_widget.h"
#include "items/tab_keys.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "items/field_widget.h"

namespace tb::viewer {
namespace {

// Check box and radio button for screen readers: the role, the name (the item's acc label
// or label) and the state. The state is "checked" when the item's value is exactly "on" and
// "focused" otherwise, so a value such as "On" shows unchecked while the spoken name,
// which reads anything but "off" as checked, says checked.
class ToggleAccessible : public QAccessibleWidget {
  public:
    explicit ToggleAccessible(ToggleWidget *w)
        : QAccessibleWidget(w, w->is_radio() ? QAccessible::RadioButton : QAccessible::CheckBox) {}
    ToggleWidget *toggle() const { return static_cast<ToggleWidget *>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            ToggleHost *h = toggle()->host();
            return h ? QString::fromStdString(h->toggle_name()) : QString();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        ToggleHost *h = toggle()->host();
        const bool on = h && h->toggle_look().on;
        s.checkable = true;
        s.checked = on;
        s.focused = !on;
        return s;
    }
};

QAccessibleInterface *toggle_factory(const QString &, QObject *object) {
    if (auto *w = qobject_cast<ToggleWidget *>(object)) return new ToggleAccessible(w);
    return nullptr;
}

} // namespace

void install_toggle_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&toggle_factory);
        return true;
    }();
    (void)installed;
}

ToggleWidget::ToggleWidget(QWidget *parent, ToggleHost *host, int32_t controlId)
    : QWidget(parent), host_(host), controlId_(controlId) {
    install_toggle_accessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ToggleWidget::set_state(int state) {
    if (!host_ || state == 2) return;
    on_ = state == 1;
    text_ = on_ ? QStringLiteral("on") : QStringLiteral("off");
    update();
}

void ToggleWidget::paintEvent(QPaintEvent *) {
    if (!host_) return;
    QPainter qp(this);
    tb::ui::Painter p(qp);
    PainterSurface s(p);
    const bool pressed = down_, focused = hasFocus();
    draw(s, Edges{0, 0, width(), height()}, host_->toggle_look(), pressed, focused);
    drawnPressed_ = pressed;
    drawnFocused_ = focused;
}

// Every notification is acted on within the handling of the key or focus change that
// made it: a Tab's step is made before the next key is read, which then goes where the step
// put the focus.
void ToggleWidget::notify(int code) {
    if (host_) host_->toggle_notify(code);
}

void ToggleWidget::click() {
    if (host_) host_->toggle_clicked();
}

bool ToggleWidget::event(QEvent *event) {
    if (take_tab_keys(event, [this](QKeyEvent *k) { keyPressEvent(k); })) return true;
    return QWidget::event(event);
}

void ToggleWidget::keyPressEvent(QKeyEvent *event) {
    if (!host_) {
        event->accept();
        return;
    }
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        event->ignore(); // the pane scrolls a screen, or with Alt moves the focus a screen
        return;
    }
    event->accept();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        notify(key == Qt::Key_Backtab || (mods & Qt::ShiftModifier) ? 103 : 102);
        return;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Up) {
        notify(103);
        return;
    }
    if (key == Qt::Key_Right || key == Qt::Key_Down) {
        notify(102);
        return;
    }
    const std::optional<KeyStroke> stroke = key_stroke_of(*event);
    if (!stroke) return;
    switch (stroke->kind) {
    case KeyStroke::Kind::enter:
    case KeyStroke::Kind::keypadEnter:
    case KeyStroke::Kind::escape: host_->toggle_key(*stroke); return;
    case KeyStroke::Kind::function:
        if (stroke->function <= 12) host_->toggle_key(*stroke);
        return;
    case KeyStroke::Kind::space:
        if (event->isAutoRepeat()) return;
        spaceDown_ = down_ = true;
        update();
        notify(104);
        if (host_) host_->toggle_key(*stroke);
        return;
    case KeyStroke::Kind::character:
        notify(104);
        if (host_ && stroke->character >= 32 && stroke->character <= 126) host_->toggle_key(*stroke);
        return;
    }
}

void ToggleWidget::keyReleaseEvent(QKeyEvent *event) {
    event->accept();
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !spaceDown_) return;
    spaceDown_ = down_ = false;
    update();
    click();
}

void ToggleWidget::focusInEvent(QFocusEvent *event) {
    notify(105);
    QWidget::focusInEvent(event);
    update();
}

void ToggleWidget::focusOutEvent(QFocusEvent *event) {
    spaceDown_ = down_ = false;
    QWidget::focusOutEvent(event);
    update();
}

void ToggleWidget::mousePressEvent(QMouseEvent *event) {
    event->accept();
    if (!host_ || event->button() != Qt::LeftButton) return;
    clicks_.pressed();
    host_->toggle_mouse_down();
    down_ = true;
    update();
}

void ToggleWidget::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !down_) return;
    down_ = false;
    update();
    if (rect().contains(event->position().toPoint())) click();
}

// A double click toggles once: the press that comes with it is let go without a click.
// One whose first click went elsewhere (the widget of the page that click turned from) is
// a press of this widget's, and its release clicks.
void ToggleWidget::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!clicks_.own()) {
        mousePressEvent(event);
        return;
    }
    event->accept();
    down_ = false;
    update();
}

void ToggleWidget::wheelEvent(QWheelEvent *event) { event->ignore(); }

// ---- CheckBoxWidget

CheckBoxWidget::CheckBoxWidget(QWidget *parent, ToggleHost *host, int32_t controlId)
    : ToggleWidget(parent, host, controlId) {
    setObjectName(QStringLiteral("ZT.CHECKBOX"));
}

void CheckBoxWidget::draw(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) {
    draw_check_border(s, r, look, pressed, focused);
    draw_check_face(s, r, look, pressed, focused, false);
}

void CheckBoxWidget::print(ToggleHost *host, ScalingDC &dc, int left, int top, int right, int bottom) {
    if (!host) return;
    ScaledSurface s(dc);
    draw_check_face(s, Edges{left, top, right, bottom}, host->toggle_look(), false, false, true);
}

} // namespace tb::viewer
