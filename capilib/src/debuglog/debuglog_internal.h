// The debug log's internal entry points for the debug dumps: the level after examining
// the switch, and the next dump file of each kind (full path, numbered from 1 under the
// log's lock).
#pragma once

#include <cerrno>
#include <string>

namespace tb::capi {

int debug_log_level();
// What the library does while it is being loaded: works out the file names, examines
// the switch file, reads the time zone and numbers the dumps from 1 again. Tests call it
// again in a new child process, with no other thread running, to load the log afresh
// under the settings they made.
void load_debug_log();
std::string next_sign_message_dump_path();
std::string next_document_dump_path();
// Creates a new file (0600) of the log folder, never through a symlink; -1 with errno
// EEXIST when the name is taken by anything, including a symlink.
int create_in_log_folder(const std::string &name);

// Keeps the caller's errno across a writer or a dump.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

  private:
    int saved_;
};

} // namespace tb::capi
