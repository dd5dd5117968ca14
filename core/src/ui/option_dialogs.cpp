// The simple option dialogs: a message box asked on the terminal. Visible progress is
// hidden while the box is up and allowed again after it closed.
#define TB_SOURCE "src/ui/SimpleWindowsOptionDialogs"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>

#include "OptionDialogs_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/ascii.h"
#include "platform/utf.h"
#include "progress/progress.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "ui/ui.h"

namespace tb::core {
namespace {

constexpr int32_t kLocShow = 6491;
constexpr int32_t kLocClass = 6490;

// Box types: the buttons shown.
enum : uint32_t { kYesNoCancel = 1, kYesNo = 2, kOkCancel = 4, kOk = 16 };
enum : int32_t { kChoiceOkYes = 0, kChoiceNo = 1, kChoiceCancel = 2 };

// Slots of the progress manager's own level (2) that hide and allow visible progress.
constexpr int32_t kProgressLevel = 2;
constexpr int32_t kProgressHideSlot = 5;
constexpr int32_t kProgressAllowSlot = 6;

// Answers that do not name a button before the box gives up.
constexpr int kMaxAnswers = 8;

std::atomic<std::FILE *> g_in{nullptr};
std::atomic<std::FILE *> g_out{nullptr};

std::string narrow(const char16_t *s) {
    return s ? platform::utf16_to_utf8(std::u16string_view(s)) : std::string();
}

bool known_type(uint32_t type) { return type == kYesNoCancel || type == kYesNo || type == kOkCancel || type == kOk; }

const char *buttons_of(uint32_t type) {
    switch (type) {
    case kYesNoCancel: return "[y]es / [n]o / [c]ancel";
    case kYesNo: return "[y]es / [n]o";
    case kOkCancel: return "[o]k / [c]ancel";
    default: return "[o]k";
    }
}

// The choice an answer names in a box of `type`, or -1.
int32_t choice_of(std::string_view given, uint32_t type) {
    const std::string answer = platform::lowered(given);
    const bool yes = type == kYesNoCancel || type == kYesNo;
    const bool cancel = type == kYesNoCancel || type == kOkCancel;
    if (yes && (answer == "y" || answer == "yes")) return kChoiceOkYes;
    if (yes && (answer == "n" || answer == "no")) return kChoiceNo;
    if (!yes && (answer == "o" || answer == "ok")) return kChoiceOkYes;
    if (cancel && (answer == "c" || answer == "cancel")) return kChoiceCancel;
    return -1;
}

// Tells the progress manager, when there is one, to hide (or allow) visible progress.
// Without a progress manager there is no progress to hide.
TBStatus progress_visibility(int32_t slot) {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return 0;
    int16_t match = 3;
    VQSObject pm = nullptr;
    TBStatus st = VQXLookupInterface(vqx, kProgressManagerClass, kIfaceVersion, 0, nullptr, 0, &match, &pm);
    if (st != 0 || !pm) return 0;
    VQSProc proc = method_slot(pm, kProgressLevel, slot, kIfaceVersion);
    // Compared in 16 bits: the progress manager's methods answer 0 or -1.
    int16_t r = proc ? static_cast<int16_t>(reinterpret_cast<int32_t (*)(VQSObject)>(proc)(pm)) : int16_t{-1};
    release_or_delete(pm);
    return r;
}

} // namespace

TBStatus ask_option_on_terminal(std::FILE *in, std::FILE *out, const char16_t *message, const char16_t *title,
                                uint32_t type, int32_t *choice) try {
    if (!in || !out || !choice || !known_type(type)) return -1;
    *choice = 0;
    std::fprintf(out, "%s\n%s\n", narrow(title).c_str(), narrow(message).c_str());
    for (int i = 0; i < kMaxAnswers; ++i) {
        std::fprintf(out, "%s? ", buttons_of(type));
        std::fflush(out);
        std::string line;
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty()) {
            // The box is closed without an answer.
            if (type == kYesNoCancel || type == kOkCancel) *choice = kChoiceCancel;
            else if (type == kOk) *choice = kChoiceOkYes;
            else return -1;
            return 0;
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
        int32_t picked = choice_of(line.substr(start), type);
        if (picked >= 0) {
            *choice = picked;
            return 0;
        }
        if (c == EOF) return -1;
    }
    return -1;
} catch (const std::exception &) {
    return -1;
}

void set_option_dialog_streams(std::FILE *in, std::FILE *out) {
    g_in.store(in);
    g_out.store(out);
}

int32_t VQS_SimpleWindowsOptionDialogs_ShowOptionDialog(VQSObject dialogs, VQSObject, const char16_t *message,
                                                        const char16_t *title, uint32_t type, uint32_t,
                                                        const char16_t *const *, int32_t, const char16_t *,
                                                        int32_t *choice) {
    if (!dialogs || !choice) {
        TB_CORE_INVALID(kLocShow);
        return -1;
    }
    *choice = 0;
    if (!known_type(type)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocShow, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
    if (progress_visibility(kProgressHideSlot) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocShow, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    std::FILE *in = g_in.load();
    std::FILE *out = g_out.load();
    if (!in) in = stdin;
    if (!out) out = stderr;
    // A box can be shown only to somebody at a terminal.
    const int fd = fileno(in);
    TBStatus shown = fd >= 0 && isatty(fd) ? ask_option_on_terminal(in, out, message, title, type, choice) : -1;
    const TBStatus allowed = progress_visibility(kProgressAllowSlot);
    if (shown != 0 || allowed != 0) {
        *choice = 0;
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocShow, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
}

TBStatus VQS_SimpleWindowsOptionDialogs_RegisterClass() {
    OptionDialogs_EPV t{};
    OptionDialogs_InitTable(as_epv(t), OptionDialogs_VERSION);
    t.ShowOptionDialog = wide_slot<OptionDialogs_ShowOptionDialog_SlotA, OptionDialogs_ShowOptionDialog_SlotW>(
        &VQS_SimpleWindowsOptionDialogs_ShowOptionDialog);
    return register_implementation_class(kSimpleOptionDialogsClass, u"com.Tamberly.UI.OptionDialogs", as_epv(t),
                                         kLocClass);
}

} // namespace tb::core
