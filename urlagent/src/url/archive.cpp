// The archive of requests made while offline.
#include "url/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "channel/channel_module.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"
#include "url/url_module.h"

namespace tb::urlagent {

namespace {

// Keeps requests made offline as forms in a folder and sends them later, one after another.
// SarvekURLQueueNetworkRequest stores a request; SarvekURLSendArchiveDir fills g_sendList and
// starts the chain; chain_next takes one form at a time and runs it in an instance of its own. An
// instance that ends at once is finished in ArchiveStartRequest and the loop goes on; after one
// that must wait, ArchiveSendResponse calls chain_next again. The chain's state lies in the
// globals below, without a lock, and one asking request at a time owns it.
constexpr const char *kFormType = "application/vnd.xfdl";
constexpr const char *kSendAddress = "application:urlagent/archive_send/";
constexpr const char *kEnclosureRef = "page1.enclosure";
constexpr int16_t kDataItemCode = 0x2006;
constexpr uint32_t kFindInGroup = 0x40000;

// An archive instance's caller record: the asking request's, and what the archive needs.
struct ArchiveCaller : CallerRecord {
    // Cleared by archive_forget; test it before use, since a waiting instance can outlive the
    // request that asked for it.
    SarvekInstance *asking = nullptr; // null once the asking request has ended
    std::string storedPath;           // the stored form being sent
    // Decides what happens to outputPool at the end: false makes ArchiveFreeInstanceRecord detach
    // the pool before the record goes.
    bool ownsPool = false;            // the response pool is the instance's own
};

// One stored request that could not be sent, reported on the asking request at the end.
struct Problem {
    std::string name;
    int32_t message = TB_MSG_CALL_FAILED;
    std::string text;
};

// The stored forms waiting to be sent (the last first), the request that asked for the
// send while the chain runs, what failed so far, and the archive instances alive.
std::vector<std::string> g_sendList;
// Not null means a chain is running: SarvekURLSendArchiveDir then only adds to g_sendList. It must
// go back to null when the chain ends, or later sends would be queued and not started.
SarvekInstance *g_chainAsking = nullptr;
std::vector<Problem> g_problems;
// Filled by ArchiveBuildRequest and emptied by ArchiveFreeInstanceRecord. Membership is what lets
// caller_of cast moduleData to ArchiveCaller.
std::vector<SarvekInstance *> g_archInstances;

// Turns a string the caller must free into a std::string and frees it; null gives an empty one.
// Not for literals marked as kept by the node, which are not ours to free.
std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

// Falls back to "xfdl" when the lookup fails or gives nothing. It clears error system 0 in either
// case, so call it before registering an error that has to last.
std::string form_extension() {
    char *ext = nullptr;
    std::string r = "xfdl";
    if (ZUGetDefaultFormExtension(&ext) == 0 && ext && *ext) r = ext;
    cp_freeA(ext);
    ZEClearError(0);
    return r;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

URLModuleRec *module_rec(SarvekEnvironment *env) {
    void *data = nullptr;
    if (!env || ZMGetModuleData(env, &data) != 0) return nullptr;
    return static_cast<URLModuleRec *>(data);
}

// The pointer is looked up before it is followed, so an instance that is already freed or belongs
// to another module gives null instead of a bad read.
ArchiveCaller *caller_of(SarvekInstance *arch) {
    if (!arch || std::find(g_archInstances.begin(), g_archInstances.end(), arch) == g_archInstances.end())
        return nullptr;
    return static_cast<ArchiveCaller *>(arch->moduleData);
}

struct Form {
    VQSObject root = nullptr;
    Form() = default;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    ~Form() {
        if (root) ZFLDestroy(root);
    }
    // The sid is an item on page1: "URL_VALUE" writes page1.URL_VALUE.value. The root must be set
    // before the call.
    bool set(const char *sid, const std::string &value) {
        const std::string ref = std::string("page1.") + sid + ".value";
        return ZFLSetLiteralByRef(root, ref.c_str(), 0, value.c_str()) == 0;
    }
    std::string get(const char *sid) const {
        char *lit = nullptr; // kept by the node
        const std::string ref = std::string("page1.") + sid + ".value";
        if (ZFLGetLiteralByRef(root, ref.c_str(), 0, &lit) != 0) {
            ZEClearError(0);
            return "";
        }
        return lit ? lit : "";
    }
};

// Whether the stored form's send button carries this selector's token: the button the
// agent wrote into it ("application:urlagent/archive_send/NAME/TOKEN"). A form of anyone
// else cannot know the token, which lives only in the stored file.
bool send_button_matches(const std::string &path, const std::string &name, const std::string &token) {
    Form form;
    form.root = ZFLReadForm(path.c_str(), 0);
    if (!form.root) {
        ZEClearError(0);
        return false;
    }
    char *lit = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(form.root, "page1.SEND.url[0]", 0, &lit) != 0 || !lit) {
        ZEClearError(0);
        return false;
    }
    const std::string prefix = kSendAddress + name + "/";
    // After the prefix with this form's own name comes the token. substr runs only once the prefix
    // matched, so its start lies within the text; a button naming another stored form fails.
    const std::string url = lit;
    return url.compare(0, prefix.size(), prefix) == 0 && archive_token_matches(token, url.substr(prefix.size()));
}

bool regular_file(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link placed in the folder does not count as a
    // stored form.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The stored forms of the folder, in the order they were stored.
bool list_stored(const std::string &folder, std::vector<std::string> *names) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return false;
    const std::string ext = form_extension();
    std::vector<std::pair<int, std::string>> found;
    while (dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // A negative counter marks a name that is not the archive's own. Sorting by the number
        // rather than the text puts 2 before 10.
        const int n = archive_name_counter(name, ext);
        if (n >= 0 && regular_file(folder + "/" + name)) found.emplace_back(n, name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (auto &f : found) names->push_back(std::move(f.second));
    return true;
}

// The text of the first error an error system holds.
Problem problem_of(int32_t system, const std::string &name) {
    Problem p;
    p.name = name;
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0, time = 0;
    uint32_t thread = 0;
    char *text = nullptr;
    if (ZERetrieveErrorBySystem(system, &line, &kind, &cause, &location, &message, &text, &time, &thread) == 0 &&
        message != 0)
        p.message = message;
    p.text = take(text);
    return p;
}

// An archive instance has ended: its stored form goes when it ended without an error,
// else it stays and the failure is kept for the asking request.
void finish(SarvekInstance *arch, ArchiveCaller *caller) {
    const std::string name = base_name(caller->storedPath);
    if (system_has_error(arch->errorSystem)) {
        ActualOnDebugStringf("The stored request %s was not sent; it stays in the archive", name.c_str());
        // With no asking request left there is nobody to report to, and the stored file stays for
        // a later send.
        if (caller->asking) g_problems.push_back(problem_of(arch->errorSystem, name));
    } else if (!caller->storedPath.empty()) {
        ActualOnDebugStringf("The stored request %s was sent", name.c_str());
        ::unlink(caller->storedPath.c_str());
    }
    // From here in_progress no longer finds this form, so one that failed can be asked for again
    // while the instance still exists.
    caller->storedPath.clear();
}

// Registers what failed on the asking request (which must not be active elsewhere).
void report_problems(SarvekInstance *asking) {
    if (g_problems.empty()) return;
    // Errors are registered while the asking instance is active so that they land in its own error
    // system. It is deactivated only if this call activated it, which leaves a caller's activation
    // in place.
    const bool activated = ZMActivateInstance(asking) == 0;
    for (const Problem &p : g_problems) {
        const std::string text = p.name + (p.text.empty() ? "" : ": " + p.text);
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, p.message, kLocArchiveSendResponse, p.message, text.c_str());
    }
    if (activated) ZMDeactivateInstance(asking);
    g_problems.clear();
}

// Sends one stored form for the asking request; *done is -1 while its instance works.
int16_t send_archive(SarvekInstance *asking, VQSObject form, const std::string &storedPath, VQSObject respPool,
                     char **respType, int16_t *done) {
    *done = 0;
    char *lit = nullptr; // kept by the node
    std::string address;
    if (ZFLGetLiteralByRef(form, "page1.URL_VALUE.value", 0, &lit) == 0 && lit) address = lit;
    ZEClearError(0);
    if (address.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendArchive, TB_MSG_INVALID_PARAMETERS, "URL_VALUE");
        return -1;
    }
    VQSObject item = ZFLDereference(form, kEnclosureRef, kDataItemCode, kFindInGroup);
    if (!item) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocSendArchive, TB_MSG_CALL_FAILED, kEnclosureRef);
        return -1;
    }
    // The enclosed data needs a file of its own to be sent from. Until ArchiveBuildRequest
    // succeeds this function deletes it on failure; afterwards it goes with the instance.
    const std::string data = new_spool_file(form_extension(), kLocSendArchive);
    if (data.empty()) return -1;
    if (ZFLExtractFile(item, data.c_str()) != 0) {
        ::unlink(data.c_str());
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocSendArchive, TB_MSG_CALL_FAILED);
        return -1;
    }
    std::string type = kFormType;
    lit = nullptr;
    if (ZFLGetLiteralByRef(item, "mimetype", 0, &lit) == 0 && lit && *lit) type = lit;
    ZEClearError(0);
    cp_freeA(*respType);
    *respType = cp_strdupA(kTypeNothing);
    SarvekInstance *arch = nullptr;
    if (ArchiveBuildRequest(asking, data, type, address, respPool, &arch) != 0) {
        ::unlink(data.c_str());
        return -1;
    }
    // Set before the start, because a request that ends at once is finished inside
    // ArchiveStartRequest, which deletes the stored form by this path. After that call arch may be
    // freed and must not be used.
    static_cast<ArchiveCaller *>(arch->moduleData)->storedPath = storedPath;
    return ArchiveStartRequest(arch, respType, done);
}

