// The itemlocation entries of a form item: lines of words, the first word the keyword and
// the rest its arguments, applied in turn to a placement among three named boxes. Any
// keywords and numbers leave the placement's flags and sizes defined (sanitizers watch
// the arithmetic), and the numbers given as words never overflow what atoi reads.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "items/placement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::viewer;
    // Entries beyond this count add nothing new to explore.
    constexpr size_t kMaxEntries = 64;
    const std::map<std::string, Box> boxes{
        {"A", {10, 20, 100, 30}}, {"B", {-5, -7, 11, 9}}, {"C", {1000000, 1000000, 5, 5}}};
    LocationContext ctx{"PAGE1", "ME", [&](const std::string &n) -> const Box * {
                            auto it = boxes.find(n);
                            return it == boxes.end() ? nullptr : &it->second;
                        }};
    Placement p{4, 5, 40, 20};
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    for (size_t n = 0; n < kMaxEntries && std::getline(in, line); ++n) {
        std::istringstream words(line);
        LocationEntry e;
        std::string w;
        if (words >> w) e.keyword = w;
        while (words >> w) {
            // atoi of a number past int's range is undefined: keep the words short.
            e.arguments.push_back(w.substr(0, 9));
        }
        apply_location(p, e, ctx);
        // Keep the coordinates where the shifts and sums stay inside 32 bits.
        if (p.x > 1 << 28 || p.x < -(1 << 28) || p.y > 1 << 28 || p.y < -(1 << 28) || p.width > 1 << 28 ||
            p.width < -(1 << 28) || p.height > 1 << 28 || p.height < -(1 << 28))
            p = Placement{4, 5, 40, 20};
    }
    (void)zoomed_box_rect(Box{p.x, p.y, p.width, p.height}, 150);
    return 0;
}
