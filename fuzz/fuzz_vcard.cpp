// The address book's vCard reader and the reduction of its addresses.
//
// Input: a card file's text. The reader never gives more entries than asked for, every
// entry has a name, and an address it lets into a recipient list holds no comma, quote or
// control character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "functions/vcard.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // A small entry limit so that inputs reach it too.
    const size_t limit = size % 7 + 1;
    const tb::viewer::addr::ReadResult r = tb::viewer::addr::read_vcards(text, limit);
    require(r.entries.size() <= limit);
    std::vector<tb::viewer::addr::Pick> picks;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        require(!r.entries[i].name.empty());
        picks.push_back({i, static_cast<tb::viewer::addr::Well>(i % 3)});
        for (bool useMapi : {false, true}) {
            if (auto a = tb::viewer::addr::address_of(r.entries[i], useMapi)) {
                require(!a->empty());
                for (unsigned char c : *a) require(c >= 0x20 && c != 0x7F && c != ',' && c != '"');
            }
        }
    }
    const tb::viewer::addr::Outcome o = tb::viewer::addr::apply_picks(r.entries, picks, true);
    require(o.unusable.size() <= r.entries.size());
    return 0;
}
