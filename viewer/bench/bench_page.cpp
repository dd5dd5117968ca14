// Two pairs, offscreen, in one run; the ratios (CPU time) are printed after the runs.
// - Painting: a built page of 100 fields and 100 labels (the shared generator's grid) painted
//   into an image, against a plain widget holding 100 QLineEdit and 100 QLabel with the same
//   texts at the same places, painted into an image of the same size.
// - Opening: a generated form of 10,000 items (fields, labels, boxes and lines in turn, 500
//   placed items a page on 20 pages) read with ZFLReadForm, its first page built and painted
//   into an image, against ZFLReadForm of the same file.
// Both again with forms that mix every item kind of a page (fields, labels, buttons,
// check boxes, radio buttons, lists, popups, combo boxes and their cells; boxes and lines
// in the large form): the stock page then holds QPushButton, QCheckBox, QRadioButton,
// QListWidget and QComboBox (editable for combo boxes) with the same texts and entries.
// - Page flips: a click on a page's next button in a form of 2 pages and of 80 pages.
// - Large pages: a page of 10,000 (and, with TB_BENCH_LARGE, 100,000) fields read and shown,
//   and scrolled a page at a time.
// - Long lists: a page with one list, or one popup, of 100,000 cells read and shown.
// - A long line: a field's line of 1,000,000 characters of words (with no tab, and with a
//   tab at its start) laid out again, as every edit of it lays it out, in pieces against
//   Qt's own layout of the same document as one line.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>
#include <QTest>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "XFDL.h"
#include "bench_ratio.h"
#include "formNodeP.h"
#include "generated_form.h"
#include "real_form.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/line_layout.h"
#include "items/node_access.h"
#include "page/format_checks.h"
#include "page/pane.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "tasks/item_tasks.h"

namespace {

using benchsupport::RatioReporter;

std::string g_path, g_fieldsPath, g_mixedPath, g_mixedPagePath, g_realPath;

VQSObject read_form(const std::string &path) { return ZFLReadForm(path.c_str(), 0x300000); }

// One read and destruction of the form; false when it was not read. Each iteration's work
// is a noinline function that counts its calls, for callgrind's per-call count.
__attribute__((noinline)) bool open_read_once(const std::string &path) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = read_form(path);
    if (!form) return false;
    ZFLDestroy(form);
    return true;
}

// One read, its first page built and painted, and the form's end; 0 when the form was not
// read, -1 when the page was not built.
__attribute__((noinline)) int open_paint_once(const std::string &path) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = read_form(path);
    if (!form) return 0;
    int built = 1;
    {
        tb::viewer::PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.changePass = [] {};
        tb::viewer::PageViewWidget view(nullptr, ctx);
        view.resize(800, 600);
        if (!view.build_page("")) built = -1;
        QImage image = view.render_page();
        benchmark::DoNotOptimize(image.constBits());
        view.release_form();
    }
    ZFLDestroy(form);
    return built;
}

void open_read_form(benchmark::State &state, const std::string &path) {
    for (auto _ : state)
        if (!open_read_once(path)) {
            state.SkipWithError("the form was not read");
            break;
        }
}

void open_first_paint(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        const int done = open_paint_once(path);
        if (done == 0) {
            state.SkipWithError("the form was not read");
            break;
        }
        if (done < 0) state.SkipWithError("the page was not built");
    }
}

void BM_Open_ReadForm(benchmark::State &state) { open_read_form(state, g_path); }
void BM_Open_FirstPaint(benchmark::State &state) { open_first_paint(state, g_path); }
void BM_Open_MixedReadForm(benchmark::State &state) { open_read_form(state, g_mixedPath); }
void BM_Open_MixedFirstPaint(benchmark::State &state) { open_first_paint(state, g_mixedPath); }
// The real form (real_form.h) of 10,000 items: formats, computes, labels, check boxes,
// popups and lists with cells, 100 items a page.
void BM_Open_RealReadForm(benchmark::State &state) { open_read_form(state, g_realPath); }
void BM_Open_RealFirstPaint(benchmark::State &state) { open_first_paint(state, g_realPath); }

