// The MIME manager and MIME type strings: look-ups against Python's mimetypes and the
// built-in table, splitting against Python's email parser, written parameters read back
// by it, the grammar's edge cases, the checks that keep injected text out of written
// strings, entries added from a string dictionary, and the flat functions with their
// per-thread results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MIMEManager.h"
#include "StringDictionary.h"
#include "dictionary/dictionary.h"
#include "media_fixture.h"
#include "mime/mime.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace {

namespace fs = std::filesystem;
namespace core = tb::core;
using mediatest::MediaTest;

// Hex keeps tabs, quotes and line breaks out of the requests, which are one line each with tabs
// between the fields. The loop variable is unsigned because a byte such as 0xC3 must give the
// indexes 12 and 3; as a negative char it would index before the table.
std::string tohex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
    return h;
}
// Reads two digits at a time, so "6b" gives "k". A single digit left at the end is ignored, and
// empty input gives an empty string.
std::string unhex(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// Python's answers to a batch of requests (see mime_reference.py).
std::vector<std::string> python(const std::vector<std::string> &requests) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's requests.
    const fs::path in = fs::temp_directory_path() / ("mime_ref_" + std::to_string(::getpid()));
    {
        // The block ends the stream's life, which flushes and closes the file before the script is
        // started to read it.
        std::ofstream f(in);
        for (const auto &r : requests) f << r << "\n";
    }
    const std::string script = (fs::path(TB_SOURCE_DIR "/core/tests") / "mime_reference.py").string();
    FILE *p = ::popen(("python3 " + script + " < " + in.string()).c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // EXPECT and not ASSERT, because this function returns a value and ASSERT can only be used
    // where a plain return is allowed. pclose also waits for the script and gives its exit status.
    EXPECT_TRUE(p && ::pclose(p) == 0);
    fs::remove(in);
    std::vector<std::string> lines;
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    EXPECT_EQ(lines.size(), requests.size());
    // Callers index the answers by request number. After a failed run the list is filled up with
    // empty strings, so those look-ups stay in range and the test reports wrong answers instead of
    // crashing.
    lines.resize(requests.size());
    return lines;
}

// Holds one reference to the MIME manager for each test, and wraps the two look-ups so that their
// results can be compared as strings and are freed in one place.
class MimeTest : public MediaTest {
  protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function. This wrapper
        // makes it end this SetUp too, before the manager is asked for.
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        ASSERT_EQ(MIMEManager_GetSingleton(&m_), 0);
    }
    void TearDown() override {
        // The manager is released before the base fixture takes down what it started.
        if (m_) VQSObject_ReleaseRef(m_);
        MediaTest::TearDown();
    }
    // A look-up must succeed even for an unknown suffix, where the answer is
    // "application/octet-stream". "(null)" would mean that the call succeeded without giving any
    // text.
    std::string find_type(const char *name) {
        char *t = nullptr;
        EXPECT_EQ(core::VQS_MIMEManager_FindMIMEType(m_, name, &t), 0);
        std::string s = t ? t : "(null)";
        cp_freeA(t);
        return s;
    }
    // The status goes to the caller and is not checked here, because a malformed type is a
    // legitimate input. A well-formed but unknown type gives an empty string, which differs from
    // the "(null)" of an output left null.
    std::string find_suffix(const char *type, int32_t *status = nullptr) {
        char *t = nullptr;
        const int32_t st = core::VQS_MIMEManager_FindSuffix(m_, type, &t);
        if (status) *status = st;
        std::string s = t ? t : "(null)";
        cp_freeA(t);
        return s;
    }
    VQSObject m_ = nullptr;
};

TEST_F(MimeTest, TypesOfCommonSuffixesAgreeWithPythonsMimetypes) {
    const char *suffixes[] = {"au",  "bat", "bmp", "c",   "doc", "gif", "htm", "html", "jpeg", "jpg",
                              "mov", "mpeg", "mpg", "pdf", "png", "rtf", "snd", "tif", "tiff", "txt"};
    std::vector<std::string> requests;
    for (const char *s : suffixes) requests.push_back(std::string("type\t") + s);
    const auto answers = python(requests);
    for (size_t i = 0; i < std::size(suffixes); ++i) {
        SCOPED_TRACE(suffixes[i]);
        const std::string ours = find_type((std::string("letter.") + suffixes[i]).c_str());
        // "-" is Python's answer for a suffix it does not know. Only "rtf" may take the other
        // branch: for any other suffix the comparison with "application/rtf" fails.
        if (answers[i] != "-") {
            EXPECT_EQ(ours, answers[i]);
        } else {
            EXPECT_EQ(ours, "application/rtf"); // a Python without it: the table's answer
        }
    }
}

