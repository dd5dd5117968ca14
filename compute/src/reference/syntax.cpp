// The text grammar of form references: the character classes, the parse of a text into
// segments, the reading of dereferenced values, the composition of a text from segments
// and the validation rule of each reference kind. Nothing here needs the running system,
// so the parse can be fuzzed and tested on its own.
#include <cstdint>
#include <limits>

#include "language/name_chars.h"
#include "reference/reference.h"

namespace tb::compute {

namespace {

// The classes of the characters below U+0100, one table look-up per character; no
// character from U+0100 on is in any class.
constexpr uint8_t kIdStart = 0x1;
constexpr uint8_t kBracketNameChar = 0x2;
constexpr uint8_t kIdChar = 0x4;

struct RefCharClasses {
    uint8_t bits[0x100] = {};
    constexpr RefCharClasses() {
        for (int c = 0; c < 0x100; ++c) {
            const auto ch = static_cast<char16_t>(c);
            const bool start = starts_name(ch);
            const bool bracketName = continues_name(ch) || ch == u':';
            bits[c] = static_cast<uint8_t>((start ? kIdStart : 0) | (bracketName ? kBracketNameChar : 0) |
                                           (bracketName || c == u' ' ? kIdChar : 0));
        }
    }
};
constexpr RefCharClasses kRefCharClasses;

inline bool in_class(char16_t c, uint8_t cls) { return c < 0x100 && (kRefCharClasses.bits[c] & cls) != 0; }

} // namespace

bool RefIdStart(char16_t c) { return in_class(c, kIdStart); }
bool RefBracketNameChar(char16_t c) { return in_class(c, kBracketNameChar); }
bool RefIdChar(char16_t c) { return in_class(c, kIdChar); }

namespace {

class Reader {
  public:
    Reader(std::u16string_view text, bool loose) : t_(text), loose_(loose) {}

    bool at_end() const { return p_ >= t_.size(); }
    char16_t peek(size_t ahead = 0) const { return p_ + ahead < t_.size() ? t_[p_ + ahead] : u'\0'; }
    bool has(size_t ahead) const { return p_ + ahead < t_.size(); }
    bool arrow() const { return peek() == u'-' && has(1) && peek(1) == u'>'; }

    // Counts the leading "." characters: -1 for an odd count or one beyond 16 bits.
    int32_t move_ups() {
        size_t n = 0;
        while (!at_end() && peek() == u'.') {
            ++n;
            ++p_;
        }
        if (n % 2 != 0 || n / 2 > std::numeric_limits<uint16_t>::max()) return -1;
        return static_cast<int32_t>(n / 2);
    }

    // Whether an identifier can begin at `ahead`.
    bool id_begins(size_t ahead) const {
        if (!has(ahead)) return false;
        char16_t c = peek(ahead);
        return loose_ ? c != u'.' : (in_class(c, kIdStart) || c == u'*');
    }

    // One identifier at the current position; false when the text there is not one.
    bool identifier(std::u16string &id) {
        size_t start = p_;
        if (loose_) {
            while (!at_end() && peek() != u'.') ++p_;
        } else if (peek() == u'*') {
            ++p_;
            // "*" is a whole identifier: nothing of an identifier may follow it.
            if (!at_end() && in_class(peek(), kIdChar)) return false;
        } else {
            while (!at_end() && in_class(peek(), kIdChar)) ++p_;
        }
        id.assign(t_.substr(start, p_ - start));
        return true;
    }

    // The identifier list: identifiers separated by single "."; a "." not followed by an
    // identifier is left unread.
    bool id_list(std::vector<std::u16string> &ids) {
        if (!id_begins(0)) return true;
        // Room for the identifiers of every valid walk (up to four) at once, not grown by
        // reallocations as they are read.
        ids.reserve(4);
        for (;;) {
            std::u16string &id = ids.emplace_back();
            if (!identifier(id)) return false;
            if (peek() == u'.' && id_begins(1)) {
                ++p_;
                continue;
            }
            return true;
        }
    }

    // Bracket parts: "[digits]" or "[name]". A number beyond 32 bits is refused.
    bool brackets(std::vector<BracketEntry> &list) {
        while (!at_end() && peek() == u'[') {
            ++p_;
            BracketEntry e;
            char16_t c = peek();
            if (has(0) && c >= u'0' && c <= u'9') {
                int64_t v = 0;
                while (!at_end() && peek() >= u'0' && peek() <= u'9') {
                    v = v * 10 + (peek() - u'0');
                    if (v > std::numeric_limits<int32_t>::max()) return false;
                    ++p_;
                }
                e.number = static_cast<int32_t>(v);
            } else if (has(0) && in_class(c, kIdStart)) {
                size_t start = p_;
                while (!at_end() && in_class(peek(), kBracketNameChar)) ++p_;
                e.isName = true;
                e.name.assign(t_.substr(start, p_ - start));
            } else {
                return false;
            }
            if (at_end() || peek() != u']') return false;
            ++p_;
            if (list.size() >= std::numeric_limits<uint16_t>::max()) return false;
            list.push_back(std::move(e));
        }
        return true;
    }

    void attribute(std::optional<std::u16string> &attr) {
        if (at_end() || peek() != u'@') return;
        ++p_;
        size_t start = p_;
        while (!at_end() && in_class(peek(), kIdChar)) ++p_;
        attr.emplace(t_.substr(start, p_ - start));
    }

