// A large page in a real window: `lumaview` started on a form of one page of N fields of the
// real form's kinds (real_form.h with fieldsOnly) on the X server the run is given (DISPLAY;
// scripts/xvfb_run.sh starts one), until its window is shown and the process has gone idle.
// That is what a person meets: the window's own repaint path (Qt's painting of the window's
// widgets), which a page rendered into an image off screen never takes.
//
// One iteration is one start of the viewer. Its time is the viewer's CPU time (user and
// system) from the start to idle; the counters are the wall time to the shown window (which
// shows before the form is read) and to idle, the peak resident memory (VmHWM), the resident
// memory at idle (VmRSS) and the main thread's instructions (when the machine has a
// counter). Idle: the process's CPU time has not moved for 0.5 s after its window showed.
// The peer is the same start on a page of 100 fields, the cost of a start itself.
// Goals: 10,000 fields shown in at most 2 s CPU and 300 MB; 100,000 (TB_BENCH_LARGE) in at
// most 20 s, idle right after.
// The scroll step (BM_Window_Scroll_*): the same start, then the wheel turned notch by notch
// over the page; the CPU time and instructions a notch, pages of 1,000 and 10,000 fields
// (and 100,000): a step must not grow with the page.
// The Tab step and the click into a field (BM_Window_Tab_*, BM_Window_Click_*): the same
// start on a page whose fields have no labels (each field's place is the box clicked into),
// a click into the first field, then Tab pressed 30 times 120 ms apart, or 30 fields clicked
// into one after another 120 ms apart, as a person does; the CPU time and instructions a
// step, pages of 1,000 and 100,000 fields (TB_BENCH_LARGE) side by side: the same on both.
// A click after typing (BM_Window_TypeClick_*): on the same pages, a digit typed into the
// field, then the next field clicked into, 30 times; pages of 1,000, 20,000 and 100,000
// fields (TB_BENCH_LARGE), beside a click without typing at 20,000 (BM_Window_Click_20kFields):
// the same at every size.
// The same wheel and Tab steps on pages of fields of several lines (BM_Window_Lines_*): a
// quarter each with their scrolling and justification "always / wordwrap / left", "never /
// never / right", "auto / always / center" and "always / never / left" (vertical scrolling,
// horizontal scrolling, justification), against the same page without scroll bars ("never"
// both ways, "wordwrap" kept where the first quarter has it), at 1,000, 20,000 and (with
// TB_BENCH_LARGE) 100,000 fields: a step must cost the same at every size, and with bars
// about what it costs without them.
// Typing into a long text (BM_Window_Type_*): a page of fields that word-wrap (scrollhoriz
// "wordwrap", scrollvert "auto", 300 x 150), each holding one paragraph of 1,000, 10,000 or
// 100,000 characters of words. A key: a click into the first field's second line, then 30
// letters typed 20 ms apart, the CPU time a key (centred, and left); a focus: that click
// alone, the CPU time of the face's hand-over to an editor (Focus); a paste: the first
// field's text selected and copied (a field 200 wide, whose lines are not those of the field
// pasted into), a click into the empty field below it, one Ctrl+V (the CPU time of the
// paste, less what the viewer spends idle after it over as long: its caret blinking); a
// first layout: the viewer started on 20 such fields holding the same text, or each a text
// of its own (Open_Distinct), to idle; and a key and a first layout of one word of 100,000
// characters (Key_Word, Open_Word), which Qt's layout took long over.
// The caret standing in a field (BM_Window_Caret_*): the same page with a short text and
// texts of 10,000, 100,000 and 1,000,000 characters, a click into the first field's second
// line, then 5 s of nothing but the caret blinking: the CPU time a blink.
// Each against the tree before a change (TB_BENCH_LUMAVIEW): at most its cost, and a key's
// cost growing no faster with the text.
#include <benchmark/benchmark.h>

#include <linux/perf_event.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "real_form.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir, g_path100, g_path1k, g_path10k, g_path100k, g_boxes1k, g_boxes20k, g_boxes100k;

// The pages of fields of several lines: with bars and without, by size.
struct LinesPages {
    std::string bars, plain;
};
LinesPages g_lines1k, g_lines20k, g_lines100k;

// Where the fields of several lines lie: four columns 150 pixels apart, rows kLinesRow
// apart, boxes 140 x 60 (room for three lines, and for two beside a horizontal bar).
constexpr int kLinesRow = 66;

