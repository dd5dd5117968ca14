// A desktop of the tests' own for the real xdg-open (xdg-utils): a private folder with its
// own data and configuration homes, a mimeapps.list that sends every type the tests' files
// have to a recorder .desktop entry, a search path holding only the tools xdg-open and
// xdg-mime use, a display name that names no server and no desktop environment variable,
// so xdg-open takes its generic road: it decodes what it is given, asks `file` for the
// type and starts the recorder, which writes down the one argument it was started with.
// xdg-email takes its generic road too and hands the mailto URL it built to xdg-open,
// which starts the recorder as the mail program. Tests of every program that hands a file
// or a mail to the desktop use it to see what the opener really opens.
//
// A GNOME desktop (XDG_CURRENT_DESKTOP=GNOME) sends xdg-open down GNOME's road instead:
// it hands the file to the real `gio open`, which tells the file by the installed shared
// MIME database (its globs and magic, not `file`) and starts the handler of that type.
// A type given as one of its own handlers gets a handler of its own, which writes down the
// type it stands for as well, so that a test sees which type's program the opener started.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace tb::urlrule::testing {

// The desktop xdg-open finds: none (its generic road) or GNOME (`gio open`).
enum class Desktop { Generic, Gnome };

class OpenerSandbox {
  public:
    // `root`: a folder of the test's own, made here when it does not exist. `ownHandlers`:
    // types whose handler is one of its own, which writes down the type (handlers()).
    explicit OpenerSandbox(std::string root, Desktop desktop = Desktop::Generic,
                           std::vector<std::string> ownHandlers = {})
        : root_(std::move(root)), desktop_(desktop) {
        std::sort(ownHandlers.begin(), ownHandlers.end());
        ownHandlers.erase(std::unique(ownHandlers.begin(), ownHandlers.end()), ownHandlers.end());
        ::mkdir(root_.c_str(), 0700);
        for (const char *sub : {"/bin", "/home", "/data", "/data/applications", "/config", "/none", "/share"})
            ::mkdir((root_ + sub).c_str(), 0700);
        bool ok = true;
        // What xdg-open and xdg-mime run on their generic road, and nothing more: no
        // browser, no mail-cap runner, no desktop's own opener is found.
        for (const char *tool : {"sh", "sed", "grep", "egrep", "cut", "head", "tail", "tr", "basename", "dirname",
                                 "which", "cat", "readlink", "awk", "realpath", "ls", "sort", "uniq", "wc", "expr",
                                 "env", "id", "file", "printf", "xdg-mime", "xdg-open", "xdg-email"})
            ok = link_tool(tool) && ok;
        // GNOME's road: gio, and the installed shared MIME database as the only data folder
        // (no program installed on this machine is found as a handler).
        if (desktop_ == Desktop::Gnome) {
            ok = link_tool("gio") && ok;
            ok = ::symlink("/usr/share/mime", (root_ + "/share/mime").c_str()) == 0 && ok;
        }
        const std::string recorder = root_ + "/bin/recorder";
        {
            std::ofstream r(recorder);
            r << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << record_path() << "'\n";
        }
        ::chmod(recorder.c_str(), 0700);
        {
            std::ofstream d(root_ + "/data/applications/recorder.desktop");
            d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder << " %f\n";
        }
        // A handler of a type's own: the type first (its one word), then the arguments.
        const std::string handler = root_ + "/bin/handler";
        {
            std::ofstream r(handler);
            r << "#!/bin/sh\nt=$1\nshift\nprintf '%s\\0' \"$@\" >> '" << record_path() << "'\nprintf '%s\\n' \"$t\" >> '"
              << handlers_path() << "'\n";
        }
        ::chmod(handler.c_str(), 0700);
        for (size_t i = 0; i < ownHandlers.size(); ++i) {
            std::ofstream d(root_ + "/data/applications/handler" + std::to_string(i) + ".desktop");
            d << "[Desktop Entry]\nType=Application\nName=Handler\nExec=" << handler << " " << ownHandlers[i]
              << " %f\n";
        }
        {
            std::ofstream m(root_ + "/config/mimeapps.list");
            m << "[Default Applications]\n";
            for (size_t i = 0; i < ownHandlers.size(); ++i)
                m << ownHandlers[i] << "=handler" << i << ".desktop\n";
            for (const char *type :
                 {"text/plain", "application/pdf", "application/x-desktop", "application/octet-stream",
                  "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
                  "application/x-dosexec", "application/x-ms-dos-executable", "application/x-shellscript",
                  "text/x-shellscript", "application/x-java-jnlp-file", "text/xml", "application/xml",
                  "inode/directory", "inode/x-empty", "image/png", "image/jpeg", "text/html",
                  "application/vnd.microsoft.portable-executable", "application/x-mach-binary",
                  "text/x-msdos-batch", "application/x-ole-storage", "application/x-ms-shortcut",
                  "application/x-mswinurl", "text/x-ms-regedit", "application/java-archive",
                  "application/vnd.android.package-archive", "application/vnd.debian.binary-package",
                  "application/x-rpm", "text/x-script.python", "text/x-perl", "text/x-ruby", "text/x-php",
                  "application/javascript", "application/json", "x-scheme-handler/http",
                  "x-scheme-handler/https", "x-scheme-handler/file", "x-scheme-handler/mailto"})
                // gio hands a file to the handler of the file: scheme when there is one,
                // whatever the file's type; GNOME's desktop has none.
                if (std::find(ownHandlers.begin(), ownHandlers.end(), type) == ownHandlers.end() &&
                    !(desktop_ == Desktop::Gnome && std::string_view(type) == "x-scheme-handler/file"))
                    m << type << "=recorder.desktop\n";
        }
        ready_ = ok;
    }

