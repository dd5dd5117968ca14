// Timed actions: the timing rules with an injected clock and fake actions, the delay
// option as actions read it, 64-bit due times, and the actions of a fixture page run
// through the page view's task road.
#include <gtest/gtest.h>

#include <QApplication>

#include <climits>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/action_items.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_actions"));

constexpr std::time_t T = 1000;
constexpr std::time_t kAfter2038 = std::time_t{INT32_MAX} + 100;
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() - 10;

// A fake action: its delay option's words, when it is active, and the ticks it ran at.
struct Fake : TimedAction {
    DelayReading reading;
    std::vector<std::string> option;
    std::function<bool(std::time_t)> activeAt;
    const std::time_t *clock;
    std::vector<std::time_t> *ran;
    Fake(std::vector<std::string> delayOption, std::function<bool(std::time_t)> active, const std::time_t *now,
         std::vector<std::time_t> *log)
        : option(std::move(delayOption)), activeAt(std::move(active)), clock(now), ran(log) {}
    void read_delay() override { apply_delay_option(reading, option); }
    int64_t delay() const override { return reading.delay; }
    bool repeats() const override { return reading.repeat; }
    bool is_active() override { return !activeAt || activeAt(*clock); }
    int32_t run() override {
        ran->push_back(*clock);
        return 0;
    }
};

struct FakeSpec {
    std::vector<std::string> delay;
    std::function<bool(std::time_t)> active;
};

// Ticks from `start` for `ticks` seconds as the page view runs them (the delay -1 actions
// first; once they are done the ordinary ones are armed at the next tick). The ticks each
// action ran at.
std::vector<std::vector<std::time_t>> simulate(const std::vector<FakeSpec> &specs, std::time_t start, int ticks) {
    std::time_t now = start;
    std::vector<std::vector<std::time_t>> ran(specs.size());
    ActionList list;
    for (size_t i = 0; i < specs.size(); ++i)
        list.add(std::make_unique<Fake>(specs[i].delay, specs[i].active, &now, &ran[i]));
    for (int i = 0; i < ticks; ++i, ++now) {
        const bool early = list.state() == ActionList::kEarlyPending || list.state() == ActionList::kEarlyArmed;
        if (list.fire(now) && early) list.reset();
    }
    return ran;
}

using Ran = std::vector<std::vector<std::time_t>>;

TEST(Actions, TimingWithAnInjectedClock) {
    auto offUntil = [](std::time_t t) { return [t](std::time_t now) { return now >= t; }; };
    struct Case {
        const char *what;
        std::vector<FakeSpec> actions;
        std::time_t start;
        Ran expected;
    };
    const Case cases[] = {
        {"once 5 runs five seconds after the page and never again", {{{"once", "5"}, {}}}, T, {{T + 5}}},
        {"repeat 3 runs every three seconds", {{{"repeat", "3"}, {}}}, T, {{T + 3, T + 6, T + 9}}},
        {"repeat -1 is once 0", {{{"repeat", "-1"}, {}}}, T, {{T}}},
        {"once 0 runs at the first tick", {{{"once", "0"}, {}}}, T, {{T}}},
        {"-5 is -1: it runs before the others", {{{"once", "0"}, {}}, {{"once", "-5"}, {}}}, T, {{T + 2}, {T}}},
        {"two once 0 run on two ticks in list order", {{{"once", "0"}, {}}, {{"once", "0"}, {}}}, T, {{T}, {T + 1}}},
        {"inactive, then active again: the delay counts from then", {{{"once", "2"}, offUntil(T + 5)}}, T, {{T + 7}}},
        {"never active", {{{"once", "0"}, [](std::time_t) { return false; }}}, T, {{}}},
        {"a delay near the 64-bit end never comes", {{{"once", std::to_string(kHuge)}, {}}}, T, {{}}},
        {"a delay past the 32-bit range does not wrap", {{{"once", "4294967296"}, {}}}, T, {{}}},
        {"after 2038 the clock still counts", {{{"once", "5"}, {}}, {{"repeat", "4"}, {}}}, kAfter2038,
         {{kAfter2038 + 5}, {kAfter2038 + 4, kAfter2038 + 8}}},
        {"the smallest due time goes first", {{{"once", "6"}, {}}, {{"once", "4"}, {}}}, T, {{T + 6}, {T + 4}}},
        {"without a delay option: once 0", {{{}, {}}}, T, {{T}}},
    };
    for (const Case &c : cases) EXPECT_EQ(simulate(c.actions, c.start, 12), c.expected) << c.what;
}

