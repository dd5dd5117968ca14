// Shared helpers of the form types (see shared.h).
#define TB_SOURCE "src/ftypes/shared"

#include "formtypes/shared.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "core_report.h"
#include "formtypes/check_record.h"

namespace tb::core::ftypes {

namespace {

constexpr int32_t kLocGetTime = 2467;

LocalMoment system_clock() {
    LocalMoment m;
    std::time_t now = std::time(nullptr);
    struct tm local {};
    // When the conversion fails, the caller gets the defaults of LocalMoment: 1 January 1970,
    // weekday 5, 00:00.
    if (!localtime_r(&now, &local)) return m;
    // The tm fields count years from 1900 and months and weekdays from 0, hence the offsets;
    // Sunday, 0 in tm_wday, becomes 1.
    m.year = local.tm_year + 1900;
    m.month = local.tm_mon + 1;
    m.day = local.tm_mday;
    m.weekday = local.tm_wday + 1;
    m.hour = local.tm_hour;
    m.minute = local.tm_min;
    return m;
}

// The installed clock; any thread may ask it while a test installs another.
std::atomic<ClockFunction> g_clock{&system_clock};

bool in_set(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

} // namespace

LocalMoment local_now() { return g_clock.load(std::memory_order_acquire)(); }

ClockFunction set_clock(ClockFunction clock) {
    // Null is replaced before the exchange, so g_clock never holds null and local_now can call it
    // unchecked.
    return g_clock.exchange(clock ? clock : &system_clock, std::memory_order_acq_rel);
}

int32_t get_time_part(int32_t code) {
    LocalMoment now = local_now();
    switch (code) {
    case kTimeMonth: return now.month;
    case kTimeDayOfWeek: return now.weekday;
    case kTimeYear: return now.year;
    // 14:05 gives 1405 and 00:07 gives 7, so the result has no fixed number of digits.
    case kTimeHourMinute: return now.hour * 100 + now.minute;
    case kTimeDayOfMonth: return now.day;
    default: TB_CORE_INVALID(kLocGetTime); return kError;
    }
}

void trim_trailing(std::u16string &text, std::u16string_view set) {
    size_t end = text.size();
    while (end > 1 && in_set(text[end - 1], set)) --end;
    text.resize(end);
}

void trim_leading(std::u16string &text, std::u16string_view set) {
    size_t start = 0;
    while (start < text.size() && in_set(text[start], set)) ++start;
    text.erase(0, start);
}

void trim_both(std::u16string &text, std::u16string_view set) {
    // Once the leading pass is done, the text is empty or starts with a character outside the set,
    // so the first character that trim_trailing spares is never one to trim: a text of blanks only
    // ends up empty here, but keeps one blank under trim_trailing alone.
    trim_leading(text, set);
    trim_trailing(text, set);
}

void remove_all(std::u16string &text, std::u16string_view set) {
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t c : text)
        if (!in_set(c, set)) kept += c;
    text.swap(kept);
}

int32_t all_digits(std::u16string_view text) {
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return kInvalid;
    return kValid;
}

int32_t empty_text(const std::u16string *text) { return (text && !text->empty()) ? kInvalid : kValid; }

bool is_escaped(std::u16string_view text, size_t pos) {
    size_t backslashes = 0;
    while (pos > backslashes && text[pos - backslashes - 1] == u'\\') ++backslashes;
    // Backslashes pair up from the left of the run: after two of them the character is plain,
    // after three it is escaped.
    return (backslashes & 1) != 0;
}

void apply_case(std::u16string &text, uint32_t formatFlags) {
    if (formatFlags & kFormatLowerCase) {
        for (char16_t &c : text)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    } else if (formatFlags & kFormatUpperCase) {
        for (char16_t &c : text)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
}

std::u16string decimal(int64_t value, int32_t width) {
    std::u16string digits;
    // Negating in unsigned arithmetic keeps the most negative int64_t from overflowing.
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    while (static_cast<int32_t>(digits.size()) < width) digits.insert(digits.begin(), u'0');
    // The sign comes after the padding and does not count towards the width: -5 with width 2 gives
    // "-05".
    if (value < 0) digits.insert(digits.begin(), u'-');
    return digits;
}

bool read_decimal(std::u16string_view text, int64_t &value) {
    bool negative = !text.empty() && text[0] == u'-';
    if (negative) text.remove_prefix(1);
    // all_digits accepts an empty text, so a lone "-" has to be caught by the empty test. Eighteen
    // digits always fit in int64_t, so the loop below cannot overflow. On failure `value` keeps
    // its old content.
    if (text.empty() || text.size() > 18 || all_digits(text) != kValid) return false;
    int64_t v = 0;
    for (char16_t c : text) v = v * 10 + (c - u'0');
    value = negative ? -v : v;
    return true;
}

void add_list_item(std::vector<std::u16string> &list, const std::u16string *text) {
    if (text) list.push_back(*text);
}

// Swapping with a temporary also releases the vector's capacity, which clear() would keep.
void clear_list(std::vector<std::u16string> &list) { std::vector<std::u16string>().swap(list); }

CenturyChoice century_window(int32_t digits, int32_t digitCount, int32_t currentYear) {
    // For 2024 the pivot is 54: 54 means 1954 and 53 means 2053.
    const int32_t pivot = (currentYear - 1900) - 70;
    CenturyChoice choice;
    if (digitCount >= 2) {
        choice.century = digits >= pivot ? 19 : 20;
        return choice;
    }
    // With pivot 54, digit 6 (60 to 69) gives 19, digit 4 (40 to 49) gives 20, and digit 5 (50 to
    // 59) gives 20 with 19 as the other candidate.
    if (digits * 10 >= pivot) {
        choice.century = 19;
    } else {
        choice.century = 20;
        if (digits * 10 + 9 >= pivot) choice.other = 19;
    }
    return choice;
}

int32_t bound_width(std::u16string_view boundText, int32_t cap) {
    return static_cast<int32_t>(std::min<size_t>(boundText.size() + 5, static_cast<size_t>(cap)));
}

} // namespace tb::core::ftypes