// A generated page (100 fields and 100 labels, or every kind mixed), built once and shown.
struct FieldsPage {
    VQSObject form;
    std::unique_ptr<tb::viewer::PageViewWidget> view;
    explicit FieldsPage(const std::string &path = g_fieldsPath) : form(ZFLReadForm(path.c_str(), 0x300000)) {
        tb::viewer::PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.changePass = [] {};
        ctx.apiCallInProgress = [] { return true; };
        view = std::make_unique<tb::viewer::PageViewWidget>(nullptr, ctx);
        view->resize(540, 1540);
        if (form && view->build_page("")) {
            view->show();
            QApplication::processEvents();
        }
    }
    ~FieldsPage() {
        if (view) view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
    }
};

// The same texts at the same places in stock widgets: a QLineEdit where the page has a
// field's widget, a QLabel where it has a label's, and for the other kinds a QPushButton,
// QCheckBox, QRadioButton, QListWidget or QComboBox (editable for a combo box) holding the
// page's cells.
struct StockPage {
    QWidget holder;
    int lineEdits = 0, labels = 0, others = 0;
    explicit StockPage(const FieldsPage &page) {
        namespace it = tb::viewer::item_type;
        holder.resize(page.view->size());
        VQSObject pageNode = page.view->page_node();
        QStringList cells;
        for (VQSObject item : tb::viewer::node_children(pageNode))
            if (tb::viewer::node_type(item) == it::kCell)
                cells << QString::fromStdString(tb::viewer::reference_literal(item, "value").value_or(""));
        for (VQSObject item : tb::viewer::node_children(pageNode)) {
            const std::string sid = tb::viewer::node_name(item);
            auto *visible = dynamic_cast<tb::viewer::VisibleItem *>(page.view->find_item_by_reference(sid));
            QWidget *w = visible ? visible->widget() : nullptr;
            if (!w) continue;
            const QRect r(w->mapTo(page.view.get(), QPoint(0, 0)), w->size());
            const std::string value = tb::viewer::reference_literal(item, "value").value_or("");
            const QString text = QString::fromStdString(value);
            QWidget *stock = nullptr;
            switch (tb::viewer::node_type(item)) {
            case it::kField: stock = new QLineEdit(text, &holder); ++lineEdits; break;
            case it::kLabel: stock = new QLabel(text, &holder); ++labels; break;
            case it::kButton: stock = new QPushButton(text, &holder); break;
            case it::kCheck: {
                auto *c = new QCheckBox(&holder);
                c->setChecked(value == "on");
                stock = c;
                break;
            }
            case it::kRadio: {
                auto *c = new QRadioButton(&holder);
                c->setChecked(value == "on");
                stock = c;
                break;
            }
            case it::kList: {
                auto *l = new QListWidget(&holder);
                l->addItems(cells);
                stock = l;
                break;
            }
            case it::kPopup:
            case it::kComboBox: {
                auto *c = new QComboBox(&holder);
                c->setEditable(tb::viewer::node_type(item) == it::kComboBox);
                c->addItems(cells);
                stock = c;
                break;
            }
            default: stock = new QLabel(text, &holder); ++labels; break;
            }
            if (stock != nullptr && tb::viewer::node_type(item) != it::kField && tb::viewer::node_type(item) != it::kLabel)
                ++others;
            stock->setGeometry(r);
        }
        holder.show();
        QApplication::processEvents();
    }
};

