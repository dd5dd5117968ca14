// Format texts and format keywords.
#include "formtypes/format_loader.h"

#include <iterator>
#include <utility>

#include "formtypes/numeric.h"
#include "formtypes/shared.h"

namespace tb::core::ftypes {
namespace {

using Text = std::u16string;
using View = std::u16string_view;

bool trim_char(char16_t c) { return kBlanks.find(c) != View::npos; }

// What a keyword does. Flag keywords set and clear bits and take no arguments; the others
// carry texts.
enum class Kind { Flags, Range, Length, Template, Message, Presentation, Void };

// One row of the keyword table. apply_keyword clears the two clear masks before it sets the two
// set masks, and does so only once the arguments have been accepted.
struct Keyword {
    const char16_t *name;
    Kind kind;
    uint32_t formatSet, formatClear, checkSet, checkClear;
};

constexpr uint32_t kDelimiters = kFormatCommaDelimit | kFormatSpaceDelimit;

// The clear masks make exclusive keywords replace each other, so the last one in the format wins:
// comma_delimit then numeric leaves only numeric, and numeric then comma_delimit leaves only
// comma_delimit. A new flag that excludes others needs its bit in their clear masks as well as
// theirs in its own.
const Keyword kKeywords[] = {
    {u"comma_delimit", Kind::Flags, kFormatCommaDelimit, kFormatSpaceDelimit | kFormatNumeric, 0, 0},
    {u"space_delimit", Kind::Flags, kFormatSpaceDelimit, kFormatCommaDelimit | kFormatNumeric, 0, 0},
    {u"upper_case", Kind::Flags, kFormatUpperCase, kFormatLowerCase | kFormatTitleCase, 0, 0},
    {u"lower_case", Kind::Flags, kFormatLowerCase, kFormatUpperCase | kFormatTitleCase, 0, 0},
    {u"title_case", Kind::Flags, kFormatTitleCase, kFormatUpperCase | kFormatLowerCase, 0, 0},
    {u"bracket_negative", Kind::Flags, kFormatBracketNegative, kFormatNumeric, 0, 0},
    {u"add_ds", Kind::Flags, kFormatAddDollarSign, kFormatNumeric, 0, 0},
    {u"strip_meridiem", Kind::Flags, kFormatStripMeridiem, 0, 0, 0},
    {u"short", Kind::Flags, kFormatShort, kFormatLong | kFormatNumeric, 0, 0},
    {u"long", Kind::Flags, kFormatLong, kFormatShort | kFormatNumeric, 0, 0},
    {u"numeric", Kind::Flags, kFormatNumeric,
     kDelimiters | kFormatBracketNegative | kFormatAddDollarSign | kFormatShort | kFormatLong, 0, 0},
    {u"case_insensitive", Kind::Flags, 0, 0, kCheckCaseInsensitive, 0},
    {u"range", Kind::Range, 0, 0, kCheckRange, 0},
    {u"length", Kind::Length, 0, 0, kCheckLength, 0},
    {u"template", Kind::Template, 0, 0, kCheckTemplate, 0},
    {u"optional", Kind::Flags, 0, 0, kCheckOptional, kCheckMandatory},
    {u"mandatory", Kind::Flags, 0, 0, kCheckMandatory, kCheckOptional},
    {u"fail_checks", Kind::Flags, 0, 0, kCheckFail, kCheckIgnore},
    {u"ignore_checks", Kind::Flags, 0, 0, kCheckIgnore, kCheckFail},
    {u"message", Kind::Message, 0, 0, 0, 0},
    {u"presentation", Kind::Presentation, 0, 0, 0, 0},
    {u"void", Kind::Void, 0, 0, 0, 0},
};

} // namespace

// The walks below keep the escape state as they go (a backslash escapes the next
// character, so an escaped backslash escapes nothing), which is the odd-count rule of
// is_escaped in one pass.

size_t find_break(View text, char16_t separator) {
    bool inQuotes = false, escape = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // The escaped character is skipped before any other test, so it can be neither a separator
        // nor a quote. In a\,b,c the comma at index 2 is passed over and the result for a comma is
        // 4.
        if (escape) {
            escape = false;
            continue;
        }
        if (c == u'\\') escape = true;
        else if (c == u'"') inQuotes = !inQuotes;
        else if (c == separator && !inQuotes) return i;
    }
    // An opening quote without a closing one hides every later separator, so the rest of the text
    // is then one field.
    return View::npos;
}

