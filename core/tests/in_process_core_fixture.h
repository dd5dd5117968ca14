// Fixture of a module's unit tests that run the core in this process for the whole test
// program (a module's classes, like their registrations, live once per process): the API
// library's functions reach the core, and the records that the module reports through its
// own report sink are captured. `SetSink` is the module's sink setter (null restores the
// error system).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/startup.h"
#include "tamberly/legacy_objects.h"
#include "util/globals.h"

namespace inprocess {

struct Rec {
    std::u16string source;
    int32_t kind, cause, location, message;
};
inline std::vector<Rec> g_records;
inline void sink(const char16_t *source, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    g_records.push_back({source ? source : u"", kind, cause, location, message});
}
using SinkFn = void (*)(const char16_t *, int32_t, int32_t, int32_t, int32_t);

template <void (*SetSink)(SinkFn)> class InProcessCore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tb::legacy::reset_for_tests();
        ASSERT_EQ(tb::core::ZGInitialize(), 0);
        ASSERT_EQ(tb::core::VQXInitialize(0), 0);
        VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
        ASSERT_TRUE(tb::legacy::install_routes());
        tb::capi::set_stub_unbound(0);
    }
    static void TearDownTestSuite() {
        // Objects kept for reuse (the simple node lists) go with their delete listeners.
        tb::core::VQSObject_PurgeCache();
        tb::capi::set_stub_unbound(-1);
        tb::legacy::remove_routes();
        tb::legacy::reset_for_tests();
        VQSSetGlobalVQX(nullptr);
        tb::core::shutdown_core_startup();
        tb::core::ZGShutdown();
    }
    void SetUp() override {
        g_records.clear();
        SetSink(&sink);
    }
    void TearDown() override { SetSink(nullptr); }

    static VQSObject registry() { return tb::core::VQXGetGlobalVQX(); }
    // Whether a record with this location and message was captured.
    static bool has(int32_t location, int32_t message) {
        for (const Rec &r : g_records)
            if (r.location == location && r.message == message) return true;
        return false;
    }
    // The captured records as text, for failure messages.
    static std::string dump() {
        std::string s;
        for (const Rec &r : g_records)
            s += "[" + std::to_string(r.location) + " " + std::to_string(r.message) + " kind " +
                 std::to_string(r.kind) + " cause " + std::to_string(r.cause) + "]";
        return s;
    }
    static int32_t ref_count(VQSObject o) {
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    }
};

} // namespace inprocess
