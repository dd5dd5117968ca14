// The display-site frames as the agent reads them from a site, and the text rules applied
// to what it offers one.
//
// Input: any bytes (at most 256 KiB), fed in pieces whose sizes come from the input. Every
// frame handed out re-encodes to bytes that read back as the same frame; strings hold no
// NUL; removing a content type's parameter never crashes on any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "site/frames.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 262144) return 0;
    using namespace tb::urlagent::site;
    Decoder d;
    size_t at = 0;
    while (at < size) {
        const size_t piece = 1 + (data[at] % 97);
        const size_t n = piece < size - at ? piece : size - at;
        d.feed(data + at, n);
        at += n;
        Frame f;
        while (d.next(&f)) {
            for (const std::string &s : f.strings) require(s.find('\0') == std::string::npos);
            const std::vector<uint8_t> again = encode(f);
            std::optional<Frame> back = parse_payload(again.data() + 4, again.size() - 4);
            require(back.has_value());
            require(back->type == f.type && back->strings == f.strings && back->flag == f.flag &&
                    back->result == f.result && back->code == f.code);
        }
        if (d.bad()) break;
    }
    const std::string_view text(reinterpret_cast<const char *>(data), size < 4096 ? size : 4096);
    const std::string type = without_content_encoding(text);
    (void)type;
    return 0;
}
