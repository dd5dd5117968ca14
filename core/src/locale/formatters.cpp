// The calendar and formatter classes of the core: the formatter base (a locale and parse
// locales), the date formatter (type, style, pattern, and the month parse), the calendar,
// which keeps its locale but no calendar arithmetic, and the number and message
// formatters, which keep no patterns; what they lack answers "unimplemented".
#define TB_SOURCE "src/locale/Formatters"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "Calendar.h"
#include "Calendar_impl.h"
#include "DateFormatter_impl.h"
#include "Formatter_impl.h"
#include "LocalizationManager.h"
#include "MessageFormatter_impl.h"
#include "NumberFormatter.h"
#include "NumberFormatter_impl.h"
#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/threads.h"

namespace tb::core {

namespace {

// The calendar field of the month: its range bounds what a month formatter accepts.
constexpr uint32_t kFieldMonth = 10;
// Formatter types: 1 date, 2 time, 3 date and time, 6 month; 4, 5 and 7 have no
// behaviour of their own. A new date formatter has type 3.
constexpr int32_t kTypeDateTime = 3, kTypeMonth = 6, kTypeFirst = 1, kTypeLast = 7;
// Parse status answers of the month parse.
constexpr int32_t kParsedMonth = 1, kNotAMonth = 2;
// The starting bounds of the month range, before the calendars narrow it.
constexpr int32_t kMonthMinimumStart = 9999999;
// Internal location ids.
constexpr int32_t kLocDateSetLocale = 159, kLocDateOnCreation = 160, kLocSetup = 162, kLocParseMonth = 165,
                  kLocFormatterOnCreation = 166;

// Gives each method its own location id: slots lie three apart and start ten above the class base,
// so slot 0 gives base + 10 and slot 8 gives base + 34. The registrations report at base + 1,
// below the first slot.
constexpr int32_t loc(int32_t base, int32_t slot) { return base + 10 + 3 * slot; }

// Reports at the given location and answers -1, so a method can return this call directly. Callers
// clear their value outputs and check their arguments first.
TBStatus unimplemented(int32_t location) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// True means the caller must stop; the report has then been made here. Methods without a required
// output pass true for outsGiven, and a method with two joins them, as in out && count. Outputs
// are cleared before this test, so a refused call still leaves those that were given at zero or
// null.
bool refused(const void *object, bool outsGiven, int32_t location) {
    if (object && outsGiven) return false;
    TB_CORE_INVALID(location);
    return true;
}

// Holds a read or write lock of one object until the end of the scope. Taking the lock can fail,
// so callers must test status() before they touch the object's record.
class ObjectLock {
  public:
    ObjectLock(VQSObject o, bool write, int32_t location) : object_(o), write_(write) {
        // Waits without a time limit. A failure is reported here, which is why callers return
        // lock.status() without another report.
        status_ = write ? VQS_VQSObject_LockForWrite(o, VQS_TIMEOUT_INFINITE) : VQS_VQSObject_LockForRead(o, VQS_TIMEOUT_INFINITE);
        if (status_ != 0) TB_CORE_CALL(location, status_);
    }
    ~ObjectLock() {
        // A lock that was not obtained must not be released, and the release must match the kind
        // that was taken; write_ is kept for that.
        if (status_ == 0) write_ ? VQS_VQSObject_ReleaseWriteLock(object_) : VQS_VQSObject_ReleaseReadLock(object_);
    }
    TBStatus status() const { return status_; }

