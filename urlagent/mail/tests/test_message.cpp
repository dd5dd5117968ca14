// The mail message read back by Python's email package: structure, headers, the text
// part, enclosures equal to their data, the base64 line layout, the Date zone against
// email.utils under several zones, and the refusal of control characters in headers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "http_server.h"
#include "mail_fixture.h"
#include "urlagent/mail/message.h"

namespace tb::urlagent::mail {
namespace {

using testing::hex;
using testing::read_mail;
using testing::unstuff;

class MailMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = www::testing::make_private_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { www::testing::remove_tree(dir_); }
    // Builds, checks the end-of-data line, and reads the message back.
    std::map<std::string, std::string> round_trip(const MessageParts &p, std::string *raw = nullptr,
                                                  const std::string &tz = "") {
        std::string m;
        EXPECT_EQ(build_message(p, &m), BuildError::none);
        EXPECT_GE(m.size(), 5u);
        EXPECT_EQ(m.substr(m.size() - 5), "\r\n.\r\n");
        // Every line ends in CRLF.
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i] == '\n') {
                EXPECT_TRUE(i > 0 && m[i - 1] == '\r') << "bare LF at " << i;
            }
        const std::string file = dir_ + "/m.eml";
        www::testing::write_file(file, unstuff(m));
        if (raw) *raw = m;
        auto r = read_mail(file, tz, static_cast<long>(p.when));
        EXPECT_FALSE(r.empty()) << "check_mail.py did not run";
        return r;
    }
    std::string dir_;
};

MessageParts basic() {
    MessageParts p;
    p.from = "sender@example.org";
    p.to = "a@example.org";
    p.when = 1784133005;
    return p;
}

TEST_F(MailMessage, ToOnlyGivesTheHeadersNoticeAndOneTextPart) {
    std::string raw;
    auto r = round_trip(basic(), &raw);
    EXPECT_EQ(r["type"], "multipart/mixed");
    EXPECT_EQ(r["boundary_ok"], "1");
    EXPECT_EQ(r["defects"], "0");
    EXPECT_EQ(r["parts"], "1");
    EXPECT_EQ(r["subject"], hex("NO SUBJECT"));
    EXPECT_EQ(r["text"], "");
    EXPECT_EQ(r["text_charset"], "us-ascii");
    EXPECT_EQ(r["cc"], "");
    EXPECT_EQ(raw.rfind("From: sender@example.org\r\nDate: ", 0), 0u);
    EXPECT_NE(raw.find("\r\nTo: a@example.org\r\nSubject: NO SUBJECT\r\nMIME-Version: 1.0\r\nContent-type: "
                       "multipart/mixed; boundary=\"sarvekURL-boundary-"),
              std::string::npos);
    EXPECT_NE(raw.find("Tamberly\xE2\x84\xA2 Quenlar Viewer."), std::string::npos);
}

TEST_F(MailMessage, AddressesLoseWhiteSpaceAndBccOnlyWhenAsked) {
    for (bool withBcc : {false, true}) {
        MessageParts p = basic();
        p.to = "a@example.org, b@example.org";
        p.cc = " c@example.org";
        p.bcc = "d@example.org";
        p.withBcc = withBcc;
        auto r = round_trip(p);
        EXPECT_EQ(r["to"], hex("a@example.org,b@example.org"));
        EXPECT_EQ(r["cc"], hex("c@example.org"));
        EXPECT_EQ(r["bcc"], withBcc ? hex("d@example.org") : "");
    }
}

