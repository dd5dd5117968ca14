// The header sniffer of item pictures: any bytes give a size or -1 without reading past
// them; a refusal leaves the size at 0 by 0, and a JFIF header's size is the scan's.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "images/image_header.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::viewer;
    // An exact copy, so that a read past the input's end is a read past an allocation.
    const std::vector<uint8_t> copy(data, data + size);
    int width = -7, height = -7;
    const int result = GetImageSizeFromHeader(copy.data(), copy.size(), width, height);
    require(result == 0 || result == -1);
    if (result == -1) require(width == 0 && height == 0);
    if (size < kImageHeaderMinimum) require(result == -1);
    if (result == 0 && size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && data[3] == 0xE0) {
        const JpegSize scanned = GetJpegSize(copy.data(), copy.size());
        require(width == static_cast<int16_t>(scanned.width) && height == static_cast<int16_t>(scanned.height));
    }
    return 0;
}
