// The module's entry: the class order, the start-up listener's argument checks, and the
// registration convention's once-only rule.
#include "xdom_fixture.h"

#include "module/classes.h"
#include "module/entry.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

int g_calls[3];
TBStatus first_ok() { return ++g_calls[0], 0; }
TBStatus second_fails() { return ++g_calls[1], 7; }
TBStatus third_ok() { return ++g_calls[2], 0; }

// Each test counts the calls from zero.
class Entry : public ::testing::Test {
  protected:
    void SetUp() override { g_calls[0] = g_calls[1] = g_calls[2] = 0; }
};

// A failing class stops the order with its status; classes before it stay registered,
// none after it is tried; rows of areas not built yet are skipped.
TEST_F(Entry, AFailingClassStopsTheOrder) {
    const ClassRow rows[] = {{u"a", &first_ok}, {u"skipped", nullptr}, {u"b", &second_fails}, {u"c", &third_ok}};
    Recorder r;
    EXPECT_EQ(register_classes(rows, 4, 2369), 7);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 0);
    ASSERT_EQ(g_recorded.size(), 1u);
    EXPECT_EQ(g_recorded[0].location, 2369);
    EXPECT_EQ(g_recorded[0].cause, 7);
    EXPECT_EQ(g_recorded[0].message, 118);
}

TEST_F(Entry, StartupStepsStopAtTheFirstFailure) {
    const StartupRow rows[] = {{"a", &first_ok}, {"b", &second_fails}, {"c", &third_ok}};
    Recorder r;
    EXPECT_EQ(run_startup_steps(rows, 3, 2368), -1);
    EXPECT_EQ(g_calls[2], 0);
    EXPECT_TRUE(Recorder::has(2368, 118));
}

TEST_F(Entry, ListenerRefusesMissingArguments) {
    Recorder r;
    EXPECT_EQ(XDom_ListenerOnStartup(nullptr, nullptr), -1);
    EXPECT_TRUE(Recorder::has(2368, 107));
    EXPECT_EQ(XDom_Init(nullptr), -1);
    EXPECT_TRUE(Recorder::has(2369, 107));
}

class Registration : public svctest::ServiceTest {};

// A class registers once: the second call after success does nothing.
TEST_F(Registration, SecondCallAfterSuccessRegistersNothing) {
    ClassDefinition def{};
    def.name = u"com.Tamberly.dom.xerces.TestOnce";
    def.interfaceName = u"com.vexo.VQSObject";
    def.interfaceVersion = VQS_ROOT_VERSION;
    def.flags = kClassFlags;
    def.location = 4321;
    def.levelCount = 1;
    ClassGuard guard;
    ASSERT_EQ(register_class(def, guard), 0);
    EXPECT_EQ(guard.guard, 0);
    Recorder r;
    def.levelCount = 0; // would be refused if it were looked at again
    EXPECT_EQ(register_class(def, guard), 0);
    EXPECT_TRUE(g_recorded.empty());
}

TEST_F(Registration, InvalidDefinitionIsRefusedBeforeAnyStep) {
    ClassDefinition def{};
    def.name = u"com.Tamberly.dom.xerces.TestBad";
    def.location = 4322;
    ClassGuard guard;
    Recorder r;
    EXPECT_EQ(register_class(def, guard), -1);
    EXPECT_EQ(guard.steps, 0);
    EXPECT_TRUE(Recorder::has(4322, 107));
}

} // namespace

#include "core_internals.h"

namespace {

// The module's listeners: start-up (24003) starts Xerces-C, shutdown (400, 401) stops it
// once no document wrapper is left; other events do nothing.
TEST_F(Registration, XDomInitRegistersListenersThatStartAndStopXerces) {
    VQSObject vqx = tb::core::VQXGetGlobalVQX();
    ASSERT_EQ(XDom_Init(vqx), 0);
    EXPECT_EQ(XDom_Init(vqx), 0); // once it succeeded, a second call does nothing
    need_xerces();
    auto raise = [&](uint32_t type) {
        VQSObject event = tb::core::VQSCreateEvent(vqx, nullptr, type);
        EXPECT_NE(event, nullptr);
        TBStatus st = tb::core::VQXNotifyListeners(vqx, event);
        VQSObject_ReleaseRef(event);
        return st;
    };
    EXPECT_EQ(raise(399), 0);
    EXPECT_TRUE(xerces_running());
    EXPECT_EQ(raise(400), 0);
    EXPECT_FALSE(xerces_running());
    EXPECT_EQ(raise(401), 0); // a second shutdown is harmless
    EXPECT_EQ(raise(24003), 0);
    EXPECT_TRUE(xerces_running());
}

} // namespace
