// Timed actions (see action_items.h).
#include "items/action_items.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "formNodeP.h"
#include "items/node_access.h"
#include "viewerkit/messages.h"

namespace tb::viewer {

std::time_t saturating_due(std::time_t start, int64_t delay) {
    using L = std::numeric_limits<std::time_t>;
    std::time_t due = 0;
    if (__builtin_add_overflow(start, delay, &due)) return delay > 0 ? L::max() : L::min();
    return due;
}

void apply_delay_option(DelayReading &r, const std::vector<std::string> &args) {
    if (args.size() < 2) return;
    if (args[0] == "repeat") r.repeat = true;
    else if (args[0] == "once") r.repeat = false;
    if (is_whole_number(args[1])) r.delay = whole_number(args[1], -1, INT64_MAX);
    if (r.delay < 0 && r.repeat) {
        r.delay = 0;
        r.repeat = false;
    }
}

void ActionItem::read_delay() { apply_delay_option(reading_, argument_literals(option_node(node_, "delay"))); }

bool ActionItem::is_active() {
    if (!option_valid(item_type::kAction, "active")) return true;
    return reference_literal(node_, "active") != "off";
}

int32_t ActionItem::run() {
    if (!host_) return 0;
    return host_->run_task(node_, item_task_type(node_, default_task_type(node_)));
}

void ActionList::add(std::unique_ptr<TimedAction> action, bool suppress) {
    action->read_delay();
    action->wasActive = action->is_active();
    if (action->delay() == -1 && action->wasActive && !suppress) state_ = kEarlyPending;
    actions_.push_back(std::move(action));
}

void ActionList::build(VQSObject page, PageHost *host, bool suppress) {
    std::vector<VQSObject> children = node_children(page);
    std::size_t first = !children.empty() && node_type(children[0]) == item_type::kGlobal ? 1 : 0;
    for (std::size_t i = first; i < children.size(); ++i)
        if (node_type(children[i]) == item_type::kAction) add(std::make_unique<ActionItem>(children[i], host), suppress);
}

bool ActionList::fire(std::time_t now, const std::function<void(int32_t)> &closeRequest) {
    if (state_ == kReset || state_ == kEarlyPending) {
        const bool early = state_ == kEarlyPending;
        for (auto &a : actions_) {
            a->read_delay();
            if (early) a->start = a->delay() == -1 ? now : 0;
            else a->start = a->delay() < 0 ? 0 : now;
        }
        state_ = early ? kEarlyArmed : kArmed;
    }
    TimedAction *chosen = nullptr;
    std::time_t chosenDue = 0;
    bool armed = false;
    for (auto &a : actions_) {
        a->read_delay();
        const bool active = a->is_active();
        // Switched back on: the delay counts again from now.
        if (active && !a->wasActive) a->start = now;
        a->wasActive = active;
        // A repeating action whose last run failed, however late the failure came, runs
        // no more.
        if (a->last && a->last->failed && a->repeats()) a->stopped = true;
        if (!active || a->stopped) continue;
        const bool eligible = state_ == kEarlyArmed ? a->delay() == -1 : a->delay() >= 0;
        if (!eligible || a->start <= 0) continue;
        armed = true;
        // Each run waits for the one before: its requests are answered first.
        const bool before = a->last && !a->last->finished();
        const std::time_t due = saturating_due(a->start, a->delay());
        if (!before && due <= now && (!chosen || due < chosenDue)) {
            chosen = a.get();
            chosenDue = due;
        }
    }
    if (!chosen) return !armed;
    const bool repeats = chosen->repeats();
    chosen->start = repeats ? now : 0;
    // A task that failed once fails again a second later (a form that cannot do what its
    // action asks, a server that is down): its failure is not shown again and again, nor
    // an error form started at every repeat, whichever way it is shown: by the task at once
    // (a report) or by what its requests bring back later. (The task may delete its node,
    // and the action with it: the outcome outlives both.)
    auto outcome = std::make_shared<TaskOutcome>();
    chosen->last = outcome;
    const uint64_t reported = error_reports_shown();
    int32_t result = 0;
    {
        const TaskOutcomeScope scope(outcome);
        result = chosen->run();
    }
    if (error_reports_shown() != reported) outcome->failed = true;
    if (repeats && outcome->failed)
        for (auto &a : actions_)
            if (a.get() == chosen) a->stopped = true;
    if (result > 0 && closeRequest) closeRequest(result);
    return false;
}

void ActionList::forget(VQSObject node) {
    std::erase_if(actions_, [node](const std::unique_ptr<TimedAction> &a) {
        auto *item = dynamic_cast<ActionItem *>(a.get());
        return item && item->node() == node;
    });
}

} // namespace tb::viewer
