#include "page/document_wait.h"

#include <QAction>
#include <QKeyEvent>
#include <QApplication>
#include <QDropEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QShortcut>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tb::viewer {
namespace {

// One thing held for after the wait: an event for a window (or an action's shortcut, or text
// from an input method for the window's focused widget), or a command that waits its turn.
// A mouse or wheel event is made anew at its delivery from what it said when it came: Qt's
// pointer events share their point with the device's current one, so a copy kept from the
// moment it came would say where the mouse went since (a press on a button whose release,
// delivered after a later click elsewhere, fell outside the button and clicked nothing).
struct Held {
    QPointer<QObject> target;
    QPointer<QWidget> window; // the held window the event came to
    std::unique_ptr<QEvent> event;
    // The pointer event, made at delivery: for the window it came to (null), or for another
    // window the same point of the screen lies in.
    std::function<std::unique_ptr<QEvent>(QWindow *)> remake;
    std::optional<QPointF> global; // where on the screen a pointer event came
    bool toFocus = false; // delivered to the focused widget of the window at delivery
    bool spontaneous = false; // it came from the window system
    std::function<void()> what;
};

// How to make the event again at its delivery, as it was when it came; empty for an event
// that is kept as it came.
std::function<std::unique_ptr<QEvent>(QWindow *)> remaking(const QEvent *e) {
    if (const auto *m = dynamic_cast<const QMouseEvent *>(e)) {
        const QEvent::Type type = m->type();
        const QPointF local = m->position(), scene = m->scenePosition(), global = m->globalPosition();
        const Qt::MouseButton button = m->button();
        const Qt::MouseButtons buttons = m->buttons();
        const Qt::KeyboardModifiers modifiers = m->modifiers();
        const quint64 time = m->timestamp();
        const QPointingDevice *device = m->pointingDevice();
        return [=](QWindow *to) {
            const QPointF at = to ? to->mapFromGlobal(global) : local, inScene = to ? at : scene;
            auto made = std::make_unique<QMouseEvent>(type, at, inScene, global, button, buttons, modifiers, device);
            made->setTimestamp(time);
            return made;
        };
    }
    if (const auto *w = dynamic_cast<const QWheelEvent *>(e)) {
        const QPointF local = w->position(), global = w->globalPosition();
        const QPoint pixels = w->pixelDelta(), angle = w->angleDelta();
        const Qt::MouseButtons buttons = w->buttons();
        const Qt::KeyboardModifiers modifiers = w->modifiers();
        const Qt::ScrollPhase phase = w->phase();
        const bool inverted = w->inverted();
        const quint64 time = w->timestamp();
        const QPointingDevice *device = w->pointingDevice();
        return [=](QWindow *to) {
            const QPointF at = to ? to->mapFromGlobal(global) : local;
            auto made = std::make_unique<QWheelEvent>(at, global, pixels, angle, buttons, modifiers, phase, inverted,
                                                      Qt::MouseEventNotSynthesized, device);
            made->setTimestamp(time);
            return made;
        };
    }
    return {};
}

bool window_input(QEvent::Type t) {
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu: return true;
    default: return false;
    }
}

class State : public QObject {
  public:
    int waits[3] = {};
    std::deque<Held> held;
    std::vector<QPointer<QWidget>> windows;

    bool waiting() const { return waits[0] + waits[1] + waits[2] > 0; }
    // What is delivered runs now: while the held things are delivered, only a wait makes
    // a newcomer wait.
    bool busy() const { return waiting() || (!held.empty() && levels_.empty()); }

    void install() {
        if (installed_ || !qApp) return;
        qApp->installEventFilter(this);
        installed_ = true;
    }

