// Escapes for eight target syntaxes and base64 coding of the core.
//
// Escape kinds: 1 URL form data, 2 and 4 C-style backslash escapes, 3 XML, 5 to 8
// percent-encoding of URI parts (keeping ";/?:@&=+$,", ";:&=+$,", ";:@&=+$," and
// ":@&=+$," besides the unreserved characters). The results are new narrow strings the
// caller frees with cp_freeA. Statuses are 0 or -1 (an error record says why).
//
// Kind 3 writes one "&#xHH...;" reference per character of UTF-8 text (a byte that starts
// no well-formed sequence counts as the character of its Latin-1 value) and reads a
// reference back as the UTF-8 of its code point. Removal reads hexadecimal digits of
// both cases; escapes are always written in upper case. The URI kinds 5 to 8 decode
// "%HH" only ("+" stays a plus); kind 1 also turns "+" into a space.
//
// Base64 uses the standard alphabet of RFC 2045 with '=' padding.
#pragma once

#include <cstdint>

namespace tb::core {

// The base64 alphabet of RFC 2045 (RFC 4648 section 4); "=" pads.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Work of the APIUtils methods AddEscapes and RemoveEscapes (kind 2 is done as kind 4).
int16_t APIUtilsAddEscapes(const char *text, int32_t kind, char **out);
int16_t APIUtilsRemoveEscapes(const char *text, int32_t kind, char **out);

// Encodes length bytes into a new zero-terminated text, a line feed after every 61
// characters (none at the end); *textLength (may be null) gets its length.
int16_t B64EncodeFromMemory(const void *data, int32_t length, char **text, int32_t *textLength);
// Decodes length characters (-1: up to the terminator), skipping white space; an
// incomplete final group is ignored. "=" in the first or second place of a group fails
// (13021). The buffer is new (zt_free).
int16_t B64DecodeFromMemory(const char *text, int32_t length, unsigned char **buffer, int32_t *bufferLength);
// File to file: the encoder breaks lines as B64EncodeFromMemory and ends with a line
// feed; the decoder ends at the end of the input or at a group with "=" in its first or
// second place.
int16_t B64EncodeFromFile(const char *inputPath, const char *outputPath);
int16_t B64DecodeFromFile(const char *inputPath, const char *outputPath);

} // namespace tb::core
