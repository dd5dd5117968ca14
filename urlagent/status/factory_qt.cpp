// The factory: the Qt window when a display exists, else the no-window implementation.
#include "urlagent/status/no_window.h"
#include "urlagent/status/status_window_qt.h"

namespace tb::urlagent {

std::unique_ptr<StatusWindow> make_status_window(StatusWindowSetup setup) {
    if (setup.force_no_window || !display_available()) return make_no_window();
    return make_qt_status_window(std::move(setup));
}

}  // namespace tb::urlagent
