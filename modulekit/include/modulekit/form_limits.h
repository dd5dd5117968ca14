// Bounds on the work and memory a form's computes can ask for, beside the bound on single
// texts (text_limit.h): the iterations of the compute language's loops in one evaluation and
// in one pass of a form's compute system, the text that the computed values of one form hold together,
// and the elements that the copies made by computes add in one pass. Each is a setting of the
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
// Every run of a compute in a pass spends one from the same budget; a pass whose runs stay
// within this many, and that runs no loop, never reads the setting (an edit runs a few).
inline constexpr uint64_t kRunsBeforeTheLimitIsRead = 1024;

// UTF-16 units that the values written by the computes of one form hold together (each
// compute counts the last value it wrote): 32 Mi units (64 MiB) by default.
inline constexpr char16_t kComputedTextLimitSetting[] = u"maxFormComputedText";
inline constexpr uint64_t kDefaultComputedTextLimit = uint64_t{32} << 20;
// Up to this many units in all, the setting is never read (nor can it lower the bound below).
inline constexpr uint64_t kComputedTextAlwaysAllowed = uint64_t{1} << 20;
uint64_t computed_text_limit();

// Compute executions that one form's computes may nest in one another on a thread: a copy runs
// its compute as soon as it is inserted, a write runs the computes that read it, each inside
// the execution that started it and on the thread's stack. A real form nests a few levels; a
// form whose compute copies its own item would nest without end and overflow the stack (about
// 11 KB a level, more under the sanitizers), so past this depth the next execution is refused.
// 64 levels stay within a quarter of a secondary thread's 8 MiB stack.
inline constexpr int kMostNestedComputeRuns = 64;

// Computes that a form's computes may add while they run, from the outermost execution on a
// thread: a copy of an item made by a compute brings the item's computes, each run as soon as
// it is inserted. A form whose copies set off further copies grows without end in breadth,
// within the depth above; each copy is real work (an item and its computes), so this ends
// such a form in a second or so, far above the rows a form makes for itself.
inline constexpr uint64_t kMostComputesAddedByComputes = 1024;

// Elements that the copies made by a form's computes may add in one pass, from the outermost
// execution on a thread: a copy spends the elements it brings (the copied element and every
// element below it) before it is made, and the copy that would pass the bound is refused, with
// nothing copied, and ends the pass. The bound above counts the computes a copy brings; a page
// of a thousand fields brings one compute and two thousand elements, so copies of it within
// that bound would fill the memory. 64 Ki elements (some 32,000 fields) by default, far above
// the rows a form adds for itself; a setting of the current configuration, a decimal count.
inline constexpr char16_t kCopiedElementsLimitSetting[] = u"maxFormCopiedElements";
inline constexpr uint64_t kDefaultCopiedElementsLimit = uint64_t{1} << 16;
uint64_t copied_elements_limit();
// How a copy made during a compute's execution spends from that budget: each compute system
// keeps, in its object data under this key, the procedure that takes `elements` from the
// pass running on the calling thread. It answers false, with the refusal recorded, when they
// do not fit; outside any execution every copy fits and nothing is counted.
inline constexpr char16_t kCopiedElementsSpendKey[] = u"CopiedElementsSpend";
using CopiedElementsSpendProc = bool (*)(uint64_t elements);

} // namespace tb::modulekit
