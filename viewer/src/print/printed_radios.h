// The values radio buttons print with: in each group the last button that is on, and in a
// group where none is on its last button. The choice is made on a copy of the values; the
// form is never written, so printing leaves the form and its modified flag as they were.
#pragma once

#include <string>
#include <vector>

namespace tb::viewer {

struct RadioState {
    bool on = false;   // the value is "on" (any case)
    std::string group; // empty: a button without a group stands alone
};

// The printed value of every button, in the order given (the page's order).
std::vector<bool> PrintedRadioValues(const std::vector<RadioState> &radios);

} // namespace tb::viewer
