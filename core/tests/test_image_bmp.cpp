// BMP files made by a Python struct script (bmp_fixtures.py) read through the image
// library, compared field by field and pixel by pixel, written back and identified by
// `file` and by the script's own reader; the reader's refusals of damaged and hostile
// files; the vote by signature and by MIME type and the fallback's messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ImageFormat.h"
#include "media_fixture.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_mime.h"

namespace {

namespace fs = std::filesystem;
namespace core = tb::core;
using mediatest::MediaTest;

// Has a Python script write a set of BMP files and print one line of expected values for each,
// then holds the image library to those lines. The suite's setup runs the script once and keeps
// its lines and directory for the tests, which pick lines by their first word, ok or bad, and open
// the file named by the second. Records are also written back to BMP and judged by outside
// programs, so reader and writer are not checked only against each other. Pixels and palettes are
// compared as hex text in the script's own format.
const std::string kScript = (fs::path(TB_SOURCE_DIR "/core/tests") / "bmp_fixtures.py").string();

// Gives back the command's standard output. If the pipe cannot be opened the result is empty and
// no failure is raised here, so callers have to notice missing output themselves.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output is read to its end before pclose waits for the child, so a child with much to
    // print cannot block on a full pipe. A bad exit status is a non-fatal failure, and the text
    // read so far is still returned.
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

// Two lower-case digits per byte, high half first: 0xA6 gives "a6". A length of 0 gives an empty
// string without touching the pointer.
std::string hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// Colours are written red, green, blue, six digits for each entry, whatever order the entry's
// members have in memory.
std::string palette_hex(core::IMGImage *img) {
    std::string s;
    for (int32_t i = 0; i < img->paletteSize; ++i) {
        const uint8_t rgb[3] = {img->palette[i].red, img->palette[i].green, img->palette[i].blue};
        s += hex(rgb, 3);
    }
    // An empty palette becomes "-", because the expected values are fields parted by blanks: an
    // empty field would vanish and the pixels would be read in its place.
    return s.empty() ? "-" : s;
}

// The length of the record's pixels, whose rows are packed without the padding to four bytes that
// BMP files have. A row 10 wide takes (10 + 7) / 8 = 2 bytes at depth 1, 30 at depth 24 and 10 at
// depth 8.
size_t record_bytes(core::IMGImage *img) {
    const size_t w = static_cast<size_t>(img->width);
    const size_t row = img->depth == 1 ? (w + 7) / 8 : img->depth == 24 ? 3 * w : w;
    return row * static_cast<size_t>(img->height);
}

// A file that cannot be opened gives an empty string and no error, so a missing fixture shows up
// in the checks made on its bytes.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Owns one record for the length of a scope, so it is freed even when a fatal assertion returns
// from the test early.
struct Image {
    core::IMGImage *p = core::IMGNewImage();
    ~Image() { core::IMGFreeImage(&p); }
};

// The directory and the case lines are static and shared by the whole suite. Tests must therefore
// leave the script's files as they are; files written back get names of their own ending in
// .out.bmp.
class BmpTest : public MediaTest {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps apart test runs that go on at the same time.
        dir_ = fs::temp_directory_path() / ("bmp_fixtures_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // One run does both jobs: it fills the directory and prints the case lines. They are
        // stored unparsed, since ok and bad lines have different fields after the name.
        std::istringstream lines(run("python3 " + kScript + " make " + dir_.string()));
        for (std::string line; std::getline(lines, line);) cases_.push_back(line);
        // With no lines, the tests that loop over the cases would pass without having checked
        // anything.
        ASSERT_FALSE(cases_.empty());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static inline fs::path dir_;
    static inline std::vector<std::string> cases_;
};

TEST_F(BmpTest, ScriptFilesReadFieldByFieldAndPixelByPixelFromFileAndMemory) {
    int checked = 0;
    for (const std::string &line : cases_) {
        std::istringstream in(line);
        std::string what, name, paletteHex, pixelsHex;
        int32_t width, height, depth, flag, size;
        in >> what >> name;
        // The kind is tested before the rest is read, because only ok lines carry the dimensions,
        // palette and pixels.
        if (what != "ok") continue;
        in >> width >> height >> depth >> flag >> size >> paletteHex >> pixelsHex;
        const std::string path = (dir_ / (name + ".bmp")).string();
        const std::string bytes = slurp(path);
        // The same expectations are applied to a read by path and to a read from memory, each with
        // a fresh record, so nothing left by the first read can satisfy the second.
        for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
            SCOPED_TRACE(name + (fromMemory ? " (memory)" : " (file)"));
            Image img;
            const int16_t st = fromMemory ? core::IMGReadFromMem(img.p, reinterpret_cast<const uint8_t *>(bytes.data()),
                                                                 static_cast<int32_t>(bytes.size()))
                                          : core::IMGReadFromFile(img.p, path.c_str());
            // Fatal, because the checks below read the palette and the buffer, which a failed read
            // need not have filled.
            ASSERT_EQ(st, 0);
            EXPECT_EQ(img.p->width, width);
            EXPECT_EQ(img.p->height, height);
            EXPECT_EQ(img.p->depth, depth);
            EXPECT_EQ(img.p->paletteFlag, flag);
            EXPECT_EQ(img.p->paletteSize, size);
            EXPECT_STREQ(img.p->fileType, "BMP");
            EXPECT_EQ(palette_hex(img.p), paletteHex);
            EXPECT_EQ(hex(img.p->buffer, record_bytes(img.p)), pixelsHex);
        }
        ++checked;
    }
    // A lower bound on the good cases, so that the test fails if the script stops producing most
    // of them.
    EXPECT_GE(checked, 9);
}

TEST_F(BmpTest, RecordsWrittenBackAreIdentifiedByFileAndReadBackByTheScript) {
    // What has to outlive each record: the records are freed inside the first loop, while the
    // comparison waits for the outside programs to run over all the files.
    struct Written {
        std::string name, path, pixels, palette;
        int32_t width, height, bits, length;
        bool paletted;
    };
    std::vector<Written> written;
    for (const std::string &line : cases_) {
        std::istringstream in(line);
        std::string what, name;
        in >> what >> name;
        if (what != "ok") continue;
        SCOPED_TRACE(name);
        Image img;
        ASSERT_EQ(core::IMGReadFromFile(img.p, (dir_ / (name + ".bmp")).string().c_str()), 0);
        // Taken before writing and used twice: to show that the writer left the record alone, and
        // as the pixels that the script must find in the written file.
        const std::string before = hex(img.p->buffer, record_bytes(img.p));
        uint8_t *out = nullptr;
        int32_t length = 0;
        ASSERT_EQ(core::IMGWriteToMem(img.p, "image/bmp", &out, &length), 0);
        EXPECT_EQ(hex(img.p->buffer, record_bytes(img.p)), before); // writing leaves the record alone
        const fs::path path = dir_ / (name + ".out.bmp");
        {
            // The stream lives in a scope of its own, so it is flushed and closed before any other
            // program opens the file.
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char *>(out), length);
        }
        zt_free(out);
        // The file's depth: 4 bits for a palette of at most 16 entries, else the record's.
        const int bits = img.p->depth == 8 && img.p->paletteSize <= 16 ? 4 : img.p->depth;
        written.push_back({name, path.string(), before, palette_hex(img.p), img.p->width, img.p->height, bits, length,
                           img.p->paletteFlag != 0});
    }
    ASSERT_FALSE(written.empty());
    // One run of `file` and of the script's reader for all files.
    std::string paths;
    // The order of the paths is what ties the output to the cases: line n of either program
    // belongs to written[n]. The paths go to the shell unquoted, so they must not contain blanks.
    for (const Written &w : written) paths += " " + w.path;
    std::istringstream kinds(run("file -b" + paths));
    std::istringstream parsed(run("python3 " + kScript + " parse" + paths));
    for (const Written &w : written) {
        SCOPED_TRACE(w.name);
        std::string kind, fields;
        std::getline(kinds, kind);
        std::getline(parsed, fields);
        // A search and not an equality, so that the tool may print more after the size. A record 5
        // wide and 3 high at 24 bits must show "5 x 3 x 24".
        EXPECT_NE(kind.find("PC bitmap, Windows 3.x format, " + std::to_string(w.width) + " x " +
                            std::to_string(w.height) + " x " + std::to_string(w.bits)),
                  std::string::npos)
            << kind;
        std::istringstream f(fields);
        std::string sig, paletteHex, pixelsHex;
        // All start at 0, so if the line is short or missing the fields left unread have a defined
        // value and the comparisons fail.
        long fileSize = 0, offset = 0, headerSize = 0, width = 0, height = 0, planes = 0, fileBits = 0,
             compression = 0, used = 0, paddingZero = 0;
        f >> sig >> fileSize >> offset >> headerSize >> width >> height >> planes >> fileBits >> compression >> used >>
            paddingZero >> paletteHex >> pixelsHex;
        EXPECT_EQ(sig, "BM");
        EXPECT_EQ(fileSize, w.length);
        EXPECT_EQ(headerSize, 40);
        EXPECT_EQ(width, w.width);
        EXPECT_EQ(height, w.height);
        EXPECT_EQ(planes, 1);
        EXPECT_EQ(fileBits, w.bits);
        EXPECT_EQ(compression, 0);
        // The pixels start after the 14-byte file header, the 40-byte info header and four bytes
        // per colour: 54 with no palette, 54 + 4 * 16 = 118 with 16 colours.
        EXPECT_EQ(offset, 54 + 4 * used);
        EXPECT_EQ(paddingZero, 1) << "padding and reserved bytes are zero";
        EXPECT_EQ(pixelsHex, w.pixels);
        if (w.paletted) {
            // The record's palette may have more entries than the file holds, so it is cut to the
            // file's length first. A file palette longer than the record's still fails, as the cut
            // cannot lengthen it.
            EXPECT_EQ(paletteHex, w.palette.substr(0, paletteHex.size()));
        }
    }
}