// Sends stored forms from the end of the list until one works (*working) or none is left.
void chain_next(SarvekInstance *asking, VQSObject respPool, char **respType, bool *working) {
    *working = false;
    // Taken from the back: with forms 0, 1 and 2 listed, 2 goes first. A form that fails is noted
    // in g_problems and the loop goes on, so one bad file does not hold up the others.
    while (!g_sendList.empty()) {
        const std::string path = g_sendList.back();
        g_sendList.pop_back();
        const std::string name = base_name(path);
        Form form;
        form.root = ZFLReadForm(path.c_str(), 0);
        if (!form.root) {
            ZEClearError(0);
            g_problems.push_back({name, TB_MSG_CALL_FAILED, "the stored form cannot be read"});
            continue;
        }
        int16_t done = 0;
        if (send_archive(asking, form.root, path, respPool, respType, &done) != 0) {
            // Read before ZEClearError wipes it; clearing then keeps this failure from being taken
            // for an error of the next form.
            Problem p = problem_of(0, name);
            ZEClearError(0);
            g_problems.push_back(std::move(p));
            continue;
        }
        // The forms share one response pool, so the next one waits until ArchiveSendResponse calls
        // here again. With 0 the form is already finished and the loop continues.
        if (done == -1) {
            *working = true;
            return;
        }
    }
}