void paint_page(benchmark::State &state, const std::string &path) {
    FieldsPage page(path);
    if (!page.view->page_built()) {
        state.SkipWithError("the page was not built");
        return;
    }
    for (auto _ : state) {
        QImage image = page.view->render_page();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void paint_stock(benchmark::State &state, const std::string &path, int fields, int labels, int others) {
    FieldsPage page(path);
    StockPage stock(page);
    if (stock.lineEdits != fields || stock.labels != labels || stock.others != others) {
        state.SkipWithError("the page's widgets are not the generated ones");
        return;
    }
    for (auto _ : state) {
        QImage image(stock.holder.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        stock.holder.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

// A page flip as a person makes it: a form of the real form's shape (formats, computes,
// labels, check boxes, popups and lists with cells; real_form.h) with 500 items a page and a
// pagedone button "NEXT" on each page, shown in a page view whose buttons run the
// program's item tasks. One iteration clicks the shown page's NEXT button (the task runs
// the format check of the flip, tears the page down and builds the next one), lets the
// posted work of the new page run, and paints it: what a user waits for between the click
// and the next page. The 2-page and the 80-page form are the pair: a flip must not grow
// with the form. Goal: at most 100 ms, and the 80-page form within 1.2 times the 2-page.
// The time is the CPU time of the whole process, as a person's viewer spends it.
// The form is read and its first page shown before the loop, and then turned once all the
// way round, back to its first page: every page has been shown once, so each timed flip of
// either form leaves a page shown before for one shown before, the same work in both (the
// first visit of a page makes its items' form nodes, which a 2-page form could not repeat).
// That round includes the first check after the read, which marks the form for the flip
// button once (a value of the page fails its format), as the first save after a read marks
// the form once. Each repetition times the 20 flips after the round.
//
// The two forms are measured in processes of their own (scripts/bench.sh alternates them):
// a form's end leaves its node objects in the object system's pools for the next form to
// take, so in a process that read the 80-page form before, the 2-page form's nodes and
// widgets lie scattered among the freed memory of the larger one and its flips run slower
// for it: the history of the process, not the flip.
struct FlipForm {
    VQSObject form = nullptr;
    std::unique_ptr<tb::viewer::PageViewWidget> view;
    std::unique_ptr<tb::viewer::ItemTasks> tasks;
    explicit FlipForm(const std::string &path) : form(read_form(path)) {
        if (!form) return;
        tb::viewer::PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.runTask = [this](VQSObject node, int32_t type) { return tasks ? tasks->run(node, type) : 0; };
        view = std::make_unique<tb::viewer::PageViewWidget>(nullptr, ctx);
        tb::viewer::TaskContext t;
        t.form = [this] { return form; };
        t.pageView = [this] { return view.get(); };
        t.formatCheck = [this](tb::viewer::FormatPolicy policy, VQSObject node) {
            return tb::viewer::check_format_errors(*view, static_cast<int32_t>(policy), node);
        };
        tasks = std::make_unique<tb::viewer::ItemTasks>(std::move(t));
        view->resize(800, 600);
        if (view->build_page("P0")) {
            view->show();
            QApplication::processEvents();
        }
    }
    ~FlipForm() {
        tasks.reset();
        if (view) view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
    }
    QWidget *next_button() const {
        auto *item = view ? dynamic_cast<tb::viewer::VisibleItem *>(view->find_item_by_reference("NEXT")) : nullptr;
        return item ? item->widget() : nullptr;
    }
};

// One click on NEXT to the next page shown: false when the page did not change.
bool click_next(FlipForm &f) {
    QWidget *button = f.next_button();
    if (!button) return false;
    VQSObject before = f.view->page_node();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    QApplication::processEvents();
    if (f.view->page_node() == before || !f.view->page_built()) return false;
    QImage image = f.view->render_page();
    benchmark::DoNotOptimize(image.constBits());
    return true;
}

// The timed flip, apart from the round before the loop, for callgrind's per-call count.
__attribute__((noinline)) bool page_flip_click_once(FlipForm &f) {
    TB_BENCH_COUNT_CALL();
    return click_next(f);
}

void page_flip_click(benchmark::State &state, const std::string &path) {
    FlipForm f(path);
    if (!f.view || !f.view->page_built()) {
        state.SkipWithError("the first page was not shown");
        return;
    }
    // The round: as many flips as the form has pages (the global page is none) bring the
    // first page back.
    VQSObject first = f.view->page_node();
    const size_t pages = tb::viewer::node_children(f.form).size() - 1;
    for (size_t n = 0; n < pages; ++n)
        if (!click_next(f)) {
            state.SkipWithError("a click before the loop did not show the next page");
            return;
        }
    if (f.view->page_node() != first) {
        state.SkipWithError("the round did not come back to the first page");
        return;
    }
    benchsupport::InstructionCount instructions(state);
    for (auto _ : state)
        if (!page_flip_click_once(f)) {
            state.SkipWithError("the click did not show the next page");
            break;
        }
}

std::string g_flip2Path, g_flip80Path;
void BM_PageFlip_Click_2Pages(benchmark::State &state) { page_flip_click(state, g_flip2Path); }
void BM_PageFlip_Click_80Pages(benchmark::State &state) { page_flip_click(state, g_flip80Path); }

// A large page: one page of N fields of the real form's kinds (formats, labels; real_form.h
// with fieldsOnly), read and its page shown (built, the posted work of the page run, painted):
// what a person waits for when opening such a form. One iteration is one read and show; the
// counters are the widgets the page made (field editors among them), the resident memory
// the shown page holds over the process before the read, and the highest the resident memory
// went over it from the read to the page's end. Goal: 10,000 fields in at most 2 s
// and 300 MB; 100,000 in at most 20 s.
std::string g_large10kPath, g_large100kPath;

long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The peak resident memory from now on: the process's high-water mark is set back to what
// it holds now (Linux, since 4.0), so that each run's peak is its own.
void restart_peak_resident() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The resident high-water mark in bytes (0 when it cannot be read).
long peak_resident_bytes() {
    long kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb * 1024;
}

struct LargeShown {
    int widgets = 0, editors = 0;
    long resident = 0, peak = 0;
};

// Before a run, outside its time: what earlier runs freed goes back to the system, and the
// high-water mark starts afresh, so that the counters are the run's own. The resident
// memory then.
long start_memory_counters(benchmark::State &state) {
    state.PauseTiming();
    malloc_trim(0);
    const long before = resident_bytes();
    restart_peak_resident();
    state.ResumeTiming();
    return before;
}

__attribute__((noinline)) bool large_page_show_once(const std::string &path, long before, LargeShown &out) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = read_form(path);
    if (!form) return false;
    bool built = false;
    {
        tb::viewer::PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; };
        tb::viewer::PageViewWidget view(nullptr, ctx);
        view.resize(800, 600);
        built = view.build_page("");
        if (built) {
            view.show();
            QApplication::processEvents();
            QImage image = view.render_page();
            benchmark::DoNotOptimize(image.constBits());
            out.widgets = static_cast<int>(view.findChildren<QWidget *>().size());
            out.editors = static_cast<int>(view.findChildren<tb::viewer::FieldWidget *>().size());
            out.resident = resident_bytes() - before;
        }
        view.release_form();
    }
    out.peak = peak_resident_bytes() - before;
    ZFLDestroy(form);
    return built;
}

void large_page_show(benchmark::State &state, const std::string &path) {
    LargeShown shown;
    for (auto _ : state)
        if (!large_page_show_once(path, start_memory_counters(state), shown)) {
            state.SkipWithError("the page was not shown");
            break;
        }
    state.counters["widgets"] = shown.widgets;
    state.counters["editors"] = shown.editors;
    state.counters["MB_resident"] = static_cast<double>(shown.resident) / (1024.0 * 1024.0);
    state.counters["MB_peak"] = static_cast<double>(shown.peak) / (1024.0 * 1024.0);
}

void BM_LargePage_Show_10kFields(benchmark::State &state) { large_page_show(state, g_large10kPath); }

// One read and destruction of a large form, with the peak resident memory over the process
// before the read: the peer's side of the counters.
__attribute__((noinline)) bool large_read_once(const std::string &path, long before, long &peak) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = read_form(path);
    if (!form) return false;
    peak = peak_resident_bytes() - before;
    ZFLDestroy(form);
    return true;
}

void large_read(benchmark::State &state, const std::string &path) {
    long peak = 0;
    for (auto _ : state)
        if (!large_read_once(path, start_memory_counters(state), peak)) {
            state.SkipWithError("the form was not read");
            break;
        }
    state.counters["MB_peak"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The peer: the same form read alone.
void BM_LargePage_Read_10kFields(benchmark::State &state) { large_read(state, g_large10kPath); }
void BM_LargePage_Show_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    large_page_show(state, g_large100kPath);
}

// A page holding one list (or one popup) that offers 100,000 cells, read and shown as a large
// page is, with the same counters: the list draws its entries itself, so its cost must follow
// the cells (their items and records), not grow a widget or a model row per cell. Goal: well
// under 1 GB resident. The peer: the same form read alone.
std::string g_list100kPath, g_popup100kPath;
constexpr int kLongListCells = 100000;

std::string long_list_form(const char *kind, int cells) {
    std::string f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                    "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
                    "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
                    "<page sid=\"P0\"><global sid=\"global\"/>\n";
    f += std::string("<") + kind + " sid=\"CHOICE\"><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>10</ae></ae>"
         "<ae><ae>extent</ae><ae>300</ae><ae>400</ae></ae></itemlocation><label>Choose</label><group>CELLS</group>"
         "<value></value></" + kind + ">\n";
    for (int i = 0; i < cells; ++i)
        f += "<cell sid=\"C" + std::to_string(i) + "\"><group>CELLS</group><value>Choice " + std::to_string(i) +
             "</value></cell>\n";
    return f + "</page>\n</XFDL>\n";
}

void BM_LongList_Show_100kCells(benchmark::State &state) { large_page_show(state, g_list100kPath); }
void BM_LongList_Read_100kCells(benchmark::State &state) { large_read(state, g_list100kPath); }
void BM_LongPopup_Show_100kCells(benchmark::State &state) { large_page_show(state, g_popup100kPath); }
void BM_LongPopup_Read_100kCells(benchmark::State &state) { large_read(state, g_popup100kPath); }

// Scrolling a large page: the page of 10,000 (and, with TB_BENCH_LARGE, 100,000) fields read
// and shown before the loop; one iteration moves the form pane down by one page of the
// scroll bar (back to the top after the end), lets the posted work run and paints the view:
// what a person waits for at each step of the scroll bar. The pair: a step must not grow
// with the page.
struct LargePage {
    VQSObject form = nullptr;
    std::unique_ptr<tb::viewer::PageViewWidget> view;
    explicit LargePage(const std::string &path) : form(read_form(path)) {
        if (!form) return;
        tb::viewer::PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; };
        view = std::make_unique<tb::viewer::PageViewWidget>(nullptr, ctx);
        view->resize(800, 600);
        if (view->build_page("")) {
            view->show();
            QApplication::processEvents();
        }
    }
    ~LargePage() {
        if (view) view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
    }
};

// One step down the page and its paint; false when the pane did not move.
__attribute__((noinline)) bool large_page_scroll_once(LargePage &page) {
    TB_BENCH_COUNT_CALL();
    QScrollBar *bar = page.view->form_pane()->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before >= bar->maximum() ? 0 : before + bar->pageStep());
    QApplication::processEvents();
    QImage image = page.view->render_page();
    benchmark::DoNotOptimize(image.constBits());
    return bar->value() != before;
}

void large_page_scroll(benchmark::State &state, const std::string &path) {
    LargePage page(path);
    if (!page.view || !page.view->page_built()) {
        state.SkipWithError("the page was not shown");
        return;
    }
    for (auto _ : state)
        if (!large_page_scroll_once(page)) {
            state.SkipWithError("the page did not scroll");
            break;
        }
}

void BM_LargePage_Scroll_10kFields(benchmark::State &state) { large_page_scroll(state, g_large10kPath); }
void BM_LargePage_Scroll_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    large_page_scroll(state, g_large100kPath);
}

