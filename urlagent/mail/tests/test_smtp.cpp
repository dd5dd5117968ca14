// The SMTP client: RFC 5321 replies however they are split, recipients and limits, and
// whole dialogues against a scripted asyncio sink (greetings over two writes, 421, 550
// and 251 to RCPT, no answer to QUIT, a reply of 1500 characters).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_server.h"
#include "mail_fixture.h"
#include "urlagent/mail/smtp.h"

namespace tb::urlagent::mail {
namespace {

// Each case's reads go to one reader, which is drained after every read, so the result must not
// depend on where the bytes were cut. Continuation lines are joined with a blank: "220-first line"
// and "220 second" give "first line second".
TEST(SmtpReplies, ReadWhateverTheSplit) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::pair<int, std::string>> replies; // in order
        bool bad;
    } cases[] = {
        {{"220 ready\r\n"}, {{220, "ready"}}, false},
        {{"22", "0-first", " line\r\n22", "0 second\r\n"}, {{220, "first line second"}}, false},
        {{"250\r\n354 go\n"}, {{250, ""}, {354, "go"}}, false},
        {{"250-a\r\n251 b\r\n"}, {}, true},      // the code changes inside a reply
        {{"hello\r\n"}, {}, true},                // not a reply line
        {{"2500 x\r\n"}, {}, true},
        {{"221 " + std::string(1500, 'z') + "\r\n250 next\r\n"}, {{221, std::string(kMaxReplyText, 'z')}, {250, "next"}}, false},
        {{"550 a\x01\x1b" "b\r\n"}, {{550, "a  b"}}, false},
    };
    for (const Case &c : cases) {
        ReplyReader rd;
        std::vector<std::pair<int, std::string>> got;
        bool bad = false;
        for (const std::string &r : c.reads) {
            rd.add(r);
            Reply rep;
            // One read can complete several replies, as the "250" and "354 go" case does, so
            // next() is asked until it wants more input.
            for (ReplyReader::Result x; (x = rd.next(&rep)) != ReplyReader::Result::more;) {
                if (x == ReplyReader::Result::bad) {
                    bad = true;
                    break;
                }
                got.emplace_back(rep.code, rep.text);
            }
        }
        EXPECT_EQ(bad, c.bad) << c.reads[0];
        if (!c.bad) {
            EXPECT_EQ(got, c.replies) << c.reads[0];
        }
    }
    // Endless continuation lines end as bad, not as memory.
    ReplyReader rd;
    Reply rep;
    ReplyReader::Result x = ReplyReader::Result::more;
    // No line here ends the reply, since "250-" promises another. The loop may feed kMaxReplyLines
    // + 1 of them, so the reader has to give up at the first line beyond the limit at the latest.
    for (size_t i = 0; i <= kMaxReplyLines && x == ReplyReader::Result::more; ++i) {
        rd.add("250-more\r\n");
        x = rd.next(&rep);
    }
    EXPECT_EQ(x, ReplyReader::Result::bad);
}

// Blanks around an address and empty pieces between commas are dropped, and the scheme matches in
// any case; a list with nothing left in it is refused.
TEST(SmtpRecipients, SplitAtCommasWithinLimits) {
    std::vector<std::string> r;
    EXPECT_TRUE(recipients_of("MAILTO: a@x , b@y,,c@z,", &r));
    EXPECT_EQ(r, (std::vector<std::string>{"a@x", "b@y", "c@z"}));
    EXPECT_FALSE(recipients_of("mailto:", &r));
    EXPECT_FALSE(recipients_of("mailto: , ,", &r));
    EXPECT_FALSE(recipients_of("http:a@x", &r));
    EXPECT_FALSE(recipients_of("mailto:a@x>\r\nDATA", &r));
    // The longest mailbox taken is 254 characters: 255 fails here and 254 passes on the next line.
    EXPECT_FALSE(recipients_of("mailto:" + std::string(255, 'a'), &r));
    EXPECT_TRUE(recipients_of("mailto:" + std::string(254, 'a'), &r));
    EXPECT_FALSE(valid_mailbox("a b@x"));
}

class SmtpDialogue : public ::testing::Test {
  protected:
    // The relay host and the sender are set through free functions, outside any Sessions object,
    // so TearDown clears both or they would carry over into the next test.
    void SetUp() override {
        dir_ = www::testing::make_private_dir();
        ASSERT_FALSE(dir_.empty());
        sinkDir_ = dir_ + "/sink";
        ASSERT_EQ(::mkdir(sinkDir_.c_str(), 0700), 0);
        message_ = dir_ + "/message";
        // The file is already in wire form: leading dots doubled, and a line with a single dot at
        // the end. The sink is therefore expected to hold ".dot" for "..dot" and no final dot
        // line.
        www::testing::write_file(message_, "Subject: t\r\n\r\nhello\r\n..dot\r\n.\r\n");
        SMTP_setMailerAddress("sender@example.org");
    }
    void TearDown() override {
        SMTP_setSMTPHost(nullptr);
        SMTP_setMailerAddress(nullptr);
        www::testing::remove_tree(dir_);
    }
    // Sends and drives the sessions to the end (bounded).
    Result send(const std::string &address) {
        Sessions s;
        Result result;
        bool ended = false;
        s.start(address, message_, [&](const Result &r) {
            result = r;
            ended = true;
        });
        // A session that hangs fails the test after 60 seconds instead of blocking the run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            s.wait_set(fds, &wait);
            // A negative wait would let poll block without end and a long one would outlast the
            // limit; 200 ms keeps the loop looking at both of its conditions.
            if (wait < 0 || wait > 200) wait = 200;
            ::poll(fds.data(), fds.size(), wait);
            s.on_ready(fds);
        }
        EXPECT_TRUE(ended) << "the session did not end";
        EXPECT_FALSE(s.busy());
        return result;
    }
    std::string dir_, sinkDir_, message_;
};

