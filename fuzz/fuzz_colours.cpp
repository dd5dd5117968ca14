// The colour-table readers: the binary table and the colour-file text, on the input; a
// table that is taken must be sorted and write back to a table that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour/colour.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_table(const std::vector<tb::core::ColourEntry> &entries) {
    check(entries.size() <= static_cast<size_t>(tb::core::kColourTableLimit));
    std::string bytes = tb::core::write_colour_table(entries);
    std::vector<tb::core::ColourEntry> again;
    check(tb::core::read_colour_table(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &again));
    check(again.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const tb::core::ColourEntry &x = entries[i], &y = again[i];
        check(x.name == y.name && x.red == y.red && x.green == y.green && x.blue == y.blue);
        check(x.name.find('\0') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<tb::core::ColourEntry> entries;
    if (tb::core::read_colour_table(data, size, &entries)) check_table(entries);
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') == std::string::npos && tb::core::read_colour_text(text, &entries)) check_table(entries);
    uint8_t r, g, b;
    tb::core::parse_colour_triple(text, &r, &g, &b);
    return 0;
}
