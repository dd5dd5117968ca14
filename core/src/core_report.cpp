/*
 * Turns each registered failure into one record and hands it to the installed sink, or prints it
 * as a debug-log line while no sink is set.
 */
#include "core_report.h"

#include <atomic>

#include "tamberly/debuglog.h"

namespace tb::core {

namespace {
std::atomic<ErrorSink> g_sink{nullptr};
constexpr const char *kBuildStamp = __DATE__ " " __TIME__;
} // namespace

// The release store pairs with the acquire load in register_error, so a sink sees what its
// installer prepared before this call.
void set_error_sink(ErrorSink sink) { g_sink.store(sink, std::memory_order_release); }

void register_error(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *extra) {
    ErrorRecordArgs rec{source, kBuildStamp, line, kind, cause, location, message, extra};
    if (ErrorSink sink = g_sink.load(std::memory_order_acquire)) {
        sink(rec);
        return;
    }
    ActualOnDebugStringf("error: type %d code %d location %d message %d at %s %d%s%s", kind, cause,
                         location, message, source, line, extra ? " " : "", extra ? extra : "");
}

} // namespace tb::core
