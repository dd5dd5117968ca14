// The CGI module: one request from the environment and standard input, its answer to
// standard output.
#include "cgi/cgi_module.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "cgi/answer.h"
#include "channel/channel_module.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent {

namespace {

using namespace cgi;

// Handles one CGI request from its environment variables to its answer. ZMCGICreateInstance copies
// the body from g_in into a temporary file and opens the input and output pools;
// ZMCGIModuleSendResponse later closes the output and sends that file, or an error form in its
// place, to g_out and starts the shutdown. ZMCGIModuleHandleError answers from the thread's error
// stack instead. Both ways share the answered flag, so that the server gets one answer.
// cgi_module_slots hands these functions to the framework, and other descriptors must be set
// before an instance is created.
int g_in = STDIN_FILENO;
int g_out = STDOUT_FILENO;


std::string env_text(const char *name) {
    const char *v = std::getenv(name);
    // A variable that is not set and one that is empty look the same to callers.
    return v ? v : "";
}

std::string trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // Blanks inside stay, as in "text/html; charset=utf-8"; only the ends are trimmed.
    return std::string(s);
}

// CONTENT_LENGTH read as a decimal number as atol reads it (blanks, a sign, digits), with
// no overflow: *tooLarge when it exceeds kMaxCGIBody.
int64_t body_length(const std::string &text, bool *tooLarge) {
    *tooLarge = false;
    // Reading stops at the first character that does not fit: " 12abc" gives 12, while "" and
    // "abc" give 0, which means no body.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Tested after each digit, so n is never above kMaxCGIBody when it is multiplied by ten,
        // however many digits follow. A negative number is no body at all and is not reported as
        // too large.
        if (n > kMaxCGIBody) {
            if (!negative) *tooLarge = true;
            return negative ? 0 : n;
        }
    }
    return negative ? 0 : n;
}

// Registers the refusal of a body that did not arrive whole: "the request body", what
// happened to it after the bytes that came of those promised, and `after`.
int16_t body_refused(int out, const char *what, int64_t got, int64_t length, const std::string &after = "") {
    ::close(out);
    // The text reads, for example, "the request body ended after 500 of 2000 bytes". The file is
    // closed by now, so callers must return at once.
    const std::string text = std::string("the request body ") + what + " after " + std::to_string(got) + " of " +
                             std::to_string(length) + " bytes" + after;
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocCGICreateInstance, TB_MSG_CALL_FAILED, text.c_str());
    return -1;
}

// Copies `length` bytes of the descriptor into the file, waiting at most kBodyIdleSeconds
// for each piece and kBodyTotalSeconds for all. A body that ends early, stops or takes
// too long is refused: what arrived is not the request the client sent.
int16_t copy_body(int in, const std::string &path, int64_t length) {
    // There is no O_CREAT: the file must exist already, as make_temp_file leaves it.
    const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocCGICreateInstance, TB_MSG_OS_ERROR, path.c_str());
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    // The limit for the whole body is fixed once, on a clock that does not jump when the system
    // time is changed.
    const Clock::time_point last = Clock::now() + std::chrono::seconds(kBodyTotalSeconds);
    std::vector<char> buf(kCopyPiece);
    int64_t got = 0;
    while (got < length) {
        const Clock::time_point now = Clock::now();
        // The idle limit starts anew in each round but never reaches past the total one: with 3 s
        // left in all, poll waits at most those 3 s.
        const Clock::time_point until = std::min(last, now + std::chrono::seconds(kBodyIdleSeconds));
        pollfd p{in, POLLIN, 0};
        // Rounded up, because a rest of 0.4 ms rounded down would be 0 and would count as a
        // timeout before its time.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ready = wait <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(wait));
        // The round starts over after a signal, with a new idle limit but the same total one.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            const int e = errno;
            ::close(out);
            ZM_REPORT(TB_ERRKIND_OS, e, kLocCGICreateInstance, TB_MSG_OS_ERROR);
            return -1;
        }
        // Both limits show up as ready == 0, so the total one is tested first to give the right
        // reason.
        if (ready == 0 && Clock::now() >= last)
            return body_refused(out, "was cut off", got, length,
                                ": it did not arrive within " + std::to_string(kBodyTotalSeconds) + " s");
        if (ready == 0)
            return body_refused(out, "stopped", got, length,
                                ": nothing came for " + std::to_string(kBodyIdleSeconds) + " s");
        // Never asks for more than was promised, because a server need not close the input after
        // the body. A length of 70000 is read in pieces of at most 32000, so in full reads 32000,
        // 32000 and 6000.
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - got, int64_t(buf.size())));
        const ssize_t n = ::read(in, buf.data(), want);
        // EAGAIN can follow a poll that reported data when the descriptor does not block; the loop
        // then waits again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            const int e = errno;
            ::close(out);
            ZM_REPORT(TB_ERRKIND_OS, e, kLocCGICreateInstance, TB_MSG_OS_ERROR);
            return -1;
        }
        // The end of the input before `length` bytes means the client or server broke off.
        if (n == 0) return body_refused(out, "ended", got, length);
        if (int e = write_all(out, buf.data(), static_cast<size_t>(n), nullptr); e != 0) {
            ::close(out);
            ZM_REPORT_TEXT(TB_ERRKIND_OS, e, kLocCGICreateInstance, TB_MSG_OS_ERROR, path.c_str());
            return -1;
        }
        got += n;
    }
    // Some file systems report a failed write only at close; unchecked, a damaged body would pass
    // as whole.
    if (::close(out) != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocCGICreateInstance, TB_MSG_OS_ERROR, path.c_str());
        return -1;
    }
    return 0;
}

} // namespace

