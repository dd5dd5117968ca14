// The consent dialog's model.
#include <cstdio>
#include <string>

#include "platform/ascii.h"
#include "sealui/consent.h"

namespace tb::sealui {
namespace {

// The message's "%s" replaced by the text (the only conversion the texts hold).
std::string format_one(const std::string &format, const std::string &text) {
    // Only the first "%s" is replaced, and the inserted text is not searched again. In "Enter '%s'
    // again" it is found at 7 and copying resumes at 9.
    size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + text + format.substr(at + 2);
}

} // namespace

ConsentDialog::ConsentDialog(ConsentRequest &request, const ConsentTexts &texts, bool hmac)
    : request_(request), texts_(texts), hmac_(hmac) {
    // Visible answers given in advance count as entered, while masked ones start empty and have to
    // be typed.
    for (int i = 0; i < kQuestions; ++i) answers_[i] = initial_text(Field::Answer, i);
    // With nothing to answer or echo, Accept is enabled at once.
    evaluate(false);
}

ConsentDialog::~ConsentDialog() {
    auto clear = [](std::string &text) {
        // Writing through a volatile pointer keeps the compiler from removing the zeroing as
        // useless. It comes before clear(), which would set the size to 0 and leave the loop
        // nothing to do.
        volatile char *p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
        text.clear();
    };
    for (std::string &a : answers_) clear(a);
    for (std::string &c : confirms_) clear(c);
    clear(echo_);
}

bool ConsentDialog::answer_read_only(int i) const {
    // The index is not checked here, so callers must pass one from 0 to kQuestions - 1, as
    // set_text does by testing the range first.
    const ConsentQuestion &q = request_.questions[i];
    return hmac_ && q.readOnly && !q.secret && !q.answer.empty();
}

const std::string &ConsentDialog::button_prompt() const {
    // An empty text in the request means "not given" and falls back to the standard wording.
    return request_.buttonPrompt.empty() ? texts_.buttonPrompt : request_.buttonPrompt;
}
const std::string &ConsentDialog::accept_text() const {
    return request_.acceptText.empty() ? texts_.accept : request_.acceptText;
}
const std::string &ConsentDialog::reject_text() const {
    return request_.rejectText.empty() ? texts_.reject : request_.rejectText;
}

std::string ConsentDialog::initial_text(Field field, int index) const {
    if (field != Field::Answer || index < 0 || index >= kQuestions) return {};
    if (!has_question(index) || answer_masked(index)) return {};
    return request_.questions[index].answer;
}

void ConsentDialog::set_text(Field field, int index, const std::string &text) {
    switch (field) {
    case Field::Answer:
        // A refused edit returns before evaluate(), so both the stored answer and the state of
        // Accept stay as they were.
        if (index < 0 || index >= kQuestions || !has_question(index) || answer_read_only(index)) return;
        answers_[index] = text;
        break;
    case Field::Confirm:
        if (index < 0 || index >= kQuestions || !has_confirm(index)) return;
        confirms_[index] = text;
        break;
    case Field::Echo:
        if (!has_echo()) return;
        // The entry is limited to its first 9999 bytes, and the rest is dropped without a message.
        echo_ = text.substr(0, 9999);
        break;
    }
    evaluate(false);
}

void ConsentDialog::echo_left() {
    if (has_echo()) evaluate(true);
}

std::string ConsentDialog::reject_focused() {
    if (!echoMismatch_) return {};
    // The mark is cleared as the message is handed out, so asking again gives an empty text until
    // the echo field is left with a wrong entry once more.
    echoMismatch_ = false;
    return format_one(texts_.echoMismatch, request_.echoText);
}

void ConsentDialog::evaluate(bool echoLeaving) {
    if (has_echo()) {
        std::string entry = collapse_blanks(echo_);
        // The echo is tested first, and a wrong one disables Accept without looking at the
        // answers. Letter case is ignored.
        if (!platform::same_ignoring_case(entry, collapse_blanks(request_.echoText))) {
            acceptEnabled_ = false;
            // Noted only when the field is left, so the user gets no complaint halfway through
            // typing. An empty entry is not reported either.
            if (echoLeaving && !entry.empty()) echoMismatch_ = true;
            return;
        }
    }
    bool all = true;
    for (int i = 0; i < kQuestions; ++i) {
        if (!has_question(i)) continue;
        if (answers_[i].empty()) all = false;
        if (has_confirm(i) && confirms_[i].empty()) all = false;
    }
    acceptEnabled_ = all;
}

bool ConsentDialog::accept(time_t now, int *focusAnswer, std::string *notice) {
    // Both outputs are reset first, so after a failure an empty notice means Accept was simply not
    // enabled.
    if (focusAnswer) *focusAnswer = -1;
    if (notice) notice->clear();
    if (!acceptEnabled_) return false;
    for (int i = 0; i < kQuestions; ++i) {
        // All confirmations are checked before any answer is stored, so a mismatch changes nothing
        // in the request. The first differing pair is the one reported.
        if (has_confirm(i) && answers_[i] != confirms_[i]) {
            if (focusAnswer) *focusAnswer = i;
            if (notice) *notice = texts_.confirmMismatch;
            return false;
        }
    }
    for (int i = 0; i < kQuestions; ++i)
        request_.questions[i].answer = has_question(i) ? answers_[i] : std::string();
    request_.clickTime = now;
    request_.rejected = false;
    return true;
}

std::string ConsentDialog::collapse_blanks(const std::string &text) {
    std::string out;
    bool inRun = false;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E) {
            if (!inRun) out.push_back(' ');
            inRun = true;
        } else {
            out.push_back(ch);
            inRun = false;
        }
    }
    return out;
}

} // namespace tb::sealui
