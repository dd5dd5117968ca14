// The HTTP layer against loopback servers: what is sent (checked on the server's side and
// by Python's own parsers), answers and their files, redirects, Basic authentication,
// the retry rule, silence timeouts on an injected clock, and TLS with a test CA made by
// openssl (and the same verdicts from the curl program).
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"
#include "urlagent/www/www.h"

namespace tb::urlagent::www {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Recorded;
using testing::read_file;
using testing::run_capture;
using testing::write_file;

// Runs the engine until the post ends (bounded, so a fault cannot hang the suite).
struct PostRun {
    Outcome outcome;
    bool ended = false;
    std::vector<Step> steps;
    std::vector<std::string> realms;
};

bool drive(Engine &e, const std::function<bool()> &until, int seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!until()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::vector<pollfd> fds;
        int wait = -1;
        e.wait_set(fds, &wait);
        if (wait < 0 || wait > 100) wait = 100;
        ::poll(fds.data(), fds.size(), wait);
        e.on_ready(fds);
    }
    return true;
}

class WwwHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = testing::make_private_dir();
        ASSERT_FALSE(pki_.empty());
        // A test CA, a server certificate of it for 127.0.0.1, one of it for another name,
        // and a self-signed one for 127.0.0.1.
        auto ok = [](const std::vector<std::string> &argv) {
            int st = -1;
            run_capture(argv, &st);
            return st == 0;
        };
        const std::string d = pki_ + "/";
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto req = [&](std::vector<std::string> a) {
            std::vector<std::string> v = {"openssl", "req"};
            v.insert(v.end(), ec.begin(), ec.end());
            v.insert(v.end(), a.begin(), a.end());
            return ok(v);
        };
        ASSERT_TRUE(req({"-x509", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=Test CA",
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"}));
        ASSERT_TRUE(req({"-x509", "-keyout", d + "self.key", "-out", d + "self.pem", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
        for (const auto &[name, san] : {std::pair<std::string, std::string>{"good", "IP:127.0.0.1"},
                                        std::pair<std::string, std::string>{"other", "DNS:other.example"}}) {
            ASSERT_TRUE(req({"-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + name}));
            write_file(d + name + ".ext", "subjectAltName=" + san + "\n");
            ASSERT_TRUE(ok({"openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey",
                            d + "ca.key", "-CAcreateserial", "-out", d + name + ".pem", "-days", "2", "-extfile",
                            d + name + ".ext"}));
        }
        // The engine trusts what SSL_CERT_FILE names: the test CA only.
        setenv("SSL_CERT_FILE", (d + "ca.pem").c_str(), 1);
        unsetenv("SSL_CERT_DIR");
    }
    static void TearDownTestSuite() { testing::remove_tree(pki_); }

    void SetUp() override {
        dir_ = testing::make_private_dir();
        ASSERT_FALSE(dir_.empty());
        answers_ = dir_ + "/answers";
        fs::create_directory(answers_);
        fs::permissions(answers_, fs::perms::owner_all);
    }
    void TearDown() override { testing::remove_tree(dir_); }

    std::unique_ptr<LoopbackServer> server(const std::string &tls = "") {
        const std::string folder = dir_ + "/srv" + std::to_string(++servers_);
        auto s = tls.empty() ? std::make_unique<LoopbackServer>(folder)
                             : std::make_unique<LoopbackServer>(folder, pki_ + "/" + tls + ".pem",
                                                                pki_ + "/" + tls + ".key");
        EXPECT_TRUE(s->running()) << "the loopback server did not start";
        return s;
    }

    PostRequest make_post(const std::string &url, const std::string &body,
                  const std::string &type = "application/x-www-form-urlencoded") {
        PostRequest p;
        p.url = url;
        p.bodyFile = dir_ + "/body" + std::to_string(++bodies_);
        write_file(p.bodyFile, body);
        p.contentType = type;
        p.answerFolder = answers_;
        return p;
    }

    PostRun post(Engine &e, const PostRequest &p, CredentialsFn cred = {}) {
        PostRun r;
        std::string err;
        const uint64_t id = e.post(
            p, [&r](Step s, int64_t, int64_t) { r.steps.push_back(s); },
            cred ? cred : CredentialsFn{}, [&r](const Outcome &o) {
                r.outcome = o;
                r.ended = true;
            },
            &err);
        EXPECT_NE(id, 0u) << err;
        if (id) {
            EXPECT_TRUE(drive(e, [&r] { return r.ended; })) << "the post did not end";
        }
        return r;
    }

    size_t answers_left() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(answers_)) ++n;
        return n;
    }

    static std::string url(int port, const std::string &path, bool tls = false) {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }

    static std::string pki_;
    std::string dir_, answers_;
    int bodies_ = 0, servers_ = 0;
};
std::string WwwHttp::pki_;

// The body goes out byte for byte with the type given and the agent's user agent; Python's
// own parsers read the URL-encoded and the multipart bodies the server received.
TEST_F(WwwHttp, PostsTheBodyAsGiven) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    const std::string boundary = "----tbBoundary7MA4YWxk";
    const std::string multipart = "--" + boundary +
                                  "\r\nContent-Disposition: form-data; name=\"field1\"\r\n\r\nvalue one\r\n--" +
                                  boundary +
                                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                                  "Content-Type: text/plain\r\n\r\nline1\nline2\r\n--" +
                                  boundary + "--\r\n";
    struct Case {
        std::string body, type, python, expect;
    } cases[] = {
        {"name=J%C3%B6rg+Smith&amount=12%2C50&empty=", "application/x-www-form-urlencoded",
         "import sys,urllib.parse;print(urllib.parse.parse_qsl(sys.stdin.read(),keep_blank_values=True))",
         "[('name', 'Jörg Smith'), ('amount', '12,50'), ('empty', '')]\n"},
        {multipart, "multipart/form-data; boundary=" + boundary,
         "import sys,email,email.policy\n"
         "t=sys.argv[1]\n"
         "m=email.message_from_bytes(b'Content-Type: '+t.encode()+b'\\r\\n\\r\\n'+sys.stdin.buffer.read(),"
         "policy=email.policy.HTTP)\n"
         "print([(p.get_param('name',header='content-disposition'),p.get_content()) for p in m.iter_parts()])",
         "[('field1', 'value one'), ('file', 'line1\\nline2')]\n"},
    };
    for (const Case &c : cases) {
        const PostRun r = post(e, make_post(url(srv->port(), "/text"), c.body, c.type));
        EXPECT_TRUE(r.outcome.ok) << r.outcome.errorName;
        const std::vector<Recorded> got = srv->requests();
        ASSERT_FALSE(got.empty());
        const Recorded &q = got.back();
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/text");
        EXPECT_EQ(q.body, c.body);
        EXPECT_EQ(q.header("Content-Type"), c.type);
        EXPECT_EQ(q.header("User-Agent"), user_agent());
        int st = -1;
        const std::string parsed = run_capture({"python3", "-c", c.python, c.type}, &st, q.body);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(parsed, c.expect);
        // The text answer echoes the body.
        EXPECT_EQ(read_file(r.outcome.answerFile), c.body);
        fs::remove(r.outcome.answerFile);
    }
}

// Answers are stored in 0600 files with the suffix of their type; compressed and chunked
// answers arrive decoded; 201, 202 and 204 are successes, the last without a file.
TEST_F(WwwHttp, AnswersByType) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    struct Case {
        const char *path, *type, *suffix, *content;
        long status;
    } cases[] = {
        {"/html", "text/html", ".htm", "<html><body>answer</body></html>", 200},
        {"/xfdl", "application/vnd.xfdl", ".xfdl", "<?xml version=\"1.0\"?><XFDL version=\"7.0\"/>", 200},
        {"/chunked", "text/html", ".htm", "<html>chunked</html>", 200},
        {"/gzip", "text/html", ".htm", "<html>zipped</html>", 200},
        {"/status/201", "text/plain", ".txt", "status body", 201},
        {"/status/202", "text/plain", ".txt", "status body", 202},
        {"/status/204", "", "", "", 204},
    };
    for (const Case &c : cases) {
        const PostRun r = post(e, make_post(url(srv->port(), c.path), "a=1"));
        EXPECT_TRUE(r.outcome.ok) << c.path << " " << r.outcome.errorName;
        EXPECT_EQ(r.outcome.httpStatus, c.status) << c.path;
        EXPECT_EQ(r.outcome.answerType, c.type) << c.path;
        if (!*c.content) {
            EXPECT_EQ(r.outcome.answerFile, "") << c.path;
            continue;
        }
        const fs::path f = r.outcome.answerFile;
        EXPECT_EQ(f.parent_path(), fs::path(answers_)) << c.path;
        EXPECT_EQ(f.extension(), c.suffix) << c.path;
        EXPECT_EQ(read_file(f), c.content) << c.path;
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
        fs::remove(f);
    }
    EXPECT_EQ(answers_left(), 0u);
}

// Error statuses and oversized answers end the post with the error's name and leave no
// answer file behind.
TEST_F(WwwHttp, FailedAnswersLeaveNoFile) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    PostRun r = post(e, make_post(url(srv->port(), "/status/404"), "a=1"));
    EXPECT_FALSE(r.outcome.ok);
    EXPECT_EQ(r.outcome.errorName, "Not Found");
    EXPECT_EQ(r.outcome.severity, Severity::nonFatal);
    PostRequest big = make_post(url(srv->port(), "/big"), "a=1");
    big.maxAnswer = 1 << 20;
    r = post(e, big);
    EXPECT_FALSE(r.outcome.ok);
    EXPECT_EQ(r.outcome.errorName, "The answer is too large or could not be stored");
    EXPECT_EQ(answers_left(), 0u);
}

// POST goes on only through 307 and 308; 302 and 303 go on as GET; credentials stay with
// the host they were given for; more than 5 redirects end the post.
TEST_F(WwwHttp, Redirects) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    struct Case {
        int code;
        const char *method;
        bool body;
    } cases[] = {{307, "POST", true}, {308, "POST", true}, {302, "GET", false}, {303, "GET", false}};
    for (const Case &c : cases) {
        const std::string to = url(srv->second(), "/text");
        PostRequest p = make_post(url(srv->port(), "/redirect/" + std::to_string(c.code) + "?to=" + to), "k=v");
        p.credentials = Credentials{"u", "pw"};
        const PostRun r = post(e, p);
        EXPECT_TRUE(r.outcome.ok) << c.code << " " << r.outcome.errorName;
        const std::vector<Recorded> got = srv->requests();
        ASSERT_GE(got.size(), 2u);
        const Recorded &first = got[got.size() - 2], &second = got.back();
        EXPECT_EQ(first.port, srv->port());
        EXPECT_TRUE(first.has_header("Authorization")) << c.code;
        EXPECT_EQ(second.port, srv->second()) << c.code;
        EXPECT_EQ(second.method, c.method) << c.code;
        EXPECT_EQ(second.body, c.body ? "k=v" : "") << c.code;
        EXPECT_FALSE(second.has_header("Authorization")) << c.code << ": credentials followed to another port";
        if (!r.outcome.answerFile.empty()) fs::remove(r.outcome.answerFile);
    }
    const size_t before = srv->requests().size();
    const PostRun r = post(e, make_post(url(srv->port(), "/loop"), "a=1"));
    EXPECT_FALSE(r.outcome.ok);
    EXPECT_EQ(r.outcome.errorName, "Too many redirections");
    EXPECT_EQ(srv->requests().size() - before, 6u);
}

// A Basic challenge asks once, with the realm; the answer goes out as the header Python's
// base64 makes of "user:password", to the same host.
TEST_F(WwwHttp, BasicAuthentication) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    int asked = 0;
    std::string realm;
    const PostRun r = post(e, make_post(url(srv->port(), "/auth"), "a=1"), [&](const std::string &rl, const std::string &) {
        ++asked;
        realm = rl;
        return std::optional<Credentials>(Credentials{"u", "p@ss:w/"});
    });
    EXPECT_TRUE(r.outcome.ok) << r.outcome.errorName;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(realm, "Test \"realm\"");
    int st = -1;
    const std::string expected =
        run_capture({"python3", "-c", "import base64;print('Basic '+base64.b64encode(b'u:p@ss:w/').decode(),end='')"},
                    &st);
    ASSERT_EQ(st, 0);
    const std::vector<Recorded> got = srv->requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].has_header("Authorization"));
    EXPECT_EQ(got[1].header("Authorization"), expected);
    EXPECT_EQ(got[1].header("Host"), got[0].header("Host"));
    EXPECT_EQ(got[1].body, "a=1");
    EXPECT_EQ(read_file(r.outcome.answerFile), expected);
    fs::remove(r.outcome.answerFile);
    // No answer from the user: the refusal stands.
    const PostRun refused = post(e, make_post(url(srv->port(), "/auth"), "a=1"),
                             [](const std::string &, const std::string &) { return std::optional<Credentials>(); });
    EXPECT_FALSE(refused.outcome.ok);
    EXPECT_EQ(refused.outcome.httpStatus, 401);
    EXPECT_EQ(refused.outcome.errorName, "Unauthorized");
    EXPECT_EQ(answers_left(), 0u);
}

