// The shared MIME database's magic and globs, read within bounds.
#include "platform/urlrule/mime_data.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>

namespace tb::urlrule {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Reads a decimal number at `at` (digits only, at most nine of them); false for none.
bool read_number(std::string_view text, size_t &at, size_t &out) {
    const size_t from = at;
    out = 0;
    while (at < text.size() && is_digit(static_cast<unsigned char>(text[at])) && at - from < 9)
        out = out * 10 + static_cast<size_t>(text[at++] - '0');
    return at > from && !(at < text.size() && is_digit(static_cast<unsigned char>(text[at])));
}

// Whether one magic line's value, under its mask, begins at one of its offsets of a start.
bool line_holds(size_t offset, size_t range, const std::string &value, const std::string &mask,
                std::string_view bytes) {
    const size_t size = value.size();
    if (size == 0 || offset >= bytes.size()) return false;
    const size_t last = std::min(offset + range - 1, bytes.size() - 1);
    for (size_t at = offset; at <= last && at + size <= bytes.size(); ++at) {
        size_t i = 0;
        while (i < size && ((static_cast<unsigned char>(bytes[at + i]) ^ static_cast<unsigned char>(value[i])) &
                            (mask.empty() ? 0xFFu : static_cast<unsigned char>(mask[i]))) == 0)
            ++i;
        if (i == size) return true;
    }
    return false;
}

// The glob token at `at`: whether it takes the byte `c`; `next` is the position after it.
bool token_takes(std::string_view g, size_t at, unsigned char c, size_t &next) {
    const unsigned char lc = lower(c);
    if (g[at] == '\\' && at + 1 < g.size()) {
        next = at + 2;
        return lower(static_cast<unsigned char>(g[at + 1])) == lc;
    }
    if (g[at] == '?') {
        next = at + 1;
        return true;
    }
    if (g[at] == '[') {
        size_t i = at + 1;
        const bool negated = i < g.size() && (g[i] == '!' || g[i] == '^');
        if (negated) ++i;
        const size_t first = i;
        // A "]" first in the set is one of its bytes; a set without its "]" is a "[".
        size_t close = g.find(']', first < g.size() && g[first] == ']' ? first + 1 : first);
        if (close != std::string_view::npos) {
            bool in = false;
            for (size_t k = first; k < close; ++k) {
                const unsigned char lo = lower(static_cast<unsigned char>(g[k]));
                if (k + 2 < close && g[k + 1] == '-') {
                    const unsigned char hi = lower(static_cast<unsigned char>(g[k + 2]));
                    in = in || (lc >= lo && lc <= hi);
                    k += 2;
                } else {
                    in = in || lc == lo;
                }
            }
            next = close + 1;
            return in != negated;
        }
    }
    next = at + 1;
    return lower(static_cast<unsigned char>(g[at])) == lc;
}

// How many bytes a name needs at least to match a glob: one for each token but "*".
size_t least_name(std::string_view g) {
    size_t n = 0;
    for (size_t at = 0; at < g.size();) {
        if (g[at] == '*') {
            ++at;
            continue;
        }
        size_t next = at;
        token_takes(g, at, 0, next);
        at = next;
        ++n;
    }
    return n;
}

} // namespace

bool glob_matches(std::string_view g, std::string_view name) {
    // Every token but "*" takes one byte; after a "*" that failed, the walk goes on from the
    // "*" with one byte more taken by it, so a match costs at most the name's length for
    // each byte of the glob.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < g.size() && g[p] == '*') {
            while (p < g.size() && g[p] == '*') ++p;
            starP = p;
            starN = n;
            continue;
        }
        size_t next = p;
        if (p < g.size() && token_takes(g, p, static_cast<unsigned char>(name[n]), next)) {
            p = next;
            ++n;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < g.size() && g[p] == '*') ++p;
    return p == g.size();
}

