// The canonical writer on a generated form of about 1 MB against libxml2's canonical
// XML (xmlC14NDocSaveTo, W3C Canonical XML 1.0 with comments) on the same bytes; both
// documents are parsed before the runs, and both writers deliver their bytes to a
// callback that appends them to a string. Prints the ratios of the writer's time to
// libxml2's after the runs.
#include <benchmark/benchmark.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "c14n/xfdl6_writer.h"
#include "form_generator.h"
#include "tamberly/xfdl_namespace.h"

namespace {

namespace c14n = tb::xdom::c14n;

// About 1 MB: the generator writes some 220 bytes per item.
constexpr int kItems = 4800;

const std::string &form() {
    static const std::string bytes = xdomtest::generate_form(kItems);
    return bytes;
}

struct Documents {
    xercesc::XercesDOMParser *parser = nullptr;
    xercesc::DOMDocument *xerces = nullptr;
    xmlDocPtr libxml = nullptr;
};

Documents &documents() {
    static Documents d = [] {
        Documents r;
        xercesc::XMLPlatformUtils::Initialize();
        r.parser = new xercesc::XercesDOMParser;
        r.parser->setDoNamespaces(true);
        const std::string &bytes = form();
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
        r.parser->parse(source);
        r.xerces = r.parser->getDocument();
        r.libxml = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "form.xml", nullptr, 0);
        return r;
    }();
    return d;
}

bool append(void *context, const uint8_t *bytes, size_t length) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

int libxml_append(void *context, const char *bytes, int length) {
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

void run_writer(benchmark::State &state, const std::u16string &uri) {
    Documents &d = documents();
    std::string out;
    out.reserve(form().size() * 2);
    for (auto _ : state) {
        out.clear();
        if (c14n::write_xfdl6_to(c14n::Xfdl6Variant::k62, d.xerces, uri.c_str(), 0, {}, &append, &out) != 0) {
            state.SkipWithError("the writer failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form().size()));
    state.counters["output"] = static_cast<double>(out.size());
}

void BM_Xfdl62Writer(benchmark::State &state) {
    run_writer(state, u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/6.2");
}
BENCHMARK(BM_Xfdl62Writer)->Unit(benchmark::kMillisecond);

void BM_Xfdl62WriterW3C(benchmark::State &state) { run_writer(state, c14n::kW3CC14NWithComments); }
BENCHMARK(BM_Xfdl62WriterW3C)->Unit(benchmark::kMillisecond);

void BM_Libxml2C14N(benchmark::State &state) {
    Documents &d = documents();
    std::string out;
    out.reserve(form().size() * 2);
    for (auto _ : state) {
        out.clear();
        xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&libxml_append, nullptr, &out, nullptr);
        int written = xmlC14NDocSaveTo(d.libxml, nullptr, XML_C14N_1_0, nullptr, 1, buffer);
        xmlOutputBufferClose(buffer);
        if (written < 0) {
            state.SkipWithError("libxml2 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form().size()));
    state.counters["output"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Libxml2C14N)->Unit(benchmark::kMillisecond);

// Whether the writer under the W3C identifier gives libxml2's bytes for the form.
bool same_bytes() {
    Documents &d = documents();
    std::string ours, theirs;
    c14n::write_xfdl6_to(c14n::Xfdl6Variant::k62, d.xerces, c14n::kW3CC14NWithComments, 0, {}, &append, &ours);
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&libxml_append, nullptr, &theirs, nullptr);
    xmlC14NDocSaveTo(d.libxml, nullptr, XML_C14N_1_0, nullptr, 1, buffer);
    xmlOutputBufferClose(buffer);
    return !ours.empty() && ours == theirs;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("form: %zu bytes; W3C bytes equal libxml2's: %s\n", form().size(), same_bytes() ? "yes" : "NO");
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("6.2 writer (XFDL URI) / libxml2", "BM_Xfdl62Writer", "BM_Libxml2C14N");
    reporter.print_ratio("6.2 writer (W3C identifier) / libxml2", "BM_Xfdl62WriterW3C", "BM_Libxml2C14N");
    benchmark::Shutdown();
    return 0;
}
