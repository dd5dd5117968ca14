// The first save of a read form to a file: ZFLWriteForm of a laid-out form of the real
// form's shape (real_form.h, every element on a line of its own and indented, as a saved
// form is laid out) to a file on /tmp, the form read afresh outside the time. Besides the
// CPU time, the counter "heap_peak_MB" is how far the bytes held on the heap rose above what
// it held before the save (this program's own malloc counts every allocation of the
// process, the system's modules' among them, and hands it to glibc's), "rss_peak_MB" how
// far the resident size rose (the peak reset just before the save through
// /proc/self/clear_refs: memory the read freed is reused, so this shows only what the
// heap could not reuse), and "bytes" the file's size.
//
// TB_BENCH_PAGES pages of 100 items (10: 1,000 items, 100: 10,000, 1000: 100,000). Run with
// TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's staged installation, it times that
// tree's save.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "OMUtils.h"
#include "forms_form.h"
#include "real_form.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

// Every allocation of the process counted: the bytes held now and the most held since the
// last reset. A sanitizer's build keeps its own allocator (the counter is then left out).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TB_HEAP_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TB_HEAP_COUNTED 0
#endif
#endif
#ifndef TB_HEAP_COUNTED
#define TB_HEAP_COUNTED 1
#endif

namespace {
std::atomic<long> g_held{0}, g_most{0};
} // namespace

#if TB_HEAP_COUNTED
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
void held_more(void *p) {
    if (!p) return;
    const long now = g_held.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<long>(malloc_usable_size(p));
    long most = g_most.load(std::memory_order_relaxed);
    while (now > most && !g_most.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}
void held_less(void *p) {
    if (p) g_held.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    held_more(p);
    return p;
}
void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    held_more(p);
    return p;
}
void *realloc(void *old, size_t n) {
    const long was = old ? static_cast<long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, n);
    if (p || n == 0) {
        g_held.fetch_sub(was, std::memory_order_relaxed);
        held_more(p);
    }
    return p;
}
void free(void *p) {
    held_less(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t n) {
    void *p = __libc_memalign(alignment, n);
    held_more(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void **out, size_t alignment, size_t n) {
    void *p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    held_more(p);
    *out = p;
    return 0;
}
void *valloc(size_t n) { return memalign(static_cast<size_t>(::sysconf(_SC_PAGESIZE)), n); }
}
#endif

namespace {

using namespace formsbench;
using benchsupport::form_pool;
using benchsupport::manager_or_skip;

// The bytes laid out: every start tag that follows another tag, and every end tag that
// follows a child's end, on a line of its own, indented three blanks a level; a text
// stays where it is, so the form holds the same values.
std::string laid_out(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    int depth = 0;
    bool afterTag = false, lastWasStart = false;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] != '<') {
            const size_t next = bytes.find('<', i);
            const size_t end = next == std::string::npos ? bytes.size() : next;
            bool blank = true;
            for (size_t k = i; k < end; ++k)
                if (bytes[k] != '\n' && bytes[k] != ' ') blank = false;
            if (!blank || depth == 0) {
                out.append(bytes, i, end - i);
                afterTag = false;
            }
            i = end;
            continue;
        }
        const size_t close = bytes.find('>', i);
        const std::string tag = bytes.substr(i, close - i + 1);
        const bool end = tag[1] == '/', special = tag[1] == '?' || tag[1] == '!', empty = tag[tag.size() - 2] == '/';
        if (end) --depth;
        if (afterTag && depth > 0 && !special && !(end && lastWasStart))
            out += "\n" + std::string(static_cast<size_t>(depth) * 3, ' ');
        else if (afterTag && depth == 0 && !end && !special)
            out += "\n";
        out += tag;
        if (!end && !special && !empty) ++depth;
        lastWasStart = !end && !special && !empty;
        afterTag = true;
        i = close + 1;
    }
    return out + "\n";
}

const std::string &laid_out_form() {
    static const std::string f =
        laid_out(benchforms::real_form({formsbench::pages() * formsbench::kFieldsPerPage}));
    return f;
}

long status_kib(const char *key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return -1;
}

// The peak resident size starts again from the resident size now.
void reset_peak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        static_cast<void>(::write(fd, "5", 1));
        ::close(fd);
    }
}

__attribute__((noinline)) int32_t save_once(VQSObject node, const std::string &path) {
    return ZFLWriteForm(node, path.c_str(), nullptr, 0);
}

void BM_Save_First(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_save");
    if (!manager) return;
    VQSObject pool = form_pool(laid_out_form());
    const std::string path = tmp_form_path("tb_bench_save_");
    double peak = 0, heapPeak = 0;
    long bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        const bool ok = node != nullptr;
        const long before = status_kib("VmRSS:");
        reset_peak();
        const long heldBefore = g_held.load();
        g_most.store(heldBefore);
        state.ResumeTiming();
        const int32_t st = ok ? save_once(node, path) : -1;
        state.PauseTiming();
        heapPeak = static_cast<double>(g_most.load() - heldBefore) / (1024.0 * 1024.0);
        peak = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        bytes = static_cast<long>(file_size(path));
        if (root) VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (st != 0) {
            state.SkipWithError("the read or the save failed");
            break;
        }
    }
    ::unlink(path.c_str());
    if (TB_HEAP_COUNTED) state.counters["heap_peak_MB"] = heapPeak;
    state.counters["rss_peak_MB"] = peak;
    state.counters["bytes"] = static_cast<double>(bytes);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Save_First)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
