// Forms whose computes copy pages while the form is read (compute/tests/copying_forms.h),
// each read with its computes against the same nodes read without computes: the form the
// read made, written by ZFLWriteForm and read back with ZFL_READ_NO_COMPUTES. Three forms:
//  - page:   a page of 1,000 items whose item GO copies the page (each copy's GO copies it
//            again, as soon as the copy is inserted);
//  - saved:  that form as ZFLWriteForm saved it after its read, read again (every copy's GO
//            copies again);
//  - set-off: GO copies a page of 1,000 items whose item C sets a value every copy of GO
//            reads, and copies GO: the copies grow in breadth.
// For each, the CPU time of the read (ZFLReadForm of the file) and its peak resident memory
// (the peak less the resident size before the read), and the ratios of both against the
// plain read; the pages and items the read form holds.
//
// Peak resident memory only grows within a process, so every read runs in a process of its
// own: run without arguments the program makes the files in a child, then runs each side's
// reads in turn, TB_BENCH_REPETITIONS (default 3) of each, and prints medians. Run as
// `compute_bench_copies make <form> <folder>` it writes <folder>/<form>.xfdl and
// <folder>/<form>-plain.xfdl; as `compute_bench_copies read <file> <flags>` it reads the
// file once and prints "<cpu seconds> <peak bytes> <pages> <items>".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "XFDL.h"
#include "bench_support.h"
#include "copying_forms.h"
#include "formNodeP.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

bool started() { return benchsupport::system_started("tb_bench_copies"); }

using benchsupport::status_bytes;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The pages and the items on them of a read form.
std::pair<long, long> pages_and_items(VQSObject form) {
    long pages = 0, items = 0;
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        ++pages;
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) ++items;
    }
    ZEClearError(0);
    return {pages, items};
}

bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// Writes the form's input and the plain file of the nodes its read makes.
int make(const std::string &name, const std::string &folder) {
    if (!started()) return 1;
    const std::string in = folder + "/" + name + ".xfdl", plain = folder + "/" + name + "-plain.xfdl";
    if (name == "page" || name == "saved") {
        if (!write_file(in, copyingforms::self_copying_page())) return 1;
    } else if (name == "set-off") {
        if (!write_file(in, copyingforms::set_off_copies())) return 1;
    } else {
        return 1;
    }
    if (name == "saved") {
        // The form as a program saves it after its read.
        VQSObject form = ZFLReadForm(in.c_str(), 0);
        if (!form || ZFLWriteForm(form, in.c_str(), nullptr, 0) != 0) return 1;
        ZFLDestroy(form);
    }
    VQSObject form = ZFLReadForm(in.c_str(), 0);
    if (!form || ZFLWriteForm(form, plain.c_str(), nullptr, 0) != 0) return 1;
    return 0;
}

int read_once(const std::string &path, uint32_t flags) {
    if (!started()) return 1;
    const long long before = status_bytes("VmRSS");
    const double t0 = cpu_seconds();
    VQSObject form = ZFLReadForm(path.c_str(), flags);
    const double t1 = cpu_seconds();
    const long long peak = status_bytes("VmHWM");
    if (!form) return 1;
    const auto [pages, items] = pages_and_items(form);
    std::printf("%.4f %lld %ld %ld\n", t1 - t0, peak - before, pages, items);
    std::fflush(stdout);
    _exit(0);
}

// Runs this program with the arguments; what it printed, or "" when it failed.
std::string run(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv{const_cast<char *>("/proc/self/exe")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (out.empty() ? " " : out) : "";
}

struct Reading {
    double cpu = 0;
    long long peak = 0;
    long pages = 0, items = 0;
};

bool parse(const std::string &line, Reading *r) {
    return std::sscanf(line.c_str(), "%lf %lld %ld %ld", &r->cpu, &r->peak, &r->pages, &r->items) == 4;
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

int table() {
    const char *repetitions = std::getenv("TB_BENCH_REPETITIONS");
    const int reps = repetitions && std::atoi(repetitions) > 0 ? std::atoi(repetitions) : 3;
    char pattern[] = "/tmp/tb_bench_copies_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = pattern;
    std::printf("Forms whose computes copy pages, read with computes / the same nodes read without computes\n"
                "(medians of %d reads, each in a process of its own):\n",
                reps);
    std::printf("%-8s %6s %8s %12s %12s %8s %12s %12s %8s\n", "form", "pages", "items", "CPU s", "plain CPU s",
                "ratio", "peak MiB", "plain MiB", "ratio");
    int failed = 0;
    for (const char *name : {"page", "saved", "set-off"}) {
        if (run({"make", name, folder}).empty()) {
            std::printf("%-8s the form's files could not be made\n", name);
            ++failed;
            continue;
        }
        const std::string in = folder + "/" + name + ".xfdl", plain = folder + "/" + name + "-plain.xfdl";
        std::vector<double> cpu[2];
        std::vector<long long> peak[2];
        Reading last[2];
        bool ok = true;
        for (int r = 0; r < reps && ok; ++r)
            for (int side = 0; side < 2 && ok; ++side) {
                Reading reading;
                ok = parse(run({"read", side == 0 ? in : plain, side == 0 ? "0" : "8"}), &reading);
                cpu[side].push_back(reading.cpu);
                peak[side].push_back(reading.peak);
                last[side] = reading;
            }
        if (!ok) {
            std::printf("%-8s a read failed\n", name);
            ++failed;
            continue;
        }
        const double c0 = median(cpu[0]), c1 = median(cpu[1]);
        const double m0 = static_cast<double>(median(peak[0])) / 1048576.0,
                     m1 = static_cast<double>(median(peak[1])) / 1048576.0;
        std::printf("%-8s %6ld %8ld %12.3f %12.3f %8.2f %12.1f %12.1f %8.2f%s\n", name, last[0].pages, last[0].items, c0,
                    c1, c1 > 0 ? c0 / c1 : 0.0, m0, m1, m1 > 0 ? m0 / m1 : 0.0,
                    last[0].items == last[1].items ? "" : "  (the plain read holds other items)");
        std::remove(in.c_str());
        std::remove(plain.c_str());
    }
    rmdir(folder.c_str());
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "make") return make(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "read")
        return read_once(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (argc == 1) return table();
    std::fprintf(stderr, "usage: %s [make <form> <folder> | read <file> <flags>]\n", argv[0]);
    return 2;
}
