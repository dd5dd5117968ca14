// The paragraph dialog of rich-text fields (the bundles' dialog 240): alignment and the
// left, right and first-line indents of the selected paragraphs, in inches.
#pragma once

#include <optional>
#include <string>

class QTextEdit;

namespace tb::viewer {

inline constexpr double kMaxIndentInches = 22.0;

// A measure as typed: optional blanks, an optional minus, digits with an optional decimal
// part, an optional inch mark ("), optional blanks; an empty box is 0. The value is held
// within +-22 inches. None when the text is no measure.
std::optional<double> parse_indent(const std::string &text);
// A measure for its box: two decimals and an inch mark.
std::string format_indent(double inches);

// Shows the dialog for the edit's selection and applies what is chosen. Invalid boxes are
// listed in a message box and the dialog comes again. True when a format was applied.
bool run_paragraph_dialog(QTextEdit *edit);

} // namespace tb::viewer
