// Colour names: the table's quoted rows and the X11 list it comes from, numeric triples,
// colour files, and the checks of the binary table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "started_core_fixture.h"
#include "tamberly/cp_string.h"

namespace {

using namespace tb::core;

std::vector<ErrorRecordArgs> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back(r); }

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// The colour list the message bundles' table is built from (msgs/resources): loaded as a
// colour file, the table the bundles hand to a started system.
const std::string kBundleList = std::string(TB_SOURCE_DIR) + "/msgs/resources/colours.txt";

std::pair<int16_t, Rgb> find(const char *name) {
    uint8_t r = 1, g = 2, b = 3;
    int16_t st = ZURGBFind(name, &r, &g, &b);
    return {st, Rgb{r, g, b}};
}

class Colours : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        set_error_sink(&sink);
        ZURGBFreeTable();
    }
    void TearDown() override {
        ZURGBFreeTable();
        set_error_sink(nullptr);
    }
};

TEST_F(Colours, FindBeforeLoadingFails) {
    auto [st, c] = find("red");
    EXPECT_EQ(st, -1);
    EXPECT_EQ(c, (Rgb{255, 255, 255}));
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 1108);
}

TEST_F(Colours, QuotedRowsOfTheTable) {
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    struct Case {
        const char *name;
        Rgb want;
    } cases[] = {
        {"alice blue", {240, 248, 255}}, {"ALICE Blue", {240, 248, 255}}, {"aliceblue", {240, 248, 255}},
        {"black", {0, 0, 0}},            {"gray", {192, 192, 192}},       {"grey", {192, 192, 192}},
        {"gray50", {127, 127, 127}},     {"navy", {0, 0, 128}},           {"red", {255, 0, 0}},
        {"white", {255, 255, 255}},      {"yellowgreen", {154, 205, 50}}, {"YellowGreen", {154, 205, 50}},
    };
    for (const Case &c : cases) {
        auto [st, got] = find(c.name);
        EXPECT_EQ(st, 0) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    char *first = ZURGBGetName(1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "alice blue");
    cp_freeA(first);
    EXPECT_EQ(ZURGBGetName(0), nullptr);
    // The last entry, and nothing after it.
    int32_t count = 1;
    while (char *n = ZURGBGetName(count + 1)) {
        cp_freeA(n);
        ++count;
    }
    char *last = ZURGBGetName(count);
    EXPECT_STREQ(last, "yellowgreen");
    cp_freeA(last);
    EXPECT_GT(count, 700);
    auto [st, c] = find("no such colour");
    EXPECT_EQ(st, -1);
    EXPECT_EQ(c, (Rgb{255, 255, 255}));
    EXPECT_TRUE(g_records.empty()); // an unknown name is no error
}

// Every row of the X11 colour list (Debian's x11-common) is in the table with its value,
// its name lower-cased, except the dark and light names the list gained late; the row
// Debian adds to the list is not an X11 colour. The plain grey keeps the table's own value
// (192, where the X11 list has 190).
TEST_F(Colours, RowsOfTheX11List) {
    std::ifstream in("/etc/X11/rgb.txt");
    ASSERT_TRUE(in) << "/etc/X11/rgb.txt (package x11-common) is needed";
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    const std::set<std::string> late = {"dark blue", "dark cyan", "dark gray", "dark grey", "dark magenta",
                                        "dark red", "darkblue", "darkcyan", "darkgray", "darkgrey", "darkmagenta",
                                        "darkred", "light green", "lightgreen"};
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '!') continue;
        std::istringstream fields(line);
        Rgb want{};
        fields >> want.r >> want.g >> want.b;
        std::string name;
        std::getline(fields >> std::ws, name);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "debianred") continue; // Debian's own addition to its copy of the list
        if (late.count(name)) {
            EXPECT_EQ(find(name.c_str()).first, -1) << name;
            continue;
        }
        if (name == "gray" || name == "grey") want = Rgb{192, 192, 192};
        auto [st, got] = find(name.c_str());
        EXPECT_EQ(st, 0) << name;
        EXPECT_EQ(got, want) << name;
        ++rows;
    }
    EXPECT_GT(rows, 700);
}

