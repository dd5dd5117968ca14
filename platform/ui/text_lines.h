// Splitting a text into lines the same way on every device: breaks at CR, LF and CR LF,
// and wrapping of one line to a width with the caller's measure of a run of characters.
// The screen and the printer share this splitter, so a text breaks into the same lines on
// both. Nothing here knows Qt: measuring is the caller's.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ui {

// Where a tab takes the text, on the screen, in an editor and on paper alike: to the next
// stop, the stops standing every eight average characters of the font from the start of
// the line (a run that ends on a stop still moves to the next one).
inline int tab_stop_distance(int averageWidth) { return averageWidth > 0 ? 8 * averageWidth : 1; }
inline int next_tab_stop(int x, int stop) { return stop > 0 ? (x / stop + 1) * stop : x; }

// A blank a line may be wrapped at: a space or a tab.
inline bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// White space that a wrapping cut leaves at the end of its line, as an editor hangs it
// there: the blanks, the other spaces of Unicode (U+1680, U+2000 to U+200A, U+205F,
// U+3000, the no-break spaces U+00A0, U+2007 and U+202F among them), and the controls an
// editor lays out as a space (U+000B, U+000C, U+0085). The next line starts past them.
inline bool is_white(char16_t c) {
    return is_blank(c) || c == 0x0b || c == 0x0c || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A line or paragraph separator (U+2028, U+2029) in a text laid out by these rules stands
// in its line as a blank: it breaks no line (a CR or LF does), it keeps the words either
// side of it apart, and a line may be wrapped at it, on the screen's faces and on paper
// alike. (An item's size measured from its text, which a signature's layout records,
// still measures such a text as it always did: the separator takes no room there.)
inline bool is_separator(char16_t c) { return c == 0x2028 || c == 0x2029; }
// `text` with each separator a blank: `text` itself when it holds none, else a copy kept
// in `storage`.
std::u16string_view separators_as_blanks(std::u16string_view text, std::u16string &storage);

// How a line lies across the room it is shown in.
enum class LineAlign { left, center, right };

// The part of a line that places it: up to its last character where a wrapping cut ends
// it (the white space before the cut takes no room: it belongs to the break), the whole
// line where the text or a line break ends it (blanks and tabs typed at the end of a line
// take room, as the caret stands past them).
inline std::u16string_view placed_part(std::u16string_view line, bool endsParagraph) {
    if (endsParagraph) return line;
    while (!line.empty() && is_white(line.back())) line.remove_suffix(1);
    return line;
}

// Where a line whose placed part is `shown` wide starts across a room `room` wide, from the
// room's left edge: the one rule of where a line stands, on the screen's faces, in an
// editor and on paper alike (Qt's advance of a laid-out line measures the same part). Centred or at the right as the alignment says; a line wider
// than the room starts at its left edge whatever its alignment (the start of a line too
// long for its box shows, and the rest is hidden past the box's right edge).
template <class Width>
Width line_offset(Width room, Width shown, LineAlign align) {
    if (align == LineAlign::left || shown >= room) return Width(0);
    return align == LineAlign::right ? room - shown : (room - shown) / 2;
}

// The width of the first `count` characters (UTF-16 code units) of a text.
using MeasureRun = std::function<int(std::u16string_view run)>;

// Cuts `text` at every CR, LF or CR LF pair (a pair is one break). A text that ends with a
// break has an empty last line.
std::vector<std::u16string> split_at_breaks(std::u16string_view text);

// One wrapped line off the front of `rest`: the longest run that measures no wider than
// `width`, found by growing and halving from width / averageWidth characters; never 0
// characters while `rest` is not empty. A cut inside a word moves back to the last blank
// of the run, which is dropped; the white space right after the cut is dropped too, all of
// it (it belongs to the break, as an editor hangs it at the end of the line), so that a
// line after a cut starts with no white space. `rest` keeps what is left. An empty `rest`
// gives an empty line.
std::u16string wrap_line(std::u16string &rest, int width, int averageWidth, const MeasureRun &measure);

// The lines of `text`: with `singleLine` the text up to the first CR or LF; otherwise the
// lines between breaks, each wrapped to `width` when `wordBreak` (an empty line stays one
// empty line).
// Linear in the text: each line is measured from where the last one ended, never moved.
std::vector<std::u16string> split_text_lines(std::u16string_view text, bool singleLine, bool wordBreak, int width,
                                             int averageWidth, const MeasureRun &measure);

// Where each of `lines` (split_text_lines of `text`, wrapped or not) ends in `text`: past
// its characters, the white space dropped at a wrapping cut and the break (CR, LF or CR LF) that
// ends its line of the text, so that each line starts where the one before it ends. A
// layout that keeps the text whole (an editor's) breaks its lines there.
std::vector<std::size_t> line_ends(std::u16string_view text, const std::vector<std::u16string> &lines);

// One line of a wrapped paragraph (a text without breaks): where it starts, how many
// characters it shows, where the next line starts (past the white space its cut dropped), and how
// far its cut looked: nothing of the text at or after `reach` decided where it ends
// (kAnything: the text's length did, or the whole text).
struct ParagraphLine {
    static constexpr std::size_t kAnything = static_cast<std::size_t>(-1);
    std::size_t start = 0, take = 0, next = 0, reach = kAnything;
    bool operator==(const ParagraphLine &) const = default;
};

// The lines of `text` wrapped to `width`, the lines split_text_lines makes of it. Given
// `before`, the lines of `old` at the same width and with the same measure, the lines the
// change from `old` to `text` cannot have moved are taken over instead of cut again: those
// whose cuts looked at nothing past the start the two texts share, and, from the first new
// line that starts in the end they share where an old line started, that line and all
// after it (moved by the change in length). An edit is cut again from the line it
// reaches to the line where the old breaks take over.
// With `most`, no more than that many lines are made (the first ones).
std::vector<ParagraphLine> wrap_paragraph(std::u16string_view text, int width, int averageWidth,
                                          const MeasureRun &measure, std::u16string_view old = {},
                                          const std::vector<ParagraphLine> *before = nullptr,
                                          std::size_t most = static_cast<std::size_t>(-1));

// The lines of one text wrapped to a width, made as far as they are asked for: a long text
// shown from its top wraps the lines its first screen shows, and more as it is scrolled
// down. Each call passes the measure of the font the text is wrapped in (the same font key
// measures alike); safe from any thread. The lines are those of split_text_lines.
class WrappedText {
  public:
    // Lines already complete.
    explicit WrappedText(std::vector<std::u16string> lines);
    // The lines of `text` wrapped to `width` at breaks and blanks, made when asked.
    WrappedText(std::u16string_view text, int width, int averageWidth);
    ~WrappedText();
    WrappedText(const WrappedText &) = delete;
    WrappedText &operator=(const WrappedText &) = delete;

    // Every line (the rest of the text wrapped first).
    const std::vector<std::u16string> &all(const MeasureRun &measure) const;
    // How many lines there are, counted no further than `limit`: at least `limit` when
    // the text has that many, else all of them.
    std::size_t count_up_to(std::size_t limit, const MeasureRun &measure) const;
    // Copies of the lines from `first` up to `end` (fewer at the text's end).
    std::vector<std::u16string> lines(std::size_t first, std::size_t end, const MeasureRun &measure) const;
    // Whether line `line` (one already made) ends where the text or a line break ends it,
    // not at a wrapping cut (see placed_part).
    bool ends_paragraph(std::size_t line) const;
    // The width of the widest line, measured once.
    int widest(const MeasureRun &measure) const;
    // The text's UTF-16 units (compared by the cache).
    std::u16string_view text() const { return text_; }

  private:
    struct Progress;
    bool wrap_to(std::size_t count, const MeasureRun &measure) const; // with lock_ held
    const std::u16string text_;
    mutable std::mutex lock_;
    mutable std::vector<std::u16string> lines_;
    mutable std::vector<bool> cut_; // per line: ends at a wrapping cut (empty: none does)
    mutable std::unique_ptr<Progress> progress_; // null once every line is made
    mutable std::atomic<bool> complete_{false};
    mutable std::atomic<int> widest_{-1}; // -1 until measured; threads that race measure alike
};

// The same lines, wrapped once per text, width and font: `fontKey` names what `measure`
// measures with (the font and the device), so that equal keys measure alike. The lines of
// the last few wrapped texts are kept (at most 32 texts and 32 Mi UTF-16 units, texts and
// lines together, in one cache that the screen and the printer share; a larger text is
// wrapped each time). Safe from any thread.
std::shared_ptr<const std::vector<std::u16string>> split_text_lines_cached(std::u16string_view text, bool singleLine,
                                                                           bool wordBreak, int width,
                                                                           int averageWidth, const MeasureRun &measure,
                                                                           std::u16string_view fontKey);
// The same, with the kept widest width: a text's lines are measured once per text, width
// and font, as they are wrapped once.
std::shared_ptr<const WrappedText> wrap_text_cached(std::u16string_view text, bool singleLine, bool wordBreak,
                                                    int width, int averageWidth, const MeasureRun &measure,
                                                    std::u16string_view fontKey);
// Forgets every kept text (tests start from an empty cache).
void clear_wrapped_texts();

// The characters the splitter has examined on this thread (measured, searched for a blank,
// scanned for breaks, copied into lines): a count for tests that wrapping stays linear.
std::uint64_t text_lines_work();

} // namespace tb::ui
