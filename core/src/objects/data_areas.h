// Where the data tokens' areas lie in an object's block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::core {

// Where the data tokens' areas start after an extra area of `extraSize` bytes, and the
// room a token's area of `size` bytes takes: rounded up to a word, so that every area lies
// aligned for the pointers and atomic words the classes keep there.
inline constexpr size_t token_area_start(int32_t extraSize) {
    return (static_cast<size_t>(extraSize) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t) * sizeof(uintptr_t);
}

} // namespace tb::core
