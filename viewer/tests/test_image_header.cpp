// The header sniffer and the JPEG marker scan: files made by ImageMagick sniff as its
// identify reports them; crafted and hostile headers never read past the data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "images/image_header.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The real ImageMagick (a stand-in may come first on the path).
std::string magick(const char *tool) {
    // When the file under /usr/bin is absent, the bare name is returned and the shell that run()
    // starts looks it up on the path.
    const std::string real = std::string("/usr/bin/") + tool;
    return fs::exists(real) ? real : tool;
}

// Runs the command through the shell, so quotes and redirections in it work, and returns what it
// writes to standard output. The exit status is dropped and a pipe that cannot open gives an empty
// string, so callers judge success by the file made or the text parsed.
std::string run(const std::string &command) {
    // pclose as the deleter closes the pipe and waits for the child on every way out; unique_ptr
    // does not call it for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    char buffer[256];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// A file that cannot be opened reads as an empty vector, not as an error, so tests check the size
// before they index into the result.
Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A private folder per process: tests may run in parallel and in any order.
class MadeImages : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel processes apart, and the test's name keeps the tests of
        // one process apart.
        dir_ = fs::temp_directory_path() / ("tb-sniff-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Joins the options and the output path into a shell command without quoting them: the options
    // are meant to split into words, so neither they nor the name may hold unintended spaces or
    // shell characters. A failed conversion is recorded but does not stop the test, so the
    // returned path may not exist.
    fs::path make(const std::string &name, const std::string &options) {
        const fs::path out = dir_ / name;
        // Sending standard error to the pipe puts the tool's own complaint into the failure
        // message below.
        const std::string command = magick("convert") + " " + options + " " + out.string() + " 2>&1";
        const std::string said = run(command);
        EXPECT_TRUE(fs::exists(out)) << command << ": " << said;
        return out;
    }
    fs::path dir_;
};

TEST_F(MadeImages, FilesSniffAsIdentifyReports) {
    const std::string picture = "-size 37x23 gradient:red-blue";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"p.png", picture},
        {"p.gif", picture},
        {"p.bmp", picture},
        {"p.jpg", picture},
        {"four.gif", picture + " -colors 4"},
        {"tall.png", "-size 3x300 xc:white"},
        {"wide.jpg", "-size 640x2 xc:white"},
    };
    for (const auto &[name, options] : files) {
        const fs::path path = make(name, options);
        // The single quotes keep the format with its space as one argument of the shell command.
        const std::string reported = run(magick("identify") + " -format '%w %h' " + path.string());
        int iw = -1, ih = -1;
        // Fatal on purpose: without two numbers iw and ih would stay at -1 and the comparisons
        // below would mean nothing.
        ASSERT_EQ(std::sscanf(reported.c_str(), "%d %d", &iw, &ih), 2) << name << ": identify said " << reported;
        const Bytes data = read_file(path);
        int w = 0, h = 0;
        EXPECT_EQ(GetImageSizeFromHeader(data.data(), data.size(), w, h), 0) << name;
        EXPECT_EQ(w, iw) << name;
        EXPECT_EQ(h, ih) << name;
        if (name == "four.gif") {
            // A global table of 4 entries.
            ASSERT_GT(data.size(), 33u);
            // Bit 7 says that a global table is present and the low three bits n give 2^(n+1)
            // entries: 0x81 has n = 1, so 4 entries. The mask leaves out the bits between, which
            // do not affect the table's length.
            EXPECT_EQ(data[10] & 0x87, 0x81);
        }
    }
}

TEST_F(MadeImages, AnExifFirstJpegIsNotSniffedButScansToItsFrame) {
    const Bytes jfif = read_file(make("j.jpg", "-size 37x23 xc:green"));
    ASSERT_GT(jfif.size(), 20u);
    // The splice below only makes sense if the file starts with SOI and then APP0, the JFIF
    // segment.
    ASSERT_EQ(jfif[3], 0xE0);
    // An Exif segment (APP1) before the JFIF one.
    Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0x00, 0x00};
    // Skips the two SOI bytes of the JFIF file, as the new prefix already has its own. The
    // prefix's segment length of 8 counts its own two bytes and the six of the Exif tag.
    exif.insert(exif.end(), jfif.begin() + 2, jfif.end());
    // Nonzero starting values show that a refused header sets both sizes to 0 instead of leaving
    // them alone.
    int w = 7, h = 7;
    EXPECT_EQ(GetImageSizeFromHeader(exif.data(), exif.size(), w, h), -1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    const JpegSize size = GetJpegSize(exif.data(), exif.size());
    EXPECT_EQ(size.width, 37);
    EXPECT_EQ(size.height, 23);
}

