// The checks of the options with a default lint handler. Keyword lists, ranges, messages
// and severities are data; the handlers that share a shape share one procedure.
#include <string>
#include <vector>

#include "FTCheckRec.h"
#include "FTManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "rules/handlers.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_util_system.h"

namespace tb::lintrules {
namespace {

// ---- messages ----
enum : int32_t {
    kMsgIllegalChars = 6516,
    kMsgArrayRequired = 6519,
    kMsgColourRange = 6520,
    kMsgColourShape = 6521,
    kMsgEmptyElement = 6522,
    kMsgColourName = 6523,
    kMsgNotNumber = 6524,
    kMsgCoordinateRange = 6525,
    kMsgTwoElements = 6526,
    kMsgRepeatFactor = 6529,
    kMsgDelayRange = 6530,
    kMsgDelayOnce = 6531,
    kMsgSingleLiteral = 6533,
    kMsgFontSize = 6537,
    kMsgFontStyle = 6538,
    kMsgAtLeastTwo = 6540,
    kMsgFormatNoElement = 6542,
    kMsgFormatType = 6543,
    kMsgFormatParameter = 6544,
    kMsgFormatOption = 6545,
    kMsgEmptyLiteral = 6547,
    kMsgNoReference = 6550,
    kMsgNotHelp = 6551,
    kMsgNotData = 6553,
    kMsgNotVisible = 6566,
    kMsgSizeRange = 6573,
    kMsgTransmitFlag = 6584,
    kMsgMimeType = 6594,
};

constexpr uint32_t kVersion3 = 0x03000000u;
constexpr uint32_t kVersion4_0_1 = 0x04001000u;
constexpr uint32_t kVersion4_3 = 0x04030000u;
constexpr uint32_t kVersion6_0_3 = 0x06000300u;
constexpr int32_t kNextOptionCode = 0x4021;
constexpr uint32_t kFindItem = 0x20000;

// ---- keyword lists ----
#define LIST(name, ...)                                                                                        \
    constexpr const char16_t *name##_words[] = {__VA_ARGS__};                                                   \
    constexpr KeywordList name{name##_words, static_cast<int32_t>(sizeof(name##_words) / sizeof(name##_words[0]))}

// LIST takes the length from the word array itself, so a word can be added to a list without a
// count to update.
LIST(kRepeatFactors, u"repeat", u"once");
LIST(kEditStates, u"readonly", u"writeonly", u"readwrite");
LIST(kFontStyles, u"plain", u"bold", u"underline", u"italic");
LIST(kCharacterSets, u"ansi", u"baltic", u"chinesebigs", u"easteurope", u"gb2312", u"greek", u"hangul", u"mac",
     u"russian", u"shiftjis", u"symbol", u"turkish", u"hebrew", u"arabic", u"thai", u"johab", u"vietnamese");
LIST(kJustifications, u"left", u"right", u"center");
LIST(kScrollValues, u"never", u"always", u"wordwrap", u"fixed");
LIST(kOnOff, u"on", u"off");
LIST(kTransmitValues, u"all", u"filter", u"none");
LIST(kTransmitFlags, u"keep", u"omit");
LIST(kImageModes, u"clip", u"resize", u"scale");
LIST(kActionTypes, u"link", u"cancel", u"done", u"display", u"submit", u"print", u"replace", u"report", u"exit",
     u"pagedone", u"refresh");
LIST(kButtonTypes, u"link", u"cancel", u"done", u"save", u"submit", u"enclose", u"extract", u"print", u"remove",
     u"select", u"replace", u"display", u"report", u"exit", u"pagedone", u"signature", u"refresh", u"saveas",
     u"saveform");
LIST(kMimeTopTypes, u"application", u"text", u"image", u"audio", u"multipart", u"message");
#undef LIST

// The common start of a handler: its arguments and the run it reports into.
bool begin(VQSObject handler, VQSObject node, uint32_t level, uint32_t version, VQSObject **errors, int32_t *count,
           int32_t location, Run *run) {
    // *run is written only on success. Handlers start with an empty Run and return -1 at once when
    // this gives false, so nothing is reported through an unfilled one.
    if (!handler || !node) {
        LR_INVALID(location);
        return false;
    }
    *run = Run{node, level, version, errors, count, location};
    return true;
}

// ---- shared tests ----

// The identifier test: forms of version 3.0 and later split the value at its first "."
// and test each part; each failing part gives 6516.
int32_t identifier_test(const Run &run, const std::u16string &value) {
    std::vector<std::u16string> parts;
    // Only the first dot splits: "P1.F.X" becomes "P1" and "F.X". Before version 3.0, or with no
    // dot, the value is tested whole.
    size_t dot = value.find(u'.');
    if (run.version >= kVersion3 && dot != std::u16string::npos) {
        parts.push_back(value.substr(0, dot));
        parts.push_back(value.substr(dot + 1));
    } else {
        parts.push_back(value);
    }
    // The loop goes on after a finding, so one value can give 6516 twice. The result is 0 even
    // then; -1 means that report failed, and callers may go on to look the value up.
    for (const auto &p : parts)
        if (!identifier_chars(p) && report(run, kMsgIllegalChars, 1) != 0) return -1;
    return 0;
}

// The reference test: the item the value names from the option; null (after 6550) when
// there is none.
VQSObject reference_test(const Run &run, const std::u16string &value, int32_t *status) {
    // The lookup starts at the option node. *status is written only when nothing is found, so
    // callers set it to 0 beforehand. They also test the returned item, because a recorded 6550
    // leaves the status at 0.
    VQSObject found = ZFLDereferenceW(run.node, value.c_str(), 0, kFindItem);
    if (!found) *status = report(run, kMsgNoReference, 1);
    return found;
}

// The single-value test: an option with elements gives 6533 and nothing more is tested.
// True when the caller goes on.
bool single_value(const Run &run, int32_t *status, uint32_t severity = 2) {
    // When this gives false, *status holds the result of report, so the caller's done(st) returns
    // 0 for a recorded finding and -1 for a failed one.
    if (elements_of(run.node).empty()) return true;
    *status = report(run, kMsgSingleLiteral, severity);
    return false;
}

// Whether the node (or anything below it) is computed; *status is set after a failure.
bool skipped(const Run &run, VQSObject node, int32_t *status) {
    bool failed = false;
    // The answer and the failure travel separately, so callers look at st as well. In the element
    // loops a computed element is passed over with continue, and the st == 0 condition then ends
    // the loop if the test itself failed.
    const bool c = computed(node, &failed);
    if (failed) {
        LR_CALL(run.location, -1);
        *status = -1;
    }
    return c;
}

// Every non-zero status becomes -1, so a 32-bit code cannot be cut down to 0 by the narrower
// return type. Findings do not show in the return value.
int16_t done(int32_t status) { return status == 0 ? 0 : -1; }

// ---- options of one keyword ----

struct KeywordRule {
    int32_t location;
    const KeywordList *list;
    // An empty value then returns before the list test, which would otherwise report badMessage,
    // since "" is in none of the lists.
    bool emptyPasses;
    int32_t badMessage;
    // Null means that no value gets a note, and noteMessage is then unused. Notes are reported
    // with severity 0, bad values with 1.
    const char16_t *note; // a value that restates the default
    int32_t noteMessage;
    // Severity of 6533 when the option has elements instead of a single literal.
    uint32_t arraySeverity;
};

// With this rule "" and "readonly" pass silently, "readwrite" gives the note 6535, and a word
// outside the list gives 6534.
constexpr KeywordRule kEditStateRule{6532, &kEditStates, true, 6534, u"readwrite", 6535, 2};
constexpr KeywordRule kImageModeRule{855, &kImageModes, false, 856, nullptr, 0, 2};
constexpr KeywordRule kJustifyRule{6563, &kJustifications, true, 6564, nullptr, 0, 2};
constexpr KeywordRule kScrollRule{6567, &kScrollValues, false, 6568, u"never", 6569, 1};
constexpr KeywordRule kActiveRule{6574, &kOnOff, false, 6575, nullptr, 0, 2};
constexpr KeywordRule kTransmitRule{6578, &kTransmitValues, false, 6582, u"filter", 6583, 2};

// The rule is a template argument because the handler signature has no place for it. Each rule
// yields its own function, which a row of kRows can point to. The rules are namespace-scope
// constants, so their addresses are usable here.
template <const KeywordRule *R>
int16_t keyword_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                        int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, R->location, &run)) return -1;
    int32_t st = 0;
    // If the option has elements, the computed test is not run. Either test may have set st, so
    // the one return covers a finding, a computed value and a failure.
    if (!single_value(run, &st, R->arraySeverity) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    if (value.empty() && R->emptyPasses) return 0;
    if (!in_list(value, *R->list)) return done(report(run, R->badMessage, 1));
    if (R->note && value == R->note) return done(report(run, R->noteMessage, 0));
    return 0;
}

// ---- options of one number ----

struct NumberRule {
    // ranged and hasNote are separate flags because 0 is a real value for the fields they guard:
    // kLineSpacingRule has its note at 0. When a flag is false, its fields are not read.
    int32_t location;
    bool ranged;
    int64_t low, high;
    int32_t rangeMessage;
    bool hasNote;
    int64_t note;
    int32_t noteMessage;
};

constexpr NumberRule kBorderWidthRule{6570, true, 0, 255, 6571, false, 0, 0};
// Both limits are included: 0 and 255 pass, 256 gives 6571, and 1 is in range but gives the note
// 6577.
constexpr NumberRule kThicknessRule{6576, true, 0, 255, 6571, true, 1, 6577};
constexpr NumberRule kLineSpacingRule{1497, false, 0, 0, 0, true, 0, 1498};

template <const NumberRule *R>
int16_t number_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                       int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, R->location, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    // number_value is reached only with text that passed is_number, so the range and note tests
    // below work on a real number.
    if (!is_number(value)) return done(report(run, kMsgNotNumber, 1));
    const int64_t n = number_value(value);
    if (R->ranged && (n < R->low || n > R->high)) return done(report(run, R->rangeMessage, 1));
    if (R->hasNote && n == R->note) return done(report(run, R->noteMessage, 0));
    return 0;
}

