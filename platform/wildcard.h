// Wildcard matching, the one method behind every pattern matcher of the system (the
// binder's configuration keys, the core's ZUCSMatchWildcards / ZUCIMatchWildcards, the
// registry's criteria, the error manager's match strings and prefix-ignore patterns).
//
// Pattern characters: '*' any run of characters (also none), '?' exactly one character,
// '\' the next pattern character taken literally (a final '\' stands for itself).
//
// The match is iterative and remembers only the last '*' passed: on a mismatch that
// star takes one more text character and the pattern resumes after it. Earlier stars
// never need to be revisited, because the segment after a star placed at its leftmost
// fit leaves the most text for the rest. So the cost is at most pattern length x text
// length, never exponential.
#pragma once

#include <cstddef>
#include <string_view>

namespace tb::platform {

struct WildcardRules {
    // "\?" matches any one character (the core's utility matchers) instead of a '?'.
    bool escaped_question_matches_any = false;
    // The pattern need only cover a prefix of the text.
    bool prefix = false;
};

inline constexpr size_t kNoWildcardMatch = static_cast<size_t>(-1);

// The turns the matcher's loop took on this thread, counted across calls: a caller that
// resets it can hold one match to its bound of about (pattern length + 1) x (text length
// + 1) turns.
inline thread_local size_t wildcard_match_steps = 0;

// Matches pattern[0, np) against text[0, nt). Returns kNoWildcardMatch when it does not
// match; otherwise the number of text characters the pattern covers, taking each '*' as
// short as it can be: the text length, except that a pattern ending in '*' (or, with
// `prefix`, any pattern) covers the text only up to where its last segment ended.
// `same(pattern character, text character)` compares two characters.
template <class C, class Same>
size_t wildcard_match(const C *pattern, size_t np, const C *text, size_t nt, WildcardRules rules, Same same) {
    size_t p = 0, t = 0;
    size_t starP = kNoWildcardMatch, starT = 0; // where to resume after the last '*'
    for (;;) {
        ++wildcard_match_steps;
        if (p < np && pattern[p] == C('*')) {
            while (p < np && pattern[p] == C('*')) ++p;
            if (p == np) return t;
            starP = p;
            starT = t;
            continue;
        }
        if (p == np) {
            if (t == nt || rules.prefix) return t;
        } else if (t < nt) {
            C want = pattern[p];
            size_t step = 1;
            bool any = want == C('?');
            if (want == C('\\') && p + 1 < np) {
                want = pattern[p + 1];
                step = 2;
                any = rules.escaped_question_matches_any && want == C('?');
            }
            if (any || same(want, text[t])) {
                p += step;
                ++t;
                continue;
            }
        } else {
            return kNoWildcardMatch; // the text ended inside a segment: a later start ends later
        }
        // Mismatch: the last '*' takes one more character.
        if (starP == kNoWildcardMatch || starT == nt) return kNoWildcardMatch;
        p = starP;
        t = ++starT;
    }
}

// The same for zero-terminated strings.
template <class C, class Same>
size_t wildcard_match(const C *pattern, const C *text, WildcardRules rules, Same same) {
    size_t np = 0, nt = 0;
    while (pattern[np]) ++np;
    while (text[nt]) ++nt;
    return wildcard_match(pattern, np, text, nt, rules, same);
}

// Exact comparison of two characters.
struct SameCharacter {
    template <class C> bool operator()(C a, C b) const { return a == b; }
};

// Whether the pattern covers the whole text, case regarded, with the default rules: the
// match of the binder's configuration keys.
template <class C>
bool whole_text_match(std::basic_string_view<C> pattern, std::basic_string_view<C> text) {
    return wildcard_match(pattern.data(), pattern.size(), text.data(), text.size(), WildcardRules(),
                          SameCharacter()) != kNoWildcardMatch;
}

} // namespace tb::platform
