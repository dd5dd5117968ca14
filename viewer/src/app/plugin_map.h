// The plug-in map: which page each embedded viewer process shows, for the programs that
// host viewers. One file per process in the user's runtime folder, 0600, in a 0700 folder;
// the map is cleared once per boot.
#pragma once

#include <ctime>
#include <string>

namespace tb::viewer {

// The map's folder in the system's runtime folder (platform::runtime_dir()):
// <runtime>/viewer/pluginmap.
std::string plugin_map_folder(const std::string &runtimeFolder);

// Records that process `pid` shows `url` (cut at its first '?', so no query reaches the
// map). Clears the map first when the boot time recorded in it differs from `bootTime`
// (rounded down to whole minutes). False when the folder is not a private folder of the
// user or a file cannot be written.
bool register_with_map(const std::string &runtimeFolder, long pid, const std::string &url, time_t bootTime);
// The page a process shows, or "".
std::string page_of(const std::string &runtimeFolder, long pid);
// Removes the process's entry.
void unregister_from_map(const std::string &runtimeFolder, long pid);

} // namespace tb::viewer
