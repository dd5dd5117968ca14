/*
 * Turns key and value pairs into the fields of a TabletInfo, fills in missing texts and checks the
 * answer masks against the questions. parse_parameters hands each pair with a value to
 * parse_parameter, which picks the field and the parser by key; answer masks and decimal colours
 * share the walk of parse_comma_list. The first Failure travels straight back to the caller, and
 * whatever was stored before it stays in the record. apply_defaults and validate are separate
 * steps for the caller, and validate relies on the questions having been parsed.
 */
#include "tablet/params.h"

namespace tb::padseal {

namespace {

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Decimal digits only, at least one, read with a cap so that long runs cannot overflow;
// nullopt for any other character.
std::optional<uint32_t> decimal(std::u16string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char16_t c : digits) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - u'0');
        // The cap is far above the limits the callers check (32 and 255), so a capped number is
        // still rejected, and 100000 * 10 + 9 fits easily in 32 bits.
        if (v > 100000) v = 100000;
    }
    return v;
}

// "<prefix><n>Text" with n from 1 to 32; 0 for anything else.
int32_t numbered(std::u16string_view key, std::u16string_view prefix) {
    static constexpr std::u16string_view kText = u"Text";
    // The size test demands at least one character between prefix and suffix and keeps the length
    // computed below from wrapping. "question12Text" has 14 characters, 8 + 4 of them fixed, which
    // leaves "12".
    if (key.size() <= prefix.size() + kText.size() || key.substr(0, prefix.size()) != prefix) return 0;
    if (key.substr(key.size() - kText.size()) != kText) return 0;
    auto n = decimal(key.substr(prefix.size(), key.size() - prefix.size() - kText.size()));
    if (!n || *n < 1 || *n > static_cast<uint32_t>(kMaxQuestions)) return 0;
    return static_cast<int32_t>(*n);
}

void set_numbered(std::vector<Text> &list, int32_t n, std::u16string_view value) {
    // Keys may come in any order: question3Text first makes three entries with 1 and 2 absent, and
    // a later question1Text fills its own without shrinking the list. A repeated key overwrites.
    if (list.size() < static_cast<size_t>(n)) list.resize(static_cast<size_t>(n));
    list[static_cast<size_t>(n - 1)] = std::u16string(value);
}

Failure failure(int32_t location, int32_t message, std::u16string_view extra) {
    return Failure{location, message, std::u16string(extra)};
}

} // namespace

