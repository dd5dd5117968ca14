// A started core for the tests of the core's service singletons and interface classes:
// the generated C functions reach the core's implementations, and the core's own error
// records are captured (the C functions' records go to the error system as usual).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core_report.h"
#include "errors/errors.h"
#include "legacy_link_fixture.h"
#include "capiruntime/report.h"

namespace svctest {

struct Record {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::vector<Record> g_records;
inline void sink(const tb::core::ErrorRecordArgs &r) {
    g_records.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}

class ServiceTest : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        // The library's object-system services (singleton lookups, slot kinds) reach the core.
        ASSERT_TRUE(tb::legacy::install_routes());
        tb::capi::set_stub_unbound(0);
        g_records.clear();
        tb::core::set_error_sink(&sink);
    }
    void TearDown() override {
        tb::core::install_error_routes();
        tb::capi::set_stub_unbound(-1);
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }
    // A core record of that location and message (and, when given, extra text).
    static bool has_record(int32_t location, int32_t message, const char *extra = nullptr) {
        for (const Record &r : g_records)
            if (r.location == location && r.message == message && (!extra || r.extra == extra)) return true;
        return false;
    }
};

} // namespace svctest