TEST_F(BmpTest, DamagedAndHostileFilesAreRefusedWithTheirMessage) {
    for (const std::string &line : cases_) {
        std::istringstream in(line);
        std::string what, name;
        int32_t message = 0;
        in >> what >> name >> message;
        // On an ok line the third field is the width and not a message number, so the kind decides
        // before the number is used.
        if (what != "bad") continue;
        SCOPED_TRACE(name);
        const std::string bytes = slurp(dir_ / (name + ".bmp"));
        // The list is shared by all the cases, so a message left by the previous file could
        // otherwise pass for this one's.
        mediatest::g_records.clear();
        Image img;
        EXPECT_EQ(core::IMGReadFromMem(img.p, reinterpret_cast<const uint8_t *>(bytes.data()),
                                       static_cast<int32_t>(bytes.size())),
                  -1);
        EXPECT_TRUE(mediatest::has_message(message));
    }
}

TEST_F(BmpTest, AGreyRecordIsWrittenAsEightBitsWithAGreyRamp) {
    Image img;
    // A palette flag of 0 at depth 8 makes this a grey record: its bytes are grey levels and not
    // indexes, and the writer has to supply the colour table itself.
    img.p->width = 3, img.p->height = 2, img.p->depth = 8, img.p->paletteFlag = 0;
    const uint8_t pixels[6] = {0, 17, 200, 255, 16, 99};
    ASSERT_EQ(core::IMGAllocImageBuffer(img.p, 6), 0);
    std::memcpy(img.p->buffer, pixels, 6);
    uint8_t *out = nullptr;
    int32_t length = 0;
    ASSERT_EQ(core::IMGWriteToMem(img.p, "image/bmp", &out, &length), 0);
    // Guards the raw indexing below: 54 + 1024 = 1078 bytes, and the last byte read is 54 + 4 *
    // 255 + 3 = 1077.
    ASSERT_GE(length, 54 + 1024);
    // The low byte of the bits per pixel, 14 bytes into the info header that starts at offset 14.
    EXPECT_EQ(out[28], 8);
    // The low half of the count of colours used, lowest byte first: 256 is stored as 0, 1.
    EXPECT_EQ(out[46] | (out[47] << 8), 256);
    for (int v = 0; v < 256; ++v) {
        const uint8_t *e = out + 54 + 4 * v;
        // An entry is blue, green, red and a reserved zero, so grey level 17 reads 17, 17, 17, 0.
        EXPECT_TRUE(e[0] == v && e[1] == v && e[2] == v && e[3] == 0) << v;
    }
    zt_free(out);
}

