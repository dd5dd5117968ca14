// Every test program of the agent runs against the staged API in a private home, runtime
// and temporary folder of its own (removed at the end), so the programs run in parallel.
#pragma once

#include <string>
#include <vector>

namespace tb::urlagent::testing {

// The private folder of this test program.
const std::string &test_home();
// Runs a shell-free command line (argument vector) and returns its standard output; the
// exit status in *status.
std::string run_capture(const std::vector<std::string> &argv, int *status);

} // namespace tb::urlagent::testing
