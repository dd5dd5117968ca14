// The reader of preference files ("prefs.config") on file text taken from the input:
// lines, entries and their rewriting, checked against what the grammar promises; then
// value lists and form-reference keys on the text's values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_text.h"
#include "platform/utf.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::core::config;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for_each_line(text, [](std::string_view line) {
        check(line.find_first_of("\r\n") == std::string_view::npos);
        ParsedLine p = parse_line(line);
        if (p.kind != LineKind::Entry) return;
        check(p.key.find('=') == std::string_view::npos);
        check(p.key.empty() || !blank(p.key.back()));
        check(p.value.empty() || (!blank(p.value.front()) && !blank(p.value.back())));
        // A rewritten entry line reads back as the same entry.
        std::string again = std::string(p.key) + "=" + std::string(p.value);
        ParsedLine q = parse_line(again);
        check(q.kind == LineKind::Entry && q.key == p.key && q.value == p.value);
    });
    for (const auto &[key, value] : read_entries(text)) {
        std::u16string k = tb::platform::utf8_to_utf16(key), v = tb::platform::utf8_to_utf16(value);
        std::u16string stripped;
        strip_pref(v, &stripped);
        std::u16string without = list_without(v, k);
        // An empty text is the list of one empty item: the only way an item can remain.
        check(without.empty() || !list_has(without, k));
        check(without.size() <= v.size());
    }
    return 0;
}