bool in_progress(const std::string &path) {
    // A form is popped from the list before its instance takes over the path, so both places are
    // searched; a form found in either is not queued twice.
    if (std::find(g_sendList.begin(), g_sendList.end(), path) != g_sendList.end()) return true;
    for (SarvekInstance *a : g_archInstances)
        if (auto *c = static_cast<ArchiveCaller *>(a->moduleData); c && c->storedPath == path) return true;
    return false;
}

} // namespace

// An empty result has two meanings: with an error registered the lookup failed, without one the
// folder is not there. Callers tell them apart with thread_has_error. The folder is not created
// here.
std::string SarvekURLGetArchiveDir(SarvekEnvironment *env) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocGetArchiveDir, TB_MSG_INVALID_PARAMETERS);
        return "";
    }
    char *folder = nullptr;
    if (int32_t r = ZUGetUserFolder(&folder); r != 0 || !folder) {
        cp_freeA(folder);
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocGetArchiveDir, TB_MSG_CALL_FAILED);
        return "";
    }
    const std::string path = take(folder) + "/Tamberly/Viewer 6.5/archive";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return path;
}

int16_t SarvekURLQueueNetworkRequest(SarvekInstance *inst, const std::string &address, VQSObject reqPool,
                                     const char *reqType, VQSObject respPool, char **respType) {
    if (!inst || address.empty() || !reqPool || !reqType || !respPool || !respType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocQueueNetworkRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    Form form;
    form.root = ZFLGetFormFromResource(kArchiveStoredForm);
    if (!form.root) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    const std::string ext = form_extension();
    // The data from the pool's position to its end, enclosed through a file of its own.
    const std::string data = new_spool_file(ext, kLocQueueNetworkRequest);
    if (data.empty()) return -1;
    // The copy moves the pool's position; it is put back below so that the caller finds the pool
    // as it was. A position that could not be read becomes 0.
    const int32_t position = DPTell(reqPool);
    VQSObject out = DPOpenFile(data.c_str(), "wb");
    int16_t copied = out ? DPCopyFile(reqPool, out, 0) : int16_t(-1);
    // A failed close counts as a failed copy, since the last buffered bytes may not have reached
    // the file.
    if (out && DPClose(&out) != 0 && copied == 0) copied = -1;
    DPSeek(reqPool, position < 0 ? 0 : position, SEEK_SET);
    struct stat st {};
    if (copied != 0 || ::stat(data.c_str(), &st) != 0) {
        ::unlink(data.c_str());
        ZM_REPORT(TB_ERRKIND_CALL, copied, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    VQSObject item = ZFLEncloseFile(form.root, data.c_str(), reqType, kEnclosureRef, nullptr);
    ::unlink(data.c_str());
    if (!item) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (!form.set("DATE_VALUE", archive_date_label(static_cast<std::time_t>(ZMNow(ZMGetInitRecord(inst))))) ||
        !form.set("URL_VALUE", address) || !form.set("SIZE_VALUE", std::to_string(static_cast<long>(st.st_size)))) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    const std::string folder = SarvekURLGetArchiveDir(ZMGetInitRecord(inst));
    if (folder.empty()) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    // The first free name, taken at once so that no other agent takes it too.
    std::string name, path;
    // With counters 0 and 1 taken, the loop settles on 2. It ends when archive_file_name has no
    // further name or open fails for a reason other than an existing file.
    for (int n = 0;; ++n) {
        name = archive_file_name(n, ext);
        if (name.empty()) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED, folder.c_str());
            return -1;
        }
        path = folder + "/" + name;
        // O_EXCL makes the check and the creation one step, and 0600 gives access to the owner
        // only. The file is empty until ZFLWriteForm, so failures up to there unlink it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST) {
            ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocQueueNetworkRequest, TB_MSG_OS_ERROR, path.c_str());
            return -1;
        }
    }
    // The send button carries a token of its own: only this stored form sends itself.
    const std::string token = archive_token();
    if (token.empty()) {
        ::unlink(path.c_str());
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocQueueNetworkRequest, TB_MSG_OS_ERROR, "getrandom");
        return -1;
    }
    // Set last, because the address needs the name that was claimed above.
    const std::string send = kSendAddress + name + "/" + token;
    if (ZFLSetLiteralByRef(form.root, "page1.SEND.url[0]", 0, send.c_str()) != 0 ||
        ZFLWriteForm(form.root, path.c_str(), nullptr, 0) != 0) {
        ::unlink(path.c_str());
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    ActualOnDebugStringf("Offline: the request was stored as %s", name.c_str());
    // The answer is the notice form.
    Form notice;
    notice.root = ZFLGetFormFromResource(kArchiveNoticeForm);
    char *written = nullptr;
    if (!notice.root || ZFLWriteDocumentPool(notice.root, respPool, nullptr, 0, nullptr, &written) != 0) {
        cp_freeA(written);
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocQueueNetworkRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    cp_freeA(*respType);
    *respType = written ? written : cp_strdupA(kFormType);
    return 0;
}

// 0 means empty; -1 means that something is stored or that the check failed. archive_queue_empty
// therefore treats an error as "not empty".
int16_t SarvekURLIsQueueEmpty(SarvekEnvironment *env) {
    const std::string folder = SarvekURLGetArchiveDir(env);
    // No folder: nothing was ever stored (the viewer makes it at its start).
    if (folder.empty()) return thread_has_error() ? int16_t(-1) : int16_t(0);
    std::vector<std::string> names;
    if (!list_stored(folder, &names)) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocIsQueueEmpty, TB_MSG_OS_ERROR, folder.c_str());
        return -1;
    }
    return names.empty() ? 0 : -1;
}

