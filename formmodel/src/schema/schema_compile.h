// Compiling an XML schema: the check that a schema's declarations make a usable schema
// (types, references and structure as the XML Schema language requires), done by
// Xerces-C's grammar loader over the schema's bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tb::formmodel {

// The most bytes of schema files read for one compilation (the schema and what it
// includes or imports).
inline constexpr size_t kSchemaBytesMax = 64u << 20;

// Compiles the schema in `bytes`, known as `location` (a file path, or a reference for a
// schema with no file). Schemas it includes or imports are read only from files inside
// `folder` (none when the folder is empty); nothing is fetched from a network, no DTD is
// loaded and entity expansion is bounded. The texts of the errors found, joined by single
// spaces; none when the schema compiles.
std::optional<std::u16string> compile_schema(const std::string &bytes, const std::u16string &location,
                                             const std::filesystem::path &folder);

} // namespace tb::formmodel
