// The print engine on a recording device: every sheet's drawing is kept in device units
// (120 dots per inch, so a form pixel is a dot at actual size, on a Letter sheet of 1020 x
// 1320 dots). Placement (centred at actual size, enlarged to fit), tiling in both
// directions column by column, items of the overlap band, pages kept or omitted, the
// overlap as large as the sheet, the dialog's page choice as the headers count it, a
// closed form, radios printed on a copy, one job per page, cancelling between pages, the
// API-call flag held and the dialog of an unattended print.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QDialog>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTextItem>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "counting_device.h"
#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_face.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"
#include "print/print_decorator.h"
#include "print/print_engine.h"
#include "print/qt_printing.h"
#include "platform/ui/dialog_builder.h"
#include "print/sheet_plan.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_print_engine"));

constexpr int kDpi = 120, kSheetWidth = 1020, kSheetHeight = 1320;

// What a sheet received, in device units.
struct Sheet {
    std::vector<QRectF> greenFills; // rectangles filled with pure green
    QString text;                   // every drawn text, in order
    std::vector<std::pair<QString, QFont>> runs; // each drawn text with its font
};

class RecordingEngine : public QPaintEngine {
  public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    int jobs = 0;
    bool busyAtBegin = true;
    std::vector<Sheet> sheets;

    bool begin(QPaintDevice *) override {
        ++jobs;
        busyAtBegin = busyAtBegin && api_call_in_progress();
        sheets.emplace_back();
        return true;
    }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &s) override {
        if (s.state() & DirtyTransform) transform_ = s.transform();
        if (s.state() & DirtyBrush) brush_ = s.brush();
    }
    void drawRects(const QRectF *rects, int count) override {
        for (int i = 0; i < count; ++i) fill(transform_.mapRect(rects[i]));
    }
    void drawRects(const QRect *rects, int count) override {
        for (int i = 0; i < count; ++i) fill(transform_.mapRect(QRectF(rects[i])));
    }
    void drawPath(const QPainterPath &path) override { fill(transform_.map(path).boundingRect()); }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTextItem(const QPointF &, const QTextItem &item) override {
        sheets.back().text += item.text();
        sheets.back().runs.emplace_back(item.text(), item.font());
    }
    Type type() const override { return QPaintEngine::User; }
    void new_sheet() { sheets.emplace_back(); }

  private:
    void fill(const QRectF &r) {
        if (brush_.style() == Qt::SolidPattern && brush_.color() == QColor(0, 255, 0)) sheets.back().greenFills.push_back(r);
    }
    QTransform transform_;
    QBrush brush_;
};

class RecordingDevice : public QPaintDevice {
  public:
    RecordingEngine engine;
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&engine); }

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return kSheetWidth;
        case PdmHeight: return kSheetHeight;
        case PdmWidthMM: return kSheetWidth * 254 / (kDpi * 10);
        case PdmHeightMM: return kSheetHeight * 254 / (kDpi * 10);
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return kDpi;
        case PdmDepth: return 32;
        case PdmNumColors: return 0x7fffffff;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }
};

class RecordingSink : public PrintSink {
  public:
    RecordingDevice device_;
    QPaintDevice *device() override { return &device_; }
    bool new_sheet() override {
        device_.engine.new_sheet();
        return true;
    }
    const std::vector<Sheet> &sheets() const { return device_.engine.sheets; }
};

std::string itemlocation(int x, int y, int w, int h) {
    return "<itemlocation><ae><ae>absolute</ae><ae>" + std::to_string(x) + "</ae><ae>" + std::to_string(y) +
           "</ae></ae><ae><ae>extent</ae><ae>" + std::to_string(w) + "</ae><ae>" + std::to_string(h) +
           "</ae></ae></itemlocation>";
}

// A label item with a text of its own.
std::string label(const char *sid, int x, int y, const char *text) {
    return std::string("<label sid=\"") + sid + "\">" + itemlocation(x, y, 80, 20) + "<value>" + text +
           "</value></label>";
}

// A form of the given pages (each the items of one page) whose pages are green; the
// form's global item carries `globalOptions`.
std::string form_text(const std::vector<std::string> &pages, const std::string &globalOptions = "") {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                      "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                      "<globalpage sid=\"global\"><global sid=\"global\">" +
                      globalOptions + "</global></globalpage>";
    for (size_t i = 0; i < pages.size(); ++i)
        out += "<page sid=\"PAGE" + std::to_string(i + 1) +
               "\"><global sid=\"global\"><bgcolor><ae>0</ae><ae>255</ae><ae>0</ae></bgcolor></global>" + pages[i] +
               "</page>";
    return out + "</XFDL>\n";
}

struct Form {
    VQSObject form = nullptr;
    explicit Form(const std::string &text) {
        char path[] = "/tmp/print_engine_XXXXXX.xfdl";
        const int fd = mkstemps(path, 5);
        if (fd < 0) return;
        close(fd);
        std::ofstream(path) << text;
        form = ZFLReadForm(path, 0x300000);
        unlink(path);
        ZEClearError(0);
    }
    ~Form() {
        if (form) ZFLDestroy(form);
    }
    std::string written() const {
        char path[] = "/tmp/print_engine_out_XXXXXX.xfdl";
        const int fd = mkstemps(path, 5);
        if (fd < 0) return {};
        close(fd);
        if (ZFLWriteForm(form, path, nullptr, 0) != 0) return {};
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(path);
        return bytes;
    }
};

PrintPreferences prefs_of(PageLayout layout) {
    PrintPreferences p;
    p.layout = layout;
    p.formBorder = false;
    return p;
}

// Hands the run a sink the test keeps.
struct Forward : PrintSink {
    RecordingSink *to;
    explicit Forward(RecordingSink *t) : to(t) {}
    QPaintDevice *device() override { return to->device(); }
    bool new_sheet() override { return to->new_sheet(); }
};

// A run of the whole engine to a recording sink that the test keeps.
struct PrintRun {
    std::vector<bool> dialogAsked;
    // The dialog's page choice, when the test makes one: the current page alone or not.
    std::optional<bool> currentPageOnly;
    std::vector<std::string> reports;
    std::unique_ptr<RecordingSink> sink = std::make_unique<RecordingSink>();
    // Asked between pages and sheets: the user cancelled.
    std::function<bool(const RecordingSink &)> cancelWhen;

    PrintOutcome go(const PrintRequest &request, const PrintPreferences &prefs) {
        PrintServices s;
        s.destination = [this](const PrintSettings &, bool dialog, PageLayout *,
                               bool *current) -> std::unique_ptr<PrintSink> {
            dialogAsked.push_back(dialog);
            if (currentPageOnly) *current = *currentPageOnly;
            return std::make_unique<Forward>(sink.get());
        };
        s.report = [this](const std::string &title, const std::string &text) { reports.push_back(title + ": " + text); };
        s.cancelled = [this] { return cancelWhen && cancelWhen(*sink); };
        return RunPrint(request, prefs, s);
    }
};

PrintRequest request_for(VQSObject form) {
    PrintRequest r;
    r.form = form;
    r.documentName = "test";
    return r;
}

TEST(PrintEngine, ASmallPageIsCentredAtActualSizeWhenShrunkAndEnlargedWhenFitted) {
    // Items reach 196 x 95 from the margins: a page of 200 x 100 form pixels.
    Form f(form_text({label("L", 0, 0, "Hello") + "<box sid=\"B\">" + itemlocation(0, 0, 192, 90) +
                      "<bgcolor><ae>white</ae></bgcolor></box>"}));
    ASSERT_NE(f.form, nullptr);
    struct Row {
        PageLayout layout;
        QRectF expected;
    } rows[] = {
        {PageLayout::ShrinkToPage, QRectF((kSheetWidth - 200) / 2, 0, 200, 100)},
        // Fitted to the sheet's width: 1020 / 200 dots per form pixel.
        {PageLayout::FitToPage, QRectF(0, 0, kSheetWidth, 100.0 * kSheetWidth / 200)},
    };
    for (const Row &row : rows) {
        PrintRun run;
        EXPECT_EQ(run.go(request_for(f.form), prefs_of(row.layout)), PrintOutcome::Printed);
        ASSERT_EQ(run.sink->sheets().size(), 1u);
        const Sheet &s = run.sink->sheets()[0];
        ASSERT_EQ(s.greenFills.size(), 1u);
        const QRectF page = s.greenFills[0];
        EXPECT_NEAR(page.left(), row.expected.left(), 1.5) << static_cast<int>(row.layout);
        EXPECT_NEAR(page.top(), row.expected.top(), 1.5);
        EXPECT_NEAR(page.width(), row.expected.width(), 1.5);
        EXPECT_NEAR(page.height(), row.expected.height(), 1.5);
        EXPECT_TRUE(s.text.contains("Hello"));
        EXPECT_EQ(run.dialogAsked, std::vector<bool>{true}); // the form leaves its dialog on
        EXPECT_TRUE(run.sink->device_.engine.busyAtBegin);
        EXPECT_FALSE(api_call_in_progress());
    }
}

