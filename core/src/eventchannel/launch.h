// Starting an absent peer: only the programs of a fixed table, from the application
// folder, by posix_spawn with an argument array (no shell, no command line from text).
#pragma once

#include <sys/types.h>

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

// Starts <folder>/<file> of the entry; the folder must be absolute. 0 and the child's
// id, or an errno value (ENOENT for a missing or unusable folder or program).
int start_program(const std::string &folder, const Program &program, pid_t *child);

// Whether the started child has ended (it is reaped then); false while it runs.
bool child_ended(pid_t child);

// How often and how far apart a started peer is looked for (further apart only in a build
// instrumented by a sanitizer, where the peer starts several times slower).
inline constexpr int kLaunchAttempts = 24;
inline constexpr int kLaunchPauseMs = 250 * platform::kInstrumentedWaitScale;

} // namespace tb::core::zec