void MimeMagic::read(std::string_view t, const MimeTypeTag &tag) {
    const std::string_view head("MIME-Magic\0\n", 12);
    if (full_ || t.substr(0, head.size()) != head) return;
    size_t at = head.size();
    bool inSection = false, kept = false;
    size_t sectionWork = 0;
    // A kept section counts against the bound on work once it is whole; one that would
    // pass the bound is taken back, and nothing more is kept.
    auto close_section = [&]() {
        if (!kept) return;
        kept = false;
        if (work_ + sectionWork > kMagicWork) {
            sections_.pop_back();
            full_ = true;
            return;
        }
        work_ += sectionWork;
    };
    while (at < t.size() && !full_) {
        if (t[at] == '[') {
            close_section();
            if (full_) return;
            if (sections_.size() >= kMagicSections || ++read_ > kMagicSectionsRead) {
                full_ = true;
                return;
            }
            const size_t close = t.find("]\n", at);
            if (close == std::string_view::npos) return;
            const std::string_view header = t.substr(at + 1, close - at - 1);
            at = close + 2;
            const size_t colon = header.find(':');
            const int which = colon == std::string_view::npos ? -1 : tag(header.substr(colon + 1));
            if (which >= 0) sections_.push_back(Section{which, {}});
            inSection = true;
            kept = which >= 0;
            sectionWork = 0;
            continue;
        }
        if (!inSection) break;
        Line line;
        size_t number = 0;
        if (is_digit(static_cast<unsigned char>(t[at]))) {
            // Deeper nesting than the bound breaks the format (the walk of a section keeps
            // one result per level).
            if (!read_number(t, at, number) || number > kMagicDepth) break;
            line.indent = static_cast<unsigned>(number);
        }
        if (at >= t.size() || t[at] != '>') break;
        ++at;
        if (!read_number(t, at, line.offset) || at >= t.size() || t[at] != '=') break;
        ++at;
        if (at + 2 > t.size()) break;
        const size_t size = static_cast<unsigned char>(t[at]) * 256u + static_cast<unsigned char>(t[at + 1]);
        at += 2;
        if (at + size > t.size()) break;
        line.value = std::string(t.substr(at, size));
        at += size;
        if (at < t.size() && t[at] == '&') {
            if (at + 1 + size > t.size()) break;
            line.mask = std::string(t.substr(at + 1, size));
            at += 1 + size;
        }
        size_t word = 1;
        if (at < t.size() && t[at] == '~' && !read_number(t, ++at, word)) break;
        if (at < t.size() && t[at] == '+' && !read_number(t, ++at, line.range)) break;
        bool known = at < t.size() && t[at] == '\n';
        if (!known) {
            at = t.find('\n', at);
            if (at == std::string_view::npos) break;
        }
        ++at;
        // A host-order value is stored in big-endian order: turned to this machine's.
        if (word > 1 && word <= 8) {
            if (size % word != 0) known = false;
            else if (std::endian::native == std::endian::little)
                for (std::string *bytes : {&line.value, &line.mask})
                    for (size_t w = 0; w + word <= bytes->size(); w += word)
                        std::reverse(bytes->begin() + static_cast<ptrdiff_t>(w),
                                     bytes->begin() + static_cast<ptrdiff_t>(w + word));
        }
        if (!known || !kept || line.range == 0) continue;
        // Only the offsets within the bytes read count; a value that cannot fit there
        // never holds (it is kept empty, so that the lines below it stay its conditions).
        const size_t room = line.offset < kSniffBytes ? kSniffBytes - line.offset : 0;
        line.range = std::min(line.range, room);
        if (line.value.size() > room || line.range == 0) {
            line.value.clear();
            line.mask.clear();
            line.range = 1;
        }
        sectionWork += 1 + line.range * line.value.size();
        sections_.back().lines.push_back(std::move(line));
    }
    close_section();
}

int MimeMagic::match(std::string_view bytes) const {
    // The lines are walked from the last, each level's result kept until the line above
    // it takes it.
    bool held[kMagicDepth + 2] = {};
    for (const Section &section : sections_) {
        std::fill(std::begin(held), std::end(held), false);
        unsigned deepest = 0;
        const std::vector<Line> &lines = section.lines;
        for (size_t i = lines.size(); i-- > 0;) {
            const unsigned d = lines[i].indent;
            const bool hasConditions = i + 1 < lines.size() && lines[i + 1].indent > d;
            bool below = false;
            for (unsigned k = d + 1; k <= deepest; ++k) {
                below = below || held[k];
                held[k] = false;
            }
            if (line_holds(lines[i].offset, lines[i].range, lines[i].value, lines[i].mask, bytes) &&
                (!hasConditions || below)) {
                held[d] = true;
                deepest = std::max(deepest, d);
            }
        }
        if (held[0]) return section.tag;
    }
    return -1;
}

void MimeGlobs::read(std::string_view text, const MimeTypeTag &tag) {
    while (!text.empty() && !full_) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (++read_ > kGlobLinesRead) {
            full_ = true;
            return;
        }
        // globs2: weight:type:glob[:flags]; globs: type:glob.
        std::string_view type, glob;
        const size_t c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        if (is_digit(static_cast<unsigned char>(line.front()))) {
            const size_t c2 = line.find(':', c1 + 1);
            if (c2 == std::string_view::npos) continue;
            type = line.substr(c1 + 1, c2 - c1 - 1);
            glob = line.substr(c2 + 1);
            // The flags follow the glob's last ":" ("cs": letter case counts, which a
            // match that ignores it covers).
            if (const size_t c3 = glob.rfind(':'); c3 != std::string_view::npos &&
                glob.find_first_not_of("abcdefghijklmnopqrstuvwxyz,", c3 + 1) == std::string_view::npos)
                glob = glob.substr(0, c3);
        } else {
            type = line.substr(0, c1);
            glob = line.substr(c1 + 1);
        }
        if (type.empty() || glob.empty()) continue;
        const int which = tag(type);
        if (which < 0) continue;
        std::string pattern;
        bool afterStar = false;
        for (size_t i = 0; i < glob.size(); ++i) {
            if (glob[i] == '*') {
                if (!afterStar) pattern += '*';
                afterStar = true;
                continue;
            }
            afterStar = false;
            pattern += glob[i];
            if (glob[i] == '\\' && i + 1 < glob.size()) pattern += glob[++i]; // an escaped "*" stays one byte
        }
        if (least_name(pattern) > 255) continue; // no name is so long
        if (globs_.size() >= kGlobCount || bytes_ + pattern.size() > kGlobBytes) {
            full_ = true;
            return;
        }
        bytes_ += pattern.size();
        globs_.push_back(Glob{which, std::move(pattern)});
    }
}

int MimeGlobs::match(std::string_view name) const {
    for (const Glob &g : globs_)
        if (glob_matches(g.pattern, name)) return g.tag;
    return -1;
}

} // namespace tb::urlrule
