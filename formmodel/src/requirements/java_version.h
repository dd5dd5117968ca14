// Java virtual machine versions as the requirements compare them: numeric components, so
// that "17.0.2" is above "1.8", with the old "1.N" numbering read as N.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::formmodel::requirements {

// The components of the version a text carries (an invocation engine's name or a bound):
// the first run of digits joined by "." or "_" that holds a separator, else the first run
// of digits. Components saturate at the largest 64-bit value. A leading 1 followed by
// further components is dropped ("1.8.0_292" reads as 8.0.292). No digits at all: {0}.
std::vector<uint64_t> java_version(const char16_t *text);

// <0, 0 or >0 as `a` is below, equal to or above `b`; missing components count as 0.
int compare_java_versions(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b);

// Whether an engine of that name lies within the bounds (null: no bound): at or above the
// minimum and at or below the maximum.
bool java_version_within(const char16_t *engine, const char16_t *minimum, const char16_t *maximum);

} // namespace tb::formmodel::requirements
