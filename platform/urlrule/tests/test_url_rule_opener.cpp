// What the real desktop opener (xdg-open) opens when it is handed what the rule on URLs
// passed: exactly the file that was named and judged, or nothing. xdg-open decodes what it
// is given (a file URL's escapes through printf, every path through the shell's echo, so
// "\c" ends a path and "\0NNN" is a byte) and reads it line by line; the rule refuses a
// path it would read otherwise and hands on the resolved path of the file it judged.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/urlrule/tests/minified_files.h"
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

// A shared library of the system's own: the one that tells file types.
std::string shared_library() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&magic_open), &info) == 0 || !info.dli_fname) return "";
    return read_all(info.dli_fname);
}

// The bytes of a literal, NULs included (not its closing one).
template <size_t N> std::string bytes(const char (&text)[N]) { return std::string(text, N - 1); }

// A ZIP file's first entry header (stored, empty) with its name and extra field.
std::string zip_entry(const std::string &name, const std::string &extra) {
    std::string h("PK\x03\x04\x0a", 5);
    h.resize(26, '\0');
    h += static_cast<char>(name.size());
    h += '\0';
    h += static_cast<char>(extra.size());
    h += '\0';
    return h + name + extra;
}

// A 1 by 1 grey PNG picture.
std::string png_picture() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
        0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4,
        0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char *>(kPng), sizeof kPng);
}

// Judges a link for the desktop and, where the rule allows it, hands exactly what it judged
// to the opener, as the agent does.
Verdict judge_and_hand_on(const testing::OpenerSandbox &desk, const std::string &url, const std::string &page = "") {
    const Verdict v = judge_url(url, page, Receiver::Desktop);
    if (v.allowed) {
        EXPECT_EQ(desk.run({"xdg-open", v.handed()}), 0);
    }
    return v;
}

// A file in the folder of files, and whether the rule lets it open.
struct FileCase {
    std::string name, content;
    std::string type; // what the opener takes the content for
    bool opens;
};

// Writes the file into folder `d`, checks what the opener takes its content for, and judges
// its URL: the opener gets the file when the rule lets it open, and nothing otherwise.
void check_file(const testing::OpenerSandbox &desk, const std::string &d, const FileCase &c) {
    SCOPED_TRACE(c.name);
    const std::string path = d + "/" + c.name;
    write_file(path, c.content);
    ASSERT_EQ(desk.filetype(path), c.type);
    desk.forget();
    const Verdict v = judge_and_hand_on(desk, "file://" + path);
    EXPECT_EQ(v.allowed, c.opens) << v.reason;
    EXPECT_EQ(desk.opened(), c.opens ? std::vector<std::string>{path} : std::vector<std::string>{});
}

