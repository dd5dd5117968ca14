// The resources that the core carries itself until the message bundles hold them: the
// colour table (RCDATA 1110), built from the colour list colours.txt at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::core {

inline constexpr int32_t kColourTableResource = 1110;

// The binary colour table (without a length prefix).
extern const unsigned char kColourTable[];
extern const size_t kColourTableSize;

// The data of a resource the core carries: true with its bytes (valid for the life of
// the module), false for an id it does not carry.
bool core_resource(int32_t id, const unsigned char **data, size_t *size);

} // namespace tb::core
