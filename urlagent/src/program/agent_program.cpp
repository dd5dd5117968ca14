// The urlagent program: start-up, the command line, the message loop and the release.
#include "program/agent_program.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ConfigManager.h"
#include "Config.h"
#include "LocalizationManager.h"
#include "VQX.h"
#include "cgi/cgi_module.h"
#include "channel/channel_module.h"
#include "framework/report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/vqs_startup.h"
#include "testmode/test_module.h"
#include "text/text_utils.h"
#include "mail/mail_request.h"
#include "url/http_transfer.h"
#include "url/loop_wait.h"
#include "url/status_display.h"
#include "url/url_module.h"

namespace tb::urlagent {

namespace {

constexpr int32_t kLocWinMain = 148;
constexpr uint32_t kMsgScanFailed = 7210;  // "Unable to scan extension directory"
constexpr uint32_t kMsgLocaleKey = 7178;   // "locale"
constexpr uint32_t kMsgVersionText = 7212;  // "\n%s version: %s\n"
constexpr uint32_t kMsgErrorTitle = 7193;   // "An error has occurred"
// The longest wait of one turn of the loop, and the wait while idle work is asked for.
constexpr int kLongWaitMs = 1000;
constexpr int kIdleWaitMs = 1;

// Received events and the index of their module, taken from the end.
std::mutex g_queueLock;
std::vector<std::pair<ZECEventRecord *, int16_t>> g_queue;
int16_t g_channelModule = -1;
int g_channelWake = -1;
void (*g_beforeChannelCloses)(SarvekEnvironment *) = nullptr;

void queue_event(ZECEventRecord *r) {
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queue.emplace_back(r, g_channelModule);
    ZUNeedIdle();
}

// Moves what the channel received into the queue.
void take_channel_events() {
    for (;;) {
        ZECEventRecord *r = nullptr;
        if (ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r) != 0) {
            ZEClearError(0);
            return;
        }
        if (!r) return;
        queue_event(r);
    }
}

bool queue_empty() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    return g_queue.empty();
}

// Whether the program may end now: no received record waits, and the channel has stopped
// taking new ones (its name given up, so that a sender from now on starts another agent or
// learns that nobody listens). A record the channel took before that is moved into the
// queue instead, and the answer is false.
bool channel_closed(SarvekEnvironment *env) {
    if (!queue_empty()) return false;
    if (g_beforeChannelCloses) g_beforeChannelCloses(env);
    ZECEventRecord *r = nullptr;
    if (ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &r) != 0) ZEClearError(0);
    if (!r) return true;
    queue_event(r);
    return false;
}

// Hands the record to its module (a module without HandleEvent drops it).
void handle_event(SarvekEnvironment *env, std::pair<ZECEventRecord *, int16_t> next) {
    const SarvekModule *m = next.second >= 0 && static_cast<size_t>(next.second) < env->modules.size()
                                ? env->modules[static_cast<size_t>(next.second)]
                                : nullptr;
    if (m && m->HandleEvent) m->HandleEvent(env, next.first);
    else ZECFreeEventRecord(0, &next.first);
    if (thread_has_error()) ZMDefaultHandleError(env);
    ZUNeedIdle();
}

void default_locale() {
    const std::string key = GetResString(kMsgLocaleKey);
    ZEClearError(0);
    if (key.empty()) return;
    VQSObject manager = nullptr, config = nullptr;
    if (ConfigManager_GetSingleton(&manager) != 0 || !manager) {
        ZEClearError(0);
        return;
    }
    ConfigManager_GetCurrentConfig(manager, &config);
    VQSObject_ReleaseRef(manager);
    if (!config) {
        ZEClearError(0);
        return;
    }
    char *strip = nullptr, *value = nullptr;
    if (Config_StripPref(config, key.c_str(), &strip) == 0 && strip && Config_Get(config, strip, &value) == 0 &&
        value && *value)
        LocalizationManager_SetDefaultLocale(value);
    cp_freeA(strip);
    cp_freeA(value);
    VQSObject_ReleaseRef(config);
    ZEClearError(0);
}

} // namespace

void set_before_channel_closes(void (*hook)(SarvekEnvironment *env)) { g_beforeChannelCloses = hook; }