    bool ready() const { return ready_; }
    const std::string &root() const { return root_; }
    std::string record_path() const { return root_ + "/opened"; }
    std::string handlers_path() const { return root_ + "/handlers"; }

    // The environment xdg-open runs in: the sandbox's homes and search path, a display
    // name (xdg-open then looks for a handler by type) and no desktop of any kind, or GNOME.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"PATH=" + root_ + "/bin",
                                        "HOME=" + root_ + "/home",
                                        "XDG_DATA_HOME=" + root_ + "/data",
                                        "XDG_CONFIG_HOME=" + root_ + "/config",
                                        "XDG_DATA_DIRS=" + root_ + (desktop_ == Desktop::Gnome ? "/share" : "/none"),
                                        "XDG_CONFIG_DIRS=" + root_ + "/none",
                                        "DISPLAY=:sandbox-has-no-server",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_ + "/none/bus",
                                        "LC_ALL=C"};
        if (desktop_ == Desktop::Gnome) env.push_back("XDG_CURRENT_DESKTOP=GNOME");
        return env;
    }

    // Puts the environment in place for programs the test's process starts itself (the
    // variables of a desktop are removed).
    void apply_to_process() const {
        for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                 "LXQT_SESSION_CONFIG", "WAYLAND_DISPLAY", "BROWSER", "MAILER", "XDG_MENU_PREFIX"})
            ::unsetenv(name);
        for (const std::string &e : environment()) {
            const size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }

    // Runs argv (argv[0] "xdg-open" is the real one in the sandbox's search path) to its
    // end in the sandbox's environment; its exit status, or -1 when it could not start.
    int run(const std::vector<std::string> &argv) const {
        if (argv.empty()) return -1;
        std::vector<std::string> args = argv;
        if (args[0].find('/') == std::string::npos) args[0] = root_ + "/bin/" + args[0];
        std::vector<char *> a;
        for (std::string &s : args) a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> env = environment();
        std::vector<char *> e;
        for (std::string &s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
        pid_t pid = -1;
        const int r = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The type xdg-open takes a file's content for (what `xdg-mime query filetype` says).
    std::string filetype(const std::string &path) const {
        const std::string out = root_ + "/filetype";
        if (run({"sh", "-c", "xdg-mime query filetype \"$1\" > \"$2\"", "sh", path, out}) != 0) return "";
        std::ifstream in(out);
        std::string type;
        std::getline(in, type);
        return type.substr(0, type.find(';'));
    }

    // The arguments the recorder was started with, each start's in turn.
    std::vector<std::string> opened() const { return records(record_path(), '\0'); }
    // The types whose own handlers were started, each start's in turn.
    std::vector<std::string> handlers() const { return records(handlers_path(), '\n'); }
    void forget() const {
        ::unlink(record_path().c_str());
        ::unlink(handlers_path().c_str());
    }
    // `gio open` starts the handler and returns without waiting for it: waits until `count`
    // own handlers have written down what they were started with (at most two minutes, for
    // a loaded machine); whether they did.
    bool await_handlers(size_t count) const {
        for (int i = 0; i < 1200; ++i) {
            if (handlers().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    static std::vector<std::string> records(const std::string &path, char end) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        std::vector<std::string> out;
        size_t at = 0;
        while (at < all.size()) {
            const size_t stop = all.find(end, at);
            if (stop == std::string::npos) break;
            out.push_back(all.substr(at, stop - at));
            at = stop + 1;
        }
        return out;
    }

    bool link_tool(const char *tool) {
        for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/"}) {
            const std::string path = std::string(dir) + tool;
            if (::access(path.c_str(), X_OK) != 0) continue;
            return ::symlink(path.c_str(), (root_ + "/bin/" + tool).c_str()) == 0 || errno == EEXIST;
        }
        return false;
    }

    std::string root_;
    Desktop desktop_;
    bool ready_ = false;
};

} // namespace tb::urlrule::testing
