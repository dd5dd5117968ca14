// A started core for the MIME and image tests: the start-up's classes and singletons,
// the data pools, the voting manager and the two built-in image formats, with the error
// records captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "image/image.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "registry/registry.h"
#include "startup/startup.h"
#include "util/globals.h"
#include "voting/voting.h"

namespace mediatest {

struct Rec {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::vector<Rec> g_records;
inline void sink(const tb::core::ErrorRecordArgs &r) {
    g_records.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}
inline bool has_message(int32_t message) {
    for (auto &r : g_records)
        if (r.message == message) return true;
    return false;
}
inline bool has_record(int32_t location, int32_t message) {
    for (auto &r : g_records)
        if (r.location == location && r.message == message) return true;
    return false;
}

class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tb::legacy::reset_for_tests();
        ASSERT_EQ(tb::core::ZGInitialize(), 0);
        ASSERT_EQ(tb::core::VQXInitialize(0), 0);
        VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
        ASSERT_TRUE(tb::legacy::install_routes());
        ASSERT_EQ(tb::core::DPInitialize(), 0);
        ASSERT_EQ(tb::core::VotingManager_Initialize(), 0);
        ASSERT_EQ(tb::core::BMP_ExtensionInit(tb::core::VQXGetGlobalVQX()), 0);
        ASSERT_EQ(tb::core::UNKNOWN_ExtensionInit(tb::core::VQXGetGlobalVQX()), 0);
        g_records.clear();
        tb::core::set_error_sink(&sink);
    }
    void TearDown() override {
        tb::core::set_error_sink(nullptr);
        tb::legacy::reset_for_tests();
        ASSERT_EQ(tb::core::VotingManager_Shutdown(), 0);
        tb::core::DPShutdown();
        tb::legacy::remove_routes();
        VQSSetGlobalVQX(nullptr);
        tb::core::shutdown_core_startup();
        tb::core::ZGShutdown();
    }
};

} // namespace mediatest
