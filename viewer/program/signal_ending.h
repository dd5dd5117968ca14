// SIGTERM and SIGINT end the viewer's run as a quit from the window does, and an embedded
// viewer's session as the host's Close does.
#pragma once

#include <signal.h>

#include <memory>

class QSocketNotifier;

namespace tb::viewer {

// While it lives, SIGTERM and SIGINT end the event loop, so the preferences are written and
// the channel closes as after a quit from the window. A plain viewer quits; an embedded one
// ends its session through end_embedded_session(), since a quit asks its window to close
// and a window inside the host's refuses. The handler only writes a byte to a socket pair,
// which a socket notifier reads on the UI thread. One lives at a time (a second installs
// nothing); the former handlers come back when it goes.
class SignalEnding {
  public:
    explicit SignalEnding(bool embedded);
    ~SignalEnding();
    SignalEnding(const SignalEnding &) = delete;
    SignalEnding &operator=(const SignalEnding &) = delete;

    // False when the signals were not taken (no socket pair, or another one lives).
    bool installed() const { return installed_; }

  private:
    // SIGTERM and SIGINT.
    static constexpr int kSignalCount = 2;

    void take_signals();

    bool embedded_;
    bool installed_ = false;
    int pair_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction former_[kSignalCount] = {};
};

} // namespace tb::viewer
