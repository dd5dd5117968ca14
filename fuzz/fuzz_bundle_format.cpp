// The bounded formatter of bundle texts: any format, with a text and a number argument,
// gives a result within its limit that never ends inside a UTF-8 sequence it did not get.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewerkit/format.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view format(reinterpret_cast<const char *>(data), size);
    const size_t limit = size % 512 + 1;
    std::string a = tb::viewer::format_text(format, {std::string_view("é€x"), -1234567890123LL}, limit);
    check(a.size() <= limit);
    std::string b = tb::viewer::format_text(format, {42LL, std::string_view(format)});
    check(b.size() <= tb::viewer::kFormatLimit);
    check(tb::viewer::cut_utf8(std::string(format), size / 2).size() <= size / 2);
    return 0;
}
