// The form of the form-node benchmarks (100 pages of 100 fields, 10,000 items) and the
// pieces all of them use: a bare Xerces-C parser of its bytes, the read through the system,
// the walk over every value and the serializer's write.
#pragma once

#include <cstdlib>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench_support.h"
#include "OMUtils.h"
#include "formNodeP.h"
#include "generated_form.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

namespace formsbench {

constexpr int kPages = 100;
constexpr int kFieldsPerPage = 100;

// The number of pages: kPages, or TB_BENCH_PAGES when it is set (10 pages: 1,000 items;
// 1,000 pages: 100,000 items), for the writes' pairs at the three sizes.
inline int pages() {
    const char *given = std::getenv("TB_BENCH_PAGES");
    const int n = given ? std::atoi(given) : 0;
    return n > 0 ? n : kPages;
}

inline const std::string &form() {
    static const std::string bytes = benchforms::generated_form({pages(), kFieldsPerPage, {"field"}, 0});
    return bytes;
}

struct Xerces {
    Xerces() { xercesc::XMLPlatformUtils::Initialize(); }
    ~Xerces() { xercesc::XMLPlatformUtils::Terminate(); }
};

inline xercesc::DOMLSParser *bare_parser() {
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
    return parser;
}

inline xercesc::DOMDocument *bare_parse(xercesc::DOMLSParser *parser) {
    const std::string &bytes = form();
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
    xercesc::Wrapper4InputSource input(&source, false);
    return parser->parse(&input);
}

// The root element of the form read from the pool (a reference the caller releases).
// Read flag 0x2: the compute engine is not part of what is measured.
inline VQSObject read_root(VQSObject manager, VQSObject pool) { return benchsupport::read_root(manager, pool, 0x2); }

// The form node of the form read from the pool, or null when the read or the conversion
// failed; *root is the root element read (a reference the caller releases, or null).
inline VQSObject read_form_node(VQSObject manager, VQSObject pool, VQSObject *root) {
    *root = read_root(manager, pool);
    VQSObject node = nullptr;
    return *root && OMUtils_ConvertToFormNodeP(*root, &node) == 0 ? node : nullptr;
}

// One write of the form node into a new memory pool (ZFLWriteFormPool with the flags): its
// length, or -1 when the write failed. A timed write calls it from a function of its own,
// so that callgrind counts each apart (--toggle-collect).
inline int64_t memory_write(VQSObject node, uint32_t flags) {
    void *buffer = nullptr;
    VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
    const int16_t st = out ? ZFLWriteFormPool(node, out, nullptr, flags) : -1;
    const int64_t length = out ? DPTell(out) : -1;
    if (out) DPClose(&out);
    zt_free(buffer);
    return st == 0 ? length : -1;
}

// A path on /tmp for the files a benchmark writes: the stem, the process's id, ".xfdl".
inline std::string tmp_form_path(const char *stem) {
    return "/tmp/" + std::string(stem) + std::to_string(::getpid()) + ".xfdl";
}

// The size of the file at the path, or -1 when there is none.
inline int64_t file_size(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The process's peak resident size so far, in MB (the counter "peak_MB").
inline double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The total length of the items' values in a bare document: of each item, the text of its
// first child element named "value".
inline size_t value_text_total(xercesc::DOMDocument *document) {
    size_t total = 0;
    for (auto *page = document->getDocumentElement()->getFirstElementChild(); page;
         page = page->getNextElementSibling())
        for (auto *item = page->getFirstElementChild(); item; item = item->getNextElementSibling())
            for (auto *option = item->getFirstElementChild(); option; option = option->getNextElementSibling())
                if (xercesc::XMLString::equals(option->getLocalName(), u"value")) {
                    total += xercesc::XMLString::stringLen(option->getTextContent());
                    break;
                }
    return total;
}

// Every item's value through the form nodes: pages, items, the option whose identifier is
// "value", its literal.
inline size_t node_walk(VQSObject formNode) {
    size_t total = 0;
    for (VQSObject page = ZFLGetChildren(formNode); page; page = ZFLGetNext(page))
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item))
            for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
                TBWChar *identifier = nullptr;
                if (ZFLGetIdentifierW(option, &identifier) != 0) continue;
                const bool value = identifier && std::char_traits<char16_t>::compare(identifier, u"value", 6) == 0;
                cp_freeW(identifier);
                if (!value) continue;
                TBWChar *literal = nullptr; // kept by the node
                if (ZFLGetLiteralW(option, &literal) == 0 && literal) total += std::char_traits<char16_t>::length(literal);
                break;
            }
    return total;
}

// The serializer's write of the document into memory, as UTF-8: the bytes written.
inline size_t serialized_length(xercesc::DOMImplementation *impl, xercesc::DOMLSSerializer *serializer,
                                xercesc::DOMDocument *document) {
    xercesc::MemBufFormatTarget target;
    xercesc::DOMLSOutput *output = impl->createLSOutput();
    output->setByteStream(&target);
    output->setEncoding(u"UTF-8");
    serializer->write(document, output);
    const size_t length = target.getLen();
    output->release();
    return length;
}

} // namespace formsbench
