// The shared MIME database's magic and globs readers, as a user's data folders may give
// them any bytes. The first byte picks the reader (bit 0: globs, else magic; bit 1: the
// magic file's head is put before the rest, so that every input reaches the sections);
// the rest is one file, read as eight data folders holding it would be. Whatever is read,
// the kept rules stay within their bounds over all eight together, and matching a start
// (the input itself, all zero bytes, all 0xff bytes) or a name (each line of the input)
// gives a tag the reader was given or none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/urlrule/mime_data.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// A tag for every type: by its length, so that some types are kept and some are not.
int tag_of(std::string_view type) { return static_cast<int>(type.size() % 3) - 1; }

bool known_tag(int tag) { return tag >= -1 && tag <= 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (pick & 1) {
        tb::urlrule::MimeGlobs globs;
        for (int folder = 0; folder < 8; ++folder) globs.read(text, tag_of);
        require(globs.size() <= tb::urlrule::kGlobCount);
        std::string_view rest(text);
        for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
            const size_t end = rest.find('\n');
            const std::string_view name = rest.substr(0, std::min<size_t>(end, 255));
            require(known_tag(globs.match(name)));
            // A glob matches itself written out when it holds no wildcard.
            if (name.find_first_of("*?[\\") == std::string_view::npos) require(tb::urlrule::glob_matches(name, name));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return 0;
    }
    if (pick & 2) text.insert(0, std::string("MIME-Magic\0\n", 12));
    tb::urlrule::MimeMagic magic;
    for (int folder = 0; folder < 8; ++folder) magic.read(text, tag_of);
    require(magic.sections() <= tb::urlrule::kMagicSections);
    require(magic.work() <= tb::urlrule::kMagicWork);
    const std::string zeros(tb::urlrule::kSniffBytes, '\0'), ones(tb::urlrule::kSniffBytes, '\xff');
    for (std::string_view start : {std::string_view(text).substr(0, tb::urlrule::kSniffBytes), std::string_view(zeros),
                                   std::string_view(ones)})
        require(known_tag(magic.match(start)));
    return 0;
}
