// A started core for the security tests (the media fixture's start-up, with the voting
// manager), the published security manager, objects released when their holder ends, and
// small objects of the interface classes whose methods the test supplies.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SecurityEngine.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityManager.h"
#include "Signature_impl.h"
#include "VotingManager.h"
#include "VotingMember.h"
#include "events/event.h"
#include "media_fixture.h"
#include "objects/object_system.h"
#include "security/security.h"
#include "tamberly/cp_string.h"
#include "voting/voting.h"

namespace sectest {

namespace core = tb::core;
using mediatest::g_records;
using mediatest::has_record;

// An object released when the holder ends.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { reset(); }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    VQSObject *out() {
        reset();
        return &o;
    }
};

inline std::u16string take(TBWChar *s) {
    std::u16string out = s ? s : u"<none>";
    cp_freeW(s);
    return out;
}

inline VQSObject make(const char16_t *cls, uint32_t version) {
    return core::VQSObject_AllocateObjectImpl(cls, version, 0, 0);
}

inline int32_t ref_count(VQSObject o) {
    int32_t n = -1;
    core::VQS_VQSObject_GetRefCount(o, &n);
    return n;
}

// The lines python3 prints for a program; a failing python3 is a test failure.
inline std::string python(const std::string &program) {
    std::string cmd = "python3 -c '" + program + "'";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
        return {};
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed: " << cmd;
    return out;
}

class SecurityTest : public mediatest::MediaTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        manager.o = core::security_manager();
        ASSERT_NE(manager.o, nullptr);
        g_records.clear();
    }
    void TearDown() override {
        manager.reset();
        MediaTest::TearDown();
    }
    Obj manager;
};

} // namespace sectest
