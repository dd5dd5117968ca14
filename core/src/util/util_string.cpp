// String and memory utilities of the core.
#define TB_SOURCE "src/zelkutil/zelkutil"

#include "util/util_string.h"

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>

#include "platform/ascii.h"
#include "platform/wildcard.h"
#include "core_report.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

using platform::lower;

// ---- character helpers shared by the narrow and wide forms ----

bool is_space(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up do not count as white space, whatever the locale says, so trimming does
    // not cut into a multi-byte character. The cast to unsigned matters because std::isspace is
    // undefined for negative values other than EOF.
    return u < 0x80 && std::isspace(u);
}
bool is_space(TBWChar c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

bool is_alnum(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isalnum(u);
}

// strchr also finds the terminator of its set, so without the test of c a zero character would
// pass for a word character.
bool is_word_char(char c) { return is_alnum(c) || (c && std::strchr(kWordCharacters, c)); }

template <class C> size_t length(const C *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The zero character is not a member of any set, and a null set has no members, so ZUAddEscapes
// with a null set makes a plain copy.
template <class C> const C *find(const C *set, C c) {
    if (!set || !c) return nullptr;
    for (; *set; ++set)
        if (*set == c) return set;
    return nullptr;
}

// Adds the terminator's unit itself: callers pass the length of the text alone and write the
// terminator themselves. A length of 0x3FFFFFFF or more gives null, which they treat like a failed
// allocation.
template <class C> C *new_string(size_t units) {
    if (units >= 0x3FFFFFFF) return nullptr;
    return static_cast<C *>(zt_malloc(static_cast<ptrdiff_t>((units + 1) * sizeof(C))));
}

// Replaces *var by a new string made of the old text, string and ch; "ab", "cd" and ',' give
// "abcd,". A null *var counts as empty, and a ch of 0 gives plain joining. The result is 1, or 0
// with *var left as it was.
template <class C> int32_t strcat_impl(C **var, const C *string, C ch, int32_t loc) {
    if (!var || !string) {
        TB_CORE_INVALID(loc);
        return 0;
    }
    size_t old = *var ? length(*var) : 0, add = length(string);
    // The one extra unit is for ch; new_string adds the terminator's.
    C *r = new_string<C>(old + add + 1);
    if (!r) {
        TB_CORE_NO_MEMORY(loc);
        return 0;
    }
    if (old) std::memcpy(r, *var, old * sizeof(C));
    std::memcpy(r + old, string, add * sizeof(C));
    r[old + add] = ch;
    r[old + add + 1] = 0;
    // The old block is freed after the copying, so string may point into *var itself. *var must
    // come from the shared heap.
    zt_free(*var);
    *var = r;
    return 1;
}

// Cuts string at its first delimiter and gives the rest: "a;b;c" becomes "a" and the result is
// "b;c". Nothing is remembered between calls, so the caller passes the result back in for the next
// piece. Null means that no delimiter was found and string is the last piece.
template <class C> C *strtok_impl(C *string, const C *delimiters, int32_t loc) {
    if (!string || !delimiters) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    for (C *p = string; *p; ++p)
        if (find(delimiters, *p)) {
            *p = 0;
            return p + 1;
        }
    return nullptr;
}

template <class C> int16_t freq_impl(const C *string, C ch) {
    if (!string) return 0;
    int16_t n = 0;
    for (; *string; ++string)
        if (*string == ch) ++n;
    return n;
}

// Gives a pointer into the caller's string, not a copy. If the whole string consists of characters
// from set, it points at the terminator.
template <class C> C *skip_impl(const C *string, const C *set, int32_t loc) {
    if (!string || !set) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    while (*string && find(set, *string)) ++string;
    return const_cast<C *>(string);
}

template <class C> void underscores_impl(C *string, int32_t loc) {
    if (!string) {
        TB_CORE_INVALID(loc);
        return;
    }
    for (; *string; ++string)
        if (*string == ' ') *string = '_';
}

// Reduces a run of backslashes to one, also at the start of the string. The writing position o is
// never ahead of the reading position p, so the work can be done in place.
template <class C> void kill_double_slash_impl(C *string, int32_t loc) {
    if (!string) {
        TB_CORE_INVALID(loc);
        return;
    }
    C *o = string;
    for (C *p = string; *p; ++p) {
        // Compares with the last character written, so a run of three or more also shrinks to a
        // single one.
        if (*p == '\\' && o > string && o[-1] == '\\') continue;
        *o++ = *p;
    }
    *o = 0;
}

template <class C> void kill_leading_impl(C *string, int32_t loc) {
    if (!string) {
        TB_CORE_INVALID(loc);
        return;
    }
    C *p = string;
    while (*p && is_space(*p)) ++p;
    // The two ranges overlap, which memmove allows. The added unit moves the terminator along, and
    // a blank string becomes empty.
    if (p != string) std::memmove(string, p, (length(p) + 1) * sizeof(C));
}

template <class C> void kill_trailing_impl(C *string, int32_t loc) {
    if (!string) {
        TB_CORE_INVALID(loc);
        return;
    }
    size_t n = length(string);
    while (n > 0 && is_space(string[n - 1])) --n;
    string[n] = 0;
}

// Ends string just behind its first delimiter and keeps the overwritten character in *saved. For
// "dir/file" and "/", string becomes "dir/", *saved is 'f' and the result points to where the 'f'
// stood; writing *saved back there restores the text. Without a delimiter the result is null and
// *saved is untouched.
template <class C> C *find_trailer_impl(C *string, const C *delimiters, C *saved, int32_t loc) {
    if (!string || !delimiters || !saved) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    for (C *p = string; *p; ++p)
        if (find(delimiters, *p)) {
            *saved = p[1];
            p[1] = 0;
            return p + 1;
        }
    return nullptr;
}

template <class C> void remove_separators_impl(C *string, C separator) {
    // A zero separator must leave here, since the scan for leading separators below would
    // otherwise run past the terminator.
    if (!string || !separator) return;
    C *p = string;
    while (*p == separator) ++p;
    C *o = string;
    for (; *p; ++p) {
        if (*p == separator && p[1] == separator) continue; // keep only the last of a run
        *o++ = *p;
    }
    // Runs have been reduced to one, so at most one trailing separator is left to drop. With ','
    // the text ",,a,,b," ends up as "a,b".
    if (o > string && o[-1] == separator) --o;
    *o = 0;
}

// Undoes ZUAddEscapes in place by dropping a backslash and keeping the character after it as it
// is, so an escaped backslash becomes a single one.
template <class C> void remove_escapes_impl(C *string, int32_t loc) {
    if (!string) {
        TB_CORE_INVALID(loc);
        return;
    }
    C *o = string;
    for (C *p = string; *p; ++p) {
        if (*p == '\\') {
            // A lone backslash at the end escapes nothing and is dropped; stepping on would pass
            // the terminator.
            if (!p[1]) break;
            ++p;
        }
        *o++ = *p;
    }
    *o = 0;
}

// Wildcard matching (platform/wildcard.h): the number of text characters matched, 0 for no
// match; "\?" still matches any one character. A pattern of stars alone matches every
// text with 1, except that ZUCIMatchWildcards gives 0 (the characters it consumed) for
// two or more.
int32_t match(const char *pattern, const char *text, bool ci, int32_t loc) {
    if (!pattern || !text) {
        TB_CORE_INVALID(loc);
        return 0;
    }
    // Patterns made of stars alone are settled here and do not reach the general matcher.
    if (pattern[0] == '*') {
        const char *p = pattern;
        while (*p == '*') ++p;
        if (!*p) return (p - pattern == 1 || !ci) ? 1 : 0;
    }
    tb::platform::WildcardRules rules;
    rules.escaped_question_matches_any = true;
    auto sameIgnoringCase = [](char a, char b) { return lower(a) == lower(b); };
    const size_t n = ci ? tb::platform::wildcard_match(pattern, text, rules, sameIgnoringCase)
                        : tb::platform::wildcard_match(pattern, text, rules, tb::platform::SameCharacter());
    // An n of 0 comes out like no match, so callers test for a result above 0.
    return n == tb::platform::kNoWildcardMatch || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

// Growable array of strings from the shared heap.
template <class C> bool push(C ***array, int32_t &count, int32_t &capacity, C *item, int32_t step) {
    // Grows by step entries when full; *array may start as null with a capacity of 0. On failure
    // the array and count are unchanged and item still belongs to the caller, who must free it.
    if (count == capacity) {
        void *grown = zt_realloc(*array, static_cast<ptrdiff_t>((capacity + step) * sizeof(C *)),
                                 static_cast<ptrdiff_t>(capacity * sizeof(C *)));
        if (!grown) return false;
        *array = static_cast<C **>(grown);
        capacity += step;
    }
    (*array)[count++] = item;
    return true;
}

// Splits line in place at blanks, writing terminators into it. The entries of *args point into
// line, so line must outlive them and only the array itself is freed. For run "a b" c the pieces
// are run, a b and c. The result is 1, 0 when memory runs out, or -1 for bad arguments.
template <class C> int32_t build_args_impl(C *line, int32_t *count, C ***args, int32_t loc) {
    // *args must be null on entry, because push would take another value for an array to be grown.
    if (!line || !count || !args || *args) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *count = 0;
    int32_t capacity = 0;
    C *p = line;
    while (*p) {
        C *start, *end;
        if (*p == '"') {
            // The quotes are not part of the argument. If the closing one is missing, the argument
            // runs to the end of the line.
            start = ++p;
            end = p;
            while (*end && *end != '"') ++end;
            if (!*end) end = nullptr;
        } else {
            start = p;
            end = p;
            while (*end && *end != ' ') ++end;
            // A null end marks the last argument, which the line's own terminator already closes.
            if (!*end) end = nullptr;
        }
        if (!push(args, *count, capacity, start, 4)) {
            TB_CORE_NO_MEMORY(loc);
            zt_free(*args);
            *args = nullptr;
            *count = 0;
            return 0;
        }
        if (!end) break;
        *end = 0;
        p = end + 1;
        while (*p == ' ') ++p;
    }
    return 1;
}

} // namespace

// ---- forwarders ----
int32_t ZUStrcmp(const char *a, const char *b) { return cp_strcmpA(a, b); }
int32_t ZUStrcmpW(const TBWChar *a, const TBWChar *b) { return cp_strcmpW(a, b); }
int32_t ZUStricmp(const char *a, const char *b) { return cp_stricmpA(a, b); }
int32_t ZUStricmpW(const TBWChar *a, const TBWChar *b) { return cp_stricmpW(a, b); }
int32_t ZUStrnicmp(const char *a, const char *b, int32_t n) { return cp_strnicmpA(a, b, n); }
int32_t ZUStrnicmpW(const TBWChar *a, const TBWChar *b, int32_t n) { return cp_strnicmpW(a, b, n); }
char *ZUStrstr(const char *s, const char *sub) { return cp_strstrA(s, sub); }
TBWChar *ZUStrstrW(const TBWChar *s, const TBWChar *sub) { return cp_strstrW(s, sub); }
int32_t ZUStrlen(const char *s) { return cp_strlenA(s); }
int32_t ZUStrlenW(const TBWChar *s) { return cp_strlenW(s); }
void ZUStrToLower(char *s) { cp_strlwrA(s); }
void ZUStrToLowerW(TBWChar *s) { cp_strlwrW(s); }
void ZUStrToUpper(char *s) { cp_struprA(s); }
void ZUStrToUpperW(TBWChar *s) { cp_struprW(s); }
void ZUFreeList(char ***list, int32_t count) { cp_freelistA(list, count); }
void ZUFreeListW(TBWChar ***list, int32_t count) { cp_freelistW(list, count); }
char *ZUStrdup(const char *s) { return s ? cp_strdupA(s) : nullptr; }
TBWChar *ZUStrdupW(const TBWChar *s) { return s ? cp_strdupW(s) : nullptr; }
void *ZURealloc(void *block, int32_t size) { return zt_realloc(block, size, 0); }
void *ZUFarRealloc(void *block, int32_t newSize, int32_t oldSize) { return zt_realloc(block, newSize, oldSize); }
void ZUFree(void **block) { zt_clear(block); }
void ZUFarFree(void **block) { zt_clear(block); }

// ---- own functions ----
int32_t ZUStrcat(char **var, const char *string, char ch) { return strcat_impl(var, string, ch, 1816); }
int32_t ZUStrcatW(TBWChar **var, const TBWChar *string, TBWChar ch) { return strcat_impl(var, string, ch, 1816); }
char *ZUStrtok(char *string, const char *delimiters) { return strtok_impl(string, delimiters, 1817); }
TBWChar *ZUStrtokW(TBWChar *string, const TBWChar *delimiters) { return strtok_impl(string, delimiters, 1817); }
int16_t ZUStrFreq(const char *string, char ch) { return freq_impl(string, ch); }
int16_t ZUStrFreqW(const TBWChar *string, TBWChar ch) { return freq_impl(string, ch); }
char *ZUStrSkip(const char *string, const char *set) { return skip_impl(string, set, 1819); }
TBWChar *ZUStrSkipW(const TBWChar *string, const TBWChar *set) { return skip_impl(string, set, 1819); }
void ZUSpacesToUnderscores(char *string) { underscores_impl(string, 1820); }
void ZUSpacesToUnderscoresW(TBWChar *string) { underscores_impl(string, 1820); }

int32_t ZUStrNumeric(const char *string) {
    if (!string) return 0;
    // One leading minus is accepted, but digits must follow: "-12" gives 1, while "-", "" and "+5"
    // give 0.
    if (*string == '-') ++string;
    if (!*string) return 0;
    for (; *string; ++string)
        if (*string < '0' || *string > '9') return 0;
    return 1;
}

int32_t ZUNumDigits(uint32_t value, uint32_t base) {
    if (base < 2) return 1; // no positional digits in bases 0 and 1: one digit, never a loop
    // Counts the divisions until the value drops below base, so 0 has one digit. For 255 in base
    // 16, one division leaves 15 and the result is 2.
    int32_t n = 1;
    while (value >= base) {
        value /= base;
        ++n;
    }
    return n;
}

int32_t ZUBlankStr(const char *string) {
    // A null string counts as blank, like an empty one.
    if (!string) return 1;
    for (; *string; ++string)
        if (!is_space(*string)) return 0;
    return 1;
}

void ZUKillDoubleSlash(char *string) { kill_double_slash_impl(string, 1829); }
void ZUKillDoubleSlashW(TBWChar *string) { kill_double_slash_impl(string, 1829); }
void ZUKillLeadingWhitespace(char *string) { kill_leading_impl(string, 1830); }
void ZUKillLeadingWhitespaceW(TBWChar *string) { kill_leading_impl(string, 1830); }
void ZUKillTrailingWhitespace(char *string) { kill_trailing_impl(string, 1831); }
void ZUKillTrailingWhitespaceW(TBWChar *string) { kill_trailing_impl(string, 1831); }
char *ZUFindTrailer(char *string, const char *delimiters, char *saved) {
    return find_trailer_impl(string, delimiters, saved, 1832);
}
TBWChar *ZUFindTrailerW(TBWChar *string, const TBWChar *delimiters, TBWChar *saved) {
    return find_trailer_impl(string, delimiters, saved, 1832);
}
void ZURemoveExtraSeparators(char *string, char separator) { remove_separators_impl(string, separator); }
void ZURemoveExtraSeparatorsW(TBWChar *string, TBWChar separator) { remove_separators_impl(string, separator); }
void ZURemoveEscapes(char *string) { remove_escapes_impl(string, 1824); }
void ZURemoveEscapesW(TBWChar *string) { remove_escapes_impl(string, 1824); }

// Gives a new string with a backslash before the characters found in set. ZURemoveEscapes restores
// the original only if set also contains the backslash, or string has none.
char *ZUAddEscapes(const char *string, const char *set) {
    if (!string) {
        TB_CORE_INVALID(1825);
        return nullptr;
    }
    size_t n = 0;
    // This pass must use the same test as the writing loop below, since it fixes the size of the
    // block.
    for (const char *p = string; *p; ++p) n += find(set, *p) ? 2 : 1;
    char *r = new_string<char>(n);
    if (!r) {
        TB_CORE_NO_MEMORY(1825);
        return nullptr;
    }
    char *o = r;
    for (const char *p = string; *p; ++p) {
        if (find(set, *p)) *o++ = '\\';
        *o++ = *p;
    }
    *o = 0;
    return r;
}

int32_t ZUCSMatchWildcards(const char *pattern, const char *text) { return match(pattern, text, false, 1827); }
int32_t ZUCIMatchWildcards(const char *pattern, const char *text) { return match(pattern, text, true, 1828); }
int32_t ZUMatchWildcards(const char *pattern, const char *text) {
    return ZUCSMatchWildcards(pattern, text) > 0 ? 1 : 0;
}

// Gives one piece more than there are separators, keeping empty ones: "a,,b" makes "a", "" and
// "b", and an empty string makes one empty piece. The pieces are copies, and *list, which must be
// null on entry, is set only on success.
int32_t ZUBuildList(const char *string, char separator, char ***list) {
    if (!string || !list || *list) {
        TB_CORE_INVALID(1836);
        return -1;
    }
    int32_t pieces = 1;
    for (const char *p = string; *p; ++p)
        if (*p == separator) ++pieces;
    char **array = static_cast<char **>(zt_malloc(static_cast<ptrdiff_t>(pieces * sizeof(char *))));
    if (!array) {
        TB_CORE_NO_MEMORY(1836);
        return -1;
    }
    const char *start = string;
    for (int32_t i = 0; i < pieces; ++i) {
        const char *end = start;
        while (*end && *end != separator) ++end;
        size_t n = static_cast<size_t>(end - start);
        char *piece = new_string<char>(n);
        if (!piece) {
            TB_CORE_NO_MEMORY(1836);
            // Only the first i entries have been filled so far.
            cp_freelistA(&array, i);
            return -1;
        }
        std::memcpy(piece, start, n);
        piece[n] = 0;
        array[i] = piece;
        // At the end of the text start stays on the terminator instead of stepping past it.
        start = *end ? end + 1 : end;
    }
    *list = array;
    return pieces;
}

int32_t ZUBuildArgs(char *line, int32_t *count, char ***args) { return build_args_impl(line, count, args, 1837); }
int32_t ZUBuildArgsW(TBWChar *line, int32_t *count, TBWChar ***args) {
    return build_args_impl(line, count, args, 1837);
}

// Like ZUBuildArgs, but the arguments are separate strings that the caller frees as a list. The
// result is their number; an empty line gives 0 and leaves *list null.
int32_t ZUBuildArgsList(const char *line, char ***list) {
    if (!line || !list || *list) {
        TB_CORE_INVALID(1838);
        return -1;
    }
    // Split a private copy so that the caller's line is never changed.
    char *copy = cp_strdupA(line);
    if (!copy) {
        TB_CORE_NO_MEMORY(1838);
        return -1;
    }
    int32_t count = 0;
    char **pieces = nullptr;
    int32_t status = ZUBuildArgs(copy, &count, &pieces);
    // ZUBuildArgs gives 0 when memory runs out, so a test for negative values would miss that
    // failure.
    if (status != 1) {
        cp_freeA(copy);
        return -1;
    }
    char **out = nullptr;
    int32_t made = 0, capacity = 0;
    for (int32_t i = 0; i < count; ++i) {
        char *arg = cp_strdupA(pieces[i]);
        // An argument that push could not take is not in out yet, so it is freed on its own before
        // the list.
        if (!arg || !push(&out, made, capacity, arg, 4)) {
            TB_CORE_NO_MEMORY(1838);
            cp_freeA(arg);
            cp_freelistA(&out, made);
            zt_free(pieces);
            cp_freeA(copy);
            return -1;
        }
    }
    // The pieces point into copy, so the array is freed here without its strings, and copy can go
    // once they have been duplicated.
    zt_free(pieces);
    cp_freeA(copy);
    *list = out;
    return made;
}

// Turns a search text into lower-case words and phrases in the form that ZUFindNextWord takes. Cat
// AND "Big House" gives two entries: cat, and "big house* with its opening quote kept. A text
// without words gives 0 and leaves *list null.
int16_t ZUConvertSearchToList(const char *text, char ***list, const char *extra1, const char *extra2) {
    if (!text || !list || *list) {
        TB_CORE_INVALID(1839);
        return -1;
    }
    int32_t count = 0, capacity = 0;
    const char *p = text;
    while (*p) {
        const char *start = p, *end;
        bool phrase = false;
        if (*p == '"') {
            phrase = true;
            end = std::strchr(p + 1, '"');
            end = end ? end + 1 : p + std::strlen(p);
        } else if (is_word_char(*p) || *p == '?' || *p == '*') {
            end = p;
            while (*end && (is_word_char(*end) || *end == '?' || *end == '*')) ++end;
        } else {
            ++p;
            continue;
        }
        p = end;
        std::string word(start, end);
        for (char &c : word) c = lower(c);
        // The closing quote becomes a star, while the opening quote stays as the mark by which
        // ZUFindNextWord knows a phrase.
        if (phrase) word.back() = '*';
        // Operators are left out of the list. A quoted "and" is kept, because its entry still
        // begins with the quote and so differs from the bare word.
        if (word == "and" || word == "or" || word == "not" || (extra1 && cp_stricmpA(word.c_str(), extra1) == 0) ||
            (extra2 && cp_stricmpA(word.c_str(), extra2) == 0))
            continue;
        char *copy = cp_strdupA(word.c_str());
        if (!copy || !push(list, count, capacity, copy, 1)) {
            TB_CORE_NO_MEMORY(1839);
            cp_freeA(copy);
            cp_freelistA(list, count);
            return -1;
        }
    }
    return static_cast<int16_t>(count);
}

// Gives the position of the next place where one of the words matches, and its length in
// *matchLength; both are -1 if there is none. The search begins at start + 1, so -1 covers the
// text from its first character. At one position the earlier entry of words wins.
int32_t ZUFindNextWord(const char *text, int32_t textLength, int32_t start, char **words, int16_t count,
                       int32_t *matchLength) {
    if (!text || !words || count < 1 || textLength <= start || start < -1) {
        TB_CORE_INVALID(1840);
        if (matchLength) *matchLength = -1;
        return -1;
    }
    // The copy ends the text at textLength, which the matcher needs because it reads up to a
    // terminator.
    std::string all(text, static_cast<size_t>(textLength));
    int32_t pos = start + 1;
    while (pos < textLength) {
        int32_t wordEnd = pos;
        while (wordEnd < textLength && is_word_char(all[static_cast<size_t>(wordEnd)])) ++wordEnd;
        std::string current = all.substr(static_cast<size_t>(pos), static_cast<size_t>(wordEnd - pos));
        const char *rest = all.c_str() + pos;
        bool restHasWordMark = std::strpbrk(rest, kWordCharacters) != nullptr;
        for (int16_t k = 0; k < count; ++k) {
            const char *w = words[k];
            if (!w || !*w) continue;
            bool phrase = *w == '"';
            const char *bare = phrase ? w + 1 : w;
            if (!*bare) continue;
            // A cheap test of the first character spares most calls of the matcher. A pattern that
            // begins with a wildcard has to go on.
            if (lower(*bare) != lower(all[static_cast<size_t>(pos)]) && *bare != '*' && *bare != '?') continue;
            // A phrase may run over several words and is matched against the rest of the text, a
            // single word against the current word alone.
            int32_t m = ZUCIMatchWildcards(bare, phrase ? rest : current.c_str());
            // Second try: with a star added, the pattern no longer has to reach the end of what it
            // is compared with, here the rest of the text.
            if (m <= 0 && restHasWordMark) {
                std::string star = std::string(bare) + "*";
                m = ZUCIMatchWildcards(star.c_str(), rest);
            }
            if (m <= 0) continue;
            size_t wl = std::strlen(bare);
            // A match has to stop at the end of the text or before something other than a letter
            // or digit, so a mere part of a word does not count.
            bool counts = pos + m >= textLength || !is_alnum(all[static_cast<size_t>(pos + m)]);
            // A trailing star stands for the remainder of the word. If "cat*" had matched just 3
            // characters of "cats", the loop would extend m to 4. A lone star is excluded by the
            // length test.
            if (!counts && wl > 1 && bare[wl - 1] == '*') {
                counts = true;
                while (pos + m < textLength && is_word_char(all[static_cast<size_t>(pos + m)])) ++m;
            }
            if (counts) {
                if (matchLength) *matchLength = m;
                return pos;
            }
        }
        // Moves to the next letter or digit behind the current word. If pos was not on a word
        // character, wordEnd equals pos and the skipping loop advances instead, so the search
        // cannot stall.
        pos = wordEnd;
        while (pos < textLength && !is_alnum(all[static_cast<size_t>(pos)])) ++pos;
    }
    if (matchLength) *matchLength = -1;
    return -1;
}

// Copies the text while counting columns and inserts breakText wherever a line would exceed width;
// line ends in the text are replaced by breakText too. lineText and lineOut hold the start of the
// current line in text and in out, so out can be cut back to an earlier blank. A countOnly of -1
// just counts the lines, and 0 also makes *result, a new string.
int16_t ZUWordWrap(const char *text, int16_t width, const char *breakText, char **result, int16_t *lines,
                   int16_t countOnly) {
    if (!text || width < 1 || (countOnly != 0 && countOnly != -1) ||
        (countOnly == 0 && (!breakText || !result))) {
        TB_CORE_INVALID(1882);
        return -1;
    }
    const bool produce = countOnly == 0;
    const std::string brk = produce ? breakText : "";
    std::string out;
    int32_t lineCount = 1, col = 0;
    size_t n = std::strlen(text), lineText = 0, lineOut = 0;
    try {
        for (size_t i = 0; i < n;) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                // "\r\n" is one line end. Reading text[i + 1] is allowed even for the last
                // character, where it is the terminator.
                if (c == '\r' && text[i + 1] == '\n') ++i;
                out += brk;
                ++lineCount;
                col = 0;
                lineText = ++i;
                lineOut = out.size();
                continue;
            }
            // A tab counts as 8 columns wherever it stands.
            col += c == '\t' ? 8 : 1;
            if (col <= width) {
                out += c;
                ++i;
                continue;
            }
            ++lineCount;
            // Walk back from the overflowing character to the nearest white space.
            size_t j = i;
            int32_t column = col;
            while (!is_space(text[j]) && column > 1 && j > lineText) {
                --j;
                --column;
            }
            // A blank in column 1 is not used as a break point, since breaking there would leave
            // an empty line behind.
            if (is_space(text[j]) && column >= 2) {
                // Takes back what was already copied behind the blank. With width 5, "ab cdefg"
                // overflows at the 'e' in column 6: out shrinks from "ab cd" to "ab", then the
                // break and the blank follow. Scanning resumes at the 'c' with col 0, so the blank
                // does not count towards the new line.
                out.resize(lineOut + (j - lineText));
                out += brk;
                out += text[j];
                i = j + 1;
                col = 0;
                lineText = i;
                lineOut = out.size();
            } else {
                // No white space within the line: cut hard; the overflowing character
                // starts the next line at column 1.
                out += brk;
                out += c;
                lineText = i;
                // The overflowing character is already in out, so the new line starts one position
                // before its end.
                lineOut = out.size() - 1;
                ++i;
                col = 1;
            }
        }
        if (produce) {
            char *r = new_string<char>(out.size());
            if (!r) {
                TB_CORE_NO_MEMORY(1882);
                return -1;
            }
            std::memcpy(r, out.data(), out.size());
            r[out.size()] = 0;
            *result = r;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1882);
        return -1;
    }
    // The count is capped at 32767, the largest value that *lines can hold.
    if (lines) *lines = static_cast<int16_t>(lineCount > 32767 ? 32767 : lineCount);
    return 0;
}

