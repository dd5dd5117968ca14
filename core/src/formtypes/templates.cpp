// Template matching with wildcards (see templates.h).
//
// The matcher reads the template into tokens and answers for every position of the value
// from the end of the template backwards, one row of answers per token: a run wildcard
// ("*", "%", "!") tries the rest of the template at the current position and then at each
// following one, and the first trial that answers 0 or -10 decides. Computed this way the
// work is bounded by template length times value length, whatever the wildcards; a
// recursive walk would retry the same positions over and over ("*a*a*a*a*b").
#include "formtypes/templates.h"

namespace tb::core::ftypes {

namespace {

enum class Token : uint8_t { Literal, AnyOne, Digit, Letter, AnyRun, DigitRun, LetterRun };

struct Step {
    Token kind;
    char16_t ch; // the character of a literal
};

std::vector<Step> read_template(std::u16string_view tmpl, bool caseInsensitive) {
    std::vector<Step> steps;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char16_t c = tmpl[i];
        Token kind;
        switch (c) {
        case u'?': kind = Token::AnyOne; break;
        case u'#': kind = Token::Digit; break;
        case u'@': kind = Token::Letter; break;
        case u'*': kind = Token::AnyRun; break;
        case u'%': kind = Token::DigitRun; break;
        case u'!': kind = Token::LetterRun; break;
        case u'\\':
            // The next character stands for itself; a backslash at the very end does too.
            if (i + 1 < tmpl.size()) c = tmpl[++i];
            kind = Token::Literal;
            break;
        default: kind = Token::Literal; break;
        }
        // A run of the same run wildcard counts once.
        if ((kind == Token::AnyRun || kind == Token::DigitRun || kind == Token::LetterRun) && !steps.empty() &&
            steps.back().kind == kind)
            continue;
        steps.push_back({kind, caseInsensitive ? to_lower(c) : c});
    }
    return steps;
}

bool takes(const Step &step, char16_t c, bool caseInsensitive) {
    switch (step.kind) {
    case Token::Literal: return (caseInsensitive ? to_lower(c) : c) == step.ch;
    case Token::AnyOne:
    case Token::AnyRun: return true;
    case Token::Digit:
    case Token::DigitRun: return c >= u'0' && c <= u'9';
    case Token::Letter:
    case Token::LetterRun: return is_letter(c);
    }
    return false;
}

// A template without wildcards and escapes (a month or day name, a fixed text): every
// token is a literal, so the answer is that of comparing the value with the template's
// beginning: a full match, a beginning of one, or neither.
bool plain_template(std::u16string_view tmpl) {
    return tmpl.find_first_of(u"?#@*%!\\") == std::u16string_view::npos;
}

int32_t match_plain(std::u16string_view tmpl, std::u16string_view value, bool caseInsensitive) {
    if (value.size() > tmpl.size()) return kInvalid;
    for (size_t i = 0; i < value.size(); ++i) {
        const char16_t t = caseInsensitive ? to_lower(tmpl[i]) : tmpl[i];
        const char16_t v = caseInsensitive ? to_lower(value[i]) : value[i];
        if (t != v) return kInvalid;
    }
    return value.size() == tmpl.size() ? kValid : kIncomplete;
}

} // namespace

int32_t match_wildcards(std::u16string_view tmpl, std::u16string_view value, bool caseInsensitive) {
    if (plain_template(tmpl)) return match_plain(tmpl, value, caseInsensitive);
    const std::vector<Step> steps = read_template(tmpl, caseInsensitive);
    const size_t n = value.size();
    // next[v]: the answer of the rest of the template (after the current token) for the
    // value from position v on.
    std::vector<int32_t> next(n + 1, kInvalid), row(n + 1);
    next[n] = kValid; // the template and the value end together
    for (size_t t = steps.size(); t-- > 0;) {
        const Step &step = steps[t];
        const bool run = step.kind == Token::AnyRun || step.kind == Token::DigitRun || step.kind == Token::LetterRun;
        if (run) {
            // Trials at v, v+1, ...: the first answer of 0 or -10 decides; a character
            // the wildcard cannot take ends the trials.
            row[n] = next[n];
            for (size_t v = n; v-- > 0;) {
                if (next[v] != kInvalid)
                    row[v] = next[v];
                else
                    row[v] = takes(step, value[v], caseInsensitive) ? row[v + 1] : kInvalid;
            }
        } else {
            row[n] = kIncomplete; // the value ended while the template asks for a character
            for (size_t v = 0; v < n; ++v) row[v] = takes(step, value[v], caseInsensitive) ? next[v + 1] : kInvalid;
        }
        next.swap(row);
    }
    return next[0];
}

int32_t match_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                        bool caseInsensitive, const std::u16string_view *whole) {
    int32_t result = kInvalid;
    for (const std::u16string &tmpl : templates) {
        int32_t r = match_wildcards(tmpl, value, caseInsensitive);
        if (r == kIncomplete && whole && match_wildcards(tmpl, *whole, caseInsensitive) == kValid) r = kValid;
        result = best(result, r);
        if (result == kValid) break;
    }
    return result;
}

} // namespace tb::core::ftypes