std::string cgi_expires_date(std::time_t now) { return expires_date(now); }

// It is enough that the variable exists, whatever its value; ZMCGIModuleOEDetection also looks at
// how it begins.
bool run_by_cgi_server() { return std::getenv("GATEWAY_INTERFACE") != nullptr; }

void cgi_set_descriptors(int in, int out) {
    g_in = in;
    g_out = out;
    // New descriptors stand for a new request, so an earlier answer must not block the next one.
    set_answered(false);
}

int16_t ZMCGIModuleOEDetection(SarvekEnvironment *env) {
    if (!env) return 0;
    const char *gi = std::getenv("GATEWAY_INTERFACE");
    // Only the first four characters count: "CGI/1.1" gives 95, while "CGI 1.1" or no variable
    // gives 0.
    return gi && std::strncmp(gi, "CGI/", 4) == 0 ? 95 : 0;
}

int16_t ZMCGIModuleFreeInstanceRecord(SarvekInstance *inst) {
    if (!inst) return 0;
    auto *data = static_cast<CGIModuleData *>(inst->moduleData);
    // The input file is removed only when ZMCGICreateInstance made it, as ownsInput records. Data
    // may still be null when creation failed early.
    if (data && data->ownsInput && !inst->inputFilePath.empty()) ::unlink(inst->inputFilePath.c_str());
    delete data;
    // Cleared so that a second call finds nothing to delete again.
    inst->moduleData = nullptr;
    return 0;
}

// The caller's pointer stays null until every step has worked. Each failure after the record
// exists frees it again, so the caller has nothing to clean up.
int16_t ZMCGICreateInstance(SarvekEnvironment *env, SarvekInstance **out) {
    if (!env || !out) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGICreateInstance, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *out = nullptr;
    SarvekInstance *inst = nullptr;
    if (int16_t r = ZMCreateInstanceRecord(env, &inst, module_index(env, &ZMCGICreateInstance)); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocCGICreateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    // For this module callerConfigFile carries the client's address; ZMCGIModuleLaunchInfo reads
    // it back as "remote_address".
    if (std::string addr = env_text("REMOTE_ADDR"); !addr.empty()) inst->callerConfigFile = addr;
    if (std::string type = env_text("CONTENT_TYPE"); !type.empty()) inst->inputContentType = trim_blanks(type);
    // The "?" is put back in front: "a=1" becomes "?a=1". An empty query leaves the field as it
    // was.
    if (std::string query = env_text("QUERY_STRING"); !query.empty()) inst->requestSelector = "?" + query;
    auto *data = new (std::nothrow) CGIModuleData;
    if (!data) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocCGICreateInstance, TB_MSG_OUT_OF_MEMORY);
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    // Attached before the body is read, so that ZMCGIModuleFreeInstanceRecord can find it after a
    // later failure.
    inst->moduleData = data;
    bool tooLarge = false;
    const int64_t length = body_length(env_text("CONTENT_LENGTH"), &tooLarge);
    // A body that is too large is refused before a file is made or a byte is read.
    if (tooLarge) {
        char text[120];
        std::snprintf(text, sizeof text, "the request body is larger than %lld bytes",
                      static_cast<long long>(kMaxCGIBody));
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocCGICreateInstance, TB_MSG_INVALID_PARAMETERS, text);
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    // A length that is missing, zero or negative leaves the instance without an input file and
    // without an input pool.
    if (length > 0) {
        inst->inputFilePath = make_temp_file("tmp", kLocCGICreateInstance);
        if (inst->inputFilePath.empty()) return fail_instance(env, &inst, kLocCGICreateInstance);
        inst->deleteInputFile = -1;
        // Set before the copy, so that a body that breaks off halfway still has its file removed.
        data->ownsInput = true;
        if (copy_body(g_in, inst->inputFilePath, length) != 0) return fail_instance(env, &inst, kLocCGICreateInstance);
    }
    inst->outputFilePath = make_temp_file("tmp", kLocCGICreateInstance);
    if (inst->outputFilePath.empty()) return fail_instance(env, &inst, kLocCGICreateInstance);
    // Opened only now, when copy_body has written and closed the whole file.
    if (!inst->inputFilePath.empty() && !(inst->inputPool = DPOpenFile(inst->inputFilePath.c_str(), "rb")))
        return fail_instance(env, &inst, kLocCGICreateInstance);
    if (!(inst->outputPool = DPOpenFile(inst->outputFilePath.c_str(), "wb")))
        return fail_instance(env, &inst, kLocCGICreateInstance);
    inst->complete = 0;
    set_answered(false);
    *out = inst;
    return 0;
}

