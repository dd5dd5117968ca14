// Bundle texts, the bounded formatter and the reports to the user.
#include "viewerkit/messages.h"

#include <atomic>
#include <mutex>

#include "LocalizationManager.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "formNodeP.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

namespace tb::viewer {
namespace {

constexpr const char *kSource = "viewerkit/messages";
constexpr int32_t kKindNew = 8;
constexpr int32_t kKindPassedOn = 32;
constexpr size_t kMaxWidth = 1024; // widths and precisions of the formatter
constexpr size_t kTitleLength = 63; // a title as the report fetches it

std::atomic<bool> g_errorForm{true};
std::mutex g_launcherLock;
std::function<bool()> g_launcher;
std::mutex g_apiLock;
bool g_apiCall = false;

// The longest prefix of `s` of at most `n` bytes that does not end inside a UTF-8 sequence.
std::string cut(std::string s, size_t n) {
    if (s.size() <= n) return s;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

void register_error(int32_t kind, int32_t cause, int32_t location, int32_t message, const char *extra) {
    ZERegisterStrErrorEx(nullptr, kSource, "", __LINE__, kind, cause, location, message, extra);
}

} // namespace

std::string bundle_string(uint32_t id, size_t length, bool showFailureBox) {
    if (length == 0 || length > kDefaultTextLength) length = kDefaultTextLength;
    char *text = nullptr;
    const int32_t st = LocalizationManager_GetString(nullptr, id, &text);
    if (st == 0 && text) {
        std::string out = cut(text, length - 1);
        cp_freeA(text);
        return out;
    }
    cp_freeA(text);
    if (showFailureBox) {
        const std::string why = format_text(st != 0 ? "Error trying to get string %ld from locale bundle"
                                                    : "The string returned from locale bundle was NULL for string %ld",
                                            {static_cast<long long>(id)});
        ApiCallScope busy;
        ui::message_box(nullptr, why, "", ui::box::kOk);
    }
    return std::string();
}

std::string format_text(std::string_view f, std::initializer_list<FormatArg> args, size_t limit) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < f.size() && out.size() < limit) {
        if (f[i] != '%') {
            out.push_back(f[i++]);
            continue;
        }
        const size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        bool left = false, zero = false;
        while (i < f.size() && (f[i] == '-' || f[i] == '0')) (f[i++] == '-' ? left : zero) = true;
        size_t width = 0, precision = SIZE_MAX;
        bool bad = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            width = width * 10 + static_cast<size_t>(f[i++] - '0');
            if (width > kMaxWidth) bad = true;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            precision = 0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                precision = precision * 10 + static_cast<size_t>(f[i++] - '0');
                if (precision > kMaxWidth) bad = true;
            }
        }
        if (i < f.size() && f[i] == 'l') ++i;
        const char conv = i < f.size() ? f[i++] : '\0';
        const bool wantsText = conv == 's';
        const bool wantsNumber = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x';
        if (bad || (!wantsText && !wantsNumber) || next == args.end() ||
            (wantsText != std::holds_alternative<std::string_view>(*next))) {
            out.append(f.substr(start, i - start)); // not ours to fill: written as it stands
            continue;
        }
        std::string piece;
        if (wantsText) {
            std::string_view s = std::get<std::string_view>(*next);
            piece = std::string(s.substr(0, precision == SIZE_MAX ? s.size() : std::min(precision, s.size())));
        } else {
            long long v = std::get<long long>(*next);
            char buf[32];
            if (conv == 'x') std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
            else if (conv == 'u') std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
            else std::snprintf(buf, sizeof buf, "%lld", v);
            piece = buf;
        }
        ++next;
        if (piece.size() < width) {
            const size_t pad = width - piece.size();
            if (left) piece.append(pad, ' ');
            else if (zero && !wantsText) {
                size_t at = !piece.empty() && piece[0] == '-' ? 1 : 0;
                piece.insert(at, pad, '0');
            } else piece.insert(0, pad, ' ');
        }
        out.append(piece);
    }
    return cut(std::move(out), limit);
}

void set_errors_as_error_form(bool on) { g_errorForm.store(on); }
bool errors_as_error_form() { return g_errorForm.load(); }

