// The event-channel module: events to instances, results and pings back, the viewer
// started with a file, the private temporary folder and the report of errors.
#include "channel/channel_module.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "platform/children.h"
#include "platform/urlrule/url_rule.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "text/text_utils.h"

extern char **environ;

namespace tb::urlagent {

namespace {

namespace fs = std::filesystem;

enum : uint32_t {
    kMsgCannotDisable = 7177, // "Unable to disable the Sarvek Error reporting subsystem."
    kMsgNextBox = 7189,       // "The error information can be found on the next message box."
    kMsgErrorTitle = 7193,    // "An error has occurred"
    kMsgErrorInfoTitle = 7194, // "The error information"
    kMsgNoDisplay = 7201,     // "Unable to find a Vexo Sarvek display product. ..."
    kMsgNoViewer = 7200       // "Unable to find path to VQS Viewer"
};

// Process-wide values of the module.
bool g_tempPending = true;      // the temporary folder is still to be chosen
std::string g_tempFolder;       // the agent's private folder (global 303)
char *g_tempGlobal = nullptr;   // the text registered as global 303
intptr_t g_tempReplaced = 0;    // the API's own global 303, given back when the module ends
std::string g_callerPath;       // the viewer or client that sent a request

CallerRecord *caller_of(SarvekInstance *inst) { return static_cast<CallerRecord *>(inst->moduleData); }

std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_file(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts a program with an argument vector; a thread reaps it. 0 or the errno value.
int spawn(const std::string &program, const std::vector<std::string> &args, bool search) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int e = search ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                         : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (e != 0) return e;
    platform::reap_when_ended(pid);
    return 0;
}

// A program named `name` in a folder of PATH.
std::string on_path(const char *name) {
    const char *path = ::getenv("PATH");
    if (!path) return "";
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = list.find(':', start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0 && is_file(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// Sends a result or notice event to the caller.
int16_t send_event(const std::string &to, ZECEventRecord *record) {
    return ZECSendEvent(0, to.c_str(), record);
}

char *dup_or_null(const char *s) { return s && *s ? cp_strdupA(s) : nullptr; }

} // namespace

std::string bundle_or(uint32_t id, const char *fallback) {
    std::string s = GetResString(id);
    if (s.empty()) {
        ZEClearError(0);
        return fallback;
    }
    return s;
}

void message_box_text(const std::string &title, const std::string &text) {
    std::fprintf(stderr, "urlagent: %s: %s\n", title.c_str(), text.c_str());
    ActualOnDebugStringf("urlagent: %s: %s", title.c_str(), text.c_str());
}

std::string self_path() {
    char *p = nullptr;
    if (ZUGetPathOfSelf(&p) == 0 && p) return take(p);
    ZEClearError(0);
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

std::string find_viewer() {
    char *dir = nullptr;
    if (ZECGetApplicationDirPath(0, &dir) == 0 && dir && *dir) {
        const std::string v = take(dir) + "/" + kViewerName;
        if (is_file(v)) return v;
    } else {
        cp_freeA(dir);
        ZEClearError(0);
    }
    const std::string self = self_path();
    if (self.empty()) return "";
    const fs::path folder = fs::path(self).parent_path();
    for (const fs::path &f : {folder, folder.parent_path()}) {
        const std::string v = (f / kViewerName).string();
        if (is_file(v)) return v;
    }
    return "";
}

std::string new_spool_file(const std::string &suffix, int32_t location) {
    const std::string spool = ZMSpoolFolder();
    if (spool.empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED);
        return "";
    }
    std::string pattern = spool + "/urlagent-XXXXXX" + (suffix.empty() ? "" : "." + suffix);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const int fd = ::mkstemps(buf.data(), suffix.empty() ? 0 : static_cast<int>(suffix.size() + 1));
    if (fd < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, location, TB_MSG_OS_ERROR, pattern.c_str());
        return "";
    }
    ::close(fd);
    return buf.data();
}

std::string write_error_form(int32_t errorSystem, bool ofThread, int32_t location) {
    intptr_t formValue = 0;
    const int16_t r = ofThread ? FEGetErrorForm(0, &formValue) : FEGetErrorFormBySystem(0, errorSystem, &formValue);
    if (r != 0 || !formValue) {
        ZM_REPORT(TB_ERRKIND_CALL, r, location, TB_MSG_CALL_FAILED);
        return "";
    }
    VQSObject form = reinterpret_cast<VQSObject>(formValue);
    char *ext = nullptr;
    std::string suffix = "xfdl";
    if (ZUGetDefaultFormExtension(&ext) == 0 && ext) suffix = take(ext);
    const std::string path = new_spool_file(suffix, location);
    if (path.empty() || ZFLWriteForm(form, path.c_str(), nullptr, 0) != 0) {
        if (!path.empty()) ::unlink(path.c_str());
        ZFLDestroy(form);
        ZM_REPORT(TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
        return "";
    }
    ZFLDestroy(form);
    return path;
}

int16_t ZMWinModuleOpenForm(const char *filePath, int16_t flag) {
    if (!filePath) return 0;
    if (!ZMDesktopAllowed()) {
        ActualOnDebugStringf("Not opened: this run may not use the desktop");
        return -1;
    }
    const std::string viewer = find_viewer();
    if (!viewer.empty()) {
        std::vector<std::string> args;
        if (flag == 0) args.push_back("-t");
        args.push_back(filePath);
        if (spawn(viewer, args, false) == 0) return 0;
    }
    const std::string opener = on_path("xdg-open");
    if (opener.empty()) return -1;
    // The desktop's opener gets a file only as the one rule on URLs lets it have one: by
    // the resolved path that the rule judged, which the opener cannot read as another.
    std::string why, judged;
    if (!urlrule::local_file_allowed(filePath, &why, &judged)) {
        ActualOnDebugStringf("Not opened: %s", why.c_str());
        return -1;
    }
    const int e = spawn(opener, {judged}, false);
    return e == 0 ? 0 : static_cast<int16_t>(e);
}

// ---- the module's entry points ----

int16_t ZMZECModuleOEDetection(SarvekEnvironment *env) {
    if (!env) return 1;
    const std::string self = self_path();
    if (self.empty()) return 1;
    // The viewer or the client installed with the agent: beside it, or in its parent folder.
    const fs::path folder = fs::path(self).parent_path();
    for (const fs::path &f : {folder, folder.parent_path()})
        if (is_file((f / kViewerName).string()) || is_file((f / kClientName).string())) return 50;
    return 1;
}

int16_t ZMZECModuleGetCallerPath(SarvekInstance *inst, char **path) {
    if (!inst || !path || !inst->moduleData) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECGetCallerPath, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (int16_t r = ZECGetAppPath(0, inst->callerWindow, path); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZECGetCallerPath, TB_MSG_CALL_FAILED);
        return r;
    }
    return 0;
}

int16_t ZMZECModuleFreeInstanceRecord(SarvekInstance *inst) {
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECFreeInstanceRecord, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    delete caller_of(inst);
    inst->moduleData = nullptr;
    return 0;
}

int16_t ZMZECModuleSetUpTempSpace(SarvekEnvironment *, SarvekInstance *inst) {
    if (!g_tempPending) return 0;
    if (inst) {
        // The viewer or the client is remembered, so that errors can be shown through it.
        char *p = nullptr;
        if (ZMGetCallerPath(inst, &p) == 0 && p) {
            const std::string caller = take(p);
            const std::string name = base_name(caller);
            if (cp_stricmpA(name.c_str(), kViewerName) == 0 || cp_stricmpA(name.c_str(), kClientName) == 0)
                g_callerPath = caller;
        } else {
            ZEClearError(0);
        }
    }
    // The API's temporary files go into a folder of the agent's own, whoever the caller
    // is: no sender chooses it.
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/urlagent-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, errno, kLocZECSetUpTempSpace, TB_MSG_CALL_FAILED, pattern.c_str());
        return -1;
    }
    g_tempFolder = buf.data();
    g_tempGlobal = cp_strdupA(g_tempFolder.c_str());
    // The API's own text stays the API's: it is registered again when the module ends,
    // so that the API frees it at its own shut-down.
    g_tempReplaced = 0;
    if (ZGLookUpGlobal(nullptr, kGlobalTempFolder, &g_tempReplaced) != 0) {
        g_tempReplaced = 0;
        ZEClearError(0);
    }
    if (int16_t r = ZGRegisterGlobal(nullptr, kGlobalTempFolder, reinterpret_cast<intptr_t>(g_tempGlobal)); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZECSetUpTempSpace, TB_MSG_CALL_FAILED);
        return r;
    }
    g_tempPending = false;
    return 0;
}