  private:
    VQSObject object_;
    bool write_;
    TBStatus status_;
};

// ---- Calendar: it takes and gives its locale; every other method clears its outputs and
// answers "unimplemented" ----

constexpr int32_t kCal = Calendar_BASE_ID;
// A calendar keeps the locale it is set to (the bundles set it when they hand one out);
// its record is made by the first SetLocale and freed with the object.
struct CalendarData {
    // No flag is needed for "no locale": the record itself is missing then. An empty text in an
    // existing record is a locale that was set to "".
    std::string locale;
};
// Null until a locale is set. The object is dereferenced without a test, so methods call refused
// first.
CalendarData *calendar_data(VQSObject c) { return reinterpret_cast<CalendarData *>(c->levelWords[Calendar_LEVEL]); }

int32_t cal_set_locale(VQSObject c, const char *locale) {
    const int32_t at = loc(kCal, 0);
    if (refused(c, true, at)) return -1;
    ObjectLock lock(c, true, at);
    if (lock.status() != 0) return lock.status();
    try {
        // Read under the write lock, because another SetLocale may create, replace or delete the
        // record up to that moment.
        CalendarData *d = calendar_data(c);
        if (!locale) {
            delete d;
            // The word must be cleared together with the delete; otherwise the next call or the
            // destruction would use the freed record.
            c->levelWords[Calendar_LEVEL] = 0;
            return 0;
        }
        if (d) {
            // If this assignment runs out of memory, the string keeps its old text and the
            // calendar its previous locale.
            d->locale = locale;
        } else {
            // The word is written after the record is complete, so a failed allocation leaves the
            // calendar without a locale rather than with half a record.
            c->levelWords[Calendar_LEVEL] = reinterpret_cast<uintptr_t>(new CalendarData{locale});
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

int32_t cal_get_locale(VQSObject c, char **out) {
    const int32_t at = loc(kCal, 1);
    // Cleared ahead of every check, so the caller finds null after a refusal, a failed lock or a
    // calendar without a locale. The last of these answers 0, so null with 0 means "none set".
    if (out) *out = nullptr;
    if (refused(c, out, at)) return -1;
    ObjectLock lock(c, false, at);
    if (lock.status() != 0) return lock.status();
    const CalendarData *d = calendar_data(c);
    if (!d) return 0; // no locale set: none
    // The text is copied while the read lock is held, since a later SetLocale may change or free
    // the string. The caller gets a copy of its own.
    if (!(*out = cp_strdupA(d->locale.c_str()))) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

TBStatus calendar_on_destruction(VQSObject c) {
    // Deleting null does nothing, so a calendar that never had a locale needs no special case.
    delete calendar_data(c);
    c->levelWords[Calendar_LEVEL] = 0;
    return 0;
}
int32_t cal_set_time(VQSObject c, int64_t) { return refused(c, true, loc(kCal, 2)) ? -1 : unimplemented(loc(kCal, 2)); }
int32_t cal_get_time(VQSObject c, int64_t *out) {
    if (out) *out = 0;
    return refused(c, out, loc(kCal, 3)) ? -1 : unimplemented(loc(kCal, 3));
}
// Serves the methods that take a field and an amount: Add, SetField and Roll. The slot is a
// template argument because they share a signature and differ just in the location they report,
// for instance kCal + 22 for slot 4.
template <int Slot> int32_t cal_field_amount(VQSObject c, uint32_t, int32_t) {
    return refused(c, true, loc(kCal, Slot)) ? -1 : unimplemented(loc(kCal, Slot));
}
int32_t cal_clear(VQSObject c) { return refused(c, true, loc(kCal, 5)) ? -1 : unimplemented(loc(kCal, 5)); }
int32_t cal_clear_field(VQSObject c, uint32_t) { return refused(c, true, loc(kCal, 6)) ? -1 : unimplemented(loc(kCal, 6)); }
// Serves GetField, GetMaximum and GetMinimum. The set-up of a month formatter asks for the last
// two, so a calendar that uses these entries makes that set-up fail with -1.
template <int Slot> int32_t cal_field_out(VQSObject c, uint32_t, int32_t *out) {
    if (out) *out = 0;
    return refused(c, out, loc(kCal, Slot)) ? -1 : unimplemented(loc(kCal, Slot));
}

// ---- Formatter ----

constexpr int32_t kFmt = Formatter_BASE_ID;
// Made when the object is created and kept until its destruction, so its address can be read
// before a lock is taken; the fields need the lock.
struct FormatterData {
    std::string locale;
    // Separates a locale set to "" from no locale at all, as the text is empty in both cases.
    bool hasLocale = false;
    std::vector<std::string> parseLocales;
};
// Answers null for a null object as well as for a missing record, so one refused test on the
// result covers both.
FormatterData *formatter_data(VQSObject f) {
    return f ? reinterpret_cast<FormatterData *>(f->levelWords[Formatter_LEVEL]) : nullptr;
}

TBStatus formatter_on_creation(VQSObject f) {
    // The nothrow form turns a failed allocation into a status, so no exception leaves the
    // creation listener.
    auto *d = new (std::nothrow) FormatterData;
    if (!d) {
        TB_CORE_NO_MEMORY(kLocFormatterOnCreation);
        return -1;
    }
    f->levelWords[Formatter_LEVEL] = reinterpret_cast<uintptr_t>(d);
    return 0;
}
TBStatus formatter_on_destruction(VQSObject f) {
    delete formatter_data(f);
    f->levelWords[Formatter_LEVEL] = 0;
    return 0;
}

int32_t fmt_set_locale(VQSObject f, const char *locale) {
    const int32_t at = loc(kFmt, 0);
    // Tests the record rather than the object, because the code below dereferences it without
    // another test.
    if (refused(formatter_data(f), true, at)) return -1;
    ObjectLock lock(f, true, at);
    if (lock.status() != 0) return lock.status();
    try {
        FormatterData &d = *formatter_data(f);
        d.hasLocale = locale != nullptr;
        // A null locale must not reach the string assignment, which needs a valid text; it is
        // stored as "" with hasLocale false.
        d.locale = locale ? locale : "";
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

int32_t fmt_get_locale(VQSObject f, char **out) {
    const int32_t at = loc(kFmt, 1);
    if (out) *out = nullptr;
    if (refused(formatter_data(f), out, at)) return -1;
    ObjectLock lock(f, false, at);
    if (lock.status() != 0) return lock.status();
    const FormatterData &d = *formatter_data(f);
    // No locale is a normal answer: the status is 0 and the output stays null.
    if (!d.hasLocale) return 0;
    if (!(*out = cp_strdupA(d.locale.c_str()))) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

int32_t fmt_add_parse_locale(VQSObject f, const char *locale) {
    const int32_t at = loc(kFmt, 2);
    // Unlike SetLocale, null is refused here, since a list entry has no "none" state.
    if (refused(formatter_data(f), locale, at)) return -1;
    ObjectLock lock(f, true, at);
    if (lock.status() != 0) return lock.status();
    try {
        // Appended in call order and without a search for duplicates. Adding "en" twice therefore
        // gives a later set-up two number formatters and two calendars for it.
        formatter_data(f)->parseLocales.emplace_back(locale);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

// The locale (an empty text when none is set) and the parse locales; the caller holds a
// lock of the formatter.
int32_t parse_locale_list_locked(const FormatterData &d, char ***out, int32_t *count, int32_t at) {
    // Borrows the texts of d without copying them, so the pointers hold just as long as the
    // caller's lock keeps d unchanged.
    std::vector<char *> names;
    try {
        // The locale is always the first entry, even when empty, so the list never has fewer than
        // one. With "de" set and "en" and "fr" added, the result is de, en, fr with count 3; a new
        // formatter gives one empty text.
        names.push_back(const_cast<char *>(d.locale.c_str()));
        for (const auto &l : d.parseLocales) names.push_back(const_cast<char *>(l.c_str()));
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    // Copies the borrowed texts into a list for the caller, who can then use it after the lock is
    // gone. build_setup_wlocked frees its list with cp_freelistA.
    if (cp_strduplistA(names.data(), static_cast<int32_t>(names.size()), out, count) != 0) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

int32_t fmt_get_parse_locale_list(VQSObject f, char ***out, int32_t *count) {
    const int32_t at = loc(kFmt, 3);
    if (out) *out = nullptr;
    if (count) *count = 0;
    // Both outputs are required, but each one given was already cleared on its own, so a call that
    // lacks one still resets the other.
    if (refused(formatter_data(f), out && count, at)) return -1;
    ObjectLock lock(f, false, at);
    if (lock.status() != 0) return lock.status();
    return parse_locale_list_locked(*formatter_data(f), out, count, at);
}

// ---- DateFormatter ----

constexpr int32_t kDate = DateFormatter_BASE_ID;
// The date formatter's own record, beside the FormatterData of its base level. Type, style and
// pattern are settings; the remaining fields are the set-up, derived from the locales and the
// type, and can be dropped and built again.
struct DateData {
    int32_t type = kTypeDateTime;
    int32_t style = 0;
    // Stored for GetPattern; neither the parse nor the format methods read it.
    std::string pattern;
    bool hasPattern = false;
    // This vector and the next two run in parallel: entry i of each belongs to the same locale.
    std::vector<std::string> setupLocales;
    std::vector<VQSObject> numberFormatters; // one reference each (or none)
    std::vector<VQSObject> calendars;
    // -1 while no set-up exists, 0 after one was built; read without the lock to decide
    // whether the write lock is needed.
    std::atomic<int32_t> setupState{-1};
    // Meaningful just for the month type after a successful set-up. Dropping the set-up leaves old
    // values here, so setupState must be checked before they are used.
    int32_t monthMinimum = 0, monthMaximum = 0;
};
DateData *date_data(VQSObject f) {
    return f ? reinterpret_cast<DateData *>(f->levelWords[DateFormatter_LEVEL]) : nullptr;
}

// Drops the set-up (the caller holds the write lock or owns the object alone).
void discard_setup_wlocked(DateData &d) {
    // Entries can be null when a set-up failed halfway, as the vectors are filled with null before
    // the first formatter or calendar is fetched.
    for (VQSObject o : d.numberFormatters)
        if (o) VQS_VQSObject_ReleaseRef(o);
    for (VQSObject o : d.calendars)
        if (o) VQS_VQSObject_ReleaseRef(o);
    d.numberFormatters.clear();
    d.calendars.clear();
    d.setupLocales.clear();
    // Sends the next parse back to build_setup_wlocked. A parse that already holds the read lock
    // is not disturbed, because the caller's write lock waits for it.
    d.setupState.store(-1, std::memory_order_release);
}

TBStatus date_on_creation(VQSObject f) {
    auto *d = new (std::nothrow) DateData;
    if (!d) {
        TB_CORE_NO_MEMORY(kLocDateOnCreation);
        return -1;
    }
    f->levelWords[DateFormatter_LEVEL] = reinterpret_cast<uintptr_t>(d);
    return 0;
}
TBStatus date_on_destruction(VQSObject f) {
    DateData *d = date_data(f);
    // The vectors hold plain object pointers, so deleting the record alone would not give back
    // their references.
    if (d) discard_setup_wlocked(*d);
    delete d;
    f->levelWords[DateFormatter_LEVEL] = 0;
    return 0;
}

// Builds the set-up under the formatter's write lock: one number formatter and one
// calendar per parse locale, and for the month type the month range of the calendars.
int32_t build_setup_wlocked(VQSObject f, DateData &d) {
    char **list = nullptr;
    int32_t count = 0;
    // Uses the locked helper and not GetParseLocaleList, because the write lock is already held
    // here and the method would take a lock again.
    int32_t st = parse_locale_list_locked(*formatter_data(f), &list, &count, kLocSetup);
    if (st != 0) return st;
    try {
        d.setupLocales.assign(list, list + count);
        // Full size with nulls from the start, so that each fetch below writes to its own slot and
        // a failure at any index can be cleaned up by discard_setup_wlocked.
        d.numberFormatters.assign(static_cast<size_t>(count), nullptr);
        d.calendars.assign(static_cast<size_t>(count), nullptr);
    } catch (const std::bad_alloc &) {
        cp_freelistA(&list, count);
        discard_setup_wlocked(d);
        TB_CORE_NO_MEMORY(kLocSetup);
        return -1;
    }
    // The names were copied into setupLocales, so the list can go before the calls below, and
    // their failure paths need not free it.
    cp_freelistA(&list, count);
    // Stops at the first failure. If the second of three locales fails, the third is never asked
    // for and the whole set-up is dropped, including the first.
    for (size_t i = 0; i < d.setupLocales.size() && st == 0; ++i) {
        const char *l = d.setupLocales[i].c_str();
        st = LocalizationManager_GetNumberFormatter(l, &d.numberFormatters[i]);
        if (st == 0) st = LocalizationManager_GetCalendar(l, 0, &d.calendars[i]);
    }
    if (st == 0 && d.type == kTypeMonth) {
        // Starts with an inverted range, so the first calendar replaces both bounds as long as its
        // minimum is below 9999999 and its maximum above 0.
        d.monthMinimum = kMonthMinimumStart;
        d.monthMaximum = 0;
        for (VQSObject c : d.calendars) {
            // A fetch can succeed and still give no calendar. The month range cannot be trusted
            // then, so the set-up fails; other types accept the null entry.
            if (!c) {
                TB_CORE_INVALID(kLocSetup);
                st = -1;
                break;
            }
            int32_t lo = 0, hi = 0;
            st = Calendar_GetMinimum(c, kFieldMonth, &lo);
            if (st == 0) st = Calendar_GetMaximum(c, kFieldMonth, &hi);
            if (st != 0) break;
            // The result spans all calendars: ranges 0 to 11 and 0 to 12 give 0 to 12. A month
            // number passes if it lies in this joint range, whichever locale's formatter read it.
            if (lo < d.monthMinimum) d.monthMinimum = lo;
            if (hi > d.monthMaximum) d.monthMaximum = hi;
        }
    }
    if (st != 0) {
        TB_CORE_CALL(kLocSetup, st);
        discard_setup_wlocked(d);
        return st;
    }
    // Comes last because parsers test this state before locking: the release order makes the
    // finished vectors and month range visible to a thread that reads 0.
    d.setupState.store(0, std::memory_order_release);
    return 0;
}

int32_t date_set_locale(VQSObject f, const char *locale) {
    if (refused(date_data(f), true, kLocDateSetLocale)) return -1;
    // Takes and releases the write lock by itself, so it must run before the lock below and not
    // inside it. A parse that slips in between may still use the old set-up.
    int32_t st = fmt_set_locale(f, locale);
    if (st != 0) {
        TB_CORE_CALL(kLocDateSetLocale, st);
        return st;
    }
    ObjectLock lock(f, true, kLocDateSetLocale);
    if (lock.status() != 0) return lock.status();
    // The number formatters and calendars were chosen for the old locale; without this, parsing
    // would go on with them.
    discard_setup_wlocked(*date_data(f));
    return 0;
}

template <int Slot> int32_t date_set_int(VQSObject f, int32_t value) {
    const int32_t at = loc(kDate, Slot);
    if (refused(date_data(f), true, at)) return -1;
    ObjectLock lock(f, true, at);
    if (lock.status() != 0) return lock.status();
    DateData &d = *date_data(f);
    // The month range is computed for the month type alone, so a set-up built for another type
    // would leave it unset after a switch to 6. The style plays no part in the set-up, which
    // therefore stays.
    if (Slot == DateFormatter_Slot_SetType) {
        discard_setup_wlocked(d);
        d.type = value;
    } else {
        d.style = value;
    }
    return 0;
}

template <int Slot> int32_t date_get_int(VQSObject f, int32_t *out) {
    const int32_t at = loc(kDate, Slot);
    if (out) *out = 0;
    if (refused(date_data(f), out, at)) return -1;
    ObjectLock lock(f, false, at);
    if (lock.status() != 0) return lock.status();
    const DateData &d = *date_data(f);
    *out = Slot == DateFormatter_Slot_GetType ? d.type : d.style;
    return 0;
}

// Null removes the pattern, while "" is kept as a pattern that is set. The set-up does not depend
// on it and stays in place.
int32_t date_set_pattern(VQSObject f, const char *pattern) {
    const int32_t at = loc(kDate, 4);
    if (refused(date_data(f), true, at)) return -1;
    ObjectLock lock(f, true, at);
    if (lock.status() != 0) return lock.status();
    try {
        DateData &d = *date_data(f);
        d.hasPattern = pattern != nullptr;
        d.pattern = pattern ? pattern : "";
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

int32_t date_get_pattern(VQSObject f, char **out) {
    const int32_t at = loc(kDate, 5);
    if (out) *out = nullptr;
    if (refused(date_data(f), out, at)) return -1;
    ObjectLock lock(f, false, at);
    if (lock.status() != 0) return lock.status();
    const DateData &d = *date_data(f);
    // Without a pattern the copy is skipped and null is answered with status 0; a pattern set to
    // "" comes back as an empty text.
    if (d.hasPattern && !(*out = cp_strdupA(d.pattern.c_str()))) {
        TB_CORE_NO_MEMORY(at);
        return -1;
    }
    return 0;
}

// Tests the object alone and not its date record, since nothing here reads the record.
int32_t date_format_calendar(VQSObject f, VQSObject, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kDate, 6)) ? -1 : unimplemented(loc(kDate, 6));
}
int32_t date_format_time(VQSObject f, int64_t, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kDate, 7)) ? -1 : unimplemented(loc(kDate, 7));
}

// The month parse (under a lock of the formatter, with a set-up): the first number
// formatter that reads the text as a number decides whether it is a month number.
int32_t parse_month_locked(const DateData &d, const char *text, int32_t *parsed) {
    // The answer starts as "not a month", so a text that no formatter can read ends with 2 and
    // status 0: that is a result of the parse and not an error.
    if (parsed) *parsed = kNotAMonth;
    int32_t status = 0, value = 0;
    for (VQSObject nf : d.numberFormatters) {
        if (!nf) continue;
        // Reset for each formatter, so that an answer left by the previous one cannot be taken for
        // this one's.
        status = 0;
        int32_t st = NumberFormatter_parseLong(nf, text, -1, &status, &value);
        // An error ends the parse at once, without trying the remaining formatters. The parseLong
        // registered in this code answers -1, so a number formatter that uses it takes this path.
        if (st != 0) {
            TB_CORE_CALL(kLocParseMonth, st);
            return st;
        }
        // The first number read is final, even when it lies outside the month range. With a range
        // of 0 to 11, a value of 5 answers 1 and a value of 12 answers 2, and later formatters are
        // not asked.
        if (status == kParsedMonth) break;
    }
    if (parsed && status == kParsedMonth)
        *parsed = value >= d.monthMinimum && value <= d.monthMaximum ? kParsedMonth : kNotAMonth;
    return 0;
}

// parse: a missing set-up is built under the write lock first (checked again once the
// lock is held, so it is built once), and the parse then runs under the read lock; the
// read lock is never upgraded, so two parsers cannot wait for each other. The in/out
// status is left as the caller gave it except where the parse answers.
int32_t date_parse(VQSObject f, const char *text, int32_t, int32_t *parsed, int64_t *time) {
    const int32_t at = loc(kDate, 8);
    if (time) *time = 0;
    if (refused(date_data(f), time, at)) return -1;
    // Taken without a lock, which works because the record stays at the same address for the life
    // of the object. Its plain fields are read further down, under a lock.
    DateData &d = *date_data(f);
    for (;;) {
        if (d.setupState.load(std::memory_order_acquire) == -1) {
            // Lives in the inner block, so it is released before the read lock is requested; a
            // thread holding both would wait for itself or depend on the lock being recursive.
            ObjectLock write(f, true, at);
            if (write.status() != 0) return write.status();
            // Another thread may have built the set-up while this one waited. Relaxed order is
            // enough, because the write lock already orders the two threads.
            if (d.setupState.load(std::memory_order_relaxed) == -1) {
                int32_t st = build_setup_wlocked(f, d);
                if (st != 0) {
                    TB_CORE_CALL(at, st);
                    return st;
                }
            }
        }
        ObjectLock read(f, false, at);
        // From here until the return no setter can drop the set-up, since setters need the write
        // lock.
        if (read.status() != 0) return read.status();
        // A setter may have discarded the set-up between the two locks: build it again.
        if (d.setupState.load(std::memory_order_acquire) == -1) continue;
        if (d.type == kTypeMonth) {
            int32_t st = parse_month_locked(d, text, parsed);
            if (st != 0) TB_CORE_CALL(at, st);
            return st;
        }
        if (d.type >= kTypeFirst && d.type <= kTypeLast) return 0;
        // Reached by types outside 1 to 7. SetType stores any value without a check, so a type of
        // 9 is first rejected here.
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, at, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
}

// ---- NumberFormatter and MessageFormatter: "unimplemented" after clearing outputs ----

constexpr int32_t kNum = NumberFormatter_BASE_ID;
// The argument is ignored; the template keeps the slot number beside the other entries in the
// registration, as in the calendar methods.
template <int Slot> int32_t num_set_int(VQSObject f, int32_t) {
    return refused(f, true, loc(kNum, Slot)) ? -1 : unimplemented(loc(kNum, Slot));
}
int32_t num_get_style(VQSObject f, int32_t *out) {
    if (out) *out = 0;
    return refused(f, out, loc(kNum, 1)) ? -1 : unimplemented(loc(kNum, 1));
}
int32_t num_set_pattern(VQSObject f, const char *) { return refused(f, true, loc(kNum, 2)) ? -1 : unimplemented(loc(kNum, 2)); }
int32_t num_get_pattern(VQSObject f, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kNum, 3)) ? -1 : unimplemented(loc(kNum, 3));
}
int32_t num_format_double(VQSObject f, double, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kNum, 4)) ? -1 : unimplemented(loc(kNum, 4));
}
int32_t num_format_long(VQSObject f, int32_t, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kNum, 5)) ? -1 : unimplemented(loc(kNum, 5));
}
// The parse methods clear their value output only: the in/out status is the caller's.
int32_t num_parse_double(VQSObject f, const char *, int32_t, int32_t *, double *out) {
    if (out) *out = 0.0;
    return refused(f, out, loc(kNum, 6)) ? -1 : unimplemented(loc(kNum, 6));
}
// A date formatter's month parse calls this method through NumberFormatter_parseLong. Its -1 is
// passed on as an error, which differs from a text that is merely not a number.
int32_t num_parse_long(VQSObject f, const char *, int32_t, int32_t *, int32_t *out) {
    if (out) *out = 0;
    return refused(f, out, loc(kNum, 7)) ? -1 : unimplemented(loc(kNum, 7));
}

constexpr int32_t kMsg = MessageFormatter_BASE_ID;
// Clears its output before the check like the other text methods, so the caller never keeps an old
// pointer after the -1.
int32_t msg_format(VQSObject f, const char *, const VQSObject *, int32_t, char **out) {
    if (out) *out = nullptr;
    return refused(f, out, loc(kMsg, 0)) ? -1 : unimplemented(loc(kMsg, 0));
}

// ---- registration ----

struct ClassDefinition {
    // Everything one registration needs, so that the five classes differ in data and share the
    // steps in register_definition.
    const char16_t *name;
    const char16_t *base;
    uint32_t baseVersion;
    std::vector<EPV *> levels; // one per level, null where the base's table stays
    const TBMethodName *names;
    size_t nameCount;
    int32_t slotCount;
    TBStatus (*onCreation)(VQSObject);
    TBStatus (*onDestruction)(VQSObject);
    int32_t location;
};

// Registers the tables first and the listeners afterwards, each step running just when the
// previous one succeeded. The first failure is reported once and returned.
int16_t register_definition(const ClassDefinition &c) {
    std::vector<std::u16string> names;
    std::vector<const char16_t *> ptrs;
    try {
        names = method_names_in_slot_order(c.names, c.nameCount, c.slotCount);
        // The pointers refer to texts owned by names, so names must stay unchanged and alive until
        // the class is registered.
        for (const auto &n : names) ptrs.push_back(n.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(c.location);
        return -1;
    }
    TBStatus st = -1;
    // The tables are passed as a braced list, whose length is fixed in the source, so each depth
    // needs its own case. Two levels serve classes directly below the root and three those below
    // Formatter; another count keeps -1.
    switch (c.levels.size()) {
    case 2:
        st = register_class_tables(c.name, kLocaleVersion, kLocaleVersion, c.base, c.baseVersion, VQS_CLASS_COUNTED,
                                   {c.levels[0], c.levels[1]}, ptrs.data(), static_cast<int32_t>(ptrs.size()));
        break;
    case 3:
        st = register_class_tables(c.name, kLocaleVersion, kLocaleVersion, c.base, c.baseVersion, VQS_CLASS_COUNTED,
                                   {c.levels[0], c.levels[1], c.levels[2]}, ptrs.data(),
                                   static_cast<int32_t>(ptrs.size()));
        break;
    default: break;
    }
    // A null listener is skipped. Calendar has no creation listener because its record waits for
    // SetLocale, and the number and message formatters have neither, as they own no record.
    if (st == 0 && c.onCreation) st = VQSObject_RegisterClassStartupListener(c.name, kLocaleVersion, c.onCreation, 0);
    if (st == 0 && c.onDestruction)
        st = VQSObject_RegisterClassDeleteListener(c.name, kLocaleVersion, c.onDestruction, 0);
    if (st != 0) TB_CORE_CALL(c.location, st);
    return static_cast<int16_t>(st);
}

// Fills in the header of a method table. The cast requires that Table begins with the layout of
// EPV, and count must be the number of slots in that table.
template <class Table> EPV *table_epv(Table &t, int32_t count) {
    EPV *e = reinterpret_cast<EPV *>(&t);
    e->slotCount = count;
    e->version = kLocaleVersion;
    return e;
}

// One state per class: -1 until it is registered, then 0, which makes further calls return at
// once. A failed registration leaves -1, so the next call tries again.
int16_t g_calendar = -1, g_formatter = -1, g_date = -1, g_number = -1, g_message = -1;

} // namespace

int16_t VQS_Calendar_RegisterClass() {
    if (g_calendar == 0) return 0;
    Calendar_EPV t{};
    t.SetLocale = &cal_set_locale;
    t.GetLocale = &cal_get_locale;
    t.SetTime = &cal_set_time;
    t.GetTime = &cal_get_time;
    t.Add = &cal_field_amount<4>;
    t.Clear = &cal_clear;
    t.ClearField = &cal_clear_field;
    t.GetField = &cal_field_out<7>;
    t.SetField = &cal_field_amount<8>;
    t.GetMaximum = &cal_field_out<9>;
    t.GetMinimum = &cal_field_out<10>;
    t.Roll = &cal_field_amount<11>;
    ClassDefinition c{u"com.vexo.i18n.Calendar", kRootClassName, kObjectBaseVersion,
                {nullptr, table_epv(t, Calendar_SlotCount)}, Calendar_MethodNames,
                sizeof Calendar_MethodNames / sizeof Calendar_MethodNames[0], Calendar_SlotCount, nullptr,
                &calendar_on_destruction, kCal + 1};
    int16_t st = register_definition(c);
    if (st == 0) g_calendar = 0;
    return st;
}

int16_t VQS_Formatter_RegisterClass() {
    if (g_formatter == 0) return 0;
    Formatter_EPV t{};
    t.SetLocale = &fmt_set_locale;
    t.GetLocale = &fmt_get_locale;
    t.AddParseLocale = &fmt_add_parse_locale;
    t.GetParseLocaleList = &fmt_get_parse_locale_list;
    ClassDefinition c{u"com.vexo.i18n.Formatter", kRootClassName, kObjectBaseVersion,
                {nullptr, table_epv(t, Formatter_SlotCount)}, Formatter_MethodNames,
                sizeof Formatter_MethodNames / sizeof Formatter_MethodNames[0], Formatter_SlotCount,
                &formatter_on_creation, &formatter_on_destruction, kFmt + 1};
    int16_t st = register_definition(c);
    if (st == 0) g_formatter = 0;
    return st;
}

int16_t VQS_DateFormatter_RegisterClass() {
    if (g_date == 0) return 0;
    // The formatter level keeps its base's slots except SetLocale, which also drops the
    // set-up.
    Formatter_EPV base{};
    // This entry makes a SetLocale call through the Formatter interface reach date_set_locale.
    // With the base's function here, the locale would change but the old set-up would remain.
    base.SetLocale = &date_set_locale;
    base.GetLocale = &fmt_get_locale;
    base.AddParseLocale = &fmt_add_parse_locale;
    base.GetParseLocaleList = &fmt_get_parse_locale_list;
    DateFormatter_EPV t{};
    t.SetType = &date_set_int<DateFormatter_Slot_SetType>;
    t.GetType = &date_get_int<DateFormatter_Slot_GetType>;
    t.SetStyle = &date_set_int<DateFormatter_Slot_SetStyle>;
    t.GetStyle = &date_get_int<DateFormatter_Slot_GetStyle>;
    t.SetPattern = &date_set_pattern;
    t.GetPattern = &date_get_pattern;
    t.formatCalendar = &date_format_calendar;
    t.formatTime = &date_format_time;
    t.parse = &date_parse;
    ClassDefinition c{u"com.vexo.i18n.DateFormatter", u"com.vexo.i18n.Formatter", kLocaleVersion,
                {nullptr, table_epv(base, Formatter_SlotCount), table_epv(t, DateFormatter_SlotCount)},
                DateFormatter_MethodNames, sizeof DateFormatter_MethodNames / sizeof DateFormatter_MethodNames[0],
                DateFormatter_SlotCount, &date_on_creation, &date_on_destruction, kDate + 1};
    int16_t st = register_definition(c);
    if (st == 0) g_date = 0;
    return st;
}

int16_t VQS_NumberFormatter_RegisterClass() {
    if (g_number == 0) return 0;
    NumberFormatter_EPV t{};
    // Slot 0 of this class's own level, separate from slot 0 of the formatter level, which is
    // SetLocale; the differing class bases keep their location ids apart.
    t.SetStyle = &num_set_int<0>;
    t.GetStyle = &num_get_style;
    t.SetPattern = &num_set_pattern;
    t.GetPattern = &num_get_pattern;
    t.formatDouble = &num_format_double;
    t.formatLong = &num_format_long;
    t.parseDouble = &num_parse_double;
    t.parseLong = &num_parse_long;
    ClassDefinition c{u"com.vexo.i18n.NumberFormatter", u"com.vexo.i18n.Formatter", kLocaleVersion,
                {nullptr, nullptr, table_epv(t, NumberFormatter_SlotCount)}, NumberFormatter_MethodNames,
                sizeof NumberFormatter_MethodNames / sizeof NumberFormatter_MethodNames[0],
                NumberFormatter_SlotCount, nullptr, nullptr, kNum + 1};
    int16_t st = register_definition(c);
    if (st == 0) g_number = 0;
    return st;
}

int16_t VQS_MessageFormatter_RegisterClass() {
    if (g_message == 0) return 0;
    MessageFormatter_EPV t{};
    t.format = &msg_format;
    ClassDefinition c{u"com.vexo.i18n.MessageFormatter", u"com.vexo.i18n.Formatter", kLocaleVersion,
                {nullptr, nullptr, table_epv(t, MessageFormatter_SlotCount)}, MessageFormatter_MethodNames,
                sizeof MessageFormatter_MethodNames / sizeof MessageFormatter_MethodNames[0],
                MessageFormatter_SlotCount, nullptr, nullptr, kMsg + 1};
    int16_t st = register_definition(c);
    if (st == 0) g_message = 0;
    return st;
}

// Resets the guards alone and unregisters nothing; afterwards each registration function runs in
// full again.
void reset_formatter_classes() { g_calendar = g_formatter = g_date = g_number = g_message = -1; }

} // namespace tb::core
