// The bounded formatter and the UTF-8 cut.
#include "viewerkit/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tb::viewer {
namespace {
constexpr size_t kMaxWidth = 1024; // widths and precisions of the formatter
} // namespace

// Cuts to at most n bytes without splitting a character. It looks at the first byte to be dropped
// and steps back while that is a continuation byte: "aé" is three bytes, and cut to two it becomes
// "a".
std::string cut_utf8(std::string s, size_t n) {
    if (s.size() <= n) return s;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

// Each directive is checked against the type of the next argument before use, so a wrong format
// text cannot misread an argument.
std::string format_text(std::string_view f, std::initializer_list<FormatArg> args, size_t limit) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < f.size() && out.size() < limit) {
        if (f[i] != '%') {
            out.push_back(f[i++]);
            continue;
        }
        const size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        bool left = false, zero = false;
        while (i < f.size() && (f[i] == '-' || f[i] == '0')) (f[i++] == '-' ? left : zero) = true;
        size_t width = 0, precision = SIZE_MAX;
        bool bad = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            // Adding stops once the limit is passed, which prevents overflow, but the remaining
            // digits are still consumed so the whole directive can be copied out.
            if (!bad) width = width * 10 + static_cast<size_t>(f[i] - '0');
            if (width > kMaxWidth) bad = true;
            ++i;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            // A point without digits means precision 0, so "%.s" writes an empty text.
            precision = 0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                if (!bad) precision = precision * 10 + static_cast<size_t>(f[i] - '0');
                if (precision > kMaxWidth) bad = true;
                ++i;
            }
        }
        // One 'l' is skipped, as numbers are held as long long anyway. "%ld" works, but "%lld" is
        // copied as it stands.
        if (i < f.size() && f[i] == 'l') ++i;
        const char conv = i < f.size() ? f[i++] : '\0';
        const bool wantsText = conv == 's';
        const bool wantsNumber = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x';
        // A refused directive does not use up its argument; the next directive is tried against
        // the same one.
        if (bad || (!wantsText && !wantsNumber) || next == args.end() ||
            (wantsText != std::holds_alternative<std::string_view>(*next))) {
            out.append(f.substr(start, i - start)); // not ours to fill: written as it stands
            continue;
        }
        std::string piece;
        if (wantsText) {
            std::string_view s = std::get<std::string_view>(*next);
            piece = std::string(s.substr(0, precision == SIZE_MAX ? s.size() : std::min(precision, s.size())));
        } else {
            long long v = std::get<long long>(*next);
            char buf[32];
            if (conv == 'x') std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
            else if (conv == 'u') std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
            else std::snprintf(buf, sizeof buf, "%lld", v);
            piece = buf;
        }
        ++next;
        if (piece.size() < width) {
            const size_t pad = width - piece.size();
            // Left alignment wins over zero filling, and text is padded with spaces even when '0'
            // is given.
            if (left) piece.append(pad, ' ');
            else if (zero && !wantsText) {
                // Zeros go after the sign: -42 in "%05d" becomes "-0042".
                size_t at = !piece.empty() && piece[0] == '-' ? 1 : 0;
                piece.insert(at, pad, '0');
            } else piece.insert(0, pad, ' ');
        }
        out.append(piece);
    }
    // The loop tests the limit only between pieces, so the last piece may run over it and is
    // trimmed here.
    return cut_utf8(std::move(out), limit);
}

} // namespace tb::viewer