int16_t ZMZECModuleShutdownCode(SarvekEnvironment *) {
    if (!g_tempFolder.empty()) {
        std::error_code ec;
        fs::remove_all(g_tempFolder, ec);
        ZGDeRegisterGlobal(nullptr, kGlobalTempFolder);
        ZEClearError(0);
        if (g_tempReplaced) ZGRegisterGlobal(nullptr, kGlobalTempFolder, g_tempReplaced);
        g_tempReplaced = 0;
        cp_freeA(g_tempGlobal);
        g_tempGlobal = nullptr;
        g_tempFolder.clear();
    }
    g_tempPending = true;
    g_callerPath.clear();
    return 0;
}

int16_t ZMZECModuleSendRequest(SarvekEnvironment *, const char *application, const char *subAddress,
                               int32_t requestId, const char *contentType, const char *filePath, int16_t temporary,
                               int16_t display) {
    if (!application) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECSendRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // Sending may start the program that answers (the viewer, for one): a run that may
    // not use the desktop sends nothing.
    if (!ZMDesktopAllowed()) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocZECSendRequest, TB_MSG_CALL_FAILED, kNoDesktopText);
        return -1;
    }
    if (cp_stricmpA(application, kViewerName) == 0) {
        if (display == 0) {
            ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECSendRequest, TB_MSG_UNIMPLEMENTED);
            return -1;
        }
        const std::string viewer = find_viewer();
        if (viewer.empty()) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocZECSendRequest, TB_MSG_OS_ERROR,
                           bundle_or(kMsgNoViewer, "Unable to find path to VQS Viewer").c_str());
            return -1;
        }
        std::vector<std::string> args;
        if (temporary == -1) args.push_back("-t");
        if (filePath) args.push_back(filePath);
        if (int e = spawn(viewer, args, false); e != 0) {
            ZM_REPORT_TEXT(TB_ERRKIND_OS, e, kLocZECSendRequest, TB_MSG_OS_ERROR, viewer.c_str());
            return -1;
        }
        return 0;
    }
    ZECEventRecord *r = nullptr;
    if (ZECCreateEventRecord(0, &r) != 0 || !r) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocZECSendRequest, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    r->requestKey = requestId;
    if (display != 0) {
        r->type = ZEC_DISPLAY;
        r->u.display.url = dup_or_null(filePath);
        r->u.display.displayFlag = temporary;
        r->u.display.contentType = dup_or_null(contentType);
    } else {
        r->type = ZEC_REQUEST;
        r->u.request.dataPath = dup_or_null(filePath);
        r->u.request.deleteData = temporary;
        r->u.request.url = dup_or_null(subAddress);
    }
    const int16_t s = ZECSendEvent(0, application, r);
    ZECFreeEventRecord(0, &r);
    if (s != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, s, kLocZECSendRequest, TB_MSG_CALL_FAILED);
        return s;
    }
    return 0;
}