TEST_F(MailMessage, TextArrivesAsWrittenWithCRLFLineEnds) {
    struct Case {
        std::string text, expected, charset;
    } cases[] = {
        {"a\r\n.\r\nMAIL FROM:<x>\r\n", "a\r\n.\r\nMAIL FROM:<x>\r\n", "us-ascii"},
        {"one\ntwo\n..three", "one\r\ntwo\r\n..three", "us-ascii"},
        {"Gr\xC3\xBC\xC3\x9F" "e\n.\n= " + std::string(200, 'x'), "Gr\xC3\xBC\xC3\x9F" "e\r\n.\r\n= " + std::string(200, 'x'), "utf-8"},
        {std::string(1200, 'l'), std::string(1200, 'l'), "utf-8"},
    };
    for (const Case &c : cases) {
        MessageParts p = basic();
        p.text = c.text;
        auto r = round_trip(p);
        EXPECT_EQ(r["text"], hex(c.expected));
        EXPECT_EQ(r["text_charset"], c.charset);
        EXPECT_EQ(r["defects"], "0");
    }
}

TEST_F(MailMessage, NonAsciiSubjectIsEncodedWords) {
    std::string many; // 75 two-byte letters: several encoded words
    for (int i = 0; i < 75; ++i) many += "\xC3\xA9";
    for (const std::string &s : {std::string("R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC"), many,
                                 std::string("plain =?utf-8?q?x?= text")}) {
        MessageParts p = basic();
        p.subject = s;
        std::string raw;
        auto r = round_trip(p, &raw);
        EXPECT_EQ(r["subject"], hex(s));
        const size_t at = raw.find("\r\nSubject: ");
        ASSERT_NE(at, std::string::npos);
        const size_t end = raw.find("\r\nMIME-Version", at);
        for (size_t i = at + 2, line = 0; i < end; ++i, ++line) {
            if (raw[i] == '\r') line = 0;
            EXPECT_LE(line, 78u);
        }
    }
}

TEST_F(MailMessage, EnclosuresEqualTheirDataIn61CharacterLines) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    MessageParts p = basic();
    p.enclosures = {{"enclform.xfdl", "application/vnd.xfdl", std::string(45, 'a')},
                    {"n.bin", "", std::string(46, 'b')},
                    {"\xC3\xA9t\xC3\xA9 \"1\".txt", "text/plain", all},
                    {"q", "not a type", ""}};
    std::string raw;
    auto r = round_trip(p, &raw);
    EXPECT_EQ(r["parts"], "5");
    EXPECT_EQ(r["defects"], "0");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r["enc" + std::to_string(i) + "_data"], hex(p.enclosures[i].data)) << i;
        EXPECT_EQ(r["enc" + std::to_string(i) + "_name"], hex(p.enclosures[i].fileName)) << i;
    }
    EXPECT_EQ(r["enc0_type"], "application/vnd.xfdl");
    EXPECT_EQ(r["enc1_type"], "application/octet-stream");
    EXPECT_EQ(r["enc3_type"], "application/octet-stream");
    // 45 bytes: one line of 60; 46 bytes: 61, then 3.
    EXPECT_EQ(base64_lines(std::string(45, 'a')).size(), 62u);
    const std::string b46 = base64_lines(std::string(46, 'b'));
    ASSERT_EQ(b46.size(), 61u + 2 + 3 + 2);
    EXPECT_EQ(b46.substr(61, 2), "\r\n");
    EXPECT_EQ(b46.substr(66), "\r\n");
    EXPECT_NE(raw.find(base64_lines(std::string(45, 'a'))), std::string::npos);
    EXPECT_NE(raw.find(b46), std::string::npos);
    // A length that is a multiple of 61 ends in an empty line.
    const std::string b61 = base64_lines(std::string(183, 'c')); // 244 characters
    EXPECT_EQ(b61.substr(b61.size() - 4), "\r\n\r\n");
}

