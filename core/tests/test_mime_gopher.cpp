// Gopher item codes (RFC 1436 section 3.8 and the system's own), the suffix lists built
// from configuration lines, and lines that try to break the parser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "media_fixture.h"
#include "mime/mime.h"
#include "tamberly/cp_string.h"

namespace {

namespace fs = std::filesystem;
namespace core = tb::core;
using mediatest::MediaTest;

// Checks the mapping between Gopher item codes, their names and MIME types, first against the
// built-in tables and then with a caller-owned suffix list. The fixture gives each test a
// temporary directory and an empty list. Tests either pass a null list with count 0, which leaves
// the built-in tables to answer, or grow list_ and count_ from configuration lines and pass both
// on to the look-ups. Adding and deleting take the addresses of both, since either call may change
// the pointer as well as the count.
class GopherTest : public MediaTest {
  protected:
    void SetUp() override {
        // A fatal assertion returns only from the function it stands in, so without this wrapper a
        // failed base set-up would run on into the lines below.
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        // The process id keeps test processes that run side by side apart; tests within one
        // process reuse the path, which TearDown removes each time.
        dir_ = fs::temp_directory_path() / ("gopher_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed SetUp, and one test deletes its last entry
        // itself, so the list can be null with count 0 here.
        core::ZUMIMEDestroySuffixList(&list_, &count_);
        fs::remove_all(dir_);
        MediaTest::TearDown();
    }
    std::string file(const std::string &name, const std::string &content) {
        const fs::path p = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written before a caller opens the path.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    fs::path dir_;
    core::ZUMIMESuffix *list_ = nullptr;
    int16_t count_ = 0;
};

TEST_F(GopherTest, CodesOfRfc1436AndTheirNames) {
    // RFC 1436 section 3.8: 0 file, 1 directory, 2 CSO, 3 error, 7 index-search, 8 telnet,
    // 9 binary, g GIF, I image, T tn3270, s sound (a common extension).
    const struct {
        char code;
        const char *name, *abbrev;
    } cases[] = {
        {'0', "Text File", "TEXT"},   {'1', "Directory", "DIR "}, {'2', "CSO Search", "CSO "},
        {'3', "Bad File", "??  "},    {'7', "Index", "INDX"},     {'8', "Telnet Session", "TNET"},
        {'9', "Binary File", "BIN "}, {'g', "Image File 2", "IMG2"}, {'I', "Image File", "IMAG"},
        {'T', "TN3270 Session", "3270"}, {'s', "Sound File", "AUD "}, {';', "MPEG Video File", "MPEG"},
        {'^', "Unknown File", "??  "}, {'x', "Bad File", "??  "}, {'f', "Vexo Form", "FORM"},
    };
    for (auto &c : cases) {
        // Abbreviations are padded with blanks to four characters, as in "CSO ", so five bytes
        // hold one with its terminator.
        char name[21] = {}, abbrev[5] = {};
        core::ZUMIMEGetGopherTypeName(name, c.code);
        core::ZUMIMEGetGopherTypeAbbrev(abbrev, c.code);
        EXPECT_STREQ(name, c.name) << c.code;
        EXPECT_STREQ(abbrev, c.abbrev) << c.code;
    }
    EXPECT_EQ(core::ZUMIMEGetGopherTypeByName("Directory"), '1');
    // Names match by exact case, and a name that is not found gives '3', the same code as a null
    // name.
    EXPECT_EQ(core::ZUMIMEGetGopherTypeByName("directory"), '3');
    // Two abbreviations lead to ';': this one and "MPEG", the one the code itself yields, so the
    // mapping does not round-trip.
    EXPECT_EQ(core::ZUMIMEGetGopherTypeByAbbrev("MOOV"), ';');
    EXPECT_EQ(core::ZUMIMEGetGopherTypeByName(nullptr), '3');
}

TEST_F(GopherTest, ConversionsBetweenCodesAndTypes) {
    EXPECT_STREQ(core::ZUMIMEConvertGopher2MIME('~', nullptr, 0), "application/MSWord");
    EXPECT_STREQ(core::ZUMIMEConvertGopher2MIME('q', nullptr, 0), "application/vexo_unknown");
    EXPECT_STREQ(core::ZUMIMEConvertGopher2MIME('0', nullptr, 0), "text/plain");
    // A writable array, so that a parser cutting the type at ";" in place would show in the
    // comparison below.
    char type[] = "image/png; x=1";
    EXPECT_EQ(core::ZUMIMEConvertMIME2Gopher(type, nullptr, 0), 'I');
    EXPECT_STREQ(type, "image/png; x=1");
    EXPECT_EQ(core::ZUMIMEConvertMIME2Gopher("application/vexo_bad", nullptr, 0), '3');
    // An unlisted type gives '^' (unknown), while a null or explicitly bad type gives '3'.
    EXPECT_EQ(core::ZUMIMEConvertMIME2Gopher("application/x-unlisted", nullptr, 0), '^');
    EXPECT_EQ(core::ZUMIMEConvertMIME2Gopher(nullptr, nullptr, 0), '3');
    // A string literal (read-only memory) is only read.
    EXPECT_EQ(core::ZUMIMEFindSuffixGopherType("xyz=1", nullptr, 0), '3');
}

TEST_F(GopherTest, FilesAreClassifiedBySuffixOrContent) {
    // The suffix decides before the content: a lone "x" would otherwise count as text, '0'.
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("form.XFDL", "x").c_str(), nullptr, 0), 'f');
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("notes", "plain text\n").c_str(), nullptr, 0), '0');
    // One byte outside ASCII is enough to turn a file without a suffix into binary.
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("latin", "caf\xE9").c_str(), nullptr, 0), '9');
    // An unlisted suffix falls back to the content.
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("doc.zzz", "text").c_str(), nullptr, 0), '0');
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("wp", "\xFFWPC and more").c_str(), nullptr, 0), '~');
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("arch.zip", "PK").c_str(), nullptr, 0), '9');
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("old.Z", "x").c_str(), nullptr, 0), '0'); // "z" is not "Z"
    fs::create_directories(dir_ / "folder");
    EXPECT_EQ(core::ZUMIMEFindGopherType((dir_ / "folder").string().c_str(), nullptr, 0), '1');
    EXPECT_EQ(core::ZUMIMEFindGopherType((dir_ / "missing").string().c_str(), nullptr, 0), '3');
}

