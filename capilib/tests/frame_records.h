// The error reports that generated wrappers hand to the frame's services, as the
// location tests record them: one Record per report, extra text copied.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace frametest {

// A refusal (message 107) keeps its text apart from `extra`: the tables of records compare
// kinds, causes, locations and messages, and the tests of the refusals' texts read
// `refusal` (test_frame.cpp's null-argument table, the system tests' caller errors).
struct Record {
    int32_t kind, cause, location, message;
    std::string extra;
    std::string refusal = {};
    bool operator==(const Record &o) const {
        return kind == o.kind && cause == o.cause && location == o.location && message == o.message &&
               extra == o.extra;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Record &r) {
    return os << "{" << r.kind << ", " << r.cause << ", " << r.location << ", " << r.message
              << ", \"" << r.extra << "\"}";
}

inline std::vector<Record> g_records;

// The reporting service's body: keeps the report.
inline void record_report(int32_t kind, int32_t cause, int32_t location, int32_t message, const char *extra) {
    if (message == 107) {
        g_records.push_back({kind, cause, location, message, "", extra ? extra : ""});
        return;
    }
    g_records.push_back({kind, cause, location, message, extra ? extra : ""});
}

} // namespace frametest
