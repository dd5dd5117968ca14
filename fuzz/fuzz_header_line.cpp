// The header line of content-encoded form data, as the stream translators' vote and
// set-up read it: any bytes, seen whole or cut at the scan size, give a line that lies
// inside the data, stays within the line limit, ends at a line end or the data's end,
// and reads the same however much of the data follows it; the MIME parser then takes
// the line as the vote does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mime.h"
#include "translator/header_line.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::formmodel;
    const HeaderScan whole = scan_header_line(data, size, true);
    if (size == 0) {
        require(whole.kind == HeaderKind::kNone);
        return 0;
    }
    // A reader hands over at most the scan size and says whether more follows.
    const size_t seen = size < kHeaderScanBytes ? size : kHeaderScanBytes;
    const HeaderScan cut = scan_header_line(data, seen, seen == size);
    require(cut.kind == whole.kind);
    if (whole.kind != HeaderKind::kLine) return 0;
    require(cut.begin == whole.begin && cut.end == whole.end);
    require(whole.begin <= kHeaderPaddingMax && whole.begin < whole.end && whole.end <= size);
    require(whole.end - whole.begin <= kHeaderLineMax);
    require(data[whole.end - 1] == '\n' || whole.end == size);
    for (size_t i = whole.begin; i + 1 < whole.end; ++i) require(data[i] != '\n');
    for (size_t i = 0; i < whole.begin; ++i) require(data[i] != '\n');
    const std::u16string text = header_text(data, whole);
    require(text.size() <= whole.end - whole.begin);
    // The vote's reading of the line: a content-encoding parameter of a valid MIME type.
    std::string narrow(reinterpret_cast<const char *>(data) + whole.begin, whole.end - whole.begin);
    narrow = narrow.substr(0, narrow.find('\0'));
    tb::core::MimeParts parts;
    if (tb::core::mime_split(narrow.c_str(), true, &parts) == 0)
        for (const auto &p : parts.params) require(!p.first.empty());
    return 0;
}
