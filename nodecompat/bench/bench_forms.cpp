// A form of 100 pages of 100 fields (10,000 items): read into form nodes with every item's
// value read, against a bare Xerces-C DOMLSParser parse and walk of the same bytes; and
// written back to memory with ZFLWriteFormPool, against a bare DOMLSSerializer. The
// ratios (form nodes over bare Xerces-C) are printed after the runs.
#include <benchmark/benchmark.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_support.h"

namespace {

using benchsupport::form_pool;
using benchsupport::object_model_manager;
using benchsupport::RatioReporter;

// Pages times fields gives the 10,000 items that carry a value; the global items in the form have
// no child element, so both walks pass over them.
constexpr int kPages = 100;
constexpr int kFieldsPerPage = 100;

// The text is built on the first call and kept in a function static, so the reads and writes, bare
// and through form nodes, work from identical bytes. The reference stays good for the rest of the
// program, which bare_parse relies on.
const std::string &form() {
    static const std::string bytes = [] {
        std::string f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">\n"
                        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
        for (int p = 0; p < kPages; ++p) {
            f += "<page sid=\"P" + std::to_string(p) + "\"><global sid=\"global\"/>\n";
            // Field 7 holds "value 7 &amp; more", which parses to the 14 characters "value 7 &
            // more". The escaped ampersand makes a parser resolve a reference and a serializer
            // escape the character again.
            for (int i = 0; i < kFieldsPerPage; ++i)
                f += "<field sid=\"F" + std::to_string(i) + "\"><value>value " + std::to_string(i) +
                     " &amp; more</value></field>\n";
            f += "</page>\n";
        }
        return f + "</XFDL>\n";
    }();
    return bytes;
}

// ---- bare Xerces-C ----

struct Xerces {
    // Xerces-C counts its Initialize calls, so this pair can nest with another user of the library
    // in the same process.
    Xerces() { xercesc::XMLPlatformUtils::Initialize(); }
    ~Xerces() { xercesc::XMLPlatformUtils::Terminate(); }
};

// Parses the shared form bytes and hands the document to the caller, who must release it.
xercesc::DOMDocument *bare_parse(xercesc::DOMLSParser *parser) {
    const std::string &bytes = form();
    // The source reads the bytes in place without copying them; they outlive the parse because
    // form() keeps them in a static.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
    // The false keeps the wrapper from adopting the source, which lives on the stack and must not
    // be deleted through it.
    xercesc::Wrapper4InputSource input(&source, false);
    return parser->parse(&input);
}

// Xerces-C must already be initialised when this runs; the caller releases the parser.
xercesc::DOMLSParser *bare_parser() {
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    // With this parameter the parser gives up ownership of each document it returns. Without it,
    // the document release in the benchmarks would free a tree the parser still counts as its own.
    parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
    return parser;
}

// Every item's value: the text of the first child element of each item.
size_t bare_walk(xercesc::DOMDocument *document) {
    size_t total = 0;
    for (auto *page = document->getDocumentElement()->getFirstElementChild(); page;
         page = page->getNextElementSibling())
        for (auto *item = page->getFirstElementChild(); item; item = item->getNextElementSibling())
            if (auto *value = item->getFirstElementChild()) total += xercesc::XMLString::stringLen(value->getTextContent());
    // For the form above, a page gives 10 values of 14 characters and 90 of 15, that is 1,490, so
    // the whole walk gives 149,000.
    return total;
}

void BM_Read_BareXerces(benchmark::State &state) {
    // Declared before the parser is made, so that Terminate runs at the end of the function, after
    // the parser has been released.
    Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    for (auto _ : state) {
        xercesc::DOMDocument *document = bare_parse(parser);
        benchmark::DoNotOptimize(bare_walk(document));
        // Freeing the tree is inside the timed loop, as the release of the root is in
        // BM_Read_FormNodes, so both sides of the ratio include it.
        document->release();
    }
    parser->release();
}

// Parses once before the loop and times serialization alone; the serializer is reused, while the
// target and output are made afresh in each pass.
void BM_Write_BareXerces(benchmark::State &state) {
    Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    xercesc::DOMDocument *document = bare_parse(parser);
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSSerializer *serializer = impl->createLSSerializer();
    for (auto _ : state) {
        // A new target starts empty, so each pass pays for growing its buffer and getLen counts
        // one document only.
        xercesc::MemBufFormatTarget target;
        xercesc::DOMLSOutput *output = impl->createLSOutput();
        output->setByteStream(&target);
        output->setEncoding(u"UTF-8");
        serializer->write(document, output);
        benchmark::DoNotOptimize(target.getLen());
        output->release();
    }
    serializer->release();
    document->release();
    parser->release();
}

// ---- the system's form nodes ----

// The root element of the form read from the pool (a reference the caller releases).
// Read flag 0x2: the compute engine is not part of what is measured.
VQSObject read_root(VQSObject manager, VQSObject pool) { return benchsupport::read_root(manager, pool, 0x2); }

// Every item's value through the form nodes: pages, items, the first option's literal.
size_t node_walk(VQSObject formNode) {
    size_t total = 0;
    for (VQSObject page = ZFLGetChildren(formNode); page; page = ZFLGetNext(page))
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item))
            if (VQSObject value = ZFLGetChildren(item)) {
                TBWChar *literal = nullptr;
                // Lengths are counted in UTF-16 units, as in bare_walk. A literal that cannot be
                // read adds nothing instead of stopping the walk.
                if (ZFLGetLiteralW(value, &literal) == 0 && literal) total += std::char_traits<char16_t>::length(literal);
            }
    return total;
}

