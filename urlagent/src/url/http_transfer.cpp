// The agent's own network transfer over the HTTP layer.
#include "url/http_transfer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "auth/auth_store.h"
#include "framework/report.h"
#include "platform/ascii.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"
#include "text/text_utils.h"
#include "browser/browser.h"
#include "site/display_site.h"
#include "url/status_display.h"
#include "url/url_module.h"
#include "urlagent/www/www.h"

namespace tb::urlagent {

namespace {

namespace fs = std::filesystem;

enum : int32_t {
    kLocPerformNetwork = 23159,
    kLocTriggerProc = 23162,
    kLocInstanceTimeout = 23165,
    kLocSendURLRequest = 23156,
    kMsgUnsupportedAuth = 23490,
    kMsgConnecting = 7236,
    kMsgLookingUp = 7237,
    kMsgDownloading = 7238,
    kMsgDownloadingOf = 7239,
    kMsgUploadingOf = 7240,
    kMsgWaiting = 7228
};

// Shows the address like a link (the requesting viewer's display site, else the browser
// program), unless this run may not use the desktop (a web server runs it).
int16_t show_like_link(SarvekInstance *inst, const std::string &address) {
    if (!ZMDesktopAllowed()) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendURLRequest, TB_MSG_CALL_FAILED, kNoDesktopText);
        return -1;
    }
    return SarvekURLSendURLRequest(inst, address);
}

www::Engine *g_engine = nullptr; // the engine of the transfers in use
std::string g_folder;            // the private folder of request bodies and answers

std::string text_or(uint32_t id, const char *fallback) {
    std::string s = GetResString(id);
    if (s.empty()) {
        ZEClearError(0);
        return fallback;
    }
    return s;
}

// The bundle's "%ld" places filled in order (no other directive is honoured).
std::string fill_numbers(std::string text, std::initializer_list<long> values) {
    for (long v : values) {
        const size_t at = text.find("%ld");
        if (at == std::string::npos) break;
        text.replace(at, 3, std::to_string(v));
    }
    return text;
}

bool ensure_folder() {
    if (!g_folder.empty()) return true;
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/urlagent-www-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    g_folder = pattern;
    return true;
}

URLStatusRec *status_of(SarvekInstance *inst) {
    void *data = nullptr;
    if (ZMGetInstanceData(inst, &data) != 0) return nullptr;
    return static_cast<URLStatusRec *>(data);
}

int16_t http_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType);

// The stored authorization's "browser": the viewer that asked, by its process.
constexpr const char *kAuthBrowser = "lumaview";

