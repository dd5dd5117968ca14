// The guard that keeps every C++ exception of Xerces-C (and of the module's own code)
// from crossing a method, a C function or a Xerces callback.
#pragma once

#include <new>

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "support/name_refusal.h"
#include "support/report.h"

namespace tb::xdom {

void report_guard_failure(int32_t location, int32_t message, int32_t cause, const char *extra);

template <class F> TBStatus guarded(int32_t location, F &&body) {
    try {
        return body();
    } catch (const names::Refused &refused) {
        // A change that would leave a form whose names the next read refuses.
        names::report_refused(location, refused);
    } catch (const xercesc::DOMException &e) {
        Xerces_ReportDOMException(e);
        report_guard_failure(location, TB_MSG_CALL_FAILED, 0, nullptr);
    } catch (const xercesc::OutOfMemoryException &) {
        report_guard_failure(location, TB_MSG_OUT_OF_MEMORY, 0, nullptr);
    } catch (const std::bad_alloc &) {
        report_guard_failure(location, TB_MSG_OUT_OF_MEMORY, 0, nullptr);
    } catch (...) {
        report_guard_failure(location, TB_MSG_CALL_FAILED, 0, nullptr);
    }
    return -1;
}

} // namespace tb::xdom
