// The environment and conversion functions of the "system" package: the running program's
// name and version, conversions between bases and version forms, line counts of wrapped
// text, whether a function or an object is available, new unique identifiers, preferences
// (only those of the preference dialog) and the empty marker.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "IdentifierFactory.h"
#include "VQX.h"
#include "VQXCriteriaMatchingHandler.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/preferences.h"
#include "sysfunctions/call.h"
#include "tamberly/cp_string.h"
#include "tamberly/function_call_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"

namespace tb::nodecompat::sysfn {
namespace {

// The status by which the function manager says that it does not know a name; function_version
// turns it into version 0, while any other nonzero status fails the call.
constexpr int16_t kNoSuchFunction = 13700;
// The match value that rules an object out in object_version. Every other value, the initial -1
// included, leaves the object in the running.
constexpr int16_t kNoMatch = 3;

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

// Letters of either case count on from 10, so 'f' and 'F' are 15 and 'z' is 35. The 99 for any
// other character lies above every base up to 36, so the single test `digit_value(c) < base`
// rejects both a character that is no digit and a digit too large for the base.
int digit_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// An integer in `base` (2 to 36) as the C library's strtol reads it: leading blanks, a
// sign, "0x" or "0X" before hexadecimal digits. The digits are gathered in 64 bits (beyond
// them the value saturates) and the result is clamped to the 32-bit range. False when no
// digit is read or anything follows the number.
bool read_in_base(std::u16string_view text, int base, int32_t *value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The prefix is skipped only when a hexadecimal digit follows it: "0x1F" reads as 31. In "0x"
    // or "0xg" the "0" is taken as a digit, the "x" stops the loop, and the text is refused as
    // having something after its number.
    if (base == 16 && i + 2 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        digit_value(text[i + 2]) < 16)
        i += 2;
    const size_t first = i;
    constexpr uint64_t kCeiling = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; i < n && digit_value(text[i]) < base; ++i) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(text[i]));
        if (magnitude > kCeiling) magnitude = kCeiling;
    }
    // Blanks are skipped only in front, so "12 " is refused. So is "19" in base 8, where the loop
    // stops at the "9".
    if (i == first || i != n) return false;
    // The magnitude never exceeds the largest int64_t here, so the negation cannot overflow. The
    // clamp below then turns "ffffffff" in base 16 (4294967295) into 2147483647.
    const int64_t wide = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (wide > std::numeric_limits<int32_t>::max()) *value = std::numeric_limits<int32_t>::max();
    else if (wide < std::numeric_limits<int32_t>::min()) *value = std::numeric_limits<int32_t>::min();
    else *value = static_cast<int32_t>(wide);
    return true;
}

// A bound of isAvailable: a text with "." is a version, any other an integer; an absent
// bound is 0. *ok is false when a given bound does not convert.
int32_t read_bound(Call &call, int32_t i, uint32_t *bound, bool *ok) {
    *bound = 0;
    *ok = true;
    if (!call.has(i)) return 0;
    std::u16string_view text;
    if (int32_t st = call.arg(i, &text); st != 0) return st;
    // "1.2" takes this path and "12" the integer one. They also differ in failure: a version text
    // that does not convert fails the whole call, whereas an integer that does not convert only
    // clears *ok.
    if (text.find(u'.') != std::u16string_view::npos) {
        // A view need not end in a terminator, and the converter takes a terminated string, hence
        // the copy.
        std::u16string copy(text);
        if (int32_t st = ZUConvertVersionStringToNumberW(copy.c_str(), bound); st != 0) return call_failed(st);
        return 0;
    }
    int32_t value = 0;
    if (int32_t st = call.arg_long(i, &value, ok); st != 0) return st;
    *bound = static_cast<uint32_t>(value);
    return 0;
}

