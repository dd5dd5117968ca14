// What a person waits for in the program's own window, on a display of its own (Xvfb,
// started by this program): the clicks and wheel steps are the X server's, sent by xdotool
// as a person's mouse sends them, and each iteration lasts until the window has shown their
// effect. The time is the CPU time of this process (the viewer's; xdotool's and the X
// server's are their own), the instructions callgrind's (scripts/bench.sh).
// - Page flips: a click on a page's "NEXT" button in the program's window, a form of the
//   real form's shape with 500 items a page, of 2, 20 and 80 pages. "Again": the form
//   turned once all the way round before the loop, so that each timed click leaves a page
//   shown before for one shown before. "New": the form opened and clicked once before the
//   loop, then each timed click shows a page never shown. Goal: at most 100 ms, and 80
//   pages within 1.2 times 2 pages (between the 2-page form's pages), both ways.
// - Long labels: one wheel step over a label of 1 MB of text against the same over a label
//   of 1 KB in the same place (goal: at most twice), and a form with a label of 10 MB
//   opened and shown (goal: at most 3 s).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_ratio.h"
#include "form_document.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "main_window.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/pooled_threads.h"
#include "real_form.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "viewer_system.h"

extern char **environ;

namespace {

using namespace tb::viewer;
namespace fs = std::filesystem;

std::string g_folder, g_flip2, g_flip20, g_flip80, g_label1k, g_label1m, g_label10m;
ViewerSystem *g_sys = nullptr;

// Runs a program to its end; true when it ended with status 0.
bool run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets the window work until `done` holds (false after 120 s: callgrind is slow).
template <class Done> bool process_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // What the change posted (the paint among it) runs too.
    QApplication::processEvents();
    QApplication::processEvents();
    return true;
}

// The X server's pointer moved to a point of a widget, then a button pressed and released
// there (1 the left button, 5 the wheel turned towards the user). The server takes the
// move and the button in the order sent; no wait for the move (xdotool's "--sync" waits
// for ever when the pointer is already there).
bool x_click(QWidget *w, QPoint at, int button) {
    const QPoint g = w->mapToGlobal(at);
    return run({"xdotool", "mousemove", std::to_string(g.x()), std::to_string(g.y()), "click",
                std::to_string(button)});
}

// The program's window over one opened form, shown on the display.
struct Window {
    std::unique_ptr<FormDocument> doc;
    std::unique_ptr<MainWindow> window;
    explicit Window(const std::string &path) {
        doc = std::make_unique<FormDocument>(*g_sys);
        if (doc->open_file(path, 0) != 0) return;
        window = std::make_unique<MainWindow>(*g_sys, *doc, false);
        window->show();
        if (!process_until([this] { return view() && view()->page_built() && window->isVisible(); }))
            window.reset();
    }
    ~Window() {
        window.reset();
        doc.reset();
        QApplication::processEvents();
    }
    PageViewWidget *view() const { return window ? window->findChild<PageViewWidget *>() : nullptr; }
    QWidget *next_button() const {
        auto *item = view() ? dynamic_cast<VisibleItem *>(view()->find_item_by_reference("NEXT")) : nullptr;
        return item ? item->widget() : nullptr;
    }
    // One click on NEXT until the next page is shown; false when it was not.
    bool flip() {
        QWidget *button = next_button();
        if (!button) return false;
        VQSObject before = view()->page_node();
        // Each click a little beside the last (the button is 80 pixels wide): two presses in
        // one place within the double-click time would be a double click.
        left_ = !left_;
        if (!x_click(button, QPoint(left_ ? 10 : 50, 10), 1)) return false;
        return process_until([&] { return view()->page_node() != before && view()->page_built(); });
    }
    bool left_ = false;
    QScrollBar *vertical_bar() const {
        if (!window) return nullptr;
        for (QScrollBar *b : window->findChildren<QScrollBar *>())
            if (b->orientation() == Qt::Vertical && b->isVisible() && b->maximum() > 0) return b;
        return nullptr;
    }
};

