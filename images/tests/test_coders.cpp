// The PNG and JPEG coders on plain memory, against files and checks made independently
// by tests/image_tool.py (the standard library's zlib and struct for PNG, Pillow for JPEG).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The pixel formulas shared with image_tool.py.
int sample(int x, int y, int c, int bits) { return (x * 7 + y * 13 + c * 29) % (1 << bits); }
// Palette index at a pixel: with 16 colours, (12, 6) gives 24 % 16 = 8.
int index_of(int x, int y, int colours) { return (x + 2 * y) % colours; }
// The products wrap at 256 so that neighbouring entries differ clearly: entry 7 is 3, 255, 33.
tb_img_rgb palette_entry(int i) {
    return {static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 73 % 256), static_cast<uint8_t>(i * 151 % 256)};
}
// A width of 13 is no multiple of 8, so a 1-bit row needs two bytes and leaves three bits of the
// second unused.
constexpr int W = 13, H = 7;

// The system's python3 (Debian's, with python3-pil) when there is one.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Gives what the tool printed, with its error output mixed in. A silent success is therefore
// exactly an empty string, and a non-zero exit puts "failed: " in front, so callers can compare
// the whole text.
std::string run(const std::string &args) {
    std::string command = python() + " " TB_SOURCE_DIR "/images/tests/image_tool.py " + args + " 2>&1";
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run python";
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    int rc = pclose(pipe);
    return rc == 0 ? out : "failed: " + out;
}

