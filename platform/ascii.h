// Names that only ASCII letters may spell in either case (types, kinds, switches, schemes)
// lowered and compared, and the ASCII white space cut from the edges of a text or run into one
// blank: no locale decides what such a name or a blank is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tb::platform {

// c with an ASCII capital lowered; every other character (a byte of a UTF-8 sequence, a
// code-page letter) as it is.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A copy of s with its ASCII capitals lowered.
inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = lower(c);
    return out;
}

// True when a and b are the same text once ASCII letters are lowered; other characters
// must match exactly.
inline bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The same for narrow texts (UTF-8 or any code page that keeps ASCII as it is).
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// True when s begins with prefix once ASCII letters are lowered.
inline bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && same_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// The ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The text without the characters of `blanks` at either end (a view into `s`).
inline std::string_view trim(std::string_view s, std::string_view blanks = kAsciiSpace) {
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The same for UTF-16 texts, cutting the ASCII white space.
inline std::u16string_view trim(std::u16string_view s) {
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The text on one line: each run of blanks, tabs and line breaks becomes one blank, and
// none is left at either end (as the error system gives the reason of a failure).
inline std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A text wrapped at `width` columns, on one line as one_line gives it. The wrap broke a
// line at a blank, which it dropped, or, where a word ran past the width with no blank
// before it on the line, cut the word after the width's characters: a line of exactly the
// width with neither blank nor tab is such a cut, and joins the next line with nothing
// between (a path cut in two is read back whole).
inline std::string unwrapped_line(std::string_view text, size_t width) {
    std::string out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        const bool cut = width > 0 && line.size() == width && line.find_first_of(" \t") == std::string_view::npos;
        if (!cut) out += ' ';
    }
    return one_line(out);
}

} // namespace tb::platform
