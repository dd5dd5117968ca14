// The binder: finds and reads "TamberlyAPI.ini" and chooses the installation folder that
// serves a program in a version; and the error reporters through which every failure
// before the system is bound is told. Reached only from the start-up worker.
//
// Linux places of the configuration file, tried in this order:
//   1. the file named by TAMBERLY_INI (read with secure_getenv); when set, the only place;
//   2. "TamberlyAPI.ini" in the program's folder (platform::program_dir());
//   3. "TamberlyAPI.ini" in the current folder;
//   4. "TamberlyAPI.ini" in the Windows directory's stand-in (platform::windows_dir(),
//      /etc/tamberly).
// A candidate file, or an installation folder, that other users can write (group- or
// world-writable, or owned by someone other than the process's user and root) is passed
// over with a debug-log line: such a file or folder would let them choose the code that
// the process loads.
//
// The default base of relative items is "defaultPath", taken from the configuration
// file's own folder when it is not absolute (so an installation's own file may name the
// installation relative to itself, and the folder may be moved as a whole); without the
// key, the library's own folder (the folder of libcapilib.so, found with dladdr) joined
// with "Tamberly". The relative base is the program's folder joined with
// "relativeBaseDir" (default "API").
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tamberly/vqs_startup.h"

namespace tb::capi::stub {

// The report functions (see vqs_startup.h for the record).
void StubMessageBoxReporter(StubErrorReporter *reporter, const char *text);
void StubBufferReporter(StubErrorReporter *reporter, const char *text);
void StubJavaReporter(StubErrorReporter *reporter, const char *text);

// The start-up worker behind every entry point: binds, loads and starts core, registers
// the program name. 0, -1 after a report, or a global-setting function's status.
int32_t StubInitialize(const TBWChar *name, const TBWChar *version, const TBWChar *apiVersion,
                       StubErrorReporter *reporter, const TBWChar *enginePattern, const TBWChar *locale,
                       VQSProgressCallback callback);

// The process's default reporter ({StubMessageBoxReporter, null, null, 0}) and the
// progress callback that StubMessageBoxReporter calls around its message.
StubErrorReporter *default_reporter();
VQSProgressCallback *progress_callback_slot();

// Formats a narrow format (the library's formatted output: "%ls" takes a wide string)
// and tells the result through the reporter. Texts of any length are told whole.
void StubReportError(StubErrorReporter *reporter, const char *format, ...);

struct StubIniKey {
    std::u16string name;
    std::u16string value;
    int32_t order = 0;          // index within its section, literal and pattern keys together
    int32_t length = 0;         // characters of the name
    int32_t literalPrefix = 0;  // characters before the first '*' or '?'
};

struct StubIniSection {
    std::u16string name;
    std::vector<StubIniKey> literalKeys;
    std::vector<StubIniKey> patternKeys;
    bool sorted = false;        // pattern keys already in matching order
};

struct StubIniFile {
    std::vector<StubIniSection> sections; // in the order of the file, duplicates kept
};

// The folder of the running program. -1 after a report.
int StubGetFolderPathOfSelf(StubErrorReporter *reporter, std::u16string *folder);
// The path without its last component: trailing '/' removed first; a path without any
// other '/' gives "/".
std::optional<std::u16string> StubExtrDirName(StubErrorReporter *reporter, const std::u16string &path);

// Reads an open configuration file; null (after a report) on a syntax or memory error.
std::optional<StubIniFile> StubReadIni(StubErrorReporter *reporter, std::FILE *file);
// The value of the first key of exactly that name (literal keys first) in the first
// section of that name (case not regarded); no value when absent. -1 after a report.
int StubIniGetValue(StubErrorReporter *reporter, StubIniFile &ini, const std::u16string &section,
                    const std::u16string &key, std::optional<std::u16string> *value);
// The value of the first key, in matching order, whose name read as a pattern matches
// the text. -1 after a report.
int StubIniMatch(StubErrorReporter *reporter, StubIniFile &ini, const std::u16string &section,
                 const std::u16string &text, std::optional<std::u16string> *value);
// '*' any run, '?' one character, '\' makes the next character literal (a final '\'
// matches '\'); the whole text, case regarded.
bool StubWildcardMatch(const std::u16string &pattern, const std::u16string &text);

// Chooses the installation folder from a comma-separated folder list. 0 with both
// outputs set, 0 with both empty when no folder fits, -1 after a report.
int StubChooseFolder(StubErrorReporter *reporter, const std::u16string &folderList,
                     const std::u16string &relativeBase, const std::u16string &defaultBase,
                     std::optional<std::u16string> *baseFolder, std::optional<std::u16string> *apiFolder);

// Finds and reads the configuration and chooses the folder. 0 with both folders set,
// 0 with both empty when no installation fits, -1 after a report (or, when the default
// base cannot be had, without one).
int PerformBinding(StubErrorReporter *reporter, const std::u16string &programName,
                   const std::u16string &programVersion, const std::u16string &apiVersion,
                   std::optional<std::u16string> *baseFolder, std::optional<std::u16string> *apiFolder);

// The folder of the library itself (dladdr), without a trailing '/'; empty when unknown.
std::string library_dir();

} // namespace tb::capi::stub
