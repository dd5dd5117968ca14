// The consent dialog's model: what it shows, the Accept rule, the echo comparison, the
// confirmation of secret answers and the outcome. A backend lays out the controls it
// reports present, forwards every edit and focus change, and asks the model what to do
// on Accept and Reject. Texts are the engines' bytes (UTF-8 on this platform).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace tb::sealui {

inline constexpr int kQuestions = 5;

struct ConsentQuestion {
    std::string question;    // empty: the question and its answer field are not shown
    std::string answer;      // the answer given beforehand; after Accept what was typed
    bool secret = false;     // masked, typed twice, shown empty (HMAC engine)
    bool readOnly = false;   // cannot be changed when not secret and given beforehand
};

// Everything the dialog shows and what it gives back.
struct ConsentRequest {
    std::string title, mainPrompt, mainText;
    std::array<ConsentQuestion, kQuestions> questions;
    std::string echoPrompt, echoText, buttonPrompt, acceptText, rejectText;
    bool rejected = true;    // clear only after Accept
    time_t clickTime = 0;    // the time of the Accept click
};

// The texts of the message bundle the dialog needs, looked up by the engine.
struct ConsentTexts {
    std::string caption = "Click-Wrap Signing Ceremony";          // 388
    std::string buttonPrompt = "Click the Accept button to sign."; // 389
    std::string accept = "Accept";                                 // 390
    std::string reject = "Not Accept";                             // 391
    std::string errorCaption = "Error";                            // 392
    std::string echoMismatch = "The text you have entered does not match this phrase: \r\n%s"; // 393
    std::string confirmMismatch =
        "Confirmation text does not match.  Please re-type secret answer and confirmation."; // 1259
    std::string confirmPrompt = "Confirm:";                        // 1267
};

// The editable fields.
enum class Field { Answer, Confirm, Echo };

class ConsentDialog {
  public:
    ConsentDialog(ConsentRequest &request, const ConsentTexts &texts, bool hmac);
    // Clears the typed entries (secret answers among them).
    ~ConsentDialog();
    ConsentDialog(const ConsentDialog &) = delete;
    ConsentDialog &operator=(const ConsentDialog &) = delete;

    // What is present.
    bool has_main_prompt() const { return !request_.mainPrompt.empty(); }
    bool has_main_text() const { return !request_.mainText.empty(); }
    bool has_question(int i) const { return !request_.questions[i].question.empty(); }
    bool has_confirm(int i) const { return hmac_ && has_question(i) && request_.questions[i].secret; }
    bool has_echo() const { return !request_.echoPrompt.empty() && !request_.echoText.empty(); }
    bool answer_masked(int i) const { return hmac_ && request_.questions[i].secret; }
    bool answer_read_only(int i) const;

    // The texts shown.
    const std::string &caption() const { return texts_.caption; }
    const std::string &title() const { return request_.title.empty() ? texts_.caption : request_.title; }
    const std::string &button_prompt() const;
    const std::string &accept_text() const;
    const std::string &reject_text() const;
    const std::string &confirm_prompt() const { return texts_.confirmPrompt; }
    std::string echo_phrase() const { return "\"" + request_.echoText + "\""; }
    const ConsentRequest &request() const { return request_; }
    // The text a field holds when the dialog opens.
    std::string initial_text(Field field, int index) const;

    // Edits and focus: `set_text` records a field's text (the Accept rule runs);
    // `echo_left` is the echo field losing the focus (the rule runs and a wrong, non-empty
    // phrase arms the mismatch notice); `reject_focused` answers the text of the notice
    // to show once (empty when none).
    void set_text(Field field, int index, const std::string &text);
    void echo_left();
    std::string reject_focused();
    bool accept_enabled() const { return acceptEnabled_; }

    // Accept: with a secret answer whose two entries differ, `focusAnswer` gets its index
    // and `notice` the message, and the dialog stays open (false). Otherwise the answers
    // are copied into the request, the click time set and the request marked accepted.
    bool accept(time_t now, int *focusAnswer, std::string *notice);
    // Reject, Escape or the close box.
    void reject() { request_.rejected = true; }

    // Each run of spaces, control characters or bytes outside 0x21..0x7E becomes one
    // space; nothing is trimmed.
    static std::string collapse_blanks(const std::string &text);

  private:
    void evaluate(bool echoLeaving);

    ConsentRequest &request_;
    ConsentTexts texts_;
    bool hmac_;
    std::array<std::string, kQuestions> answers_, confirms_;
    std::string echo_;
    bool acceptEnabled_ = false;
    bool echoMismatch_ = false;
};

} // namespace tb::sealui
