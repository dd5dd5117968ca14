// The multipart canonicalizer (com.Tamberly.parsers.rfc1867.RFC1867Canonicalizer): writes
// a form as a "multipart/form-data" body: one part per transmitted field value, and on
// request one part per enclosed file and one part holding the whole form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::nodecompat::encoders {

// Registers the class once per process; 0 or a status.
int32_t register_rfc1867_canonicalizer();
// The start-up on event 24003: one canonicalizer handed to the object model manager.
int32_t rfc1867_canonicalizer_on_startup();

// The fixed beginning of every boundary.
inline constexpr std::string_view kBoundaryPrefix = "RFC1867-VQCE-boundary-";

// Fills `count` bytes with random data; 0, or -1 when no random data can be had.
using RandomSource = int32_t (*)(uint8_t *bytes, size_t count);
// The system's source: the kernel's random generator (getrandom).
int32_t system_random(uint8_t *bytes, size_t count);

// A boundary for a body made of `parts`: the prefix followed by 32 hexadecimal digits of
// random data, drawn again while the boundary occurs in any part, so that no value can
// hold a delimiter. 0, or -1 when the source fails (or keeps drawing a boundary that
// occurs).
int32_t choose_boundary(const std::vector<std::string> &parts, RandomSource random, std::string *boundary);

// A name for a quoted parameter of a part's content disposition: `"` becomes "%22", CR
// "%0D" and LF "%0A", so that form text can neither end the parameter nor add a header.
std::string escape_disposition_value(std::string_view text);

// The file-name part of a path: the text after its last "/" or "\" (separators at the end
// dropped first); empty when nothing is left.
std::u16string file_name_of(std::u16string_view path);

// Base64 of `bytes` for a part body: lines of 76 characters ended by CR LF, the last line
// without its own line end.
int32_t base64_lines(const uint8_t *bytes, int32_t count, std::string *out);

} // namespace tb::nodecompat::encoders
