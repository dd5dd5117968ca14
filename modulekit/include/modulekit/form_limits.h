// Bounds on the work and memory a form's computes can ask for, beside the bound on single
// texts (text_limit.h): the iterations of the compute language's loops in one evaluation and
// in one pass of a form's compute system, and the text that the computed values of one form hold together. Each is a setting of the
// current configuration, a decimal count; without it, or with a value that is not a
// positive number, its default, which no real form reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::modulekit {

// A positive decimal count set as `setting` in the current configuration, or 0 when there is
// none (no configuration, no such setting, or a value that is not a positive number).
uint64_t configured_count(const char16_t *setting);

// A limit's value in decimal, for the refusal that names it.
std::u16string decimal_text(uint64_t value);

// forLoop iterations of one evaluation, all its loops together (those of nested evaluations
// that its writes start on the same thread included).
inline constexpr char16_t kLoopLimitSetting[] = u"maxComputeLoopIterations";
inline constexpr uint64_t kDefaultLoopLimit = 1000000;
uint64_t compute_loop_limit();

// forLoop iterations of one pass of a form's compute system, every compute it runs together:
// the pass that computes a form once it is read, and each pass after a change. A form of many
// loops, each under the bound of one evaluation, stops here.
inline constexpr char16_t kFormLoopLimitSetting[] = u"maxFormLoopIterations";
inline constexpr uint64_t kDefaultFormLoopLimit = 1000000;
uint64_t form_loop_limit();

// UTF-16 units that the values written by the computes of one form hold together (each
// compute counts the last value it wrote): 32 Mi units (64 MiB) by default.
inline constexpr char16_t kComputedTextLimitSetting[] = u"maxFormComputedText";
inline constexpr uint64_t kDefaultComputedTextLimit = uint64_t{32} << 20;
// Up to this many units in all, the setting is never read (nor can it lower the bound below).
inline constexpr uint64_t kComputedTextAlwaysAllowed = uint64_t{1} << 20;
uint64_t computed_text_limit();

} // namespace tb::modulekit
