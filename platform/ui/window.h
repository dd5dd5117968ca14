// The window base of the programs' Qt windows: a control id, notifications to the parent
// window (a direct call when sent, a queued event when posted), timers by id, and the
// window ids handed to modules (a window's id is its QWidget address).
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>

namespace tb::ui {

enum class Delivery {
    sent,   // the parent's onNotify runs before notifyParent returns
    posted, // a NotifyEvent is queued to the parent and handled by its event loop
};

class Window;

// The queued form of a notification. Qt drops queued events of a deleted receiver, so a
// posted notification never reaches a window that is gone.
class NotifyEvent : public QEvent {
  public:
    NotifyEvent(int controlId, int code, Window *from);
    static QEvent::Type eventType();
    int controlId() const { return controlId_; }
    int code() const { return code_; }
    Window *from() const { return from_.data(); }

  private:
    int controlId_;
    int code_;
    QPointer<Window> from_;
};

class Window : public QWidget {
  public:
    explicit Window(QWidget *parent = nullptr, int controlId = 0, Qt::WindowFlags flags = {});
    ~Window() override;

    int controlId() const { return controlId_; }
    void setControlId(int id) { controlId_ = id; }

    // Tells the nearest ancestor that is a Window about `code` with this window's control
    // id. False when there is no such ancestor.
    bool notifyParent(int code, Delivery delivery = Delivery::sent);

    // Timers by id, as the programs number them: setting an id that runs restarts it with
    // the new period. A period below 1 ms is refused.
    bool setTimer(int id, int milliseconds);
    bool killTimer(int id);
    bool hasTimer(int id) const { return timers_.count(id) != 0; }

  protected:
    // A child's notification (sent or posted). The default does nothing.
    virtual void onNotify(int controlId, int code, Window *from);
    // A timer set with setTimer fired.
    virtual void onTimer(int id);

    bool event(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;

  private:
    Window *parentWindow() const;
    int controlId_;
    std::map<int, int> timers_;      // our id -> Qt timer id
    std::map<int, int> timerIds_;    // Qt timer id -> our id
};

// Where a top-level window whose frame is `frame` big goes: centred over `over` (its parent
// window's frame, or the screen's available area), then kept inside `screen` (its top left
// corner first when it is larger). Halves round towards zero.
QPoint centred_position(const QSize &frame, const QRect &over, const QRect &screen);
// Where a top-level window whose frame is `frame` goes so that the whole frame lies inside
// `screen`, moved as little as it takes (its top left corner kept first when it is larger).
QPoint kept_inside(const QRect &frame, const QRect &screen);
// Moves a top-level window there: centred over its parent's window when it has a parent,
// else on its screen's available area. A window manager may still place it as it likes;
// without one, windows would all open at the screen's corner, one over the other.
void centre_window(QWidget *window);
// Where the window system has a shown top-level window's client area now (global
// coordinates), asked of the window system itself: a move the person or the window manager
// made that the program has not taken yet (its event waits while the program is busy) is
// seen. None where it cannot be asked (not X11, a window not shown).
std::optional<QPoint> window_system_position(const QWidget *window);

// Window ids given to modules (for instance the form's window data): the QWidget's
// address. `widget_of_id` answers the widget only while it lives among the application's
// widgets, so a stale or made-up id gives null.
uintptr_t window_id(const QWidget *w);
QWidget *widget_of_id(uintptr_t id);

} // namespace tb::ui
