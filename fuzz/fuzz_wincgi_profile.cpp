// The Windows CGI profile reader: on any file text it ends within its limits, and what it
// holds is consistent: every key it lists is found in its section, and no key or value
// holds a line end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/profile.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::urlagent::cgi;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Profile p;
    if (Profile::parse(text, &p) != ProfileFault::None) {
        require(p.keys("CGI").empty());
        return 0;
    }
    for (const char *section : {"CGI", "cgi", "Accept", "System", "Extra Headers", "Vexo"}) {
        for (const std::string &key : p.keys(section)) {
            const std::string *value = p.find(section, key);
            require(value != nullptr);
            require(key.find('\n') == std::string::npos && value->find('\n') == std::string::npos);
            require(key.size() <= kMaxProfileLine && value->size() <= kMaxProfileLine);
        }
    }
    return 0;
}