// ---- options of two numbers ----

struct PairRule {
    // Both elements share one range, limits included.
    int32_t location;
    int64_t low, high;
    int32_t rangeMessage;
};

constexpr PairRule kCoordinatesRule{6505, 0, 1000, kMsgCoordinateRange};
constexpr PairRule kSizeRule{6572, 0, 255, kMsgSizeRange};

template <const PairRule *R>
int16_t pair_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                     int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, R->location, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    int32_t st = 0;
    // A finding leaves st at 0, so the second element is still tested: with kCoordinatesRule,
    // "1001" and "abc" give 6525 and then 6524. A failed report ends the loop.
    for (size_t i = 0; i < elements.size() && i < 2 && st == 0; ++i) {
        if (skipped(run, elements[i], &st)) continue;
        const std::u16string value = literal_of(elements[i]);
        if (!is_number(value)) st = report(run, kMsgNotNumber, 1);
        else if (number_value(value) < R->low || number_value(value) > R->high) st = report(run, R->rangeMessage, 1);
    }
    // The count is judged after the values. A single good element gives just 6526, and so do two
    // good ones followed by a third, which is never read.
    if (st == 0 && elements.size() != 2) st = report(run, kMsgTwoElements, 2);
    return done(st);
}

// ---- the others ----

int16_t page_handler(VQSObject h, VQSObject node, uint32_t, VQSObject, uint32_t, VQSObject **, int32_t *) {
    // Checks its arguments and reports nothing, whatever the node holds.
    if (!h || !node) {
        LR_INVALID(6502);
        return -1;
    }
    return 0;
}
int16_t global_handler(VQSObject h, VQSObject node, uint32_t, VQSObject, uint32_t, VQSObject **, int32_t *) {
    if (!h || !node) {
        LR_INVALID(6503);
        return -1;
    }
    return 0;
}

