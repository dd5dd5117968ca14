// Files the viewer's start-up looks after: stale temporary files, the per-user folders and
// their markers, the preferences of an older viewer version.
#pragma once

#include <ctime>
#include <string>

namespace tb::viewer {

// The viewer version that names the per-user folder "Viewer 6.5".
inline constexpr int kViewerMajor = 6;
inline constexpr int kViewerMinor = 5;

// The moment of the last boot (now minus the time since boot), in seconds since the epoch.
time_t boot_time();

// Deletes the entries of `folder` whose names match `pattern` (shell wildcards, case not
// regarded) and that are regular files of the effective user, with one link, modified
// before `cutoff`. Links, folders, other users' files and newer files stay. Works on the
// folder's descriptor, so a name swapped for a link meanwhile is not followed. The number
// deleted, or -1 when the folder cannot be read.
int delete_stale_temp_files(const std::string &folder, const std::string &pattern, time_t cutoff);

// "<user folder>/Viewer 6.5" and the three folders in it (archive, backup, prefs), and the
// spelling folder SSCE514; all 0700 when created. False when one cannot be made.
bool prepare_user_folders(const std::string &userFolder);

std::string viewer_folder(const std::string &userFolder);   // <user>/Viewer 6.5
std::string prefs_folder(const std::string &userFolder);    // <user>/Viewer 6.5/prefs
std::string backup_form_path(const std::string &userFolder); // <user>/Viewer 6.5/backup/Backup.xfd

// Copies prefs/prefs.config of the newest older "Viewer M.N" folder (M > 0) to this
// version's prefs.config (the file the configuration reads), never overwriting one that exists. False only when the user
// folder cannot be listed.
bool copy_previous_preferences(const std::string &userFolder);

// The RunOnce course: when prefs/RunOnce is missing, copies the previous preferences and
// creates the marker. 0 done now, 1 already done before, -1 failure (message 8243).
int run_once(const std::string &userFolder);

// An empty marker file (0600); true when it exists afterwards.
bool create_marker(const std::string &path);

} // namespace tb::viewer
