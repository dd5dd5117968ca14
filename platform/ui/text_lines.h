// Splitting a text into lines the same way on every device: breaks at CR, LF and CR LF,
// and wrapping of one line to a width with the caller's measure of a run of characters.
// The screen and the printer share this splitter, so a text breaks into the same lines on
// both. Nothing here knows Qt: measuring is the caller's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ui {

// The width of the first `count` characters (UTF-16 code units) of a text.
using MeasureRun = std::function<int(std::u16string_view run)>;

// Cuts `text` at every CR, LF or CR LF pair (a pair is one break). A text that ends with a
// break has an empty last line.
std::vector<std::u16string> split_at_breaks(std::u16string_view text);

// One wrapped line off the front of `rest`: the longest run that measures no wider than
// `width`, found by growing and halving from width / averageWidth characters; never 0
// characters while `rest` is not empty. A cut inside a word moves back to the last space
// or tab of the run, which is dropped; one space or tab after the cut is dropped too.
// `rest` keeps what is left. An empty `rest` gives an empty line.
std::u16string wrap_line(std::u16string &rest, int width, int averageWidth, const MeasureRun &measure);

// The lines of `text`: with `singleLine` the text up to the first CR or LF; otherwise the
// lines between breaks, each wrapped to `width` when `wordBreak` (an empty line stays one
// empty line).
std::vector<std::u16string> split_text_lines(std::u16string_view text, bool singleLine, bool wordBreak, int width,
                                             int averageWidth, const MeasureRun &measure);

} // namespace tb::ui