// A zeroed header with the signature, the width at offsets 18 to 21 and the height at 22 to 25,
// low byte first: 40 is stored as 28 00 00 00 in hex. The length must be at least 26 for these
// writes to stay inside the vector.
Bytes bmp_header(int32_t width, int32_t height, std::size_t length) {
    Bytes b(length, 0);
    b[0] = 'B';
    b[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        b[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
        b[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
    }
    return b;
}

TEST(ImageSniff, CraftedHeaders) {
    struct Row {
        const char *what;
        Bytes data;
        int result, width, height;
    };
    Bytes png(32, 0);
    png[0] = 'x'; // not 0x89: bytes 1 to 3 decide
    png[1] = 'P';
    png[2] = 'N';
    png[3] = 'G';
    // Width and height are big-endian in bytes 16 to 19 and 20 to 23, so these are their lowest
    // bytes.
    png[19] = 200;
    png[23] = 100;
    Bytes sun(32, 0);
    // Four signature bytes, then the big-endian width in bytes 4 to 7 and height in 8 to 11.
    sun[0] = 0x59, sun[1] = 0xA6, sun[2] = 0x6A, sun[3] = 0x95, sun[7] = 12, sun[11] = 34;
    Bytes gifNoTable(32, 0);
    // Byte 10 is 0, so the descriptor is taken to start at 13, with its width at 13 + 5 = 18 and
    // its height at 20. The height bytes FF FF read as a signed 16-bit number, hence -1 in the
    // row.
    gifNoTable[0] = 'G', gifNoTable[1] = 'I', gifNoTable[2] = 'F', gifNoTable[18] = 0x05, gifNoTable[20] = 0xFF,
    gifNoTable[21] = 0xFF;
    // The table would need 3 × 256 = 768 bytes from offset 13, up to 781, but only 32 are there.
    Bytes gifBigTable(32, 0); // a 256-entry table that the data does not hold
    gifBigTable[0] = 'G', gifBigTable[1] = 'I', gifBigTable[2] = 'F', gifBigTable[10] = 0x87;
    Bytes gifExact(18 + 3 * 256 + 4, 0); // the same table with the descriptor's size at its end
    gifExact[0] = 'G', gifExact[1] = 'I', gifExact[2] = 'F', gifExact[10] = 0x87;
    // The descriptor follows the table at 13 + 768 = 781, so the width is at 786 and the height at
    // 788 and 789, the last byte of the 790.
    gifExact[786] = 9, gifExact[788] = 8;
    Bytes gifFour(34, 0); // 4 entries, the descriptor at once: its size at offsets 30 and 32
    gifFour[0] = 'G', gifFour[1] = 'I', gifFour[2] = 'F', gifFour[10] = 0x81, gifFour[25] = 0x2C;
    gifFour[30] = 37, gifFour[32] = 23;
    // The two extensions take 8 bytes each, so the descriptor starts at 13 + 16 = 29 and holds
    // 0x25 = 37 and 0x17 = 23. The '!' inside the comment equals the extension introducer 0x21, so
    // the blocks must be skipped by their lengths, not by searching for marker bytes.
    Bytes gifExtension = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0, // no table
                          0x21, 0xF9, 4, 0, 0, 0, 0, 0,                        // graphic control
                          0x21, 0xFE, 2, 'h', 'i', 1, '!', 0,                  // comment in two blocks
                          0x2C, 0, 0, 0, 0, 0x25, 0, 0x17, 0, 0};
    Bytes gifEndless = gifExtension; // an extension whose blocks run past the data
    // Offset 23 is the length of the comment's first block; 200 bytes from offset 24 run far past
    // the 39 there are.
    gifEndless[13 + 8 + 2] = 200;
    Bytes jfifEmpty(32, 0xFF); // fill bytes only: the scan ends with the data
    jfifEmpty[1] = 0xD8, jfifEmpty[3] = 0xE0;
    // The first two rows fix the smallest accepted size at 32 bytes. The row without a frame shows
    // that result 0 can still come with a size of 0 × 0.
    const Row rows[] = {
        {"31 bytes of BMP", bmp_header(40, 30, 31), -1, 0, 0},
        {"32 bytes of BMP", bmp_header(40, 30, 32), 0, 40, 30},
        {"PNG without 0x89", png, 0, 200, 100},
        {"Sun raster", sun, 0, 12, 34},
        {"GIF without a table, sign-extended height", gifNoTable, 0, 5, -1},
        {"GIF table past the data", gifBigTable, -1, 0, 0},
        {"GIF with a 4-entry table", gifFour, 0, 37, 23},
        {"GIF with extensions before the image", gifExtension, 0, 37, 23},
        {"GIF extension past the data", gifEndless, -1, 0, 0},
        {"GIF table ending at the data's end", gifExact, 0, 9, 8},
        {"JFIF with no frame", jfifEmpty, 0, 0, 0},
        {"unknown", Bytes(64, 'A'), -1, 0, 0},
        {"empty", Bytes(), -1, 0, 0},
    };
    for (const Row &r : rows) {
        // Starting at 99 proves that both outputs are written for every row, including the refused
        // ones.
        int w = 99, h = 99;
        EXPECT_EQ(GetImageSizeFromHeader(r.data.data(), r.data.size(), w, h), r.result) << r.what;
        EXPECT_EQ(w, r.width) << r.what;
        EXPECT_EQ(h, r.height) << r.what;
    }
}

// A JPEG of SOI, then the given segments.
Bytes jpeg(std::initializer_list<uint8_t> rest) {
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), rest);
    return b;
}

