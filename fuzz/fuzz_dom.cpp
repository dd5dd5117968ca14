// Reading documents: bytes from outside parsed by the DOM module's builder with the
// settings every parse runs with (no external entity or DTD fetched, expansion bounded,
// top-level white space put back), with and without DTD validation.
//
// Input: one byte whose low bit switches validation on, then the document's bytes. A
// parse either gives a document (which must have its white space back in place) or none.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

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
#include "util/globals.h"

namespace {

using tb::fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = tb::fuzz::start_xml_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const bool validate = (in.byte() & 1) != 0;
    const std::string bytes = in.rest();

    tb::xdom::TamberlyDOMBuilder builder;
    if (validate) builder.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMValidate, true);
    auto *source = new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(),
                                                  "fuzz");
    xercesc::Wrapper4InputSource input(source); // adopts the source
    tb::xdom::ParseOutcome outcome = tb::xdom::run_parse(builder, input, nullptr, tb::xdom::kLocParsePool);
    if (outcome.status == 0) {
        require(outcome.document != nullptr);
        outcome.document->release();
    } else {
        require(outcome.document == nullptr);
    }
    ZEClearError(0); // the thread's records do not pile up over the run
    return 0;
}
