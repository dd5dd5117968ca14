// The texts the Java side reads from the installation: a JDK's "release" file and the
// version it names, "source.txt", and the VM name patterns of the configuration. The
// input's first byte chooses; the rest is the text (split at the first NUL where two
// texts are needed).
#include <cstdint>
#include <string>
#include <string_view>

#include "java/java_extensions.h"
#include "java/jvm_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::core::java;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t nul = text.find('\0');
    const std::string a(text.substr(0, nul));
    const std::string b(nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1));
    switch (data[0] % 3) {
    case 0: {
        std::optional<std::string> v = release_version_from_text(text);
        if (v) {
            // A version compares equal to itself and antisymmetrically with another.
            if (compare_java_versions(*v, *v) != 0) __builtin_trap();
            if (compare_java_versions(*v, b) != -compare_java_versions(b, *v)) __builtin_trap();
        }
        break;
    }
    case 1:
        for (const SourceLine &l : parse_source_txt(text))
            if (l.class_name.size() > kMaxSourceLine) __builtin_trap();
        break;
    default: {
        JvmCandidate c;
        c.name = b;
        c.library = "/nonexistent/libjvm.so";
        (void)match_candidate(c, {a});
        break;
    }
    }
    return 0;
}
