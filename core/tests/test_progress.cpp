// The progress manager: the percentage cases, nested levels of 1000 steps (past 32
// bits), a level without steps, the display procedure's calls, the library's functions
// on the singleton and the start-up callback.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ProgressManager.h"
#include "core_report.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "progress/progress.h"
#include "capiruntime/report.h"
#include "startup/startup.h"

namespace core = tb::core;

namespace {

// One call of the display procedure, copied so that a test can look at it after the manager has
// returned. The flag hasMessage keeps a null message apart from an empty one, since both are
// stored as an empty string.
struct Shown {
    std::u16string message;
    bool hasMessage;
    int32_t percentage, kind, level;
};
std::vector<Shown> g_shown;
// What display returns to the manager. Any test that sets it nonzero makes the manager's methods
// see a failing display.
int32_t g_displayStatus = 0;
// When false, display overwrites its last record instead of adding one, so a test with a very
// large number of reports keeps a single entry.
bool g_keepAll = true;

// Stands in for the user's progress display: it records its arguments and answers with
// g_displayStatus. The message is copied into a string, so the record does not depend on how long
// the caller's buffer lives.
int32_t display(const TBWChar *message, int32_t percentage, int32_t kind, int32_t level) {
    if (g_keepAll || g_shown.empty()) g_shown.push_back({message ? message : u"", message != nullptr, percentage, kind, level});
    else g_shown.back() = {message ? message : u"", message != nullptr, percentage, kind, level};
    return g_displayStatus;
}

std::vector<int32_t> g_coreMessages;
void core_sink(const core::ErrorRecordArgs &r) { g_coreMessages.push_back(r.message); }

// Gives each test its own manager in pm, with display attached, on top of the linked library.
// Calls through the helpers go through the library's ByObject functions, while the tests also call
// the core directly.
class Progress : public tbtest::LegacyTableLink {
  protected:
    void SetUp() override {
        // The recording globals outlive a test, so they are reset before anything can report into
        // them.
        g_shown.clear();
        g_displayStatus = 0;
        g_keepAll = true;
        g_coreMessages.clear();
        // A fatal assertion in the base SetUp only returns from that function; the wrapper makes
        // this SetUp stop too, before it uses a half-prepared library.
        ASSERT_NO_FATAL_FAILURE(LegacyTableLink::SetUp());
        core::set_error_sink(&core_sink);
        pm = core::VQSObject_AllocateObjectImpl(core::kProgressManagerClass, core::kProgressManagerVersion, 0, 0);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(core::progress_set_display(pm, &display), 0);
    }
    void TearDown() override {
        // pm is null when SetUp stopped early or when a test has already released it. It is
        // released while the base fixture's library link still stands.
        if (pm) VQSObject_ReleaseRef(pm);
        LegacyTableLink::TearDown();
        core::set_error_sink(nullptr);
    }
    // Takes the arguments in another order than the library function, so that steps can be given
    // alone. A level of -1 means the innermost open level.
    int32_t report(int32_t steps, const TBWChar *text = nullptr, int32_t level = -1) {
        return ProgressManager_UpdateStatusByStringWByObject(pm, text, level, steps);
    }
    // The level starts as -9, so a call that leaves its out argument unwritten shows up as a wrong
    // level number.
    int32_t start(int32_t steps) {
        int32_t level = -9;
        EXPECT_EQ(ProgressManager_StartNewLevelByObject(pm, steps, &level), 0);
        return level;
    }
    int32_t end() { return ProgressManager_EndLevelByObject(pm, -1); }
    // Answers -100 when nothing was displayed, which cannot be confused with the -1 the manager
    // shows for a level without steps.
    int32_t shown() const { return g_shown.empty() ? -100 : g_shown.back().percentage; }
    VQSObject pm = nullptr;
};

TEST_F(Progress, FreshManagerShowsZero) {
    // Reporting zero steps moves nothing but still calls the display, which makes it a way to read
    // the initial state: level 1 with 0 of 1 steps done.
    ASSERT_EQ(report(0), 0);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].percentage, 0);
    EXPECT_EQ(g_shown[0].kind, 0);
    EXPECT_EQ(g_shown[0].level, 1);
    EXPECT_FALSE(g_shown[0].hasMessage);
}

TEST_F(Progress, TenStepsShowTenPercentEach) {
    // Levels are numbered from 1 and the base level is already open, so the first one started is
    // 2.
    EXPECT_EQ(start(10), 2);
    EXPECT_EQ(g_shown.back().kind, 1);
    EXPECT_EQ(g_shown.back().level, 2);
    for (int i = 1; i <= 10; ++i) {
        ASSERT_EQ(report(1, u"step"), 0);
        EXPECT_EQ(shown(), 10 * i);
        EXPECT_EQ(g_shown.back().message, u"step");
    }
    ASSERT_EQ(end(), 0);
    // The display is told about the level that remains after closing, hence level 1 and not 2.
    EXPECT_EQ(g_shown.back().kind, 2);
    EXPECT_EQ(g_shown.back().level, 1);
    // The base level (one step expected) now has its one step.
    EXPECT_EQ(shown(), 100);
}

