// The URL module: set-up, the request entry points, the display request, shutdown and
// time-outs, and the release of status records.
#include "url/url_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "Config.h"
#include "ConfigManager.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "auth/auth_store.h"
#include "framework/report.h"
#include "platform/ascii.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "text/text_utils.h"
#include "url/archive_names.h"
#include "url/status_display.h"

namespace tb::urlagent {

namespace {

// Largest accepted idle timeout (seconds).
constexpr int64_t kMaxIdleTimeout = 214748364;

// Program-wide values.
int64_t g_windowDelay = 12;
int64_t g_authLifetime = 9000;
bool g_archiveAtom = false; // the archive question was asked in this process
SarvekEnvironment *g_env = nullptr;

std::optional<std::string> config_pref(uint32_t id) {
    const std::string name = GetResString(id);
    if (name.empty()) return std::nullopt;
    VQSObject manager = nullptr, config = nullptr;
    if (ConfigManager_GetSingleton(&manager) != 0 || !manager) {
        ZEClearError(0);
        return std::nullopt;
    }
    ConfigManager_GetCurrentConfig(manager, &config);
    VQSObject_ReleaseRef(manager);
    if (!config) {
        ZEClearError(0);
        return std::nullopt;
    }
    char *key = nullptr, *value = nullptr;
    std::optional<std::string> r;
    if (Config_StripPref(config, name.c_str(), &key) == 0 && key && Config_Get(config, key, &value) == 0 && value)
        r = value;
    cp_freeA(key);
    cp_freeA(value);
    VQSObject_ReleaseRef(config);
    ZEClearError(0); // an unset preference is not an error
    return r;
}

PrefReader &pref_reader() {
    static PrefReader reader = &config_pref;
    return reader;
}

// ---- the seams answering "unimplemented" ----

int16_t unimplemented(int32_t location) {
    ZM_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED);
    return -1;
}

Transfers g_builtin;
Transfers *g_transfers = &g_builtin;

std::unique_ptr<StatusWindow> &window_slot() {
    static std::unique_ptr<StatusWindow> w;
    if (!w) {
        StatusWindowSetup setup;
        setup.force_no_window = true;
        w = make_status_window(std::move(setup));
    }
    return w;
}

URLModuleRec *module_rec(SarvekEnvironment *env) {
    void *data = nullptr;
    if (!env || ZMGetModuleData(env, &data) != 0) return nullptr;
    return static_cast<URLModuleRec *>(data);
}

URLStatusRec *status_of(SarvekInstance *inst) {
    void *data = nullptr;
    if (ZMGetInstanceData(inst, &data) != 0) return nullptr;
    return static_cast<URLStatusRec *>(data);
}

int16_t archive_send_response(SarvekEnvironment *env, SarvekInstance *inst) {
    return transfers().archive_send_response(env, inst);
}
int16_t archive_free_record(SarvekInstance *inst) { return transfers().archive_free_record(inst); }

// The archive question is answered (or counts as "no"): the held requests go on, in the
// order they came.
int16_t release_held(URLModuleRec *rec) {
    rec->archiveAnswer = -1;
    rec->archiveToken.clear();
    g_archiveAtom = false;
    for (SarvekInstance *&held : rec->held) {
        if (!held) continue;
        SarvekInstance *h = held;
        held = nullptr;
        if (int16_t r = ZMTriggerInstance(h); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocURLMain, TB_MSG_CALL_FAILED);
            return r;
        }
    }
    rec->held.clear();
    return 0;
}

// The token of an archive answer ("<answer>/<token>"; "" for the bare answer), or none
// when the selector is no such answer.
std::optional<std::string> archive_answer_token(const std::string &selector, const char *answer) {
    const size_t n = std::strlen(answer);
    if (selector.compare(0, n, answer) != 0) return std::nullopt;
    if (selector.size() == n) return std::string();
    if (selector[n] != '/') return std::nullopt;
    return selector.substr(n + 1);
}

// Whether the archive question has waited past its limit.
bool question_expired(SarvekEnvironment *env, const URLModuleRec *rec) {
    return rec->archiveAnswer == 0 && ZMNow(env) >= rec->archiveAskedAt + kArchiveQuestionSeconds;
}

