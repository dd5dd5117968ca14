// Line splitting and wrapping shared by the screen and the printer.
#include "platform/ui/text_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tb::ui {

namespace {

thread_local std::uint64_t t_work = 0;

// One wrapped line off the front of `rest`: the length of the line and how many characters
// of `rest` it consumes (the line, and the white space dropped at the cut). `rest` is not
// empty.
struct Cut {
    std::size_t take;
    std::size_t consumed;
};

// What finding a cut looked at: the characters of `rest` before `far`, and, with `end`, its
// length (a cut that reached the end of `rest`, or steered by where it ends). Every length
// the search compared with the rest's lies below `far` too, so a rest that still reaches
// past `far` and holds the same characters before it is cut in the same place.
struct Looked {
    std::size_t far = 0;
    bool end = false;
    void read(std::size_t i) { far = std::max(far, i + 1); }
};

// Where a text's lines end, guessed from the widths of its characters: each distinct
// character measured once, eight in a row (so that the rounding of one character hardly
// counts). The guess only says where to start looking; the measure of the line decides.
class WidthGuess {
  public:
    WidthGuess() { latin_.fill(-1); }
    double of(char16_t c, const MeasureRun &measure) {
        if (c < latin_.size()) {
            double &w = latin_[c];
            if (w < 0) w = probe(c, measure);
            return w;
        }
        auto it = others_.find(c);
        if (it == others_.end()) it = others_.emplace(c, probe(c, measure)).first;
        return it->second;
    }

    // How much wider a run ending in `a` grows when `b` follows, as the pair shows it: the
    // pair's width less that of `a` alone (what kerning or a joined glyph makes of the two).
    // Measured once a pair.
    int step(char16_t a, char16_t b, const MeasureRun &measure) {
        const std::uint32_t key = (std::uint32_t{a} << 16) | b;
        auto it = steps_.find(key);
        if (it == steps_.end()) {
            const char16_t pair[2] = {a, b};
            const std::u16string_view two(pair, 2);
            t_work += 3;
            it = steps_.emplace(key, measure(two) - measure(two.substr(0, 1))).first;
        }
        return it->second;
    }