TEST(JpegMarkerScan, HostileSegments) {
    struct Row {
        const char *what;
        Bytes data;
        int width, height;
    };
    // The height 0x0017 = 23 comes before the width 0x0025 = 37. The bytes stop after the width
    // although the declared length is 17: the scan needs no more than the size.
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x17, 0x00, 0x25};
    Bytes plain = jpeg({0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00});
    plain.insert(plain.end(), std::begin(sof), std::end(sof));
    // The length 0x14 = 20 covers its own 2 bytes, the table's id, 16 counts and the single symbol
    // those counts add up to.
    Bytes dhtOk = jpeg({0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05});
    dhtOk.insert(dhtOk.end(), std::begin(sof), std::end(sof));
    // The length 0x43 = 67 is 2 for itself, 1 for the id and 64 one-byte entries.
    Bytes dqtOk = jpeg({0xFF, 0xDB, 0x00, 0x43, 0x00});
    dqtOk.insert(dqtOk.end(), 64, 1);
    dqtOk.insert(dqtOk.end(), std::begin(sof), std::end(sof));
    // FF D0 and FF 01 carry no length; taking one for a segment would read the next marker as its
    // length and lose the frame.
    Bytes restart = jpeg({0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10});
    restart.insert(restart.end(), std::begin(sof), std::end(sof));
    Bytes progressive = jpeg({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x17, 0x00, 0x25});
    Bytes arithmetic = jpeg({0xFF, 0xC9, 0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x03});
    // A bad segment length (0, 1 or 0x8002) does not end the scan: the frame straight after the
    // length bytes is still found. Table contents or a frame cut off by the end of the data give 0
    // × 0.
    const Row rows[] = {
        {"APP0 then a baseline frame", plain, 37, 23},
        {"a Huffman table", dhtOk, 37, 23},
        {"a quantisation table", dqtOk, 37, 23},
        {"restart markers, fill and an interval", restart, 37, 23},
        {"a progressive frame ends without a size", progressive, 0, 0},
        {"an arithmetic frame", arithmetic, 3, 2},
        {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xC0, 0, 0x11, 8, 0, 1, 0, 1}, 0, 0},
        {"a Huffman table counting past the data", jpeg({0xFF, 0xC4, 0x00, 0x14, 0x00, 255, 255, 255, 255, 255, 255, 255,
                                                         255, 255, 255, 255, 255, 255, 255, 255, 255}),
         0, 0},
        {"a Huffman table cut in its counts", jpeg({0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 2}), 0, 0},
        {"a Huffman segment of length 0", jpeg({0xFF, 0xC4, 0x00, 0x00, 0xFF, 0xC0, 0, 0x11, 8, 0, 4, 0, 5}), 5, 4},
        {"a quantisation table past the data", jpeg({0xFF, 0xDB, 0x00, 0x43, 0x10, 1, 2, 3}), 0, 0},
        {"a segment longer than the data", jpeg({0xFF, 0xE1, 0x7F, 0xFF, 1, 2, 3}), 0, 0},
        {"a segment length below 2", jpeg({0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0, 0, 0x11, 8, 0, 6, 0, 7}), 7, 6},
        {"a length at 0x8000 skips nothing", jpeg({0xFF, 0xE2, 0x80, 0x02, 0xFF, 0xC1, 0, 0x11, 8, 0, 1, 0, 9}), 9, 1},
        {"a frame header cut short", jpeg({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00}), 0, 0},
        {"a marker code at the very end", jpeg({0xFF}), 0, 0},
        {"only SOI", jpeg({}), 0, 0},
        {"a DRI cut short", jpeg({0xFF, 0xDD, 0x00}), 0, 0},
    };
    for (const Row &r : rows) {
        const JpegSize size = GetJpegSize(r.data.data(), r.data.size());
        EXPECT_EQ(size.width, r.width) << r.what;
        EXPECT_EQ(size.height, r.height) << r.what;
    }
    // The scan reads no more than its limit: a frame past it is not found.
    Bytes far = jpeg({});
    far.resize(kJpegScanLimit + 16, 0x00);
    const uint8_t late[] = {0xFF, 0xC0, 0, 0x11, 8, 0, 1, 0, 1};
    std::copy(std::begin(late), std::end(late), far.begin() + static_cast<std::ptrdiff_t>(kJpegScanLimit));
    EXPECT_EQ(GetJpegSize(far.data(), far.size()).width, 0);
    // The nine bytes now end exactly at the limit, so this is the last position where the whole
    // frame header is within reach.
    std::copy(std::begin(late), std::end(late), far.begin() + static_cast<std::ptrdiff_t>(kJpegScanLimit - 9));
    EXPECT_EQ(GetJpegSize(far.data(), far.size()).width, 1);
}