// A held request starts: it no longer waits for the answer.
int16_t run_held(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool, char **outType) {
    if (inst) {
        ZMSetInstanceTimeoutEntryPoint(inst, nullptr);
        ZMSetInstanceTimeout(inst, 0);
    }
    return SarvekURLRunInstance(inst, inPool, inType, outPool, outType);
}

// A held request's wait for the answer has run out: an unanswered question counts as
// "no", and every held request goes on.
int16_t held_expired(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool, char **outType) {
    SarvekEnvironment *env = inst ? ZMGetInitRecord(inst) : nullptr;
    URLModuleRec *rec = module_rec(env);
    if (!rec) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (rec->archiveAnswer == 0 && !question_expired(env, rec)) {
        ZMSetInstanceTimeout(inst, std::max<int64_t>(1, rec->archiveAskedAt + kArchiveQuestionSeconds - ZMNow(env)));
        return 0;
    }
    for (SarvekInstance *&held : rec->held)
        if (held == inst) held = nullptr;
    if (rec->archiveAnswer == 0) {
        ActualOnDebugStringf("The archive question was not answered in time: nothing stored is sent");
        if (int16_t r = release_held(rec); r != 0) return r;
    }
    return run_held(inst, inPool, inType, outPool, outType);
}

std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

} // namespace

int16_t Transfers::perform_network(SarvekInstance *, const std::string &, VQSObject, const char *) {
    return unimplemented(kLocRunInstance);
}
int16_t Transfers::send_url_request(SarvekInstance *, const std::string &) { return unimplemented(kLocRunInstance); }
int16_t Transfers::send_mapi_mail(SarvekInstance *, const std::string &) { return unimplemented(kLocRunInstance); }
int16_t Transfers::send_smtp_mail(SarvekInstance *, const std::string &) { return unimplemented(kLocRunInstance); }
bool Transfers::network_idle() { return true; }

Transfers &transfers() { return *g_transfers; }
void set_transfers(Transfers *seams) { g_transfers = seams ? seams : &g_builtin; }

StatusWindow &status_window() { return *window_slot(); }
void set_status_window(std::unique_ptr<StatusWindow> window) { window_slot() = std::move(window); }
void open_status_window(SarvekEnvironment *env) {
    StatusWindowSetup setup;
    setup.on_close = [env] { ZMStartModuleShutdown(env); };
    // A run for a web server shows no window.
    setup.force_no_window = !ZMDesktopAllowed();
    window_slot() = make_status_window(std::move(setup));
}

std::optional<std::string> read_pref(uint32_t id) { return pref_reader()(id); }

SarvekEnvironment *url_module_environment() { return g_env; }

void set_pref_reader(PrefReader reader) { pref_reader() = reader ? std::move(reader) : PrefReader(&config_pref); }

bool has_scheme(const std::string &text, const char *scheme) {
    const size_t n = std::strlen(scheme);
    return text.size() > n && text[n] == ':' && cp_strnicmpA(text.c_str(), scheme, n) == 0;
}

