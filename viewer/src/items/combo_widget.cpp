// The combo box's windows (see combo_widget.h).
#include "items/combo_widget.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "platform/ui/message_box.h"

namespace tb::viewer {
namespace {
const QColor kGrey(0x80, 0x80, 0x80), kLightGrey(0xC0, 0xC0, 0xC0);

// The edit part speaks as the combo box it belongs to.
class ComboFieldAccessible : public QAccessibleWidget {
  public:
    explicit ComboFieldAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ComboBox) {}
    // The button is null once it has been destroyed, and its owner can be null too; the name and
    // value then fall back to Qt's own answers.
    QString text(QAccessible::Text t) const override {
        auto *field = static_cast<ComboField *>(widget());
        ComboButton *b = field->button();
        if (b && b->owner()) {
            if (t == QAccessible::Name) return QString::fromStdString(b->owner()->list_name());
            if (t == QAccessible::Value) return QString::fromStdString(field->get_value(false, false));
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = widget()->hasFocus();
        s.editable = true;
        return s;
    }
};

// Null for other classes lets Qt go on to its remaining factories.
QAccessibleInterface *combo_accessible_factory(const QString &, QObject *object) {
    if (auto *f = qobject_cast<ComboField *>(object)) return new ComboFieldAccessible(f);
    return nullptr;
}

// A line as the classic pens draw it: from the first point up to, not including, the last.
void pen_line(QPainter &p, int x0, int y0, int x1, int y1) {
    // QPainter paints both end points, so the end is pulled back one step: from (2,5) to (2,17)
    // covers y 5 to 16, and from x 14 to 1 covers 14 down to 2. Equal points draw nothing. The
    // step suits horizontal and vertical lines.
    const int dx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0, dy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    if (!dx && !dy) return;
    p.drawLine(x0, y0, x1 - dx, y1 - dy);
}
} // namespace

ComboField::ComboField(QWidget *parent, FieldHost *host, int32_t controlId)
    : FieldWidget(parent, host, controlId, false, false, std::nullopt, false) {
    // The static initialiser runs once per process, with the first field made.
    static const bool installed = [] {
        QAccessible::installFactory(combo_accessible_factory);
        return true;
    }();
    (void)installed;
}

void ComboField::keyPressEvent(QKeyEvent *event) {
    // Down only presses the button in; the list is toggled when the key is released.
    if (event->key() == Qt::Key_Down && button_) {
        button_->press_down();
        return;
    }
    FieldWidget::keyPressEvent(event);
}

void ComboField::keyReleaseEvent(QKeyEvent *event) {
    // Holding the key sends repeated releases. They are kept from the button, which would
    // otherwise toggle the list again and again.
    if (event->key() == Qt::Key_Down && button_ && !event->isAutoRepeat()) {
        button_->release_down();
        button_->repaint();
        return;
    }
    FieldWidget::keyReleaseEvent(event);
}

ComboButton::ComboButton(QWidget *parent, ComboOwner *owner, int32_t bodyWidth, int32_t boxHeight, ComboField *edit)
    : PopupWidget(parent, owner, bodyWidth, boxHeight, 0), comboOwner_(owner), edit_(edit) {
    // The button part sits at the right end: a button width of 16 in a body 100 wide gives a part
    // of 18 starting at x 82.
    partWidth_ = buttonWidth_ + 2;
    buttonOffset_ = bodyWidth - partWidth_;
    if (ComboField *e = edit_.data()) e->set_button(this);
}

ComboButton::~ComboButton() {
    // Without this the field would keep a dangling pointer and use it at the next Down key. The
    // field may also have gone first, hence the test.
    if (ComboField *e = edit_.data()) e->set_button(nullptr);
}

void ComboButton::draw_calendar(QPainter &p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Red is in the lowest byte, so 0x0000FF is pure red and 0xFF8040 a light blue.
    auto pen = [&p](unsigned colourref) { p.setPen(QColor(colourref & 0xFF, (colourref >> 8) & 0xFF, colourref >> 16)); };
    pen(0x404040);
    pen_line(p, 2, 5, 2, 17);
    pen(0x606060);
    pen_line(p, 3, 5, 15, 5);
    pen(0x808080);
    pen_line(p, 3, 6, 14, 6);
    pen_line(p, 14, 6, 14, 16);
    pen_line(p, 14, 16, 1, 16);
    pen(0xC0C0C0);
    for (int y : {7, 10, 13}) pen_line(p, 3, y, 14, y);
    for (int x : {5, 8, 11}) pen_line(p, x, 7, x, 16);
    // Order matters from here: the blue dashes overpaint the grey line at y 6, and the red lines
    // fill the grid cell between x 8 and 11, y 10 and 13.
    pen(0xFF8040);
    for (int x : {3, 6, 9, 12}) pen_line(p, x, 6, x + 2, 6);
    pen(0x0000FF);
    pen_line(p, 9, 11, 11, 11);
    pen_line(p, 9, 12, 11, 12);
    p.restore();
}

void ComboButton::draw_box(QPainter &p, const QRect &area) const {
    p.save();
    p.translate(area.topLeft());
    const int right = area.width() - 1, bottom = area.height() - 1;
    // The sunken frame.
    p.setPen(kGrey);
    pen_line(p, 0, bottom - 1, 0, 0);
    pen_line(p, 0, 0, right, 0);
    p.setPen(Qt::black);
    pen_line(p, 1, bottom - 2, 1, 1);
    pen_line(p, 1, 1, right - 1, 1);
    p.setPen(Qt::white);
    pen_line(p, 0, bottom, right, bottom);
    // Ends at -1 because the last point is left out; this way the corner pixel at y 0 turns white.
    pen_line(p, right, bottom, right, -1);
    p.setPen(kLightGrey);
    pen_line(p, 1, bottom - 1, right - 1, bottom - 1);
    pen_line(p, right - 1, bottom - 1, right - 1, 0);
    if (pressed_) {
        p.fillRect(QRect(QPoint(3, 4), QPoint(right - 3 - 1, bottom - 3 - 1)), kGrey);
    } else {
        // QRect includes both corners, hence the extra - 1: with right at 17 the fill covers x 1
        // to 15. It also paints over the black line at x 1, which therefore stays visible only
        // while pressed.
        p.fillRect(QRect(QPoint(1, 2), QPoint(right - 1 - 1, bottom - 1 - 1)), Qt::white);
        if (comboOwner_ && comboOwner_->combo_date_mode()) draw_calendar(p);
        else draw_arrow(p, right, bottom, buttonWidth_);
    }
    p.restore();
}

void ComboButton::open_list() {
    // The lock is asked before the edit state, so an item that is both locked and read-only beeps,
    // while one that is merely read-only stays silent.
    if (comboOwner_ && comboOwner_->combo_date_mode()) {
        if (comboOwner_->popup_locked()) {
            tb::ui::beep();
            return;
        }
        if (comboOwner_->popup_edit_state() == 1) return;
        comboOwner_->combo_show_date_picker();
        return;
    }
    PopupWidget::open_list();
}

void ComboButton::press_down() {
    pressed_ = true;
    update();
}

void ComboButton::release_down() {
    // A release whose press went to another widget finds the button up and does nothing.
    if (pressed_) toggle_list();
}

// Focus stays here while the list is open or when a popup caused the change. Otherwise it is
// passed on with its original reason, so the field can still tell a Tab from a click.
void ComboButton::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    // The button part hands the focus to the edit part.
    if (edit_ && event->reason() != Qt::PopupFocusReason && !list_open()) edit_->setFocus(event->reason());
}

} // namespace tb::viewer
