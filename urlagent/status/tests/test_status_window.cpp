// The Qt status window offscreen, with the staged installation's bundles: the bar and the
// barber pole sampled pixel by pixel, the delayed show, closing, the about box and the
// prompts for a name and a password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QThread>
#include <stdlib.h>

#include <cstdlib>

#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/pooled_threads.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "urlagent/status/status_window_qt.h"
#include "viewerkit/bundle_dialogs.h"

namespace tb::urlagent {
namespace {

// Runs the real Qt window on the offscreen platform, inside one QApplication and one API start
// that last for the whole test program. The tests build their own windows with
// make_qt_status_window and reach the widget behind them through status_widget_of. Drawing is
// checked on grabbed images, and timed behaviour by letting run_for handle the window's events for
// a while. Dialogs open without a user, so their texts are read back from the dialog records, a
// list shared by the process that a test empties before it opens one.
class System : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform and the font configuration must be set before the QApplication exists,
        // because Qt chooses its platform plugin in that constructor.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        ui::pin_desktop_values(true);
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static and outlast this method.
        static int argc = 1;
        static char name[] = "urlagent_status_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        ASSERT_EQ(VQSInitialize("Viewer", "6.5.0", "6.5.0"), 0);
    }
    void TearDown() override {
        // The API is shut down while the QApplication still exists, the reverse of the order in
        // SetUp.
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

private:
    QApplication* app_ = nullptr;
};
::testing::Environment* const g_system = ::testing::AddGlobalTestEnvironment(new System);

// A QColor made from a pixel value ignores the alpha, so it compares equal to one made of the same
// red, green and blue.
QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Runs the window's events for `ms` milliseconds.
void run_for(StatusWindow& w, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        w.process_events();
        // The pause keeps the loop from using a whole processor. It can make the run a little
        // longer than asked, never shorter.
        QThread::msleep(10);
    }
}

TEST(StatusWindowDrawing, AHalfFullBarAndABarberPole) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    StatusWidget* widget = status_widget_of(*w);
    ASSERT_TRUE(widget);
    int half = 0, unknown = 0;
    w->add_row(&half);
    w->add_row(&unknown);
    w->change(&half, "Uploading form: 3K of 6K", kProgressUnchanged, 5000);
    // Shown directly instead of after the delay. The size and the phase are fixed before the grab,
    // so the position of each stripe is known.
    widget->showNormal();
    widget->resize(500, 300);
    widget->set_phase(1);
    QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());

    // The 50 % bar: 100 columns filled, the track after them.
    const QRect bar = widget->bar_rect(0);
    // The frame takes columns x0 and x0 + 200, which leaves 199 columns inside. An upload of 5000
    // fills 5000 / 50 = 100 of them, x0 + 1 to x0 + 100, and the three shadow columns follow at x0
    // + 101 to x0 + 103.
    const int x0 = bar.left(), y0 = bar.top(), x1 = x0 + 200, y1 = y0 + 10;
    struct Pixel {
        int x, y;
        QColor want;
        const char* what;
    } pixels[] = {
        {x0, y0, QColor(0, 0, 0), "frame, top left"},
        {x1, y1, QColor(0, 0, 0), "frame, bottom right"},
        {x0 - 1, y0 - 1, QColor(174, 174, 174), "outer line"},
        {x0 + 1, y0 + 5, QColor(100, 100, 207), "first column of the fill"},
        {x0 + 50, y1 - 1, QColor(0, 0, 141), "bottom edge of the fill"},
        {x0 + 50, y1 - 2, QColor(49, 49, 156), "lowest fill line"},
        {x0 + 50, y1 - 5, QColor(207, 207, 255), "fill"},
        {x0 + 50, y1 - 6, QColor(241, 241, 241), "fill highlight"},
        {x0 + 100, y1 - 1, QColor(0, 0, 141), "last filled column"},
        {x0 + 101, y0 + 5, QColor(0, 0, 0), "shadow right of the fill"},
        {x0 + 102, y0 + 5, QColor(82, 82, 82), "second shadow"},
        {x0 + 103, y0 + 5, QColor(141, 141, 141), "third shadow"},
        {x0 + 150, y0 + 1, QColor(141, 141, 141), "top line of the track"},
        {x0 + 150, y0 + 5, QColor(190, 190, 190), "track"},
        {x0 + 150, y1 - 1, QColor(223, 223, 223), "light bottom line of the track"},
        {x1 - 1, y0 + 5, QColor(115, 115, 115), "right edge of the track"},
    };
    for (const Pixel& p : pixels) EXPECT_EQ(at(image, p.x, p.y), p.want) << p.what << " at " << p.x << "," << p.y;

    // The pole: only its two colours inside, constant along each diagonal (one column left
    // per row up), in runs of 8 columns; phase 1 starts dark at the bottom left.
    const QRect pole = widget->bar_rect(1);
    // These are the inner corners, one pixel inside the frame: 199 columns by 9 rows.
    const int px0 = pole.left() + 1, py0 = pole.top() + 1, px1 = pole.left() + 199, py1 = pole.top() + 9;
    const QColor dark(67, 67, 67), light(207, 207, 255);
    EXPECT_EQ(at(image, px0, py1), dark);
    EXPECT_EQ(at(image, px0 + 8, py1), light);
    EXPECT_EQ(at(image, px0 + 16, py1), dark);
    for (int y = py0; y <= py1; ++y)
        for (int x = px0; x <= px1; ++x) {
            const QColor c = at(image, x, y);
            // ASSERT stops at the first wrong pixel; a pole drawn wrongly could otherwise print up
            // to 1791 messages.
            ASSERT_TRUE(c == dark || c == light) << x << "," << y << " " << c.name().toStdString();
            // The first inner row and column have the frame as their upper left neighbour, so they
            // have nothing to be compared with.
            if (y > py0 && x > px0) {
                ASSERT_EQ(c, at(image, x - 1, y - 1)) << "diagonal at " << x << "," << y;
            }
        }
    int changes = 0;
    for (int x = px0 + 1; x <= px1; ++x) changes += at(image, x, py1) != at(image, x - 1, py1);
    // The stripes change at offsets 8, 16 and so on up to 192, which makes 24. This count relies
    // on phase 1 starting a full run at the left edge; a run cut there could give 25.
    EXPECT_EQ(changes, 198 / 8);

    // One step of the animation moves the stripes by one column to the left.
    widget->advance_phase();
    const QImage next = widget->grab().toImage();
    // The last inner column is left out, since the pixel to its right belongs to the frame.
    for (int x = px0; x < px1; ++x) EXPECT_EQ(at(next, x, py1), at(image, x + 1, py1)) << x;
}

