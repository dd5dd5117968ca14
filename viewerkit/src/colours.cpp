// Colours of options and the page's colour table.
#include "viewerkit/colours.h"

#include <algorithm>

#include "platform/ui/desktop.h"
#include "tamberly/legacy_images.h"

namespace tb::viewer {
namespace {

// Every value above kTransparentAbove becomes the one key kTransparentKey, so transparent colours
// with different channel bytes share a single palette entry.
uint32_t reduced(uint32_t c) { return c > kTransparentAbove ? kTransparentKey : c; }

bool is_text_colour(int32_t code) {
    return code == option::kFontColor || code == option::kLabelFontColor || code == option::kPrintFontColor ||
           code == option::kPrintLabelFontColor;
}
bool is_background(int32_t code) {
    return code == option::kBgColor || code == option::kLabelBgColor || code == option::kPrintBgColor ||
           code == option::kPrintBgLabelColor;
}

// A lone argument passes through unchanged. Several are joined with tabs into one lookup text, so
// "255", "0", "0" become "255\t0\t0".
std::string colour_text(const std::vector<std::string> &arguments) {
    if (arguments.size() < 2) return arguments.empty() ? std::string() : arguments[0];
    std::string joined;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) joined.push_back('\t');
        joined += arguments[i];
    }
    return joined;
}

} // namespace

// Red sits in the low byte: red 255, green 128, blue 0 gives 0x000080FF. For a transparent colour
// the unsigned subtraction wraps and leaves 0xFE in the top byte, so transparent black is
// 0xFE000000 and cannot equal an opaque value.
uint32_t Colour::colorref() const {
    const uint32_t bgr = static_cast<uint32_t>(blue) << 16 | static_cast<uint32_t>(green) << 8;
    return transparent ? (bgr - 0x2000000u) | red : bgr | red;
}

QColor Colour::qcolor() const { return transparent ? QColor(Qt::transparent) : QColor(red, green, blue); }

Colour Colour::from_arguments(int32_t code, const std::vector<std::string> &arguments, Colour defaults) {
    Colour c;
    // Text colours start as opaque black and backgrounds keep the default Colour. Other option
    // codes return that default without reading the arguments.
    if (is_text_colour(code)) c.set(0, 0, 0, false);
    else if (!is_background(code)) return c;
    if (arguments.empty() || arguments[0].empty()) return c;
    if (arguments[0] == "transparent") {
        c.transparent = true;
        return c;
    }
    uint8_t r = 0, g = 0, b = 0;
    // The caller's defaults are used just for a text that the lookup rejects. Missing or empty
    // arguments have already returned the code's own starting colour.
    if (ZURGBFind(colour_text(arguments).c_str(), &r, &g, &b) != 0) return defaults;
    c.set(r, g, b, false);
    return c;
}

// Stricter than from_arguments: an empty first argument is not a colour here, though it is
// accepted there.
bool Colour::is_valid_colour(const std::vector<std::string> &arguments) {
    if (arguments.empty() || arguments[0].empty()) return false;
    if (arguments[0] == "transparent") return true;
    uint8_t r, g, b;
    return ZURGBFind(colour_text(arguments).c_str(), &r, &g, &b) == 0;
}

// Returns a position in entries_, or -1. A position holds only until rebuild() reorders the
// entries or clear() drops them.
int FormPalette::find(uint32_t colorref) const {
    const uint32_t key = reduced(colorref);
    if (sortedByColour_) {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry &e, uint32_t k) { return e.colorref < k; });
        return it != entries_.end() && it->colorref == key ? static_cast<int>(it - entries_.begin()) : -1;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].colorref == key) return static_cast<int>(i);
    return -1;
}

int32_t FormPalette::weight_of(uint32_t colorref) const {
    int i = find(colorref);
    return i < 0 ? 0 : entries_[static_cast<size_t>(i)].weight;
}

void FormPalette::add(uint32_t colorref, int32_t weight) {
    int i = find(colorref);
    if (i < 0) {
        if (entries_.size() > kMaxEntries) return;
        entries_.push_back({reduced(colorref), weight, QBrush(), false});
        // The new entry went to the end, so the colour order may be broken and find() must scan
        // until rebuild() sorts again.
        sortedByColour_ = false;
        return;
    }
    Entry &e = entries_[static_cast<size_t>(i)];
    if (weight < 0) {
        if (e.weight < 0) e.weight += 1;
        return;
    }
    // Positive weights add up in 64 bits and stop at kMaxWeight. A stored zero or negative weight
    // is replaced, so -2 followed by 5 gives 5, not 3.
    if (e.weight > 0) e.weight = static_cast<int32_t>(std::min<int64_t>(int64_t{e.weight} + weight, kMaxWeight));
    else e.weight = weight;
}

// True means the entries were sorted again. Changed weights alone do not cause this, because only
// the number of entries is compared with the last build.
bool FormPalette::rebuild() {
    if (entries_.empty() || (built_ && builtCount_ == entries_.size())) return false;
    for (Entry &e : entries_) e.hasBrush = false;
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) { return a.weight > b.weight; });
    builtCount_ = entries_.size();
    built_ = true;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry &a, const Entry &b) { return a.colorref < b.colorref; });
    sortedByColour_ = true;
    return true;
}

QBrush FormPalette::brush(uint32_t colorref) {
    int i = find(colorref);
    if (i < 0) {
        const uint32_t w = ui::system_colour(ui::SystemColour::window);
        return QBrush(QColor(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF));
    }
    Entry &e = entries_[static_cast<size_t>(i)];
    // The brush is made on first use and kept in the entry until rebuild() resets the flag.
    if (!e.hasBrush) {
        e.brush = e.colorref > kTransparentAbove
                      ? QBrush(Qt::NoBrush)
                      : QBrush(QColor(e.colorref & 0xFF, (e.colorref >> 8) & 0xFF, (e.colorref >> 16) & 0xFF));
        e.hasBrush = true;
    }
    return e.brush;
}

void FormPalette::clear() {
    entries_.clear();
    sortedByColour_ = false;
    // Without this reset, a refilled table with the same number of entries as before would look
    // built and stay unsorted.
    built_ = false;
    builtCount_ = 0;
}

} // namespace tb::viewer
