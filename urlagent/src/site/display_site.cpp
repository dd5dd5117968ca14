// The agent's side of the display site.
#include "site/display_site.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "DataPool.h"
#include "framework/report.h"
#include "platform/places.h"
#include "site/frames.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "url/transfers.h"
#include "url/url_module.h"
#include "urlagent/www/www.h"

namespace tb::urlagent {

namespace {

// Location ids for this file's error reports. kLocHandleResult marks errors found after the site
// took the call, when the outcome arrives or the deadline passes; the other three mark errors of
// the call itself.
enum : int32_t {
    kLocCheckForSite = 23499,
    kLocSendURLSite = 23500,
    kLocPostURLSite = 23501,
    kLocHandleResult = 23502
};

// The cast is unchecked, so this is only for instances whose data is a URLStatusRec. Null means
// the instance data could not be had or is not set, and callers must test for it.
URLStatusRec *status_of(SarvekInstance *inst) {
    void *data = nullptr;
    if (ZMGetInstanceData(inst, &data) != 0) return nullptr;
    return static_cast<URLStatusRec *>(data);
}

// Takes ownership of a string the framework handed out: it is copied, then released with cp_freeA,
// so the caller must not use the pointer again. Null becomes the empty string.
std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

// Sends all n bytes, going on after partial sends and interrupted calls. MSG_NOSIGNAL turns a peer
// that closed its end into an error return; without it SIGPIPE would by default end the whole
// agent.
bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A private folder of ours: a directory (not a link) owned by the effective user, with
// no group or other bits.
bool private_folder(const std::string &path) {
    // lstat looks at the path itself, so a symbolic link fails the S_ISDIR test even when it
    // points to a suitable folder. Mode 0700 passes; 0750 fails because 0750 & 077 leaves 050.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A call the site took: the open connection is the outcome's way back. It lives until the
// outcome arrives, the deadline passes or the request ends; on every path on which the
// site did not take the call it is closed at once.
struct SiteCall : TransferRecord {
    SarvekInstance *inst = nullptr;
    // Owned by this record; -1 once closed, which keeps the destructor from closing a descriptor
    // number that may since belong to something else.
    int fd = -1;
    // Starts with whatever bytes were read past the answer, so an outcome that came in the same
    // packet is not lost.
    site::Decoder decoder;
    bool ended = false, success = false;
    std::string errorData;

    ~SiteCall() override;
    void release(SarvekInstance *, int16_t) override { delete this; }
    // Records the outcome once; later calls change nothing, so the first result stands. The fields
    // are filled before ZMTriggerInstance because site_trigger reads them and ignores a call that
    // has not ended. The error text is cut to site::kMaxErrorData.
    void end(bool ok, std::string data) {
        if (ended) return;
        ended = true;
        success = ok;
        errorData = std::move(data);
        if (errorData.size() > site::kMaxErrorData) errorData.resize(site::kMaxErrorData);
        if (fd >= 0) ::close(fd);
        fd = -1;
        ZMTriggerInstance(inst);
    }
};

// Does not own its entries: await_outcome adds a record and the record's destructor takes it out.
// An ended call can stay listed until it is released, so users of the list check ended and fd.
std::vector<SiteCall *> g_calls; // calls waiting for their outcome

SiteCall::~SiteCall() {
    g_calls.erase(std::remove(g_calls.begin(), g_calls.end(), this), g_calls.end());
    if (fd >= 0) ::close(fd);
}

// The request's transfer slot can hold other kinds of TransferRecord; dynamic_cast gives null for
// those, as for an empty slot, so the entry points below leave them alone.
SiteCall *call_of(SarvekInstance *inst) {
    URLStatusRec *s = status_of(inst);
    return s ? dynamic_cast<SiteCall *>(s->transfer) : nullptr;
}

// The outcome, on the main thread through the request's trigger.
int16_t site_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    SiteCall *call = call_of(inst);
    // A trigger that comes before the outcome leaves the request waiting.
    if (!call || !call->ended) return 0;
    ActualOnDebugStringf("Display site result Success=%s ErrorData=%s", call->success ? "TRUE" : "FALSE",
                         call->errorData.c_str());
    if (!call->success)
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocHandleResult, TB_MSG_OS_ERROR, call->errorData.c_str());
    // 0 marks the request as complete, after failure as well as success; a failure is told by the
    // error reported just before.
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

// Runs when kSiteResultSeconds pass without an outcome. It closes the connection itself instead of
// calling end(), since the request is completed right here and needs no trigger. Setting ended
// also keeps site_on_ready from touching the call again.
int16_t site_deadline(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    if (SiteCall *call = call_of(inst); call && !call->ended) {
        call->ended = true;
        ::close(call->fd);
        call->fd = -1;
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocHandleResult, TB_MSG_OS_ERROR,
                       "The display site did not report the outcome in time.");
    }
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

// Connects to the requesting viewer's site. 0 with *fd -1 when it has none (or the one
// found is not the viewer's); -1 on a failure of the system.
int16_t check_for_site(SarvekInstance *inst, int *fd) {
    *fd = -1;
    int32_t pid = 0;
    ZMGetCallerProcessID(inst, &pid);
    const std::string folder = display_site_folder();
    // Without a known caller or a runtime folder there is nowhere to look, which counts as having
    // no site and not as an error. For caller 4242 the socket is the entry "4242" in the folder.
    if (pid <= 0 || folder.empty()) return 0;
    const std::string path = folder + "/" + std::to_string(pid);
    ActualOnDebugStringf("Looking for a display site called |%s|", path.c_str());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ActualOnDebugStringf("Unable to find a matching display site");
        return 0;
    }
    if (!private_folder(folder)) {
        ActualOnDebugStringf("The display-site folder is not a private folder of the user; no site is used");
        return 0;
    }
    // st comes from lstat, so a link to a socket is refused too.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return 0;
    sockaddr_un addr{};
    // The path and its terminating zero must fit into sun_path: with the 108 bytes Linux gives it,
    // 107 characters pass and 108 do not. A cut path would name another socket.
    if (path.size() >= sizeof addr.sun_path) return 0;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ZM_REPORT(TB_ERRKIND_OS, errno, kLocCheckForSite, TB_MSG_OS_ERROR);
        return -1;
    }
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // A socket left behind by a viewer that ended.
        ::close(s);
        ActualOnDebugStringf("Unable to find a matching display site");
        return 0;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The file name only claims a process id; the kernel's record of the peer confirms it. Both
    // the process and the user must match before the URL or any posted data is sent.
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid != pid || cred.uid != ::geteuid()) {
        ActualOnDebugStringf("The display site at |%s| belongs to process %ld, not to the viewer; it is not used",
                             path.c_str(), static_cast<long>(cred.pid));
        ::close(s);
        return 0;
    }
    // Splits the milliseconds into seconds and microseconds: 2500 would give 2 and 500000. The
    // limits matter because call_site runs on the main thread with a blocking socket, and a silent
    // site would hold up the message loop.
    timeval tv{kSiteAnswerMs / 1000, (kSiteAnswerMs % 1000) * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ActualOnDebugStringf("Found a display site.");
    *fd = s;
    return 0;
}