std::string file_url_of_path(const std::string &path) {
    static const char *kHex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
        if (keep && c != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool network_online(const std::optional<std::string> &value) {
    return !value || value->empty() || cp_stricmpA(value->c_str(), "ONLINE") == 0 ||
           cp_stricmpA(value->c_str(), "ONLINE_BACKUP") == 0;
}

bool use_mapi(const std::optional<std::string> &value) {
    return !value || value->empty() || cp_stricmpA(value->c_str(), "on") == 0;
}

int16_t SarvekURLConvertToURL(char *text) {
    if (!text) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocConvertToURL, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    for (char *p = text; *p; ++p)
        if (*p == '\\') *p = '/';
    return 0;
}

int16_t ZMInit(SarvekEnvironment *env) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocZMInit, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    ActualOnDebugStringf("ZMInit");
    ActualOnDebugStringf("URL Program v%s", kProgramVersionText);
    g_env = env;
    int16_t r = ZMSetProgramName(env, nullptr, kProgramVersionText);
    if (r == 0) r = ZMSetBasicEntryPoint(env, &SarvekURLMain);
    if (r == 0) r = ZMSetRequestedShutdownEntryPoint(env, &SarvekURLRequestedShutdownProc);
    if (r == 0) r = ZMSetGlobalShutdownEntryPoint(env, &SarvekURLInstanceShutdownProc);
    if (r == 0) r = ZMSetAppShutdownEntryPoint(env, &SarvekURLShutdownProc);
    if (r == 0) r = ZMSetGlobalDisplayEntryPoint(env, &SarvekURLDisplayProc);
    if (r == 0) r = ZMSetIdleTimeoutEntryPoint(env, &SarvekURLTimeoutProc);
    if (r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZMInit, TB_MSG_CALL_FAILED);
        return -1;
    }
    int64_t idle = 15;
    if (std::optional<std::string> v = pref_reader()(kPrefIdleTimeout)) {
        char *end = nullptr;
        const long long n = std::strtoll(v->c_str(), &end, 10);
        if (end != v->c_str() && n > 0 && n <= kMaxIdleTimeout) idle = n;
    }
    if ((r = ZMSetIdleTimeout(env, idle)) != 0 || (r = ZMSetGlobalInstanceTimeout(env, 0)) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZMInit, TB_MSG_CALL_FAILED);
        return -1;
    }
    auto *rec = new (std::nothrow) URLModuleRec;
    if (!rec) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocZMInit, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    ZMSetModuleData(env, rec);
    // The status window, minimised until a request lasts.
    open_status_window(env);
    status_window().minimise();
    // The archive module: the default module's error, caller-path, free, request and
    // caller-URL entries, with the archive's own answer.
    SarvekModule def;
    if ((r = ZMRetrieveModule(env, -1, &def)) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZMInit, TB_MSG_CALL_FAILED);
        return -1;
    }
    SarvekModule archive;
    archive.HandleError = def.HandleError;
    archive.GetCallerPath = def.GetCallerPath;
    // Its caller records carry the asking request: the archive frees its own.
    archive.FreeInstanceRecord = &archive_free_record;
    archive.SendRequest = def.SendRequest;
    archive.GetCallerURL = def.GetCallerURL;
    archive.SendResponse = &archive_send_response;
    if ((r = ZMRegisterModule(env, -1, &rec->archiveModule, &archive)) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocZMInit, TB_MSG_CALL_FAILED);
        return -1;
    }
    ActualOnDebugStringf("ZMInit end");
    return 0;
}

