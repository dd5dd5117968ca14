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
    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "the desktop entry ran";
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
} // namespace tb::urlrule