// Both spellings of an X11 name are found; a name that only a distribution's copy of the
// list adds is not a colour.
TEST_F(Colours, X11NamesOnly) {
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    struct Case {
        const char *name;
        int16_t st;
        Rgb want;
    } cases[] = {
        {"light goldenrod", 0, {238, 221, 130}},
        {"LightGoldenrod", 0, {238, 221, 130}},
        {"light goldenrod yellow", 0, {250, 250, 210}},
        {"debianred", -1, {255, 255, 255}},
        {"DebianRed", -1, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        auto [st, got] = find(c.name);
        EXPECT_EQ(st, c.st) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST_F(Colours, NumericTriples) {
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    struct Case {
        const char *name;
        int16_t st;
        Rgb want;
    } cases[] = {
        {"255\t0\t128", 0, {255, 0, 128}},
        {"300\t0\t0", 0, {44, 0, 0}},
        {"0\t0\t0", 0, {0, 0, 0}},
        {"99999999999999999999\t1\t2", 0, {255, 1, 2}}, // 99999999999999999999 % 256 (Python)
        {"255 0 128", -1, {255, 255, 255}},
        {"255\t0", -1, {255, 255, 255}},
        {"1\t2\t3\t4", -1, {255, 255, 255}},
        {"1\t\t3", -1, {255, 255, 255}},
        {"\t1\t2", -1, {255, 255, 255}},
        {"1\t2\t", -1, {255, 255, 255}},
        {"-1\t2\t3", -1, {255, 255, 255}},
        {"1\t2\t3x", -1, {255, 255, 255}},
        {"1\t2\t\xc3\xa9", -1, {255, 255, 255}},
        {"", -1, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        auto [st, got] = find(c.name);
        EXPECT_EQ(st, c.st) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    uint8_t r, g, b;
    EXPECT_EQ(ZURGBFind(nullptr, &r, &g, &b), -1);
    EXPECT_EQ(ZURGBFind("red", &r, nullptr, &b), -1);
}

TEST_F(Colours, ColourFileOutOfOrderIsSortedAndNotReloaded) {
    char tmpl[] = "/tmp/tb_rgb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, file = dir + "/RGB.dat", other = dir + "/other.dat";
    std::ofstream(file) << "# red green blue name\n"
                           "10 20 30\tZebra Stripe\n"
                           "  1\t2  3   Aqua   \r\n"
                           "\n"
                           "7 8\n"
                           "300 256 -1 middle name \n"
                           "#1 2 3 commented\n";
    std::ofstream(other) << "1 1 1 zebra stripe\n";
    ASSERT_EQ(ZURGBInit(file.c_str()), 0);
    EXPECT_EQ(find("aqua"), (std::pair<int16_t, Rgb>{0, {1, 2, 3}}));
    EXPECT_EQ(find("ZEBRA STRIPE"), (std::pair<int16_t, Rgb>{0, {10, 20, 30}}));
    EXPECT_EQ(find("middle name"), (std::pair<int16_t, Rgb>{0, {44, 0, 255}}));
    EXPECT_EQ(find("commented").first, -1);
    EXPECT_EQ(find("red").first, -1); // the file's colours only
    char *n = ZURGBGetName(1);
    EXPECT_STREQ(n, "aqua");
    cp_freeA(n);
    ASSERT_EQ(ZURGBInit(other.c_str()), 0); // loaded already: not read
    EXPECT_EQ(find("zebra stripe").second, (Rgb{10, 20, 30}));
    std::filesystem::remove_all(dir);
}

std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
std::string entry(const std::string &name, uint32_t colour, int32_t lengthDelta = 0) {
    return le32(static_cast<uint32_t>(name.size() + 1 + lengthDelta)) + name + std::string(1, '\0') + le32(colour);
}

TEST(ColourTable, ChecksOfTheBinaryTable) {
    struct Case {
        const char *what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"two entries", le32(2) + entry("a", 0x010203) + entry("b", 0xFFFFFF), true},
        {"no entries", le32(0), true},
        {"empty input", "", false},
        {"short count", std::string("\x01\x00", 2), false},
        {"count above 65535", le32(65536) + entry("a", 1), false},
        {"count larger than the data", le32(3) + entry("a", 1) + entry("b", 2), false},
        {"zero name length", le32(1) + le32(0) + le32(1), false},
        {"name length past the end", le32(1) + le32(1000) + "abc", false},
        {"no terminator where the length ends", le32(1) + le32(2) + "abc" + le32(1), false},
        {"zero inside the name", le32(1) + le32(4) + std::string("a\0b\0", 4) + le32(1), false},
        {"colour cut short", le32(1) + le32(2) + std::string("a\0", 2) + "\x01", false},
        {"colour above 0xFFFFFF", le32(1) + entry("a", 0x01000000), false},
    };
    for (const Case &c : cases) {
        std::vector<ColourEntry> out;
        EXPECT_EQ(read_colour_table(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), &out),
                  c.ok)
            << c.what;
    }
    // Entries out of order are sorted; the writer gives back the same layout.
    std::string unsorted = le32(2) + entry("b", 2) + entry("A", 1);
    std::vector<ColourEntry> out;
    ASSERT_TRUE(read_colour_table(reinterpret_cast<const unsigned char *>(unsorted.data()), unsorted.size(), &out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "A");
    EXPECT_EQ(write_colour_table(out), le32(2) + entry("A", 1) + entry("b", 2));
    // The bundles' list reads back as it is written.
    std::ifstream in(kBundleList);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<ColourEntry> listed;
    ASSERT_TRUE(read_colour_text(text.str(), &listed));
    const std::string table = write_colour_table(listed);
    ASSERT_TRUE(read_colour_table(reinterpret_cast<const unsigned char *>(table.data()), table.size(), &out));
    EXPECT_EQ(write_colour_table(out), table);
}

// With the core running, "RGB.dat" is taken from the installation's system folder and
// never from the current folder.
class InstalledColours : public startedtest::StartedCore {
  protected:
    bool withInstalledFile = false;
    std::string saved;
    void Prepare() override {
        char cwd[4096];
        saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ZURGBFreeTable();
        startedtest::write_text(root / "RGB.dat", "1 2 3 red\n");
        EXPECT_EQ(chdir(root.c_str()), 0);
        if (withInstalledFile) startedtest::write_text(api / "system" / "RGB.dat", "4 5 6 red\n");
    }
    void TearDown() override {
        EXPECT_EQ(chdir(saved.c_str()), 0);
        startedtest::StartedCore::TearDown();
    }
};

// This installation has no message bundles: it starts without colour names, and the
// current folder's file is not read in their place.
TEST_F(InstalledColours, CurrentFolderIsNotRead) {
    EXPECT_EQ(find("red"), (std::pair<int16_t, Rgb>{-1, {255, 255, 255}}));
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    EXPECT_EQ(find("red"), (std::pair<int16_t, Rgb>{0, {255, 0, 0}}));
}

TEST_F(InstalledColours, BinaryTableThroughDataPools) {
    ASSERT_EQ(ZURGBInit(kBundleList.c_str()), 0);
    ASSERT_EQ(find("navy").first, 0);
    std::ifstream list(kBundleList);
    std::stringstream text;
    text << list.rdbuf();
    std::vector<ColourEntry> listed;
    ASSERT_TRUE(read_colour_text(text.str(), &listed));
    const std::string table = write_colour_table(listed);
    void *buffer = nullptr;
    VQSObject out = DPOpenMem(&buffer, 0, "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(ZURGBWriteResources(out), 0);
    int32_t size = VQS_DataPool_DPTell(out);
    ASSERT_EQ(dp_close(&out), 0);
    ASSERT_EQ(static_cast<size_t>(size), table.size());
    EXPECT_EQ(std::memcmp(buffer, table.data(), table.size()), 0);
    ZURGBFreeTable();
    EXPECT_EQ(ZURGBWriteResources(nullptr), -1);
    VQSObject in = DPOpenMem(&buffer, size, "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(ZURGBReadResources(in), 0);
    ASSERT_EQ(dp_close(&in), 0);
    zt_free(buffer);
    EXPECT_EQ(find("navy"), (std::pair<int16_t, Rgb>{0, {0, 0, 128}}));
}

class InstalledColourFile : public InstalledColours {
    void Prepare() override {
        withInstalledFile = true;
        InstalledColours::Prepare();
    }
};

TEST_F(InstalledColourFile, SystemFolderFileIsRead) {
    EXPECT_EQ(find("red"), (std::pair<int16_t, Rgb>{0, {4, 5, 6}}));
}

} // namespace