// After a redirect the challenge is the redirect target's: the question names that
// address, and the answer goes to it alone (never to the host first asked), with the
// method the redirect left (POST through 307, GET through 303).
TEST_F(WwwHttp, BasicAuthenticationAfterARedirectGoesToTheHostThatAsked) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    for (int code : {307, 303}) {
        const std::string target = url(srv->second(), "/auth");
        const size_t before = srv->requests().size();
        std::vector<std::string> askedBy;
        const PostRun r = post(e, make_post(url(srv->port(), "/redirect/" + std::to_string(code) + "?to=" + target),
                                            "a=1"),
                               [&](const std::string &, const std::string &u) {
                                   askedBy.push_back(u);
                                   return std::optional<Credentials>(Credentials{"u", "pw"});
                               });
        EXPECT_TRUE(r.outcome.ok) << code << " " << r.outcome.errorName;
        EXPECT_EQ(askedBy, std::vector<std::string>{target}) << code;
        const std::vector<Recorded> got = srv->requests();
        ASSERT_EQ(got.size() - before, 3u) << code;
        for (size_t i = before; i < got.size(); ++i)
            if (got[i].port == srv->port()) {
                EXPECT_FALSE(got[i].has_header("Authorization")) << code << ": credentials went to the first host";
            }
        const Recorded &last = got.back();
        EXPECT_EQ(last.port, srv->second()) << code;
        EXPECT_TRUE(last.has_header("Authorization")) << code;
        EXPECT_EQ(last.method, code == 307 ? "POST" : "GET") << code;
        EXPECT_EQ(last.body, code == 307 ? "a=1" : "") << code;
        if (!r.outcome.answerFile.empty()) fs::remove(r.outcome.answerFile);
    }
    // Answers that keep failing are asked for a bounded number of times.
    int asked = 0;
    const PostRun r = post(e, make_post(url(srv->port(), "/auth-never"), "a=1"),
                           [&](const std::string &, const std::string &) {
                               ++asked;
                               return std::optional<Credentials>(Credentials{"u", "wrong"});
                           });
    EXPECT_FALSE(r.outcome.ok);
    EXPECT_EQ(r.outcome.httpStatus, 401);
    EXPECT_EQ(asked, kMaxCredentialAsks);
}

