// The viewer's command line: the words of a run (case-sensitive) and the document-server
// switches, read into one plain record; the course of the run follows from it.
#pragma once

#include <string>
#include <vector>

namespace tb::viewer {

// Kinds of the command-line document, also the flags of a relaunch.
enum DocFlags : int {
    kDocErrorForm = 0x1,
    kDocPrefsForm = 0x2,
    kDocTemporary = 0x4,
    kDocTemporaryToo = 0x8, // set with kDocTemporary: the file is deleted once read
    kDocHelpForm = 0x80,    // relaunch only: open the viewer help form
};

enum class ShellCommand { NewFile = 0, Open = 1, Print = 2, PrintTo = 3, Register = 5, Unregister = 6 };

// The five courses of a run.
enum class Course {
    Normal,     // a window with the document of the command line, or empty
    Server,     // embedded: the document arrives from the host over the inherited socket
    Registry,   // --register or --unregister: the desktop files, then end
    RunOnce,    // per-user set-up, then end
    Print,      // print the form without a window, then end
};

// The longest document path accepted (PATH_MAX of Linux): whole paths, never cut.
inline constexpr size_t kMaxPathBytes = 4096;

struct CommandLine {
    bool runOnce = false;
    bool quiet = false;
    bool errorsAsErrorForm = true; // cleared by "-error"
    bool channelLaunch = false;    // "-R-": started by the event channel under its name
    bool embedding = false;
    int ipcFd = -1;                // --ipc-fd=N with --embedding
    int docFlags = 0;              // DocFlags
    ShellCommand command = ShellCommand::NewFile;
    std::string file;              // the document
    std::string printer;           // --print-to DEST
    std::string printOutput;       // --print-output FILE.pdf: prints go to this PDF file
};

// Reads argv[1..]. Words start with "-" ("-RunOnce", "-Quiet", "-error", "-t", "-prefs",
// "-R-"), switches with "--" ("--embedding", "--ipc-fd=N", "--register", "--unregister",
// "--print FILE", "--print-to DEST FILE", "--print-output FILE.pdf"); anything else is the document. Unknown words,
// a second document, a missing or malformed value, and --ipc-fd without --embedding (or
// the reverse) are refused: false with the reason in *error.
bool parse_command_line(const std::vector<std::string> &args, CommandLine *out, std::string *error);

Course course_of(const CommandLine &cl);

// The usage text for a refused command line.
const char *usage_text();

} // namespace tb::viewer
