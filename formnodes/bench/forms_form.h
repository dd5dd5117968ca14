// The form of the form-node benchmarks (100 pages of 100 fields, 10,000 items) and the
// pieces both of them use: a bare Xerces-C parser of its bytes and the read through the
// system.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <string>

#include "bench_support.h"
#include "generated_form.h"

namespace formsbench {

constexpr int kPages = 100;
constexpr int kFieldsPerPage = 100;

inline const std::string &form() {
    static const std::string bytes = benchforms::generated_form({kPages, kFieldsPerPage, {"field"}, 0});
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

} // namespace formsbench
