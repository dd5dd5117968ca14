// The bounded formatter of texts read from the bundles: it fills only the conversions its
// arguments match, so a translated format can never read an argument it was not given.
// Plain C++, no Qt and no API library, so that it is fuzzed alone.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tb::viewer {

// A bounded printf: %s takes a text argument, %d %i %u %ld %lu %x an integer one, %% a
// percent sign; flags "-" and "0", a width and a precision up to 1024 each. A conversion
// without a matching argument, of another kind or unknown, is written as it stands, and
// arguments left over are ignored; the result is cut at `limit` bytes.
using FormatArg = std::variant<std::string_view, long long>;
inline constexpr size_t kFormatLimit = 4096;
std::string format_text(std::string_view format, std::initializer_list<FormatArg> args, size_t limit = kFormatLimit);

// The longest prefix of `s` of at most `n` bytes that does not end inside a UTF-8 sequence.
std::string cut_utf8(std::string s, size_t n);

} // namespace tb::viewer
