// The claim of a method URI: the version of an XFDL method URI read up to its end, or
// the W3C identifier.
#include "c14n/election.h"

#include <cstdint>
#include <string>

#include "c14n/xfdl6_writer.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::xdom::c14n {
namespace {

constexpr std::u16string_view kW3CIdentifier = kW3CC14N;

const std::u16string &xfdl_prefix(bool vnd) {
    static const std::u16string x = [] {
        const std::string s = TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/x-xfdl";
        return std::u16string(s.begin(), s.end());
    }();
    static const std::u16string v = [] {
        const std::string s = TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl";
        return std::u16string(s.begin(), s.end());
    }();
    return vnd ? v : x;
}

// Digits as a number, held at a ceiling far above any version so that a long run of
// digits cannot wrap around.
bool number(std::u16string_view digits, uint32_t *out) {
    if (digits.empty()) return false;
    uint32_t v = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return false;
        v = v > 100000 ? v : v * 10 + static_cast<uint32_t>(c - u'0');
    }
    *out = v;
    return true;
}

} // namespace

Claim claim_of(std::u16string_view uri) {
    size_t after = 0;
    if (uri.starts_with(xfdl_prefix(false))) after = xfdl_prefix(false).size();
    else if (uri.starts_with(xfdl_prefix(true))) after = xfdl_prefix(true).size();
    else return uri.starts_with(kW3CIdentifier) ? Claim::k62 : Claim::kNone;

    // One separator character (any but the start of the options), then the version.
    if (after >= uri.size() || uri[after] == u'?') return Claim::kNone;
    const size_t start = after + 1;
    size_t end = uri.find_first_of(u"?/&", start);
    if (end == std::u16string_view::npos) end = uri.size();
    const std::u16string_view text = uri.substr(start, end - start);
    if (text.empty()) return Claim::kNone;
    const size_t dot = text.find(u'.');
    uint32_t major = 0, minor = 0;
    if (dot == std::u16string_view::npos || !number(text.substr(0, dot), &major) ||
        !number(text.substr(dot + 1), &minor))
        return Claim::kNotAVersion;
    if (major < 6) return Claim::k44;
    if (major == 6 && minor == 0) return Claim::k60;
    if (major == 6 && minor == 1) return Claim::k61;
    return Claim::k62;
}

} // namespace tb::xdom::c14n