// A page of `fields` fields of several lines, without labels, with scroll bars as the
// quarters above say or none.
std::string lines_form(int fields, bool bars) {
    static const char *const kWith[4][3] = {
        {"always", "wordwrap", "left"}, {"never", "never", "right"}, {"auto", "always", "center"},
        {"always", "never", "left"}};
    static const char *const kWithout[4][3] = {
        {"never", "wordwrap", "left"}, {"never", "never", "right"}, {"never", "never", "center"},
        {"never", "never", "left"}};
    std::string f = benchforms::real_form_head() + "<page sid=\"P0\"><global sid=\"global\"/>\n";
    for (int i = 0; i < fields; ++i) {
        const char *const *kind = (bars ? kWith : kWithout)[i % 4];
        f += "<field sid=\"F" + std::to_string(i) + "\"><itemlocation><ae><ae>absolute</ae><ae>" +
             std::to_string((i % 4) * 150) + "</ae><ae>" + std::to_string((i / 4) * kLinesRow) +
             "</ae></ae><ae><ae>extent</ae><ae>140</ae><ae>60</ae></ae></itemlocation><scrollvert>" + kind[0] +
             "</scrollvert><scrollhoriz>" + kind[1] + "</scrollhoriz><justify>" + kind[2] +
             "</justify><value>Field " + std::to_string(i) + " holds words that wrap\nand a second line</value></field>\n";
    }
    return f + "</page>\n</XFDL>\n";
}

// Words of one paragraph, `length` characters, the same for every run.
std::string words_of(std::size_t length, unsigned seed = 12345) {
    static const char *const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                         "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore",
                                         "et", "dolore", "magna", "aliqua", "enim", "ad", "minim", "veniam",
                                         "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi"};
    std::string text;
    unsigned state = seed;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
    }
    text.resize(length);
    return text;
}

// One word of `length` characters: the words above without their blanks.
std::string one_word(std::size_t length) {
    std::string word;
    for (const char c : words_of(length + length / 4))
        if (c != ' ') word += c;
    word.resize(length, 'x');
    return word;
}

// Where the typing pages' fields lie: one column, boxes 300 x 150, rows kTypeRow apart.
constexpr int kTypeRow = 160;

// A page of `fields` word-wrapping fields holding `length` characters each (`filled` of
// them; the others empty), justified by `justify`; with `distinct` each field's words are
// its own, and `firstWidth` is the first field's width.
std::string type_form(int fields, int filled, std::size_t length, const char *justify, bool distinct = false,
                      int firstWidth = 300, bool oneWord = false) {
    std::string f = benchforms::real_form_head() + "<page sid=\"P0\"><global sid=\"global\"/>\n";
    for (int i = 0; i < fields; ++i)
        f += "<field sid=\"T" + std::to_string(i) + "\"><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>" +
             std::to_string(i * kTypeRow) + "</ae></ae><ae><ae>extent</ae><ae>" +
             std::to_string(i == 0 ? firstWidth : 300) +
             "</ae><ae>150</ae></ae></itemlocation><scrollvert>auto</scrollvert>"
             "<scrollhoriz>wordwrap</scrollhoriz><justify>" +
             justify + "</justify><value>" +
             (i >= filled ? std::string()
              : oneWord   ? one_word(length)
                          : words_of(length, distinct ? 12345u + static_cast<unsigned>(i) : 12345u)) +
             "</value></field>\n";
    return f + "</page>\n</XFDL>\n";
}

// A page of two fields of one line, the first holding `length` characters of words
// (`justify` its justification; `tabs`: every 40th blank a tab).
std::string line_form(std::size_t length, const std::string &justify = "left", bool tabs = false) {
    std::string text = words_of(length, 12345u);
    if (tabs) {
        std::string tabbed;
        int blanks = 0;
        for (const char c : text) tabbed += c == ' ' && ++blanks % 40 == 0 ? std::string("&#9;") : std::string(1, c);
        text = tabbed;
    }
    std::string f = benchforms::real_form_head() + "<page sid=\"P0\"><global sid=\"global\"/>\n";
    for (int i = 0; i < 2; ++i)
        f += "<field sid=\"T" + std::to_string(i) + "\"><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>" +
             std::to_string(i * kTypeRow) + "</ae></ae><ae><ae>extent</ae><ae>300</ae><ae>24</ae></ae></itemlocation>"
             "<justify>" + justify + "</justify><value>" + (i == 0 ? text : std::string()) + "</value></field>\n";
    return f + "</page>\n</XFDL>\n";
}

const char *viewer_program() {
    // Another build's viewer may be measured in its place (the tree before a change).
    const char *other = std::getenv("TB_BENCH_LUMAVIEW");
    return other && *other ? other : TB_LUMAVIEW;
}

