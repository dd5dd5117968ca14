// The HTTP layer's rules that need no network.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "urlagent/www/www.h"

namespace tb::urlagent::www {
namespace {

TEST(WwwRules, MediaTypeGrammar) {
    struct Case {
        const char *value;
        bool valid;
        const char *type; // media_type_of
    } cases[] = {
        {"application/x-www-form-urlencoded", true, "application/x-www-form-urlencoded"},
        {"multipart/form-data; boundary=----abc123", true, "multipart/form-data"},
        {"Text/HTML;Charset=\"utf-8\"", true, "text/html"},
        {"text/plain ; charset=utf-8 ;", true, "text/plain"},
        {"text/plain;;a=b", true, "text/plain"},
        {"text/plain; a=\"q\\\"uoted\"", true, "text/plain"},
        {"application/vnd.xfdl", true, "application/vnd.xfdl"},
        {"text", false, ""},
        {"text/", false, ""},
        {"/html", false, ""},
        {"text/html; charset", false, ""},
        {"text/html; charset=", false, ""},
        {"text/html; a=\"open", false, ""},
        {"text/html\r\nX-Injected: 1", false, ""},
        {"text/html\nX: 1", false, ""},
        {"text/ht ml", false, ""},
        {"te(xt/html", false, ""},
        {"text/html; a=\"b\rc\"", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(valid_media_type(c.value), c.valid) << c.value;
        EXPECT_EQ(media_type_of(c.value), c.type) << c.value;
    }
    EXPECT_FALSE(valid_media_type(std::string("text/html\0x", 11)));
    EXPECT_FALSE(valid_media_type(std::string("text/html; a=\"\0\"", 16)));
}

TEST(WwwRules, AnswerHeaders) {
    HeaderState h;
    read_header_line("HTTP/1.1 401 Unauthorized\r\n", h);
    read_header_line("WWW-Authenticate: Basic realm=\"Test \\\"realm\\\"\"\r\n", h);
    read_header_line("Content-Type: text/plain\r\n", h);
    EXPECT_EQ(h.status, 401);
    EXPECT_TRUE(h.basic);
    EXPECT_EQ(h.realm, "Test \"realm\"");
    EXPECT_EQ(h.contentType, "text/plain");
    // A new answer forgets the earlier one's.
    read_header_line("HTTP/1.1 200 OK\r\n", h);
    EXPECT_EQ(h.status, 200);
    EXPECT_FALSE(h.basic);
    EXPECT_EQ(h.contentType, "");
    struct Case {
        const char *line;
        bool basic;
        const char *realm;
    } challenges[] = {
        {"www-authenticate: basic realm=plain", true, "plain"},
        {"WWW-Authenticate: Basic", true, ""},
        {"WWW-Authenticate: Digest realm=\"x\"", false, ""},
        {"WWW-Authenticate: Basically realm=\"x\"", false, ""},
        {"WWW-Authenticate: Basic realm=\"a\x01\x1f" "b\"", true, "ab"},
    };
    for (const Case &c : challenges) {
        HeaderState s;
        read_header_line(c.line, s);
        EXPECT_EQ(s.basic, c.basic) << c.line;
        EXPECT_EQ(s.realm, c.realm) << c.line;
    }
    HeaderState bad;
    read_header_line("Content-Type: text/html\r\nX: y", bad);
    EXPECT_EQ(bad.contentType, "");
}

// Answers are stored under fixed suffixes; only HTML, text, PDF, images and forms are
// ever opened, whatever the server calls them.
TEST(WwwRules, AnswerSuffixes) {
    struct Case {
        const char *type, *suffix;
        bool opened;
    } cases[] = {
        {"text/html", "htm", true},
        {"text/plain", "txt", true},
        {"application/pdf", "pdf", true},
        {"image/png", "png", true},
        {"image/jpeg", "jpg", true},
        {"application/vnd.xfdl", "xfdl", true},
        {"application/x-sh", "bin", false},
        {"application/x-javascript", "bin", false},
        {"application/x-msdownload", "bin", false},
        {"", "bin", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(answer_suffix(c.type), c.suffix) << c.type;
        EXPECT_EQ(opened_type(c.type), c.opened) << c.type;
    }
}

TEST(WwwRules, SuffixBindings) {
    const auto &b = suffix_bindings();
    int types = 0, encodings = 0;
    for (const SuffixBinding &s : b) (s.encoding ? encodings : types)++;
    EXPECT_EQ(types, 43);
    EXPECT_EQ(encodings, 5);
    // Types up to "au", then the encodings, then the four form suffixes.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_STREQ(b[0].suffix, "txt");
    EXPECT_STREQ(b[38].suffix, "au");
    EXPECT_TRUE(b[39].encoding);
    EXPECT_STREQ(b[44].suffix, "xfd");
    EXPECT_STREQ(b[47].suffix, "hfm");
    struct Case {
        const char *suffix, *type;
    } cases[] = {{"HTM", "text/html"},       {"xfdl", "application/vnd.xfdl"}, {"frm", "application/vnd.xfdl"},
                 {"gz", "application/x-gzip"}, {"Z", "application/x-compress"}, {"z", ""},
                 {"hfm", "application/x-www-form-urlencoded"}, {"exe", ""}};
    for (const Case &c : cases) EXPECT_EQ(type_of_suffix(c.suffix), c.type) << c.suffix;
}

TEST(WwwRules, AddressesAreRedacted) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"https://user:secret@example.com/path?a=b", "https://***@example.com/path"},
        {"http://user@h:8080/", "http://***@h:8080/"},
        {"http://a:b@c@host/x", "http://***@host/x"},
        {"http://host/p@ath", "http://host/p@ath"},
        {"http://host/?q=a@b", "http://host/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://h", "http://h"},
        // Query and fragment never reach the log: session tokens ride in them.
        {"https://h/app?session=s3cr3t&x=1", "https://h/app"},
        {"https://h/p#token=abc", "https://h/p"},
        {"http://h?sid=1", "http://h"},
        {"http://u:p@h#frag@x", "http://***@h"},
        {"mailto:a@x.example?subject=private", "mailto:a@x.example"},
        {"file:///tmp/a?b", "file:///tmp/a"},
    };
    for (const Case &c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(WwwRules, ErrorsStatusesAndRetries) {
    EXPECT_EQ(error_name(CURLE_RECV_ERROR), "Data transfer interrupted");
    EXPECT_EQ(error_name(CURLE_GOT_NOTHING), "Data transfer interrupted");
    EXPECT_EQ(error_name(CURLE_PARTIAL_FILE), "Data transfer interrupted");
    EXPECT_EQ(error_name(CURLE_UNSUPPORTED_PROTOCOL), "Wrong or unknown access scheme");
    EXPECT_EQ(error_name(CURLE_OK), "");
    struct Status {
        long code;
        const char *name;
        Severity severity;
    } statuses[] = {
        {201, "Created", Severity::information},      {202, "Accepted", Severity::information},
        {204, "No Content", Severity::information},   {302, "Found", Severity::warning},
        {401, "Unauthorized", Severity::nonFatal},    {404, "Not Found", Severity::nonFatal},
        {500, "Internal Server Error", Severity::fatal}, {599, "HTTP status 599", Severity::fatal},
    };
    for (const Status &s : statuses) {
        EXPECT_EQ(status_name(s.code), s.name) << s.code;
        EXPECT_EQ(status_severity(s.code), s.severity) << s.code;
    }
    struct Retry {
        const char *error;
        bool bodySent, answerBytes, timedOut, retry;
    } retries[] = {
        {"Data transfer interrupted", false, false, false, true},
        {"Data transfer interrupted", true, false, false, false},
        {"Data transfer interrupted", false, true, false, false},
        {"Data transfer interrupted", false, false, true, false},
        {"Wrong or unknown access scheme", false, false, false, false},
        {"Not Found", false, false, false, false},
    };
    for (const Retry &r : retries) {
        Outcome o;
        o.errorName = r.error;
        o.bodySent = r.bodySent;
        o.answerBytes = r.answerBytes;
        o.timedOut = r.timedOut;
        EXPECT_EQ(may_retry(o), r.retry) << r.error << r.bodySent << r.answerBytes << r.timedOut;
    }
}

TEST(WwwRules, SilencePeriodsAndTimeoutMessages) {
    struct Case {
        Step step;
        int seconds;
        int32_t message;
    } cases[] = {
        {Step::none, 15, 23199},      {Step::lookup, 30, 23195},  {Step::connecting, 240, 23196},
        {Step::writing, 240, 23198},  {Step::reading, 240, 23197}, {Step::other, 60, 23199},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(silence_period(c.step), c.seconds);
        EXPECT_EQ(timeout_message(c.step), c.message);
    }
}

TEST(WwwRules, UserAgentNamesTheProgramThenLibcurl) {
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(user_agent(), std::string("VQS_Viewer/4.1 libcurl/") + v->version);
}

} // namespace
} // namespace tb::urlagent::www
