// Rich-text fields on a page built off screen: the change pass keeps the plain and the rich
// value of real fields in step (computes, C calls, typing, a changed text type); the
// program's one cache of rich edits measures and converts for every field; fields print
// through the scaled context at 300 dots per inch where and as large as the screen shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>
#include <string>

#include "offscreen_system.h"
#include "XFDL.h"
#include "drawing/scaling_dc.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "viewer/richtext/rtf.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_rich_fields"));

// The message id and extra text of the last error registered (0 without one), cleared.
std::pair<int32_t, std::string> last_error() {
    if (ZEIsError() != 0) return {0, ""};
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    std::string t = text ? text : "";
    cp_freeA(text);
    ZEClearError(0);
    return {message, t};
}

// The fixture shown in a page view whose change pass is the real one, with the program's
// cache of rich edits (or none).
struct Page {
    std::unique_ptr<RichFieldCache> cache;
    VQSObject form = nullptr;
    std::unique_ptr<PageViewWidget> view;
    explicit Page(bool withCache = true) {
        if (withCache) cache = std::make_unique<RichFieldCache>();
        form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/rich-fields.xfdl").c_str(), 0x300000);
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.reportErrors = [] {};                    // errors stay for the test to read
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (form && view->build_page("PAGE1")) {
            view->resize(480, 300);
            view->show();
            QApplication::processEvents();
        }
        pass(); // what building the page changed
        ZEClearError(0);
    }
    ~Page() {
        view.reset();
        if (form) ZFLDestroy(form);
        cache.reset();
    }
    void pass() { view->apply_form_changes(nullptr, 0, nullptr); }
    VQSObject node(const char *item) const { return child_named(child_named(form, "PAGE1"), item); }
    FieldItem *item(const char *name) const { return dynamic_cast<FieldItem *>(view->find_item_by_reference(name)); }
    FieldWidget *widget(const char *name) const {
        FieldItem *i = item(name);
        return i ? i->field_widget() : nullptr;
    }
    std::string option(const char *itemName, const char *option) const {
        return reference_literal(node(itemName), option).value_or("");
    }
    void set(const char *itemName, const char *option, const char *literal) {
        VQSObject o = ZFLDereference(node(itemName), option, 0, 0x10001);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(ZFLSetLiteral(o, literal), 0);
    }
};

// The plain text of an RTF as the RTF reader gives it.
QString text_of(const std::string &rtf) {
    QTextDocument doc;
    if (tb::richtext::read_rtf(rtf, doc) != tb::richtext::Status::ok) return QStringLiteral("<unreadable>");
    return doc.toPlainText();
}

TEST(RichFields, AComputedValueReachesTheRtfAndTheWidget) {
    Page p;
    ASSERT_TRUE(p.form && p.widget("RICH"));
    for (const char *text : {"first words", "second words"}) {
        p.set("SRC", "value", text);
        p.pass();
        EXPECT_EQ(p.option("RICH", "value"), text);
        EXPECT_EQ(text_of(p.option("RICH", "rtf")), QString(text)) << p.option("RICH", "rtf");
        EXPECT_EQ(p.widget("RICH")->plain_text(), QString(text));
        EXPECT_TRUE(p.widget("RICH")->is_rich_mode());
        EXPECT_EQ(last_error().first, 0);
    }
}

TEST(RichFields, AnRtfSetThroughTheFunctionsGivesThePlainValue) {
    Page p;
    ASSERT_TRUE(p.widget("FREE"));
    p.set("FREE", "rtf", "{\\rtf1\\ansi {\\b bold} and plain\\par second line}");
    p.pass();
    EXPECT_EQ(p.option("FREE", "value"), "bold and plain\nsecond line");
    FieldWidget *w = p.widget("FREE");
    EXPECT_EQ(w->plain_text(), QString("bold and plain\nsecond line"));
    QTextCursor c(w->document());
    c.setPosition(2);
    EXPECT_GT(c.charFormat().fontWeight(), QFont::Normal);
    c.setPosition(8);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Normal);
    EXPECT_EQ(last_error().first, 0);
    // A value set afterwards replaces the rich text.
    p.set("FREE", "value", "new");
    p.pass();
    EXPECT_EQ(text_of(p.option("FREE", "rtf")), QString("new"));
    EXPECT_EQ(w->plain_text(), QString("new"));
}