// Sends a call and reads its answer. False (with *why) when the site broke the protocol,
// went away or did not answer in time.
// Bytes read past the answer stay in the connection's decoder.
bool call_site(int fd, site::Decoder &d, const site::Frame &call, site::Frame *answer, std::string *why) {
    const std::vector<uint8_t> bytes = site::encode(call);
    if (!write_all(fd, bytes.data(), bytes.size())) {
        *why = "The display site could not be reached.";
        return false;
    }
    uint8_t buf[4096];
    for (;;) {
        // The decoder is asked before the socket is read: a complete frame may already be in it,
        // and waiting for more bytes would then run into the time limit.
        if (d.next(answer)) {
            if (answer->type != site::Type::Answer) break;
            return true;
        }
        if (d.bad()) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the site closed its end. EAGAIN here means that the receive time limit set by
        // check_for_site ran out, as the socket is still blocking at this stage.
        if (n <= 0) {
            *why = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? "The display site did not answer in time."
                                                                      : "The display site closed the connection.";
            return false;
        }
        d.feed(buf, static_cast<size_t>(n));
    }
    *why = "The display site broke the protocol.";
    return false;
}

// Ends the call on the first frame after the answer: the outcome, or a breach.
void take_outcome(SiteCall *c) {
    site::Frame f;
    // Stops at the first frame that ends the call, so anything the site sends after its outcome is
    // ignored. An incomplete frame stays in the decoder until more bytes are fed.
    while (!c->ended && c->decoder.next(&f)) {
        if (f.type == site::Type::HandleResult)
            c->end(f.flag, f.strings.size() > 1 ? f.strings[1] : std::string());
        else
            c->end(false, "The display site broke the protocol.");
    }
    if (!c->ended && c->decoder.bad()) c->end(false, "The display site broke the protocol.");
}