// Every page is printed in its own fonts: a page whose label has a large bold title font
// never lends it to the next page's label, whose font is small and plain (the fitted
// printer fonts of one page must not be found again for the next page's font entries).
TEST(PrintEngine, EachPageIsPrintedInItsOwnFonts) {
    auto labelled = [](const char *sid, const char *text, const char *font) {
        return std::string("<label sid=\"") + sid + "\">" + itemlocation(20, 20, 400, 40) + "<value>" + text +
               "</value><fontinfo><ae>Helvetica</ae><ae>" + font + "</ae></fontinfo></label>";
    };
    Form f(form_text({labelled("TITLE", "Title", "16</ae><ae>bold"), labelled("BODY", "Body", "8"),
                      labelled("TITLE", "Again", "16</ae><ae>bold")}));
    ASSERT_NE(f.form, nullptr);
    PrintRun run;
    ASSERT_EQ(run.go(request_for(f.form), prefs_of(PageLayout::ShrinkToPage)), PrintOutcome::Printed);
    ASSERT_EQ(run.sink->sheets().size(), 3u);
    auto font_of = [&](size_t sheet, const QString &text) -> std::optional<QFont> {
        for (const auto &[drawn, font] : run.sink->sheets()[sheet].runs)
            if (drawn.contains(text)) return font;
        return std::nullopt;
    };
    const std::optional<QFont> title = font_of(0, "Title"), body = font_of(1, "Body"), again = font_of(2, "Again");
    ASSERT_TRUE(title && body && again);
    EXPECT_TRUE(title->bold());
    EXPECT_FALSE(body->bold()) << "page 2 in page 1's font";
    EXPECT_LT(body->pixelSize() > 0 ? body->pixelSize() : body->pointSizeF(),
              title->pixelSize() > 0 ? title->pixelSize() : title->pointSizeF());
    EXPECT_TRUE(again->bold());
    EXPECT_EQ(again->pixelSize(), title->pixelSize());
    EXPECT_EQ(again->pointSizeF(), title->pointSizeF());
}

