// The factory where the agent is built without Qt: always the no-window implementation.
#include "urlagent/status/no_window.h"

namespace tb::urlagent {

std::unique_ptr<StatusWindow> make_status_window(StatusWindowSetup) { return make_no_window(); }

}  // namespace tb::urlagent
