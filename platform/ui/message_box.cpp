// Message boxes over QMessageBox, scripted and recorded when nothing may be shown.
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <deque>
#include <mutex>

namespace tb::ui {
namespace {

// The lock guards all the other fields. It is not recursive, so it must be free whenever outside
// code runs.
struct Script {
    std::mutex lock;
    bool active = false;
    std::deque<int> answers;
    std::vector<BoxRecord> records;
    std::function<void(const BoxRecord &)> watcher;
};
Script &script() {
    static auto *s = new Script; // never destroyed: boxes may come from late exit paths
    return *s;
}

std::atomic<int> g_beeps{0};

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Pairs Qt's button with the programs' answer, as the two number them differently.
struct Button {
    QMessageBox::StandardButton qt;
    int answer;
};

// The order matters: default_index counts along it and escape_answer takes the second of two.
std::vector<Button> buttons_of(uint32_t style) {
    switch (style & box::kButtonsMask) {
    case box::kOkCancel: return {{QMessageBox::Ok, answer::kOk}, {QMessageBox::Cancel, answer::kCancel}};
    case box::kYesNoCancel:
        return {{QMessageBox::Yes, answer::kYes}, {QMessageBox::No, answer::kNo}, {QMessageBox::Cancel, answer::kCancel}};
    case box::kYesNo: return {{QMessageBox::Yes, answer::kYes}, {QMessageBox::No, answer::kNo}};
    default: return {{QMessageBox::Ok, answer::kOk}};
    }
}

// A default beyond the set falls back to the first button. Yes/No with the second as default
// (0x104) gives index 1, No; with the third (0x204) index 2 is out of range and gives 0, Yes.
size_t default_index(uint32_t style, size_t count) {
    size_t i = (style & box::kDefaultMask) == box::kDefaultButton2 ? 1 : (style & box::kDefaultMask) == box::kDefaultButton3 ? 2 : 0;
    return i < count ? i : 0;
}

// What closing the box means: 2 for sets with Cancel, 7 for Yes/No, 1 for OK alone.
int escape_answer(uint32_t style) {
    std::vector<Button> b = buttons_of(style);
    for (const Button &x : b)
        if (x.answer == answer::kCancel) return answer::kCancel;
    return b.size() == 2 ? b[1].answer : b[0].answer; // Yes/No closes as No
}

} // namespace

int default_answer(uint32_t style) {
    std::vector<Button> b = buttons_of(style);
    return b[default_index(style, b.size())].answer;
}

bool headless() {
    // Without an application no widget can be made, so this counts as headless too.
    if (!qApp) return true;
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

int message_box(QWidget *owner, std::string_view text, std::string_view caption, uint32_t style) {
    {
        Script &s = script();
        // A unique_lock, because it has to be released before the watcher runs.
        std::unique_lock<std::mutex> g(s.lock);
        if (s.active || headless()) {
            int a = default_answer(style);
            // A scripted answer is returned as given, without a check that the style has such a
            // button.
            if (s.active && !s.answers.empty()) {
                a = s.answers.front();
                s.answers.pop_front();
            }
            // Owns its strings and stays valid after the unlock, when another thread may take or
            // clear the records.
            const BoxRecord record{std::string(text), std::string(caption), style, a};
            s.records.push_back(record);
            // The watcher runs without the lock: what it does may ask a box of its own.
            const std::function<void(const BoxRecord &)> watcher = s.watcher;
            g.unlock();
            if (watcher) watcher(record);
            return a;
        }
    }
    // The lock is already released here; exec runs an event loop in which another box may be asked
    // for.
    QMessageBox mb(owner);
    mb.setText(qtext(text));
    mb.setWindowTitle(caption.empty() ? QGuiApplication::applicationDisplayName() : qtext(caption));
    switch (style & box::kIconMask) {
    case box::kIconError: mb.setIcon(QMessageBox::Critical); break;
    case box::kIconQuestion: mb.setIcon(QMessageBox::Question); break;
    case box::kIconWarning: mb.setIcon(QMessageBox::Warning); break;
    case box::kIconInformation: mb.setIcon(QMessageBox::Information); break;
    default: break;
    }
    std::vector<Button> b = buttons_of(style);
    QMessageBox::StandardButtons set;
    for (const Button &x : b) set |= x.qt;
    mb.setStandardButtons(set);
    // Must follow setStandardButtons: Qt looks the default up among the buttons the box already
    // has.
    mb.setDefaultButton(b[default_index(style, b.size())].qt);
    if (style & (box::kSystemModal | box::kTaskModal)) mb.setWindowModality(Qt::ApplicationModal);
    const int pressed = mb.exec();
    for (const Button &x : b)
        if (pressed == x.qt) return x.answer;
    // Reached when exec returns none of the set's buttons, as when the box is closed without a
    // press.
    return escape_answer(style);
}

// Leaves the watcher alone, so it may be set before or after the script.
void script_boxes(std::vector<int> answers) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = true;
    s.answers.assign(answers.begin(), answers.end());
    s.records.clear();
}

// Also removes the watcher, so one test's watcher does not run for the next. Headless boxes go on
// being recorded.
void end_box_script() {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = false;
    s.answers.clear();
    s.records.clear();
    s.watcher = nullptr;
}

// Does not start a script. message_box copies the watcher for each box, so replacing it from
// inside a running watcher takes effect with the next box.
void watch_boxes(std::function<void(const BoxRecord &)> watcher) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.lock);
    s.watcher = std::move(watcher);
}

std::vector<BoxRecord> take_box_records() {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<BoxRecord> out;
    out.swap(s.records);
    return out;
}

// Counted before the headless check, so silent beeps show up in beep_count too.
void beep() {
    g_beeps.fetch_add(1);
    if (!headless()) QApplication::beep();
}

int beep_count() { return g_beeps.load(); }

} // namespace tb::ui