// The authority of an address without its user information: "host[:port]".
std::string host_of(const std::string &address) {
    const size_t sep = address.find("://");
    if (sep == std::string::npos) return "";
    size_t start = sep + 3;
    size_t end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    std::string authority = address.substr(start, end - start);
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

// The part of an address the store keys on (before "?").
std::string store_key(const std::string &address) { return address.substr(0, address.find_first_of("?#")); }

void wipe(std::string &s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
}

// The transfer's record of one request.
struct HttpRecord : TransferRecord {
    SarvekInstance *inst = nullptr;
    uint64_t post = 0;
    std::string bodyFile, address, contentType;
    int retries = 0; // of this request
    bool ended = false;
    www::Outcome outcome;
    // Stored authorization: the viewer process the entries belong to (0: none, as for a
    // web server's request, which never uses the store); the addresses whose stored pair
    // was offered; whether the user was asked; the answer to keep once it has worked.
    int32_t viewerPid = 0;
    std::set<std::string> offered;
    bool prompted = false;
    std::string answeredUrl, answeredUser, answeredPassword;
    bool rememberAnswer = false;

    ~HttpRecord() override {
        wipe(answeredPassword);
        if (post && g_engine) g_engine->cancel(post);
        if (!bodyFile.empty()) ::unlink(bodyFile.c_str());
        if (!outcome.answerFile.empty()) ::unlink(outcome.answerFile.c_str());
    }
    void release(SarvekInstance *, int16_t) override { delete this; }

    bool start(std::string *error) {
        ended = false;
        outcome = www::Outcome{};
        www::PostRequest req;
        req.url = address;
        req.bodyFile = bodyFile;
        req.contentType = contentType;
        req.answerFolder = g_folder;
        SarvekInstance *owner = inst;
        const int64_t bodySize = [&] {
            struct stat st {};
            return ::stat(bodyFile.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
        }();
        const std::string hostName = host();
        auto progress = [owner, bodySize, hostName](www::Step s, int64_t done, int64_t total) {
            show_post_progress(owner, hostName, bodySize, s, done, total);
        };
        // A pair stored for this address goes with the first request (libcurl sends it to
        // this scheme, host and port only); each post (a retry too) may offer it again.
        offered.clear();
        if (std::optional<www::Credentials> stored = stored_pair(address)) req.credentials = std::move(stored);
        auto credentials = [this](const std::string &realm, const std::string &asking) {
            return answer_challenge(realm, asking);
        };
        auto done = [this](const www::Outcome &o) {
            post = 0;
            outcome = o;
            ended = true;
            keep_answer();
            ZMTriggerInstance(inst);
        };
        post = g_engine->post(req, progress, credentials, done, error);
        return post != 0;
    }

    std::string host() const { return host_of(address); }

    // The stored pair of an address, once per address and transfer.
    std::optional<www::Credentials> stored_pair(const std::string &url) {
        if (viewerPid <= 0 || !auth_url_qualifies(url) || !offered.insert(store_key(url)).second) return std::nullopt;
        www::Credentials c;
        if (!find_auth_entry(kAuthBrowser, viewerPid, url, AuthKind::server, &c.user, &c.password)) {
            ZEClearError(0);
            return std::nullopt;
        }
        return c;
    }

    // A Basic challenge of the address that asked (after a redirect, the redirect's
    // target): its stored pair when one was not tried yet, else the user, once, in a
    // prompt that names that address's host with the realm.
    std::optional<www::Credentials> answer_challenge(const std::string &realm, const std::string &asking) {
        if (std::optional<www::Credentials> stored = stored_pair(asking)) return stored;
        if (prompted) return std::nullopt;
        prompted = true;
        Credentials got;
        if (status_window().ask_credentials(PromptRequest{realm, host_of(asking), true}, got) !=
            PromptAnswer::answered)
            return std::nullopt;
        wipe(answeredPassword);
        answeredUrl = asking;
        answeredUser = got.user;
        answeredPassword = std::string(got.password.view());
        rememberAnswer = got.remember;
        // The copy is wiped by the HTTP layer once libcurl has its own.
        return www::Credentials{got.user, std::string(got.password.view())};
    }

    // The user's answer is stored when it worked and the user agreed.
    void keep_answer() {
        if (outcome.ok && rememberAnswer && viewerPid > 0 && !answeredUrl.empty()) {
            if (SarvekURLAddAuthEntry(kAuthBrowser, viewerPid, answeredUrl, answeredUser, answeredPassword) != 0)
                ZEClearError(0); // the transfer succeeded; a store that fails only forgets
        }
        rememberAnswer = false;
        wipe(answeredPassword);
    }
};

HttpRecord *record_of(SarvekInstance *inst) {
    URLStatusRec *status = status_of(inst);
    return status ? dynamic_cast<HttpRecord *>(status->transfer) : nullptr;
}

int32_t kind_of(www::Severity s) {
    switch (s) {
    case www::Severity::fatal: return 16;
    case www::Severity::nonFatal: return 8;
    case www::Severity::warning: return 2;
    case www::Severity::information: return 1;
    }
    return 8;
}

int16_t register_failure(HttpRecord &rec) {
    const www::Outcome &o = rec.outcome;
    const std::string where = www::redact(rec.address);
    if (o.timedOut) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocInstanceTimeout, www::timeout_message(o.lastStep), where.c_str());
    } else if (o.httpStatus == 401 && o.curlCode == 0) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTriggerProc, kMsgUnsupportedAuth);
    } else {
        const long number = o.curlCode == 0 ? o.httpStatus : o.curlCode;
        const std::string text = o.errorName + " (" + std::to_string(number) + ") " + where;
        register_error(__FILE__, __LINE__, kind_of(o.severity), static_cast<int32_t>(number), kLocTriggerProc,
                       TB_MSG_OS_ERROR, text.c_str());
    }
    return -1;
}

// The type a server's answer is returned to a web server under: its own, except that an
// answer without one is plain bytes, and none may claim one of the agent's own markers
// ("application/vexo_rawdata" would let it write the web server's headers itself).
std::string returned_type(const std::string &type) {
    if (type.empty() || platform::starts_ignoring_case(type, "application/vexo_")) return "application/octet-stream";
    return type;
}

// Copies the answer file into the output pool.
bool copy_answer(const std::string &file, VQSObject outPool) {
    VQSObject in = DPOpenFile(file.c_str(), "rb");
    if (!in) return false;
    const int16_t r = DPCopyFile(in, outPool, 0);
    DPClose(&in);
    return r == 0;
}

