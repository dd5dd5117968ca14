// The start-up splash: a small window with two lines of progress text and a progress bar,
// shown only once start-up has lasted 9 seconds. It lives on the UI thread: a 100 ms
// timer applies what the progress reports set, and a report made on the UI thread while
// it is busy (inside the API's start-up) lets the event loop run for a bounded time so
// the window stays drawn. Texts, progress and flags share one lock, so reports may come
// from any thread. Time is a monotonic clock, injectable for tests.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace tb::viewer {

class Splash {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kShowAfter{9000};
    static constexpr int kTickMs = 100;
    static constexpr int kPumpMs = 20; // the longest event processing of one report

    static Splash &instance();

    void start();  // starts counting (a second start does nothing)
    void end();    // the window goes at the next tick, or at once without one
    bool isShown() const;
    void hide();   // hidden while a dialog must not be covered
    void unhide();
    // The progress callback's work: percent -1 keeps the bar; kind 1 sets line 1 (flags 2:
    // clears line 2 instead), kind 2 line 2, kind 0 ends; flags 4 hides, 8 unhides.
    int progress(const std::string &text, int percent, int flags, int kind);

    // One timer step (also run by the timer): shows, hides, refreshes or ends the window.
    void tick();
    void setClock(Clock clock);

    std::string line1() const;
    std::string line2() const;
    int percent() const;
    bool running() const;

  private:
    Splash() = default;
    struct Window;
    mutable std::mutex lock_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_{};
    bool running_ = false, ending_ = false, shown_ = false, hidden_ = false, dirty_ = false;
    std::string line1_, line2_;
    int percent_ = 0;
    Window *window_ = nullptr;
    bool ticking_ = false;   // the UI thread is inside tick(): showing a window runs events
    QPointer<QTimer> timer_; // the UI thread's 100 ms timer, one for every start
};

// The API's progress callback over the splash (wide text).
int32_t splash_progress_callback(const char16_t *text, int32_t percent, int32_t flags, int32_t kind);

} // namespace tb::viewer
