// The Qt consent dialog, headless (QT_QPA_PLATFORM=offscreen): the backend is found only
// once a QApplication exists; a consent is typed and accepted; Accept stays disabled while
// an answer is missing; a wrong secret confirmation keeps the dialog open; Reject ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>

#include "platform/ui/pooled_threads.h"
#include "sealui/backend.h"
#include "sealui/consent.h"

namespace {

using namespace tb::sealui;

// Runs `steps` on the dialog once it is shown (the modal loop is running then).
void when_shown(std::function<void(QWidget *)> steps) {
    QTimer::singleShot(0, [steps] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        steps(dialog);
    });
}

// Closes any message box the dialog shows, counting them.
int g_boxes = 0;
void close_boxes_later() {
    QTimer::singleShot(50, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                ++g_boxes;
                box->accept();
            }
    });
}

TEST(QtConsent, TypedAndAccepted) {
    ConsentRequest r;
    r.questions[0].question = "Name?";
    r.echoPrompt = "Type the phrase:";
    r.echoText = "I  agree";
    ConsentDialog model(r, ConsentTexts{}, false);
    Backend *b = backend();
    ASSERT_NE(b, nullptr);
    when_shown([](QWidget *d) {
        auto *accept = d->findChild<QPushButton *>("accept");
        ASSERT_NE(accept, nullptr);
        EXPECT_FALSE(accept->isEnabled());
        QTest::keyClicks(d->findChild<QLineEdit *>("answer1"), "Ann");
        EXPECT_FALSE(accept->isEnabled()); // the phrase is missing
        QTest::keyClicks(d->findChild<QLineEdit *>("echo"), "i AGREE");
        EXPECT_TRUE(accept->isEnabled());
        QTest::mouseClick(accept, Qt::LeftButton);
    });
    EXPECT_EQ(b->run_consent(model, 0), kDialogAccepted);
    EXPECT_FALSE(r.rejected);
    EXPECT_EQ(r.questions[0].answer, "Ann");
    EXPECT_GT(r.clickTime, 0);
}

TEST(QtConsent, SecretConfirmationAndReject) {
    ConsentRequest r;
    r.questions[0].question = "PIN?";
    r.questions[0].secret = true;
    ConsentDialog model(r, ConsentTexts{}, true);
    g_boxes = 0;
    when_shown([](QWidget *d) {
        auto *answer = d->findChild<QLineEdit *>("answer1");
        auto *confirm = d->findChild<QLineEdit *>("confirm1");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(answer->echoMode(), QLineEdit::Password);
        QTest::keyClicks(answer, "1234");
        QTest::keyClicks(confirm, "1235");
        close_boxes_later();
        QTest::mouseClick(d->findChild<QPushButton *>("accept"), Qt::LeftButton);
        // Still open: reject it.
        QTimer::singleShot(100, [d] { QTest::mouseClick(d->findChild<QPushButton *>("reject"), Qt::LeftButton); });
    });
    EXPECT_EQ(backend()->run_consent(model, 0), kDialogRejected);
    EXPECT_EQ(g_boxes, 1);
    EXPECT_TRUE(r.rejected);
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // No QApplication yet: no Qt backend.
    if (backend() != nullptr) return 1;
    int failed = 0;
    {
        QApplication app(argc, argv);
        failed = RUN_ALL_TESTS();
    }
    tb::ui::wait_for_pooled_threads();
    return failed;
}