int16_t colour_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                       int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6504, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    int32_t st = 0;
    // One element is taken as a colour name, any other number of elements as colour components.
    if (elements.size() == 1) {
        if (skipped(run, elements[0], &st)) return done(st);
        const std::u16string value = literal_of(elements[0]);
        if (value.empty()) return done(report(run, kMsgEmptyElement, 1));
        uint8_t r = 0, g = 0, b = 0;
        // "transparent" is accepted before the lookup. For other names only the result of
        // ZURGBFindW matters, where non-zero means the name was not found; r, g and b are not used
        // afterwards.
        if (value != u"transparent" && ZURGBFindW(value.c_str(), &r, &g, &b) != 0)
            return done(report(run, kMsgColourName, 1));
        return 0;
    }
    for (size_t i = 0; i < elements.size() && i < 3 && st == 0; ++i) {
        if (skipped(run, elements[i], &st)) continue;
        const std::u16string value = literal_of(elements[i]);
        // Text that is not a number shares the range message. The order of the conditions keeps
        // number_value away from such text.
        if (!is_number(value) || number_value(value) < 0 || number_value(value) > 255)
            st = report(run, kMsgColourRange, 1);
    }
    // Comes after the component tests, so "300", "0" gives 6520 for the first element and then
    // 6521 for the count.
    if (st == 0 && elements.size() != 3) st = report(run, kMsgColourShape, 2);
    return done(st);
}

