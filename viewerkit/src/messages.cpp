// Bundle texts, the bounded formatter and the reports to the user.
#include "viewerkit/messages.h"

#include <atomic>
#include <mutex>

#include "LocalizationManager.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "formNodeP.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

namespace tb::viewer {
namespace {

constexpr const char *kSource = "viewerkit/messages";
constexpr int32_t kKindNew = 8;
constexpr int32_t kKindPassedOn = 32;
constexpr size_t kTitleLength = 63; // a title as the report fetches it
constexpr uint32_t kTypeHidden = 4096; // a record the error stack leaves out

std::atomic<bool> g_errorForm{true};
std::atomic<uint64_t> g_errorReports{0}; // reports that showed an error or a note
std::mutex g_launcherLock;
std::function<bool()> g_launcher;
std::mutex g_apiLock;
bool g_apiCall = false;

void register_error(int32_t kind, int32_t cause, int32_t location, int32_t message, const char *extra) {
    ZERegisterStrErrorEx(nullptr, kSource, "", __LINE__, kind, cause, location, message, extra);
}

} // namespace

// The length includes a terminator, as in a C buffer: 64 returns at most 63 bytes. Zero or a value
// above the default means the default. A failure returns an empty string, which callers use to
// choose their fallback.
std::string bundle_string(uint32_t id, size_t length, bool showFailureBox) {
    if (length == 0 || length > kDefaultTextLength) length = kDefaultTextLength;
    char *text = nullptr;
    const int32_t st = LocalizationManager_GetString(nullptr, id, &text);
    if (st == 0 && text) {
        std::string out = cut_utf8(text, length - 1);
        cp_freeA(text);
        return out;
    }
    cp_freeA(text);
    if (showFailureBox) {
        const std::string why = format_text(st != 0 ? "Error trying to get string %ld from locale bundle"
                                                    : "The string returned from locale bundle was NULL for string %ld",
                                            {static_cast<long long>(id)});
        // Marks an API call as in progress while the box is open, and the scope ends with this
        // block.
        ApiCallScope busy;
        ui::message_box(nullptr, why, "", ui::box::kOk);
    }
    return std::string();
}

void set_errors_as_error_form(bool on) { g_errorForm.store(on); }
bool errors_as_error_form() { return g_errorForm.load(); }

void set_error_form_launcher(std::function<bool()> launcher) {
    std::lock_guard<std::mutex> g(g_launcherLock);
    g_launcher = std::move(launcher);
}

// The flag is one for the whole process, not one per thread.
bool api_call_in_progress() {
    std::lock_guard<std::mutex> g(g_apiLock);
    return g_apiCall;
}

ApiCallScope::ApiCallScope() {
    std::lock_guard<std::mutex> g(g_apiLock);
    // Remembering the earlier value lets scopes nest: when an inner one ends, the flag stays set
    // until the outer one ends too.
    previous_ = g_apiCall;
    g_apiCall = true;
}

ApiCallScope::~ApiCallScope() {
    std::lock_guard<std::mutex> g(g_apiLock);
    g_apiCall = previous_;
}

namespace {

// A record's own text, or "" when it has none.
std::string record_string(VQSObject record, int32_t (*get)(VQSObject, char **)) {
    char *text = nullptr;
    std::string out;
    // The text is used only on success, but it is freed below in either case.
    if (get(record, &text) == 0 && text) out = text;
    cp_freeA(text);
    return out;
}

std::string trimmed(std::string s) {
    const size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(" \t\r\n") + 1 - start);
}

} // namespace

