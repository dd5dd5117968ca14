// The characters of a name in compute texts and form references: a name starts with an
// ASCII letter, "_" or a Latin-1 letter (U+00C0-U+00FF without the multiplication and
// division signs) and goes on with those, the digits and the middle dot (U+00B7). The lexer
// and the reference grammar build their character tables from these two rules.
#pragma once

namespace tb::compute {

constexpr bool starts_name(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

constexpr bool continues_name(char16_t c) {
    return starts_name(c) || (c >= u'0' && c <= u'9') || c == 0xB7;
}

} // namespace tb::compute