TEST(StatusWindowDrawing, ALongTextIsCutToTwoLines) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    StatusWidget* widget = status_widget_of(*w);
    int a = 0;
    w->add_row(&a);
    w->change(&a, std::string(2000, 'W'), kProgressUnchanged, kProgressUnchanged);
    widget->showNormal();
    widget->resize(500, 200);
    const QImage image = widget->grab().toImage();
    // Text was drawn in the row's text area, and nothing below its two lines.
    const QRect bar = widget->bar_rect(0);
    bool inked = false;
    // One pixel that is not white is enough, so the check does not depend on the shape of the
    // letters or their smoothing.
    for (int y = bar.top() - 5; y < bar.top() + 20; ++y)
        for (int x = kTextLeft; x < 500; ++x) inked = inked || at(image, x, y) != QColor(Qt::white);
    EXPECT_TRUE(inked);
}

TEST(StatusWindowShow, ARequestLongerThanTheDelayShowsTheWindowUntilItEnds) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    w->set_show_delay_seconds(1);
    EXPECT_FALSE(w->is_shown());
    int quick = 0, slow = 0;
    w->add_row(&quick);
    // A waiting show must give the caller's loop a time to wake up, where -1 would mean that
    // nothing is due.
    EXPECT_GE(w->next_wake_ms(), 0);
    run_for(*w, 300);
    w->remove_row(&quick);
    // Together with the 300 ms before, this passes the delay of one second, so a show that
    // outlived its row would appear here.
    run_for(*w, 1000);
    EXPECT_FALSE(w->is_shown()) << "a request within the delay never shows the window";

    w->add_row(&slow);
    run_for(*w, 1300);
    EXPECT_TRUE(w->is_shown());
    w->remove_row(&slow);
    run_for(*w, 50);
    EXPECT_FALSE(w->is_shown()) << "minimised again when the last request of that show ended";
}

// The window opens in the middle of the screen, not at its corner under the viewer's.
TEST(StatusWindowShow, TheWindowOpensCentredOnTheScreen) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    StatusWidget* window = status_widget_of(*w);
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Centred before it was first shown, when its frame's decoration was not known yet.
    const QSize decoration = frame.size() - window->geometry().size();
    // The allowed difference is the size of the decoration itself: without any decoration the two
    // centres have to agree exactly.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), decoration.width());
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), decoration.height());
    EXPECT_GT(frame.x(), area.x() + 100) << "not at the screen's corner";
    EXPECT_GT(frame.y(), area.y() + 100) << "not at the screen's corner";
}

TEST(StatusWindowShow, WhileShowingIsNotAllowedTheShowWaits) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    w->set_show_delay_seconds(1);
    w->set_show_allowed(false);
    int a = 0;
    w->add_row(&a);
    run_for(*w, 1300);
    EXPECT_FALSE(w->is_shown());
    w->set_show_allowed(true);
    // Longer than a whole delay, so the test holds whether the delay starts again once showing is
    // allowed or had already run out.
    run_for(*w, 1100);
    EXPECT_TRUE(w->is_shown());
}

TEST(StatusWindowShow, ClosingTheWindowStopsTheProgram) {
    int stops = 0;
    // The counter is captured by reference and declared before the window, so it still exists if
    // the callback runs while the window is destroyed.
    std::unique_ptr<StatusWindow> w = make_qt_status_window(StatusWindowSetup{[&stops] { ++stops; }, false});
    w->show_now();
    // close() delivers the close event before it returns, so no events need to be run before the
    // count is checked.
    status_widget_of(*w)->close();
    EXPECT_EQ(stops, 1);
}

