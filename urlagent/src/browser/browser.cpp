// The user's web browser.
#include "browser/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "framework/report.h"
#include "platform/children.h"
#include "platform/places.h"
#include "platform/urlrule/url_rule.h"
#include "site/display_site.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"
#include "text/text_utils.h"
#include "url/status_display.h"
#include "url/transfers.h"
#include "url/url_module.h"
#include "urlagent/www/www.h"

extern char **environ;

namespace tb::urlagent {

namespace {

enum : int32_t {
    kLocSendURLRequest = 23156,
    kLocGetWWWBrowser = 23178,
    kLocBrowserUpload = 23184,
    kLocWaitingForStatus = 23187,
    kLocBrowserTrigger = 23188,
    kLocGetURLForID = 23497,
    kMsgNoBrowser = 23158,
    kMsgBrowserSilent = 23189,
    kMsgWaitingForAccess = 7229,
    kMsgQueryingBrowser = 7230
};

// Largest page URL read from the plug-in map.
constexpr size_t kMaxPageUrl = 8192;

std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

std::string text_or(uint32_t id, const char *fallback) {
    std::string s = GetResString(id);
    if (s.empty()) {
        ZEClearError(0);
        return fallback;
    }
    return s;
}

URLStatusRec *status_of(SarvekInstance *inst) {
    void *data = nullptr;
    if (ZMGetInstanceData(inst, &data) != 0) return nullptr;
    return static_cast<URLStatusRec *>(data);
}

bool private_folder(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string read_small(const std::string &path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    std::string s(limit + 1, '\0');
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, s.data() + got, s.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == s.size()) break;
    }
    ::close(fd);
    if (got > limit) return "";
    s.resize(got);
    return s;
}

// A started browser program, watched through its pidfd. Its request may end first; the
// program is still reaped when it exits.
struct Launch {
    SarvekInstance *inst = nullptr; // null once the request no longer waits for it
    pid_t pid = -1;
    int pidfd = -1;
};
std::vector<std::unique_ptr<Launch>> g_launches;

SarvekInstance *g_owner = nullptr; // the request talking to the browser
std::deque<SarvekInstance *> g_waiting;

void release_owner(SarvekInstance *inst) {
    if (g_owner != inst) return;
    g_owner = nullptr;
    // The next waiting request goes on through its trigger.
    while (!g_waiting.empty()) {
        SarvekInstance *next = g_waiting.front();
        g_waiting.pop_front();
        if (ZMTriggerInstance(next) == 0) break;
        ZEClearError(0);
    }
}

// The browser's record of a request, from waiting for access to the program's end.
struct BrowserRecord : TransferRecord {
    SarvekInstance *inst = nullptr;
    Launch *launch = nullptr; // the running program (owned by g_launches)
    bool ended = false;       // the program ended with `status`
    int status = 0;
    ~BrowserRecord() override {
        g_waiting.erase(std::remove(g_waiting.begin(), g_waiting.end(), inst), g_waiting.end());
        if (launch) launch->inst = nullptr;
        release_owner(inst);
    }
    void release(SarvekInstance *, int16_t) override { delete this; }
};

BrowserRecord *record_of(SarvekInstance *inst) {
    URLStatusRec *s = status_of(inst);
    return s ? dynamic_cast<BrowserRecord *>(s->transfer) : nullptr;
}

BrowserRecord *ensure_record(SarvekInstance *inst, URLStatusRec *status) {
    if (auto *r = dynamic_cast<BrowserRecord *>(status->transfer)) return r;
    if (TransferRecord *old = status->transfer) {
        status->transfer = nullptr;
        old->release(inst, 0);
    }
    auto *r = new BrowserRecord;
    r->inst = inst;
    status->transfer = r;
    return r;
}

void show_status(SarvekInstance *inst, URLStatusRec *status, uint32_t id, const char *fallback) {
    if (!status->hasRow) {
        status_window().add_row(inst);
        status->hasRow = true;
    }
    const std::string text = text_or(id, fallback);
    status_window().change(inst, std::string_view(text), kProgressUnchanged, kProgressUnchanged);
}

int16_t browser_resume(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    URLStatusRec *status = status_of(inst);
    if (!status) return -1;
    return SarvekURLSendURLRequest(inst, status->address);
}

int16_t browser_finished(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    BrowserRecord *rec = record_of(inst);
    if (!rec || !rec->ended) return 0;
    const int st = rec->status;
    URLStatusRec *status = status_of(inst);
    release_owner(inst);
    ZMSetInstanceComplete(inst, 0);
    if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocBrowserTrigger, kMsgNoBrowser,
                       www::redact(status ? status->address : "").c_str());
        return -1;
    }
    return 0;
}

