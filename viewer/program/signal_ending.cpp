// The signals that end the viewer: a handler that only writes a byte, read on the UI thread.
#include "signal_ending.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <iterator>

#include "embedded_session.h"
#include "viewerkit/messages.h"

namespace tb::viewer {

namespace {

// The signals that end the run, in the order of SignalEnding::former_.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT};
static_assert(std::size(kEndingSignals) == 2);

// The socket pair's end the handler writes to; -1 while no SignalEnding has the signals.
// A lock-free atomic, so the handler may read it.
std::atomic<int> g_signalWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// How often the ending is repeated after a signal, for loops that start after it was taken.
constexpr int kEndAgainMs = 20;

void on_signal(int) {
    const int saved = errno;
    if (const int fd = g_signalWrite.load(std::memory_order_relaxed); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1); // non-blocking: a full pair drops it
    }
    errno = saved;
}

} // namespace

SignalEnding::SignalEnding() {
    if (g_signalWrite.load() >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair_) != 0) {
        pair_[0] = pair_[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pair_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { take_signals(); });
    g_signalWrite.store(pair_[1]);
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &sa, &former_[i]);
    installed_ = true;
}

SignalEnding::~SignalEnding() {
    if (installed_) {
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &former_[i], nullptr);
        g_signalWrite.store(-1);
    }
    again_.reset();
    notifier_.reset();
    for (int fd : pair_)
        if (fd >= 0) ::close(fd);
}

void SignalEnding::take_signals() {
    char bytes[64];
    while (::read(pair_[0], bytes, sizeof bytes) > 0) {
    }
    // The run ends: a report that its ending brings about (a signing dialog ended under the
    // ceremony, a wait cut short) reaches nobody. No error form is started for it, which
    // would outlive the viewer.
    set_error_form_launcher([] { return true; });
    end_embedded_session();
    if (again_) return;
    again_ = std::make_unique<QTimer>();
    again_->setInterval(kEndAgainMs);
    QObject::connect(again_.get(), &QTimer::timeout, again_.get(), [] {
        if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
    });
    // The main loop's end is what the signal asks for: the shutdown after it runs no more
    // endings.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, again_.get(),
                     [timer = again_.get()] { timer->stop(); });
    again_->start();
}

} // namespace tb::viewer