int16_t SarvekURLAskUserForQueueStatus(SarvekInstance *inst, const std::string &token) {
    if (!inst || token.empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocAskUserForQueueStatus, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    Form form;
    form.root = ZFLGetFormFromResource(kArchiveQuestionForm);
    if (!form.root) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocAskUserForQueueStatus, TB_MSG_CALL_FAILED);
        return -1;
    }
    // The answers carry the question's token, so that only this question answers.
    const std::string yes = std::string("application:urlagent/") + kArchiveAnswerYes + "/" + token;
    const std::string no = std::string("application:urlagent/") + kArchiveAnswerNo + "/" + token;
    if (ZFLSetLiteralByRef(form.root, "page1.SEND.url[0]", 0, yes.c_str()) != 0 ||
        ZFLSetLiteralByRef(form.root, "page1.CANCEL.url[0]", 0, no.c_str()) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocAskUserForQueueStatus, TB_MSG_CALL_FAILED);
        return -1;
    }
    const std::string path = new_spool_file(form_extension(), kLocAskUserForQueueStatus);
    if (path.empty()) return -1;
    // On success the file is left for the viewer to read; it is deleted here only when writing or
    // sending failed.
    if (ZFLWriteForm(form.root, path.c_str(), nullptr, 0) != 0 ||
        ZMSendRequest(ZMGetInitRecord(inst), "application:lumaview", 0, kFormType, path.c_str(), -1, -1, 0) != 0) {
        ::unlink(path.c_str());
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocAskUserForQueueStatus, TB_MSG_CALL_FAILED);
        return -1;
    }
    return 0;
}

