// A server's pattern of errors: 1,000, 10,000 and 100,000 threads started one after another,
// each failing once (a read of a file that is not there) and joined, the main thread
// clearing its own records after each. A thread's records end with the thread, so the time
// of one thread and the resident memory stay flat however many threads ended before it; the
// pair with the tree before (the same program over its API library and modules,
// TAMBERLY_INI naming its build's configuration) shows where they did not.
//
// Counters: the time of one thread (start, failure, join, clear) over the whole run and over
// its last tenth, the growth of the resident memory over the run, and the records the
// default system still holds after it (its stack's lines).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "XFDL.h"
#include "bench_support.h"
#include "formNodeP.h"
#include "../tests/error_records.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"

namespace {

long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void fail_once() {
    if (VQSObject form = ZFLReadForm("/nonexistent/tb-bench-thread-errors/missing.xfdl", 0)) ZFLDestroy(form);
}

void BM_ThreadsFailOnce(benchmark::State &state) {
    if (!benchsupport::system_started("tb_bench_thread_errors")) {
        state.SkipWithError("the system did not start");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    const int32_t system = own_system();
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        ZEClearErrorBySystem(system);
        const long before = resident_kib();
        const auto start = Clock::now();
        auto lastTenth = start;
        for (int i = 0; i < threads; ++i) {
            if (i == threads - threads / 10) lastTenth = Clock::now();
            std::thread(fail_once).join();
            ZEClearError(0);
        }
        const auto end = Clock::now();
        const double all = std::chrono::duration<double, std::micro>(end - start).count();
        const double last = std::chrono::duration<double, std::micro>(end - lastTenth).count();
        state.counters["us_per_thread"] = all / threads;
        state.counters["us_per_thread_last_tenth"] = last / (threads / 10);
        state.counters["rss_growth_kib"] = static_cast<double>(resident_kib() - before);
        state.counters["records_left"] = static_cast<double>(records_of(system));
    }
}
BENCHMARK(BM_ThreadsFailOnce)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
