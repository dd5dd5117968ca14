// The "viewer" package's rules without a window: table, style words, answers, caret,
// units, margins, default file name and the suspension of actions.
#include "functions/function_rules.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

#include "items/placement.h"
#include "platform/ascii.h"

namespace tb::viewer::fn {

namespace {
constexpr uint32_t kV100 = 0x01000300u;  // 1.0.0
constexpr uint32_t kV110 = 0x01010300u;  // 1.1.0
constexpr uint32_t kV100D = 0x01000000u; // 1.0.0, pre-release D00
constexpr uint32_t kPlain = 0x20, kAlias = 0xA0, kAddress = 0xA9;
constexpr const char16_t *kMeasureHelp = u"Return height of item in pixels or chars";
constexpr const char16_t *kHeightHelp = u"Return current height of item in pixels or chars";
constexpr const char16_t *kGetNameHelp = u"Returns default name of currently activated form";
constexpr const char16_t *kSetNameHelp = u"Sets Save/Mail default name of activated form";

// The caret's position when none is given: past any text a field can hold.
constexpr int kCaretEnd = 32767;

std::atomic<bool> g_suspended{false};

using platform::same_ignoring_case;

// A number argument: leading blanks and sign, then digits; anything else ends it (an empty
// text is 0). Held to 16 bits.
int number_of(const std::string &text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX));
}

bool starts_with(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

} // namespace

const FunctionRecord kPackage[kPackageCount] = {
    {u"internalMessageBox", id::kMessageBox, kPlain, u"S,SO,SO", kV100,
     u"Displays a simple message box with a caption and a message"},
    {u"internalFileSave", id::kFileSave, kPlain, u"S,S,SO", kV100,
     u"Returns the name of a file selected for saving through a file browser window"},
    {u"internalFileOpen", id::kFileOpen, kPlain, u"S,SO", kV100,
     u"Returns the name of a file selected for opening through a file browser window"},
    {u"internalDirOpen", id::kDirOpen, kAlias, u"", kV100,
     u"Returns the name of a directory path selected through a folder browser window"},
    {u"internalSetCursor", id::kSetCursor, kPlain, u"SO,SO", kV110,
     u"Sets the cursor to the given index and selects the text if a range is provided. The cursor is set to the "
     u"end of the field if no parameters are provided."},
    {u"internalMeasureHeight", id::kMeasureHeight, kPlain, u"S,SO,SO", kV100D, kMeasureHelp},
    {u"MeasureHeight", id::kMeasureHeight, kAlias, u"S,SO,SO", kV100D, kMeasureHelp},
    {u"internalGetHeight", id::kGetHeight, kPlain, u"S,SO", kV100D, kHeightHelp},
    {u"GetHeight", id::kGetHeight, kAlias, u"S,SO", kV100D, kHeightHelp},
    {u"internalGetDefaultFilename", id::kGetDefaultFilename, kPlain, u"", kV100D, kGetNameHelp},
    {u"GetDefaultFilename", id::kGetDefaultFilename, kAlias, u"", kV100D, kGetNameHelp},
    {u"internalSetDefaultFilename", id::kSetDefaultFilename, kPlain, u"S", kV100D, kSetNameHelp},
    {u"SetDefaultFilename", id::kSetDefaultFilename, kAlias, u"S", kV100D, kSetNameHelp},
    {u"internalGetHelpMode", id::kGetHelpMode, kPlain, u"", kV100D, u"Returns current help mode setting of viewer"},
    {u"internalSetHelpMode", id::kSetHelpMode, kPlain, u"S", kV100D, u"Sets or clears viewer help mode"},
    {u"internalGetY", id::kGetY, kPlain, u"SO", kV100D, u"Return current location of the items top in pixels"},
    {u"internalGetX", id::kGetX, kPlain, u"SO", kV100D,
     u"Return current location of the items left edge in pixels"},
    {u"internalGetWidth", id::kGetWidth, kPlain, u"S,SO", kV100D, u"Return current width of item in pixels or chars"},
    {u"internalSuspendActions", id::kSuspendActions, kPlain, u"", kV100D, u"Suspend all actions in the viewer"},
    {u"internalResumeActions", id::kResumeActions, kPlain, u"", kV100D, u"Resume calling of actions in the viewer"},
    {u"internalShowCalendar", id::kShowCalendar, kPlain, u"SO,SO", kV100D, u"Generates the calendar dialog box"},
    {u"internalEnv", id::kEnv, kPlain, u"", kV100D,
     u"Returns a string that contains the details of the environment in which the Viewer is operating."},
    {u"internalParam", id::kParam, kPlain, u"S", kV100D,
     u"Returns the value of the HTML param element\u2019s value attribute."},
};

