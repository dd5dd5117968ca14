// The font list: shared, reference-counted fonts of a page, each one face, size, weight,
// style and code page with its measurements over QFontMetrics. Faces that forms name are
// mapped to the faces the platform has (the fontconfig aliases of platform/ui do the
// rest); heights follow the rule of five thirds of a pixel per point at zoom 100.
#pragma once

#include <QFont>

#include <cstdint>
#include <string>

namespace tb::viewer {

// The face a form's face becomes ("courier..." Courier New, "Helvetica..." Arial,
// "times"/"roman"/"palatino..." Times New Roman; 5 points or less: Small Fonts except
// Courier New and symbol faces). Prefixes compare without regard to case.
std::string map_font_face(const std::string &face, int32_t size);
// Courier, pica, elite, monaco and a missing face are fixed-pitch.
bool is_fixed_pitch_face(const char *face);
// The pixel height of a font of `size` points scaled by numerator / denominator, less
// `offset`: negative (a character height), rounded half up: 8 pt -13, 10 pt -17.
int32_t scaled_height(int32_t size, int32_t offset, int32_t numerator, int32_t denominator);

class FontList;

class FontEntry {
  public:
    const std::string &face() const { return face_; }
    const std::string &requestedCodePage() const { return requested_; }
    const std::string &codePage() const { return effective_; }
    int32_t size() const { return size_; }
    int32_t weight() const { return weight_; }
    bool italic() const { return italic_; }
    bool underline() const { return underline_; }
    // The character set for the face: for forms of 6.0 and later the one the code page
    // names (0 when it names none); for older ones 2 for symbol faces, 238 for "CG Times",
    // else 0.
    int32_t charset() const;
    // The font at zoom 100, and scaled (numerator / denominator, less `offset` pixels).
    const QFont &font() const { return font_; }
    QFont scaledFont(int32_t offset, int32_t numerator, int32_t denominator) const;
    int32_t lineHeight() const { return lineHeight_; }       // text height + external leading
    int32_t averageCharWidth() const { return averageWidth_; }
    int32_t textHeight() const { return textHeight_; }
    int32_t externalLeading() const { return leading_; }
    // The box of `text` (lines split at "\n"): the widest line and the lines' heights.
    // Answers the line height used.
    int32_t measureText(const std::string &text, int32_t *width, int32_t *height, bool withoutLeading,
                        int32_t lineSpacing = 0) const;
    // A box of `characters` average characters by `lines` lines.
    int32_t measureCells(int32_t characters, int32_t lines, int32_t *width, int32_t *height, bool textHeightOnly,
                         int32_t lineSpacing = 0) const;

  private:
    friend class FontList;
    FontEntry() = default;
    bool same(const std::string &face, int32_t size, int32_t weight, bool italic, bool underline,
              const std::string &codePage, uint32_t version) const;
    std::string face_, requested_, effective_;
    int32_t size_ = 0, weight_ = 400;
    bool italic_ = false, underline_ = false;
    uint32_t version_ = 0;
    int32_t refs_ = 1;
    QFont font_;
    int32_t lineHeight_ = -1, averageWidth_ = -1, textHeight_ = -1, leading_ = 0;
};

class FontList {
  public:
    FontList() = default;
    ~FontList();
    FontList(const FontList &) = delete;
    FontList &operator=(const FontList &) = delete;
    // An equal entry with one more reference, or a new one; `version` is the packed
    // version of the form asking. An unknown code page registers error 3543 and takes
    // "ANSI".
    FontEntry *get(const std::string &face, int32_t size, int32_t weight, bool italic, bool underline,
                   const std::string &codePage, uint32_t version);
    // One reference less; the entry goes at 0. Null is ignored.
    void release(FontEntry *entry);
    size_t size() const { return entries_.size(); }

  private:
    std::vector<FontEntry *> entries_; // newest first
};

} // namespace tb::viewer
