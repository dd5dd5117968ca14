// Files, temporary names and key-value files of the core.
//
// Paths are narrow (UTF-8) strings with '/' separators. Failures are registered under the
// function's location id; missing required pointers report 107. ZULoadFile, ZUSaveFile
// and ZUCopyFileByName register type 32 with code 0 and the path as extra text; the
// others type 8 with errno as code where there is one.
//
// Each function below has exactly one failure value, which no success can return; the
// error record tells what went wrong.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace tb::core {

// Reads the file from offset (>= 1: skip that many bytes) into a new buffer of the
// shared heap (length + 1 bytes, zero-terminated). 0 on success; -1 on every failure
// (cannot open 115, offset at or past the end 123, short read 121, close 113, memory
// 108), with both outputs cleared.
int32_t ZULoadFile(const char *path, char **buffer, int32_t *length, int32_t offset);
// Writes length bytes ("wb"). 0 on success; -1 on every failure (115, 121, 113).
int32_t ZUSaveFile(const char *path, const void *data, int32_t length, int32_t *written);
// Copies a file. 0 on success; -1 on every failure (115, 121, 113).
int32_t ZUCopyFileByName(const char *source, const char *destination);
// Copies one stream into another; closes both when closeFlag is non-zero, else flushes
// the destination. 0; -2 when a write fails (121), -3 when a close or flush fails.
int16_t ZUCopyFile(FILE *source, FILE *destination, int16_t closeFlag);
// Copies the file to the same name with its extension (the part of the file name from its
// last '.'; a '.' in a folder name is never taken) replaced by ".bak", or ".bak" appended
// when the file name has none. 1 when copied; -1 on every failure (null path 107, or the
// copy's failure).
int32_t ZUMakeBackupFile(const char *path);
// Deletes the file; always 0.
int32_t ZUUnlink(const char *path);
// The C library's status of the path: 0 or -1.
int32_t ZUStat(const char *path, struct stat *status);
// 0 when the path exists; -1 otherwise, also for a null path.
int16_t ZUPathExists(const char *path);
// 0 when the path is a folder; -1 otherwise, also for a null path.
int16_t ZUIsDir(const char *path);
// Sets access and modification time (seconds since 1970): 0, or -1 (118 with errno).
int16_t ZUSetFileDate(const char *path, int64_t time);
// Free bytes available to the caller on the file system holding the path, in 64 bits,
// its block size (may be null) and the root the path lies under, "/" (may be null).
// 0 on success; -1 on every failure (a null or empty path or free-bytes output, a file
// system that cannot be asked, no memory), without a report; outputs cleared.
int16_t ZUDiskFree(const char *path, uint64_t *freeBytes, uint32_t *bytesPerSector, char **driveText);
// Deletes the writable regular files of the folder whose names match the pattern
// (case-sensitive when caseFlag is non-zero). Folders and read-only files stay.
void ZUEraseFiles(const char *folder, const char *pattern, int32_t caseFlag);
// Checked open: reading needs an existing, regular, owner-readable file (127, 128, 129);
// writing needs an existing folder part (127, 128). Null on failure.
FILE *ZUFopen(const char *path, const char *mode);
int32_t ZUopen(const char *path, int32_t flags, int32_t permission);
// Closes what the variable holds and clears it: the C library's result, -1 when empty.
int32_t ZUFclose(FILE **stream);
int32_t ZUclose(int32_t *descriptor);
// Creates a new empty file (mode 0600, created exclusively so that no other caller or
// process can hold the same name) "<temporary folder>/ZT_TMP_<14 base-36 characters>.
// <suffix>" and returns its path, or null. The temporary folder is global 303, or the
// system's temporary folder while that global is not registered.
char *ZUCreateTempFileWithSuffix(void *ignored, const char *suffix);
char *ZUCreateTempFile(void *ignored);
// Formatted reading whose "%s" and "%[...]" conversions store new strings (the argument is
// a char ** that must hold null). The number of values stored, -1 at the end of the input
// with nothing stored, -2 memory, -3 a string variable that is not null, -4 a bad format.
int32_t ZUVFscanf(FILE *stream, const char *format, va_list args);
int32_t ZUFscanf(FILE *stream, const char *format, ...);
// Value of the first "key = value" line whose key equals the key ignoring case ('#' lines
// are comments), with trailing white space removed; null when there is none.
char *ZUReadConfig(FILE *stream, const char *key);
char *ZUReadConfigByFileName(const char *path, const char *key);

} // namespace tb::core
