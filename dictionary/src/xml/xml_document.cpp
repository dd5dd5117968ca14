#include "xml/xml_document.h"

namespace tb::dictionary::xml {
namespace {

// The decoded document: one code point per character with the byte offset where it
// starts (offsets has one more entry: the end).
struct Decoded {
    std::u32string chars;
    std::vector<size_t> offsets;
};

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
size_t utf8_sequence(std::string_view b, size_t at, char32_t *cp) {
    const auto u = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    const unsigned char c = u(at);
    size_t len = 0;
    char32_t v = 0, min = 0;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + len > b.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((u(at + i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (u(at + i) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

Decoded decode(std::string_view bytes) {
    Decoded d;
    d.chars.reserve(bytes.size());
    d.offsets.reserve(bytes.size() + 1);
    for (size_t at = 0; at < bytes.size();) {
        char32_t cp = 0;
        size_t len = utf8_sequence(bytes, at, &cp);
        if (len == 0) {
            cp = static_cast<unsigned char>(bytes[at]); // its Latin-1 character
            len = 1;
        }
        d.chars.push_back(cp);
        d.offsets.push_back(at);
        at += len;
    }
    d.offsets.push_back(bytes.size());
    return d;
}

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

bool name_start(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}
bool name_char(char32_t c) {
    return name_start(c) || (c >= U'0' && c <= U'9') || c == U'.' || c == U'-' || c == 0xB7;
}

std::u16string to_utf16(std::u32string_view s) {
    std::u16string out;
    for (char32_t c : s) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace

bool ends_in_open_start_tag(std::u32string_view s, size_t from, size_t to, size_t *lt) {
    char32_t quote = 0;
    size_t i = to;
    bool found = false;
    while (i > from) {
        --i;
        char32_t c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == U'"' || c == U'\'') {
            quote = c;
        } else if (c == U'<') {
            found = true;
            break;
        }
    }
    if (!found) return false;
    size_t p = i + 1;
    if (p >= to || !name_start(s[p])) return false;
    while (p < to && name_char(s[p])) ++p;
    if (p >= to || !blank(s[p])) return false;
    while (p < to && blank(s[p])) ++p;
    while (p < to) {
        if (!name_start(s[p])) return false;
        while (p < to && name_char(s[p])) ++p;
        while (p < to && blank(s[p])) ++p;
        if (p >= to || s[p] != U'=') return false;
        ++p;
        while (p < to && blank(s[p])) ++p;
        if (p >= to || (s[p] != U'"' && s[p] != U'\'')) return false;
        char32_t q = s[p++];
        while (p < to && s[p] != q) ++p;
        if (p >= to) return false;
        ++p;
        while (p < to && blank(s[p])) ++p;
    }
    *lt = i;
    return true;
}

// Read backwards, an open start tag is: blanks, then attributes (a quoted value, blanks,
// "=", blanks, a name) each with any blanks before it, then at least one blank, the
// element name and "<". Each step is determined by the character it meets, so one
// position has one answer, kept once found. The answer agrees with the backward scan
// above: over a valid tag the scan skips exactly the quoted values and meets no other "<".
int64_t OpenTagIndex::start_before(size_t to) {
    constexpr int32_t kUnknown = -2, kNone = -1;
    const std::u32string_view s = text_;
    if (memo_[0].empty()) {
        memo_[0].assign(s.size() + 1, kUnknown);
        memo_[1].assign(s.size() + 1, kUnknown);
    }
    std::vector<std::pair<size_t, int>> visited;
    int64_t result = kNone;
    size_t x = to;
    for (;;) {
        size_t z = x;
        while (z > 0 && blank(s[z - 1])) --z;
        const int blanks = z < x ? 1 : 0;
        if (memo_[blanks][z] != kUnknown) {
            result = memo_[blanks][z];
            break;
        }
        visited.emplace_back(z, blanks);
        if (z == 0) break;
        const char32_t c = s[z - 1];
        if (c == U'"' || c == U'\'') {
            // A quoted value: its opening quote, then "=" and the attribute's name.
            size_t w = z - 1;
            while (w > 0 && s[w - 1] != c) --w;
            if (w == 0) break;
            size_t y = w - 1;
            while (y > 0 && blank(s[y - 1])) --y;
            if (y == 0 || s[y - 1] != U'=') break;
            size_t v = y - 1;
            while (v > 0 && blank(s[v - 1])) --v;
            size_t u = v;
            while (u > 0 && name_char(s[u - 1])) --u;
            if (u == v || !name_start(s[u])) break;
            x = u;
            continue;
        }
        if (name_char(c) && blanks) {
            // The element name and its "<".
            size_t u = z;
            while (u > 0 && name_char(s[u - 1])) --u;
            if (u > 0 && name_start(s[u]) && s[u - 1] == U'<') result = static_cast<int64_t>(u - 1);
        }
        break;
    }
    const int32_t stored = result < 0 ? kNone : static_cast<int32_t>(result);
    for (const auto &[pos, b] : visited) memo_[b][pos] = stored;
    return result;
}

namespace {

// The position of `marker` in s at or after `from`, or npos.
size_t find_marker(const std::u32string &s, std::u32string_view marker, size_t from) {
    return s.find(marker, from);
}

class Reader {
  public:
    Reader(std::string_view bytes, std::u32string key, std::vector<Piece> &pieces)
        : bytes_(bytes), doc_(decode(bytes)), key_(std::move(key)), pieces_(pieces), tags_(doc_.chars) {}

    int32_t run(ReadError *error) {
        const std::u32string &s = doc_.chars;
        const size_t n = s.size();
        if (n == 0) return fail(error, kMsgNoIdentifiedElements);
        while (pos_ < n) {
            const char32_t c = s[pos_];
            if (c == U'<') {
                if (pos_ + 1 >= n) return fail(error, kMsgGetCharacterFailed);
                const char32_t c2 = s[pos_ + 1];
                if (c2 == U'?') {
                    if (int32_t st = marked_piece(PieceKind::Instruction, 2, U"?>", error); st != 0) return st;
                    continue;
                }
                if (c2 == U'!') {
                    if (pos_ + 3 >= n) return fail(error, kMsgGetCharacterFailed);
                    if (s[pos_ + 2] == U'-' && s[pos_ + 3] == U'-') {
                        if (int32_t st = marked_piece(PieceKind::Comment, 4, U"-->", error); st != 0) return st;
                        continue;
                    }
                    if (s.compare(pos_, 9, U"<![CDATA[") == 0) {
                        size_t end = find_marker(s, U"]]>", pos_ + 9);
                        if (end == std::u32string::npos) return fail(error, kMsgGetCharacterFailed);
                        pos_ = end + 3; // everything read stays in the pending text
                        continue;
                    }
                }
            } else if (!key_.empty() && c == key_[0]) {
                // The name, then "=" or a blank, inside an open start tag. A document that
                // ends within this look-ahead simply holds no entry here.
                const size_t after = pos_ + key_.size();
                size_t lt = 0;
                const int64_t tag = after < n && s.compare(pos_, key_.size(), key_) == 0 &&
                                            (s[after] == U'=' || blank(s[after]))
                                        ? tags_.start_before(pos_)
                                        : -1;
                if (tag >= 0 && static_cast<size_t>(tag) >= pending_) {
                    lt = static_cast<size_t>(tag);
                    if (int32_t st = entry(lt, after + 1, error); st != 0) return st;
                    continue;
                }
            }
            ++pos_;
        }
        flush(pos_);
        return 0;
    }

  private:
    int32_t fail(ReadError *error, int32_t message, std::u16string extra = {}) {
        if (error) {
            error->message = message;
            error->extra = std::move(extra);
        }
        return -1;
    }

    std::string bytes_of(size_t from, size_t to) const {
        return std::string(bytes_.substr(doc_.offsets[from], doc_.offsets[to] - doc_.offsets[from]));
    }

    // The pending text [pending_, to) as a text piece, when not empty.
    void flush(size_t to) {
        if (to > pending_) {
            Piece p;
            p.kind = PieceKind::Text;
            p.bytes = bytes_of(pending_, to);
            pieces_.push_back(std::move(p));
        }
        pending_ = to;
    }

    // A comment or instruction from pos_ to the end of `marker`, searched after the
    // `taken` characters that opened it.
    int32_t marked_piece(PieceKind kind, size_t taken, std::u32string_view marker, ReadError *error) {
        flush(pos_);
        size_t end = find_marker(doc_.chars, marker, pos_ + taken);
        if (end == std::u32string::npos) return fail(error, kMsgGetCharacterFailed);
        end += marker.size();
        Piece p;
        p.kind = kind;
        p.bytes = bytes_of(pos_, end);
        pieces_.push_back(std::move(p));
        pos_ = pending_ = end;
        return 0;
    }

    // The element whose start tag opens at `lt`; `taken` is where the look-ahead ended.
    int32_t entry(size_t lt, size_t taken, ReadError *error) {
        const std::u32string &s = doc_.chars;
        size_t nameEnd = lt + 1;
        while (nameEnd < s.size() && name_char(s[nameEnd])) ++nameEnd;
        std::u32string endTag = U"</" + s.substr(lt + 1, nameEnd - lt - 1) + U">";
        flush(lt);
        size_t close = find_marker(s, endTag, taken);
        if (close == std::u32string::npos) return fail(error, kMsgGetCharacterFailed);
        const size_t end = close + endTag.size();
        Piece p;
        p.kind = PieceKind::Text;
        p.bytes = bytes_of(lt, end);
        pos_ = pending_ = end;

        // The key attribute: the name outside quotes after a blank, before "=" or a blank.
        std::u32string_view text(s.data() + lt, end - lt);
        size_t value = std::u32string::npos, valueEnd = 0;
        char32_t quote = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == U'"' || c == U'\'') {
                quote = c;
                continue;
            }
            if (i > 0 && blank(text[i - 1]) && text.compare(i, key_.size(), key_) == 0 &&
                i + key_.size() < text.size() && (text[i + key_.size()] == U'=' || blank(text[i + key_.size()]))) {
                size_t j = i + key_.size();
                while (j < text.size() && blank(text[j])) ++j;
                if (j >= text.size() || text[j] != U'=') break;
                ++j;
                while (j < text.size() && blank(text[j])) ++j;
                if (j >= text.size() || (text[j] != U'"' && text[j] != U'\'')) break;
                size_t stop = text.find(text[j], j + 1);
                if (stop == std::u32string::npos) break;
                value = j + 1;
                valueEnd = stop;
                break;
            }
        }
        if (value == std::u32string::npos) {
            // A key attribute that cannot be parsed (no blank before it): the element is text.
            pieces_.push_back(std::move(p));
            return 0;
        }
        std::u16string key = to_utf16(text.substr(value, valueEnd - value));
        if (Piece *earlier = find_entry(pieces_, key))
            return fail(error, kMsgDuplicateIdentifier, unescape(earlier->content));

        // The content: after the first ">" outside quotes, up to the last "<".
        size_t gt = std::u32string::npos;
        quote = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == U'"' || c == U'\'') {
                quote = c;
            } else if (c == U'>') {
                gt = i;
                break;
            }
        }
        const size_t lastLt = text.rfind(U'<');
        if (gt == std::u32string::npos || gt + 1 > lastLt) {
            pieces_.push_back(std::move(p));
            return 0;
        }
        std::u32string_view content = text.substr(gt + 1, lastLt - gt - 1);
        if (content.find(U'<') != std::u32string::npos) {
            // Child elements or markup: no entry.
            pieces_.push_back(std::move(p));
            return 0;
        }
        p.kind = PieceKind::Entry;
        p.key = std::move(key);
        for (size_t i = 0; i < content.size(); ++i) {
            if (content[i] == U'\r') {
                p.content += U'\n';
                if (i + 1 < content.size() && content[i + 1] == U'\n') ++i;
            } else {
                p.content += content[i];
            }
        }
        p.contentStart = doc_.offsets[lt + gt + 1] - doc_.offsets[lt];
        p.endTag = doc_.offsets[lt + lastLt] - doc_.offsets[lt];
        pieces_.push_back(std::move(p));
        return 0;
    }

    std::string_view bytes_;
    Decoded doc_;
    std::u32string key_;
    std::vector<Piece> &pieces_;
    OpenTagIndex tags_;
    size_t pos_ = 0;
    size_t pending_ = 0;
};

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// The length of the character reference at s[at] ("&#...;") and its code point, or 0.
template <class S> size_t char_reference(const S &s, size_t at, char32_t *cp) {
    if (at + 2 >= s.size() || s[at] != '&' || s[at + 1] != '#') return 0;
    size_t i = at + 2;
    const bool hex = s[i] == 'x';
    if (hex) ++i;
    const size_t digits = i;
    uint32_t v = 0;
    for (; i < s.size() && s[i] != ';'; ++i) {
        int d = hex ? hex_value(static_cast<char32_t>(s[i])) : (s[i] >= '0' && s[i] <= '9' ? int(s[i] - '0') : -1);
        if (d < 0) return 0;
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (v > 0x10FFFF) return 0;
    }
    if (i >= s.size() || i == digits) return 0;
    *cp = v;
    return i + 1 - at;
}

} // namespace

int32_t read_document(std::string_view bytes, std::u16string_view keyName, std::vector<Piece> &pieces,
                      ReadError *error) {
    std::u32string key(keyName.begin(), keyName.end());
    Reader reader(bytes, key, pieces);
    return reader.run(error);
}

Piece *find_entry(std::vector<Piece> &pieces, std::u16string_view key) {
    for (Piece &p : pieces)
        if (p.kind == PieceKind::Entry && p.key == key) return &p;
    return nullptr;
}

std::u16string unescape(const std::u32string &content) {
    std::u32string out;
    for (size_t i = 0; i < content.size();) {
        if (content[i] == U'&') {
            if (content.compare(i, 5, U"&amp;") == 0) {
                out += U'&';
                i += 5;
                continue;
            }
            if (content.compare(i, 4, U"&lt;") == 0) {
                out += U'<';
                i += 4;
                continue;
            }
            char32_t cp = 0;
            if (size_t len = char_reference(content, i, &cp); len && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                out += cp;
                i += len;
                continue;
            }
        }
        out += content[i++];
    }
    return to_utf16(out);
}

std::u32string escape(std::u16string_view value) {
    std::u32string chars;
    for (size_t i = 0; i < value.size(); ++i) {
        char32_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (value[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        chars += c;
    }
    std::u32string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        char32_t cp = 0;
        if (c == U'<') {
            out += U"&lt;";
        } else if (c == U'&') {
            out += char_reference(chars, i, &cp) ? U"&" : U"&amp;";
        } else if (c == U'\r' || c > 0xFF) {
            std::u32string digits;
            for (char32_t v = c; v; v >>= 4) digits.insert(digits.begin(), static_cast<char32_t>(kHex[v & 0xF]));
            while (digits.size() < 4) digits.insert(digits.begin(), U'0');
            out += U"&#x" + digits + U";";
        } else {
            out += c;
        }
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string piece_bytes(const Piece &piece) {
    if (piece.kind != PieceKind::Entry || !piece.changed) return piece.bytes;
    return piece.bytes.substr(0, piece.contentStart) + to_utf8(piece.content) + piece.bytes.substr(piece.endTag);
}

} // namespace tb::dictionary::xml
