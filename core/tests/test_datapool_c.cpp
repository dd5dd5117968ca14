// The data pools' C functions of the API library, end to end on a started core: a file
// pool opened through the manager singleton, a content encoding stacked on it through
// the filter's C function, bytes written and read with the pool-last functions, and the
// output checked with the base64 and gzip tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base64DataPool.h"
#include "DataPool.h"
#include "DataPoolFilter.h"
#include "DataPoolManager.h"
#include "DataPool_impl.h"
#include "datapool/datapool.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "tamberly/datapool_functions.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its standard output (empty when it failed).
bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}
bool have_tools() {
    std::string ignored;
    return run("command -v base64 >/dev/null && command -v gzip >/dev/null", &ignored);
}

std::string sample_text() {
    std::string s;
    for (int i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the form\n";
    return s;
}

class DataPoolFunctions : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        LegacyLink::SetUp();
        ASSERT_TRUE(tb::legacy::install_routes());
        ASSERT_EQ(tb::core::DPInitialize(), 0);
        dir = fs::temp_directory_path() / ("dp_c_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        tb::core::DPShutdown();
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }
    // The filter registered for a content encoding (a reference the caller releases).
    static VQSObject filter(const char16_t *encoding) {
        const char16_t *criteria[] = {u"content-encoding", encoding};
        int16_t match = -1;
        VQSObject found = nullptr;
        EXPECT_EQ(tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), tb::core::kFilterClass,
                                               tb::core::kFilterVersion, 0, criteria, 2, &match, &found),
                  0);
        return found;
    }
    static void release(VQSObject o) {
        if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
    }
    fs::path dir;
};