    void skip_arrow() { p_ += 2; }

  private:
    std::u16string_view t_;
    bool loose_;
    size_t p_ = 0;
};

// Each segment is read in place at the end of `out`; a failure leaves what was read there,
// which the caller clears.
int32_t parse(std::u16string_view text, bool loose, std::vector<ReferenceSegment> &out) {
    Reader r(text, loose);
    ReferenceSegment &first = out.emplace_back();
    int32_t moves = r.move_ups();
    if (moves < 0) return -1;
    first.moveUps = static_cast<uint16_t>(moves);
    if (!r.id_list(first.ids) || !r.brackets(first.brackets)) return -1;
    r.attribute(first.attribute);
    if (first.moveUps > 0 && !first.ids.empty()) return -1;
    for (;;) {
        if (r.at_end()) return 0;
        if (!r.arrow()) return -1;
        // Only a further segment of exactly one identifier may be followed by another "->".
        if (out.size() > 1 && out.back().ids.size() != 1) return -1;
        r.skip_arrow();
        ReferenceSegment &next = out.emplace_back();
        if (!r.id_list(next.ids)) return -1;
        if (!next.ids.empty() && !r.brackets(next.brackets)) return -1;
        r.attribute(next.attribute);
    }
}

} // namespace

int32_t ParseReferenceText(std::u16string_view text, bool loose, std::vector<ReferenceSegment> &out) {
    out.clear();
    if (parse(text, loose, out) != 0) {
        out.clear();
        return -1;
    }
    return 0;
}

int32_t ParseDereferencedValue(std::u16string_view value, std::vector<std::u16string> &ids) {
    ids.clear();
    Reader r(value, false);
    if (!r.id_list(ids) || !r.at_end() || ids.empty() || ids.size() > 2) {
        ids.clear();
        return -1;
    }
    return 0;
}

std::u16string ComposeReferenceText(const std::vector<ReferenceSegment> &segments) {
    std::u16string text;
    for (size_t s = 0; s < segments.size(); ++s) {
        const ReferenceSegment &seg = segments[s];
        if (s > 0) text += u"->";
        for (uint16_t m = 0; m < seg.moveUps; ++m) text += u"..";
        for (size_t i = 0; i < seg.ids.size(); ++i) {
            if (i > 0) text += u'.';
            text += seg.ids[i];
        }
        for (const BracketEntry &b : seg.brackets) {
            text += u'[';
            if (b.isName) {
                text += b.name;
            } else {
                std::string digits = std::to_string(b.number);
                text.append(digits.begin(), digits.end());
            }
            text += u']';
        }
        if (seg.attribute) {
            text += u'@';
            text += *seg.attribute;
        }
    }
    return text;
}

int32_t CheckReferenceRule(uint32_t kind, uint32_t &flags, bool hasCode, uint32_t level,
                           const std::vector<ReferenceSegment> &segments) {
    if (segments.empty()) return 1;
    const ReferenceSegment &first = segments.front();
    const ReferenceSegment &last = segments.back();
    const int64_t n = static_cast<int64_t>(first.ids.size());
    const int64_t m = first.moveUps;
    const int64_t b = static_cast<int64_t>(first.brackets.size());
    const bool a = first.attribute.has_value();
    const size_t N = segments.size();
    const int64_t nLast = static_cast<int64_t>(last.ids.size());
    const int64_t bLast = static_cast<int64_t>(last.brackets.size());
    const int64_t L = static_cast<int64_t>(level) - 1;
    bool ok = false;
    switch (kind) {
    case kRefOption:
        ok = n <= 4 && (m == 0 || b > 0 || a) && (N == 1 || nLast == 1) && L >= 3 - n + (m > 0 ? 1 : 0);
        break;
    case kRefItem:
        if (m != 0 || bLast != 0) break;
        if (N > 1)
            ok = nLast == 0 && 3 - n >= 0 && L >= 3 - n;
        else
            ok = 2 - n >= 0 && L >= 2 - n;
        break;
    case kRefGroupSearch:
    case kRefDatagroupSearch: {
        if (N != 1 || m != 0 || b != 0) break;
        int64_t e = hasCode ? n - 1 : n;
        if (e != 1 && e != 2) break;
        if (L < 2) flags |= kRefFlagCreate;
        ok = (flags & kRefFlagCreate) ? L >= 2 - e : L >= 2;
        break;
    }
    case kRefItemTypeSearch:
        if (N != 1 || m != 0 || b != 0 || n != 1) break;
        if (L < 2) flags |= kRefFlagCreate;
        ok = (flags & kRefFlagCreate) ? L >= 1 : L >= 2;
        break;
    case kRefPage:
        ok = N == 1 && m == 0 && b == 0 && !hasCode && n <= 1 && L >= 1 - n;
        break;
    case kRefFormRooted:
        ok = m == 0 && n <= 3 && (b == 0 || n == 3) &&
             (N == 1 || (n == 3 && nLast <= 1 && (nLast != 0 || bLast == 0)));
        break;
    case kRefElement:
        ok = n <= 4 && (N == 1 || nLast == 1) && ((m > 0 || n == 0) ? L >= 4 : L >= 3 - n);
        break;
    default:
        return 2;
    }
    return ok ? 0 : 1;
}

} // namespace tb::compute
