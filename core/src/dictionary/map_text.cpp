// The map dictionary's text format: lines of a name, "=" and an expression under section
// headers in square brackets, comments, and backslash line joins. A reader without any
// dependency on the object system, so that it can be fuzzed on its own.
#include <string>
#include <string_view>

#include "dictionary/dictionary.h"

namespace tb::core {

namespace {

bool id_start(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}
bool id_part(char16_t c) { return id_start(c) || (c >= u'0' && c <= u'9') || c == 0xB7; }

std::u16string_view trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && map_white_space(s[b])) ++b;
    while (e > b && map_white_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// An identifier followed only by spaces or tabs.
bool valid_name_part(std::u16string_view s) {
    size_t i = 0;
    if (s.empty() || !id_start(s[0])) return false;
    for (i = 1; i < s.size() && id_part(s[i]); ++i) {
    }
    for (; i < s.size(); ++i)
        if (s[i] != u' ' && s[i] != u'\t') return false;
    return true;
}

} // namespace

bool map_white_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int32_t read_map_text(std::u16string_view text, MapTextSink &sink, MapTextError *error) {
    MapTextError ignored;
    if (!error) error = &ignored;
    *error = MapTextError{};
    size_t i = 0;
    const size_t n = text.size();
    std::u16string line;
    for (;;) {
        while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
        if (i >= n) return 0;
        // One logical line: a backslash right before LF or CR LF joins the next line, the
        // backslash and the line end counting as spaces.
        line.clear();
        size_t equals = std::u16string::npos;
        while (i < n && text[i] != u'\r' && text[i] != u'\n') {
            char16_t c = text[i];
            if (c == u'\\' && i + 1 < n && text[i + 1] == u'\n') {
                line += u"  ";
                i += 2;
                continue;
            }
            if (c == u'\\' && i + 2 < n && text[i + 1] == u'\r' && text[i + 2] == u'\n') {
                line += u"   ";
                i += 3;
                continue;
            }
            if (c == u'=' && equals == std::u16string::npos) equals = line.size();
            line += c;
            ++i;
        }
        if (line[0] == u'#') continue;
        if (line[0] == u'[') {
            std::u16string_view name(line);
            name.remove_prefix(1);
            while (!name.empty() && map_white_space(name.back())) name.remove_suffix(1);
            if (!name.empty() && name.back() == u']') name.remove_suffix(1);
            int32_t st = sink.section(name);
            if (st != 0) {
                error->status = st;
                return -1;
            }
            continue;
        }
        if (equals == std::u16string::npos) {
            error->message = kMsgMapLineFormat;
            return -1;
        }
        std::u16string_view namePart(line.data(), equals);
        if (!valid_name_part(namePart)) {
            error->message = kMsgMapIdentifier;
            error->extra.assign(namePart);
            return -1;
        }
        std::u16string_view expression(line.data() + equals + 1, line.size() - equals - 1);
        int32_t st = sink.item(trim(namePart), trim(expression));
        if (st != 0) {
            error->status = st;
            return -1;
        }
    }
}

} // namespace tb::core
