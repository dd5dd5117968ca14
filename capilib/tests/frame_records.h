// The error reports that generated wrappers hand to the frame's services, as the
// location tests record them: one Record per report, extra text copied.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace frametest {

struct Record {
    int32_t kind, cause, location, message;
    std::string extra;
    bool operator==(const Record &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const Record &r) {
    return os << "{" << r.kind << ", " << r.cause << ", " << r.location << ", " << r.message
              << ", \"" << r.extra << "\"}";
}

inline std::vector<Record> g_records;

// The reporting service's body: keeps the report.
inline void record_report(int32_t kind, int32_t cause, int32_t location, int32_t message, const char *extra) {
    g_records.push_back({kind, cause, location, message, extra ? extra : ""});
}

} // namespace frametest
