// Where the Windows places of the system live on Linux. Each place can be overridden by
// an environment variable so that tests can point it at a temporary folder.
//
//   program file / folder   /proc/self/exe                          TAMBERLY_PROGRAM_PATH
//   "Windows directory"     /etc/tamberly                           TAMBERLY_WINDOWS_DIR
//   debug log folder        $XDG_STATE_HOME/tamberly (~/.local/state/tamberly)
//                                                                   TAMBERLY_LOG_DIR
//   application data        $XDG_DATA_HOME (~/.local/share)         TAMBERLY_APPDATA_DIR
//   all users' app data     /var/lib                                TAMBERLY_COMMON_APPDATA_DIR
//   temporary folder        $TMPDIR, else /tmp                      (TMPDIR)
//   per-user runtime files  $XDG_RUNTIME_DIR/tamberly, else <temporary folder>/tamberly-<uid>
//                                                                   (XDG_RUNTIME_DIR)
#pragma once

#include <sys/stat.h>

#include <string>

namespace tb::platform {

// Full path of the running program's file.
std::string program_path();
// The program's file name without its folder ("lumaview", "tb_hello").
std::string program_name();
// Folder of the running program, without a trailing '/'.
std::string program_dir();
std::string windows_dir();
std::string log_dir();
std::string app_data_dir();
std::string common_app_data_dir();
std::string temp_dir();
// The per-user folder of runtime files (sockets of the external event channel). Only the
// name: whoever uses it creates it with mode 0700 and checks its owner and mode.
std::string runtime_dir();

// The variable's value, or an empty string when unset. Reads through secure_getenv, so
// a set-user-id program does not take places from its caller's environment.
std::string env(const char *name);

// Whether a file or folder found in a place may choose the code that the process loads
// (a configuration file, an installation folder, a module file or a folder of modules):
// owned by the process's user or root, and writable by neither group nor others. When it
// may not, *why (if given) says why, as a phrase for a debug-log line.
bool trusted_place(const struct stat &st, std::string *why);

// Whether `path` names a regular file directly inside `folder`, judged on the name as
// given: the path's folder part is that folder, and its last part, read with lstat (a
// link is never followed), is a regular file. A link elsewhere that points into the
// folder is not inside it.
bool file_directly_in(const std::string &folder, const std::string &path);
// Deletes such a file by the same name that was checked (both through one handle of the
// folder); false, with nothing deleted, for any other path.
bool remove_file_directly_in(const std::string &folder, const std::string &path);

// Identifier of the calling thread, as the kernel numbers it.
long current_thread_id();

} // namespace tb::platform