int16_t ZMCGIModuleSendResponse(SarvekEnvironment *env, SarvekInstance *inst) {
    if (!env || !inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGISendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // The pool must be closed before the file is measured below, or the length could miss output
    // that is still buffered.
    if (inst->outputPool) DPClose(&inst->outputPool);
    inst->outputPool = nullptr;
    if (!inst->moduleData) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGISendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    AnswerHead head;
    // An error of the instance replaces whatever output was made: the form is written to the
    // output path, and the content type and status change with it.
    if (ZEIsErrorBySystem(inst->errorSystem) == 0) {
        if (inst->outputFilePath.empty()) {
            inst->outputFilePath = make_temp_file("xfdl", kLocCGISendResponse);
            if (inst->outputFilePath.empty()) return -1;
        }
        if (int16_t r = write_error_form_file(inst->outputFilePath, inst->errorSystem, false, kLocCGISendResponse);
            r != 0)
            return r;
        // The old type is released first, because the field owns its string.
        cp_freeA(inst->outputContentType);
        inst->outputContentType = cp_strdupA(kTypeForm);
        head.failed = true;
    }
    // Without a type the field is empty and answer_headers leaves out the "Content-type" line.
    head.type = inst->outputContentType ? inst->outputContentType : "";
    head.length = file_size(inst->outputFilePath);
    if (answered()) {
        // An error report has answered the server already; a second answer would be read
        // as part of the first.
        ZMStartModuleShutdown(env);
        return 0;
    }
    // Output of this type goes out byte for byte, so any header lines it needs must already be in
    // the file.
    const bool raw = head.type == kTypeRawData;
    // A failed send returns before the shutdown is started, and its error is left registered.
    if (int16_t r = send_answer(g_out, head, !raw, inst->outputFilePath, kLocCGISendResponse); r != 0) return r;
    ZMStartModuleShutdown(env);
    return 0;
}

int16_t ZMCGIModuleHandleError(SarvekEnvironment *env) {
    if (!env) return -1;
    // The handler is off while the answer is made, so an error registered on the way does not call
    // this function again. It is switched on again below only if this call switched it off.
    const bool disabled = ZEDisableHandler(0, env->errorHandler) == 0;
    answer_thread_errors(g_out, true, kLocCGIHandleError);
    if (disabled) ZEEnableHandler(0, env->errorHandler);
    // Cleared last, because answer_thread_errors reads the stack that this empties.
    ZEClearError(0);
    return 0;
}

// On success the caller owns the string in *url; after a failure past the first check it is null.
// The variables are tested one by one so that the report names the one that is absent.
int16_t ZMCGIModuleURLToSelf(SarvekInstance *inst, char **url) {
    if (!inst || !url) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGIURLToSelf, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *url = nullptr;
    const std::string script = env_text("SCRIPT_NAME");
    const std::string name = env_text("SERVER_NAME");
    const std::string port = env_text("SERVER_PORT");
    if (script.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, 0, kLocCGIURLToSelf, TB_MSG_OS_ERROR, "could not find script name");
        return -1;
    }
    if (name.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, 0, kLocCGIURLToSelf, TB_MSG_OS_ERROR,
                       message_text(kMsgNoServerName, "could not find server name").c_str());
        return -1;
    }
    if (port.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, 0, kLocCGIURLToSelf, TB_MSG_OS_ERROR,
                       message_text(kMsgNoServerPort, "could not find server port").c_str());
        return -1;
    }
    const std::string https = env_text("HTTPS");
    // Only the exact value "on" gives "https"; "ON" or "1" gives "http". The port is written even
    // when it is the usual one for the scheme.
    const std::string r = "http" + std::string(https == "on" ? "s" : "") + "://" + name + ":" + port + "/" + script;
    if (!(*url = cp_strdupA(r.c_str()))) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocCGIURLToSelf, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}