// The numeric options an item reads are read within the pane's bounds, however large the
// form writes them (a line spacing of 2^31 - 1, one past 64 bits, -2^31; a label border of
// twenty digits), and the page they make is laid out and printed with every sum in range.
TEST(PrintEngine, HostileNumericOptionsAreReadWithinTheirBounds) {
    auto spaced = [](const char *kind, const char *sid, int y, const char *spacing) {
        return std::string("<") + kind + " sid=\"" + sid + "\">" + itemlocation(20, y, 200, 40) +
               "<value>one\ntwo\nthree</value><linespacing>" + spacing + "</linespacing></" + kind + ">";
    };
    const std::string hostile =
        spaced("label", "BIG", 10, "2147483647") + spaced("label", "HUGE", 60, "99999999999999999999") +
        spaced("button", "LOW", 110, "-2147483648") + spaced("label", "WORD", 160, "12pt") +
        "<field sid=\"F\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>210</ae></ae></itemlocation>"
        "<label>Bordered</label><labelborderwidth>99999999999999999999</labelborderwidth>"
        "<borderwidth>-99999999999999999999</borderwidth><value>v</value></field>";
    Form f(form_text({hostile + "<label sid=\"TALL\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>260</ae></ae>"
                                "</itemlocation><value>a\nb</value><linespacing>2147483647</linespacing></label>"}));
    ASSERT_NE(f.form, nullptr);
    FontList fonts;
    WindowlessHost host;
    ItemList items(&fonts, nullptr, &host);
    items.create_items(child_named(f.form, "PAGE1"), false, false, false);
    auto spacing_of = [&](const char *sid) {
        MeasurableItem *i = items.get_by_key(sid);
        return i ? i->line_spacing() : INT32_MIN + 1;
    };
    EXPECT_EQ(spacing_of("BIG"), kMaxPaneCoordinate);
    EXPECT_EQ(spacing_of("HUGE"), kMaxPaneCoordinate) << "a number past 64 bits is the bound, not what atoi makes";
    EXPECT_EQ(spacing_of("LOW"), -kMaxPaneCoordinate);
    EXPECT_EQ(spacing_of("WORD"), 0) << "no number";
    auto *field = dynamic_cast<VisibleItem *>(items.get_by_key("F"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->has_label_border());
    EXPECT_FALSE(field->has_border());
    // Two lines a pane apart: the measured label reaches the pane's bound, not a wrapped sum.
    MeasurableItem *tall = items.get_by_key("TALL");
    ASSERT_NE(tall, nullptr);
    EXPECT_GE(tall->item_box().height, kMaxPaneCoordinate);
    EXPECT_LE(tall->item_box().height, kMaxPaneCoordinate);
    // A page a pane tall prints on the bounded sheets; shrunk to them, its boxes are less
    // than a device pixel, so none of their text shows (a text is drawn only inside its box).
    // Without the tall label the page is of a sheet, and the spaced texts print in their
    // boxes: the first line of each.
    Form g(form_text({hostile}));
    ASSERT_NE(g.form, nullptr);
    for (PageLayout layout : {PageLayout::ShrinkToPage, PageLayout::TileTwoDirections}) {
        for (const Form *form : {&f, &g}) {
            PrintRun run;
            EXPECT_EQ(run.go(request_for(form->form), prefs_of(layout)), PrintOutcome::Printed);
            ASSERT_FALSE(run.sink->sheets().empty());
            EXPECT_LE(run.sink->sheets().size(), static_cast<size_t>(kMaxSheetsPerPage));
            if (form == &g) EXPECT_TRUE(run.sink->sheets()[0].text.contains("one"));
        }
    }
}

// A page of 2000 x 3000 form pixels: its box reaches 1996 x 2995 from the margins.
std::string big_page(const std::string &more = "") {
    return "<box sid=\"BIG\">" + itemlocation(0, 0, 1992, 2990) + "</box>" + label("RIGHT", 1496, 100, "Right") +
           label("LOW", 100, 2800, "Low") + label("BAND", 300, 1280, "Band") + more;
}

TEST(PrintEngine, TilingInTwoDirectionsPrintsColumnByColumnAndSkipsTheOverlapBand) {
    Form f(form_text({big_page()}));
    ASSERT_NE(f.form, nullptr);
    PrintPreferences prefs = prefs_of(PageLayout::TileTwoDirections);
    prefs.overlap = 40;
    PrintRun run;
    EXPECT_EQ(run.go(request_for(f.form), prefs), PrintOutcome::Printed);
    const int columns = CountSheets(2000, kSheetWidth - 40, 40), rows = CountSheets(3000, kSheetHeight - 40, 40);
    ASSERT_EQ(columns, 2);
    ASSERT_EQ(rows, 3);
    const auto &sheets = run.sink->sheets();
    ASSERT_EQ(static_cast<int>(sheets.size()), columns * rows);
    // Column by column: the sheet of column i, row j is the (i x rows + j)-th.
    auto sheet = [&](int column, int row) -> const Sheet & { return sheets[static_cast<size_t>(column * rows + row)]; };
    EXPECT_TRUE(sheet(1, 0).text.contains("Right")) << sheet(1, 0).text.toStdString();
    EXPECT_TRUE(sheet(0, 2).text.contains("Low"));
    for (int i = 0; i < columns * rows; ++i) {
        const bool here = (i == 1 * rows + 0);
        EXPECT_EQ(sheets[static_cast<size_t>(i)].text.contains("Right"), here) << i;
    }
    // The band item lies within the overlap that the second row repeats: printed once.
    EXPECT_TRUE(sheet(0, 0).text.contains("Band"));
    EXPECT_FALSE(sheet(0, 1).text.contains("Band"));

    // The decorator numbers the sheets of the page in the order they print, out of the
    // page's sheets. A one-line header (well under 100 form pixels) shortens each sheet's
    // rows but leaves their number as it is.
    ASSERT_EQ(CountSheets(3000, kSheetHeight - 100 - 40, 40), rows);
    Form numbered(form_text({big_page()}, "<printsettings><header><center>S#SpecialPageSheetIDTag#/"
                                          "#SpecialTotalPageSheetID#</center></header></printsettings>"));
    PrintRun headed;
    EXPECT_EQ(headed.go(request_for(numbered.form), prefs), PrintOutcome::Printed);
    const auto &withHeader = headed.sink->sheets();
    ASSERT_EQ(withHeader.size(), static_cast<size_t>(columns * rows));
    for (size_t k = 0; k < withHeader.size(); ++k) {
        const QString expected = QString("S%1/%2").arg(k + 1).arg(columns * rows);
        EXPECT_TRUE(withHeader[k].text.startsWith(expected)) << withHeader[k].text.left(20).toStdString();
    }

    // Tiled one way (the page is higher than wide: columns scaled to the sheet's width,
    // rows down the page): every item still prints, the band item once.
    PrintRun oneWay;
    EXPECT_EQ(oneWay.go(request_for(f.form), prefs_of(PageLayout::TileOneDirection)), PrintOutcome::Printed);
    ASSERT_GE(oneWay.sink->sheets().size(), 2u);
    for (const char *text : {"Right", "Low", "Band"}) {
        int count = 0;
        for (const Sheet &s : oneWay.sink->sheets()) count += s.text.count(text);
        EXPECT_EQ(count, 1) << text;
    }

    // An overlap as large as the sheet cannot advance: one sheet.
    prefs.overlap = 2000;
    PrintRun whole;
    EXPECT_EQ(whole.go(request_for(f.form), prefs), PrintOutcome::Printed);
    EXPECT_EQ(whole.sink->sheets().size(), 1u);
}

TEST(PrintEngine, KeepAndOmitMatchingNothingPrintNothing) {
    for (const char *pages : {"<ae>keep</ae><ae>NOPAGE</ae>", "<ae>omit</ae><ae>PAGE1</ae><ae>PAGE2</ae>"}) {
        Form f(form_text({label("A", 0, 0, "One"), label("B", 0, 0, "Two")},
                         std::string("<printsettings><pages>") + pages + "</pages></printsettings>"));
        ASSERT_NE(f.form, nullptr);
        PrintRun run;
        EXPECT_EQ(run.go(request_for(f.form), prefs_of(PageLayout::FitToPage)), PrintOutcome::Printed) << pages;
        EXPECT_EQ(run.sink->device_.engine.jobs, 0) << pages;
        EXPECT_TRUE(run.sink->sheets().empty());
    }
}

// The dialog's page choice decides what prints, and the headers count what prints: the
// current page alone is one page to print, all pages of a form that asked for the current
// one are all its pages.
TEST(PrintEngine, TheHeadersCountThePagesTheDialogChose) {
    const std::vector<std::string> pages = {label("A", 0, 0, "One"), label("B", 0, 0, "Two"),
                                            label("C", 0, 0, "Three")};
    const int formPages = static_cast<int>(pages.size());
    const std::string header = "<header><center>P#SpecialActualFormID#/#SpecialActualTotalFormID# of "
                               "#SpecialTotalFormPageIDTag#</center></header>";
    struct Row {
        const char *asked;          // the form's [dialog][printpages][choice]
        bool currentOnly;           // what the dialog chose
        std::vector<const char *> printed;
    } rows[] = {
        {"all", true, {"Two"}},
        {"current", true, {"Two"}},
        {"current", false, {"One", "Two", "Three"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.asked) + (row.currentOnly ? " current" : " all"));
        Form f(form_text(pages, std::string("<printsettings><dialog><printpages><choice>") + row.asked +
                                    "</choice></printpages></dialog>" + header + "</printsettings>"));
        ASSERT_NE(f.form, nullptr);
        PrintRequest r = request_for(f.form);
        r.currentPage = child_named(f.form, "PAGE2");
        PrintRun run;
        run.currentPageOnly = row.currentOnly;
        EXPECT_EQ(run.go(r, prefs_of(PageLayout::ShrinkToPage)), PrintOutcome::Printed);
        const auto &sheets = run.sink->sheets();
        ASSERT_EQ(sheets.size(), row.printed.size());
        for (size_t k = 0; k < sheets.size(); ++k) {
            const QString expected = QString("P%1/%2 of %3").arg(k + 1).arg(row.printed.size()).arg(formPages);
            EXPECT_TRUE(sheets[k].text.startsWith(expected)) << sheets[k].text.toStdString();
            EXPECT_TRUE(sheets[k].text.contains(row.printed[k])) << sheets[k].text.toStdString();
        }
    }
}

TEST(PrintEngine, AClosedFormIsRefusedAndNothingIsAsked) {
    Form f(form_text({label("A", 0, 0, "One")}));
    PrintRequest r = request_for(f.form);
    r.closed = true;
    PrintRun run;
    EXPECT_EQ(run.go(r, prefs_of(PageLayout::FitToPage)), PrintOutcome::Refused);
    EXPECT_TRUE(run.dialogAsked.empty());
    EXPECT_EQ(run.reports, std::vector<std::string>{std::string(kPrintErrorTitle) + ": " + kPrintClosedForm});
}

TEST(PrintEngine, ARadioGroupWithNoneOnLeavesTheWrittenFormAsItWas) {
    std::string radios;
    for (int i = 0; i < 3; ++i)
        radios += "<radio sid=\"R" + std::to_string(i) + "\">" + itemlocation(20 + 30 * i, 20, 15, 15) +
                  "<group>G</group><value>off</value></radio>";
    Form f(form_text({radios}, "<printing>off</printing>"));
    ASSERT_NE(f.form, nullptr);
    const std::string before = f.written();
    ASSERT_FALSE(before.empty());
    PrintRun run;
    EXPECT_EQ(run.go(request_for(f.form), prefs_of(PageLayout::ShrinkToPage)), PrintOutcome::Printed);
    EXPECT_EQ(run.sink->sheets().size(), 1u);
    EXPECT_EQ(f.written(), before);
    for (const char *sid : {"R0", "R1", "R2"})
        EXPECT_EQ(reference_literal(child_named(child_named(f.form, "PAGE1"), sid), "value"), "off") << sid;
}

TEST(PrintEngine, PagesSeparatelyMakeOneJobEachAndCancelStopsBetweenPages) {
    Form f(form_text({label("A", 0, 0, "One"), label("B", 0, 0, "Two"), label("C", 0, 0, "Three")},
                     "<printsettings><dialog><active>off</active></dialog></printsettings>"));
    ASSERT_NE(f.form, nullptr);
    PrintPreferences prefs = prefs_of(PageLayout::FitToPage);
    prefs.pagesSeparately = true;
    PrintRun run;
    EXPECT_EQ(run.go(request_for(f.form), prefs), PrintOutcome::Printed);
    EXPECT_EQ(run.sink->device_.engine.jobs, 3);
    EXPECT_EQ(run.dialogAsked, std::vector<bool>{false}); // the form turned its dialog off

    prefs.pagesSeparately = false;
    PrintRun cancelled;
    // Cancelled once the first page is drawn: the second never starts.
    cancelled.cancelWhen = [](const RecordingSink &r) { return r.sheets().back().text.contains("One"); };
    EXPECT_EQ(cancelled.go(request_for(f.form), prefs), PrintOutcome::Cancelled);
    EXPECT_EQ(cancelled.sink->device_.engine.jobs, 1);
    ASSERT_EQ(cancelled.sink->sheets().size(), 1u);
    EXPECT_TRUE(cancelled.sink->sheets()[0].text.contains("One"));

    // A print nobody started (a timed action, a compute) shows the dialog all the same.
    PrintRequest unattended = request_for(f.form);
    unattended.userStarted = false;
    PrintRun asked;
    asked.go(unattended, prefs);
    EXPECT_EQ(asked.dialogAsked, std::vector<bool>{true});
}

// A word of a PDF page as pdftotext -bbox finds it, in points from the page's top left.
struct PdfWord {
    std::string text;
    double left, top, right, bottom;
};

std::string xml_unescaped(std::string t) {
    for (auto [from, to] : {std::pair<const char *, const char *>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                            {"&apos;", "'"}, {"&amp;", "&"}}) {
        for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + 1)) t.replace(at, std::strlen(from), to);
    }
    return t;
}