int16_t attach_channel(int16_t module) {
    g_channelModule = module;
    return ZECGetWakeDescriptor(0, &g_channelWake);
}

std::string program_name_of(const std::string &programFile) {
    std::string f = programFile;
    while (!f.empty() && f.back() == '/') f.pop_back();
    if (f.empty()) return "urlagent";
    const size_t slash = f.rfind('/');
    std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "urlagent" : name;
}

Option option_of(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!a || a[0] != '-' || a[1] == 0) continue;
        for (const char *c = a + 1; *c; ++c) {
            if (*c == 'v') return Option::Version;
            if (*c == 'h') return Option::Usage;
            return Option::Unknown;
        }
    }
    return Option::None;
}

std::string usage_text(const std::string &p) {
    return "\n" + p + " usage:\n\t" + p + " -v\n\n\t" + p + " -h\n";
}

std::string version_text(const SarvekEnvironment *env) {
    std::string format = GetResString(kMsgVersionText);
    ZEClearError(0);
    if (format.find("%s") == std::string::npos) format = "\n%s version: %s\n";
    const std::string name = env ? env->programName : "urlagent";
    const std::string version = env && env->hasVersion ? env->programVersion : "N/A";
    char *text = cp_smprintfA(format.c_str(), name.c_str(), version.c_str());
    std::string r = text ? text : "";
    cp_freeA(text);
    return r;
}

int16_t ZMWinModuleQuickError(SarvekEnvironment *env, const char *text) {
    if (!env || !text) return 0;
    message_box_text(bundle_or(kMsgErrorTitle, "An error has occurred"), text);
    return 0;
}

int16_t ZMWinModuleEventLoop(SarvekEnvironment *env) {
    switch (option_of(env->argc, env->argv)) {
    case Option::Version:
        std::fputs(version_text(env).c_str(), stdout);
        ZMSetAppState(env, ZMAppFinished);
        return 0;
    case Option::Usage:
    case Option::Unknown:
        std::fputs(usage_text(env->programName).c_str(), stdout);
        ZMSetAppState(env, ZMAppFinished);
        return 0;
    case Option::None:
        break;
    }
    SarvekInstance *start = nullptr;
    int16_t winner = -1;
    if (ZMDetermineOperatingEnvironment(env, &winner) == 0 && winner >= 0) {
        const SarvekModule *m = env->modules[static_cast<size_t>(winner)];
        if (m->CreateInstance) {
            if (int16_t r = m->CreateInstance(env, &start); r != 0) {
                ZM_REPORT(TB_ERRKIND_CALL, r, kLocCallEntryPointToStart, TB_MSG_CALL_FAILED);
                return r;
            }
        }
    } else {
        ZEClearError(0);
    }
    if (ZMGetAppState(env) == ZMAppStarting) ZMSetAppState(env, ZMAppRunning);
    while (ZMGetAppState(env) != ZMAppFinished && ZMGetAppState(env) != ZMAppAborted) {
        std::vector<pollfd> fds = {{g_channelWake, POLLIN, 0}, {ZMGetWakeDescriptor(env), POLLIN, 0}};
        int wait = ZUIsIdleNeeded() == 0 ? kIdleWaitMs : kLongWaitMs;
        const int windowDue = status_window().next_wake_ms();
        if (windowDue >= 0 && windowDue < wait) wait = windowDue;
        // The HTTP layer's sockets join the wait.
        int httpDue = -1;
        url_wait_set(fds, &httpDue);
        mail_wait_set(fds, &httpDue); // the user's mail program while it runs
        if (httpDue >= 0 && httpDue < wait) wait = httpDue;
        ::poll(fds.data(), fds.size(), wait);
        url_on_ready(fds);
        mail_on_ready(fds);
        status_window().process_events();
        ZMDrainWake(env);
        take_channel_events();
        if (start) {
            SarvekInstance *inst = start;
            start = nullptr;
            if (int16_t r = ZMCallEntryPointToStart(env, inst); r != 0) {
                ZM_REPORT(TB_ERRKIND_CALL, r, kLocCallEntryPointToStart, TB_MSG_CALL_FAILED);
                ZMFreeInstanceRecord(env, &inst);
                ZMSetAppState(env, ZMAppAborted);
                return r;
            }
            if (inst->complete == 0) ZMFreeInstanceRecord(env, &inst);
        }
        if (thread_has_error()) {
            ZMDefaultHandleError(env);
            ZMSetAppState(env, ZMAppStopping);
            ZUNeedIdle();
            continue;
        }
        if (ZMGetAppState(env) == ZMAppStopping) {
            while (!env->instances.empty()) {
                SarvekInstance *inst = env->instances.front();
                ZMShutdownInstance(inst, 0);
                const SarvekModule *m = env->modules[static_cast<size_t>(inst->module)];
                if (m->SendResponse) {
                    if (int16_t r = m->SendResponse(env, inst); r != 0) {
                        ZMSetAppState(env, ZMAppAborted);
                        ZUNeedIdle();
                        ZM_REPORT(TB_ERRKIND_CALL, r, kLocCallEntryPointToStart, TB_MSG_CALL_FAILED);
                        ZMFreeInstanceRecord(env, &inst);
                        return r;
                    }
                }
                ZMFreeInstanceRecord(env, &inst);
            }
            if (!channel_closed(env)) {
                // Records reached the program before its channel stopped taking them: each
                // is served before the end. The idle end gives way to them (the program
                // runs on under its name as if they had come a moment earlier); any other
                // end serves them now and answers what they start on the next turn.
                if (env->idleEnd) {
                    ZMSetAppState(env, ZMAppRunning);
                    env->lastActivity = ZMNow(env);
                    ZUNeedIdle();
                    continue;
                }
                for (;;) {
                    std::pair<ZECEventRecord *, int16_t> next{nullptr, -1};
                    {
                        std::lock_guard<std::mutex> lock(g_queueLock);
                        if (g_queue.empty()) break;
                        next = g_queue.back();
                        g_queue.pop_back();
                    }
                    handle_event(env, next);
                }
                continue;
            }
            ZMSetAppState(env, ZMAppFinished);
            break;
        }
        if (ZMGetAppState(env) == ZMAppAborted) break;
        std::pair<ZECEventRecord *, int16_t> next{nullptr, -1};
        {
            std::lock_guard<std::mutex> lock(g_queueLock);
            if (!g_queue.empty() && ZMGetAppState(env) == ZMAppRunning) {
                next = g_queue.back();
                g_queue.pop_back();
            }
        }
        if (next.first) handle_event(env, next);
        if (int16_t r = ZMIdle(env); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocIdle, TB_MSG_CALL_FAILED);
            ZMDefaultHandleError(env);
            ZMSetAppState(env, ZMAppStopping);
            ZUNeedIdle();
        }
    }
    return 0;
}

