// The one scanner of the header line of content-encoded form data.
#include "translator/header_line.h"

#include "platform/utf.h"

namespace tb::formmodel {
namespace {

bool is_padding(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

HeaderScan scan_header_line(const unsigned char *data, size_t size, bool atEnd) {
    HeaderScan out;
    if (!data || size == 0) return out;
    size_t i = 0;
    while (i < size && is_padding(data[i])) ++i;
    if (i == size && atEnd) return out; // white space alone: no line
    if (i > kHeaderPaddingMax || i == size) {
        out.kind = HeaderKind::kTooLong;
        return out;
    }
    out.begin = i;
    const size_t limit = size - i < kHeaderLineMax ? size : i + kHeaderLineMax;
    for (size_t j = i; j < limit; ++j) {
        if (data[j] == '\n') {
            out.kind = HeaderKind::kLine;
            out.end = j + 1;
            return out;
        }
    }
    // No line end: the data's last line when it ends within the limit, else too long.
    if (atEnd && size - i < kHeaderLineMax) {
        out.kind = HeaderKind::kLine;
        out.end = size;
        return out;
    }
    out.kind = HeaderKind::kTooLong;
    return out;
}

std::u16string header_text(const unsigned char *data, const HeaderScan &scan) {
    if (scan.kind != HeaderKind::kLine) return {};
    return platform::utf8_to_utf16(
        std::string_view(reinterpret_cast<const char *>(data) + scan.begin, scan.end - scan.begin));
}

} // namespace tb::formmodel