int16_t ZMZECModuleSendPing(SarvekInstance *inst) {
    CallerRecord *caller = inst ? caller_of(inst) : nullptr;
    if (!caller) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECSendPing, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    ZECEventRecord *r = nullptr;
    if (ZECCreateEventRecord(0, &r) != 0 || !r) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocZECSendPing, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    r->type = ZEC_REQUEST;
    r->requestKey = caller->requestId;
    r->u.request.deleteData = -1;
    r->u.request.url = cp_strdupA(kPingSelector);
    const int16_t s = send_event(caller->callerName, r);
    ZECFreeEventRecord(0, &r);
    if (s != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, s, kLocZECSendPing, TB_MSG_CALL_FAILED);
        return s;
    }
    return 0;
}

int16_t ZMZECModuleSendReponse(SarvekEnvironment *env, SarvekInstance *inst) {
    CallerRecord *caller = inst ? caller_of(inst) : nullptr;
    if (!env || !caller) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECSendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (inst->outputPool) DPClose(&inst->outputPool);
    inst->outputPool = nullptr;
    const bool failed = system_has_error(inst->errorSystem);
    if (failed) {
        // The answer is the error form, in a file the caller may delete.
        const std::string form = write_error_form(inst->errorSystem, false, kLocZECSendResponse);
        if (form.empty()) return -1;
        if (!inst->outputFilePath.empty()) ::unlink(inst->outputFilePath.c_str());
        inst->outputFilePath = form;
        cp_freeA(inst->outputContentType);
        inst->outputContentType = cp_strdupA(kTypeForm);
    }
    ZECEventRecord *r = nullptr;
    if (ZECCreateEventRecord(0, &r) != 0 || !r) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocZECSendResponse, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    r->requestKey = caller->requestId;
    bool success = !failed;
    if (caller->requestType == ZEC_DISPLAY) {
        r->type = ZEC_ACK;
        r->u.ack.status = failed ? -1 : 0;
    } else {
        r->type = ZEC_RESULT;
        r->u.result.resultPath = dup_or_null(inst->outputFilePath.c_str());
        r->u.result.resultFlag = -1;
        r->u.result.resultType = dup_or_null(inst->outputContentType);
        // Every caller learns that the file holds an error form, the client included.
        r->u.result.resultStatus = failed ? -1 : 0;
    }
    const int16_t s = send_event(caller->callerName, r);
    ZECFreeEventRecord(0, &r);
    if (s != 0) {
        if (success) {
            ZEClearError(0); // a caller that has gone needs no success
        } else {
            ZM_REPORT(TB_ERRKIND_CALL, s, kLocZECSendResponse, TB_MSG_CALL_FAILED);
            return s;
        }
    }
    if (caller->requestType == ZEC_DISPLAY && failed) {
        // The error form of a display request is also shown through the caller.
        const int16_t shown = ZMZECModuleSendRequest(env, caller->callerName.c_str(), nullptr, 0, kTypeForm,
                                                     inst->outputFilePath.c_str(), -1, -1);
        if (shown != 0) ZEClearError(0);
    }
    // The receiver owns the file now.
    inst->outputFilePath.clear();
    return 0;
}