bool is_list_space(char16_t c) {
    if (c == 32 || (c >= 9 && c <= 13)) return true;
    if (c <= 127) return false;
    switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::optional<Failure> parse_comma_list(std::u16string_view value,
                                        const std::function<std::optional<Failure>(size_t, size_t)> &item) {
    // For " answer1 , answer2" the item calls get (1, 7) and (11, 7). In "answer1,,answer2" the
    // second comma starts the item ",answer2", which parse_answer refuses. An empty value or a
    // trailing comma yields no further item and is no failure.
    size_t i = 0;
    const size_t n = value.size();
    while (i < n) {
        if (is_list_space(value[i])) {
            ++i;
            continue;
        }
        // A comma that starts an item belongs to it, so the item fails on its own parsing.
        const size_t start = i++;
        while (i < n && value[i] != u',') ++i;
        size_t end = i;
        while (end > start && is_list_space(value[end - 1])) --end;
        if (auto f = item(start, end - start)) return f;
        if (i < n) ++i; // the comma that ended the item
    }
    return std::nullopt;
}

std::optional<Failure> parse_answer(std::u16string_view item, std::u16string_view rest, uint32_t &mask) {
    static constexpr std::u16string_view kAnswer = u"answer";
    if (item.size() >= 7 && item.substr(0, kAnswer.size()) == kAnswer) {
        auto n = decimal(item.substr(kAnswer.size()));
        if (n && *n >= 1 && *n <= static_cast<uint32_t>(kMaxQuestions)) {
            // "answer3" sets bit 2, value 4. Bits are only added, so naming an answer twice
            // changes nothing.
            mask |= 1u << (*n - 1);
            return std::nullopt;
        }
    }
    return failure(kLocParseAnswer, kMsgBadAnswer, rest);
}

std::optional<Failure> parse_answer_list(std::u16string_view value, uint32_t &mask) {
    return parse_comma_list(value, [&](size_t start, size_t length) {
        // The second argument runs to the end of the value, so the failure text shows the bad item
        // and everything after it.
        return parse_answer(value.substr(start, length), value.substr(start), mask);
    });
}

// The first character after leading white space selects the form: '#', a digit, or else a name.
// The colour is written only on success, so a failure leaves the earlier value in place.
std::optional<Failure> parse_color(std::u16string_view value, const ColourLookup &names, uint32_t &colour) {
    size_t i = 0;
    while (i < value.size() && is_list_space(value[i])) ++i;
    const std::u16string_view v = value.substr(i);
    const Failure bad = failure(kLocParseColor, kMsgBadColor, value);
    if (!v.empty() && v[0] == u'#') {
        if (v.size() < 7) return bad;
        uint32_t rgb[3];
        for (int k = 0; k < 3; ++k) {
            int hi = hex_value(v[1 + 2 * k]), lo = hex_value(v[2 + 2 * k]);
            if (hi < 0 || lo < 0) return bad;
            rgb[k] = static_cast<uint32_t>(hi * 16 + lo);
        }
        // Red goes into the lowest byte: "#FF8000" gives 255 + 256 * 128 + 0 = 33023, which is
        // 0x0080FF.
        colour = rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
        return std::nullopt;
    }
    if (!v.empty() && is_digit(v[0])) {
        uint32_t rgb[3] = {0, 0, 0};
        int count = 0;
        auto f = parse_comma_list(v, [&](size_t start, size_t length) -> std::optional<Failure> {
            auto n = decimal(v.substr(start, length));
            if (!n || *n > 255) return failure(kLocParseColorEntry, kMsgBadColorEntry, v.substr(start));
            // Further entries are counted but not stored, which keeps the array in bounds and lets
            // the count test below refuse the list.
            if (count < 3) rgb[count] = *n;
            ++count;
            return std::nullopt;
        });
        if (f) return f;
        if (count != 3) return bad;
        colour = rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
        return std::nullopt;
    }
    std::optional<uint32_t> found;
    if (!v.empty() && names) found = names(std::u16string(v));
    if (!found) return bad;
    // Only the three colour bytes of the looked-up value are kept.
    colour = *found & 0xFFFFFFu;
    return std::nullopt;
}

std::optional<Failure> parse_parameter(std::u16string_view key, std::u16string_view value, TabletInfo &info,
                                       const ColourLookup &names) {
    struct TextKey {
        std::u16string_view key;
        Text TabletInfo::*field;
    };
    static const TextKey kTexts[] = {
        {u"titleText", &TabletInfo::titleText},     {u"mainPrompt", &TabletInfo::mainPrompt},
        {u"mainText", &TabletInfo::mainText},       {u"echoPrompt", &TabletInfo::echoPrompt},
        {u"echoText", &TabletInfo::echoText},       {u"buttonPrompt", &TabletInfo::buttonPrompt},
        {u"acceptText", &TabletInfo::acceptText},   {u"rejectText", &TabletInfo::rejectText},
        {u"hashalg", &TabletInfo::hashAlg},         {u"startText", &TabletInfo::startText},
        {u"endText", &TabletInfo::endText},
    };
    for (const TextKey &t : kTexts) {
        if (key == t.key) {
            info.*(t.field) = std::u16string(value);
            return std::nullopt;
        }
    }
    if (key == u"penColor") return parse_color(value, names, info.penColor);
    if (key == u"backgroundColor") return parse_color(value, names, info.backgroundColor);
    if (key == u"HMACSigner") return parse_answer_list(value, info.hmacSigner);
    if (key == u"HMACSecret") return parse_answer_list(value, info.hmacSecret);
    if (key == u"readonly") return parse_answer_list(value, info.readOnly);
    // numbered gives 0 for a key that does not fit, so "question33Text" falls through both tests
    // and is ignored without a failure.
    if (int32_t n = numbered(key, u"question")) {
        set_numbered(info.questions, n, value);
    } else if (int32_t m = numbered(key, u"answer")) {
        set_numbered(info.answers, m, value);
    }
    return std::nullopt;
}

// The answer masks are not reset here and parsing only adds bits to them, so a record that was
// used before needs clear() first.
std::optional<Failure> parse_parameters(const std::vector<std::pair<std::u16string, std::u16string>> &params,
                                        TabletInfo &info, const ColourLookup &names) {
    info.penColor = 0;
    info.backgroundColor = 0xC0C0C0;
    for (const auto &[key, value] : params) {
        // Skipping leaves a text absent rather than empty, so apply_defaults can still supply it.
        if (value.empty()) continue;
        if (auto f = parse_parameter(key, value, info, names)) return f;
    }
    // The loops over the questions read an answer for each.
    info.answers.resize(info.questions.size());
    return std::nullopt;
}

bool apply_defaults(TabletInfo &info, const MessageLookup &messages) {
    struct Default {
        Text TabletInfo::*field;
        int32_t message;
    };
    static const Default kDefaults[] = {
        {&TabletInfo::titleText, 11711}, {&TabletInfo::buttonPrompt, 11712}, {&TabletInfo::acceptText, 396},
        {&TabletInfo::rejectText, 398},  {&TabletInfo::hashAlg, 11714},      {&TabletInfo::startText, 11715},
        {&TabletInfo::endText, 11716},
    };
    for (const Default &d : kDefaults) {
        // A text already present needs no lookup, so a missing message matters only for an absent
        // text. On failure the defaults set so far remain.
        if (info.*(d.field)) continue;
        auto text = messages(d.message);
        if (!text) return false;
        info.*(d.field) = std::move(*text);
    }
    return true;
}

int32_t validate(const TabletInfo &info) {
    uint32_t present = 0;
    // Marks the questions that really have a text, since gaps in the numbering leave absent
    // entries. The limit of 32 keeps the shift within the mask's width.
    for (int32_t i = 0; i < info.questionCount() && i < kMaxQuestions; ++i)
        if (info.questions[static_cast<size_t>(i)]) present |= 1u << i;
    // The order decides which message is reported when several rules are broken. With questions 1
    // and 3 present is 5; a signer mask of 2 (answer2) leaves 2 after & ~present, giving
    // kMsgBadSignerAnswer.
    if (info.hmacSecret && !info.hmacSigner) return kMsgSignerNeeded;
    if (info.hmacSigner & info.hmacSecret) return kMsgSignerSecretOverlap;
    if (info.hmacSigner & ~present) return kMsgBadSignerAnswer;
    if (info.hmacSecret & ~present) return kMsgBadSecretAnswer;
    if (info.readOnly & info.hmacSecret) return kMsgBadReadonlyAnswer;
    return 0;
}

} // namespace tb::padseal
