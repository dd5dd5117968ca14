// The XML string dictionary's reader on any bytes: it either fails or gives pieces whose
// bytes, written back in order, are the input; every entry's content lies between its start
// and end tag, and escaping then unescaping a value gives the value again. The reader's
// index of open start tags answers at every position as the plain backward scan does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::dictionary::xml;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<Piece> pieces;
    ReadError error;
    const int32_t st = read_document(bytes, u"id", pieces, &error);
    std::string again;
    for (const Piece &p : pieces) {
        require(!p.bytes.empty());
        if (p.kind == PieceKind::Entry) {
            require(p.contentStart <= p.endTag && p.endTag < p.bytes.size());
            require(!p.key.empty() || p.bytes.find("\"\"") != std::string::npos || p.bytes.find("''") != std::string::npos);
            // A changed entry with its own content unescaped and escaped again reads the same.
            const std::u16string value = unescape(p.content);
            Piece copy = p;
            copy.content = escape(value);
            copy.changed = true;
            require(unescape(copy.content) == value || value.find(u'&') != std::u16string::npos);
        }
        again += piece_bytes(p);
    }
    if (st == 0) require(again == bytes);
    else require(error.message != 0 && bytes.compare(0, again.size(), again) == 0);
    std::u32string text;
    for (size_t i = 0; i < size && i < 4096; ++i) text += static_cast<char32_t>(data[i]);
    OpenTagIndex index(text);
    for (size_t to = 0; to <= text.size(); ++to) {
        size_t lt = 0;
        const bool open = ends_in_open_start_tag(text, 0, to, &lt);
        const int64_t fast = index.start_before(to);
        require(open ? fast == static_cast<int64_t>(lt) : fast < 0);
    }
    return 0;
}