    // The wait is over: what was held is delivered from the event loop, after the code that
    // waited has finished.
    void ask_delivery() {
        if (deliveryAsked_ || held.empty() || !qApp) return;
        deliveryAsked_ = true;
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // In order, one a turn of the event loop, as the person made them: what one posted (the
    // focus moved to a field's new editor, a step, the press a closing popup passes on to
    // the window under it) has run when the next comes, as without a wait. A delivery that
    // starts another wait leaves the rest held until that one is over too. A delivery that
    // opens a popup or a modal dialog (print, Open, Save As, a signature's dialog, a
    // question, a message) and runs its loop goes on delivering inside that loop while it
    // is up: what came after it goes to the popup or the dialog, as it would have without
    // the wait (route_of), also while a wait of the dialog's own runs; a click on the window
    // behind the dialog waits for it to go. Inside any other loop
    // a delivery runs (a wait of its own that shows nothing) the rest is kept until it
    // returns.
    void deliver() {
        deliveryAsked_ = false;
        QWidget *modal = QApplication::activeModalWidget();
        const bool popup = QApplication::activePopupWidget() != nullptr;
        if (!levels_.empty() && !popup && modal == levels_.back()) return;
        const Route route = held.empty() || popup ? Route::AsCame : route_of(held.front(), modal);
        // A click on the window behind a dialog a delivery opened waits, with what came
        // after it, for the dialog to go: it is the person's, and is not lost.
        if (route == Route::AfterDialog && !levels_.empty()) return;
        // A dialog a delivery opened may be a wait's own (a signature's dialog is up for the
        // whole of its ceremony): the person's input goes to it meanwhile, as a dialog's own
        // input is never held, and so does held input that would have gone to it.
        const bool intoDialog = route == Route::IntoDialog && !levels_.empty() && modal->isVisible();
        if (waiting() && !intoDialog) return;
        levels_.push_back(modal);
        if (!held.empty()) {
            Held h = std::move(held.front());
            held.pop_front();
            if (h.what) {
                h.what();
            } else {
                QWindow *into = nullptr; // the dialog's window the event goes to instead
                std::unique_ptr<QEvent> instead; // a shortcut's key, for the dialog
                if (route == Route::IntoDialog) to_modal(h, modal, &into, &instead);
                QObject *to = into;
                if (!to) to = h.toFocus ? (h.window ? h.window->focusWidget() : nullptr) : h.target.data();
                if (into && h.toFocus) to = modal->focusWidget() ? modal->focusWidget() : modal;
                if (to && h.window) {
                    if (h.remake) h.event = h.remake(into);
                    if (instead) h.event = std::move(instead);
                    // Should this delivery open a popup or dialog and run its loop, the rest
                    // follows in it.
                    ask_delivery();
                    QEvent *before = std::exchange(passing_, h.event.get());
                    if (h.spontaneous) {
                        // As the window system's own: Qt passes a spontaneous event on to the
                        // parents of a widget that ignores it (a wheel notch over a button
                        // scrolls the page) and moves the focus by the widgets' policies, as
                        // it does for the person's input; a program's own event goes to the
                        // one widget alone. The application's notify is the path the window
                        // system's events take (sendEvent would make the event a program's
                        // own again).
                        QSpontaneKeyEvent::setSpontaneous(h.event.get());
                        QCoreApplication::instance()->notify(to, h.event.get());
                    } else {
                        QCoreApplication::sendEvent(to, h.event.get());
                    }
                    passing_ = before;
                }
            }
        }
        levels_.pop_back();
        if (!waiting() || intoDialog) ask_delivery();
    }

    // Whether the modal dialog keeps the person's input from the window, as Qt's modality
    // does: an application modal one every other window, a window modal one its own.
    static bool blocks(QWidget *modal, QWidget *window) {
        if (modal == window || modal->isAncestorOf(window)) return false;
        if (modal->windowModality() != Qt::WindowModal) return true;
        for (QWidget *p = modal->parentWidget(); p; p = p->parentWidget())
            if (p->window() == window) return true;
        return false;
    }

    // Where a held input goes with `modal` up: as it came (no dialog keeps it from its
    // window); into the dialog, where the window system would have sent it with the dialog
    // up (keys, text and the keys of a shortcut, which the dialog with the focus takes; the
    // pointer over the dialog); or, the pointer over the window behind it, after the dialog.
    enum class Route { AsCame, IntoDialog, AfterDialog };
    static Route route_of(const Held &h, QWidget *modal) {
        if (h.what || !h.window || !modal || !blocks(modal, h.window)) return Route::AsCame;
        if (!modal->windowHandle()) return Route::AfterDialog;
        if (h.remake && h.global) {
            QWidget *under = QApplication::topLevelAt(h.global->toPoint());
            return under && under->windowHandle() && (under == modal || modal->isAncestorOf(under))
                       ? Route::IntoDialog
                       : Route::AfterDialog;
        }
        return Route::IntoDialog;
    }

    // The dialog's window a held input goes into, and for a shortcut the key that made it.
    static void to_modal(const Held &h, QWidget *modal, QWindow **into, std::unique_ptr<QEvent> *instead) {
        if (h.remake && h.global) {
            *into = QApplication::topLevelAt(h.global->toPoint())->windowHandle();
            return;
        }
        if (h.event && h.event->type() == QEvent::Shortcut) {
            // The key that made the shortcut, which a dialog up takes as a key of its own.
            const QKeyCombination k = static_cast<QShortcutEvent *>(h.event.get())->key()[0];
            *instead = std::make_unique<QKeyEvent>(QEvent::KeyPress, k.key(), k.keyboardModifiers());
        }
        *into = modal->windowHandle();
    }

    // The held window that `o` belongs to (a window, a widget, an action or shortcut of
    // one), or null.
    QWidget *held_window(QObject *o, bool *isWindow) const {
        *isWindow = false;
        QWidget *widget = nullptr;
        if (auto *w = qobject_cast<QWindow *>(o)) {
            for (const QPointer<QWidget> &h : windows)
                if (h && h->windowHandle() == w) {
                    *isWindow = true;
                    return h;
                }
            return nullptr;
        }
        for (QObject *p = o; p && !widget; p = p->parent()) widget = qobject_cast<QWidget *>(p);
        if (!widget) return nullptr;
        QWidget *top = widget->window();
        for (const QPointer<QWidget> &h : windows)
            if (h == top) return h;
        return nullptr;
    }

    bool eventFilter(QObject *o, QEvent *e) override {
        if (!busy() || e == passing_) return false;
        const QEvent::Type t = e->type();
        const bool input = window_input(t);
        const bool shortcut = t == QEvent::Shortcut;
        const bool typed = t == QEvent::InputMethod;
        const bool drag = t == QEvent::DragEnter || t == QEvent::DragMove || t == QEvent::Drop;
        if (!input && !shortcut && !typed && !drag) return false;
        if (QThread::currentThread() != thread()) return false;
        bool isWindow = false;
        QWidget *window = held_window(o, &isWindow);
        if (!window) return false;
        if (drag) {
            // What is dragged cannot wait: a drop on the form is refused meanwhile.
            auto *d = static_cast<QDropEvent *>(e);
            d->setDropAction(Qt::IgnoreAction);
            d->ignore();
            return true;
        }
        // Keys and the mouse are taken where they come to the window (from there they go to
        // the widget under the mouse or with the focus, as they do at delivery); a widget's
        // own copy of an event is the window's passing on.
        if (input && !isWindow) return false;
        // A key let go whose press was not held (it went to a dialog that has gone, or came
        // before the wait) has nothing to wait for: it goes on at once, and holds nothing
        // back (a close during a read ends it at once).
        if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
            const auto *k = static_cast<const QKeyEvent *>(e);
            const std::pair<QWidget *, int> pressed{window, k->key()};
            if (t == QEvent::KeyPress) {
                heldPresses_.insert(pressed);
            } else {
                if (!heldPresses_.count(pressed)) return false;
                if (!k->isAutoRepeat()) heldPresses_.erase(pressed);
            }
        }
        if (shortcut && !(qobject_cast<QAction *>(o) || qobject_cast<QShortcut *>(o))) return false;
        Held h;
        h.target = o;
        h.window = window;
        h.remake = remaking(e);
        if (const auto *p = dynamic_cast<const QSinglePointEvent *>(e)) h.global = p->globalPosition();
        if (!h.remake) h.event.reset(e->clone());
        h.toFocus = typed;
        h.spontaneous = e->spontaneous();
        held.push_back(std::move(h));
        e->accept();
        return true;
    }

