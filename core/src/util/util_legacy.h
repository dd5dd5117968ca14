// The utility library's version text, and the entry points that give core functions the
// widths of the API library's flat functions.
//
// The flat functions pass 32-bit statuses, counts, flags and times where some core
// functions work in 16 bits or 64 bits, and pass a reserved argument the core function
// does not take. Calling a function through a pointer of another prototype reads
// undefined upper bits, so each such procedure id reaches one of these instead; each
// converts its arguments and result and calls the core function.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::core {

// "sarvekUtil library v97" as a new narrow string (cp_freeA); null when memory runs out.
char *ZUGetLibVersion();

namespace flat {

intptr_t ZUGetHInstance(intptr_t reserved);
intptr_t ZUGetDTKHInstance(intptr_t reserved);
int32_t ZUInstallSecurityManager();
// *flag gets the 16-bit truth value widened (0 yes, -1 no).
int32_t ZUShouldInstallSecurityManager(int32_t *flag);
int32_t ZUGetProgramName(TBWChar **name);
int32_t ZUGetProgramVersion(TBWChar **version);
int32_t ZUGetMinimumAPIVersion(TBWChar **version);
int32_t ZUSleep(int32_t milliseconds);
// The time in seconds since 1970, as the flat functions give it in 32 bits.
int16_t ZUSetFileDate(const char *path, int32_t time);
int32_t ZUStrFreq(const char *text, char c);
int32_t ZUStrFreqW(const TBWChar *text, TBWChar c);

} // namespace flat
} // namespace tb::core
