// The one place the URL module reaches the status window (urlagent/status): the window in
// use, made at set-up; without a display it is the no-window implementation.
#pragma once

#include <memory>

#include "urlagent/status/status_window.h"

namespace tb::urlagent {

struct SarvekEnvironment;

// The window in use (the no-window implementation until one is opened).
StatusWindow &status_window();
// Makes the window for the environment: closing it starts the program's shutdown.
void open_status_window(SarvekEnvironment *env);
// Installs a window (tests); null goes back to the no-window implementation.
void set_status_window(std::unique_ptr<StatusWindow> window);

} // namespace tb::urlagent
