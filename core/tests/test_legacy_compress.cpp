// Base64 and deflate streams through the library's legacy functions, end to end against a
// started core. Python's base64 and zlib modules are the independent judges: what the
// encoder and the deflater write, Python reads, and what Python writes, they read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "legacy_link_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_errors.h"

namespace fs = std::filesystem;

namespace {

using tbtest::LegacyLink;

std::string bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &p, const std::string &data) {
    std::ofstream(p, std::ios::binary) << data;
}

// A folder of its own for each test, removed afterwards.
class Compress : public LegacyLink {
  protected:
    void SetUp() override {
        LegacyLink::SetUp();
        dir_ = fs::temp_directory_path() /
               ("tb_compress_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        LegacyLink::TearDown();
    }
    // Runs a Python program with the test's folder as its working folder; true when it
    // exits with 0.
    bool python(const std::string &program) {
        write_file(dir_ / "judge.py", program);
        std::string cmd = "cd '" + dir_.string() + "' && python3 judge.py";
        return std::system(cmd.c_str()) == 0;
    }
    fs::path dir_;
};

// Python's view of the encoder's text: the standard alphabet, '=' padding, a line feed
// after every 61 characters and none at the end.
const char *kLines61 = R"(
import base64
def lines61(data):
    s = base64.b64encode(data).decode()
    return "\n".join(s[i:i + 61] for i in range(0, len(s), 61))
)";

// Lengths around the padding cases and the line breaks (183 bytes encode to 244
// characters, exactly four lines).
const size_t kLengths[] = {0, 1, 2, 3, 44, 45, 46, 47, 183, 1000};

// One Python run judges every length: data_<n>.bin against narrow_<n>.txt and wide_<n>.txt.
TEST_F(Compress, MemoryEncodingMatchesPythonInBothForms) {
    std::string lengths;
    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        const std::string tag = std::to_string(n);
        std::string data = bytes(n, static_cast<unsigned>(n));
        write_file(dir_ / ("data_" + tag + ".bin"), data);
        char *narrow = nullptr;
        int32_t narrowLength = -1;
        ASSERT_EQ(B64EncodeFromMemory(data.data(), static_cast<int32_t>(n), &narrow, &narrowLength), 0);
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(narrowLength, static_cast<int32_t>(std::string(narrow).size()));
        write_file(dir_ / ("narrow_" + tag + ".txt"), narrow);
        cp_freeA(narrow);

        TBWChar *wide = nullptr;
        ASSERT_EQ(B64EncodeFromMemoryW(data.data(), static_cast<int32_t>(n), &wide, nullptr), 0);
        ASSERT_NE(wide, nullptr);
        std::string fromWide;
        for (const TBWChar *p = wide; *p; ++p) fromWide.push_back(static_cast<char>(*p));
        cp_freeW(wide);
        write_file(dir_ / ("wide_" + tag + ".txt"), fromWide);
        lengths += tag + ",";
    }
    EXPECT_TRUE(python(std::string(kLines61) + "for n in (" + lengths + R"():
    want = lines61(open(f"data_{n}.bin", "rb").read())
    for kind in ("narrow", "wide"):
        got = open(f"{kind}_{n}.txt").read()
        assert got == want, (n, kind, got, want)
)"));
}

