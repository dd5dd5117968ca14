// Reduction of data paths as the engines compare them.
#pragma once

#include <string>
#include <vector>

namespace tb::sealkit {

// Blanks, tabs, carriage returns and line feeds removed.
std::u16string strip_blanks(const std::u16string &text);

// The part after the last colon (the whole path without one), blanks removed: so a prefix
// such as a signature name and a colon changes nothing.
std::u16string last_segment(const std::u16string &path);

// Splits at the first colon: `prefix` is the part before it with blanks removed, `rest`
// the part after it as written; without a colon the prefix is empty and `rest` the path.
// Returns whether there was a colon.
bool split_first(const std::u16string &path, std::u16string *prefix, std::u16string *rest);

// A comma-separated list of names, each with blanks, tabs, CR and LF removed; empty
// entries dropped. The one parser for every list the engines read.
std::vector<std::u16string> name_list(const std::u16string &text);

} // namespace tb::sealkit
