// Item colours: the four-byte colour the viewer carries, read from an option's arguments,
// and the page's table of the colours it uses, weighted by use, with one brush each.
#pragma once

#include <QBrush>

#include <cstdint>
#include <string>
#include <vector>

namespace tb::viewer {

// Option codes whose colour is parsed (16384 + n).
namespace option {
inline constexpr int32_t kBgColor = 16385, kFontColor = 16395, kLabelBgColor = 16409, kLabelFontColor = 16412,
                         kPrintBgColor = 16468, kPrintBgLabelColor = 16469, kPrintFontColor = 16471,
                         kPrintLabelFontColor = 16472;
}

// A transparent colour reference carries 0xFE in its top byte; any reference above this
// is transparent.
inline constexpr uint32_t kTransparentAbove = 0x0FFFFFFFu;
inline constexpr uint32_t kTransparentKey = 0xFE000000u;

struct Colour {
    uint8_t red = 255, green = 255, blue = 255;
    bool transparent = false;

    void set(uint8_t r, uint8_t g, uint8_t b, bool t) { red = r, green = g, blue = b, transparent = t; }
    // 0x00BBGGRR, or 0xFE000000 plus it for a transparent colour.
    uint32_t colorref() const;
    QColor qcolor() const;

    // The colour of an option of code `optionCode` with these argument literals: text
    // colours start black, backgrounds white, other codes stay white unparsed. An empty
    // first argument keeps the start; "transparent" (exactly) sets the flag; otherwise
    // the literals joined by tabs go to the colour lookup (ZURGBFind), and an unknown
    // text gives the caller's defaults.
    static Colour from_arguments(int32_t optionCode, const std::vector<std::string> &arguments, Colour defaults);
    // True when the first argument is "transparent" or a colour the lookup knows.
    static bool is_valid_colour(const std::vector<std::string> &arguments);
};

// The page's colour table. Weights: 1 for backgrounds, -1000 for text colours, 0 for a
// colour that only has to be present.
class FormPalette {
  public:
    static constexpr size_t kMaxEntries = 5000;  // further colours are ignored
    static constexpr int32_t kMaxWeight = 16000;

    void add(uint32_t colorref, int32_t weight);
    // The entry's index or -1.
    int find(uint32_t colorref) const;
    int32_t weight_of(uint32_t colorref) const;
    size_t size() const { return entries_.size(); }
    // Orders the entries by weight (heaviest first) when colours were added since the last
    // rebuild, keeping a sorted copy for the lookups; true when it did.
    bool rebuild();
    // The brush of a colour: the window colour for an unknown one, no brush for a
    // transparent one.
    QBrush brush(uint32_t colorref);
    void clear();

  private:
    struct Entry {
        uint32_t colorref;
        int32_t weight;
        QBrush brush;
        bool hasBrush = false;
    };
    std::vector<Entry> entries_;
    bool sortedByColour_ = false;
    size_t builtCount_ = 0;
    bool built_ = false;
};

} // namespace tb::viewer
