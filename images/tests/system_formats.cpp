// The PNG and JPEG format modules loaded by the system: the image library elects them by
// the data's first bytes or by MIME type, reads into records and writes records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_images.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using xdomtest::find_error;
using xdomtest::thread_errors;

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

struct Image {
    IMGImage *p = IMGNewImage();
    ~Image() { IMGFreeImage(&p); }
};

Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Formats : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tb-formats-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string tool = python() + " " TB_SOURCE_DIR "/images/tests/image_tool.py ";
        ASSERT_EQ(std::system((tool + "png-fixtures " + dir_.string()).c_str()), 0);
        ASSERT_EQ(std::system((tool + "jpeg-fixtures " + dir_.string()).c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    void SetUp() override { xdomtest::clear_errors(); }
    static fs::path dir_;
};
fs::path Formats::dir_;

TEST_F(Formats, FilesAndMemoryReadThroughTheElectedFormat) {
    Image png;
    ASSERT_EQ(IMGReadFromFile(png.p, (dir_ / "png-8-6-1.png").c_str()), 0);
    EXPECT_EQ(IMGGetDepth(png.p), 24);
    EXPECT_EQ(IMGGetWidth(png.p), 13);
    EXPECT_STREQ(IMGGetFileType(png.p), "PNG");
    // The format hands the record its pixels' length: every row, 3 bytes a pixel.
    EXPECT_EQ(IMGGetImageBufferLength(png.p), 13 * 3 * IMGGetHeight(png.p));
    const Bytes jpeg = read_file(dir_ / "colour.jpg");
    Image jpg;
    ASSERT_EQ(IMGReadFromMem(jpg.p, jpeg.data(), static_cast<int32_t>(jpeg.size())), 0);
    EXPECT_EQ(IMGGetDepth(jpg.p), 8);
    EXPECT_EQ(IMGGetPaletteFlag(jpg.p), 1);
    EXPECT_STREQ(IMGGetFileType(jpg.p), "JPEG");
    EXPECT_EQ(IMGGetWidth(jpg.p), 64);
    EXPECT_EQ(IMGGetHeight(jpg.p), 48);
    EXPECT_EQ(IMGGetImageBufferLength(jpg.p), 64 * 48);
}

TEST_F(Formats, TheVoteTakesExactTypesAndTheJfifSignatureOnly) {
    Image image;
    ASSERT_EQ(IMGReadFromFile(image.p, (dir_ / "png-8-3-0.png").c_str()), 0);
    struct Case {
        const char *type;
        bool written;
    } cases[] = {{"image/png", true}, {"image/jpeg", true}, {"image/jpg", true}, {"IMAGE/JPG", false},
                 {"image/PNG", false}};
    for (const Case &c : cases) {
        uint8_t *buffer = nullptr;
        int32_t length = 0;
        const int16_t st = IMGWriteToMem(image.p, c.type, &buffer, &length);
        EXPECT_EQ(st == 0, c.written) << c.type;
        if (st == 0) {
            // What was written reads back through the vote on its first bytes.
            Image back;
            EXPECT_EQ(IMGReadFromMem(back.p, buffer, length), 0) << c.type;
            EXPECT_EQ(IMGGetWidth(back.p), 13);
        }
        zt_free(buffer);
    }
    // An Exif file (FF D8 FF E1) is not taken by the JPEG format's signature vote.
    Bytes exif = read_file(dir_ / "colour.jpg");
    exif[3] = 0xE1;
    Image other;
    EXPECT_NE(IMGReadFromMem(other.p, exif.data(), static_cast<int32_t>(exif.size())), 0);
}

TEST_F(Formats, FailuresAreRecordedUnderTheFormatsLocations) {
    // A 4-bit record cannot be written as PNG.
    Image image;
    ASSERT_EQ(IMGReadFromFile(image.p, (dir_ / "png-8-0-0.png").c_str()), 0);
    IMGSetDepth(image.p, 4);
    uint8_t *buffer = nullptr;
    int32_t length = 0;
    EXPECT_NE(IMGWriteToMem(image.p, "image/png", &buffer, &length), 0);
    EXPECT_NE(find_error(thread_errors(), 2921, 2977), nullptr);
    EXPECT_NE(find_error(thread_errors(), 118, 2972), nullptr);
    // A JPEG cut short: the read fails with "Error reading image." at the reader.
    xdomtest::clear_errors();
    const Bytes jpeg = read_file(dir_ / "grey.jpg");
    Image cut;
    EXPECT_NE(IMGReadFromMem(cut.p, jpeg.data(), static_cast<int32_t>(jpeg.size() / 2)), 0);
    EXPECT_NE(find_error(thread_errors(), 2929, 2938), nullptr);
    EXPECT_NE(find_error(thread_errors(), 118, 2933), nullptr);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
