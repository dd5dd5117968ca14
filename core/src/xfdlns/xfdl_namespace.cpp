// The XFDL namespaces and their version numbers.
#include "xfdlns/xfdl_namespace.h"

#include <string>
#include <string_view>

#include "tamberly/xfdl_namespace.h"
#include "vqx/vqs_object_core.h"

namespace tb::core {
namespace {

// "<base>/XFDL/" as UTF-16 (the base URI is ASCII).
const std::u16string &prefix() {
    static const std::u16string p = [] {
        std::string narrow = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/";
        return std::u16string(narrow.begin(), narrow.end());
    }();
    return p;
}

bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The version number of "<prefix><d>.<d>", 0 for anything else.
int32_t version_of(const char16_t *uri) {
    if (!uri) return 0;
    std::u16string_view s(uri);
    const std::u16string &p = prefix();
    if (s.size() != p.size() + 3 || s.substr(0, p.size()) != p) return 0;
    char16_t major = s[p.size()], point = s[p.size() + 1], minor = s[p.size() + 2];
    if (!digit(major) || point != u'.' || !digit(minor)) return 0;
    return static_cast<int32_t>((static_cast<uint32_t>(major - u'0') << 24) |
                                (static_cast<uint32_t>(minor - u'0') << 16) | 0x0300u);
}

} // namespace

int32_t XFDLUtils_IsXFDLNamespace(const char16_t *uri) { return version_of(uri) != 0 ? 0 : -1; }

int32_t XFDLUtils_GetVersionNumber(const char16_t *uri) { return version_of(uri); }

char16_t *XFDLUtils_GetNamespaceURI(int32_t version) {
    auto v = static_cast<uint32_t>(version);
    uint32_t major = v >> 24, minor = (v >> 16) & 0xFFu;
    if (v == 0 || major > 9 || minor > 9) return nullptr;
    std::u16string uri = prefix();
    uri += static_cast<char16_t>(u'0' + major);
    uri += u'.';
    uri += static_cast<char16_t>(u'0' + minor);
    return dup_wide(uri);
}

} // namespace tb::core
