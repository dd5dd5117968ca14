// The answer of the CGI and WinCGI modules.
#include "cgi/answer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "channel/channel_module.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent::cgi {

// Makes and sends the one answer of a run and keeps the flag that tells whether it has begun.
// send_answer checks the content type, opens the body file, sets g_answered and copies headers and
// body out through write_all. After a failure, answer_thread_errors turns the error stack into a
// form file, or into plain text, and sends it the same way, unless the flag shows that an answer
// has already begun. The length in the headers is measured before sending, so the body file must
// be complete by then. The remaining helpers give the modules temporary files, launch-info forms
// and the cleanup of half-made instances.
std::string expires_date(std::time_t now) {
    // Fixed English names: an HTTP-date never follows the locale (RFC 9110 §5.6.7).
    static const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r fails when the year does not fit its field; the fixed date is then simply one long
    // past.
    if (!::gmtime_r(&now, &tm)) return "Thu, 01 Jan 1970 00:00:00 GMT";
    char buf[64];
    // The time of day is dropped, so the date is never later than now and the answer counts as
    // expired at once: 90000 seconds gives "Fri, 02 Jan 1970 00:00:00 GMT".
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d 00:00:00 GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900);
    return buf;
}

namespace {
bool g_answered = false;
} // namespace

bool answered() { return g_answered; }
void set_answered(bool value) { g_answered = value; }

std::string message_text(uint32_t id, const char *fallback) { return bundle_or(id, fallback); }

std::string make_temp_file(const char *suffix, int32_t location) {
    // secure_getenv gives null in a set-user-ID program, and a relative TMPDIR is passed over too,
    // so the folder never depends on the working directory.
    const char *tmp = ::secure_getenv("TMPDIR");
    const std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string tail = suffix && *suffix ? std::string(".") + suffix : std::string();
    std::string pattern = folder + "/urlagent-cgi-XXXXXX" + tail;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // mkostemps replaces the six X in place, hence the writable, zero-ended copy. The suffix
    // length tells it where they end: "tmp" makes the tail ".tmp", so 4. The file then exists and
    // callers open it again by its path.
    const int fd = ::mkostemps(buf.data(), static_cast<int>(tail.size()), O_CLOEXEC);
    if (fd < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, location, TB_MSG_OS_ERROR, pattern.c_str());
        return "";
    }
    ::close(fd);
    return buf.data();
}

int write_all(int fd, const char *data, size_t size, bool *gone) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EPIPE comes back as an error here only while SIGPIPE is ignored, which send_answer
            // arranges before its first write.
            if (errno == EPIPE) {
                if (gone) *gone = true;
                return 0;
            }
            return errno;
        }
        // write may take less than it was given: when 12000 of 32000 bytes went out, the next
        // round offers the other 20000.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// A CR or LF in the value would end its header line early. A tab is refused as well, while bytes
// from 0x80 up pass because they are compared as unsigned.
bool header_safe(const std::string &value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string answer_headers(const AnswerHead &head) {
    std::string h;
    if (head.failed) h += "Status: 500\r\n";
    if (!head.type.empty()) h += "Content-type: " + head.type + "\r\n";
    h += "Content-length: " + std::to_string(head.length) + "\r\n";
    h += "Expires: " + expires_date(std::time(nullptr)) + "\r\n";
    // The empty line ends the headers, so nothing may be added to them after it.
    h += "\r\n";
    return h;
}

// The content type and the body file are checked before the first byte goes out, so a failure
// there leaves the run unanswered and an error report can still be sent. A reader that has gone
// counts as success.
int16_t send_answer(int fd, const AnswerHead &head, bool withHeaders, const std::string &bodyPath,
                    int32_t location) {
    // A server that closes the connection early must not end the program by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    if (withHeaders && !header_safe(head.type)) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS,
                       "the answer's content type holds a control character");
        return -1;
    }
    // An empty path means an answer without a body; the -1 then keeps the copy loop from starting.
    const int body = bodyPath.empty() ? -1 : ::open(bodyPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (!bodyPath.empty() && body < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, location, TB_MSG_OS_ERROR, bodyPath.c_str());
        return -1;
    }
    // Set before writing, not after: when a write fails halfway, the server already holds part of
    // this answer and must not get another behind it.
    g_answered = true;
    bool gone = false;
    if (withHeaders) {
        const std::string h = answer_headers(head);
        if (int e = write_all(fd, h.data(), h.size(), &gone); e != 0) {
            if (body >= 0) ::close(body);
            ZM_REPORT(TB_ERRKIND_OS, e, location, TB_MSG_OS_ERROR);
            return -1;
        }
    }
    std::vector<char> buf(kCopyPiece);
    while (body >= 0 && !gone) {
        const ssize_t n = ::read(body, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int e = errno;
            ::close(body);
            ZM_REPORT_TEXT(TB_ERRKIND_OS, e, location, TB_MSG_OS_ERROR, bodyPath.c_str());
            return -1;
        }
        if (n == 0) break;
        if (int e = write_all(fd, buf.data(), static_cast<size_t>(n), &gone); e != 0) {
            ::close(body);
            ZM_REPORT(TB_ERRKIND_OS, e, location, TB_MSG_OS_ERROR);
            return -1;
        }
    }
    if (body >= 0) ::close(body);
    return 0;
}

