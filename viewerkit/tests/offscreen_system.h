// A test program's environment: the staged installation started once under the program's
// name, the fontconfig aliases, and a QApplication on Qt's offscreen platform with pinned
// desktop values. Programs register it with their name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/ui/desktop.h"
#include "platform/ui/pooled_threads.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer::test {

// A QApplication on Qt's offscreen platform with the fontconfig aliases and pinned desktop
// values, and the staged system started under the program's name; `started` and `ending`
// let a program add what lives as long as the application.
class OffscreenSystem : public ::testing::Environment {
  public:
    explicit OffscreenSystem(const char *name) : name_(name) { argv_[0] = name_.data(); }
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        tb::ui::pin_desktop_values(true);
        quiet_offscreen_warnings();
        app_ = new QApplication(argc_, argv_);
        ASSERT_EQ(VQSInitialize(name_.c_str(), "6.5.0", "6.5"), 0);
        started();
    }
    void TearDown() override {
        ending();
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
        app_ = nullptr;
        tb::ui::wait_for_pooled_threads();
    }

  protected:
    virtual void started() {}
    virtual void ending() {}

  private:
    // The offscreen platform warns on every window it shows that it cannot pass size hints
    // on; hundreds of those lines a test would bury what a failing test printed.
    static void quiet_offscreen_warnings() {
        static QtMessageHandler next = nullptr;
        static const bool installed = [] {
            next = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                if (type == QtWarningMsg && text == QStringLiteral("This plugin does not support propagateSizeHints()"))
                    return;
                if (next)
                    next(type, context, text);
                else
                    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
            });
            return true;
        }();
        (void)installed;
    }

    std::string name_;
    int argc_ = 1;
    char *argv_[2] = {nullptr, nullptr};
    QApplication *app_ = nullptr;
};

} // namespace tb::viewer::test