TEST_F(Progress, PercentageCases) {
    struct Case {
        const char *what;
        std::vector<std::pair<char, int32_t>> ops; // 's' start, 'r' report, 'e' end, 'u' update level
        int32_t expected;
    };
    // Each expected value is steps done over steps expected, carried through the open levels. In
    // the first case half of the inner level counts as half an outer step: (5 + 2/4) / 10 gives
    // 55. In the second the expected count rises to 12, so 12/12 gives 100 and not 120.
    const Case cases[] = {
        {"4 inside 10 with 5 done, then 2", {{'s', 10}, {'r', 5}, {'s', 4}, {'r', 2}}, 55},
        {"12 reported on a level of 10 grows it", {{'s', 10}, {'r', 12}}, 100},
        {"two levels closed", {{'s', 4}, {'s', 2}, {'r', 2}, {'e', 0}}, 25},
        {"update level sets done", {{'s', 10}, {'u', 3}}, 30},
        {"end of the base level", {{'e', 0}}, 0},
        {"no steps after the base level closed", {{'e', 0}, {'r', 3}}, 0},
    };
    for (const Case &c : cases) {
        // Open levels and counts are state of the manager, so each case gets a new one. It has no
        // display attached; the result is read through progress_percentage.
        VQSObject m = core::VQSObject_AllocateObjectImpl(core::kProgressManagerClass, core::kProgressManagerVersion,
                                                         0, 0);
        ASSERT_NE(m, nullptr);
        for (auto [op, n] : c.ops) {
            int32_t level = 0, st = -9;
            switch (op) {
            case 's': st = core::VQS_ProgressManager_StartNewLevel(m, n, &level); break;
            case 'r': st = core::VQS_ProgressManager_UpdateStatusByString(m, nullptr, -1, n); break;
            case 'e': st = core::VQS_ProgressManager_EndLevel(m, -1); break;
            case 'u': st = core::VQS_ProgressManager_UpdateLevel(m, -1, n, -1); break;
            }
            ASSERT_EQ(st, 0) << c.what << " " << op;
        }
        EXPECT_EQ(core::progress_percentage(m), c.expected) << c.what;
        VQSObject_ReleaseRef(m);
    }
}

// Only the innermost level may be addressed. With levels 1 and 2 open, 3 is refused because it is
// not open and 1 because it is not on top, while an explicit 2 works like -1.
TEST_F(Progress, AWrongLevelFailsAndChangesNothing) {
    start(10);
    report(3);
    // Drops the records of the set-up steps, so the emptiness check below proves that refused
    // calls never reached the display.
    g_shown.clear();
    EXPECT_EQ(report(1, nullptr, 3), -1);
    EXPECT_EQ(report(1, nullptr, 1), -1);
    EXPECT_EQ(ProgressManager_EndLevelByObject(pm, 5), -1);
    EXPECT_EQ(ProgressManager_UpdateLevelByObject(pm, 1, 5, -1), -1);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(core::progress_percentage(pm), 30);
    EXPECT_EQ(report(1, nullptr, 2), 0);
    EXPECT_EQ(shown(), 40);
}

// Three levels of 1000 steps inside the base level: scale and progress × 100 pass 32 bits.
TEST_F(Progress, NestedThousandStepLevels) {
    start(1000);
    report(999);
    start(1000);
    report(999);
    start(1000);
    // The quotient here is 99.99995 and must be cut, not rounded, so 100 appears only when all the
    // steps are done.
    report(500);
    // ((999 × 1000 + 999) × 1000 + 500) × 100 / 10^9
    EXPECT_EQ(shown(), 99);
    report(500);
    EXPECT_EQ(shown(), 100);
    end();
    end();
    end();
    EXPECT_EQ(shown(), 100);
}

TEST_F(Progress, NestedLevelsRunInFullNeverGoBack) {
    // The loop makes 100,000 reports, and only the latest record is needed.
    g_keepAll = false;
    int32_t last = 0;
    bool monotonic = true;
    start(1000);
    for (int outer = 0; outer < 100; ++outer) {
        start(1000);
        for (int inner = 0; inner < 1000; ++inner) {
            report(1);
            // Gathered in one flag and checked once after the loop, instead of an assertion for
            // each report.
            monotonic = monotonic && shown() >= last && shown() <= 100;
            last = shown();
        }
        end();
    }
    EXPECT_TRUE(monotonic);
    // 100 of the 1000 outer steps were completed by closed inner levels, which gives 10.
    EXPECT_EQ(shown(), 10);
}

