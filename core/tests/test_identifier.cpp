// Identifiers: the text form of new UUIDs, checked by Python's uuid module; the factory
// singleton after start-up; the toolkit version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "identifier/identifier.h"
#include "objects/flat_adapters.h"
#include "started_core_fixture.h"
#include "tamberly/cp_string.h"

namespace {

using namespace tb::core;

TEST(Identifier, TextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        char text[kUuidTextLength + 1];
        ASSERT_EQ(make_uuid_text(text), 0);
        std::string s(text);
        ASSERT_EQ(s.size(), 36u);
        for (size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(s[p], '-') << s;
        for (char c : s) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << s;
        EXPECT_EQ(s[14], '4') << s;                                  // version 4
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos) << s; // RFC 4122 variant
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Identifier, PythonReadsThemAsRandomUuids) {
    char path[] = "/tmp/tb_uuid_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::ofstream out(path);
        for (int i = 0; i < 50; ++i) {
            char text[kUuidTextLength + 1];
            ASSERT_EQ(make_uuid_text(text), 0);
            out << text << "\n";
        }
    }
    std::string cmd = std::string("python3 -c \"import sys, uuid\n"
                                  "lines = open(sys.argv[1]).read().split()\n"
                                  "ids = [uuid.UUID(l) for l in lines]\n"
                                  "assert len(ids) == 50 and len(set(ids)) == 50\n"
                                  "assert all(u.version == 4 and u.variant == uuid.RFC_4122 for u in ids)\n"
                                  "assert all(str(u).upper() == l for u, l in zip(ids, lines))\n\" ") +
                      path;
    int rc = std::system(cmd.c_str());
    ::close(fd);
    std::remove(path);
    EXPECT_EQ(rc, 0);
}

TEST(Identifier, ToolkitVersion) { EXPECT_EQ(flat::VQSGetVODVersion(), 0x06050026u); }

using Started = startedtest::StartedCore;

TEST_F(Started, FactorySingletonMakesIdentifiers) {
    VQSObject factory = singleton(u"com.vexo.util.IdentifierFactory");
    ASSERT_NE(factory, nullptr);
    char *first = nullptr, *second = nullptr;
    ASSERT_EQ(VQS_IdentifierFactory_IDFGetUUID(factory, 0, &first), 0);
    ASSERT_EQ(VQS_IdentifierFactory_IDFGetUUID(factory, -1, &second), 0); // the flag changes nothing
    EXPECT_EQ(std::string(first).size(), 36u);
    EXPECT_EQ(std::string(second).size(), 36u);
    EXPECT_STRNE(first, second);
    cp_freeA(first);
    cp_freeA(second);
    EXPECT_EQ(VQS_IdentifierFactory_IDFGetUUID(factory, 0, nullptr), -1);
    EXPECT_EQ(VQS_IdentifierFactory_IDFGetUUID(nullptr, 0, &first), -1);
    VQS_VQSObject_ReleaseRef(factory);
}

} // namespace
