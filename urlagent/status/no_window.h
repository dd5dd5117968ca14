// The no-window status window (no display): rows to the debug log, prompts not answered.
#pragma once

#include <memory>

#include "urlagent/status/status_model.h"
#include "urlagent/status/status_window.h"

namespace tb::urlagent {

std::unique_ptr<StatusWindow> make_no_window();

}  // namespace tb::urlagent
