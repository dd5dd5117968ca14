// Loading a field format into a check record: splitting the format text into fields and
// arguments, the format keywords, and the steps that end every load (type setup, field
// template). Node loading (record_class.cpp) reads the same keywords from a form node's
// children, or from its element's when the object model made the form node, and applies
// them through `apply_keyword`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formtypes/check_record.h"

namespace tb::core::ftypes {

// The position of the first separator that is neither escaped (an odd number of
// backslashes before it) nor inside a double-quoted stretch (an escaped quote neither opens
// nor closes one), or npos.
size_t find_break(std::u16string_view text, char16_t separator);

// The occurrences of `c` that are not escaped.
int32_t count_char(std::u16string_view text, char16_t c);

// The n-th field (from 1) between such separators, trimmed of TAB, blank, LF and CR at both
// ends; a field that then begins and ends with the only two unescaped double quotes loses
// them and sets `quoted`. None when the text has fewer fields or n is below 1.
std::optional<std::u16string> get_arg(std::u16string_view text, int32_t n, char16_t separator,
                                      bool *quoted = nullptr);

// Removes the escaping backslashes (a backslash keeps the character after it).
void remove_escapes(std::u16string &text);

// "keyword=arg1,arg2,...": the keyword with its escapes removed and the arguments (a
// quoted value is one argument). kInvalid when there is no keyword.
int32_t parse_arg(std::u16string_view text, std::u16string &keyword, std::vector<std::u16string> &args);

// Applies one format keyword with its arguments to the record: 0, kInvalid for an unknown
// keyword or wrong arguments, kError for an unreadable length bound.
int32_t apply_keyword(CheckRecord &record, std::u16string_view keyword, const std::vector<std::u16string> &args);

// One field of a format text: parsed into keyword and arguments, or taken whole as a
// keyword when `parse` is false.
int32_t set_check_option(CheckRecord &record, std::u16string_view text, bool parse);

// Loads a TAB-separated format text (type name, then keywords) into an unloaded record:
// the setup's code, or the first failing field's. The caller checks the arguments and
// that the record is not loaded yet. A failed load leaves the record as new (but for its
// user preferences), so that it can be loaded again.
int32_t load_format(CheckRecord &record, std::u16string_view text);

// The steps after the keywords, shared by both ways of loading: the type's setup and the
// field template. A failure puts the record back to new.
int32_t finish_load(CheckRecord &record);

// Puts a record whose load failed back to its new state, keeping its user preferences.
void reset_format(CheckRecord &record);

} // namespace tb::core::ftypes
