// Without the spell checker module (the viewer's extensions folder is not scanned) the
// viewer offers no spelling: nothing binds, the tool bar shows neither spelling command,
// and a check answers 0 without a dialog.
#include <gtest/gtest.h>

#include <QTextEdit>

#include "binding/spell_checker.h"
#include "frame/frame_model.h"
#include "offscreen_system.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_spelling_absent"));

TEST(SpellingAbsent, NoSpellCheckerNoSpellingCommands) {
    SpellChecker checker;
    EXPECT_EQ(checker.bind(), -1);
    QTextEdit edit;
    edit.setPlainText("Teh");
    EXPECT_EQ(checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), false), 0);
    EXPECT_EQ(edit.toPlainText(), "Teh");

    ToolInputs in;
    in.spellCheckerBound = checker.bind() == 0;
    in.spellableFocus = true;
    in.menuEnabled = 0xFFFF;
    ToolBarModel model;
    model.update(in);
    for (size_t i = 0; i < kToolTable.size(); ++i) {
        if (kToolTable[i].command == 140 || kToolTable[i].command == 141) {
            EXPECT_FALSE(model.state().shown[i]) << i;
        }
    }
    // The same bar with a spell checker shows both.
    in.spellCheckerBound = true;
    model.update(in);
    int shown = 0;
    for (size_t i = 0; i < kToolTable.size(); ++i)
        if (kToolTable[i].command == 140 || kToolTable[i].command == 141) shown += model.state().shown[i];
    EXPECT_EQ(shown, 2);
}

} // namespace
} // namespace tb::viewer
