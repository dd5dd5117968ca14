// Two pairs, offscreen, in one run; the ratios (CPU time) are printed after the runs.
// - Painting: a built page of 100 fields and 100 labels (the shared generator's grid) painted
//   into an image, against a plain widget holding 100 QLineEdit and 100 QLabel with the same
//   texts at the same places, painted into an image of the same size.
// - Opening: a generated form of 10,000 items (fields, labels, boxes and lines in turn, 500
//   placed items a page on 20 pages) read with ZFLReadForm, its first page built and painted
//   into an image, against ZFLReadForm of the same file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "XFDL.h"
#include "bench_ratio.h"
#include "formNodeP.h"
#include "generated_form.h"
#include "items/field_item.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

using benchsupport::RatioReporter;

std::string g_path, g_fieldsPath;

VQSObject read_form() { return ZFLReadForm(g_path.c_str(), 0x300000); }

void BM_Open_ReadForm(benchmark::State &state) {
    for (auto _ : state) {
        VQSObject form = read_form();
        if (!form) {
            state.SkipWithError("the form was not read");
            break;
        }
        ZFLDestroy(form);
    }
}

void BM_Open_FirstPaint(benchmark::State &state) {
    for (auto _ : state) {
        VQSObject form = read_form();
        if (!form) {
            state.SkipWithError("the form was not read");
            break;
        }
        {
            tb::viewer::PageContext ctx;
            ctx.form = [form] { return form; };
            ctx.changePass = [] {};
            tb::viewer::PageViewWidget view(nullptr, ctx);
            view.resize(800, 600);
            if (!view.build_page("")) state.SkipWithError("the page was not built");
            QImage image = view.render_page();
            benchmark::DoNotOptimize(image.constBits());
            view.release_form();
        }
        ZFLDestroy(form);
    }
}

// The page of 100 fields and 100 labels, built once and shown.
struct FieldsPage {
    VQSObject form = ZFLReadForm(g_fieldsPath.c_str(), 0x300000);
    std::unique_ptr<tb::viewer::PageViewWidget> view;
    FieldsPage() {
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
// field's widget, a QLabel where it has a label's.
struct StockPage {
    QWidget holder;
    int lineEdits = 0, labels = 0;
    explicit StockPage(const FieldsPage &page) {
        holder.resize(page.view->size());
        VQSObject pageNode = page.view->page_node();
        for (VQSObject item : tb::viewer::node_children(pageNode)) {
            const std::string sid = tb::viewer::node_name(item);
            auto *visible = dynamic_cast<tb::viewer::VisibleItem *>(page.view->find_item_by_reference(sid));
            QWidget *w = visible ? visible->widget() : nullptr;
            if (!w) continue;
            const QRect r(w->mapTo(page.view.get(), QPoint(0, 0)), w->size());
            const QString text = QString::fromStdString(tb::viewer::reference_literal(item, "value").value_or(""));
            QWidget *stock = nullptr;
            if (dynamic_cast<tb::viewer::FieldItem *>(visible)) {
                stock = new QLineEdit(text, &holder);
                ++lineEdits;
            } else {
                stock = new QLabel(text, &holder);
                ++labels;
            }
            stock->setGeometry(r);
        }
        holder.show();
        QApplication::processEvents();
    }
};

void BM_Paint_FieldsPage(benchmark::State &state) {
    FieldsPage page;
    if (!page.view->page_built()) {
        state.SkipWithError("the page was not built");
        return;
    }
    for (auto _ : state) {
        QImage image = page.view->render_page();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_Paint_StockWidgets(benchmark::State &state) {
    FieldsPage page;
    StockPage stock(page);
    if (stock.lineEdits != 100 || stock.labels != 100) {
        state.SkipWithError("the page has not 100 field and 100 label widgets");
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

} // namespace

BENCHMARK(BM_Paint_FieldsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paint_StockWidgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_ReadForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_FirstPaint)->Unit(benchmark::kMillisecond);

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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Paint_FieldsPage / BM_Paint_StockWidgets", "BM_Paint_FieldsPage", "BM_Paint_StockWidgets");
    reporter.print_ratio("BM_Open_FirstPaint / BM_Open_ReadForm", "BM_Open_FirstPaint", "BM_Open_ReadForm");
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    std::remove(g_fieldsPath.c_str());
    rmdir(dir);
    ShutdownVQS();
    return 0;
}
