// The URL agent's decoding of URL-encoded text.
//
// Input: the text. The result is never longer than the text; a text without "%" and "+"
// comes back unchanged; decoding the encoding of the result gives the result again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/url_decode.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string encode(const std::string &s) {
    static const char *kHex = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += '%';
        r += kHex[c >> 4];
        r += kHex[c & 15];
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string decoded = tb::urlagent::decode_url_text(text);
    require(decoded.size() <= text.size());
    if (text.find_first_of("%+") == std::string::npos) require(decoded == text);
    require(tb::urlagent::decode_url_text(encode(decoded)) == decoded);
    return 0;
}
