// Fixture of the interface classes' unit tests: the core runs in this process for the
// whole test program (the classes, like their registrations, live once per process), the
// API library's functions reach it, and the declarations' error records are captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/legacy_rt.h"
#include "legacy/routes.h"
#include "report.h"
#include "skel/skel_frame.h"
#include "tamberly/legacy_objects.h"
#include "vqx/registry.h"
#include "vqx/startup.h"
#include "vqx/vqs_object_core.h"
#include "zelkutil/globals.h"

namespace idltest {

struct Rec {
    std::u16string source;
    int32_t kind, cause, location, message;
};
inline std::vector<Rec> g_records;
inline void sink(const char16_t *source, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    g_records.push_back({source ? source : u"", kind, cause, location, message});
}

class IdlCore : public ::testing::Test {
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
        tb::skel::set_report_sink(&sink);
    }
    void TearDown() override { tb::skel::set_report_sink(nullptr); }

    static std::string dump() {
        std::string s;
        for (const Rec &r : g_records)
            s += "[" + std::to_string(r.location) + " " + std::to_string(r.message) + " kind " +
                 std::to_string(r.kind) + " cause " + std::to_string(r.cause) + "]";
        return s;
    }
};

} // namespace idltest
