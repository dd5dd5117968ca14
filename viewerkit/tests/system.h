// The services' tests: the staged installation started once, the fontconfig aliases, and
// a QApplication on Qt's offscreen platform with pinned desktop values.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include "platform/ui/desktop.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer::test {

class System : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        tb::ui::pin_desktop_values(true);
        static int argc = 1;
        static char name[] = "viewerkit_test";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        ASSERT_EQ(VQSInitialize("viewerkit_test", "6.5.0", "6.5"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
    }

  private:
    QApplication *app_ = nullptr;
};

inline ::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

} // namespace tb::viewer::test
