// The edit-check record: one loaded field format and the value under check, and the one
// table through which the record reaches the code of each form type.
//
// A record object ("com.vexo.editchecking.FTCheckRec") keeps a `CheckRecord` in its own
// level word; `record_of` finds it. The record's operations (check_record.cpp) load a
// format, run a check and hand out the results; each type gives a setup, run once when a
// format is loaded, and a check, run on every check, through `kTypeTable` (types.cpp).
//
// Type files are pure functions over std::u16string; the setup and check of a type take
// the record and read or write only the fields listed here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::core::ftypes {

// Result codes of checks, setups and conversions.
inline constexpr int32_t kValid = 0;
inline constexpr int32_t kIncomplete = -10; // acceptable while typing, invalid as a final value
inline constexpr int32_t kInvalid = -100;
inline constexpr int32_t kError = -1000;

// Check modes: a running check (the user is still typing) and a final check.
inline constexpr int32_t kModeRunning = -100;
inline constexpr int32_t kModeFinal = 0;

// Yes-or-no fields (changed flag, input-empty flag, load state): 0 yes, -100 no.
inline constexpr int32_t kYes = 0;
inline constexpr int32_t kNo = -100;

// Type codes, in the order of the type table.
enum TypeCode : int32_t {
    kTypeVoid = 0,
    kTypeInteger = 1,
    kTypeString = 2,
    kTypeDollar = 3,
    kTypeFloat = 4,
    kTypeMonth = 5,
    kTypeDayOfWeek = 6,
    kTypeYear = 7,
    kTypeTime = 8,
    kTypeDayOfMonth = 9,
    kTypeDate = 10,
    kTypeCount = 11,
};

// Check flags.
inline constexpr uint32_t kCheckCaseInsensitive = 0x1;
inline constexpr uint32_t kCheckRange = 0x2;
inline constexpr uint32_t kCheckLength = 0x4;
inline constexpr uint32_t kCheckTemplate = 0x8;
inline constexpr uint32_t kCheckOptional = 0x10;
inline constexpr uint32_t kCheckMandatory = 0x20;
inline constexpr uint32_t kCheckFail = 0x40;
inline constexpr uint32_t kCheckIgnore = 0x80;

// Format flags.
inline constexpr uint32_t kFormatCommaDelimit = 0x1;
inline constexpr uint32_t kFormatSpaceDelimit = 0x2;
inline constexpr uint32_t kFormatUpperCase = 0x4;
inline constexpr uint32_t kFormatLowerCase = 0x8;
inline constexpr uint32_t kFormatBracketNegative = 0x10;
inline constexpr uint32_t kFormatAddDollarSign = 0x20;
inline constexpr uint32_t kFormatShort = 0x40;
inline constexpr uint32_t kFormatLong = 0x80;
inline constexpr uint32_t kFormatNumeric = 0x100;
inline constexpr uint32_t kFormatTitleCase = 0x200;
inline constexpr uint32_t kFormatStripMeridiem = 0x400;

// User preferences: the order of a date's parts, and "*" as an accepted date.
inline constexpr uint32_t kPrefMonthDayYear = 0x1;
inline constexpr uint32_t kPrefDayMonthYear = 0x2;
inline constexpr uint32_t kPrefYearMonthDay = 0x4;
inline constexpr uint32_t kPrefStarIsDate = 0x100;
inline constexpr uint32_t kPrefOrderBits = kPrefMonthDayYear | kPrefDayMonthYear | kPrefYearMonthDay;

// What only some formats have: the bounds' texts, the templates, the message, the date
// layout, the edit mask derived from a single template, and the work array of the month
// and day-of-week types. Kept apart from the record and made when a format first gives
// one of them, so that the record of a plain format (a date, a dollar, a mandatory
// string: most of a form's) carries none of it.
struct CheckExtras {
    std::u16string rangeHighText;
    std::u16string rangeLowText;
    std::vector<int32_t> allowedValues; // work array of the month and day-of-week types
    std::vector<std::u16string> templates; // the "template" arguments, in order
    std::optional<std::u16string> message;
    std::optional<std::u16string> presentation; // a date layout (date type)
    std::optional<std::u16string> fieldTemplate; // cached edit mask (see field_template)
};

// The answers of a record without extras: every text empty or absent.
inline const CheckExtras kNoCheckExtras{};