// The user and system CPU time of a process in seconds (negative when it is gone).
double cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: state, then fields 4 to 13; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    const char *p = text.c_str() + close + 2;
    int field = 3;
    while (*p && field < 14) {
        if (*p++ == ' ') ++field;
    }
    if (std::sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of all of a process's threads in seconds, to the nanosecond (the scheduler's
// own count, /proc/PID/task/*/schedstat), or negative when it is gone.
double cpu_seconds_fine(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d) return -1;
    unsigned long long total = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += ns;
    }
    closedir(d);
    return static_cast<double>(total) / 1e9;
}

long status_kb(pid_t pid, const char *key) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::ifstream in(path);
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return 0;
}

// Whether the process has a shown window (xdotool asks the X server).
bool window_shown(pid_t pid) {
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    char buf[64];
    const bool found = std::fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    return found;
}

// The main thread's instructions, from a counter opened on the child before it runs the
// viewer (user space only; -1 when the machine gives no counter).
int open_instruction_counter(pid_t pid) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.enable_on_exec = 1;
    attr.disabled = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, 0));
}

struct Started {
    double cpu = 0, shownAfter = 0, idleAfter = 0;
    long peakKb = 0, idleKb = 0;
    long long instructions = -1;
    // A person's steps, when asked for: the CPU time and the main thread's instructions a
    // step, from idle to idle.
    double stepCpu = 0;
    long long stepInstructions = -1;
    std::string error;
};

// What a person does in the shown window once the viewer is idle: `prepare` (not measured),
// then `act`, which makes `steps` steps; each answers what went wrong, or nothing.
struct Person {
    int steps = 0;
    std::function<std::string(const std::string &window)> prepare;
    std::function<std::string(const std::string &window)> act;
    // The CPU time the viewer spends idle after the steps, over as long as they took, is
    // taken off theirs: the background of a single short step (a caret blinking, a page's
    // timers) is not its cost.
    bool lessIdle = false;
    // Seconds to let the viewer settle after `prepare` instead of waiting for idle, and no
    // wait after `act`: for steps that never go idle (a caret blinking at a cost).
    int settle = 0;
};

std::string run(const std::string &command) {
    return std::system(command.c_str()) == 0 ? std::string() : command + " failed";
}