// Only a transfer lost before the server asked for the body may be posted again.
TEST_F(WwwHttp, RetryOnlyBeforeTheBody) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    Engine e;
    struct Case {
        std::string url;
        const char *error;
        bool bodySent, retry;
    } cases[] = {
        // A body large enough to be announced: the server drops it before asking for it.
        {url(srv->port(), "/drop"), "Data transfer interrupted", false, true},
        {url(srv->port(), "/readdrop"), "Data transfer interrupted", true, false},
        {url(srv->port(), "/cut"), "Data transfer interrupted", true, false},
        {"gopher://127.0.0.1:" + std::to_string(srv->port()) + "/", "Wrong or unknown access scheme", false, false},
    };
    for (const Case &c : cases) {
        const bool announced = c.url.find("/drop") != std::string::npos;
        const PostRun r = post(e, make_post(c.url, announced ? std::string(kExpectContinueFrom, 'a') : "payload=1"));
        EXPECT_FALSE(r.outcome.ok) << c.url;
        EXPECT_EQ(r.outcome.errorName, c.error) << c.url;
        EXPECT_EQ(r.outcome.bodySent, c.bodySent) << c.url;
        EXPECT_EQ(may_retry(r.outcome), c.retry) << c.url;
    }
    // The dropped request never delivered its body.
    for (const Recorded &q : srv->requests())
        if (q.path == "/drop") {
            EXPECT_EQ(q.body, "");
        }
    EXPECT_EQ(answers_left(), 0u);
}