TEST_F(Progress, ALevelWithoutStepsShowsMinusOneOnlyWhileOpen) {
    start(10);
    report(5);
    start(0);
    // With zero steps expected there is nothing to divide by, so -1 stands for an unknown
    // percentage.
    EXPECT_EQ(shown(), -1);
    EXPECT_EQ(core::progress_percentage(pm), -1);
    end();
    // The closed level counts as one step of the level around it.
    EXPECT_EQ(shown(), 60);
}

TEST_F(Progress, HideAndAllowTellTheDisplay) {
    ASSERT_EQ(ProgressManager_HideVisibleProgressByObject(pm), 0);
    ASSERT_EQ(ProgressManager_AllowVisibleProgressByObject(pm), 0);
    ASSERT_EQ(g_shown.size(), 2u);
    // Hiding and allowing are announced with kinds of their own, 4 and 8. The hide call carries -1
    // for percentage and level, so a display must look at the kind first.
    EXPECT_EQ(g_shown[0].kind, 4);
    EXPECT_EQ(g_shown[0].percentage, -1);
    EXPECT_EQ(g_shown[0].level, -1);
    EXPECT_EQ(g_shown[1].kind, 8);
}

TEST_F(Progress, AFailingDisplayFailsTheMethodButKeepsTheChange) {
    start(10);
    g_displayStatus = 3;
    // The steps are counted although the call fails, so a caller that repeats the report would
    // count them twice: 2 of 10 already stand at 20.
    EXPECT_EQ(report(2), -1);
    EXPECT_EQ(core::progress_percentage(pm), 20);
}

TEST_F(Progress, StepsFromManyThreadsAreAllCounted) {
    // 8 threads with 1000 single steps each fill the level exactly, so one lost update would leave
    // the result below 100.
    start(8000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 1000; ++i) core::VQS_ProgressManager_UpdateStatusByString(pm, nullptr, -1, 1);
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(core::progress_percentage(pm), 100);
}

TEST_F(Progress, TheLibraryReachesTheSingleton) {
    VQSObject singleton = nullptr;
    ASSERT_EQ(ProgressManager_GetSingleton(&singleton), 0);
    ASSERT_NE(singleton, nullptr);
    // The singleton is a different object from pm, so display has to be attached to it separately
    // before its calls can be recorded.
    ASSERT_EQ(core::progress_set_display(singleton, &display), 0);
    ASSERT_EQ(ProgressManager_HideVisibleProgress(), 0);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].kind, 4);
    int32_t level = 0;
    ASSERT_EQ(ProgressManager_StartNewLevel(5, &level), 0);
    EXPECT_EQ(level, 3); // the base level and the start-up's level are open
    ASSERT_EQ(ProgressManager_EndLevel(-1), 0);
    VQSObject_ReleaseRef(singleton);
}

// The start-up argument is the display procedure: it sees the start-up's level open and
// its first report.
TEST_F(Progress, StartUpReportsThroughItsCallback) {
    // Start-up must run again from nothing, so the references held by the fixture go first, then
    // the library's links, then the core. Both members are set to null to keep TearDown from
    // releasing them a second time.
    VQSObject_ReleaseRef(pm);
    pm = nullptr;
    VQSObject_ReleaseRef(api_);
    api_ = nullptr;
    tb::legacy::reset_for_tests();
    core::shutdown_core_startup();
    g_shown.clear();
    // The procedure's address travels as an integer argument, so it is in place before the first
    // level is opened.
    ASSERT_EQ(core::VQXInitialize(reinterpret_cast<intptr_t>(&display)), 0);
    // The library was reset above and needs the new global object and its routes again.
    VQSSetGlobalVQX(core::VQXGetGlobalVQX());
    ASSERT_TRUE(tb::legacy::install_routes());
    ASSERT_GE(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].kind, 1);
    EXPECT_EQ(g_shown[0].level, 2);
    EXPECT_EQ(g_shown[1].message, u"Registering classes");
    // The first report stands at 10 and the next one at 20, one tenth of the start-up's level
    // each.
    EXPECT_EQ(g_shown[1].percentage, 10);
    ASSERT_EQ(core::progress_report(u"Initialize: DataPool SubSystem"), 0);
    EXPECT_EQ(g_shown.back().percentage, 20);
    ASSERT_EQ(core::progress_end_startup(), 0);
    EXPECT_EQ(g_shown.back().kind, 2);
    EXPECT_EQ(g_shown.back().level, 1);
}

} // namespace