int16_t delay_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                      int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6527, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    int32_t st = 0;
    // Kept for the last test of the handler, which needs both elements. It stays false for any
    // factor other than "once".
    bool factorOnce = false;
    if (!skipped(run, elements[0], &st) && st == 0) {
        const std::u16string factor = literal_of(elements[0]);
        factorOnce = factor == u"once";
        if (!in_list(factor, kRepeatFactors)) st = report(run, kMsgRepeatFactor, 1);
    }
    bool intervalMinusOne = false;
    // The size test comes first in the condition, so elements[1] is not touched when there is just
    // one element.
    if (st == 0 && elements.size() >= 2 && !skipped(run, elements[1], &st) && st == 0) {
        const std::u16string interval = literal_of(elements[1]);
        if (!is_number(interval)) st = report(run, kMsgNotNumber, 1);
        else if (number_value(interval) < -1 || number_value(interval) > 32767) st = report(run, kMsgDelayRange, 1);
        else intervalMinusOne = number_value(interval) == -1;
    }
    if (st == 0 && elements.size() != 2) st = report(run, kMsgTwoElements, 2);
    // An interval of -1 goes only with "once": "once", "-1" passes and "repeat", "-1" gives 6531.
    // A bad factor such as "twice" with -1 gives 6529 and then 6531.
    if (st == 0 && intervalMinusOne && !factorOnce) st = report(run, kMsgDelayOnce, 1);
    return done(st);
}

int16_t fontinfo_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                         int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6536, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    // Returns before elements[1] is read below. The first element is not tested by this handler,
    // only counted.
    if (elements.size() == 1) return done(report(run, kMsgAtLeastTwo, 2));
    int32_t st = 0;
    if (!skipped(run, elements[1], &st) && st == 0) {
        const std::u16string size = literal_of(elements[1]);
        // An empty size is tested before is_number so that it gets the size message, 6537, and not
        // 6524. Sizes from 4 to 48 pass, limits included.
        if (size.empty()) st = report(run, kMsgFontSize, 1);
        else if (!is_number(size)) st = report(run, kMsgNotNumber, 1);
        else if (number_value(size) < 4 || number_value(size) > 48) st = report(run, kMsgFontSize, 1);
    }
    // Covers the third to fifth elements; later ones are not read. Each is judged alone, so a
    // repeated style gives no finding.
    for (size_t i = 2; i < elements.size() && i < 5 && st == 0; ++i) {
        if (skipped(run, elements[i], &st)) continue;
        const std::u16string style = literal_of(elements[i]);
        // From kVersion6_0_3 on, a character set may stand wherever a style may. For an older form
        // "greek" gives 6538.
        const bool charset = version >= kVersion6_0_3 && in_list(style, kCharacterSets);
        if (!in_list(style, kFontStyles) && !charset) st = report(run, kMsgFontStyle, 1);
    }
    return done(st);
}