// Written through "base64-gzip" over a file pool: base64 -d | gzip -dc gives the input back.
TEST_F(DataPoolFunctions, Base64GzipWriteDecodesWithTheTools) {
    ASSERT_TRUE(have_tools()) << "base64 or gzip not available";
    const std::string plain = sample_text();
    const fs::path path = dir / "out.b64gz";
    VQSObject file = DPOpenFile(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    VQSObject f = filter(u"base64-gzip");
    ASSERT_NE(f, nullptr);
    VQSObject encoded = nullptr;
    ASSERT_EQ(DPOpenFilter(f, file, "wb", &encoded), 0);
    release(f);
    ASSERT_NE(encoded, nullptr);
    // Item writes of several sizes, a bulk write and a single character.
    const int32_t half = static_cast<int32_t>(plain.size() / 2);
    EXPECT_EQ(DPWrite(plain.data(), 4, half / 4, encoded), half / 4);
    const int32_t done = half / 4 * 4;
    const int32_t rest = static_cast<int32_t>(plain.size()) - done - 1;
    EXPECT_EQ(DPBigWrite(plain.data() + done, rest, encoded), 0);
    EXPECT_EQ(DPPutc(static_cast<int16_t>(static_cast<unsigned char>(plain.back())), encoded),
              static_cast<unsigned char>(plain.back()));
    EXPECT_EQ(DPClose(&encoded), 0);
    EXPECT_EQ(encoded, nullptr);
    EXPECT_EQ(DPClose(&file), 0);
    EXPECT_EQ(file, nullptr);

    std::string back;
    ASSERT_TRUE(run("base64 -d < '" + path.string() + "' | gzip -dc", &back));
    EXPECT_EQ(back.size(), plain.size());
    EXPECT_TRUE(back == plain);
}

// A file made by gzip (with its name in the header) read through "gzip2".
TEST_F(DataPoolFunctions, Gzip2ReadsAFileMadeByGzip) {
    ASSERT_TRUE(have_tools()) << "base64 or gzip not available";
    const std::string plain = sample_text();
    const fs::path src = dir / "made.txt";
    {
        std::ofstream(src, std::ios::binary) << plain;
    }
    std::string ignored;
    ASSERT_TRUE(run("gzip -k '" + src.string() + "'", &ignored));
    VQSObject file = DPOpenFile((src.string() + ".gz").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    VQSObject f = filter(u"gzip2");
    ASSERT_NE(f, nullptr);
    VQSObject decoded = nullptr;
    ASSERT_EQ(DPOpenFilter(f, file, "rb", &decoded), 0);
    release(f);
    ASSERT_NE(decoded, nullptr);

    std::string back(plain.size() + 16, '\0');
    // Whole items of 8 bytes, then the rest one byte at a time, then the end.
    const int32_t items = DPRead(back.data(), 8, static_cast<int32_t>(plain.size() / 8), decoded);
    EXPECT_EQ(items, static_cast<int32_t>(plain.size() / 8));
    size_t got = static_cast<size_t>(items) * 8;
    int16_t c;
    while ((c = DPGetc(decoded)) != -1) back[got++] = static_cast<char>(c);
    back.resize(got);
    EXPECT_TRUE(back == plain) << got << " bytes read of " << plain.size();
    EXPECT_NE(DPEof(decoded), 0);
    EXPECT_EQ(DPClose(&decoded), 0);
    EXPECT_EQ(DPClose(&file), 0);
}

// DPClose on a variable that holds no pool answers 0 and touches nothing; a missing
// variable is refused.
TEST_F(DataPoolFunctions, CloseOnAnEmptyVariable) {
    VQSObject none = nullptr;
    EXPECT_EQ(DPClose(&none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(DPClose(nullptr), -1);
}

// The line functions take the pool last and hand back the caller's buffer.
TEST_F(DataPoolFunctions, LinesThroughAFilePool) {
    const fs::path path = dir / "lines.txt";
    {
        std::ofstream(path, std::ios::binary) << "first\nsecond\n";
    }
    VQSObject file = DPOpenFile(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char line[32];
    EXPECT_STREQ(DPGets(line, sizeof line, file), "first\n");
    EXPECT_EQ(DPGetc(file), 's');
    EXPECT_EQ(DPUnGetc('s', file), 's');
    EXPECT_STREQ(DPGets(line, sizeof line, file), "second\n");
    EXPECT_EQ(DPGets(line, sizeof line, file), nullptr);
    EXPECT_EQ(DPClose(&file), 0);
}

} // namespace

namespace {

int g_reads = 0;
int32_t counting_read(VQSObject, void **, int32_t, int32_t, int32_t count) {
    ++g_reads;
    return count;
}

// A stacked pool's installers pass a data pool id to the data pool level: the procedure
// lands in slot 0 as a narrow implementation and the pool-last DPRead reaches it. A null
// object or id 0 is refused.
TEST_F(DataPoolFunctions, StackedPoolInstallerReachesThePoolLevel) {
    const fs::path path = dir / "plain.b64";
    VQSObject file = DPOpenFile(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    VQSObject f = filter(u"base64");
    ASSERT_NE(f, nullptr);
    VQSObject encoded = nullptr;
    ASSERT_EQ(DPOpenFilter(f, file, "wb", &encoded), 0);
    release(f);
    ASSERT_NE(encoded, nullptr);

    auto proc = reinterpret_cast<VQSProc>(&counting_read);
    EXPECT_EQ(Base64DataPool_SetObjectProc(nullptr, proc, DataPool_ID_DPRead), -1);
    EXPECT_EQ(Base64DataPool_SetObjectProc(encoded, proc, 0), -1);
    ASSERT_EQ(Base64DataPool_SetObjectProc(encoded, proc, DataPool_ID_DPRead), 0);
    char buffer[8];
    g_reads = 0;
    EXPECT_EQ(DPRead(buffer, 2, 3, encoded), 3);
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(DPClose(&encoded), 0);
    EXPECT_EQ(DPClose(&file), 0);
}

} // namespace

namespace {

// DPReadAvailableIntoBuffer fills the caller's buffer as given: with size 0 nothing is
// written into it, and the count says how many bytes came.
TEST_F(DataPoolFunctions, ReadAvailableIntoTheCallersBuffer) {
    const fs::path path = dir / "avail.txt";
    {
        std::ofstream(path, std::ios::binary) << "abcdef";
    }
    VQSObject file = DPOpenFile(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t buffer[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    int32_t count = -7;
    EXPECT_EQ(DPReadAvailableIntoBuffer(file, buffer, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(DPReadAvailableIntoBuffer(file, buffer, 4, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "abcd");
    EXPECT_EQ(DPClose(&file), 0);
}

} // namespace