// The version of a registered function named "package.function" (or "function" of the
// package "system"), 0 when the manager knows no such function.
int32_t function_version(std::u16string_view name, uint32_t *version) {
    *version = 0;
    // The last dot separates the two names, so a package name may itself contain dots: "a.b.c" is
    // function "c" of package "a.b".
    size_t dot = name.rfind(u'.');
    std::u16string package = dot == std::u16string_view::npos ? std::u16string(u"system")
                                                              : std::u16string(name.substr(0, dot));
    std::u16string function(dot == std::u16string_view::npos ? name : name.substr(dot + 1));
    int16_t st = FCMGetFunctionCallHelpW(package.c_str(), function.c_str(), nullptr, version, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
    // An unknown function is an answer, not an error. The version is zeroed again so that the
    // result does not depend on what the call left in it.
    if (st == kNoSuchFunction) {
        *version = 0;
        return 0;
    }
    if (st != 0) return call_failed(st);
    return 0;
}

// The highest interface version among the objects registered for `name` that lie within
// the bounds and match the criteria values; 0 when none does.
int32_t object_version(std::u16string_view name, uint32_t minimum, uint32_t maximum,
                       const std::vector<std::u16string> &criteria, uint32_t *best) {
    *best = 0;
    VQSObject vqx = VQSGetGlobalVQXW();
    std::u16string interfaceName(name);
    VQSObject *objects = nullptr;
    int32_t count = 0;
    if (int32_t st = VQXGetInterfaceInstancesW(vqx, interfaceName.c_str(), 0, &objects, &count); st != 0)
        return call_failed(st);
    // These pointers point into the strings of `criteria`, which must stay unchanged for as long
    // as `values` is in use.
    std::vector<const TBWChar *> values;
    for (const std::u16string &c : criteria) values.push_back(c.c_str());
    // From here on, errors are kept in `status` and leave the loop by break, not by return,
    // because the object list must still be released below.
    int32_t status = 0;
    for (int32_t k = 0; k < count && status == 0; ++k) {
        VQSObject object = objects[k];
        uint32_t version = 0;
        if (int32_t st = VQXGetInterfaceVersion(vqx, object, &version); st != 0) {
            status = call_failed(st);
            break;
        }
        // The minimum is included and the maximum is not; a maximum of 0 means no upper limit.
        // Bounds of 5 and 8 admit versions 5, 6 and 7.
        if (version < minimum || (maximum != 0 && version >= maximum)) continue;
        // Without criteria, lying within the bounds is enough. With them, the object's criteria
        // handler decides if it has one; otherwise its own criteria list must equal the given
        // values in number, order and exact text.
        if (!criteria.empty()) {
            OwnedRef handler;
            if (int32_t st = VQXGetInterfaceCriteriaHandler(vqx, object, &handler.o); st != 0) {
                status = call_failed(st);
                break;
            }
            if (handler.o) {
                uint32_t score = 0;
                int16_t match = -1;
                if (int32_t st = VQXInterfaceMatchCriteriaW(handler.o, object, version, 0, values.data(),
                                                            static_cast<int32_t>(values.size()), &score, &match);
                    st != 0) {
                    status = call_failed(st);
                    break;
                }
                if (match == kNoMatch) continue;
            } else {
                TBWChar **list = nullptr;
                int32_t listCount = 0;
                if (int32_t st = VQXGetInterfaceCriteriaListW(vqx, object, &list, &listCount); st != 0) {
                    status = call_failed(st);
                    break;
                }
                bool same = static_cast<size_t>(listCount) == criteria.size();
                // The count is compared first, so the index stays within `criteria`. A null entry
                // in the list counts as a difference.
                for (int32_t j = 0; same && j < listCount; ++j)
                    same = list[j] && criteria[static_cast<size_t>(j)] == list[j];
                // The list is freed only after the comparison that reads it, and before the
                // continue, so that a mismatch does not leak it.
                cp_freelistW(&list, listCount);
                if (!same) continue;
            }
        }
        if (version > *best) *best = version;
    }
    // Reached on success and after a failure in the loop alike. A version found before a failure
    // is then dropped, so a nonzero status goes with 0.
    if (objects) VQSObject_ReleaseRefListW(objects, count);
    if (status != 0) *best = 0;
    return status;
}

// The configuration keys a form may read: those of the preference dialog, no others.
bool readable_preference(std::u16string_view key) { return modulekit::is_preference_key(key); }

} // namespace

int32_t fn_applicationName(Call &call) {
    OwnedText name;
    if (int32_t st = ZUGetProgramNameW(&name.p); st != 0) return call_failed(st);
    call.set_result(name.view());
    return 0;
}

int32_t fn_applicationVersionNum(Call &call) {
    OwnedText version;
    if (int32_t st = ZUGetProgramVersionW(&version.p); st != 0) return call_failed(st);
    uint32_t number = 0;
    if (int32_t st = ZUConvertVersionStringToNumberW(version.p ? version.p : u"", &number); st != 0)
        return call_failed(st);
    call.set_format("%lu", static_cast<unsigned long>(number));
    return 0;
}

int32_t fn_applicationVersion(Call &call) {
    OwnedText version;
    if (int32_t st = ZUGetProgramVersionW(&version.p); st != 0) return call_failed(st);
    call.set_result(version.view());
    return 0;
}

// The base is checked before the text is read, and read_in_base relies on that: with a base above
// 99, the 99 of digit_value would pass for a digit. "1f" with base 16 gives 31. A bad base or text
// sets no result but is not a failure.
int32_t fn_decimal(Call &call) {
    int32_t base = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(1, &base, &ok); st != 0) return st;
    if (!ok || base < 2 || base > 36) return 0;
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    int32_t value = 0;
    if (!read_in_base(text, base, &value)) return 0;
    call.set_format("%ld", static_cast<long>(value));
    return 0;
}

