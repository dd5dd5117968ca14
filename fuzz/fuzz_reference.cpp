// Form reference texts: any text parses without harm (strict and loose identifiers), a
// parsed text written back from its segments parses to the same segments, and the
// validation rule of every kind at every context level answers without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference/reference.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Both sizes are compared before any indexing, so b[i] and its brackets stay in range; order
// counts as well as content.
bool same(const std::vector<tb::compute::ReferenceSegment> &a, const std::vector<tb::compute::ReferenceSegment> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].ids != b[i].ids || a[i].moveUps != b[i].moveUps || a[i].attribute != b[i].attribute ||
            a[i].brackets.size() != b[i].brackets.size())
            return false;
        for (size_t j = 0; j < a[i].brackets.size(); ++j) {
            const auto &x = a[i].brackets[j];
            const auto &y = b[i].brackets[j];
            if (x.isName != y.isName || x.name != y.name || x.number != y.number) return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::compute;
    std::u16string text;
    // Two bytes make one unit, low byte first: 0x41 0x00 gives 'A'. An odd last byte is dropped,
    // and lone surrogates can occur.
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    for (bool loose : {false, true}) {
        std::vector<ReferenceSegment> segs;
        // A refused text must leave no segments behind; the loose pass still runs after a strict
        // refusal.
        if (ParseReferenceText(text, loose, segs) != 0) {
            require(segs.empty());
            continue;
        }
        require(!segs.empty());
        std::vector<ReferenceSegment> again;
        // The composed text is read with the same loose setting that accepted the original.
        require(ParseReferenceText(ComposeReferenceText(segs), loose, again) == 0);
        require(same(segs, again));
        // Nine kinds by six levels make 54 calls per accepted pass; odd levels pass true, even
        // ones false.
        for (uint32_t kind = 0; kind <= 0x80000; kind += 0x10000)
            for (uint32_t level = 1; level <= 6; ++level) {
                // Reset for each call, so the mask check below sees only bits this call set.
                uint32_t flags = 0;
                int32_t rule = CheckReferenceRule(kind, flags, (level & 1) != 0, level, segs);
                require(rule >= 0 && rule <= 2);
                require((flags & ~kRefFlagCreate) == 0);
            }
    }
    std::vector<std::u16string> ids;
    // Success gives one or two identifiers, failure none.
    if (ParseDereferencedValue(text, ids) == 0) require(!ids.empty() && ids.size() <= 2);
    else require(ids.empty());
    return 0;
}