// The words of page `n` (from 1) of a PDF file; empty when pdftotext cannot run.
std::vector<PdfWord> pdf_words(const std::string &pdf, int n) {
    const std::string command = "pdftotext -bbox -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + pdf + "' -";
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, got);
        ::pclose(p);
    }
    std::vector<PdfWord> words;
    const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (std::sregex_iterator it(out.begin(), out.end(), word), end; it != end; ++it)
        words.push_back({xml_unescaped((*it)[5]), std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                         std::stod((*it)[4])});
    return words;
}

// Printed text takes the room its font takes on the device that prints it: every label of
// the sample form and of a fixture with large bold titles and descenders is found whole by
// pdftotext inside its box (the label item's box, the label box of the others), at actual
// size (tiled: no scale, no centring) and fitted to the sheet.
TEST(PrintEngine, EveryLabelPrintsWholeInsideItsBox) {
    setenv("PAPERSIZE", "letter", 1);
    for (const std::string &path : {std::string(TB_SAMPLE_FORM), std::string(TB_VIEWER_FORMS) + "/print-titles.xfdl"}) {
        VQSObject form = ZFLReadForm(path.c_str(), 0x300000);
        ASSERT_NE(form, nullptr) << path;
        std::vector<VQSObject> pages;
        for (VQSObject page = ZFLGetChildren(form) ? ZFLGetNext(ZFLGetChildren(form)) : nullptr; page; page = ZFLGetNext(page))
            pages.push_back(page);
        for (PageLayout layout : {PageLayout::TileTwoDirections, PageLayout::FitToPage}) {
            SCOPED_TRACE(path + (layout == PageLayout::FitToPage ? " fitted" : " at actual size"));
            const std::string pdf = ::testing::TempDir() + "/labels-" + std::to_string(::getpid()) + ".pdf";
            std::string why;
            std::unique_ptr<QPrinter> printer = MakePrinter(PrintTarget{"", pdf}, PrintSettings{}, &why);
            ASSERT_TRUE(printer) << why;
            PrinterSink sink(std::move(printer));
            const QRectF paper = sink.printer().pageLayout().paintRectPoints();
            const double dpi = sink.device()->logicalDpiX();
            ASSERT_EQ(PrintPages(sink, form, pages, PrintSettings{}, layout, prefs_of(layout), nullptr, "labels", {}),
                      PrintOutcome::Printed);
            for (size_t n = 0; n < pages.size(); ++n) {
                FontList fonts;
                WindowlessHost host;
                ItemList items(&fonts, nullptr, &host);
                items.create_items(pages[n], false, false, false);
                // The page's place on the sheet, as the plan gives it for this paper.
                int64_t right = 0, bottom = 0;
                ListCursor c = nullptr;
                while (MeasurableItem *m = items.get_next(c)) {
                    right = std::max(right, int64_t{m->item_box().x} + m->item_box().width);
                    bottom = std::max(bottom, int64_t{m->item_box().y} + m->item_box().height);
                }
                SheetInput in;
                in.pageWidth = static_cast<int32_t>(right) + 4;
                in.pageHeight = static_cast<int32_t>(bottom) + 5;
                in.printableWidth = static_cast<int32_t>(sink.device()->width() * 1440.0 / dpi);
                in.printableHeight = static_cast<int32_t>(sink.device()->height() * 1440.0 / dpi);
                in.overlap = 40;
                in.layout = layout;
                const SheetPlan plan = PlanSheets(in);
                double scale = 0.6; // points per form pixel at actual size
                if (plan.scale == SheetScale::FitBoth)
                    scale = std::min(double(in.printableWidth) / in.pageWidth, double(plan.availableTwips) / in.pageHeight) / 20;
                const std::vector<PdfWord> words = pdf_words(pdf, static_cast<int>(n) + 1);
                ASSERT_FALSE(words.empty()) << "pdftotext read nothing of page " << n + 1;
                c = nullptr;
                int labels = 0;
                while (MeasurableItem *m = items.get_next(c)) {
                    auto *item = dynamic_cast<VisibleItem *>(m);
                    if (!item || item->type() == item_type::kSpacer) continue;
                    const bool isLabel = item->type() == item_type::kLabel;
                    const std::string text = isLabel ? item->value().value_or("") : item->label().value_or("");
                    if (text.empty() || (isLabel && !dynamic_cast<LabelItem *>(item))) continue;
                    const Box &b = isLabel ? item->item_box() : item->label_box();
                    const double left = paper.left() + (plan.offset + b.x) * scale, top = paper.top() + b.y * scale;
                    const double boxRight = left + b.width * scale, boxBottom = top + b.height * scale;
                    constexpr double kSlack = 0.5; // points: pdftotext rounds a glyph's box
                    std::istringstream split(text);
                    for (std::string w; split >> w;) {
                        const bool inside = std::any_of(words.begin(), words.end(), [&](const PdfWord &pw) {
                            return pw.text == w && pw.left >= left - kSlack && pw.right <= boxRight + kSlack &&
                                   pw.top >= top - kSlack && pw.bottom <= boxBottom + kSlack;
                        });
                        EXPECT_TRUE(inside) << item->name() << ": \"" << w << "\" not whole inside (" << left << ", "
                                            << top << ", " << boxRight << ", " << boxBottom << ")";
                    }
                    ++labels;
                }
                EXPECT_GT(labels, 2) << "page " << n + 1;
            }
            std::remove(pdf.c_str());
        }
        ZFLDestroy(form);
    }
}


// A field's words on the screen, line by line: each run of characters between blanks and
// tabs, and where it starts, in form pixels from the field's left edge, as its editor lays
// it out (the face shows what the editor shows).
struct ShownWord {
    std::string text;
    double x;
    double y = 0;   // the top of its line (a face's: its baseline), in form pixels
    double end = 0; // where it ends (a field's face: its advance; paper: its box), when known
};

// The words of the runs of text a face drew on the device, line by line: each run of
// characters between white space (any of Unicode's), where it starts and where it ends, in
// the device's pixels, the lines from the top and each line's words from the left.
std::vector<std::vector<ShownWord>> recorded_lines(const test::TextRecordingDevice &device) {
    std::vector<std::vector<ShownWord>> out;
    std::map<long, std::vector<ShownWord>> rows;
    for (const test::TextRecordingDevice::Run &run : device.runs()) {
        const QFontMetricsF metrics(run.font, &device);
        for (int at = 0; at < run.text.size();) {
            while (at < run.text.size() && run.text[at].isSpace()) ++at;
            int stop = at;
            while (stop < run.text.size() && !run.text[stop].isSpace()) ++stop;
            if (stop > at)
                rows[std::lround(run.at.y())].push_back(
                    {run.text.mid(at, stop - at).toStdString(), run.at.x() + metrics.horizontalAdvance(run.text.left(at)),
                     run.at.y(), run.at.x() + metrics.horizontalAdvance(run.text.left(stop))});
            at = stop;
        }
    }
    for (auto &[y, row] : rows) {
        std::sort(row.begin(), row.end(), [](const ShownWord &l, const ShownWord &r) { return l.x < r.x; });
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::vector<ShownWord>> shown_lines(FieldItem *item) {
    std::vector<std::vector<ShownWord>> out;
    FieldWidget *editor = item ? item->field_widget() : nullptr;
    if (!editor) return out;
    QTextDocument &doc = *editor->document();
    const double inset = editor->viewport()->geometry().x() - editor->horizontalScrollBar()->value();
    const double insetTop = editor->viewport()->geometry().y() - editor->verticalScrollBar()->value();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextLayout *layout = b.layout();
        const QRectF box = doc.documentLayout()->blockBoundingRect(b);
        const double left = inset + box.x(), top = insetTop + box.y();
        const QString text = b.text();
        const auto blank = [&text](int at) { return text[at] == u' ' || text[at] == u'\t'; };
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int end = line.textStart() + line.textLength();
            std::vector<ShownWord> words;
            for (int at = line.textStart(); at < end;) {
                while (at < end && blank(at)) ++at;
                int stop = at;
                while (stop < end && !blank(stop)) ++stop;
                if (stop > at)
                    words.push_back({text.mid(at, stop - at).toStdString(), left + line.cursorToX(at), top + line.y()});
                at = stop;
            }
            out.push_back(std::move(words));
        }
    }
    return out;
}

