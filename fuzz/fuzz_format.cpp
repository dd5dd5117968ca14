// The form types: a field's format text and the value a user types.
//
// Input: a selector byte (bits 0-1 the date order of the user preferences, bit 2 "*" as a
// date, bits 3-7 with the next byte the format flags for the formatters), a format text up
// to the first line feed (TAB-separated: type name, then keywords with their arguments),
// then the value. The format is loaded into a check record through the loader's pure
// functions (no record object) and, when it loads, the value gets a running and a final
// check; the format also goes through the syntax check. The value then goes through every
// type's conversion to a number and formatter, and the format text serves as a template, a
// presentation layout and an EDI date layout for it. The clock is fixed, so that a finding
// replays the same way on any day.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core_report.h"
#include "formtypes/calendar.h"
#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes/numeric.h"
#include "formtypes/shared.h"
#include "formtypes/templates.h"
#include "formtypes/time_string.h"
#include "fuzz_input.h"

namespace {

using namespace tb::core::ftypes;

void require(bool condition) {
    if (!condition) std::abort();
}

void ignore_record(const tb::core::ErrorRecordArgs &) {}

LocalMoment fixed_clock() { return LocalMoment{2004, 4, 15, 5, 14, 30}; }

bool start() {
    tb::core::set_error_sink(&ignore_record);
    set_clock(&fixed_clock);
    return true;
}

bool is_result(int32_t code) {
    return code == kValid || code == kIncomplete || code == kInvalid || code == kError;
}

// A check of the record's value in one mode: a known result code, and an output only for
// a valid value.
void run_check(CheckRecord &record, int32_t mode) {
    const int32_t result = mode == kModeFinal ? check_final_value(record) : check_value(record, mode);
    require(is_result(result));
    require(mode != kModeFinal || result != kIncomplete);
    require(result == kValid || !record.output);
}

// The conversions to numbers and the formatters of every type, on the value alone.
void run_conversions(const std::u16string &value, const std::u16string &format, uint32_t flags,
                     uint32_t prefs, const std::u16string *presentation) {
    int32_t number = 0;
    double real = 0;
    std::u16string out;
    (void)int_to_long(value, number);
    (void)float_to_double(value, real);
    (void)dollar_to_double(value, real);
    (void)month_to_long(value, number);
    (void)day_of_week_to_long(value, number);
    (void)day_of_month_to_long(value, number);
    (void)year_to_long(value, number);
    (void)time_to_double(value, real);
    (void)date_to_long(value, nullptr, number);
    if (presentation) (void)date_to_long(value, presentation, number);

    (void)format_int(value, out, flags);
    (void)format_float(value, out, flags);
    (void)format_fraction(value, out);
    (void)format_dollar(value, out, flags);
    (void)format_day_of_month(value, out, flags, prefs);
    YearReading reading;
    if (format_year(value, out, flags, prefs, &reading) == kValid) (void)year_complete(out, flags);
    int32_t midnight = kNo;
    (void)format_time(value, out, flags, prefs, &midnight);
    (void)format_string(value, flags);
    for (int32_t kind : {kDateWords, kDateDigits}) (void)format_date(value, out, flags, prefs, kind, nullptr, true);
    (void)month_number(value, nullptr);
    (void)day_of_week_number(value, nullptr);

    // The format text as a template, a string range, a presentation layout and an EDI layout.
    const std::vector<std::u16string> templates{format};
    (void)match_wildcards(format, value, (flags & 1) != 0);
    (void)match_templates(value, templates, (flags & 2) != 0);
    (void)check_time_templates(value, templates, (flags & 1) != 0, midnight);
    (void)check_year_templates(value, templates, reading);
    (void)check_day_of_month_templates(value, templates);
    (void)check_string_range(value, format, format + u"~", (flags & 1) != 0);
    (void)presentation_date_revert(value, out, format);
    (void)presentation_date_convert(value, out, format);
    (void)format_date(value, out, flags, prefs, kDatePresentation, &format, false);
    (void)convert_date(value, out, format);
    (void)revert_date(value, out, format);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    require(started);
    tb::fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    const uint32_t flags = (static_cast<uint32_t>(selector >> 3) | static_cast<uint32_t>(input.byte()) << 5) & 0x7FF;
    static const uint32_t kOrders[] = {kPrefMonthDayYear, kPrefDayMonthYear, kPrefYearMonthDay, 0};
    const uint32_t prefs = kOrders[selector & 3] | ((selector & 4) ? kPrefStarIsDate : 0);
    const std::u16string format = tb::fuzz::widened(input.until('\n'));
    const std::u16string value = tb::fuzz::widened(input.rest());

    CheckRecord record;
    require(set_user_prefs(record, static_cast<int32_t>(prefs)) == kValid);
    const int32_t loaded = load_format(record, format);
    if (loaded == kValid) {
        require(record.loadState == kYes);
        record.input = value;
        run_check(record, kModeRunning);
        run_check(record, kModeFinal);
        // A value typed on top of the last one, as a viewer checks while the user types.
        record.input = value + value;
        run_check(record, kModeRunning);
    } else {
        require(record.loadState != kYes);
    }
    int32_t field = 0;
    (void)syntax_check(format, &field);

    const std::optional<std::u16string> &presentation = record.extra().presentation;
    run_conversions(value, format, flags, prefs, presentation ? &*presentation : nullptr);
    return 0;
}
