// The resource reader of locale bundles: the bytes a module stores for a raw-data or
// bitmap resource, turned into what GetResource hands out.
//
// Input: one byte choosing the type (even: raw data, odd: bitmap), then the stored bytes,
// copied to a block of exactly their size so that any read past them is caught. A result
// must fit what was stored: raw data at most the stored bytes less the count, a bitmap
// the stored bytes plus its 14-byte file header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "locale/locale.h"
#include "tamberly/cp_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input in(data, size);
    const uint32_t type = (in.byte() & 1) ? 2 : 0;
    const std::string stored = in.rest();
    std::vector<unsigned char> bytes(stored.begin(), stored.end());
    const tb::core::ResourceEntry entry{type, 1, bytes.data(), bytes.size()};
    uint8_t *out = nullptr;
    int32_t n = -1;
    if (tb::core::resource_bytes(entry, &out, &n, 0) == 0) {
        const size_t limit = type == 0 ? (bytes.size() >= 4 ? bytes.size() - 4 : 0) : bytes.size() + 14;
        if (n < 0 || static_cast<size_t>(n) > limit) std::abort();
        if (type == 2 && (n < 14 || out[0] != 'B' || out[1] != 'M')) std::abort();
    } else if (out || n != 0) {
        std::abort();
    }
    zt_free(out);
    return 0;
}
