// Timed actions: an `action` item runs its task by itself after its `delay` (in whole
// seconds), once or repeatedly, while its page is shown; an action whose delay is -1 runs
// before the ordinary ones. The page's list of actions runs at most one due action per
// tick of the page timer, the one due first (the first in page order on a tie).
//
// Times are 64-bit seconds since the epoch and due times are added with saturation, so a
// large delay never wraps into the past and the list keeps working after 2038.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "items/activated_event.h"
#include "items/items.h"
#include "tasks/task_outcome.h"

namespace tb::viewer {

// start + delay, saturated at the ends of the 64-bit range.
std::time_t saturating_due(std::time_t start, int64_t delay);

// What the list needs of a timed action (the action item; tests use fakes).
class TimedAction {
  public:
    virtual ~TimedAction() = default;
    // Re-reads `delay`: its seconds (never below -1) and whether it repeats.
    virtual void read_delay() {}
    virtual int64_t delay() const = 0;
    virtual bool repeats() const = 0;
    virtual bool is_active() = 0;
    // Runs the task: a result above 0 asks the document to close with it.
    virtual int32_t run() = 0;
    // 0 when not armed.
    std::time_t start = 0;
    // Whether the action was active at the last tick (a switch back on restarts its delay).
    bool wasActive = true;
    // A repeating action whose task failed runs no more while its page is shown: the
    // failure is shown once, not again at every repeat.
    bool stopped = false;
    // What became of its last run: until the requests that run queued are answered the
    // action does not run again, and a failure found later (the URL agent's answer) stops
    // a repeating action as one shown at once does.
    std::shared_ptr<TaskOutcome> last;
};

// The `delay` option's words and number as the action reads them: "repeat" sets repeating,
// "once" clears it, other words leave it; a numeric second entry gives the delay (below -1
// becomes -1; beyond the 64-bit range saturates); a negative repeating delay becomes 0
// once. Values not given keep what was read before.
struct DelayReading {
    int64_t delay = 0;
    bool repeat = false;
};
void apply_delay_option(DelayReading &reading, const std::vector<std::string> &arguments);

class ActionItem : public Item, public TimedAction {
  public:
    // The action of a node; its task runs through the host (null: nothing runs).
    ActionItem(VQSObject node, PageHost *host) : Item(node), event_(this, host), host_(host) {}
    void read_delay() override;
    int64_t delay() const override { return reading_.delay; }
    bool repeats() const override { return reading_.repeat; }
    // Active unless `active` is valid for actions and reads "off" (read on every call).
    bool is_active() override;
    int32_t run() override;
    ActivatedEvent &event() { return event_; }

  private:
    DelayReading reading_;
    ActivatedEvent event_;
    PageHost *host_;
};

class ActionList {
  public:
    // Firing states: 0 built or reset, 1 a delay -1 action waits, 2 delay -1 actions armed,
    // 4 ordinary actions armed.
    enum State : int32_t { kReset = 0, kEarlyPending = 1, kEarlyArmed = 2, kArmed = 4 };

    // The actions of a page in page order (the page's `global` item skipped); with a delay
    // -1 action that is active and not suppressed the state becomes 1.
    void build(VQSObject pageNode, PageHost *host, bool suppress);
    // Adds an action at the end (tests add fakes); state 1 when it waits before the page.
    void add(std::unique_ptr<TimedAction> action, bool suppress = false);
    // Arms when the state is 0 or 1, then runs at most one due action through `run`
    // (its result above 0 goes to `closeRequest`); a repeating action whose run failed
    // (an error shown while it ran, or a request of it failed later) is stopped, and one
    // whose last run still has requests out waits for them. True when no action of the
    // current phase is armed any more.
    bool fire(std::time_t now, const std::function<void(int32_t)> &closeRequest = {});
    // The delay -1 actions have run: the ordinary ones are armed at the next tick.
    void reset() { state_ = kReset; }
    State state() const { return state_; }
    // A node going away takes its action with it.
    void forget(VQSObject node);
    std::size_t size() const { return actions_.size(); }
    TimedAction *at(std::size_t i) const { return actions_[i].get(); }

  private:
    std::vector<std::unique_ptr<TimedAction>> actions_;
    State state_ = kReset;
};

} // namespace tb::viewer