  private:
    static double probe(char16_t c, const MeasureRun &measure) {
        const std::u16string run(8, c);
        t_work += run.size();
        return measure(run) / 8.0;
    }
    std::array<double, 256> latin_;
    std::unordered_map<char16_t, double> others_;
    std::unordered_map<std::uint32_t, int> steps_;
};

// A character of the scripts whose runs a pair's step describes: Latin, Greek and Cyrillic
// letters, digits and marks of punctuation; not a tab (its width depends on where it
// stands), a control, a soft hyphen, a combining mark or a character of a script whose
// shaping reaches further than a pair.
bool steps_by_pairs(char16_t c) {
    return (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c < 0x300 && c != 0xad) || (c >= 0x370 && c < 0x483) ||
           (c >= 0x48a && c < 0x530);
}

// What a pair's step may fall short of the run's growth by: the rounding of the three
// measures it is taken from, and shaping that joins more than two characters.
constexpr int kStepSlack = 2;

// The longest prefix of `rest` that fits in `width`, for a measure that grows with the
// prefix. The first length tried is the one the characters' widths say; after each
// measure the next adds (or takes off) the characters the measured room (or excess)
// holds, at least one; after a few such steps, or when one would leave the range still
// open, the range is halved. A right guess costs two measures: it fits, one more does not.
std::size_t longest_fit(std::u16string_view rest, int width, const MeasureRun &measure, WidthGuess &guess,
                        Looked &looked) {
    const std::size_t length = rest.size();
    const double limit = width + 0.5;
    double x = 0;
    std::size_t h = 0;
    while (h < length) {
        looked.read(h);
        x += guess.of(rest[h], measure);
        if (x >= limit) break;
        ++h;
    }
    h = std::max<std::size_t>(h, 1);
    std::size_t fit = 0, fail = length + 1; // fit fits (0: nothing does), fail does not
    for (int steps = 0; fail - fit > 1; ++steps) {
        t_work += h;
        looked.read(h - 1);
        const int w = measure(rest.substr(0, h));
        std::size_t next = h;
        if (w <= width) {
            fit = h;
            if (fit == length) break;
            // One character more is past the width beyond doubt when the step of the pair it
            // ends grows the run that far: the longest prefix is found without measuring it
            // (the measure that fits decides every cut; this only spares the one after it).
            looked.read(h);
            if (steps_by_pairs(rest[h - 1]) && steps_by_pairs(rest[h]) &&
                w + guess.step(rest[h - 1], rest[h], measure) > width + kStepSlack) {
                fail = h + 1;
                break;
            }
            double room = width - w + 0.5;
            next = h + 1;
            for (room -= guess.of(rest[h], measure);
                 next < length && (looked.read(next), (room -= guess.of(rest[next], measure)) >= 0);)
                ++next;
        } else {
            fail = h;
            double excess = w - width - 0.5;
            next = h - 1;
            while (next > 0 && excess > 0) excess -= guess.of(rest[--next], measure);
        }
        if (steps >= 4 || next <= fit || next >= fail) {
            // Halving an open range counts from the end of `rest`.
            if (fail == length + 1) looked.end = true;
            next = fit + (fail - fit) / 2;
        }
        if (next <= fit || next >= fail) break;
        h = next;
    }
    return fit;
}

Cut next_cut(std::u16string_view rest, int width, int averageWidth, const MeasureRun &measure, WidthGuess *guess,
             Looked &looked) {
    const std::size_t length = rest.size();
    const int average = std::max(averageWidth, 1);
    const std::size_t first = static_cast<std::size_t>(std::max(width, 0) / average);
    // The first length is compared with the rest's: a text as long as that may cut otherwise.
    if (first >= length) looked.end = true;
    else looked.read(first);
    std::size_t h = std::clamp<std::size_t>(first, 1, length);
    std::size_t lastFit = 0;
    // A rest that reaches past the first length is cut where the characters' widths say (the
    // same cut: the longest prefix that fits; the widths of a text's characters are measured
    // once for all its lines), any other by probing from the average width.
    if (guess && h < length)
        lastFit = longest_fit(rest, width, measure, *guess, looked), h = 0;
    // Every step either shrinks the window between lastFit and h or stops, so the loop
    // ends within about log2(length) + length / (free width / average) steps; the bound
    // keeps it finite whatever the measure answers.
    std::size_t guard = 0;
    for (; h != 0 && guard < 4 * length + 64; ++guard) {
        t_work += h;
        looked.read(h - 1);
        const int w = measure(rest.substr(0, h));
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
    // The bound counts from the rest's length (a measure that keeps the search going so long
    // is steered by it).
    if (guard > 64) looked.end = true;
    std::size_t cut = std::max<std::size_t>(lastFit, 1);
    std::size_t take = cut;
    std::size_t skip = 0;
    if (cut < length) looked.read(cut);
    // A cut inside a word moves back to the last blank of the part, which is dropped.
    if (cut < length && !is_blank(rest[cut - 1]) && !is_blank(rest[cut])) {
        for (std::size_t i = cut; i-- > 0;) {
            ++t_work;
            if (is_blank(rest[i])) {
                take = i;
                cut = i + 1;
                break;
            }
        }
    }
    // The white space right after the cut belongs to the break, all of it: the next line
    // starts past it, as an editor shows it, whose line holds the run at its end.
    while (cut + skip < length && is_white(rest[cut + skip])) {
        ++t_work;
        looked.read(cut + skip);
        ++skip;
    }
    // Where the run ends decides the cut as well.
    if (skip > 0 && cut + skip < length) looked.read(cut + skip);
    // A cut that looked at the last character of `rest` may move when more follows it.
    if (looked.far >= length) looked.end = true;
    return {take, cut + skip};
}

Cut next_cut(std::u16string_view rest, int width, int averageWidth, const MeasureRun &measure,
             WidthGuess *guess = nullptr) {
    Looked looked;
    return next_cut(rest, width, averageWidth, measure, guess, looked);
}

} // namespace

std::u16string_view separators_as_blanks(std::u16string_view text, std::u16string &storage) {
    const auto first = std::find_if(text.begin(), text.end(), is_separator);
    if (first == text.end()) return text;
    storage.assign(text);
    std::replace_if(storage.begin() + (first - text.begin()), storage.end(), is_separator, u' ');
    return storage;
}

std::vector<std::u16string> split_at_breaks(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    t_work += text.size();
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
    const Cut cut = next_cut(rest, width, averageWidth, measure);
    std::u16string line = rest.substr(0, cut.take);
    rest.erase(0, cut.consumed);
    return line;
}

std::vector<std::u16string> split_text_lines(std::u16string_view text, bool singleLine, bool wordBreak, int width,
                                             int averageWidth, const MeasureRun &measure) {
    std::u16string blanks;
    text = separators_as_blanks(text, blanks);
    if (singleLine) {
        const auto end = text.find_first_of(u"\r\n");
        return {std::u16string(text.substr(0, end))};
    }
    if (!wordBreak)
        return split_at_breaks(text);
    // Each line is cut from where the last one ended, never moved: linear in the text.
    return WrappedText(text, width, averageWidth).all(measure);
}

std::vector<std::size_t> line_ends(std::u16string_view text, const std::vector<std::u16string> &lines) {
    std::u16string blanks;
    text = separators_as_blanks(text, blanks);
    std::vector<std::size_t> ends;
    ends.reserve(lines.size());
    std::size_t at = 0;
    for (const std::u16string &line : lines) {
        at = std::min(at + line.size(), text.size());
        // A wrapping cut drops the white space after it (a line that ends its line of the
        // text is followed by a break or the end, never by white space; the line after a cut
        // starts with none).
        while (at < text.size() && is_white(text[at])) ++at;
        if (at < text.size() && text[at] == u'\r') {
            ++at;
            if (at < text.size() && text[at] == u'\n') ++at;
        } else if (at < text.size() && text[at] == u'\n') {
            ++at;
        }
        ends.push_back(at);
    }
    return ends;
}

std::vector<ParagraphLine> wrap_paragraph(std::u16string_view text, int width, int averageWidth,
                                          const MeasureRun &measure, std::u16string_view old,
                                          const std::vector<ParagraphLine> *before, std::size_t most) {
    constexpr std::size_t kAnything = ParagraphLine::kAnything;
    std::vector<ParagraphLine> out;
    const std::size_t n = text.size();
    // A text with breaks is split from scratch, as split_text_lines splits it, and nothing of
    // it is taken over (each line looked at all of it).
    if (text.find_first_of(u"\r\n") != std::u16string_view::npos) {
        const auto lines = split_text_lines(text, false, true, width, averageWidth, measure);
        const auto ends = line_ends(text, lines);
        std::size_t at = 0;
        for (std::size_t i = 0; i < lines.size() && i < most; ++i) {
            out.push_back({at, lines[i].size(), ends[i], kAnything});
            at = ends[i];
        }
        return out;
    }
    if (n == 0) {
        out.push_back({0, 0, 0, kAnything}); // an empty line stays one empty line
        return out;
    }
    // The characters' widths guide the cuts, as split_text_lines does.
    WidthGuess guess;
    const bool reuse = before != nullptr && !before->empty() && old.find_first_of(u"\r\n") == std::u16string_view::npos;
    std::size_t prefix = 0, suffix = 0, i = 0, at = 0;
    if (reuse) {
        const std::size_t shorter = std::min(n, old.size());
        while (prefix < shorter && text[prefix] == old[prefix]) ++prefix;
        while (suffix < shorter - prefix && text[n - 1 - suffix] == old[old.size() - 1 - suffix]) ++suffix;
        t_work += prefix + suffix;
        // The lines whose cuts looked at nothing the change reaches, in a text that still goes
        // on past all they looked at, stand.
        while (i < before->size() && out.size() < most && (*before)[i].reach <= prefix && (*before)[i].reach < n) {
            out.push_back((*before)[i]);
            at = (*before)[i].next;
            ++i;
        }
    }
    const std::size_t tail = n - suffix; // the common end starts here in `text`
    while (at < n && out.size() < most) {
        if (reuse && at >= tail) {
            // A line that starts in the common end where an old line started is cut as that
            // one was (it looks at the same characters and the same length to the end), and
            // so are all after it: the old ones stand, moved by the change in length.
            const std::size_t from = at - tail + (old.size() - suffix);
            while (i < before->size() && (*before)[i].start < from) ++i;
            if (i < before->size() && (*before)[i].start == from) {
                for (; i < before->size() && out.size() < most; ++i) {
                    ParagraphLine line = (*before)[i];
                    line.start = line.start - from + at;
                    line.next = line.next - from + at;
                    if (line.reach != kAnything) line.reach = line.reach - from + at;
                    out.push_back(line);
                }
                return out;
            }
        }
        const std::u16string_view rest = text.substr(at);
        Looked looked;
        const Cut cut = next_cut(rest, width, averageWidth, measure, &guess, looked);
        t_work += cut.take;
        const std::size_t next = at + std::min(cut.consumed, rest.size());
        out.push_back({at, cut.take, next, looked.end ? kAnything : at + looked.far});
        at = next;
    }
    return out;
}

std::uint64_t text_lines_work() { return t_work; }

// ---- the cache of wrapped texts ----

namespace {

// At most this many texts and UTF-16 units (texts and lines together) are kept: a page's
// labels and fields, and one text of 16 Mi characters.
constexpr std::size_t kCachedTexts = 32;
constexpr std::size_t kCachedUnits = std::size_t{32} << 20;

struct CacheEntry {
    std::u16string fontKey;
    std::size_t hash; // of the text, which the wrapped lines hold
    int width;
    int averageWidth;
    bool singleLine;
    bool wordBreak;
    std::shared_ptr<const WrappedText> wrapped;
    std::size_t units; // the text's and the lines' units
};

// What a look-up compares: the caller's text and key, not copied.
struct CacheKey {
    std::u16string_view fontKey;
    std::u16string_view text;
    std::size_t hash;
    int width;
    int averageWidth;
    bool singleLine;
    bool wordBreak;
};

class WrapCache {
  public:
    std::shared_ptr<const WrappedText> find(const CacheKey &key) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->hash != key.hash || it->width != key.width || it->averageWidth != key.averageWidth ||
                it->singleLine != key.singleLine || it->wordBreak != key.wordBreak || it->fontKey != key.fontKey ||
                it->wrapped->text() != key.text)
                continue;
            entries_.splice(entries_.begin(), entries_, it); // most recent first
            return entries_.front().wrapped;
        }
        return nullptr;
    }
    void add(CacheEntry entry) {
        std::lock_guard<std::mutex> guard(lock_);
        // A text larger than the whole cache is not kept.
        if (entry.units > kCachedUnits)
            return;
        units_ += entry.units;
        entries_.push_front(std::move(entry));
        while (entries_.size() > kCachedTexts || units_ > kCachedUnits) {
            units_ -= entries_.back().units;
            entries_.pop_back();
        }
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.clear();
        units_ = 0;
    }

  private:
    std::mutex lock_;
    std::list<CacheEntry> entries_;
    std::size_t units_ = 0;
};

