// The capture window's model.
#include "sealui/capture.h"

#include <cwctype>

namespace tb::sealui {

namespace {

bool blank(char16_t c) { return c == u' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x3000; }

// Blanks at both ends dropped, inner runs made one space, letters upper-cased.
std::u16string normalised(const std::u16string &text) {
    std::u16string out;
    bool pending = false;
    for (char16_t c : text) {
        if (blank(c)) {
            // A blank is only remembered, and written when another character follows. Leading
            // blanks are dropped because nothing has been written yet, trailing ones because
            // nothing follows: "  i   Agree " becomes "I AGREE".
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(u' ');
        pending = false;
        out.push_back(static_cast<char16_t>(std::towupper(static_cast<wint_t>(c))));
    }
    return out;
}

} // namespace

CaptureDialog::CaptureDialog(CaptureRequest &request, CapturePad &pad, const CaptureTexts &texts)
    : request_(request), pad_(pad), texts_(texts) {
    // Surplus questions are removed from the caller's own request, so they are gone from it after
    // the dialog too.
    if (request_.questions.size() > static_cast<size_t>(kCaptureQuestions))
        request_.questions.resize(static_cast<size_t>(kCaptureQuestions));
    answers_.resize(request_.questions.size());
    confirms_.resize(request_.questions.size());
    // Answers given in advance count as typed from the start. A read-only one needs this, because
    // set_text refuses to change it.
    for (int i = 0; i < question_count(); ++i) answers_[static_cast<size_t>(i)] = initial_text(Field::Answer, i);
    request_.accepted = false;
    evaluate();
}

CaptureDialog::~CaptureDialog() {
    // The pad holds a reference to this object while a capture runs, so it is stopped before the
    // members go.
    if (capturing_) pad_.end();
    // Secret answers are cleared before their memory goes back.
    for (auto *list : {&answers_, &confirms_})
        for (std::u16string &t : *list) {
            // The volatile pointer keeps the compiler from dropping writes to memory that is about
            // to be freed.
            volatile char16_t *p = t.data();
            for (size_t i = 0; i < t.size(); ++i) p[i] = 0;
        }
}

bool CaptureDialog::has_question(int i) const {
    return i >= 0 && i < question_count() && request_.questions[static_cast<size_t>(i)].question.has_value();
}

bool CaptureDialog::answer_read_only(int i) const {
    if (!has_question(i)) return false;
    const CaptureQuestion &q = request_.questions[static_cast<size_t>(i)];
    // A secret answer is not read-only even when one was supplied: its field starts blank, so the
    // user must be able to type in it.
    return q.answer && !q.secret && q.readOnly;
}

std::u16string CaptureDialog::initial_text(Field field, int index) const {
    if (field != Field::Answer || !has_question(index)) return {};
    const CaptureQuestion &q = request_.questions[static_cast<size_t>(index)];
    return q.secret || !q.answer ? std::u16string() : *q.answer;
}

void CaptureDialog::set_text(Field field, int index, const std::u16string &text) {
    if (field == Field::Echo) {
        echo_ = text;
    } else if (index >= 0 && index < question_count()) {
        // A read-only answer keeps what the form gave.
        if (field == Field::Answer && !answer_read_only(index)) answers_[static_cast<size_t>(index)] = text;
        if (field == Field::Confirm) confirms_[static_cast<size_t>(index)] = text;
    }
    // Accept is worked out again even when the edit was ignored, which then gives the same result.
    evaluate();
}

bool CaptureDialog::echo_matches(const std::u16string &entry, const std::u16string &phrase) {
    if (entry.empty()) return false;
    return normalised(entry) == normalised(phrase);
}

void CaptureDialog::evaluate() {
    bool ok = true;
    for (int i = 0; ok && i < question_count(); ++i) {
        if (!has_question(i)) continue;
        if (answers_[static_cast<size_t>(i)].empty()) ok = false;
        if (has_confirm(i) && confirms_[static_cast<size_t>(i)].empty()) ok = false;
    }
    if (ok && has_echo() && !echo_matches(echo_, *request_.echoText)) ok = false;
    // Ink that cannot be fitted (extents of 0) is no signature.
    if (ok) {
        // Kind 0 collects points one by one and needs at least one of them and a usable scale.
        // Otherwise the pad captures in a single step and its flag decides.
        if (request_.captureKind == 0) {
            ok = !request_.packets.empty() && fit_.has_value();
        } else {
            ok = request_.captured;
        }
    }
    acceptEnabled_ = ok;
}

int CaptureDialog::click_capture(WindowHandle window) {
    // One button both starts and stops, so a click during a capture ends it and keeps the ink.
    if (capturing_) return end_capture();
    // A new capture drops the earlier one.
    request_.packets.clear();
    request_.captured = false;
    request_.extents = {};
    fit_.reset();
    havePrevious_ = false;
    previousStatus_ = 0;
    if (onClear) onClear();
    int status = 0;
    if (request_.captureKind == 0) {
        // Raised before the pad starts because packet() drops points while it is false, including
        // any delivered from within start(). A failed start lowers it again.
        capturing_ = true;
        status = pad_.start(*this, window);
        if (status != 0) capturing_ = false;
    } else {
        bool captured = false;
        status = pad_.capture_once(window, request_.endText, captured);
        request_.captured = status == 0 && captured;
    }
    evaluate();
    return status;
}

int CaptureDialog::end_capture() {
    // Lowered before the pad stops, so points that arrive during end() are not added to the
    // signature.
    capturing_ = false;
    const int status = pad_.end();
    evaluate();
    return status;
}

int CaptureDialog::capture_focus_lost() { return capturing_ ? end_capture() : 0; }

void CaptureDialog::set_ink_size(int width, int height) {
    inkWidth_ = width;
    inkHeight_ = height;
}

void CaptureDialog::extents(int32_t x, int32_t y, int32_t third, int32_t fourth) {
    request_.extents = {x, y, third, fourth};
    // The last pixel is one less than the size: an area 200 wide is drawn on columns 0 to 199. An
    // empty fit keeps Accept disabled and stops live drawing.
    fit_ = fit_extents(x, y, third, fourth, inkWidth_ - 1, inkHeight_ - 1);
    evaluate();
}

void CaptureDialog::packet(int32_t x, int32_t y, int32_t pressure, uint32_t buttonStatus, int32_t timestamp) {
    if (!capturing_) return;
    // The stored order differs from the parameters: the button status comes before the pressure.
    request_.packets.push_back({x, y, buttonStatus, pressure, timestamp});
    if (fit_) {
        const InkPoint point = map_point(*fit_, request_.extents.x, request_.extents.y, x, y);
        // A line is drawn only if both points share a pressed button. Status 1 then 1 draws, while
        // 0 then 1 only moves the starting point, so separate strokes are not joined.
        if (havePrevious_ && (previousStatus_ & buttonStatus) && onStroke) onStroke(previous_, point);
        previous_ = point;
        havePrevious_ = true;
    }
    previousStatus_ = buttonStatus;
    evaluate();
}

std::vector<uint8_t> CaptureDialog::ink_picture(int width, int height, uint32_t pen, uint32_t background) {
    // A single-step capture leaves no points here to draw from, so its picture comes from the pad.
    // An empty result means there is no ink to show.
    if (request_.captureKind == 1) return request_.captured ? pad_.image(width, height, pen, background) : std::vector<uint8_t>();
    auto pic = render_ink(request_.packets, request_.extents, width, height);
    if (!pic) return {};
    return bmp_of(*pic, pen, background);
}

bool CaptureDialog::accept(time_t now, int *focusAnswer, std::u16string *notice) {
    if (!acceptEnabled_) return false;
    for (int i = 0; i < question_count(); ++i) {
        // The comparison is exact, unlike the echo's, so case and blanks count. It runs before
        // anything is written, so a mismatch leaves the request unchanged and the capture running.
        if (has_confirm(i) && answers_[static_cast<size_t>(i)] != confirms_[static_cast<size_t>(i)]) {
            if (focusAnswer) *focusAnswer = i;
            if (notice) *notice = texts_.confirmMismatch;
            return false;
        }
    }
    if (capturing_) end_capture();
    for (int i = 0; i < question_count(); ++i) {
        if (!has_question(i)) continue;
        const std::u16string &typed = answers_[static_cast<size_t>(i)];
        // Only questions that exist are written back, secret answers included. The rest keep what
        // the caller supplied.
        request_.questions[static_cast<size_t>(i)].answer =
            typed.empty() ? std::nullopt : std::optional<std::u16string>(typed);
    }
    request_.signTime = now;
    request_.accepted = true;
    return true;
}

void CaptureDialog::reject() {
    if (capturing_) end_capture();
    // Only the flag is cleared. Ink already captured stays in the request, so a caller must look
    // at accepted before using it.
    request_.accepted = false;
}

} // namespace tb::sealui
