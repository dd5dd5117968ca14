// URL decoding without the rest of the agent (its fuzz target compiles this alone).
#pragma once

#include <string>
#include <string_view>

namespace tb::urlagent {

// "+" becomes a space, "%" and two hexadecimal digits (either case) the byte they give; a
// "%" without two such digits is dropped together with the characters examined after it
// (the next one when it is not a digit, both when only the second is not). The result is
// never longer than the text.
std::string decode_url_text(std::string_view text);

} // namespace tb::urlagent
