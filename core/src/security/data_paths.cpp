// The data-path tables that factories describe through GetDataPathInfo: the tables of the
// path evaluator (security/paths.h), as lists of names and descriptions.
#include "security/paths.h"
#include "security/security.h"
#include "tamberly/cp_string.h"

namespace tb::core {

bool data_path_table(uint32_t kind, uint32_t mode, std::vector<std::u16string> *names,
                     std::vector<std::u16string> *texts) {
    names->clear();
    texts->clear();
    TBWChar **paths = nullptr, **descriptions = nullptr;
    int32_t pathCount = 0, descriptionCount = 0;
    if (security::data_path_info(static_cast<int32_t>(kind & 0xFFFFu), mode, &paths, &pathCount, &descriptions,
                                 &descriptionCount) != 0)
        return false;
    bool ok = true;
    try {
        for (int32_t i = 0; i < pathCount; ++i) names->emplace_back(paths[i]);
        for (int32_t i = 0; i < descriptionCount; ++i) texts->emplace_back(descriptions[i]);
    } catch (...) {
        ok = false;
    }
    if (paths) cp_freelistW(&paths, pathCount);
    if (descriptions) cp_freelistW(&descriptions, descriptionCount);
    return ok;
}

} // namespace tb::core