int32_t count_char(View text, char16_t c) {
    int32_t n = 0;
    bool escape = false;
    for (char16_t t : text) {
        if (escape) escape = false;
        else if (t == c) ++n;
        else if (t == u'\\') escape = true;
    }
    return n;
}

namespace {

// A field between separators, trimmed, and unquoted when it is one quoted stretch.
Text take_field(View field, bool *quoted) {
    while (!field.empty() && trim_char(field.front())) field.remove_prefix(1);
    while (!field.empty() && trim_char(field.back())) field.remove_suffix(1);
    // The count of exactly two unescaped quotes keeps a list such as "a","b" whole: it also begins
    // and ends with a quote but holds four, so its quotes stay for the later split at commas.
    if (field.size() >= 2 && field.front() == u'"' && field.back() == u'"' && count_char(field, u'"') == 2 &&
        !is_escaped(field, field.size() - 1)) {
        if (quoted) *quoted = true;
        return Text(field.substr(1, field.size() - 2));
    }
    // Escapes are still in the field here. The callers split it further first and call
    // remove_escapes last, since an unescaped comma would otherwise look like a separator.
    return Text(field);
}

// Every field of the text in one walk: the text and whether it was quoted.
std::vector<std::pair<Text, bool>> all_fields(View text, char16_t separator) {
    std::vector<std::pair<Text, bool>> fields;
    for (;;) {
        size_t b = find_break(text, separator);
        bool quoted = false;
        Text field = take_field(text.substr(0, b), &quoted);
        fields.emplace_back(std::move(field), quoted);
        // The last field is added before this return, so the list is never empty: an empty text
        // gives one empty field, and a text ending in a separator gives an empty last field.
        if (b == View::npos) return fields;
        text.remove_prefix(b + 1);
    }
}

} // namespace

std::optional<Text> get_arg(View text, int32_t n, char16_t separator, bool *quoted) {
    if (quoted) *quoted = false;
    if (n < 1) return std::nullopt;
    // Steps over n - 1 separators. For n = 2 in a=b the text is cut down to b, and the search
    // after the loop finds no further separator, so the whole rest is the field.
    for (int32_t k = 1; k < n; ++k) {
        size_t b = find_break(text, separator);
        if (b == View::npos) return std::nullopt;
        text.remove_prefix(b + 1);
    }
    return take_field(text.substr(0, find_break(text, separator)), quoted);
}

// Compacts the text in place: the write position o never passes the read position i, so nothing is
// overwritten before it is read. a\,b becomes a,b, and a lone backslash at the end is dropped.
void remove_escapes(Text &text) {
    size_t o = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            if (i + 1 == text.size()) break;
            ++i;
        }
        text[o++] = text[i];
    }
    text.resize(o);
}

int32_t parse_arg(View text, Text &keyword, std::vector<Text> &args) {
    keyword.clear();
    args.clear();
    std::optional<Text> k = get_arg(text, 1, u'=');
    if (!k) return kInvalid;
    keyword = std::move(*k);
    remove_escapes(keyword);
    bool quoted = false;
    std::optional<Text> value = get_arg(text, 2, u'=', &quoted);
    // A bare keyword and a keyword with nothing after the = both give no arguments, while a quoted
    // empty value gives one empty argument. That is why the quoted flag is tested along with
    // emptiness.
    if (!value || (!quoted && value->empty())) return kValid;
    if (quoted) {
        remove_escapes(*value);
        args.push_back(std::move(*value));
        return kValid;
    }
    // Reached only when the value as a whole is not one quoted stretch. range=1,5 gives the
    // arguments 1 and 5; each piece may be quoted by itself, and an empty piece between two commas
    // is kept as an empty argument.
    for (auto &[arg, argQuoted] : all_fields(*value, u',')) {
        remove_escapes(arg);
        args.push_back(std::move(arg));
    }
    return kValid;
}

