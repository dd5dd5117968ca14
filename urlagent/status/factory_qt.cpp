// The factory: the Qt window when a display exists, else the no-window implementation.
#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "urlagent/status/no_window.h"
#include "urlagent/status/status_window_qt.h"

namespace tb::urlagent {

std::unique_ptr<StatusWindow> make_status_window(StatusWindowSetup setup) {
    if (setup.force_no_window || !display_available()) return make_no_window();
    // A display that is named but cannot be reached must not end the program (Qt aborts
    // when its platform fails): unless a platform was asked for, Qt tries the X and
    // Wayland platforms and falls back to its off-screen one, which here means no window.
    // The setting is only for our own start of Qt; programs we start do not inherit it.
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    const bool chosen = asked && *asked;
    const bool starts_qt = !QCoreApplication::instance();
    if (starts_qt && !chosen) setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 1);
    std::function<void()> on_close = setup.on_close;
    std::unique_ptr<StatusWindow> window = make_qt_status_window(std::move(setup));
    if (starts_qt && !chosen) {
        unsetenv("QT_QPA_PLATFORM");
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return make_no_window();
    }
    return window;
}

}  // namespace tb::urlagent