void BM_Paint_FieldsPage(benchmark::State &state) { paint_page(state, g_fieldsPath); }
void BM_Paint_StockWidgets(benchmark::State &state) { paint_stock(state, g_fieldsPath, 100, 100, 0); }
// 198 items of nine kinds in turn (22 of each; the 22 cells have no widget).
void BM_Paint_MixedPage(benchmark::State &state) { paint_page(state, g_mixedPagePath); }
void BM_Paint_MixedStock(benchmark::State &state) { paint_stock(state, g_mixedPagePath, 22, 22, 22 * 6); }

// The line of a long field of one line: words, and with `tabFirst` a tab among its first
// characters (a cut of its pieces then looks for tabs).
QString long_line(bool tabFirst) {
    static const char *const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "fifty", "Tomorrow", "well-known"};
    QString t;
    for (unsigned i = 0; t.size() < 1000000; ++i) {
        if (!t.isEmpty()) t += QLatin1Char(' ');
        t += QString::fromLatin1(kWords[(i * 7 + i / 3) % (sizeof kWords / sizeof *kWords)]);
    }
    t.truncate(1000000);
    if (tabFirst) t[3] = QLatin1Char('\t');
    return t;
}

void lay_out_long_line(benchmark::State &state, bool pieces, bool tabFirst) {
    QTextDocument doc;
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    doc.setDefaultTextOption(option);
    doc.setPlainText(long_line(tabFirst));
    if (pieces) tb::viewer::use_line_layout(doc, true);
    for (auto _ : state) {
        if (pieces) {
            static_cast<tb::viewer::LineLayout *>(doc.documentLayout())->refresh();
        } else {
            doc.markContentsDirty(0, doc.characterCount());
            benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
        }
    }
}
void BM_LongLine_Pieces(benchmark::State &state) { lay_out_long_line(state, true, false); }
void BM_LongLine_Qt(benchmark::State &state) { lay_out_long_line(state, false, false); }
void BM_LongLine_Pieces_TabFirst(benchmark::State &state) { lay_out_long_line(state, true, true); }
void BM_LongLine_Qt_TabFirst(benchmark::State &state) { lay_out_long_line(state, false, true); }

} // namespace

