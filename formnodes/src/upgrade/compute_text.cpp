// Compute texts of older forms rewritten in the 6.0 syntax, and the Windows-1252 mapping
// of text content. Everything here works on plain text; nothing reaches the DOM.
#include <string>

#include "tamberly/windows1252.h"
#include "upgrade/upgrade.h"

namespace tb::nodecompat::upgrade {
namespace {

bool is_quote(char16_t c) { return c == u'\'' || c == u'"'; }

// The position after the string literal whose opening quote is at `open`, as the compute
// lexer reads it: the literal ends at the next quote of its kind that is not preceded by
// an odd number of backslashes. An unterminated literal runs to the end (`*terminated`
// false).
size_t literal_end(const std::u16string &t, size_t open, bool *terminated) {
    const char16_t quote = t[open];
    size_t j = open + 1;
    while (j < t.size() && t[j] != quote) j += (t[j] == u'\\' && j + 1 < t.size()) ? 2 : 1;
    *terminated = j < t.size();
    return *terminated ? j + 1 : t.size();
}

// The position after a comment starting at `at` ("/*" or "//"), or `at` when none starts
// there. A line comment stops before its line feed, so the line feed counts as code; an
// unterminated block comment runs to the end.
size_t comment_end(const std::u16string &t, size_t at) {
    if (t[at] != u'/' || at + 1 >= t.size()) return at;
    if (t[at + 1] == u'*') {
        size_t close = t.find(u"*/", at + 2);
        return close == std::u16string::npos ? t.size() : close + 2;
    }
    if (t[at + 1] == u'/') {
        size_t lf = t.find(u'\n', at + 2);
        return lf == std::u16string::npos ? t.size() : lf;
    }
    return at;
}

// Calls `at(text, position)` for every position outside string literals and comments;
// `at` may rewrite the text there and answers the position to go on from.
template <class F> void walk_code(std::u16string &t, F at) {
    size_t i = 0;
    while (i < t.size()) {
        if (is_quote(t[i])) {
            bool terminated = false;
            i = literal_end(t, i, &terminated);
            continue;
        }
        if (size_t end = comment_end(t, i); end != i) {
            i = end;
            continue;
        }
        i = at(t, i);
    }
}

// Replaces every occurrence of `pattern` outside strings and comments (spacing mode).
void replace_in_code(std::u16string &t, std::u16string_view pattern, std::u16string_view replacement) {
    walk_code(t, [&](std::u16string &text, size_t i) -> size_t {
        if (text.compare(i, pattern.size(), pattern) != 0) return i + 1;
        const size_t before = text.size();
        replace_string_at_location(text, i, pattern.size(), replacement, false);
        // Go on after the replacement and the blanks added around it.
        return i + pattern.size() + (text.size() - before);
    });
}

// Makes the double-quoted literal opening at `open` single-quoted: its closing quote
// and opening quote become single quotes, a bare single quote inside becomes an escaped
// one and an escaped double quote a bare one. Answers the position after the literal,
// or npos when it is unterminated.
size_t requote(std::u16string &t, size_t open) {
    size_t j = open + 1;
    for (;;) {
        if (j >= t.size()) return std::u16string::npos;
        const char16_t c = t[j];
        if (c == u'"') {
            t[open] = u'\'';
            t[j] = u'\'';
            return j + 1;
        }
        if (c == u'\\') {
            if (j + 1 >= t.size()) return std::u16string::npos;
            if (t[j + 1] == u'"') {
                t.erase(j, 1); // the pair becomes a bare double quote
                j += 1;
            } else {
                j += 2; // an escaped single quote, or any other escape, stays as it is
            }
            continue;
        }
        if (c == u'\'') {
            t.insert(j, 1, u'\\');
            j += 2;
            continue;
        }
        ++j;
    }
}

} // namespace

void replace_string_at_location(std::u16string &text, size_t position, size_t length,
                                std::u16string_view replacement, bool exact) {
    std::u16string piece(replacement);
    if (!exact) {
        if (position > 0 && text[position - 1] != u' ') piece.insert(piece.begin(), u' ');
        const size_t after = position + length;
        if (after >= text.size() || text[after] != u' ') piece.push_back(u' ');
    }
    text.replace(position, length, piece);
}

int32_t upgrade_compute_string(std::u16string &text) {
    // Word operators and tabs, in this order, outside strings only: a string keeps its
    // characters.
    replace_in_code(text, u"&&", u"and");
    replace_in_code(text, u"||", u"or");
    replace_in_code(text, u"\t", u"   ");
    // Every line feed of the code gets a blank after it.
    walk_code(text, [](std::u16string &t, size_t i) -> size_t {
        if (t[i] != u'\n') return i + 1;
        t.insert(i + 1, 1, u' ');
        return i + 2;
    });
    // Double-quoted strings become single-quoted ones; single-quoted strings and comments
    // are passed over whole.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'\'') {
            bool terminated = false;
            i = literal_end(text, i, &terminated);
        } else if (text[i] == u'"') {
            i = requote(text, i);
            if (i == std::u16string::npos) return -1;
        } else if (size_t end = comment_end(text, i); end != i) {
            i = end;
        } else {
            ++i;
        }
    }
    return 0;
}

char16_t windows1252_unit(char16_t unit) {
    if (unit < 0x80 || unit > 0x9F) return unit;
    const uint16_t mapped = tb_windows1252_high[unit - 0x80];
    // The undefined positions stand for no character: they are left as they are.
    return mapped ? static_cast<char16_t>(mapped) : unit;
}

bool apply_char_mappings(std::u16string &text) {
    bool changed = false;
    for (char16_t &c : text) {
        const char16_t mapped = windows1252_unit(c);
        if (mapped != c) {
            c = mapped;
            changed = true;
        }
    }
    return changed;
}

} // namespace tb::nodecompat::upgrade