// One loaded format and the value under check. Texts that may be absent (no input yet, no
// output after a failed check, no message) are optionals: absent is not the same as empty.
struct CheckRecord {
    int32_t checkMode = 0;      // kModeRunning, kModeFinal or the caller's value
    int32_t loadState = kNo;    // kYes once a format is loaded and its type setup succeeded
    int32_t type = kTypeVoid;
    std::optional<std::u16string> input;
    std::optional<std::u16string> previousOutput;
    std::optional<std::u16string> output;
    int32_t changed = kNo;      // kYes when the last check changed the output
    int32_t inputEmpty = kNo;   // kYes when the last check found the value empty
    uint32_t checkFlags = 0;
    uint32_t formatFlags = 0;
    uint32_t userPrefs = kPrefMonthDayYear;
    double rangeHighReal = 0;   // float, dollar and time bounds
    double rangeLowReal = 0;
    int32_t rangeHighInt = 0;   // integer-like bounds
    int32_t rangeLowInt = 0;
    int32_t lowWidth = 0;       // length of the bound text plus 5, capped by the type
    int32_t highWidth = 0;
    int32_t lengthMax = 0;
    int32_t lengthMin = 0;
    bool fieldTemplateKnown = false; // the mask's cache is filled (it may be filled with "none")

    bool has(uint32_t checkFlag) const { return (checkFlags & checkFlag) != 0; }
    bool running() const { return checkMode == kModeRunning; }

    // The record's extras to read (the empty answers while it has none), and to write
    // (made on the first write).
    const CheckExtras &extra() const { return extras_ ? *extras_ : kNoCheckExtras; }
    CheckExtras &extra_mut() {
        if (!extras_) extras_ = std::make_unique<CheckExtras>();
        return *extras_;
    }
    bool has_extras() const { return extras_ != nullptr; }

private:
    std::unique_ptr<CheckExtras> extras_;
};

// The record inside a record object, or null when the object is not one.
CheckRecord *record_of(VQSObject object);

// The code of a type, for type setups and checks. `setup` checks the loaded keywords
// against the type, fills the bounds and on success sets `loadState` to kYes; it returns
// 0 or kError. `check` turns `input` into `output` and returns a result code; the record
// has already moved the last output to `previousOutput` and cleared `output`, and a
// result other than 0 leaves no output (the record discards it after the check).
// A row without a setup or check is a type not built: loading it gives kError.
struct TypeOps {
    const char16_t *name;
    int32_t (*setup)(CheckRecord &record);
    int32_t (*check)(CheckRecord &record);
};

// Indexed by type code (types.cpp).
extern const TypeOps kTypeTable[kTypeCount];

// The type code of a name (exact, case-sensitive), or kError.
int32_t type_code(std::u16string_view name);

// --- The steps that every type's check shares -------------------------------------------

// The most negative of two result codes.
constexpr int32_t worst(int32_t a, int32_t b) { return a < b ? a : b; }

// The record's field template: the edit mask a viewer shows in an empty field, derived
// from a single template and cached; null when the record has none.
const std::u16string *field_template(CheckRecord &record);

// Whether the value counts as empty: empty, or a literal beginning of the field template
// (a backslash in the template taking the next character literally).
bool counts_as_empty(CheckRecord &record, std::u16string_view value);

// The length of a value as the "length" keyword counts it: CR, LF and a CR LF pair count
// two each, every other character one.
int32_t counted_length(std::u16string_view value);

// "length": -10 below the minimum, -100 above the maximum, else 0.
int32_t check_length(const CheckRecord &record, std::u16string_view value);

// The constraint sequence after a type has produced its output `value`: "fail_checks",
// "ignore_checks", the empty value ("optional" / "mandatory"; sets `inputEmpty`), then the
// type's template matching, "length" and the type's range check, the most negative result
// counting. Either hook may be null (the step is skipped). `templates` gets the value,
// the record's templates and whether matching ignores case; `range` gets the record.
struct ConstraintHooks {
    int32_t (*templates)(std::u16string_view value, const std::vector<std::u16string> &templates,
                         bool caseInsensitive) = nullptr;
    int32_t (*range)(CheckRecord &record) = nullptr;
};
int32_t apply_constraints(CheckRecord &record, std::u16string_view value, const ConstraintHooks &hooks);

// --- The record's operations --------------------------------------------------------

// One check of the input (FTCheckValue): kError when the record is not loaded or holds no
// input; else the type's answer, with the output, previous output, changed flag and
// input-empty flag brought up to date.
int32_t check_value(CheckRecord &record, int32_t mode);
// A final check, in which an incomplete value is invalid.
int32_t check_final_value(CheckRecord &record);
// Stores the user preferences (16 bits) unless more than one date order is set (kInvalid).
int32_t set_user_prefs(CheckRecord &record, int32_t prefs);

// Matches a value against one template with the wildcards "?", "#", "@", "*", "%", "!"
// and "\": 0 a full match, -10 the value is a beginning of a match, -100 no match,
// -1000 error. Defined with the other template code (templates.cpp).
int32_t match_wildcards(std::u16string_view tmpl, std::u16string_view value, bool caseInsensitive);

} // namespace tb::core::ftypes
