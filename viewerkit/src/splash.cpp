// The start-up splash on the UI thread.
#include "viewerkit/splash.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/utf.h"
#include "tamberly/debuglog.h"

namespace tb::viewer {

// Shows a start-up window with two lines of text and a progress bar once the start-up has lasted
// kShowAfter, and removes it at the end. Callers on any thread change just the state under lock_;
// tick, on the UI thread, compares that state with the window and creates, fills, hides or deletes
// it. Ticks come from a timer set up by start and from progress and end when they run on the UI
// thread. The window is never touched under the lock.
struct Splash::Window : QWidget {
    Window() : QWidget(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint) {
        auto *l = new QVBoxLayout(this);
        first = new QLabel(this);
        second = new QLabel(this);
        bar = new QProgressBar(this);
        bar->setRange(0, 100);
        l->addWidget(first);
        l->addWidget(second);
        l->addWidget(bar);
    }
    QLabel *first;
    QLabel *second;
    QProgressBar *bar;
};

Splash &Splash::instance() {
    static auto *s = new Splash; // lives to the process's end: reports may come late
    return *s;
}

// The clock is called with lock_ held, so it must not call back into the splash.
void Splash::setClock(Clock clock) {
    std::lock_guard<std::mutex> g(lock_);
    clock_ = std::move(clock);
}

// A start while running changes nothing. Called off the UI thread it makes no timer.
void Splash::start() {
    ActualOnDebugStringf("CSplashDialog::Start");
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
    ending_ = shown_ = hidden_ = dirty_ = false;
    line1_ = "Initializing Tamberly(TM) API";
    line2_.clear();
    percent_ = 0;
    started_ = clock_ ? clock_() : std::chrono::steady_clock::now();
    if (qApp && QThread::currentThread() == qApp->thread() && !timer_) {
        timer_ = new QTimer(qApp);
        timer_->setInterval(kTickMs);
        QTimer *t = timer_;
        QObject::connect(t, &QTimer::timeout, t, [this, t] {
            tick();
            // The tick that handles the end clears running_, and the timer then removes itself;
            // deleteLater, since this runs inside its own signal.
            if (!running()) t->deleteLater();
        });
        t->start();
    }
}

// Marks the end and leaves the deletion to tick. The lock is released first, because tick takes
// the same mutex.
void Splash::end() {
    ActualOnDebugStringf("CSplashDialog::End");
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        ending_ = true;
    }
    if (qApp && QThread::currentThread() == qApp->thread()) tick();
}

bool Splash::isShown() const {
    std::lock_guard<std::mutex> g(lock_);
    return running_ && shown_;
}

// Sets a flag; the window itself goes at the next tick.
void Splash::hide() {
    std::lock_guard<std::mutex> g(lock_);
    hidden_ = true;
}

void Splash::unhide() {
    std::lock_guard<std::mutex> g(lock_);
    hidden_ = false;
}

// Kind 0 ends the splash, 1 sets the first line or, with flag 2, clears the second, and 2 sets the
// second line. A percent of -1 keeps the old value, others are clamped: 130 becomes 100. If flags
// 4 and 8 are both set, 8 wins, being tested last.
int Splash::progress(const std::string &text, int percent, int flags, int kind) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return 0;
        if (percent != -1) percent_ = std::clamp(percent, 0, 100);
        if (kind == 0) {
            ending_ = true;
        } else {
            if (kind == 1) {
                if (flags & 2) line2_.clear();
                else line1_ = text;
            } else if (kind == 2) {
                line2_ = text;
            }
            if (flags & 4) hidden_ = true;
            if (flags & 8) hidden_ = false;
            dirty_ = true;
        }
    }
    // On the UI thread, busy in the start-up: let the window keep up, for a bounded time.
    if (qApp && QThread::currentThread() == qApp->thread()) {
        tick();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kPumpMs);
    }
    return 0;
}

void Splash::tick() {
    // Only the UI thread ticks. Showing the window can run the event loop, whose timer ticks
    // again: that inner tick does nothing, and no window call is made under the lock, so a
    // start-up thread reporting progress meanwhile is never held up by the window.
    if (ticking_) return;
    ticking_ = true;
    std::unique_lock<std::mutex> g(lock_);
    Window *w = nullptr;
    enum class Do { Nothing, Delete, Hide, Show } what = Do::Nothing;
    std::string first, second;
    int percent = 0;
    if (running_) {
        const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
        // Ending goes before everything else. If the start-up was quicker than kShowAfter there is
        // no window yet, and deleting null does nothing.
        if (ending_) {
            running_ = false;
            shown_ = false;
            w = window_;
            window_ = nullptr;
            what = Do::Delete;
        } else if (hidden_ && shown_) {
            // window_ is kept, so after unhide the same window is shown again.
            shown_ = false;
            w = window_;
            what = Do::Hide;
        } else {
            if (!hidden_ && !shown_ && now - started_ >= kShowAfter) {
                if (!window_ && qApp) window_ = new Window;
                shown_ = true;
                // Forces a fill, since the texts may have changed while the window was out of
                // sight.
                dirty_ = true;
            }
            if (window_ && shown_ && dirty_) {
                // Cleared under the lock together with copying the texts: a report that comes
                // while the labels are being written sets it again and is drawn by the next tick.
                dirty_ = false;
                w = window_;
                first = line1_;
                second = line2_;
                percent = percent_;
                what = Do::Show;
            }
        }
    }
    g.unlock();
    switch (what) {
    case Do::Delete: delete w; break;
    case Do::Hide:
        if (w) w->hide();
        break;
    case Do::Show:
        w->first->setText(QString::fromStdString(first));
        w->second->setText(QString::fromStdString(second));
        w->bar->setValue(percent);
        w->show();
        w->raise();
        break;
    case Do::Nothing: break;
    }
    ticking_ = false;
}

std::string Splash::line1() const {
    std::lock_guard<std::mutex> g(lock_);
    return line1_;
}
std::string Splash::line2() const {
    std::lock_guard<std::mutex> g(lock_);
    return line2_;
}
int Splash::percent() const {
    std::lock_guard<std::mutex> g(lock_);
    return percent_;
}
bool Splash::running() const {
    std::lock_guard<std::mutex> g(lock_);
    return running_;
}

// A null text counts as empty, so with kind 1 and no flag it blanks the first line.
int32_t splash_progress_callback(const char16_t *text, int32_t percent, int32_t flags, int32_t kind) {
    const std::string t = text ? platform::utf16_to_utf8(std::u16string_view(text)) : std::string();
    return Splash::instance().progress(t, percent, flags, kind);
}

} // namespace tb::viewer
