// The longest text a form can make the system build: a form function's result (pad,
// replace, the URL coders, ...) and the compute language's concatenation. Computes can feed
// each other's results, so without a bound a short compute could grow a value without end.
// The bound is the setting "maxFormTextLength" of the current configuration, in UTF-16
// units; without it, or with a value that is not a positive number, 4 Mi units (8 MiB).
// Texts of up to 4096 units are always allowed and never read the setting.
#pragma once

#include <cstddef>

namespace tb::modulekit {

inline constexpr char16_t kFormTextLimitSetting[] = u"maxFormTextLength";
inline constexpr size_t kDefaultFormTextLimit = size_t{4} << 20;
inline constexpr size_t kFormTextAlwaysAllowed = 4096;

// The bound in force: the setting, or the default; never below kFormTextAlwaysAllowed.
size_t form_text_limit();

// Whether a text of `units` UTF-16 units may be built.
bool form_text_fits(size_t units);

} // namespace tb::modulekit
