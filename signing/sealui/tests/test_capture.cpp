// The capture window's model: what it shows, the Accept rule, the echo phrase, the secret
// confirmation, the capture button and the live ink, driven through a fake pad.
#include <gtest/gtest.h>

#include "sealui/capture.h"

using namespace tb::sealui;

namespace {

// A pad that reports what the test gives it when a capture starts.
struct FakePad : CapturePad {
    InkExtents extents{1000, 500, 1000, 1000};
    std::vector<InkPacket> packets;
    // A nonzero failStart is returned before anything reaches the sink, though the attempt is
    // still counted in starts.
    int starts = 0, ends = 0, failStart = 0;
    bool deliverOnce = true;
    int start(CaptureSink &sink, WindowHandle) override {
        ++starts;
        if (failStart) return failStart;
        sink.extents(extents.x, extents.y, extents.third, extents.fourth);
        // Sent from within start(), so a test can check the ink as soon as click_capture returns.
        for (const InkPacket &p : packets) sink.packet(p.x, p.y, p.pressure, p.buttonStatus, p.timestamp);
        return 0;
    }
    int end() override {
        ++ends;
        return 0;
    }
    // Reports its result through the flag alone: no packets are sent, and starts and ends stay as
    // they are.
    int capture_once(WindowHandle, const std::u16string &, bool &captured) override {
        captured = deliverOnce;
        return 0;
    }
    // Two bytes are enough to tell the pad's own image from a rendered picture, which has at least
    // 1078 bytes of headers and palette.
    std::vector<uint8_t> image(int, int, uint32_t, uint32_t) override { return {'B', 'M'}; }
};

CaptureRequest two_questions() {
    CaptureRequest r;
    r.startText = u"Start";
    r.endText = u"End";
    r.questions.resize(2);
    r.questions[0].question = u"Name?";
    r.questions[1].question = u"PIN?";
    r.questions[1].secret = true;
    return r;
}

} // namespace

// Accept depends on each entry being present, not on the confirmation being right: the last row
// pairs 1234 with 9999 and stays enabled, because the comparison waits for accept().
TEST(CaptureModel, AcceptNeedsAnswersConfirmationAndInk) {
    struct Case {
        const char16_t *name, *pin, *confirm;
        bool ink;
        bool enabled;
    } cases[] = {
        {u"Rex", u"1234", u"1234", true, true},  {u"", u"1234", u"1234", true, false},
        {u"Rex", u"", u"1234", true, false},     {u"Rex", u"1234", u"", true, false},
        {u"Rex", u"1234", u"1234", false, false}, {u"Rex", u"1234", u"9999", true, true},
    };
    for (const Case &c : cases) {
        CaptureRequest r = two_questions();
        FakePad pad;
        // One packet counts as ink. Without it the capture still starts and ends normally but
        // leaves Accept off.
        if (c.ink) pad.packets = {{1, 1, 1, 0, 0}};
        CaptureDialog d(r, pad, {});
        EXPECT_TRUE(d.has_question(0));
        EXPECT_FALSE(d.has_confirm(0));
        EXPECT_TRUE(d.has_confirm(1));
        d.set_text(Field::Answer, 0, c.name);
        d.set_text(Field::Answer, 1, c.pin);
        d.set_text(Field::Confirm, 1, c.confirm);
        ASSERT_EQ(d.click_capture(1), 0);
        EXPECT_TRUE(d.capturing());
        EXPECT_EQ(d.capture_caption(), u"End");
        ASSERT_EQ(d.capture_focus_lost(), 0); // clicking elsewhere ends the capture
        EXPECT_FALSE(d.capturing());
        EXPECT_EQ(d.accept_enabled(), c.enabled);
    }
}

