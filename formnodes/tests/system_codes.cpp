// The XFDL keyword codes: the library's tables against an independent reading of the
// keyword file in Python (name order, letter index, code maps, validity and the byte
// image of CDWriteResources packed with struct), plus the known spot values.
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "formnodes_fixture.h"
#include "python_codecs.h"
#include "tamberly/legacy_forms.h"
#include "xfdlcodes/codes.h"

using namespace nctest;

namespace {

// The same path goes to the Python reader and into the failure text of the image test, so a run
// that could not read the file names it.
const std::string kKeywords = source_path("xfdlcodes/keywords.tsv");

// Reads the keyword file on its own and prints: "R <hex>" the expected CDWriteResources
// image; "I <name> <code>" and "O <name> <code>" per keyword; "V <option code> <item code>
// <answers>" the validity for each version of kVersions (1 valid, 0 not).
const char *kPython = R"PY(
import struct, sys
items, options = {}, {}
ranges = {}
for line in open(sys.argv[1]):
    if not line.strip() or line.startswith('#'): continue
    cols = line.rstrip('\n').split('\t')
    if cols[0] == 'item': items[cols[2]] = int(cols[1], 16)
    else:
        options[cols[2]] = int(cols[1], 16); ranges[cols[2]] = cols[3]
def tables(codes, base, positions):
    names = sorted(codes, key=lambda n: n.encode())
    index = []
    for k in range(26):
        c = chr(97 + k)
        firsts = [i for i, n in enumerate(names) if n[0] == c]
        if firsts: index.append(firsts[0])
        else: index.append(-next((i for i, n in enumerate(names) if n[0] > c), len(names)))
    index.append(-len(names))
    name_of_code = [-1] * positions
    for i, n in enumerate(names): name_of_code[codes[n] - base] = i
    return names, index, name_of_code
inames, iindex, inoc = tables(items, 0x2000, 22)
onames, oindex, onoc = tables(options, 0x4000, 135)
def ver(t): a, b = t.split('.'); return int(a) * 256 + int(b)
cells = {}
for o, text in ranges.items():
    for group in text.split(';'):
        w = group.split(); lo, _, hi = w[0].partition('-')
        for it in w[1:]: cells[(o, it)] = (ver(lo), ver(hi) if hi else 0)
out = b''
w = lambda v: struct.pack('<i', v)
for names, codes, index, noc in ((inames, items, iindex, inoc), (onames, options, oindex, onoc)):
    out += w(len(names))
    for n in names: out += w(len(n) + 1) + n.encode() + b'\0'
    out += w(len(noc)) + b''.join(w(v) for v in noc)
    out += w(len(names)) + b''.join(w(codes[n]) for n in names)
    out += w(27) + b''.join(w(v) for v in index)
out += w(135)
for r in range(135):
    out += w(22)
    for it in inames:
        lo, hi = cells.get((onames[r], it), (0, 0)) if r < len(onames) else (0, 0)
        out += struct.pack('<I', lo << 16 | hi)
print('R', out.hex())
for n, c in items.items(): print('I', n, c)
for n, c in options.items(): print('O', n, c)
versions = [int(v, 16) for v in sys.argv[2].split(',')]
for o, oc in options.items():
    for it, ic in list(items.items()) + [('(unknown)', 0x3FFF)]:
        lo, hi = cells.get((o, 'custom_items' if ic == 0x3FFF else it), (0, 0))
        ans = ''.join('1' if lo and v >= lo << 16 and (not hi or v < hi << 16) else '0' for v in versions)
        print('V', oc, ic, ans)
)PY";

// Versions around every boundary that occurs, with patch levels and release kinds.
const uint32_t kVersions[] = {0x00090000, 0x01000000, 0x01020000, 0x01030300, 0x02000000, 0x03000000, 0x03020000,
                              0x0301FFFF, 0x03030300, 0x03FFFFFF, 0x04000000, 0x04010000, 0x04020300, 0x04030000,
                              0x04050300, 0x05000000, 0x05010300, 0x05FF9399, 0x06000000, 0x06010000, 0x06020000,
                              0x06050300, 0x7F7F9399};

// What the Python run printed, parsed but not interpreted. The image stays hex text and is
// compared as such. A validity entry is option code, item code, then one '1' or '0' for each entry
// of kVersions in the same order, so 23 characters.
struct PythonTables {
    std::string image;
    std::map<std::string, int32_t> items, options;
    std::vector<std::tuple<int32_t, int32_t, std::string>> validity;
};