// The first shown window of the process (its X id), or empty.
std::string window_of(pid_t pid) {
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return {};
    char buf[64] = {};
    std::string id = std::fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

long long read_counter(int counter) {
    long long n = -1;
    if (counter < 0 || read(counter, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
    return n;
}

// Ends the programs the viewer started for this run's home (the URL agent), found by the
// runtime folder in their environment.
void end_programs_of(const std::string &runtime) {
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime;
    DIR *d = opendir("/proc");
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at < env.size()) {
            const size_t end = env.find('\0', at);
            if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, marker) == 0) {
                kill(pid, SIGTERM);
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    closedir(d);
}

// Starts the viewer on the form, waits for its window and for idle; with a person, then lets
// the person act and waits for idle again.
Started start_viewer(const std::string &form, const Person *person = nullptr) {
    Started out;
    char home[] = "/tmp/tb_bench_window_XXXXXX";
    if (!mkdtemp(home)) {
        out.error = "no home";
        return out;
    }
    const std::string h = home, runtime = h + "/run";
    mkdir(runtime.c_str(), 0700);
    int gate[2];
    if (pipe(gate) != 0) {
        out.error = "no pipe";
        return out;
    }
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1); // the counter is open
        close(gate[0]);
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("TMPDIR", h.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(viewer_program(), viewer_program(), form.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(gate[0]);
    const int counter = pid > 0 ? open_instruction_counter(pid) : -1;
    if (pid > 0) (void)!write(gate[1], "g", 1);
    close(gate[1]);
    if (pid < 0) {
        out.error = "no fork";
        return out;
    }
    auto seconds_since = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    constexpr double kLimit = 900;
    while (!window_shown(pid)) {
        if (cpu_seconds(pid) < 0 || waitpid(pid, nullptr, WNOHANG) == pid) {
            out.error = "the viewer ended before its window showed";
            break;
        }
        if (seconds_since() > kLimit) {
            out.error = "no window";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.shownAfter = seconds_since();
    // Idle: the CPU time stands still for 0.5 s. The CPU time then, and when it last moved.
    auto wait_idle = [&](Clock::time_point &still) {
        double last = cpu_seconds(pid);
        still = Clock::now();
        while (out.error.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double now = cpu_seconds(pid);
            if (now < 0) {
                out.error = "the viewer ended";
                break;
            }
            if (now != last) {
                last = now;
                still = Clock::now();
            } else if (Clock::now() - still >= std::chrono::milliseconds(500)) {
                break;
            }
            if (seconds_since() > kLimit) {
                out.error = "never idle";
                break;
            }
        }
        return last;
    };
    Clock::time_point still;
    out.cpu = wait_idle(still);
    out.idleAfter = std::chrono::duration<double>(still - t0).count();
    out.peakKb = status_kb(pid, "VmHWM:");
    out.idleKb = status_kb(pid, "VmRSS:");
    out.instructions = read_counter(counter);
    if (person && out.error.empty()) {
        const std::string window = window_of(pid);
        if (window.empty()) out.error = "no window to act in";
        if (out.error.empty() && person->prepare) out.error = person->prepare(window);
        if (out.error.empty() && person->settle > 0) std::this_thread::sleep_for(std::chrono::seconds(person->settle));
        else if (out.error.empty()) wait_idle(still);
        const double before = cpu_seconds_fine(pid);
        const Clock::time_point from = Clock::now();
        const long long countedBefore = read_counter(counter);
        if (out.error.empty()) out.error = person->act(window);
        if (out.error.empty() && person->settle == 0) wait_idle(still);
        const double after = cpu_seconds_fine(pid);
        const long long countedAfter = read_counter(counter);
        double background = 0;
        if (person->lessIdle && out.error.empty()) {
            std::this_thread::sleep_for(Clock::now() - from);
            background = std::max(cpu_seconds_fine(pid) - after, 0.0);
        }
        out.stepCpu = (after - before - background) / person->steps;
        if (countedBefore >= 0 && countedAfter >= 0)
            out.stepInstructions = (countedAfter - countedBefore) / person->steps;
    }
    if (counter >= 0) close(counter);
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    end_programs_of(runtime);
    std::system(("rm -rf '" + h + "'").c_str());
    return out;
}

void window_show(benchmark::State &state, const std::string &path) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run under scripts/xvfb_run.sh");
        return;
    }
    Started s;
    for (auto _ : state) {
        s = start_viewer(path);
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            break;
        }
        state.SetIterationTime(s.cpu);
    }
    state.counters["s_shown"] = s.shownAfter;
    state.counters["s_idle"] = s.idleAfter;
    state.counters["MB_peak"] = static_cast<double>(s.peakKb) / 1024.0;
    state.counters["MB_idle"] = static_cast<double>(s.idleKb) / 1024.0;
    if (s.instructions >= 0) state.counters["instructions"] = static_cast<double>(s.instructions);
}

// One iteration: the viewer started on the page and idle, then the person's steps; the time
// is the CPU time a step (manual time), from idle before the first to idle after the last.
void window_steps(benchmark::State &state, const std::string &path, const Person &person) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run under scripts/xvfb_run.sh");
        return;
    }
    Started s;
    for (auto _ : state) {
        s = start_viewer(path, &person);
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            break;
        }
        state.SetIterationTime(s.stepCpu);
    }
    if (s.stepInstructions >= 0) state.counters["instructions"] = static_cast<double>(s.stepInstructions);
}

// kSteps notches of the wheel, the pointer over the page (the form pane fills the window
// below its tool bar), as a person scrolls.
constexpr int kSteps = 30;
void window_scroll(benchmark::State &state, const std::string &path) {
    Person p;
    p.steps = kSteps;
    p.prepare = [](const std::string &window) { return run("xdotool mousemove --window " + window + " 300 320"); };
    p.act = [](const std::string &) { return run("xdotool click --repeat " + std::to_string(kSteps) + " --delay 120 5"); };
    window_steps(state, path, p);
}