// "100 Continue" is asked for only before a large body, and not waited for long: an
// HTTP/1.0 server (Python's, as it stands) never sends it. A small post carries no Expect
// header and goes at once; a large one asks, waits its short time and then sends.
TEST_F(WwwHttp, ContinueAskedOnlyForLargeBodies) {
    auto srv = std::make_unique<LoopbackServer>(dir_ + "/srv10", "", "", true);
    ASSERT_TRUE(srv->running());
    Engine e;
    const PostRun small = post(e, make_post(url(srv->port(), "/text"), "a=1&b=2"));
    EXPECT_TRUE(small.outcome.ok) << small.outcome.errorName;
    ASSERT_EQ(srv->requests().size(), 1u);
    EXPECT_FALSE(srv->requests().back().has_header("Expect"));
    EXPECT_EQ(srv->requests().back().body, "a=1&b=2");

    const std::string big(kExpectContinueFrom, 'b');
    const auto started = std::chrono::steady_clock::now();
    const PostRun large = post(e, make_post(url(srv->port(), "/status/204"), big));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(large.outcome.ok) << large.outcome.errorName;
    ASSERT_EQ(srv->requests().size(), 2u);
    EXPECT_EQ(srv->requests().back().header("Expect"), "100-continue");
    EXPECT_EQ(srv->requests().back().body.size(), big.size());
    // The wait for an answer that never comes is short (it was 10 s).
    EXPECT_LT(took, std::chrono::seconds(6));
}

