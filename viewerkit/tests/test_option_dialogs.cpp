// The option dialogs: registered with the UI manager, a module's question reaches the
// scripted Qt dialog; buttons by type; the message box's layout; unbuildable dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include "OptionDialogs.h"
#include "UIManager.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "system.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/option_dialogs.h"

namespace {

using namespace tb::viewer;

// Asks as a module does: the registered option dialogs of the UI manager.
int32_t ask(uint32_t type, const std::vector<std::u16string> &labels, int32_t *choice) {
    // Both getters hand out a reference, which is released at the end of the function.
    VQSObject manager = nullptr, dialogs = nullptr;
    EXPECT_EQ(UIManager_GetSingleton(&manager), 0);
    EXPECT_EQ(UIManager_GetOptionDialogs(manager, &dialogs), 0);
    EXPECT_TRUE(dialogs);
    // These pointers borrow the buffers of the labels, so the labels must stay unchanged until the
    // call returns.
    std::vector<const TBWChar *> l;
    for (const auto &s : labels) l.push_back(s.c_str());
    int32_t st = OptionDialogs_ShowOptionDialogW(dialogs, nullptr, u"Replace the file?", u"Question", type, 4096,
                                                 l.data(), static_cast<int32_t>(l.size()),
                                                 labels.empty() ? nullptr : l.front(), choice);
    VQSObject_ReleaseRef(dialogs);
    VQSObject_ReleaseRef(manager);
    return st;
}

TEST(ViewerOptionDialogs, AModulesQuestionReachesTheScriptedQtDialog) {
    ASSERT_EQ(register_viewer_option_dialogs(), 0);
    // Registering again is harmless and answers 0 as well.
    ASSERT_EQ(register_viewer_option_dialogs(), 0);
    struct Case {
        uint32_t type;
        std::vector<std::u16string> labels;
        std::vector<tb::ui::DialogAction> script;
        int32_t status, choice;
        std::vector<std::string> buttons;
    } cases[] = {
        {2, {}, {{true, 11}}, 0, 1, {"Yes", "No"}},
        {1, {}, {{true, 12}}, 0, 2, {"Yes", "No", "Cancel"}},
        {16, {}, {}, 0, 0, {"OK"}},
        {4, {}, {{true, 11}}, 0, 2, {"OK", "Cancel"}},
        {0, {u"Keep", u"Drop", u"Later"}, {{true, 11}}, 0, 1, {"Keep", "Drop", "Later"}},
        {0, {u"Keep", u"Drop"}, {}, 0, 0, {"Keep", "Drop"}}, // the default label's button
        {0, std::vector<std::u16string>(11, u"x"), {}, -1, -1, {}},
    };
    for (const Case &c : cases) {
        tb::ui::script_dialogs(c.script);
        // No case expects 99, so a choice that was not written is noticed; a refused dialog must
        // set it to -1.
        int32_t choice = 99;
        EXPECT_EQ(ask(c.type, c.labels, &choice), c.status) << c.type;
        EXPECT_EQ(choice, c.choice) << c.type;
        auto records = tb::ui::take_dialog_records();
        // Eleven labels are refused before a dialog is made, so there is no record to look at. The
        // error is cleared to keep it out of later checks.
        if (c.status != 0) {
            EXPECT_TRUE(records.empty());
            ZEClearError(0);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].title, "Question");
        std::vector<std::string> texts = records[0].texts;
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "Replace the file?");
        // The first recorded text is the message and the rest are the button labels in order,
        // which is why the list must not be empty here.
        std::vector<std::string> buttons(texts.begin() + 1, texts.end());
        // Qt marks a button's shortcut letter with an ampersand, which is not part of the expected
        // label.
        for (std::string &b : buttons) b.erase(std::remove(b.begin(), b.end(), '&'), b.end());
        EXPECT_EQ(buttons, c.buttons) << c.type;
    }
    tb::ui::end_dialog_script();
}

TEST(ViewerOptionDialogs, TheMessageBoxGrowsWithTheTextWithinItsLimits) {
    for (int dpi : {96, 144}) {
        // The resolution has to be set before the dialogs are built, as their sizes are compared
        // with it.
        tb::ui::inject_dpi(dpi);
        const double s = dpi / 96.0;
        OptionDialog one("T", "One line.", icon::kQuestion, option_buttons(kind::kOk, {}, ""), nullptr);
        ASSERT_TRUE(one.built());
        // The smallest size is 150 by 20 at 96 dpi, which becomes 225 by 30 at 144 dpi.
        EXPECT_EQ(one.messageBox().size(), QSize(static_cast<int>(150 * s), static_cast<int>(20 * s))) << dpi;
        std::string many;
        // Thirty lines of more than 120 characters exceed both limits, so the box stops at 400 by
        // 250, or 600 by 375 at 144 dpi, and scrolls.
        for (int i = 0; i < 30; ++i) many += std::string(120, 'w') + " words that go on and on\n";
        OptionDialog big("T", many, icon::kQuestion, option_buttons(kind::kOk, {}, ""), nullptr);
        ASSERT_TRUE(big.built());
        EXPECT_EQ(big.messageBox().size(), QSize(static_cast<int>(400 * s), static_cast<int>(250 * s))) << dpi;
        EXPECT_TRUE(big.messageScrolls());
        EXPECT_FALSE(one.messageScrolls());
    }
    tb::ui::inject_dpi(0);
    std::vector<std::string> eleven(11, "x");
    OptionDialog refused("T", "m", 0, option_buttons(0, eleven, ""), nullptr);
    // A refused dialog is still constructed; callers have to ask built() before they use it.
    EXPECT_FALSE(refused.built());
}

} // namespace

namespace {

TEST(ViewerOptionDialogs, AQuestionFromAnotherThreadIsAskedOnTheUIThread) {
    tb::ui::script_dialogs({{true, 11}});
    std::atomic<int32_t> got{99};
    std::atomic<bool> done{false};
    std::thread asker([&] {
        // The answer is stored before the flag is set, so a loop that ends on the flag finds it in
        // place.
        got = tb::viewer::ask_option("T", "From a worker", tb::viewer::kind::kYesNo, 0, {}, "");
        done = true;
    });
    // The question can only be answered while this thread processes events, so it must not simply
    // wait in join. The limit of 10 seconds ends the loop if the answer does not come.
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    asker.join();
    // Scripted button 11 is "No", the second button, which answers 1.
    EXPECT_EQ(got.load(), 1);
    auto records = tb::ui::take_dialog_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].texts.front(), "From a worker");
    tb::ui::end_dialog_script();
}

} // namespace
