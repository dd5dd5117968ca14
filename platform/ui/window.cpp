// The window base: control ids, notifications to the parent, timers by id, window ids.
#include "platform/ui/window.h"

#include <QApplication>
#include <QScreen>
#include <QTimerEvent>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tb::ui {

NotifyEvent::NotifyEvent(int controlId, int code, Window *from)
    : QEvent(eventType()), controlId_(controlId), code_(code), from_(from) {}

// The type number is registered on the first call and kept, so the events that notifyParent posts
// carry the same number that event() compares against.
QEvent::Type NotifyEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The upper limit is applied before the lower one, so a frame larger than the screen lines up with
// the screen's left or top edge. On a screen from 0 to 1000, a 300 wide frame at 900 moves to 700;
// a 1200 wide one at 50 gets -200 from the min, then 0 from the max.
QPoint kept_inside(const QRect &frame, const QRect &screen) {
    auto place = [](int at, int size, int screenStart, int screenSize) {
        return std::max(screenStart, std::min(at, screenStart + screenSize - size));
    };
    return QPoint(place(frame.x(), frame.width(), screen.x(), screen.width()),
                  place(frame.y(), frame.height(), screen.y(), screen.height()));
}

QPoint centred_position(const QSize &frame, const QRect &over, const QRect &screen) {
    const QPoint centred(over.x() + (over.width() - frame.width()) / 2, over.y() + (over.height() - frame.height()) / 2);
    return kept_inside(QRect(centred, frame), screen);
}

void centre_window(QWidget *window) {
    if (!window) return;
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const QScreen *screen = parent && parent->screen() ? parent->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // A hidden parent still chooses the screen, but the window is then centred on that screen's
    // available area.
    const QRect over = parent && parent->isVisible() ? parent->frameGeometry() : available;
    window->move(centred_position(window->frameGeometry().size(), over, available));
}

// Asks the X server where the window's top left corner lies on the root window. Gives nullopt when
// the window isn't a visible, already created top-level one, when the platform isn't X11, or when
// either request fails.
std::optional<QPoint> window_system_position(const QWidget *window) {
    if (!window || !window->isWindow() || !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry) return std::nullopt;
    // The root is copied out before the reply is freed; xcb replies belong to the caller and are
    // released with free.
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    xcb_translate_coordinates_reply_t *at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (!at) return std::nullopt;
    // The server answers in device pixels, Qt works in logical ones: 300 at a ratio of 1.5 becomes
    // 200.
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1;
    const QPoint p(static_cast<int>(std::lround(at->dst_x / ratio)), static_cast<int>(std::lround(at->dst_y / ratio)));
    std::free(at);
    return p;
}

Window::Window(QWidget *parent, int controlId, Qt::WindowFlags flags) : QWidget(parent, flags), controlId_(controlId) {}

Window::~Window() = default;

// Plain widgets in between are skipped, so a control inside a layout container still reaches the
// nearest Window above it.
Window *Window::parentWindow() const {
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *win = dynamic_cast<Window *>(w)) return win;
    return nullptr;
}

// With Delivery::sent the parent's onNotify has run before this returns; otherwise the event is
// queued, Qt owns it, and the parent's event() unpacks it later. False means there is no Window
// above to tell.
bool Window::notifyParent(int code, Delivery delivery) {
    Window *parent = parentWindow();
    if (!parent) return false;
    if (delivery == Delivery::sent) {
        parent->onNotify(controlId_, code, this);
        return true;
    }
    QCoreApplication::postEvent(parent, new NotifyEvent(controlId_, code, this));
    return true;
}

bool Window::setTimer(int id, int milliseconds) {
    if (milliseconds < 1) return false;
    // Setting an id that is already running replaces its timer. The old one is gone even if the
    // new one then fails to start.
    killTimer(id);
    int qtId = QObject::startTimer(milliseconds);
    if (qtId == 0) return false;
    // The two maps mirror each other, caller's id to Qt's id and back, and must change together:
    // killTimer looks up one, timerEvent the other.
    timers_[id] = qtId;
    timerIds_[qtId] = id;
    return true;
}

bool Window::killTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    // The qualified call takes Qt's id; unqualified, it would call this method again with the
    // wrong kind of id.
    QObject::killTimer(it->second);
    timerIds_.erase(it->second);
    timers_.erase(it);
    return true;
}

void Window::onNotify(int, int, Window *) {}
void Window::onTimer(int) {}

bool Window::event(QEvent *e) {
    if (e->type() == NotifyEvent::eventType()) {
        auto *n = static_cast<NotifyEvent *>(e);
        onNotify(n->controlId(), n->code(), n->from());
        return true;
    }
    return QWidget::event(e);
}

void Window::timerEvent(QTimerEvent *e) {
    auto it = timerIds_.find(e->timerId());
    // Timers not started through setTimer, such as those of the base class, are passed on.
    if (it == timerIds_.end()) {
        QWidget::timerEvent(e);
        return;
    }
    // The id is passed by value and the iterator isn't used afterwards, so onTimer may kill or
    // restart its own timer.
    onTimer(it->second);
}

uintptr_t window_id(const QWidget *w) { return reinterpret_cast<uintptr_t>(w); }

// The id is compared with the addresses of existing widgets and never dereferenced, so one that
// matches no widget gives null.
QWidget *widget_of_id(uintptr_t id) {
    if (id == 0 || !qApp) return nullptr;
    for (QWidget *w : QApplication::allWidgets())
        if (reinterpret_cast<uintptr_t>(w) == id) return w;
    return nullptr;
}

} // namespace tb::ui
