// Painting on the offscreen platform with the staged installation started: the painter's
// pixel rules, pictures decoded by the image modules, the item text routine, fitted
// printer fonts and their cache, and zoomed drawing.
#include <gtest/gtest.h>

#include <QFontInfo>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTextDocument>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "counting_device.h"
#include "erasing_split.h"
#include "drawing/scaling_dc.h"
#include "platform/ui/text_lines.h"
#include "drawing/zoom.h"
#include "images/form_image.h"
#include "platform/ui/painter.h"
#include "prefs/viewer_prefs.h"
#include "system.h"
#include "viewerkit/fonts.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

QImage canvas(int width, int height, QRgb fill = qRgb(255, 255, 255)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

bool untouched(const QImage &image, QRgb fill = qRgb(255, 255, 255)) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != fill)
                return false;
    return true;
}

TEST(UiPainter, LinesLeaveOutTheirEndPixelAndRectanglesTheirRightAndBottomEdges) {
    QImage image = canvas(12, 12);
    {
        QPainter qp(&image);
        tb::ui::Painter p(qp);
        p.selectPen({tb::ui::PenStyle::solid, 1, 0x0000FF}); // red
        p.moveTo(1, 1);
        p.lineTo(6, 1);
        p.moveTo(1, 3);
        p.lineTo(1, 8);
    }
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    for (int x = 1; x < 6; ++x)
        EXPECT_EQ(image.pixel(x, 1), red) << x;
    EXPECT_EQ(image.pixel(6, 1), white);
    EXPECT_EQ(image.pixel(1, 7), red);
    EXPECT_EQ(image.pixel(1, 8), white);

    QImage box = canvas(10, 10);
    {
        QPainter qp(&box);
        tb::ui::Painter p(qp);
        p.selectPen({tb::ui::PenStyle::solid, 1, 0x000000});
        p.selectBrush({tb::ui::BrushStyle::solid, 0x00FF00});
        p.rectangle(2, 2, 7, 6);
    }
    EXPECT_EQ(box.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_EQ(box.pixel(6, 5), qRgb(0, 0, 0));
    EXPECT_EQ(box.pixel(7, 5), white);
    EXPECT_EQ(box.pixel(6, 6), white);
    EXPECT_EQ(box.pixel(4, 4), qRgb(0, 255, 0));
}

// A long wrapped text is wrapped once for its font, device and width, whatever the paints
// that follow, and a paint draws only the lines that reach its clip.
TEST(UiPainter, ALongTextIsWrappedOnceAndOnlyItsLinesInTheClipAreDrawn) {
    std::u16string text;
    for (int i = 0; i < 20000; ++i)
        text += u"many words on many lines ";
    tb::ui::clear_wrapped_texts();
    test::CountingDevice device(1 << 20);
    auto paint = [&](QRect clip) {
        QPainter qp(&device);
        qp.setClipRect(clip);
        tb::ui::Painter p(qp);
        QRect box(0, 0, 200, 1 << 20);
        p.drawText(text, box, tb::ui::text_flags::wordBreak);
    };
    const std::uint64_t before = tb::ui::text_lines_work();
    paint(QRect(0, 0, 200, 100));
    const std::uint64_t once = tb::ui::text_lines_work() - before;
    EXPECT_GE(once, text.size()) << "the first paint wraps the whole text";
    const int drawn = device.texts();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 20) << "a clip of 100 pixels shows a few lines of the text's thousands";
    paint(QRect(0, 5000, 200, 100)); // further down the text
    paint(QRect(0, 0, 200, 100));
    EXPECT_LT(tb::ui::text_lines_work() - before - once, text.size() / 10) << "later paints wrap it again";
    EXPECT_LT(device.texts() - drawn, 2 * drawn + 4);
}

