// The SMTP client's reply reader: any bytes, split into reads at any points (the first
// byte of each chunk gives its length), give only replies with a code from 200 to 559 and
// a text within its bound, and memory stays bounded however long the lines run.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "urlagent/mail/smtp.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using tb::urlagent::mail::ReplyReader;
    ReplyReader reader;
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(size - at - 1, data[at] % 64 + 1);
        reader.add(std::string_view(reinterpret_cast<const char *>(data + at + 1), n));
        at += n + 1;
        tb::urlagent::mail::Reply r;
        for (ReplyReader::Result x; (x = reader.next(&r)) != ReplyReader::Result::more;) {
            if (x == ReplyReader::Result::bad) return 0;
            require(r.code >= 200 && r.code <= 559);
            require(r.text.size() <= tb::urlagent::mail::kMaxReplyText);
            for (char c : r.text) require(static_cast<unsigned char>(c) >= 32 && c != 127);
        }
    }
    return 0;
}
