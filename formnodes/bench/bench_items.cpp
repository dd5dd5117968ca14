// Items made and ended on a live form, as a program that keeps a form open does (a server,
// an editor): the sample form read, then 1,000, 10,000 and 100,000 times a field made on its
// page by ZFLCreateNode (the item with its run-time options, its sid an attribute) and ended
// by ZFLDestroy, then the form saved to a file by ZFLWriteForm and destroyed.
//
// BM_ItemsOnALiveForm/<items>: one run a process. Its time is the items' (made and ended);
// counters: `grown_per_item`, the heap in use (glibc's mallinfo2 after malloc_trim, its
// arenas' bytes in use and its mapped blocks) after the items less before them, over the
// items; `rss_mb`, the process's resident memory after the items; `read_ms` and `save_ms`,
// the form's read before the items and its save after them.
// `--toggle-collect='*items_once*'` counts the items' work alone, `*read_once*` the read's,
// `*save_once*` the save's.
// Run with TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's staged installation, it
// measures that tree.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "XFDL.h"
#include "bench_support.h"
#include "formNodeP.h"
#include "platform/instrumented.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"

namespace {

using tb::platform::heap_in_use;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

[[gnu::noinline]] VQSObject read_once(const std::string &path) { return ZFLReadForm(path.c_str(), 0); }

// `items` fields made on the page and ended; false when a call failed.
[[gnu::noinline]] bool items_once(VQSObject page, long items) {
    for (long i = 0; i < items; ++i) {
        VQSObject made = nullptr;
        if (ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, "LIVE_ITEM", &made) != 0 || !made)
            return false;
        if (ZFLDestroy(made) != 0) return false;
    }
    return true;
}

[[gnu::noinline]] int save_once(VQSObject form, const std::string &path) {
    return ZFLWriteForm(form, path.c_str(), nullptr, 0);
}

void BM_ItemsOnALiveForm(benchmark::State &state) {
    if (!benchsupport::system_started("tb_bench_items")) {
        state.SkipWithError("the system did not start");
        return;
    }
    const long items = state.range(0);
    const std::string sample = TB_SOURCE_DIR "/examples/forms/sample.xfdl";
    const std::string out = "/tmp/tb_bench_items_" + std::to_string(getpid()) + ".xfdl";
    double readMs = 0, saveMs = 0, grown = 0, rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::chrono::steady_clock::now();
        VQSObject form = read_once(sample);
        readMs = ms_since(t);
        VQSObject page = form ? ZFLDereference(form, "PAGE1", 0, ZFL_REFERENCE_PAGE) : nullptr;
        if (!page) {
            state.SkipWithError("the form was not read");
            return;
        }
        // The first hundred items fill what the later ones reuse.
        if (!items_once(page, 100)) {
            state.SkipWithError("an item was not made or ended");
            return;
        }
        const size_t before = heap_in_use();
        state.ResumeTiming();
        const bool ok = items_once(page, items);
        state.PauseTiming();
        grown = (static_cast<double>(heap_in_use()) - static_cast<double>(before)) / static_cast<double>(items);
        rss = static_cast<double>(benchsupport::status_bytes("VmRSS")) / (1024.0 * 1024.0);
        t = std::chrono::steady_clock::now();
        const int saved = save_once(form, out);
        saveMs = ms_since(t);
        ZFLDestroy(form);
        std::remove(out.c_str());
        state.ResumeTiming();
        if (!ok || saved != 0) {
            state.SkipWithError(ok ? "the form was not saved" : "an item was not made or ended");
            return;
        }
    }
    state.counters["grown_per_item"] = grown;
    state.counters["rss_mb"] = rss;
    state.counters["read_ms"] = readMs;
    state.counters["save_ms"] = saveMs;
}

BENCHMARK(BM_ItemsOnALiveForm)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