__attribute__((noinline)) bool window_flip_once(Window &w) {
    TB_BENCH_COUNT_CALL();
    return w.flip();
}

// Flips to pages never shown: the form opened and clicked once (the first click after a
// read checks the formats of the whole form, as the first save would), then every timed
// click shows a page this window has not shown before.
void flip_new(benchmark::State &state, const std::string &path) {
    Window w(path);
    if (!w.window || !w.flip()) {
        state.SkipWithError("the form was not shown or its first click did not flip");
        return;
    }
    for (auto _ : state)
        if (!window_flip_once(w)) {
            state.SkipWithError("the click did not show the next page");
            break;
        }
}

void flip_again(benchmark::State &state, const std::string &path) {
    Window w(path);
    if (!w.window) {
        state.SkipWithError("the form was not shown");
        return;
    }
    const size_t pages = node_children(w.doc->form()).size() - 1;
    for (size_t n = 0; n < pages; ++n)
        if (!w.flip()) {
            state.SkipWithError("a click before the loop did not show the next page");
            return;
        }
    for (auto _ : state)
        if (!window_flip_once(w)) {
            state.SkipWithError("the click did not show the next page");
            break;
        }
}

void BM_WindowFlip_Again_2Pages(benchmark::State &state) { flip_again(state, g_flip2); }
void BM_WindowFlip_Again_20Pages(benchmark::State &state) { flip_again(state, g_flip20); }
void BM_WindowFlip_Again_80Pages(benchmark::State &state) { flip_again(state, g_flip80); }
void BM_WindowFlip_New_20Pages(benchmark::State &state) { flip_new(state, g_flip20); }
void BM_WindowFlip_New_80Pages(benchmark::State &state) { flip_new(state, g_flip80); }

// One wheel step over the label until the page has moved and is painted again: a step
// towards the user from the top, the next one back, so that the top of either label (the
// short label's only text) stays in view.
__attribute__((noinline)) bool window_wheel_once(Window &w, QWidget *over) {
    TB_BENCH_COUNT_CALL();
    QScrollBar *bar = w.vertical_bar();
    if (!bar) return false;
    const int before = bar->value();
    if (!x_click(over, QPoint(200, 20), before > bar->minimum() ? 4 : 5)) return false;
    return process_until([&] { return bar->value() != before; });
}

void wheel_label(benchmark::State &state, const std::string &path) {
    Window w(path);
    if (!w.window || !w.view()->find_item_by_reference("LONG") || !w.vertical_bar()) {
        state.SkipWithError("the label was not shown on a page that scrolls");
        return;
    }
    // The pointer over the label before the loop: each step is then a wheel turn where it is.
    QWidget *over = w.view();
    if (!window_wheel_once(w, over)) {
        state.SkipWithError("the wheel did not move the page");
        return;
    }
    for (auto _ : state)
        if (!window_wheel_once(w, over)) {
            state.SkipWithError("the wheel did not move the page");
            break;
        }
}

void BM_WindowWheel_Label_1KB(benchmark::State &state) { wheel_label(state, g_label1k); }
void BM_WindowWheel_Label_1MB(benchmark::State &state) { wheel_label(state, g_label1m); }

__attribute__((noinline)) bool window_show_once(const std::string &path) {
    TB_BENCH_COUNT_CALL();
    Window w(path);
    return w.window != nullptr;
}

void BM_WindowShow_Label_10MB(benchmark::State &state) {
    for (auto _ : state)
        if (!window_show_once(g_label10m)) {
            state.SkipWithError("the form was not shown");
            break;
        }
}