int16_t SarvekURLMain(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool,
                      char **outType) {
    if (!inst || !outPool || !outType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    const bool online = network_online(pref_reader()(kPrefNetworkAccess));
    if (std::optional<std::string> v = pref_reader()(kPrefWindowDelay)) {
        const long long n = std::strtoll(v->c_str(), nullptr, 10);
        if (n > 0) g_windowDelay = n;
        status_window().set_show_delay_seconds(static_cast<int>(std::min<long long>(g_windowDelay, 1 << 20)));
    }
    if (std::optional<std::string> v = pref_reader()(kPrefAuthTimeout)) {
        const long long n = std::strtoll(v->c_str(), nullptr, 10);
        if (n > 0) g_authLifetime = n;
    }
    set_auth_idle_seconds(g_authLifetime);
    URLModuleRec *rec = module_rec(ZMGetInitRecord(inst));
    if (!rec) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_CALL_FAILED);
        return -1;
    }
    char *sel = nullptr;
    if (int16_t r = ZMGetRequestSelector(inst, &sel); r != 0) return r;
    const std::string selector = take(sel);
    Transfers &t = transfers();

    const std::optional<std::string> yesToken = archive_answer_token(selector, kArchiveAnswerYes);
    const std::optional<std::string> answerToken = yesToken ? yesToken : archive_answer_token(selector, kArchiveAnswerNo);
    // The offline archive is the desktop user's: a run for a web server asks nothing about
    // it, sends nothing from it and stores nothing in it.
    const bool webServer = ZMRunForWebServer();
    if (webServer && (answerToken || platform::starts_ignoring_case(selector, kArchiveSendPrefix))) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_INVALID_PARAMETERS, kNoArchiveText);
        return -1;
    }
    if (answerToken) {
        // Only the question the agent sent answers it: its buttons carry the question's
        // token, which no form's button or cell can know.
        if (rec->archiveAnswer != 0 || !archive_token_matches(*answerToken, rec->archiveToken)) {
            ActualOnDebugStringf("An archive answer that no question of the agent carried was refused");
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_INVALID_PARAMETERS, "archive_question_answer");
            return -1;
        }
        if (int16_t r = release_held(rec); r != 0) return r;
        if (yesToken) return t.archive_send(inst, "", outPool, outType);
        cp_freeA(*outType);
        *outType = cp_strdupA(kTypeNothing);
        return 0;
    }
    if (platform::starts_ignoring_case(selector, kArchiveSendPrefix)) {
        // One stored request by its name; without one there is nothing to send.
        const std::string name = selector.substr(std::strlen(kArchiveSendPrefix));
        if (name.empty()) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_INVALID_PARAMETERS, selector.c_str());
            return -1;
        }
        return t.archive_send(inst, name, outPool, outType);
    }
    SarvekEnvironment *env = ZMGetInitRecord(inst);
    if (question_expired(env, rec)) {
        ActualOnDebugStringf("The archive question was not answered in time: nothing stored is sent");
        if (int16_t r = release_held(rec); r != 0) return r;
    }

    const bool mail = has_scheme(selector, "mailto") || selector == "send_mail_message";
    if (!webServer && rec->archiveAnswer == -1 && !mail && online && !g_archiveAtom && !t.archive_queue_empty()) {
        g_archiveAtom = true;
        if (thread_has_error()) return -1;
        const std::string token = archive_token();
        if (token.empty()) {
            ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocURLMain, TB_MSG_OS_ERROR, "getrandom");
            return -1;
        }
        if (int16_t r = t.archive_ask_user(inst, token); r != 0) return r;
        rec->archiveToken = token;
        rec->archiveAnswer = 0;
        rec->archiveAskedAt = ZMNow(env);
    }
    if (rec->archiveAnswer == 0) {
        // Held until the answer comes, or until the question has waited too long.
        rec->held.push_back(inst);
        ZMSetInstanceComplete(inst, -1);
        ZMSetInstanceTimeoutEntryPoint(inst, &held_expired);
        ZMSetInstanceTimeout(inst, std::max<int64_t>(1, rec->archiveAskedAt + kArchiveQuestionSeconds - ZMNow(env)));
        return ZMSetTriggerEntryPoint(inst, &run_held);
    }
    if (!online && inPool && !mail) {
        // Offline, a web server's request is refused rather than stored for the desktop
        // user to send later: its answer could then only reach that user's desktop.
        if (webServer) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocURLMain, TB_MSG_CALL_FAILED, kNoArchiveText);
            return -1;
        }
        return t.archive_queue_request(inst, inPool, inType, outPool, outType);
    }
    return SarvekURLRunInstance(inst, inPool, inType, outPool, outType);
}

int16_t SarvekURLRunInstance(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool,
                             char **outType) {
    if (!inst || !outPool || !outType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocRunInstance, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    ZMSetInstanceComplete(inst, 0);
    // A held request comes here again through its trigger: its record is made once.
    URLStatusRec *status = status_of(inst);
    if (!status) {
        status = new (std::nothrow) URLStatusRec;
        if (!status) {
            ZM_REPORT(TB_ERRKIND_NEW, errno, kLocRunInstance, TB_MSG_OUT_OF_MEMORY);
            return -1;
        }
        ZMSetInstanceData(inst, status);
    }
    char *sel = nullptr;
    if (int16_t r = ZMGetRequestSelector(inst, &sel); r != 0) return r;
    status->address = take(sel);
    cp_freeA(*outType);
    *outType = cp_strdupA(kTypeNothing);
    Transfers &t = transfers();
    if (has_scheme(status->address, "mailto") || status->address == "send_mail_message") {
        // The user's mail program is the desktop's: a run for a web server never starts it.
        if (use_mapi(pref_reader()(kPrefUseMAPI)) && ZMDesktopAllowed())
            return t.send_mapi_mail(inst, status->address);
        return t.send_smtp_mail(inst, status->address);
    }
    if (inPool) return t.perform_network(inst, status->address, inPool, inType);
    return t.send_url_request(inst, status->address);
}

int16_t SarvekURLDisplayProc(SarvekInstance *inst, VQSObject pool, const char *type, intptr_t, intptr_t) {
    if (!inst || !pool || !type) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocDisplayProc, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    URLModuleRec *rec = module_rec(ZMGetInitRecord(inst));
    auto *status = new (std::nothrow) URLStatusRec;
    if (!status || !rec) {
        delete status;
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocDisplayProc, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    ZMSetInstanceData(inst, status);
    char *in = nullptr;
    ZMGetInputFilePath(inst, &in);
    const std::string input = take(in);
    std::string suffix;
    const size_t slash = input.rfind('/');
    const size_t dot = input.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        suffix = input.substr(dot + 1);
    } else {
        char *ext = nullptr;
        if (ZUGetDefaultFormExtension(&ext) == 0 && ext) suffix = take(ext);
        else ZEClearError(0);
    }
    if (cp_stricmpA(suffix.c_str(), "tmp") == 0) {
        const char *known = ZUMIMEFindMIMETypeSuffix(type, nullptr, 0);
        if (known && *known) suffix = known;
        ZEClearError(0);
    }
    // The copy is shown by another program: it goes where such files go, and is deleted
    // when the agent ends at the latest.
    const std::string spool = ZMSpoolFolder();
    std::string path = (spool.empty() ? std::string("/tmp") : spool) + "/urlagent-display-XXXXXX." + suffix;
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back(0);
    const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size() + 1));
    if (fd < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocDisplayProc, TB_MSG_OS_ERROR, path.c_str());
        return -1;
    }
    ::close(fd);
    path = buf.data();
    rec->displayCopies.push_back(path);
    VQSObject out = DPOpenFile(path.c_str(), "wb");
    if (!out) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocDisplayProc, TB_MSG_CALL_FAILED, path.c_str());
        return -1;
    }
    DPSeek(pool, 0, SEEK_SET);
    const int16_t copied = DPCopyFile(pool, out, 0);
    DPClose(&out);
    if (copied != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, copied, kLocDisplayProc, TB_MSG_CALL_FAILED);
        return copied;
    }
    status->address = file_url_of_path(path);
    char *target = nullptr;
    ZMGetInstanceLaunchData(inst, &target);
    if (take(target).empty()) ZMSetInstanceLaunchData(inst, "_blank");
    return transfers().send_url_request(inst, status->address);
}