// A width that does not convert or is below 1 sets no result. The clamp has to come before the
// cast to 16 bits, which could not hold a width such as 40000.
int32_t fn_countLines(Call &call) {
    int32_t width = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(1, &width, &ok); st != 0) return st;
    if (!ok || width < 1) return 0;
    // Wider than the wrapper counts is as wide as it counts.
    if (width > std::numeric_limits<int16_t>::max()) width = std::numeric_limits<int16_t>::max();
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    std::u16string copy(text);
    int16_t lines = 0;
    if (int32_t st = ZUWordWrapW(copy.c_str(), static_cast<int16_t>(width), nullptr, nullptr, &lines, -1); st != 0)
        return call_failed(st);
    call.set_format("%d", static_cast<int>(lines));
    return 0;
}

// Arguments 0 and 1 are the kind and the name, 2 to 5 the bounds, and those from 6 on the criteria
// for an object. The result is "0" from the start, so each early return leaves that answer in
// place, and only a version that passes all the tests replaces it.
int32_t fn_isAvailable(Call &call) {
    call.set_result(u"0");
    std::u16string_view kind, name;
    if (int32_t st = call.arg(0, &kind); st != 0) return st;
    if (int32_t st = call.arg(1, &name); st != 0) return st;
    uint32_t bounds[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        bool ok = true;
        if (int32_t st = read_bound(call, 2 + i, &bounds[i], &ok); st != 0) return st;
        // A bound that does not convert, whichever of the four it is, answers "0" before the kind
        // is even looked at.
        if (!ok) return 0;
    }
    const uint32_t minimum = bounds[0], maximum = bounds[1];
    uint32_t version = 0;
    if (same_ignoring_case(kind, u"function")) {
        if (int32_t st = function_version(name, &version); st != 0) return st;
        // The same half-open range as for objects: with a maximum of 5, a function of version 5 is
        // not available.
        if (version == 0 || minimum > version || (maximum != 0 && maximum <= version)) return 0;
    } else if (same_ignoring_case(kind, u"object")) {
        std::vector<std::u16string> criteria;
        for (int32_t i = 6; i < call.count; ++i) {
            std::u16string_view value;
            if (int32_t st = call.arg(i, &value); st != 0) return st;
            criteria.emplace_back(value);
        }
        if (int32_t st = object_version(name, minimum, maximum, criteria, &version); st != 0) return st;
        // object_version has already applied the bounds and the criteria, so 0 is the only case
        // left to test.
        if (version == 0) return 0;
    } else {
        return 0;
    }
    call.set_format("%lu", static_cast<unsigned long>(version));
    return 0;
}

// Unlike a number that versionNumberToString cannot use, a text that does not convert here is
// reported as a failed call.
int32_t fn_versionStringToNumber(Call &call) {
    std::u16string_view text;
    if (int32_t st = call.arg(0, &text); st != 0) return st;
    std::u16string copy(text);
    uint32_t number = 0;
    if (int32_t st = ZUConvertVersionStringToNumberW(copy.c_str(), &number); st != 0) return call_failed(st);
    call.set_format("%lu", static_cast<unsigned long>(number));
    return 0;
}

int32_t fn_versionNumberToString(Call &call) {
    int32_t number = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(0, &number, &ok); st != 0) return st;
    // 0 is no version: a value the form gave, not a failure of the system.
    if (!ok || number == 0) return 0;
    OwnedText text;
    if (int32_t st = ZUConvertVersionNumberToStringW(static_cast<uint32_t>(number), &text.p); st != 0)
        return call_failed(st);
    call.set_result(text.view());
    return 0;
}

int32_t fn_getUniqueID(Call &call) {
    OwnedText id;
    if (int32_t st = IDFGetUUIDW(0, &id.p); st != 0) return call_failed(st);
    call.set_result(id.view());
    return 0;
}

// The key is checked before the configuration is touched. A key outside the preference dialog sets
// no result and returns 0, so it does not count as a failure.
int32_t fn_getPref(Call &call) {
    std::u16string_view name;
    if (int32_t st = call.arg(0, &name); st != 0) return st;
    if (!readable_preference(name)) return 0;
    OwnedRef config;
    // A null singleton is a failure even when the status is 0. The fixed -1 makes sure that the
    // caller sees a nonzero status in that case too.
    if (int32_t st = ConfigManager_GetSingleton(&config.o); st != 0 || !config.o) {
        call_failed(st);
        return -1;
    }
    std::u16string key(name);
    OwnedText value;
    if (int32_t st = ConfigManager_GetFromCurrentConfigW(config.o, key.c_str(), &value.p); st != 0) {
        call_failed(st);
        return -1;
    }
    call.set_result(value.view());
    return 0;
}

// getGroupedItem compares its literal argument with this marker to find an option that has no
// value. An empty string cannot serve there, because it counts as no literal condition at all.
int32_t fn_empty(Call &call) {
    call.set_result(kEmptyMarker);
    return 0;
}

} // namespace tb::nodecompat::sysfn
