// The escape kinds checked against independent tools: Python's urllib.parse for the URL
// and URI kinds, xmllint for the XML kind and the C compiler for the C-style kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_string.h"
#include "util/util_escape.h"

using namespace tb::core;

namespace {

namespace fs = std::filesystem;

bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string &s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

std::string take(char *s) {
    std::string r = s ? s : "<null>";
    cp_freeA(s);
    return r;
}

std::string add(const std::string &text, int32_t kind) {
    char *out = nullptr;
    EXPECT_EQ(APIUtilsAddEscapes(text.c_str(), kind, &out), 0) << kind;
    return take(out);
}

std::string remove(const std::string &text, int32_t kind) {
    char *out = nullptr;
    EXPECT_EQ(APIUtilsRemoveEscapes(text.c_str(), kind, &out), 0) << kind << " " << text;
    return take(out);
}

// Texts that every kind is tried on: every printable ASCII character, controls, UTF-8 of
// two, three and four bytes, and bytes that start no UTF-8 sequence.
std::vector<std::string> samples() {
    std::string printable;
    for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);
    return {"",
            printable,
            "a b+c%d~e",
            "path/to;p=1?q=a&b=c#frag",
            "user:pw@host",
            "tab\there\nline\rcr",
            "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
            "\xE9\xFF\x80 lone bytes",
            "\x01\x1F\x7F"};
}

class EscapeReference : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tb_escape_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Sends "<command> <hex>" lines to the Python reference; one answer per line.
    std::vector<std::string> python(const std::vector<std::pair<std::string, std::string>> &requests) {
        fs::path in = dir / "requests";
        {
            std::ofstream f(in);
            for (const auto &[command, data] : requests) f << command << ' ' << hex(data) << '\n';
        }
        fs::path script = fs::path(TB_SOURCE_DIR "/core/tests") / "escape_reference.py";
        const char *py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::string out;
        if (!run(std::string(py) + " '" + script.string() + "' < '" + in.string() + "'", &out)) {
            ADD_FAILURE() << "the reference (python3) failed";
            return {};
        }
        std::vector<std::string> answers;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            answers.push_back(unhex(out.substr(start, nl - start)));
        EXPECT_EQ(answers.size(), requests.size());
        return answers;
    }

    fs::path dir;
};

TEST_F(EscapeReference, UriKindsMatchQuoteFromBytesWithTheirSafeSets) {
    std::vector<std::pair<std::string, std::string>> requests;
    for (int kind = 5; kind <= 8; ++kind)
        for (const auto &s : samples()) requests.push_back({"quote" + std::to_string(kind), s});
    auto expected = python(requests);
    ASSERT_EQ(expected.size(), requests.size());
    size_t i = 0;
    for (int kind = 5; kind <= 8; ++kind)
        for (const auto &s : samples()) {
            const std::string escaped = add(s, kind);
            EXPECT_EQ(escaped, expected[i++]) << kind << " " << s;
            EXPECT_EQ(remove(escaped, kind), s) << kind;
        }
}

TEST_F(EscapeReference, UriRemovalDecodesPercentEscapesOnlyAsUnquoteDoes) {
    // "+" stays; malformed escapes stay as they are; both hex cases decode.
    const std::vector<std::string> inputs = {"a+b", "%41%2f%2F%e9", "100%", "%4", "%zz%4g", "%%41", "+%20+", "%C3%A9"};
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto &s : inputs) requests.push_back({"unquote", s});
    auto expected = python(requests);
    ASSERT_EQ(expected.size(), inputs.size());
    for (int kind = 5; kind <= 8; ++kind)
        for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(remove(inputs[i], kind), expected[i]) << kind << " " << inputs[i];
}