TEST(CaptureModel, SecretConfirmationAndOutcome) {
    CaptureRequest r = two_questions();
    FakePad pad;
    pad.packets = {{1, 1, 1, 0, 0}, {900, 400, 1, 0, 1}};
    CaptureDialog d(r, pad, {});
    d.set_text(Field::Answer, 0, u"Rex");
    d.set_text(Field::Answer, 1, u"1234");
    // Two digits are swapped, so the entry has the right length and only a comparison of the
    // contents can refuse it.
    d.set_text(Field::Confirm, 1, u"1243");
    ASSERT_EQ(d.click_capture(1), 0);
    int focus = -1;
    std::u16string notice;
    EXPECT_FALSE(d.accept(100, &focus, &notice));
    // The index of the question whose confirmation failed, so the window knows where to put the
    // cursor.
    EXPECT_EQ(focus, 1);
    EXPECT_EQ(notice, CaptureTexts().confirmMismatch);
    EXPECT_FALSE(r.accepted);
    // The same dialog is used again after the refusal: the answers and the ink have to survive a
    // failed accept().
    d.set_text(Field::Confirm, 1, u"1234");
    ASSERT_TRUE(d.accept(4102444800, &focus, &notice)); // 2100-01-01: any year
    EXPECT_TRUE(r.accepted);
    // The value exceeds 2147483647, so a signed 32-bit time would not hold it.
    EXPECT_EQ(r.signTime, 4102444800);
    EXPECT_EQ(r.questions[0].answer, u"Rex");
    EXPECT_EQ(r.questions[1].answer, u"1234");
    EXPECT_EQ(r.packets.size(), 2u);
    // No click ended this capture, so accepting has to stop the pad, and the refused attempt must
    // not lead to a second end().
    EXPECT_EQ(pad.ends, 1);
}

TEST(CaptureModel, ReadOnlyAndEcho) {
    CaptureRequest r = two_questions();
    r.questions[0].answer = u"Given";
    r.questions[0].readOnly = true;
    r.echoPrompt = u"Type:";
    r.echoText = u"I agree";
    FakePad pad;
    pad.packets = {{1, 1, 1, 0, 0}};
    CaptureDialog d(r, pad, {});
    EXPECT_TRUE(d.answer_read_only(0));
    EXPECT_EQ(d.initial_text(Field::Answer, 0), u"Given");
    // Typing into a read-only answer is tried on purpose; the last check shows that the given text
    // is what comes back.
    d.set_text(Field::Answer, 0, u"Changed");
    d.set_text(Field::Answer, 1, u"x");
    d.set_text(Field::Confirm, 1, u"x");
    // Answers, confirmation and ink are complete from here on, so in the loop below Accept follows
    // the echo entry alone.
    ASSERT_EQ(d.click_capture(1), 0);
    d.capture_focus_lost();
    struct Echo {
        const char16_t *entry;
        bool matches;
    } echoes[] = {{u"  i   AGREE ", true}, {u"I\tagree", true}, {u"I agre", false}, {u"", false}, {u"Iagree", false}};
    // Case is ignored, a run of blanks or tabs counts as one blank, and blanks at the ends are
    // dropped. A blank between words may not be left out, so "Iagree" fails.
    for (const Echo &e : echoes) {
        d.set_text(Field::Echo, 0, e.entry);
        EXPECT_EQ(d.accept_enabled(), e.matches);
        EXPECT_EQ(CaptureDialog::echo_matches(e.entry, u"I agree"), e.matches);
    }
    d.set_text(Field::Echo, 0, u"i agree");
    // Both output pointers may be null when the caller wants neither the focus nor the notice.
    ASSERT_TRUE(d.accept(1, nullptr, nullptr));
    EXPECT_EQ(r.questions[0].answer, u"Given"); // returned unchanged
}

