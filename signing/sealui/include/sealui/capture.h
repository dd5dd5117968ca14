// The signature-pad capture window's model: the texts and questions it shows, the answers
// (secret ones typed twice), the echo phrase, the pad's capture driven by the capture
// button, the packets with their live ink, the Accept rule and the outcome. A backend lays
// out what the model reports present, forwards edits, clicks and focus changes, and draws
// the strokes the model hands it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sealui/backend.h"
#include "sealui/consent.h"
#include "sealui/ink.h"

namespace tb::sealui {

// Layout of the window in Qt's units: the ink area and the dialog width.
inline constexpr int kInkWidth = 200;
inline constexpr int kInkHeight = 80;
inline constexpr int kCaptureQuestions = 32;

struct CaptureQuestion {
    std::optional<std::u16string> question; // none: neither the question nor its field shows
    std::optional<std::u16string> answer;    // given by the form; after Accept what was typed
    bool secret = false;                     // masked, typed twice, never shown
    bool readOnly = false;                   // listed read-only by the form
};

// Everything the window shows and what it gives back.
struct CaptureRequest {
    std::optional<std::u16string> title, mainPrompt, mainText, echoPrompt, echoText, buttonPrompt;
    std::u16string acceptText, rejectText, startText, endText;
    std::vector<CaptureQuestion> questions;
    // 0: the pad reports packets to the window; 1: the pad captures on its own.
    int captureKind = 0;
    InkExtents extents;
    std::vector<InkPacket> packets;
    bool captured = false; // kind 1: the pad delivered capture data
    bool accepted = false;
    time_t signTime = 0;
};

// Where a pad reports during a capture of kind 0: its extents first, then every packet.
class CaptureSink {
  public:
    virtual ~CaptureSink() = default;
    virtual void extents(int32_t x, int32_t y, int32_t third, int32_t fourth) = 0;
    virtual void packet(int32_t x, int32_t y, int32_t pressure, uint32_t buttonStatus, int32_t timestamp) = 0;
};

// The pad as the window drives it; statuses are 0 for success.
class CapturePad {
  public:
    virtual ~CapturePad() = default;
    virtual int start(CaptureSink &sink, WindowHandle window) = 0;
    virtual int end() = 0;
    // Kind 1: one whole capture; `captured` tells whether the pad delivered data.
    virtual int capture_once(WindowHandle window, const std::u16string &caption, bool &captured) = 0;
    // Kind 1: the BMP file of what was captured (empty when none).
    virtual std::vector<uint8_t> image(int width, int height, uint32_t pen, uint32_t background) = 0;
};

struct CaptureTexts {
    std::u16string errorCaption = u"Error";    // 392
    std::u16string confirmMismatch =
        u"Confirmation text does not match.  Please re-type secret answer and confirmation."; // 1259
    std::u16string confirmPrompt = u"Confirm:"; // 1267
};

class CaptureDialog : public CaptureSink {
  public:
    CaptureDialog(CaptureRequest &request, CapturePad &pad, const CaptureTexts &texts);
    ~CaptureDialog() override;

    const CaptureRequest &request() const { return request_; }
    const CaptureTexts &texts() const { return texts_; }
    int question_count() const { return static_cast<int>(request_.questions.size()); }
    bool has_question(int i) const;
    bool has_confirm(int i) const { return has_question(i) && request_.questions[static_cast<size_t>(i)].secret; }
    bool answer_read_only(int i) const;
    bool has_echo() const { return request_.echoPrompt && request_.echoText; }
    // The text a field holds when the window opens (secret fields start empty).
    std::u16string initial_text(Field field, int index) const;

    void set_text(Field field, int index, const std::u16string &text);
    bool accept_enabled() const { return acceptEnabled_; }

    // The capture button: starts a capture when idle (kind 0) or captures at once (kind
    // 1), ends a running one. Losing the focus and scrolling end a running capture too.
    // A status other than 0 is a failure of the pad: the window ends with kDialogFailed.
    int click_capture(WindowHandle window);
    int capture_focus_lost();
    bool capturing() const { return capturing_; }
    const std::u16string &capture_caption() const {
        return capturing_ ? request_.endText : request_.startText;
    }

    // The ink area's client size: the live strokes are fitted into it less one pixel.
    void set_ink_size(int width, int height);
    // Called with each live stroke (from, to) in the ink area's pixels.
    std::function<void(InkPoint, InkPoint)> onStroke;
    // Called when earlier ink is dropped (a new capture starts).
    std::function<void()> onClear;
    // The picture of what is captured, for redrawing the ink area (kind 0 from the
    // packets, kind 1 from the pad); empty when nothing is.
    std::vector<uint8_t> ink_picture(int width, int height, uint32_t pen, uint32_t background);

    // Accept: with a secret whose two entries differ, `focusAnswer` gets its index and
    // `notice` the message, and the window stays open (false). Otherwise the answers are
    // copied into the request, the sign time set and the request accepted.
    bool accept(time_t now, int *focusAnswer, std::u16string *notice);
    void reject();

    // The echo rule: an empty entry never matches; otherwise blanks at both ends are
    // ignored, each run of blanks counts as one and letters compare upper-cased.
    static bool echo_matches(const std::u16string &entry, const std::u16string &phrase);

    // CaptureSink: the pad's reports while a capture runs.
    void extents(int32_t x, int32_t y, int32_t third, int32_t fourth) override;
    void packet(int32_t x, int32_t y, int32_t pressure, uint32_t buttonStatus, int32_t timestamp) override;

  private:
    void evaluate();
    int end_capture();

    CaptureRequest &request_;
    CapturePad &pad_;
    CaptureTexts texts_;
    std::vector<std::u16string> answers_, confirms_;
    std::u16string echo_;
    bool acceptEnabled_ = false;
    bool capturing_ = false;
    int inkWidth_ = kInkWidth, inkHeight_ = kInkHeight;
    std::optional<InkFit> fit_;
    bool havePrevious_ = false;
    uint32_t previousStatus_ = 0;
    InkPoint previous_;
};

} // namespace tb::sealui
