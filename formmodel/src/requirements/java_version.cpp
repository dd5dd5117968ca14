// Version numbers of Java virtual machines compared by their numeric components.
#include "requirements/java_version.h"

#include <cstddef>
#include <limits>

namespace tb::formmodel::requirements {
namespace {

// Turns free text such as an engine name into numeric components and compares them position by
// position. java_version looks for digit runs, read_run consumes one run and reports where it
// stopped, and java_version_within holds the result against optional bounds.
bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool separator(char16_t c) { return c == u'.' || c == u'_'; }

// Reads the run that starts at `p` (a digit); `end` receives where it stopped.
std::vector<uint64_t> read_run(const char16_t *p, const char16_t **end, bool *separated) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> parts;
    *separated = false;
    for (;;) {
        uint64_t value = 0;
        for (; digit(*p); ++p) {
            uint64_t d = static_cast<uint64_t>(*p - u'0');
            // The test divides rather than multiplies, so it cannot overflow itself; once value is
            // kMax it stays there whatever digits follow.
            value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
        }
        parts.push_back(value);
        // A separator counts only with a digit behind it: "17." ends as {17} and is not marked as
        // separated.
        if (separator(*p) && digit(p[1])) {
            *separated = true;
            ++p;
            continue;
        }
        break;
    }
    *end = p;
    return parts;
}

} // namespace

std::vector<uint64_t> java_version(const char16_t *text) {
    std::vector<uint64_t> first;
    for (const char16_t *p = text; p && *p;) {
        if (!digit(*p)) {
            ++p;
            continue;
        }
        bool separated = false;
        std::vector<uint64_t> run = read_run(p, &p, &separated);
        // A plain run is only a fallback: "jdk11 1.8" first stores {11}, then {1, 8} replaces it
        // and ends as {8}.
        if (first.empty()) first = run;
        if (separated) {
            first = std::move(run);
            break;
        }
    }
    if (first.empty()) return {0};
    if (first.size() > 1 && first[0] == 1) first.erase(first.begin());
    return first;
}

int compare_java_versions(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b) {
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool java_version_within(const char16_t *engine, const char16_t *minimum, const char16_t *maximum) {
    std::vector<uint64_t> v = java_version(engine);
    if (minimum && compare_java_versions(v, java_version(minimum)) < 0) return false;
    // A maximum of "1.8" reads as {8}, so 8.0.292 lies above it.
    if (maximum && compare_java_versions(v, java_version(maximum)) > 0) return false;
    return true;
}

} // namespace tb::formmodel::requirements