// The manager and the pool are set up once; each timed pass reads the whole form again from that
// same pool, converts the root to a form node, walks it and releases the root.
void BM_Read_FormNodes(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_forms");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(form());
    for (auto _ : state) {
        VQSObject root = read_root(manager, pool);
        VQSObject node = nullptr;
        if (!root || OMUtils_ConvertToFormNodeP(root, &node) != 0 || !node) {
            state.SkipWithError("the read failed");
            // The root may have been read and only the conversion have failed, so it is released
            // here before leaving. The break, unlike a return, still reaches the closing of the
            // pool and manager below.
            if (root) VQSObject_ReleaseRef(root);
            break;
        }
        const size_t total = node_walk(node);
        // A tree without values counts as a failure, so that an empty read is not reported as a
        // very fast one.
        if (total == 0) {
            state.SkipWithError("the form nodes gave no values");
            VQSObject_ReleaseRef(root);
            break;
        }
        benchmark::DoNotOptimize(total);
        VQSObject_ReleaseRef(root);
    }
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// Reads the form once outside the timing, then writes the same node to a new memory pool in every
// pass, with the write flags taken from the benchmark's argument.
void BM_Write_FormNodes(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_forms");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(form());
    VQSObject root = read_root(manager, pool);
    VQSObject node = nullptr;
    if (!root || OMUtils_ConvertToFormNodeP(root, &node) != 0 || !node) {
        state.SkipWithError("the read failed");
    } else {
        for (auto _ : state) {
            void *buffer = nullptr;
            VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
            // Write flags: 0, or 0x80 to leave out the transmit marking that precedes a write.
            const int16_t st = out ? ZFLWriteFormPool(node, out, nullptr, static_cast<uint32_t>(state.range(0))) : -1;
            // The pool was given the address of buffer, so it is closed before the buffer is
            // freed.
            if (out) DPClose(&out);
            zt_free(buffer);
            // Checked after the clean-up, so a failed write leaves neither pool nor buffer behind.
            // The status is also -1 when the output pool could not be opened.
            if (st != 0) {
                state.SkipWithError("the write failed");
                break;
            }
        }
    }
    if (root) VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Read_BareXerces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_FormNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_BareXerces)->Unit(benchmark::kMillisecond);
// Each argument becomes part of the run's name: 0 gives "BM_Write_FormNodes/0" and 0x80 gives
// "BM_Write_FormNodes/128".
BENCHMARK(BM_Write_FormNodes)->Arg(0)->Arg(0x80)->Unit(benchmark::kMillisecond);

// Written out by hand because the ratios need a reporter of their own, which sees the runs first
// and is then asked for pairs by name.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char *ours, const char *bare) {
        reporter.print_ratio(std::string(ours) + " / " + bare, ours, bare);
    };
    ratio("BM_Read_FormNodes", "BM_Read_BareXerces");
    // The names must match the registered ones exactly, argument included. The run with 0x80 is
    // measured but has no ratio.
    ratio("BM_Write_FormNodes/0", "BM_Write_BareXerces");
    benchmark::Shutdown();
    return 0;
}