// Where the first field's box starts in the window: the top left of its sunken border, the
// first run of 100 pixels of the border's grey (128, 128, 128) in the window's picture
// (ImageMagick's import, as a binary PPM).
std::optional<std::pair<int, int>> first_field_at(const std::string &window) {
    FILE *p = popen(("import -window " + window + " -depth 8 ppm:- 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) bytes.append(buf, n);
    pclose(p);
    int width = 0, height = 0, max = 0, header = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3 || max != 255) return std::nullopt;
    const size_t start = static_cast<size_t>(header) + 1; // one blank after the maximum
    if (bytes.size() < start + static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return std::nullopt;
    for (int y = 0; y < height; ++y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const auto *px = reinterpret_cast<const unsigned char *>(bytes.data() + start +
                                                                    (static_cast<size_t>(y) * width + x) * 3);
            run = px[0] == 128 && px[1] == 128 && px[2] == 128 ? run + 1 : 0;
            if (run == 100) return std::make_pair(x - 99, y);
        }
    }
    return std::nullopt;
}

// A point inside field i of the page (the real form's grid: four columns 150 pixels apart,
// rows 30 apart, boxes 140 x 24), from where the first field's box starts.
std::string field_point(std::pair<int, int> first, int i, int row = 30) {
    return std::to_string(first.first + (i % 4) * 150 + 100) + " " + std::to_string(first.second + (i / 4) * row + 12);
}

// The keyboard on the window, the page's first field found and clicked into.
std::string into_first_field(const std::string &window, std::pair<int, int> &first, int row = 30) {
    std::system(("xdotool windowactivate --sync " + window + " 2>/dev/null").c_str());
    if (std::string e = run("xdotool windowfocus --sync " + window); !e.empty()) return e;
    const std::optional<std::pair<int, int>> at = first_field_at(window);
    if (!at) return "no field box in the window's picture";
    first = *at;
    return run("xdotool mousemove --window " + window + " " + field_point(first, 0, row) + " click 1");
}

// Tab pressed kSteps times, 120 ms apart (`row`: the page's rows of fields, apart).
void window_tab(benchmark::State &state, const std::string &path, int row = 30) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = kSteps;
    p.prepare = [first, row](const std::string &window) { return into_first_field(window, *first, row); };
    p.act = [](const std::string &) {
        std::string keys;
        for (int i = 0; i < kSteps; ++i) keys += " Tab";
        return run("xdotool key --delay 120" + keys);
    };
    window_steps(state, path, p);
}

// The next kSteps fields clicked into, one after another, 120 ms apart.
void window_click(benchmark::State &state, const std::string &path) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = kSteps;
    p.prepare = [first](const std::string &window) { return into_first_field(window, *first); };
    p.act = [first](const std::string &window) {
        for (int i = 1; i <= kSteps; ++i) {
            if (std::string e = run("xdotool mousemove --window " + window + " " + field_point(*first, i) + " click 1");
                !e.empty())
                return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        return std::string();
    };
    window_steps(state, path, p);
}

// A digit (which the page's numbers take as well as its texts) typed into the field the
// caret is in, then the next field clicked into (which commits the typed value), kSteps
// times 120 ms apart, beginning in the first field: a click after typing, which is to cost
// what a click without typing costs (window_click), at every size of the page.
void window_type_click(benchmark::State &state, const std::string &path) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = kSteps;
    p.prepare = [first](const std::string &window) { return into_first_field(window, *first); };
    p.act = [first](const std::string &window) {
        for (int i = 1; i <= kSteps; ++i) {
            if (std::string e = run("xdotool type --delay 0 1"); !e.empty()) return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            if (std::string e = run("xdotool mousemove --window " + window + " " + field_point(*first, i) + " click 1");
                !e.empty())
                return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        return std::string();
    };
    window_steps(state, path, p);
}

// The typing pages by length: 1,000, 10,000 and 100,000 characters.
struct TypePages {
    std::string centred, left, paste, open, distinct, word;
};
TypePages g_type[3];

// Into the first field at its second line, a little right of its middle.
std::string into_type_field(const std::string &window, std::pair<int, int> &first, int field) {
    std::system(("xdotool windowactivate --sync " + window + " 2>/dev/null").c_str());
    if (std::string e = run("xdotool windowfocus --sync " + window); !e.empty()) return e;
    const std::optional<std::pair<int, int>> at = first_field_at(window);
    if (!at) return "no field box in the window's picture";
    first = *at;
    return run("xdotool mousemove --window " + window + " " + std::to_string(first.first + 160) + " " +
               std::to_string(first.second + field * kTypeRow + 22) + " click 1");
}

// kSteps letters typed 20 ms apart into the first field.
void window_type(benchmark::State &state, const std::string &path) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = kSteps;
    p.prepare = [first](const std::string &window) { return into_type_field(window, *first, 0); };
    p.act = [](const std::string &) {
        return run("xdotool type --delay 20 " + std::string(kSteps, 'x').replace(0, 5, "abcde"));
    };
    window_steps(state, path, p);
}

// The first field's text copied and pasted into the empty second field.
void window_paste(benchmark::State &state, const std::string &path) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = 1;
    // Our caret blinks on after the paste, every 500 ms; the tree before's stops blinking
    // after one, so the blinks would count against the paste on one side only.
    p.lessIdle = true;
    p.prepare = [first](const std::string &window) {
        if (std::string e = into_type_field(window, *first, 0); !e.empty()) return e;
        if (std::string e = run("xdotool key --delay 120 ctrl+a ctrl+c"); !e.empty()) return e;
        return run("xdotool mousemove --window " + window + " " + std::to_string(first->first + 160) + " " +
                   std::to_string(first->second + kTypeRow + 22) + " click 1");
    };
    p.act = [](const std::string &) { return run("xdotool key ctrl+v"); };
    window_steps(state, path, p);
}

