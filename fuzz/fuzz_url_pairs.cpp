// The URL-encoded dictionary's splitting of form-submission text: on any text the pairs
// lie in order inside it, no key holds "=", no value holds "&", and the pairs with their
// separators cover the text up to the last "=" pair.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strings/url_pairs.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const auto pairs = tb::dictionary::split_url_pairs(text);
    size_t at = 0;
    for (const auto &p : pairs) {
        require(p.key.data() == text.data() + at);
        require(p.key.find(u'=') == std::u16string_view::npos);
        require(p.value.find(u'&') == std::u16string_view::npos);
        require(p.value.data() == p.key.data() + p.key.size() + 1);
        at = static_cast<size_t>(p.value.data() - text.data()) + p.value.size();
        require(at <= text.size());
        if (at < text.size()) {
            require(text[at] == u'&');
            ++at;
        }
    }
    // What follows the last pair holds no "=".
    require(text.find(u'=', at) == std::u16string::npos);
    return 0;
}
