// The layout security test's overlap sweep over one pane: items from the input, any int32
// box, signed by any of two signatures, boxes or not, in either event order and with any
// tolerance the form may set. The sweep completes or refuses without overflow (sanitizers
// watch the edges and overlaps), keeps at most its bound of refused pairs, and its error
// text stays short.
//
// Input: one byte of settings (bit 0: the 5.0 order; bits 1-4: the tolerance), then items
// of 17 bytes each: x, y, width, height (32-bit little-endian) and one byte of flags
// (bit 0: a box; bits 1-2: signed by the first and the second signature).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layout/layout_digest.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int32_t int32_at(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::viewer::layout;
    constexpr size_t kItemBytes = 17;
    if (size < 1) return 0;
    const bool newOrder = data[0] & 1;
    const int32_t tolerance = (data[0] >> 1) & 0xF;
    std::vector<SweepItem> items;
    for (size_t at = 1; at + kItemBytes <= size; at += kItemBytes) {
        const uint8_t *p = data + at;
        SweepItem i;
        i.name = "I" + std::to_string(items.size());
        i.x = int32_at(p);
        i.y = int32_at(p + 4);
        i.width = int32_at(p + 8);
        i.height = int32_at(p + 12);
        i.box = p[16] & 1;
        i.order = items.size();
        i.signedBy = {(p[16] & 2) != 0, (p[16] & 4) != 0};
        items.push_back(std::move(i));
    }
    const SweepResult r = sweep_pane(items, newOrder, tolerance);
    require(r.refused.size() <= kMaxRefusedPairs);
    require(!r.stopped || r.refused.size() == kMaxRefusedPairs);
    if (!r.refused.empty()) {
        const std::string text = refused_pairs_text("PAGE1", r);
        require(text.size() < 4096);
    }
    return 0;
}