int16_t ZMZECModuleHandleEvent(SarvekEnvironment *env, ZECEventRecord *event) {
    if (!env || !event) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZECHandleEvent, TB_MSG_INVALID_PARAMETERS);
        if (event) ZECFreeEventRecord(0, &event);
        return -1;
    }
    const int16_t type = event->type;
    if (type != ZEC_SHUTDOWN && type != ZEC_REQUEST && type != ZEC_RESULT && type != ZEC_DISPLAY &&
        type != ZEC_REQUEST_EX) {
        ZECFreeEventRecord(0, &event);
        env->lastActivity = ZMNow(env);
        return 0;
    }
    SarvekInstance *inst = nullptr;
    if (int16_t r = ZMCreateInstanceRecord(env, &inst, -1); r != 0) {
        ZECFreeEventRecord(0, &event);
        return r;
    }
    auto *caller = new (std::nothrow) CallerRecord;
    if (!caller) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocZECHandleEvent, TB_MSG_OUT_OF_MEMORY);
        ZECFreeEventRecord(0, &event);
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    caller->requestType = type;
    caller->callerWindow = event->senderWindow;
    caller->callerName = event->senderId ? event->senderId : "";
    caller->requestId = event->requestKey;
    inst->moduleData = caller;
    inst->callerProcessId = static_cast<int32_t>(event->senderWindow);
    if (event->configFile) inst->callerConfigFile = event->configFile;
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    switch (type) {
    case ZEC_REQUEST:
        inst->inputFilePath = text(event->u.request.dataPath);
        inst->deleteInputFile = event->u.request.deleteData;
        inst->requestSelector = text(event->u.request.url);
        inst->inputContentType = event->u.request.dataType ? event->u.request.dataType : kTypeForm;
        inst->pingTime = ZMNow(env);
        break;
    case ZEC_REQUEST_EX:
        inst->inputFilePath = text(event->u.requestEx.dataPath);
        inst->deleteInputFile = event->u.requestEx.deleteData;
        inst->requestSelector = text(event->u.requestEx.url);
        inst->inputContentType = event->u.requestEx.dataType ? event->u.requestEx.dataType : kTypeForm;
        inst->launchAction = event->u.requestEx.action && *event->u.requestEx.action ? event->u.requestEx.action
                                                                                    : "link";
        inst->launchData = text(event->u.requestEx.actionText);
        inst->launchFlag = event->u.requestEx.actionFlag;
        inst->pingTime = ZMNow(env);
        break;
    case ZEC_RESULT:
        inst->inputFilePath = text(event->u.result.resultPath);
        inst->deleteInputFile = event->u.result.resultFlag;
        break;
    case ZEC_DISPLAY:
        inst->inputFilePath = text(event->u.display.url);
        inst->deleteInputFile = event->u.display.displayFlag;
        inst->inputContentType = text(event->u.display.contentType);
        break;
    default:
        break;
    }
    inst->callerWindow = event->senderWindow;
    ZECFreeEventRecord(0, &event);

    if (!inst->inputFilePath.empty()) {
        inst->inputPool = DPOpenFile(inst->inputFilePath.c_str(), "rb");
        if (!inst->inputPool) {
            // A request's caller still gets an answer: the error form of its instance.
            ZMActivateInstance(inst);
            ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocZECHandleEvent, TB_MSG_CALL_FAILED, inst->inputFilePath.c_str());
            ZMDeactivateInstance(inst);
            if (type == ZEC_REQUEST || type == ZEC_REQUEST_EX || type == ZEC_DISPLAY) ZMSendResponse(env, inst);
            ZMShutdownInstance(inst, -1);
            ZMFreeInstanceRecord(env, &inst);
            env->lastActivity = ZMNow(env);
            return 0;
        }
    }
    if (int16_t r = ZMZECModuleSetUpTempSpace(env, inst); r != 0) {
        ZMFreeInstanceRecord(env, &inst);
        return r;
    }
    switch (type) {
    case ZEC_REQUEST:
    case ZEC_REQUEST_EX: {
        inst->outputFilePath = new_spool_file("", kLocZECHandleEvent);
        if (inst->outputFilePath.empty() || !(inst->outputPool = DPOpenFile(inst->outputFilePath.c_str(), "wb"))) {
            ZM_REPORT(TB_ERRKIND_CALL, -1, kLocZECHandleEvent, TB_MSG_CALL_FAILED);
            ZMFreeInstanceRecord(env, &inst);
            return -1;
        }
        if (int16_t r = ZMCallEntryPointToStart(env, inst); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocZECHandleEvent, TB_MSG_CALL_FAILED);
            ZMFreeInstanceRecord(env, &inst);
            return r;
        }
        if (inst->complete == 0) ZMFreeInstanceRecord(env, &inst);
        break;
    }
    case ZEC_SHUTDOWN: {
        if (!env->requestedShutdownEntry || env->requestedShutdownEntry(inst) != 0) {
            if (env->appState == ZMAppStarting || env->appState == ZMAppRunning) env->appState = ZMAppStopping;
            ZUNeedIdle();
        }
        ZMShutdownInstance(inst, 0);
        ZMFreeInstanceRecord(env, &inst);
        break;
    }
    case ZEC_RESULT:
        ZMShutdownInstance(inst, 0);
        ZMFreeInstanceRecord(env, &inst);
        break;
    case ZEC_DISPLAY: {
        if (int16_t r = ZMActivateInstance(inst); r != 0) {
            ZMShutdownInstance(inst, r);
            ZMFreeInstanceRecord(env, &inst);
            return r;
        }
        if (env->globalDisplayEntry) {
            const int16_t r = env->globalDisplayEntry(inst, inst->inputPool, inst->inputContentType.c_str(), 0, 0);
            if (r != 0 || system_has_error(inst->errorSystem)) inst->complete = 0;
        }
        if (int16_t r = ZMDeactivateInstance(inst); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocZECHandleEvent, TB_MSG_CALL_FAILED);
            ZMShutdownInstance(inst, r);
            ZMFreeInstanceRecord(env, &inst);
            return r;
        }
        if (inst->complete == 0) {
            if (int16_t r = ZMSendResponse(env, inst); r != 0) {
                ZMShutdownInstance(inst, r);
                ZMFreeInstanceRecord(env, &inst);
                return r;
            }
            ZEClearErrorBySystem(inst->errorSystem);
            ZMShutdownInstance(inst, 0);
            ZMFreeInstanceRecord(env, &inst);
        }
        break;
    }
    default:
        break;
    }
    env->lastActivity = ZMNow(env);
    return 0;
}