TEST(Actions, DueTimesSaturate) {
    constexpr std::time_t kMax = std::numeric_limits<std::time_t>::max(), kMin = std::numeric_limits<std::time_t>::min();
    struct Case {
        std::time_t start;
        int64_t delay;
        std::time_t due;
    };
    const Case cases[] = {{T, 5, T + 5},
                          {kAfter2038, 10, kAfter2038 + 10},
                          {T, kHuge, kMax},
                          {kMax - 1, 5, kMax},
                          {kMin + 1, -5, kMin},
                          {T, -1, T - 1}};
    for (const Case &c : cases) EXPECT_EQ(saturating_due(c.start, c.delay), c.due) << c.start << "+" << c.delay;
}

TEST(Actions, DelayOptionAsActionsReadIt) {
    struct Case {
        DelayReading before;
        std::vector<std::string> option;
        int64_t delay;
        bool repeat;
    };
    const Case cases[] = {
        {{}, {"once", "5"}, 5, false},
        {{}, {"repeat", "3"}, 3, true},
        {{}, {"repeat", "-1"}, 0, false},          // repeating never runs before the page
        {{}, {"once", "-5"}, -1, false},
        {{7, true}, {"sometimes", "4"}, 4, true},  // another word keeps repeating
        {{7, false}, {"once", "soon"}, 7, false},  // no number keeps the delay
        {{7, false}, {"once"}, 7, false},          // no second entry changes nothing
        {{}, {"once", "99999999999999999999999"}, std::numeric_limits<int64_t>::max(), false},
    };
    for (const Case &c : cases) {
        DelayReading r = c.before;
        apply_delay_option(r, c.option);
        EXPECT_EQ(r.delay, c.delay) << c.option.size();
        EXPECT_EQ(r.repeat, c.repeat) << c.option.size();
    }
}

struct TaskCall {
    std::string item;
    int32_t type;
    std::time_t at;
    bool operator==(const TaskCall &) const = default;
};

TEST(Actions, AFixturePagesActionsRunThroughTheTaskRoad) {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/actions.xfdl").c_str(), 0x300000);
    ASSERT_TRUE(form);
    std::time_t now = 0;
    std::vector<TaskCall> calls;
    {
        PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.runTask = [&](VQSObject node, int32_t type) {
            calls.push_back({node_name(node), type, now});
            return 0;
        };
        PageViewWidget view(nullptr, ctx);
        // The delay -1 action holds the page back: nothing is built before it ran.
        EXPECT_FALSE(view.build_page("PAGE1"));
        EXPECT_FALSE(view.page_built());
        ASSERT_TRUE(view.actions());
        ASSERT_EQ(view.actions()->size(), 3u);
        struct Read {
            int64_t delay;
            bool repeat;
        };
        const Read reads[] = {{-1, false}, {5, false}, {3, true}};
        for (size_t i = 0; i < 3; ++i) {
            view.actions()->at(i)->read_delay();
            EXPECT_EQ(view.actions()->at(i)->delay(), reads[i].delay) << i;
            EXPECT_EQ(view.actions()->at(i)->repeats(), reads[i].repeat) << i;
        }
        EXPECT_EQ(view.actions()->state(), ActionList::kEarlyPending);
        for (now = T; now < T + 12; ++now) {
            view.run_timed_actions(now);
            // The tick after the delay -1 action's builds the page.
            EXPECT_EQ(view.page_built(), now > T) << now - T;
        }
    }
    ZFLDestroy(form);
    // The delay -1 action first, then (armed two ticks later) the five-second one; the
    // switched-off one never.
    EXPECT_EQ(calls, (std::vector<TaskCall>{{"EARLY", 16, T}, {"FIVE", 9, T + 7}}));
}

// With the event loop free, a page's delay -1 actions run before the page is shown: the
// window is shown (the page context's pageShown) only after their tasks ran, and the page
// is built by then.
TEST(Actions, DelayMinusOneActionsRunBeforeThePageIsShown) {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/actions.xfdl").c_str(), 0x300000);
    ASSERT_TRUE(form);
    std::vector<std::string> order;
    {
        PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return false; };
        PageViewWidget *viewPtr = nullptr;
        ctx.runTask = [&](VQSObject node, int32_t) {
            order.push_back(node_name(node) + (viewPtr && viewPtr->page_built() ? " on a built page" : ""));
            return 0;
        };
        ctx.pageShown = [&] { order.push_back(viewPtr && viewPtr->page_built() ? "shown, built" : "shown"); };
        PageViewWidget view(nullptr, ctx);
        viewPtr = &view;
        view.build_page("PAGE1");
        // A page switch names the item to take the focus while the page is held.
        VQSObject second = child_named(view.page_node(), "SECOND");
        ASSERT_NE(second, nullptr);
        view.view_event(5, second);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_TRUE(view.page_built());
        ASSERT_NE(view.focus_item(), nullptr);
        EXPECT_EQ(view.focus_item()->name(), "SECOND") << "the switch's target keeps the focus";
    }
    ZFLDestroy(form);
    EXPECT_EQ(order, (std::vector<std::string>{"EARLY", "shown, built"}));
}

} // namespace
} // namespace tb::viewer
