// The thread binding of the Java natives' frame seam: the error seed cells it answers are
// the thread's own, attached to the error system the thread works in, so that a native
// reading them as memory sees every error its C call registers: on a thread bound the first
// time, bound again after it was unbound, and one that stayed bound while the system was
// shut down and started again. The environment is only stored by the binding, never
// used, so no Java VM is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "err_fixture.h"
#include "errors/errors.h"
#include "java/jvm_launch.h"
#include "internal/java_frame_seam.h"

using namespace tb::core;

namespace {

// What a native's frame sees around a C call that registers one error: the seed before
// the call is the error system's, and after it the seed moved and the error flag is up,
// both as the error system answers them (which attaches the thread where it must).
void a_call_that_fails_is_seen(JNIEnv *env, const std::string &when) {
    SCOPED_TRACE(when);
    const tb::ErrorSeedCells *cells = nullptr;
    ASSERT_EQ(java::bind_thread(env, &cells), 0);
    ASSERT_NE(cells, nullptr);
    const int32_t before = cells->value();
    EXPECT_EQ(before, ZEGetErrorSeed());
    EXPECT_EQ(cells->is_error(), -1);
    ZERegisterStrErrorEx(nullptr, "src/x/unit", "Jan  1 2024", 42, 32, 5, 500, 118, "the call failed");
    EXPECT_NE(cells->value(), before);
    EXPECT_EQ(cells->value(), ZEGetErrorSeed());
    EXPECT_EQ(cells->is_error(), 0);
    EXPECT_EQ(ZEIsError(), 0);
    // The record is in the thread's own error system, which the exception is made of.
    VQSObject own = java::thread_error_system_for_tests();
    ASSERT_NE(own, nullptr);
    int32_t present = 0;
    VQS_VQSErrorSystem_IsError(own, &present);
    EXPECT_EQ(present, 0);
    ZEClearError(0);
    EXPECT_EQ(cells->is_error(), -1);
}

class JavaFrameSeam : public errtest::ErrorClasses {
protected:
    void TearDown() override {
        java::set_thread_env(nullptr, 0); // unbound: the record and its error system go
        ErrorClasses::TearDown();
    }
    // Any address: the binding keeps it as the thread's environment and never calls it.
    JNIEnv *env() { return reinterpret_cast<JNIEnv *>(&envStandIn_); }

private:
    alignas(void *) char envStandIn_[64] = {};
};

TEST_F(JavaFrameSeam, AThreadBoundAgainAfterItWasUnboundStillSeesItsErrors) {
    a_call_that_fails_is_seen(env(), "bound the first time");
    a_call_that_fails_is_seen(env(), "bound again while bound");
    ASSERT_EQ(java::set_thread_env(nullptr, 0), 0);
    EXPECT_EQ(java::thread_error_system_for_tests(), nullptr);
    a_call_that_fails_is_seen(env(), "bound again after it was unbound");
}

// A thread bound before is bound again in place: whatever its record held (another
// environment, the marker of a thread the system attached, an unbound thread whose next
// binding has the same environment), the binding leaves the environment it was given with
// marker -1, and a thread unbound in between gets a record and an error system anew.
TEST_F(JavaFrameSeam, ABindingLeavesItsEnvironmentAndMarkerWhateverTheThreadHeld) {
    alignas(void *) char otherStandIn[64] = {};
    JNIEnv *other = reinterpret_cast<JNIEnv *>(&otherStandIn);
    struct Case {
        const char *what;
        JNIEnv *before; // the thread's environment before the binding (null: unbound)
        int32_t marker; // and its marker
    };
    const Case cases[] = {
        {"bound with another environment", other, -1},
        {"attached by the system", env(), 0},
        {"attached by the system with another environment", other, 0},
        {"bound before with the same environment", env(), -1},
        {"unbound", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(java::set_thread_env(nullptr, 0), 0);
        a_call_that_fails_is_seen(env(), "bound before the case");
        ASSERT_EQ(java::set_thread_env(c.before, c.marker), 0);
        const tb::ErrorSeedCells *cells = nullptr;
        ASSERT_EQ(java::bind_thread(env(), &cells), 0);
        JNIEnv *got = nullptr;
        int32_t marker = 0;
        ASSERT_EQ(java::get_thread_env(&got, &marker), 0);
        EXPECT_EQ(got, env());
        EXPECT_EQ(marker, -1);
        EXPECT_NE(java::thread_error_system_for_tests(), nullptr) << "the thread's record has its error system";
        a_call_that_fails_is_seen(env(), "bound again");
    }
}

TEST_F(JavaFrameSeam, ARestartedSystemStillSeesTheErrorsOfAThreadThatStayedBound) {
    a_call_that_fails_is_seen(env(), "before the restart");
    // Unbound before the shutdown, its own error system goes with its manager; bound while
    // the system is down (no error manager: no error system of its own), it stays bound
    // while the system starts again and works in the new default system.
    ASSERT_EQ(java::set_thread_env(nullptr, 0), 0);
    ErrorClasses::TearDown();
    const tb::ErrorSeedCells *cells = nullptr;
    ASSERT_EQ(java::bind_thread(env(), &cells), 0);
    ErrorClasses::SetUp();
    ASSERT_EQ(java::bind_thread(env(), &cells), 0);
    ASSERT_NE(cells, nullptr);
    const int32_t before = cells->value();
    EXPECT_EQ(before, ZEGetErrorSeed());
    ZERegisterStrErrorEx(nullptr, "src/x/unit", "Jan  1 2024", 42, 32, 5, 500, 118, "after the restart");
    EXPECT_NE(cells->value(), before);
    EXPECT_EQ(cells->value(), ZEGetErrorSeed());
    EXPECT_EQ(cells->is_error(), 0);
    ZEClearError(0);
    // Unbound and bound again, the thread gets an error system of the new manager.
    ASSERT_EQ(java::set_thread_env(nullptr, 0), 0);
    a_call_that_fails_is_seen(env(), "bound again after the restart");
}

} // namespace
