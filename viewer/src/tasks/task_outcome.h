// What became of one run of a task that may finish later than its call: the requests it
// handed to the URL agent that are still out, and whether it failed, whichever way the
// failure came (a report the task showed itself, the agent's answer, a request that could
// not go). A timed action keeps the outcome of its last run: it does not run again while
// that run's requests are out, and a repeating action whose run failed runs no more, so a
// failure is shown once however it is shown.
#pragma once

#include <memory>

namespace tb::viewer {

struct TaskOutcome {
    int pending = 0;     // requests queued by the run and not yet answered or dropped
    bool failed = false; // the run, or one of its requests, failed
    bool finished() const { return pending <= 0; }
};

// While one lives, what the request queue enters belongs to its outcome (the run of an
// action's task). Made and ended on the UI thread; they nest.
class TaskOutcomeScope {
  public:
    explicit TaskOutcomeScope(std::shared_ptr<TaskOutcome> outcome);
    ~TaskOutcomeScope();
    TaskOutcomeScope(const TaskOutcomeScope &) = delete;
    TaskOutcomeScope &operator=(const TaskOutcomeScope &) = delete;

    // The outcome of the innermost scope, or null outside every scope.
    static std::shared_ptr<TaskOutcome> current();

  private:
    std::shared_ptr<TaskOutcome> previous_;
};

} // namespace tb::viewer
