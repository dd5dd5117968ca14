// The API library's ZEC functions reaching the channel in the core: narrow and wide
// forms, texts converted at the boundary and records passed unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "legacy_link_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_ext_events.h"

namespace {

using tbtest::LegacyLink;

std::u16string w(const TBWChar *s) { return s ? std::u16string(s) : std::u16string(u"<absent>"); }

TEST_F(LegacyLink, ChannelFunctionsThroughBothForms) {
    // Before the channel starts: 111, the global table's status for a missing key.
    ZECEventRecord *record = nullptr;
    EXPECT_EQ(ZECCreateEventRecordW(0, &record), 111);
    EXPECT_EQ(record, nullptr);

    ASSERT_EQ(ZECInitializeW(0), 0);
    TBWChar *folder = nullptr;
    EXPECT_EQ(ZECGetApplicationDirPathW(0, &folder), 0);
    EXPECT_EQ(folder, nullptr);
    ASSERT_EQ(ZECSetApplicationDirPathW(0, u"/opt/caf\u00e9"), 0);
    char *narrow = nullptr;
    ASSERT_EQ(ZECGetApplicationDirPath(0, &narrow), 0);
    EXPECT_STREQ(narrow, "/opt/caf\xc3\xa9");
    cp_freeA(narrow);
    ASSERT_EQ(ZECGetApplicationDirPathW(0, &folder), 0);
    EXPECT_EQ(w(folder), u"/opt/caf\u00e9");
    cp_freeW(folder);

    ASSERT_EQ(ZECCreateEventRecord(0, &record), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, ZEC_PLAIN);
    EXPECT_EQ(ZECFreeEventRecordW(0, &record), 0);
    EXPECT_EQ(record, nullptr);

    // No identifier yet: nothing is received, and an unknown message number fails.
    EXPECT_EQ(ZECReceiveEventW(0, ZEC_MSG_POKE, 0, 0, &record), 0);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(ZECReceiveEvent(0, 0x3E5, 0, 0, &record), -1);

    TBWChar *path = nullptr;
    ASSERT_EQ(ZECGetAppPathW(0, ::getpid(), &path), 0);
    EXPECT_EQ(w(path), std::filesystem::read_symlink("/proc/self/exe").u16string());
    cp_freeW(path);

    EXPECT_EQ(ZECShutdownW(0), 0);
    EXPECT_EQ(ZECShutdown(0), 111);
}

} // namespace
