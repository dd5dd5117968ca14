// Work handed from another thread to the UI thread (see courier.h).
#include "platform/ui/courier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tb::ui {

struct Courier::State {
    struct Item {
        std::function<void()> work;
        std::shared_ptr<bool> ran; // a waiter's, under the lock
    };
    std::mutex lock;
    std::condition_variable ended;
    std::deque<Item> queue;
    bool closing = false;
};

Courier::Courier(QObject *parent) : QObject(parent), state_(std::make_shared<State>()) {}

Courier::~Courier() {
    std::deque<State::Item> dropped;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->closing = true;
        dropped.swap(state_->queue);
    }
    state_->ended.notify_all();
}

bool Courier::hand(std::function<void()> work, std::shared_ptr<bool> ran, std::shared_ptr<State> &state) {
    state = state_;
    std::lock_guard<std::mutex> g(state->lock);
    if (state->closing) return false;
    state->queue.push_back({std::move(work), std::move(ran)});
    // One call per item, queued under the lock: the destructor cannot pass between.
    QMetaObject::invokeMethod(this, "run_one", Qt::QueuedConnection);
    return true;
}

bool Courier::post(std::function<void()> work) {
    std::shared_ptr<State> state;
    return hand(std::move(work), nullptr, state);
}

namespace {

bool wait_until_ran(const std::shared_ptr<Courier::State> &state, const std::shared_ptr<bool> &ran) {
    std::unique_lock<std::mutex> g(state->lock);
    state->ended.wait(g, [&] { return *ran || state->closing; });
    return *ran;
}

} // namespace

bool Courier::run_and_wait(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    auto ran = std::make_shared<bool>(false);
    std::shared_ptr<State> state;
    if (!hand(std::move(work), ran, state)) return false;
    return wait_until_ran(state, ran);
}

size_t Courier::pending() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->queue.size();
}

void Courier::run_one() {
    // The state outlives the courier: the work may be what deletes it.
    const std::shared_ptr<State> state = state_;
    State::Item item;
    {
        std::lock_guard<std::mutex> g(state->lock);
        if (state->queue.empty()) return;
        item = std::move(state->queue.front());
        state->queue.pop_front();
    }
    // Run outside the lock: the work may hand over more, or run a modal loop whose passes
    // run the items behind it.
    item.work();
    if (item.ran) {
        {
            std::lock_guard<std::mutex> g(state->lock);
            *item.ran = true;
        }
        state->ended.notify_all();
    }
}

namespace {

std::mutex g_appLock;
Courier *g_app = nullptr; // under g_appLock

// Made on the application's thread as the application starts, so that the threads started
// after it find it made (the order of its making is that of g_appLock).
Courier *application_courier_locked() {
    if (g_app) return g_app;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown()) return nullptr;
    auto *courier = new Courier;
    if (courier->thread() != app->thread()) courier->moveToThread(app->thread());
    QObject::connect(
        app, &QObject::destroyed, app,
        [courier] {
            {
                std::lock_guard<std::mutex> g(g_appLock);
                if (g_app == courier) g_app = nullptr;
            }
            delete courier;
        },
        Qt::DirectConnection);
    g_app = courier;
    return courier;
}

void make_application_courier() {
    std::lock_guard<std::mutex> g(g_appLock);
    (void)application_courier_locked();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(make_application_courier)

bool post_to_ui(std::function<void()> work) {
    std::lock_guard<std::mutex> g(g_appLock);
    Courier *courier = application_courier_locked();
    return courier && courier->post(std::move(work));
}

bool run_on_ui(std::function<void()> work) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    std::unique_lock<std::mutex> g(g_appLock);
    Courier *courier = application_courier_locked();
    if (!courier) return false;
    // The wait itself is outside the application's lock: the work may hand over more, and
    // the application's end must be able to drop the courier meanwhile.
    auto ran = std::make_shared<bool>(false);
    std::shared_ptr<Courier::State> state;
    if (!courier->hand(std::move(work), ran, state)) return false;
    g.unlock();
    return wait_until_ran(state, ran);
}

} // namespace tb::ui
