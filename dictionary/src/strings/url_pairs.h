// Splitting form-submission text into its still-encoded key and value pairs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tb::dictionary {

struct EncodedPair {
    std::u16string_view key;
    std::u16string_view value;
};

// The pairs of `text` in order: a key runs to the next "=" (an "&" before it belongs to
// the key), its value to the next "&" or the end. Text after the last pair that holds no
// "=" is no pair; an "&" at the very end ends the last pair and adds nothing.
std::vector<EncodedPair> split_url_pairs(std::u16string_view text);

} // namespace tb::dictionary
