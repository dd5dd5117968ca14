// Paths, folders, processes and platform of the core.
//
// Paths use '/' as separator. New strings are the caller's to free (cp_freeA). Failures
// are registered under the function's location id: 107 for a missing argument, 108 with
// errno for a failed allocation, type 64 with errno and message 1001 for a failure of the
// operating system.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::core {

// The current folder; null on failure (1855).
char *ZUGetCWD();
// A path that starts with '/' is copied; otherwise the current folder, '/', the path.
// No "." or ".." is resolved.
char *ZUGetFullPath(const char *path);
// The path with its "." and ".." segments resolved, repeated and trailing separators
// removed, lexically (symbolic links are not followed): ".." above the root of an
// absolute path stays at the root, leading ".." of a relative path are kept, and a path
// that resolves to nothing is ".". Null on failure.
char *ZUGetCanonicalPath(const char *path);
// Last path element after trailing separators are removed; null for a path of only
// separators.
char *ZUExtrFileName(const char *path);
// The part before the last separator (trailing separators removed first); "/" when there
// is none or the path was only separators.
char *ZUExtrDirName(const char *path);
// Removes trailing separators, never the first character. 0, or -1 for a null path.
int16_t ZURemoveTrailingDelimiters(char *path);
int16_t ZURemoveTrailingDelimitersW(TBWChar *path);
// Replaces every occurrence of the first of '/', '\' and ':' that the path holds by the
// wanted separator. 0, or -1 for a missing argument.
int16_t ZUConvertFileDelimiter(char **path, const char *separator);
int16_t ZUConvertFileDelimiterW(TBWChar **path, const TBWChar *separator);
// Makes a name usable as a file name: separators ('\' and '/') and blanks become '_'.
int16_t ZUFixFileName(void *ignored, char **name);
// *out = a copy of *path, *flag = -1. 0, or -1 (107, 108).
int16_t ZUConvertConfigPathToFullPath(char **path, const char *base, char **out, int16_t *flag);

// Folder listing: every entry, "." and ".." included, in the file system's order.
struct ZUDir;
ZUDir *ZUOpendir(const char *folder);        // null on failure, errno set, no report
const char *ZUReaddir(ZUDir *dir);           // the next name (valid until the next call), null at the end
void ZURewinddir(ZUDir *dir);
int16_t ZUClosedir(ZUDir *dir);              // 0; a null handle is accepted

// 0, or -1 (145 for an existing non-folder, 118 type 32 with errno when creation fails).
int16_t ZUCreateDir(const char *folder);
// Creates the folder and its missing parents: 0, or -1.
int16_t ZUCreateAllDirs(const char *folder);

// Standard folders, created when missing: the user's application data, all users'
// application data (the user's when that cannot be had), documents and desktop. 0 with a
// new copy, or -1 with null (type 64, errno, 1001).
int16_t ZUGetUserFolder(char **folder);
int16_t ZUGetAllUserFolder(char **folder);
int16_t ZUGetPersonalFolder(char **folder);
int16_t ZUGetDesktopFolder(char **folder);

// Full path of the running program (cached) or of another process (0: the calling one).
int16_t ZUGetPathOfSelf(char **path);
int16_t ZUGetFolderPathOfSelf(char **path);
int16_t ZUGetPathOfProcess(int32_t processId, char **path);
// Process lists come from /proc: always available, 0.
int16_t ZUInitToolHelp();

// Platform record: processor description, machine name ("IBMPC" on the x86 family,
// "Unknown" otherwise), system name ("Linux 6.1") and short system name ("Linux6.1").
struct ZUPlatformInfo {
    char *processor;
    char *machine;
    char *system;
    char *shortSystem;
};
struct ZUPlatformInfoW {
    TBWChar *processor;
    TBWChar *machine;
    TBWChar *system;
    TBWChar *shortSystem;
};
int16_t ZUGetPlatformInfo(ZUPlatformInfo **info);
void ZUFreePlatformInfo(ZUPlatformInfo **info);
void ZUFreePlatformInfoW(ZUPlatformInfoW **info);

} // namespace tb::core
