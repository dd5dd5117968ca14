// Wide extra texts of error records, and the schema and progress services of reading
// documents over the module's seam.
#define XDOM_SOURCE "xdom/parse/parse_support"

#include "parse/parse_support.h"

#include <string>

#include "ProgressManager.h"
#include "platform/utf.h"
#include "seams/seams.h"

namespace tb::xdom {

namespace {

// Failures of the schema manager are told under the entity resolver's location.
constexpr int32_t kLocSchemaPool = 6140;

// The schemas the schema manager of the seam knows by file name; without one none is known.
int32_t schema_pool(const char16_t *systemId, VQSObject context, VQSObject *pool) {
    return tb::xdom::schema_pool(systemId, context, pool, kLocSchemaPool);
}

int32_t progress_start(int32_t units) {
    VQSObject manager = progress_manager();
    if (!manager) return 0;
    int32_t level = 0;
    int32_t st = ProgressManager_StartNewLevelByObject(manager, units, &level);
    VQSObject_ReleaseRef(manager);
    return st;
}
int32_t progress_update(int32_t units) {
    VQSObject manager = progress_manager();
    if (!manager) return 0;
    int32_t st = ProgressManager_UpdateStatusByObject(manager, 0, -1, units);
    VQSObject_ReleaseRef(manager);
    return st;
}
int32_t progress_end() {
    VQSObject manager = progress_manager();
    if (!manager) return 0;
    int32_t st = ProgressManager_EndLevelByObject(manager, -1);
    VQSObject_ReleaseRef(manager);
    return st;
}

ParseServices &services() {
    static ParseServices current{schema_pool, progress_start, progress_update, progress_end};
    return current;
}

} // namespace

void report_wide(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                 const char16_t *extra) {
    if (!extra) {
        report(source, line, kind, cause, location, message, nullptr);
        return;
    }
    std::string text;
    try {
        text = tb::platform::utf16_to_utf8(extra);
    } catch (...) {
        report(source, line, kind, cause, location, message, nullptr);
        return;
    }
    report(source, line, kind, cause, location, message, text.c_str());
}

const ParseServices &parse_services() { return services(); }

ParseServices set_parse_services(const ParseServices &replacement) {
    ParseServices previous = services();
    services() = replacement;
    return previous;
}

} // namespace tb::xdom
