// The utility library's version text and the width adapters of the flat functions.
#define TB_SOURCE "src/zelkutil/zelkutil"

#include "util/util_legacy.h"

#include <cerrno>

#include "core_report.h"
#include "util/process_values.h"
#include "tamberly/cp_string.h"
#include "mutex/recursive_mutex.h"
#include "util/util_file.h"
#include "util/util_string.h"

namespace tb::core {

char *ZUGetLibVersion() {
    char *text = cp_strdupA("sarvekUtil library v97");
    if (!text) TB_CORE_NO_MEMORY(1861);
    return text;
}

namespace flat {

intptr_t ZUGetHInstance(intptr_t) { return ::tb::core::ZUGetHInstance(); }
intptr_t ZUGetDTKHInstance(intptr_t) { return ::tb::core::ZUGetDTKHInstance(); }
int32_t ZUInstallSecurityManager() { return ::tb::core::ZUInstallSecurityManager(); }

int32_t ZUShouldInstallSecurityManager(int32_t *flag) {
    int16_t answer = -1;
    TBStatus st = ::tb::core::ZUShouldInstallSecurityManager(flag ? &answer : nullptr);
    if (flag && st == 0) *flag = answer;
    return st;
}

int32_t ZUGetProgramName(TBWChar **name) { return ::tb::core::ZUGetProgramName(name); }
int32_t ZUGetProgramVersion(TBWChar **version) { return ::tb::core::ZUGetProgramVersion(version); }
int32_t ZUGetMinimumAPIVersion(TBWChar **version) { return ::tb::core::ZUGetMinimumAPIVersion(version); }
int32_t ZUSleep(int32_t milliseconds) { return ::tb::core::ZUSleep(milliseconds); }
int16_t ZUSetFileDate(const char *path, int32_t time) { return ::tb::core::ZUSetFileDate(path, time); }
int32_t ZUStrFreq(const char *text, char c) { return ::tb::core::ZUStrFreq(text, c); }
int32_t ZUStrFreqW(const TBWChar *text, TBWChar c) { return ::tb::core::ZUStrFreqW(text, c); }

} // namespace flat
} // namespace tb::core
