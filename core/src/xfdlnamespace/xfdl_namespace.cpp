// The XFDL namespaces and their version numbers.
#include "xfdlnamespace/xfdl_namespace.h"

#include <iterator>
#include <string_view>

#include "objects/object_system.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::core {
namespace {

struct Row {
    uint32_t version;
    std::u16string_view uri;
};

#define TB_XFDL_ROW(number, text) {number, u"" TB_NAMESPACE_BASE_URI "/XFDL/" text},
constexpr Row kRows[] = {TB_XFDL_VERSION_ROWS(TB_XFDL_ROW)};
#undef TB_XFDL_ROW
static_assert(std::size(kRows) == 33, "the XFDL version table has 33 rows");

constexpr std::u16string_view kPrefix = u"" TB_NAMESPACE_BASE_URI "/XFDL/";

bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

// The prefix, then a digit, a full stop, a digit and the end. Compared unit by unit from the
// start, so that a text that differs early (most namespaces asked about) is not measured
// first; the prefix holds no null, so a shorter text stops at its end.
int32_t XFDLUtils_IsXFDLNamespace(const char16_t *uri) {
    if (!uri) return -1;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (uri[i] != kPrefix[i]) return -1;
    const char16_t *v = uri + kPrefix.size();
    return digit(v[0]) && v[1] == u'.' && digit(v[2]) && v[3] == 0 ? 0 : -1;
}

// Every row shares the prefix: it is compared once (unit by unit from the start, as
// above), then only the rest of each row; the form's own namespace is asked about at
// every change of the form, on every ancestor of the changed node.
int32_t XFDLUtils_GetVersionNumber(const char16_t *uri) {
    if (!uri) return 0;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (uri[i] != kPrefix[i]) return 0;
    const std::u16string_view rest(uri + kPrefix.size());
    for (const Row &r : kRows)
        if (r.uri.substr(kPrefix.size()) == rest) return static_cast<int32_t>(r.version);
    return 0;
}

char16_t *XFDLUtils_GetNamespaceURI(int32_t version) {
    for (const Row &r : kRows)
        if (r.version == static_cast<uint32_t>(version)) return dup_wide(r.uri);
    return nullptr;
}

} // namespace tb::core