// Builds the whole form first and stores it only when every option was set, so a failure leaves
// the instance with the form it had before.
int16_t ZMCGIModuleLaunchInfo(SarvekInstance *inst) {
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGILaunchInfo, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    VQSObject item = nullptr;
    VQSObject form = new_launch_info_form(kLocCGILaunchInfo, &item);
    if (!form) return -1;
    struct Row {
        const char *option;
        std::string value;
    };
    // Rows with an empty value are written too, so the item carries the same options for each
    // request, whether or not a variable was set.
    const Row rows[] = {
        {"remote_address", inst->callerConfigFile},
        {"content_type", inst->inputContentType},
        {"request_protocol", env_text("SERVER_PROTOCOL")},
        {"request_method", env_text("REQUEST_METHOD")},
        {"executable_path", env_text("SCRIPT_NAME")},
        {"document_root", ""},
        {"logical_path", env_text("PATH_INFO")},
        {"physical_path", env_text("PATH_TRANSLATED")},
        {"query_string", env_text("QUERY_STRING")},
        {"request_range", ""},
        {"referer", ""},
        {"from", ""},
        {"user_agent", env_text("HTTP_USER_AGENT")},
        {"content_length", env_text("CONTENT_LENGTH")},
        {"server_software", env_text("SERVER_SOFTWARE")},
        {"server_name", env_text("SERVER_NAME")},
        {"server_port", env_text("SERVER_PORT")},
        {"server_admin", ""},
        {"cgi_version", env_text("GATEWAY_INTERFACE")},
        {"remote_host", env_text("REMOTE_HOST")},
        {"authentication_method", env_text("AUTH_TYPE")},
        {"authentication_realm", ""},
        {"authenticated_username", env_text("REMOTE_USER")},
        {"authenticated_password", ""},
    };
    auto set = [&](const std::string &ref, const std::string &value) {
        if (int16_t r = ZFLSetLiteralByRef(item, ref.c_str(), 0, value.c_str()); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocCGILaunchInfo, TB_MSG_CALL_FAILED);
            return false;
        }
        return true;
    };
    bool ok = true;
    // After the first failure the remaining calls are skipped, so one report is registered instead
    // of one for each row.
    for (const Row &row : rows) ok = ok && set(row.option, row.value);
    // One pair per type of HTTP_ACCEPT, split at every "," and taken as it stands; a last
    // piece that is empty is no type.
    const std::string accept = env_text("HTTP_ACCEPT");
    // "text/html,,image/png," gives accept[0] "text/html", accept[1] empty and accept[2]
    // "image/png"; nothing follows the last comma, so no fourth entry is made.
    int16_t n = 0;
    for (size_t start = 0; ok && start < accept.size();) {
        size_t comma = accept.find(',', start);
        const bool last = comma == std::string::npos;
        if (last) comma = accept.size();
        const std::string type = accept.substr(start, comma - start);
        // After the last piece this lies beyond the end of the text, which ends the loop.
        start = comma + 1;
        if (last && type.empty()) break;
        const std::string at = "accept[" + std::to_string(n) + "]";
        ok = set(at + "[0]", type) && set(at + "[1]", "yes");
        // Tested before counting on, because n has 16 bits and must not overflow on a very long
        // list.
        if (n == INT16_MAX) break;
        ++n;
    }
    ok = ok && set("gmt_offset", "") && set("debug_mode", "");
    if (!ok) {
        ZFLDestroy(form);
        return -1;
    }
    // The instance takes the form over, so it must not be destroyed here any more.
    keep_launch_info(inst, form);
    return 0;
}

// Slots that are not assigned here keep the defaults of SarvekModule. ZMCGICreateInstance must
// stay in its slot, since module_index finds this module by that address.
SarvekModule cgi_module_slots() {
    SarvekModule m;
    m.InitCode = &ZMCGIModuleInit;
    m.SetUpTempSpace = &no_temp_space;
    m.HandleError = &ZMCGIModuleHandleError;
    m.CreateInstance = &ZMCGICreateInstance;
    m.FreeInstanceRecord = &ZMCGIModuleFreeInstanceRecord;
    m.SendResponse = &ZMCGIModuleSendResponse;
    m.URLToSelf = &ZMCGIModuleURLToSelf;
    m.OEDetection = &ZMCGIModuleOEDetection;
    m.LaunchInfo = &ZMCGIModuleLaunchInfo;
    return m;
}

} // namespace tb::urlagent