WrapCache &wrap_cache() {
    // Never destroyed: painting may run while the program ends.
    static WrapCache *cache = new WrapCache;
    return *cache;
}

} // namespace

// Where the wrapping of a text stands: the rest of the text from `at`, inside the piece
// (the run between breaks) that ends at `pieceEnd` when `inPiece`.
struct WrappedText::Progress {
    int width = 0, averageWidth = 1;
    std::size_t at = 0, pieceEnd = 0;
    bool inPiece = false;
    WidthGuess guess;
};

WrappedText::WrappedText(std::vector<std::u16string> lines) : lines_(std::move(lines)) { complete_ = true; }

WrappedText::WrappedText(std::u16string_view text, int width, int averageWidth)
    : text_([text] {
          std::u16string blanks;
          return std::u16string(separators_as_blanks(text, blanks));
      }()),
      progress_(std::make_unique<Progress>()) {
    progress_->width = width;
    progress_->averageWidth = averageWidth;
}

WrappedText::~WrappedText() = default;

// Makes lines (the way split_text_lines does) until there are `count` or the text ends;
// whether there are `count`.
bool WrappedText::wrap_to(std::size_t count, const MeasureRun &measure) const {
    Progress *p = progress_.get();
    const std::u16string_view text(text_);
    while (p && lines_.size() < count) {
        if (!p->inPiece) {
            if (p->at > text.size()) {
                progress_.reset();
                complete_.store(true, std::memory_order_release);
                break;
            }
            const std::size_t end = text.find_first_of(u"\r\n", p->at);
            p->pieceEnd = end == std::u16string_view::npos ? text.size() : end;
            t_work += p->pieceEnd - p->at + 1;
            p->inPiece = true;
            if (p->pieceEnd == p->at)
                lines_.emplace_back(); // an empty line stays one empty line
        }
        if (p->at < p->pieceEnd) {
            const std::u16string_view rest = text.substr(p->at, p->pieceEnd - p->at);
            const Cut cut = next_cut(rest, p->width, p->averageWidth, measure, &p->guess);
            lines_.emplace_back(rest.substr(0, cut.take));
            t_work += cut.take;
            p->at += std::min(cut.consumed, rest.size());
            if (p->at < p->pieceEnd) {
                cut_.resize(lines_.size(), false);
                cut_.back() = true;
            }
        }
        if (p->at >= p->pieceEnd) {
            // Past the break ("\r\n" is one), or past the end.
            p->inPiece = false;
            if (p->pieceEnd >= text.size())
                p->at = text.size() + 1;
            else
                p->at = p->pieceEnd + (text[p->pieceEnd] == u'\r' && p->pieceEnd + 1 < text.size() &&
                                               text[p->pieceEnd + 1] == u'\n'
                                           ? 2
                                           : 1);
        }
    }
    return lines_.size() >= count;
}

