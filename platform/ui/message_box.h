// Message boxes in the programs' style words, and the beep. Under a headless platform
// (offscreen, minimal) or while a script is set, no box is shown: the answer comes from
// the script (else the box's default button) and every box is recorded.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ui {

// Style words of a box: the buttons (low four bits), the icon, the default button, the
// modality.
namespace box {
inline constexpr uint32_t kOk = 0x0;
inline constexpr uint32_t kOkCancel = 0x1;
inline constexpr uint32_t kYesNoCancel = 0x3;
inline constexpr uint32_t kYesNo = 0x4;
inline constexpr uint32_t kButtonsMask = 0xF;
inline constexpr uint32_t kIconError = 0x10;
inline constexpr uint32_t kIconQuestion = 0x20;
inline constexpr uint32_t kIconWarning = 0x30;
inline constexpr uint32_t kIconInformation = 0x40;
inline constexpr uint32_t kIconMask = 0xF0;
inline constexpr uint32_t kDefaultButton2 = 0x100;
inline constexpr uint32_t kDefaultButton3 = 0x200;
inline constexpr uint32_t kDefaultMask = 0xF00;
inline constexpr uint32_t kSystemModal = 0x1000;
inline constexpr uint32_t kTaskModal = 0x2000;
} // namespace box

// Answers of a box: the button pressed.
namespace answer {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
} // namespace answer

// Shows `text` under `caption` (empty: the application's display name) over `owner` (may
// be null) and answers the button pressed. Button sets other than OK, OK/Cancel,
// Yes/No/Cancel and Yes/No are shown as OK. Closing the box answers Cancel where it has
// one, else the only or first button's answer (OK, or No for Yes/No).
int message_box(QWidget *owner, std::string_view text, std::string_view caption, uint32_t style);

// The answer of the default button of a style.
int default_answer(uint32_t style);

// One box as it was asked for.
struct BoxRecord {
    std::string text;
    std::string caption;
    uint32_t style = 0;
    int answer = 0;
};

// Scripted boxes: the next boxes answer these in order (a box without an answer left
// answers its default button). Setting a script starts recording; end_box_script stops
// both and forgets the records.
void script_boxes(std::vector<int> answers);
void end_box_script();
// The boxes recorded since the script was set (or, headless, since the process started
// or the last take), oldest first; taking empties the record.
std::vector<BoxRecord> take_box_records();
// While a box that is not shown (scripted or headless) stands for one that is up, before it
// answers, `watcher` runs with its record, on the thread that asked: a test acts there as a
// person does while a box is up. Empty: none. Cleared by end_box_script.
void watch_boxes(std::function<void(const BoxRecord &)> watcher);

// True under a platform that shows nothing (offscreen, minimal): modal windows are then
// never run, so a test can never hang on one.
bool headless();

// The system beep; counted, and silent when headless.
void beep();
int beep_count();

} // namespace tb::ui
