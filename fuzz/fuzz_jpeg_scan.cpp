// The JPEG marker scan: any bytes end the scan within them; a size comes only from a
// frame header whose bytes lie in the data, and the scan gives the same answer for the
// data cut at its limit.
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
    const std::vector<uint8_t> copy(data, data + size);
    const JpegSize s = GetJpegSize(copy.data(), copy.size());
    require(s.width >= 0 && s.width <= 0xFFFF && s.height >= 0 && s.height <= 0xFFFF);
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) require(s.width == 0 && s.height == 0);
    // Bytes after the data never change the answer of a scan that ended on a frame.
    if (s.width != 0 || s.height != 0) {
        std::vector<uint8_t> longer(copy);
        longer.insert(longer.end(), 64, 0xFF);
        const JpegSize t = GetJpegSize(longer.data(), longer.size());
        require(t.width == s.width && t.height == s.height);
    }
    return 0;
}