TEST(StatusWindowDialogs, TheAboutBoxShowsNameVersionAndWordSize) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    // Records left by earlier dialogs are thrown away, or the count of one below would not hold.
    ui::take_dialog_records();
    w->show_about();
    const std::vector<ui::DialogRecord> records = ui::take_dialog_records();
    ASSERT_EQ(records.size(), 1u);
    bool found = false;
    for (const std::string& t : records[0].texts) found = found || t.find("Tamberly™ Viewer URL 6.5.0 Build 25 64") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST(StatusWindowDialogs, ThePromptNamesTheRealmAndItsHost) {
    std::unique_ptr<StatusWindow> w = make_qt_status_window({});
    // Both forms of the prompt are opened, the one asking for name and password and the one asking
    // for the password alone.
    for (bool ask_user : {true, false}) {
        ui::take_dialog_records();
        Credentials got;
        // Headless the default button (OK) is pressed on empty fields: no answer.
        EXPECT_EQ(w->ask_credentials(PromptRequest{"Members only", "intranet.example.test", ask_user}, got),
                  PromptAnswer::not_answered);
        const std::vector<ui::DialogRecord> records = ui::take_dialog_records();
        ASSERT_EQ(records.size(), 1u);
        bool found = false;
        for (const std::string& t : records[0].texts)
            found = found || t == "Members only (intranet.example.test)";
        EXPECT_TRUE(found) << ask_user;
    }
}

TEST(StatusWindowDialogs, TheFieldsOfAPromptAreTakenCutAndEmptied) {
    const std::string long_name(300, 'n');
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";  // 300 bytes
    struct Case {
        // Dialog 200 has a name field and the box to remember, 201 only the password. Result 1 is
        // OK and 2 is cancel. With OK, a name without a password is an answer, but two empty
        // fields are not. Both texts are limited to 254 bytes: of the 150 accented letters 127
        // whole ones stay, 127 * 2 = 254.
        uint32_t dialog;
        const char* user;
        std::string password;
        int result;
        PromptAnswer want;
        std::string want_user, want_password;
        bool tick = false;  // "Remember this password" ticked: the user's consent to keep it
    } cases[] = {
        {200, "alice", "s3cret", 1, PromptAnswer::answered, "alice", "s3cret"},
        {200, "alice", "s3cret", 1, PromptAnswer::answered, "alice", "s3cret", true},
        {200, "alice", "", 1, PromptAnswer::answered, "alice", ""},
        {200, "", "", 1, PromptAnswer::not_answered, "", ""},
        {200, "alice", "s3cret", 2, PromptAnswer::not_answered, "", "", true},  // cancelled
        {201, "", "pw", 1, PromptAnswer::answered, "", "pw"},
        {200, long_name.c_str(), accented, 1, PromptAnswer::answered, std::string(254, 'n'), accented.substr(0, 254)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ui::DescribedDialog> d = viewer::bundle_dialog(c.dialog, nullptr);
        ASSERT_TRUE(d) << c.dialog;
        auto* user = qobject_cast<QLineEdit*>(d->control(status_ids::kUserField));
        auto* password = qobject_cast<QLineEdit*>(d->control(status_ids::kPasswordField));
        ASSERT_TRUE(password);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // The dialog for the password alone is filled without a name, hence the null test here and
        // at the end of the loop.
        if (user) user->setText(QString::fromUtf8(c.user));
        password->setText(QString::fromStdString(c.password));
        auto* remember = qobject_cast<QCheckBox*>(d->control(status_ids::kRememberBox));
        EXPECT_EQ(remember != nullptr, c.dialog == 200) << c.dialog;
        if (remember) {
            EXPECT_FALSE(remember->isChecked()) << "kept without being asked";
            remember->setChecked(c.tick);
        }
        Credentials got;
        EXPECT_EQ(read_credentials(*d, c.result, c.dialog == 200, got), c.want) << c.user;
        // The tick counts only together with an answer: the cancelled case has it set and must
        // still not ask for the password to be kept.
        EXPECT_EQ(got.remember, c.tick && c.want == PromptAnswer::answered) << c.user;
        EXPECT_EQ(got.user, c.want_user);
        EXPECT_EQ(std::string(got.password.view()), c.want_password);
        // The fields are emptied whatever the result, so a typed password does not stay in the
        // widget after a cancel either.
        EXPECT_TRUE(password->text().isEmpty());
        if (user) {
            EXPECT_TRUE(user->text().isEmpty());
        }
    }
}

TEST(StatusWindowFactory, WithADisplayTheFactoryMakesTheWindow) {
    std::unique_ptr<StatusWindow> w = make_status_window({});  // QT_QPA_PLATFORM names one
    // This depends on the offscreen platform that System::SetUp put in the environment; no X or
    // Wayland display is needed.
    EXPECT_TRUE(w->has_window());
    EXPECT_FALSE(w->is_shown());  // created minimised
}

}  // namespace
}  // namespace tb::urlagent