// Hands an accepted call's connection to the loop until the outcome arrives.
void await_outcome(SarvekInstance *inst, URLStatusRec *status, int fd, site::Decoder &&decoder) {
    // From here the record owns fd, and the request owns the record through status->transfer; the
    // caller must not close fd any more.
    auto *call = new SiteCall;
    call->inst = inst;
    call->fd = fd;
    call->decoder = std::move(decoder);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (status->transfer) {
        TransferRecord *old = status->transfer;
        // The slot is cleared before the release, so it never points to a record that is already
        // gone.
        status->transfer = nullptr;
        old->release(inst, 0);
    }
    status->transfer = call;
    g_calls.push_back(call);
    // -1 marks the request as not complete. The event loop frees a started instance whose complete
    // is 0, which would end the request before its outcome came.
    ZMSetInstanceComplete(inst, -1);
    // Both entry points are set before take_outcome runs, since an outcome already in the decoder
    // triggers the instance at once.
    ZMSetTriggerEntryPoint(inst, &site_trigger);
    ZMSetInstanceTimeoutEntryPoint(inst, &site_deadline);
    ZMSetInstanceTimeout(inst, kSiteResultSeconds);
    // The outcome may have come with the answer.
    take_outcome(call);
}

// The answer of a call: 0 with *handled 0 when taken, 0 with -1 when not implemented,
// -1 with an error otherwise.
int16_t answer_of(const site::Frame &a, int32_t location, int16_t *handled) {
    if (a.result == site::Result::Ok) {
        *handled = 0;
        return 0;
    }
    // *handled keeps the -1 the caller set, and the return of 0 says that this is no error.
    if (a.result == site::Result::NotImplemented) return 0;
    ZM_REPORT(TB_ERRKIND_OS, a.code, location, TB_MSG_OS_ERROR);
    return -1;
}