// What file(1) names a file.
std::string file_kind(const fs::path &path) {
    std::string out;
    FILE *pipe = popen(("file -b " + path.string()).c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// Read position over bytes it does not own; the vector must outlive the decode call.
struct Memory {
    const Bytes *bytes;
    size_t at = 0;
};

// Copies what is left, up to the size asked for, and gives 0 at the end. With 10 bytes and at = 8,
// a request for 4 returns 2 and the next returns 0. Since at never passes the size, the
// subtraction cannot wrap.
size_t read_memory(void *context, uint8_t *buffer, size_t size) {
    auto *m = static_cast<Memory *>(context);
    size_t n = std::min(size, m->bytes->size() - m->at);
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    return n;
}

// Pixels come from malloc because Decoded releases them with free; the two have to be changed
// together.
const tb_img_allocator kMalloc = {[](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); }};

// Owns the pixels a decoder hands out. The base is zeroed first so that the destructor frees a
// null pointer when a decode fails before setting any, and so that tests can check that pixels
// stayed null.
struct Decoded : tb_img_decoded {
    Decoded() { std::memset(static_cast<tb_img_decoded *>(this), 0, sizeof(tb_img_decoded)); }
    ~Decoded() { std::free(pixels); }
    // A copy would hold the same pixels pointer and free it a second time.
    Decoded(const Decoded &) = delete;
    size_t row() const { return tb_img_row_bytes(width, depth); }
    // Borrows the palette and pixels, so the view is valid only while this object lives.
    tb_img_view view() const { return {width, height, depth, hasPalette, paletteSize, palette, pixels}; }
};

// Runs the PNG decoder over a byte vector without a log callback; the error text is dropped, as
// the callers check only the status.
int decode_png(const Bytes &bytes, Decoded &out) {
    Memory m{&bytes};
    tb_img_source source{&read_memory, &m};
    char message[200];
    return tb_png_decode(&source, &kMalloc, &out, message, sizeof message, nullptr);
}

int decode_jpeg(const Bytes &bytes, Decoded &out, std::string *message = nullptr) {
    Memory m{&bytes};
    tb_img_source source{&read_memory, &m};
    char text[200];
    int st = tb_jpeg_decode(&source, &kMalloc, &out, text, sizeof text, nullptr);
    if (message) *message = text;
    return st;
}

// Owns the encoder's buffer. It starts zeroed, so destroying it after a refused encode frees a
// null pointer; bytes() makes a separate copy.
struct Output : tb_img_output {
    Output() : tb_img_output{} {}
    ~Output() { std::free(data); }
    Bytes bytes() const { return Bytes(data, data + length); }
};

// The raw form image_tool.py reads: sizes, depth, palette, pixels.
void write_raw(const fs::path &path, const tb_img_view &v) {
    std::ofstream out(path, std::ios::binary);
    // A record without a palette writes a count of 0, which also makes the loop below write no
    // entries, so its null palette pointer is not touched.
    int32_t head[4] = {v.width, v.height, v.depth, v.hasPalette == 1 ? v.paletteSize : 0};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    for (int32_t i = 0; i < head[3]; ++i) out.write(reinterpret_cast<const char *>(&v.palette[i]), 3);
    out.write(reinterpret_cast<const char *>(v.pixels),
              static_cast<std::streamsize>(tb_img_row_bytes(v.width, v.depth) * static_cast<size_t>(v.height)));
}

class Coders : public ::testing::Test {
  protected:
    // Runs once for the whole suite: the tests share these fixtures and must not overwrite them.
    // The process id in the directory name keeps parallel runs apart.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tb-images-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ASSERT_EQ(run("png-fixtures " + dir_.string()), "");
        ASSERT_EQ(run("jpeg-fixtures " + dir_.string()), "");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static fs::path dir_;
};
fs::path Coders::dir_;

// The first two fields describe the file, the last two the record it must become. They differ for
// 2-bit and 4-bit files, which read as 8-bit records with 4 or 16 palette entries, and for 16-bit
// samples, which are reduced to 8.
struct PngKind {
    int bits, colourType;
    int16_t depth;
    int paletteSize; // 0: none
};

// Every bit depth and colour type PNG allows, with the record each reads as.
const PngKind kPngKinds[] = {
    {1, 0, 1, 2},  {2, 0, 8, 4},  {4, 0, 8, 16}, {8, 0, 8, 256}, {16, 0, 8, 256},
    {1, 3, 1, 2},  {2, 3, 8, 4},  {4, 3, 8, 16}, {8, 3, 8, 256}, {8, 2, 24, 0},
    {16, 2, 24, 0}, {8, 4, 8, 256}, {16, 4, 8, 256}, {8, 6, 24, 0}, {16, 6, 24, 0},
};

// The record's pixel (x, y) as the reader must give it: a palette index or grey level, or
// blue, green, red.
std::vector<int> expected_pixel(const PngKind &k, int x, int y) {
    // 16-bit files are expected to give the 8-bit pattern. For 4 bits, pixel (12, 6) is (84 + 78)
    // % 16 = 2.
    const int bits = std::min(k.bits, 8);
    // The 8-bit palette fixture uses just 16 colours, although its record has 256 entries.
    if (k.colourType == 3) return {index_of(x, y, k.bits == 8 ? 16 : 1 << k.bits)};
    // Channel 2 comes first because records hold blue, green, red while the sample formula numbers
    // red as 0.
    if (k.colourType == 2 || k.colourType == 6) return {sample(x, y, 2, 8), sample(x, y, 1, 8), sample(x, y, 0, 8)};
    return {sample(x, y, 0, bits)};
}

// Reads one value straight from the record's bytes. In a 1-bit row the leftmost pixel is the top
// bit: x = 10 is byte 1 shifted right by 5. The channel c matters only at depth 24.
int record_pixel(const Decoded &d, int x, int y, int c) {
    const uint8_t *row = d.pixels + static_cast<size_t>(y) * d.row();
    if (d.depth == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (d.depth == 24) return row[3 * x + c];
    return row[x];
}

TEST_F(Coders, PngOfEveryKindAndItsInterlacedTwinReadAsTheirRecord) {
    for (const PngKind &k : kPngKinds) {
        for (int interlace : {0, 1}) {
            SCOPED_TRACE("bits " + std::to_string(k.bits) + " type " + std::to_string(k.colourType) + " interlace " +
                         std::to_string(interlace));
            // Declared inside the loop so that each file starts from a zeroed record and the
            // previous pixels are freed.
            Decoded d;
            auto name = "png-" + std::to_string(k.bits) + "-" + std::to_string(k.colourType) + "-" +
                        std::to_string(interlace) + ".png";
            ASSERT_EQ(decode_png(read_file(dir_ / name), d), TB_IMG_OK);
            EXPECT_EQ(d.width, W);
            EXPECT_EQ(d.height, H);
            EXPECT_EQ(d.depth, k.depth);
            EXPECT_EQ(d.hasPalette, k.paletteSize ? 1 : 0);
            EXPECT_EQ(d.paletteSize, k.paletteSize);
            for (int i = 0; i < d.paletteSize; ++i) {
                tb_img_rgb want{};
                if (k.colourType == 3) {
                    // For 8-bit files the stored palette is shorter than the record's, so entries
                    // 16 to 255 keep the zeroes of want.
                    const int fileColours = k.bits == 8 ? 16 : 1 << k.bits;
                    if (i < fileColours) want = palette_entry(i); // then black up to 256
                } else {
                    // A grey record has an even ramp from black to white. The step is 255, 85, 17
                    // or 1 for 2, 4, 16 or 256 entries, so entry 2 of 4 is 170.
                    const uint8_t v = static_cast<uint8_t>(i * (255 / (k.paletteSize - 1)));
                    want = {v, v, v};
                }
                EXPECT_TRUE(d.palette[i].red == want.red && d.palette[i].green == want.green &&
                            d.palette[i].blue == want.blue)
                    << "entry " << i;
            }
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // One value for palette and grey records, three for 24-bit ones; the size of
                    // this vector sets how many channels are compared.
                    std::vector<int> want = expected_pixel(k, x, y);
                    for (size_t c = 0; c < want.size(); ++c)
                        ASSERT_EQ(record_pixel(d, x, y, static_cast<int>(c)), want[c]) << x << "," << y;
                }
        }
    }
}

// Takes each fixture's record through the encoder and checks the file three ways: with the Python
// tool against the raw record, with file(1), and with this library's own decoder.
TEST_F(Coders, PngWrittenFromEachRecordIsReadBackByAnIndependentDecoder) {
    for (const PngKind &k : kPngKinds) {
        SCOPED_TRACE("bits " + std::to_string(k.bits) + " type " + std::to_string(k.colourType));
        Decoded d;
        ASSERT_EQ(decode_png(read_file(dir_ / ("png-" + std::to_string(k.bits) + "-" + std::to_string(k.colourType) +
                                               "-0.png")),
                             d),
                  TB_IMG_OK);
        // Points into d, which therefore has to stay alive through both encodes and write_raw.
        tb_img_view view = d.view();
        Output first, second;
        char message[200];
        ASSERT_EQ(tb_png_encode(&view, &first, message, sizeof message, nullptr), TB_IMG_OK);
        ASSERT_EQ(tb_png_encode(&view, &second, message, sizeof message, nullptr), TB_IMG_OK);
        EXPECT_EQ(first.bytes(), second.bytes()) << "two writes give the same bytes";
        write_file(dir_ / "out.png", first.data, first.length);
        write_raw(dir_ / "out.raw", view);
        EXPECT_EQ(run("png-check " + (dir_ / "out.png").string() + " " + (dir_ / "out.raw").string()), "ok\n");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(file_kind(dir_ / "out.png").rfind("PNG image data", 0), 0u);
        Decoded back;
        ASSERT_EQ(decode_png(first.bytes(), back), TB_IMG_OK);
        EXPECT_EQ(back.depth, d.depth);
        // Compares whole rows, so the unused bits at the end of a 1-bit row must match too.
        EXPECT_EQ(0, std::memcmp(back.pixels, d.pixels, d.row() * H)) << "the pixels come back";
    }
}

TEST_F(Coders, PngWriterChoosesGreyForRecordsWithoutPaletteAndRefusesOtherDepths) {
    // An 8-bit and a 1-bit record without palette become grey files (a palette file
    // without its palette would be invalid).
    std::vector<uint8_t> pixels(W * H);
    // Values wrap at 256: pixel 52 is 260, stored as 4. The 91 bytes are enough for both depths
    // below, as a 1-bit row is shorter than an 8-bit one.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 5);
    for (int16_t depth : {int16_t{8}, int16_t{1}}) {
        tb_img_view view{W, H, depth, 0, 0, nullptr, pixels.data()};
        Output out;
        // Also covers calling the encoder with no message buffer and no log callback.
        ASSERT_EQ(tb_png_encode(&view, &out, nullptr, 0, nullptr), TB_IMG_OK);
        write_file(dir_ / "grey.png", out.data, out.length);
        write_raw(dir_ / "grey.raw", view);
        EXPECT_EQ(run("png-check " + (dir_ / "grey.png").string() + " " + (dir_ / "grey.raw").string()), "ok\n");
    }
    tb_img_view four{W, H, 4, 0, 0, nullptr, pixels.data()};
    Output out;
    // Depth 4 has its own status, which the format module turns into a separate report; no buffer
    // may be left behind.
    EXPECT_EQ(tb_png_encode(&four, &out, nullptr, 0, nullptr), TB_IMG_BAD_DEPTH);
    EXPECT_EQ(out.data, nullptr);
}

// A PNG header claiming `w` x `h` over a tiny body.
Bytes png_claiming(uint32_t w, uint32_t h) {
    // Appends the highest byte first, so 13 becomes 00 00 00 0D.
    auto be32 = [](Bytes &b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr = {'I', 'H', 'D', 'R'};
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    // CRC-32 of the chunk type and data (the PNG polynomial).
    auto crc = [](const Bytes &b) {
        uint32_t c = 0xFFFFFFFFu;
        for (uint8_t byte : b) {
            c ^= byte;
            // Subtracting the low bit from 0 gives a mask of all ones or all zeroes, so the
            // polynomial is applied only when that bit is set.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // The length field counts the data without the four type bytes: ihdr holds 17 bytes and 13 is
    // written, idat holds 12 and 8 is written.
    be32(out, 13);
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    be32(out, crc(ihdr));
    Bytes idat = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    be32(out, 8);
    out.insert(out.end(), idat.begin(), idat.end());
    // Both checksums are computed correctly, so a refusal of this file cannot be put down to a
    // checksum mismatch.
    be32(out, crc(idat));
    return out;
}

TEST_F(Coders, HostilePngFilesFailWithoutReadingPastTheirData) {
    const Bytes good = read_file(dir_ / "png-8-2-0.png");
    // The cuts fall inside the 8-byte signature, inside the header chunk, just after it, and near
    // the end. The closing chunk takes 12 bytes, so dropping 13 also removes the last byte of the
    // chunk before it.
    for (size_t cut : {size_t{4}, size_t{20}, size_t{40}, good.size() - 20, good.size() - 13}) {
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        Decoded d;
        EXPECT_NE(decode_png(bytes, d), TB_IMG_OK) << "cut at " << cut;
        EXPECT_EQ(d.pixels, nullptr);
    }
    // A huge header over a few bytes is refused before any pixel buffer is made.
    Decoded huge;
    // At 3 bytes a pixel this claims about 12.9 billion bytes, more than 32 bits can count. The
    // exact status matters here, while the wide case below accepts any failure.
    EXPECT_EQ(decode_png(png_claiming(65535, 65535), huge), TB_IMG_TOO_LARGE);
    Decoded wide;
    EXPECT_NE(decode_png(png_claiming(0x7FFFFFFF, 1), wide), TB_IMG_OK);
}

// Mean difference per channel between a decoded palette image and RGB bytes.
double mean_difference(const Decoded &d, const Bytes &rgb) {
    double total = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const tb_img_rgb &p = d.palette[d.pixels[static_cast<size_t>(y) * d.width + x]];
            // The pixels in the .rgb file start 8 bytes in and are stored red, green, blue.
            const uint8_t *q = rgb.data() + 8 + 3 * (static_cast<size_t>(y) * d.width + x);
            total += std::abs(p.red - q[0]) + std::abs(p.green - q[1]) + std::abs(p.blue - q[2]);
        }
    return total / (3.0 * d.width * d.height);
}

TEST_F(Coders, JpegReadsAsAPaletteImageCloseToAnIndependentDecoding) {
    // The grey file must also come back as a palette image, with entries whose three channels are
    // equal.
    for (const char *name : {"colour", "grey"}) {
        SCOPED_TRACE(name);
        Decoded d;
        ASSERT_EQ(decode_jpeg(read_file(dir_ / (std::string(name) + ".jpg")), d), TB_IMG_OK);
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 48);
        EXPECT_EQ(d.depth, 8);
        EXPECT_EQ(d.hasPalette, 1);
        EXPECT_GT(d.paletteSize, 1);
        EXPECT_LE(d.paletteSize, 256);
        if (std::string(name) == "grey") {
            for (int i = 0; i < d.paletteSize; ++i)
                EXPECT_TRUE(d.palette[i].red == d.palette[i].green && d.palette[i].green == d.palette[i].blue);
        }
        // Every index must fall in the used part of the palette. This stops the test before
        // mean_difference looks colours up by those indexes.
        for (int i = 0; i < d.width * d.height; ++i) ASSERT_LT(d.pixels[i], d.paletteSize);
        // The match cannot be exact, since a palette of at most 256 entries only approximates the
        // colours of a full decoding.
        EXPECT_LT(mean_difference(d, read_file(dir_ / (std::string(name) + ".rgb"))), 6.0);
    }
}

// The bytes of the first segment with `marker` (after FF marker and the length), or empty.
Bytes segment(const Bytes &file, uint8_t marker) {
    // Starts after the two bytes of the start marker and steps from segment to segment; at stays
    // on an FF byte as long as the lengths are right.
    for (size_t at = 2; at + 4 <= file.size();) {
        if (file[at] != 0xFF) return {};
        // The stored length includes its own two bytes. A length of 16 means 14 bytes of content
        // from at + 4, and the next marker at at + 18.
        const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (file[at + 1] == marker) return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        // Compressed data follows the scan header and has no length to step over, so the search
        // ends here.
        if (file[at + 1] == 0xDA) return {};
        at += 2 + length;
    }
    return {};
}

TEST_F(Coders, JpegWrittenFromEachDepthIsABaselineJfifFileOfTheSamePicture) {
    constexpr int w = 40, h = 24;
    // The buffer bits starts at zero because the loop below only sets bits; a row of 40 pixels
    // takes 5 bytes.
    std::vector<uint8_t> rgb(3 * w * h), grey(w * h), bits(((w + 7) / 8) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgb[3 * (y * w + x)];
            p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 10), p[2] = 200; // blue, green, red
            // Index of the 8x8 block, from 0 to 15: pixel (39, 23) gives 4 + 2 * 5 = 14. Flat
            // blocks lose little in JPEG compression, which keeps the comparison meaningful.
            grey[y * w + x] = static_cast<uint8_t>((x / 8 + (y / 8) * 5) % 16); // flat 8x8 blocks
            // Draws a chequerboard of 8x8 blocks: at (8, 0) the sum is 1, so the top bit of byte 1
            // is set.
            if ((x / 8 + y / 8) % 2) bits[y * ((w + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    tb_img_rgb palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = palette_entry(i);
    tb_img_rgb twoGreys[2] = {{30, 30, 30}, {220, 220, 220}};
    // Covers 24-bit, 8-bit and 1-bit records, the last two with and without a palette. The 16
    // palette entries match the 16 values that grey can hold.
    const tb_img_view views[] = {
        {w, h, 24, 0, 0, nullptr, rgb.data()},
        {w, h, 8, 1, 16, palette, grey.data()},
        {w, h, 8, 0, 0, nullptr, grey.data()},
        {w, h, 1, 0, 0, nullptr, bits.data()},
        {w, h, 1, 1, 2, twoGreys, bits.data()},
    };
    for (const tb_img_view &v : views) {
        SCOPED_TRACE("depth " + std::to_string(v.depth) + " palette " + std::to_string(v.hasPalette));
        Output out;
        ASSERT_EQ(tb_jpeg_encode(&v, &out, nullptr, 0, nullptr), TB_IMG_OK);
        const Bytes file = out.bytes();
        ASSERT_GT(file.size(), 4u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
        const Bytes app0 = segment(file, 0xE0);
        ASSERT_GE(app0.size(), 5u);
        EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
        const Bytes sof0 = segment(file, 0xC0);
        // Six fixed bytes and three for each of three components make 15; a grey file with one
        // component would have 9.
        ASSERT_EQ(sof0.size(), 15u) << "baseline, three components";
        EXPECT_EQ(sof0[0], 8);
        // The frame header stores the height before the width, each with its high byte first.
        EXPECT_EQ((sof0[1] << 8 | sof0[2]), h);
        EXPECT_EQ((sof0[3] << 8 | sof0[4]), w);
        // The luminance table at quality 75 (the standard table halved), in zigzag order.
        const Bytes dqt = segment(file, 0xDB);
        ASSERT_GE(dqt.size(), 9u);
        // The first content byte is the table's identifier, so the comparison starts one byte
        // later.
        EXPECT_EQ(Bytes(dqt.begin() + 1, dqt.begin() + 9), (Bytes{8, 6, 6, 7, 6, 5, 8, 7}));
        write_file(dir_ / "out.jpg", out.data, out.length);
        write_raw(dir_ / "out.raw", v);
        const std::string check = run("jpeg-check " + (dir_ / "out.jpg").string() + " " + (dir_ / "out.raw").string());
        // The tool's text must start with "mean"; otherwise all of it is shown, including any
        // failure that run() caught.
        EXPECT_EQ(check.rfind("mean", 0), 0u) << check;
        EXPECT_EQ(file_kind(dir_ / "out.jpg").rfind("JPEG image data, JFIF standard", 0), 0u);
    }
}

TEST_F(Coders, CutOrHugeJpegFilesFailAndTheDataEndingEarlyIsNotSuccess) {
    const Bytes good = read_file(dir_ / "colour.jpg");
    // Cut inside the entropy-coded data: the library would fill with grey and warn.
    Bytes cut(good.begin(), good.end() - static_cast<std::ptrdiff_t>(good.size() / 3));
    Decoded d;
    std::string message;
    // Cut image data must give this particular status, and the partly decoded pixels must not
    // reach the caller.
    EXPECT_EQ(decode_jpeg(cut, d, &message), TB_IMG_TRUNCATED);
    EXPECT_EQ(d.pixels, nullptr);
    // Cut inside the headers.
    for (size_t at : {size_t{3}, size_t{30}, size_t{200}}) {
        Decoded h;
        EXPECT_NE(decode_jpeg(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at)), h), TB_IMG_OK);
    }
    // Not a JPEG at all: the library's error text comes back.
    Decoded junk;
    // A hundred bytes of 0x41 have no start marker, so the failure comes from the library and must
    // bring its text along.
    EXPECT_EQ(decode_jpeg(Bytes(100, 0x41), junk, &message), TB_IMG_LIBRARY);
    EXPECT_FALSE(message.empty());
    // A frame header claiming 65500 x 65500 (the library's largest) over the same small
    // body is refused before any pixel buffer is made; 65535 x 65535 the library refuses.
    for (uint8_t low : {uint8_t{0xDC}, uint8_t{0xFF}}) {
        // Patched in a fresh copy each time, so that apart from the claimed size the file stays as
        // it was.
        Bytes huge = good;
        for (size_t at = 2; at + 9 < huge.size();) {
            const size_t length = static_cast<size_t>(huge[at + 2]) << 8 | huge[at + 3];
            if (huge[at + 1] == 0xC0) {
                // From the marker, bytes 5 and 6 are the height and 7 and 8 the width. A high byte
                // of FF with DC below makes 65500, with FF below 65535.
                huge[at + 5] = huge[at + 7] = 0xFF;
                huge[at + 6] = huge[at + 8] = low;
                break;
            }
            at += 2 + length;
        }
        Decoded big;
        // The two sizes are refused at different points: 65500 passes the library and meets the
        // coder's own limit, 65535 already fails in the library.
        EXPECT_EQ(decode_jpeg(huge, big), low == 0xDC ? TB_IMG_TOO_LARGE : TB_IMG_LIBRARY);
        EXPECT_EQ(big.pixels, nullptr);
    }
}

} // namespace
