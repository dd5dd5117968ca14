// The date picker (see date_picker.h).
#include "items/date_picker.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTextCharFormat>

#include "FTCheckRec.h"
#include "FTManager.h"
#include "formNodeP.h"
#include "items/probe_errors.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {

// Reads a date text, shows a calendar window for it and blocks in a local event loop until that
// window hides. Keys reach DatePicker through the event filter on the calendar and its children,
// or through the window's own handler; both lead to pick() or close(). Closing hides the window,
// hideEvent() clears running_, and run() then returns picked_. Since pick() alone fills picked_,
// closing any other way returns no date.
std::optional<CalendarDate> date_picker_initial(VQSObject outputNode, const std::string &dateText) {
    if (dateText.empty()) return std::nullopt;
    VQSObject record = nullptr;
    if (outputNode) {
        const ProbeErrors probe;
        VQSObject holder = ZFLGetParent(outputNode);
        if (!holder || ZFLGetCheckRec(holder, &record) != 0 || !record) return std::nullopt;
    }
    // Held in a named variable because the conversion call below gets a pointer into its buffer.
    const std::u16string text = QString::fromStdString(dateText).toStdU16String();
    uint32_t value = 0;
    int16_t status = 0;
    {
        const ProbeErrors probe;
        status = FTDateToLongW(reinterpret_cast<const TBWChar *>(text.c_str()), record, &value);
    }
    // A text the format cannot read gives no date (the conversion's -1000 would otherwise
    // name month -10 of year 0).
    if (status != 0) return std::nullopt;
    return preselected_date(static_cast<int32_t>(value));
}

DatePicker::DatePicker(QWidget *anchor, const std::optional<CalendarDate> &initial)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor) {
    setCursor(Qt::ArrowCursor);
    calendar_ = new QCalendarWidget(this);
    calendar_->move(1, 1);
    calendar_->setGridVisible(false);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Without an initial date the calendar keeps its own selection, today, so Enter pressed at
    // once picks today.
    if (initial) calendar_->setSelectedDate(QDate(initial->year, initial->month, initial->day));
    calendar_->resize(calendar_->sizeHint());
    // With the calendar at (1, 1), four extra pixels leave one at the left and top and three at
    // the right and bottom.
    resize(calendar_->width() + 4, calendar_->height() + 4);
    calendar_->installEventFilter(this);
    // The keyboard focus sits on an inner widget of the calendar, so a filter on the calendar
    // alone would miss its keys.
    for (QWidget *child : calendar_->findChildren<QWidget *>()) child->installEventFilter(this);
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate) { pick(); });
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate) { pick(); });
}

void DatePicker::place() {
    ScreenRect s;
    if (screen_) {
        s = *screen_;
    } else {
        QScreen *screen = anchor_ && anchor_->screen() ? anchor_->screen() : QGuiApplication::primaryScreen();
        const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        s = {a.x(), a.y(), a.width(), a.height()};
    }
    std::optional<ScreenEdges> anchor;
    if (anchor_) {
        const QPoint tl = anchor_->mapToGlobal(QPoint(0, 0));
        // The placement counts from the screen's corner: an anchor at global x 2000 on a screen
        // starting at 1920 is passed as 80, and the move below adds the 1920 back.
        anchor = ScreenEdges{tl.x() - s.x, tl.y() - s.y, tl.x() - s.x + anchor_->width(),
                             tl.y() - s.y + anchor_->height()};
    }
    const PickerPoint p = place_date_picker(anchor, width(), height(), s.width, s.height);
    move(p.x + s.x, p.y + s.y);
}

std::optional<std::string> DatePicker::run() {
    place();
    picked_.reset();
    show();
    raise();
    calendar_->setFocus(Qt::PopupFocusReason);
    running_ = true;
    QEventLoop loop;
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    while (running_ && isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    running_ = false;
    return picked_;
}

void DatePicker::pick() {
    const QDate d = calendar_->selectedDate();
    // Stored before close(), because closing ends the wait in run(), which returns this value.
    picked_ = picked_date_text(d.year(), d.month(), d.day());
    close();
}

void DatePicker::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pick();
        return;
    }
    QWidget::keyPressEvent(event);
}

// An open popup also receives presses made outside its own rectangle, so this one test covers
// those and the margin around the calendar.
void DatePicker::mousePressEvent(QMouseEvent *event) {
    // A press anywhere but on the calendar closes it.
    if (!calendar_->geometry().contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DatePicker::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    running_ = false;
}

bool DatePicker::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            pick();
            // Swallowed, so that the calendar does not act on the same Enter as well.
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // The focus went to a window outside the calendar: it closes.
        QWidget *now = QApplication::focusWidget();
        // With no focus widget at all, as when the application loses the focus, the picker stays
        // open.
        if (isVisible() && now && now != this && !isAncestorOf(now)) close();
    }
    return QWidget::eventFilter(watched, event);
}

std::optional<std::string> show_date_picker(QWidget *anchor, VQSObject outputNode, const std::string &dateText) {
    // The caller waits here while other events are still handled, so the program's state may have
    // changed by the time run() returns.
    DatePicker picker(anchor, date_picker_initial(outputNode, dateText));
    return picker.run();
}

} // namespace tb::viewer
