// LocalizationManager_GetStringW over the installed message source.
#define TB_SOURCE "src/capi/LocalizationManager"

#include <atomic>

#include "messages.h"
#include "report.h"
#include "tamberly/localization.h"
#include "tamberly/tb_messages.h"

namespace tb::capi {
namespace {
std::atomic<MessageSource> g_source{nullptr};
} // namespace

void set_message_source(MessageSource source) { g_source.store(source, std::memory_order_release); }

} // namespace tb::capi

extern "C" TBStatus LocalizationManager_GetStringW(const TBWChar *locale, int32_t messageId, TBWChar **text) {
    if (!text) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    *text = nullptr;
    tb::capi::MessageSource source = tb::capi::g_source.load(std::memory_order_acquire);
    if (!source) {
        // No localization manager: the lookup of its singleton failed.
        TB_REPORT_CALL(0, TB_MSG_NO_SINGLETON);
        return -1;
    }
    int32_t status = source(locale, messageId, text);
    if (status != 0) {
        TB_REPORT_CALL(0, status);
        *text = nullptr;
        return -1;
    }
    return 0;
}
