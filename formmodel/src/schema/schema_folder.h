// The schema folder of the system.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tb::formmodel {

// The schema folder, resolved: the configured "schemaFolder" (of the current
// configuration), else "schemas" beside the program. Read at every call, so a changed
// setting takes effect at once. A failure is reported at `location` and returned.
int32_t schema_folder(int32_t location, std::filesystem::path *folder);

} // namespace tb::formmodel
