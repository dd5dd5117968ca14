// A console reporter that keeps each benchmark's CPU time per iteration, so that a
// program can print the ratios of the pairs it measures side by side after the runs.
// CPU time rather than wall time: on a loaded machine the wall time of a run varies with
// the other processes, its CPU time far less.
#pragma once

#include <benchmark/benchmark.h>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// Counts the calls of a function that does one iteration's work. With TB_BENCH_CALLS set,
// the count is printed to stderr at exit ("calls <name> <n>"), so that a callgrind run
// that collects inside that function alone can divide its instructions by its calls.
struct CallCounter {
    const char *name;
    long n = 0;
    explicit CallCounter(const char *functionName) : name(functionName) {}
    ~CallCounter() {
        if (n && std::getenv("TB_BENCH_CALLS")) std::fprintf(stderr, "calls %s %ld\n", name, n);
    }
};

#define TB_BENCH_COUNT_CALL()                                  \
    static ::benchsupport::CallCounter tb_bench_calls_(__func__); \
    ++tb_bench_calls_.n

// The instructions a benchmark's loop runs, counted by the processor's counter through
// perf_event_open (user space only, this thread), reported as the counter "instructions"
// per iteration. Where the kernel or the machine gives no such counter (a virtual machine
// without one, perf_event_paranoid above 2, a seccomp filter) nothing is reported and
// scripts/bench.sh counts with callgrind instead. Made just before the loop; the count
// stops when it goes out of scope, right after the loop. A loop that pauses its timing for
// set-up work (State::PauseTiming) pauses the count with it (pause() and resume()), so that
// both count the same work.
class InstructionCount {
  public:
    explicit InstructionCount(benchmark::State &state) : state_(state) {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    ~InstructionCount() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t count = 0;
        if (read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && state_.iterations() > 0)
            state_.counters["instructions"] =
                benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
        close(fd_);
    }
    InstructionCount(const InstructionCount &) = delete;
    InstructionCount &operator=(const InstructionCount &) = delete;

    // State::PauseTiming and State::ResumeTiming with the count stopped between them.
    void pause() {
        if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        state_.PauseTiming();
    }
    void resume() {
        state_.ResumeTiming();
        if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }

  private:
    benchmark::State &state_;
    int fd_ = -1;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            // With repetitions the median stands for the benchmark.
            // Named by function and arguments ("BM_Write/0"), without the iterations and
            // repetitions a program may fix.
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") times[name] = r.GetAdjustedCPUTime();
            } else if (r.repetitions <= 1) {
                times[name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: <CPU time of a / CPU time of b>", or that it was not measured.
    void print_ratio(const std::string &label, const char *a, const char *b) const {
        auto x = times.find(a), y = times.find(b);
        if (x == times.end() || y == times.end() || y->second <= 0)
            std::printf("%s: not measured\n", label.c_str());
        else
            std::printf("%s: %.2f (CPU time)\n", label.c_str(), x->second / y->second);
    }

    std::map<std::string, double> times;
};

} // namespace benchsupport
