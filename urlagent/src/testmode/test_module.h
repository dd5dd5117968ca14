// The test module: the agent run by hand with a data file and its content type. The one
// request is served like any other and its answer opened with the viewer (or the
// desktop's opener); then the agent stops.
#pragma once

#include "framework/framework.h"

namespace tb::urlagent {

enum : int32_t {
    kLocTestInit = 23103,
    kLocTestCreateInstance = 23104,
    kLocTestSendResponse = 23105,
    kLocTestHandleError = 23106
};

SarvekModule test_module_slots();
int16_t ZMWinTestModuleOEDetection(SarvekEnvironment *env);
// Whether the run's request ended with an error (its answer was the error form) or its
// answer could not be shown.
bool test_request_failed();

} // namespace tb::urlagent
