// The check steps that every form type shares, and the check itself.
#include "formtypes/check_record.h"

namespace tb::core::ftypes {

// Compares the name with the rows in order, so every row needs a non-null name, even one without a
// setup or check. kError is -1000, which is no row's index, so a caller can tell it from a code.
int32_t type_code(std::u16string_view name) {
    for (int32_t code = 0; code < kTypeCount; ++code)
        if (name == kTypeTable[code].name) return code;
    return kError;
}

const std::u16string *field_template(CheckRecord &record) {
    if (!record.fieldTemplateKnown) {
        // Set before the early returns below, so that "no mask" is cached just as a mask is, and
        // the template is not read again until the "template" keyword clears the flag.
        record.fieldTemplateKnown = true;
        // A record without extras has no templates, so no mask: it stays without extras.
        if (record.has_extras()) record.extra_mut().fieldTemplate.reset();
        const std::vector<std::u16string> &templates = record.extra().templates;
        if (record.type == kTypeVoid || templates.size() != 1) return nullptr;
        const std::u16string &tmpl = templates.front();
        if (tmpl.find_first_of(u"!%*") != std::u16string::npos) return nullptr;
        std::u16string mask;
        mask.reserve(tmpl.size());
        for (size_t i = 0; i < tmpl.size(); ++i) {
            char16_t c = tmpl[i];
            if (c == u'\\') {
                mask.push_back(c);
                if (i + 1 < tmpl.size()) mask.push_back(tmpl[++i]);
            } else {
                mask.push_back(c == u'#' || c == u'@' ? u'?' : c);
            }
        }
        record.extra_mut().fieldTemplate = std::move(mask);
    }
    const std::optional<std::u16string> &mask = record.extra().fieldTemplate;
    return mask ? &*mask : nullptr;
}

bool counts_as_empty(CheckRecord &record, std::u16string_view value) {
    if (value.empty()) return true;
    const std::u16string *mask = field_template(record);
    if (!mask) return false;
    size_t m = 0;
    for (char16_t c : value) {
        if (m < mask->size() && (*mask)[m] == u'\\') ++m;
        if (m >= mask->size() || (*mask)[m] != c) return false;
        ++m;
    }
    return true;
}

int32_t counted_length(std::u16string_view value) {
    int32_t n = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char16_t c = value[i];
        // Skipping the LF leaves c as the CR, so the pair adds two once: a, CR, LF, b counts 4.
        if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
        n += (c == u'\r' || c == u'\n') ? 2 : 1;
    }
    return n;
}

int32_t check_length(const CheckRecord &record, std::u16string_view value) {
    int32_t n = counted_length(value);
    if (n < record.lengthMin) return kIncomplete;
    if (n > record.lengthMax) return kInvalid;
    return kValid;
}

int32_t apply_constraints(CheckRecord &record, std::u16string_view value, const ConstraintHooks &hooks) {
    if (record.has(kCheckFail)) return kIncomplete;
    if (record.has(kCheckIgnore)) return kValid;
    if (counts_as_empty(record, value)) {
        record.inputEmpty = kYes;
        if (record.has(kCheckOptional)) return kValid;
        // With neither flag set, an empty value still goes through the steps below.
        if (record.has(kCheckMandatory)) return kIncomplete;
    }
    int32_t result = kValid;
    if (record.has(kCheckTemplate) && hooks.templates)
        result = worst(result, hooks.templates(value, record.extra().templates, record.has(kCheckCaseInsensitive)));
    if (record.has(kCheckLength)) result = worst(result, check_length(record, value));
    if (record.has(kCheckRange) && hooks.range) result = worst(result, hooks.range(record));
    return result;
}

int32_t check_value(CheckRecord &record, int32_t mode) {
    if (record.loadState != kYes || !record.input) return kError;
    record.checkMode = mode;
    record.previousOutput = std::move(record.output);
    // Moving from an optional leaves it holding a value, so this reset is what makes the output
    // absent.
    record.output.reset();
    record.inputEmpty = kNo;
    int32_t result = kError;
    if (record.type == kTypeVoid) {
        record.output = *record.input;
        result = kValid;
    } else if (record.type > kTypeVoid && record.type < kTypeCount && kTypeTable[record.type].check) {
        result = kTypeTable[record.type].check(record);
    }
    if (result != kValid) record.output.reset();
    // Absent and empty differ here: going from no output to an empty one is a change, while a
    // failed check after a failed check is not.
    record.changed = record.previousOutput != record.output ? kYes : kNo;
    return result;
}

int32_t check_final_value(CheckRecord &record) {
    int32_t r = check_value(record, kModeFinal);
    return r == kIncomplete ? kInvalid : r;
}

int32_t set_user_prefs(CheckRecord &record, int32_t prefs) {
    // Checked before it is stored: a refused value leaves the preferences as they were.
    uint32_t value = static_cast<uint16_t>(prefs);
    uint32_t order = value & kPrefOrderBits;
    // Clearing the lowest set bit leaves something only when two orders are set: 0x3 & 0x2 is 0x2
    // and is refused, 0x4 & 0x3 is 0 and passes. No order at all passes too.
    if (order & (order - 1)) return kInvalid;
    record.userPrefs = value;
    return kValid;
}

} // namespace tb::core::ftypes
