// Small text operations shared by the URL agent: bundle texts by id, URL decoding and two
// in-place clean-ups of address lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tb::urlagent {

inline constexpr int32_t kLocGetResString = 8112;
inline constexpr int32_t kLocConvertFromURLEncoding = 23225;

// The viewer bundle's text of the id in the default locale, a fresh string per call. A
// missing text gives "" and an error record (kind 32, message 118).
std::string GetResString(uint32_t id);

// Decodes URL-encoded text: "+" becomes a space, "%" and two hexadecimal digits (either
// case) the byte they give; a "%" without two such digits is dropped together with the
// characters examined after it (the first when it is not a digit, both when only the
// second is not). None without a text (message 107).
std::optional<std::string> SarvekURLConvertFromURLEncoding(const char *text);

// Every ";" becomes ",", in place. A null text is left alone.
void SarvekURLSemicolonsToCommas(char *text);
// Removes space, tab, line feed, vertical tab, form feed and carriage return, in place.
void SarvekURLStripWhitespace(char *text);

} // namespace tb::urlagent
