// String and memory utilities of the core: C-style helpers for narrow (UTF-8) and wide
// (UTF-16) strings, string arrays, command lines, search expressions, wildcard patterns
// and word wrapping, plus a few memory helpers.
//
// New strings and arrays come from the API library's allocator (cp_mallocA, cp_strdupA
// and their wide twins); the caller frees them with cp_freeA / cp_freelistA. In-place
// functions never make the caller's buffer longer. White space is what isspace accepts
// for bytes below 0x80; a byte of 0x80 or more is never white space. Word characters are
// letters, digits and "-_'.".
//
// Failures are registered under the function's location id: 107 for a missing argument,
// 108 with errno for a failed allocation.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::core {

// ---- forwarders to the API library's string and memory functions ----
int32_t ZUStrcmp(const char *a, const char *b);
int32_t ZUStrcmpW(const TBWChar *a, const TBWChar *b);
int32_t ZUStricmp(const char *a, const char *b);
int32_t ZUStricmpW(const TBWChar *a, const TBWChar *b);
int32_t ZUStrnicmp(const char *a, const char *b, int32_t n);
int32_t ZUStrnicmpW(const TBWChar *a, const TBWChar *b, int32_t n);
char *ZUStrstr(const char *s, const char *sub);
TBWChar *ZUStrstrW(const TBWChar *s, const TBWChar *sub);
int32_t ZUStrlen(const char *s);
int32_t ZUStrlenW(const TBWChar *s);
void ZUStrToLower(char *s);
void ZUStrToLowerW(TBWChar *s);
void ZUStrToUpper(char *s);
void ZUStrToUpperW(TBWChar *s);
void ZUFreeList(char ***list, int32_t count);
void ZUFreeListW(TBWChar ***list, int32_t count);
// Copy; a null string gives null without an error.
char *ZUStrdup(const char *s);
TBWChar *ZUStrdupW(const TBWChar *s);
void *ZURealloc(void *block, int32_t size);
void *ZUFarRealloc(void *block, int32_t newSize, int32_t oldSize);
// Free the block a variable holds and set the variable to null.
void ZUFree(void **block);
void ZUFarFree(void **block);

// ---- own functions ----
// Replaces *var by old value + string + character: 1 done, 0 failed (variable unchanged).
int32_t ZUStrcat(char **var, const char *string, char ch);
int32_t ZUStrcatW(TBWChar **var, const TBWChar *string, TBWChar ch);
// Cuts the string at its first delimiter: the rest after it, or null. No skipping of
// leading delimiters, so an empty first token is possible.
char *ZUStrtok(char *string, const char *delimiters);
TBWChar *ZUStrtokW(TBWChar *string, const TBWChar *delimiters);
int16_t ZUStrFreq(const char *string, char ch);
int16_t ZUStrFreqW(const TBWChar *string, TBWChar ch);
// First character not in the set; null with 107 for a missing argument.
char *ZUStrSkip(const char *string, const char *set);
TBWChar *ZUStrSkipW(const TBWChar *string, const TBWChar *set);
void ZUSpacesToUnderscores(char *string);
void ZUSpacesToUnderscoresW(TBWChar *string);
// 1 for an optional '-' and one or more ASCII digits, else 0.
int32_t ZUStrNumeric(const char *string);
int32_t ZUNumDigits(uint32_t value, uint32_t base);
// 1 when null, empty or only white space, else 0.
int32_t ZUBlankStr(const char *string);
void ZUKillDoubleSlash(char *string);
void ZUKillDoubleSlashW(TBWChar *string);
void ZUKillLeadingWhitespace(char *string);
void ZUKillLeadingWhitespaceW(TBWChar *string);
void ZUKillTrailingWhitespace(char *string);
void ZUKillTrailingWhitespaceW(TBWChar *string);
// Ends the string just after its first delimiter (the character there saved in *saved):
// the cut position, or null when there is no delimiter.
char *ZUFindTrailer(char *string, const char *delimiters, char *saved);
TBWChar *ZUFindTrailerW(TBWChar *string, const TBWChar *delimiters, TBWChar *saved);
void ZURemoveExtraSeparators(char *string, char separator);
void ZURemoveExtraSeparatorsW(TBWChar *string, TBWChar separator);
void ZURemoveEscapes(char *string);
void ZURemoveEscapesW(TBWChar *string);
char *ZUAddEscapes(const char *string, const char *set);
// Wildcards '*', '?' and '\' (next pattern character literal): matched length or 0.
int32_t ZUCSMatchWildcards(const char *pattern, const char *text);
int32_t ZUCIMatchWildcards(const char *pattern, const char *text);
int32_t ZUMatchWildcards(const char *pattern, const char *text);
// Splits at the separator (empty pieces kept): number of entries, or -1.
int32_t ZUBuildList(const char *string, char separator, char ***list);
// Splits a command line in place: 1 done, 0 out of memory, -1 invalid.
int32_t ZUBuildArgs(char *line, int32_t *count, char ***args);
int32_t ZUBuildArgsW(TBWChar *line, int32_t *count, TBWChar ***args);
// Splits a command line into new strings: number of arguments, or -1.
int32_t ZUBuildArgsList(const char *line, char ***list);
int16_t ZUConvertSearchToList(const char *text, char ***list, const char *extra1, const char *extra2);
int32_t ZUFindNextWord(const char *text, int32_t length, int32_t start, char **words, int16_t count,
                       int32_t *matchLength);
// Wraps text at width columns. countOnly 0 produces *result (breakText required), -1 only
// counts lines. Status 0, or -1 (107/108 registered). Texts whose wrapped form would not
// fit in 32767 characters are refused with 107.
int16_t ZUWordWrap(const char *text, int16_t width, const char *breakText, char **result, int16_t *lines,
                   int16_t countOnly);
int32_t ZUCountVariableArgs(const char *format, va_list args);
// Inserts CR before each bare LF; the buffer (reallocated when it grew).
char *ZUUnixToDos(char *buffer, int32_t *length);
void ZUMemcpy(void *dst, const void *src, int32_t size);

// Word characters besides letters and digits.
inline constexpr char kWordCharacters[] = "-_'.";

} // namespace tb::core
