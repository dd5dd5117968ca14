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

#define FM_XFDL_ROW(number, text) {number, u"" TB_NAMESPACE_BASE_URI "/XFDL/" text},
inline constexpr VersionRow kXFDLVersions[] = {TB_XFDL_VERSION_ROWS(FM_XFDL_ROW)};
#undef FM_XFDL_ROW
static_assert(std::size(kXFDLVersions) == 33, "the version table has 33 rows");

// The row of a version number, or null for a version the system does not know.
inline const VersionRow *find_xfdl_version(uint32_t number) {
    for (const VersionRow &row : kXFDLVersions)
        if (row.number == number) return &row;
    return nullptr;
}

} // namespace tb::formmodel