TEST_F(MimeTest, FormSuffixesAndMissesFollowTheTable) {
    // The suffix is what follows the last dot of the last path part, or that whole part if it has
    // no dot: "C:\forms\frm" gives "frm", while "dir.d\file" gives "file" and misses. Case
    // matters, so "ORDER.FRM" is unknown although "order.frm" is found.
    const std::pair<const char *, const char *> cases[] = {
        {"order.frm", "application/vnd.xfdl"},  {"frm", "application/vnd.xfdl"},
        {"a.ufd", "application/vnd.ufdl"},       {"a.ufdl", "application/vnd.ufdl"},
        {"a.xfd", "application/vnd.xfdl"},       {"a.xfdl", "application/vnd.xfdl"},
        {"a.form", "application/vexo_form"},     {"ORDER.FRM", "application/octet-stream"},
        {"a.Z", "application/vexo_bin"},         {"a.zip", "application/x-zip-compressed"},
        {"noextension", "application/octet-stream"}, {"dir.d\\file", "application/octet-stream"},
        {"C:\\forms\\frm", "application/vnd.xfdl"},
    };
    for (auto &[name, type] : cases) EXPECT_EQ(find_type(name), type) << name;
}

TEST_F(MimeTest, SuffixesOfTypesKeepTheFirstSuffixLoaded) {
    // Several suffixes can share a type, and the one loaded first answers: "image/jpeg" gives
    // "jpeg", not "jpg". The charset parameter in the first row is cut off before the look-up.
    const std::pair<const char *, const char *> cases[] = {
        {"application/vnd.xfdl; charset=\"utf-8\"", "frm"}, {"application/vexo_form", "form"},
        {"text/plain", "bat"}, {"application/vexo_bin", "a"}, {"image/jpeg", "jpeg"}, {"video/quicktime", "moov"},
        {"image/tiff", "tif"}, {"text/html", "htm"}, {"audio/basic", "au"}, {"application/x-unheard-of", ""},
        // Parameters are not examined: a broken one does not matter.
        {"text/plain; =broken", "bat"},
    };
    for (auto &[type, suffix] : cases) EXPECT_EQ(find_suffix(type), suffix) << type;
    int32_t st = 0;
    // Without a slash the text is no MIME type at all, which is an error with a message and not
    // just an unknown type.
    find_suffix("noslash", &st);
    EXPECT_EQ(st, -1);
    EXPECT_TRUE(mediatest::has_message(core::kMsgMimeFormat));
}

// The last argument of AddEntry decides which suffix answers for a type that already has one. With
// -1 the existing suffix stays, with 0 the new one takes its place, and 1 is refused. Every added
// suffix leads to its type either way.
TEST_F(MimeTest, EntriesAddedAndRemoved) {
    EXPECT_EQ(core::VQS_MIMEManager_AddEntry(m_, "qq1", "application/x-qq", -1), 0);
    EXPECT_EQ(find_suffix("application/x-qq"), "qq1");
    EXPECT_EQ(core::VQS_MIMEManager_AddEntry(m_, "qq2", "application/x-qq", -1), 0);
    EXPECT_EQ(find_suffix("application/x-qq"), "qq1");
    EXPECT_EQ(core::VQS_MIMEManager_AddEntry(m_, "qq2", "application/x-qq", 0), 0);
    EXPECT_EQ(find_suffix("application/x-qq"), "qq2");
    EXPECT_EQ(find_type("a.qq1"), "application/x-qq");
    EXPECT_EQ(find_type("a.qq2"), "application/x-qq");
    EXPECT_EQ(core::VQS_MIMEManager_AddEntry(m_, "qq3", "application/x-qq", 1), -1);
    EXPECT_TRUE(mediatest::has_message(107));
    // Removing an entry that does not exist has its own status, 150, unlike the -1 of a refused
    // argument above.
    EXPECT_EQ(core::VQS_MIMEManager_RemoveEntry(m_, "nosuch", "text/plain"), 150);
    EXPECT_EQ(core::VQS_MIMEManager_RemoveEntry(m_, "bat", "text/plain"), 0);
    // "bat" was the suffix that answered for "text/plain". After its removal no other suffix moves
    // up, although "txt" also has that type.
    EXPECT_EQ(find_suffix("text/plain"), "");
    EXPECT_EQ(find_type("x.bat"), "application/octet-stream");
}