// An empty name sends the whole folder, "NAME/TOKEN" one form. 0 means done, waiting, or added to
// a running chain; -1 means an error or that at least one form failed at once.
int16_t SarvekURLSendArchiveDir(SarvekInstance *inst, VQSObject respPool, char **respType, const std::string &name) {
    if (!inst || !respType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendArchiveDir, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    cp_freeA(*respType);
    *respType = cp_strdupA(kTypeNothing);
    const std::string folder = SarvekURLGetArchiveDir(ZMGetInitRecord(inst));
    if (folder.empty()) {
        if (!thread_has_error()) return 0; // nothing stored
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocSendArchiveDir, TB_MSG_CALL_FAILED);
        return -1;
    }
    std::vector<std::string> names;
    if (name.empty()) {
        if (!list_stored(folder, &names)) {
            ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocSendArchiveDir, TB_MSG_OS_ERROR, folder.c_str());
            return -1;
        }
    } else {
        // Only a name the archive gives, of a file in the folder, asked for by the send
        // button of that stored form ("NAME/TOKEN", the token the agent wrote into it).
        const size_t slash = name.find('/');
        // Without a slash substr takes the whole text as the file name, and the token is empty.
        const std::string file = name.substr(0, slash);
        const std::string token = slash == std::string::npos ? "" : name.substr(slash + 1);
        if (!archive_name_accepted(file, form_extension()) || !regular_file(folder + "/" + file) ||
            !send_button_matches(folder + "/" + file, file, token)) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendArchiveDir, TB_MSG_INVALID_PARAMETERS, file.c_str());
            return -1;
        }
        names.push_back(file);
    }
    for (const std::string &n : names) {
        const std::string path = folder + "/" + n;
        // Pressing send twice, or a "yes" during a single send, must not queue the same form
        // again.
        if (!in_progress(path)) g_sendList.push_back(path);
    }
    // A send already running takes these up in turn.
    if (g_chainAsking) return 0;
    // Set before the chain starts, so that a call arriving while it runs adds to the list rather
    // than starting a second chain.
    g_chainAsking = inst;
    bool working = false;
    chain_next(inst, respPool, respType, &working);
    if (working) {
        // -1 keeps the request open after this call returns; ArchiveSendResponse sets it to 0 when
        // the last form has ended.
        ZMSetInstanceComplete(inst, -1);
        return 0;
    }
    g_chainAsking = nullptr;
    // Noted first, because report_problems empties the list.
    const bool failed = !g_problems.empty();
    report_problems(inst);
    ZMSetInstanceComplete(inst, 0);
    return failed ? -1 : 0;
}

