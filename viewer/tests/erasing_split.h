// The line splitter as it was when each wrapped line was erased from the front of the rest,
// probing every line from the average width (the blanks after a cut dropped with it): the
// oracle the splitter's lines are compared with, with any measure.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/text_lines.h"

namespace tb::viewer {

inline std::vector<std::u16string> erasing_split(std::u16string_view text, int width, int averageWidth,
                                                 const tb::ui::MeasureRun &measure) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    std::vector<std::u16string> lines;
    for (std::u16string rest : tb::ui::split_at_breaks(text)) {
        if (rest.empty()) {
            lines.emplace_back();
            continue;
        }
        while (!rest.empty()) {
            const std::size_t length = rest.size();
            const int average = std::max(averageWidth, 1);
            std::size_t h = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(width, 0) / average), 1, length);
            std::size_t lastFit = 0;
            for (std::size_t guard = 0; guard < 4 * length + 64; ++guard) {
                const int w = measure(std::u16string_view(rest).substr(0, h));
                if (w > width) {
                    const std::size_t next = h - (h - lastFit + 1) / 2;
                    if (lastFit >= next) break;
                    h = next;
                } else {
                    lastFit = h;
                    if (h >= length) break;
                    const std::size_t next =
                        std::min(h + std::max<std::size_t>(static_cast<std::size_t>((width - w) / average), 1), length);
                    if (lastFit >= next) break;
                    h = next;
                }
            }
            std::size_t cut = std::max<std::size_t>(lastFit, 1), take = cut, skip = 0;
            if (cut < length && !blank(rest[cut - 1]) && !blank(rest[cut]))
                for (std::size_t i = cut; i-- > 0;)
                    if (blank(rest[i])) {
                        take = i;
                        cut = i + 1;
                        break;
                    }
            // Every blank right after the cut belongs to the break.
            if (cut == take)
                while (cut + skip < length && blank(rest[cut + skip])) ++skip;
            lines.push_back(rest.substr(0, take));
            rest.erase(0, cut + skip);
        }
    }
    return lines;
}

} // namespace tb::viewer
