// The numeric form types: reading typed numbers, writing them back under the format
// flags, their templates and ranges, and their conversions to numbers.
#include "formtypes/numeric.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "formtypes/shared.h"
#include "formtypes/templates.h"

namespace tb::core::ftypes {
namespace {

using Text = std::u16string;
using View = std::u16string_view;

// Consumes the leading sign characters: "-" and "(" each toggle the sign, "+" and white
// space are skipped, and "$" too where a currency sign may stand. Returns the index of the
// first character after them.
size_t read_sign(View text, bool skipDollar, bool &negative) {
    negative = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'-' || c == u'(') negative = !negative;
        else if (c == u'+' || is_space(c) || (skipDollar && c == u'$')) continue;
        else break;
    }
    return i;
}

// The texts that reach the number readers below are normalised numbers (digits, one "-",
// one "."), so a narrowing copy is exact.
std::string narrow(View text) {
    std::string s;
    s.reserve(text.size());
    for (char16_t c : text) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

// A normalised integer text as a 64-bit number; false when it is not one or does not fit.
bool parse_int64(View text, int64_t &value) {
    value = 0;
    std::string s = narrow(text);
    if (s.empty()) return true;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// A normalised decimal text as a double (an empty text is 0); false when unreadable.
bool parse_double(View text, double &value) {
    value = 0;
    std::string s = narrow(text);
    if (s.empty()) return true;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Integer and float values and templates are compared without blanks, delimiters and a
// closing bracket.
Text clean_number(View value) {
    Text t(value);
    remove_all(t, u" ,");
    trim_trailing(t, u")");
    return t;
}

// Growing a typed beginning towards the range: `a` and `b` are the smallest and largest
// values it can still become, extended one digit at a time (fills `fillA` and `fillB`) to
// a length of `limit` + 1. Incomplete as soon as [a, b] meets [low, high].
template <class T, class Parse>
int32_t grow_into_range(Text a, Text b, char16_t fillA, char16_t fillB, T low, T high, size_t limit, Parse parse) {
    if (a.size() > limit) return kInvalid;
    while (a.size() < limit + 1) {
        a.push_back(fillA);
        b.push_back(fillB);
        T va{}, vb{};
        if (!parse(a, va) || !parse(b, vb)) return kInvalid;
        if (low <= vb && va <= high) return kIncomplete;
    }
    return kInvalid;
}

// Templates are cleaned once, when the format is loaded, the way values are cleaned.
int32_t clean_templates(CheckRecord &record) {
    if (!record.has(kCheckTemplate)) return kValid;
    if (record.extra().templates.empty()) return kError;
    for (Text &t : record.extra_mut().templates) t = clean_number(t);
    return kValid;
}

using ToNumber = int32_t (*)(View, double &);

// The number `write` makes of a text when asked for plain digits (kFormatNumeric); the value
// is 0 when the text is no number.
int32_t written_to_double(int32_t (*write)(View, Text &, uint32_t), View text, double &value) {
    value = 0;
    Text plain;
    if (write(text, plain, kFormatNumeric) != kValid) return kError;
    return parse_double(plain, value) ? kValid : kError;
}

// Setup of the numeric types: a range's bounds are both given and read through `toNumber`
// into `low` and `high` (left alone on a failure), the low one not above the high one; their
// widths are at most `widthCap`. The templates are cleaned last.
template <typename T>
int32_t setup_number(CheckRecord &record, int32_t (*toNumber)(View, T &), T &low, T &high, int32_t widthCap) {
    if (record.has(kCheckRange)) {
        const CheckExtras &bounds = record.extra();
        if (bounds.rangeLowText.empty() || bounds.rangeHighText.empty()) return kError;
        T lowRead{}, highRead{};
        if (toNumber(bounds.rangeLowText, lowRead) != kValid || toNumber(bounds.rangeHighText, highRead) != kValid)
            return kError;
        if (lowRead > highRead) return kError;
        low = lowRead;
        high = highRead;
        record.lowWidth = bound_width(bounds.rangeLowText, widthCap);
        record.highWidth = bound_width(bounds.rangeHighText, widthCap);
    }
    if (clean_templates(record) != kValid) return kError;
    record.loadState = kYes;
    return kValid;
}

// Float and dollar setups differ only in how a bound text is read.
int32_t setup_real(CheckRecord &record, ToNumber toNumber) {
    return setup_number(record, toNumber, record.rangeLowReal, record.rangeHighReal, 14);
}

int32_t real_range(CheckRecord &record) {
    return check_float_range(*record.input, record.rangeLowReal, record.rangeHighReal, record.lowWidth,
                             record.highWidth);
}

using Formatter = int32_t (*)(View, Text &, uint32_t);

// The part every numeric check shares: the output under the record's format flags, then
// the constraints with the type's templates and range.
int32_t check_number(CheckRecord &record, Formatter format, const ConstraintHooks &hooks) {
    Text out;
    int32_t st = format(*record.input, out, record.formatFlags);
    if (st != kValid) return st;
    record.output = out;
    return apply_constraints(record, out, hooks);
}

} // namespace

// --- Integer ------------------------------------------------------------------------

int32_t format_int(View text, Text &out, uint32_t formatFlags) {
    out.clear();
    bool negative = false;
    size_t start = read_sign(text, false, negative);
    char16_t delimiter = (formatFlags & kFormatCommaDelimit)   ? u','
                         : (formatFlags & kFormatSpaceDelimit) ? u' '
                                                               : 0;
    // Walked from the end, so that the delimiters group three digits from the right.
    Text reversed;
    int32_t count = 0;
    for (size_t j = text.size(); j > start; --j) {
        char16_t c = text[j - 1];
        if (is_digit(c)) {
            if (delimiter && count > 0 && count % 3 == 0) reversed.push_back(delimiter);
            reversed.push_back(c);
            ++count;
        } else if (c != u',' && c != u')' && !is_space(c)) {
            return kInvalid;
        }
    }
    Text digits(reversed.rbegin(), reversed.rend());
    size_t lead = 0;
    int32_t zeros = 0;
    for (; lead < digits.size() && (digits[lead] == u'0' || digits[lead] == u',' || digits[lead] == u' '); ++lead)
        if (digits[lead] == u'0') ++zeros;
    digits.erase(0, lead);
    if (digits.empty()) {
        // Nothing but zeros is 0 (also "-0"); no digits at all is empty (also "-").
        if (zeros > 0) out.assign(1, u'0');
        return kValid;
    }
    if (!negative) out = std::move(digits);
    else if (formatFlags & kFormatBracketNegative) out = u"(" + digits + u")";
    else out = u"-" + digits;
    return kValid;
}

int32_t int_to_long(View text, int32_t &value) {
    value = 0;
    Text plain;
    if (format_int(text, plain, kFormatNumeric) != kValid) return kError;
    // Read in 64 bits and judged in 32: a number outside the 32-bit range is refused
    // rather than wrapped into a different value.
    int64_t wide = 0;
    if (!parse_int64(plain, wide)) return kError;
    value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return kError;
    return kValid;
}

int32_t check_int_templates(View value, const std::vector<Text> &templates, bool) {
    int32_t best = match_templates(clean_number(value), templates, false);
    if (best == kInvalid && value == u"0") return kIncomplete;
    return best;
}

RangeInput read_int_range_input(View input) {
    RangeInput r;
    r.readable = format_int(input, r.plain, kFormatNumeric) == kValid && parse_int64(r.plain, r.value);
    return r;
}

int32_t check_int_range(const RangeInput &input, int32_t low, int32_t high, int32_t lowWidth, int32_t highWidth) {
    if (!input.readable) return kInvalid;
    const Text &t = input.plain;
    const int64_t v = input.value;
    auto parse = [](const Text &s, int64_t &out) { return parse_int64(s, out); };
    if (v >= 0 && v < low)
        return grow_into_range<int64_t>(t, t, u'0', u'9', low, high, static_cast<size_t>(std::max(highWidth, 0)),
                                        parse);
    if (v >= low && v > 0) return v <= high ? kValid : kInvalid;
    if (v <= high) return (v >= low || v == 0) ? kValid : kInvalid;
    // v <= 0 above a negative high bound: more digits make it more negative.
    return grow_into_range<int64_t>(t, t, u'9', u'0', low, high, static_cast<size_t>(std::max(lowWidth, 0)), parse);
}

int32_t check_int_range(View input, int32_t low, int32_t high, int32_t lowWidth, int32_t highWidth) {
    return check_int_range(read_int_range_input(input), low, high, lowWidth, highWidth);
}

int32_t setup_integer(CheckRecord &record) {
    return setup_number(record, &int_to_long, record.rangeLowInt, record.rangeHighInt, 8);
}

int32_t check_integer(CheckRecord &record) {
    // A number that does not fit in 32 bits is no integer of a form, however it is written.
    Text plain;
    if (format_int(*record.input, plain, kFormatNumeric) == kValid && !plain.empty()) {
        int32_t v = 0;
        if (int_to_long(plain, v) != kValid) return kInvalid;
    }
    ConstraintHooks hooks;
    hooks.templates = &check_int_templates;
    hooks.range = [](CheckRecord &r) {
        return check_int_range(*r.input, r.rangeLowInt, r.rangeHighInt, r.lowWidth, r.highWidth);
    };
    return check_number(record, &format_int, hooks);
}

// --- Float --------------------------------------------------------------------------

int32_t format_fraction(View text, Text &out) {
    out.clear();
    for (char16_t c : text) {
        if (is_digit(c)) out.push_back(c);
        else if (c != u',' && c != u')' && !is_space(c)) {
            out.clear();
            return kInvalid;
        }
    }
    return kValid;
}

int32_t format_float(View text, Text &out, uint32_t formatFlags) {
    out.clear();
    bool negative = false;
    View rest = text.substr(read_sign(text, true, negative));
    size_t point = rest.find(u'.');
    Text whole;
    int32_t st = format_int(rest.substr(0, point), whole, formatFlags);
    if (st != kValid) return st;
    Text fraction;
    if (point != View::npos) {
        st = format_fraction(rest.substr(point + 1), fraction);
        if (st != kValid) return st;
    }
    bool bracket = (formatFlags & kFormatBracketNegative) != 0;
    auto sign = [&](const Text &body) { return bracket ? u"(" + body + u")" : u"-" + body; };
    if (fraction.empty()) {
        // No digits at all stays empty, as for an integer.
        out = (negative && !whole.empty() && whole != u"0") ? sign(whole) : whole;
        return kValid;
    }
    if (whole.empty()) whole.assign(1, u'0');
    Text body = whole + u"." + fraction;
    bool zero = whole == u"0" && fraction.find_first_not_of(u'0') == Text::npos;
    out = (negative && !zero) ? sign(body) : body;
    return kValid;
}

int32_t float_to_double(View text, double &value) { return written_to_double(&format_float, text, value); }

int32_t check_float_templates(View value, const std::vector<Text> &templates, bool caseInsensitive) {
    return check_int_templates(value, templates, caseInsensitive);
}

int32_t check_float_range(View input, double low, double high, int32_t lowWidth, int32_t highWidth) {
    Text t;
    if (format_float(input, t, kFormatNumeric) != kValid) return kInvalid;
    double v = 0;
    if (!parse_double(t, v)) return kInvalid;
    size_t limit = static_cast<size_t>(std::max({lowWidth, highWidth, 0}));
    auto parse = [](const Text &s, double &out) { return parse_double(s, out); };
    // Close to the bound, the digits that can still reach it are those of the fraction.
    auto grow = [&](double distance, char16_t fillA, char16_t fillB) {
        Text a = t;
        if (distance < 1 && a.find(u'.') == Text::npos) a.push_back(u'.');
        return grow_into_range<double>(a, a, fillA, fillB, low, high, limit, parse);
    };
    if (v >= 0 && v < low) return grow(low - v, u'0', u'9');
    if (v >= low && v > 0) return v <= high ? kValid : kInvalid;
    if (v <= high) return (v >= low || v == 0) ? kValid : kInvalid;
    return grow(v - high, u'9', u'0');
}

int32_t setup_float(CheckRecord &record) { return setup_real(record, &float_to_double); }

int32_t check_float(CheckRecord &record) {
    ConstraintHooks hooks;
    hooks.templates = &check_float_templates;
    hooks.range = &real_range;
    return check_number(record, &format_float, hooks);
}

// --- Dollar -------------------------------------------------------------------------

int32_t format_dollar(View text, Text &out, uint32_t formatFlags) {
    out.clear();
    bool negative = false;
    size_t start = read_sign(text, true, negative);
    Text signedText = negative ? u"-" : u"";
    signedText.append(text.substr(start));
    Text f;
    int32_t st = format_float(signedText, f, formatFlags);
    if (st != kValid) return st;
    if (f.empty()) return kValid;
    bool closing = f.back() == u')';
    if (closing) f.pop_back();
    size_t point = f.find(u'.');
    if (point == Text::npos) {
        f += u".00";
    } else {
        size_t decimals = f.size() - point - 1;
        if (decimals == 1) f.push_back(u'0');
        else if (decimals > 2) f.resize(point + 3); // cut, never rounded
    }
    if (closing) f.push_back(u')');
    out = (formatFlags & kFormatAddDollarSign) ? u"$" + f : std::move(f);
    return kValid;
}

int32_t dollar_to_double(View text, double &value) { return written_to_double(&format_dollar, text, value); }

int32_t check_dollar_templates(View value, const std::vector<Text> &templates, bool) {
    // The cents that were only filled in ("12.50" typed as "12.5") do not count against a
    // template.
    Text cleaned(value);
    trim_trailing(cleaned, u"0)");
    trim_trailing(cleaned, u".");
    remove_all(cleaned, u" ,");
    int32_t best = match_templates(cleaned, templates, true, &value);
    if (best == kInvalid && value == u"0.00") return kIncomplete;
    return best;
}

int32_t setup_dollar(CheckRecord &record) { return setup_real(record, &dollar_to_double); }

int32_t check_dollar(CheckRecord &record) {
    ConstraintHooks hooks;
    hooks.templates = &check_dollar_templates;
    hooks.range = &real_range;
    return check_number(record, &format_dollar, hooks);
}

} // namespace tb::core::ftypes