TEST_F(BmpTest, TheVoteGoesBySignatureOrByMimeType) {
    VQSObject format = nullptr;
    ASSERT_EQ(core::FindImageFormat(nullptr, "image/bmp", &format), 0);
    char **types = nullptr;
    int32_t count = 0;
    ASSERT_EQ(IMGFGetSupportedMIMETypes(format, &types, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(types[0], "image/bmp");
    // The caller owns both the list and its strings, and frees them in one call that needs the
    // count.
    cp_freelistA(&types, count);
    VQSObject_ReleaseRef(format);

    // In capitals the BMP format votes 0 and the fallback wins; it writes nothing.
    ASSERT_EQ(core::FindImageFormat(nullptr, "IMAGE/BMP", &format), 0);
    ASSERT_EQ(IMGFGetSupportedMIMETypes(format, &types, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(types, nullptr);
    VQSObject_ReleaseRef(format);

    Image img;
    // The record is complete, one 24-bit pixel in three bytes, so the failure below comes from the
    // type asked for and not from missing pixels.
    img.p->width = img.p->height = 1, img.p->depth = 24;
    ASSERT_EQ(core::IMGAllocImageBuffer(img.p, 3), 0);
    uint8_t *out = nullptr;
    int32_t length = 0;
    mediatest::g_records.clear();
    EXPECT_EQ(core::IMGWriteToMem(img.p, "image/png", &out, &length), -1);
    EXPECT_TRUE(mediatest::has_record(2995, 144));
    EXPECT_EQ(out, nullptr);
}

TEST_F(BmpTest, TheFallbackNamesTheFormatItCannotRead) {
    struct Case {
        std::string bytes;
        int32_t message;
    };
    // The byte strings are given their length of 8 because some contain a zero byte, where a plain
    // literal would end. The row with 1 as its fourth byte shows that "II*" alone does not count
    // as TIFF; it gets the general message 2919, as do input too short for a signature and empty
    // input.
    const Case cases[] = {
        {"GIF89a......", 6900},
        {std::string("II*\0....", 8), 6901},
        {std::string("MM\0*....", 8), 6901},
        {std::string("\x59\xA6\x6A\x95....", 8), 6903},
        {std::string("\xFF\xD8\xFF\xE0....", 8), 6904},
        {std::string("\x89PNG....", 8), 6905},
        {std::string("II*\x01....", 8), 2919},
        {"abc", 2919},
        {"", 2919},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        mediatest::g_records.clear();
        Image img;
        EXPECT_EQ(core::IMGReadFromMem(img.p, reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                       static_cast<int32_t>(c.bytes.size())),
                  -1);
        // Every row is reported from the same place, 2994, so only the message number tells the
        // formats apart.
        EXPECT_TRUE(mediatest::has_record(2994, c.message));
    }
}

TEST_F(BmpTest, AFileThatDoesNotExistFailsWithoutARead) {
    Image img;
    EXPECT_EQ(core::IMGReadFromFile(img.p, (dir_ / "missing.bmp").string().c_str()), -1);
    // The record still has the zero width it was created with.
    EXPECT_EQ(img.p->width, 0);
}

} // namespace


namespace {

// Calls the global functions, many of them in their wide-character form, and not those of the core
// namespace used above.
TEST_F(BmpTest, TheFlatFunctionsReachTheImageAndMimeLibraries) {
    const std::string bytes = slurp(dir_ / "true5x3.bmp");
    ::IMGImage *img = ::IMGNewImage();
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(::IMGReadFromMem(img, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size())),
              0);
    EXPECT_EQ(::IMGGetWidth(img), 5);
    EXPECT_EQ(::IMGGetDepthW(img), 24);
    TBWChar *type = ::IMGGetFileTypeW(img);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::u16string(type), u"BMP");
    // The wide file type is a string handed to the caller, who frees it. The MIME lookups further
    // down return pointers that are not freed here.
    cp_freeW(type);
    uint8_t *out = nullptr;
    int32_t length = 0;
    ASSERT_EQ(::IMGWriteToMemW(img, u"image/bmp", &out, &length), 0);
    // A 24-bit file comes back at its original size: each row of 5 pixels takes 15 bytes and is
    // padded to 16 again.
    EXPECT_EQ(length, static_cast<int32_t>(bytes.size()));
    zt_free(out);
    ::IMGFreeImage(&img);
    EXPECT_EQ(img, nullptr);

    EXPECT_EQ(std::u16string(::ZUMIMEFindMIMETypeW(u"order.xfdl", nullptr, 0)), u"application/vnd.xfdl");
    EXPECT_STREQ(::ZUMIMEFindMIMETypeSuffix("image/gif", nullptr, 0), "gif");
    // The expected name has 15 characters and needs 16 bytes with its end, so it fits in the 21.
    char name[21] = {};
    ::ZUMIMEGetGopherTypeName(name, ';');
    EXPECT_STREQ(name, "MPEG Video File");
    TBWChar *wtype = nullptr, *wsubtype = nullptr, **wkeys = nullptr, **wvalues = nullptr;
    int16_t count = 0;
    ASSERT_EQ(::ZUMIMEBreakIntoPartsW(u"text/plain; a=\"1\"", &wtype, &wsubtype, &wkeys, &wvalues, &count), 0);
    EXPECT_EQ(count, 1);
    // The quotes around the parameter's value belong to the syntax and are dropped: a="1" gives 1.
    EXPECT_EQ(std::u16string(wvalues[0]), u"1");
    ::ZUMIMECleanUpPartsW(&wtype, &wsubtype, &wkeys, &wvalues, count);
    EXPECT_EQ(wvalues, nullptr);
}

} // namespace

namespace {

TEST_F(BmpTest, TheAbstractFormatReportsEveryMethodUnimplemented) {
    VQSObject format = core::VQSObject_AllocateObjectImpl(core::kImageFormatClass, core::kImageFormatVersion, 0, 0);
    ASSERT_NE(format, nullptr);
    // The outputs start with values no call would return, so the checks prove that a failing call
    // still resets them to null and 0.
    TBWChar **types = reinterpret_cast<TBWChar **>(1);
    int32_t count = 5;
    EXPECT_EQ(IMGFGetSupportedMIMETypesW(format, &types, &count), -1);
    EXPECT_EQ(types, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(mediatest::has_record(106960, 144));
    EXPECT_EQ(IMGFReadImage(format, 0, nullptr), -1);
    EXPECT_TRUE(mediatest::has_record(106963, 144));
    uint8_t *buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(IMGFWriteImage(format, 0, &buffer, &length), -1);
    EXPECT_TRUE(mediatest::has_record(106966, 144));
    core::release_or_delete(format);
}

} // namespace
