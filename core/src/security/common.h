// What the core's security classes share: optional texts and lists of texts, their copies
// for callers (freed with cp_freeW and zt_free), and the reports of failed callees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_report.h"
#include "tamberly/vqs_object.h"

namespace tb::core::security {

using W = char16_t;
using Text = std::optional<std::u16string>;

// A text given by a caller (null: none).
inline Text text_of(const W *s) { return s ? Text(s) : Text(); }

// A new copy for the caller, null for none; false after an out-of-memory record.
bool text_out(const Text &text, W **out, int32_t location);

// A new array of new strings for the caller (null and 0 for an empty list); false after an
// out-of-memory record, with nothing handed out.
bool list_out(const std::vector<std::u16string> &items, W ***out, int32_t *count, int32_t location);

// Frees a list handed out by list_out (or any list of the one heap).
void free_list(W **list, int32_t count);

// A failing callee: message 118 with its status as cause; the status to return (-1 when
// the callee gave 0).
TBStatus call_failed(int32_t location, int32_t status);

} // namespace tb::core::security
