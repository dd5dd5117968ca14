// The suffix configuration lines: each input line is added to a caller's suffix list, and
// every entry kept is looked up again by its suffix.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input in(data, size);
    tb::core::ZUMIMESuffix *list = nullptr;
    int16_t count = 0;
    for (int lines = 0; lines < 64 && !in.done(); ++lines) {
        std::string line = in.until('\n');
        line = line.substr(0, line.find('\0'));
        tb::core::ZUMIMEAddSuffix(line.c_str(), &list, &count);
    }
    for (int16_t i = 0; i < count; ++i)
        if (tb::core::ZUMIMEFindSuffixPos(list[i].suffix, list, count) < 0) std::abort();
    tb::core::ZUMIMEDestroySuffixList(&list, &count);
    return 0;
}