TEST_F(EscapeReference, FormKindMatchesQuotePlusAndUnquotePlus) {
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto &s : samples()) requests.push_back({"quote1", s});
    const std::vector<std::string> encoded = {"a+b%3b%3B", "%7e%7E", "100%25+x", "%C3%A9+%e4%b8%ad"};
    for (const auto &s : encoded) requests.push_back({"unquote1", s});
    auto expected = python(requests);
    ASSERT_EQ(expected.size(), requests.size());
    size_t i = 0;
    for (const auto &s : samples()) {
        const std::string escaped = add(s, 1);
        EXPECT_EQ(escaped, expected[i++]) << s;
        EXPECT_EQ(remove(escaped, 1), s);
    }
    for (const auto &s : encoded) EXPECT_EQ(remove(s, 1), expected[i++]) << s;
}

// The XML kind, as xmllint reads it: the character data of an element holding the escaped
// text is the text again (one reference per character of UTF-8 text).
TEST_F(EscapeReference, XmlKindReadsBackThroughXmllint) {
    std::string dummy;
    if (!run("command -v xmllint >/dev/null", &dummy)) FAIL() << "xmllint is needed for this test";
    // XML 1.0 allows no controls but tab, line feed and carriage return, and the
    // ill-formed bytes come back as the characters of their Latin-1 values.
    const std::vector<std::string> texts = {samples()[1], samples()[3], samples()[5], samples()[6],
                                            "quotes \"'\" and <tags> & amps"};
    for (const auto &s : texts) {
        const std::string escaped = add(s, 3);
        fs::path file = dir / "doc.xml";
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" << escaped << "</r>";
        std::string out;
        ASSERT_TRUE(run("xmllint --xpath 'string(/r)' '" + file.string() + "'", &out)) << escaped;
        ASSERT_FALSE(out.empty());
        out.pop_back(); // xmllint ends its answer with a line feed
        EXPECT_EQ(out, s) << escaped;
        EXPECT_EQ(remove(escaped, 3), s);
    }
    EXPECT_EQ(add("\xC3\xA9", 3), "&#xE9;");
    EXPECT_EQ(add("\xE4\xB8\xAD\xF0\x9F\x98\x80", 3), "&#x4E2D;&#x1F600;");
    EXPECT_EQ(add("\xE9", 3), "&#xE9;"); // a lone byte: its Latin-1 character
    EXPECT_EQ(remove("&#xE9;&#xe9;&#233;", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

// The C-style kind, as the C compiler reads it: a program that writes the escaped text as
// a string literal gives the text back. A hexadecimal digit right after a "\x0HH" escape
// would join the escape in C, so the texts put none there.
TEST_F(EscapeReference, CStyleKindReadsBackThroughTheCompiler) {
    std::string dummy;
    if (!run("command -v gcc >/dev/null", &dummy)) FAIL() << "gcc is needed for this test";
    const std::vector<std::string> texts = {"tab\there\nline\rcr", "quotes \"'\" back\\slash what?",
                                            "tilde~ caret^ grave` brace{}", "\x01 \x1F \x7F \xE9 \xFF.",
                                            "caf\xC3\xA9 \xE4\xB8\xAD"};
    fs::path src = dir / "echo.c", exe = dir / "echo";
    {
        std::ofstream f(src);
        f << "#include <stdio.h>\nint main(void) {\n";
        for (const auto &s : texts) f << "    printf(\"%s\", \"" << add(s, 4) << "\");\n    putchar(0);\n";
        f << "    return 0;\n}\n";
    }
    ASSERT_TRUE(run("gcc -w -o '" + exe.string() + "' '" + src.string() + "' 2>&1", &dummy)) << dummy;
    std::string out;
    ASSERT_TRUE(run("'" + exe.string() + "'", &out));
    size_t start = 0;
    for (const auto &s : texts) {
        size_t end = out.find('\0', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.substr(start, end - start), s);
        start = end + 1;
        EXPECT_EQ(remove(add(s, 4), 4), s);
        EXPECT_EQ(remove(add(s, 2), 2), s);
    }
    EXPECT_EQ(remove("\\x04a\\x04A", 4), "JJ"); // both cases decode
    EXPECT_EQ(add("J~", 4), "J\\x07E");          // writing stays upper case
}

} // namespace
