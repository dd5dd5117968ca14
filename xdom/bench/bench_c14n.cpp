// The canonical writer on a generated form (XFDL 6.5) of about 1 MB that the system READ (the object
// model manager's read of an XFDL form, so the document carries what the read sets up,
// the flags words of its nodes among it), against libxml2's canonical XML
// (xmlC14NDocSaveTo, W3C Canonical XML 1.0 with comments) of a document libxml2 parsed
// from the same bytes. Both documents are made before the runs; the system's side writes
// the document through the 6.2 canonicalizer (Canonicalizer_WriteDOMW) into a memory
// pool, libxml2's side into a string through its output callback. Prints the ratios
// (CPU time) of the writer to libxml2 after the runs.
#include <benchmark/benchmark.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <cstdio>
#include <string>

#include "Canonicalizer.h"
#include "Node.h"
#include "bench_support.h"
#include "form_generator.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

namespace {

// About 1 MB: the generator writes some 220 bytes per item.
constexpr int kItems = 4800;
constexpr const char16_t *kW3CWithComments = u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
constexpr const char16_t *kXfdl62 = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/6.2";

// The generated form as the system started for 6.5 reads it.
const std::string &form() {
    static const std::string bytes = benchsupport::readable_form(xdomtest::generate_form(kItems));
    return bytes;
}

struct Documents {
    VQSObject root = nullptr, document = nullptr, canonicalizer = nullptr;
    xmlDocPtr libxml = nullptr;
};

Documents &documents() {
    static Documents d = [] {
        Documents r;
        VQSObject manager = benchsupport::object_model_manager("tb_bench_c14n");
        if (manager) {
            VQSObject pool = benchsupport::form_pool(form());
            // Read flags 0: the form is read as a program reads it.
            r.root = pool ? benchsupport::read_root(manager, pool, 0) : nullptr;
            if (pool) DPClose(&pool);
            VQSObject_ReleaseRef(manager);
        }
        if (r.root) Node_GetOwnerDocument(r.root, &r.document);
        r.canonicalizer = VQSObject_AllocateObjectW(u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer", 0x01000300u, -1, 0);
        const std::string &bytes = form();
        r.libxml = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "form.xml", nullptr, 0);
        return r;
    }();
    return d;
}

// The canonical bytes of the read form under the URI into a new memory pool; their
// length, or -1 when the writer failed. `out` (if given) receives the bytes.
__attribute__((noinline)) int64_t writer_once(const char16_t *uri, std::string *out) {
    TB_BENCH_COUNT_CALL();
    Documents &d = documents();
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    int64_t length = -1;
    if (pool && Canonicalizer_WriteDOMW(d.canonicalizer, d.document, pool, uri, nullptr, 0, nullptr) == 0)
        length = DPTell(pool);
    if (pool) DPClose(&pool);
    if (out && length > 0) out->assign(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    return length;
}

int libxml_append(void *context, const char *bytes, int length) {
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

__attribute__((noinline)) int64_t libxml_once(std::string *out) {
    TB_BENCH_COUNT_CALL();
    out->clear();
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&libxml_append, nullptr, out, nullptr);
    int written = xmlC14NDocSaveTo(documents().libxml, nullptr, XML_C14N_1_0, nullptr, 1, buffer);
    xmlOutputBufferClose(buffer);
    return written < 0 ? -1 : static_cast<int64_t>(out->size());
}

void run_writer(benchmark::State &state, const char16_t *uri) {
    Documents &d = documents();
    if (!d.document || !d.canonicalizer) {
        state.SkipWithError("the system did not start or the read failed");
        return;
    }
    int64_t length = 0;
    for (auto _ : state) {
        length = writer_once(uri, nullptr);
        if (length < 0) {
            state.SkipWithError("the writer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form().size()));
    state.counters["output"] = static_cast<double>(length);
}

void BM_Xfdl62Writer(benchmark::State &state) { run_writer(state, kXfdl62); }
BENCHMARK(BM_Xfdl62Writer)->Unit(benchmark::kMillisecond);

void BM_Xfdl62WriterW3C(benchmark::State &state) { run_writer(state, kW3CWithComments); }
BENCHMARK(BM_Xfdl62WriterW3C)->Unit(benchmark::kMillisecond);

void BM_Libxml2C14N(benchmark::State &state) {
    std::string out;
    out.reserve(form().size() * 2);
    int64_t length = 0;
    for (auto _ : state) {
        length = libxml_once(&out);
        if (length < 0) {
            state.SkipWithError("libxml2 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form().size()));
    state.counters["output"] = static_cast<double>(length);
}
BENCHMARK(BM_Libxml2C14N)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string ours, theirs;
    writer_once(kW3CWithComments, &ours);
    libxml_once(&theirs);
    // The read form is not the parsed bytes (the read sets its document up), so equal
    // bytes are not expected; the sizes show how far the two outputs are apart.
    std::printf("form: %zu bytes; W3C canonical bytes of the read form: %zu, of libxml2: %zu (%s)\n", form().size(),
                ours.size(), theirs.size(), ours == theirs ? "equal" : "different");
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("6.2 writer (XFDL URI) / libxml2", "BM_Xfdl62Writer", "BM_Libxml2C14N");
    reporter.print_ratio("6.2 writer (W3C identifier) / libxml2", "BM_Xfdl62WriterW3C", "BM_Libxml2C14N");
    benchmark::Shutdown();
    return 0;
}
