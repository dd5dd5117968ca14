// The rule on what URL may leave the programs: the URL Standard's clean-up, resolution
// against the page, the schemes each receiver takes, and the local files the desktop's
// opener may be given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/urlrule/url_rule.h"

namespace tb::urlrule {
namespace {

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/tb_urlrule_XXXXXX";
        if (const char *made = ::mkdtemp(pattern)) path_ = made;
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

TEST(UrlRule, CleanUpAsTheUrlStandardDoes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {" \x01\x1fhttps://h/p \x1f", "https://h/p"},
        {"java\tscript:alert(1)", "javascript:alert(1)"},
        {"jav\rascript:x", "javascript:x"},
        {"data\t:text/html,x", "data:text/html,x"},
        {"h\nt\ttp://h/a b", "http://h/a b"}, // an inner blank stays
        {std::string("\0https://h", 10), "https://h"},
        {"\t\n\r ", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(clean_url(c.in), c.out) << c.in;
}

// What a page (through the plug-in) is handed: http and https alone, relative URLs resolved
// against the page, and never a script, data or other scheme however it is spelled.
TEST(UrlRule, WebPageTakesHttpAndHttpsAlone) {
    const std::string page = "https://forms.example/dir/form.xfdl?session=1";
    const struct {
        std::string url;
        std::string page;
        const char *handed; // nullptr: refused
    } cases[] = {
        {"https://example.org/next", page, "https://example.org/next"},
        {"HTTP://example.org/a?b=c#d", page, "http://example.org/a?b=c#d"},
        {"  http://example.org/\t", "", "http://example.org/"},
        {"next.html", page, "https://forms.example/dir/next.html"},
        {"../up?x=1", page, "https://forms.example/up?x=1"},
        {"//cdn.example/x", page, "https://cdn.example/x"},
        {"www.example.org/x", page, "https://forms.example/dir/www.example.org/x"}, // no scheme: relative
        {"next.html", "", nullptr},           // relative without a page
        {"next.html", "/tmp/ZLK1.xfdl", nullptr}, // a page that is no URL
        {"javascript:alert(1)", page, nullptr},
        {"JavaScript:alert(1)", page, nullptr},
        {"java\tscript:alert(1)", page, nullptr},
        {"jav\rascript:alert(1)", page, nullptr},
        {" \x01javascript:alert(1)", page, nullptr},
        {"vbscript:msgbox(1)", page, nullptr},
        {"data:text/html,<script>1</script>", page, nullptr},
        {"data\t:text/html,x", page, nullptr},
        {"file:///etc/passwd", page, nullptr}, // a page gets no local file
        {"ssh://-oProxyCommand=x/h", page, nullptr},
        {"smb://host/share", page, nullptr},
        {"mailto:a@b", page, nullptr},
        {"http:relative", page, "http://relative/"}, // another scheme than the page's: a host
        {"https:next.html", page, "https://forms.example/dir/next.html"}, // the page's scheme: relative
        // Hosts, ports and backslashes as the URL Standard reads them.
        {"http://a%20b/", page, nullptr},
        {"http://ex%2fample.com/", page, nullptr},
        {"http://999.1.1.1/", page, nullptr},
        {"http://1.2.3.4.5/", page, nullptr},
        {"http://x:99999/", page, nullptr},
        {"http://x:8o/", page, nullptr},
        {"http://[::1/", page, nullptr},
        {"http://xn--a.com/", page, nullptr}, // no valid punycode label
        {"\\\\evil.com\\x", page, "https://evil.com/x"},
        {"/\\evil.com/x", page, "https://evil.com/x"},
        {"http://EX%41MPLE.com:80/a\\b/../c", page, "http://example.com/a/c"},
        {"http://0x7f.1/", page, "http://127.0.0.1/"},
        {"http://[0:0::1.2.3.4]:0443/", page, "http://[::102:304]:443/"},
        {"https://faß.de/ä?q=ä#ä", page, "https://xn--fa-hia.de/%C3%A4?q=%C3%A4#%C3%A4"},
        // Domains by UTS #46 with the Standard's options: hyphens and symbols pass, the
        // bidi rule holds.
        {"http://x-.ü.com/", page, "http://x-.xn--tda.com/"},
        {"http://☃.com/", page, "http://xn--n3h.com/"},
        {"http://aש.com/", page, nullptr},
        {"http://", page, nullptr},
        {"https://user@:80/", page, nullptr},
        {"http://h/\x01x", page, nullptr},     // a control character inside
        {"", page, "https://forms.example/dir/form.xfdl?session=1"}, // the page itself
        {" ", "", nullptr},
        {"-oProxyCommand=x", "", nullptr},
    };
    for (const auto &c : cases) {
        const Verdict v = judge_url(c.url, c.page, Receiver::WebPage);
        EXPECT_EQ(v.allowed, c.handed != nullptr) << c.url << " -> " << v.url << " " << v.reason;
        if (c.handed) EXPECT_EQ(v.url, c.handed) << c.url;
        else EXPECT_FALSE(v.reason.empty()) << c.url;
    }
}

// What the desktop's opener is handed: web URLs and local files that neither run nor are
// read as something that runs.
TEST(UrlRule, DesktopTakesLocalFilesThatDoNotRun) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string d = dir.path();
    write_file(d + "/report.pdf", "%PDF-1.4\n");
    write_file(d + "/notes.TXT", "Shown as text.\n");
    write_file(d + "/script.txt", "#!/bin/sh\necho not shown as text\n"); // the opener takes it for a script
    write_file(d + "/a b+c.csv", "a,b\n");
    write_file(d + "/page.html", "<html></html>\n");
    write_file(d + "/run.desktop", "[Desktop Entry]\nExec=xterm\n");
    write_file(d + "/tool", "\x7f" "ELF....", 0755);                  // a program without a suffix
    write_file(d + "/plain-exec", "just text\n", 0700);              // any execute bit
    write_file(d + "/entry", "# comment\n\n[Desktop Entry]\nExec=xterm\n");
    write_file(d + "/entry.odd", "\xEF\xBB\xBF[Desktop Entry]\nExec=xterm\n"); // an unknown suffix: content decides
    write_file(d + "/script.data", "#!/bin/sh\nid\n");
    write_file(d + "/elf.dat", "\x7f" "ELF\x02\x01");
    write_file(d + "/readme", "Read me.\n");
    write_file(d + "/comments", std::string(kSniffBytes + 10, '#'));    // cannot be told
    // A first line longer than the start read is told by its start, unless the start of a
    // group, cut by the read, could still name a desktop entry's.
    write_file(d + "/long-line", "<p>" + std::string(kSniffBytes + 10, 'x') + "</p>\n");
    write_file(d + "/long-list", "[" + std::string(kSniffBytes + 10, '1') + "]\n");
    write_file(d + "/cut-group", std::string(kSniffBytes - 6, '\n') + "[Desktop Entry]\nExec=xterm\n");
    write_file(d + "/long-group", "[Desktop Entry]" + std::string(kSniffBytes + 10, ' ') + "\nExec=xterm\n");
    write_file(d + "/x.sh", "echo\n");
    write_file(d + "/start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp codebase=\"https://apps.example/\"></jnlp>\n");
    // "<jnlp" past the span the desktop's magic looks at: only the suffix tells it.
    write_file(d + "/late.jnlp", "<?xml version=\"1.0\"?>\n<!--" + std::string(300, ' ') +
                                     "-->\n<jnlp codebase=\"https://apps.example/\"></jnlp>\n");
    write_file(d + "/start", "<?xml version=\"1.0\"?>\n<jnlp codebase=\"https://apps.example/\"></jnlp>\n");
    write_file(d + "/setup", std::string("MZ\x90\0\x03\0\0\0", 8));
    write_file(d + "/setup.dat", std::string("MZ\x90\0\x03\0\0\0", 8));
    // Told by their type alone, as nothing at their start is a program's: a JAR's first
    // entry as the jar tool writes it, and a DOS batch file.
    write_file(d + "/app.dat", std::string("PK\x03\x04\x0a\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                           "\x09\0\x04\0META-INF/\xfe\xca\0\0",
                                           43));
    write_file(d + "/start.dat", "@echo off\r\nstart calc.exe\r\n");
    write_file(d + "/back\\slash.pdf", "%PDF-1.4\n");
    ASSERT_EQ(::symlink((d + "/tool").c_str(), (d + "/innocent.txt").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/run.desktop").c_str(), (d + "/link.pdf").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/report.pdf").c_str(), (d + "/report-link.pdf").c_str()), 0);
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0700), 0);
    const std::string f = "file://" + d;
    const struct {
        std::string url;
        std::string page;
        bool allowed;
        std::string path; // the decoded path handed on
    } cases[] = {
        {"https://example.org/a?b=c+d", "", true, ""},
        {f + "/report.pdf", "", true, d + "/report.pdf"},
        {"file://localhost" + d + "/report.pdf", "", true, d + "/report.pdf"},
        {f + "/notes.TXT", "", true, d + "/notes.TXT"},
        {f + "/script.txt", "", false, ""}, // a suffix that shows is believed only for its content
        {f + "/a%20b+c.csv", "", true, d + "/a b+c.csv"}, // "+" is no space
        {f + "/page.html", "", true, d + "/page.html"},
        {f + "/readme", "", true, d + "/readme"},
        {f + "/report-link.pdf", "", true, d + "/report.pdf"}, // the file reached is handed on
        {"report.pdf", f + "/form.xfdl", true, d + "/report.pdf"}, // resolved against a local page
        {f + "/run.desktop", "", false, ""},
        {f + "/run%2Edesktop", "", false, ""}, // also when escaped
        {f + "/x.Sh", "", false, ""},
        {f + "/tool", "", false, ""},
        {"file:///usr/bin/env", "", false, ""},
        {f + "/plain-exec", "", false, ""},
        {f + "/entry", "", false, ""},
        {f + "/entry.odd", "", false, ""},
        {f + "/script.data", "", false, ""},
        {f + "/elf.dat", "", false, ""},
        {f + "/comments", "", false, ""},
        {f + "/long-line", "", true, d + "/long-line"},
        {f + "/long-list", "", true, d + "/long-list"},
        {f + "/cut-group", "", false, ""},
        {f + "/long-group", "", false, ""},
        {f + "/innocent.txt", "", false, ""}, // a link to a program
        {f + "/link.pdf", "", false, ""},     // a link to a desktop entry
        {f + "/pipe", "", false, ""},
        {f + "/start.jnlp", "", false, ""}, // Java Web Start runs what it names
        {f + "/late.jnlp", "", false, ""},
        {f + "/start", "", false, ""},
        {f + "/setup", "", false, ""},      // a Windows program, which wine runs
        {f + "/setup.dat", "", false, ""},
        {f + "/app.dat", "", false, ""},   // a Java program
        {f + "/start.dat", "", false, ""}, // a DOS batch file
        {f + "/back%5Cslash.pdf", "", false, ""}, // the opener reads a backslash as an escape
        {f + "/back\\slash.pdf", "", false, ""},
        {f + "/folder/..%2Freport.pdf", "", false, ""}, // a ".." that only decoding makes
        {f + "/folder/../report.pdf", "", true, d + "/report.pdf"}, // removed by text, as browsers do
        {f + "/folder", "", false, ""},
        {f + "/missing.pdf", "", false, ""},
        {"file:///etc/passwd%00.pdf", "", false, ""},
        {f + "/%zz", "", false, ""},
        {"file://otherhost" + d + "/report.pdf", "", false, ""},
        {"javascript:alert(1)", "", false, ""},
        {"x-app:run", "", false, ""},
        {"ssh://-oProxyCommand=x/h", "", false, ""},
        {"smb://host/share", "", false, ""},
        {"report.pdf", "", false, ""},
    };
    for (const auto &c : cases) {
        const Verdict v = judge_url(c.url, c.page, Receiver::Desktop);
        EXPECT_EQ(v.allowed, c.allowed) << c.url << " " << v.reason;
        EXPECT_EQ(v.path, c.path) << c.url;
    }
}

