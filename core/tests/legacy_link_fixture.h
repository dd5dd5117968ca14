// A started core for tests of the library's legacy functions end to end: the object
// system and the registry are up, the procedure table is registered and the library's
// forwarders find it through the global VQX object.
#pragma once

#include <gtest/gtest.h>

#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/procedure_table.h"
#include "startup/startup.h"
#include "util/globals.h"

namespace tbtest {

class LegacyLink : public ::testing::Test {
  protected:
    void SetUp() override {
        tb::legacy::reset_for_tests();
        ASSERT_EQ(tb::core::ZGInitialize(), 0);
        ASSERT_EQ(tb::core::VQXInitialize(0), 0);
        VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
    }
    void TearDown() override {
        // The library lets go of the interface objects before the registry deletes them.
        tb::legacy::reset_for_tests();
        VQSSetGlobalVQX(nullptr);
        tb::core::shutdown_core_startup();
        tb::core::ZGShutdown();
    }
};

// The same with the library's errors registered on the thread's error system, and the
// procedure table at hand: a test puts implementations of either string kind into it.
class LegacyTableLink : public LegacyLink {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        ASSERT_TRUE(tb::legacy::install_routes());
        tb::capi::set_stub_unbound(0);
        int16_t match = -1;
        ASSERT_EQ(tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), u"com.vexo.VQS_API",
                                               tb::core::kProcedureTableVersion, 0, nullptr, 0, &match, &api_),
                  0);
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override {
        tb::core::refill_procedure_table_for_tests();
        if (api_) VQSObject_ReleaseRef(api_);
        tb::capi::set_stub_unbound(-1);
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }
    template <class F> void put(int32_t id, F *proc, int32_t kind) {
        ASSERT_EQ(tb::core::VQSCoreSetProcedure(api_, id, reinterpret_cast<intptr_t>(proc), kind), 0);
    }
    VQSObject api_ = nullptr;
};

} // namespace tbtest
