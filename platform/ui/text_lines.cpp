// Line splitting and wrapping shared by the screen and the printer.
#include "platform/ui/text_lines.h"

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>

namespace tb::ui {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

thread_local std::uint64_t t_work = 0;

// One wrapped line off the front of `rest`: the length of the line and how many characters
// of `rest` it consumes (the line, and a blank dropped at the cut). `rest` is not empty.
struct Cut {
    std::size_t take;
    std::size_t consumed;
};

Cut next_cut(std::u16string_view rest, int width, int averageWidth, const MeasureRun &measure) {
    const std::size_t length = rest.size();
    const int average = std::max(averageWidth, 1);
    std::size_t h = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(width, 0) / average), 1, length);
    std::size_t lastFit = 0;
    // Every step either shrinks the window between lastFit and h or stops, so the loop
    // ends within about log2(length) + length / (free width / average) steps; the bound
    // keeps it finite whatever the measure answers.
    for (std::size_t guard = 0; guard < 4 * length + 64; ++guard) {
        t_work += h;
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
    std::size_t cut = std::max<std::size_t>(lastFit, 1);
    std::size_t take = cut;
    std::size_t skip = 0;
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
    // One blank right after the cut is dropped (unless the cut already dropped one).
    if (cut == take && cut < length && is_blank(rest[cut]))
        skip = 1;
    return {take, cut + skip};
}

} // namespace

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
    if (singleLine) {
        const auto end = text.find_first_of(u"\r\n");
        return {std::u16string(text.substr(0, end))};
    }
    std::vector<std::u16string> pieces = split_at_breaks(text);
    if (!wordBreak)
        return pieces;
    std::vector<std::u16string> lines;
    for (const auto &piece : pieces) {
        if (piece.empty()) {
            lines.emplace_back();
            continue;
        }
        // The rest of the piece is a view that moves forward: nothing is moved or copied
        // but the lines themselves, so wrapping is linear in the text.
        std::u16string_view rest(piece);
        while (!rest.empty()) {
            const Cut cut = next_cut(rest, width, averageWidth, measure);
            lines.emplace_back(rest.substr(0, cut.take));
            t_work += cut.take;
            rest.remove_prefix(std::min(cut.consumed, rest.size()));
        }
    }
    return lines;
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
    std::u16string text;
    std::size_t hash;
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
                it->text != key.text)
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

int WrappedText::widest(const MeasureRun &measure) const {
    int known = widest_.load(std::memory_order_relaxed);
    if (known >= 0)
        return known;
    int w = 0;
    for (const auto &line : lines)
        w = std::max(w, measure(line));
    widest_.store(w, std::memory_order_relaxed);
    return w;
}

std::shared_ptr<const WrappedText> wrap_text_cached(std::u16string_view text, bool singleLine, bool wordBreak,
                                                    int width, int averageWidth, const MeasureRun &measure,
                                                    std::u16string_view fontKey) {
    // Only a wrapped text measures; the others are as cheap as a look-up.
    if (singleLine || !wordBreak)
        return std::make_shared<const WrappedText>(
            split_text_lines(text, singleLine, wordBreak, width, averageWidth, measure));
    const CacheKey key{fontKey, text, std::hash<std::u16string_view>{}(text), width, averageWidth, singleLine,
                       wordBreak};
    if (auto kept = wrap_cache().find(key))
        return kept;
    auto wrapped = std::make_shared<const WrappedText>(
        split_text_lines(text, singleLine, wordBreak, width, averageWidth, measure));
    std::size_t units = text.size() + fontKey.size();
    for (const auto &line : wrapped->lines)
        units += line.size();
    // A text larger than the whole cache is not copied for it.
    if (units <= kCachedUnits)
        wrap_cache().add(CacheEntry{std::u16string(fontKey), std::u16string(text), key.hash, width, averageWidth,
                                    singleLine, wordBreak, wrapped, units});
    return wrapped;
}

std::shared_ptr<const std::vector<std::u16string>> split_text_lines_cached(std::u16string_view text, bool singleLine,
                                                                           bool wordBreak, int width,
                                                                           int averageWidth, const MeasureRun &measure,
                                                                           std::u16string_view fontKey) {
    auto wrapped = wrap_text_cached(text, singleLine, wordBreak, width, averageWidth, measure, fontKey);
    return {wrapped, &wrapped->lines};
}

void clear_wrapped_texts() { wrap_cache().clear(); }

} // namespace tb::ui
