#include "strings/url_pairs.h"

namespace tb::dictionary {

std::vector<EncodedPair> split_url_pairs(std::u16string_view text) {
    std::vector<EncodedPair> pairs;
    size_t at = 0;
    while (at <= text.size()) {
        size_t equals = text.find(u'=', at);
        if (equals == std::u16string_view::npos) break;
        size_t amp = text.find(u'&', equals + 1);
        size_t end = amp == std::u16string_view::npos ? text.size() : amp;
        pairs.push_back({text.substr(at, equals - at), text.substr(equals + 1, end - equals - 1)});
        if (amp == std::u16string_view::npos) break;
        at = amp + 1;
    }
    return pairs;
}

} // namespace tb::dictionary