int16_t http_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType) {
    HttpRecord *rec = inst ? record_of(inst) : nullptr;
    if (!rec || !outPool || !outType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTriggerProc, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (!rec->ended) return 0;
    const www::Outcome &o = rec->outcome;
    if (!o.ok) {
        if (www::may_retry(o) && rec->retries < www::kMaxRetries) {
            ActualOnDebugStringf("CDL>Handling errorNum=%d: Retry=%d.", o.curlCode, rec->retries);
            ++rec->retries;
            std::string error;
            if (rec->start(&error)) {
                ZMSetInstanceComplete(inst, -1);
                return 0;
            }
            ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocTriggerProc, TB_MSG_CALL_FAILED, error.c_str());
            return -1;
        }
        return register_failure(*rec);
    }
    const std::string answer = o.answerFile;
    const std::string type = o.answerType;
    rec->outcome.answerFile.clear(); // handled here, one way or another
    if (answer.empty() || type == kTypeNothing) {
        if (!answer.empty()) ::unlink(answer.c_str());
        ZMSetInstanceComplete(inst, 0);
        return 0;
    }
    int16_t launchFlag = 0;
    ZMGetInstanceLaunchFlag(inst, &launchFlag);
    // A run for a web server returns every answer to its server, whatever its type: it has
    // no desktop to show one on. A viewer gets a form answer back when it asked for it.
    const bool webServer = ZMRunForWebServer();
    if (webServer || (ZUIsFormMIMEType(type.c_str()) == 0 && launchFlag != 0)) {
        const bool copied = copy_answer(answer, outPool);
        ::unlink(answer.c_str());
        if (!copied) {
            ZM_REPORT(TB_ERRKIND_CALL, -1, kLocTriggerProc, TB_MSG_CALL_FAILED);
            return -1;
        }
        cp_freeA(*outType);
        *outType = cp_strdupA(webServer ? returned_type(type).c_str() : type.c_str());
        ZMSetInstanceComplete(inst, 0);
        return 0;
    }
    ZEClearError(0);
    // Shown like a link: only the kinds of answer a browser shows safely, offered to the
    // viewer's display site first, else to the browser program, which the request then
    // waits for. The file stays until the agent ends, for whoever shows it to read.
    if (www::opened_type(type)) {
        URLStatusRec *status = status_of(inst);
        if (!status) {
            ::unlink(answer.c_str());
            ZM_REPORT(TB_ERRKIND_CALL, -1, kLocTriggerProc, TB_MSG_CALL_FAILED);
            return -1;
        }
        // The browser's record takes the place of this one (`rec` is gone after this).
        status->address = file_url_of_path(answer);
        return show_like_link(inst, status->address);
    }
    ::unlink(answer.c_str());
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

} // namespace

void ensure_status_row(SarvekInstance *inst) {
    URLStatusRec *status = inst ? status_of(inst) : nullptr;
    if (!status || status->hasRow) return;
    status_window().add_row(inst);
    status->hasRow = true;
}

void show_post_progress(SarvekInstance *inst, const std::string &host, int64_t bodySize, www::Step step, int64_t done,
                        int64_t total) {
    std::string text;
    int down = kProgressUnchanged, up = kProgressUnchanged;
    switch (step) {
    case www::Step::lookup:
        text = text_or(kMsgLookingUp, "Looking up") + " " + host + "...";
        up = 0;
        break;
    case www::Step::connecting:
        text = text_or(kMsgConnecting, "Connecting to host...");
        up = 0;
        break;
    case www::Step::writing:
        text = done >= bodySize ? text_or(kMsgWaiting, "Waiting for response from server...")
                                : fill_numbers(text_or(kMsgUploadingOf, "Uploading form: %ldK of %ldK"),
                                               {static_cast<long>(done / 1000), static_cast<long>(bodySize / 1000)});
        up = bodySize > 0 ? static_cast<int>(static_cast<double>(done) * 10000.0 / static_cast<double>(bodySize))
                          : kProgressFull;
        break;
    case www::Step::reading:
        text = total > 0 ? fill_numbers(text_or(kMsgDownloadingOf, "Downloading response: %ldK of %ldK"),
                                        {static_cast<long>(done / 1000), static_cast<long>(total / 1000)})
                         : fill_numbers(text_or(kMsgDownloading, "Downloading response: %ldK"),
                                        {static_cast<long>(done / 1000)});
        down = total > 0 ? static_cast<int>(static_cast<double>(done) * 10000.0 / static_cast<double>(total)) : 0;
        up = kProgressFull;
        break;
    default:
        return;
    }
    status_window().change(inst, text, down, up);
}