// Checks each byte from 1 to 255 against Python's set of special characters, with control
// characters and the space added. Bytes above 0x7F therefore count as token characters unless
// Python's set holds them.
TEST_F(MimeTest, TokenCharactersAreThoseOutsidePythonsTspecials) {
    const std::string tspecials = unhex(python({"tspecials"})[0]);
    for (int c = 1; c < 256; ++c) {
        const bool special = c <= 0x20 || tspecials.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(core::mime_is_token(std::string(1, static_cast<char>(c))), !special) << c;
    }
    EXPECT_FALSE(core::mime_is_token(""));
}

TEST_F(MimeTest, SplittingAgreesWithPythonsEmailParser) {
    const char *texts[] = {
        "text/plain",
        "text/plain; charset=us-ascii",
        "  application/vnd.xfdl; content-encoding=\"base64-gzip\"  ",
        "multipart/form-data; boundary=\"--x;y z\"; name=\"a\\\"b\\\\c\"",
        "text/plain; a=1; a=2; b=\"\"",
        "message/rfc822; x=\"a=b\"",
    };
    // Python answers each text with its parameters as hex name, "=", hex value, joined by tabs, or
    // "-" if there are none. The parameter a=1 is written "61=31".
    std::vector<std::string> requests;
    for (const char *t : texts) requests.push_back("params\t" + tohex(t));
    const auto answers = python(requests);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        char *type = nullptr, *subtype = nullptr, **names = nullptr, **values = nullptr;
        int32_t nn = 0, nv = 0;
        ASSERT_EQ(core::VQS_MIMEManager_BreakIntoParts(m_, texts[i], &type, &subtype, &names, &nn, &values, &nv), 0);
        std::string ours;
        // Builds the same form from our two lists. Names and values are parallel, so one index
        // serves both, and order and duplicates count in the comparison.
        for (int32_t k = 0; k < nn; ++k) ours += (k ? "\t" : "") + tohex(names[k]) + "=" + tohex(values[k]);
        EXPECT_EQ(ours.empty() ? "-" : ours, answers[i]);
        cp_freeA(type);
        cp_freeA(subtype);
        // The lists and the strings in them are freed together, so each list needs its own count.
        cp_freelistA(&names, nn);
        cp_freelistA(&values, nv);
    }
}

TEST_F(MimeTest, WrittenParametersReadBackByPython) {
    // The values include those that need escaping inside quotes, those that would end or split a
    // parameter if unquoted, and the empty string. The last one is a backslash followed by a
    // quote, where both characters need an escape.
    const char *values[] = {"plain", "with space", "semi;colon", "quote\"inside", "back\\slash", "", "a=b", "\\\""};
    std::vector<std::string> requests;
    std::vector<std::string> built;
    for (const char *v : values) {
        char *added = nullptr, *updated = nullptr;
        ASSERT_EQ(core::VQS_MIMEManager_AddParam(m_, "text/plain", "k", v, &added), 0) << v;
        // The update has a parameter behind the replaced one, so a badly closed value would run
        // into z=1.
        ASSERT_EQ(core::VQS_MIMEManager_UpdateParam(m_, "text/plain; k=old; z=1", "k", v, &updated), 0) << v;
        for (char *s : {added, updated}) {
            // Keeps a copy of the text for the failure message, since `s` is freed at the end of
            // this loop.
            built.push_back(s);
            requests.push_back("param\t" + tohex(s) + "\t" + tohex("k"));
            // Our own parser reads it back too.
            char *back = nullptr;
            EXPECT_EQ(core::VQS_MIMEManager_GetParam(m_, s, "k", &back), 0);
            EXPECT_STREQ(back, v);
            cp_freeA(back);
            cp_freeA(s);
        }
    }
    const auto answers = python(requests);
    // Each value made two requests, one from AddParam and one from UpdateParam. Answers 6 and 7
    // therefore both belong to values[3].
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(unhex(answers[i]), values[i / 2]) << built[i];
}

