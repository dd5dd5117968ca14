// The XFDL version table: the 33 versions the system knows, newest first, each with the
// XFDL namespace of its major and minor version.
#pragma once

#include <cstdint>
#include <iterator>

#include "tamberly/xfdl_namespace.h"

namespace tb::formmodel {

struct VersionRow {
    uint32_t number;
    const char16_t *ns;
};

#define FM_XFDL_NS(v) u"" TB_NAMESPACE_BASE_URI "/XFDL/" v
inline constexpr VersionRow kXFDLVersions[] = {
    {0x06050300u, FM_XFDL_NS("6.5")}, {0x06040300u, FM_XFDL_NS("6.4")}, {0x06020300u, FM_XFDL_NS("6.2")},
    {0x06010300u, FM_XFDL_NS("6.1")}, {0x06000300u, FM_XFDL_NS("6.0")}, {0x05020300u, FM_XFDL_NS("5.2")},
    {0x05010300u, FM_XFDL_NS("5.1")}, {0x05000300u, FM_XFDL_NS("5.0")}, {0x04060300u, FM_XFDL_NS("4.6")},
    {0x04050300u, FM_XFDL_NS("4.5")}, {0x04043300u, FM_XFDL_NS("4.4")}, {0x04042300u, FM_XFDL_NS("4.4")},
    {0x04041300u, FM_XFDL_NS("4.4")}, {0x04040300u, FM_XFDL_NS("4.4")}, {0x04030300u, FM_XFDL_NS("4.3")},
    {0x04020300u, FM_XFDL_NS("4.2")}, {0x04010300u, FM_XFDL_NS("4.1")}, {0x04004300u, FM_XFDL_NS("4.0")},
    {0x04003300u, FM_XFDL_NS("4.0")}, {0x04002300u, FM_XFDL_NS("4.0")}, {0x04001300u, FM_XFDL_NS("4.0")},
    {0x04000300u, FM_XFDL_NS("4.0")}, {0x03030300u, FM_XFDL_NS("3.3")}, {0x03020300u, FM_XFDL_NS("3.2")},
    {0x03000300u, FM_XFDL_NS("3.0")}, {0x02040300u, FM_XFDL_NS("2.4")}, {0x02030300u, FM_XFDL_NS("2.3")},
    {0x02020300u, FM_XFDL_NS("2.2")}, {0x02010300u, FM_XFDL_NS("2.1")}, {0x02000300u, FM_XFDL_NS("2.0")},
    {0x01030300u, FM_XFDL_NS("1.3")}, {0x01020300u, FM_XFDL_NS("1.2")}, {0x01000300u, FM_XFDL_NS("1.0")},
};
#undef FM_XFDL_NS
static_assert(std::size(kXFDLVersions) == 33, "the version table has 33 rows");

// The row of a version number, or null for a version the system does not know.
inline const VersionRow *find_xfdl_version(uint32_t number) {
    for (const VersionRow &row : kXFDLVersions)
        if (row.number == number) return &row;
    return nullptr;
}

} // namespace tb::formmodel
