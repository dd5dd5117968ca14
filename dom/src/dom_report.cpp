// Error records of the module "dom", registered through the API library.
#include "dom_report.h"

#include <atomic>

#include "capiruntime/skel/skel_frame.h"
#include "tamberly/legacy_errors.h"

namespace tb::dom {

namespace {
std::atomic<ReportSink> g_sink{nullptr};
} // namespace

// The declarations' records (default bodies, registrations) go to the same sink.
void set_report_sink(ReportSink sink) {
    g_sink.store(sink);
    skel::set_report_sink(sink);
}

void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    if (ReportSink sink = g_sink.load()) {
        sink(source, kind, cause, location, message);
        return;
    }
    ZERegisterStrErrorExW(nullptr, source, u"", line, kind, cause, location, message, nullptr);
}

} // namespace tb::dom