// The grammar's edge cases: the status and message of BreakIntoParts (with parameters
// asked for), and the parameters it finds.
TEST_F(MimeTest, GrammarEdgeCases) {
    struct Case {
        const char *text;
        int32_t message; // 0: success
        const char *type, *subtype;
        int32_t params;
    };
    // A single semicolon at the end is accepted, but an empty parameter between two is not. Blanks
    // are allowed after a semicolon but not around "=" or after a value. The type is taken as it
    // stands, even empty or with a blank, while the subtype has to be a token. Names that differ
    // only in case count as two parameters.
    const Case cases[] = {
        {"text/plain", 0, "text", "plain", 0},
        {"  text/plain  ", 0, "text", "plain", 0},
        {"text/plain;", 0, "text", "plain", 0},
        {"text/plain;;a=b", core::kMsgMimeAttribute, nullptr, nullptr, 0},
        {"text/plain; a =b", core::kMsgMimeAttribute, nullptr, nullptr, 0},
        {"text/plain; a= b", core::kMsgMimeValue, nullptr, nullptr, 0},
        {"text/plain; a=\"b\" ; c=d", core::kMsgMimeParameter, nullptr, nullptr, 0},
        {"text/plain; a=\"b\\\"c\"", 0, "text", "plain", 1},
        {"text/plain; a=\"b\\", core::kMsgMimeQuoted, nullptr, nullptr, 0},
        {"text/plain; a=\"b", core::kMsgMimeQuoted, nullptr, nullptr, 0},
        {"textplain", core::kMsgMimeFormat, nullptr, nullptr, 0},
        {"/plain", 0, "", "plain", 0},
        {"text/pl ain", core::kMsgMimeSubtype, nullptr, nullptr, 0},
        {"text/", core::kMsgMimeSubtype, nullptr, nullptr, 0},
        {"text/plain; novalue", core::kMsgMimeParameter, nullptr, nullptr, 0},
        {"text/plain; a=", core::kMsgMimeValue, nullptr, nullptr, 0},
        {"te xt/plain", 0, "te xt", "plain", 0},
        {"text/plain; A=1; a=2", 0, "text", "plain", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Records pile up over the loop. Without clearing them a row could pass on the message of
        // an earlier one.
        mediatest::g_records.clear();
        char *type = nullptr, *subtype = nullptr, **names = nullptr, **values = nullptr;
        int32_t nn = 0, nv = 0;
        const int32_t st = core::VQS_MIMEManager_BreakIntoParts(m_, c.text, &type, &subtype, &names, &nn, &values, &nv);
        if (c.message) {
            EXPECT_EQ(st, -1);
            EXPECT_TRUE(mediatest::has_record(103816, c.message));
            // On failure no partial result is handed out: even if the type was already split off,
            // as in "text/plain; a=", the outputs are null and the counts 0.
            EXPECT_EQ(type, nullptr);
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(nn, 0);
        } else {
            ASSERT_EQ(st, 0);
            EXPECT_STREQ(type, c.type);
            EXPECT_STREQ(subtype, c.subtype);
            EXPECT_EQ(nn, c.params);
            EXPECT_EQ(nv, c.params);
        }
        cp_freeA(type);
        cp_freeA(subtype);
        if (names) cp_freelistA(&names, nn);
        if (values) cp_freelistA(&values, nv);
    }
    // Without parameter outputs the parameters are not examined.
    char *type = nullptr;
    // The same text fails in the table above, where the parameters are asked for. Here only the
    // type is wanted, so the malformed rest does not matter.
    EXPECT_EQ(core::VQS_MIMEManager_BreakIntoParts(m_, "text/plain; novalue", &type, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr),
              0);
    EXPECT_STREQ(type, "text");
    cp_freeA(type);
}

TEST_F(MimeTest, ParametersAreFoundByExactName) {
    char *v = nullptr;
    EXPECT_EQ(core::VQS_MIMEManager_GetParam(m_, "text/plain; A=1; a=2", "a", &v), 0);
    EXPECT_STREQ(v, "2");
    cp_freeA(v);
    EXPECT_EQ(core::VQS_MIMEManager_GetParam(m_, "text/plain; A=1; a=2", "A", &v), 0);
    EXPECT_STREQ(v, "1");
    cp_freeA(v);
    EXPECT_EQ(core::VQS_MIMEManager_GetParam(m_, "text/plain; A=1", "b", &v), 0);
    // A parameter that is not there is no error: the status is 0 and the output null.
    EXPECT_EQ(v, nullptr);
    char *r = nullptr;
    // Only the first parameter of that name changes, so the later a=3 stays. The whole text is
    // written anew: outer blanks go, parameters are joined by "; " and every value is quoted, with
    // the quote in x"y escaped.
    EXPECT_EQ(core::VQS_MIMEManager_UpdateParam(m_, " text/plain;a=1;b=2;a=3 ", "a", "x\"y", &r), 0);
    EXPECT_STREQ(r, "text/plain; a=\"x\\\"y\"; b=\"2\"; a=\"3\"");
    cp_freeA(r);
    // Deleting also takes only the first match, so the second "a" is left and can then be found
    // under that name.
    EXPECT_EQ(core::VQS_MIMEManager_DeleteParam(m_, "text/plain; a=1; b=2; a=3", "a", &r), 0);
    EXPECT_STREQ(r, "text/plain; b=\"2\"; a=\"3\"");
    cp_freeA(r);
}

TEST_F(MimeTest, WrittenParametersRefuseInjection) {
    struct Case {
        const char *attribute, *value;
        int32_t message;
    };
    // Names are written without quotes, so they have to be tokens. Values are quoted and may hold
    // semicolons or quotes, but line breaks are refused, because escaping would still leave the
    // line break in the text.
    const Case cases[] = {
        {"with space", "v", core::kMsgMimeAttribute}, {"a;b", "v", core::kMsgMimeAttribute},
        {"a=b", "v", core::kMsgMimeAttribute},        {"", "v", core::kMsgMimeAttribute},
        {"k", "line\r\nX-Injected: 1", core::kMsgMimeValue}, {"k", "bare\nfeed", core::kMsgMimeValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        char *r = nullptr;
        mediatest::g_records.clear();
        EXPECT_EQ(core::VQS_MIMEManager_AddParam(m_, "text/plain", c.attribute, c.value, &r), -1);
        EXPECT_EQ(core::VQS_MIMEManager_UpdateParam(m_, "text/plain", c.attribute, c.value, &r), -1);
        // Neither function may hand out a string when it refuses its input.
        EXPECT_EQ(r, nullptr);
        EXPECT_TRUE(mediatest::has_message(c.message));
    }
    char *r = nullptr;
    EXPECT_EQ(core::VQS_MIMEManager_DeleteParam(m_, "text/plain; a=1", "a b", &r), -1);
    EXPECT_TRUE(mediatest::has_record(103825, core::kMsgMimeAttribute));

    char *text = cp_strdupA("application/x");
    // The three parts become one "service" parameter, joined as first.second@third. The quote and
    // the semicolon in the first part and the backslash at the end of the second are escaped, so
    // Python reads them back as plain characters of the value.
    ASSERT_EQ(core::ZUMIMEAddMA2MIME(&text, "svc\"; evil=\"1", "inst\\", "REALM"), 0);
    const auto answer = python({"param\t" + tohex(text) + "\t" + tohex("service")});
    EXPECT_EQ(unhex(answer[0]), "svc\"; evil=\"1.inst\\@REALM");
    EXPECT_EQ(core::ZUMIMEAddMA2MIME(&text, "a\r\nX: y", nullptr, nullptr), -1);
    // Looks for "evil" in the text that the refused call left behind. "-" shows that it is no
    // parameter of its own but only part of the service value.
    EXPECT_EQ(python({"param\t" + tohex(text) + "\t" + tohex("evil")})[0], "-");
    cp_freeA(text);
}

TEST_F(MimeTest, ValidityOfTopLevelTypes) {
    // The top-level type is compared without regard to case and has to be a known one or start
    // with "x-" and at least one more character, so "x-/a" is not valid. Parameters are examined
    // as well: an unterminated quote makes the whole text invalid.
    const std::pair<const char *, bool> cases[] = {
        {"application/pdf", true}, {"AUDIO/basic", true}, {"image/png", true}, {"Message/rfc822", true},
        {"multipart/mixed", true}, {"text/plain", true},  {"vIdEo/mpeg", true}, {"x-world/x-vrml", true},
        {"X-custom/thing", true},  {"x-/a", false},       {"foo/bar", false},   {"text/pl ain", false},
        {"text", false},           {"text/plain; a=\"unterminated", false}, {"text/plain; a=1", true},
    };
    for (auto &[text, valid] : cases) {
        // The verdict comes through the output, 0 for valid and -1 for not, while the status is 0
        // in both cases. Starting at 7 shows that the output was really written.
        int32_t answer = 7;
        EXPECT_EQ(core::VQS_MIMEManager_IsValidMIME(m_, text, &answer), 0);
        EXPECT_EQ(answer, valid ? 0 : -1) << text;
        int16_t flat = 7;
        EXPECT_EQ(core::ZUMIMEIsValidMIME(text, &flat), 0);
        EXPECT_EQ(flat, valid ? 0 : -1) << text;
    }
}

TEST_F(MimeTest, FlatFunctionsBuildAndSplit) {
    // A null key drops its value too: of the three pairs, a=1 and c="3 4" are written and the "2"
    // is left out.
    char *keys[] = {const_cast<char *>("a"), nullptr, const_cast<char *>("c")};
    char *values[] = {const_cast<char *>("1"), const_cast<char *>("2"), const_cast<char *>("3 4")};
    char *text = nullptr;
    ASSERT_EQ(core::ZUMIMECreateMIME(&text, "text", "plain", keys, values, 3), 0);
    EXPECT_STREQ(text, "text/plain; a=\"1\"; c=\"3 4\"");
    char *type = nullptr, *subtype = nullptr, **k = nullptr, **v = nullptr;
    int16_t count = 0;
    ASSERT_EQ(core::ZUMIMEBreakIntoParts(text, &type, &subtype, &k, &v, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(v[1], "3 4");
    // Frees everything that the split returned and sets the caller's pointers to null, so the
    // parts must not be used after this.
    core::ZUMIMECleanUpParts(&type, &subtype, &k, &v, count);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(k, nullptr);
    // The functions that change a text take the address of the caller's string and put the new one
    // in its place, so `text` may point elsewhere after each success.
    ASSERT_EQ(core::ZUMIMEUpdateKeyValue(&text, "a", "9"), 0);
    ASSERT_EQ(core::ZUMIMEDeleteKeyValue(&text, "c"), 0);
    EXPECT_STREQ(text, "text/plain; a=\"9\"");
    char *kept = text;
    EXPECT_EQ(core::ZUMIMEAddKeyValue(&text, "bad key", "x"), -1);
    EXPECT_EQ(text, kept); // a failure leaves the caller's string
    char *p = core::ZUMIMEGetParam(text, "a");
    EXPECT_STREQ(p, "9");
    cp_freeA(p);
    cp_freeA(text);
    text = nullptr;
    // Building is stricter than splitting: BreakIntoParts accepts "te xt" as a type, but
    // CreateMIME refuses to write it.
    EXPECT_EQ(core::ZUMIMECreateMIME(&text, "te xt", "plain", nullptr, nullptr, 0), -1);
    EXPECT_TRUE(mediatest::has_message(core::kMsgMimeType));
    EXPECT_EQ(core::ZUMIMECreateMIME(&text, "text", "plain", nullptr, nullptr, 0), 0);
    EXPECT_STREQ(text, "text/plain");
    cp_freeA(text);
}

// Two threads ask for different names at the same time. If they shared the storage for the
// results, one would sooner or later read the other's answer.
TEST_F(MimeTest, FlatResultsAreKeptPerThread) {
    constexpr int kRounds = 300;
    auto worker = [](const char *name, const char *expected, bool *ok) {
        *ok = true;
        for (int i = 0; i < kRounds; ++i) {
            // With a null buffer and size 0 the text stays in storage that the library keeps for
            // this thread, so the test does not free it.
            const char *a = core::ZUMIMEFindMIMEType(name, nullptr, 0);
            // A call of the other function in between must not disturb `a`, so the two functions
            // keep separate results.
            const char *b = core::ZUMIMEFindMIMETypeSuffix(expected, nullptr, 0);
            // The first result stays valid until this thread's next call of the same function.
            if (std::string(a) != expected || std::string(b).empty()) *ok = false;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(worker, "a.frm", "application/vnd.xfdl", &ok1);
    std::thread t2(worker, "b.gif", "image/gif", &ok2);
    t1.join();
    t2.join();
    // The flags are plain bools written by the workers. They can be read here because both threads
    // have been joined.
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_STREQ(core::ZUMIMEFindSuffixMIMEType("txt", nullptr, 0), "text/plain");
    // The two directions are not each other's inverse: "frm" looks up as "application/vnd.xfdl",
    // yet it is also the suffix that answers for "application/vnd.ufdl".
    EXPECT_STREQ(core::ZUMIMEFindMIMETypeSuffix("application/vnd.ufdl", nullptr, 0), "frm");
}

TEST_F(MimeTest, EntriesComeFromAStringDictionaryInItsOrder) {
    // A string dictionary of the core's class (this fixture starts no dictionary manager).
    VQSObject dictionary =
        core::VQSObject_AllocateObjectImpl(core::kStringDictionaryClass, core::kObjectDictionaryVersion, 0, 0);
    ASSERT_NE(dictionary, nullptr);
    // The key is the suffix and the string its type. Two keys share "application/x-dd", so the
    // order of the walk decides which suffix answers for it.
    ASSERT_EQ(StringDictionary_SetStringItem(dictionary, "dd1", "application/x-dd"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(dictionary, "dd2", "application/x-dd"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(dictionary, "dd3", "application/x-ee"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(dictionary, "dd4", nullptr), 0); // no text: adds nothing
    EXPECT_EQ(core::VQS_MIMEManager_AddEntriesByDictionary(m_, dictionary), 0);
    EXPECT_EQ(find_suffix("application/x-dd"), "dd1"); // kept: the first suffix in the walk stays
    EXPECT_EQ(find_type("x.dd2"), "application/x-dd");
    EXPECT_EQ(find_type("x.dd3"), "application/x-ee");
    // The item without text does not make the call fail. Its suffix is simply not added and gets
    // the default type.
    EXPECT_EQ(find_type("x.dd4"), "application/octet-stream");
    // Through the generated function too.
    ASSERT_EQ(StringDictionary_SetStringItem(dictionary, "dd5", "application/x-ff"), 0);
    // The dictionary still holds the earlier items, so they are added a second time here.
    // Repeating an entry is no error, and only dd5 is new.
    EXPECT_EQ(MIMEManager_AddEntriesByDictionary(m_, dictionary), 0);
    EXPECT_EQ(find_type("x.dd5"), "application/x-ff");
    VQSObject_ReleaseRef(dictionary);

    // An object that is no string dictionary, and none at all, fail with a record.
    VQSObject other = core::new_typed_value();
    EXPECT_NE(core::VQS_MIMEManager_AddEntriesByDictionary(m_, other), 0);
    EXPECT_TRUE(mediatest::has_record(103840, TB_MSG_CALL_FAILED));
    VQSObject_ReleaseRef(other);
    // A null dictionary gives exactly -1, while for an object of another class the test asks only
    // for some nonzero status.
    EXPECT_EQ(core::VQS_MIMEManager_AddEntriesByDictionary(m_, nullptr), -1);
}

// The same manager is called through the public functions, to see that the wide text conversion,
// the output values and the failure status and record come through unchanged.
TEST_F(MimeTest, TheGeneratedFunctionsReachTheManager) {
    TBWChar *type = nullptr;
    ASSERT_EQ(MIMEManager_FindMIMETypeW(m_, u"letter.xfdl", &type), 0);
    EXPECT_EQ(std::u16string(type), u"application/vnd.xfdl");
    cp_freeW(type);
    int32_t valid = 1;
    // "foo/bar" is well formed but has an unknown top-level type: the call itself succeeds and the
    // verdict is -1.
    EXPECT_EQ(MIMEManager_IsValidMIME(m_, "foo/bar", &valid), 0);
    EXPECT_EQ(valid, -1);
    char *t = nullptr, *s = nullptr;
    EXPECT_EQ(MIMEManager_BreakIntoParts(m_, "noslash", &t, &s, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(mediatest::has_record(103816, core::kMsgMimeFormat));
}

} // namespace
