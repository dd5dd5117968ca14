// The standard number format of form values, shared by the compute engine and the form
// functions: "%.14g" from 0.0001 up to 1e14, otherwise fixed notation with fourteen
// significant digits (more integer digits than fourteen keep all of them), trailing zeros
// and a trailing point removed, "-0" written "0".
#pragma once

#include <string>

namespace tb::modulekit {

// Non-finite values print as the C library prints them ("inf", "nan"); callers that must
// not show them test first.
std::u16string format_number(double value);

// Removes trailing zeros and white space after a ".", then a trailing ".", and turns "-0"
// into "0" (the last step of the standard number format).
void truncate_zeros(std::u16string &text);

} // namespace tb::modulekit