TEST(RichFields, TypingGivesTheRtfAndThePlainValueAndThePassKeepsThem) {
    Page p;
    FieldWidget *w = p.widget("FREE");
    ASSERT_TRUE(w && w->is_rich_mode());
    w->setFocus();
    QTextCursor c = w->textCursor();
    c.movePosition(QTextCursor::End);
    w->setTextCursor(c);
    QTest::keyClick(w, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(w, " BOLD");
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.option("FREE", "value"), "start BOLD");
    const std::string rtf = p.option("FREE", "rtf");
    EXPECT_EQ(text_of(rtf), QString("start BOLD"));
    EXPECT_NE(rtf.find("\\b"), std::string::npos) << rtf;
    p.pass();
    EXPECT_EQ(p.option("FREE", "value"), "start BOLD");
    EXPECT_EQ(p.option("FREE", "rtf"), rtf);
    EXPECT_EQ(w->plain_text(), QString("start BOLD"));
    EXPECT_EQ(last_error().first, 0);
}

TEST(RichFields, TheTextTypeSwitchesTheWidgetBetweenPlainAndRich) {
    Page p;
    FieldWidget *w = p.widget("FREE");
    ASSERT_TRUE(w && w->is_rich_mode());
    p.set("FREE", "texttype", "text/plain");
    p.pass();
    EXPECT_FALSE(w->is_rich_mode());
    EXPECT_EQ(w->plain_text(), QString("start"));
    p.set("FREE", "texttype", "text/rtf");
    p.set("FREE", "value", "again");
    p.pass();
    EXPECT_TRUE(w->is_rich_mode());
    EXPECT_EQ(w->plain_text(), QString("again"));
    EXPECT_EQ(text_of(p.option("FREE", "rtf")), QString("again"));
}

TEST(RichFields, AFieldThatComesWithItsRtfAloneGetsItsPlainValue) {
    Page p;
    FieldWidget *w = p.widget("ONLYRTF");
    ASSERT_TRUE(w && w->is_rich_mode());
    EXPECT_EQ(p.option("ONLYRTF", "value"), "only rich");
    EXPECT_EQ(text_of(p.option("ONLYRTF", "rtf")), QString("only rich"));
    EXPECT_EQ(w->plain_text(), QString("only rich"));
    QTextCursor c(w->document());
    c.setPosition(7);
    EXPECT_TRUE(c.charFormat().fontItalic());
    // And one that comes with its value alone gets its rtf.
    EXPECT_EQ(text_of(p.option("FREE", "rtf")), QString("start"));
}

TEST(RichFields, ARichFieldThatMayNotScrollMeasuresItsOwnSizes) {
    Page p;
    FieldWidget *w = p.widget("RICHFIX");
    FieldItem *f = p.item("RICHFIX");
    ASSERT_TRUE(w && f && w->is_rich_mode() && f->is_multi_line());
    // 20-point characters: one line fits the 40-pixel box, a second does not, though two
    // lines of the field's own small font would.
    p.set("RICHFIX", "rtf", "{\\rtf1\\ansi\\fs40 W}");
    p.pass();
    ASSERT_EQ(w->plain_text(), QString("W"));
    EXPECT_TRUE(f->field_fits("WW\nWW"));
    w->setFocus();
    QTextCursor c = w->textCursor();
    c.movePosition(QTextCursor::End);
    w->setTextCursor(c);
    QTest::keyClicks(w, QString(60, QLatin1Char('W')));
    const int typed = static_cast<int>(w->plain_text().size());
    EXPECT_GT(typed, 2);
    EXPECT_LT(typed, 61);
    const auto &b = f->body_box();
    EXPECT_LE(measure_rich_text(b.width - 6, w->get_rtf(), QString(), QTextCharFormat()) + 4, b.height);
}

