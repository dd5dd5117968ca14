// URL decoding of form data and addresses.
#include "text/url_decode.h"

namespace tb::urlagent {

namespace {
// Decodes in one forward pass, with hex_value giving -1 for a character that is not a hexadecimal
// digit so that the decoder can drop a broken escape and go on.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

std::string decode_url_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
            ++i;
        } else if (c == '%') {
            ++i;
            // The end of the text counts as a missing digit. "%G1" leaves "1", and "%%41" leaves
            // "41", since the second "%" is dropped with the first.
            const int high = i < text.size() ? hex_value(text[i]) : -1;
            if (high < 0) { // the "%" and the character after it (when there is one) go
                if (i < text.size()) ++i;
                continue;
            }
            ++i;
            const int low = i < text.size() ? hex_value(text[i]) : -1;
            if (low < 0) {
                if (i < text.size()) ++i;
                continue;
            }
            ++i;
            // "%41" gives 4 * 16 + 1 = 65, an "A"; "%00" puts a NUL byte into the result.
            out += static_cast<char>(high * 16 + low);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace tb::urlagent