// Reads from the start of the pool, whatever its position was, and appends to out. With full
// reads, 150000 bytes arrive as 65536, 65536 and 18928, and the next read of 0 ends the loop.
// After a failure out may hold a part of the data.
bool read_pool(VQSObject pool, std::string *out) {
    DPSeek(pool, 0, SEEK_SET);
    char buf[65536];
    for (;;) {
        const int32_t n = DPRead(buf, 1, static_cast<int32_t>(sizeof buf), pool);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

} // namespace

// An empty result means that there is no runtime folder; check_for_site then finds no site.
std::string display_site_folder() {
    const std::string runtime = tb::platform::runtime_dir();
    return runtime.empty() ? std::string() : runtime + "/displaysite";
}

// A target given in the launch data wins. Otherwise the launch action decides: "link" and "submit"
// open a new window with "_blank", anything else, including no action, gives "_self".
std::string display_target(SarvekInstance *inst) {
    char *data = nullptr, *action = nullptr;
    ZMGetInstanceLaunchData(inst, &data);
    std::string target = take(data);
    if (!target.empty()) return target;
    ZMGetInstanceLaunchInfo(inst, &action);
    const std::string a = take(action);
    // A missing action is no failure of the request. An error left on the thread would make the
    // event loop handle it and begin to stop the program.
    ZEClearError(0);
    return a == "link" || a == "submit" ? "_blank" : "_self";
}

// Three results: 0 with *handled 0 when the site took the URL and the request now waits for the
// outcome; 0 with *handled -1 when there is no site or it does not implement the call; -1 with an
// error reported.
int16_t SarvekURLSendURLDisplaySite(SarvekInstance *inst, const std::string &url, int16_t *handled) {
    if (!inst || !handled) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendURLSite, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *handled = -1;
    URLStatusRec *status = status_of(inst);
    int fd = -1;
    if (!status) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendURLSite, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (check_for_site(inst, &fd) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocSendURLSite, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (fd < 0) return 0;
    // The URL is one the browser module's rule let through (never a script).
    const std::string target = display_target(inst);
    ActualOnDebugStringf("Calling DisplaySite->DisplayURL %s target=%s", www::redact(url).c_str(), target.c_str());
    site::Frame call;
    call.type = site::Type::DisplayURL;
    call.strings = {url, target, ""};
    site::Frame answer;
    std::string why;
    site::Decoder decoder;
    if (!call_site(fd, decoder, call, &answer, &why)) {
        ::close(fd);
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendURLSite, TB_MSG_OS_ERROR, why.c_str());
        return -1;
    }
    const int16_t r = answer_of(answer, kLocSendURLSite, handled);
    // Only a call the site took keeps its connection; await_outcome then owns it.
    if (*handled == 0) await_outcome(inst, status, fd, std::move(decoder));
    else ::close(fd);
    return r;
}

// Works in two exchanges on one connection: IsAvailable settles where the header lines go, then
// PostURL names a file with the data. The results are those of SarvekURLSendURLDisplaySite.
int16_t SarvekURLPostURLDisplaySite(SarvekInstance *inst, const std::string &url, VQSObject data,
                                    const char *contentType, int16_t *handled) {
    if (!inst || !data || !contentType || !handled) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *handled = -1;
    URLStatusRec *status = status_of(inst);
    if (!status) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    int fd = -1;
    if (check_for_site(inst, &fd) != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocPostURLSite, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (fd < 0) return 0;
    // Closes the connection on each return below. It holds a reference to fd, so setting fd to -1
    // after the hand-over to await_outcome disarms it.
    struct Closer {
        int &fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    // The type goes into a header line: it must be a media type of HTTP's grammar.
    const std::string type = site::without_content_encoding(contentType);
    if (!www::valid_media_type(type)) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_INVALID_PARAMETERS, "Content-Type");
        return -1;
    }
    site::Frame ask, answer;
    ask.type = site::Type::IsAvailable;
    std::string why;
    // Shared by both exchanges, so bytes read past the first answer are still there for the
    // second.
    site::Decoder decoder;
    if (!call_site(fd, decoder, ask, &answer, &why)) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_OS_ERROR, why.c_str());
        return -1;
    }
    if (answer.result != site::Result::Ok) {
        ZM_REPORT(TB_ERRKIND_OS, answer.code, kLocPostURLSite, TB_MSG_OS_ERROR);
        return -1;
    }
    const bool available = answer.flag;
    std::string body;
    if (!read_pool(data, &body)) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocPostURLSite, TB_MSG_CALL_FAILED);
        return -1;
    }
    // Counts the body alone, before any header lines are put in front of it in the file.
    const std::string length = std::to_string(body.size());
    std::string headers;
    std::string file;
    // For a text/plain body "a=1", an available site gets a file with both header lines, an empty
    // line and then a=1, while headers stays empty. Otherwise the file holds just a=1 and the two
    // lines travel in headers, without the empty line.
    if (available) {
        file = "Content-type: " + type + "\r\nContent-length: " + length + "\r\n\r\n";
    } else {
        headers = "Content-type: " + type + "\r\nContent-length: " + length + "\r\n";
    }
    file += body;
    // The data file goes where files handed to another program go; it is the viewer's once
    // the site took the call.
    const std::string spool = ZMSpoolFolder();
    if (spool.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_CALL_FAILED, "spool");
        return -1;
    }
    std::string path = spool + "/site_XXXXXX.tmp";
    // 4 is the length of ".tmp", which stays behind the replaced X characters. mkstemps writes the
    // chosen name back into path, which is later sent to the site and used for the clean-up.
    const int out = ::mkstemps(path.data(), 4);
    if (out < 0) {
        ZM_REPORT(TB_ERRKIND_OS, errno, kLocPostURLSite, TB_MSG_OS_ERROR);
        return -1;
    }
    size_t done = 0;
    bool written = true;
    while (done < file.size()) {
        const ssize_t w = ::write(out, file.data() + done, file.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // Some file systems report a failed write only at close, so the file counts as complete only
    // when close succeeds too.
    if (::close(out) != 0) written = false;
    if (!written) {
        ::unlink(path.c_str());
        ZM_REPORT(TB_ERRKIND_OS, errno, kLocPostURLSite, TB_MSG_OS_ERROR);
        return -1;
    }
    const std::string target = display_target(inst);
    ActualOnDebugStringf("Calling DisplaySite->PostURL %s target=%s", www::redact(url).c_str(), target.c_str());
    site::Frame call;
    call.type = site::Type::PostURL;
    call.strings = {url, target, path, type, headers, ""};
    if (!call_site(fd, decoder, call, &answer, &why)) {
        ::unlink(path.c_str());
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocPostURLSite, TB_MSG_OS_ERROR, why.c_str());
        return -1;
    }
    const int16_t r = answer_of(answer, kLocPostURLSite, handled);
    // A taken call leaves the file in place for the viewer; in the other case nobody will read it
    // and it is removed.
    if (*handled == 0) {
        await_outcome(inst, status, fd, std::move(decoder));
        fd = -1;
    } else {
        ::unlink(path.c_str());
    }
    return r;
}