TEST_F(SmtpDialogue, DeliversToEveryRecipientInOrder) {
    for (const char *scenario : {"ok", "split", "no221"}) {
        testing::SmtpSink sink(scenario, sinkDir_);
        ASSERT_GT(sink.port(), 0);
        SMTP_setSMTPHost(("127.0.0.1:" + std::to_string(sink.port())).c_str());
        const Result r = send("mailto: b@x.example, fwd@y.example ,,c@z.example,");
        EXPECT_TRUE(r.ok) << scenario << ": " << r.code << " " << r.text;
        std::vector<std::string> env;
        std::string data;
        ASSERT_TRUE(sink.transaction(1, &env, &data)) << scenario;
        EXPECT_EQ(env, (std::vector<std::string>{"<sender@example.org>", "<b@x.example>", "<fwd@y.example>",
                                                 "<c@z.example>"}));
        EXPECT_EQ(data, "Subject: t\r\n\r\nhello\r\n.dot\r\n");
        EXPECT_FALSE(sink.transaction(2, &env, &data));
        // The scenarios share this folder, so it is emptied and made again; the next sink then
        // starts without the transaction of this one.
        www::testing::remove_tree(sinkDir_);
        ::mkdir(sinkDir_.c_str(), 0700);
    }
}

// The result has to carry the code and text of the reply that stopped the dialogue. One refused
// recipient stops the whole mail: with bad@x in the list, nothing is sent to a@x or c@x either.
TEST_F(SmtpDialogue, FailuresCarryTheServersReply) {
    struct Case {
        const char *scenario, *address;
        int code;
        std::string text;
    } cases[] = {
        {"greet421", "mailto:a@x", 421, "sink.test Service not available, closing channel"},
        {"ok", "mailto:a@x,bad@x,c@x", 550, "No such user here"},
        {"long", "mailto:a@x", 552, std::string(kMaxReplyText, 'y')},
    };
    for (const Case &c : cases) {
        testing::SmtpSink sink(c.scenario, sinkDir_);
        ASSERT_GT(sink.port(), 0);
        SMTP_setSMTPHost(("127.0.0.1:" + std::to_string(sink.port())).c_str());
        const Result r = send(c.address);
        EXPECT_FALSE(r.ok) << c.scenario;
        EXPECT_EQ(r.code, c.code) << c.scenario;
        EXPECT_EQ(r.text, c.text) << c.scenario;
        std::vector<std::string> env;
        std::string data;
        EXPECT_FALSE(sink.transaction(1, &env, &data)) << c.scenario << ": data was sent";
    }
}

// These fail without a server's reply to pass on, so the result carries one fixed text for all of
// them.
TEST_F(SmtpDialogue, WhatCannotStartFailsPlainly) {
    testing::SmtpSink sink("ok", sinkDir_);
    ASSERT_GT(sink.port(), 0);
    // The cases keep good.c_str(), so this string must stay alive and unchanged while they are
    // used.
    const std::string good = "127.0.0.1:" + std::to_string(sink.port());
    struct Case {
        const char *host;
        const char *sender;
        std::string address;
    } cases[] = {
        {nullptr, "s@x", "mailto:a@x"},
        {good.c_str(), nullptr, "mailto:a@x"},
        {good.c_str(), "s@x>\r\nRSET", "mailto:a@x"},
        {good.c_str(), "s@x", "mailto:" + std::string(300, 'a')},
        {good.c_str(), "s@x", "http://a@x"},
        {"127.0.0.1:0", "s@x", "mailto:a@x"},
        {"127.0.0.1:x", "s@x", "mailto:a@x"},
        {"127.0.0.1:1", "s@x", "mailto:a@x"}, // nothing listens there
    };
    for (const Case &c : cases) {
        SMTP_setSMTPHost(c.host);
        SMTP_setMailerAddress(c.sender);
        const Result r = send(c.address);
        EXPECT_FALSE(r.ok) << (c.host ? c.host : "-") << " " << c.address;
        EXPECT_EQ(r.text, "Sending mail failed.");
    }
    std::vector<std::string> env;
    std::string data;
    // None of the cases above may have delivered a mail, although several name this sink as their
    // host.
    EXPECT_FALSE(sink.transaction(1, &env, &data));
    // And the same relay works with sound settings.
    SMTP_setSMTPHost(good.c_str());
    SMTP_setMailerAddress("s@x");
    EXPECT_TRUE(send("MAILTO:a@x").ok);
}

} // namespace
} // namespace tb::urlagent::mail
