// Expanding the markers of one template line: "#$#key#$#" becomes the key's value.
#pragma once

#include <functional>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::dictionary {

// Most markers one line may expand, and the longest line an expansion may make; a value
// that brings its own marker back would expand without end, so the line fails there.
inline constexpr int32_t kMaxExpansionsPerLine = 1000;
inline constexpr size_t kMaxExpandedLine = size_t(16) << 20;

enum class ExpandResult { Done, NoEndMarker, TooManyExpansions, LookupFailed };

// Expands `line` in place. After each replacement the search starts again at the line's
// beginning, so markers that a value brings in are expanded too. `lookup` gives a key's
// value (empty for none) and false on a failure. `*key` receives the key that stopped a
// line with too many expansions.
ExpandResult expand_template_line(std::string &line, const std::function<bool(const std::string &, std::string &)> &lookup,
                                  std::string *key);

} // namespace tb::dictionary
