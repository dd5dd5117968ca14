// "DevorAzev" signing through the Qt consent dialog, headless (QT_QPA_PLATFORM=offscreen):
// the module finds the Qt backend itself because the process has a QApplication; without
// an active window signing fails with 13564; with one, the signer types the answer and
// accepts, and the signature verifies with that answer recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "platform/ui/pooled_threads.h"
#include "signing/clickwrap/tests/engine_fixture.h"

namespace {

using namespace cwtest;

TEST(QtClickSeal, ConsentTypedInTheDialogSigns) {
    Obj e(engine("DevorAzev", {{"question1Text", "Your name?"}, {"mainText", "Terms."}}));
    Obj cert(certificate(e.o));
    // No active window: no owner for the dialog.
    xdomtest::clear_errors();
    int32_t st = 0;
    EXPECT_TRUE(sign(cert.o, "abc", {}, &st).empty());
    EXPECT_TRUE(has_error(13564, 11411));

    QMainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        sawDialog = true;
        EXPECT_EQ(dialog->parentWidget(), &window);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("answer1"), "Ann Lee");
        QTest::mouseClick(dialog->findChild<QPushButton *>("accept"), Qt::LeftButton);
    });
    std::string blob = sign(cert.o, "abc", {}, &st);
    EXPECT_TRUE(sawDialog);
    ASSERT_FALSE(blob.empty());
    Obj sig(signature(e.o, blob));
    uint32_t result = 1;
    ASSERT_EQ(verify(sig.o, "abc", &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(path(sig.o, "Answer1Text"), "Ann Lee");
    EXPECT_EQ(path(sig.o, "MainText"), "Terms.");
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    int failed = 0;
    {
        QApplication app(argc, argv);
        failed = RUN_ALL_TESTS();
    }
    tb::ui::wait_for_pooled_threads();
    return failed;
}