int16_t format_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                       int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6541, &run)) return -1;
    VQSObject existing = nullptr;
    if (int16_t s = ZFLGetCheckRec(node, &existing); s != 0) {
        LR_CALL(run.location, s);
        return -1;
    }
    // A node that already has a check record is accepted as it is, without loading its format
    // again.
    if (existing) return 0;
    uint32_t flags = 0;
    if (int16_t s = ZFLGetFormFlags(node, &flags); s != 0) {
        LR_CALL(run.location, s);
        return -1;
    }
    int32_t st = 0;
    // The computed test runs only when one of these two bits is set in the form's flags. Otherwise
    // the node goes straight to the loader.
    if ((flags & (0x8u | 0x10000u)) && skipped(run, node, &st)) return done(st);
    VQSObject record = FTNewRec();
    if (!record) {
        LR_CALL(run.location, -1);
        return -1;
    }
    // The record exists only to see whether the node loads. The result is kept in loaded, so the
    // record can be destroyed before the result is examined, and every later return leaves nothing
    // to free.
    const int16_t loaded = FTLoadNode(record, node);
    FTDestroy(&record);
    if (loaded == 0) return 0;
    // Three codes have their own message; any other non-zero code falls to kMsgFormatOption.
    const int32_t message = loaded == 2512   ? kMsgFormatNoElement
                            : loaded == 2513 ? kMsgFormatType
                            : loaded == 2514 ? kMsgFormatParameter
                                             : kMsgFormatOption;
    return done(report(run, message, 2));
}

int16_t group_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                      int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6546, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    // Returning here keeps an empty name out of identifier_test, so it gives 6547 alone.
    if (value.empty()) return done(report(run, kMsgEmptyLiteral, 1));
    return done(identifier_test(run, value));
}

int16_t datagroup_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version,
                          VQSObject **errors, int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6548, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    int32_t st = 0;
    // Elements are judged one by one and a finding does not stop the loop: "", "A" gives 6522 for
    // the first and still tests the second. Only a non-zero st breaks out.
    for (VQSObject e : elements) {
        if (skipped(run, e, &st)) {
            if (st != 0) break;
            continue;
        }
        const std::u16string value = literal_of(e);
        st = value.empty() ? report(run, kMsgEmptyElement, 1) : identifier_test(run, value);
        if (st != 0) break;
    }
    return done(st);
}

// "help" and "image": an item reference of the given item type.
struct ReferenceRule {
    int32_t location;
    const char16_t *type;
    int32_t wrongType;
    // Selects two differences: the depth test at the start of the handler, and whether an empty
    // value passes in every version.
    bool help;
};
constexpr ReferenceRule kHelpRule{6549, u"help", kMsgNotHelp, true};
constexpr ReferenceRule kImageRule{6552, u"data", kMsgNotData, false};

template <const ReferenceRule *R>
int16_t reference_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                          int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, R->location, &run)) return -1;
    // A page has depth 1 and its items depth 2, so depth 3 is an option of an item. A "help" node
    // at any other depth is passed without a test.
    if (R->help && ZFLGetDepth(node) != 3) return 0;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    if (value.empty()) {
        // An empty image reference passes from kVersion4_3 on and gives 6547 before that.
        if (R->help || version >= kVersion4_3) return 0;
        return done(report(run, kMsgEmptyLiteral, 1));
    }
    // Non-zero here means that reporting failed. A value with bad characters still goes on to the
    // lookup, so it can give 6516 and then 6550.
    if (identifier_test(run, value) != 0) return -1;
    VQSObject item = reference_test(run, value, &st);
    if (st != 0 || !item) return done(st);
    // Reached only with an item in hand, so a missing item gives 6550 and never the wrong-type
    // message too.
    if (item_type_of(item) != R->type) st = report(run, R->wrongType, 1);
    return done(st);
}

