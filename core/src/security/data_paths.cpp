// The data-path tables that factories describe through GetDataPathInfo. Until the tables
// of the security objects are filled in, every kind has no paths.
#include "security/security.h"

namespace tb::core {

bool data_path_table(uint32_t, uint32_t, std::vector<std::u16string> *names, std::vector<std::u16string> *texts) {
    names->clear();
    texts->clear();
    return true;
}

} // namespace tb::core