TEST(UrlRule, SuffixesOfWhatRunsAndWhatShows) {
    EXPECT_EQ(display_kind("desktop"), DisplayKind::Refused);
    EXPECT_EQ(display_kind("AppImage"), DisplayKind::Refused);
    EXPECT_EQ(display_kind("with-dash"), DisplayKind::Refused);
    EXPECT_EQ(display_kind("PDF"), DisplayKind::Open);
    EXPECT_EQ(display_kind("docx"), DisplayKind::Ask);
    EXPECT_EQ(without_query("http://h/p?secret=1#f"), "http://h/p");
}

// The shared MIME database is read from the user's data folder and every folder of the
// data search path, once per process; the bounds on what its magic, globs and subclasses
// keep are totals over all of them, read from the installed database's folder on. Eight
// data folders, each with a megabyte of costly magic rules of a script type and a type
// that claims thousands of parents, the last one with a rule past the bound, and the
// user's folder with a glob of its own: judged in a process of its own (the environment
// is read at the first judgement), a Perl script that only the installed magic tells is
// still refused, the rule past the bound tells nothing, and the user's glob refuses a
// name.
TEST(UrlRule, DataFoldersShareTheDatabasesBounds) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string d = dir.path();
    auto magic_line = [](const std::string &value, size_t range) {
        std::string out = ">0=";
        out += static_cast<char>(value.size() >> 8);
        out += static_cast<char>(value.size() & 0xff);
        return out + value + "+" + std::to_string(range) + "\n";
    };
    std::string costly(std::string("MIME-Magic\0\n", 12));
    while (costly.size() < (size_t{1} << 20))
        costly += "[50:application/x-shellscript]\n" + magic_line(std::string(63, 'A') + "Z", kSniffBytes);
    std::string parents;
    for (int i = 0; i < 20000; ++i) parents += "text/plain x-made/parent" + std::to_string(i) + "\n";
    std::string dirs;
    for (int i = 0; i < 8; ++i) {
        const std::string folder = d + "/data" + std::to_string(i);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((folder + "/mime").c_str(), 0700), 0);
        // The folders are read from the last named on: data0, read last, holds one small
        // rule of its own, which only a bound counted over all the folders keeps out.
        write_file(folder + "/mime/magic",
                   i ? costly
                     : std::string("MIME-Magic\0\n", 12) + "[50:application/x-shellscript]\n" +
                           magic_line("LATE-RULE", 1));
        write_file(folder + "/mime/subclasses", parents);
        dirs += (i ? ":" : "") + folder;
    }
    ASSERT_EQ(::mkdir((d + "/home").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/home/mime").c_str(), 0700), 0);
    write_file(d + "/home/mime/globs2", "50:application/x-shellscript:*.mine\n");
    write_file(d + "/perl.foo", "use strict;\nprint 1;\n");
    write_file(d + "/late.foo", "LATE-RULE and text.\n");
    write_file(d + "/notes.mine", "Only text.\n");
    write_file(d + "/notes.foo", "Only text.\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("XDG_DATA_HOME", (d + "/home").c_str(), 1);
            ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
            int found = 0;
            if (!local_file_allowed(d + "/perl.foo", nullptr)) found |= 1;
            if (local_file_allowed(d + "/late.foo", nullptr)) found |= 2;
            if (!local_file_allowed(d + "/notes.mine", nullptr)) found |= 4;
            if (local_file_allowed(d + "/notes.foo", nullptr)) found |= 8;
            // The process of the judgement made its own folder; it ends without its destructor.
            std::system(("rm -rf '" + d + "'").c_str());
            std::_Exit(found);
        },
        ::testing::ExitedWithCode(1 | 2 | 4 | 8), "");
}

} // namespace
// A data folder named twice in the search path, as it is or with closing slashes, is read
// once. Its 8,500 subclasses take over half the bound that every folder shares, so that read
// twice they would leave nothing for the user's folder, which is read last: its own type,
// a script by its parent, and the glob that names it would tell nothing, and a file of
// that glob would be opened. Each search path is judged in a process of its own (the
// environment is read at the first judgement).
TEST(UrlRule, AFolderNamedTwiceInTheSearchPathIsReadOnce) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string d = dir.path(), data = d + "/data", home = d + "/home";
    for (const std::string &f : {data, data + "/mime", home, home + "/mime"}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    std::string pairs;
    for (int i = 0; i < 8500; ++i) pairs += "x-made/child" + std::to_string(i) + " x-made/parent\n";
    write_file(data + "/mime/subclasses", pairs);
    write_file(home + "/mime/subclasses", "application/x-made-mine application/x-shellscript\n");
    write_file(home + "/mime/globs2", "50:application/x-made-mine:*.mine\n");
    write_file(d + "/notes.mine", "Only text.\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::string &path : {data + ":" + data, data + "/:" + data, data + ":" + data + "//"}) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                ::setenv("XDG_DATA_HOME", home.c_str(), 1);
                ::setenv("XDG_DATA_DIRS", path.c_str(), 1);
                const bool opened = local_file_allowed(d + "/notes.mine", nullptr);
                // The process of the judgement made its own folder; it ends without its destructor.
                std::system(("rm -rf '" + d + "'").c_str());
                std::_Exit(opened ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace tb::urlrule