TEST_F(Compress, MemoryDecodingReadsPythonsText) {
    std::string lengths;
    for (size_t n : kLengths) {
        const std::string tag = std::to_string(n);
        write_file(dir_ / ("data_" + tag + ".bin"), bytes(n, static_cast<unsigned>(n) + 7));
        lengths += tag + ",";
    }
    // encodebytes breaks lines at 76 characters: the decoder skips white space.
    ASSERT_TRUE(python("import base64\nfor n in (" + lengths + R"():
    open(f"text_{n}.txt", "wb").write(base64.encodebytes(open(f"data_{n}.bin", "rb").read()))
)"));
    for (size_t n : kLengths) {
        SCOPED_TRACE(n);
        const std::string tag = std::to_string(n);
        const std::string data = read_file(dir_ / ("data_" + tag + ".bin"));
        std::string text = read_file(dir_ / ("text_" + tag + ".txt"));
        uint8_t *buffer = nullptr;
        int32_t length = -1;
        ASSERT_EQ(B64DecodeFromMemory(text.c_str(), -1, &buffer, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(length)), data);
        zt_free(buffer);

        std::u16string wideText(text.begin(), text.end());
        buffer = nullptr;
        length = -1;
        ASSERT_EQ(B64DecodeFromMemoryW(wideText.c_str(), static_cast<int32_t>(wideText.size()), &buffer, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(length)), data);
        zt_free(buffer);
    }
}

TEST_F(Compress, FilesThroughTheWideFormsWithNamesOutsideAscii) {
    std::string data = bytes(500, 3);
    write_file(dir_ / "data.bin", data);
    const std::u16string in = (dir_ / "d\u00e9j\u00e0.bin").u16string();
    const std::u16string encoded = (dir_ / "encod\u00e9.txt").u16string();
    const std::u16string decoded = (dir_ / "d\u00e9cod\u00e9.bin").u16string();
    fs::copy_file(dir_ / "data.bin", fs::path(in));
    ASSERT_EQ(B64EncodeFromFileW(in.c_str(), encoded.c_str()), 0);
    write_file(dir_ / "encoded.txt", read_file(fs::path(encoded)));
    // The file form ends its text with a line feed.
    EXPECT_TRUE(python(std::string(kLines61) + R"(
got = open("encoded.txt").read()
assert got == lines61(open("data.bin", "rb").read()) + "\n", got
)"));
    ASSERT_EQ(B64DecodeFromFileW(encoded.c_str(), decoded.c_str()), 0);
    EXPECT_EQ(read_file(fs::path(decoded)), data);

    // Python's text, decoded by the narrow file form.
    ASSERT_TRUE(python(R"(
import base64
open("python.txt", "wb").write(base64.encodebytes(open("data.bin", "rb").read()))
)"));
    ASSERT_EQ(B64DecodeFromFile((dir_ / "python.txt").c_str(), (dir_ / "back.bin").c_str()), 0);
    EXPECT_EQ(read_file(dir_ / "back.bin"), data);
    // A missing input fails with the family's failure value.
    EXPECT_EQ(B64EncodeFromFileW(u"/nonexistent/in\u00e9", encoded.c_str()), -1);
    ZEClearError(0);
}

// Deflates in small steps through the library, as a module would.
std::string deflate_all(const std::string &data, int32_t windowBits, int32_t level) {
    z_stream s{};
    EXPECT_EQ(VQSGZDeflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    unsigned char chunk[64];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int32_t st = Z_OK;
    while (st != Z_STREAM_END) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        st = VQSGZDeflate(&s, Z_FINISH);
        if (st != Z_OK && st != Z_STREAM_END && st != Z_BUF_ERROR) break;
        out.append(reinterpret_cast<char *>(chunk), sizeof chunk - s.avail_out);
    }
    EXPECT_EQ(st, Z_STREAM_END);
    EXPECT_EQ(VQSGZDeflateEnd(&s), Z_OK);
    return out;
}

std::string inflate_all(z_stream &s, const std::string &packed) {
    std::string out;
    unsigned char chunk[64];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    s.avail_in = static_cast<uInt>(packed.size());
    int32_t st = Z_OK;
    while (st == Z_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        st = VQSGZInflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char *>(chunk), sizeof chunk - s.avail_out);
    }
    EXPECT_EQ(st, Z_STREAM_END);
    return out;
}

TEST_F(Compress, DeflatedStreamsInflateInPython) {
    // Text compresses, random bytes do not: both shapes of stream, and an empty one.
    const std::string inputs[] = {std::string(5000, 'a') + "tail", bytes(3000, 11), ""};
    for (int32_t windowBits : {15, -15}) {
        for (size_t i = 0; i < std::size(inputs); ++i) {
            SCOPED_TRACE(std::to_string(windowBits) + " input " + std::to_string(i));
            const std::string tag = std::to_string(i) + "_" + std::to_string(windowBits);
            write_file(dir_ / ("data_" + tag + ".bin"), inputs[i]);
            write_file(dir_ / ("packed_" + tag + ".bin"), deflate_all(inputs[i], windowBits, 9));
        }
    }
    EXPECT_TRUE(python(R"(
import zlib
for i in range(3):
    for bits in (15, -15):
        tag = f"{i}_{bits}"
        got = zlib.decompress(open(f"packed_{tag}.bin", "rb").read(), bits)
        assert got == open(f"data_{tag}.bin", "rb").read(), tag
)"));
}

TEST_F(Compress, PythonsStreamsInflateThroughTheLibrary) {
    std::string data = std::string(4000, 'x') + bytes(2000, 5);
    write_file(dir_ / "data.bin", data);
    ASSERT_TRUE(python(R"(
import zlib
data = open("data.bin", "rb").read()
open("one.z", "wb").write(zlib.compress(data, 6))
c = zlib.compressobj(1, zlib.DEFLATED, 15)
open("two.z", "wb").write(c.compress(data[::-1]) + c.flush())
)"));
    z_stream s{};
    ASSERT_EQ(VQSGZInflateInit(&s), Z_OK);
    EXPECT_EQ(inflate_all(s, read_file(dir_ / "one.z")), data);
    // A reset stream takes the next one.
    ASSERT_EQ(VQSGZInflateReset(&s), Z_OK);
    EXPECT_EQ(inflate_all(s, read_file(dir_ / "two.z")), std::string(data.rbegin(), data.rend()));
    EXPECT_EQ(VQSGZInflateEnd(&s), Z_OK);
}

TEST_F(Compress, DeflateResetStartsANewStreamAndTheTablesNeedNothing) {
    EXPECT_EQ(VQSGZ_build_tables(), 0);
    VQSGZ_free_tables();
    z_stream s{};
    ASSERT_EQ(VQSGZDeflateInit2(&s, 6, Z_DEFLATED, -15, 9, Z_FILTERED), Z_OK);
    unsigned char out[256];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>("abandoned"));
    s.avail_in = 9;
    s.next_out = out;
    s.avail_out = sizeof out;
    EXPECT_EQ(VQSGZDeflate(&s, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(VQSGZDeflateReset(&s), Z_OK);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>("kept"));
    s.avail_in = 4;
    s.next_out = out;
    s.avail_out = sizeof out;
    ASSERT_EQ(VQSGZDeflate(&s, Z_FINISH), Z_STREAM_END);
    write_file(dir_ / "packed.bin", std::string(reinterpret_cast<char *>(out), sizeof out - s.avail_out));
    EXPECT_EQ(VQSGZDeflateEnd(&s), Z_OK);
    EXPECT_TRUE(python(R"(
import zlib
assert zlib.decompress(open("packed.bin", "rb").read(), -15) == b"kept"
)"));
    // zlib's own refusal of a bad parameter comes back unchanged.
    z_stream bad{};
    EXPECT_EQ(VQSGZDeflateInit2(&bad, 6, Z_DEFLATED, 42, 8, Z_DEFAULT_STRATEGY), Z_STREAM_ERROR);
}

TEST_F(Compress, PoolFormsWaitForTheirImplementations) {
    int32_t written = 0;
    EXPECT_EQ(B64EncodeToPool("x", 1, nullptr, 0), -1);
    EXPECT_EQ(B64EncodeToPoolW("x", 1, nullptr, 0), -1);
    EXPECT_EQ(B64EncodeFromPoolToPoolEx(nullptr, -1, nullptr, &written, 0, 0), -1);
    EXPECT_EQ(B64DecodeFromPoolToPoolW(nullptr, -1, nullptr, &written), -1);
}

// Before the start-up nothing binds: every form gives its failure value and the stream
// table functions return at once.
TEST(CompressUnbound, FailureValuesBeforeTheStartUp) {
    tb::legacy::reset_for_tests();
    VQSSetGlobalVQX(nullptr);
    char *text = nullptr;
    EXPECT_EQ(B64EncodeFromMemory("abc", 3, &text, nullptr), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(B64DecodeFromFileW(u"a", u"b"), -1);
    EXPECT_EQ(B64EncodeFromPoolToPoolEx(nullptr, 0, nullptr, nullptr, 0, 0), -1);
    z_stream s{};
    EXPECT_EQ(VQSGZInflateInit(&s), -1);
    EXPECT_EQ(VQSGZDeflateInit2(&s, 6, Z_DEFLATED, 15, 8, 0), -1);
    EXPECT_EQ(VQSGZ_build_tables(), -1);
    VQSGZ_free_tables();
}

} // namespace