// Reads an error system's records into displayable texts, in list order; id 0 means the current
// system. Title records go to titles, when given, and not into the result. Without a manager or a
// system the result is empty.
std::vector<ErrorRecordText> error_record_texts(int32_t systemId, std::vector<std::string> *titles) {
    std::vector<ErrorRecordText> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    if (systemId == 0) VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    else VQSErrorManager_GetErrorSystemByID(manager, systemId, &system);
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    VQSObject_ReleaseRef(system);
    // What a report's title record starts with: its format up to the title.
    const std::string format = bundle_string(msg::kTitleFormat, kDefaultTextLength, false);
    // With a format such as "Title: %s" the mark is "Title: ". If the format is missing the mark
    // is empty, and the test below then treats no record as a title.
    const std::string titleMark = format.substr(0, format.find('%'));
    // Whether an older record says why: a record that only passes an inner call's failure
    // on (118 without a text of its own) says nothing that one below it does not.
    bool reasonBelow = false;
    for (int32_t i = 0; i < count; ++i) {
        VQSObject record = list[i];
        uint32_t type = 0, time = 0;
        int32_t location = 0, message = 0;
        VQSError_GetErrorType(record, &type);
        if (type == kTypeHidden) continue;
        VQSError_GetErrorLocation(record, &location);
        VQSError_GetErrorMessage(record, &message);
        VQSError_GetErrorTime(record, &time);
        const std::string own = record_string(record, &VQSError_GetErrorString);
        // This is the form in which report_app_msg() registers a title: the general error
        // location, the message that stands for its own text, and a text beginning with the mark.
        if (location == static_cast<int32_t>(msg::kError) && message == static_cast<int32_t>(msg::kExtraIsMessage) &&
            !titleMark.empty() && own.compare(0, titleMark.size(), titleMark) == 0) {
            if (titles) titles->push_back(trimmed(own.substr(titleMark.size())));
            continue;
        }
        if (type == static_cast<uint32_t>(TB_ERRKIND_CALL) && message == TB_MSG_CALL_FAILED && trimmed(own).empty()) {
            // The record is dropped only when an earlier one in the list gave a reason. For the
            // sequence call failed, reason, call failed, the first two are kept and the third is
            // left out. A lone call failure is therefore still reported.
            if (reasonBelow) continue;
        } else {
            reasonBelow = true;
        }
        const std::string said = trimmed(record_string(record, &VQSError_GetErrorMessageString));
        // Message text and own text are joined with a space when both exist: "Cannot open" and
        // "a.txt" give "Cannot open a.txt". Otherwise whichever one exists is used.
        const std::string text = trimmed(said.empty() ? own : own.empty() ? said : said + " " + own);
        if (!text.empty()) out.push_back({time, text, message, trimmed(own)});
    }
    // The list is released with the full count, including the records skipped above.
    if (list) VQSObject_ReleaseRefListW(list, count);
    return out;
}

// Tells the current error system that the outermost call has been reached, then returns whether an
// error is pending. ZEIsError() answers 0 when there is one, hence the comparison. Without a
// manager or a current system the answer is false.
bool notify_error_root() {
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return false;
    bool pending = false;
    if (VQSErrorManager_GetCurrentErrorSystem(manager, &system) == 0 && system) {
        VQSErrorSystem_RootNotification(system);
        pending = ZEIsError() == 0;
        VQSObject_ReleaseRef(system);
    }
    VQSObject_ReleaseRef(manager);
    return pending;
}

