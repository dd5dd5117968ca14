// The fake frame that the tests of generated C functions run against: recording
// services in place of the object system and the error system, and a fixture that
// installs them around each test. The hand-built objects are in fake_object.h.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "capiruntime/frame/seam.h"
#include "fake_object.h"
#include "frame_records.h"

namespace frametest {

// ---- what the services saw, and the answers they give ----

inline int32_t g_seed = 0;
// What the registry lookup finds, and the status it gives with a find (3 without).
inline VQSObject g_registered = nullptr;
inline int16_t g_foundStatus = 2;
// The class version query: 0 knows the class (at version 1.0.0), anything else is its failure.
inline int16_t g_classStatus = 0;
inline std::atomic<int> g_lookups{0};
inline std::atomic<int> g_listeners{0};
inline tb::frame::DeleteListener g_listener = nullptr;
inline int16_t g_listenerStatus = 0;

// Calls that reached the root's installer.
struct RootCall {
    int32_t id, wide;
    bool operator==(const RootCall &) const = default;
};
inline std::vector<RootCall> g_rootCalls;
inline int16_t g_rootStatus = 0;

// Kinds handed to the kind-marking service.
struct Mark {
    int32_t level, slot, kind;
    bool operator==(const Mark &) const = default;
};
inline std::vector<Mark> g_marks;
inline int32_t g_markStatus = 0;

// Back to no reports, nothing registered and every answer a success.
inline void reset() {
    g_records.clear();
    g_seed = 0;
    g_registered = nullptr;
    g_foundStatus = 2;
    g_classStatus = 0;
    g_lookups = 0;
    g_listeners = 0;
    g_listener = nullptr;
    g_listenerStatus = 0;
    g_rootCalls.clear();
    g_rootStatus = 0;
    g_marks.clear();
    g_markStatus = 0;
}

inline const tb::frame::Services kServices{
    [] { return g_seed; },
    []() -> int16_t { return g_records.empty() ? -1 : 0; },
    [](const char *, int32_t, int32_t kind, int32_t cause, int32_t location, int32_t message,
       const char *extra) {
        record_report(kind, cause, location, message, extra);
        ++g_seed;
    },
    [](const char16_t *, uint32_t *version) -> int16_t {
        *version = g_classStatus == 0 ? 0x01000300u : 0;
        return g_classStatus;
    },
    [](const char16_t *, uint32_t, int16_t *status, VQSObject *out) -> int16_t {
        ++g_lookups;
        *status = g_registered ? g_foundStatus : 3;
        *out = g_registered;
        return 0;
    },
    [](VQSObject, tb::frame::DeleteListener listener, int16_t, int32_t) -> int16_t {
        ++g_listeners;
        g_listener = listener;
        return g_listenerStatus;
    },
    [](VQSObject, int32_t level, int32_t slot, int32_t kind) -> int32_t {
        g_marks.push_back({level, slot, kind});
        return g_markStatus;
    },
    [](VQSObject, VQSProc, int32_t id, bool wide) -> int16_t {
        g_rootCalls.push_back({id, wide ? 1 : 0});
        return g_rootStatus;
    },
    nullptr, // named object data: the frame's own table
    nullptr,
    nullptr, // own tables: the fake objects have none to copy
};

// The services without a kind-marking service, so kinds go to the tables' own holders.
inline const tb::frame::Services kServicesOwnMarks = [] {
    tb::frame::Services s = kServices;
    s.set_function_kind = nullptr;
    return s;
}();

// ---- the fixture ----

// Resets what the services saw and installs them for the test; a test may call SetUp()
// again to start a case afresh.
class FrameTest : public ::testing::Test {
protected:
    explicit FrameTest(const tb::frame::Services &services = kServices) : services_(&services) {}
    void SetUp() override {
        reset();
        tb::frame::set_services(services_);
    }
    void TearDown() override {
        tb::frame::set_conversion_fault(-1);
        tb::frame::set_services(nullptr);
    }

private:
    const tb::frame::Services *services_;
};

} // namespace frametest
