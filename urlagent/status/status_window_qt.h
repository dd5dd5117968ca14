// The status window with Qt over the window layer. Exposed beside the interface for the
// window's own tests: the widget draws the rows, and the prompt's fields are read apart
// from running the dialog.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <array>
#include <memory>
#include <string>

#include "platform/ui/dialog_builder.h"
#include "platform/ui/window.h"
#include "urlagent/status/status_model.h"
#include "urlagent/status/status_window.h"

namespace tb::urlagent {

// Ids of the viewer bundle that the window uses.
namespace status_ids {
inline constexpr uint32_t kTitle = 7241;         // the window's title
inline constexpr uint32_t kAboutMenuEntry = 7243; // the system menu's about entry
inline constexpr uint32_t kHeaderName = 7246;     // the header: name, then the version
inline constexpr uint32_t kHeaderNotices[] = {7247, 0 /* a blank */, 7248, 7249};
inline constexpr uint32_t kAboutName = 7244;      // the about text: name, then the version
inline constexpr uint32_t kAboutNotices[] = {7279, 7281, 7282};
inline constexpr uint32_t kAboutDialog = 165;
inline constexpr int kAboutText = 168;
inline constexpr int kAboutClose = 169;
inline constexpr uint32_t kUserPasswordDialog = 200;
inline constexpr uint32_t kPasswordDialog = 201;
inline constexpr int kUserField = 1000;
inline constexpr int kPasswordField = 1001;
inline constexpr int kRememberBox = 1002;  // "Remember this password" (dialog 200)
inline constexpr int32_t kLocGetUserAndPassword = 23492;
}  // namespace status_ids

// The version the header and the about text show, and the word size after it.
inline constexpr const char* kStatusVersion = "6.5.0 Build 25";
inline constexpr const char* kWordSize = " 64";

// The fifteen colours of the window (red, green, blue).
QColor status_colour(int entry);

// Draws one bar into the painter: `bar` is the 200 x 10 rectangle, `fill` the filled
// width (0..200; 0 shows the empty track) or -1 for the barber pole at `phase` (1..16).
void draw_status_bar(QPainter& painter, const QRect& bar, int fill, int phase);

// The longest name or password taken from a prompt, in bytes.
inline constexpr std::size_t kMaxCredentialBytes = 254;

// Reads a finished prompt: `result` is the dialog's end code (1 OK). The fields are
// emptied in the dialog and their copies wiped. Answered when a name or a password was
// given.
PromptAnswer read_credentials(ui::DescribedDialog& dialog, int result, bool ask_user, Credentials& out);

// The text the prompt's first static text shows: the realm with the asking host beside it.
std::string prompt_title(const PromptRequest& request);

class StatusWidget : public ui::Window {
public:
    StatusWidget(StatusRows& rows, std::function<void()> on_close);
    ~StatusWidget() override;

    // The bar of row i in widget coordinates, with the current header height.
    QRect bar_rect(std::size_t i) const;
    int header_height() const { return header_height_; }
    int phase() const { return phase_; }
    void set_phase(int phase) { phase_ = phase; }
    void advance_phase() { phase_ = phase_ % kAnimationPhases + 1; }
    // Fits the window to its rows (the size rule) on `desktop`.
    void fit(bool grow_only);
    void set_desktop(const std::optional<Rect>& desktop) { desktop_ = desktop; }
    Rect desktop() const;
    bool size_fitted() const { return size_fitted_; }
    void set_size_fitted(bool fitted) { size_fitted_ = fitted; }
    // Texts from the bundle, fetched once.
    const std::string& header_text() const { return header_; }

    std::function<void(int)> on_timer;  // the owner's timers

protected:
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void onTimer(int id) override;

private:
    void paint_rows(QPainter& p, int top);
    StatusRows& rows_;
    std::function<void()> on_close_;
    std::string header_;
    int header_height_ = kUnpaintedHeaderHeight;
    int line_height_ = 0;      // one text line, measured at the first paint
    int two_lines_height_ = 0; // two lines
    int phase_ = 1;
    bool size_fitted_ = true;
    std::optional<Rect> desktop_;
};

// The Qt status window (the factory makes it when a display exists).
std::unique_ptr<StatusWindow> make_qt_status_window(StatusWindowSetup setup);
// The widget of a Qt status window (null for others), for tests.
StatusWidget* status_widget_of(StatusWindow& window);

}  // namespace tb::urlagent
