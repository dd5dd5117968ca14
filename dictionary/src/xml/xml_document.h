// The XML or HTML document of the XML string dictionary, kept as pieces in document order:
// text (everything that is no entry), comments, processing instructions and entries
// (elements with an "id" attribute that hold character data only). Every piece keeps its
// source bytes, so a piece that was not changed is written back byte for byte.
//
// The document is read as UTF-8; a byte that does not start a valid UTF-8 sequence counts
// as its Latin-1 character. Keys and values cross the interface as UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::dictionary::xml {

enum class PieceKind : int32_t { Text = 1, Comment = 2, Instruction = 3, Entry = 4 };

struct Piece {
    PieceKind kind = PieceKind::Text;
    std::string bytes;       // the source bytes (for an entry: its whole element)
    std::u16string key;      // entry: the value of the key attribute
    std::u32string content;  // entry: the element's text in its escaped form
    size_t contentStart = 0; // entry: byte offset just after the start tag's ">"
    size_t endTag = 0;       // entry: byte offset of the end tag's "<"
    bool changed = false;    // entry: content set since the read
};

// Messages of the reader and writer.
inline constexpr int32_t kMsgNoIdentifiedElements = 2291;
inline constexpr int32_t kMsgCannotCreateKey = 2292;
inline constexpr int32_t kMsgEmptyDictionary = 2293;
inline constexpr int32_t kMsgNodeWriteFailed = 2294;
inline constexpr int32_t kMsgWriteNodeFailed = 2295;
inline constexpr int32_t kMsgFlushFailed = 2296;
inline constexpr int32_t kMsgGetCharacterFailed = 2297;
inline constexpr int32_t kMsgDuplicateIdentifier = 2298;
inline constexpr int32_t kMsgReadOnly = 2299;

struct ReadError {
    int32_t message = 0;
    std::u16string extra;
};

// Reads `bytes` and appends its pieces to `pieces` (an entry's key must not be the key of
// an entry there already). 0, or -1 with `*error` filled; the pieces completed before a
// failure stay appended.
int32_t read_document(std::string_view bytes, std::u16string_view keyName, std::vector<Piece> &pieces,
                      ReadError *error);

// The first entry with the key, or null.
Piece *find_entry(std::vector<Piece> &pieces, std::u16string_view key);

// The unescaped content: "&amp;", "&lt;" and character references ("&#" decimal ";",
// "&#x" hexadecimal ";") become their characters; everything else stays as it is.
std::u16string unescape(const std::u32string &content);

// The escaped form of a value: "<" as "&lt;", "&" as "&amp;" unless it starts a character
// reference, a carriage return and every character above U+00FF as "&#x" with at least four
// upper-case hexadecimal digits and ";". Surrogate pairs are one character; a lone
// surrogate becomes U+FFFD.
std::u32string escape(std::u16string_view value);

// The bytes a piece is written as.
std::string piece_bytes(const Piece &piece);

// UTF-8 of code points (those that cannot be encoded become U+FFFD).
std::string to_utf8(std::u32string_view text);

// Whether text[from, to) ends inside an open start tag: scanning backwards from `to` and
// over quoted stretches, a "<" is found, and from it the text is an element name, a blank
// and complete attributes up to `to`. *lt receives the "<". Takes time in proportion to
// what it scans; the reader uses OpenTagIndex, which answers the same.
bool ends_in_open_start_tag(std::u32string_view text, size_t from, size_t to, size_t *lt);

// The same question answered from the end backwards by the start tag's grammar, with each
// position's answer kept: asking at every position of a document costs time in proportion
// to the document, where scanning back each time could cost its square.
class OpenTagIndex {
  public:
    explicit OpenTagIndex(std::u32string_view text) : text_(text) {}
    // The "<" of the open start tag that text[.., to) ends in, or -1.
    int64_t start_before(size_t to);

  private:
    std::u32string_view text_;
    std::vector<int32_t> memo_[2]; // by position after trailing blanks; [1]: blanks followed
};

} // namespace tb::dictionary::xml