int16_t next_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                     int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6565, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    if (value.empty()) return done(report(run, kMsgEmptyLiteral, 1));
    if (identifier_test(run, value) != 0) return -1;
    VQSObject item = reference_test(run, value, &st);
    if (st != 0 || !item) return done(st);
    // The found item is judged by its reference code: if kNextOptionCode is not valid for it at
    // the form's version, 6566 is reported. The "previous" row shares this handler, so it is
    // tested with the same option code.
    if (ZFLValidOptionByVersionW(version, nullptr, ZFLGetRefCode(item), nullptr, kNextOptionCode) != 0)
        st = report(run, kMsgNotVisible, 1);
    return done(st);
}

// "transmititems" and "transmitoptions": only the first element is tested.
template <int32_t Location>
int16_t transmit_flags_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version,
                               VQSObject **errors, int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, Location, &run)) return -1;
    const std::vector<VQSObject> elements = elements_of(node);
    if (elements.empty()) return done(report(run, kMsgArrayRequired, 2));
    int32_t st = 0;
    if (skipped(run, elements[0], &st)) return done(st);
    // Elements after the first are neither tested nor counted.
    if (!in_list(literal_of(elements[0]), kTransmitFlags)) st = report(run, kMsgTransmitFlag, 1);
    return done(st);
}

// "transmitformat" and "saveformat": a value that only restates the default format of the
// form's version is a note; a value with parameters (";") is not tested.
struct FormatRule {
    // One of the two default messages is used per call, chosen by the form's version. Both are
    // notes with severity 0.
    int32_t location;
    int32_t oldDefault; // forms before 4.0.1 (the old form type)
    int32_t xfdlDefault;
};
constexpr FormatRule kTransmitFormatRule{6581, 6586, 6585};
constexpr FormatRule kSaveFormatRule{6588, 6593, 6592};

template <const FormatRule *R>
int16_t format_type_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version,
                            VQSObject **errors, int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, R->location, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    // Must come before the default tests: a value with parameters says more than the bare format
    // name, so it is not called a restated default.
    if (value.find(u';') != std::u16string::npos) return 0;
    if (version < kVersion4_0_1) {
        // Zero from either MIME function means that the value names that format, and this match is
        // what gets reported. Any other value passes without a finding.
        if (ZUIsUFDLMIMETypeW(value.c_str()) == 0) st = report(run, R->oldDefault, 0);
    } else if (ZUIsXFDLMIMETypeW(value.c_str()) == 0) {
        st = report(run, R->xfdlDefault, 0);
    }
    return done(st);
}

int16_t type_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                     int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6587, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    // The parent item's type chooses the word list. "saveas" passes on a button but gives 6591 on
    // an action, and every type other than "action" uses the button list.
    const bool action = item_type_of(ZFLGetParent(node)) == u"action";
    const std::u16string value = literal_of(node);
    if (action && !in_list(value, kActionTypes)) return done(report(run, 6591, 1));
    if (!action && !in_list(value, kButtonTypes)) return done(report(run, 6590, 1));
    return 0;
}

