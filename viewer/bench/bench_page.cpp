// Opening a large form in the page view against reading it alone: a generated form of
// 10,000 items (fields, labels, boxes and lines in turn, 500 placed items a page on 20
// pages) read with ZFLReadForm, its first page built and painted into an image offscreen,
// against ZFLReadForm of the same file. The ratio (open to first paint over the read, CPU
// time) is printed after the runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "XFDL.h"
#include "bench_ratio.h"
#include "formNodeP.h"
#include "generated_form.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

using benchsupport::RatioReporter;

std::string g_path;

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

} // namespace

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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Open_FirstPaint / BM_Open_ReadForm", "BM_Open_FirstPaint", "BM_Open_ReadForm");
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    rmdir(dir);
    ShutdownVQS();
    return 0;
}
