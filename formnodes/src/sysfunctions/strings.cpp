// The string functions of the "system" package (ids 101 to 114). Positions count UTF-16
// code units from 0; comparisons are exact. Case mapping and white space use fixed tables,
// never the process locale, so a form gives the same answers wherever it runs.
#include "sysfunctions/call.h"

#include <string>

#include "platform/wildcard.h"
#include "tamberly/cp_string.h"
#include "tamberly/zu_url.h"

namespace tb::nodecompat::sysfn {
namespace {

// Blanks that trim removes: space, tab, line feed and carriage return, nothing else.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// White space between words: the Unicode white-space characters that break words (the
// ASCII controls 9 to 13, space, next line, the Ogham space mark, the typographic spaces,
// the line and paragraph separators, the medium mathematical space and the ideographic
// space). The no-break spaces U+00A0, U+2007 and U+202F join words and are not in it.
bool is_word_space(char16_t c) {
    if (c == u' ' || (c >= 0x09 && c <= 0x0D)) return true;
    switch (c) {
    case 0x0085:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A);
    }
}

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }
char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// Reads two arguments (the texts of positions i and j).
int32_t two_args(Call &call, int32_t i, int32_t j, std::u16string_view *a, std::u16string_view *b) {
    if (int32_t st = call.arg(i, a); st != 0) return st;
    return call.arg(j, b);
}

int32_t mapped(Call &call, char16_t (*map)(char16_t)) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    std::u16string out(text);
    for (char16_t &c : out) c = map(c);
    call.set_result(out);
    return 0;
}

// Through one of the library's URL coders: a new string, null only when memory ran out.
int32_t url_coded(Call &call, TBWChar *(*coder)(const TBWChar *)) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    std::u16string copy(text);
    TBWChar *coded = coder(copy.c_str());
    if (!coded) return no_memory();
    call.set_result(coded);
    cp_freeW(coded);
    return 0;
}

} // namespace

namespace body {

int32_t strlen(Call &call) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    call.set_format("%ld", static_cast<long>(text.size()));
    return 0;
}

int32_t substr(Call &call) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    int32_t start = 0, end = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(1, &start, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg_long(2, &end, &ok); st != 0 || !ok) return st;
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t first = start < 0 ? 0 : start;
    int64_t last = end >= length ? length - 1 : end;
    if (first <= last) call.set_result(text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
    return 0;
}

int32_t strstr(Call &call) {
    std::u16string_view text, search;
    if (int32_t st = two_args(call, 0, 1, &text, &search); st != 0) return st;
    size_t at = search.empty() ? std::u16string_view::npos : text.find(search);
    call.set_format("%ld", at == std::u16string_view::npos ? -1L : static_cast<long>(at));
    return 0;
}

// The last occurrence, found by searching again one character after each one found, so
// that it may overlap an earlier one.
int32_t strrstr(Call &call) {
    std::u16string_view text, search;
    if (int32_t st = two_args(call, 0, 1, &text, &search); st != 0) return st;
    long last = -1;
    if (!search.empty())
        for (size_t at = text.find(search); at != std::u16string_view::npos; at = text.find(search, at + 1))
            last = static_cast<long>(at);
    call.set_format("%ld", last);
    return 0;
}

int32_t strpbrk(Call &call) {
    std::u16string_view text, set;
    if (int32_t st = two_args(call, 0, 1, &text, &set); st != 0) return st;
    size_t at = set.empty() ? std::u16string_view::npos : text.find_first_of(set);
    call.set_format("%ld", at == std::u16string_view::npos ? -1L : static_cast<long>(at));
    return 0;
}

int32_t toupper(Call &call) { return mapped(call, &ascii_upper); }

int32_t tolower(Call &call) { return mapped(call, &ascii_lower); }

// "*" any run of characters, "?" one character, "\" the next character literally. An
// empty pattern matches nothing; a pattern of stars matches everything.
int32_t strmatch(Call &call) {
    std::u16string_view pattern, text;
    if (int32_t st = two_args(call, 0, 1, &pattern, &text); st != 0) return st;
    bool matched = !pattern.empty() &&
                   platform::wildcard_match(pattern.data(), pattern.size(), text.data(), text.size(),
                                            platform::WildcardRules{}, platform::SameCharacter()) !=
                       platform::kNoWildcardMatch;
    call.set_result(matched ? u"1" : u"0");
    return 0;
}

