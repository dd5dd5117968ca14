// Line splitting and wrapping shared by the screen and the printer.
#include "platform/ui/text_lines.h"

#include <algorithm>

namespace tb::ui {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

} // namespace

std::vector<std::u16string> split_at_breaks(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::u16string wrap_line(std::u16string &rest, int width, int averageWidth, const MeasureRun &measure) {
    if (rest.empty())
        return {};
    const std::size_t length = rest.size();
    const int average = std::max(averageWidth, 1);
    std::size_t h = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(width, 0) / average), 1, length);
    std::size_t lastFit = 0;
    // Every step either shrinks the window between lastFit and h or stops, so the loop
    // ends within about log2(length) + length / (free width / average) steps; the bound
    // keeps it finite whatever the measure answers.
    for (std::size_t guard = 0; guard < 4 * length + 64; ++guard) {
        const int w = measure(std::u16string_view(rest).substr(0, h));
        if (w > width) {
            const std::size_t back = (h - lastFit + 1) / 2;
            const std::size_t next = h - back;
            if (lastFit >= next)
                break;
            h = next;
        } else {
            if (h >= length) {
                lastFit = h;
                break;
            }
            lastFit = h;
            const std::size_t grow = std::max<std::size_t>(static_cast<std::size_t>((width - w) / average), 1);
            const std::size_t next = std::min(h + grow, length);
            if (lastFit >= next)
                break;
            h = next;
        }
    }
    std::size_t cut = std::max<std::size_t>(lastFit, 1);
    std::size_t take = cut;
    std::size_t skip = 0;
    // A cut inside a word moves back to the last blank of the part, which is dropped.
    if (cut < length && !is_blank(rest[cut - 1]) && !is_blank(rest[cut])) {
        for (std::size_t i = cut; i-- > 0;) {
            if (is_blank(rest[i])) {
                take = i;
                cut = i + 1;
                break;
            }
        }
    }
    std::u16string line = rest.substr(0, take);
    // One blank right after the cut is dropped (unless the cut already dropped one).
    if (cut == take && cut < length && is_blank(rest[cut]))
        skip = 1;
    rest.erase(0, cut + skip);
    return line;
}

std::vector<std::u16string> split_text_lines(std::u16string_view text, bool singleLine, bool wordBreak, int width,
                                             int averageWidth, const MeasureRun &measure) {
    if (singleLine) {
        const auto end = text.find_first_of(u"\r\n");
        return {std::u16string(text.substr(0, end))};
    }
    std::vector<std::u16string> pieces = split_at_breaks(text);
    if (!wordBreak)
        return pieces;
    std::vector<std::u16string> lines;
    for (auto &piece : pieces) {
        if (piece.empty()) {
            lines.emplace_back();
            continue;
        }
        while (!piece.empty())
            lines.push_back(wrap_line(piece, width, averageWidth, measure));
    }
    return lines;
}

} // namespace tb::ui
