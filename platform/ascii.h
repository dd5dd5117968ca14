// Comparisons of names that only ASCII letters may spell in either case (types, kinds,
// switches): no locale decides what such a name is.
#pragma once

#include <cstddef>
#include <string_view>

namespace tb::platform {

// True when a and b are the same text once ASCII letters are lowered; other characters
// must match exactly.
inline bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace tb::platform
