// The display site: its frames, the joins of RFC 3986's examples against Node's URL through
// a stub opener on PATH, what the real xdg-open opens, file URLs, data files only from the spool, callers of another
// user refused, and a host's own site answering over the embedding connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embedding/host_site.h"
#include "platform/urlrule/tests/opener_sandbox.h"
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
// Node's URL (the URL Standard) of the same base.
TEST(DisplaySiteUrls, RfcExamplesShownAsTheUrlStandardJoinsThem) {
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
    std::string script = "for (const r of [";
    for (const auto &r : refs) script += "'" + r + "',";
    script += "]) console.log(new URL(r, '" + base + "').href);";
    const std::string expected = run("node -e \"" + script + "\"");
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

TEST(DisplaySiteUrls, OnlyWebAndLocalFileUrlsOpenedWithResolvedPaths) {
    TempDir files;
    const std::string d = files.path;
    for (const char *name : {"notes.TXT", "run.desktop", "a.bin", "x.Sh"})
        std::ofstream(d + "/" + name) << "shown\n";
    std::ofstream(d + "/a b+c.pdf") << "%PDF-1.4\n"; // a PDF file is opened as one
    std::ofstream(d + "/xterm") << "\x7f" "ELF";
    ::chmod((d + "/xterm").c_str(), 0755);
    std::ofstream(d + "/entry") << "[Desktop Entry]\nExec=xterm\n";
    const std::string f = "file://" + d;
    const struct {
        std::string url;
        std::vector<std::string> argv;
    } cases[] = {
        {"https://example.test/a?b=c+d", {"xdg-open", "https://example.test/a?b=c+d"}},
        {f + "/a%20b+c.pdf", {"xdg-open", d + "/a b+c.pdf"}}, // "+" is no space
        {"file://localhost" + d + "/notes.TXT", {"xdg-open", d + "/notes.TXT"}},
        {f + "/run.desktop", {}},                             // what runs is never opened
        {f + "/a%2Ebin", {}},                                 // also when escaped
        {f + "/x.Sh", {}},
        {f + "/xterm", {}},                                   // a program without a suffix
        {"file:///usr/bin/env", {}},
        {f + "/entry", {}},                                   // a desktop entry without a suffix
        {f + "/missing.pdf", {}},
        {"file:///etc/passwd%00.pdf", {}},                    // an escaped NUL
        {"file:///tmp/%zz", {}},
        {"file://otherhost/tmp/x", {}},
        {"javascript:alert(1)", {}},
        {"java\tscript:alert(1)", {}},
        {"mailto:a@b", {}},
        {"x-app:run", {}},
        {"next.html", {}}, // relative, and no page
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

// The site's own opener is the real xdg-open, in a desktop of the test's own whose every
// handler is a recorder: a call opens exactly the file that the rule judged, or nothing,
// however xdg-open decodes what it is handed (backslash escapes in any path it is given).
TEST(DisplaySiteUrls, TheRealOpenerOpensExactlyTheJudgedFile) {
    TempDir dir;
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(dir.path.c_str(), real));
    const std::string root = real;
    const tb::urlrule::testing::OpenerSandbox desk(root + "/desk");
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const std::string d = root + "/files";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    std::ofstream(d + "/evil.desktop") << "[Desktop Entry]\nType=Application\nName=x\nExec=touch " << root << "/pwned\n";
    std::ofstream(d + "/evil.desktop\\c.txt") << "a text beside the entry\n";
    std::ofstream(d + "/evil\\056desktop") << "a text without a suffix\n";
    std::ofstream(d + "/report.pdf") << "%PDF-1.4\n";
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((d + "/sub").c_str(), (d + "/link").c_str()), 0);
    // Names that only show over content the opener takes for something else.
    {
        std::ifstream program("/usr/bin/true", std::ios::binary);
        std::ofstream(d + "/program.txt", std::ios::binary) << program.rdbuf();
    }
    std::ofstream(d + "/setup.txt", std::ios::binary) << std::string("MZ") + std::string(62, '\0');
    std::ofstream(d + "/script.png") << "#!/bin/sh\ntouch " << root << "/pwned\n";
    std::ofstream(d + "/page.txt") << "<html><body>x</body></html>\n";
    std::ofstream(d + "/page.pdf") << "<!DOCTYPE html>\n<p>x</p>\n";
    std::ofstream(d + "/notes.txt") << "Only text.\n";
    SiteOptions o;
    o.baseUrl = "file://" + d + "/form.xfdl";
    o.run = [&desk](const std::vector<std::string> &argv) { return desk.run(argv) == 0; };
    DisplaySite site(o);
    const struct {
        std::string url;
        std::string opens; // "": nothing
    } cases[] = {
        {"report.pdf", d + "/report.pdf"},
        {"link/%2e%2e/report.pdf", d + "/report.pdf"},
        {"evil.desktop%5Cc.txt", ""},
        {"evil%5C056desktop", ""},
        {"evil.desktop", ""},
        {"program.txt", ""},
        {"setup.txt", ""},
        {"script.png", ""},
        {"page.txt", ""},
        {"page.pdf", ""},
        {"notes.txt", d + "/notes.txt"},
        {"file:///proc/self/environ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        desk.forget();
        const std::string got = converse(site, {call_frame(2, {c.url, "_self", "ctx"})});
        if (c.opens.empty()) {
            EXPECT_EQ(got, bytes(answer_frame(Result::Fail, -1, false)));
            EXPECT_TRUE(desk.opened().empty()) << desk.opened().front();
        } else {
            EXPECT_EQ(got, bytes(answer_frame(Result::Ok, 0, false)) + bytes(result_frame(true, "ctx", "")));
            EXPECT_EQ(desk.opened(), std::vector<std::string>{c.opens});
        }
    }
    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "the desktop entry ran";
}

namespace {
class RecordingHost : public HostSite {
  public:
    HostAnswer is_available(uint32_t) override { return {Result::Ok, 0, true}; }
    HostAnswer display_url(uint32_t, const std::string &url, const std::string &) override {
        shown.push_back(url);
        return {Result::Ok, 0};
    }
    HostAnswer post_url(uint32_t call, const std::string &url, const std::string &, const std::string &dataFile,
                        const std::string &, const std::string &) override {
        posted.push_back(url + " " + dataFile);
        calls.push_back(call);
        return {Result::Ok, 0};
    }
    std::vector<std::string> posted, shown;
    std::vector<uint32_t> calls;
};

// A caller on a socket pair: its calls written, the site's answers read as they come.
struct Caller {
    int sv[2] = {-1, -1};
    Caller(DisplaySite &site, const std::vector<std::vector<uint8_t>> &calls) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        for (const auto &c : calls) EXPECT_EQ(::write(sv[0], c.data(), c.size()), static_cast<ssize_t>(c.size()));
        ::shutdown(sv[0], SHUT_WR);
        site.serve(sv[1]);
    }
    ~Caller() { ::close(sv[0]); }
    // What the site has sent so far; *closed tells whether it closed the connection.
    std::string sent(bool *closed) {
        std::string got;
        char buf[4096];
        *closed = false;
        for (;;) {
            const ssize_t n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                continue;
            }
            *closed = n == 0;
            return got;
        }
    }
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
    ::chmod(inside.c_str(), 0600);
    const std::string readable = spool + "/readable";
    std::ofstream(readable) << "a=1";
    ::chmod(readable.c_str(), 0644);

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
    EXPECT_FALSE(site.data_file_allowed(readable)); // others may read it: not made for a post
    for (const std::string &file : {outside, link, readable})
        EXPECT_EQ(converse(site, {call_frame(3, {"http://h/p", "_blank", file, "t", "", ""})}),
                  bytes(answer_frame(Result::Fail, -1, false)))
            << file;
    EXPECT_EQ(converse(site, {call_frame(3, {"file:///etc/x", "_blank", inside, "t", "", ""})}),
              bytes(answer_frame(Result::Fail, -1, false)));
    // The host takes the post: the caller waits for the host's outcome, which ends it.
    Caller caller(site, {call_frame(1, {}), call_frame(3, {"http://h/p", "_blank", inside, "t", "", "c"})});
    bool closed = true;
    EXPECT_EQ(caller.sent(&closed), bytes(answer_frame(Result::Ok, 0, true)) + bytes(answer_frame(Result::Ok, 0, false)));
    EXPECT_FALSE(closed);
    EXPECT_EQ(site.waiting(), 1u);
    ASSERT_EQ(host.calls.size(), 1u);
    site.host_result(host.calls[0] + 1, true, ""); // another number: ignored
    site.host_result(host.calls[0], false, "refused by the page");
    EXPECT_EQ(caller.sent(&closed), bytes(result_frame(false, "c", "refused by the page")));
    EXPECT_TRUE(closed);
    EXPECT_EQ(site.waiting(), 0u);
    EXPECT_EQ(host.posted, (std::vector<std::string>{"http://h/p " + inside}));
    // A host that withdraws its site lets its waiting callers go.
    Caller shown(site, {call_frame(2, {"http://h/q", "_self", ""})});
    EXPECT_EQ(shown.sent(&closed), bytes(answer_frame(Result::Ok, 0, false)));
    site.set_host(nullptr);
    EXPECT_EQ(shown.sent(&closed), "");
    EXPECT_TRUE(closed);
}

// The page's host is handed what the one rule lets a page have: web URLs, relative ones
// resolved against the page; never a script, a data URL or a local file.
TEST(DisplaySiteHost, PageGetsWebUrlsAlone) {
    RecordingHost host;
    SiteOptions o;
    o.host = &host;
    o.baseUrl = "https://forms.example/dir/form.xfdl";
    o.run = [](const std::vector<std::string> &) {
        ADD_FAILURE() << "the opener ran while a host shows URLs";
        return false;
    };
    DisplaySite site(o);
    const struct {
        const char *url;
        const char *shown; // nullptr: refused with FAIL
    } cases[] = {
        {"next.html", "https://forms.example/dir/next.html"},
        {"HTTPS://example.org/a", "https://example.org/a"},
        {"javascript:alert(1)", nullptr},
        {"java\tscript:alert(1)", nullptr},
        {"vbscript:msgbox(1)", nullptr},
        {"data:text/html,x", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto &c : cases) {
        host.shown.clear();
        bool closed = false;
        Caller caller(site, {call_frame(2, {c.url, "_self", ""})});
        const std::string got = caller.sent(&closed);
        if (c.shown) {
            EXPECT_EQ(got, bytes(answer_frame(Result::Ok, 0, false))) << c.url;
            EXPECT_EQ(host.shown, std::vector<std::string>{c.shown}) << c.url;
            site.set_host(nullptr); // lets the caller go
            site.set_host(&host);
        } else {
            EXPECT_EQ(got, bytes(answer_frame(Result::Fail, -1, false))) << c.url;
            EXPECT_TRUE(host.shown.empty()) << c.url;
        }
    }
}

// In the spool, only the user's own regular files are handed on: a fifo is refused, and so
// is a file of another user (a spool folder another user could write into must not let
// that user's file be posted as the viewer's). Giving a file away needs root; elsewhere the
// test is skipped (listed in .ci/allowed-skips).
TEST(DisplaySitePosts, SpoolEntriesThatAreNotTheUsersOwnFilesAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    const std::string spool = dir.path + "/spool";
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    const std::string mine = spool + "/mine", theirs = spool + "/theirs", fifo = spool + "/fifo";
    std::ofstream(mine) << "a=1";
    std::ofstream(theirs) << "a=2";
    // Both files private (posted files must be 0600): only their owners differ.
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    RecordingHost host;
    SiteOptions o;
    o.spoolFolder = spool;
    o.host = &host;
    DisplaySite site(o);
    EXPECT_TRUE(site.data_file_allowed(mine));
    for (const std::string &file : {theirs, fifo}) {
        const bool allowed = site.data_file_allowed(file);
        EXPECT_FALSE(allowed) << file;
        // A post the host took would keep the connection open for its outcome: only a
        // refused one is conversed to its end.
        if (!allowed) {
            EXPECT_EQ(converse(site, {call_frame(3, {"http://h/p", "_blank", file, "t", "", ""})}),
                      bytes(answer_frame(Result::Fail, -1, false)))
                << file;
        }
    }
    EXPECT_TRUE(host.posted.empty());
}

// A host with a site of its own, on the other end of the embedding connection (a socket
// pair): the display site's calls reach it as embedding messages with their fields, its
// answers and outcomes come back to the agent's connection, and messages of the host
// that arrive while a call waits are kept, in order, for the connection's reader.
TEST(DisplaySiteHost, CallsReachTheHostOverTheEmbeddingConnection) {
    namespace embed = tb::viewer::embed;
    using embed::Decoder;
    using embed::Frame;
    using embed::HostSiteLink;
    using embed::SiteAnswer;
    using embed::SiteCall;
    using embed::SiteOutcome;
    using ET = embed::Type;
    TempDir dir;
    const std::string spool = dir.path + "/spool";
    ::mkdir(spool.c_str(), 0700);
    const std::string data = spool + "/post";
    std::ofstream(data) << "a=1";
    ::chmod(data.c_str(), 0600);
    int conn[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, conn), 0);
    // The test host: answers each call; before the answer to a display it sends a Save
    // (which the viewer handles later); after an OK it reports the outcome.
    std::mutex seenLock;
    std::vector<std::pair<ET, SiteCall>> seen;
    std::thread host([&] {
        Decoder d;
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(conn[1], buf, sizeof buf);
            if (n <= 0) return;
            d.feed(buf, static_cast<size_t>(n));
            Frame f;
            while (d.next(&f)) {
                SiteCall c;
                if (!embed::read_site_call(f.type, f.payload, &c)) continue;
                {
                    std::lock_guard<std::mutex> lock(seenLock);
                    seen.emplace_back(f.type, c);
                }
                SiteAnswer a;
                a.call = c.call;
                a.result = 0;
                a.code = 0;
                if (f.type == ET::SiteIsAvailable) a.available = true;
                if (f.type == ET::SiteDisplayURL) {
                    EXPECT_TRUE(embed::send_frame(conn[1], ET::Save, {}));
                    if (c.url == "http://h/declined") a.result = 1;
                }
                EXPECT_TRUE(embed::send_frame(conn[1], ET::SiteAnswer, embed::make_site_answer(a)));
                if (f.type != ET::SiteIsAvailable && a.result == 0) {
                    SiteOutcome o;
                    o.call = c.call;
                    o.success = f.type == ET::SiteDisplayURL;
                    o.errorData = o.success ? "" : "the page refused the data";
                    EXPECT_TRUE(embed::send_frame(conn[1], ET::SiteResult, embed::make_site_outcome(o)));
                }
            }
        }
    });
    Decoder decoder;
    int helds = 0;
    HostSiteLink link(conn[0], decoder, [&] { ++helds; });
    SiteOptions o;
    o.spoolFolder = spool;
    o.baseUrl = "http://h/form/page.html";
    DisplaySite site(o);
    site.set_host(&link);
    // The viewer's reader of the connection: kept frames first, then what it reads.
    std::vector<ET> handled;
    auto read_connection = [&] {
        for (Frame &f : link.take_held())
            if (!HostSiteLink::take_site_frame(f, &site)) handled.push_back(f.type);
        pollfd p{conn[0], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            uint8_t buf[4096];
            const ssize_t n = ::read(conn[0], buf, sizeof buf);
            if (n <= 0) break;
            decoder.feed(buf, static_cast<size_t>(n));
        }
        Frame f;
        while (decoder.next(&f))
            if (!HostSiteLink::take_site_frame(f, &site)) handled.push_back(f.type);
    };
    bool closed = false;
    {
        // A relative URL resolved against the page, shown by the host.
        Caller shown(site, {call_frame(2, {"next.html", "_self", "ctx"})});
        EXPECT_EQ(shown.sent(&closed), bytes(answer_frame(Result::Ok, 0, false)));
        // The outcome may still be on its way: read until it came.
        std::string outcome;
        for (int i = 0; i < 6000 && !closed; ++i) {
            read_connection();
            outcome += shown.sent(&closed);
            if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(outcome, bytes(result_frame(true, "ctx", "")));
        EXPECT_EQ(handled, std::vector<ET>{ET::Save});
        EXPECT_GE(helds, 1);
    }
    {
        // A submission: IsAvailable then PostURL; the host's failure reaches the agent.
        Caller posted(site, {call_frame(1, {}), call_frame(3, {"http://h/post", "_blank", data, "text/plain", "", ""})});
        std::string got = posted.sent(&closed);
        for (int i = 0; i < 6000 && !closed; ++i) {
            read_connection();
            got += posted.sent(&closed);
            if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(got, bytes(answer_frame(Result::Ok, 0, true)) + bytes(answer_frame(Result::Ok, 0, false)) +
                           bytes(result_frame(false, "", "the page refused the data")));
    }
    {
        // Declined: the agent goes its own way; nothing waits.
        Caller declined(site, {call_frame(2, {"http://h/declined", "_self", ""})});
        EXPECT_EQ(declined.sent(&closed), bytes(answer_frame(Result::NotImplemented, 0, false)));
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(site.waiting(), 0u);
    std::unique_lock<std::mutex> lock(seenLock);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, ET::SiteDisplayURL);
    EXPECT_EQ(seen[0].second.url, "http://h/form/next.html");
    EXPECT_EQ(seen[0].second.target, "_self");
    EXPECT_EQ(seen[1].first, ET::SiteIsAvailable);
    EXPECT_EQ(seen[2].first, ET::SitePostURL);
    EXPECT_EQ(seen[2].second.dataFile, data);
    EXPECT_EQ(seen[2].second.contentType, "text/plain");
    EXPECT_EQ(seen[3].second.url, "http://h/declined");
    lock.unlock();
    // The host gone: a call fails at once and the link says the connection ended.
    ::shutdown(conn[1], SHUT_RDWR);
    host.join();
    read_connection();
    Caller late(site, {call_frame(2, {"http://h/late", "_self", ""})});
    EXPECT_EQ(late.sent(&closed), bytes(answer_frame(Result::Fail, -1, false)));
    EXPECT_TRUE(link.ended());
    ::close(conn[0]);
    ::close(conn[1]);
}

namespace {

// What a site serving one socket pair in a child process did: the bytes the caller got
// before the site closed, the lines the site traced and how the child ended.
struct ServedInChild {
    std::string answer;
    std::string trace;
    int status = 0; // as waitpid gives it
};

// Exit statuses of the child besides 0 (the site returned from serving).
constexpr int kNoSwitch = 3;

// The child makes nothing of its own before it serves but the site, switches to `uid` first
// when that is not the test's user, and reports its site's trace lines through a pipe. The
// caller sends an IsAvailable call and closes its side for writing.
ServedInChild serve_in_child(uid_t uid) {
    ServedInChild out;
    int sv[2], report[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "socketpair or pipe: " << std::strerror(errno);
        return out;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return out;
    }
    if (child == 0) {
        ::close(sv[0]);
        ::close(report[0]);
        if (uid != ::geteuid() && ::setresuid(uid, uid, uid) != 0) ::_exit(kNoSwitch);
        SiteOptions o;
        o.run = [](const std::vector<std::string> &) { return true; };
        o.trace = [fd = report[1]](const std::string &line) {
            const std::string l = line + "\n";
            (void)!::write(fd, l.data(), l.size());
        };
        DisplaySite site(o);
        site.serve(sv[1]);
        ::_exit(0);
    }
    ::close(sv[1]);
    ::close(report[1]);
    const auto c = call_frame(1, {});
    // A site that refused may have closed already: the call is then simply not taken.
    (void)::send(sv[0], c.data(), c.size(), MSG_NOSIGNAL);
    ::shutdown(sv[0], SHUT_WR);
    char buf[256];
    ssize_t n;
    // Until the site closes (a reset when it left the call unread).
    while ((n = ::read(sv[0], buf, sizeof buf)) > 0) out.answer.append(buf, static_cast<size_t>(n));
    if (n < 0) {
        const int e = errno;
        EXPECT_TRUE(e == ECONNRESET || e == EPIPE) << std::strerror(e);
    }
    ::close(sv[0]);
    while ((n = ::read(report[0], buf, sizeof buf)) > 0) out.trace.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    EXPECT_EQ(::waitpid(child, &out.status, 0), child);
    return out;
}

// How the child ended, in words.
std::string ending(int status) {
    if (WIFSIGNALED(status)) return "crashed before answering (signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSwitch) return "could not switch its user";
    if (WIFEXITED(status)) return "ended with " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// Whether this process may switch to another user (root, or a holder of CAP_SETUID): a
// child tries it.
bool can_switch_user(uid_t uid) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(::setresuid(uid, uid, uid) == 0 ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t another_user() { return ::geteuid() == 65534 ? 65533 : 65534; }

const std::string kRefusedTrace = "KQSDisplaySite: a caller of another user refused";

} // namespace

// The site in a child of the same user answers the call: the child's harness answers, so a
// silence in the next test is the site's refusal, not the harness's.
TEST(DisplaySiteCallers, OwnUserAnsweredOnASocketPair) {
    const ServedInChild s = serve_in_child(::geteuid());
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << ending(s.status);
    EXPECT_EQ(s.answer, bytes(answer_frame(Result::Ok, 0, false)));
    EXPECT_EQ(s.trace.find(kRefusedTrace), std::string::npos) << s.trace;
}

// A socket pair's credentials are its maker's: a site serving under another user refuses
// it, and says so; a child that died before it could answer is told apart from one that
// refused. Only a user who may switch users can run it.
TEST(DisplaySiteCallers, AnotherUserRefusedOnASocketPair) {
    if (!can_switch_user(another_user()))
        GTEST_SKIP() << "the site must serve under another user, and this user may not switch users";
    const ServedInChild s = serve_in_child(another_user());
    ASSERT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "the site " << ending(s.status);
    EXPECT_EQ(s.answer, "") << "closed without an answer";
    EXPECT_NE(s.trace.find(kRefusedTrace), std::string::npos) << "the site did not say it refused: " << s.trace;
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
