// Two pairs over one long label text (1 MiB of words), offscreen, in one run; the ratios
// (CPU time) are printed after the runs.
// - Wrapping: the shared splitter (platform/ui/text_lines.h) wrapping the text to 400
//   pixels with the font's measures, as the screen and the printer wrap a label, against
//   Qt's own line breaking of the same text at the same width (QTextLayout).
// - Drawing again: the cached splitter asked for the same text, width and font (a repaint),
//   against wrapping it anew.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QTextLayout>

#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "platform/ui/text_lines.h"

namespace {

using benchsupport::RatioReporter;

constexpr int kWidth = 400;

const std::u16string &label_text() {
    static const std::u16string text = [] {
        const std::u16string words = u"lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod ";
        std::u16string t;
        while (t.size() < (std::size_t{1} << 20)) t += words;
        return t;
    }();
    return text;
}

QFont label_font() {
    QFont font("Helvetica");
    font.setPixelSize(13);
    return font;
}

std::size_t wrap_with_splitter(bool cached) {
    const QFont font = label_font();
    const QFontMetrics metrics(font);
    const tb::ui::MeasureRun measure = [&](std::u16string_view run) {
        return metrics.horizontalAdvance(QString::fromUtf16(run.data(), static_cast<qsizetype>(run.size())));
    };
    const std::u16string &text = label_text();
    if (!cached)
        return tb::ui::split_text_lines(text, false, true, kWidth, metrics.averageCharWidth(), measure).size();
    const QString key = font.key();
    return tb::ui::split_text_lines_cached(
               text, false, true, kWidth, metrics.averageCharWidth(), measure,
               std::u16string_view(reinterpret_cast<const char16_t *>(key.utf16()), static_cast<std::size_t>(key.size())))
        ->size();
}

__attribute__((noinline)) std::size_t wrap_once() {
    TB_BENCH_COUNT_CALL();
    return wrap_with_splitter(false);
}

__attribute__((noinline)) std::size_t wrap_cached_once() {
    TB_BENCH_COUNT_CALL();
    return wrap_with_splitter(true);
}

__attribute__((noinline)) int qt_layout_once() {
    TB_BENCH_COUNT_CALL();
    const std::u16string &text = label_text();
    QTextLayout layout(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), label_font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kWidth);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

void BM_Wrap_Splitter(benchmark::State &state) {
    benchsupport::InstructionCount count(state);
    for (auto _ : state) benchmark::DoNotOptimize(wrap_once());
}

void BM_Wrap_QtLayout(benchmark::State &state) {
    benchsupport::InstructionCount count(state);
    for (auto _ : state) benchmark::DoNotOptimize(qt_layout_once());
}

void BM_Wrap_Cached(benchmark::State &state) {
    wrap_cached_once(); // the first paint wraps; every iteration is a repaint
    benchsupport::InstructionCount count(state);
    for (auto _ : state) benchmark::DoNotOptimize(wrap_cached_once());
}

} // namespace

BENCHMARK(BM_Wrap_Splitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrap_QtLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrap_Cached)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Wrap_Splitter / BM_Wrap_QtLayout", "BM_Wrap_Splitter", "BM_Wrap_QtLayout");
    reporter.print_ratio("BM_Wrap_Cached / BM_Wrap_Splitter", "BM_Wrap_Cached", "BM_Wrap_Splitter");
    benchmark::Shutdown();
    return 0;
}
