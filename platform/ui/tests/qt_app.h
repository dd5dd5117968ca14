// The test programs' QApplication: Qt's offscreen platform, pinned desktop values, made
// once before the first test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include "platform/ui/desktop.h"
#include "platform/ui/pooled_threads.h"

namespace tb::ui::test {

class QtApp : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        tb::ui::pin_desktop_values(true);
        static int argc = 1;
        static char name[] = "tb_ui_test";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    QApplication *app_ = nullptr;
};

inline ::testing::Environment *const g_app = ::testing::AddGlobalTestEnvironment(new QtApp);

} // namespace tb::ui::test
