// Shared fixture of the registry, typed-value and event tests: a fresh object system
// with the registry's classes per test, captured error records, and a delete listener
// that counts deletions.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core_report.h"
#include "objects/object_system.h"
#include "registry/registry.h"

namespace vqxtest {

inline std::vector<tb::core::ErrorRecordArgs> g_records;
// The extra texts of the records, kept here: the reporter's text lives only for the call.
inline std::deque<std::string> g_extra_texts;
inline void sink(const tb::core::ErrorRecordArgs &r) {
    tb::core::ErrorRecordArgs copy = r;
    if (r.extra) copy.extra = g_extra_texts.emplace_back(r.extra).c_str();
    g_records.push_back(copy);
}

// Deletions seen by count_delete (a delete listener).
inline int g_deleted = 0;
inline TBStatus count_delete(VQSObject) {
    ++g_deleted;
    return 0;
}

class VqxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        g_extra_texts.clear();
        g_deleted = 0;
        tb::core::set_error_sink(&sink);
        ASSERT_EQ(tb::core::VQSObject_Initialize(), 0);
        ASSERT_EQ(tb::core::register_registry_classes(), 0);
    }
    void TearDown() override {
        tb::core::VQSObject_PurgeCache();
        tb::core::VQXShutdown();
        tb::core::set_error_sink(nullptr);
    }
    static bool has_record(int32_t location, int32_t message) {
        for (auto &r : g_records)
            if (r.location == location && r.message == message) return true;
        return false;
    }
};

} // namespace vqxtest