// The 20-page form has 18 pages left after its first click; the new-page runs take 15.
BENCHMARK(BM_WindowFlip_Again_2Pages)->Unit(benchmark::kMillisecond)->Iterations(15)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowFlip_Again_20Pages)->Unit(benchmark::kMillisecond)->Iterations(15)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowFlip_Again_80Pages)->Unit(benchmark::kMillisecond)->Iterations(15)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowFlip_New_20Pages)->Unit(benchmark::kMillisecond)->Iterations(15)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowFlip_New_80Pages)->Unit(benchmark::kMillisecond)->Iterations(15)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowWheel_Label_1KB)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowWheel_Label_1MB)->Unit(benchmark::kMillisecond)->Iterations(20)->MeasureProcessCPUTime();
BENCHMARK(BM_WindowShow_Label_10MB)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// A form of one page with the label "LONG" of `bytes` of words in lines of about 500
// characters, wrapped to 400 pixels, in a box tall enough for the longest label of the
// pair, so that a wheel step over either moves the page alike.
std::string label_form(size_t bytes, int height) {
    static const char *words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    std::string text;
    text.reserve(bytes + 16);
    for (size_t n = 0; text.size() < bytes; ++n) {
        text += words[n % 8];
        text += (n % 80 == 79) ? "\n" : " ";
    }
    return "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n<page sid=\"P0\">"
           "<global sid=\"global\"><label>Long label</label></global><label sid=\"LONG\"><value>" +
           text + "</value><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>10</ae></ae><ae><ae>extent</ae>"
                  "<ae>400</ae><ae>" +
           std::to_string(height) + "</ae></ae></itemlocation></label></page>\n</XFDL>\n";
}

void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// An X server of this program's own; its display in DISPLAY. The server's process.
pid_t start_x_server() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string display;
    char c = 0;
    while (spawned == 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (spawned != 0 || display.empty()) return -1;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char **argv) {
    char folder[] = "/tmp/viewer_bench_window_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    g_folder = folder;
    const pid_t server = start_x_server();
    if (server <= 0) {
        std::fprintf(stderr, "viewer_bench_window: no X server\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
    setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
    setenv("HOME", folder, 1);
    tb::ui::pin_desktop_values(true);
    int status = 1;
    {
        QApplication app(argc, argv);
        if (VQSInitialize("viewer_bench_window", "6.5.0", "6.5") == 0) {
            ViewerSystem sys;
            sys.userFolder = g_folder + "/Tamberly";
            g_sys = &sys;
            RichFieldCache richFieldCache;
            g_flip2 = g_folder + "/flip-2.xfdl";
            write(g_flip2, benchforms::real_form({2 * 500, true, false, 500, true}));
            g_flip20 = g_folder + "/flip-20.xfdl";
            write(g_flip20, benchforms::real_form({20 * 500, true, false, 500, true}));
            g_flip80 = g_folder + "/flip-80.xfdl";
            write(g_flip80, benchforms::real_form({80 * 500, true, false, 500, true}));
            // About 68 characters a line of 400 pixels, 16 pixels a line.
            const int tall1m = static_cast<int>((size_t{1} << 20) / 60 * 16);
            g_label1k = g_folder + "/label-1k.xfdl";
            write(g_label1k, label_form(1024, tall1m));
            g_label1m = g_folder + "/label-1m.xfdl";
            write(g_label1m, label_form(size_t{1} << 20, tall1m));
            g_label10m = g_folder + "/label-10m.xfdl";
            write(g_label10m, label_form(size_t{10} << 20, static_cast<int>((size_t{10} << 20) / 60 * 16)));
            benchmark::Initialize(&argc, argv);
            benchsupport::RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            for (const char *side : {"BM_WindowFlip_Again_20Pages", "BM_WindowFlip_Again_80Pages",
                                     "BM_WindowFlip_New_20Pages", "BM_WindowFlip_New_80Pages"})
                reporter.print_ratio(std::string(side) + " / BM_WindowFlip_Again_2Pages", side,
                                     "BM_WindowFlip_Again_2Pages");
            reporter.print_ratio("BM_WindowWheel_Label_1MB / BM_WindowWheel_Label_1KB", "BM_WindowWheel_Label_1MB",
                                 "BM_WindowWheel_Label_1KB");
            benchmark::Shutdown();
            g_sys = nullptr;
            status = 0;
        }
    }
    tb::ui::wait_for_pooled_threads();
    ShutdownVQS();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(g_folder);
    return status;
}