// Creates an instance that sends inputPath to address but does not start it. With respPool the
// answer goes into that borrowed pool, otherwise into a spool file of the instance's own. *out
// stays null on failure.
int16_t ArchiveBuildRequest(SarvekInstance *asking, const std::string &inputPath, const std::string &contentType,
                            const std::string &address, VQSObject respPool, SarvekInstance **out) {
    if (!asking || !out) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocArchiveBuildRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *out = nullptr;
    SarvekEnvironment *env = ZMGetInitRecord(asking);
    URLModuleRec *rec = module_rec(env);
    if (!rec) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocArchiveBuildRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    SarvekInstance *arch = nullptr;
    if (int16_t r = ZMCreateInstanceRecord(env, &arch, rec->archiveModule); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocArchiveBuildRequest, TB_MSG_CALL_FAILED);
        return r;
    }
    auto *caller = new (std::nothrow) ArchiveCaller;
    if (!caller) {
        ZMFreeInstanceRecord(env, &arch);
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocArchiveBuildRequest, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    // The asking request's caller, when it came over the event channel.
    if (asking->module == env->defaultModule && asking->moduleData) {
        // The cast holds only under the module check above: another module's moduleData can be a
        // different record.
        const auto *from = static_cast<const CallerRecord *>(asking->moduleData);
        caller->callerWindow = from->callerWindow;
        caller->callerName = from->callerName;
        caller->requestId = from->requestId;
    }
    caller->requestType = ZEC_DISPLAY;
    caller->asking = asking;
    // Attached and listed before the steps that can fail next, so that freeing the instance there
    // finds the record and deletes it.
    arch->moduleData = caller;
    g_archInstances.push_back(arch);
    arch->callerWindow = asking->callerWindow;
    arch->callerProcessId = asking->callerProcessId;
    arch->inputFilePath = inputPath;
    arch->deleteInputFile = -1; // a file of the agent's own, deleted with the instance
    arch->inputContentType = contentType;
    arch->requestSelector = address;
    if (!inputPath.empty() && !(arch->inputPool = DPOpenFile(inputPath.c_str(), "rb"))) {
        ZMFreeInstanceRecord(env, &arch);
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocArchiveBuildRequest, TB_MSG_CALL_FAILED, inputPath.c_str());
        return -1;
    }
    if (respPool) {
        arch->outputPool = respPool;
    } else {
        arch->outputFilePath = new_spool_file("tmp", kLocArchiveBuildRequest);
        if (arch->outputFilePath.empty() || !(arch->outputPool = DPOpenFile(arch->outputFilePath.c_str(), "wb"))) {
            ZMFreeInstanceRecord(env, &arch);
            ZM_REPORT(TB_ERRKIND_CALL, -1, kLocArchiveBuildRequest, TB_MSG_CALL_FAILED);
            return -1;
        }
        caller->ownsPool = true;
    }
    *out = arch;
    return 0;
}

// Runs the instance and, unless it has to wait, frees it. Once the arguments are accepted the
// caller must not touch arch again unless *done is -1, the one outcome that leaves it alive.
int16_t ArchiveStartRequest(SarvekInstance *arch, char **respType, int16_t *done) {
    ArchiveCaller *caller = caller_of(arch);
    if (!caller || !done) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocArchiveStartRequest, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    SarvekEnvironment *env = ZMGetInitRecord(arch);
    *done = 0;
    // finish is not called on this failure: the stored form stays, and the non-zero result makes
    // chain_next note the problem itself.
    if (int16_t r = ZMActivateInstance(arch); r != 0) {
        ZMFreeInstanceRecord(env, &arch);
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocArchiveStartRequest, TB_MSG_CALL_FAILED);
        return r;
    }
    const int16_t ran = SarvekURLRunInstance(arch, arch->inputPool, arch->inputContentType.c_str(), arch->outputPool,
                                             &arch->outputContentType);
    // A request that failed must not be waited for, even if it had marked itself as still working.
    if (ran != 0 || system_has_error(arch->errorSystem)) arch->complete = 0;
    if (respType && arch->outputContentType) {
        // A copy, because arch's own string goes with the instance.
        cp_freeA(*respType);
        *respType = cp_strdupA(arch->outputContentType);
    }
    if (int16_t r = ZMDeactivateInstance(arch); r != 0) {
        ZMShutdownInstance(arch, r);
        ZMFreeInstanceRecord(env, &arch);
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocArchiveStartRequest, TB_MSG_CALL_FAILED);
        return r;
    }
    if (arch->complete != 0) {
        *done = -1; // the framework calls ArchiveSendResponse when it ends
        return 0;
    }
    // finish reads the caller record and the error system, so it has to come before the instance
    // is freed.
    finish(arch, caller);
    ZMShutdownInstance(arch, system_has_error(arch->errorSystem) ? int16_t(-1) : int16_t(0));
    ZMFreeInstanceRecord(env, &arch);
    return 0;
}

