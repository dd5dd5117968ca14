// The readers of the shared MIME database's magic and globs: what a rule means, and each
// bound on what crafted files (a user's own data folder, or eight of them) can make them
// keep or cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/urlrule/mime_data.h"

namespace tb::urlrule {
namespace {

// Rules of "x/run" are kept with the tag 0, of "x/other" with 1; others are left out.
int tag_of(std::string_view type) {
    if (type == "x/run") return 0;
    if (type == "x/other") return 1;
    return -1;
}

// One line of a magic rule, as the database writes it.
std::string line(unsigned indent, size_t offset, const std::string &value, size_t range = 1) {
    std::string out = indent ? std::to_string(indent) : "";
    out += ">" + std::to_string(offset) + "=";
    out += static_cast<char>(value.size() >> 8);
    out += static_cast<char>(value.size() & 0xff);
    out += value;
    if (range != 1) out += "+" + std::to_string(range);
    return out + "\n";
}

std::string section(const std::string &type, const std::string &lines) { return "[50:" + type + "]\n" + lines; }

std::string magic(const std::string &sections) { return std::string("MIME-Magic\0\n", 12) + sections; }

// A start of the bytes read (kSniffBytes), of `fill`, with `at` holding `text`.
std::string start_with(size_t at, const std::string &text, char fill = '.') {
    std::string s(kSniffBytes, fill);
    s.replace(at, text.size(), text);
    return s;
}

TEST(MimeMagic, RulesHoldWithTheirConditions) {
    MimeMagic m;
    // ELF at 0 with, below it, "A" at 4 or "B" at 5; or "#!" at 0 alone. A rule of another
    // type is kept with its own tag, one of a type left out is not kept.
    m.read(magic(section("x/run", line(0, 0, "ELF") + line(1, 4, "A") + line(1, 5, "B") + line(0, 0, "#!")) +
                 section("x/skip", line(0, 0, "SKIP")) + section("x/other", line(0, 2, "ot", 8))),
           tag_of);
    EXPECT_EQ(m.sections(), 2u);
    const struct {
        std::string start;
        int tag;
    } cases[] = {
        {"ELF.A", 0}, {"ELF..B", 0}, {"ELF...", -1}, {"#!/bin/sh", 0}, {"SKIP", -1},
        {"..ot", 1},  {".........ot", 1}, {"..........ot", -1}, // offsets 2 to 9
    };
    for (const auto &c : cases) EXPECT_EQ(m.match(c.start), c.tag) << c.start;
}

// Nesting: a rule 32 levels deep is read and holds level by level; a line one level
// deeper breaks the format, and nothing after it in its file is kept.
TEST(MimeMagic, NestingIsBoundedAndADeeperLineEndsTheFile) {
    std::string chain;
    for (unsigned d = 0; d <= kMagicDepth; ++d) chain += line(d, d, std::string(1, static_cast<char>('a' + d % 26)));
    std::string all;
    for (unsigned d = 0; d <= kMagicDepth; ++d) all += static_cast<char>('a' + d % 26);
    MimeMagic deep;
    deep.read(magic(section("x/run", chain) + section("x/other", line(0, 0, "next"))), tag_of);
    EXPECT_EQ(deep.match(all), 0);
    std::string broken = all;
    broken.back() = '!';
    EXPECT_EQ(deep.match(broken), -1) << "the deepest condition was not kept";
    EXPECT_EQ(deep.match("next"), 1);

    for (unsigned indent : {kMagicDepth + 1, 1000u, 999999999u}) {
        SCOPED_TRACE(indent);
        MimeMagic m;
        const std::string deeper = section("x/run", line(0, 0, "top") + line(indent, 1, "o"));
        m.read(magic(deeper + section("x/other", line(0, 0, "next"))), tag_of);
        EXPECT_EQ(m.match("next"), -1) << "a section after the line too deep was kept";
        EXPECT_EQ(m.match("top"), 0) << "the lines before it stay";
        // Another file is read as before.
        m.read(magic(section("x/other", line(0, 0, "more"))), tag_of);
        EXPECT_EQ(m.match("more"), 1);
    }
}

// Sections: at most kMagicSections are kept over every file read; sections of types left
// out do not count.
TEST(MimeMagic, SectionsKeptAreBoundedOverEveryFile) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += section("x/skip", line(0, 0, "s"));
    for (size_t i = 0; i + 1 < kMagicSections; ++i) many += section("x/run", line(0, 100, "never"));
    MimeMagic m;
    m.read(magic(many), tag_of);
    EXPECT_EQ(m.sections(), kMagicSections - 1);
    EXPECT_FALSE(m.full());
    m.read(magic(section("x/other", line(0, 0, "last"))), tag_of);
    EXPECT_EQ(m.sections(), kMagicSections);
    EXPECT_EQ(m.match("last"), 1);
    m.read(magic(section("x/run", line(0, 0, "beyond"))), tag_of);
    EXPECT_EQ(m.sections(), kMagicSections);
    EXPECT_TRUE(m.full());
    EXPECT_EQ(m.match("beyond"), -1);
}

// Sections read, kept or not, are bounded over every file too: what follows the bound
// is not read.
TEST(MimeMagic, SectionsReadAreBoundedOverEveryFile) {
    std::string skipped;
    for (size_t i = 0; i < kMagicSectionsRead / 2; ++i) skipped += section("x/skip", line(0, 0, "s"));
    MimeMagic m;
    m.read(magic(skipped + section("x/run", line(0, 0, "first"))), tag_of);
    EXPECT_EQ(m.match("first"), 0);
    m.read(magic(skipped + section("x/run", line(0, 0, "second"))), tag_of);
    EXPECT_TRUE(m.full());
    EXPECT_EQ(m.match("second"), -1);
}

// Values and offsets count only within the bytes read of a file's start: a value that
// cannot fit there never holds and costs one comparison; a range is cut at the end of the
// start. The lines below a value that never holds stay its conditions.
TEST(MimeMagic, ValuesAndOffsetsCountOnlyWithinTheStartRead) {
    const struct {
        std::string rule;
        std::string start; // a start it holds for, "" for none
        size_t work;
    } cases[] = {
        {line(0, 0, std::string(kSniffBytes + 1, 'A')), "", 1},
        {line(0, 0, std::string(65535, 'A')), "", 1},
        {line(0, 1, std::string(kSniffBytes, 'A')), "", 1},
        {line(0, 0, std::string(kSniffBytes, 'A')), std::string(kSniffBytes, 'A'), 1 + kSniffBytes},
        {line(0, 4000, std::string(96, 'B')), start_with(4000, std::string(96, 'B')), 1 + 96},
        {line(0, kSniffBytes, "C"), "", 1},
        {line(0, 999999999, "C"), "", 1},
        {line(0, 10, "PK", 999999999), start_with(kSniffBytes - 2, "PK"), 1 + 2 * (kSniffBytes - 10)},
        {line(0, 10, "PK", 999999999), start_with(10, "PK"), 1 + 2 * (kSniffBytes - 10)},
        {line(0, 0, std::string(kSniffBytes + 1, 'A')) + line(1, 0, "D"), "", 1 + 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule.substr(0, 24));
        MimeMagic m;
        m.read(magic(section("x/run", c.rule)), tag_of);
        ASSERT_EQ(m.sections(), 1u);
        EXPECT_EQ(m.work(), c.work);
        EXPECT_EQ(m.match(std::string(kSniffBytes, 'A')), c.start == std::string(kSniffBytes, 'A') ? 0 : -1);
        if (!c.start.empty()) {
            EXPECT_EQ(m.match(c.start), 0);
        }
    }
}

// The work of matching one start is bounded over every file read, however many data
// folders hold the same costly file: the rules read first (the installed database) are
// kept, and a section that would pass the bound is not kept, nor anything after it.
TEST(MimeMagic, MatchingWorkIsBoundedOverEveryFile) {
    // Each costly section tries a 64-byte value at every offset of the start.
    const std::string costly = section("x/run", line(0, 0, std::string(63, 'A') + "Z", kSniffBytes));
    const size_t cost = 1 + kSniffBytes * 64;
    std::string four;
    for (int i = 0; i < 4; ++i) four += costly;
    ASSERT_LT(4 * cost, kMagicWork);
    ASSERT_GT(8 * cost, kMagicWork);
    MimeMagic m;
    m.read(magic(section("x/other", line(0, 0, "\x7f" "ELF"))), tag_of);
    for (int folder = 0; folder < 8; ++folder) m.read(magic(four + section("x/other", line(0, 0, "late"))), tag_of);
    EXPECT_LE(m.work(), kMagicWork);
    EXPECT_TRUE(m.full());
    EXPECT_EQ(m.match("\x7f" "ELF"), 1);
    // Of the 32 costly sections, the first seven fit: the first folder's four and the "late"
    // one after them, three of the second's.
    EXPECT_EQ(m.sections(), 1u + 4 + 1 + 3);
    EXPECT_EQ(m.work(), (1 + 4) + 7 * cost + (1 + 4)); // the two ELF-sized lines and the costly ones
    EXPECT_EQ(m.match(start_with(kSniffBytes - 64, std::string(63, 'A') + "Z")), 0);

    // A file of 1 MiB of costly sections alone is cut at the bound too.
    std::string big;
    while (big.size() < (size_t{1} << 20)) big += costly;
    MimeMagic alone;
    alone.read(magic(big), tag_of);
    EXPECT_LE(alone.work(), kMagicWork);
    EXPECT_EQ(alone.sections(), kMagicWork / cost);
}

TEST(MimeGlobs, GlobsMatchAsTheDatabasesReadersMatchThem) {
    const struct {
        const char *glob, *name;
        bool matches;
    } cases[] = {
        {"*.py", "x.py", true},
        {"*.py", "X.PY", true},
        {"*.py", ".py", true},
        {"*.py", "x.pyc", false},
        {"sconscript.*", "SConscript.dat", true},
        {"sconscript.*", "SConscript.", true},
        {"sconscript.*", "SConscript", false},
        {"sconstruct", "SConstruct", true},
        {"sconstruct", "SConstruct2", false},
        {"*.so.[0-9]*", "libx.so.1", true},
        {"*.so.[0-9]*", "libx.so.12.3", true},
        {"*.so.[0-9]*", "libx.so.a", false},
        {"*.src.rpm", "x.src.rpm", true},
        {"*.src.rpm", "x.rpm", false},
        {"[!a]x", "bx", true},
        {"[!a]x", "ax", false},
        {"[^a]x", "Ax", false},
        {"[]a]x", "]x", true},
        {"[a-c]", "B", true},
        {"[a-c]", "d", false},
        {"[ab", "[ab", true}, // a set without its "]" is a "["
        {"\\*x", "*x", true},
        {"\\*x", "ax", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto &c : cases) EXPECT_EQ(glob_matches(c.glob, c.name), c.matches) << c.glob << " " << c.name;
}

TEST(MimeGlobs, GlobsOfTheTaggedTypesAreKeptAsWritten) {
    MimeGlobs g;
    g.read("# a comment\n"
           "50:x/run:*.run\n"
           "50:x/run:sconscript.*\n"
           "60:x/run:*.C:cs\n"
           "50:x/skip:*.txt\n"
           "50:x/other:*****.oth\n"
           "bad line\n"
           "50:x/run\n",
           tag_of);
    g.read("x/run:runme\nx/skip:*.skip\n", tag_of); // a globs file of the older format
    EXPECT_EQ(g.size(), 5u);
    const struct {
        const char *name;
        int tag;
    } cases[] = {{"a.run", 0}, {"SConscript.dat", 0}, {"b.c", 0}, {"b.C", 0}, {"x.txt", -1},
                 {"a.oth", 1}, {"RunMe", 0},          {"x.skip", -1}};
    for (const auto &c : cases) EXPECT_EQ(g.match(c.name), c.tag) << c.name;
}

// Globs: at most kGlobCount, kGlobBytes bytes together, over every file read; a glob no
// name can match (more than 255 bytes needed) is left out.
TEST(MimeGlobs, GlobsKeptAreBoundedOverEveryFile) {
    std::string many;
    for (size_t i = 0; i < kGlobCount; ++i) many += "50:x/run:*.n" + std::to_string(i) + "\n";
    MimeGlobs g;
    g.read(many, tag_of);
    EXPECT_EQ(g.size(), kGlobCount);
    EXPECT_FALSE(g.full());
    g.read("50:x/other:*.beyond\n", tag_of);
    EXPECT_TRUE(g.full());
    EXPECT_EQ(g.match("a.beyond"), -1);
    EXPECT_EQ(g.match("a.n0"), 0);

    std::string skipped;
    for (size_t i = 0; i < kGlobLinesRead / 2; ++i) skipped += "50:x/skip:*.s\n";
    MimeGlobs read;
    read.read(skipped + "50:x/run:*.first\n", tag_of);
    read.read(skipped + "50:x/run:*.second\n", tag_of);
    EXPECT_EQ(read.match("a.first"), 0);
    EXPECT_EQ(read.match("a.second"), -1);
    EXPECT_TRUE(read.full());

    MimeGlobs bytes;
    const std::string glob(1000, '?'); // a name of 1,000 bytes at least: none
    bytes.read("50:x/run:" + glob + "\n50:x/run:" + std::string(255, '?') + "\n", tag_of);
    EXPECT_EQ(bytes.size(), 1u);
    const std::string wide = "*" + std::string(200, '?') + "*";
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "50:x/run:" + wide + "\n";
    MimeGlobs folders;
    for (int folder = 0; folder < 8; ++folder) folders.read(lines, tag_of);
    EXPECT_TRUE(folders.full());
    EXPECT_EQ(folders.size(), kGlobBytes / wide.size());
}

} // namespace
} // namespace tb::urlrule
