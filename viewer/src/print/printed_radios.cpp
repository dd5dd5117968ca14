// The values radio buttons print with (see printed_radios.h).
#include "print/printed_radios.h"

#include <cstddef>

namespace tb::viewer {

std::vector<bool> PrintedRadioValues(const std::vector<RadioState> &radios) {
    std::vector<bool> on;
    on.reserve(radios.size());
    for (const RadioState &r : radios) on.push_back(r.on);
    for (size_t i = 0; i < radios.size(); ++i) {
        size_t last = i;
        bool anyOn = on[i];
        if (!radios[i].group.empty()) {
            for (size_t k = 0; k < radios.size(); ++k) {
                if (radios[k].group != radios[i].group) continue;
                last = k;
                if (k != i && on[k]) {
                    anyOn = true;
                    // Another member is on: this one prints off.
                    on[i] = false;
                }
            }
        }
        if (!anyOn) on[last] = true;
    }
    return on;
}

} // namespace tb::viewer
