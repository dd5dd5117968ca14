// The URL-encoded canonicalizer (com.Tamberly.parsers.html.HTMLCanonicalizer): writes the
// transmitted values of a form as "application/x-www-form-urlencoded" text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tb::nodecompat::encoders {

// Registers the class once per process; 0 or a status.
int32_t register_html_canonicalizer();
// The start-up on event 24003: one canonicalizer handed to the object model manager.
int32_t html_canonicalizer_on_startup();

// URL-encodes UTF-16 text for a Latin-1 form body: letters, digits and "$-_.!*'()," stay,
// the space becomes "+", every other character up to U+00FF becomes "%XX" (upper-case
// hexadecimal). A character above U+00FF becomes the character reference "&#N;" of its
// code point (a surrogate pair joined into one, a lone half as U+FFFD), itself encoded,
// so that the body stays Latin-1 and the character survives as a browser sends it.
std::string url_encode(std::u16string_view text);

} // namespace tb::nodecompat::encoders
