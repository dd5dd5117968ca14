// The UFDL 3.0 canonicalizer (UFDL30Canonicalizer): writes a form as UFDL 3.0 text, the
// plain-text form language that came before XFDL: a version line, the form's global
// options, then each page and item as "<sid> = new <type>" and a block in braces, options
// as "<name> = <value>;". UTF-8 with CR LF line ends; content type "application/vexo_form".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tb::nodecompat::encoders {

// Registers the class once per process; 0 or a status.
int32_t register_ufdl30_canonicalizer();
// The start-up on event 24003: one canonicalizer handed to the object model manager.
int32_t ufdl30_canonicalizer_on_startup();

// The text of a quoted string: tab as \t, CR, LF and CR LF as one \n, '"' and '\' after a
// backslash, U+0020-U+007E as they are, the other units up to U+00FF as \xHH; units above
// U+00FF stay as they are (they go out in UTF-8).
std::u16string ufdl30_encode_string(std::u16string_view text);

// How many characters of the encoded text `s` go on a line that has `width` characters
// left: the whole text when it fits; else up to and including the last white space at or
// before index `width`; else `width`, moved back so that no escape and no surrogate pair
// is split. -1 for an empty text, 0 for a width of 0 or less.
int32_t ufdl30_find_break(std::u16string_view s, int32_t width);

} // namespace tb::nodecompat::encoders
