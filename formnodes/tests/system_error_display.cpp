// The default error display: a record that no handler of the program took is shown on
// standard error when the system shuts down, and only when the program left it there;
// a record the program cleared, one its own handler took and any record while the
// display is off show nothing. Each case starts and shuts down the system of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "stderr_capture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

constexpr int32_t kMessageCallFailed = 118;

TEST(DefaultErrorDisplay, ShowsAtShutdownWhatTheProgramLeft) {
    setenv("TAMBERLY_INI", TB_TEST_INI, 1);
    const struct Case {
        const char *what;
        void (*act)();
        const char *display; // TAMBERLY_ERROR_DISPLAY, or null
        bool shown;
    } cases[] = {
        {"a record left", [] {}, nullptr, true},
        {"a record cleared", [] { ZEClearError(0); }, nullptr, false},
        {"the display off", [] {}, "off", false},
        {"a record left, the display on", [] {}, "on", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.display) setenv("TAMBERLY_ERROR_DISPLAY", c.display, 1);
        else unsetenv("TAMBERLY_ERROR_DISPLAY");
        std::string atRegistration, atShutdown;
        atRegistration = stderr_of([&] {
            ASSERT_EQ(VQSInitialize("tb_display_test", "6.5.0", "6.5"), 0);
            ZERegisterStrError(nullptr, __LINE__, 8, 0, 1015, kMessageCallFailed, "the display's own record");
            c.act();
        });
        atShutdown = stderr_of([] { ShutdownVQS(); });
        EXPECT_EQ(atRegistration, "");
        if (c.shown) {
            EXPECT_EQ(atShutdown.rfind("Tamberly Error: ", 0), 0u) << atShutdown;
            EXPECT_NE(atShutdown.find("the display's own record"), std::string::npos) << atShutdown;
            EXPECT_EQ(atShutdown.find("Quenlar"), std::string::npos) << atShutdown;
        } else {
            EXPECT_EQ(atShutdown, "");
        }
    }
    unsetenv("TAMBERLY_ERROR_DISPLAY");
}

// A program's own handler takes the records, so the default handler never sees them.
TEST(DefaultErrorDisplay, AProgramsHandlerTakesTheRecords) {
    setenv("TAMBERLY_INI", TB_TEST_INI, 1);
    unsetenv("TAMBERLY_ERROR_DISPLAY");
    const std::string shown = stderr_of([] {
        ASSERT_EQ(VQSInitialize("tb_display_test", "6.5.0", "6.5"), 0);
        intptr_t handler = 0;
        ASSERT_EQ(ZENewHandler(0, &handler), 0);
        ZERegisterStrError(nullptr, __LINE__, 8, 0, 1015, kMessageCallFailed, "taken by the program");
        ShutdownVQS();
    });
    EXPECT_EQ(shown, "");
}

} // namespace