int32_t replace(Call &call) {
    std::u16string_view text, replacement;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    int32_t start = 0, end = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(1, &start, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg_long(2, &end, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg(3, &replacement); st != 0) return st;
    const int64_t length = static_cast<int64_t>(text.size());
    auto clamp = [length](int64_t v) { return v < 0 ? 0 : v > length ? length : v; };
    const int64_t first = clamp(start), last = clamp(end);
    if (first > last) return 0;
    const size_t kept = static_cast<size_t>(first) + (last < length ? static_cast<size_t>(length - last - 1) : 0);
    if (!Call::result_fits(kept + replacement.size())) return 0;
    std::u16string out(text.substr(0, static_cast<size_t>(first)));
    out += replacement;
    if (last < length) out += text.substr(static_cast<size_t>(last + 1));
    call.set_result(out);
    return 0;
}

int32_t trim(Call &call) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    size_t first = 0, end = text.size();
    while (first < end && is_blank(text[first])) ++first;
    while (end > first && is_blank(text[end - 1])) --end;
    call.set_result(text.substr(first, end - first));
    return 0;
}

int32_t URLEncode(Call &call) { return url_coded(call, &ZUURLEncodeW); }

int32_t URLDecode(Call &call) { return url_coded(call, &ZUURLDecodeW); }

int32_t countWords(Call &call) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    size_t first = 0, end = text.size();
    while (first < end && is_word_space(text[first])) ++first;
    while (end > first && is_word_space(text[end - 1])) --end;
    unsigned long words = 0;
    if (first < end) {
        words = 1;
        for (size_t i = first; i < end; ++i)
            if (is_word_space(text[i]) && !is_word_space(text[i - 1])) ++words;
    }
    call.set_format("%lu", words);
    return 0;
}

// Left (the default), centre or right alignment in a field of the given length: spaces
// fill a shorter string, a longer one is cut to the field.
int32_t pad(Call &call) {
    std::u16string_view text, orientation;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    int32_t length = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(1, &length, &ok); st != 0 || !ok) return st;
    if (call.count == 3)
        if (int32_t st = call.arg(2, &orientation); st != 0) return st;
    if (length <= 0) return 0;
    const size_t want = static_cast<size_t>(length);
    // A field longer than forms may build is refused before anything is allocated.
    if (!Call::result_fits(want)) return 0;
    const size_t have = text.size();
    std::u16string out;
    if (orientation.empty() || same_ignoring_case(orientation, u"left")) {
        out = have >= want ? std::u16string(text.substr(0, want)) : std::u16string(text) + std::u16string(want - have, u' ');
    } else if (same_ignoring_case(orientation, u"center") || same_ignoring_case(orientation, u"centre")) {
        const int64_t diff = static_cast<int64_t>(want) - static_cast<int64_t>(have);
        const size_t k = static_cast<size_t>((diff < 0 ? -diff : diff) / 2);
        if (have < want) out = std::u16string(k, u' ') + std::u16string(text) + std::u16string(want - have - k, u' ');
        else out = std::u16string(text.substr(k, want));
    } else if (same_ignoring_case(orientation, u"right")) {
        out = have >= want ? std::u16string(text.substr(have - want)) : std::u16string(want - have, u' ') + std::u16string(text);
    } else {
        return 0;
    }
    call.set_result(out);
    return 0;
}

} // namespace body

// The entry points of the dispatch table: each body runs guarded.
int32_t fn_strlen(Call &call) { return guarded([&] { return body::strlen(call); }); }
int32_t fn_substr(Call &call) { return guarded([&] { return body::substr(call); }); }
int32_t fn_strstr(Call &call) { return guarded([&] { return body::strstr(call); }); }
int32_t fn_strrstr(Call &call) { return guarded([&] { return body::strrstr(call); }); }
int32_t fn_strpbrk(Call &call) { return guarded([&] { return body::strpbrk(call); }); }
int32_t fn_toupper(Call &call) { return guarded([&] { return body::toupper(call); }); }
int32_t fn_tolower(Call &call) { return guarded([&] { return body::tolower(call); }); }
int32_t fn_strmatch(Call &call) { return guarded([&] { return body::strmatch(call); }); }
int32_t fn_replace(Call &call) { return guarded([&] { return body::replace(call); }); }
int32_t fn_trim(Call &call) { return guarded([&] { return body::trim(call); }); }
int32_t fn_URLEncode(Call &call) { return guarded([&] { return body::URLEncode(call); }); }
int32_t fn_URLDecode(Call &call) { return guarded([&] { return body::URLDecode(call); }); }
int32_t fn_countWords(Call &call) { return guarded([&] { return body::countWords(call); }); }
int32_t fn_pad(Call &call) { return guarded([&] { return body::pad(call); }); }

} // namespace tb::nodecompat::sysfn
