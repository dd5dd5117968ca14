// Saves and submissions of a form whose fields are each bound to a node of a data instance:
// every write marks what it would transmit, and the data model's marking carries each
// field's mark to its node. The form: n fields on pages of 100, field k bound to the
// instance's element <f k>, a submit button whose filter omits every tenth field, and a
// submission of the instance as XML data (`id=send`), or of the form itself.
//
// BM_Bound_Save/<n>: the form read afresh outside the time (`ZFLReadForm` of its file),
// then its first save (`ZFLWriteForm`, flags 0) to a file. BM_Bound_Submit/<n>/<xml>: the
// same read, then what the button submits written to a file (`ZFLWriteDocument` with the
// button, flags 0x2, as the viewer writes it), as XML data (xml 1) or as the form (0).
// `--toggle-collect='*bound_save_once*'` (`*bound_submit_once*`) with TB_BENCH_CALLS=1
// counts the timed call alone; the tree before the reads of many bindings reads 10,000
// fields in about a minute, which callgrind's instrumentation makes hours: with
// `--instr-atstart=no` the read runs uninstrumented, as the timed call alone is
// instrumented (the requests cost nothing outside valgrind). Run with TAMBERLY_INI and LD_LIBRARY_PATH naming another
// tree's staged installation, each times that tree. The 100,000-field rows with
// TB_BENCH_LARGE=1.
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "XFDL.h"
#include "form_file.h"
#include "forms_form.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

namespace {

using benchsupport::manager_or_skip;

constexpr int kPerPage = 100;

// The bound form of n fields; `xml`: the button submits the instance as XML data.
std::string bound_form(int fields, bool xml) {
    std::string instance = "<data xmlns=\"\">", binds, omitted, pages;
    for (int k = 0; k < fields; ++k) {
        const std::string n = std::to_string(k), page = "P" + std::to_string(k / kPerPage);
        instance += "<f" + n + ">value " + n + "</f" + n + ">";
        binds += "<bind><instanceid>data</instanceid><ref>[0][null:f" + n + "]</ref><boundoption>" + page + ".F" + n +
                 ".value</boundoption></bind>\n";
        if (k % 10 == 9) omitted += "<ref>" + page + ".F" + n + "</ref>";
    }
    instance += "</data>";
    for (int k = 0; k < fields; k += kPerPage) {
        pages += "<page sid=\"P" + std::to_string(k / kPerPage) + "\"><global sid=\"global\"/>\n";
        for (int i = k; i < fields && i < k + kPerPage; ++i)
            pages += "<field sid=\"F" + std::to_string(i) + "\"><value>value " + std::to_string(i) + "</value></field>\n";
        if (k == 0)
            pages += std::string("<button sid=\"SEND\"><value>Send</value><type>submit</type>") +
                     (xml ? "<transmitformat>application/xml; id=send</transmitformat>" : "") +
                     "<url><ae>http://localhost/send</ae></url><transmititemrefs><filter>omit</filter>" + omitted +
                     "</transmititemrefs></button>\n";
        pages += "</page>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" "
           "version=\"6.5\">\n<globalpage sid=\"global\"><global sid=\"global\"><bindmodel>\n<instances><instance "
           "id=\"data\">" +
           instance + "</instance></instances>\n<bindings>\n" + binds +
           "</bindings>\n<submissions><submission id=\"send\" action=\"http://localhost/send\" "
           "mediatype=\"application/xml\"><instanceid>data</instanceid></submission></submissions>\n"
           "</bindmodel></global></globalpage>\n" +
           pages + "</XFDL>\n";
}

__attribute__((noinline)) int32_t bound_save_once(VQSObject form, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(form, path.c_str(), nullptr, 0);
}

__attribute__((noinline)) int32_t bound_submit_once(VQSObject form, VQSObject button, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    char *type = nullptr;
    const int32_t st = ZFLWriteDocument(form, path.c_str(), button, 0x2, nullptr, &type);
    cp_freeA(type);
    return st;
}

// Runs one side: each iteration reads the form outside the time, then times `timed`.
template <class Timed> void run_bound(benchmark::State &state, bool xml, Timed timed) {
    VQSObject manager = manager_or_skip(state, "tb_bench_bound");
    if (!manager) return;
    formsbench::FormFile file(bound_form(static_cast<int>(state.range(0)), xml));
    if (!file.ok()) {
        state.SkipWithError("the form's file could not be written");
        VQSObject_ReleaseRef(manager);
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(file.out().c_str());
        VQSObject form = ZFLReadForm(file.in().c_str(), 0);
        VQSObject button = form ? ZFLDereference(form, "P0.SEND", 0, 0x20000) : nullptr;
        state.ResumeTiming();
        CALLGRIND_START_INSTRUMENTATION;
        const int32_t st = button ? timed(form, button, file.out()) : -1;
        CALLGRIND_STOP_INSTRUMENTATION;
        state.PauseTiming();
        if (form) ZFLDestroy(form);
        state.ResumeTiming();
        if (st != 0) {
            state.SkipWithError("the read or the write failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(file.written());
    VQSObject_ReleaseRef(manager);
}

void BM_Bound_Save(benchmark::State &state) {
    run_bound(state, false, [](VQSObject form, VQSObject, const std::string &path) {
        return bound_save_once(form, path);
    });
}

void BM_Bound_Submit(benchmark::State &state) {
    run_bound(state, state.range(1) != 0, [](VQSObject form, VQSObject button, const std::string &path) {
        return bound_submit_once(form, button, path);
    });
}

void sizes(benchmark::internal::Benchmark *b, bool submit) {
    const bool large = std::getenv("TB_BENCH_LARGE") != nullptr;
    for (int n : {1000, 10000, 100000}) {
        if (n == 100000 && !large) continue;
        if (submit) b->Args({n, 0})->Args({n, 1});
        else b->Arg(n);
    }
}

BENCHMARK(BM_Bound_Save)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, false); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bound_Submit)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, true); })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