TEST(ImageFitting, Modes) {
    struct Row {
        const char *what;
        int mode, imageWidth, imageHeight;
        int x, y, width, height;
    };
    const Row rows[] = {
        {"clip centres a smaller image", kImageClip, 40, 20, 30, 40, 40, 20},
        {"clip keeps the box of a larger image", kImageClip, 400, 200, 0, 0, 100, 100},
        {"scale 100 x 50 into 100 x 100", kImageScale, 100, 50, 0, 25, 100, 50},
        {"scale 50 x 100 into 100 x 100", kImageScale, 50, 100, 25, 0, 50, 100},
        {"scale enlarges", kImageScale, 10, 5, 0, 25, 100, 50},
        {"resize stretches", kImageResize, 7, 3, 0, 0, 100, 100},
    };
    for (const Row &r : rows) {
        // The box goes in as 100 × 100 at the origin and is replaced in place. Clip centres 40 ×
        // 20 at (100 - 40) / 2 = 30 and (100 - 20) / 2 = 40; scale enlarges 10 × 5 tenfold to 100
        // × 50 and centres it at y = 25.
        int x = 0, y = 0, w = 100, h = 100;
        FitImageRect(x, y, w, h, r.mode, r.imageWidth, r.imageHeight);
        EXPECT_EQ(x, r.x) << r.what;
        EXPECT_EQ(y, r.y) << r.what;
        EXPECT_EQ(w, r.width) << r.what;
        EXPECT_EQ(h, r.height) << r.what;
    }
    EXPECT_EQ(image_mode_of("clip"), kImageClip);
    EXPECT_EQ(image_mode_of("scale"), kImageScale);
    // Names match by exact case, and one that does not match falls back to resize.
    EXPECT_EQ(image_mode_of("Clip"), kImageResize);
    EXPECT_EQ(image_mode_of(""), kImageResize);
}

} // namespace
} // namespace tb::viewer