// Silence is measured on the engine's clock: a server that stops answering ends the post
// after the period of the step it stopped in, not before.
TEST_F(WwwHttp, SilenceTimeoutsOnTheInjectedClock) {
    auto srv = server();
    ASSERT_TRUE(srv->running());
    struct Case {
        const char *path;
        Step step;
        int32_t message;
    } cases[] = {{"/silent", Step::writing, 23198}, {"/stall", Step::reading, 23197}};
    for (const Case &c : cases) {
        int64_t now = 1000000;
        Engine e([&now] { return now; });
        PostRun r;
        std::string err;
        ASSERT_NE(e.post(
                      make_post(url(srv->port(), c.path), "a=1"), [&r](Step s, int64_t, int64_t) { r.steps.push_back(s); },
                      {},
                      [&r](const Outcome &o) {
                          r.outcome = o;
                          r.ended = true;
                      },
                      &err),
                  0u)
            << err;
        // Until the server has the request (and, stalling, has sent its first bytes).
        const size_t before = srv->requests().size();
        ASSERT_TRUE(drive(e, [&] {
            return srv->requests().size() > before && !r.steps.empty() && r.steps.back() == c.step;
        }));
        // Let libcurl settle on its socket without any real time passing on our clock.
        drive(e, [] { return false; }, 1);
        ASSERT_FALSE(r.ended);
        now += 240 * 1000;
        e.step();
        EXPECT_FALSE(r.ended) << c.path << ": ended at the period, not after it";
        now += 1;
        e.step();
        ASSERT_TRUE(r.ended) << c.path;
        EXPECT_TRUE(r.outcome.timedOut);
        EXPECT_EQ(r.outcome.lastStep, c.step) << c.path;
        EXPECT_EQ(timeout_message(r.outcome.lastStep), c.message) << c.path;
        EXPECT_FALSE(may_retry(r.outcome));
    }
    EXPECT_EQ(answers_left(), 0u);
}