TEST_F(GopherTest, SuffixListsFromConfigurationLines) {
    ASSERT_EQ(core::ZUMIMEAddSuffix("qqq I image/x-qqq", &list_, &count_), 0);
    ASSERT_EQ(count_, 1);
    EXPECT_STREQ(list_[0].suffix, "qqq");
    EXPECT_STREQ(list_[0].mimeType, "image/x-qqq");
    EXPECT_EQ(list_[0].gopherType, 'I');
    ASSERT_EQ(core::ZUMIMEAddSuffix("rrr\t9\tapplication/x-rrr", &list_, &count_), 0);
    ASSERT_EQ(core::ZUMIMEAddSuffix("qqq=I=image/x-qqq2", &list_, &count_), 0);
    // The second "qqq" line replaced the first instead of adding a duplicate, so the order went
    // from qqq, rrr to rrr, qqq.
    ASSERT_EQ(count_, 2);
    EXPECT_STREQ(list_[1].suffix, "qqq"); // replaced, and moved to the end
    EXPECT_STREQ(list_[1].mimeType, "image/x-qqq2");
    EXPECT_EQ(core::ZUMIMEFindSuffixGopherType("QQQ", list_, count_), 'I');
    // The look-up stops at the first blank, so only "rrr" is compared.
    EXPECT_EQ(core::ZUMIMEFindSuffixGopherType("rrr and more", list_, count_), '9');
    // The list's own 'I' entry, image/x-qqq2, does not displace the built-in type for that code.
    EXPECT_STREQ(core::ZUMIMEConvertGopher2MIME('I', list_, count_), "application/vexo_genericimage");
    EXPECT_EQ(core::ZUMIMEConvertMIME2Gopher("application/x-rrr", list_, count_), '9');
    // A suffix from the list also wins over the content, which alone would give '0'.
    EXPECT_EQ(core::ZUMIMEFindGopherType(file("data.rrr", "text").c_str(), list_, count_), '9');
    // The result is the number of entries removed, so a missing suffix is no error.
    EXPECT_EQ(core::ZUMIMEDeleteSuffix("nothere", &list_, &count_), 0);
    EXPECT_EQ(core::ZUMIMEDeleteSuffix("rrr", &list_, &count_), 1);
    EXPECT_EQ(count_, 1);
    EXPECT_EQ(core::ZUMIMEDeleteSuffix("qqq", &list_, &count_), 1);
    EXPECT_EQ(count_, 0);
    // Removing the last entry returns the list to its starting state, null with count 0.
    EXPECT_EQ(list_, nullptr);
}

TEST_F(GopherTest, HostileAndBrokenLinesAreRefusedOrTakenWhole) {
    const char *refused[] = {"onlysuffix", "", "   ", "=== ", "abc I xy"};
    for (const char *line : refused) {
        // Cleared for each line, so the message found below must come from this line and not from
        // an earlier one.
        mediatest::g_records.clear();
        EXPECT_EQ(core::ZUMIMEAddSuffix(line, &list_, &count_), -1) << line;
        EXPECT_TRUE(mediatest::has_message(core::kMsgMimeConfigLine)) << line;
    }
    EXPECT_EQ(count_, 0);
    // Fields far longer than any fixed buffer are owned strings, kept whole.
    const std::string longSuffix(5000, 's'), longType = "application/" + std::string(6000, 't');
    ASSERT_EQ(core::ZUMIMEAddSuffix((longSuffix + " 9 " + longType).c_str(), &list_, &count_), 0);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(std::strlen(list_[0].suffix), longSuffix.size());
    EXPECT_EQ(std::string(list_[0].mimeType), longType);
    // A third field may hold spaces and "="; trailing white space is dropped.
    ASSERT_EQ(core::ZUMIMEAddSuffix("sp 0 text/plain; charset=x  \r\n", &list_, &count_), 0);
    // New entries go to the end, hence count_ - 1. Only the first two separators split the line;
    // the later blank and "=" stay in the type.
    EXPECT_STREQ(list_[count_ - 1].mimeType, "text/plain; charset=x");
    // A code outside the table is stored as '3'.
    ASSERT_EQ(core::ZUMIMEAddSuffix("odd Q application/x-odd", &list_, &count_), 0);
    EXPECT_EQ(list_[count_ - 1].gopherType, '3');
    // Two fields: a long second field is the type, and its code comes from the tables.
    ASSERT_EQ(core::ZUMIMEAddSuffix("pict image/png", &list_, &count_), 0);
    // The code is the one image/png has in the built-in tables.
    EXPECT_EQ(list_[count_ - 1].gopherType, 'I');
}

} // namespace
