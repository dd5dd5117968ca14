// The image operations on records: gamma against Python's formula for every value,
// brightness, reduction and expansion, packing and unpacking, the colour cube, the
// histogram and the red/blue swap, as tables of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "tamberly/cp_string.h"

namespace {

namespace core = tb::core;
using mediatest::MediaTest;
using Bytes = std::vector<uint8_t>;

// Builds small image records by hand, runs one operation on each and compares bytes, sizes and
// status with values worked out beforehand, or by Python for gamma. The local record type gives
// the buffer exactly the bytes passed in and not a size computed from width, height and depth,
// which lets a test claim more pixels than it holds. Operations change the record in place, so the
// result is read from the same record. Refusals are checked by their status and through the
// messages that the fixture collects.
struct Image {
    core::IMGImage *p = core::IMGNewImage();
    Image(int32_t w, int32_t h, int16_t depth, const Bytes &pixels) {
        p->width = w, p->height = h, p->depth = depth;
        core::IMGAllocImageBuffer(p, static_cast<int32_t>(pixels.size()));
        std::memcpy(p->buffer, pixels.data(), pixels.size());
    }
    // Entry i becomes red i, green 2i, blue 3i, cut to a byte, so entry 3 is 3, 6, 9 and swapped
    // channels would show. The size has to be set before the loop, because setting a node at or
    // beyond the size does nothing.
    void palette(int32_t n) {
        core::IMGSetPalette(p, core::IMGNewPalette(n));
        p->paletteSize = n, p->paletteFlag = 1;
        for (int32_t i = 0; i < n; ++i)
            core::IMGSetPaletteNode(p, i, static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i),
                                    static_cast<uint8_t>(3 * i));
    }
    // Copies the first n bytes, and n must not exceed the buffer's length. Bytes after them are
    // not looked at.
    Bytes pixels(size_t n) const { return Bytes(p->buffer, p->buffer + n); }
    ~Image() { core::IMGFreeImage(&p); }
};

using ImageOpsTest = MediaTest;

