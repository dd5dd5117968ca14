// The rules of the "viewer" package of form functions that need neither a window nor a
// started system: the registration table, the message box's style words and answers, the
// caret arguments of internalSetCursor, the units and form margins of the geometry
// functions, the temporary-or-cache test of a form's file name and the suspension of actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::viewer::fn {

// One function as the function-call manager takes it.
struct FunctionRecord {
    const char16_t *name;
    uint32_t id;
    uint32_t flags;
    const char16_t *arguments; // "S" required, "SO" optional, comma-separated
    uint32_t version;
    const char16_t *help;
};

// The package's name and its functions' ids.
inline constexpr const char16_t *kPackageName = u"viewer";
namespace id {
inline constexpr uint32_t kMeasureHeight = 5, kGetHeight = 6, kGetDefaultFilename = 7, kSetDefaultFilename = 8,
                          kGetHelpMode = 9, kSetHelpMode = 10, kGetY = 12, kGetX = 13, kGetWidth = 14,
                          kSuspendActions = 15, kResumeActions = 16, kShowCalendar = 17, kMessageBox = 18,
                          kFileSave = 19, kFileOpen = 20, kDirOpen = 21, kSetCursor = 22, kAddressbook = 23,
                          kEnv = 24, kParam = 25;
} // namespace id

// The records registered together, and the address book's, registered only when an address
// provider is configured and readable.
inline constexpr size_t kPackageCount = 23;
extern const FunctionRecord kPackage[kPackageCount];
extern const FunctionRecord kAddressbookRecord;

// Message box style words joined by "|" (blanks around a word and case ignored; unknown
// words ignored), combined into the box's style bits.
uint32_t message_box_style(std::string_view words);

// Answers of a box: the button pressed.
namespace button {
inline constexpr int kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7;
} // namespace button

// The function's result for the button pressed under a style's button set: "1" for the
// first (affirmative) button, "2" for the middle one of three, "0" otherwise.
std::string message_box_result(uint32_t style, int pressed);

// The caret of internalSetCursor: the first argument as the start (empty: 0; none: 32767),
// the second as the end (empty: 0; none: the start, or 32767 with no argument at all); a
// negative start becomes 0 and the selection runs from the start to the larger of the two.
struct CaretRange {
    int start = 0;
    int end = 0;
    bool operator==(const CaretRange &) const = default;
};
CaretRange caret_range(const std::vector<std::string> &arguments);

// The units of the geometry functions: "pixels" or "chars"; any other word has none.
enum class Unit { Pixels, Chars };
std::optional<Unit> unit_of(std::string_view word);

// An item's position on its pane relative to the first place an item can sit (the form
// margins): the label's edge when it has one (not -1), else the item's; none when the
// difference is negative, so the caller keeps the option's current value.
std::optional<int> form_x(int labelLeft, int itemLeft);
std::optional<int> form_y(int labelTop, int itemTop);

// True when the viewer runs embedded and `path` lies in the temporary folder or the browser
// cache folder (either may be empty: no such folder). Such a name is the host's download,
// not a name the user chose, so the host does not offer it as the form's file name.
bool in_temp_or_cache(std::string_view path, bool embedded, std::string_view tempFolder,
                      std::string_view cacheFolder);

// The suspension of actions a form asks for with internalSuspendActions. While it holds,
// the page's timed actions and change passes skip their work; the signature and tamper
// warnings are shown regardless, and building a page ends it, so a form cannot keep the
// viewer quiet past its own page.
void suspend_actions();
void resume_actions();
bool actions_suspended();
// Called when a page is built.
void end_action_suspension_for_page();

} // namespace tb::viewer::fn
