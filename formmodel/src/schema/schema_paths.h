// The text and file-system rules of schema references: splitting a schema list, placing
// an "xsf:" path inside the schema folder, and listing the schema files of the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tb::formmodel {

// "xsf:" references name a file below the schema folder.
inline constexpr std::u16string_view kFileSchemePrefix = u"xsf:";
// The deepest folder level the listing descends to (a link cycle ends here).
inline constexpr int kSchemaFolderDepthMax = 16;

// Splits a schema list at spaces (only the space character: a tab stays inside a
// reference); runs of spaces separate like one, leading and trailing ones give nothing.
std::vector<std::u16string> split_schema_list(std::u16string_view list);

// The file of `relative` below `folder` (an absolute, resolved folder), resolved: links
// followed and "." and ".." taken out. False, and `resolved` the resolved path, when the
// result does not lie inside the folder, compared component by component (so a sibling
// "schemas-old" of "schemas" is outside, and a link out of the folder leads outside).
bool resolve_inside(const std::filesystem::path &folder, std::u16string_view relative,
                    std::filesystem::path *resolved);

// True when `path` is `folder` or below it, both resolved, comparing whole components.
bool path_inside(const std::filesystem::path &folder, const std::filesystem::path &path);

// The schema files below a resolved folder, relative to it with "/" between levels,
// sorted: names ending in ".xsd" in any case, without spaces, whose resolved place lies
// inside the folder. A missing folder gives none.
std::vector<std::u16string> list_schema_files(const std::filesystem::path &folder);

} // namespace tb::formmodel