TEST_F(MailMessage, DateZoneIsTheLocalOffsetWithDaylightSaving) {
    const char *old = getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char *tz : {"America/New_York", "Asia/Kolkata", "America/St_Johns", "UTC"}) {
        for (long when : {1784133005L, 1768878245L}) { // July and January
            setenv("TZ", tz, 1);
            tzset();
            MessageParts p = basic();
            p.when = when;
            auto r = round_trip(p, nullptr, tz);
            EXPECT_FALSE(r["date_expected"].empty());
            EXPECT_EQ(r["date_parsed"], r["date_expected"]) << tz << " " << when;
        }
    }
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(MailMessage, ControlCharactersInHeadersSendNothing) {
    struct Case {
        void (*edit)(MessageParts &);
        BuildError expected;
    } cases[] = {
        {[](MessageParts &p) { p.subject = "hi\r\nBcc: x@evil.example"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.subject = "a\x01"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.from = "s@x\n"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.to = "a@x\x7f"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.enclosures = {{"f\r\n.txt", "", "x"}}; }, BuildError::badFileName},
        // Addresses that are not plain, the rule mailto addresses keep to, in every list.
        {[](MessageParts &p) { p.to = "mailto:evil@x?attach=/etc/passwd"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.cc = "a@x,b/c@x"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.bcc = "-f@x"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.to = "a@x;<b@x>"; }, BuildError::badHeader},
        {[](MessageParts &p) { p.to = ""; }, BuildError::noRecipient},
        {[](MessageParts &p) { p.to = " \t"; }, BuildError::noRecipient},
    };
    for (const Case &c : cases) {
        MessageParts p = basic();
        c.edit(p);
        std::string m = "left";
        EXPECT_EQ(build_message(p, &m), c.expected);
        EXPECT_TRUE(m.empty());
    }
}

