// The URL agent's status window: one row per running request with a progress bar and a
// line of text, shown only when a request lasts longer than a delay, closing it stops the
// program; its about box; and the prompts for a user name and password.
//
// Plain C++ with no Qt in it: the agent's framework and URL module call this interface,
// and make_status_window() picks the implementation. With a display (DISPLAY or
// WAYLAND_DISPLAY set, or QT_QPA_PLATFORM naming Qt's offscreen or minimal platform) and
// Qt able to reach it, it is a Qt window;
// without one there is no window: rows go to the debug log and every prompt is
// "not answered".
//
// Everything is called on the agent's main thread.
#ifndef URLAGENT_STATUS_STATUS_WINDOW_H
#define URLAGENT_STATUS_STATUS_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tb::urlagent {

// Progress values are hundredths of a percent, 0 to 10000.
inline constexpr int kProgressUnknown = -2;    // a new row: not known yet (barber pole)
inline constexpr int kProgressUnchanged = -1;  // leave this value as it is
inline constexpr int kProgressFull = 10000;

// A password or other secret: owns its bytes on the heap and overwrites them with zeros
// (explicit_bzero) before they are freed, also when it is assigned over or moved from.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const char* c_str() const { return data_ ? data_ : ""; }  // NUL-terminated
    std::string_view view() const { return {c_str(), size_}; }
    void clear();  // wipes and frees

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// What the user gave in the prompt for a name and a password.
struct Credentials {
    std::string user;  // empty when the prompt asked for the password only or none was given
    Secret password;
    bool remember = false;  // the user agreed that the pair be kept once it has worked
};

enum class PromptAnswer {
    answered,      // a name or a password was given
    not_answered,  // both fields empty, cancelled, or no display to ask on
};

// What a prompt shows: the realm (the server's protection space) and the host it belongs
// to, so the user sees which server asks.
struct PromptRequest {
    std::string realm;
    std::string host;
    bool ask_user = true;  // true: name and password (dialog 200); false: password only (201)
};

// One request's row is named by its owner, the request's instance (any stable address).
using RowOwner = const void*;

class StatusWindow {
public:
    virtual ~StatusWindow() = default;

    // True when a real window exists (a display was found).
    virtual bool has_window() const = 0;

    // Adds the owner's row at the end (all three values unknown, no text), or resets an
    // existing row of that owner in place. Grows the window for the row and starts the
    // delayed show and the 500 ms animation when they are not running.
    virtual void add_row(RowOwner owner) = 0;

    // Updates the owner's row and repaints: text (nullopt leaves it), download, upload
    // and third progress values (kProgressUnchanged leaves a value; others are clamped to
    // 0..10000). Unknown owners are ignored; nullptr as owner only repaints.
    virtual void change(RowOwner owner, const std::optional<std::string_view>& text,
                        int download, int upload, int third = kProgressUnchanged) = 0;

    // Removes the owner's row; the later rows move up. With no row left the animation
    // stops, and a window that the delayed show restored is minimised again. Unless
    // `stopping`, the window is fitted to its remaining rows.
    virtual void remove_row(RowOwner owner, bool stopping = false) = 0;

    // Number of rows, and the values of the owner's row (for callers and tests).
    virtual std::size_t row_count() const = 0;
    struct RowState {
        std::string text;
        int download = kProgressUnknown;
        int upload = kProgressUnknown;
        int third = kProgressUnknown;
    };
    virtual std::optional<RowState> row(RowOwner owner) const = 0;

    // Seconds a request runs before the window shows itself (at least 1; 12 by default).
    virtual void set_show_delay_seconds(int seconds) = 0;
    // Program-wide show flag: while false the delayed show waits (another program's
    // authentication dialog is up).
    virtual void set_show_allowed(bool allowed) = 0;
    // Shows (restores) the window now, or minimises it.
    virtual void show_now() = 0;
    virtual void minimise() = 0;
    virtual bool is_shown() const = 0;  // visible and not minimised

    // The about box (dialog 165), modal, owned by the window.
    virtual void show_about() = 0;

    // Asks for a user name and password (dialog 200) or a password only (dialog 201),
    // modal, owned by the window, which comes to the front. Fills `out` only when
    // answered; a name longer than 254 bytes is cut there, as is the password.
    virtual PromptAnswer ask_credentials(const PromptRequest& request, Credentials& out) = 0;

    // Runs the window's pending events and timers (delayed show, animation); the agent's
    // loop calls it every turn. Does nothing without a window.
    virtual void process_events() = 0;
    // Milliseconds until the window next needs process_events() (a timer is due), or -1
    // when nothing is pending; the loop waits no longer than this.
    virtual int next_wake_ms() const = 0;
};

struct StatusWindowSetup {
    // Called when the user closes the window: the program starts stopping.
    std::function<void()> on_close;
    // Forces the no-window implementation even when a display exists.
    bool force_no_window = false;
};

// True when the environment names a display (DISPLAY, WAYLAND_DISPLAY, or QT_QPA_PLATFORM
// naming "offscreen" or "minimal").
bool display_available();

// The Qt window when a display is available (created minimised, titled from the viewer
// bundle), else the no-window implementation. Never null.
std::unique_ptr<StatusWindow> make_status_window(StatusWindowSetup setup);

}  // namespace tb::urlagent

#endif