// Estimates how much room the formatted text needs by walking the format and reading the arguments
// as the conversions call for them. The arguments must match the format in number and type, or the
// later ones are read wrongly.
int32_t ZUCountVariableArgs(const char *format, va_list args) {
    if (!format) return 0;
    va_list ap;
    // Reading from a copy leaves the caller's list unread, so it can still be used for the
    // formatting itself.
    va_copy(ap, args);
    int32_t total = static_cast<int32_t>(std::strlen(format)) + 10;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int32_t widthValue = 0, precision = 0;
        if (*p == '*') {
            // A '*' takes an int argument of its own, which must be read here to keep the
            // following ones in step.
            widthValue = va_arg(ap, int);
            ++p;
        } else
            while (*p >= '0' && *p <= '9') widthValue = widthValue * 10 + (*p++ - '0');
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = va_arg(ap, int);
                ++p;
            } else
                while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
        }
        char size = 0;
        if (*p && std::strchr("hlLw", *p)) size = *p++;
        if (*p == 'l') ++p; // "ll"
        char conv = *p;
        // The format ends in the middle of a conversion, and stepping on would pass the
        // terminator.
        if (!conv) break;
        switch (conv) {
        case 's': {
            int32_t len = 0;
            if (size == 'l' || size == 'w') len = cp_strlenW(va_arg(ap, const TBWChar *));
            else len = cp_strlenA(va_arg(ap, const char *));
            // The width is a minimum, so the larger of the two counts: "%10s" with "abc" adds 10,
            // and with a text of 12 characters it adds 12.
            total += len > widthValue ? len : widthValue;
            break;
        }
        case 'c': (void)va_arg(ap, int); total += 2; break;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if (size == 'l') (void)va_arg(ap, long);
            else (void)va_arg(ap, int);
            total += 8 + precision;
            break;
        case 'e': case 'E': case 'g': case 'G':
            (void)va_arg(ap, double);
            total += 9 + precision;
            break;
        case 'f': (void)va_arg(ap, double); total += 6 + precision; break;
        case 'p': (void)va_arg(ap, void *); total += 1024; break;
        // Prints nothing, but its pointer must still be read to reach the next argument.
        case 'n': (void)va_arg(ap, void *); break;
        default: break;
        }
    }
    va_end(ap);
    return total;
}