int16_t browser_silent(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    if (BrowserRecord *rec = record_of(inst); rec && rec->launch) {
        rec->launch->inst = nullptr;
        rec->launch = nullptr;
    }
    release_owner(inst);
    ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWaitingForStatus, kMsgBrowserSilent);
    ZMSetInstanceComplete(inst, 0);
    return -1;
}

// Starts {program, url}; the pid and its pidfd, or false with errno set.
bool start_program(const std::string &program, const std::string &url, pid_t *pid, int *pidfd) {
    std::string prog = program;
    std::string target = url;
    char *argv[] = {prog.data(), target.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const bool search = program.find('/') == std::string::npos;
    const int e = search ? posix_spawnp(pid, argv[0], &fa, nullptr, argv, environ)
                         : posix_spawn(pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) {
        errno = e;
        return false;
    }
    *pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (*pidfd < 0) {
        // Not watched: reaped when it ends, without holding the agent until then.
        const int saved = errno;
        platform::reap_when_ended(*pid);
        errno = saved;
        return false;
    }
    ::fcntl(*pidfd, F_SETFD, FD_CLOEXEC);
    return true;
}

std::string boot_id() {
    std::string id = read_small("/proc/sys/kernel/random/boot_id", 64);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

} // namespace

void clean_open_command(std::string &command) {
    if (!command.empty() && command[0] == '"') {
        size_t i = 0;
        while (i < command.size() && command[i] == '"') command[i++] = ' ';
        const size_t close = command.find('"', i);
        if (close != std::string::npos) std::fill(command.begin() + static_cast<long>(close), command.end(), ' ');
    } else if (command.find('~') != std::string::npos) {
        const size_t space = command.find(' ');
        if (space != std::string::npos) std::fill(command.begin() + static_cast<long>(space), command.end(), ' ');
    } else {
        const size_t exe = command.find(".exe");
        if (exe != std::string::npos)
            std::fill(command.begin() + static_cast<long>(exe + 4), command.end(), ' ');
    }
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = command.size();
    while (b < e && ws(command[b])) ++b;
    while (e > b && ws(command[e - 1])) --e;
    command = command.substr(b, e - b);
}

BrowserChoice choose_browser() {
    BrowserChoice c;
    if (std::optional<std::string> pref = read_pref(kPrefBrowserPath)) {
        std::string path = *pref;
        clean_open_command(path);
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
            c.program = path;
            ActualOnDebugStringf("The browser is the preferred program %s", path.c_str());
            return c;
        }
        ActualOnDebugStringf("The preferred browser %s is not an executable file", path.c_str());
    }
    c.program = "xdg-open";
    return c;
}

std::string plugin_map_folder() {
    const std::string runtime = tb::platform::runtime_dir();
    return runtime.empty() ? std::string() : runtime + "/viewer/pluginmap";
}

std::string page_url_of_viewer(SarvekInstance *inst) {
    int32_t pid = 0;
    if (!inst || ZMGetCallerProcessID(inst, &pid) != 0 || pid <= 0) return "";
    const std::string folder = plugin_map_folder();
    if (folder.empty() || !private_folder(folder)) return "";
    // Entries of an earlier start of the machine are not this viewer's.
    const std::string now = boot_id();
    const std::string marker = folder + "/.boot-id";
    const std::string recorded = read_small(marker, 64);
    if (!now.empty() && recorded != now) {
        if (!recorded.empty()) {
            ActualOnDebugStringf("The machine was started again: the plug-in map is cleared");
            if (DIR *dir = ::opendir(folder.c_str())) {
                const int dfd = ::dirfd(dir);
                while (dirent *e = ::readdir(dir))
                    if (e->d_name[0] != '.') ::unlinkat(dfd, e->d_name, 0);
                ::closedir(dir);
            }
        }
        const std::string tmp = marker + ".new";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            const bool ok = ::write(fd, now.data(), now.size()) == static_cast<ssize_t>(now.size());
            if (::close(fd) == 0 && ok) ::rename(tmp.c_str(), marker.c_str());
            else ::unlink(tmp.c_str());
        }
        if (!recorded.empty()) return "";
    }
    std::string url = read_small(folder + "/" + std::to_string(pid), kMaxPageUrl);
    for (unsigned char ch : url)
        if (ch < 0x20 || ch == 0x7f) return "";
    return url;
}

