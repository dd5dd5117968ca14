// The binder's reader of "TamberlyAPI.ini" on file contents taken from the input, and
// its two look-ups (exact key, and key read as a pattern) on what the file holds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "stubs/binder.h"

namespace {

void quiet(StubErrorReporter *, const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::capi::stub;
    StubErrorReporter reporter{quiet, nullptr, nullptr, 1};
    std::string contents(reinterpret_cast<const char *>(data), size);
    std::FILE *file = fmemopen(contents.data(), contents.size() + 1, "r"); // +1: never empty
    if (!file) return 0;
    std::optional<StubIniFile> ini = StubReadIni(&reporter, file);
    std::fclose(file);
    if (!ini) return 0;

    // Every (section, key) and (section, value) pair of the first few sections and keys.
    std::vector<std::pair<std::u16string, std::u16string>> queries;
    for (size_t s = 0; s < ini->sections.size() && s < 8; ++s) {
        const StubIniSection &section = ini->sections[s];
        for (const auto *keys : {&section.literalKeys, &section.patternKeys})
            for (size_t k = 0; k < keys->size() && k < 16; ++k) {
                queries.emplace_back(section.name, (*keys)[k].name);
                queries.emplace_back(section.name, (*keys)[k].value);
            }
    }
    queries.emplace_back(u"API", u"6.5");
    for (const auto &[section, text] : queries) {
        std::optional<std::u16string> value;
        StubIniGetValue(&reporter, *ini, section, text, &value);
        StubIniMatch(&reporter, *ini, section, text, &value);
    }
    return 0;
}
