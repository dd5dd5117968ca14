// What the real desktop opener (xdg-open) opens when it is handed what the rule on URLs
// passed: exactly the file that was named and judged, or nothing. xdg-open decodes what it
// is given (a file URL's escapes through printf, every path through the shell's echo, so
// "\c" ends a path and "\0NNN" is a byte) and reads it line by line; the rule refuses a
// path it would read otherwise and hands on the resolved path of the file it judged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/urlrule/tests/opener_sandbox.h"
#include "platform/urlrule/url_rule.h"

namespace tb::urlrule {
namespace {

std::string made_folder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tb_opener_XXXXXX";
    const char *made = ::mkdtemp(pattern.data());
    if (!made) return "";
    char real[PATH_MAX];
    return ::realpath(made, real) ? std::string(real) : std::string();
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program of the system's own.
std::string elf_program() { return read_all("/usr/bin/true"); }

// A 1 by 1 grey PNG picture.
std::string png_picture() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
        0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4,
        0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char *>(kPng), sizeof kPng);
}

TEST(UrlRuleOpener, TheRealXdgOpenOpensExactlyTheJudgedFileOrNothing) {
    const std::string root = made_folder();
    ASSERT_FALSE(root.empty());
    const testing::OpenerSandbox desk(root + "/desk");
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const std::string d = root + "/files";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    write_file(d + "/evil.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=touch " + root + "/pwned\n");
    write_file(d + "/evil.desktop\\c.txt", "a text beside the entry\n");
    write_file(d + "/evil\\x2edesktop", "a text without a suffix\n");
    write_file(d + "/evil\\056desktop", "a text without a suffix\n");
    write_file(d + "/evil\\0056desktop", "a text without a suffix\n");
    write_file(d + "/report.pdf", "%PDF-1.4\n");
    write_file(d + "/-x.txt", "a name that starts with a dash\n");
    write_file(d + "/x.txt", "the top\n");
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/sub/deeper").c_str(), 0700), 0);
    write_file(d + "/sub/x.txt", "below the link\n");
    ASSERT_EQ(::symlink((d + "/sub/deeper").c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(::mkdir((d + "/n\nhttp:").c_str(), 0700), 0);
    write_file(d + "/n\nhttp:/x.txt", "under a line break\n");
    ASSERT_EQ(::mkdir((d + "/n\nfile:").c_str(), 0700), 0);
    write_file(d + "/n\nfile:/x.txt", "under a line break\n");

    // First, the opener as it is: handed a path with a backslash escape, it opens the
    // desktop entry beside the named file. The rule must never hand it such a path.
    desk.forget();
    ASSERT_EQ(desk.run({"xdg-open", d + "/evil.desktop\\c.txt"}), 0);
    ASSERT_EQ(desk.opened(), std::vector<std::string>{d + "/evil.desktop"}) << "xdg-open no longer decodes \\c";

    const std::string f = "file://" + d;
    const struct {
        std::string url, page;
        std::string opens; // the file the opener must open, "" for nothing
    } cases[] = {
        {f + "/report.pdf", "", d + "/report.pdf"},
        {f + "/evil.desktop", "", ""},
        {f + "/evil.desktop%5Cc.txt", "", ""},  // an escaped backslash: echo's "\c"
        {f + "/evil.desktop\\c.txt", "", ""},   // a backslash is a slash in a file URL
        {f + "/evil%5Cx2edesktop", "", ""},     // printf's "\x2e"
        {f + "/evil%5C056desktop", "", ""},     // echo's octal "\056"
        {f + "/evil%5C0056desktop", "", ""},    // echo's octal "\0056"
        {f + "/link/%2e%2e/x.txt", "", d + "/x.txt"}, // a dot segment goes by text, as browsers take it
        {f + "/link/../x.txt", "", d + "/x.txt"},
        {f + "/link%2F..%2Fx.txt", "", ""},     // a ".." that only decoding makes
        {f + "/n%0Ahttp:/x.txt", "", ""},       // a line break: xdg-open reads a second line
        {f + "/n%0Afile:/x.txt", "", ""},
        {"-x.txt", f + "/form.xfdl", d + "/-x.txt"},
        {f + "/-x.txt", "", d + "/-x.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        desk.forget();
        const Verdict v = judge_url(c.url, c.page, Receiver::Desktop);
        if (v.allowed) {
            EXPECT_EQ(desk.run({"xdg-open", v.handed()}), 0);
        }
        if (c.opens.empty()) {
            EXPECT_FALSE(v.allowed) << v.handed();
            EXPECT_TRUE(desk.opened().empty()) << desk.opened().front();
        } else {
            EXPECT_TRUE(v.allowed) << v.reason;
            EXPECT_EQ(desk.opened(), std::vector<std::string>{c.opens});
        }
    }

    // A name that only shows is believed only when the opener, which picks the program by
    // the content, takes the content for what the name says.
    const struct {
        std::string name, content;
        std::string type; // what the opener takes the content for
        bool opens;
    } files[] = {
        {"program.txt", elf_program(), "application/x-pie-executable", false},
        {"setup.txt", std::string("MZ") + std::string(62, '\0'), "application/x-dosexec", false},
        {"script.png", "#!/bin/sh\ntouch " + root + "/pwned\n", "text/x-shellscript", false},
        {"page.txt", "<html><body>x</body></html>\n", "text/html", false},
        {"page.pdf", "<!DOCTYPE html>\n<p>x</p>\n", "text/html", false},
        {"notes.txt", "Only text.\n", "text/plain", true},
        {"empty.txt", "", "inode/x-empty", true},
        {"picture.png", png_picture(), "image/png", true},
        {"photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), "image/jpeg", true},
        {"paper.pdf", "%PDF-1.4\n", "application/pdf", true},
        {"form.xfdl", "<?xml version=\"1.0\"?>\n<XFDL><page sid=\"p\"/></XFDL>\n", "text/xml", true},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = d + "/" + c.name;
        write_file(path, c.content);
        ASSERT_EQ(desk.filetype(path), c.type);
        desk.forget();
        const Verdict v = judge_url(f + "/" + c.name, "", Receiver::Desktop);
        EXPECT_EQ(v.allowed, c.opens) << v.reason;
        if (v.allowed) {
            EXPECT_EQ(desk.run({"xdg-open", v.handed()}), 0);
        }
        EXPECT_EQ(desk.opened(), c.opens ? std::vector<std::string>{path} : std::vector<std::string>{});
    }

    // The kernel's own files are no documents: the agent's environment is never handed on.
    desk.forget();
    for (const char *url : {"file:///proc/self/environ", "file:///proc/self/cmdline", "file:///sys/kernel/notes",
                            "file:///dev/null", "file:///proc/self/root/proc/self/environ"}) {
        const Verdict v = judge_url(url, "", Receiver::Desktop);
        EXPECT_FALSE(v.allowed) << url << " " << v.handed();
    }
    // A link whose target's name holds an escape: the resolved path is judged, not only
    // the name given.
    ASSERT_EQ(::symlink((d + "/evil.desktop\\c.txt").c_str(), (d + "/innocent.txt").c_str()), 0);
    const Verdict link = judge_url(f + "/innocent.txt", "", Receiver::Desktop);
    EXPECT_FALSE(link.allowed) << link.handed();
    if (link.allowed) {
        EXPECT_EQ(desk.run({"xdg-open", link.handed()}), 0);
    }
    EXPECT_TRUE(desk.opened().empty()) << desk.opened().front();
    // A web URL keeps a backslash in its query, which the opener's echo reads as an escape.
    EXPECT_FALSE(judge_url("https://example.org/?q=a\\cb", "", Receiver::Desktop).allowed);
    EXPECT_TRUE(judge_url("https://example.org/?q=a\\cb", "", Receiver::WebPage).allowed);

    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "the desktop entry ran";
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
} // namespace tb::urlrule
