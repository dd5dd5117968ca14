// The display site: its frames, the joins of RFC 3986 against Python's urljoin through a
// stub opener on PATH, file URLs, data files only from the spool and callers of another
// user refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site/display_site.h"

using namespace tb::viewer::site;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/viewer-site-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<uint8_t> call_frame(uint8_t type, const std::vector<std::string> &strings) {
    std::vector<uint8_t> payload{type};
    for (const auto &s : strings) {
        const uint32_t n = static_cast<uint32_t>(s.size());
        for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(n >> shift));
        payload.insert(payload.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Everything the site sends until it closes.
std::string converse(DisplaySite &site, const std::vector<std::vector<uint8_t>> &calls) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    for (const auto &c : calls) EXPECT_EQ(::write(sv[0], c.data(), c.size()), static_cast<ssize_t>(c.size()));
    ::shutdown(sv[0], SHUT_WR);
    site.serve(sv[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(sv[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(sv[0]);
    return got;
}

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

} // namespace

TEST(DisplaySiteFrames, CallsParsedAndMalformedOnesRefused) {
    const auto display = call_frame(2, {"a", "_self", ""});
    auto c = parse_call(display.data() + 4, display.size() - 4);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, Type::DisplayURL);
    EXPECT_EQ(c->strings, (std::vector<std::string>{"a", "_self", ""}));
    const std::vector<std::vector<uint8_t>> bad = {
        call_frame(2, {"a", "b"}),                       // a field missing
        call_frame(1, {"x"}),                            // bytes left over
        call_frame(9, {}),                               // unknown type
        call_frame(2, {std::string("a\0b", 3), "", ""}), // NUL in a string
    };
    for (const auto &b : bad) EXPECT_FALSE(parse_call(b.data() + 4, b.size() - 4));
    const uint8_t pastEnd[] = {2, 0, 0, 0, 9, 'a'};
    EXPECT_FALSE(parse_call(pastEnd, sizeof pastEnd));
}

// The examples of RFC 3986 section 5.4, shown through a stub xdg-open on PATH, against
// Python's urljoin of the same base.
TEST(DisplaySiteUrls, RfcExamplesShownAsPythonJoinsThem) {
    TempDir dir;
    const std::string record = dir.path + "/opened";
    const std::string stub = dir.path + "/xdg-open";
    {
        std::ofstream s(stub);
        s << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record << "'\n";
    }
    ::chmod(stub.c_str(), 0700);
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<std::string> refs = {"g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s",
                                           "g?y#s", ";x", "g;x", "g;x?y#s", "", ".", "./", "..", "../",
                                           "../g", "../..", "../../", "../../g", "../../../g",
                                           "../../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g",
                                           "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y",
                                           "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x"};
    std::string script = "import urllib.parse\nfor r in [";
    for (const auto &r : refs) script += "'" + r + "',";
    script += "]:\n    print(urllib.parse.urljoin('" + base + "', r))\n";
    const std::string expected = run("python3 -c \"" + script + "\"");
    ASSERT_FALSE(expected.empty());

    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path + ":" + oldPath).c_str(), 1);
    SiteOptions o;
    o.baseUrl = base;
    // The opener runs to its end before the next call, so the record keeps their order.
    o.run = [](const std::vector<std::string> &argv) {
        std::string command = "'" + argv[0] + "'";
        for (size_t i = 1; i < argv.size(); ++i) command += " '" + argv[i] + "'";
        return std::system(command.c_str()) == 0;
    };
    DisplaySite site(o);
    std::string joined;
    for (const auto &r : refs) {
        const std::string url = resolve_url(base, r);
        joined += url + "\n";
        if (url_scheme(url) != "http") continue; // "g:h" is not shown
        const std::string got = converse(site, {call_frame(2, {r, "_self", "ctx"})});
        EXPECT_EQ(got, bytes(answer_frame(Result::Ok, 0, false)) + bytes(result_frame(true, "ctx", ""))) << r;
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(joined, expected);
    std::string shown;
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string want;
    std::istringstream lines(expected);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("http:", 0) == 0) want += line + "\n";
    EXPECT_EQ(ss.str(), want);
}

TEST(DisplaySiteUrls, OnlyWebAndLocalFileUrlsOpenedWithDecodedPaths) {
    const struct {
        const char *url;
        std::vector<std::string> argv;
    } cases[] = {
        {"https://example.test/a?b=c+d", {"xdg-open", "https://example.test/a?b=c+d"}},
        {"file:///tmp/a%20b+c.pdf", {"xdg-open", "/tmp/a b+c.pdf"}}, // "+" is no space
        {"file://localhost/tmp/x", {"xdg-open", "/tmp/x"}},
        {"file:///etc/passwd%00.pdf", {}},                           // an escaped NUL
        {"file:///tmp/%zz", {}},
        {"file://otherhost/tmp/x", {}},
        {"javascript:alert(1)", {}},
        {"mailto:a@b", {}},
        {"x-app:run", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(DisplaySite::opener_argv(c.url), c.argv) << c.url;
    EXPECT_EQ(without_query("http://h/p?secret=1#f"), "http://h/p");
    TempDir dir;
    SiteOptions o;
    o.run = [](const std::vector<std::string> &) { return true; };
    std::vector<std::string> log;
    o.trace = [&log](const std::string &line) { log.push_back(line); };
    DisplaySite site(o);
    converse(site, {call_frame(2, {"http://h/p?password=x", "_self", ""})});
    ASSERT_FALSE(log.empty());
    for (const auto &line : log) EXPECT_EQ(line.find("password"), std::string::npos) << line;
    EXPECT_EQ(converse(site, {call_frame(2, {"javascript:alert(1)", "_self", ""})}),
              bytes(answer_frame(Result::Fail, -1, false)));
}

namespace {
class RecordingHost : public HostSite {
  public:
    bool available() override { return true; }
    Result display_url(const std::string &, const std::string &) override { return Result::Ok; }
    Result post_url(const std::string &url, const std::string &, const std::string &dataFile, const std::string &,
                    const std::string &) override {
        posted.push_back(url + " " + dataFile);
        return Result::Ok;
    }
    std::vector<std::string> posted;
};
} // namespace

TEST(DisplaySitePosts, WithoutAHostSitePostsGoBackAndFilesComeOnlyFromTheSpool) {
    TempDir dir;
    const std::string spool = dir.path + "/spool";
    ::mkdir(spool.c_str(), 0700);
    const std::string inside = spool + "/data", outside = dir.path + "/secret", link = spool + "/link";
    std::ofstream(inside) << "a=1";
    std::ofstream(outside) << "secret";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    SiteOptions o;
    o.spoolFolder = spool;
    {
        DisplaySite site(o);
        // IsAvailable answers OK, PostURL "not implemented": the agent posts itself.
        EXPECT_EQ(converse(site, {call_frame(1, {}), call_frame(3, {"http://h/p", "_blank", inside, "t", "", ""})}),
                  bytes(answer_frame(Result::Ok, 0, false)) + bytes(answer_frame(Result::NotImplemented, 0, false)));
    }
    RecordingHost host;
    o.host = &host;
    DisplaySite site(o);
    EXPECT_TRUE(site.data_file_allowed(inside));
    EXPECT_FALSE(site.data_file_allowed(outside));
    EXPECT_FALSE(site.data_file_allowed(link));
    EXPECT_FALSE(site.data_file_allowed(spool + "/../secret"));
    for (const std::string &file : {outside, link})
        EXPECT_EQ(converse(site, {call_frame(3, {"http://h/p", "_blank", file, "t", "", ""})}),
                  bytes(answer_frame(Result::Fail, -1, false)))
            << file;
    EXPECT_EQ(converse(site, {call_frame(3, {"file:///etc/x", "_blank", inside, "t", "", ""})}),
              bytes(answer_frame(Result::Fail, -1, false)));
    EXPECT_EQ(converse(site, {call_frame(3, {"http://h/p", "_blank", inside, "t", "", "c"})}),
              bytes(answer_frame(Result::Ok, 0, false)) + bytes(result_frame(true, "c", "")));
    EXPECT_EQ(host.posted, (std::vector<std::string>{"http://h/p " + inside}));
}

// A socket pair's credentials are its maker's: a site serving under another user refuses it.
TEST(DisplaySiteCallers, AnotherUserRefusedOnASocketPair) {
    if (::geteuid() != 0) GTEST_FAIL() << "the test changes its user: it runs as root";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(sv[0]);
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        SiteOptions o;
        o.run = [](const std::vector<std::string> &) { return true; };
        DisplaySite site(o);
        site.serve(sv[1]);
        ::_exit(0);
    }
    ::close(sv[1]);
    const auto c = call_frame(1, {});
    // The site may have closed already: the call is then simply not taken.
    (void)::send(sv[0], c.data(), c.size(), MSG_NOSIGNAL);
    char buf[16];
    // Closed without an answer (a reset, since the call was left unread).
    const ssize_t n = ::read(sv[0], buf, sizeof buf);
    EXPECT_TRUE(n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) << n;
    ::close(sv[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DisplaySiteListening, SocketMadeInAPrivateFolderAndRemoved) {
    TempDir dir;
    SiteOptions o;
    o.runtimeFolder = dir.path + "/run";
    o.run = [](const std::vector<std::string> &) { return true; };
    auto site = std::make_unique<DisplaySite>(o);
    ASSERT_TRUE(site->listen(4242));
    EXPECT_EQ(site->socket_path(), dir.path + "/run/displaysite/4242");
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path + "/run/displaysite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(site->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // A client of the protocol: IsAvailable over the socket.
    std::thread server([&] { site->accept_one(); });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, site->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const auto c = call_frame(1, {});
    ASSERT_EQ(::write(fd, c.data(), c.size()), static_cast<ssize_t>(c.size()));
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    server.join();
    EXPECT_EQ(got, bytes(answer_frame(Result::Ok, 0, false)));
    const std::string path = site->socket_path();
    site.reset();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // A folder open to others is not used.
    ::chmod((dir.path + "/run/displaysite").c_str(), 0755);
    DisplaySite other(o);
    EXPECT_FALSE(other.listen(4243));
}
