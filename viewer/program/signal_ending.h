// SIGTERM and SIGINT end the viewer's run: its event loop ends without asking its windows.
#pragma once

#include <signal.h>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace tb::viewer {

// While it lives, SIGTERM and SIGINT end the event loop, so the preferences are written and
// the channel closes as after a quit from the window. Not quit(): that first asks every
// shown window to close, and a window inside a host's window refuses, as a window with
// unsaved changes does while its save question waits for an answer that a signal's sender
// cannot give; either way the viewer would outlive the signal. The loop ends as an embedded
// session ends (end_embedded_session()). The handler only writes a byte to a socket pair,
// which a socket notifier reads on the UI thread. A signal taken where no loop runs (events
// run by start-up before the main loop, as the splash does) would end nothing, so from the
// first signal on, every loop that runs is ended (a timer repeats the ending) until the
// main loop has ended. One lives at a time (a second installs nothing); the former handlers come back
// when it goes.
class SignalEnding {
  public:
    SignalEnding();
    ~SignalEnding();
    SignalEnding(const SignalEnding &) = delete;
    SignalEnding &operator=(const SignalEnding &) = delete;

    // False when the signals were not taken (no socket pair, or another one lives).
    bool installed() const { return installed_; }

  private:
    // SIGTERM and SIGINT.
    static constexpr int kSignalCount = 2;

    void take_signals();

    bool installed_ = false;
    int pair_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> again_; // made at the first signal
    struct sigaction former_[kSignalCount] = {};
};

} // namespace tb::viewer
