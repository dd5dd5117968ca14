// The offline archive's names: on any name after "archive_send/", an accepted name is
// exactly the name the archive gives for its counter, so it holds no "/" and cannot
// leave the folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "url/archive_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::urlagent;
    if (size > 4096) return 0;
    const std::string name(reinterpret_cast<const char *>(data), size);
    for (const char *ext : {"xfdl", "xfd"}) {
        const int n = archive_name_counter(name, ext);
        if (n < 0) continue;
        if (n > kArchiveMaxCounter || archive_file_name(n, ext) != name) std::abort();
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