// Python runs once per process: the first test to call this fills the static and the later ones
// share it. If the run prints nothing, the read loop ends at once and the tables stay empty. The
// tests therefore check the image or the table sizes before they rely on the contents.
const PythonTables &python_tables() {
    static PythonTables t = [] {
        std::string versions;
        char buf[16];
        for (uint32_t v : kVersions) {
            // Hex without prefix or leading zeros, the form Python's int(v, 16) takes: 0x00090000
            // is sent as "90000". Eight digits and the terminator fit well within the 16 bytes.
            std::snprintf(buf, sizeof buf, "%x", v);
            versions += (versions.empty() ? "" : ",") + std::string(buf);
        }
        std::istringstream in(run_python(kPython, kKeywords + " " + versions));
        PythonTables r;
        std::string tag;
        // Reading goes by whitespace, not by line, so each branch must consume exactly the fields
        // its tag announces. A keyword containing a space would shift all that follows.
        while (in >> tag) {
            if (tag == "R") in >> r.image;
            else if (tag == "I" || tag == "O") {
                std::string name;
                int32_t code = 0;
                in >> name >> code;
                (tag == "I" ? r.items : r.options)[name] = code;
            } else {
                int32_t o = 0, i = 0;
                std::string answers;
                in >> o >> i >> answers;
                r.validity.emplace_back(o, i, answers);
            }
        }
        return r;
    }();
    return t;
}

// The image is little-endian 32-bit values. Items come first, then options: names with a length
// that counts the terminator, name position by code, codes by name, and 27 letter index entries.
// Then follow 135 rows of 22 validity cells in name order, not code order. A cell is the first
// version in the high half and the excluded end in the low half: a range 1.3-4.0 gives 0x0103 and
// 0x0400, so 0x01030400. An open range ends in 0.
TEST(NodeCompatCodes, ResourceImageMatchesTheKeywordFilePackedInPython) {
    const PythonTables &t = python_tables();
    ASSERT_FALSE(t.image.empty()) << "python3 could not read " << kKeywords;
    char *buffer = nullptr;
    VQSObject pool = DPOpenMemW(reinterpret_cast<void **>(&buffer), 0, u"wb");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(CDWriteResources(pool), 0);
    // The position after the last write is the image's length. It has to be asked for before
    // DPClose, which ends the use of the pool. The memory itself is still read after the close and
    // is released separately with zt_free.
    int32_t size = DPTell(pool);
    ASSERT_EQ(DPClose(&pool), 0);
    // The length is given explicitly because the image is full of zero bytes, and a string built
    // from the pointer alone would stop at the first.
    std::string bytes(buffer, buffer + size);
    zt_free(buffer);
    EXPECT_EQ(pycodecs::hex(bytes), t.image);
}

TEST(NodeCompatCodes, EveryNameAndCodeMapBothWays) {
    const PythonTables &t = python_tables();
    // Exact counts come first, since the loops below would pass without checking anything if the
    // tables were empty.
    ASSERT_EQ(t.items.size(), 22u);
    ASSERT_EQ(t.options.size(), 134u);
    clear_errors();
    for (const auto &[name, code] : t.items) {
        // Widening character by character is right only while the keywords are plain ASCII.
        std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(CDFindItemTypeCode(name.c_str()), code) << name;
        EXPECT_EQ(CDFindItemTypeCodeW(wide.c_str()), code) << name;
        EXPECT_STREQ(CDFindItemTypeName(static_cast<uint16_t>(code)), name.c_str());
        EXPECT_EQ(narrow(CDFindTypeNameW(static_cast<uint16_t>(code))), name);
        // An item name may also be an option name. If it is, the option lookup must give the
        // option's own code, and if not, the not-found value 0x7FFF, never the item's code.
        EXPECT_EQ(CDFindOptionTypeCode(name.c_str()), t.options.count(name) ? t.options.at(name) : 0x7FFF);
    }
    for (const auto &[name, code] : t.options) {
        std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(CDFindOptionTypeCode(name.c_str()), code) << name;
        EXPECT_EQ(CDFindOptionTypeCodeW(wide.c_str()), code) << name;
        EXPECT_STREQ(CDFindOptionTypeName(static_cast<uint16_t>(code)), name.c_str());
        EXPECT_EQ(narrow(CDFindOptionTypeNameW(static_cast<uint16_t>(code))), name);
    }
    // Covers the failed option lookups of the first loop as well: a name that is merely not found
    // leaves no error record.
    EXPECT_TRUE(thread_errors().empty());
}

TEST(NodeCompatCodes, ValidityOfEveryPairAcrossVersionBoundaries) {
    const PythonTables &t = python_tables();
    // Each of the 134 options is paired with the 22 items and with the unknown item code 0x3FFF,
    // which makes 23 rows an option and 3082 in all. Python judges the unknown item by the ranges
    // of custom_items.
    ASSERT_EQ(t.validity.size(), 134u * 23u);
    for (const auto &[option, item, answers] : t.validity) {
        std::string got;
        // The library answers 0 for valid, which becomes '1' here. The start of a range is
        // included and its end is not: with an end of 4.0, 0x03FFFFFF is still valid and
        // 0x04000000 is not.
        for (uint32_t v : kVersions)
            got += CDOptionOKForVersion(v, static_cast<uint16_t>(item), static_cast<uint16_t>(option)) == 0 ? '1' : '0';
        EXPECT_EQ(got, answers) << std::hex << "option " << option << " item " << item;
    }
}

