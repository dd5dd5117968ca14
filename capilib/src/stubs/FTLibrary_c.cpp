// The form-types library's own flat function: its version text.
#define TB_SOURCE "src/stubs/FTLibrary"

#include <cerrno>

#include "capiruntime/report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/edit_check_functions.h"

namespace {
constexpr int32_t kLocGetLibVersion = 2300;
// The form-types library's version number.
constexpr unsigned long kFormTypesVersion = 26;
} // namespace

extern "C" {

char *FTGetLibVersion(void) {
    char *text = cp_smprintfA("form types library v%lu", kFormTypesVersion);
    if (!text) TB_REPORT_NO_MEMORY(kLocGetLibVersion, errno);
    return text;
}

} // extern "C"
