// Error records and services of reading documents.
#include "parse/parse_support.h"

#include "ProgressManager.h"
#include "tamberly/legacy_errors.h"

namespace tb::xdom {

namespace {

constexpr const char *kStamp = __DATE__ " " __TIME__;

int32_t progress_start(int32_t units) {
    int32_t level = 0;
    return ProgressManager_StartNewLevel(units, &level);
}
int32_t progress_update(int32_t units) { return ProgressManager_UpdateStatus(0, -1, units); }
int32_t progress_end() { return ProgressManager_EndLevel(-1); }

ParseServices &services() {
    static ParseServices current{nullptr, progress_start, progress_update, progress_end};
    return current;
}

} // namespace

void parse_report(const char *file, int line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                  const char *extra) {
    if (extra)
        ZERegisterErrorEx(nullptr, file, kStamp, line, kind, cause, location, message, "%s", extra);
    else
        ZERegisterErrorEx(nullptr, file, kStamp, line, kind, cause, location, message, nullptr);
}

void parse_report_w(const char *file, int line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                    const char16_t *extra) {
    if (extra)
        ZERegisterErrorEx(nullptr, file, kStamp, line, kind, cause, location, message, "%ls", extra);
    else
        ZERegisterErrorEx(nullptr, file, kStamp, line, kind, cause, location, message, nullptr);
}

const ParseServices &parse_services() { return services(); }

ParseServices set_parse_services(const ParseServices &replacement) {
    ParseServices previous = services();
    services() = replacement;
    return previous;
}

} // namespace tb::xdom
