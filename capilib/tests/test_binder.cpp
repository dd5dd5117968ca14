// The binder: the pattern language of keys, reading "TamberlyAPI.ini" (every syntax
// error), key and section precedence, the choice of the installation folder, the places
// where the file is looked for, and the places that other users could write.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ascii.h"
#include "platform/utf.h"
#include "platform/wildcard.h"
#include "stubs/binder.h"

namespace fs = std::filesystem;
using namespace tb::capi::stub;
using tb::platform::utf16_to_utf8;
using tb::platform::utf8_to_utf16;

namespace {

// A reporter that keeps every message.
struct Collector {
    // This has to stay the first member: collect is handed just the address of the reporter and
    // casts it back to the Collector that begins at the same address.
    StubErrorReporter reporter{&Collector::collect, nullptr, nullptr, 0};
    // Messages pile up over the calls a test makes, so a check of size() counts everything
    // reported since the Collector was made.
    std::vector<std::string> messages;
    // Static, so that it fits the plain function pointer in the reporter. The text is copied into
    // a string and need not outlive the call.
    static void collect(StubErrorReporter *r, const char *text) {
        reinterpret_cast<Collector *>(r)->messages.emplace_back(text);
    }
};

std::u16string W(const std::string &s) { return utf8_to_utf16(s); }
std::string N(const std::optional<std::u16string> &s) { return s ? utf16_to_utf8(*s) : "<none>"; }

// Runs the reader over a text in memory. The stream reads straight from the buffer of text, so it
// is closed before the function returns; an empty result means a syntax error, whose message is
// then in c.
std::optional<StubIniFile> parse(const std::string &text, Collector &c) {
    std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    // fmemopen may refuse a buffer of size zero, so an empty text is read from /dev/null, which
    // gives end of file at once.
    if (text.empty()) f = std::fopen("/dev/null", "r");
    auto ini = StubReadIni(&c.reporter, f);
    std::fclose(f);
    return ini;
}

// ---- the ASCII helpers the reader trims and compares with ----

// Only ASCII white space is cut and only ASCII letters are folded, whatever the locale: a
// byte of 0x80 or more (a UTF-8 sequence, a code-page letter) stays as it is.
TEST(AsciiText, TrimAndCaseTable) {
    using tb::platform::same_ignoring_case;
    using tb::platform::trim;
    struct Trim {
        const char *text, *trimmed;
    };
    // C2 A0 is the UTF-8 form of the no-break space, which must stay. The hex escape \xA0 ends
    // before the x because x is no hex digit; a letter from a to f in that place would be drawn
    // into the escape.
    const Trim trims[] = {
        {"", ""},           {" \t\n\v\f\r", ""}, {"  a b ", "a b"},
        {"\tkey=\r", "key="}, {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, {"x", "x"},
    };
    for (const Trim &t : trims) {
        EXPECT_EQ(trim(t.text), t.trimmed) << t.text;
        // The same row through the char16_t overload, where C2 A0 has become the single unit
        // U+00A0. The trimmed view points into the temporary made by W, so it is copied into a
        // string within the same expression.
        EXPECT_EQ(utf16_to_utf8(std::u16string(trim(W(t.text)))), t.trimmed) << t.text;
    }
    // The second argument replaces the set of characters to cut: the outer spaces go, but the CR
    // and LF behind them stop the trimming, although the default set would cut them too.
    EXPECT_EQ(trim(" \r\nv\r\n ", " \t"), "\r\nv\r\n") << "only the blanks asked for";
    EXPECT_TRUE(trim(std::u16string_view(u"\u00A0 v\u2003")) == u"\u00A0 v\u2003") << "no other white space";
    struct Same {
        const char *a, *b;
        bool same;
    };
    // The pairs that must differ are 32 apart, just like 'A' and 'a': '@' and '`', '[' and '{',
    // and the last bytes 89 and A9 of the two accented letters. Folding by setting a bit without a
    // range check would wrongly make them equal.
    const Same sames[] = {
        {"", "", true},        {"On", "oN", true},     {"MB_OK", "mb_ok", true}, {"ok", "okay", false},
        {"@", "`", false},     {"[", "{", false},      {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const Same &c : sames) {
        EXPECT_EQ(same_ignoring_case(std::string_view(c.a), std::string_view(c.b)), c.same) << c.a << " " << c.b;
        EXPECT_EQ(same_ignoring_case(std::u16string_view(W(c.a)), std::u16string_view(W(c.b))), c.same) << c.a;
    }
}

// Lowering touches A to Z only; a prefix compared without regard to case must be whole.
TEST(AsciiText, LowerAndPrefixTable) {
    using tb::platform::lower;
    using tb::platform::lowered;
    using tb::platform::starts_ignoring_case;
    struct Lower {
        const char *text, *lowered;
    };
    // '@' and '[' are the neighbours of 'A' and 'Z', and '`' and '{' lie 32 above them, so an
    // off-by-one in the range check shows here.
    const Lower lowers[] = {
        {"", ""}, {"MAILTO:Ab", "mailto:ab"}, {"@[`{Z", "@[`{z"}, {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
    };
    for (const Lower &c : lowers) EXPECT_EQ(lowered(c.text), c.lowered) << c.text;
    // Runs through every byte value. From 128 on, n is negative where char is signed, and it must
    // still come back unchanged.
    for (int c = 0; c < 256; ++c) {
        const char n = static_cast<char>(c);
        EXPECT_EQ(lower(n), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : n) << c;
        EXPECT_EQ(lower(static_cast<char16_t>(c)), static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c)) << c;
    }
    EXPECT_EQ(lower(u'\u00C9'), u'\u00C9') << "no letter past ASCII";
    struct Prefix {
        const char *text, *prefix;
        bool starts;
    };
    const Prefix prefixes[] = {
        {"HTTPS://x", "https://", true}, {"http", "http://", false}, {"", "", true},   {"abc", "", true},
        {"Symbolic", "symbol", true},    {"Sym", "symbol", false},   {"\xC3\x89x", "\xC3\xA9", false},
    };
    for (const Prefix &c : prefixes) EXPECT_EQ(starts_ignoring_case(c.text, c.prefix), c.starts) << c.text << " " << c.prefix;
}

// ---- pattern language ----

TEST(WildcardMatch, Table) {
    // The pattern must cover the whole text, so "6.5" does not match "6.5.0". A star may have to
    // take more than at first: for "a*b" on "aXbYb" it must run past the first b to the last. A
    // backslash makes the next character literal, and one at the very end of the pattern stands
    // for itself.
    struct Case {
        const char *pattern, *text;
        bool match;
    } cases[] = {
        {"*", "", true},          {"*", "anything", true},   {"6.*", "6.5.0", true},
        {"6.*", "7.0", false},    {"6.?", "6.5", true},      {"6.?", "6.", false},
        {"?", "", false},         {"*?", "a", true},         {"a**b", "ab", true},
        {"a*b", "aXbYb", true},   {"a*b", "aXbY", false},    {"a*b*c", "aXbYc", true},
        {"abc", "ABC", false},    {"6\\.5", "6.5", true},    {"6\\.5", "6x5", false},
        {"\\*", "*", true},       {"\\*", "a", false},       {"\\?", "?", true},
        {"\\?", "x", false},      {"a\\", "a\\", true},      {"a\\", "a", false},
        {"*\\*", "xx*", true},    {"*\\*", "xx", false},     {"", "", true},
        {"", "x", false},         {"6.5.0", "6.5.0", true},  {"6.5", "6.5.0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StubWildcardMatch(W(c.pattern), W(c.text)), c.match) << c.pattern << " ~ " << c.text;
}

// Where C's fnmatch(3) and the key patterns mean the same (no '[' and no pattern ending in
// '\'), they must agree on every text.
TEST(WildcardMatch, AgreesWithFnmatch) {
    // The seed is fixed and the sequence of mt19937 is set by the standard, so a failing pair
    // comes up again on every run.
    std::mt19937 rng(12345);
    // The texts are drawn from the pattern characters too, so that escaped stars, question marks
    // and backslashes find something to match. The index rng() % 5 stays below the terminating
    // null.
    const char pat[] = "ab*?\\", txt[] = "ab*?\\";
    for (int i = 0; i < 20000; ++i) {
        std::string p, t;
        // Lengths run from 0 to 6, so empty patterns and empty texts are among the pairs.
        for (int n = rng() % 7; n > 0; --n) p += pat[rng() % 5];
        for (int n = rng() % 7; n > 0; --n) t += txt[rng() % 5];
        size_t slashes = 0;
        // Counts the backslashes at the end of the pattern. An even number forms pairs, each an
        // escaped backslash; an odd number leaves the last one with nothing to escape.
        for (size_t k = p.size(); k > 0 && p[k - 1] == '\\'; --k) ++slashes;
        if (slashes % 2) continue; // a lone final '\' is ours alone
        // With flags 0 a slash and a leading dot are ordinary characters to fnmatch and a
        // backslash escapes, as in the key patterns. It returns 0 for a match.
        bool expected = fnmatch(p.c_str(), t.c_str(), 0) == 0;
        ASSERT_EQ(StubWildcardMatch(W(p), W(t)), expected) << "pattern '" << p << "' text '" << t << "'";
    }
}

// The keys go through the system's one matcher (platform/wildcard.h), whose work is
// bounded by pattern length x text length however many stars a pattern holds; the core's
// matchers are held to the same bound beside it (core/tests/test_wildcards.cpp).
TEST(WildcardMatch, ManyStarsTakeBoundedWork) {
    // Twelve times "a*" and then a 'b' that the text of 40 letters 'a' does not hold, so the match
    // fails only at the end. A matcher that went back to every star would try billions of ways to
    // place the twelve letters.
    std::string stars;
    for (int i = 0; i < 12; ++i) stars += "a*";
    const std::string pattern = stars + "b", letters(40, 'a');
    // Set to zero just before the call, so that the count read below belongs to this match alone.
    tb::platform::wildcard_match_steps = 0;
    EXPECT_FALSE(StubWildcardMatch(W(pattern), W(letters)));
    // A count of zero would mean that the keys go through some other matcher, and the upper bound
    // below would then hold without proving anything.
    EXPECT_GT(tb::platform::wildcard_match_steps, 0u);
    // Here the bound is (25 + 1) * (40 + 2) = 1092 steps.
    EXPECT_LE(tb::platform::wildcard_match_steps, (pattern.size() + 1) * (letters.size() + 2));
}

// ---- reading ----

TEST(ReadIni, SyntaxErrorsNameTheirLine) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"key=1\n", "Invalid configuration file: line 1: Key/value pair encountered before first section"},
        {"; comment\n\n   \nk = v\n", "Invalid configuration file: line 4: Key/value pair encountered before first section"},
        {"[A]\n; c\n#x\n", "Invalid configuration file: line 3: Missing '='"},
        {"[A]\nnothing here\r\n", "Invalid configuration file: line 2: Missing '='"},
        {"[A\n", "Invalid configuration file: line 1: Missing matching ']'"},
        {"[A] x\n", "Invalid configuration file: line 1: Text encountered after ']'"},
        {"[A]\n[B] ; note\n", "Invalid configuration file: line 2: Text encountered after ']'"},
    };
    for (const auto &c : cases) {
        // A new Collector for each case, so that the size check proves that one error gives
        // exactly one message.
        Collector col;
        EXPECT_FALSE(parse(c.text, col).has_value()) << c.text;
        ASSERT_EQ(col.messages.size(), 1u) << c.text;
        EXPECT_EQ(col.messages[0], c.message);
    }
}

TEST(ReadIni, Structure) {
    Collector col;
    auto ini = parse("\xEF\xBB\xBF; top\n"
                     "[ Viewer ]\t \n"
                     "  6.5.0 = /opt/a ; not a comment\n"
                     "6.* = x=y\n"
                     "empty =\n"
                     "[viewer]\n"
                     "k=2",
                     col);
    // A byte-order mark is no white space: the first line is a key line before any section.
    EXPECT_FALSE(ini.has_value());

    // The failed read above left a message in col, and this read has to end without any.
    Collector col2;
    // Shows several rules at once: blanks around section names, keys and values are cut, the first
    // '=' ends the key so that "x=y" is a value, and a ';' after the start of a line belongs to
    // the value.
    ini = parse("; top\n"
                "[ Viewer ]\t \n"
                "  6.5.0 = /opt/a ; not a comment\n"
                "6.*?x = x=y\n"
                "empty =\n"
                "[viewer]\n"
                "k=2",
                col2);
    ASSERT_TRUE(ini.has_value());
    EXPECT_TRUE(col2.messages.empty());
    ASSERT_EQ(ini->sections.size(), 2u) << "duplicate sections are kept";
    const auto &s = ini->sections[0];
    EXPECT_EQ(s.name, u"Viewer");
    // Keys without a wildcard, "6.5.0" and "empty", are held apart from the pattern key "6.*?x".
    ASSERT_EQ(s.literalKeys.size(), 2u);
    ASSERT_EQ(s.patternKeys.size(), 1u);
    EXPECT_EQ(s.literalKeys[0].value, u"/opt/a ; not a comment");
    // The order counts through the section over both lists, 0 and 2 for the literal keys and 1 for
    // the pattern, so that position in the file can still be compared after the split.
    EXPECT_EQ(s.literalKeys[0].order, 0);
    EXPECT_EQ(s.patternKeys[0].value, u"x=y");
    EXPECT_EQ(s.patternKeys[0].order, 1);
    // The literal prefix is what stands before the first wildcard, here "6.".
    EXPECT_EQ(s.patternKeys[0].literalPrefix, 2);
    // All five characters of "6.*?x" count, the star included.
    EXPECT_EQ(s.patternKeys[0].length, 5);
    // A key with nothing after '=' is kept with an empty value and is not dropped.
    EXPECT_EQ(s.literalKeys[1].value, u"");
    EXPECT_EQ(s.literalKeys[1].order, 2);
    EXPECT_EQ(ini->sections[1].literalKeys.at(0).value, u"2") << "last line without a line feed";
}

TEST(ReadIni, EmptyFileMatchesNothing) {
    Collector col;
    auto ini = parse("", col);
    ASSERT_TRUE(ini.has_value());
    EXPECT_TRUE(ini->sections.empty());
    std::optional<std::u16string> v;
    // Finding nothing is no failure: the call returns 0 and leaves the value absent.
    EXPECT_EQ(StubIniMatch(&col.reporter, *ini, u"API", u"6.5", &v), 0);
    EXPECT_FALSE(v);
}

TEST(ReadIni, LongLines) {
    Collector col;
    // Much longer than a usual line buffer. A reader that took the line in pieces without joining
    // them would cut the value or see a second line without '='.
    std::string value(100000, 'v');
    auto ini = parse("[A]\nk=" + value + "\n", col);
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(ini->sections[0].literalKeys[0].value.size(), value.size());
}

// ---- matching ----

TEST(IniMatch, KeyPrecedence) {
    Collector col;
    // The order of the rules: literal keys, then more characters besides '*', then fewer '*', then
    // fewer '?'. For "7.1.2" the key "7.?.*" has four such characters against two in "7.*". For
    // "aXb" both "a*b" and "a*b*" have two, so the single star wins. For "bxc" both keys have
    // three and no star, so "b?c" wins with one '?' against two, though it is written later.
    auto ini = parse("[Viewer]\n"
                     "* = any\n"
                     "6.* = six\n"
                     "6.5.0 = exact\n"
                     "6\\.4 = escaped\n"
                     "7.* = seven\n"
                     "7.?.* = seven-minor\n"
                     "a*b* = two-stars\n"
                     "a*b = one-star\n"
                     "b?? = q-first\n"
                     "b?c = q-second\n"
                     "b?d = q-third\n"
                     "[viewer]\n"
                     "* = shadowed\n",
                     col);
    ASSERT_TRUE(ini.has_value());
    struct Case {
        const char *section, *text, *value;
    } cases[] = {
        {"viewer", "6.5.0", "exact"},       // literal keys first; section case not regarded
        {"VIEWER", "6.4", "escaped"},       // a literal key is read as a pattern too
        {"Viewer", "6.4.1", "six"},
        {"Viewer", "7.0", "seven"},         // 7.?.* needs a second dot
        {"Viewer", "7.1.2", "seven-minor"}, // more characters besides '*' first
        {"Viewer", "8", "any"},
        {"Viewer", "aXb", "one-star"},      // fewer '*' first
        {"Viewer", "aXbY", "two-stars"},
        {"Viewer", "bxc", "q-second"},      // fewer '?' first
        {"Viewer", "bxd", "q-third"},
        {"Viewer", "bxy", "q-first"},
    };
    for (const auto &c : cases) {
        // Declared inside the loop, so that a value left by an earlier case cannot make this one
        // pass.
        std::optional<std::u16string> v;
        ASSERT_EQ(StubIniMatch(&col.reporter, *ini, W(c.section), W(c.text), &v), 0);
        EXPECT_EQ(N(v), c.value) << c.section << " " << c.text;
    }
}

TEST(IniMatch, FilePositionDecidesOnlyTies) {
    Collector col;
    auto ini = parse("[S]\nx* = first\ny* = second\nab* = longer\n", col);
    ASSERT_TRUE(ini.has_value());
    std::optional<std::u16string> v;
    // "x*" and "y*" tie on every rule; neither matches "abc" but "ab*" does, and it would
    // win over both anyway (more characters besides '*').
    StubIniMatch(&col.reporter, *ini, u"S", u"abc", &v);
    EXPECT_EQ(N(v), "longer");
    // Both keys have one character besides '*', one star, one '?' and no literal prefix, so only
    // their position is left to decide.
    auto ini2 = parse("[S]\n?* = first\n*? = second\n", col);
    StubIniMatch(&col.reporter, *ini2, u"S", u"q", &v);
    EXPECT_EQ(N(v), "first") << "every rule ties: the key written first";
    // "*a" and "*?" both match "xa" with one character besides '*' and one star; "*a" wins because
    // it has no '?', before position is looked at.
    auto ini3 = parse("[S]\n*a = first\n*b = second\n*? = third\n", col);
    StubIniMatch(&col.reporter, *ini3, u"S", u"xa", &v);
    EXPECT_EQ(N(v), "first");
    // "*z" has a literal prefix of 0 and "z*" one of 1, so the later key wins.
    auto ini4 = parse("[S]\n*z = first\nz* = second\n", col);
    StubIniMatch(&col.reporter, *ini4, u"S", u"zz", &v);
    EXPECT_EQ(N(v), "second") << "same counts: the longer literal prefix before the position";
}

TEST(IniGetValue, ExactKeyCaseRegarded) {
    Collector col;
    // Key names are compared with regard to case, unlike section names: [Global] is found as
    // "global", but the two spellings of the key are different keys.
    auto ini = parse("[Global]\ndefaultPath = /opt/t\nDefaultPath = /wrong\n", col);
    ASSERT_TRUE(ini.has_value());
    std::optional<std::u16string> v;
    EXPECT_EQ(StubIniGetValue(&col.reporter, *ini, u"global", u"defaultPath", &v), 0);
    EXPECT_EQ(N(v), "/opt/t");
    // v still holds "/opt/t" from the call above, so this also shows that a key that is not found
    // clears the value, again with the result 0.
    EXPECT_EQ(StubIniGetValue(&col.reporter, *ini, u"global", u"defaultpath", &v), 0);
    EXPECT_FALSE(v);
    EXPECT_EQ(StubIniGetValue(&col.reporter, *ini, u"other", u"defaultPath", &v), 0);
    EXPECT_FALSE(v);
}

// Slashes at the end are dropped before the last component is cut, so "/dir/sub/" gives "/dir".
// Doubled slashes inside are not merged: "/a//b" loses just "/b" and gives "/a/". Where no folder
// is left the answer is "/".
TEST(ExtrDirName, Table) {
    struct Case {
        const char *path, *dir;
    } cases[] = {
        {"/dir/prog", "/dir"}, {"/dir/sub/", "/dir"}, {"/prog", "/"}, {"prog", "/"}, {"///", "/"}, {"", "/"},
        {"/a//b", "/a/"},
    };
    Collector col;
    for (const auto &c : cases) EXPECT_EQ(N(StubExtrDirName(&col.reporter, W(c.path))), c.dir) << c.path;
}

// ---- folders on disk ----

class Folders : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tb_binder_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        saved = fs::current_path();
    }
    void TearDown() override {
        // The current folder has to be left first: places() moves the process into a folder under
        // root, and once that is removed the next SetUp could not ask for the current path.
        fs::current_path(saved);
        fs::remove_all(root);
        // Environment variables belong to the whole process and would otherwise reach the tests
        // that run after this one.
        unsetenv("TAMBERLY_INI");
        unsetenv("TAMBERLY_PROGRAM_PATH");
        unsetenv("TAMBERLY_WINDOWS_DIR");
    }
    std::string dir(const std::string &rel, mode_t mode = 0755) {
        std::string p = root + "/" + rel;
        fs::create_directories(p);
        // The umask would take write bits away from a newly made folder, so the mode is set
        // afterwards and is exact. Parent folders made on the way keep what the umask gives them.
        chmod(p.c_str(), mode);
        return p;
    }
    std::string file(const std::string &rel, const std::string &text, mode_t mode = 0644) {
        std::string p = root + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        // The stream is a temporary, so the text is flushed and the file closed at the end of this
        // statement. A file that exists is emptied first, which lets a test write a new
        // configuration over the old one.
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
    // rel and def are names under root, while the list is passed on as written, so an absolute
    // item must contain root itself. The results land in base and api, which keep their values
    // from one call to the next unless the call sets them.
    int choose(const std::string &list, const std::string &rel, const std::string &def) {
        return StubChooseFolder(&col.reporter, W(list), W(root + "/" + rel), W(root + "/" + def), &base, &api);
    }
    // A program in <root>/prog, a Windows directory <root>/win, the current folder <root>/cwd.
    void places() {
        dir("prog");
        dir("win");
        dir("cwd");
        // No program file is made: the path only serves to name the folder that is searched.
        setenv("TAMBERLY_PROGRAM_PATH", (root + "/prog/tb_prog").c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", (root + "/win").c_str(), 1);
        unsetenv("TAMBERLY_INI");
        fs::current_path(root + "/cwd");
    }
    int bind(const char *program = "Viewer", const char *version = "6.5.0", const char *apiVersion = "6.5") {
        return PerformBinding(&col.reporter, W(program), W(version), W(apiVersion), &base, &api);
    }
    std::string root;
    fs::path saved;
    Collector col;
    std::optional<std::u16string> base, api;
};

TEST_F(Folders, RelativeItemsHighestFirstRelativeBaseFirst) {
    dir("rel/6.9");
    dir("rel/6.10");
    dir("def/7.0");
    // Blank items are skipped and the rest are tried from the highest down: 7.0, 6.9, 6.10. 7.0
    // exists only under def, and all items are tried under rel first, so 6.9 is the answer.
    ASSERT_EQ(choose(" 6.10 , ,6.9 , 7.0", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.9") << "plain code-unit order: 6.9 is above 6.10";
    EXPECT_EQ(N(base), root + "/rel");
    ASSERT_EQ(choose("6.10,7.0", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.10") << "the relative base is searched before the default base";
    ASSERT_EQ(choose("7.0", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/def/7.0");
    EXPECT_EQ(N(base), root + "/def");
}

TEST_F(Folders, AbsoluteItemsFirstAndTheirParent) {
    dir("Product/API");
    dir("rel/6.5");
    // rel/6.5 exists and stands first in the list, yet the absolute items come before it. The
    // missing one is passed over, and the slash at the end of the other does not appear in the
    // result.
    ASSERT_EQ(choose("6.5, " + root + "/missing, " + root + "/Product/API/", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/Product/API");
    EXPECT_EQ(N(base), root + "/Product");
    ASSERT_EQ(choose("/", "rel", "def"), 0);
    EXPECT_EQ(N(api), "/");
    EXPECT_EQ(N(base), "/");
}

TEST_F(Folders, PatternItemsLargestMatch) {
    dir("rel/6.4");
    dir("rel/6.5");
    dir("rel/7.0");
    // A larger name than 6.5 that also fits "6.*", but only folders count.
    file("rel/6.9", "a file is no folder");
    dir("def/6.8");
    ASSERT_EQ(choose("6.*", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.5");
    ASSERT_EQ(choose("5.*, 6.?", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.5");
    ASSERT_EQ(choose("8.*, 6.8", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/def/6.8") << "relative items come before patterns";
    // Nothing under rel fits, so the search goes on to def, and base names the folder in which the
    // match was found.
    ASSERT_EQ(choose("6.8*", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/def/6.8");
    EXPECT_EQ(N(base), root + "/def");
}

TEST_F(Folders, NothingFits) {
    dir("rel");
    // The folder def is never made in this test, so a base that does not exist is no error either.
    // The calls return 0, leave both results absent and report nothing.
    for (const char *list : {"", " , ", "6.5", "6.*", "/nonexistent/API"}) {
        ASSERT_EQ(choose(list, "rel", "def"), 0) << list;
        EXPECT_FALSE(api) << list;
        EXPECT_FALSE(base) << list;
    }
    EXPECT_TRUE(col.messages.empty());
}

// A folder that other users can write would let them choose the code the process loads.
TEST_F(Folders, FoldersOthersCanWriteArePassedOver) {
    // 6.9 and 6.8 are tried before 6.7 and must both be refused. For 6.8, mode 0775, write access
    // for the group is enough.
    dir("rel/6.9", 0777);
    dir("rel/6.8", 0775);
    dir("rel/6.7");
    ASSERT_EQ(choose("6.9,6.8,6.7", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.7");
    // The same check holds for folders found through a pattern.
    ASSERT_EQ(choose("6.*", "rel", "def"), 0);
    EXPECT_EQ(N(api), root + "/rel/6.7");
    // With 0757 the group cannot write but all other users can, and an absolute item is checked as
    // well.
    dir("abs/API", 0757);
    ASSERT_EQ(choose(root + "/abs/API", "rel", "def"), 0);
    EXPECT_FALSE(api);
    // Giving a folder to another user needs root, so this part runs only then. The folder has mode
    // 0755, which leaves its owner as the one reason to refuse it.
    if (geteuid() == 0) {
        std::string other = dir("rel/6.95");
        ASSERT_EQ(chown(other.c_str(), 12345, 12345), 0);
        ASSERT_EQ(choose("6.95,6.7", "rel", "def"), 0);
        EXPECT_EQ(N(api), root + "/rel/6.7") << "a folder of another user is passed over";
    }
}

TEST_F(Folders, SearchOrderOfTheConfiguration) {
    places();
    dir("a");
    dir("b");
    dir("c");
    // Each place leads to a folder of its own, so the result tells which file was read. Taking the
    // files away one by one shows the order: program folder, current folder, Windows directory.
    file("prog/TamberlyAPI.ini", "[API]\n* = " + root + "/a\n");
    file("cwd/TamberlyAPI.ini", "[API]\n* = " + root + "/b\n");
    file("win/TamberlyAPI.ini", "[API]\n* = " + root + "/c\n");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/a");
    fs::remove(root + "/prog/TamberlyAPI.ini");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/b");
    fs::remove(root + "/cwd/TamberlyAPI.ini");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/c");
    fs::remove(root + "/win/TamberlyAPI.ini");
    EXPECT_EQ(bind(), -1);
    // A single message also shows that the three bindings before reported nothing about the places
    // where no file was found.
    ASSERT_EQ(col.messages.size(), 1u);
    EXPECT_EQ(col.messages[0], "Unable to find a TamberlyAPI.ini file");
}

TEST_F(Folders, EnvironmentVariableIsTheOnlyPlace) {
    places();
    dir("a");
    dir("e");
    file("prog/TamberlyAPI.ini", "[API]\n* = " + root + "/a\n");
    std::string named = file("elsewhere/any.ini", "[API]\n* = " + root + "/e\n");
    setenv("TAMBERLY_INI", named.c_str(), 1);
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/e");
    // The file beside the program is still there and would lead to a, but once the variable is set
    // there is no falling back to it.
    setenv("TAMBERLY_INI", (root + "/missing.ini").c_str(), 1);
    EXPECT_EQ(bind(), -1);
    ASSERT_EQ(col.messages.size(), 1u);
    EXPECT_EQ(col.messages[0], "Unable to find a TamberlyAPI.ini file");
    // api held the folder e from the binding before, so a failed binding has to clear it.
    EXPECT_FALSE(api);
}

// A configuration file that other users can write is passed over like a missing one.
TEST_F(Folders, ConfigurationOthersCanWriteIsPassedOver) {
    places();
    dir("a");
    dir("b");
    // Mode 0666 makes the search go on to the current folder, and the binding still succeeds.
    file("prog/TamberlyAPI.ini", "[API]\n* = " + root + "/a\n", 0666);
    file("cwd/TamberlyAPI.ini", "[API]\n* = " + root + "/b\n", 0600);
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/b");
    // Write access for the group alone, 0620, is enough for a refusal, and naming the file in the
    // variable does not lift the check.
    std::string named = file("named.ini", "[API]\n* = " + root + "/a\n", 0620);
    setenv("TAMBERLY_INI", named.c_str(), 1);
    EXPECT_EQ(bind(), -1);
    EXPECT_EQ(col.messages.back(), "Unable to find a TamberlyAPI.ini file");
    setenv("TAMBERLY_INI", (root + "/a").c_str(), 1);
    EXPECT_EQ(bind(), -1) << "a folder is no configuration file";
}

TEST_F(Folders, ProgramSectionBeforeApiSection) {
    places();
    dir("prog/API/6.5");
    dir("prog/API/7.0");
    dir("prog/Mine/8.0");
    dir("def/9.0");
    // Sections named after a program are matched with the program version, [API] with the API
    // version. Viewer 6.3 finds no key in its section, so API version 6.5 goes through "6.*" to
    // prog/API/6.5. Viewer 6.4 gets 6.2, for which there is no folder, and ends without an
    // installation although [API] would have given one.
    file("prog/TamberlyAPI.ini", "[global]\n"
                                 "defaultPath = " + root + "/def\n"
                                 "[API]\n"
                                 "6.* = 6.5\n"
                                 "* = 9.0\n"
                                 "[viewer]\n"
                                 "6.5.0 = 7.0\n"
                                 "6.4 = 6.2\n"
                                 "[Other]\n"
                                 "* = 8.0\n");
    struct Case {
        const char *program, *version, *apiVersion, *api;
    } cases[] = {
        {"Viewer", "6.5.0", "6.5", "/prog/API/7.0"},  // the program's section
        {"Viewer", "6.3", "6.5", "/prog/API/6.5"},    // no key matches: the API section
        {"Viewer", "6.4", "6.5", "<none>"},           // a program value is final
        {"Nobody", "1.0", "7.1", "/def/9.0"},         // relative items under defaultPath
        {"Nobody", "1.0", "", "/def/9.0"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(bind(c.program, c.version, c.apiVersion), 0) << c.program << " " << c.version;
        EXPECT_EQ(N(api), api ? root + c.api : std::string(c.api)) << c.program << " " << c.version;
    }
    EXPECT_TRUE(col.messages.empty());

    // relativeBaseDir takes the place of "API" as the folder beside the program. The file has no
    // [API] section, so the program's own section is enough for a binding.
    file("prog/TamberlyAPI.ini", "[global]\nrelativeBaseDir = Mine\n[Other]\n* = 8.0\n");
    ASSERT_EQ(bind("other", "1", "1"), 0);
    EXPECT_EQ(N(api), root + "/prog/Mine/8.0");
    EXPECT_EQ(N(base), root + "/prog/Mine");

    file("prog/TamberlyAPI.ini", "[API]\n");
    ASSERT_EQ(bind(), 0);
    EXPECT_FALSE(api) << "no key: no installation, and no failure";

    file("prog/TamberlyAPI.ini", "[API]\n; line 2\n\nbroken\n");
    EXPECT_EQ(bind(), -1);
    EXPECT_EQ(col.messages.back(), "Invalid configuration file: line 4: Missing '='");
}

// A relative "defaultPath" is taken from the folder of the configuration file that holds
// it, wherever that file was found (its links followed), so an installation that names
// itself so still binds once moved; an absolute one stays as written.
TEST_F(Folders, RelativeDefaultPathFromTheConfigurationsFolder) {
    places();
    // From inst/share/tamberly the path "../.." leads to inst, and the item "API" under it gives
    // inst/API.
    const std::string ini = "; an installation's own file\n[global]\ndefaultPath = ../..\n[API]\n* = API\n";
    dir("inst/API");
    file("inst/share/tamberly/TamberlyAPI.ini", ini);
    setenv("TAMBERLY_INI", (root + "/inst/share/tamberly/TamberlyAPI.ini").c_str(), 1);
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/inst/API");
    EXPECT_EQ(N(base), root + "/inst");

    // The tree is moved without touching the file, so a path fixed at its first place would now
    // lead nowhere.
    fs::rename(root + "/inst", root + "/moved");
    setenv("TAMBERLY_INI", (root + "/moved/share/tamberly/TamberlyAPI.ini").c_str(), 1);
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/moved/API");
    EXPECT_EQ(N(base), root + "/moved");

    // Found in the current folder, by a relative name, and through a link beside the program.
    unsetenv("TAMBERLY_INI");
    fs::current_path(root + "/moved/share/tamberly");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/moved/API");
    // Leaves the folder that holds the file, so that the link beside the program is the only way
    // to it.
    fs::current_path(root + "/cwd");
    // Counted from the folder of the link, "../.." would lead out of root, so the right answer
    // proves that the folder of the link's target is used.
    fs::create_symlink(root + "/moved/share/tamberly/TamberlyAPI.ini", root + "/prog/TamberlyAPI.ini");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/moved/API");

    // An absolute "defaultPath" is used as written.
    dir("abs/API");
    // The link must go first: writing through it would overwrite the file in the moved
    // installation.
    fs::remove(root + "/prog/TamberlyAPI.ini");
    file("prog/TamberlyAPI.ini", "[global]\ndefaultPath = " + root + "/abs\n[API]\n* = API\n");
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(N(api), root + "/abs/API");
    EXPECT_TRUE(col.messages.empty());
}

// Without "defaultPath" relative items are looked for under the library's folder joined
// with "Tamberly".
TEST_F(Folders, DefaultBaseIsBesideTheLibrary) {
    std::string lib = library_dir();
    ASSERT_FALSE(lib.empty());
    EXPECT_TRUE(fs::exists(lib));
    places();
    // The test makes nothing beside the library, so it asks for a name that should not exist there
    // and checks that the binding ends with 0 and no folder.
    file("prog/TamberlyAPI.ini", "[API]\n* = no-such-version-anywhere\n");
    ASSERT_EQ(bind(), 0);
    EXPECT_FALSE(api);
}

} // namespace