int16_t ZMZECModuleHandleError(SarvekEnvironment *env) {
    const std::string title = bundle_or(kMsgErrorTitle, "An error has occurred");
    const std::string infoTitle = bundle_or(kMsgErrorInfoTitle, "The error information");
    auto stack = [] {
        const char *s = ZEGetErrorStack(0);
        return std::string(s ? s : "");
    };
    const bool disabled = env && ZEDisableHandler(0, env->errorHandler) == 0;
    if (!disabled) {
        message_box_text(title, bundle_or(kMsgCannotDisable, "Unable to disable the Sarvek Error reporting subsystem."));
        message_box_text(title, bundle_or(kMsgNextBox, "The error information can be found on the next message box."));
        message_box_text(infoTitle, stack());
    } else {
        // Errors are also written where a person reading the terminal or the log sees them.
        const std::string text = stack();
        const std::string form = write_error_form(0, true, kLocZECHandleError);
        bool shown = false;
        if (!form.empty()) {
            // A client that sent a request shows the form itself (a display event); else
            // the viewer (or the desktop's opener) opens it.
            const std::string caller = base_name(g_callerPath);
            if (!caller.empty() && cp_stricmpA(caller.c_str(), kClientName) == 0) {
                shown = ZMZECModuleSendRequest(env, caller.c_str(), nullptr, 0, kTypeForm, form.c_str(), -1, -1) == 0;
                if (!shown) ZEClearError(0);
            }
            if (!shown) shown = ZMWinModuleOpenForm(form.c_str(), 0) == 0;
            if (!shown) {
                message_box_text(title, bundle_or(kMsgNoDisplay, "Unable to find a Vexo Sarvek display product. The "
                                                                 "error information can be found on the next message "
                                                                 "box."));
                message_box_text(title, text);
                ::unlink(form.c_str());
            }
        } else {
            message_box_text(title, text);
        }
        ZEEnableHandler(0, env->errorHandler);
    }
    ZEClearError(0);
    return 0;
}

SarvekModule channel_module_slots() {
    SarvekModule m;
    m.ShutdownCode = &ZMZECModuleShutdownCode;
    m.SetUpTempSpace = &ZMZECModuleSetUpTempSpace;
    m.HandleError = &ZMZECModuleHandleError;
    m.GetCallerPath = &ZMZECModuleGetCallerPath;
    m.FreeInstanceRecord = &ZMZECModuleFreeInstanceRecord;
    m.SendResponse = &ZMZECModuleSendReponse;
    m.SendPing = &ZMZECModuleSendPing;
    m.SendRequest = &ZMZECModuleSendRequest;
    m.OEDetection = &ZMZECModuleOEDetection;
    m.HandleEvent = &ZMZECModuleHandleEvent;
    return m;
}

} // namespace tb::urlagent
