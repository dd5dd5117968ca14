// Helpers shared by the evaluation units: payload setters, text access and the calendar
// and rounding rules behind the conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "evaluate/value.h"

namespace tb::compute {

// Error messages of the operators.
inline constexpr int32_t kMsgDivisionByZero = 13227;
inline constexpr int32_t kMsgNegativeBase = 13228;
inline constexpr int32_t kMsgStringOperator = 13230;
inline constexpr int32_t kMsgInvalidOperator = 13244;

// The borrowed empty string.
const char16_t *EmptyText();
bool ValueIsString(const ComputeValue *value);
// The value's string, "" for null (formats 0 and 1 only).
const char16_t *ValueText(const ComputeValue *value);
// False (0) for a null string, the empty string and "0"; else true (1).
int32_t TextTruth(const char16_t *text);
// Payload setters: the old payload is freed, the type kept. SetOwnedText (the two texts
// joined in one new block) reports 108.
int32_t SetOwnedText(ComputeValue *value, std::u16string_view first, std::u16string_view second = {});
void SetIntegerPayload(ComputeValue *value, int32_t n);
void SetDoublePayload(ComputeValue *value, double d);

// Dates: day numbers count from 0000-01-01 = 0 in the proleptic Gregorian calendar;
// the date text is yyyymmdd (0 is read as 00000101).
int32_t DayNumberFromDate(int32_t yyyymmdd);
int64_t DateFromDayNumber(int32_t days);
// A double to a 32-bit integer: rounded half away from zero, clamped to the 32-bit range
// (NaN gives 0).
int32_t RoundToInteger(double v);
// A time as hours plus minutes / 100 to seconds, rounded to the nearest minute.
int32_t TimeToSeconds(double t);

} // namespace tb::compute