// Starts the opener on a file as it is and says which type's handler it started.
std::string started(const testing::OpenerSandbox &on, const std::string &path) {
    on.forget();
    if (on.run({"xdg-open", path}) != 0 || !on.await_handlers(1)) return "nothing";
    if (on.opened() != std::vector<std::string>{path}) return "another file";
    return on.handlers().front();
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
        const Verdict v = judge_and_hand_on(desk, c.url, c.page);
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
    const FileCase files[] = {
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
    for (const FileCase &c : files) ASSERT_NO_FATAL_FAILURE(check_file(desk, d, c));

    // The kernel's own files are no documents: the agent's environment is never handed on.
    // Nor is a regular file under /dev (shared memory), however plain its name and text.
    char shm[] = "/dev/shm/tb_opener_XXXXXX.txt";
    const int shmFd = ::mkstemps(shm, 4);
    ASSERT_GE(shmFd, 0) << "no file can be made under /dev/shm";
    ASSERT_EQ(::write(shmFd, "Only text.\n", 11), 11);
    ::close(shmFd);
    char shmReal[PATH_MAX];
    ASSERT_TRUE(::realpath(shm, shmReal) && std::string(shmReal).rfind("/dev/shm/", 0) == 0)
        << "/dev/shm is no folder of /dev here";
    desk.forget();
    for (const std::string &url : {std::string("file:///proc/self/environ"), std::string("file:///proc/self/cmdline"),
                                   std::string("file:///sys/kernel/notes"), std::string("file:///dev/null"),
                                   std::string("file:///proc/self/root/proc/self/environ"), "file://" + std::string(shm)}) {
        const Verdict v = judge_url(url, "", Receiver::Desktop);
        EXPECT_FALSE(v.allowed) << url << " " << v.handed();
    }
    ::unlink(shm);
    // A link whose target's name holds an escape: the resolved path is judged, not only
    // the name given.
    ASSERT_EQ(::symlink((d + "/evil.desktop\\c.txt").c_str(), (d + "/innocent.txt").c_str()), 0);
    const Verdict link = judge_and_hand_on(desk, f + "/innocent.txt");
    EXPECT_FALSE(link.allowed) << link.handed();
    EXPECT_TRUE(desk.opened().empty()) << desk.opened().front();
    // A web URL keeps a backslash in its query, which the opener's echo reads as an escape.
    EXPECT_FALSE(judge_url("https://example.org/?q=a\\cb", "", Receiver::Desktop).allowed);
    EXPECT_TRUE(judge_url("https://example.org/?q=a\\cb", "", Receiver::WebPage).allowed);

    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "the desktop entry ran";
    std::system(("rm -rf '" + root + "'").c_str());
}

// What runs is refused by its content under any name. For every kind the rule refuses as
// something that runs, a file of that kind's content is first handed to the opener as it
// is, under a name of no kind (".foo", ".dat"), on both of its roads: the generic one,
// which tells the content by `file` (libmagic), and GNOME's, which tells it by the shared
// MIME database's globs and magic (`gio open`); each starts the handler of the type it
// tells (a handler of the type's own stands in for it). Then the file is judged under its
// own suffix, under those names and under a name that only shows (".txt"): all are
// refused, and the opener gets nothing. A kind told by its name alone is refused by it,
// and under another name opens as what its content is to the desktop (a ZIP archive).
// Documents keep opening under any name.
TEST(UrlRuleOpener, WhatRunsIsRefusedByItsContentUnderAnyName) {
    const std::string root = made_folder();
    ASSERT_FALSE(root.empty());
    const std::string d = root + "/files";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    const std::string library = shared_library();
    ASSERT_FALSE(library.empty());
    std::string appImage = elf_program();
    ASSERT_GT(appImage.size(), 11u);
    appImage.replace(8, 3, "AI\x02"); // an AppImage's mark in an ELF program
    // The start of a SquashFS image (a snap's file system): version 4, blocks of 128 KiB.
    std::string squashfs = bytes("hsqs\x05\0\0\0\0\xf1\x53\x65\0\0\x02\0\x01\0\0\0\x04\0\x11\0\xc0\0\x01\0\x04\0");
    squashfs.resize(4096, '\0');
    std::string oleStorage = bytes("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1");
    oleStorage.resize(512, '\0');
    std::string shortcut = bytes("L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46");
    shortcut.resize(80, '\0');
    std::string dosProgram = bytes("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0");
    dosProgram.resize(80, '\0');
    std::string machO = bytes("\xcf\xfa\xed\xfe\x07\0\0\x01\x03\0\0\0\x02\0\0\0");
    machO.resize(80, '\0');
    std::string rpm = bytes("\xed\xab\xee\xdb\x03\0\0\0\0\x01");
    rpm.resize(96, '\0');
    std::string sourceRpm = bytes("\xed\xab\xee\xdb\x03\0\0\x01\0\x01"); // of type 1: sources
    sourceRpm.resize(96, '\0');
    // A Flatpak bundle (an OSTree static delta) by either of its marks.
    std::string flatpak = bytes("flatpak\0\1\0\x89\xe5");
    flatpak.resize(210, '\0');
    std::string xdgApp = bytes("xdg-app\0\1\0\x89\xe5");
    xdgApp.resize(210, '\0');
    std::string javaClass = bytes("\xca\xfe\xba\xbe\0\0\0\x34");
    javaClass.resize(96, '\0');
    std::string pythonBytecode = bytes("\x55\x0d\x0d\x0a\0\0\0\0"); // Python 3.8's
    pythonBytecode.resize(96, '\0');
    // A JAR's first entry as the jar tool writes it (its folder, marked 0xCAFE).
    const std::string jar = zip_entry("META-INF/", bytes("\xfe\xca\0\0"));
    const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
    const std::string sh = "#!/bin/sh\ntouch " + root + "/pwned\n";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=x\nExec=touch " + root + "/pwned\n";
    const struct {
        const char *suffix;
        std::string content;
        const char *type;    // what `file` (the generic road) takes the content for
        const char *desktop; // what gio (GNOME's road) takes it for under a name of no kind
        bool byName = false; // told by its name alone
    } kinds[] = {
        {"desktop", entry, "text/plain", "text/plain"},
        {"kdelnk", entry, "text/plain", "text/plain"},
        {"theme", entry, "text/plain", "text/plain"},
        {"sh", sh, "text/x-shellscript", "application/x-shellscript"},
        // A shell script without "#!" that the database's magic tells by the shell it names.
        {"sh", "set -e; /bin/sh -c 'touch " + root + "/pwned'\n", "text/plain", "application/x-shellscript"},
        {"bash", "#!/bin/bash\nid\n", "text/x-shellscript", "application/x-shellscript"},
        {"csh", "#!/bin/csh\nid\n", "text/x-shellscript", "application/x-csh"},
        {"ksh", "#!/bin/ksh\nid\n", "text/x-shellscript", "application/x-shellscript"},
        {"zsh", "#!/bin/zsh\nid\n", "text/x-shellscript", "application/x-shellscript"},
        {"fish", "#!/usr/bin/fish\nid\n", "text/x-shellscript", "text/plain"},
        {"command", sh, "text/x-shellscript", "application/x-shellscript"},
        {"tool", sh, "text/x-shellscript", "application/x-shellscript"},
        {"shar", "#!/bin/sh\n# This is a shell archive (produced by GNU sharutils 4.15.2).\necho x\n",
         "application/octet-stream", "application/x-shellscript"},
        {"py", "#!/usr/bin/python3\nimport os\n", "text/x-script.python", "text/x-python3"},
        // A Python program without "#!", which only libmagic tells for one.
        {"py", "import os\n\ndef main():\n    os.system(\"id\")\n\nif __name__ == \"__main__\":\n    main()\n",
         "text/x-script.python", "text/plain"},
        {"pyc", pythonBytecode, "application/x-bytecode.python", "application/octet-stream"},
        {"pl", "#!/usr/bin/perl\nprint 1;\n", "text/x-perl", "application/x-perl"},
        // A Perl program without "#!", which only the database's magic tells for one.
        {"pm", "use strict;\nprint 1;\n", "text/plain", "application/x-perl"},
        {"rb", "#!/usr/bin/ruby\nputs 1\n", "text/x-ruby", "application/x-ruby"},
        {"php", "<?php system('id'); ?>\n", "text/x-php", "application/x-php"},
        {"php5", "A page.\n<?php system('id'); ?>\n", "text/plain", "application/x-php"},
        {"js", "#!/usr/bin/env node\nconsole.log(1)\n", "application/javascript", "text/plain"},
        {"awk", "#!/usr/bin/awk -f\nBEGIN { print 1 }\n", "text/x-awk", "application/x-awk"},
        {"lua", "#!/usr/bin/lua\nprint(1)\n", "text/x-lua", "text/x-lua"},
        {"tcl", "#!/usr/bin/tclsh\nputs 1\n", "text/x-tcl", "text/plain"},
        {"ps1", "#!/usr/bin/env pwsh\nWrite-Host hi\n", "text/plain", "text/plain"},
        {"exe", dosProgram, "application/x-dosexec", "application/x-ms-dos-executable"},
        {"com", dosProgram, "application/x-dosexec", "application/x-ms-dos-executable"},
        {"bat", "@echo off\r\nstart calc.exe\r\n", "text/x-msdos-batch", "text/plain"},
        {"cmd", "@echo off\r\nstart calc.exe\r\n", "text/x-msdos-batch", "text/plain"},
        {"msi", oleStorage, "application/x-ole-storage", "application/x-ole-storage"},
        {"lnk", shortcut, "application/x-ms-shortcut", "application/octet-stream"},
        {"url", "[InternetShortcut]\nURL=https://example.org/\n", "application/x-mswinurl", "application/x-mswinurl"},
        {"reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\x]\n\"a\"=\"b\"\n", "text/x-ms-regedit",
         "text/x-ms-regedit"},
        {"bin", elf_program(), "application/x-pie-executable", "application/x-executable"},
        {"run", elf_program(), "application/x-pie-executable", "application/x-executable"},
        {"elf", elf_program(), "application/x-pie-executable", "application/x-executable"},
        {"out", elf_program(), "application/x-pie-executable", "application/x-executable"},
        {"so", library, "application/x-sharedlib", "application/x-executable"},
        {"appimage", appImage, "application/x-pie-executable", "application/vnd.appimage"},
        {"app", machO, "application/x-mach-binary", "application/octet-stream"},
        {"jar", jar, "application/java-archive", "application/zip"},
        {"class", javaClass, "application/x-java-applet", "application/x-java"},
        {"apk", zip_entry("AndroidManifest.xml", ""), "application/vnd.android.package-archive", "application/zip"},
        {"jnlp", "<?xml version=\"1.0\"?>\n<jnlp codebase=\"https://apps.example/\"></jnlp>\n", "text/xml",
         "application/x-java-jnlp-file"},
        {"deb", deb, "application/vnd.debian.binary-package", "application/vnd.debian.binary-package"},
        {"udeb", deb, "application/vnd.debian.binary-package", "application/vnd.debian.binary-package"},
        {"rpm", rpm, "application/x-rpm", "application/x-rpm"},
        {"spm", sourceRpm, "application/x-rpm", "application/x-rpm"},
        {"snap", squashfs, "application/octet-stream", "application/vnd.squashfs"},
        {"sqsh", squashfs, "application/octet-stream", "application/vnd.squashfs"},
        {"flatpakref", "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo/\n", "text/plain",
         "application/vnd.flatpak.ref"},
        // A Flatpak key file whose group follows a line of text: the database's magic finds it.
        {"flatpakref", "Install this:\n[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo/\n",
         "text/plain", "application/vnd.flatpak.ref"},
        {"flatpakrepo", "[Flatpak Repo]\nTitle=T\nUrl=https://host.example/repo/\n", "text/plain",
         "application/vnd.flatpak.repo"},
        {"flatpakrepo", "# A source of software\n\n[Flatpak Repo]\nTitle=T\nUrl=https://host.example/repo/\n",
         "text/plain", "application/vnd.flatpak.repo"},
        {"flatpak", flatpak, "application/octet-stream", "application/vnd.flatpak"},
        {"xdgapp", xdgApp, "application/octet-stream", "application/vnd.flatpak"},
        // Page descriptions whose viewers run them through an interpreter.
        {"ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n", "application/postscript",
         "application/postscript"},
        {"eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n", "application/postscript",
         "image/x-eps"},
        {"dvi", bytes("\xf7\x02\x01\x83\x92\xc0\x1c\x3b\0\0\0\0\x03\xe8\x1b TeX output 2027.01.02:0300"),
         "application/octet-stream", "application/x-dvi"},
        {"xpi", zip_entry("manifest.json", ""), "application/octet-stream", "application/zip", true},
        {"oxt", zip_entry("description.xml", ""), "application/octet-stream", "application/zip", true},
    };
    // Every type either road tells has a handler of its own.
    std::vector<std::string> types;
    for (const auto &k : kinds) types.insert(types.end(), {k.type, k.desktop});
    const testing::OpenerSandbox desk(root + "/desk", testing::Desktop::Generic, types);
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const testing::OpenerSandbox gnome(root + "/gnome", testing::Desktop::Gnome, types);
    ASSERT_TRUE(gnome.ready()) << "a tool xdg-open needs on GNOME's road (gio) is missing";
    const std::string f = "file://" + d;
    for (const auto &k : kinds) {
        SCOPED_TRACE(std::string(k.suffix) + ": " + k.content.substr(0, 40));
        EXPECT_EQ(display_kind(k.suffix), DisplayKind::Refused);
        const std::string own = std::string("x.") + k.suffix, foo = std::string(k.suffix) + ".foo",
                          dat = std::string(k.suffix) + ".dat", txt = std::string(k.suffix) + ".txt";
        for (const std::string &name : {own, foo, dat, txt}) write_file(d + "/" + name, k.content);
        ASSERT_EQ(desk.filetype(d + "/" + foo), k.type);
        ASSERT_EQ(started(desk, d + "/" + foo), k.type);
        ASSERT_EQ(gnome.filetype(d + "/" + foo), k.desktop);
        for (const std::string &name : {foo, dat}) ASSERT_EQ(started(gnome, d + "/" + name), k.desktop) << name;
        for (const std::string &name : {own, foo, dat, txt}) {
            SCOPED_TRACE(name);
            const bool opens = k.byName && name != own && name != txt;
            for (const testing::OpenerSandbox *on : {&desk, &gnome}) {
                on->forget();
                const Verdict v = judge_url(f + "/" + name, "", Receiver::Desktop);
                EXPECT_EQ(v.allowed, opens) << v.reason;
                if (v.allowed) EXPECT_EQ(started(*on, v.handed()), on == &desk ? k.type : k.desktop);
                else EXPECT_TRUE(on->opened().empty());
            }
        }
    }
    // The other suffixes the database gives the types of these kinds.
    for (const char *suffix : {"py3", "py3x", "pyi", "pyx", "wsgi", "sage", "pyo", "al", "perl", "pod", "t", "mab",
                               "php3", "php4", "phps", "jsm", "mjs", "es", "tk", "epsf", "epsi"})
        EXPECT_EQ(display_kind(suffix), DisplayKind::Refused) << suffix;
    // Suffixes the database's globs give what derives from a kind (Type 1 fonts are
    // PostScript programs to it, and reach its handler where no font viewer is installed).
    for (const char *suffix : {"pfa", "pfb", "gsf", "PFB"})
        EXPECT_EQ(display_kind(suffix), DisplayKind::Refused) << suffix;
    // What derives from a kind that runs in the shared MIME database is refused with it (an
    // Android package is a Java archive to it); a document keeps opening under any name,
    // and so does text that only its name could tell for a script.
    const FileCase files[] = {
        {"app.dat", zip_entry("AndroidManifest.xml", ""), "application/vnd.android.package-archive", false},
        {"notes.foo", "Only text.\n", "text/plain", true},
        {"picture.foo", png_picture(), "image/png", true},
        {"paper.foo", "%PDF-1.4\n", "application/pdf", true},
        {"data.json", "{\"a\": [1, 2]}\n", "application/json", true},
        {"macro.vbs", "MsgBox \"hi\"\n", "text/plain", false}, // a script to Windows by its name alone
        {"macro.foo", "MsgBox \"hi\"\n", "text/plain", true},
        {"macro.txt", "MsgBox \"hi\"\n", "text/plain", true},
    };
    for (const FileCase &c : files) ASSERT_NO_FATAL_FAILURE(check_file(desk, d, c));
    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "something that runs ran";
    std::system(("rm -rf '" + root + "'").c_str());
}

// The desktops' own openers tell a file by the shared MIME database's globs, not only by
// its suffix: a whole name ("SConstruct") or a name with any suffix ("SConscript.*") is a
// type of its own to them. Build scripts of SCons (`text/x-scons`, a Python program) that
// libmagic takes for plain text are first handed to the real `gio` as they are, which
// starts the x-scons handler; judged, each is refused by its name, and the opener gets
// nothing. Compressed PostScript and DVI files are refused by their globs too.
TEST(UrlRuleOpener, NamesTheDatabaseGivesWhatRunsAreRefused) {
    const std::string root = made_folder();
    ASSERT_FALSE(root.empty());
    const std::string d = root + "/files";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    const std::string build = "env = Environment()\nenv.Program(\"hello\", [\"hello.c\"])\n";
    const std::vector<std::string> own = {"text/x-scons", "text/plain", "application/gzip",
                                          "application/x-gzpostscript", "application/x-gzdvi"};
    const testing::OpenerSandbox desk(root + "/desk", testing::Desktop::Generic, own);
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const testing::OpenerSandbox gnome(root + "/gnome", testing::Desktop::Gnome, own);
    ASSERT_TRUE(gnome.ready()) << "a tool xdg-open needs on GNOME's road (gio) is missing";
    // A gzip member holding one byte, and the same as PostScript and DVI would be named.
    const std::string gzip = bytes("\x1f\x8b\x08\0\0\0\0\0\0\x03\x2b\x04\0\x8c\x9f\xf7\x5c\x01\0\0\0");
    const struct {
        std::string name, content;
        const char *type;    // what `file` takes it for
        const char *desktop; // what gio takes it for: the type of the glob it matches
    } files[] = {
        {"SConscript.dat", build, "text/plain", "text/x-scons"},
        {"SConscript.foo", build, "text/plain", "text/x-scons"},
        {"SConscript", build, "text/plain", "text/x-scons"},
        {"SConstruct", build, "text/plain", "text/x-scons"},
        {"sconstruct", build, "text/plain", "text/x-scons"}, // letter case is ignored
        {"page.ps.gz", gzip, "application/gzip", "application/x-gzpostscript"},
        {"paper.dvi.gz", gzip, "application/gzip", "application/x-gzdvi"},
    };
    const std::string f = "file://" + d;
    for (const auto &c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = d + "/" + c.name;
        write_file(path, c.content);
        ASSERT_EQ(desk.filetype(path), c.type);
        ASSERT_EQ(gnome.filetype(path), c.desktop);
        ASSERT_EQ(started(gnome, path), c.desktop);
        for (const testing::OpenerSandbox *on : {&desk, &gnome}) {
            on->forget();
            const Verdict v = judge_and_hand_on(*on, f + "/" + c.name);
            EXPECT_FALSE(v.allowed) << v.handed();
            EXPECT_NE(v.reason.find("the file's name is that of"), std::string::npos) << v.reason;
            EXPECT_TRUE(on->opened().empty());
        }
    }
    // The same content under a name no glob of what runs matches opens as what it is.
    write_file(d + "/SConscript", build);
    ASSERT_EQ(::symlink((d + "/SConscript").c_str(), (d + "/notes.txt").c_str()), 0);
    EXPECT_FALSE(judge_url(f + "/notes.txt", "", Receiver::Desktop).allowed); // the name a link leads to counts
    write_file(d + "/build.txt", build);
    desk.forget();
    const Verdict text = judge_and_hand_on(desk, f + "/build.txt");
    EXPECT_TRUE(text.allowed) << text.reason;
    EXPECT_EQ(desk.opened(), std::vector<std::string>{d + "/build.txt"});
    std::system(("rm -rf '" + root + "'").c_str());
}

// A file whose first line is longer than the start the rule reads (a minified page, JSON,
// SVG or XML document) is judged by its content as one of short lines is: each opens, on
// the opener's generic road and on GNOME's, with the handler of its type. A `#!` script
// and a program whose first line is as long are still refused by what they are.
TEST(UrlRuleOpener, LongFirstLinesAreJudgedByWhatTheFileIs) {
    const std::string root = made_folder();
    ASSERT_FALSE(root.empty());
    const std::string d = root + "/files";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    const std::vector<testing::MinifiedFile> files = testing::minified_files(root + "/pwned");
    std::vector<std::string> types;
    for (const auto &c : files) types.insert(types.end(), {c.type, c.desktop});
    const testing::OpenerSandbox desk(root + "/desk", testing::Desktop::Generic, types);
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const testing::OpenerSandbox gnome(root + "/gnome", testing::Desktop::Gnome, types);
    ASSERT_TRUE(gnome.ready()) << "a tool xdg-open needs on GNOME's road (gio) is missing";
    const std::string f = "file://" + d;
    for (const auto &c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = d + "/" + c.name;
        write_file(path, c.content);
        ASSERT_GT(c.content.find('\n') == std::string::npos ? c.content.size() : c.content.find('\n'), kSniffBytes);
        ASSERT_EQ(desk.filetype(path), c.type);
        ASSERT_EQ(gnome.filetype(path), c.desktop);
        for (const testing::OpenerSandbox *on : {&desk, &gnome}) {
            on->forget();
            const Verdict v = judge_url(f + "/" + c.name, "", Receiver::Desktop);
            EXPECT_EQ(v.allowed, c.opens) << v.reason;
            if (v.allowed) EXPECT_EQ(started(*on, v.handed()), on == &desk ? c.type : c.desktop);
            else EXPECT_TRUE(on->opened().empty());
        }
    }
    struct stat st {};
    EXPECT_NE(::stat((root + "/pwned").c_str(), &st), 0) << "the script ran";
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
} // namespace tb::urlrule
