// The consent dialog's model driven as a user would through the scripted backend: which
// controls are present, the Accept rule (answers, echo phrase with collapsed blanks and
// any letter case, secret confirmations), the one-time echo notice, what Accept copies
// back, and Reject.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sealui/consent.h"
#include "sealui/scripted.h"

namespace {

using namespace tb::sealui;
using S = ConsentStep;

ConsentStep type(Field f, int i, std::string t) { return {S::Type, f, i, std::move(t)}; }
// The field, index and text are fillers, since run_consent reads them only for Type steps.
ConsentStep step(S::Kind k) { return {k, Field::Answer, 0, {}}; }

// Runs shrink to one blank but the ends are not trimmed, so " a\t\r\nb " keeps its outer blanks.
// Bytes outside ASCII count as blanks too: the two bytes of the accented letter become one blank.
TEST(Consent, CollapseBlanks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"two  words", "two words"},
        {" a\t\r\nb ", " a b "},
        {"caf\xc3\xa9!", "caf !"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(ConsentDialog::collapse_blanks(c.in), c.out);
}

// The rule looks at whether entries are present, plus the echo match. The last row's confirmation
// "rexx" does not equal "rex" and still enables Accept, as the comparison is made on accepting.
TEST(Consent, AcceptRuleTable) {
    struct Case {
        const char *what;
        bool question, echo, hmacSecret;
        std::vector<ConsentStep> steps;
        bool enabled;
    } cases[] = {
        {"nothing to answer: enabled at once", false, false, false, {}, true},
        {"empty answer: disabled", true, false, false, {}, false},
        {"one character enables", true, false, false, {type(Field::Answer, 0, "x")}, true},
        {"cleared again disables", true, false, false, {type(Field::Answer, 0, "x"), type(Field::Answer, 0, "")}, false},
        {"echo with one blank and other case matches", false, true, false, {type(Field::Echo, 0, "I AGREE to")}, true},
        {"echo with a full stop added is no match", false, true, false, {type(Field::Echo, 0, "i agree to.")}, false},
        {"echo right but answer missing", true, true, false, {type(Field::Echo, 0, "i agree to")}, false},
        {"secret needs its confirmation", true, false, true, {type(Field::Answer, 0, "rex")}, false},
        {"secret and confirmation typed", true, false, true,
         {type(Field::Answer, 0, "rex"), type(Field::Confirm, 0, "rexx")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConsentRequest r;
        if (c.question) r.questions[0].question = "Name?";
        if (c.hmacSecret) r.questions[0].secret = true;
        // The phrase itself has a double blank while the matching row types a single one, so both
        // sides must be collapsed before they are compared.
        if (c.echo) r.echoPrompt = "Type:", r.echoText = "I  agree to";
        // hmacSecret sets both the question's secret mark and this argument, so the table covers
        // the two together and not one without the other.
        ConsentDialog d(r, ConsentTexts{}, c.hmacSecret);
        EXPECT_EQ(d.has_echo(), c.echo);
        EXPECT_EQ(d.has_confirm(0), c.hmacSecret);
        for (const ConsentStep &s : c.steps) d.set_text(s.field, s.index, s.text);
        EXPECT_EQ(d.accept_enabled(), c.enabled);
    }
}

TEST(Consent, WrongEchoArmsTheNoticeOnce) {
    ConsentRequest r;
    r.echoPrompt = "Type:";
    r.echoText = "yes I do";
    ScriptedBackend b;
    // Leaving the field with a wrong entry arms the notice, the first focus on Reject shows it and
    // the second finds it used up. The corrected phrase, in other letter case, then lets Accept
    // through.
    b.consentScript = {type(Field::Echo, 0, "no"), step(S::LeaveEcho), step(S::FocusReject), step(S::FocusReject),
                       type(Field::Echo, 0, "YES i do"), step(S::ClickAccept)};
    ConsentDialog d(r, ConsentTexts{}, false);
    EXPECT_EQ(b.run_consent(d, 7), kDialogAccepted);
    ASSERT_EQ(b.notices.size(), 1u);
    // The notice quotes the phrase as the request gives it, not in the collapsed or lower-case
    // form used for matching.
    EXPECT_EQ(b.notices[0], "The text you have entered does not match this phrase: \r\nyes I do");
    EXPECT_FALSE(r.rejected);
    EXPECT_EQ(b.owners, std::vector<WindowHandle>{7});
    // An empty entry leaving the field arms nothing.
    ConsentRequest r2 = ConsentRequest{};
    r2.echoPrompt = "Type:";
    r2.echoText = "x";
    ConsentDialog d2(r2, ConsentTexts{}, false);
    d2.echo_left();
    EXPECT_EQ(d2.reject_focused(), "");
}

TEST(Consent, AcceptCopiesAnswersAndTime) {
    ConsentRequest r;
    r.questions[0].question = "Name?";
    r.questions[0].answer = "given";
    r.questions[2].answer = "orphan"; // no question text: cleared by Accept
    ConsentDialog d(r, ConsentTexts{}, false);
    EXPECT_TRUE(d.accept_enabled()); // the answer given beforehand counts
    EXPECT_EQ(d.initial_text(Field::Answer, 0), "given");
    d.set_text(Field::Answer, 0, "typed");
    // Filled with values that success must overwrite: focus goes to -1 and the notice is emptied.
    int focus = 9;
    std::string notice = "x";
    ASSERT_TRUE(d.accept(1234567890, &focus, &notice));
    EXPECT_EQ(focus, -1);
    EXPECT_EQ(notice, "");
    EXPECT_EQ(r.questions[0].answer, "typed");
    EXPECT_EQ(r.questions[2].answer, "");
    // The click time is the value passed to accept(); the dialog doesn't read a clock of its own
    // here.
    EXPECT_EQ(r.clickTime, 1234567890);
    EXPECT_FALSE(r.rejected);
}

TEST(Consent, SecretConfirmationMismatchKeepsTheDialogOpen) {
    ConsentRequest r;
    r.questions[1].question = "PIN?";
    r.questions[1].secret = true;
    r.questions[1].answer = "old"; // never shown
    // Question 2 is left without text, so the indices used must be the request's own slots and not
    // positions among the visible questions.
    r.questions[3].question = "Dept?";
    r.questions[3].readOnly = true;
    r.questions[3].answer = "R&D";
    ScriptedBackend b;
    // The first Accept fails on 1234 against 1235 and the script carries on in the same dialog. It
    // also tries to change the read-only answer before the second Accept succeeds.
    b.consentScript = {type(Field::Answer, 1, "1234"), type(Field::Confirm, 1, "1235"), step(S::ClickAccept),
                       type(Field::Answer, 3, "changed"), type(Field::Confirm, 1, "1234"), step(S::ClickAccept)};
    ConsentDialog d(r, ConsentTexts{}, true);
    EXPECT_TRUE(d.answer_masked(1));
    EXPECT_EQ(d.initial_text(Field::Answer, 1), "");
    EXPECT_TRUE(d.answer_read_only(3));
    EXPECT_EQ(b.run_consent(d, 1), kDialogAccepted);
    // Exactly one: the refused click adds a notice and the successful one adds none.
    ASSERT_EQ(b.notices.size(), 1u);
    EXPECT_EQ(b.notices[0], "Confirmation text does not match.  Please re-type secret answer and confirmation.");
    EXPECT_EQ(r.questions[1].answer, "1234");
    EXPECT_EQ(r.questions[3].answer, "R&D"); // read-only
}

TEST(Consent, RejectCloseAndAnEndedScript) {
    for (S::Kind k : {S::ClickReject, S::Close}) {
        ConsentRequest r;
        ScriptedBackend b;
        // The Accept step after the close must not run. With no questions the button is enabled,
        // so reaching it would turn the outcome into an acceptance.
        b.consentScript = {step(k), step(S::ClickAccept)};
        ConsentDialog d(r, ConsentTexts{}, false);
        EXPECT_EQ(b.run_consent(d, 1), kDialogRejected);
        EXPECT_TRUE(r.rejected);
    }
    ConsentRequest r;
    r.questions[0].question = "Name?";
    ScriptedBackend b;
    b.consentScript = {step(S::ClickAccept)}; // disabled: nothing happens, the script ends
    ConsentDialog d(r, ConsentTexts{}, false);
    EXPECT_EQ(b.run_consent(d, 1), kDialogRejected);
    // Shows that the click was ignored because the button was off, not refused by accept() after a
    // check.
    EXPECT_FALSE(b.acceptWasEnabled);
    EXPECT_TRUE(r.rejected);
}

TEST(Consent, DefaultTexts) {
    ConsentRequest r;
    ConsentDialog d(r, ConsentTexts{}, false);
    EXPECT_EQ(d.title(), "Click-Wrap Signing Ceremony");
    EXPECT_EQ(d.button_prompt(), "Click the Accept button to sign.");
    EXPECT_EQ(d.accept_text(), "Accept");
    EXPECT_EQ(d.reject_text(), "Not Accept");
    // Changed after the dialog was built and still seen by it: the dialog reads the request in
    // place, so the request must outlive it.
    r.title = "T";
    r.echoText = "p";
    EXPECT_EQ(d.title(), "T");
    // The phrase is returned with quotation marks around it, ready for display; the request's
    // echoText holds none.
    EXPECT_EQ(d.echo_phrase(), "\"p\"");
}

} // namespace