TEST(RichFields, OneCacheOfThreeEditsServesEveryField) {
    Page p;
    ASSERT_TRUE(p.cache);
    EXPECT_EQ(RichFieldCache::current(), p.cache.get());
    EXPECT_EQ(p.cache->findChildren<RichField *>().size(), 3);
    EXPECT_FALSE(p.cache->isVisible());
    RichField *drawing = p.cache->drawing_field();
    // Two fields convert their values through the same drawing edit.
    p.item("RICH")->value_as_rtf("from rich");
    EXPECT_EQ(drawing->toPlainText(), QString("from rich"));
    p.item("FREE")->value_as_rtf("from free");
    EXPECT_EQ(p.cache->drawing_field(), drawing);
    EXPECT_EQ(drawing->toPlainText(), QString("from free"));
    // A wrapping plain field's fit counts the lines print draws, with no edit of its own.
    FieldItem *center = p.item("CENTER");
    ASSERT_TRUE(center && center->is_word_wrap());
    EXPECT_TRUE(center->field_fits("short"));
    EXPECT_FALSE(center->field_fits("many words that wrap over many lines of this narrow box"));
    // No field made an edit of its own for these jobs.
    int rich = 0;
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<RichField *>(w) && !qobject_cast<FieldWidget *>(w)) ++rich;
    EXPECT_EQ(rich, 3);
}

TEST(RichFields, ConversionsThroughTheCacheRoundTrip) {
    Page p;
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    const QString text = QString::fromUtf8("caf\u00e9 \u20ac 5\nline two\tend");
    const std::optional<std::string> rtf = p.cache->text_to_rtf(text, f, Qt::AlignHCenter);
    ASSERT_TRUE(rtf);
    std::string normalised = "left over";
    const std::optional<std::u16string> back = p.cache->rtf_and_text(*rtf, normalised);
    ASSERT_TRUE(back);
    EXPECT_EQ(QString::fromStdU16String(*back), text);
    EXPECT_TRUE(normalised.empty()) << normalised; // already normal
    // Control characters become blanks, and the normalised RTF says so.
    const std::optional<std::u16string> cleaned = p.cache->rtf_and_text("{\\rtf1\\ansi a\\'01b}", normalised);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, u"a b");
    EXPECT_EQ(text_of(normalised), QString("a b"));
    // Measuring: nothing is 0; two lines are higher than one.
    EXPECT_EQ(p.cache->measure_rich_text(200, "", "", f), 0);
    const int one = p.cache->measure_rich_text(200, "", "one", f);
    EXPECT_GT(one, 0);
    EXPECT_GT(p.cache->measure_rich_text(200, "", "one\ntwo", f), one);
}

TEST(RichFields, WithoutACacheTheJobsRegisterAnError) {
    ASSERT_EQ(RichFieldCache::current(), nullptr);
    ZEClearError(0);
    EXPECT_EQ(measure_rich_text(100, "", "text", QTextCharFormat()), -1);
    const auto [message, extra] = last_error();
    EXPECT_EQ(message, 118);
    EXPECT_EQ(extra, "No richedit cache");
    std::string normalised;
    EXPECT_FALSE(rich_text_from_plain("text", QTextCharFormat(), Qt::AlignLeft));
    EXPECT_EQ(last_error().first, 118);
    EXPECT_FALSE(rich_text_and_plain("{\\rtf1 x}", normalised));
    EXPECT_EQ(last_error().first, 118);
}

// ---- Printing at 300 dots per inch: a form pixel is 2.5 dots.

constexpr int kDpi = 300;
constexpr double kDots = kDpi / 120.0;

struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1; // inclusive, -1 when none
    bool any() const { return left >= 0; }
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

// The bounding box of the pixels darker than `threshold` within a rectangle.
Ink ink(const QImage &image, const QRect &within, int threshold = 128) {
    Ink k;
    for (int y = std::max(0, within.top()); y <= std::min(image.height() - 1, within.bottom()); ++y)
        for (int x = std::max(0, within.left()); x <= std::min(image.width() - 1, within.right()); ++x) {
            if (qGray(image.pixel(x, y)) >= threshold) continue;
            if (k.left < 0 || x < k.left) k.left = x;
            if (k.right < 0 || x > k.right) k.right = x;
            if (k.top < 0 || y < k.top) k.top = y;
            if (k.bottom < 0 || y > k.bottom) k.bottom = y;
        }
    return k;
}

