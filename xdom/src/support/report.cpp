// Registration of the module's error records through the API library's error system.
#include "support/report.h"

#include <atomic>

#include "tamberly/legacy_errors.h"

namespace tb::xdom {
namespace {
std::atomic<ReportObserver> g_observer{nullptr};
constexpr const char *kBuildStamp = __DATE__ " " __TIME__;
} // namespace

void set_report_observer(ReportObserver observer) { g_observer.store(observer); }

void report(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
            const char *extra) {
    if (ReportObserver o = g_observer.load()) o({source, line, kind, cause, location, message, extra});
    ZERegisterStrErrorEx(nullptr, source, kBuildStamp, line, kind, cause, location, message, extra);
}

bool require_all(const char *source, int32_t line, int32_t location, std::initializer_list<const void *> args) {
    for (const void *a : args)
        if (!a) {
            report(source, line, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, nullptr);
            return false;
        }
    return true;
}

// The error system answers 0 (yes) when the thread holds an error.
bool thread_has_error() { return ZEIsError() == 0; }

} // namespace tb::xdom
