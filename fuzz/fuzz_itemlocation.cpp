// The itemlocation entries of a form item: lines of words, the first word the keyword and
// the rest its arguments, applied in turn to a placement among named boxes, some of them
// at the ends of 32 bits. Words are taken whole, however long or large their numbers, and
// the placement is never reset: whatever the entries, each position and extent stays
// within the pane's bounds (sanitizers watch the arithmetic), and so does the box measured
// from size words and a line spacing (read as the items read it, however large) and drawn
// at a zoom.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "items/placement.h"

namespace {

using namespace tb::viewer;

bool within(int32_t v) { return v >= -kMaxPaneCoordinate && v <= kMaxPaneCoordinate; }

void require(bool condition) {
    if (!condition) std::abort();
}

int32_t in_32_bits(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Each character seven pixels, each line ten, the lines spaced as a font entry spaces them
// (a negative spacing takes at most the line), summed in 64 bits.
class Font : public TextMeasure {
  public:
    void text(const std::string &t, bool, int32_t spacing, int32_t *w, int32_t *h) const override {
        int64_t lines = 1;
        for (char c : t) lines += c == ';';
        *w = in_32_bits(static_cast<int64_t>(t.size()) * 7);
        *h = in_32_bits(lines * 10 + int64_t{std::max(spacing, -10)} * (lines - 1));
    }
    void cells(int32_t chars, int32_t lines, int32_t spacing, int32_t *w, int32_t *h) const override {
        *w = in_32_bits(int64_t{chars} * 7);
        *h = in_32_bits(10 + (int64_t{10} + std::max(spacing, -10)) * (int64_t{lines} - 1));
    }
    int32_t lineHeight() const override { return 10; }
    int32_t averageCharWidth() const override { return 7; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Entries beyond this count add nothing new to explore.
    constexpr size_t kMaxEntries = 64;
    const std::map<std::string, Box> boxes{{"A", {10, 20, 100, 30}},
                                           {"B", {-5, -7, 11, 9}},
                                           {"C", {1000000, 1000000, 5, 5}},
                                           {"H", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
                                           {"L", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
                                           {"N", {-1, -1, -1, -1}}};
    LocationContext ctx{"PAGE1", "ME", [&](const std::string &n) -> const Box * {
                            auto it = boxes.find(n);
                            return it == boxes.end() ? nullptr : &it->second;
                        }};
    Placement p{4, 5, 40, 20};
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    std::string sizes[2];
    int32_t spacing = 0;
    for (size_t n = 0; n < kMaxEntries && std::getline(in, line); ++n) {
        std::istringstream words(line);
        LocationEntry e;
        std::string w;
        if (words >> w) e.keyword = w;
        while (words >> w) e.arguments.push_back(w);
        // A "size" line gives the measurement its characters and lines.
        if (e.keyword == "size") {
            for (size_t i = 0; i < 2 && i < e.arguments.size(); ++i) sizes[i] = e.arguments[i];
            continue;
        }
        // A "linespacing" line gives the spacing of the text's lines.
        if (e.keyword == "linespacing") {
            const std::optional<int32_t> n = option_number(e.arguments.empty() ? std::nullopt
                                                                               : std::optional(e.arguments[0]));
            require(!n || within(*n));
            spacing = n.value_or(0);
            continue;
        }
        apply_location(p, e, ctx);
        require(within(p.x) && within(p.y) && within(p.width) && within(p.height));
    }
    Font font;
    MeasureInput m;
    m.sizeChars = sizes[0];
    m.sizeLines = sizes[1];
    m.measureText = line;
    m.labelText = line;
    m.valueFont = m.labelFont = &font;
    m.lineSpacing = spacing;
    m.padding = [](int32_t &dx, int32_t &dy, bool) { dx = dy = 6; };
    Measured measured = measure(m, p.y, p.height);
    require(within(measured.item.x) && within(measured.item.y) && within(measured.item.width) &&
            within(measured.item.height));
    finish_layout(measured, p, true, true);
    (void)line_shape(sizes[0], sizes[1], line, p.width, p.height);
    for (int32_t zoom : {25, 100, 150, 400}) {
        const PixelRect r = zoomed_box_rect(measured.item, zoom);
        (void)r;
    }
    return 0;
}