  private:
    bool installed_ = false;
    bool deliveryAsked_ = false;
    // The modal widget up as each delivery under way began (the outermost first).
    std::vector<QWidget *> levels_;
    QEvent *passing_ = nullptr; // the held event being delivered
    std::set<std::pair<QWidget *, int>> heldPresses_; // keys whose press is held, by window
};

State &state() {
    static State *s = new State; // lives to the end of the process: windows may outlive any owner
    return *s;
}

} // namespace

DocumentWait::DocumentWait(WaitKind kind) : kind_(kind) {
    State &s = state();
    s.install();
    ++s.waits[static_cast<int>(kind_)];
}

DocumentWait::~DocumentWait() {
    State &s = state();
    --s.waits[static_cast<int>(kind_)];
    if (!s.waiting()) s.ask_delivery();
}

bool document_waiting() { return state().waiting(); }
bool document_waiting(WaitKind kind) { return state().waits[static_cast<int>(kind)] > 0; }
bool document_busy() { return state().busy(); }

bool input_held() {
    for (const Held &h : state().held)
        if (h.event || h.remake) return true;
    return false;
}

bool held_for_after_wait() { return !state().held.empty(); }

void hold_input_during_waits(QWidget *window) {
    State &s = state();
    s.install();
    std::erase_if(s.windows, [](const QPointer<QWidget> &w) { return w.isNull(); });
    s.windows.emplace_back(window);
}

void after_document_wait(std::function<void()> what) {
    State &s = state();
    if (!s.busy()) {
        what();
        return;
    }
    Held h;
    h.what = std::move(what);
    s.held.push_back(std::move(h));
    if (!s.waiting()) s.ask_delivery();
}

} // namespace tb::viewer