void set_error_form_launcher(std::function<bool()> launcher) {
    std::lock_guard<std::mutex> g(g_launcherLock);
    g_launcher = std::move(launcher);
}

bool api_call_in_progress() {
    std::lock_guard<std::mutex> g(g_apiLock);
    return g_apiCall;
}

ApiCallScope::ApiCallScope() {
    std::lock_guard<std::mutex> g(g_apiLock);
    previous_ = g_apiCall;
    g_apiCall = true;
}

ApiCallScope::~ApiCallScope() {
    std::lock_guard<std::mutex> g(g_apiLock);
    g_apiCall = previous_;
}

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

int report_app_msg(const char *title, const char *message, uint32_t titleId, uint32_t messageId, uint32_t boxStyle,
                   QWidget *owner) {
    ActualOnDebugStringf("Viewer ReportAppMsg Title:\"%s\" Msg:\"%s\" TitleCode:%d MsgCode:%d", title ? title : "(null)",
                         message ? message : "(null)", static_cast<int>(titleId), static_cast<int>(messageId));
    std::string titleText, messageText;
    bool haveTitle = false, haveMessage = false;
    if (title) {
        titleText = title;
        haveTitle = true;
        titleId = msg::kError;
    } else if (titleId != 0) {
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
        if (messageText.empty()) messageText = bundle_string(msg::kUndefinedError, kDefaultTextLength, true);
        if (messageText.empty()) messageText = bundle_string(msg::kError, kDefaultTextLength, true);
        haveMessage = true;
    }

    if (boxStyle == 0 && errors_as_error_form()) {
        if (haveTitle) {
            const std::string format = bundle_string(msg::kTitleFormat, kDefaultTextLength, true);
            const std::string line = format_text(format, {std::string_view(titleText)});
            register_error(kKindNew, 0, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kExtraIsMessage),
                           line.c_str());
        }
        if (titleId != 0 || messageId != 0 || haveMessage)
            register_error(kKindNew, 0, static_cast<int32_t>(titleId), static_cast<int32_t>(messageId),
                           messageId == msg::kExtraIsMessage ? messageText.c_str() : nullptr);
        if (notify_error_root()) {
            std::function<bool()> launch;
            {
                std::lock_guard<std::mutex> g(g_launcherLock);
                launch = g_launcher;
            }
            if (!launch || !launch()) {
                ui::message_box(nullptr, bundle_string(msg::kNoErrorForm), "", ui::box::kTaskModal);
                if (haveMessage) ui::message_box(nullptr, messageText, haveTitle ? titleText : "", ui::box::kTaskModal);
                const char *stack = ZEGetErrorStack(0);
                if (stack && *stack) {
                    ApiCallScope busy;
                    ui::message_box(nullptr, stack, bundle_string(msg::kErrorStack), ui::box::kTaskModal);
                }
            }
        }
        ZEClearError(0);
        return 1;
    }
    ZEClearError(0);
    ApiCallScope busy;
    return ui::message_box(owner, messageText, haveTitle ? titleText : "", boxStyle | ui::box::kTaskModal);
}

int32_t set_literal_keeping_compute(VQSObject option, const char *literal) {
    char *compute = nullptr;
    int32_t st = ZFLGetFormattedComputation(option, &compute);
    if (st == 0) st = ZFLSetComputationAndLiteral(option, compute, literal);
    cp_freeA(compute);
    if (st != 0) register_error(kKindPassedOn, st, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kCallFailed), nullptr);
    return st;
}

int32_t set_literal_keeping_compute_w(VQSObject option, const char16_t *literal) {
    TBWChar *compute = nullptr;
    int32_t st = ZFLGetFormattedComputationW(option, &compute);
    if (st == 0) st = ZFLSetComputationAndLiteralW(option, compute, reinterpret_cast<const TBWChar *>(literal));
    cp_freeW(compute);
    if (st != 0) register_error(kKindPassedOn, st, static_cast<int32_t>(msg::kError), static_cast<int32_t>(msg::kCallFailed), nullptr);
    return st;
}

} // namespace tb::viewer
