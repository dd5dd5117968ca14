// The HTTP layer's reading of answer headers and Content-Type values.
//
// Input: header lines separated by "\n" (at most 64 KiB in all). Whatever they say, a
// media type read is lower case, valid, and has no parameters; a realm holds no control
// character and at most 256 bytes; the answer's suffix is one of the fixed inert ones.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "urlagent/www/www.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    using namespace tb::urlagent::www;
    HeaderState h;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        read_header_line(line, h);
        const std::string type = media_type_of(line);
        if (!type.empty()) {
            require(valid_media_type(type));
            require(type.find(';') == std::string::npos);
            for (char c : type) require(!(c >= 'A' && c <= 'Z'));
        }
        start = end + 1;
    }
    if (!h.contentType.empty()) require(valid_media_type(h.contentType));
    require(h.realm.size() <= 256);
    for (char c : h.realm) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    const std::string suffix = answer_suffix(h.contentType);
    require(suffix == "bin" || opened_type(h.contentType));
    require(redact(text).size() <= text.size() + 3);
    return 0;
}