// A widget's long text (its lines kept in a memo) is wrapped no further than its paints
// show: the first screen wraps the first lines, whether the text is taller than its box is
// known from the lines that fill the box, a paint further down wraps up to its clip; and
// each paint draws the pixels the whole text wrapped at once draws.
TEST(UiPainter, AWidgetsLongTextIsWrappedOnlyAsFarAsItsPaintsShow) {
    QString text;
    for (int i = 0; i < 40000; ++i)
        text += QStringLiteral("many words on %1 lines%2").arg(i).arg(i % 20 == 19 ? "\n" : " ");
    tb::ui::clear_wrapped_texts();
    const unsigned flags = tb::ui::text_flags::wordBreak | tb::ui::text_flags::expandTabs;
    const QRect box(0, 0, 200, 1 << 22);
    tb::ui::TextMemo memo;
    // One paint of a 200 x 100 window onto the text, at `top`: lazily or all at once.
    auto paint = [&](int top, bool lazy) {
        QImage image = canvas(200, 100);
        QPainter qp(&image);
        qp.translate(0, -top);
        qp.setClipRect(QRect(0, top, 200, 100));
        tb::ui::Painter p(qp);
        if (lazy) {
            EXPECT_TRUE(p.textTallerThan(text, QRect(0, 0, 200, 300), flags, memo));
            p.paintText(text, box, flags, memo);
        } else {
            QRect r = box;
            p.drawText(text, r, flags);
        }
        return image;
    };
    // The work of wrapping the whole text, as a paint without a memo does.
    std::uint64_t before = tb::ui::text_lines_work();
    const QImage wholeTop = paint(0, false);
    const std::uint64_t whole = tb::ui::text_lines_work() - before;
    const QImage wholeDown = paint(50000, false);
    tb::ui::clear_wrapped_texts();
    before = tb::ui::text_lines_work();
    EXPECT_EQ(paint(0, true), wholeTop);
    const std::uint64_t first = tb::ui::text_lines_work() - before;
    EXPECT_LT(first, whole / 100) << "the first screen wrapped the whole text";
    EXPECT_EQ(paint(50000, true), wholeDown); // far down the text (about 40,000 lines)
    const std::uint64_t further = tb::ui::text_lines_work() - before;
    EXPECT_LT(further, whole / 4) << "a paint wrapped past its clip";
    EXPECT_GT(further, first * 10);
    // A text shorter than its box is not taller; a memo reset follows a new text.
    const QString shortText = QStringLiteral("two words");
    memo.reset();
    QImage image = canvas(200, 100);
    QPainter qp(&image);
    tb::ui::Painter p(qp);
    EXPECT_FALSE(p.textTallerThan(shortText, QRect(0, 0, 200, 100), flags, memo));
    EXPECT_TRUE(p.textTallerThan(shortText, QRect(0, 0, 200, 5), flags, memo));
}

// A thin line as long as a page is drawn only where it can show: the clip a widget's paint
// sets to its exposed part, or the device; along an axis as one rectangle, with the same
// pixels as before; a line that misses the clip draws nothing.
TEST(UiPainter, ThinLinesAreDrawnOnlyWithinTheClip) {
    constexpr int kLong = 1 << 24;
    test::CountingDevice device(1 << 20);
    {
        QPainter qp(&device);
        qp.setClipRect(QRect(100, 100, 50, 50));
        tb::ui::Painter p(qp);
        p.selectPen({tb::ui::PenStyle::solid, 1, 0});
        p.moveTo(0, 120);
        p.lineTo(kLong, 120);
        p.moveTo(120, kLong);
        p.lineTo(120, 0);
        p.moveTo(0, 10); // outside the clip
        p.lineTo(kLong, 10);
        p.moveTo(0, 0); // a slope that misses the clip
        p.lineTo(kLong, 1);
    }
    EXPECT_LE(device.rectangles(), 2) << "one rectangle a visible line, none for the others";
    // Without a clip the device bounds the walk.
    test::CountingDevice small(64);
    {
        QPainter qp(&small);
        tb::ui::Painter p(qp);
        p.selectPen({tb::ui::PenStyle::solid, 1, 0});
        p.moveTo(-kLong, 5);
        p.lineTo(kLong, 5);
    }
    EXPECT_EQ(small.rectangles(), 1);
    // The pixels are those of the walk: the start drawn, the end point left out, either way.
    QImage image = canvas(12, 12);
    {
        QPainter qp(&image);
        qp.setClipRect(QRect(0, 0, 12, 12));
        tb::ui::Painter p(qp);
        p.selectPen({tb::ui::PenStyle::solid, 1, 0x0000FF});
        p.moveTo(8, 2);
        p.lineTo(3, 2);
        p.moveTo(10, 9);
        p.lineTo(10, 4);
    }
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    EXPECT_EQ(image.pixel(8, 2), red);
    EXPECT_EQ(image.pixel(4, 2), red);
    EXPECT_EQ(image.pixel(3, 2), white);
    EXPECT_EQ(image.pixel(10, 9), red);
    EXPECT_EQ(image.pixel(10, 5), red);
    EXPECT_EQ(image.pixel(10, 4), white);
}

TEST(UiPainter, ImagesAreNotSmoothed) {
    QImage source(2, 1, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(0, 0, 0));
    source.setPixel(1, 0, qRgb(255, 255, 255));
    QImage image = canvas(20, 1);
    {
        QPainter qp(&image);
        qp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        tb::ui::Painter p(qp);
        p.drawImage(QRect(0, 0, 20, 1), source);
    }
    for (int x = 0; x < 20; ++x) {
        const int level = qRed(image.pixel(x, 0));
        EXPECT_TRUE(level == 0 || level == 255) << x << ": " << level;
    }
}

// A decoded record made by hand.
struct Record {
    IMGImage *p = IMGNewImage();
    ~Record() { IMGFreeImage(&p); }
};