const std::vector<std::u16string> &WrappedText::all(const MeasureRun &measure) const {
    if (!complete_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(lock_);
        wrap_to(static_cast<std::size_t>(-1), measure);
    }
    return lines_; // complete: never changed again
}

std::size_t WrappedText::count_up_to(std::size_t limit, const MeasureRun &measure) const {
    std::lock_guard<std::mutex> guard(lock_);
    wrap_to(limit, measure);
    return lines_.size();
}

std::vector<std::u16string> WrappedText::lines(std::size_t first, std::size_t end, const MeasureRun &measure) const {
    std::lock_guard<std::mutex> guard(lock_);
    wrap_to(end, measure);
    end = std::min(end, lines_.size());
    if (first >= end)
        return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool WrappedText::ends_paragraph(std::size_t line) const {
    std::lock_guard<std::mutex> guard(lock_);
    return line >= cut_.size() || !cut_[line];
}

int WrappedText::widest(const MeasureRun &measure) const {
    int known = widest_.load(std::memory_order_relaxed);
    if (known >= 0)
        return known;
    int w = 0;
    for (const auto &line : all(measure))
        w = std::max(w, measure(line));
    widest_.store(w, std::memory_order_relaxed);
    return w;
}

std::shared_ptr<const WrappedText> wrap_text_cached(std::u16string_view text, bool singleLine, bool wordBreak,
                                                    int width, int averageWidth, const MeasureRun &measure,
                                                    std::u16string_view fontKey) {
    std::u16string blanks;
    text = separators_as_blanks(text, blanks);
    // Only a wrapped text measures; the others are as cheap as a look-up.
    if (singleLine || !wordBreak)
        return std::make_shared<const WrappedText>(
            split_text_lines(text, singleLine, wordBreak, width, averageWidth, measure));
    const CacheKey key{fontKey, text, std::hash<std::u16string_view>{}(text), width, averageWidth, singleLine,
                       wordBreak};
    if (auto kept = wrap_cache().find(key))
        return kept;
    // The lines are made as they are asked for; the cache counts them as many units as
    // the text (each line is a piece of it).
    auto wrapped = std::make_shared<const WrappedText>(text, width, averageWidth);
    const std::size_t units = 2 * text.size() + fontKey.size();
    // A text larger than the whole cache is not kept (its caller may keep it).
    if (units <= kCachedUnits)
        wrap_cache().add(CacheEntry{std::u16string(fontKey), key.hash, width, averageWidth, singleLine, wordBreak,
                                    wrapped, units});
    return wrapped;
}

std::shared_ptr<const std::vector<std::u16string>> split_text_lines_cached(std::u16string_view text, bool singleLine,
                                                                           bool wordBreak, int width,
                                                                           int averageWidth, const MeasureRun &measure,
                                                                           std::u16string_view fontKey) {
    auto wrapped = wrap_text_cached(text, singleLine, wordBreak, width, averageWidth, measure, fontKey);
    const std::vector<std::u16string> &lines = wrapped->all(measure);
    return {wrapped, &lines};
}

void clear_wrapped_texts() { wrap_cache().clear(); }

} // namespace tb::ui