// TLS: the test CA's certificate for 127.0.0.1 is accepted; a self-signed one and one for
// another name fail before anything is sent, as the curl program says too (exit 60); an
// https address is never followed to http.
TEST_F(WwwHttp, CertificatesAndNamesAreVerified) {
    struct Case {
        const char *cert;
        bool ok;
    } cases[] = {{"good", true}, {"self", false}, {"other", false}};
    for (const Case &c : cases) {
        auto srv = server(c.cert);
        ASSERT_TRUE(srv->running());
        Engine e;
        const PostRun r = post(e, make_post(url(srv->port(), "/html", true), "secret=1"));
        EXPECT_EQ(r.outcome.ok, c.ok) << c.cert << " " << r.outcome.errorName;
        if (!c.ok) {
            EXPECT_EQ(r.outcome.curlCode, 60) << c.cert;
            EXPECT_TRUE(srv->requests().empty()) << c.cert << ": data reached an unverified server";
        } else {
            EXPECT_EQ(read_file(r.outcome.answerFile), "<html><body>answer</body></html>");
            fs::remove(r.outcome.answerFile);
        }
        int st = -1;
        run_capture({"curl", "-s", "-o", "/dev/null", "--cacert", pki_ + "/ca.pem", "--data-binary", "x=1",
                     url(srv->port(), "/html", true)},
                    &st);
        EXPECT_EQ(st, c.ok ? 0 : 60) << c.cert << ": the curl program's verdict";
    }
    auto srv = server("good");
    ASSERT_TRUE(srv->running());
    Engine e;
    const PostRun r = post(
        e, make_post(url(srv->port(), "/redirect/307?to=" + url(srv->second(), "/html"), true), "secret=1"));
    EXPECT_FALSE(r.outcome.ok);
    EXPECT_EQ(r.outcome.errorName, "Wrong or unknown access scheme");
    for (const Recorded &q : srv->requests()) EXPECT_NE(q.port, srv->second()) << "followed from https to http";
    EXPECT_EQ(answers_left(), 0u);
}

// The content type sent must be a media type: no header can be smuggled through it.
TEST_F(WwwHttp, ContentTypeIsChecked) {
    Engine e;
    std::string err;
    const uint64_t id =
        e.post(make_post("http://user:pw@127.0.0.1:9/", "a=1", "text/plain\r\nX-Injected: yes"), {}, {},
               [](const Outcome &) {}, &err);
    EXPECT_EQ(id, 0u);
    EXPECT_NE(err.find("content type"), std::string::npos) << err;
    EXPECT_EQ(err.find("pw"), std::string::npos) << "credentials in an error text: " << err;
    EXPECT_FALSE(e.busy());
}

} // namespace
} // namespace tb::urlagent::www
