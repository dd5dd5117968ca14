// The header line of content-encoded form data: a MIME type with a "content-encoding"
// parameter on the first line, ahead of the encoded bytes. One scanner finds it, so the
// translators' vote and their set-up always agree on where the line is and where the
// encoded bytes begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::formmodel {

// The longest header line, its line end included (a MIME type with a few parameters fits
// many times over; a longer first line is no header line).
inline constexpr size_t kHeaderLineMax = 256;
// The most white space (other than line feeds) skipped ahead of the line's text. White
// space pads some generated forms; more than this is no header.
inline constexpr size_t kHeaderPaddingMax = 4096;
// Bytes enough to find any header line: the padding and the line.
inline constexpr size_t kHeaderScanBytes = kHeaderPaddingMax + kHeaderLineMax;

enum class HeaderKind {
    kLine,    // a line was found: [begin, end) is its text with its line end
    kTooLong, // the first line (or its padding) is longer than allowed: no header
    kNone     // no bytes
};

struct HeaderScan {
    HeaderKind kind = HeaderKind::kNone;
    size_t begin = 0; // first byte of the line's text, after the padding
    size_t end = 0;   // just after the line end; the encoded bytes start here
};

// Scans the first `size` bytes of the data. `atEnd` says the data has no more bytes
// (else `size` is kHeaderScanBytes or more, or the line is judged on what was given);
// data of white space alone has no line.
// Leading blanks, tabs, carriage returns, vertical tabs and form feeds are padding; a
// line feed ends the line (so data starting with an empty line gives an empty line).
HeaderScan scan_header_line(const unsigned char *data, size_t size, bool atEnd);

// The line's text as a wide string (UTF-8 decoded; bad sequences become U+FFFD).
std::u16string header_text(const unsigned char *data, const HeaderScan &scan);

} // namespace tb::formmodel