int16_t write_error_form_file(const std::string &path, int32_t errorSystem, bool ofThread, int32_t location) {
    intptr_t value = 0;
    const int16_t r = ofThread ? FEGetErrorForm(0, &value) : FEGetErrorFormBySystem(0, errorSystem, &value);
    if (r != 0 || !value) {
        ZM_REPORT(TB_ERRKIND_CALL, r, location, TB_MSG_CALL_FAILED);
        // A call that reports 0 but gives no form is still a failure, so the result must not be 0.
        return r ? r : -1;
    }
    VQSObject form = reinterpret_cast<VQSObject>(value);
    VQSObject pool = DPOpenFile(path.c_str(), "wb");
    int16_t status = pool ? ZFLWriteFormPool(form, pool, nullptr, 0) : int16_t(-1);
    // Closed before returning, since callers measure and send the file by its path next.
    if (pool) DPClose(&pool);
    ZFLDestroy(form);
    if (status != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED, path.c_str());
        return status;
    }
    return 0;
}

void answer_thread_errors(int fd, bool withHeaders, int32_t location) {
    const char *s = ZEGetErrorStack(0);
    const std::string stack = s ? s : "";
    // The server's error log gets the stack in every case.
    message_box_text(message_text(7193, "An error has occurred"), stack);
    if (g_answered) return; // the server has its answer already
    const std::string path = make_temp_file("xfdl", location);
    AnswerHead head;
    head.failed = true;
    if (!path.empty() && write_error_form_file(path, 0, true, location) == 0) {
        head.type = kTypeForm;
        head.length = file_size(path);
        send_answer(fd, head, withHeaders, path, location);
    } else {
        // No form could be made: the stack as plain text.
        if (!path.empty()) {
            // O_TRUNC removes whatever a failed attempt at the form has left in the file.
            const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (out >= 0) {
                write_all(out, stack.data(), stack.size(), nullptr);
                ::close(out);
            }
        }
        head.type = "text/plain";
        // Without a temporary file the answer has length 0 and no body, but the server still gets
        // its status 500.
        head.length = path.empty() ? 0 : file_size(path);
        send_answer(fd, head, withHeaders, path, location);
    }
    if (!path.empty()) ::unlink(path.c_str());
}

namespace {
constexpr uint32_t kFindPage = 0x60000;
constexpr int32_t kPlaceAsChild = 1;
} // namespace

// The empty launch-info form: version 3.3.0, the page "PAGE1" with its "global" item and
// the item "launch_info". Null after a registered failure.
VQSObject new_launch_info_form(int32_t location, VQSObject *item) {
    VQSObject form = nullptr;
    if (int16_t r = ZFLCreateForm("3.3.0", "PAGE1", &form); r != 0 || !form) {
        ZM_REPORT(TB_ERRKIND_CALL, r, location, TB_MSG_CALL_FAILED);
        return nullptr;
    }
    VQSObject page = ZFLDereference(form, "PAGE1", 0, kFindPage);
    *item = page ? ZFLCreate(page, kPlaceAsChild, "launch_info", nullptr, nullptr, "launch_info") : nullptr;
    // The item lives inside the form, so only the form is destroyed here and only the form is
    // handed on to be owned.
    if (!*item) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
        ZFLDestroy(form);
        return nullptr;
    }
    return form;
}

// Stores the form in the instance, replacing one built before.
void keep_launch_info(SarvekInstance *inst, VQSObject form) {
    // The instance owns the form from here on; the caller must not destroy it.
    if (inst->launchInfoForm) ZFLDestroy(inst->launchInfoForm);
    inst->launchInfoForm = form;
}


uint64_t file_size(const std::string &path) {
    struct stat st {};
    // An empty file and an unreadable one both give 0, so callers cannot tell them apart.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int16_t module_index(SarvekEnvironment *env, int16_t (*create)(SarvekEnvironment *, SarvekInstance **)) {
    // Modules are told apart by the address of their CreateInstance function.
    for (size_t i = 0; i < env->modules.size(); ++i)
        if (env->modules[i]->CreateInstance == create) return static_cast<int16_t>(i);
    return -1;
}

int16_t fail_instance(SarvekEnvironment *env, SarvekInstance **inst, int32_t location) {
    ZM_REPORT(TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
    ZMFreeInstanceRecord(env, inst);
    return -1;
}

int16_t no_temp_space(SarvekEnvironment *, SarvekInstance *) { return 0; }

} // namespace tb::urlagent::cgi
