// The viewer's command line.
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace tb::viewer {
namespace {

// Takes plain decimal digits only, so a sign, a blank or a trailing letter is refused, and *fd
// stays untouched on refusal. "7" and "007" both give 7, while "+7", "2" and "" give false.
bool parse_fd(const std::string &text, int *fd) {
    // Nine digits reach at most 999999999, which fits a 32-bit int, so neither strtol nor the cast
    // below can overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 3) return false; // never one of the standard streams
    *fd = static_cast<int>(v);
    return true;
}

// Shared by bare words, the words after "--" and the FILE of --print and --print-to, so the limit
// of one document holds across all these forms. A non-empty cl->file is itself the mark that a
// document was given, which works because an empty path is refused.
bool set_file(CommandLine *cl, const std::string &path, std::string *error) {
    if (!cl->file.empty()) {
        *error = "more than one document: \"" + path + "\"";
        return false;
    }
    // A std::string can hold a NUL byte, but a C call would stop there and use a shorter path. The
    // size bound is exclusive: 4095 bytes pass and 4096 do not, which leaves room for the
    // terminating NUL.
    if (path.empty() || path.size() >= kMaxPathBytes || path.find('\0') != std::string::npos) {
        *error = "the document path is empty or longer than the system allows";
        return false;
    }
    cl->file = path;
    return true;
}

bool set_command(CommandLine *cl, ShellCommand c, bool *given, std::string *error) {
    if (*given) {
        *error = "more than one of --register, --unregister, --print, --print-to";
        return false;
    }
    *given = true;
    cl->command = c;
    return true;
}

} // namespace

// Fills a local record and copies it to *out only at the end, so a refused command line leaves
// *out as it was.
bool parse_command_line(const std::vector<std::string> &args, CommandLine *out, std::string *error) {
    CommandLine cl;
    bool commandGiven = false;
    bool fdGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-RunOnce") {
            cl.runOnce = true;
        } else if (a == "-Quiet") {
            cl.quiet = true;
        } else if (a == "-error") {
            cl.errorsAsErrorForm = false;
            cl.docFlags |= kDocTemporary | kDocTemporaryToo;
        } else if (a == "-t") {
            cl.docFlags |= kDocTemporary | kDocTemporaryToo;
        } else if (a == "-prefs") {
            cl.docFlags |= kDocPrefsForm | kDocTemporary | kDocTemporaryToo;
        } else if (a == "-R-") {
            cl.channelLaunch = true;
        } else if (a == "--embedding") {
            cl.embedding = true;
        } else if (a.rfind("--ipc-fd=", 0) == 0) {
            // The prefix is nine characters long, so substr(9) is the value. fdGiven is tested
            // first: a repeated switch is refused before it can replace the first number.
            if (fdGiven || !parse_fd(a.substr(9), &cl.ipcFd)) {
                *error = "--ipc-fd needs one descriptor number of 3 or more";
                return false;
            }
            fdGiven = true;
        } else if (a == "--register") {
            if (!set_command(&cl, ShellCommand::Register, &commandGiven, error)) return false;
        } else if (a == "--unregister") {
            if (!set_command(&cl, ShellCommand::Unregister, &commandGiven, error)) return false;
        } else if (a == "--print") {
            // The bound is checked before ++i reads the next word. That word is taken as it
            // stands, so "--print -a.xfd" prints a document named "-a.xfd".
            if (i + 1 >= args.size()) {
                *error = "--print needs a FILE";
                return false;
            }
            if (!set_command(&cl, ShellCommand::Print, &commandGiven, error)) return false;
            if (!set_file(&cl, args[++i], error)) return false;
        } else if (a == "--print-to") {
            // Two more words are needed: with "--print-to lp" alone, i is 0 and i + 2 equals the
            // size of 2, so it is refused. The bound must be tested first because args[i + 1] is
            // read right after it. An empty FILE is left to set_file.
            if (i + 2 >= args.size() || args[i + 1].empty()) {
                *error = "--print-to needs a DEST and a FILE";
                return false;
            }
            if (!set_command(&cl, ShellCommand::PrintTo, &commandGiven, error)) return false;
            cl.printer = args[++i];
            if (!set_file(&cl, args[++i], error)) return false;
        } else if (a == "--print-output") {
            // A non-empty cl.printOutput doubles as the mark that the switch was seen, which is
            // why an empty value is refused here.
            if (i + 1 >= args.size() || args[i + 1].empty() || !cl.printOutput.empty() ||
                args[i + 1].size() >= kMaxPathBytes) {
                *error = "--print-output needs one FILE";
                return false;
            }
            cl.printOutput = args[++i];
        } else if (a == "--") {
            // Uses up the remaining words, so the outer loop ends too. relaunch_arguments relies
            // on this to pass a document whose name begins with "-".
            for (++i; i < args.size(); ++i)
                if (!set_file(&cl, args[i], error)) return false;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown word \"" + a + "\"";
            return false;
        } else {
            if (!set_file(&cl, a, error)) return false;
        }
    }
    // For two bools, != is true when just one of them is set, so either switch alone is refused
    // and both or neither pass.
    if (cl.embedding != fdGiven) {
        *error = "--embedding and --ipc-fd=N go together";
        return false;
    }
    if (!cl.printOutput.empty() && (cl.command == ShellCommand::PrintTo || cl.embedding)) {
        *error = "--print-output goes with --print or a window, not with --print-to or --embedding";
        return false;
    }
    // A bare document means Open, and without one the default NewFile stays. This has to come
    // before the next test, which would otherwise take "-t form.xfd" for a new document and drop
    // its temporary flags.
    if (!commandGiven && !cl.file.empty()) cl.command = ShellCommand::Open;
    // A new document is never temporary.
    if (cl.command == ShellCommand::NewFile) cl.docFlags &= ~(kDocTemporary | kDocTemporaryToo);
    *out = cl;
    return true;
}

// The order of the tests settles combinations: "-RunOnce --register" gives Registry, and "-RunOnce
// --print form.xfd" gives RunOnce without printing.
Course course_of(const CommandLine &cl) {
    if (cl.command == ShellCommand::Register || cl.command == ShellCommand::Unregister) return Course::Registry;
    if (cl.runOnce) return Course::RunOnce;
    if (cl.command == ShellCommand::Print || cl.command == ShellCommand::PrintTo) return Course::Print;
    if (cl.embedding) return Course::Server;
    return Course::Normal;
}

const char *usage_text() {
    return "usage: lumaview [-t | -error | -prefs] [-R-] [FILE]\n"
           "       lumaview -RunOnce\n"
           "       lumaview --register | --unregister [-Quiet]\n"
           "       lumaview --print FILE | --print-to DEST FILE\n"
           "       lumaview --print-output OUT.pdf [--print] FILE\n"
           "       lumaview --embedding --ipc-fd=N\n";
}

} // namespace tb::viewer
