// Peak memory of reading a form: a form of <items> fields (100 to a page) read once, by a
// bare Xerces-C DOMLSParser or by ObjectModelManager_ReadDOMForm, in a process of its own.
// Prints the rise of the peak resident set (VmHWM) over the read, in all and per item. The
// reads are functions of their own (read_bare, read_model), so that a profiler can count
// the read alone (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*read_model*').
//
//   formmodel_read_memory <items> [bare|model] [read flags, default 0x2]
//   formmodel_read_memory @<form file>:<items> ...   (a form of one's own, e.g. with computes)
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.h"

namespace {

// The peak resident set of the process so far, in kB.
long peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string form(long items) {
    std::string f = "<?xml version='1.0'?><XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<globalpage sid='global'><global sid='global'/></globalpage>";
    for (long p = 0; p * 100 < items; ++p) {
        f += "<page sid='P" + std::to_string(p) + "'><global sid='global'/>";
        for (long i = 0; i < 100 && p * 100 + i < items; ++i)
            f += "<field sid='F" + std::to_string(i) + "'><value>v" + std::to_string(i) + "</value></field>";
        f += "</page>";
    }
    return f + "</XFDL>";
}

__attribute__((noinline)) xercesc::DOMDocument *read_bare(xercesc::DOMLSParser *parser, xercesc::DOMLSInput *input) {
    return parser->parse(input);
}

__attribute__((noinline)) VQSObject read_model(VQSObject manager, VQSObject pool, uint32_t flags) {
    return benchsupport::read_root(manager, pool, flags);
}

} // namespace

int main(int argc, char **argv) {
    const char *what = argc > 1 ? argv[1] : "10000";
    std::string file;
    if (what[0] == '@') {
        const char *colon = std::strrchr(what, ':');
        if (!colon) return 2;
        file.assign(what + 1, colon);
        what = colon + 1;
    }
    const long items = std::strtol(what, nullptr, 10);
    const bool bare = argc > 2 && std::strcmp(argv[2], "bare") == 0;
    const uint32_t flags = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 0x2u;
    if (items <= 0) return 2;
    std::string bytes;
    if (file.empty()) {
        bytes = form(items);
    } else {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.empty()) return 2;
    }
    long before = 0, after = 0;
    if (bare) {
        xercesc::XMLPlatformUtils::Initialize();
        xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
        xercesc::Wrapper4InputSource input(&source, false);
        before = peak_kb();
        xercesc::DOMDocument *document = read_bare(parser, &input);
        after = peak_kb();
        if (!document) return 1;
        document->release();
        parser->release();
    } else {
        VQSObject manager = benchsupport::object_model_manager("tb_read_memory");
        if (!manager) return 1;
        VQSObject pool = benchsupport::form_pool(bytes);
        before = peak_kb();
        VQSObject root = read_model(manager, pool, flags);
        after = peak_kb();
        if (!root) return 1;
        VQSObject_ReleaseRef(root);
        DPClose(&pool);
        VQSObject_ReleaseRef(manager);
    }
    std::printf("%s items=%ld flags=0x%x peak rise %ld kB, %.2f kB/item\n", bare ? "bare" : "model", items, flags,
                after - before, static_cast<double>(after - before) / static_cast<double>(items));
    return 0;
}
