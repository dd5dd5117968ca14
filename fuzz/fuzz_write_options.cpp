// The write options string that the form writer hands to a canonicalizer: any text parses
// without harm, and any value escaped into an option comes back unchanged as that one
// option's value, whatever characters it holds ("&", "=", "%", surrogates, NUL).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formnode/write_options.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::nodecompat;
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    // Any string: one pair at most between separators ("&").
    size_t pieces = 1;
    for (char16_t c : text) pieces += c == u'&';
    require(parse_write_options(text).size() <= pieces);
    // The same text as a value: escaped, it adds no option and comes back whole, as long
    // as it is well-formed UTF-16 (an escaped value is its UTF-8 form).
    bool wellFormed = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
        else if (c >= 0xD800 && c < 0xE000) wellFormed = false;
    }
    const std::u16string escaped = escape_option_value(text);
    for (char16_t c : escaped) require(c != u'&' && c != u'=' && c < 0x80);
    const auto pairs = parse_write_options(u"first=1&value=" + escaped + u"&last=2&");
    require(pairs.size() == 3);
    require(pairs[0].first == u"first" && pairs[2].first == u"last" && pairs[2].second == u"2");
    require(pairs[1].first == u"value");
    if (wellFormed) require(pairs[1].second == text);
    return 0;
}