// Reports in one of two ways. With style 0 and the error form switched on, title and message are
// registered as error records, shown through the launcher, and 1 is returned. Otherwise a message
// box appears and its answer is returned. In both cases a given text takes precedence over its id,
// and the error state is cleared.
int report_app_msg(const char *title, const char *message, uint32_t titleId, uint32_t messageId, uint32_t boxStyle,
                   QWidget *owner) {
    ActualOnDebugStringf("Viewer ReportAppMsg Title:\"%s\" Msg:\"%s\" TitleCode:%d MsgCode:%d", title ? title : "(null)",
                         message ? message : "(null)", static_cast<int>(titleId), static_cast<int>(messageId));
    std::string titleText, messageText;
    bool haveTitle = false, haveMessage = false;
    if (title) {
        titleText = title;
        haveTitle = true;
        // The caller's id no longer describes the title once a text is given, so the general error
        // id takes its place in the record registered below.
        titleId = msg::kError;
    } else if (titleId != 0) {
        // One more than the title length, because bundle_string() counts the terminator.
        titleText = bundle_string(titleId, kTitleLength + 1, true);
        if (titleText.empty()) titleText = bundle_string(msg::kError, kTitleLength + 1, true);
        haveTitle = !titleText.empty();
    }
    if (message) {
        messageText = message;
        haveMessage = true;
        messageId = msg::kExtraIsMessage;
    } else if (messageId != 0) {
        messageText = bundle_string(messageId, kDefaultTextLength, true);
        // Falls back step by step to more general texts. Since failure boxes are on, each lookup
        // that fails shows its own box first.
        if (messageText.empty()) messageText = bundle_string(msg::kUndefinedError, kDefaultTextLength, true);
        if (messageText.empty()) messageText = bundle_string(msg::kError, kDefaultTextLength, true);
        haveMessage = true;
    }

    if (boxStyle == 0 && errors_as_error_form()) {
        if (haveTitle) {
            const std::string format = bundle_string(msg::kTitleFormat, kDefaultTextLength, true);
            const std::string line = format_text(format, {std::string_view(titleText)});
            // The title gets a record of its own, registered before the message, and
            // error_record_texts() later recognises it by the start of this line.
            register_error(kKindNew, 0, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kExtraIsMessage),
                           line.c_str());
        }
        // The text is attached only when the message id says that the extra text is the message;
        // otherwise the id alone identifies it.
        if (titleId != 0 || messageId != 0 || haveMessage)
            register_error(kKindNew, 0, static_cast<int32_t>(titleId), static_cast<int32_t>(messageId),
                           messageId == msg::kExtraIsMessage ? messageText.c_str() : nullptr);
        if (notify_error_root()) {
            g_errorReports.fetch_add(1, std::memory_order_relaxed);
            std::function<bool()> launch;
            {
                std::lock_guard<std::mutex> g(g_launcherLock);
                // Copied under the lock and called outside it, so a launcher may itself call
                // set_error_form_launcher() without a deadlock, and a long-running form does not
                // hold up other threads.
                launch = g_launcher;
            }
            // With no launcher, or one that returns false, plain boxes take the form's place: a
            // notice, the message if there is one, and the error stack if it is not empty.
            if (!launch || !launch()) {
                ui::message_box(nullptr, bundle_string(msg::kNoErrorForm), "", ui::box::kTaskModal);
                if (haveMessage) ui::message_box(nullptr, messageText, haveTitle ? titleText : "", ui::box::kTaskModal);
                // The stack must be read and shown before ZEClearError() below empties it.
                const char *stack = ZEGetErrorStack(0);
                if (stack && *stack) {
                    ApiCallScope busy;
                    ui::message_box(nullptr, stack, bundle_string(msg::kErrorStack), ui::box::kTaskModal);
                }
            }
        }
        // Runs even when notify_error_root() found nothing to show, so the records registered here
        // do not leak into the next report.
        ZEClearError(0);
        return 1;
    }
    ZEClearError(0);
    // Only boxes with a lone OK button count as reports; boxes that ask the user to choose are
    // left out of the number.
    if ((boxStyle & ui::box::kButtonsMask) == ui::box::kOk) g_errorReports.fetch_add(1, std::memory_order_relaxed);
    ApiCallScope busy;
    return ui::message_box(owner, messageText, haveTitle ? titleText : "", boxStyle | ui::box::kTaskModal);
}

uint64_t error_reports_shown() { return g_errorReports.load(std::memory_order_relaxed); }
void error_report_shown() { g_errorReports.fetch_add(1, std::memory_order_relaxed); }

// The setter takes computation and literal together, so the current computation is read first and
// written back with the new literal. If reading fails nothing is written, which keeps the option's
// computation from being replaced by null.
int32_t set_literal_keeping_compute(VQSObject option, const char *literal) {
    char *compute = nullptr;
    int32_t st = ZFLGetFormattedComputation(option, &compute);
    if (st == 0) st = ZFLSetComputationAndLiteral(option, compute, literal);
    cp_freeA(compute);
    // Registered as a passed-on failure with the inner status as its cause; the same status is
    // also returned.
    if (st != 0) register_error(kKindPassedOn, st, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kCallFailed), nullptr);
    return st;
}

// Wide twin of the function above. The cast relies on TBWChar having the same 16-bit layout as
// char16_t, and the computation must be freed with cp_freeW, the counterpart for wide texts.
int32_t set_literal_keeping_compute_w(VQSObject option, const char16_t *literal) {
    TBWChar *compute = nullptr;
    int32_t st = ZFLGetFormattedComputationW(option, &compute);
    if (st == 0) st = ZFLSetComputationAndLiteralW(option, compute, reinterpret_cast<const TBWChar *>(literal));
    cp_freeW(compute);
    if (st != 0) register_error(kKindPassedOn, st, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kCallFailed), nullptr);
    return st;
}

} // namespace tb::viewer