BENCHMARK(BM_Paint_FieldsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paint_StockWidgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_ReadForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_FirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint_MixedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paint_MixedStock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_MixedReadForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_MixedFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageFlip_Click_2Pages)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime();
BENCHMARK(BM_PageFlip_Click_80Pages)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime();
BENCHMARK(BM_Open_RealReadForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargePage_Show_10kFields)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargePage_Read_10kFields)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargePage_Show_100kFields)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Open_RealFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargePage_Scroll_10kFields)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LargePage_Scroll_100kFields)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LongList_Show_100kCells)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongList_Read_100kCells)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongPopup_Show_100kCells)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongPopup_Read_100kCells)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongLine_Pieces)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LongLine_Qt)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LongLine_Pieces_TabFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LongLine_Qt_TabFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
    setenv("TAMBERLY_INI", TB_BENCH_INI, 1);
    tb::ui::pin_desktop_values(true);
    QApplication app(argc, argv);
    if (VQSInitialize("viewer_bench_page", "6.5.0", "6.5") != 0) return 1;
    char dir[] = "/tmp/viewer_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_path = std::string(dir) + "/large.xfdl";
    {
        std::ofstream out(g_path);
        out << benchforms::generated_form({20, 500, {"field", "label", "box", "line"}, 10});
    }
    g_fieldsPath = std::string(dir) + "/fields.xfdl";
    {
        std::ofstream out(g_fieldsPath);
        out << benchforms::generated_form({1, 200, {"field", "label"}, 4});
    }
    // Every kind of a page mixed: cells first in each turn, so that the lists after them
    // find their group complete.
    const std::vector<std::string> every{"cell",  "field", "label", "button",  "check",
                                         "radio", "list",  "popup", "combobox"};
    std::vector<std::string> everyLarge = every;
    everyLarge.insert(everyLarge.end(), {"box", "line"});
    g_mixedPath = std::string(dir) + "/mixed.xfdl";
    {
        std::ofstream out(g_mixedPath);
        out << benchforms::generated_form({20, 495, everyLarge, 10});
    }
    g_mixedPagePath = std::string(dir) + "/mixed-page.xfdl";
    {
        std::ofstream out(g_mixedPagePath);
        out << benchforms::generated_form({1, 198, every, 4});
    }
    g_realPath = std::string(dir) + "/real.xfdl";
    {
        std::ofstream out(g_realPath);
        out << benchforms::real_form({10000});
    }
    g_flip2Path = std::string(dir) + "/flip-2.xfdl";
    {
        std::ofstream out(g_flip2Path);
        out << benchforms::real_form({2 * 500, true, false, 500, true});
    }
    g_flip80Path = std::string(dir) + "/flip-80.xfdl";
    {
        std::ofstream out(g_flip80Path);
        out << benchforms::real_form({80 * 500, true, false, 500, true});
    }
    g_large10kPath = std::string(dir) + "/large-10k.xfdl";
    {
        std::ofstream out(g_large10kPath);
        out << benchforms::real_form({10000, true, true, 10000});
    }
    g_large100kPath = std::string(dir) + "/large-100k.xfdl";
    if (benchforms::real_form_large()) {
        std::ofstream out(g_large100kPath);
        out << benchforms::real_form({100000, true, true, 100000});
    }
    g_list100kPath = std::string(dir) + "/list-100k.xfdl";
    {
        std::ofstream out(g_list100kPath);
        out << long_list_form("list", kLongListCells);
    }
    g_popup100kPath = std::string(dir) + "/popup-100k.xfdl";
    {
        std::ofstream out(g_popup100kPath);
        out << long_list_form("popup", kLongListCells);
    }
    // One read before the runs, so that the first benchmark does not carry what the
    // process's first read sets up (its modules' classes, look-up tables).
    open_read_once(g_realPath);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Paint_FieldsPage / BM_Paint_StockWidgets", "BM_Paint_FieldsPage", "BM_Paint_StockWidgets");
    reporter.print_ratio("BM_Open_FirstPaint / BM_Open_ReadForm", "BM_Open_FirstPaint", "BM_Open_ReadForm");
    reporter.print_ratio("BM_Paint_MixedPage / BM_Paint_MixedStock", "BM_Paint_MixedPage", "BM_Paint_MixedStock");
    reporter.print_ratio("BM_Open_MixedFirstPaint / BM_Open_MixedReadForm", "BM_Open_MixedFirstPaint",
                         "BM_Open_MixedReadForm");
    reporter.print_ratio("BM_Open_RealFirstPaint / BM_Open_RealReadForm", "BM_Open_RealFirstPaint",
                         "BM_Open_RealReadForm");
    reporter.print_ratio("BM_LargePage_Show_10kFields / BM_LargePage_Read_10kFields", "BM_LargePage_Show_10kFields",
                         "BM_LargePage_Read_10kFields");
    reporter.print_ratio("BM_LargePage_Scroll_100kFields / BM_LargePage_Scroll_10kFields",
                         "BM_LargePage_Scroll_100kFields", "BM_LargePage_Scroll_10kFields");
    reporter.print_ratio("BM_LongList_Show_100kCells / BM_LongList_Read_100kCells", "BM_LongList_Show_100kCells",
                         "BM_LongList_Read_100kCells");
    reporter.print_ratio("BM_LongPopup_Show_100kCells / BM_LongPopup_Read_100kCells", "BM_LongPopup_Show_100kCells",
                         "BM_LongPopup_Read_100kCells");
    reporter.print_ratio("BM_PageFlip_Click_80Pages / BM_PageFlip_Click_2Pages", "BM_PageFlip_Click_80Pages",
                         "BM_PageFlip_Click_2Pages");
    reporter.print_ratio("BM_LongLine_Pieces / BM_LongLine_Qt", "BM_LongLine_Pieces", "BM_LongLine_Qt");
    reporter.print_ratio("BM_LongLine_Pieces_TabFirst / BM_LongLine_Qt_TabFirst", "BM_LongLine_Pieces_TabFirst",
                         "BM_LongLine_Qt_TabFirst");
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    std::remove(g_fieldsPath.c_str());
    std::remove(g_mixedPath.c_str());
    std::remove(g_mixedPagePath.c_str());
    std::remove(g_realPath.c_str());
    std::remove(g_flip2Path.c_str());
    std::remove(g_large10kPath.c_str());
    std::remove(g_large100kPath.c_str());
    std::remove(g_flip80Path.c_str());
    std::remove(g_list100kPath.c_str());
    std::remove(g_popup100kPath.c_str());
    rmdir(dir);
    ShutdownVQS();
    return 0;
}
