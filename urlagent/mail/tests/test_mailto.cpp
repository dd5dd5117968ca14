// The mailto reader: a table of addresses with the stop rules, every value decoded as
// Python's urllib.parse.unquote decodes it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "http_server.h"
#include "mail_fixture.h"
#include "urlagent/mail/mailto.h"
#include "urlagent/mail/message.h"

namespace tb::urlagent::mail {
namespace {

using testing::hex;

// urllib.parse.unquote of each text, in one Python run.
std::vector<std::string> unquoted(const std::vector<std::string> &texts) {
    std::string program =
        "import sys, urllib.parse\n"
        "for h in sys.argv[1:]:\n"
        "    print(urllib.parse.unquote(bytes.fromhex(h).decode('latin-1'), encoding='latin-1').encode('latin-1').hex())\n";
    std::vector<std::string> argv = {"python3", "-c", program};
    for (const std::string &t : texts) argv.push_back(hex(t));
    int st = -1;
    std::istringstream out(www::testing::run_capture(argv, &st));
    std::vector<std::string> r;
    for (std::string l; std::getline(out, l);) r.push_back(l);
    EXPECT_EQ(st, 0);
    return r;
}

TEST(Mailto, ValuesDecodeAsUrllibAndReadingStopsWhereItShould) {
    struct Case {
        std::string address;
        // Encoded as in the address; decoded by unquote for the comparison.
        std::string to, cc, bcc, subject, body;
        uint8_t given;
    } cases[] = {
        {"mailto:a@x", "a@x", "", "", "", "", kGivenTo},
        {"send_mail_message", "", "", "", "", "", 0},
        {"MAILTO:a%40x?Subject=Hi%20there%21&BODY=line%0D%0Anext", "a%40x", "", "", "Hi%20there%21", "line%0D%0Anext",
         kGivenTo | kGivenSubject | kGivenBody},
        // "+" stays "+"; a "%" without two digits stays as it is.
        {"mailto:a+b@x?subject=1+1%=2%2&body=%zz%4", "a+b@x", "", "", "1+1%=2%2", "%zz%4",
         kGivenTo | kGivenSubject | kGivenBody},
        // A "to" is placed before the recipients given; ";" becomes ",".
        {"mailto:A?to=B;b2&cc=C&bcc=D&subject=S&body=T", "B,b2,A", "C", "D", "S", "T", kGivenAll},
        // An empty value is taken as empty (RFC 6068) and names its field; an empty name
        // and a parameter without "=" are skipped; the rest is read.
        {"mailto:A?subject=S&body=&cc=C", "A", "C", "", "S", "", kGivenTo | kGivenCc | kGivenSubject | kGivenBody},
        {"mailto:A?cc=&bcc=D&subject=S&body=T", "A", "", "D", "S", "T", kGivenAll},
        {"mailto:A?=x&cc=C", "A", "C", "", "", "", kGivenTo | kGivenCc},
        {"mailto:A?cc=C&flag&bcc=D", "A", "C", "D", "", "", kGivenTo | kGivenCc | kGivenBcc},
        {"mailto:A?to=&cc=&cc=C&subject=", "A", "C", "", "", "", kGivenTo | kGivenCc | kGivenSubject},
        {"mailto:?&&cc=C&", "", "C", "", "", "", kGivenCc},
        // Other names are ignored; a later body replaces an earlier one.
        {"mailto:A?priority=high&body=one&body=two&cc=C", "A", "C", "", "", "two", kGivenTo | kGivenCc | kGivenBody},
        {"mailto:?cc=C", "", "C", "", "", "", kGivenCc},
        {"mailto:A?to=B&to=E", "E,B,A", "", "", "", "", kGivenTo},
    };
    std::vector<std::string> raw;
    for (const Case &c : cases)
        for (const std::string *s : {&c.to, &c.cc, &c.bcc, &c.subject, &c.body}) raw.push_back(*s);
    const std::vector<std::string> dec = unquoted(raw);
    ASSERT_EQ(dec.size(), raw.size()) << "python3 did not run";
    size_t k = 0;
    for (const Case &c : cases) {
        MailtoFields f;
        ASSERT_EQ(parse_mailto(c.address, &f), MailtoError::none) << c.address;
        EXPECT_EQ(hex(f.to), dec[k++]) << c.address;
        EXPECT_EQ(hex(f.cc), dec[k++]) << c.address;
        EXPECT_EQ(hex(f.bcc), dec[k++]) << c.address;
        EXPECT_EQ(hex(f.subject), dec[k++]) << c.address;
        EXPECT_EQ(hex(f.body), dec[k++]) << c.address;
        EXPECT_EQ(f.given, c.given) << c.address;
    }
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(hex(percent_decode(raw[i])), dec[i]) << raw[i];
}

// A recipient is one plain address or a list of them: nothing that a mail program could
// read as a URL of its own (with files to attach), an option, or a second header.
TEST(Mailto, RecipientsThatAreNotPlainAddressesRefuseTheAddress) {
    for (const char *address : {
             "mailto:?to=mailto%3Aevil%40x%3Fattach%3D%2Fetc%2Fpasswd",
             "mailto:a@x?to=mailto:evil@x",
             "mailto:mailto%3Aevil@x",
             "mailto:a@x?cc=evil@x%3Fattach%3D~%2F.ssh%2Fid_rsa",
             "mailto:a@x?bcc=e@x%26attach%3D%2Fetc%2Fshadow",
             "mailto:a@x?to=..%2F..%2Fhome",
             "mailto:a@x?cc=b@x,-oProxy@x",
             "mailto:-h",
             "mailto:a@x?to=%3Cb@x%3E",
             "mailto:a@x?to=b%20c@x",
             "mailto:a@x?to=%22b%22@x",
             "mailto:a%5Cb@x",
             // Quotes, "=" and "%" once decoded: a Thunderbird-style program's -compose
             // argument puts each list between single quotes, with "," and "=" between
             // its fields, and a "%" would be decoded again.
             "mailto:p%27%2Cattachment%3Dfile%253A%252F%252F%252Fetc%252Fpasswd?subject=s&body=b",
             "mailto:a@x?cc=c%27@x",
             "mailto:a@x?bcc=b@x,%27@x",
             "mailto:a%3Db@x",
             "mailto:a@x?to=a%2541@x",
         }) {
        MailtoFields f;
        std::string why;
        EXPECT_EQ(parse_mailto(address, &f, &why), MailtoError::badRecipient) << address;
        EXPECT_TRUE(f.to.empty() && f.given == 0) << address;
        // The refusal says which recipient and why; the mail program's reader refuses it too.
        EXPECT_NE(why.find("is not a plain mail address: it "), std::string::npos) << address << ": " << why;
        ProgramMail pm;
        why.clear();
        EXPECT_FALSE(read_program_mail(address, &pm, &why)) << address;
        EXPECT_NE(why.find("is not a plain mail address: it "), std::string::npos) << address << ": " << why;
    }
    std::string why;
    MailtoFields refused;
    EXPECT_EQ(parse_mailto("mailto:p%27%2Cattachment%3Dx", &refused, &why), MailtoError::badRecipient);
    EXPECT_EQ(why, "the recipient \"p'\" is not a plain mail address: it holds \"'\"");
    // Plain addresses pass, in lists split at "," and ";", blanks around them dropped.
    MailtoFields f;
    ASSERT_EQ(parse_mailto("mailto:a@x.example,%20b+tag@x.example?cc=c@x;d@x&to=e.f@x", &f), MailtoError::none);
    EXPECT_EQ(f.to, "e.f@x,a@x.example, b+tag@x.example");
    EXPECT_EQ(f.cc, "c@x;d@x");
    std::vector<std::string> list;
    EXPECT_TRUE(plain_address_list(" a@x , b@y;;c@z,", &list));
    EXPECT_EQ(list, (std::vector<std::string>{"a@x", "b@y", "c@z"}));
    for (const char *bad : {"a:b@x", "a?b@x", "a&b@x", "a/b@x", "a\\b@x", "a\tb@x", "a\x7f@x", "-a@x", "a b@x", "a'b@x",
                            "a\"b@x", "a=b@x", "a%41@x", "a,b@x"})
        EXPECT_FALSE(plain_address(bad)) << bad;
}

TEST(Mailto, ControlsInHeaderValuesRefuseTheAddress) {
    for (const char *address : {"mailto:a@x%0D%0ABcc:e@x", "mailto:a@x?subject=a%0Ab", "mailto:a@x?cc=c%00",
                                "mailto:a@x?filename=f%0D.txt", "mailto:a@x?bcc=%09d"}) {
        MailtoFields f;
        EXPECT_EQ(parse_mailto(address, &f), MailtoError::controlInHeader) << address;
        EXPECT_TRUE(f.to.empty() && f.given == 0) << address;
    }
    MailtoFields f;
    EXPECT_EQ(parse_mailto("mailto:a@x?priority=%0A&body=a%0D%0Ab", &f), MailtoError::none);
    EXPECT_EQ(f.body, "a\r\nb");
    EXPECT_EQ(parse_mailto("mailto:" + std::string(kMaxMailtoAddress, 'a'), &f), MailtoError::tooLong);
}

} // namespace
} // namespace tb::urlagent::mail
