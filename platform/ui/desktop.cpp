// The desktop's values over Qt: screens, styles, palettes, cursors, clipboard, dialogs.
#include "platform/ui/desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/ui/message_box.h"

namespace tb::ui {
namespace {

// Answers questions about the desktop from one of two sources: fixed values when they are pinned
// or no application exists, otherwise Qt's current style, palette and screen. File dialogs have a
// similar switch: under a script, or when headless, a request is recorded and answered from a
// queue under a mutex, and no Qt dialog opens. A scripted run calls script_file_dialogs, then the
// dialogs, then take_file_dialog_records, and end_file_dialog_script last, since ending the script
// discards the records.
std::atomic<int> g_pinned{-1}; // -1: not decided yet (read the environment)
// 0 means that no value was injected, and logical_dpi then works one out.
std::atomic<int> g_dpi{0};
constexpr int kPinnedDpi = 96;

// Packs red into the low byte, the same layout as rgb below, so pinned and live colours can be
// compared. The pinned tooltip colour (255, 255, 225) becomes 0xE1FFFF.
uint32_t ref(const QColor &c) {
    return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 | static_cast<uint32_t>(c.blue()) << 16;
}
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// The lock guards all the other fields. An answer without a value stands for a cancelled dialog,
// and records holds the requests in the order they were made.
struct FileScript {
    std::mutex lock;
    bool active = false;
    std::deque<std::optional<std::string>> answers;
    std::vector<FileDialogRequest> records;
};
FileScript &file_script() {
    // Allocated once and never deleted, so the script stays usable while other static objects are
    // being destroyed at exit.
    static auto *s = new FileScript;
    return *s;
}

Qt::CursorShape shape(Cursor c) {
    switch (c) {
    case Cursor::arrow: return Qt::ArrowCursor;
    case Cursor::wait: return Qt::WaitCursor;
    case Cursor::ibeam: return Qt::IBeamCursor;
    case Cursor::cross: return Qt::CrossCursor;
    case Cursor::hand: return Qt::PointingHandCursor;
    case Cursor::sizeAll: return Qt::SizeAllCursor;
    case Cursor::forbidden: return Qt::ForbiddenCursor;
    case Cursor::busy: return Qt::BusyCursor;
    }
    // Reached when the value is none of the enumerators, which a cast can produce.
    return Qt::ArrowCursor;
}

} // namespace

void pin_desktop_values(bool pinned) { g_pinned.store(pinned ? 1 : 0); }

bool desktop_values_pinned() {
    int p = g_pinned.load();
    // The environment is read while nothing is decided, and the result is stored. A later change
    // of the variable has no effect then, whereas pin_desktop_values still does.
    if (p < 0) {
        const char *e = secure_getenv("TAMBERLY_UI_PINNED");
        // The first character alone decides: 1 and 10 both pin, while 0, an empty value or an
        // unset variable do not. secure_getenv also gives null when the process runs with raised
        // privileges.
        p = e && e[0] == '1' ? 1 : 0;
        g_pinned.store(p);
    }
    return p == 1;
}

int system_metric(Metric m) {
    // Without an application there is no style or screen to ask, so the fixed values serve even
    // when nothing is pinned.
    if (desktop_values_pinned() || !qApp) {
        switch (m) {
        case Metric::screenWidth: return 1024;
        case Metric::screenHeight: return 768;
        case Metric::verticalScrollWidth:
        case Metric::horizontalScrollHeight: return 17;
        case Metric::captionHeight: return 23;
        case Metric::menuHeight: return 20;
        case Metric::borderWidth:
        case Metric::borderHeight: return 1;
        case Metric::iconWidth:
        case Metric::iconHeight: return 32;
        }
        return 0;
    }
    QStyle *st = QApplication::style();
    QScreen *screen = QGuiApplication::primaryScreen();
    switch (m) {
    // The available geometry leaves out space taken by panels and docks, so this can be smaller
    // than the screen itself. With no screen the size is 0.
    case Metric::screenWidth: return screen ? screen->availableGeometry().width() : 0;
    case Metric::screenHeight: return screen ? screen->availableGeometry().height() : 0;
    case Metric::verticalScrollWidth:
    case Metric::horizontalScrollHeight: return st->pixelMetric(QStyle::PM_ScrollBarExtent);
    case Metric::captionHeight: return st->pixelMetric(QStyle::PM_TitleBarHeight);
    // Qt's style is not asked for a menu height as such; it is put together from the item spacing
    // and the application font's height. A spacing of 4 and a height of 16 give 20.
    case Metric::menuHeight: return st->pixelMetric(QStyle::PM_MenuBarItemSpacing) + QFontMetrics(QApplication::font()).height();
    case Metric::borderWidth:
    case Metric::borderHeight: return st->pixelMetric(QStyle::PM_DefaultFrameWidth);
    case Metric::iconWidth:
    case Metric::iconHeight: return st->pixelMetric(QStyle::PM_LargeIconSize);
    }
    return 0;
}

uint32_t system_colour(SystemColour c) {
    if (desktop_values_pinned() || !qApp) {
        switch (c) {
        case SystemColour::window: return rgb(255, 255, 255);
        case SystemColour::windowText: return rgb(0, 0, 0);
        case SystemColour::buttonFace: return rgb(192, 192, 192);
        case SystemColour::buttonText: return rgb(0, 0, 0);
        case SystemColour::highlight: return rgb(0, 0, 128);
        case SystemColour::highlightText: return rgb(255, 255, 255);
        case SystemColour::grayText: return rgb(128, 128, 128);
        case SystemColour::toolTip: return rgb(255, 255, 225);
        case SystemColour::toolTipText: return rgb(0, 0, 0);
        }
        return 0;
    }
    const QPalette p = QApplication::palette();
    switch (c) {
    // Base and Text are the palette's pair for text entry and lists, distinct from its general
    // Window background.
    case SystemColour::window: return ref(p.color(QPalette::Base));
    case SystemColour::windowText: return ref(p.color(QPalette::Text));
    case SystemColour::buttonFace: return ref(p.color(QPalette::Button));
    case SystemColour::buttonText: return ref(p.color(QPalette::ButtonText));
    case SystemColour::highlight: return ref(p.color(QPalette::Highlight));
    case SystemColour::highlightText: return ref(p.color(QPalette::HighlightedText));
    // Takes the text colour from the disabled group, whereas the other roles are read from the
    // current one.
    case SystemColour::grayText: return ref(p.color(QPalette::Disabled, QPalette::Text));
    case SystemColour::toolTip: return ref(p.color(QPalette::ToolTipBase));
    case SystemColour::toolTipText: return ref(p.color(QPalette::ToolTipText));
    }
    return 0;
}

int logical_dpi() {
    // An injected value comes before the pin, so a chosen dpi takes effect even with pinned
    // values.
    if (int d = g_dpi.load(); d > 0) return d;
    if (desktop_values_pinned() || !qApp) return kPinnedDpi;
    QScreen *screen = QGuiApplication::primaryScreen();
    // Adding 0.5 before the cast rounds to the nearest whole number: 95.6 becomes 96, where the
    // cast alone would give 95.
    return screen ? static_cast<int>(screen->logicalDotsPerInchX() + 0.5) : kPinnedDpi;
}

// Zero or a negative number withdraws the injected value.
void inject_dpi(int dpi) { g_dpi.store(dpi > 0 ? dpi : 0); }

void set_cursor(Cursor c) {
    // Qt keeps override cursors on a stack, so a call here needs its own restore_cursor; after two
    // calls, one restore brings back the first cursor and not the normal one.
    if (qApp) QGuiApplication::setOverrideCursor(QCursor(shape(c)));
}

void restore_cursor() {
    if (qApp) QGuiApplication::restoreOverrideCursor();
}

bool set_clipboard_text(const std::string &text) {
    if (!qApp) return false;
    QClipboard *cb = QGuiApplication::clipboard();
    if (!cb) return false;
    cb->setText(QString::fromStdString(text));
    return true;
}

std::string clipboard_text() {
    if (!qApp) return std::string();
    QClipboard *cb = QGuiApplication::clipboard();
    // An empty result may mean no application, no clipboard or no text; the caller cannot tell
    // which.
    return cb ? cb->text().toStdString() : std::string();
}

std::optional<std::string> file_dialog(QWidget *owner, const FileDialogRequest &request) {
    {
        // This block ends before Qt's dialog opens, releasing the lock. The dialog runs an event
        // loop, and work run from it that used the script functions would otherwise block on a
        // mutex its own thread holds.
        FileScript &s = file_script();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.active || headless()) {
            s.records.push_back(request);
            // Headless without a script, or with its answers used up, the request counts as
            // cancelled, but it has already been recorded.
            if (!s.active || s.answers.empty()) return std::nullopt;
            std::optional<std::string> a = s.answers.front();
            s.answers.pop_front();
            return a;
        }
    }
    const QString title = QString::fromStdString(request.title);
    const QString start = QString::fromStdString(request.start);
    const QString filters = QString::fromStdString(request.filters);
    const QString chosen = request.save ? QFileDialog::getSaveFileName(owner, title, start, filters)
                                        : QFileDialog::getOpenFileName(owner, title, start, filters);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::vector<std::string>> files_dialog(QWidget *owner, const FileDialogRequest &request) {
    std::optional<std::string> scripted;
    {
        FileScript &s = file_script();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.active || headless()) {
            s.records.push_back(request);
            if (!s.active || s.answers.empty()) return std::nullopt;
            scripted = s.answers.front();
            s.answers.pop_front();
            if (!scripted) return std::nullopt;
        }
    }
    std::vector<std::string> paths;
    if (scripted) {
        size_t from = 0;
        while (from <= scripted->size()) {
            // find gives npos after the last newline, and min turns that into the end of the
            // string. For "a\nb\n" the pieces are a, b and an empty one that is skipped; from then
            // becomes 5, past the size of 4, and the loop ends.
            const size_t end = std::min(scripted->find('\n', from), scripted->size());
            if (end > from) paths.push_back(scripted->substr(from, end - from));
            from = end + 1;
        }
    } else {
        const QStringList chosen =
            QFileDialog::getOpenFileNames(owner, QString::fromStdString(request.title),
                                          QString::fromStdString(request.start), QString::fromStdString(request.filters));
        for (const QString &c : chosen) paths.push_back(c.toStdString());
    }
    // A cancelled dialog and a scripted answer with no path in it both end here, so a returned
    // list holds at least one path.
    if (paths.empty()) return std::nullopt;
    return paths;
}

void script_file_dialogs(std::vector<std::optional<std::string>> answers) {
    FileScript &s = file_script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = true;
    // Replaces answers left from an earlier script, and the records start empty as well.
    s.answers.assign(answers.begin(), answers.end());
    s.records.clear();
}

void end_file_dialog_script() {
    FileScript &s = file_script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = false;
    s.answers.clear();
    s.records.clear();
}

std::vector<FileDialogRequest> take_file_dialog_records() {
    FileScript &s = file_script();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<FileDialogRequest> out;
    // The swap empties the records while the script stays active with its remaining answers, so a
    // second call returns just the requests made since.
    out.swap(s.records);
    return out;
}

bool use_font_aliases(const std::string &path) {
    if (access(path.c_str(), R_OK) != 0) return false;
    // The final 0 keeps a value already in the environment, and the result is still true.
    // Fontconfig reads the variable when it loads its configuration, so this must run before fonts
    // are first used.
    setenv("FONTCONFIG_FILE", path.c_str(), 0);
    return true;
}

} // namespace tb::ui
