// Version numbers, URL encoding, form types and small platform helpers of the core.
//
// Version number (unsigned 32-bit): major in bits 31-24, minor 23-16, patch 15-12,
// release kind 11-8 (3 release; 0 "D", 1 "A", 2 "B" pre-releases) and two pre-release
// numbers in bits 7-4 and 3-0. A text with "build" puts patch in bits 15-12 and a 12-bit
// build number in bits 11-0.
//
// Truth results use 0 = yes, -1 = no. New strings and arrays are the caller's to free
// (cp_freeA, cp_freelistA).
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/zu_url.h"

namespace tb::core {

// Status 0; 107 (registered) for a missing argument.
int16_t ZUConvertVersionStringToNumber(const char *text, uint32_t *number);
// Status 0; 107 for a missing out argument or the number 0; 108.
int16_t ZUConvertVersionNumberToString(uint32_t number, char **text);

// URL encoding and decoding are the API library's (tamberly/zu_url.h), the same
// functions that its clients and its printf engine's %U and %D use.
using ::ZUURLDecode;
using ::ZUURLDecodeW;
using ::ZUURLEncode;
using ::ZUURLEncodeW;

int16_t ZUIsXFDLMIMEType(const char *type);
int16_t ZUIsUFDLMIMEType(const char *type);
int16_t ZUIsFormMIMEType(const char *type);
int16_t ZUGetDefaultFormMIMEType(char **type);
int16_t ZUGetFormMIMETypes(char ***types, int32_t *count);
int16_t ZUGetDefaultFormExtension(char **extension);
int16_t ZUGetFormExtensions(char ***extensions, int32_t *count);
int16_t ZUIsFormExtension(const char *name);

// 0 when the machine stores the low byte first.
int16_t ZUIntelByteOrder();
uint16_t ZUSwapShortByteOrder(uint16_t value);
uint32_t ZUSwapLongByteOrder(uint32_t value);

// The current time: seconds since 1970 (UTC) and microseconds.
struct ZUTimeval {
    uint32_t seconds;
    uint32_t microseconds;
};
int32_t ZUGettimeofday(ZUTimeval *record);

// Minimal option scanner with a process-wide argument index starting at 1: the option
// letter, '?' or -1 at the end.
int32_t ZUGetopt(int32_t count, char **arguments, const char *letters);
// Sets the argument index back to 1 (for programs that scan twice, and tests).
void ZUResetGetopt();

} // namespace tb::core