// Adds the open connections to the loop's poll set. The due time stays untouched, as the deadline
// of a call runs through the instance's timeout.
void site_wait_set(std::vector<pollfd> &fds, int *) {
    for (SiteCall *c : g_calls)
        if (!c->ended && c->fd >= 0) fds.push_back({c->fd, POLLIN, 0});
}

void site_on_ready(const std::vector<pollfd> &fds) {
    // A call may end (and its record go) while this runs: work on a copy of the list and
    // look each one up again.
    const std::vector<SiteCall *> calls = g_calls;
    for (SiteCall *c : calls) {
        // The membership test comes first: a pointer missing from g_calls may belong to a deleted
        // record, so c must not be read before it.
        if (std::find(g_calls.begin(), g_calls.end(), c) == g_calls.end() || c->ended || c->fd < 0) continue;
        const auto it = std::find_if(fds.begin(), fds.end(), [c](const pollfd &p) { return p.fd == c->fd; });
        // A call begun after the poll has no entry and waits for the next turn. Any event counts,
        // also POLLHUP or POLLERR without POLLIN; recv then tells how the connection stands.
        if (it == fds.end() || it->revents == 0) continue;
        uint8_t buf[16384];
        // One read per call and turn. If more than 16384 bytes wait, poll reports the descriptor
        // again on the next turn.
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            c->end(false, "The display site ended the call without a result.");
            continue;
        }
        c->decoder.feed(buf, static_cast<size_t>(n));
        take_outcome(c);
    }
}

} // namespace tb::urlagent
