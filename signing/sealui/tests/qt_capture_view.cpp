// The capture window on screen, run headless (offscreen platform): a signer types the
// answers, captures with a pad, retypes the echo phrase and accepts; a wrong confirmation
// shows the error notice and keeps the window open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "capture_view.h"
#include "platform/ui/pooled_threads.h"

using namespace tb::sealui;

namespace {

// Delivers everything from inside start(), so the extents and both packets have reached the sink
// before the click that started the capture returns.
struct StrokePad : CapturePad {
    int starts = 0, ends = 0;
    int start(CaptureSink &sink, WindowHandle) override {
        ++starts;
        sink.extents(1000, 500, 1000, 1000);
        // Both packets have pressure 0 and button status 1: it is the status bit, not the
        // pressure, that marks the pen as down.
        sink.packet(100, 100, 0, 1, 0);
        sink.packet(900, 400, 0, 1, 1);
        return 0;
    }
    int end() override {
        ++ends;
        return 0;
    }
    int capture_once(WindowHandle, const std::u16string &, bool &captured) override {
        captured = false;
        return 0;
    }
    std::vector<uint8_t> image(int, int, uint32_t, uint32_t) override { return {}; }
};

// Sets up an echo phrase and a secret second question, so that the window has the echo and
// confirm2 fields that fill_in types into.
CaptureRequest form() {
    CaptureRequest r;
    r.title = u"Tablet Signing Ceremony";
    r.startText = u"Start Capture";
    r.endText = u"End Capture";
    r.acceptText = u"Accept";
    r.rejectText = u"Not Accept";
    r.echoPrompt = u"Type the phrase:";
    r.echoText = u"I agree";
    r.questions.resize(2);
    r.questions[0].question = u"Name?";
    r.questions[1].question = u"PIN?";
    r.questions[1].secret = true;
    return r;
}

// Searches whichever modal window is active at the moment of the call, so it works only while the
// capture window runs. Once a message box opens, that box is the one searched. Null means no modal
// window or no such child.
template <class W> W *child(const char *name) {
    QWidget *window = QApplication::activeModalWidget();
    return window ? window->findChild<W *>(name) : nullptr;
}

// Types the answers and the echo phrase and captures once.
void fill_in(const QString &confirm) {
    QTest::keyClicks(child<QLineEdit>("answer1"), "Rex");
    QTest::keyClicks(child<QLineEdit>("answer2"), "1234");
    QTest::keyClicks(child<QLineEdit>("confirm2"), confirm);
    QTest::keyClicks(child<QPlainTextEdit>("echo"), "  i   AGREE ");
    // The first click starts the capture and the second ends it, which is why the pad must count
    // one start and one end.
    QTest::mouseClick(child<QPushButton>("capture"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("capture"), Qt::LeftButton);
}

} // namespace

TEST(CaptureView, TypedCapturedAndAccepted) {
    CaptureRequest request = form();
    StrokePad pad;
    CaptureDialog model(request, pad, {});
    bool acceptWasOff = false, acceptOn = false;
    // Queued before the window opens because run_capture_view blocks; the timer fires inside its
    // event loop and drives the window from there.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
        acceptWasOff = !child<QPushButton>("accept")->isEnabled();
        fill_in("1234");
        // Read before the click on Accept, which closes the window and leaves child() nothing to
        // find.
        acceptOn = child<QPushButton>("accept")->isEnabled();
        QTest::mouseClick(child<QPushButton>("accept"), Qt::LeftButton);
    });
    EXPECT_EQ(run_capture_view(model, nullptr), kDialogAccepted);
    EXPECT_TRUE(acceptWasOff);
    EXPECT_TRUE(acceptOn);
    EXPECT_TRUE(request.accepted);
    EXPECT_EQ(request.questions[0].answer, u"Rex");
    EXPECT_EQ(request.questions[1].answer, u"1234");
    EXPECT_EQ(request.packets.size(), 2u);
    EXPECT_EQ(pad.starts, 1);
    EXPECT_EQ(pad.ends, 1);
}

TEST(CaptureView, WrongConfirmationKeepsTheWindowOpen) {
    CaptureRequest request = form();
    StrokePad pad;
    CaptureDialog model(request, pad, {});
    QString notice;
    QTimer::singleShot(0, [&] {
        // A confirmation that differs but isn't empty leaves Accept enabled, so the click below
        // gets as far as the comparison.
        fill_in("9999");
        // The notice is modal: read and close it when it shows.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                notice = box->text();
                box->accept();
            }
        });
        // This click does not return until the notice is closed, so the timer that closes it has
        // to be queued first.
        QTest::mouseClick(child<QPushButton>("accept"), Qt::LeftButton);
        // Still open: reject it.
        QTest::mouseClick(child<QPushButton>("reject"), Qt::LeftButton);
    });
    EXPECT_EQ(run_capture_view(model, nullptr), kDialogRejected);
    // The model was built with default texts, so the expected wording comes from a default
    // CaptureTexts.
    EXPECT_EQ(notice, QString::fromStdU16String(CaptureTexts().confirmMismatch));
    EXPECT_FALSE(request.accepted);
}

int main(int argc, char **argv) {
    // Must be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int failed = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        failed = RUN_ALL_TESTS();
    }
    // Runs after the inner block has destroyed the application; failed is declared outside that
    // block so the test result survives it.
    tb::ui::wait_for_pooled_threads();
    return failed;
}