// A label's words on the screen, line by line, as its face paints them: each run of
// characters between blanks in the runs of text the face draws (recorded, not read back
// from pixels), and where it starts, in form pixels from the label's left edge.
std::vector<std::vector<ShownWord>> face_lines(MeasurableItem *item) {
    std::vector<std::vector<ShownWord>> out;
    auto *visible = dynamic_cast<VisibleItem *>(item);
    QWidget *face = visible ? visible->widget() : nullptr;
    if (!face) return out;
    test::TextRecordingDevice device(face->width(), face->height(), face->logicalDpiX());
    face->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return recorded_lines(device);
}

// A form's pages printed to a PDF file of the test's own, tiled at actual size, with the
// paper's printable rectangle (in points) and the printer's resolution, and the context of
// a page view of the form on the screen at 100 %.
struct PrintedPages {
    std::vector<VQSObject> pages;
    std::string pdf;
    std::unique_ptr<PrinterSink> sink;
    QRectF paper;
    double dpi = 0;
    PageContext ctx;
};

// Prints the form's pages (as many as `count`) into `out`, its file named after `name`.
void print_pages(VQSObject form, const char *name, size_t count, PrintedPages &out) {
    for (VQSObject page = ZFLGetNext(ZFLGetChildren(form)); page; page = ZFLGetNext(page)) out.pages.push_back(page);
    ASSERT_EQ(out.pages.size(), count);
    out.pdf = ::testing::TempDir() + "/" + name + "-" + std::to_string(::getpid()) + ".pdf";
    std::string why;
    std::unique_ptr<QPrinter> printer = MakePrinter(PrintTarget{"", out.pdf}, PrintSettings{}, &why);
    ASSERT_TRUE(printer) << why;
    out.sink = std::make_unique<PrinterSink>(std::move(printer));
    out.paper = out.sink->printer().pageLayout().paintRectPoints();
    out.dpi = out.sink->device()->logicalDpiX();
    ASSERT_EQ(PrintPages(*out.sink, form, out.pages, PrintSettings{}, PageLayout::TileTwoDirections,
                         prefs_of(PageLayout::TileTwoDirections), nullptr, name, {}),
              PrintOutcome::Printed);
    out.ctx.form = [form] { return form; };
    out.ctx.zoom = [] { return 100; };
    out.ctx.preference = [](uint32_t) { return false; };
    out.ctx.apiCallInProgress = [] { return true; };
}

// The sheets the printer's tiling plan lays a page out on, the page as large as the named
// items reach (with the room the print leaves past them), at the sink's printable size.
SheetPlan sheet_plan_of(PageViewWidget &view, const std::vector<std::string> &names, PrinterSink &sink, double dpi) {
    SheetInput in;
    int64_t right = 0, bottom = 0;
    for (const std::string &name : names) {
        const Box &b = view.find_item_by_reference(name)->item_box();
        right = std::max(right, int64_t{b.x} + b.width);
        bottom = std::max(bottom, int64_t{b.y} + b.height);
    }
    in.pageWidth = static_cast<int32_t>(right) + 4;
    in.pageHeight = static_cast<int32_t>(bottom) + 5;
    in.printableWidth = static_cast<int32_t>(sink.device()->width() * 1440.0 / dpi);
    in.printableHeight = static_cast<int32_t>(sink.device()->height() * 1440.0 / dpi);
    in.overlap = 40;
    in.layout = PageLayout::TileTwoDirections;
    return PlanSheets(in);
}

// Print and the screen place every line by one rule: for each justification and each kind
// of line (letters between tabs, one starting with a tab, words, one word longer than the
// line, a line that ends at a tab, a line longer than its box, a wrapped text whose last
// line ends in a tab or in blanks, words two or three blanks apart, words a blank and a
// tab apart, a run of blanks wider than the box), at a sweep of widths, every word printed
// (pdftotext -bbox) starts within a pixel of where the field's editor shows it at 100 %
// and a label of the same text where its face paints it, on a line as far below the first
// as on the screen, and nothing is printed that the box hides: a word cut by the box's
// right edge prints as far as the box shows it, and the words past it not at all.
TEST(PrintEngine, EveryLinePrintsWhereTheScreenShowsIt) {
    setenv("PAPERSIZE", "letter", 1);
    struct Kind {
        const char *text;
        bool single;
    };
    const Kind kinds[] = {
        {"a\tb\tc\td\te\tf\tg\th\ti", false},
        {"\tj\tk\tl\tm\tn\to", false},
        {"one two three four five six seven eight nine ten", false},
        {"Supercalifragilisticexpialidociousness", false},
        {"pq\trs\t", true},
        {"pq rs ", true},
        {"ab\tcd\tef\tgh\tij\tkl\t", false},
        {"ab cd ef gh ij kl mn op qr st  ", false},
        {"one two three four five six seven\t\t", false},
        {"one  two  three  four  five  six  seven", false},
        {"one   two   three   four   five   six", false},
        {"one \ttwo\t three \tfour\t five \tsix", false},
        {"ab                              cd ef", false},
        {"x a long line of words that is wider than its box", true},
    };
    const char *justifications[] = {"left", "center", "right"};
    constexpr int kWidths[] = {80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200};
    // A page for each kind and justification: its fields, one for each width, in a grid.
    std::vector<std::string> pageItems;
    for (const Kind &kind : kinds)
        for (const char *justify : justifications) {
            std::string items;
            int n = 0;
            for (const int width : kWidths) {
                const int x = 10 + 220 * (n % 4), y = 10 + (kind.single ? 40 : 100) * (n / 4);
                items += "<field sid=\"F" + std::to_string(width) + "\">" +
                         itemlocation(x, y, width, kind.single ? 24 : 94) + "<value>" + kind.text +
                         "</value><justify>" + justify + "</justify>" +
                         (kind.single ? "" : "<scrollhoriz>wordwrap</scrollhoriz><scrollvert>never</scrollvert>") +
                         "</field>";
                // A label of the same text below the fields: its face wraps every text.
                items += "<label sid=\"L" + std::to_string(width) + "\">" +
                         itemlocation(x, 420 + 140 * (n / 4), width, 130) + "<value>" + kind.text + "</value><justify>" +
                         justify + "</justify></label>";
                ++n;
            }
            pageItems.push_back(items);
        }
    Form f(form_text(pageItems));
    ASSERT_NE(f.form, nullptr);
    PrintedPages printed;
    ASSERT_NO_FATAL_FAILURE(print_pages(f.form, "lines", pageItems.size(), printed));
    const std::vector<VQSObject> &pages = printed.pages;
    const std::string &pdf = printed.pdf;
    PrinterSink &sink = *printed.sink;
    const QRectF paper = printed.paper;
    const double dpi = printed.dpi;
    const PageContext &ctx = printed.ctx;
    int compared = 0;
    for (size_t n = 0; n < pages.size(); ++n) {
        const Kind &kind = kinds[n / 3];
        SCOPED_TRACE(std::string("\"") + kind.text + "\", " + justifications[n % 3]);
        // The page on the screen, every field with its editor.
        FieldFace::set_enabled(false);
        auto view = std::make_unique<PageViewWidget>(nullptr, ctx);
        const bool built = view->build_page(("PAGE" + std::to_string(n + 1)).c_str());
        FieldFace::set_enabled(true);
        ASSERT_TRUE(built);
        view->resize(900, 600);
        view->show();
        QApplication::processEvents();
        // The page's place on its sheet, as the plan gives it: at actual size a form pixel
        // is 0.6 points.
        std::vector<std::string> names;
        for (const int width : kWidths)
            for (const char *prefix : {"F", "L"}) names.push_back(prefix + std::to_string(width));
        const SheetPlan plan = sheet_plan_of(*view, names, sink, dpi);
        constexpr double kScale = 0.6;
        const std::vector<PdfWord> words = pdf_words(pdf, static_cast<int>(n) + 1);
        ASSERT_FALSE(words.empty()) << "pdftotext read nothing of page " << n + 1;
        for (const int width : kWidths)
            for (const char *prefix : {"F", "L"}) {
                const std::string name = prefix + std::to_string(width);
                const bool isLabel = *prefix == 'L';
                MeasurableItem *item = view->find_item_by_reference(name);
                ASSERT_NE(item, nullptr) << name;
                const Box &b = item->item_box();
                // The printed words in the box's rows, line by line (a line is the words of one
                // top), each at its start across the box in form pixels.
                std::map<long, std::vector<ShownWord>> rows;
                for (const PdfWord &w : words) {
                    const double x = (w.left - paper.left()) / kScale - plan.offset - b.x;
                    const double top = (w.top - paper.top()) / kScale - b.y;
                    if (top < -2 || top >= b.height) continue;
                    // Nothing prints past the box, not even in the file's text.
                    if (x >= -1 && x < b.width) rows[std::lround(top)].push_back({w.text, x, top});
                    else EXPECT_TRUE(x < -40 || x >= b.width + 20) << name << ": \"" << w.text << "\" at " << x;
                }
                std::vector<std::vector<ShownWord>> printed;
                for (auto &[top, row] : rows) {
                    std::sort(row.begin(), row.end(), [](const ShownWord &l, const ShownWord &r) { return l.x < r.x; });
                    printed.push_back(row);
                }
                // A line of blanks alone (a tab left after a cut) shows no word, on paper either.
                std::vector<std::vector<ShownWord>> screen =
                    isLabel ? face_lines(item) : shown_lines(dynamic_cast<FieldItem *>(item));
                std::erase_if(screen, [](const std::vector<ShownWord> &line) { return line.empty(); });
                ASSERT_EQ(printed.size(), screen.size()) << name;
                const double edge = b.width - 3; // the box's right edge inside its border
                for (size_t l = 0; l < screen.size(); ++l) {
                    std::vector<ShownWord> expected;
                    for (const ShownWord &w : screen[l])
                        if (w.x < edge) expected.push_back(w);
                    ASSERT_EQ(printed[l].size(), expected.size()) << name << ", line " << l;
                    // Each line stands as far below the first as on the screen: no line of
                    // blanks alone on one and not on the other.
                    EXPECT_NEAR(printed[l][0].y - printed[0][0].y, screen[l][0].y - screen[0][0].y, 1.5)
                        << name << ", line " << l;
                    for (size_t i = 0; i < expected.size(); ++i) {
                        const ShownWord &p = printed[l][i], &s = expected[i];
                        // The last word may be cut by the box's edge: it prints as far as it shows.
                        EXPECT_TRUE(p.text == s.text || (i + 1 == expected.size() && !p.text.empty() &&
                                                          s.text.compare(0, p.text.size(), p.text) == 0))
                            << name << ", line " << l << ": \"" << p.text << "\" for \"" << s.text << "\"";
                        EXPECT_NEAR(p.x, s.x, 1.0) << name << ", line " << l << ", \"" << s.text << "\"";
                        ++compared;
                    }
                }
            }
    }
    EXPECT_GT(compared, 1000);
    std::remove(pdf.c_str());
}