int16_t SarvekURLSendURLRequest(SarvekInstance *inst, const std::string &url) {
    URLStatusRec *status = inst ? status_of(inst) : nullptr;
    if (!status || url.empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendURLRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // The one rule decides what the desktop may be handed: a URL without a scheme goes
    // against the page the request's viewer shows, and a refused URL fails the request.
    const std::string page = page_url_of_viewer(inst);
    if (!page.empty()) ActualOnDebugStringf("The request came from the page %s", www::redact(page).c_str());
    const urlrule::Verdict verdict = urlrule::judge_url(url, page, urlrule::Receiver::Desktop);
    if (!verdict.allowed) {
        ActualOnDebugStringf("The URL %s is not shown: %s", www::redact(urlrule::without_query(verdict.url)).c_str(),
                             verdict.reason.c_str());
        const std::string text = "The URL is not shown: " + verdict.reason + ".";
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendURLRequest, TB_MSG_INVALID_PARAMETERS, text.c_str());
        return -1;
    }
    // The display site gets the URL as the rule serialized it; the program started is
    // handed exactly what the rule judged (a local file by its resolved path, which the
    // opener cannot read as another file).
    const std::string &shown = verdict.url;
    if (status->address.empty()) status->address = url;
    BrowserRecord *rec = ensure_record(inst, status);
    if (g_owner && g_owner != inst) {
        if (std::find(g_waiting.begin(), g_waiting.end(), inst) == g_waiting.end()) g_waiting.push_back(inst);
        show_status(inst, status, kMsgWaitingForAccess, "Waiting for access to browser...");
        ZMSetInstanceTimeout(inst, 0);
        ZMSetTriggerEntryPoint(inst, &browser_resume);
        ZMSetInstanceComplete(inst, -1);
        return 0;
    }
    g_owner = inst;
    show_status(inst, status, kMsgQueryingBrowser, "Querying Browser...");
    ZMSetInstanceTimeout(inst, 0);
    // A link or submission opens a frame of its own, under a name no window bears yet.
    char *action = nullptr;
    ZMGetInstanceLaunchInfo(inst, &action);
    const std::string a = take(action);
    ZEClearError(0);
    if (a == "link" || a == "submit") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        const std::string name = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000) + ".URLAGENT";
        ZMSetInstanceLaunchData(inst, name.c_str());
    }
    int16_t handled = -1;
    if (int16_t r = SarvekURLSendURLDisplaySite(inst, shown, &handled); r != 0 || handled == 0) {
        release_owner(inst);
        if (r != 0) ZM_REPORT(TB_ERRKIND_CALL, r, kLocSendURLRequest, TB_MSG_CALL_FAILED);
        return r;
    }
    const BrowserChoice choice = choose_browser();
    pid_t pid = -1;
    int pidfd = -1;
    // What passed the rule starts with its scheme or "/", so it is never taken for an option.
    if (choice.program.empty() || !start_program(choice.program, verdict.handed(), &pid, &pidfd)) {
        release_owner(inst);
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendURLRequest, kMsgNoBrowser, www::redact(shown).c_str());
        return -1;
    }
    ActualOnDebugStringf("Started %s (process %ld) for %s", choice.program.c_str(), static_cast<long>(pid),
                         www::redact(shown).c_str());
    auto launch = std::make_unique<Launch>();
    launch->inst = inst;
    launch->pid = pid;
    launch->pidfd = pidfd;
    rec->launch = launch.get();
    rec->ended = false;
    g_launches.push_back(std::move(launch));
    ZMSetTriggerEntryPoint(inst, &browser_finished);
    ZMSetInstanceTimeoutEntryPoint(inst, &browser_silent);
    ZMSetInstanceTimeout(inst, kBrowserSilenceSeconds);
    ZMSetInstanceComplete(inst, -1);
    return 0;
}

int16_t SarvekURLBrowserUpload(SarvekInstance *inst, int16_t *handled) {
    if (!inst || !handled) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocBrowserUpload, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *handled = -1;
    return 0;
}

void browser_wait_set(std::vector<pollfd> &fds, int *) {
    for (const auto &l : g_launches)
        if (l->pidfd >= 0) fds.push_back({l->pidfd, POLLIN, 0});
}

void browser_on_ready(const std::vector<pollfd> &fds) {
    for (size_t i = 0; i < g_launches.size();) {
        Launch *l = g_launches[i].get();
        const auto it = std::find_if(fds.begin(), fds.end(), [l](const pollfd &p) { return p.fd == l->pidfd; });
        int st = 0;
        if (it == fds.end() || it->revents == 0 || ::waitpid(l->pid, &st, WNOHANG) != l->pid) {
            ++i;
            continue;
        }
        SarvekInstance *inst = l->inst;
        ::close(l->pidfd);
        g_launches.erase(g_launches.begin() + static_cast<long>(i));
        if (BrowserRecord *rec = inst ? record_of(inst) : nullptr) {
            rec->launch = nullptr;
            rec->ended = true;
            rec->status = st;
            ZMTriggerInstance(inst);
        }
    }
}

} // namespace tb::urlagent