// The page printed at 300 dots per inch: each listed field through its own print.
QImage print_page(Page &p, std::initializer_list<const char *> names, const FieldItem::PrintOptions &options = {}) {
    const int width = 480, height = 300; // form pixels
    QImage page(static_cast<int>(width * kDots), static_cast<int>(height * kDots), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter qp(&page);
    {
        ScalingDC dc(qp, kDpi, kDpi, true);
        dc.SetScale(ScalingDC::kTwipsMode, width, height, 0, 0, width * 12, height * 12);
        for (const char *name : names) {
            FieldItem *f = p.item(name);
            if (!f) continue;
            const auto &b = f->body_box();
            f->print(dc, QRect(b.x, b.y, b.width, b.height), options);
        }
    }
    qp.end();
    return page;
}

// Dots of a form-pixel rectangle.
QRect dots(int x, int y, int w, int h) {
    return QRect(static_cast<int>(x * kDots), static_cast<int>(y * kDots), static_cast<int>(w * kDots),
                 static_cast<int>(h * kDots));
}

TEST(FieldPrint, PlainTextPrintsInsetCentredAndAsLargeAsOnScreen) {
    Page p;
    FieldItem *f = p.item("PRINTME");
    ASSERT_TRUE(f && f->value_font());
    const auto &b = f->body_box();
    const QImage page = print_page(p, {"PRINTME"});
    const Ink printed = ink(page, dots(b.x, b.y, b.width, b.height));
    ASSERT_TRUE(printed.any());
    // Within the body less the inset of 3 form pixels; left-justified.
    EXPECT_GE(printed.left, static_cast<int>((b.x + 3) * kDots));
    EXPECT_LE(printed.left, static_cast<int>((b.x + 3) * kDots + 3 * kDots));
    EXPECT_LE(printed.bottom, static_cast<int>((b.y + b.height - 3) * kDots));
    // A single line is centred vertically: the capitals' middle at the body's middle.
    const double middle = (printed.top + printed.bottom) / 2.0;
    EXPECT_NEAR(middle, (b.y + b.height / 2.0) * kDots, 2.5 * kDots);
    // The same text on the screen at 100 % in the field's font.
    QImage screen(400, 100, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter sp(&screen);
        sp.setFont(f->value_font()->font());
        sp.setPen(Qt::black);
        sp.drawText(10, 60, QStringLiteral("HHHH"));
    }
    const Ink shown = ink(screen, screen.rect());
    ASSERT_TRUE(shown.any());
    EXPECT_NEAR(printed.height(), shown.height() * kDots, 1.0 * kDots);
    // Printed text is never wider than the screen's, and not much narrower.
    EXPECT_LE(printed.width(), shown.width() * kDots + kDots);
    EXPECT_GE(printed.width(), shown.width() * kDots * 0.85);
}

TEST(FieldPrint, WriteOnlyValuesPrintAsStars) {
    Page p;
    const QImage page = print_page(p, {"STARS", "TYPEDSTARS"});
    const auto &s = p.item("STARS")->body_box();
    const auto &t = p.item("TYPEDSTARS")->body_box();
    const QImage secret = page.copy(dots(s.x, s.y, s.width, s.height));
    const QImage typed = page.copy(dots(t.x, t.y, t.width, t.height));
    ASSERT_TRUE(ink(typed, typed.rect()).any());
    EXPECT_EQ(secret, typed); // "abc" prints as the three stars a user could have typed
}

TEST(FieldPrint, AlwaysShownScrollBarsPrintWhenAskedAndTheTextKeepsClear) {
    Page p;
    const auto &b = p.item("BARS")->body_box();
    const int right = b.x + b.width;
    const QRect track = dots(right - 16, b.y + 20, 16, b.height - 40); // between the buttons
    auto grey_in = [](const QImage &img, const QRect &r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (img.pixel(x, y) == qRgb(0xC0, 0xC0, 0xC0)) ++n;
        return n;
    };
    FieldItem::PrintOptions on;
    on.scrollBars = true;
    const QImage withBars = print_page(p, {"BARS"}, on);
    EXPECT_GT(grey_in(withBars, track), track.width() * track.height() / 2);
    // Without the preference the bar's room is still taken from the text.
    const QImage without = print_page(p, {"BARS"});
    EXPECT_EQ(grey_in(without, track), 0);
    const Ink text = ink(without, dots(b.x, b.y, b.width, b.height));
    ASSERT_TRUE(text.any());
    EXPECT_LT(text.right, static_cast<int>((right - 16 - 3) * kDots));
}

TEST(FieldPrint, OneLineFieldsPrintALineAlongTheirBottomWhenAsked) {
    Page p;
    const auto &one = p.item("PRINTME")->body_box();
    const auto &many = p.item("BARS")->body_box();
    // The dark dots of each row within a few dots of a body's bottom edge.
    auto longest_row = [](const QImage &img, const QRect &r) {
        int best = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            int n = 0;
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(img.pixel(x, y)) < 128) ++n;
            best = std::max(best, n);
        }
        return best;
    };
    auto bottom_band = [](const Box &b) {
        return QRect(static_cast<int>(b.x * kDots), static_cast<int>((b.y + b.height) * kDots) - 3,
                     static_cast<int>(b.width * kDots), 7);
    };
    FieldItem::PrintOptions lines;
    lines.singleLineAsLine = true;
    const QImage with = print_page(p, {"PRINTME", "BARS"}, lines);
    const QRect band = bottom_band(one);
    EXPECT_GE(longest_row(with, band), band.width() - 2);
    EXPECT_EQ(longest_row(with, bottom_band(many)), 0); // several lines: no line
    const QImage without = print_page(p, {"PRINTME"});
    EXPECT_EQ(longest_row(without, band), 0);
}

