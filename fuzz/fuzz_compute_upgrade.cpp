// The rewriting of an older form's compute text into the 6.0 syntax: any text is rewritten
// or refused without harm, a rewritten text is never refused when rewritten again (its
// double-quoted strings are gone), and the Windows-1252 mapping touches only the units
// 0x80 to 0x9F.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upgrade/upgrade.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::nodecompat::upgrade;
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    std::u16string mapped = text;
    apply_char_mappings(mapped);
    require(mapped.size() == text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] < 0x80 || text[i] > 0x9F) require(mapped[i] == text[i]);

    std::u16string once = text;
    if (upgrade_compute_string(once) != 0) return 0;
    require(upgrade_compute_string(once) == 0);
    return 0;
}
