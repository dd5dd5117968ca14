// Writing a read form of 100 pages of 100 fields (10,000 items) back to memory:
// ZFLWriteFormPool on the form nodes of the system's read, against a bare Xerces-C
// DOMLSSerializer on the document of a bare DOMLSParser parse of the same bytes. Each
// side reads its form once, before its runs.
//
// A process of its own: reads earlier in the same process (the read benchmark's hundreds
// of them) leave the heap in a state that makes the writes some 40 % slower. For the same
// reason scripts/bench.sh runs each of the two sides in a process of its own
// (--benchmark_filter); run together, the ratio (CPU time) is printed after the runs.
//
// BM_Write_Nth/<n>/<shape> times the nth write of a form read afresh (the first after the
// read, or the tenth in the process), of the benchmark form (shape 0), of the real form's
// shape (1) or of the benchmark form with a data model (2); BM_Read_Shaped/<shape> the read
// of each. Run with TAMBERLY_INI and
// LD_LIBRARY_PATH naming another tree's staged installation, each times that tree.
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufFormatTarget.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Element.h"
#include "OMUtils.h"
#include "forms_form.h"
#include "real_form.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

namespace {

using namespace formsbench;
using benchsupport::form_pool;
using benchsupport::manager_or_skip;
using benchsupport::RatioReporter;

__attribute__((noinline)) size_t bare_write_once(xercesc::DOMImplementation *impl,
                                                 xercesc::DOMLSSerializer *serializer,
                                                 xercesc::DOMDocument *document) {
    TB_BENCH_COUNT_CALL();
    return serialized_length(impl, serializer, document);
}

void BM_Write_BareXerces(benchmark::State &state) {
    Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    xercesc::DOMDocument *document = bare_parse(parser);
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSSerializer *serializer = impl->createLSSerializer();
    size_t length = 0;
    for (auto _ : state) benchmark::DoNotOptimize(length = bare_write_once(impl, serializer, document));
    state.counters["bytes"] = static_cast<double>(length);
    serializer->release();
    document->release();
    parser->release();
}

// One write into a new memory pool; its length, or -1 when the write failed.
__attribute__((noinline)) int64_t node_write_once(VQSObject node, uint32_t flags) {
    TB_BENCH_COUNT_CALL();
    return memory_write(node, flags);
}

void BM_Write_FormNodes(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    VQSObject pool = form_pool(form());
    VQSObject root = nullptr;
    VQSObject node = read_form_node(manager, pool, &root);
    if (!node) {
        state.SkipWithError("the read failed");
    } else {
        // Write flags: 0, or 0x80 to leave out the transmit marking that precedes a write.
        const auto flags = static_cast<uint32_t>(state.range(0));
        int64_t length = 0;
        for (auto _ : state) {
            length = node_write_once(node, flags);
            if (length < 0) {
                state.SkipWithError("the write failed");
                break;
            }
        }
        state.counters["bytes"] = static_cast<double>(length);
    }
    if (root) VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The same form as XFDL 5.0 whose root names its version, written in the old layout of
// those versions (flags 0): its writer holds the bytes to the end and looks at every node
// and character for what that layout cannot carry. Run with TAMBERLY_INI and
// LD_LIBRARY_PATH naming another staged installation, it times that tree's writer.
void BM_Write_OlderForm(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    std::string older = form();
    const std::string from = "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">";
    const size_t at = older.find(from);
    if (at != std::string::npos)
        older.replace(at, from.size(), "<XFDL xmlns=\"http://www.tamberly.example/XFDL/5.0\" version=\"5.0.0\">");
    VQSObject pool = form_pool(older);
    VQSObject root = at != std::string::npos ? read_root(manager, pool) : nullptr;
    VQSObject node = nullptr;
    if (!root || OMUtils_ConvertToFormNodeP(root, &node) != 0 || !node || ZFLGetFormVersion(node) != 0x05000300u) {
        state.SkipWithError("the read failed");
    } else {
        int64_t length = 0;
        for (auto _ : state) {
            length = node_write_once(node, 0);
            if (length < 0) {
                state.SkipWithError("the write failed");
                break;
            }
        }
        state.counters["bytes"] = static_cast<double>(length);
    }
    if (root) VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The benchmark form with a data model: its global item holds an instance of one element
// for each field of the first page, bound to the field's value, and one record for each
// item (a name and a number), laid out as a saved form lays it out. Every write marks what
// it would transmit, and the data model's marking marks each bound element, then settles
// the whole instance, element by element, beside the white space of each.
std::string form_with_data_model() {
    const int records = formsbench::pages() * formsbench::kFieldsPerPage;
    const std::string indent = "\n                  ";
    std::string instance = "<data xmlns=\"\">", bindings;
    for (int i = 0; i < formsbench::kFieldsPerPage; ++i) {
        const std::string n = std::to_string(i);
        instance += indent + "<f" + n + ">value " + n + " &amp; more</f" + n + ">";
        bindings += "         <bind><instanceid>data</instanceid><ref>[0][null:f" + n + "]</ref><boundoption>P0.F" + n +
                    ".value</boundoption></bind>\n";
    }
    for (int i = 0; i < records; ++i)
        instance += indent + "<rec>" + indent + "   <name>name " + std::to_string(i) + "</name>" + indent +
                    "   <days>" + std::to_string(i % 30) + "</days>" + indent + "</rec>";
    instance += "\n               </data>";
    const std::string model = "<global sid=\"global\">\n   <bindmodel>\n      <instances>\n         <instance "
                              "id=\"data\">\n               " +
                              instance + "\n         </instance>\n      </instances>\n      <bindings>\n" + bindings +
                              "      </bindings>\n   </bindmodel>\n</global>";
    std::string bytes = form();
    const std::string from = "<global sid=\"global\"/></globalpage>";
    const size_t at = bytes.find(from);
    if (at == std::string::npos) return std::string();
    return bytes.replace(at, from.size(), model + "</globalpage>");
}

// The form of a shape: 0 the benchmark form above, 1 the real form's shape (real_form.h:
// fields with formats and labels, computes, check boxes, popups and lists with cells, as
// examples/forms/sample.xfdl holds them), 2 the benchmark form with a data model of a record
// an item, each of as many items (TB_BENCH_PAGES pages of 100).
const std::string &shaped_form(int64_t shape) {
    static const std::string real = benchforms::real_form({formsbench::pages() * formsbench::kFieldsPerPage});
    static const std::string data = form_with_data_model();
    return shape == 1 ? real : shape == 2 ? data : form();
}

// One write counted apart from the writes before it in the process: the nth write's
// instructions are those of this function alone (callgrind --toggle-collect).
__attribute__((noinline)) int64_t nth_write_once(VQSObject node) {
    TB_BENCH_COUNT_CALL();
    return memory_write(node, 0);
}

// The nth write of a form in a process, as a program that saves a form it read n times
// meets it: each iteration reads the form afresh and writes it n - 1 times outside the
// time, then times the nth write (flags 0). Arguments: n, the form's shape.
void BM_Write_Nth(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int64_t nth = state.range(0);
    VQSObject pool = form_pool(shaped_form(state.range(1)));
    int64_t length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        bool ok = node;
        for (int64_t i = 1; ok && i < nth; ++i) ok = node_write_once(node, 0) >= 0;
        state.ResumeTiming();
        if (ok) length = nth_write_once(node);
        state.PauseTiming();
        if (root) VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (!ok || length < 0) {
            state.SkipWithError("the read or a write failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(length);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The bytes laid out as a save lays a form out: every element on a line of its own,
// indented by its depth (three spaces a level, or a tab for `tabs`), an element's end tag
// on a line of its own when it holds elements; white space between tags dropped, text kept.
std::string laid_out(const std::string &bytes, bool tabs) {
    std::string out;
    out.reserve(bytes.size() * 2);
    std::vector<bool> holdsElements; // for each open element
    auto indent = [&](size_t depth) {
        out += '\n';
        out.append(tabs ? depth : depth * 3, tabs ? '\t' : ' ');
    };
    for (size_t at = 0; at < bytes.size();) {
        if (bytes[at] != '<') {
            const size_t next = bytes.find('<', at);
            const std::string text = bytes.substr(at, next - at);
            if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += text;
            at = next;
            continue;
        }
        const size_t end = bytes.find('>', at) + 1;
        const std::string tag = bytes.substr(at, end - at);
        at = end;
        if (tag[1] == '?') {
            out += tag;
        } else if (tag[1] == '/') {
            const bool block = holdsElements.back();
            holdsElements.pop_back();
            if (block) indent(holdsElements.size());
            out += tag;
        } else {
            if (!holdsElements.empty()) holdsElements.back() = true;
            if (!out.empty()) indent(holdsElements.size());
            out += tag;
            if (tag[tag.size() - 2] != '/') holdsElements.push_back(false);
        }
    }
    return out + "\n";
}

// The forms of the saves after a change: 0 the real form's shape laid out as a save lays
// it out (examples/forms/sample.xfdl's shape), 1 the same form as XFDL 5.0 whose root
// names its version, laid out with tabs, which a save writes in the old layout of those
// versions.
const std::string &changed_form(int64_t form) {
    static const std::string laid = laid_out(shaped_form(1), false);
    static const std::string older = [] {
        std::string bytes = laid_out(shaped_form(1), true);
        const std::string from = "XFDL/6.5";
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, from.size(), "XFDL/5.0");
        const std::string root = "<XFDL ";
        const size_t at = bytes.find(root);
        if (at != std::string::npos) bytes.insert(at + root.size(), "version=\"5.0.0\" ");
        return bytes;
    }();
    return form == 1 ? older : laid;
}

// The change made before the saves: 0 an attribute set on an item (ZFLSetAttribute of an
// attribute of no namespace), 1 a literal set on a computed option (ZFLSetLiteralByRef of
// the first label's value, which drops its compute).
bool change_form(VQSObject node, int64_t change) {
    if (change == 1) return ZFLSetLiteralByRef(node, "P0.I0.value", 0, "changed") == 0;
    VQSObject item = ZFLDereference(node, "P0.I1", 0, ZFL_REFERENCE_ITEM);
    return item && ZFLSetAttribute(item, nullptr, "note", "changed") == 0;
}

// One save counted apart from the saves before it (callgrind --toggle-collect).
__attribute__((noinline)) int64_t save_after_change_once(VQSObject node) {
    TB_BENCH_COUNT_CALL();
    return memory_write(node, 0);
}

// The nth save to memory after a change, as a program that changes a form it read and
// saves it n times meets it: each iteration reads the form afresh, makes the change and
// writes n - 1 times outside the time, then times the nth write (flags 0). Arguments: n,
// the form (changed_form), the change (change_form). Counters: the bytes of the write,
// whether it came out in the old layout (its lines end in CR LF), the peak resident size
// of the process.
void BM_Save_AfterChange(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int64_t nth = state.range(0);
    VQSObject pool = form_pool(changed_form(state.range(1)));
    int64_t length = 0;
    bool oldLayout = false;
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        bool ok = node && change_form(node, state.range(2));
        for (int64_t i = 1; ok && i < nth; ++i) ok = node_write_once(node, 0) >= 0;
        if (ok && nth == 1) {
            // The layout written, asked of a copy of the change outside the time.
            VQSObject again = nullptr;
            VQSObject other = read_form_node(manager, pool, &again);
            if (other && change_form(other, state.range(2))) {
                TBWChar *written = nullptr;
                if (ZFLWriteFormToStringW(other, &written, nullptr, 0) == 0 && written)
                    oldLayout = std::u16string_view(written).find(u"\r\n") != std::u16string_view::npos;
                cp_freeW(written);
            }
            if (again) VQSObject_ReleaseRef(again);
        }
        state.ResumeTiming();
        if (ok) length = save_after_change_once(node);
        state.PauseTiming();
        if (root) VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (!ok || length < 0) {
            state.SkipWithError("the read, the change or a write failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(length);
    if (nth == 1) state.counters["old_layout"] = oldLayout ? 1 : 0;
    state.counters["peak_MB"] = peak_mb();
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The nth save to a file after a change (`ZFLWriteForm`, flags 0, a file on /tmp that
// each save replaces): as BM_Save_AfterChange, the n - 1 saves before it outside the time.
__attribute__((noinline)) int32_t save_to_file_once(VQSObject node, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(node, path.c_str(), nullptr, 0);
}

void BM_Save_AfterChange_File(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int64_t nth = state.range(0);
    VQSObject pool = form_pool(changed_form(state.range(1)));
    const std::string path = tmp_form_path("tb_bench_write_");
    long bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        bool ok = node && change_form(node, state.range(2));
        for (int64_t i = 1; ok && i < nth; ++i) ok = save_to_file_once(node, path) == 0;
        state.ResumeTiming();
        const int32_t st = ok ? save_to_file_once(node, path) : -1;
        state.PauseTiming();
        bytes = static_cast<long>(file_size(path));
        if (root) VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (st != 0) {
            state.SkipWithError("the read, the change or a save failed");
            break;
        }
    }
    ::unlink(path.c_str());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peak_MB"] = peak_mb();
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// A change before every save, as a person or a program edits a form and saves it again and
// again: each iteration reads the form afresh, then n times sets the first item's
// attribute "note" to "note<k>" (the first time it is made, each time after its value
// changes) and saves, the n - 1 rounds before the timed one outside the time. Arguments:
// n, the form (changed_form), the door of the change (0 ZFLSetAttribute on the item's form
// node, 1 Element_SetAttributeNS of no namespace on its element), where the save goes (0
// ZFLWriteFormPool to memory, 1 ZFLWriteForm to a file on /tmp that each save replaces).
// The timed save of the cycle, counted apart from the saves before it (callgrind
// --toggle-collect): to memory, or to the file.
__attribute__((noinline)) int64_t each_save_once(VQSObject node) {
    TB_BENCH_COUNT_CALL();
    return memory_write(node, 0);
}
__attribute__((noinline)) int32_t each_save_to_file_once(VQSObject node, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(node, path.c_str(), nullptr, 0);
}

bool note_changed(VQSObject item, VQSObject element, int64_t k) {
    const std::string value = "note" + std::to_string(k);
    if (element) return Element_SetAttributeNS(element, nullptr, "note", value.c_str()) == 0;
    return ZFLSetAttribute(item, nullptr, "note", value.c_str()) == 0;
}

void BM_Save_EachAfterChange(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int64_t nth = state.range(0);
    const bool byElement = state.range(2) == 1;
    const bool toFile = state.range(3) == 1;
    VQSObject pool = form_pool(changed_form(state.range(1)));
    const std::string path = tmp_form_path("tb_bench_each_");
    int64_t length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        bool ok = node;
        VQSObject item = ok ? ZFLDereference(node, "P0.I1", 0, ZFL_REFERENCE_ITEM) : nullptr;
        VQSObject element = nullptr;
        ok = item && (!byElement || (OMUtils_ConvertToNode(item, &element) == 0 && element));
        for (int64_t k = 1; ok && k < nth; ++k)
            ok = note_changed(item, element, k) &&
                 (toFile ? ZFLWriteForm(node, path.c_str(), nullptr, 0) == 0 : node_write_once(node, 0) >= 0);
        ok = ok && note_changed(item, element, nth);
        state.ResumeTiming();
        if (ok) length = toFile ? (each_save_to_file_once(node, path) == 0 ? 0 : -1) : each_save_once(node);
        else length = -1;
        state.PauseTiming();
        if (toFile && length == 0) length = file_size(path);
        if (element) VQSObject_ReleaseRef(element);
        if (root) VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (length < 0) {
            state.SkipWithError("the read, a change or a save failed");
            break;
        }
    }
    ::unlink(path.c_str());
    state.counters["bytes"] = static_cast<double>(length);
    state.counters["peak_MB"] = peak_mb();
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// Saves on many threads, as a server saves the forms its requests read: an iteration is 3
// rounds of T new threads, each thread reading the laid-out form (changed_form(0)) from a
// pool of its own 3 times and saving each read 20 times to memory (ZFLWriteFormPool, flags
// 0). The process's CPU time and the wall time are reported. Each thread's work is one call
// of thread_saves_once, counted here (callgrind --toggle-collect collects in each thread
// that enters it; with TB_BENCH_CALLS set the count is printed as the other counts are).
std::atomic<long> g_threadSaves{0};
struct ThreadSavesCount {
    ~ThreadSavesCount() {
        if (const long n = g_threadSaves.load(); n && std::getenv("TB_BENCH_CALLS"))
            std::fprintf(stderr, "calls thread_saves_once %ld\n", n);
    }
} g_threadSavesCount;

__attribute__((noinline)) bool thread_saves_once(VQSObject manager, const std::string &bytes) {
    g_threadSaves.fetch_add(1, std::memory_order_relaxed);
    VQSObject pool = form_pool(bytes);
    bool ok = pool != nullptr;
    for (int read = 0; ok && read < 3; ++read) {
        VQSObject root = nullptr;
        VQSObject node = read_form_node(manager, pool, &root);
        ok = node != nullptr;
        for (int save = 0; ok && save < 20; ++save) ok = memory_write(node, 0) > 0;
        if (root) VQSObject_ReleaseRef(root);
    }
    if (pool) DPClose(&pool);
    return ok;
}

void BM_Save_Threads(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int threads = static_cast<int>(state.range(0));
    const std::string &bytes = changed_form(0);
    for (auto _ : state) {
        std::atomic<int> failed{0};
        for (int round = 0; round < 3; ++round) {
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t)
                running.emplace_back([&] {
                    if (!thread_saves_once(manager, bytes)) failed.fetch_add(1);
                });
            for (std::thread &t : running) t.join();
        }
        if (failed.load() != 0) {
            state.SkipWithError("a read or a save failed");
            break;
        }
    }
    VQSObject_ReleaseRef(manager);
}

// A pool of threads that each wrote a form once, then wait: the process's resident memory
// (after malloc_trim(0)) while they are idle and after they all ended. An iteration starts
// T threads; each reads form 0 (the real form's shape of 1,000 items, laid out) or form 1
// (the same shape of about 7.6 MB) from a pool of its own, writes it once to memory
// (ZFLWriteFormPool, flags 0), lets it go and waits. Counters: idle_MB and ended_MB.
const std::string &pool_form(int64_t form) {
    static const std::string small = laid_out(benchforms::real_form({1000}), false);
    static const std::string large = [] {
        const int items = static_cast<int>(1000 * (7.6e6 / static_cast<double>(small.size())));
        return laid_out(benchforms::real_form({items}), false);
    }();
    return form == 1 ? large : small;
}

double resident_mb() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_Pool_Resident(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int threads = static_cast<int>(state.range(0));
    const std::string &bytes = pool_form(state.range(1));
    double idle = 0, ended = 0;
    for (auto _ : state) {
        std::atomic<int> failed{0}, wrote{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&] {
                VQSObject pool = form_pool(bytes);
                VQSObject root = nullptr;
                VQSObject node = pool ? read_form_node(manager, pool, &root) : nullptr;
                if (!node || memory_write(node, 0) <= 0) failed.fetch_add(1);
                if (root) VQSObject_ReleaseRef(root);
                if (pool) DPClose(&pool);
                wrote.fetch_add(1);
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        while (wrote.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        malloc_trim(0);
        idle = resident_mb();
        go = true;
        for (std::thread &t : running) t.join();
        malloc_trim(0);
        ended = resident_mb();
        if (failed.load() != 0) {
            state.SkipWithError("a read or a write failed");
            break;
        }
    }
    state.counters["idle_MB"] = idle;
    state.counters["ended_MB"] = ended;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    VQSObject_ReleaseRef(manager);
}

// A pool of threads that each wrote a form once to a string, then wait: as BM_Pool_Resident,
// each of T threads reads the real form's shape laid out, of about 3.7 MB of written text,
// from a pool of its own, calls ZFLWriteFormToString once (flags 0), frees the string with
// cp_freeA, lets the form go and waits. Counters: idle_MB, ended_MB and the string's length.
const std::string &string_pool_form() {
    static const std::string bytes = [] {
        const std::string &small = pool_form(0);
        const int items = static_cast<int>(1000 * (3.7e6 / static_cast<double>(small.size())));
        return laid_out(benchforms::real_form({items}), false);
    }();
    return bytes;
}

void BM_Pool_StringResident(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    const int threads = static_cast<int>(state.range(0));
    const std::string &bytes = string_pool_form();
    double idle = 0, ended = 0;
    std::atomic<size_t> written{0};
    for (auto _ : state) {
        std::atomic<int> failed{0}, wrote{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&] {
                VQSObject pool = form_pool(bytes);
                VQSObject root = nullptr;
                VQSObject node = pool ? read_form_node(manager, pool, &root) : nullptr;
                char *text = nullptr;
                if (!node || ZFLWriteFormToString(node, &text, nullptr, 0) != 0 || !text) failed.fetch_add(1);
                else written.store(std::strlen(text));
                cp_freeA(text);
                if (root) VQSObject_ReleaseRef(root);
                if (pool) DPClose(&pool);
                wrote.fetch_add(1);
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        while (wrote.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        malloc_trim(0);
        idle = resident_mb();
        go = true;
        for (std::thread &t : running) t.join();
        malloc_trim(0);
        ended = resident_mb();
        if (failed.load() != 0) {
            state.SkipWithError("a read or a write failed");
            break;
        }
    }
    state.counters["idle_MB"] = idle;
    state.counters["ended_MB"] = ended;
    state.counters["text_bytes"] = static_cast<double>(written.load());
    VQSObject_ReleaseRef(manager);
}

// The read of a form of a shape into form nodes (read flags 0x2, as above): the read's
// every check of the form, its names' among them.
__attribute__((noinline)) bool form_read_once(VQSObject manager, VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = read_root(manager, pool);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

void BM_Read_Shaped(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_write");
    if (!manager) return;
    VQSObject pool = form_pool(shaped_form(state.range(0)));
    for (auto _ : state)
        if (!form_read_once(manager, pool)) {
            state.SkipWithError("the read failed");
            break;
        }
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Write_Nth)->ArgsProduct({{1, 10}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Shaped)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_AfterChange)
    ->ArgsProduct({{1, 10}, {0, 1}, {0, 1}})
    ->ArgNames({"nth", "form", "change"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_EachAfterChange)
    ->ArgsProduct({{1, 2, 10}, {0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"nth", "form", "door", "to"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool_Resident)
    ->ArgsProduct({{1, 8, 16, 32}, {0, 1}})
    ->ArgNames({"threads", "form"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool_StringResident)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Threads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_AfterChange_File)
    ->ArgsProduct({{1, 10}, {0, 1}, {0}})
    ->ArgNames({"nth", "form", "change"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_BareXerces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_FormNodes)->Arg(0)->Arg(0x80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_OlderForm)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Write_FormNodes/0 / BM_Write_BareXerces", "BM_Write_FormNodes/0", "BM_Write_BareXerces");
    benchmark::Shutdown();
    return 0;
}
