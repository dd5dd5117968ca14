// Starting an absent peer: only the programs of a fixed table, from the application
// folder, by posix_spawn with an argument array (no shell, no command line from text).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/instrumented.h"

namespace tb::core::zec {

// One program the channel may start: the identifier it answers under (case not
// regarded), its file in the application folder and whether it is given "-R-" (start
// under the name it was started by).
struct Program {
    const char *identifier;
    const char *file;
    bool restartArgument;
};

// The table's entry for the name, or null for any other name.
const Program *find_program(const char *name);

// A started peer: its id, and whether it has ended. A thread of its own waits for it, so
// that a peer that ends (the URL agent after its idle time) is reaped at once.
struct StartedChild {
    pid_t pid = 0;
    std::shared_ptr<const std::atomic<bool>> ended;
};

// Starts <folder>/<file> of the entry; the folder must be absolute. 0 and the child, or
// an errno value (ENOENT for a missing or unusable folder or program).
int start_program(const std::string &folder, const Program &program, StartedChild *child);

// What a failed start_program says, for the person who has to mend it: that the program
// was not found and where it was looked for, or why the file found there was not started.
std::string start_failure(const std::string &folder, const Program &program, int error);

// Whether the started child has ended (and been reaped); false while it runs.
bool child_ended(const StartedChild &child);
// Test seam: called on the sending thread each time child_ended finds the child ended,
// before it answers (null: nothing is called).
void set_on_child_ended(void (*hook)());

// How long a started peer is looked for (longer only in a build instrumented by a
// sanitizer, where the peer starts several times slower), and how often: a peer that
// takes its name and gives it up again after a short idle time (the URL agent with
// "URLIdleTimeout" 1) is found in between, however slowly it started.
inline constexpr int kLaunchWaitMs = 6000 * platform::kInstrumentedWaitScale;
inline constexpr int kLaunchPollMs = 10;

} // namespace tb::core::zec
