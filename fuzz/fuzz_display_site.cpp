// The display site as it reads its callers: any payload either is refused or is a call
// whose fields encode back to the same bytes; the URL of a call resolves against a base
// without growing past a bounded multiple of both together, and a file URL's decoded path
// never holds a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "site/display_site.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::viewer::site;
    if (size > kMaxFrame) return 0;
    const auto call = parse_call(data, size);
    if (call) {
        std::vector<uint8_t> again{static_cast<uint8_t>(call->type)};
        for (const std::string &s : call->strings) {
            require(s.find('\0') == std::string::npos);
            put32(again, static_cast<uint32_t>(s.size()));
            again.insert(again.end(), s.begin(), s.end());
        }
        require(again == std::vector<uint8_t>(data, data + size));
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t cut = text.find('\n');
    const std::string base = text.substr(0, cut), reference = cut == std::string::npos ? "" : text.substr(cut + 1);
    const std::string joined = resolve_url(base, reference);
    // Percent-encoding at most triples a byte; a host's punycode, its IPv4 number forms
    // and the serializer's own "//", "/" and "." add a bounded amount.
    require(joined.size() <= 4 * (base.size() + reference.size()) + 64);
    if (const auto path = file_url_path(joined)) require(path->find('\0') == std::string::npos);
    (void)DisplaySite::opener_argv(joined);
    return 0;
}
