// Writes the trace lines its argument names, then exits 0 when errno came back unchanged
// from every trace call, 3 when it did not.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hosting/trace/hosttrace.h"

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "plain";
    errno = EDOM;
    if (kind == "plain") {
        HostDebugStringf("line %d of %s", 7, "probe");
    } else if (kind == "percent") {
        HostDebugStringf("100%% sure");
    } else if (kind == "long") {
        const std::string big(40000, 'x');
        HostDebugStringf("%s", big.c_str());
    } else if (kind == "longraw") {
        // 40,000 bytes with no conversion: written as it is, cut.
        const std::string big(40000, 'y');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        HostDebugStringf(big.c_str());
#pragma GCC diagnostic pop
    } else if (kind == "longutf8") {
        // Two-byte sequences whose cut would fall inside one.
        std::string big;
        while (big.size() < 40001) big += "\xC3\xA9";
        HostDebugStringf("%s", big.c_str());
    } else {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    return errno == EDOM ? 0 : 3;
}