// The caret standing in the first field: a click into its second line and Ctrl+End (the
// caret at the text's end, where a paste leaves it), the editor left to settle, then 5 s in which nothing is done but the caret blinking (every 500 ms); the CPU
// time a blink, which is to be what it is in a short field whatever the text's length.
// A centred or right-justified field of one line shows its start whatever the caret
// does (`atEnd` false): its caret stays where the click put it, in view.
void window_caret(benchmark::State &state, const std::string &path, bool atEnd = true) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = 10;
    p.settle = 8;
    p.prepare = [first, atEnd](const std::string &window) {
        if (std::string e = into_type_field(window, *first, 0); !e.empty()) return e;
        return atEnd ? run("xdotool key ctrl+End") : std::string();
    };
    p.act = [](const std::string &) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return std::string();
    };
    window_steps(state, path, p);
}

// The caret pages by length: a short text, 10,000, 100,000 and 1,000,000 characters; in a
// field of several lines that wraps them, and in a field of one line.
std::string g_caret[4], g_caretLine[4], g_caretCentred1M, g_caretTabs1M;

// A click into the first field's second line: its face handed over to an editor.
void window_focus(benchmark::State &state, const std::string &path) {
    auto first = std::make_shared<std::pair<int, int>>();
    Person p;
    p.steps = 1;
    p.prepare = [first](const std::string &window) {
        std::system(("xdotool windowactivate --sync " + window + " 2>/dev/null").c_str());
        if (std::string e = run("xdotool windowfocus --sync " + window); !e.empty()) return e;
        const std::optional<std::pair<int, int>> at = first_field_at(window);
        if (!at) return std::string("no field box in the window's picture");
        *first = *at;
        return std::string();
    };
    p.act = [first](const std::string &window) {
        return run("xdotool mousemove --window " + window + " " + std::to_string(first->first + 160) + " " +
                   std::to_string(first->second + 22) + " click 1");
    };
    window_steps(state, path, p);
}

void BM_Window_Type_Key_Centred_1k(benchmark::State &state) { window_type(state, g_type[0].centred); }
void BM_Window_Type_Key_Centred_10k(benchmark::State &state) { window_type(state, g_type[1].centred); }
void BM_Window_Type_Key_Centred_100k(benchmark::State &state) { window_type(state, g_type[2].centred); }
void BM_Window_Type_Key_Left_1k(benchmark::State &state) { window_type(state, g_type[0].left); }
void BM_Window_Type_Key_Left_10k(benchmark::State &state) { window_type(state, g_type[1].left); }
void BM_Window_Type_Key_Left_100k(benchmark::State &state) { window_type(state, g_type[2].left); }
void BM_Window_Type_Focus_1k(benchmark::State &state) { window_focus(state, g_type[0].centred); }
void BM_Window_Type_Focus_10k(benchmark::State &state) { window_focus(state, g_type[1].centred); }
void BM_Window_Type_Focus_100k(benchmark::State &state) { window_focus(state, g_type[2].centred); }
void BM_Window_Type_Paste_1k(benchmark::State &state) { window_paste(state, g_type[0].paste); }
void BM_Window_Type_Paste_10k(benchmark::State &state) { window_paste(state, g_type[1].paste); }
void BM_Window_Type_Paste_100k(benchmark::State &state) { window_paste(state, g_type[2].paste); }
void BM_Window_Type_Open_1k(benchmark::State &state) { window_show(state, g_type[0].open); }
void BM_Window_Type_Open_10k(benchmark::State &state) { window_show(state, g_type[1].open); }
void BM_Window_Type_Open_100k(benchmark::State &state) { window_show(state, g_type[2].open); }
void BM_Window_Type_Open_Distinct_1k(benchmark::State &state) { window_show(state, g_type[0].distinct); }
void BM_Window_Type_Open_Distinct_10k(benchmark::State &state) { window_show(state, g_type[1].distinct); }
void BM_Window_Type_Open_Distinct_100k(benchmark::State &state) { window_show(state, g_type[2].distinct); }
void BM_Window_Caret_Short(benchmark::State &state) { window_caret(state, g_caret[0]); }
void BM_Window_Caret_10k(benchmark::State &state) { window_caret(state, g_caret[1]); }
void BM_Window_Caret_100k(benchmark::State &state) { window_caret(state, g_caret[2]); }
void BM_Window_Caret_1M(benchmark::State &state) { window_caret(state, g_caret[3]); }
void BM_Window_Caret_Line_Short(benchmark::State &state) { window_caret(state, g_caretLine[0]); }
void BM_Window_Caret_Line_10k(benchmark::State &state) { window_caret(state, g_caretLine[1]); }
void BM_Window_Caret_Line_100k(benchmark::State &state) { window_caret(state, g_caretLine[2]); }
void BM_Window_Caret_Line_1M(benchmark::State &state) { window_caret(state, g_caretLine[3]); }
void BM_Window_Caret_Line_Centred_1M(benchmark::State &state) { window_caret(state, g_caretCentred1M, false); }
void BM_Window_Caret_Line_Tabs_1M(benchmark::State &state) { window_caret(state, g_caretTabs1M); }
void BM_Window_Type_Key_Word_100k(benchmark::State &state) { window_type(state, g_type[2].word); }
void BM_Window_Type_Open_Word_100k(benchmark::State &state) { window_show(state, g_type[2].word); }

