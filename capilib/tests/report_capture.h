// Captures the error records that the library's own functions register, for the tests:
// a fixture routes every report to `g_records` as if the system were started.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capiruntime/report.h"

namespace tbtest {

struct Record {
    int32_t kind, cause, location, message;
    std::string extra;
    bool hasExtra;
};

inline std::vector<Record> g_records;

inline void capture(void *, const char *, const char *, int32_t, int32_t kind, int32_t cause,
                    int32_t location, int32_t message, const char *extra) {
    g_records.push_back({kind, cause, location, message, extra ? extra : "", extra != nullptr});
}

class ReportCapture : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        tb::capi::set_registrar(capture);
        tb::capi::set_stub_unbound(0);
    }
    void TearDown() override {
        tb::capi::set_stub_unbound(-1);
        tb::capi::set_registrar(nullptr);
    }
};

} // namespace tbtest
