// Canonical forms: bytes from outside parsed by the DOM module's builder, the document
// marked for a submission, save or signature, then written by every canonical writer
// (the old layout, XFDL 6.0, 6.1 and 6.2, W3C Canonical XML) under several method URIs
// whose options come from the input; the election reads the same URIs.
//
// Input: a mode byte (bits 0-1: no marking, transmit, save, signature; bit 2: the first
// element with a "sid" below a page is the trigger), a flags byte (bit 0: remove_cval,
// bit 1: a write for a signature), the options up to a newline, then the document. The
// old layout's signature filter prints computes through the compute engine, which this
// program does not start: that option is taken out of the input's options and the
// signature flag is not given to the old-layout writer.
// A write either succeeds or fails with an error record; writing again gives the same
// bytes and the same status.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>

#include "c14n/election.h"
#include "c14n/options.h"
#include "c14n/xfdl44_writer.h"
#include "c14n/xfdl6_writer.h"
#include "core_report.h"
#include "fuzz_input.h"
#include "fuzz_system.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "module/lifetime.h"
#include "parse/tamberly_builder.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/startup.h"
#include "support/report.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"
#include "util/globals.h"
#include "works/filters.h"

namespace {

namespace c14n = tb::xdom::c14n;

using tb::fuzz::require;

bool collect(void *context, const uint8_t *bytes, size_t length) {
    require(length <= 8192);
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

// The first element with a "sid" attribute two levels below the document element.
xercesc::DOMElement *trigger_of(xercesc::DOMDocument *doc) {
    xercesc::DOMElement *root = doc->getDocumentElement();
    for (xercesc::DOMNode *page = root ? root->getFirstChild() : nullptr; page; page = page->getNextSibling())
        for (xercesc::DOMNode *item = page->getFirstChild(); item; item = item->getNextSibling())
            if (item->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
                static_cast<xercesc::DOMElement *>(item)->hasAttribute(u"sid"))
                return static_cast<xercesc::DOMElement *>(item);
    return nullptr;
}

struct Written {
    int32_t status;
    std::string bytes;
};

Written write(c14n::Claim claim, xercesc::DOMNode *node, const std::u16string &uri, uint32_t flags) {
    Written w{0, {}};
    switch (claim) {
    case c14n::Claim::k44:
        w.status = c14n::write_xfdl44_to(node, uri.c_str(), flags & ~c14n::kForSignatureFlag, &collect, &w.bytes);
        break;
    case c14n::Claim::k60:
    case c14n::Claim::k61:
    case c14n::Claim::k62: {
        const auto variant = claim == c14n::Claim::k60   ? c14n::Xfdl6Variant::k60
                             : claim == c14n::Claim::k61 ? c14n::Xfdl6Variant::k61
                                                         : c14n::Xfdl6Variant::k62;
        w.status = c14n::write_xfdl6_to(variant, node, uri.c_str(), flags, {}, &collect, &w.bytes);
        break;
    }
    default:
        w.status = 1;
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = tb::fuzz::start_xml_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const uint8_t mode = in.byte(), flagBits = in.byte();
    std::u16string options = tb::fuzz::widened(in.until('\n'));
    // (Also when spelt with escapes: then the escapes go.)
    if (c14n::url_decode(options).find(u"ufl_sign") != std::u16string::npos)
        for (char16_t &c : options)
            if (c == u'%') c = u'~';
    for (size_t at = options.find(u"ufl_sign"); at != std::u16string::npos; at = options.find(u"ufl_sign", at))
        options.replace(at, 8, u"ufl-sign");
    const std::string bytes = in.rest();

    tb::xdom::TamberlyDOMBuilder builder;
    auto *source =
        new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), "fuzz");
    xercesc::Wrapper4InputSource input(source); // adopts the source
    tb::xdom::ParseOutcome outcome = tb::xdom::run_parse(builder, input, nullptr, tb::xdom::kLocParsePool);
    if (outcome.status != 0 || !outcome.document) {
        ZEClearError(0);
        return 0;
    }
    xercesc::DOMDocument *doc = outcome.document;

    static const uint32_t kModes[] = {0, tb::xdom::works::kMarkTransmit, tb::xdom::works::kMarkSave,
                                      tb::xdom::works::kMarkSignature};
    if (const uint32_t markFlags = kModes[mode & 3]) {
        tb::xdom::works::MarkRequest request;
        request.flags = markFlags;
        request.trigger = (mode & 4) ? trigger_of(doc) : nullptr;
        request.version = 0x06050300u;
        tb::xdom::works::mark_transmit(doc, request); // a refused form is written unmarked
    }

    uint32_t flags = 0;
    if (flagBits & 1) flags |= 0x200;
    if (flagBits & 2) flags |= 0x20;
    const std::u16string base = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/";
    const std::u16string uris[] = {
        base + u"vnd.xfdl/5.0?" + options, base + u"x-xfdl/4.4?" + options, base + u"vnd.xfdl/6.0?" + options,
        base + u"vnd.xfdl/6.1?" + options, base + u"vnd.xfdl/6.5?" + options,
        std::u16string(c14n::kW3CC14N) + u"?" + options, std::u16string(c14n::kW3CC14NWithComments),
        base + u"vnd.xfdl/" + options, // the version itself from the input
    };
    xercesc::DOMNode *starts[] = {doc->getDocumentElement(), doc->getDocumentElement()
                                                                  ? doc->getDocumentElement()->getFirstChild()
                                                                  : nullptr};
    for (const std::u16string &uri : uris) {
        const c14n::Claim claim = c14n::claim_of(uri);
        for (xercesc::DOMNode *node : starts) {
            if (!node) continue;
            const Written first = write(claim, node, uri, flags);
            if (first.status == 1) continue;
            require(first.status == 0 || first.status == -1);
            const Written again = write(claim, node, uri, flags);
            require(again.status == first.status && again.bytes == first.bytes);
        }
    }
    doc->release();
    ZEClearError(0); // the thread's records do not pile up over the run
    return 0;
}
