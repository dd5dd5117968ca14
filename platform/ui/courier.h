// Work handed from another thread to the UI thread.
//
// Windows live on the UI thread, so a thread that reads a form, checks a signature or reads
// a host's socket hands what the window must do to the UI thread's event loop. The work and
// everything it captured go through a queue under a mutex of this file; what crosses through
// Qt is only a call by name saying "the queue has work", so the hand-over is ordered in a
// way every checker sees (Qt's own queue lock is a futex the thread checker cannot see).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <QObject>

namespace tb::ui {

// A queue of work run, one item an event-loop pass, on the thread that owns the courier, in
// the order it was handed over. The owner keeps the courier alive while other threads may
// still hand it work (it joins or stops them first); work not yet run when the courier goes
// is dropped, and a thread waiting for such work is released.
class Courier : public QObject {
    Q_OBJECT
  public:
    explicit Courier(QObject *parent = nullptr);
    ~Courier() override;
    Courier(const Courier &) = delete;
    Courier &operator=(const Courier &) = delete;

    // Runs `work` on the courier's thread from its event loop; callable from any thread.
    // False (and `work` dropped) once the courier is going.
    bool post(std::function<void()> work);
    // Runs `work` there and waits until it has run. From another thread than the courier's
    // (which would wait for itself). False when it did not run: the courier went first.
    bool run_and_wait(std::function<void()> work);
    // How many items were handed over and have not started yet (any thread).
    size_t pending() const;

    struct State;

  private:
    // Runs the oldest item. Reached by name through Qt's queue, which then carries nothing
    // this system made (an event the program allocated would be read by every application
    // event filter on the UI thread).
    Q_INVOKABLE void run_one();

    friend bool run_on_ui(std::function<void()> work);
    // Queues `work` (with the flag a waiter reads, if any) and gives the queue's state.
    bool hand(std::function<void()> work, std::shared_ptr<bool> ran, std::shared_ptr<State> &state);

    std::shared_ptr<State> state_;
};

// The application's courier, on the application's thread from the first hand-over to the
// application's end. False (work dropped) when there is no application or it has ended.
bool post_to_ui(std::function<void()> work);
// Runs `work` on the application's thread and waits for it; on that thread itself, runs it
// at once. False when it did not run.
bool run_on_ui(std::function<void()> work);

} // namespace tb::ui