// The boundary cannot be foreseen: a text written to hold the boundary that a clock
// gives (and a part of its own after it) stays one text part, and the enclosure stays.
TEST_F(MailMessage, TheBoundaryIsRandomAndNoPartHoldsIt) {
    MessageParts p = basic();
    std::tm tm{};
    localtime_r(&p.when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    const std::string guessed = std::string("sarvekURL-boundary-") + stamp;
    p.text = "hello\r\n--" + guessed + "\r\nContent-Type: text/plain\r\n\r\ninjected\r\n--" + guessed + "--\r\n";
    p.enclosures = {{"enclform.xfdl", "application/vnd.xfdl", "<form/>"}};
    auto r = round_trip(p);
    EXPECT_EQ(r["boundary_ok"], "1") << r["boundary"];
    EXPECT_EQ(r["parts"], "2");
    EXPECT_EQ(r["text"], hex(p.text));
    EXPECT_EQ(r["enc0_data"], hex("<form/>"));
    EXPECT_NE(round_trip(p)["boundary"], r["boundary"]) << "two messages, one boundary";

    // A boundary that occurs in a part (here the text, then an enclosure's name) is drawn
    // again; one that always does refuses the message.
    for (int where = 0; where < 2; ++where) {
        const std::string taken = "sarvekURL-boundary-" + std::string(32, 'a');
        MessageParts q = basic();
        if (where == 0) q.text = "see --" + taken;
        else q.enclosures = {{taken + ".txt", "text/plain", "x"}};
        int drawn = 0;
        q.boundarySource = [&] { return ++drawn == 1 ? taken : "sarvekURL-boundary-" + std::string(32, 'b'); };
        auto s = round_trip(q);
        EXPECT_EQ(drawn, 2);
        EXPECT_EQ(s["boundary"], "sarvekURL-boundary-" + std::string(32, 'b'));
        EXPECT_EQ(s["parts"], where == 0 ? "1" : "2");
        q.boundarySource = [&] { return taken; };
        std::string m;
        EXPECT_EQ(build_message(q, &m), BuildError::noBoundary);
        EXPECT_TRUE(m.empty());
    }
}

// An enclosure's name goes without its folders: the receiver is told the base name only.
TEST_F(MailMessage, EnclosureNamesAreBaseNames) {
    MessageParts p = basic();
    p.enclosures = {{"../../.bashrc", "text/plain", "a"},
                    {"/home/u/.config/autostart/x.desktop", "", "b"},
                    {"C:\\Users\\u\\y.txt", "", "c"},
                    {"..", "", "d"}};
    auto r = round_trip(p);
    EXPECT_EQ(r["parts"], "5");
    EXPECT_EQ(r["enc0_name"], hex(".bashrc"));
    EXPECT_EQ(r["enc1_name"], hex("x.desktop"));
    EXPECT_EQ(r["enc2_name"], hex("y.txt"));
    EXPECT_EQ(r["enc3_name"], "");
    EXPECT_EQ(attachment_base_name("a/b\\c"), "c");
    EXPECT_EQ(attachment_base_name("dir/."), "");
}

// The file the agent hands to the user's mail program is named from a safe set: nothing
// in the name can close the quotes around it or add a field of the program's own.
TEST(MailPieces, AttachmentFileNamesHoldOnlySafeCharacters) {
    const struct {
        const char *given, *name;
    } cases[] = {
        {"Expense report-2+1.xfdl", "Expense report-2+1.xfdl"},
        {"a',bcc='evil@attacker.example',x='.txt", "a__bcc__evil_attacker.example__x__.txt"},
        {"x\",y=z&w?v%41.xfdl", "x__y_z_w_v_41.xfdl"},
        {"../etc/passwd", "passwd"},
        {"C:\\Users\\u\\f.xfdl", "f.xfdl"},
        {"R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5.xfdl", "R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5.xfdl"},
        // Direction overrides, zero-width marks, C1 controls, malformed UTF-8 and controls.
        {"photo\xE2\x80\xAEgpj.exe", "photo_gpj.exe"},
        {"a\xE2\x80\x8B" "b\xC2\x85" "c\xFF\x0A" "d.txt", "a_b_c__d.txt"},
        {"", "enclform"},
        {"..", "enclform"},
        {"dir/", "enclform"},
    };
    for (const auto &c : cases) EXPECT_EQ(attachment_file_name(c.given), c.name) << c.given;
}

// A name longer than a file system takes is cut, never inside a character, and keeps its
// suffix when the suffix is short enough to be one.
TEST(MailPieces, LongFileNamesAreCutKeepingTheirSuffix) {
    const std::string e = "\xC3\xA9"; // two bytes
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += e;
    const struct {
        std::string given;
        size_t limit;
        std::string name;
    } cases[] = {
        {"short.xfdl", 255, "short.xfdl"},
        {std::string(300, 'n') + ".xfdl", 255, std::string(250, 'n') + ".xfdl"},
        // 251 bytes would split a character: 250 are kept.
        {accents + ".txt", 255, accents.substr(0, 250) + ".txt"},
        // No suffix, or one too long to be one: the name's start.
        {std::string(300, 'n'), 255, std::string(255, 'n')},
        {"a." + std::string(300, 'x'), 255, "a." + std::string(253, 'x')},
    };
    for (const auto &c : cases) {
        const std::string got = shorten_file_name(c.given, c.limit);
        EXPECT_EQ(got, c.name) << c.given.size() << " bytes";
        EXPECT_LE(got.size(), c.limit);
    }
}

TEST(MailPieces, QuotedPrintableKeepsLinesShortAndEndsSafe) {
    const std::string qp = quoted_printable(std::string(300, '\xE2') + " \nend \t");
    size_t line = 0;
    for (size_t i = 0; i < qp.size(); ++i) {
        if (qp[i] == '\r') {
            EXPECT_LE(line, 76u);
            line = 0;
            ++i;
            continue;
        }
        ++line;
        EXPECT_TRUE(qp[i] >= 32 && qp[i] < 127);
    }
    EXPECT_EQ(qp.substr(qp.size() - 7), "end =09");
    EXPECT_EQ(dot_stuff(".a\r\n.\r\nb.\r\n"), "..a\r\n..\r\nb.\r\n");
}

} // namespace
} // namespace tb::urlagent::mail