// A MIME type: a known top-level type of identifier characters, "/", and a subtype (up to
// any ";") of token characters, possibly empty.
bool valid_mime_type(const std::u16string &value) {
    // "text/html;a=b" is split into "text" and "html". "text/" passes with an empty subtype,
    // "text" fails for want of a slash, and "text/a/b" fails because a second slash is not a token
    // character.
    const size_t slash = value.find(u'/');
    if (slash == std::u16string::npos) return false;
    const std::u16string top = value.substr(0, slash);
    if (!identifier_chars(top) || !in_list(top, kMimeTopTypes)) return false;
    std::u16string sub = value.substr(slash + 1);
    // Without a ";" find gives npos, and substr then keeps the whole subtype.
    sub = sub.substr(0, sub.find(u';'));
    for (char16_t c : sub) {
        if (c <= 0x20 || c == 0x7F || std::u16string_view(u"()<>@,;:\\\"/[]?=").find(c) != std::u16string_view::npos)
            return false;
        // Adds the control characters above ASCII and the Unicode spaces to the refused set. Other
        // characters beyond ASCII pass, such as U+00E9.
        if (c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
            c == 0x202F || c == 0x205F || c == 0x3000 || (c >= 0x80 && c < 0xA0))
            return false;
    }
    return true;
}

int16_t mimetype_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                         int32_t *count) {
    Run run{};
    if (!begin(h, node, level, version, errors, count, 6589, &run)) return -1;
    int32_t st = 0;
    if (!single_value(run, &st) || skipped(run, node, &st)) return done(st);
    const std::u16string value = literal_of(node);
    // Tested apart because valid_mime_type would refuse an empty value too, with 6594 instead of
    // 6547.
    if (value.empty()) return done(report(run, kMsgEmptyLiteral, 1));
    if (!valid_mime_type(value)) return done(report(run, kMsgMimeType, 1));
    return 0;
}

// Options with the same rules share a procedure, so a change to colour_handler reaches six
// options. Row order is registration order, so moving a row changes more than the layout.
const HandlerRow kRows[] = {
    {u"page", &page_handler},
    {u"global", &global_handler},
    {u"bgcolor", &colour_handler},
    {u"bordercolor", &colour_handler},
    {u"fontcolor", &colour_handler},
    {u"labelbgcolor", &colour_handler},
    {u"labelbordercolor", &colour_handler},
    {u"labelfontcolor", &colour_handler},
    {u"coordinates", &pair_handler<&kCoordinatesRule>},
    {u"delay", &delay_handler},
    {u"editstate", &keyword_handler<&kEditStateRule>},
    {u"fontinfo", &fontinfo_handler},
    {u"labelfontinfo", &fontinfo_handler},
    {u"format", &format_handler},
    {u"group", &group_handler},
    {u"datagroup", &datagroup_handler},
    {u"help", &reference_handler<&kHelpRule>},
    {u"image", &reference_handler<&kImageRule>},
    {u"imagemode", &keyword_handler<&kImageModeRule>},
    {u"itemlocation", &itemlocation_handler},
    {u"justify", &keyword_handler<&kJustifyRule>},
    {u"next", &next_handler},
    {u"previous", &next_handler},
    {u"scrollhoriz", &keyword_handler<&kScrollRule>},
    {u"scrollvert", &keyword_handler<&kScrollRule>},
    {u"borderwidth", &number_handler<&kBorderWidthRule>},
    {u"labelborderwidth", &number_handler<&kBorderWidthRule>},
    {u"thickness", &number_handler<&kThicknessRule>},
    {u"size", &pair_handler<&kSizeRule>},
    {u"active", &keyword_handler<&kActiveRule>},
    {u"transmit", &keyword_handler<&kTransmitRule>},
    {u"transmititems", &transmit_flags_handler<6579>},
    {u"transmitoptions", &transmit_flags_handler<6580>},
    {u"transmitformat", &format_type_handler<&kTransmitFormatRule>},
    {u"type", &type_handler},
    {u"saveformat", &format_type_handler<&kSaveFormatRule>},
    {u"mimetype", &mimetype_handler},
    {u"linespacing", &number_handler<&kLineSpacingRule>},
};
// Adding or removing a row stops the build until this number is changed as well; the header's
// comment states the same count.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 38);

} // namespace

// count must not be null, as it is written without a test. The table is a constant that lives as
// long as the program, so the caller does not free it.
const HandlerRow *handler_table(int32_t *count) {
    *count = static_cast<int32_t>(sizeof(kRows) / sizeof(kRows[0]));
    return kRows;
}

} // namespace tb::lintrules