// What a field's face paints, line by line: each run of characters between white space
// (any of Unicode's) in the runs of text the face draws, recorded, and where it starts, in
// form pixels from the field's left edge (at 100 %).
std::vector<std::vector<ShownWord>> field_face_lines(FieldItem *item) {
    std::vector<std::vector<ShownWord>> out;
    FieldFace *face = item ? item->face() : nullptr;
    if (!face) return out;
    const QRect r = face->rect();
    test::TextRecordingDevice device(std::max(r.width(), 1), std::max(r.height(), 1), 96);
    {
        QPainter painter(&device);
        face->paint(painter, -r.topLeft(), QRect(QPoint(0, 0), r.size()));
    }
    return recorded_lines(device);
}

// The faces (a field's, not its editor's, and a label's) and paper show a text of other
// white space alike, in each justification: a line or paragraph separator (U+2028, U+2029)
// keeps its line and its words apart, in fields of one line, of several unwrapped and
// wrapped, and in labels; and a centred or right-justified line that a wrapping cut ends
// after a no-break space (U+00A0) or an ideographic space (U+3000), or that starts past one
// the cut dropped, stands where the face puts it. Every word pdftotext finds starts within
// a pixel of where the face paints it, on as many lines, in order.
TEST(PrintEngine, OtherWhiteSpacePrintsWhereTheFacesShowIt) {
    setenv("PAPERSIZE", "letter", 1);
    struct Kind {
        const char *text;
        bool separators;
    };
    const Kind kinds[] = {
        {"first line\u2028second\u2029third word", true},
        {"one\u2029two\u2028three\u2028\u2028four five\u2029six", true},
        {"one\u00a0 two\u00a0 three\u00a0 four\u00a0 five\u00a0 six", false},
        {"one \u00a0two \u00a0three \u00a0four \u00a0five \u00a0six", false},
        {"one\u3000 two\u3000 three\u3000 four\u3000 five\u3000 six", false},
        {"one \u3000two \u3000three \u3000four \u3000five", false},
        {"ab\u00a0\u00a0 cd\u3000\u3000 ef\u00a0\u3000 gh ij\u00a0 kl", false},
    };
    const char *justifications[] = {"left", "center", "right"};
    constexpr int kWidths[] = {70, 90, 110, 130, 150, 170, 190};
    std::vector<std::string> pageItems;
    for (const Kind &kind : kinds)
        for (const char *justify : justifications) {
            // The page's first field takes the focus, and with it an editor: the others show faces.
            std::string items = "<field sid=\"FOCUS\">" + itemlocation(850, 10, 40, 24) + "<value></value></field>";
            int n = 0;
            for (const int width : kWidths) {
                const int x = 10 + 220 * (n % 4), y = 10 + 100 * (n / 4);
                items += "<field sid=\"F" + std::to_string(width) + "\">" + itemlocation(x, y, width, 94) + "<value>" +
                         kind.text + "</value><justify>" + justify +
                         "</justify><scrollhoriz>wordwrap</scrollhoriz><scrollvert>never</scrollvert></field>";
                items += "<label sid=\"L" + std::to_string(width) + "\">" + itemlocation(x, 220 + 140 * (n / 4), width, 130) +
                         "<value>" + kind.text + "</value><justify>" + justify + "</justify></label>";
                ++n;
            }
            if (kind.separators) {
                // A field of one line and one of several lines that does not wrap: wide enough.
                items += "<field sid=\"ONE\">" + itemlocation(10, 520, 400, 24) + "<value>" + kind.text +
                         "</value><justify>" + justify + "</justify></field>";
                items += "<field sid=\"RUN\">" + itemlocation(430, 520, 400, 60) + "<value>" + kind.text +
                         "</value><justify>" + justify + "</justify></field>";
            }
            pageItems.push_back(items);
        }
    Form f(form_text(pageItems));
    ASSERT_NE(f.form, nullptr);
    PrintedPages printed;
    ASSERT_NO_FATAL_FAILURE(print_pages(f.form, "spaces", pageItems.size(), printed));
    const std::vector<VQSObject> &pages = printed.pages;
    const std::string &pdf = printed.pdf;
    PrinterSink &sink = *printed.sink;
    const QRectF paper = printed.paper;
    const double dpi = printed.dpi;
    const PageContext &ctx = printed.ctx;
    int compared = 0, separatorLines = 0;
    for (size_t n = 0; n < pages.size(); ++n) {
        const Kind &kind = kinds[n / 3];
        SCOPED_TRACE(std::string("\"") + kind.text + "\", " + justifications[n % 3]);
        auto view = std::make_unique<PageViewWidget>(nullptr, ctx);
        ASSERT_TRUE(view->build_page(("PAGE" + std::to_string(n + 1)).c_str()));
        view->resize(900, 600);
        view->show();
        QApplication::processEvents();
        std::vector<std::string> names;
        for (const int width : kWidths)
            for (const char *prefix : {"F", "L"}) names.push_back(prefix + std::to_string(width));
        if (kind.separators) names.insert(names.end(), {"ONE", "RUN"});
        const SheetPlan plan = sheet_plan_of(*view, names, sink, dpi);
        constexpr double kScale = 0.6;
        const std::vector<PdfWord> words = pdf_words(pdf, static_cast<int>(n) + 1);
        ASSERT_FALSE(words.empty()) << "pdftotext read nothing of page " << n + 1;
        for (const std::string &name : names) {
            MeasurableItem *item = view->find_item_by_reference(name);
            ASSERT_NE(item, nullptr) << name;
            const bool isLabel = name[0] == 'L';
            const Box &b = item->item_box();
            std::map<long, std::vector<ShownWord>> rows;
            for (const PdfWord &w : words) {
                const double x = (w.left - paper.left()) / kScale - plan.offset - b.x;
                const double top = (w.top - paper.top()) / kScale - b.y;
                if (top >= -2 && top < b.height && x >= -1 && x < b.width)
                    rows[std::lround(top)].push_back(
                        {w.text, x, top, (w.right - paper.left()) / kScale - plan.offset - b.x});
            }
            std::vector<std::vector<ShownWord>> printed;
            for (auto &[top, row] : rows) {
                std::sort(row.begin(), row.end(), [](const ShownWord &l, const ShownWord &r) { return l.x < r.x; });
                printed.push_back(row);
            }
            std::vector<std::vector<ShownWord>> screen =
                isLabel ? face_lines(item) : field_face_lines(dynamic_cast<FieldItem *>(item));
            std::erase_if(screen, [](const std::vector<ShownWord> &line) { return line.empty(); });
            ASSERT_FALSE(screen.empty()) << name << ": no face painted";
            ASSERT_EQ(printed.size(), screen.size()) << name;
            if (kind.separators && (name == "ONE" || name == "RUN")) {
                // Kept in its line, its words apart: one line of all the value's words.
                EXPECT_EQ(screen.size(), 1u) << name;
                EXPECT_GE(screen[0].size(), 5u) << name;
                ++separatorLines;
            }
            const std::string justify = justifications[n % 3];
            for (size_t l = 0; l < screen.size(); ++l) {
                ASSERT_EQ(printed[l].size(), screen[l].size()) << name << ", line " << l;
                // Where the line stands, judged by its words alone: no white space before a
                // cut, nor a dropped one after it, takes room. A right-justified line ends at
                // the room's right edge inside the border and margin, a centred one is centred
                // in the box, on the face and on paper alike.
                if (!isLabel && justify != "left") {
                    const double from = screen[l].front().x, to = screen[l].back().end;
                    const double pFrom = printed[l].front().x, pTo = printed[l].back().end;
                    if (justify == "right") {
                        EXPECT_NEAR(to, b.width - 3, 1.0) << name << ", line " << l << " ends on the face";
                        EXPECT_NEAR(pTo, b.width - 3, 1.5) << name << ", line " << l << " ends on paper";
                    } else {
                        EXPECT_NEAR((from + to) / 2, b.width / 2.0, 1.0) << name << ", line " << l << " on the face";
                        EXPECT_NEAR((pFrom + pTo) / 2, b.width / 2.0, 1.5) << name << ", line " << l << " on paper";
                    }
                }
                for (size_t i = 0; i < screen[l].size(); ++i) {
                    const ShownWord &p = printed[l][i], &s = screen[l][i];
                    EXPECT_EQ(p.text, s.text) << name << ", line " << l;
                    // The line stands where the face puts it (its first word within a pixel);
                    // its later words within the spread of the printer's letters.
                    EXPECT_NEAR(p.x, s.x, i == 0 ? 1.0 : 1.5) << name << ", line " << l << ", \"" << s.text << "\"";
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(separatorLines, 2 * 2 * 3);
    EXPECT_GT(compared, 1000);
    std::remove(pdf.c_str());
}

// A key pressed and released on a widget, with its text.
void press_key(QWidget *w, int key, Qt::KeyboardModifiers mods, const QString &text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

// A text typed key by key, each character the text of its key (a keyboard's input gives a
// character that has no key of its own so).
void type_characters(QWidget *w, const QString &text) {
    for (const QChar c : text) {
        const int key = c.unicode() < 0x80 && c.isLetterOrNumber() ? c.toUpper().unicode()
                        : c == u' '                              ? int(Qt::Key_Space)
                                                                 : int(Qt::Key_unknown);
        press_key(w, key, Qt::NoModifier, QString(c));
    }
}

// A click of the left button at a place of a widget, as the mouse gives it: to the widget
// it shows there (a child of its own, or itself).
void click_at(QWidget *surface, QPoint at) {
    QWidget *w = surface->childAt(at);
    if (w) at = w->mapFrom(surface, at);
    else w = surface;
    const QPointF global = w->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    QApplication::processEvents();
}

// A field holding a line or paragraph separator (U+2028, U+2029) shows it the same way
// whether the field was never visited, has the focus or had it, and as paper prints it: in
// each justification, in a field of one line, of several lines unwrapped and wrapped, with
// the text from the form's file, typed key by key or pasted. The words are seen before the
// focus (the face, or the editor of the field the page opens with), with the focus (the
// editor, the text typed or pasted), after the focus left (the editor the pane keeps),
// once the editor gave way to its face (the focus walked on past more fields than the pane
// keeps editors for) and on a page built again from the form; each time they stand on as
// many lines as pdftotext finds printed in the box, the same words in the same order, each
// where it prints (the first of a line within a pixel). The form holds the text as given,
// character for character.
TEST(PrintEngine, SeparatedWordsShowAsTheyPrintBeforeDuringAndAfterTheFocus) {
    setenv("PAPERSIZE", "letter", 1);
    enum class From { file, typed, pasted };
    const struct Source {
        From from;
        const char *what;
    } sources[] = {{From::file, "from the file"}, {From::typed, "typed"}, {From::pasted, "pasted"}};
    const char *justifications[] = {"left", "center", "right"};
    const struct Separated {
        const char *suffix;
        const char16_t *text;
    } separated[] = {{"L", u"first line\u2028second\u2028third word"}, {"P", u"first line\u2029second\u2029third word"}};
    // Each field: its kind's prefix, where it stands and its options.
    const struct Kind {
        const char *prefix;
        int x, y, width, height;
        const char *options;
    } kinds[] = {
        {"ONE", 10, 10, 400, 24, ""},
        {"RUN", 10, 50, 400, 60, ""},
        {"WRAP", 10, 130, 110, 94, "<scrollhoriz>wordwrap</scrollhoriz><scrollvert>never</scrollvert>"},
    };
    constexpr int kPads = 44;
    std::vector<std::string> pageItems;
    for (const Source &source : sources)
        for (const char *justify : justifications) {
            std::string items;
            for (const Kind &kind : kinds)
                for (size_t s = 0; s < std::size(separated); ++s) {
                    const std::string value =
                        source.from == From::file ? QString::fromStdU16String(separated[s].text).toStdString() : "";
                    items += "<field sid=\"" + std::string(kind.prefix) + separated[s].suffix + "\">" +
                             itemlocation(kind.x + 430 * static_cast<int>(s), kind.y, kind.width, kind.height) +
                             "<value>" + value + "</value><justify>" + justify + "</justify>" + kind.options + "</field>";
                }
            // Fields to walk through, more than the pane keeps editors for.
            for (int i = 0; i < kPads; ++i)
                items += "<field sid=\"PAD" + std::to_string(i) + "\">" +
                         itemlocation(10 + 140 * (i % 6), 240 + 30 * (i / 6), 100, 24) + "<value>pad</value></field>";
            pageItems.push_back(items);
        }
    Form f(form_text(pageItems));
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&f] { return f.form; };
    ctx.zoom = [] { return 100; };
    ctx.preference = [](uint32_t) { return false; };
    ctx.apiCallInProgress = [] { return true; };
    // What the screen showed of each field, phase by phase, page by page.
    using Lines = std::vector<std::vector<ShownWord>>;
    std::vector<std::map<std::string, std::vector<std::pair<std::string, Lines>>>> seen(pageItems.size());
    std::vector<std::string> names;
    for (const Kind &kind : kinds)
        for (const Separated &s : separated) names.push_back(std::string(kind.prefix) + s.suffix);
    auto shown = [](FieldItem *item) {
        Lines lines = item->face() ? field_face_lines(item) : shown_lines(item);
        std::erase_if(lines, [](const std::vector<ShownWord> &line) { return line.empty(); });
        return lines;
    };
    for (size_t n = 0; n < pageItems.size(); ++n) {
        const Source &source = sources[n / 3];
        SCOPED_TRACE(std::string(source.what) + ", " + justifications[n % 3]);
        auto view = std::make_unique<PageViewWidget>(nullptr, ctx);
        ASSERT_TRUE(view->build_page(("PAGE" + std::to_string(n + 1)).c_str()));
        view->resize(900, 600);
        view->show();
        view->activateWindow();
        for (int i = 0; i < 200 && !view->isActiveWindow(); ++i) {
            QApplication::processEvents();
            ::usleep(10000);
        }
        ASSERT_TRUE(view->isActiveWindow());
        QWidget *surface = view->form_pane()->surface();
        auto item = [&view](const std::string &name) {
            return dynamic_cast<FieldItem *>(view->find_item_by_reference(name));
        };
        auto click = [&](FieldItem *into) { click_at(surface, into->window_rect().topLeft() + QPoint(8, 8)); };
        int left = 0;
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            FieldItem *field = item(name);
            ASSERT_NE(field, nullptr);
            auto &phases = seen[n][name];
            // Never visited: its face, or the editor of the field the page opens with.
            if (source.from == From::file)
                phases.push_back({field->face() ? "before the focus" : "with the focus the page opens with", shown(field)});
            click(field);
            FieldWidget *w = field->editor();
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(w->hasFocus());
            const QString text = QString::fromStdU16String(separated[name.back() == 'L' ? 0 : 1].text);
            if (source.from == From::typed) type_characters(w, text);
            if (source.from == From::pasted) {
                QGuiApplication::clipboard()->setText(text);
                press_key(w, Qt::Key_V, Qt::ControlModifier);
            }
            phases.push_back({"with the focus", shown(field)});
            // Left with a click into a field not visited yet (a Tab would take the caret
            // back to the text's start).
            FieldItem *pad = item("PAD" + std::to_string(left++));
            ASSERT_NE(pad, nullptr);
            click(pad);
            ASSERT_TRUE(pad->editor() && pad->editor()->hasFocus());
            ASSERT_EQ(field->editor(), w) << "the editor is kept";
            phases.push_back({"after the focus left", shown(field)});
            EXPECT_TRUE(QString::fromStdString(reference_literal(field->node(), "value").value_or("")) == text)
                << "the form holds \"" << reference_literal(field->node(), "value").value_or("") << "\"";
        }
        // On through the fields past them: each editor gives way to its face.
        for (int i = left; i + 2 < kPads; ++i) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            press_key(focus, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            QApplication::processEvents();
        }
        QApplication::processEvents();
        QApplication::processEvents();
        for (const std::string &name : names) {
            FieldItem *field = item(name);
            ASSERT_NE(field->face(), nullptr) << name << ": the editor gave way to its face";
            seen[n][name].push_back({"once the editor gave way", shown(field)});
        }
    }
    PrintedPages printed;
    ASSERT_NO_FATAL_FAILURE(print_pages(f.form, "separated", pageItems.size(), printed));
    constexpr double kScale = 0.6;
    int compared = 0;
    for (size_t n = 0; n < pageItems.size(); ++n) {
        SCOPED_TRACE(std::string(sources[n / 3].what) + ", " + justifications[n % 3]);
        // The page built again from the form: what a saved form opens with.
        auto view = std::make_unique<PageViewWidget>(nullptr, printed.ctx);
        ASSERT_TRUE(view->build_page(("PAGE" + std::to_string(n + 1)).c_str()));
        view->resize(900, 600);
        view->show();
        QApplication::processEvents();
        std::vector<std::string> placed = names;
        for (int i = 0; i < kPads; ++i) placed.push_back("PAD" + std::to_string(i));
        const SheetPlan plan = sheet_plan_of(*view, placed, *printed.sink, printed.dpi);
        const std::vector<PdfWord> words = pdf_words(printed.pdf, static_cast<int>(n) + 1);
        ASSERT_FALSE(words.empty()) << "pdftotext read nothing of page " << n + 1;
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            auto *field = dynamic_cast<FieldItem *>(view->find_item_by_reference(name));
            ASSERT_NE(field, nullptr);
            seen[n][name].push_back({"opened again", shown(field)});
            const Box &b = field->item_box();
            std::map<long, std::vector<ShownWord>> rows;
            for (const PdfWord &w : words) {
                const double x = (w.left - printed.paper.left()) / kScale - plan.offset - b.x;
                const double top = (w.top - printed.paper.top()) / kScale - b.y;
                if (top >= -2 && top < b.height && x >= -1 && x < b.width) rows[std::lround(top)].push_back({w.text, x, top});
            }
            Lines paper;
            for (auto &[top, row] : rows) {
                std::sort(row.begin(), row.end(), [](const ShownWord &l, const ShownWord &r) { return l.x < r.x; });
                paper.push_back(row);
            }
            std::vector<std::string> printedWords;
            for (const auto &line : paper)
                for (const ShownWord &w : line) printedWords.push_back(w.text);
            EXPECT_EQ(printedWords, (std::vector<std::string>{"first", "line", "second", "third", "word"}))
                << "paper prints every word";
            if (name.rfind("WRAP", 0) != 0) {
                EXPECT_EQ(paper.size(), 1u) << "on one line";
            }
            for (const auto &[phase, screen] : seen[n][name]) {
                SCOPED_TRACE(phase);
                if (screen.size() != paper.size()) {
                    ADD_FAILURE() << screen.size() << " lines on the screen, " << paper.size() << " on paper";
                    continue;
                }
                for (size_t l = 0; l < screen.size(); ++l) {
                    if (screen[l].size() != paper[l].size()) {
                        ADD_FAILURE() << "line " << l << ": " << screen[l].size() << " words on the screen, "
                                      << paper[l].size() << " on paper";
                        continue;
                    }
                    for (size_t i = 0; i < screen[l].size(); ++i) {
                        EXPECT_EQ(screen[l][i].text, paper[l][i].text) << "line " << l;
                        EXPECT_NEAR(screen[l][i].x, paper[l][i].x, i == 0 ? 1.0 : 1.5)
                            << "line " << l << ", \"" << screen[l][i].text << "\"";
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 9 * 6 * 4 * 5);
    std::remove(printed.pdf.c_str());
}

TEST(PrintDialog, TheLayoutChoicesAreATabAndTheFormsCopiesAreCapped) {
    // The page of dialog 194 reads back what a user checks.
    LayoutChoices choices(PageLayout::FitToPage);
    ASSERT_NE(choices.page(), nullptr);
    EXPECT_EQ(choices.chosen(), PageLayout::FitToPage);
    choices.choose(PageLayout::TileTwoDirections);
    EXPECT_EQ(choices.chosen(), PageLayout::TileTwoDirections);

    Form f(form_text({label("A", 0, 0, "One")}, "<printsettings><dialog><copies>30</copies>"
                                                "<orientation>landscape</orientation></dialog></printsettings>"));
    ASSERT_NE(f.form, nullptr);
    const PrintSettings settings = ReadPrintSettings(FindPrintSettings(f.form, nullptr, nullptr));
    char path[] = "/tmp/print_dialog_XXXXXX.pdf";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string why;
    std::unique_ptr<QPrinter> printer = MakePrinter(PrintTarget{"", path}, settings, &why);
    ASSERT_NE(printer, nullptr) << why;
    EXPECT_EQ(printer->copyCount(), kMaxFormCopies);
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);

    // Ended with OK: the layout stays as given and the tab was part of the dialog.
    ui::script_dialogs({ui::DialogAction{false, 1}, ui::DialogAction{false, 0}});
    PageLayout layout = PageLayout::TileOneDirection;
    bool current = false;
    EXPECT_TRUE(RunPrintDialog(*printer, nullptr, settings, &layout, &current));
    EXPECT_EQ(layout, PageLayout::TileOneDirection);
    // Cancelled: nothing prints.
    EXPECT_FALSE(RunPrintDialog(*printer, nullptr, settings, &layout, &current));
    const std::vector<ui::DialogRecord> records = ui::take_dialog_records();
    ui::end_dialog_script();
    ASSERT_EQ(records.size(), 2u);
    const auto &texts = records[0].texts;
    for (const char *choice : {"&Fit to Page", "&Shrink to Page", "Tile In &One Direction", "Tile In &Two Directions"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), choice), texts.end()) << choice;
    unlink(path);

    // A printer that does not exist is named in the refusal.
    EXPECT_EQ(MakePrinter(PrintTarget{"NoSuchPrinter42", ""}, settings, &why), nullptr);
    EXPECT_NE(why.find("NoSuchPrinter42"), std::string::npos);
}

// The visible dialogs titled so.
std::vector<QDialog *> shown_dialogs(const QString &title) {
    std::vector<QDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->windowTitle() == title) out.push_back(d);
    return out;
}

TEST(PrintDialog, ThePrintRequestBoxHoldsInputAndItsEndCancelsTheRun) {
    PrintServices s = ProgramPrintServices(PrintTarget{"", "/tmp/unused.pdf"}, nullptr, {});
    s.progress(true);
    EXPECT_FALSE(s.cancelled());
    const std::vector<QDialog *> boxes = shown_dialogs("Print Request");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowModality(), Qt::ApplicationModal); // nothing else takes input
    boxes[0]->reject();                                          // Escape, as its Cancel
    s.betweenPages();
    EXPECT_TRUE(s.cancelled());
    s.progress(false);
    EXPECT_TRUE(shown_dialogs("Print Request").empty());
}

} // namespace
} // namespace tb::viewer