void BM_Window_Show_100Fields(benchmark::State &state) { window_show(state, g_path100); }
void BM_Window_Show_10kFields(benchmark::State &state) { window_show(state, g_path10k); }
void BM_Window_Show_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    window_show(state, g_path100k);
}

void BM_Window_Scroll_1kFields(benchmark::State &state) { window_scroll(state, g_path1k); }
void BM_Window_Scroll_10kFields(benchmark::State &state) { window_scroll(state, g_path10k); }
void BM_Window_Scroll_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    window_scroll(state, g_path100k);
}

void BM_Window_Tab_1kFields(benchmark::State &state) { window_tab(state, g_boxes1k); }
void BM_Window_Tab_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    window_tab(state, g_boxes100k);
}
void BM_Window_Click_1kFields(benchmark::State &state) { window_click(state, g_boxes1k); }
void BM_Window_Click_100kFields(benchmark::State &state) {
    if (!benchforms::real_form_large()) {
        state.SkipWithError("TB_BENCH_LARGE is not set");
        return;
    }
    window_click(state, g_boxes100k);
}

bool large_or_skip(benchmark::State &state) {
    if (benchforms::real_form_large()) return true;
    state.SkipWithError("TB_BENCH_LARGE is not set");
    return false;
}

void BM_Window_Click_20kFields(benchmark::State &state) { window_click(state, g_boxes20k); }
void BM_Window_TypeClick_1kFields(benchmark::State &state) { window_type_click(state, g_boxes1k); }
void BM_Window_TypeClick_20kFields(benchmark::State &state) { window_type_click(state, g_boxes20k); }
void BM_Window_TypeClick_100kFields(benchmark::State &state) {
    if (large_or_skip(state)) window_type_click(state, g_boxes100k);
}

void BM_Window_Lines_Scroll_Bars_1k(benchmark::State &state) { window_scroll(state, g_lines1k.bars); }
void BM_Window_Lines_Scroll_Plain_1k(benchmark::State &state) { window_scroll(state, g_lines1k.plain); }
void BM_Window_Lines_Scroll_Bars_20k(benchmark::State &state) { window_scroll(state, g_lines20k.bars); }
void BM_Window_Lines_Scroll_Plain_20k(benchmark::State &state) { window_scroll(state, g_lines20k.plain); }
void BM_Window_Lines_Scroll_Bars_100k(benchmark::State &state) {
    if (large_or_skip(state)) window_scroll(state, g_lines100k.bars);
}
void BM_Window_Lines_Scroll_Plain_100k(benchmark::State &state) {
    if (large_or_skip(state)) window_scroll(state, g_lines100k.plain);
}
void BM_Window_Lines_Tab_Bars_1k(benchmark::State &state) { window_tab(state, g_lines1k.bars, kLinesRow); }
void BM_Window_Lines_Tab_Plain_1k(benchmark::State &state) { window_tab(state, g_lines1k.plain, kLinesRow); }
void BM_Window_Lines_Tab_Bars_20k(benchmark::State &state) { window_tab(state, g_lines20k.bars, kLinesRow); }
void BM_Window_Lines_Tab_Plain_20k(benchmark::State &state) { window_tab(state, g_lines20k.plain, kLinesRow); }
void BM_Window_Lines_Tab_Bars_100k(benchmark::State &state) {
    if (large_or_skip(state)) window_tab(state, g_lines100k.bars, kLinesRow);
}
void BM_Window_Lines_Tab_Plain_100k(benchmark::State &state) {
    if (large_or_skip(state)) window_tab(state, g_lines100k.plain, kLinesRow);
}

} // namespace