// Lookups that must give the not-found value, with or without an error record.
TEST(NodeCompatCodes, NotFoundAndErrorRecords) {
    struct Case {
        const char *what;
        std::function<bool()> check;
        int32_t location; // 0: no record
    };
    // The codes probe the edges of the tables. The 22 items run from 0x2000 to 0x2015, so 0x2016
    // is the first past the end. The 135 option positions run from 0x4000 to 0x4086, so 0x4087 is
    // past the end, while 0x407C lies inside but has no name.
    const Case cases[] = {
        {"upper-case first letter", [] { return CDFindItemTypeCode("Field") == 0x2007; }, 0},
        {"upper-case later letters", [] { return CDFindItemTypeCode("FIELD") == 0x3FFF; }, 0},
        {"wide upper-case first letter", [] { return CDFindItemTypeCodeW(u"Field") == 0x2007; }, 0},
        {"empty name", [] { return CDFindItemTypeCode("") == 0x3FFF && CDFindOptionTypeCode("") == 0x7FFF; }, 0},
        {"digit first", [] { return CDFindOptionTypeCode("1value") == 0x7FFF; }, 0},
        {"underscore first", [] { return CDFindOptionTypeCode("_value") == 0x7FFF; }, 0},
        {"non-ASCII first", [] { return CDFindOptionTypeCodeW(u"\u00e9value") == 0x7FFF; }, 0},
        {"wide non-BMP first", [] { return CDFindItemTypeCodeW(u"\U0001F600field") == 0x3FFF; }, 0},
        {"letter without names", [] { return CDFindItemTypeCode("quit") == 0x3FFF; }, 0},
        {"prefix of a name", [] { return CDFindOptionTypeCode("val") == 0x7FFF; }, 0},
        {"null item name", [] { return CDFindItemTypeCode(nullptr) == 0x3FFF; }, 13054},
        {"null option name", [] { return CDFindOptionTypeCodeW(nullptr) == 0x7FFF; }, 13054},
        {"custom_items", [] { return std::string(CDFindTypeName(0x2015)) == "custom_items"; }, 0},
        {"value", [] { return std::string(CDFindTypeName(0x4036)) == "value"; }, 0},
        {"item past the end", [] { return CDFindTypeName(0x2016) == nullptr; }, 13053},
        {"item below the base", [] { return CDFindItemTypeNameW(0x1FFF) == nullptr; }, 13053},
        {"0x6000 is an item code", [] { return CDFindTypeNameW(0x6000) == nullptr; }, 13053},
        {"option past the end", [] { return CDFindTypeName(0x4087) == nullptr; }, 13055},
        {"unassigned option 0x407C", [] { return CDFindOptionTypeName(0x407C) == nullptr; }, 13055},
        {"null in CDOptionOK", [] { return CDOptionOK(nullptr, "value") == -1; }, 13051},
        {"null pool", [] { return CDWriteResources(nullptr) == -1; }, 13057},
    };
    for (const Case &c : cases) {
        clear_errors();
        EXPECT_TRUE(c.check()) << c.what;
        auto records = thread_errors();
        if (c.location == 0) {
            EXPECT_TRUE(records.empty()) << c.what;
        } else {
            // Stops the test when the count is wrong, because the next lines read the first
            // record.
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(records[0].message, 107) << c.what;
            EXPECT_EQ(records[0].location, c.location) << c.what;
            EXPECT_EQ(records[0].kind, 8) << c.what;
        }
    }
}

TEST(NodeCompatCodes, KnownValidityAnswers) {
    struct Case {
        uint32_t version;
        uint16_t item, option;
        int16_t answer;
    };
    // Answers fixed by hand, independent of the Python reading. Option 0x402E on item 0x2000 is
    // accepted at 0x03030300 and refused at 0x04000000, which shows a range that ends. Item 0x3FFF
    // stands for an unknown item: it takes 0x406C but not 0x4036, which the field item 0x2007 does
    // take.
    const Case cases[] = {
        {0x06050300, 0x2007, 0x4036, 0},  {0x06050300, 0x2000, 0x402E, -1}, {0x03030300, 0x2000, 0x402E, 0},
        {0x04000000, 0x2000, 0x402E, -1}, {0x01000000, 0x3FFF, 0x406C, 0},  {0x7F7F9399, 0x3FFF, 0x406D, 0},
        {0x01000000, 0x3FFF, 0x4076, 0},  {0x06050300, 0x3FFF, 0x4079, 0},  {0x06050300, 0x3FFF, 0x4036, -1},
        {0x06050300, 0x2007, 0x7FFF, -1}, {0x06050300, 0x2007, 0x407C, -1}, {0x06050300, 0x2016, 0x4036, -1},
        {0x7F7F9399, 0x2015, 0x406C, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CDOptionOKForVersion(c.version, c.item, c.option), c.answer)
            << std::hex << c.version << " " << c.item << " " << c.option;
    EXPECT_EQ(CDOptionOK("field", "value"), 0);
    EXPECT_EQ(CDOptionOKW(u"action", u"delay"), -1);
    EXPECT_EQ(CDGetItemTypeCount(), 22);
    // One more than the 134 names, because the count includes the unassigned position 0x407C.
    EXPECT_EQ(CDGetOptionTypeCount(), 135);
}

} // namespace

// GoogleTest takes ownership of the environment and sets it up before the first test runs, so it
// must not be deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