TEST(PictureDib, OneBitWithoutPaletteDrawsZeroWhiteAndOneBlack) {
    Record r;
    IMGSetWidth(r.p, 10);
    IMGSetHeight(r.p, 2);
    IMGSetDepth(r.p, 1);
    ASSERT_EQ(IMGAllocImageBuffer(r.p, 4), 0);
    uint8_t *bits = IMGGetImageBuffer(r.p);
    bits[0] = 0x80, bits[1] = 0x40; // row 0: pixel 0 and pixel 9
    bits[2] = 0x00, bits[3] = 0x00;
    ImageDib dib(r.p);
    ASSERT_EQ(dib.error(), 0);
    EXPECT_EQ(dib.image().format(), QImage::Format_Mono);
    EXPECT_EQ(dib.image().pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(dib.image().pixel(9, 0), qRgb(0, 0, 0));
    EXPECT_EQ(dib.image().pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(dib.image().pixel(0, 1), qRgb(255, 255, 255));
}

TEST(PictureDib, PalettesAndSizesAreBounded) {
    {
        // A palette longer than the depth allows keeps 2^depth entries.
        Record r;
        IMGSetWidth(r.p, 4);
        IMGSetHeight(r.p, 1);
        IMGSetDepth(r.p, 8);
        ASSERT_EQ(IMGAllocImageBuffer(r.p, 4), 0);
        IMGPalette *palette = IMGNewPalette(300);
        ASSERT_TRUE(palette);
        IMGSetPalette(r.p, palette);
        IMGSetPaletteSize(r.p, 300);
        IMGSetPaletteNode(r.p, 2, 10, 20, 30);
        IMGGetImageBuffer(r.p)[1] = 2;
        ImageDib dib(r.p);
        ASSERT_EQ(dib.error(), 0);
        EXPECT_EQ(dib.image().colorCount(), 256);
        EXPECT_EQ(dib.image().pixel(1, 0), qRgb(10, 20, 30));
    }
    {
        Record r;
        IMGSetWidth(r.p, 8);
        IMGSetHeight(r.p, 1);
        IMGSetDepth(r.p, 1);
        ASSERT_EQ(IMGAllocImageBuffer(r.p, 1), 0);
        IMGPalette *palette = IMGNewPalette(256);
        IMGSetPalette(r.p, palette);
        IMGSetPaletteSize(r.p, 256);
        ImageDib dib(r.p);
        ASSERT_EQ(dib.error(), 0);
        EXPECT_EQ(dib.image().colorCount(), 2);
    }
    struct Row {
        const char *what;
        int32_t width, height;
        int16_t depth;
    };
    const Row refused[] = {
        {"past the size cap", 100000, 100000, 24},
        {"width times rows past 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 8},
        {"no rows", 10, 0, 8},
        {"negative width", -5, 3, 8},
        {"a depth without layout", 4, 4, 4},
    };
    for (const Row &c : refused) {
        Record r;
        IMGSetWidth(r.p, c.width);
        IMGSetHeight(r.p, c.height);
        IMGSetDepth(r.p, c.depth);
        ASSERT_EQ(IMGAllocImageBuffer(r.p, 16), 0); // far smaller than the sizes claim
        ImageDib dib(r.p);
        EXPECT_EQ(dib.error(), 8) << c.what;
        EXPECT_TRUE(dib.image().isNull()) << c.what;
    }
}

// The rows are copied only from a buffer that holds them: a record whose width and height
// claim more than its buffer's length, or whose buffer came without a length, draws
// nothing; the same record with a buffer long enough draws.
TEST(PictureDib, TheBufferIsCopiedOnlyAsFarAsItsLength) {
    struct Row {
        const char *what;
        int32_t width, height;
        int16_t depth;
        int32_t bytes;
        bool drawn;
    };
    const Row rows[] = {
        {"8 bits, one byte short", 10, 10, 8, 99, false},
        {"8 bits, exactly the rows", 10, 10, 8, 100, true},
        {"24 bits, a row short", 7, 5, 24, 7 * 3 * 4, false},
        {"24 bits, longer than the rows", 7, 5, 24, 200, true},
        {"1 bit, rows of two bytes", 9, 4, 1, 7, false},
        {"1 bit, whole", 9, 4, 1, 8, true},
    };
    for (const Row &c : rows) {
        Record r;
        IMGSetWidth(r.p, c.width);
        IMGSetHeight(r.p, c.height);
        IMGSetDepth(r.p, c.depth);
        ASSERT_EQ(IMGAllocImageBuffer(r.p, c.bytes), 0);
        EXPECT_EQ(IMGGetImageBufferLength(r.p), c.bytes) << c.what;
        std::memset(IMGGetImageBuffer(r.p), 0, static_cast<size_t>(c.bytes));
        ImageDib dib(r.p);
        EXPECT_EQ(dib.error(), c.drawn ? 0 : 8) << c.what;
        EXPECT_EQ(dib.image().isNull(), !c.drawn) << c.what;
    }
    // A buffer handed over without its length is not read; with its length it is.
    Record r;
    IMGSetWidth(r.p, 4);
    IMGSetHeight(r.p, 4);
    IMGSetDepth(r.p, 8);
    auto *pixels = static_cast<uint8_t *>(std::calloc(16, 1));
    ASSERT_NE(pixels, nullptr);
    IMGSetImageBuffer(r.p, pixels);
    EXPECT_EQ(IMGGetImageBufferLength(r.p), 0);
    EXPECT_EQ(ImageDib(r.p).error(), 8);
    IMGSetImageBufferOfLength(r.p, pixels, 16);
    EXPECT_EQ(IMGGetImageBufferLength(r.p), 16);
    EXPECT_EQ(ImageDib(r.p).error(), 0);
    IMGFreeImageBuffer(r.p);
    EXPECT_EQ(IMGGetImageBufferLength(r.p), 0);
}

std::string magick(const char *tool) {
    const std::string real = std::string("/usr/bin/") + tool;
    return fs::exists(real) ? real : tool;
}

Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ItemPicture, PicturesDecodeThroughTheImageModules) {
    const fs::path dir = fs::temp_directory_path() / ("tb-formimage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Row {
        const char *file, *options, *writer;
        QImage::Format format;
    };
    const char *dots = " -fill red -draw 'point 0,0' -fill lime -draw 'point 1,0' -fill white -draw 'point 2,0'";
    const Row rows[] = {
        {"colour.png", "-size 37x23 xc:#336699 -define png:color-type=2", "", QImage::Format_RGB888},
        {"palette.png", "-size 37x23 xc:#336699 -define png:color-type=3 -define png:bit-depth=8", "",
         QImage::Format_Indexed8},
        {"colour.jpg", "-size 37x23 xc:#336699", "", QImage::Format_Indexed8},
        {"colour.bmp", "-size 37x23 xc:#336699 -type TrueColor", "BMP3:", QImage::Format_RGB888},
        {"palette.bmp", "-size 37x23 xc:#336699 -type Palette", "BMP3:", QImage::Format_RGB888}, // read as 24 bits
    };
    for (const Row &r : rows) {
        const fs::path path = dir / r.file;
        const std::string command =
            magick("convert") + " " + r.options + dots + " " + r.writer + path.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes data = read_file(path);
        FormImage image(data.data(), data.size(), ImageGamma{});
        ASSERT_FALSE(image.failed()) << r.file;
        EXPECT_EQ(image.width(), 37) << r.file;
        EXPECT_EQ(image.height(), 23) << r.file;
        ASSERT_TRUE(image.dib());
        EXPECT_EQ(image.dib()->image().format(), r.format) << r.file;
        const QRgb pixel = image.dib()->image().pixel(20, 10);
        // JPEG is lossy and quantised: near the colour; the others exact.
        const int slack = std::strstr(r.file, ".jpg") ? 12 : 0;
        EXPECT_NEAR(qRed(pixel), 0x33, slack) << r.file;
        EXPECT_NEAR(qGreen(pixel), 0x66, slack) << r.file;
        EXPECT_NEAR(qBlue(pixel), 0x99, slack) << r.file;
    }
    fs::remove_all(dir);
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    FormImage bad(garbage, sizeof garbage, ImageGamma{});
    EXPECT_TRUE(bad.failed());
    EXPECT_FALSE(bad.dib());
    EXPECT_EQ(bad.GetPaletteSize(), 0);
    EXPECT_EQ(bad.GetPaletteColor(0), 0u);
    FormImage none(nullptr, 0, ImageGamma{});
    EXPECT_TRUE(none.failed());
}

TEST(ItemPicture, GammaPreferencesBrightenThePicture) {
    const std::map<uint32_t, std::string> names = {{kPrefRedGamma, "prefs.*.RED_GAMMA_FIELD.value"},
                                                   {kPrefGreenGamma, "prefs.*.GREEN_GAMMA_FIELD.value"},
                                                   {kPrefBlueGamma, "prefs.*.BLUE_GAMMA_FIELD.value"}};
    std::map<std::string, std::string> values = {{"prefs.*.RED_GAMMA_FIELD.value", "2.2"}};
    const ViewerPrefs prefs(
        [&](uint32_t id) {
            const auto it = names.find(id);
            return it == names.end() ? std::string() : it->second;
        },
        [&](const std::string &name) -> std::optional<std::string> {
            const auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    const ImageGamma gamma = image_gamma(prefs);
    EXPECT_DOUBLE_EQ(gamma.red, 2.2);
    EXPECT_DOUBLE_EQ(gamma.green, 1.0);
    EXPECT_DOUBLE_EQ(gamma.blue, 1.0);
    const fs::path path = fs::temp_directory_path() / ("tb-gamma-" + std::to_string(::getpid()) + ".png");
    const std::string command =
        magick("convert") + " -size 5x5 xc:#336699 -define png:color-type=2 " + path.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes data = read_file(path);
    fs::remove(path);
    FormImage image(data.data(), data.size(), gamma);
    ASSERT_FALSE(image.failed());
    // 0x33 of 255 to the power 1 / 2.2, as Python's float arithmetic gives it: 123.
    const QRgb pixel = image.dib()->image().pixel(2, 2);
    EXPECT_NEAR(qRed(pixel), 123, 1);
    EXPECT_EQ(qGreen(pixel), 0x66);
    EXPECT_EQ(qBlue(pixel), 0x99);
}

class PrintFonts : public ::testing::Test {
  protected:
    void SetUp() override { entry_ = list_.get("Arial", 10, 400, false, false, "ANSI", 0x6050000); }
    void TearDown() override { list_.release(entry_); }
    FontList list_;
    FontEntry *entry_ = nullptr;
};

// The item text routine at actual size in the text mode: pixels straight from the page.
QImage item_text(const ItemTextSource &item, std::u16string_view text, int code) {
    QImage image = canvas(200, 40);
    QPainter qp(&image);
    ScalingDC dc(qp, 96, 96, false);
    dc.SetScale(ScalingDC::kTextMode, 0, 0, 0, 0, 0, 0);
    dc.DrawItemText(Edges{0, 0, 200, 40}, 0, 0, 0, item, text, code, 0, 40);
    return image;
}

TEST_F(PrintFonts, ItemTextMasksWriteOnlyValuesAndSkipsInvisibleText) {
    ItemTextSource item;
    item.valueFont = entry_;
    item.labelFont = entry_;
    item.justify = 1;
    item.fontColour = 0x000000;
    item.backColour = 0xFFFFFF;
    item.writeOnly = true;
    const QImage masked = item_text(item, u"secret", kOptionValue);
    ASSERT_FALSE(untouched(masked));
    item.writeOnly = false;
    EXPECT_EQ(masked, item_text(item, u"******", kOptionValue)); // one star per character
    EXPECT_NE(masked, item_text(item, u"secret", kOptionValue));
    item.displayText = u"shown";
    EXPECT_EQ(item_text(item, u"", kOptionValue), item_text(item, u"shown", kOptionValue));
    // A label is never masked.
    item.writeOnly = true;
    item.labelFontColour = 0;
    item.labelBackColour = 0xFFFFFF;
    EXPECT_NE(item_text(item, u"secret", 0x4000), masked);
    // Text in its background's colour is not drawn at all.
    item.fontColour = 0xFFFFFF;
    EXPECT_TRUE(untouched(item_text(item, u"secret", kOptionValue)));
    EXPECT_TRUE(untouched(item_text(item, u"", 0x4000 + 1))); // no label
}

TEST_F(PrintFonts, PrinterFontsAreFittedOnceAndReleasedWithTheCache) {
    QImage page(1200, 1200, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter qp(&page);
    ScalingDC dc(qp, 300, 300, true);
    dc.SetScale(ScalingDC::kTwipsMode, 100, 100, 0, 0, 1200, 1200);
    const std::optional<QFont> first = dc.GetPrinterFont(*entry_);
    ASSERT_TRUE(first);
    EXPECT_EQ(dc.cachedFonts(), 1u);
    // Its samples are no wider on paper than on the screen.
    EXPECT_GE(dc.CompareTextWidths(entry_->font(), *first), 0);
    EXPECT_EQ(dc.GetPrinterFont(*entry_), first);
    EXPECT_EQ(dc.cachedFonts(), 1u);
    dc.DestroyFontCache();
    EXPECT_EQ(dc.cachedFonts(), 0u);
    EXPECT_FALSE(dc.GetPrinterFont(*entry_));
    dc.CreateFontCache();
    EXPECT_TRUE(dc.GetPrinterFont(*entry_));
}

// The printer wraps a text once per width and screen font: every sheet of a tiled page gets
// the same lines without measuring them again; another font or width wraps anew.
TEST_F(PrintFonts, PrintedTextIsWrappedOncePerWidthAndFont) {
    tb::ui::clear_wrapped_texts();
    const std::u16string text = u"A long paragraph of words that wraps over several printed lines at this width.";
    const unsigned format = tb::ui::text_flags::wordBreak | tb::ui::text_flags::expandTabs;
    const auto first = SplitTextLinesOnce(text, 120, format, entry_->font());
    ASSERT_GT(first->size(), 1u);
    EXPECT_EQ(SplitTextLinesOnce(text, 120, format, entry_->font()), first);
    EXPECT_EQ(SplitTextLines(text, 120, format, entry_->font()), *first);
    EXPECT_NE(SplitTextLinesOnce(text, 121, format, entry_->font()), first);
    QFont other = entry_->font();
    other.setPixelSize(2 * QFontInfo(entry_->font()).pixelSize());
    const auto larger = SplitTextLinesOnce(text, 120, format, other);
    EXPECT_NE(larger, first);
    EXPECT_GT(larger->size(), first->size());
    tb::ui::clear_wrapped_texts();
}

// A run's width is kept for the font that measured it: the same words measured first in a
// small font and then in a large one (and again in the small one) wrap as their own font's
// measure says, whether they expand tabs or not, on the screen's and on the editor's path.
TEST_F(PrintFonts, EachFontMeasuresItsOwnRuns) {
    namespace tf = tb::ui::text_flags;
    // Wide letters: each line is first measured whole (its width over the average width is
    // more letters than it has).
    const std::u16string text = u"MWMWMWMW WMWMWMWM MMWW";
    QFont small = entry_->font(), large = entry_->font();
    small.setPixelSize(11);
    large.setPixelSize(23);
    const QString run = QString::fromStdU16String(text);
    const int smallWidth = QFontMetrics(small).horizontalAdvance(run);
    const int largeWidth = QFontMetrics(large).horizontalAdvance(run);
    ASSERT_LT(smallWidth + 4, largeWidth);
    // Between the two: the whole text fits in the small font, not in the large one.
    const int between = (smallWidth + largeWidth) / 2;
    for (const unsigned format : {tf::wordBreak, tf::wordBreak | tf::expandTabs})
        for (const QFont *font : {&small, &large, &small}) {
            SCOPED_TRACE(font->pixelSize());
            const bool fits = font == &small;
            tb::ui::clear_wrapped_texts();
            EXPECT_EQ(SplitEditedTextLines(text, between, format, *font).size() == 1, fits);
            EXPECT_EQ(SplitTextLines(text, between, format, *font).size() == 1, fits);
            std::vector<std::u16string> whole = SplitEditedTextLines(text, 100000, format, *font);
            EXPECT_EQ(whole.size(), 1u);
        }
    tb::ui::clear_wrapped_texts();
}

// With the real fonts, a text is cut where the erasing splitter, measuring each prefix
// alone, cuts it: words of kerned pairs, of letters that join, accented, Greek and
// Cyrillic, in sans, serif and fixed faces from 9 to 23 pixels, plain, bold and italic,
// at widths from 40 to 400. The splitter spares the measure of one character more where
// the pair it ends shows it past the width; this is where that would show.
TEST_F(PrintFonts, EveryLineIsTheLongestThatFitsInTheRealFonts) {
    namespace tf = tb::ui::text_flags;
    std::u16string text;
    while (text.size() < 1500)
        text += u"AVATAR Tomorrow WAVE Yo, LT Te To Ty. office affine ffi fl efficient \"quoted\" 'Va' "
                u"P.J. Väterchen Æsir œuvre Ωμέγα ΑΥΤΟ Привет ГЕОГРАФИЯ r. y. v, w. f) (j) 7/4 11 ";
    QFont sans = entry_->font(), serif(QStringLiteral("serif")), fixed(QStringLiteral("monospace"));
    for (QFont font : {sans, serif, fixed})
        for (const int pixels : {9, 13, 17, 23})
            for (const int style : {0, 1, 2}) {
                font.setPixelSize(pixels);
                font.setBold(style == 1);
                font.setItalic(style == 2);
                const QFontMetrics metrics(font);
                const tb::ui::MeasureRun alone = [&](std::u16string_view run) {
                    return metrics.horizontalAdvance(QString::fromStdU16String(std::u16string(run)));
                };
                for (int width = 40; width <= 400; width += 9)
                    ASSERT_EQ(SplitEditedTextLines(text, width, tf::wordBreak, font),
                              erasing_split(text, width, metrics.averageCharWidth(), alone))
                        << font.family().toStdString() << " " << pixels << " px, style " << style << ", in "
                        << width;
            }
}

TEST_F(PrintFonts, PrintedTextAndShapesLandAtTheScale) {
    // 300 dots per inch, actual size: a form pixel is 2.5 dots.
    QImage page(400, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter qp(&page);
        ScalingDC dc(qp, 300, 300, true);
        dc.SetScale(ScalingDC::kTwipsMode, 100, 100, 0, 0, 1200, 1200);
        dc.painter()->selectPen({tb::ui::PenStyle::none, 0, 0});
        dc.painter()->selectBrush({tb::ui::BrushStyle::solid, 0x0000FF});
        dc.Rectangle(40, 40, 81, 81); // 100 to 200 dots, less the pen's edge
        Edges text{0, 100, 150, 140};
        dc.painter()->setTextColour(0);
        dc.DrawTextBlock(u"Printed", text.left, text.top, text.right, text.bottom, 0, *entry_, 0, 0, 1, 40, false, 0);
    }
    EXPECT_EQ(page.pixel(150, 150), qRgb(255, 0, 0));
    EXPECT_EQ(page.pixel(95, 150), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(205, 150), qRgb(255, 255, 255));
    // The text lies within its box: rows 250 to 350, nothing left of it or above.
    bool ink = false;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128 && page.pixel(x, y) != qRgb(255, 0, 0)) {
                ink = true;
                EXPECT_GE(y, 250);
                EXPECT_LT(y, 350);
            }
    EXPECT_TRUE(ink);
}

TEST_F(PrintFonts, PrintedRichTextStopsAtTheSheetBottom) {
    QTextDocument document;
    document.setDefaultFont(entry_->font());
    document.setPlainText(QString("line\n").repeated(30));
    auto inked_rows = [&](int sheetBottom) {
        QImage page(300, 1000, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter qp(&page);
        ScalingDC dc(qp, 120, 120, true); // a form pixel is a dot
        dc.SetScale(ScalingDC::kTwipsMode, 100, 100, 0, 0, 1200, 1200);
        dc.PrintRichEdit(document, 0, 0, 200, 900, 0, sheetBottom, 1, 40);
        qp.end();
        int last = -1;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 128)
                    last = y;
        return last;
    };
    const int whole = inked_rows(0);
    const int cut = inked_rows(100);
    EXPECT_GT(whole, 300);
    EXPECT_GE(cut, 0);
    EXPECT_LT(cut, 100);
}

// The columns and rows that hold dark pixels.
QRect ink(const QImage &image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(PrintFonts, PainterTextFlags) {
    namespace tf = tb::ui::text_flags;
    const QFontMetrics metrics(entry_->font());
    const int pitch = metrics.height();
    struct Row {
        const char *what;
        const char16_t *text;
        unsigned flags;
        int lines;
        int where; // -1 left, 0 centre, 1 right of the 300-pixel box
    };
    const Row rows[] = {
        {"left", u"Word", tf::singleLine, 1, -1},
        {"centre", u"Word", tf::singleLine | tf::center, 1, 0},
        {"right", u"Word", tf::singleLine | tf::right, 1, 1},
        {"breaks", u"one\r\ntwo\nthree", 0, 3, -1},
        {"single line stops at a break", u"one\ntwo", tf::singleLine, 1, -1},
        {"word breaks", u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", tf::wordBreak, 3, -1},
    };
    for (const Row &r : rows) {
        QImage image = canvas(300, 200);
        QRect measured(0, 0, 300, 200);
        QRect rect(0, 0, 300, 200);
        int drawn = 0, calc = 0;
        {
            QPainter qp(&image);
            tb::ui::Painter p(qp);
            p.selectFont(entry_->font());
            p.setTransparentBackground(true);
            calc = p.drawText(std::u16string_view(r.text), measured, r.flags | tf::calcRect);
            drawn = p.drawText(std::u16string_view(r.text), rect, r.flags);
        }
        SCOPED_TRACE(r.what);
        if (r.flags & tf::wordBreak) {
            EXPECT_GE(drawn, 2 * pitch);
            EXPECT_LE(measured.width(), 300);
        } else {
            EXPECT_EQ(drawn, r.lines * pitch);
        }
        EXPECT_EQ(calc, drawn);
        EXPECT_EQ(measured.height(), drawn);
        const QRect box = ink(image);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_LE(box.bottom(), drawn);
        const int centre = box.center().x();
        if (r.where < 0)
            EXPECT_LT(box.left(), 4);
        else if (r.where == 0)
            EXPECT_NEAR(centre, 150, 3);
        else
            EXPECT_GT(box.right(), 295);
    }
    // Nothing is drawn with calcRect.
    QImage image = canvas(100, 40);
    {
        QPainter qp(&image);
        tb::ui::Painter p(qp);
        p.selectFont(entry_->font());
        QRect rect(0, 0, 100, 40);
        p.drawText(std::u16string_view(u"Word"), rect, tf::calcRect);
        EXPECT_EQ(rect.width(), metrics.horizontalAdvance("Word"));
    }
    EXPECT_TRUE(untouched(image));
}

TEST_F(PrintFonts, APrintedLineNarrowerThanOnScreenIsSpreadToTheScreenWidth) {
    // 120 dots per inch at actual size: a form pixel is a dot, so the printed line's ink
    // can be compared with the screen width in pixels.
    const std::u16string text = u"Spread wider iiiiiiiiiiiiiiii";
    const int screen = QFontMetrics(entry_->font()).horizontalAdvance(QString::fromStdU16String(text));
    QImage page(600, 100, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter qp(&page);
        ScalingDC dc(qp, 120, 120, true);
        dc.SetScale(ScalingDC::kTwipsMode, 100, 100, 0, 0, 1200, 1200);
        dc.painter()->setTextColour(0);
        dc.DrawTextBlock(text, 0, 10, 600, 90, 0, *entry_, 0, 0, 1, 40, false, 0);
    }
    const QRect box = ink(page);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_LE(box.width(), screen + 2);
    EXPECT_GE(box.width(), screen - 6);
}

TEST(PrintedScrollBars, TrackButtonsAndArrowsTakeTheirEdgeOfTheBox) {
    QImage page = canvas(120, 120);
    Edges horizontal{0, 0, 100, 50}, vertical{0, 0, 50, 100};
    {
        QPainter qp(&page);
        ScalingDC dc(qp, 96, 96, false);
        dc.SetScale(ScalingDC::kTextMode, 0, 0, 0, 0, 0, 0);
        dc.DrawHorizontalScrollBar(horizontal, false);
        dc.DrawVerticalScrollBar(vertical);
    }
    EXPECT_EQ(horizontal, (Edges{0, 0, 100, 34}));
    EXPECT_EQ(vertical, (Edges{0, 0, 34, 100}));
    struct Row {
        const char *what;
        int x, y;
        QRgb colour;
    };
    const Row rows[] = {
        {"horizontal track", 60, 42, qRgb(0xC0, 0xC0, 0xC0)},
        {"left button", 13, 36, qRgb(255, 255, 255)},
        {"left arrow", 9, 42, qRgb(0, 0, 0)},
        {"right arrow", 90, 42, qRgb(0, 0, 0)},
        {"vertical track", 42, 60, qRgb(0xC0, 0xC0, 0xC0)},
        {"bottom arrow", 42, 90, qRgb(0, 0, 0)},
        {"above the bars", 20, 20, qRgb(255, 255, 255)},
    };
    for (const Row &r : rows)
        EXPECT_EQ(page.pixel(r.x, r.y), r.colour) << r.what;
}

TEST(ZoomDrawing, DrawZoomedBlendsTheResampledPictureAndLeavesUntouchedPixels) {
    const auto half_red = [](QPainter &p, const QRect &area) {
        p.fillRect(QRect(area.left(), area.top(), area.width() / 2, area.height()), Qt::red);
    };
    struct Row {
        int zoom;
        QRect destination;
    };
    const Row rows[] = {{100, QRect(10, 10, 40, 20)}, {50, QRect(10, 10, 20, 10)}, {150, QRect(10, 10, 60, 30)}};
    for (const Row &r : rows) {
        QImage page = canvas(100, 60, qRgb(0, 0, 255));
        {
            QPainter qp(&page);
            DrawZoomed(qp, r.destination, QSize(40, 20), r.zoom, half_red);
        }
        const QRect d = r.destination;
        EXPECT_EQ(page.pixel(d.left(), d.top()), qRgb(255, 0, 0)) << r.zoom;
        EXPECT_EQ(page.pixel(d.left() + d.width() / 2 - 1, d.bottom()), qRgb(255, 0, 0)) << r.zoom;
        // The half the widget left alone shows the page.
        EXPECT_EQ(page.pixel(d.left() + d.width() / 2 + 1, d.top()), qRgb(0, 0, 255)) << r.zoom;
        EXPECT_EQ(page.pixel(d.right(), d.bottom()), qRgb(0, 0, 255)) << r.zoom;
        EXPECT_EQ(page.pixel(d.right() + 1, d.top()), qRgb(0, 0, 255)) << r.zoom;
    }
    // A widget that draws nothing leaves the page as it was.
    QImage page = canvas(50, 50, qRgb(1, 2, 3));
    {
        QPainter qp(&page);
        DrawZoomed(qp, QRect(0, 0, 30, 30), QSize(20, 20), 150, [](QPainter &, const QRect &) {});
    }
    EXPECT_TRUE(untouched(page, qRgb(1, 2, 3)));
    // No resampled picture for a mixed request: drawn at 100 % at the corner, clipped.
    QImage mixed = canvas(100, 100, qRgb(0, 0, 255));
    {
        QPainter qp(&mixed);
        DrawZoomed(qp, QRect(0, 0, 30, 10), QSize(20, 20), 77, [](QPainter &p, const QRect &area) { p.fillRect(area, Qt::red); });
    }
    EXPECT_EQ(mixed.pixel(19, 9), qRgb(255, 0, 0));
    EXPECT_EQ(mixed.pixel(25, 5), qRgb(0, 0, 255));
    EXPECT_EQ(mixed.pixel(5, 12), qRgb(0, 0, 255));
}

} // namespace
} // namespace tb::viewer