int32_t apply_keyword(CheckRecord &record, View keyword, const std::vector<Text> &args) {
    const Keyword *k = nullptr;
    for (const Keyword &entry : kKeywords)
        if (keyword == entry.name) {
            k = &entry;
            break;
        }
    if (!k) return kInvalid;
    switch (k->kind) {
    case Kind::Flags:
        if (!args.empty()) return kInvalid;
        break;
    case Kind::Range:
        // Arguments past the second are ignored. The bounds are kept as texts here, because what
        // they mean depends on the type.
        if (args.size() < 2) return kInvalid;
        record.extra_mut().rangeLowText = args[0];
        record.extra_mut().rangeHighText = args[1];
        break;
    case Kind::Length: {
        if (args.size() < 2) return kInvalid;
        int32_t low = 0, high = 0;
        // Both bounds are read into locals and compared before either is stored, so a refused
        // "length" leaves the earlier limits in place. Equal bounds are accepted and fix the
        // length.
        if (int_to_long(args[0], low) != kValid || int_to_long(args[1], high) != kValid) return kError;
        if (high < low) return kInvalid;
        record.lengthMin = low;
        record.lengthMax = high;
        break;
    }
    case Kind::Template:
        if (args.empty()) return kInvalid;
        record.extra_mut().templates = args;
        // The mask was derived from the old templates. Both the cached text and its flag must go,
        // or field_template would go on answering from the old ones.
        record.extra_mut().fieldTemplate.reset();
        record.fieldTemplateKnown = false;
        break;
    case Kind::Message:
        if (args.empty()) return kInvalid;
        record.extra_mut().message = args[0];
        break;
    case Kind::Presentation:
        if (args.empty()) return kInvalid;
        record.extra_mut().presentation = args[0];
        break;
    case Kind::Void:
        // Returns before the flag update; the keyword is accepted with or without arguments and
        // changes nothing.
        return kValid;
    }
    record.formatFlags = (record.formatFlags & ~k->formatClear) | k->formatSet;
    record.checkFlags = (record.checkFlags & ~k->checkClear) | k->checkSet;
    return kValid;
}

int32_t set_check_option(CheckRecord &record, View text, bool parse) {
    // Without parsing there are no arguments, so a field taken whole can succeed only as a flag
    // keyword or as "void". The others need arguments and answer kInvalid.
    if (!parse) return apply_keyword(record, text, {});
    Text keyword;
    std::vector<Text> args;
    int32_t st = parse_arg(text, keyword, args);
    if (st != kValid) return st;
    return apply_keyword(record, keyword, args);
}

void reset_format(CheckRecord &record) {
    // The preferences are the one field saved across the assignment. Everything else, extras and
    // load state included, goes back to its default.
    uint32_t prefs = record.userPrefs;
    record = CheckRecord{};
    record.userPrefs = prefs;
}

int32_t finish_load(CheckRecord &record) {
    int32_t st = kError;
    if (record.type == kTypeVoid) {
        record.loadState = kYes;
        st = kValid;
    } else if (record.type > kTypeVoid && record.type < kTypeCount && kTypeTable[record.type].setup) {
        st = kTypeTable[record.type].setup(record);
    }
    // A setup has to do both: return kValid and set loadState. One that returns kValid but leaves
    // loadState at kNo still fails the load, with kError.
    if (st != kValid || record.loadState != kYes) {
        reset_format(record);
        return st != kValid ? st : kError;
    }
    // Called for its side effect: it fills the mask's cache while the record is being loaded.
    field_template(record);
    return kValid;
}

int32_t load_format(CheckRecord &record, View text) {
    std::optional<Text> name = get_arg(text, 1, u'\t');
    if (!name) return kError;
    remove_escapes(*name);
    int32_t type = type_code(*name);
    // Nothing has been written to the record yet, so this failure needs no reset_format.
    if (type == kError) return kError;
    record.type = type;
    std::vector<std::pair<Text, bool>> fields = all_fields(text, u'\t');
    // Field 0 is the type name read above, so the keywords start at 1. They are applied in order,
    // which lets a later one override an earlier one. An empty field, such as a TAB at the end
    // makes, matches no keyword and fails the load.
    for (size_t n = 1; n < fields.size(); ++n) {
        int32_t st = set_check_option(record, fields[n].first, !fields[n].second);
        if (st != kValid) {
            reset_format(record);
            return st;
        }
    }
    return finish_load(record);
}

} // namespace tb::core::ftypes