std::string body_suffix(const char *contentType) {
    if (contentType && ZUIsFormMIMEType(contentType) == 0) {
        char *ext = nullptr;
        std::string s = "xfdl";
        if (ZUGetDefaultFormExtension(&ext) == 0 && ext) s = ext;
        cp_freeA(ext);
        ZEClearError(0);
        return s;
    }
    ZEClearError(0);
    if (contentType && cp_stricmpA(contentType, "application/x-www-form-urlencoded") == 0) return "htm";
    return "tmp";
}

HttpTransfers::HttpTransfers() {
    if (!g_engine) g_engine = new www::Engine();
}

HttpTransfers::~HttpTransfers() {
    delete g_engine;
    g_engine = nullptr;
    std::error_code ec;
    if (!g_folder.empty()) fs::remove_all(g_folder, ec);
    g_folder.clear();
}

int16_t HttpTransfers::perform_network(SarvekInstance *inst, const std::string &address, VQSObject data,
                                       const char *contentType) {
    if (!inst || !data || !contentType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocPerformNetwork, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    URLStatusRec *status = status_of(inst);
    if (!status || !g_engine) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocPerformNetwork, TB_MSG_CALL_FAILED);
        return -1;
    }
    // The requesting viewer's display site is offered the submission first.
    int16_t handled = -1;
    if (int16_t r = SarvekURLPostURLDisplaySite(inst, address, data, contentType, &handled); r != 0 || handled == 0)
        return r;
    if (status->transfer) {
        TransferRecord *old = status->transfer;
        status->transfer = nullptr;
        old->release(inst, 0);
    }
    ensure_status_row(inst);
    if (!ensure_folder()) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocPerformNetwork, TB_MSG_OS_ERROR, "mkdtemp");
        return -1;
    }
    auto rec = std::make_unique<HttpRecord>();
    rec->inst = inst;
    rec->address = address;
    rec->contentType = contentType;
    // Requests of a viewer on this desktop may use the stored authorization (its process
    // is the "browser" the entries belong to); a web server's request has no caller
    // process and never does.
    if (ZMGetCallerProcessID(inst, &rec->viewerPid) != 0) {
        ZEClearError(0);
        rec->viewerPid = 0;
    }
    // The request body: the data as it stands, or "&" when there is none.
    std::string suffix(1, '.');
    suffix += body_suffix(contentType);
    std::string name = g_folder + "/body_XXXXXX" + suffix;
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocPerformNetwork, TB_MSG_OS_ERROR, "mkstemps");
        return -1;
    }
    ::close(fd);
    rec->bodyFile = name;
    VQSObject out = DPOpenFile(name.c_str(), "wb");
    if (!out) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocPerformNetwork, TB_MSG_CALL_FAILED);
        return -1;
    }
    DPSeek(data, 0, SEEK_SET);
    const int16_t copied = DPCopyFile(data, out, 0);
    DPClose(&out);
    if (copied != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, copied, kLocPerformNetwork, TB_MSG_CALL_FAILED);
        return -1;
    }
    std::error_code ec;
    if (fs::file_size(name, ec) == 0 && !ec) {
        if (FILE *f = std::fopen(name.c_str(), "wb")) {
            std::fputc('&', f);
            std::fclose(f);
        }
    }
    std::string error;
    if (!rec->start(&error)) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocPerformNetwork, TB_MSG_CALL_FAILED, error.c_str());
        return -1;
    }
    status->transfer = rec.release();
    ZMSetTriggerEntryPoint(inst, &http_trigger);
    ZMSetInstanceComplete(inst, -1);
    return 0;
}

int16_t HttpTransfers::send_url_request(SarvekInstance *inst, const std::string &address) {
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendURLRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    return show_like_link(inst, address);
}

bool HttpTransfers::network_idle() { return !g_engine || !g_engine->busy(); }

www::Engine *http_engine() { return g_engine; }

void http_wait_set(std::vector<pollfd> &fds, int *timeoutMs) {
    if (g_engine) g_engine->wait_set(fds, timeoutMs);
    else if (timeoutMs) *timeoutMs = -1;
}

void http_on_ready(const std::vector<pollfd> &fds) {
    if (g_engine) g_engine->on_ready(fds);
}

} // namespace tb::urlagent