int16_t ZMWinModuleRun(SarvekEnvironment *env) {
    if (!env || ZMRegisterEventLoop(env, &ZMWinModuleEventLoop) != 0 ||
        ZMRegisterQuickError(env, &ZMWinModuleQuickError) != 0) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, 23113, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    return ZMMain(env);
}

int run_agent(int argc, char **argv) {
    // The program file from the kernel (the API does not run yet).
    std::string programFile;
    {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) programFile.assign(buf, static_cast<size_t>(n));
    }
    if (programFile.empty() && argc > 0 && argv[0]) programFile = argv[0];
    std::string name = program_name_of(programFile);
    // The staged or installed program finds its installation through the file beside it.
    if (!::secure_getenv("TAMBERLY_INI") && !programFile.empty()) {
        const std::string ini = programFile.substr(0, programFile.rfind('/')) + "/TamberlyAPI.ini";
        if (::access(ini.c_str(), R_OK) == 0) ::setenv("TAMBERLY_INI", ini.c_str(), 1);
    }
    std::vector<char *> args;
    args.push_back(name.data());
    // Under a CGI/1.1 server the arguments are words of the client's query (RFC 3875
    // §4.4): none is read as an option, a profile or a file.
    if (!run_by_cgi_server())
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    const int32_t count = static_cast<int32_t>(args.size());
    args.push_back(nullptr);

    if (VQSInitialize("Viewer", "6.5.0", "6.5.0") != 0) {
        message_box_text("", "Unable to initialize the Sarvek Environment.");
        return 1;
    }
    int status = 0;
    const std::string folder = programFile.substr(0, programFile.rfind('/'));
    // An absent Extensions folder is an empty one.
    const std::string extensions = folder + "/Extensions";
    if (::access(extensions.c_str(), F_OK) == 0 && VQXScanForExtensions(extensions.c_str(), -1) != 0) {
        message_box_text("", bundle_or(kMsgScanFailed, "Unable to scan extension directory"));
        ShutdownVQS();
        return 1;
    }
    default_locale();
    auto startFailed = [](SarvekEnvironment **envp) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocWinMain, TB_MSG_CALL_FAILED);
        const char *s = ZEGetErrorStack(0);
        message_box_text(bundle_or(kMsgErrorTitle, "An error has occurred"), s ? s : "");
        if (envp) ZMFreeInitRecord(envp);
        ZECShutdown(0);
        ShutdownVQS();
        return 1;
    };
    if (ZECInitialize(0) != 0 || ZECGetWakeDescriptor(0, &g_channelWake) != 0) return startFailed(nullptr);
    SarvekEnvironment *env = ZMCreateInitRecord(count, args.data());
    if (!env) {
        ZECShutdown(0);
        ShutdownVQS();
        return 1;
    }
    const SarvekModule channel = channel_module_slots();
    const SarvekModule test = test_module_slots();
    // A web server's request: Windows CGI (a profile file) or CGI/1.1.
    const SarvekModule wincgi = wincgi_module_slots();
    const SarvekModule cgi = cgi_module_slots();
    int16_t testIndex = -1, wincgiIndex = -1, cgiIndex = -1;
    int16_t r = ZMRegisterModule(env, 0, &g_channelModule, &channel);
    if (r == 0) r = ZMRegisterModule(env, -1, &wincgiIndex, &wincgi);
    if (r == 0) r = ZMRegisterModule(env, -1, &cgiIndex, &cgi);
    if (r == 0) r = ZMRegisterModule(env, -1, &testIndex, &test);
    if (r == 0) {
        // The run's mode is known before anything is read: a run for a web server hands
        // nothing to the desktop and answers its one request without the user's channel
        // identifier (the user's own agent, or another request at the same moment, may hold
        // it); every other run answers under the program's name.
        int16_t mode = -1;
        if (ZMDetermineOperatingEnvironment(env, &mode) != 0) mode = -1;
        ZEClearError(0);
        if (run_by_cgi_server() && mode != cgiIndex) {
            // Under a CGI/1.1 server only the CGI module serves: no other reading of the
            // client's query (a profile, a test-mode file) is taken.
            message_box_text(bundle_or(kMsgErrorTitle, "An error has occurred"),
                             "GATEWAY_INTERFACE is set but is not a CGI/1.1 gateway: nothing is served");
            ZMFreeInitRecord(&env);
            ZECShutdown(0);
            ShutdownVQS();
            return 1;
        }
        if (mode == cgiIndex || mode == wincgiIndex) ZMSetDesktopAllowed(false);
        // A run that only shows its version or usage serves nothing, so it takes no name
        // (a record sent to it would be acknowledged and never served).
        else if (option_of(count, args.data()) == Option::None && ZECSetIdentifier(0, 0, name.c_str()) != 0)
            return startFailed(&env);
    }
    if (r == 0) r = ZMSetApplicationInit(env, &ZMInit);
    // Requests with data go out through the agent's own HTTP layer.
    auto http = std::make_unique<MailTransfers>();
    set_transfers(http.get());
    // Mail attachments of earlier runs that are a day old go (a web server's run leaves
    // the user's files alone).
    if (r == 0 && ZMDesktopAllowed()) remove_old_mail_attachments();
    if (r == 0) r = ZMWinModuleRun(env);
    set_transfers(nullptr);
    http.reset();
    if (r != 0 || ZMGetAppState(env) == ZMAppAborted) status = 1;
    else if (option_of(count, args.data()) == Option::Unknown) status = 2;
    int16_t winner = -1;
    if (status == 0 && ZMDetermineOperatingEnvironment(env, &winner) == 0 && winner == testIndex &&
        test_request_failed())
        status = 1;
    ZEClearError(0);
    ZMFreeInitRecord(&env);
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        for (auto &e : g_queue) ZECFreeEventRecord(0, &e.first);
        g_queue.clear();
    }
    ZECShutdown(0);
    ShutdownVQS();
    return status;
}

} // namespace tb::urlagent
