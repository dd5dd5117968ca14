// Shared fixture of the object-system tests: a fresh registry per test, captured error
// records, and a helper that registers a class from a list of tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core_report.h"
#include "objects/object_system.h"

namespace objtest {

inline std::vector<tb::core::ErrorRecordArgs> g_records;
// The extra texts of the records, kept here: the reporter's text lives only for the call.
inline std::deque<std::string> g_extra_texts;
inline void sink(const tb::core::ErrorRecordArgs &r) {
    tb::core::ErrorRecordArgs copy = r;
    if (r.extra) copy.extra = g_extra_texts.emplace_back(r.extra).c_str();
    g_records.push_back(copy);
}

// A table with `n` slots at `version`; the slots given as (index, proc) pairs.
struct Table {
    std::vector<unsigned char> storage;
    explicit Table(int32_t n, uint32_t version = 0x01000300u)
        : storage(sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(n)) {
        epv()->slotCount = n;
        epv()->version = version;
    }
    EPV *epv() { return reinterpret_cast<EPV *>(storage.data()); }
    Table &set(int32_t slot, VQSProc p) {
        epv()->slots[slot] = p;
        return *this;
    }
};

// Registers `name` 1.0.0 (or the given version) on `base` with one table per level
// (null entries for levels it does not implement).
inline TBStatus register_class(const char16_t *name, std::vector<EPV *> levels, int32_t flags,
                               const char16_t *base = tb::core::kRootClassName,
                               uint32_t baseVersion = tb::core::kRootVersion, uint32_t version = 0x01000300u,
                               uint32_t minVersion = 0x01000300u) {
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * levels.size());
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = static_cast<int32_t>(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) desc->levels[i] = levels[i];
    return tb::core::VQSObject_RegisterClass(name, version, minVersion, base, baseVersion, flags, desc);
}

class ObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        tb::core::set_error_sink(&sink);
        ASSERT_EQ(tb::core::VQSObject_Initialize(), 0);
    }
    void TearDown() override {
        tb::core::VQSObject_PurgeCache();
        tb::core::VQSObject_Shutdown();
        tb::core::set_error_sink(nullptr);
    }
    bool has_record(int32_t location, int32_t message) const {
        for (auto &r : g_records)
            if (r.location == location && r.message == message) return true;
        return false;
    }
};

} // namespace objtest
