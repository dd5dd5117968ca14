// The mailto reader: a table of addresses with the stop rules, every value decoded as
// Python's urllib.parse.unquote decodes it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "http_server.h"
#include "mail_fixture.h"
#include "urlagent/mail/mailto.h"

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
        // An empty value, an empty name and a parameter without "=" end the reading.
        {"mailto:A?subject=S&body=&cc=C", "A", "", "", "S", "", kGivenTo | kGivenSubject},
        {"mailto:A?=x&cc=C", "A", "", "", "", "", kGivenTo},
        {"mailto:A?cc=C&flag&bcc=D", "A", "C", "", "", "", kGivenTo | kGivenCc},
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