TEST(FieldPrint, RichTextPrintsAsLargeAsOnScreenAndGreyWhenInactive) {
    Page p;
    p.set("FREE", "rtf", "{\\rtf1\\ansi\\fs48 HH}");
    p.pass();
    ASSERT_EQ(p.option("FREE", "value"), "HH");
    FieldItem *f = p.item("FREE");
    const auto &b = f->body_box();
    const QImage page = print_page(p, {"FREE"});
    const Ink printed = ink(page, dots(b.x, b.y, b.width, b.height));
    ASSERT_TRUE(printed.any());
    EXPECT_GE(printed.left, static_cast<int>((b.x + 3) * kDots));
    EXPECT_GE(printed.top, static_cast<int>((b.y + 3) * kDots));
    // The field's own document drawn at 100 %: the printed capitals are 2.5 times as high.
    QTextDocument doc;
    ASSERT_EQ(tb::richtext::read_rtf(p.option("FREE", "rtf"), doc), tb::richtext::Status::ok);
    doc.setDocumentMargin(0);
    QImage screen(400, 200, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter sp(&screen);
        doc.drawContents(&sp);
    }
    const Ink shown = ink(screen, screen.rect());
    ASSERT_TRUE(shown.any());
    EXPECT_NEAR(printed.height(), shown.height() * kDots, 1.0 * kDots);
    // A longer line keeps the field's width: one line reaching past the middle.
    p.set("FREE", "rtf", "{\\rtf1\\ansi HHHHHHHH HHHHHHHH}");
    p.pass();
    const Ink wide = ink(print_page(p, {"FREE"}), dots(b.x, b.y, b.width, b.height));
    ASSERT_TRUE(wide.any());
    EXPECT_GT(wide.right, static_cast<int>((b.x + b.width / 2) * kDots));
    EXPECT_LT(wide.height(), printed.height()); // one line of 12-point capitals
    // Inactive: the same text in grey over white.
    p.set("FREE", "active", "off");
    p.pass();
    const QImage grey = print_page(p, {"FREE"});
    EXPECT_FALSE(ink(grey, dots(b.x, b.y, b.width, b.height)).any());
    const QRect body = dots(b.x, b.y, b.width, b.height);
    ASSERT_TRUE(ink(grey, body, 0xF0).any());
    int greyDots = 0;
    for (int y = body.top(); y <= body.bottom(); ++y)
        for (int x = body.left(); x <= body.right(); ++x)
            if ((grey.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0u) ++greyDots;
    EXPECT_GT(greyDots, 20);
}

} // namespace
} // namespace tb::viewer
