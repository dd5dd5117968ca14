// The outcome of a task's run (see task_outcome.h).
#include "tasks/task_outcome.h"

#include <utility>

namespace tb::viewer {
namespace {
std::shared_ptr<TaskOutcome> &innermost() {
    // Never deleted, so a scope ending during static destruction still finds the slot alive.
    static std::shared_ptr<TaskOutcome> *current = new std::shared_ptr<TaskOutcome>;
    return *current;
}
} // namespace

TaskOutcomeScope::TaskOutcomeScope(std::shared_ptr<TaskOutcome> outcome)
    : previous_(std::exchange(innermost(), std::move(outcome))) {}

// Scopes must end in reverse order of creation: with B opened inside A, ending B makes A's outcome
// current again.
TaskOutcomeScope::~TaskOutcomeScope() { innermost() = std::move(previous_); }

std::shared_ptr<TaskOutcome> TaskOutcomeScope::current() { return innermost(); }

} // namespace tb::viewer
