// What the desktop tells a program: screen metrics, system colours, the logical DPI,
// cursors, the clipboard and the file dialogs. Under test the metrics, colours and DPI
// are pinned (pin_desktop_values, or TAMBERLY_UI_PINNED=1 in the environment), so a
// window measures the same on every machine.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tb::ui {

enum class Metric {
    screenWidth,       // the primary screen's available width
    screenHeight,      // and height
    verticalScrollWidth,
    horizontalScrollHeight,
    captionHeight,
    menuHeight,
    borderWidth,
    borderHeight,
    iconWidth,
    iconHeight,
};
int system_metric(Metric m);

// Colours of the desktop's palette, as 0x00BBGGRR colour references.
enum class SystemColour {
    window,
    windowText,
    buttonFace,
    buttonText,
    highlight,
    highlightText,
    grayText,
    toolTip,
    toolTipText,
};
uint32_t system_colour(SystemColour c);

// Pinned values: a 1024 x 768 screen, 96 dots per inch, fixed metrics and the classic
// palette (white window, black text, grey buttons, navy highlight).
void pin_desktop_values(bool pinned);
bool desktop_values_pinned();

// The logical dots per inch of the screen (horizontal). An injected value (> 0) wins
// over the screen's; 0 takes the screen's again. Pinned values give 96 unless injected.
int logical_dpi();
void inject_dpi(int dpi);

// Cursors by what they say.
enum class Cursor { arrow, wait, ibeam, cross, hand, sizeAll, forbidden, busy };
// Sets the application's cursor until restored; nested sets stack.
void set_cursor(Cursor c);
void restore_cursor();
// The wait cursor for the life of the object.
class WaitCursor {
  public:
    WaitCursor() { set_cursor(Cursor::wait); }
    ~WaitCursor() { restore_cursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The clipboard's text (UTF-8); setting answers false without an application.
bool set_clipboard_text(const std::string &text);
std::string clipboard_text();

// A file dialog: open or save, its title, start folder or file, and filters in Qt's form
// ("Forms (*.xfdl *.xfd *.frm);;All files (*)"). The chosen path, or nothing when cancelled.
struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string start;
    std::string filters;
};
std::optional<std::string> file_dialog(QWidget *owner, const FileDialogRequest &request);

// An open dialog that lets the user choose several existing files: the chosen paths in
// the dialog's order, or nothing when cancelled. Scripted answers give the paths one a
// line.
std::optional<std::vector<std::string>> files_dialog(QWidget *owner, const FileDialogRequest &request);

// Scripted file dialogs: the next dialogs answer these in order (nothing = cancelled);
// headless without a script a file dialog is cancelled. The requests are recorded.
void script_file_dialogs(std::vector<std::optional<std::string>> answers);
void end_file_dialog_script();
std::vector<FileDialogRequest> take_file_dialog_records();

// The fontconfig file that maps the faces forms name to the fonts installed here; set as
// FONTCONFIG_FILE when the environment names none. Must run before the QApplication is
// made. False when the file does not exist.
bool use_font_aliases(const std::string &path);

} // namespace tb::ui
