// The viewer's option dialogs: the implementation of "com.Tamberly.UI.OptionDialogs"
// that a program registers with the UI manager at start-up, so that every module's
// question in the process is a Qt dialog (a title, an icon, the message in a read-only
// box that grows with the text up to a limit, and up to ten buttons).
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

inline constexpr const char16_t *kViewerOptionDialogsClass = u"com.Tamberly.UI.ViewerOptionDialogs";

// Icon styles of a question.
namespace icon {
inline constexpr uint32_t kError = 512, kLeftText = 2048, kInformation = 1024, kQuestion = 4096, kWarning = 8192;
}
// Dialog types with fixed buttons; any other type shows the caller's labels.
namespace kind {
inline constexpr uint32_t kYesNoCancel = 1, kYesNo = 2, kOkCancel = 4, kOk = 16;
}
inline constexpr int kMaxButtons = 10;
// Control ids: the icon, the message, and the buttons from 10 up.
inline constexpr int kIconControl = 1004, kMessageControl = 1008, kFirstButtonControl = 10;

struct OptionButton {
    std::string label;
    int32_t value = 0;
    bool isDefault = false;
};

// The buttons of a type: the fixed sets, or the caller's labels valued by position with
// the one equal to `defaultLabel` as default.
std::vector<OptionButton> option_buttons(uint32_t type, const std::vector<std::string> &labels,
                                         const std::string &defaultLabel);

// The dialog. `built()` is false when the buttons could not be made (more than ten, or no
// room); such a dialog must not be shown.
class OptionDialog : public QDialog {
  public:
    OptionDialog(const std::string &title, const std::string &message, uint32_t iconStyle,
                 std::vector<OptionButton> buttons, QWidget *owner);
    bool built() const { return built_; }
    // The scale: the logical DPI over 96.
    double scale() const { return scale_; }
    QRect messageBox() const;
    bool messageScrolls() const;

  protected:
    void reject() override { done(2); }

  private:
    bool built_ = false;
    double scale_ = 1.0;
};

// Shows a question as the interface's method does: the dialog over the owner the
// program names, splash and visible progress hidden meanwhile. Answers the pressed
// button's value, or -1 when the dialog cannot be built.
int32_t ask_option(const std::string &title, const std::string &message, uint32_t type, uint32_t iconStyle,
                   const std::vector<std::string> &labels, const std::string &defaultLabel);

// The owner window of questions (the active page view, else the container's window);
// none: the dialogs have no owner.
void set_option_dialog_owner(std::function<QWidget *()> owner);
// What is hidden while a question is up (the splash): called with true before and false after.
void set_option_dialog_cover(std::function<void(bool hide)> cover);

// Registers the class and hands one object of it to the UI manager. Once it succeeded,
// later calls do nothing; a failure registers an error and answers -1, and the next call
// tries again.
int32_t register_viewer_option_dialogs();

} // namespace tb::viewer