// Puts '\r' before each '\n' that lacks one and updates *lengthVar. The buffer must come from the
// shared heap and may move when it grows, so the caller has to continue with the returned pointer.
char *ZUUnixToDos(char *buffer, int32_t *lengthVar) {
    if (!buffer || !lengthVar || *lengthVar <= 0) {
        TB_CORE_INVALID(1808);
        return buffer;
    }
    int32_t len = *lengthVar, bare = 0;
    // Counts the bare line feeds first: this gives the new length, and a text that needs no change
    // is returned without a reallocation.
    for (int32_t i = 0; i < len; ++i)
        if (buffer[i] == '\n' && (i == 0 || buffer[i - 1] != '\r')) ++bare;
    if (!bare) return buffer;
    int32_t grown = len + bare;
    char *r = static_cast<char *>(zt_realloc(buffer, grown + 16, len));
    if (!r) return buffer;
    // Works from the end so that characters are moved before their places are overwritten. For
    // "a\nb", 'b' goes to index 3, '\n' to 2, the new '\r' to 1, and 'a' stays at 0.
    for (int32_t i = len - 1, o = grown - 1; i >= 0; --i) {
        r[o--] = r[i];
        if (r[i] == '\n' && (i == 0 || r[i - 1] != '\r')) r[o--] = '\r';
    }
    r[grown] = 0;
    *lengthVar = grown;
    return r;
}

void ZUMemcpy(void *dst, const void *src, int32_t size) {
    // Null pointers and sizes of 0 or less are ignored without a report.
    if (!dst || !src || size <= 0) return;
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    while (size > 0) {
        // Copies in pieces of at most 65000 bytes; 150000 bytes take 65000, 65000 and 20000.
        int32_t piece = size > 65000 ? 65000 : size;
        std::memmove(d, s, static_cast<size_t>(piece));
        d += piece;
        s += piece;
        size -= piece;
    }
}

} // namespace tb::core