TEST_F(ImageOpsTest, GammaMatchesPythonsFormulaForEveryValue) {
    // A gamma of 0.5 squares the scaled value and so darkens, while 2.0 and 3.3 brighten.
    for (double g : {0.5, 2.0, 3.3}) {
        char cmd[256];
        // Python raises v/255 to 1/g, scales back to 255 and rounds by adding 0.5 and taking the
        // floor. For g = 2 and v = 64 that is 127.75 + 0.5, so 128.
        std::snprintf(cmd, sizeof cmd,
                      "python3 -c \"import math; print(' '.join(str(math.floor((v/255)**(1/%g)*255+0.5)) "
                      "for v in range(256)))\"",
                      g);
        FILE *f = ::popen(cmd, "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ASSERT_EQ(::pclose(f), 0);
        std::istringstream expected(out);
        Bytes px;
        // Each value fills all three channels of one pixel, making a single row of 256 greys in
        // 768 bytes.
        for (int v = 0; v < 256; ++v) px.insert(px.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
        Image img(256, 1, 24, px);
        ASSERT_EQ(core::IMGGammaCorrect(img.p, g, g, g), 0);
        for (int v = 0; v < 256; ++v) {
            // Reset for each value, so output that ends early compares as 0 and fails at the next
            // value that is not 0.
            int want = 0;
            expected >> want;
            // Only the first byte of each pixel is compared, which is enough here as all three
            // channels are given the same gamma.
            ASSERT_EQ(img.p->buffer[3 * v], want) << "gamma " << g << " value " << v;
        }
    }
}

TEST_F(ImageOpsTest, GammaAndBrightnessApplyTheirFirstValueToRed) {
    // 24-bit pixels are blue, green, red: red is byte 2.
    Image img(1, 1, 24, {64, 64, 64});
    ASSERT_EQ(core::IMGGammaCorrect(img.p, 2.0, 1.0, 1.0), 0);
    EXPECT_EQ(img.pixels(3), (Bytes{64, 64, 128}));
    Image same(1, 1, 24, {64, 64, 64});
    // Gammas this close to 1 change nothing after rounding: 1.002 turns 64 into about 64.18 and
    // 0.999 into about 63.91, and both round to 64.
    ASSERT_EQ(core::IMGGammaCorrect(same.p, 1.0, 1.002, 0.999), 0);
    EXPECT_EQ(same.pixels(3), (Bytes{64, 64, 64}));
    Image clamped(1, 1, 24, {64, 64, 64});
    ASSERT_EQ(core::IMGGammaCorrect(clamped.p, 0.05, 500, 1.0), 0); // as 0.1 and 100
    EXPECT_EQ(clamped.p->buffer[2], 0);
    // This value proves the upper limit: with gamma 100 the result is 251, whereas 500 used as
    // given would make it 254.
    EXPECT_EQ(clamped.p->buffer[1], 251); // floor((64/255)**(1/100)*255+0.5)
    // Red 245, green 250, blue 0 stored as b, g, r.
    Image bright(1, 1, 24, {0, 250, 245});
    ASSERT_EQ(core::IMGBrightnessAdjust(bright.p, 10, 10, 10), 0);
    // Blue 0 + 10 is 10 and red 245 + 10 just reaches 255. Green 250 + 10 would be 260, and the
    // expected byte is the old 250, not 255.
    EXPECT_EQ(bright.pixels(3), (Bytes{10, 250, 255}));
    // In a paletted record the colours are adjusted in the palette. Entry 0 starts black, so red 0
    // - 5 is held at 0 and blue 0 + 300 at 255.
    Image pal(1, 1, 8, {0});
    pal.palette(2);
    core::IMGSetPaletteNode(pal.p, 1, 255, 255, 255);
    ASSERT_EQ(core::IMGBrightnessAdjust(pal.p, -5, 7, 300), 0);
    EXPECT_EQ(pal.p->palette[0].blue, 255);
    EXPECT_EQ(pal.p->palette[0].red, 0);
    EXPECT_EQ(pal.p->palette[1].red, 255); // white stays
    Image odd(1, 1, 16, {0, 0});
    EXPECT_EQ(core::IMGBrightnessAdjust(odd.p, 1, 1, 1), -1);
    EXPECT_TRUE(mediatest::has_message(core::kMsgImageBadDepth));
}

TEST_F(ImageOpsTest, ReduceAndExpand) {
    // One row is one call. The flag expand picks the operation, and a refused factor is expected
    // to leave size and pixels as they were.
    struct Case {
        const char *what;
        int32_t w, h, depth, factor;
        Bytes in;
        bool expand;
        int32_t status, newW, newH;
        Bytes out;
    };
    Bytes five(25);
    // The value is 5 * row + column, so an expected byte tells which pixel was kept.
    for (int i = 0; i < 25; ++i) five[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // Reducing 5x5 by 2 keeps rows and columns 0 and 2, giving 0, 2, 10, 12; the odd last row and
    // column are dropped. One-bit rows are handled in whole bytes, so a width of 5 counts as 8:
    // reducing by 2 gives 4 and expanding gives 16. When a one-bit row is expanded each bit is
    // doubled, 1010 becoming 11001100, and the row itself is repeated.
    const Case cases[] = {
        {"8-bit 5x5 by 2", 5, 5, 8, 2, five, false, 0, 2, 2, {0, 2, 10, 12}},
        {"1-bit width 5 by 2", 5, 2, 1, 2, {0b01010101, 0}, false, 0, 4, 1, {0b11110000}},
        {"factor 1", 5, 5, 8, 1, five, false, 0, 5, 5, five},
        {"factor 3", 5, 5, 8, 3, five, false, -1, 5, 5, five},
        {"24 bits unchanged", 1, 1, 24, 2, {1, 2, 3}, false, 0, 1, 1, {1, 2, 3}},
        {"8-bit 3x2 by 2", 3, 2, 8, 2, {1, 2, 3, 4, 5, 6}, true, 0, 6, 4,
         {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}},
        {"1-bit width 5 by 2", 5, 1, 1, 2, {0b10100000}, true, 0, 16, 2, {0b11001100, 0, 0b11001100, 0}},
        {"expand factor 5", 3, 2, 8, 5, {1, 2, 3, 4, 5, 6}, true, -1, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img(c.w, c.h, static_cast<int16_t>(c.depth), c.in);
        const int16_t st = c.expand ? core::IMGExpand(img.p, c.factor) : core::IMGReduce(img.p, c.factor);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(img.p->width, c.newW);
        EXPECT_EQ(img.p->height, c.newH);
        EXPECT_EQ(img.pixels(c.out.size()), c.out);
    }
    EXPECT_TRUE(mediatest::has_message(core::kMsgImageBadFactor));
}

TEST_F(ImageOpsTest, PackAndUnpack) {
    // Ten pixels need two bytes, leaving the last six bits as padding. The highest bit is the
    // leftmost pixel, so the unpacked row begins 1, 0, 1, 1.
    Image one(10, 1, 1, {0b10110000, 0b01000000});
    one.palette(2);
    // White at 0 and black at 1 is the reverse of what a record without a palette gets when
    // unpacked, so the checks below can tell kept colours from default ones.
    core::IMGSetPaletteNode(one.p, 0, 255, 255, 255);
    core::IMGSetPaletteNode(one.p, 1, 0, 0, 0);
    ASSERT_EQ(core::IMGUnpackBuffer(one.p), 0);
    EXPECT_EQ(one.p->depth, 8);
    EXPECT_EQ(one.p->paletteSize, 256);
    EXPECT_EQ(one.pixels(10), (Bytes{1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));
    // The old colours stay: 0 white, 1 black.
    EXPECT_EQ(one.p->palette[0].red, 255);
    EXPECT_EQ(one.p->palette[1].red, 0);
    core::IMGPackBuffer(one.p);
    EXPECT_EQ(one.p->depth, 1);
    EXPECT_EQ(one.pixels(2), (Bytes{0b10110000, 0b01000000})); // the last six bits are 0
    Image bare(3, 1, 1, {0b01000000});
    ASSERT_EQ(core::IMGUnpackBuffer(bare.p), 0);
    EXPECT_EQ(bare.p->palette[1].red, 255); // no palette before: black and white
    // Packing turns every value other than 0 into a 1 bit: 9 at position 1 sets the second bit of
    // the first byte, 200 at position 9 the second bit of the second.
    Image grey(10, 1, 8, {0, 9, 0, 0, 0, 0, 0, 0, 0, 200});
    core::IMGPackBuffer(grey.p);
    EXPECT_EQ(grey.pixels(2), (Bytes{0b01000000, 0b01000000}));
}

TEST_F(ImageOpsTest, TrueColourToTheColourCube) {
    // Red 255, green 0, blue 102 (stored b, g, r) is index 36*5 + 0 + 2 = 182.
    Image img(2, 1, 24, {102, 0, 255, 102, 0, 255});
    ASSERT_EQ(core::IMGConvert24to8(img.p), 0);
    EXPECT_EQ(img.p->depth, 8);
    // Six levels for each of three channels, 6 * 6 * 6 = 216, in steps of 51: 255 is level 5 and
    // 102 is level 2.
    EXPECT_EQ(img.p->paletteSize, 216);
    EXPECT_EQ(img.pixels(2), (Bytes{182, 182}));
    const core::IMGPalette e = img.p->palette[182];
    EXPECT_EQ(e.red, 255);
    EXPECT_EQ(e.green, 0);
    EXPECT_EQ(e.blue, 102);
    // The conversion also fills in the histogram; both pixels fall on this entry.
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(core::IMGGetPixelCount(img.p, 182), 2);
    Image eight(1, 1, 8, {0});
    EXPECT_EQ(core::IMGConvert24to8(eight.p), -1);
    EXPECT_TRUE(mediatest::has_message(core::kMsgImageBadDepth));
}

TEST_F(ImageOpsTest, HistogramAndRedBlueSwap) {
    Image img(4, 1, 8, {1, 1, 3, 9});
    img.palette(4);
    core::IMGGetPixelFrequencies(img.p);
    EXPECT_EQ(img.p->palette[1].count, 2);
    EXPECT_EQ(img.p->palette[3].count, 1);
    EXPECT_EQ(img.p->palette[0].count, 0); // 9 has no entry and is not counted
    Image rgb(1, 1, 24, {1, 2, 3});
    core::IMGGetPixelFrequencies(rgb.p);
    EXPECT_TRUE(mediatest::has_message(core::kMsgImageNot8Bit));
    // The count given is only an upper limit. The record has one pixel, so 1, 2, 3 becomes 3, 2, 1
    // and nothing after it is touched.
    core::IMGRevRBVals(rgb.p, 1000); // stops at width x height
    EXPECT_EQ(rgb.pixels(3), (Bytes{3, 2, 1}));
}

// A record whose width and height claim more than its buffer holds (a size set after the
// buffer, as a hostile image's header gives) is refused by every operation that walks the
// pixels, and its buffer is left as it was: nothing is read or written past its end.
TEST_F(ImageOpsTest, AShortBufferIsRefusedNotOverrun) {
    struct Case {
        const char *what;
        int16_t depth;
        // The lambdas capture nothing and so convert to plain function pointers. The operations
        // that return no status are wrapped to give -1, so for them the proof lies in the
        // unchanged depth, buffer and counts.
        int16_t (*op)(core::IMGImage *);
    };
    const Case cases[] = {
        {"reduce 8", 8, [](core::IMGImage *i) { return core::IMGReduce(i, 2); }},
        {"reduce 1", 1, [](core::IMGImage *i) { return core::IMGReduce(i, 2); }},
        {"expand 8", 8, [](core::IMGImage *i) { return core::IMGExpand(i, 2); }},
        {"expand 1", 1, [](core::IMGImage *i) { return core::IMGExpand(i, 2); }},
        {"unpack", 1, [](core::IMGImage *i) { return core::IMGUnpackBuffer(i); }},
        {"to 8 bits", 24, [](core::IMGImage *i) { return core::IMGConvert24to8(i); }},
        {"brightness", 24, [](core::IMGImage *i) { return core::IMGBrightnessAdjust(i, 9, 9, 9); }},
        {"gamma", 24, [](core::IMGImage *i) { return core::IMGGammaCorrect(i, 2.0, 2.0, 2.0); }},
        {"pack", 8, [](core::IMGImage *i) { core::IMGPackBuffer(i); return int16_t{-1}; }},
        {"frequencies", 8, [](core::IMGImage *i) { core::IMGGetPixelFrequencies(i); return int16_t{-1}; }},
        {"red and blue", 24, [](core::IMGImage *i) { core::IMGRevRBVals(i, 1 << 20); return int16_t{-1}; }},
    };
    const Bytes four{1, 2, 3, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record starts consistent with its four bytes, and only then are the larger
        // dimensions set. At 8 bits they claim 90000 bytes, at 24 bits 270000.
        Image img(1, 1, c.depth, four);
        img.palette(4);
        img.p->width = 300; // 300 x 300 pixels claimed over four bytes
        img.p->height = 300;
        EXPECT_EQ(c.op(img.p), -1);
        EXPECT_EQ(img.p->depth, c.depth);
        EXPECT_EQ(core::IMGGetImageBufferLength(img.p), 4);
        EXPECT_EQ(img.pixels(4), four);
        // The buffer holds a pixel of value 1, so an operation that counted even the bytes present
        // before refusing would raise this count.
        EXPECT_EQ(img.p->palette[1].count, 0);
    }
}

TEST_F(ImageOpsTest, RecordAccessors) {
    core::IMGImage *img = core::IMGNewImage();
    EXPECT_EQ(core::IMGGetWidth(img), 0);
    EXPECT_EQ(core::IMGGetPalette(img), nullptr);
    // A null record is answered with -1 or null and leaves no message, as the empty list below
    // confirms.
    EXPECT_EQ(core::IMGGetWidth(nullptr), -1);
    EXPECT_EQ(core::IMGGetDepth(nullptr), -1);
    EXPECT_EQ(core::IMGGetFileType(nullptr), nullptr);
    EXPECT_TRUE(mediatest::g_records.empty());
    ASSERT_EQ(core::IMGSetPalette(img, core::IMGNewPalette(4)), 0);
    // Setting the palette does not set its size here, so the size is given separately; valid
    // entries then run from 0 to 3.
    core::IMGSetPaletteSize(img, 4);
    core::IMGSetPaletteNode(img, 4, 1, 2, 3); // equal to the size: nothing
    uint8_t r, g, b;
    EXPECT_EQ(core::IMGGetPaletteNode(img, 4, &r, &g, &b), -1);
    core::IMGSetPaletteNode(img, 3, 1, 2, 3);
    ASSERT_EQ(core::IMGGetPaletteNode(img, 3, &r, &g, &b), 0);
    EXPECT_EQ(r + g + b, 6);
    core::IMGSetFileType(img, "PNG");
    EXPECT_STREQ(core::IMGGetFileType(img), "PNG");
    core::IMGFreeImage(&img);
    EXPECT_EQ(img, nullptr);
    // The first call set the pointer to null, which makes a second call with it harmless.
    core::IMGFreeImage(&img); // a null record is nothing to do
}

} // namespace