void SarvekURLReleaseStatusRec(SarvekInstance *inst, URLStatusRec *rec, URLModuleRec *, int16_t reason) {
    if (!rec) return;
    if (rec->hasRow) status_window().remove_row(inst, reason == ZMAppStopping);
    if (TransferRecord *t = rec->transfer) {
        rec->transfer = nullptr;
        t->release(inst, reason);
    }
    if (!rec->password.empty()) ::explicit_bzero(rec->password.data(), rec->password.size());
    delete rec;
}

int16_t SarvekURLInstanceShutdownProc(SarvekInstance *inst, int16_t reason) {
    // A held request that ends before the answer leaves the held list.
    if (URLModuleRec *rec = inst ? module_rec(ZMGetInitRecord(inst)) : nullptr)
        for (SarvekInstance *&held : rec->held)
            if (held == inst) held = nullptr;
    transfers().archive_request_ended(inst);
    URLStatusRec *status = inst ? status_of(inst) : nullptr;
    if (!status) return 0;
    if (reason == ZMAppStopping)
        ZM_REPORT(TB_ERRKIND_NEW, ZMAppStopping, kLocInstanceShutdownProc, kMsgAbortedOnClose);
    ZMSetInstanceData(inst, nullptr);
    SarvekURLReleaseStatusRec(inst, status, module_rec(ZMGetInitRecord(inst)), reason);
    // The window was fitted to its remaining rows when the row went.
    return 0;
}

int16_t SarvekURLShutdownProc(SarvekEnvironment *env, int16_t status) {
    if (status != 0) ZM_REPORT(TB_ERRKIND_CALL, status, kLocShutdownProc, TB_MSG_CALL_FAILED);
    if (URLModuleRec *rec = module_rec(env)) {
        ZMSetModuleData(env, nullptr);
        for (const std::string &copy : rec->displayCopies) ::unlink(copy.c_str());
        delete rec;
        set_status_window(nullptr);
    }
    // The question went with the module's record: a module started again may ask it.
    g_archiveAtom = false;
    g_env = nullptr;
    return 0;
}

int16_t SarvekURLTimeoutProc(SarvekEnvironment *env) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTimeoutProc, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (transfers().network_idle()) return ZMStartModuleShutdown(env);
    return 0;
}

int16_t SarvekURLRequestedShutdownProc(SarvekInstance *) {
    ActualOnDebugStringf("SarvekURLRequestedShutdownProc");
    return 0;
}

} // namespace tb::urlagent