TEST(CaptureModel, LiveInkAndRecapture) {
    CaptureRequest r;
    r.startText = u"Start";
    r.endText = u"End";
    FakePad pad;
    // Down, down, lifted, down: two strokes' worth of packets but one stroke drawn between
    // the first two, none to or from the lifted one sharing no bit.
    pad.packets = {{0, 0, 1, 0, 0}, {1000, 500, 1, 0, 0}, {0, 500, 0, 0, 0}, {500, 0, 2, 0, 0}};
    CaptureDialog d(r, pad, {});
    // Set before the capture starts, because strokes are reported in coordinates of this area
    // while the packets arrive.
    d.set_ink_size(200, 80);
    std::vector<std::pair<InkPoint, InkPoint>> strokes;
    int clears = 0;
    d.onStroke = [&](InkPoint a, InkPoint b) { strokes.emplace_back(a, b); };
    d.onClear = [&] { ++clears; };
    ASSERT_EQ(d.click_capture(1), 0);
    ASSERT_EQ(strokes.size(), 1u);
    // Fitted into 199 × 79: scale 79/500, x offset 20.
    EXPECT_EQ(strokes[0].first.x, 20);
    EXPECT_EQ(strokes[0].first.y, 0);
    // x is 1000 * 79 / 500 = 158 plus the offset (199 - 158) / 2 = 20, and y is 500 * 79 / 500 =
    // 79.
    EXPECT_EQ(strokes[0].second.x, 178);
    EXPECT_EQ(strokes[0].second.y, 79);
    ASSERT_EQ(d.click_capture(1), 0); // ends
    // This request has no questions and no echo phrase, so finished ink is all that Accept waits
    // for.
    EXPECT_TRUE(d.accept_enabled());
    pad.packets = {{5, 5, 1, 0, 0}};
    ASSERT_EQ(d.click_capture(1), 0); // a second capture replaces the first
    // One clear for each of the two starts; ending a capture clears nothing.
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(r.packets.size(), 1u);
    // Packets after the capture ended are ignored.
    d.click_capture(1);
    d.packet(1, 1, 0, 1, 0);
    EXPECT_EQ(r.packets.size(), 1u);
    // 1078 bytes of headers and palette plus 200 × 100 pixels, so the picture was rendered from
    // the packets rather than taken from the pad's image().
    EXPECT_EQ(d.ink_picture(200, 100, 0, 0xFFFFFF).size(), 21078u);
}

TEST(CaptureModel, ZeroExtentsLeaveAcceptOff) {
    CaptureRequest r;
    FakePad pad;
    // fit_extents gives no fit for extents of zero, so the packets below have no place in the
    // picture. They draw no stroke and do not count as ink, even after the capture has ended.
    pad.extents = {0, 0, 0, 0};
    pad.packets = {{1, 1, 1, 0, 0}, {2, 2, 1, 0, 0}};
    CaptureDialog d(r, pad, {});
    int strokes = 0;
    d.onStroke = [&](InkPoint, InkPoint) { ++strokes; };
    ASSERT_EQ(d.click_capture(1), 0);
    d.click_capture(1);
    EXPECT_EQ(strokes, 0);
    EXPECT_FALSE(d.accept_enabled());
}

TEST(CaptureModel, OneStepPadsAndFailures) {
    CaptureRequest r;
    // With this kind a single click runs the whole capture through capture_once, so there is no
    // capturing state to leave.
    r.captureKind = 1;
    FakePad pad;
    CaptureDialog d(r, pad, {});
    EXPECT_FALSE(d.accept_enabled());
    ASSERT_EQ(d.click_capture(1), 0);
    EXPECT_FALSE(d.capturing()); // the window stays idle
    EXPECT_TRUE(d.accept_enabled());
    // Two bytes: here the picture comes from the pad's image().
    EXPECT_EQ(d.ink_picture(10, 10, 0, 0).size(), 2u);
    // A later attempt that captures nothing withdraws the earlier success, so Accept goes off
    // again.
    pad.deliverOnce = false;
    d.click_capture(1);
    EXPECT_FALSE(d.accept_enabled());

    CaptureRequest r2;
    FakePad failing;
    // The pad's code must reach the caller unchanged and leave the dialog idle.
    failing.failStart = 7;
    CaptureDialog d2(r2, failing, {});
    EXPECT_EQ(d2.click_capture(1), 7);
    EXPECT_FALSE(d2.capturing());
}