const FunctionRecord kAddressbookRecord = {u"internalAddressbook", id::kAddressbook, kAddress, u"S,SO,SO", kV100,
                                           u"Brings up the address book to choose the form's mail recipients."};

uint32_t message_box_style(std::string_view words) {
    struct Word {
        const char *name;
        uint32_t bits;
    };
    static constexpr Word kWords[] = {
        {"QUESTION", 0x4},          {"YESNO", 0x4},
        {"OK", 0x0},                {"ABORTRETRYIGNORE", 0x2},
        {"OKCANCEL", 0x1},          {"RETRYCANCEL", 0x5},
        {"YESNOCANCEL", 0x3},       {"ICONEXCLAMATION", 0x30},
        {"ICONWARNING", 0x30},      {"ICONINFORMATION", 0x40},
        {"ICONASTERISK", 0x40},     {"ICONQUESTION", 0x20},
        {"ICONSTOP", 0x10},         {"ICONERROR", 0x10},
        {"ICONHAND", 0x10},         {"DEFBUTTON1", 0x0},
        {"DEFBUTTON2", 0x100},      {"DEFBUTTON3", 0x200},
        {"DEFBUTTON4", 0x300},
    };
    uint32_t style = 0;
    while (true) {
        const size_t bar = words.find('|');
        std::string_view word = platform::trim(words.substr(0, bar));
        // "MB_" names the same words; "QUESTION" has no such second name.
        const bool prefixed = word.size() > 3 && same_ignoring_case(word.substr(0, 3), "MB_");
        const std::string_view bare = prefixed ? word.substr(3) : word;
        for (const Word &w : kWords)
            if (same_ignoring_case(bare, w.name) && !(prefixed && same_ignoring_case(bare, "QUESTION"))) style |= w.bits;
        if (bar == std::string_view::npos) break;
        words.remove_prefix(bar + 1);
    }
    return style;
}

std::string message_box_result(uint32_t style, int pressed) {
    switch (style & 0xF) {
    case 0x0: return "1";
    case 0x1: return pressed == button::kOk ? "1" : "0";
    case 0x4: return pressed == button::kYes ? "1" : "0";
    case 0x5: return pressed == button::kRetry ? "1" : "0";
    case 0x3: return pressed == button::kYes ? "1" : pressed == button::kNo ? "2" : "0";
    case 0x2: return pressed == button::kAbort ? "1" : pressed == button::kRetry ? "2" : "0";
    default: return "0";
    }
}

CaretRange caret_range(const std::vector<std::string> &arguments) {
    int start = arguments.empty() ? kCaretEnd : number_of(arguments[0]);
    int end = arguments.size() >= 2 ? number_of(arguments[1]) : arguments.size() == 1 ? start : kCaretEnd;
    if (start < 0) start = 0;
    return {start, std::max(start, end)};
}

std::optional<Unit> unit_of(std::string_view word) {
    if (word == "pixels") return Unit::Pixels;
    if (word == "chars") return Unit::Chars;
    return std::nullopt;
}

std::optional<int> form_x(int labelLeft, int itemLeft) {
    const int x = (labelLeft != -1 ? labelLeft : itemLeft) - kFormMarginX;
    return x < 0 ? std::nullopt : std::optional<int>(x);
}

std::optional<int> form_y(int labelTop, int itemTop) {
    const int y = (labelTop != -1 ? labelTop : itemTop) - kFormMarginY;
    return y < 0 ? std::nullopt : std::optional<int>(y);
}

bool in_temp_or_cache(std::string_view path, bool embedded, std::string_view tempFolder,
                      std::string_view cacheFolder) {
    if (!embedded) return false;
    return starts_with(path, tempFolder) || starts_with(path, cacheFolder);
}

void suspend_actions() { g_suspended.store(true); }
void resume_actions() { g_suspended.store(false); }
bool actions_suspended() { return g_suspended.load(); }
void end_action_suspension_for_page() { g_suspended.store(false); }

} // namespace tb::viewer::fn