// Called by the framework when a waiting archive request has ended: it settles that form, then
// starts the next or completes the asking request.
int16_t ArchiveSendResponse(SarvekEnvironment *env, SarvekInstance *arch) {
    ArchiveCaller *caller = caller_of(arch);
    if (!env || !caller) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocArchiveSendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    finish(arch, caller);
    SarvekInstance *asking = caller->asking;
    if (!asking) return 0; // the asking request has ended: nothing goes on
    if (arch->outputContentType && std::strcmp(arch->outputContentType, kTypeNothing) != 0) {
        cp_freeA(asking->outputContentType);
        asking->outputContentType = cp_strdupA(arch->outputContentType);
    }
    bool working = false;
    chain_next(asking, asking->outputPool, &asking->outputContentType, &working);
    if (working) return 0;
    // The chain is over: the mark is cleared, the failures go to the asking request, and only then
    // is it completed and triggered, so that its response sees them.
    g_chainAsking = nullptr;
    report_problems(asking);
    ZMSetInstanceComplete(asking, 0);
    ZMTriggerInstance(asking);
    return 0;
}

int16_t ArchiveFreeInstanceRecord(SarvekInstance *arch) {
    ArchiveCaller *caller = caller_of(arch);
    if (!caller) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocArchiveSendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // The response pool belongs to the asking request unless the instance made its own.
    if (!caller->ownsPool) arch->outputPool = nullptr;
    // Unlisted before the delete, so that caller_of cannot hand out the deleted record.
    g_archInstances.erase(std::remove(g_archInstances.begin(), g_archInstances.end(), arch), g_archInstances.end());
    delete caller;
    arch->moduleData = nullptr;
    return 0;
}

// The archive is the base seams' own.
bool Transfers::archive_queue_empty() { return SarvekURLIsQueueEmpty(url_module_environment()) == 0; }
int16_t Transfers::archive_ask_user(SarvekInstance *inst, const std::string &token) {
    return SarvekURLAskUserForQueueStatus(inst, token);
}
int16_t Transfers::archive_queue_request(SarvekInstance *inst, VQSObject inPool, const char *inType,
                                         VQSObject outPool, char **outType) {
    return SarvekURLQueueNetworkRequest(inst, inst ? inst->requestSelector : "", inPool, inType, outPool, outType);
}
int16_t Transfers::archive_send(SarvekInstance *inst, const std::string &name, VQSObject outPool, char **outType) {
    return SarvekURLSendArchiveDir(inst, outPool, outType, name);
}
int16_t Transfers::archive_send_response(SarvekEnvironment *env, SarvekInstance *inst) {
    return ArchiveSendResponse(env, inst);
}
int16_t Transfers::archive_free_record(SarvekInstance *inst) { return ArchiveFreeInstanceRecord(inst); }
void Transfers::archive_request_ended(SarvekInstance *inst) { archive_forget(inst); }

// Must run before the asking request's memory goes, or the archive instances would keep a pointer
// to it. An instance already sending runs on; ArchiveSendResponse then settles its form and stops.
void archive_forget(SarvekInstance *inst) {
    if (!inst) return;
    for (SarvekInstance *a : g_archInstances) {
        auto *c = static_cast<ArchiveCaller *>(a->moduleData);
        if (c && c->asking == inst) {
            c->asking = nullptr;
            if (!c->ownsPool) a->outputPool = nullptr; // the pool goes with the asking request
        }
    }
    if (g_chainAsking == inst) {
        // The mark is cleared so that a later request can start a new chain.
        g_chainAsking = nullptr;
        g_sendList.clear(); // still stored; sent at the next "yes"
        g_problems.clear();
    }
}

} // namespace tb::urlagent