BENCHMARK(BM_Window_Show_100Fields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Window_Show_10kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Window_Show_100kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Scroll_1kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Scroll_10kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Scroll_100kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Tab_1kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Tab_100kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Click_1kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Click_100kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Click_20kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_TypeClick_1kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_TypeClick_20kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_TypeClick_100kFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Bars_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Plain_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Bars_20k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Plain_20k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Bars_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Scroll_Plain_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Bars_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Plain_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Bars_20k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Plain_20k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Bars_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Lines_Tab_Plain_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Short)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_Short)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_Centred_1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Caret_Line_Tabs_1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Centred_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Centred_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Centred_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Left_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Left_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Left_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Focus_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Focus_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Focus_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Paste_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Paste_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Paste_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_Distinct_1k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_Distinct_10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_Distinct_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Key_Word_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Window_Type_Open_Word_100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv) {
    char dir[] = "/tmp/tb_bench_window_forms_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_dir = dir;
    auto write = [](const std::string &path, int fields, bool labels = true) {
        std::ofstream out(path);
        benchforms::RealForm shape{fields, true, true, fields};
        shape.labels = labels;
        out << benchforms::real_form(shape);
    };
    g_path100 = g_dir + "/page-100.xfdl";
    g_path1k = g_dir + "/page-1k.xfdl";
    g_path10k = g_dir + "/page-10k.xfdl";
    g_path100k = g_dir + "/page-100k.xfdl";
    write(g_path100, 100);
    write(g_path1k, 1000);
    write(g_path10k, 10000);
    g_boxes1k = g_dir + "/boxes-1k.xfdl";
    g_boxes100k = g_dir + "/boxes-100k.xfdl";
    write(g_boxes1k, 1000, false);
    g_boxes20k = g_dir + "/boxes-20k.xfdl";
    write(g_boxes20k, 20000, false);
    auto write_lines = [](LinesPages &pages, int fields, const std::string &name) {
        pages.bars = g_dir + "/lines-bars-" + name + ".xfdl";
        pages.plain = g_dir + "/lines-plain-" + name + ".xfdl";
        std::ofstream(pages.bars) << lines_form(fields, true);
        std::ofstream(pages.plain) << lines_form(fields, false);
    };
    const std::size_t lengths[3] = {1000, 10000, 100000};
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::to_string(lengths[i]);
        TypePages &pages = g_type[i];
        pages.centred = g_dir + "/type-centred-" + name + ".xfdl";
        pages.left = g_dir + "/type-left-" + name + ".xfdl";
        pages.paste = g_dir + "/type-paste-" + name + ".xfdl";
        pages.open = g_dir + "/type-open-" + name + ".xfdl";
        std::ofstream(pages.centred) << type_form(2, 1, lengths[i], "center");
        std::ofstream(pages.left) << type_form(2, 1, lengths[i], "left");
        pages.distinct = g_dir + "/type-distinct-" + name + ".xfdl";
        std::ofstream(pages.paste) << type_form(2, 1, lengths[i], "center", false, 200);
        std::ofstream(pages.open) << type_form(20, 20, lengths[i], "center");
        std::ofstream(pages.distinct) << type_form(20, 20, lengths[i], "center", true);
        // One word of the whole length, no blank in it (cut at the width every line).
        pages.word = g_dir + "/type-word-" + name + ".xfdl";
        std::ofstream(pages.word) << type_form(2, 1, lengths[i], "center", false, 300, true);
    }
    const std::size_t caretLengths[4] = {20, 10000, 100000, 1000000};
    for (int i = 0; i < 4; ++i) {
        g_caret[i] = g_dir + "/caret-" + std::to_string(caretLengths[i]) + ".xfdl";
        std::ofstream(g_caret[i]) << type_form(2, 1, caretLengths[i], "center");
        g_caretLine[i] = g_dir + "/caret-line-" + std::to_string(caretLengths[i]) + ".xfdl";
        std::ofstream(g_caretLine[i]) << line_form(caretLengths[i]);
    }
    g_caretCentred1M = g_dir + "/caret-line-centred-1000000.xfdl";
    std::ofstream(g_caretCentred1M) << line_form(1000000, "center");
    g_caretTabs1M = g_dir + "/caret-line-tabs-1000000.xfdl";
    std::ofstream(g_caretTabs1M) << line_form(1000000, "left", true);
    write_lines(g_lines1k, 1000, "1k");
    write_lines(g_lines20k, 20000, "20k");
    if (benchforms::real_form_large()) {
        write_lines(g_lines100k, 100000, "100k");
        write(g_path100k, 100000);
        write(g_boxes100k, 100000, false);
    }
    benchmark::Initialize(&argc, argv);
    // The time column is the viewer's CPU time (manual time); the program's own CPU time is
    // only its waiting.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
