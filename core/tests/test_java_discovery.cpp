// Finding the installed Java VMs on fake JDK trees: names, duplicates through links,
// JAVA_HOME, the version order checked against dpkg --compare-versions, the name
// patterns checked against Python's fnmatch.fnmatchcase, and the choice of the default.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "java/jvm_discovery.h"

using namespace tb::core::java;

namespace {

namespace fs = std::filesystem;

// Collects what the command writes to standard output and returns true only if the shell started
// and ended with status 0. Error output is not captured, and `out` is left untouched when the pipe
// cannot be opened.
bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

// A shell word.
std::string shell_word(const std::string &s) {
    // Between single quotes the shell takes every character literally, so spaces, `*`, `|` and
    // newlines arrive unchanged.
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
        // quote is added and the word is opened again: a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class JvmTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/tb_jvmtree_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        // The search root is one level below the temporary folder, so that a test can place a JDK
        // outside the root and still have TearDown remove it.
        root_ = base_ + "/jvm";
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // A JDK folder; an empty version writes no release file, lib false writes no library.
    std::string jdk(const std::string &folder, const std::string &version, bool lib = true) {
        // An absolute folder is used as it stands, any other goes below the root. The name must
        // not be empty, since front() needs a character.
        std::string home = folder.front() == '/' ? folder : root_ + "/" + folder;
        // The folder is made even when `lib` is false, so that such a JDK lacks nothing but the
        // library file itself.
        fs::create_directories(home + "/lib/server");
        if (!version.empty())
            std::ofstream(home + "/release") << "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" << version << "\"\nOS_NAME=\"Linux\"\n";
        if (lib) std::ofstream(home + "/lib/server/libjvm.so") << "not a library";
        return home;
    }
    // Keeps the order of the candidates, so comparing the result checks the order as well as the
    // names.
    static std::vector<std::string> names(const std::vector<JvmCandidate> &c) {
        std::vector<std::string> out;
        for (auto &x : c) out.push_back(x.name);
        return out;
    }
    std::string base_, root_;
};

TEST_F(JvmTree, NamesComeFromReleaseFilesOncePerLibraryJavaHomeFirst) {
    jdk("java-17-openjdk-amd64", "17.0.15");
    jdk("java-8-openjdk-amd64", "1.8.0_292");
    jdk("jdk-25", "25");
    jdk("no-release", "");
    jdk("no-library", "21.0.1", false);
    fs::create_directory_symlink(root_ + "/java-17-openjdk-amd64", root_ + "/default-java");
    std::string outside = jdk(base_ + "/home-jdk", "11.0.21");

    struct Case {
        const char *what;
        std::string java_home;
        std::vector<std::string> want;
    } cases[] = {
        // default-java sorts first and reaches the 17 JDK's library: that JDK counts once.
        {"no JAVA_HOME", "",
         {"Sun VM 17.0.15 JDK", "Sun VM 1.8.0_292 JDK", "Sun VM 25 JDK", kUnknownVmName}},
        {"JAVA_HOME outside the root", outside + "/",
         {"Sun VM 11.0.21 JDK", "Sun VM 17.0.15 JDK", "Sun VM 1.8.0_292 JDK", "Sun VM 25 JDK", kUnknownVmName}},
        {"JAVA_HOME inside the root", root_ + "/jdk-25",
         {"Sun VM 25 JDK", "Sun VM 17.0.15 JDK", "Sun VM 1.8.0_292 JDK", kUnknownVmName}},
        {"JAVA_HOME without a JDK", base_ + "/nothing", {"Sun VM 17.0.15 JDK", "Sun VM 1.8.0_292 JDK", "Sun VM 25 JDK", kUnknownVmName}},
    };
    // The tree stays the same for all cases; only JAVA_HOME changes, and with it which JDK moves
    // to the front. A home inside the root must move there without being listed a second time.
    for (const Case &c : cases) {
        std::vector<JvmCandidate> found = discover_jvms(c.java_home.c_str(), root_);
        EXPECT_EQ(names(found), c.want) << c.what;
        // Stops the test here when the list is empty, because back() below needs an element.
        ASSERT_FALSE(found.empty());
        // The unknown VM closes the list. The loop after this leaves it out, as it has no JDK
        // folder to build a library path from.
        EXPECT_TRUE(found.back().unknown);
        for (size_t i = 0; i + 1 < found.size(); ++i)
            EXPECT_EQ(found[i].library, found[i].home + "/lib/server/libjvm.so") << c.what;
    }
}

TEST(JavaVersions, OrderAgreesWithDpkg) {
    // 17.0.2 against 1.8.0_292 is the case a digits-only comparison gets wrong
    // (170 < 180292).
    const std::vector<std::string> versions = {"17.0.15", "1.8.0_292", "25", "17.0.2", "17", "17.0.10",
                                               "11.0.21", "1.8.0_45", "21.0.1", "17.0.2.1", "9"};
    // One shell runs dpkg for every pair (a before b in the list); each answer is -1, 0
    // or 1, and dpkg must answer one of lt, eq, gt for every pair.
    std::string script;
    // Starting `j` at `i` includes each version against itself, which must answer 0: 11 versions
    // give 11 * 12 / 2 = 66 answers.
    for (size_t i = 0; i < versions.size(); ++i)
        for (size_t j = i; j < versions.size(); ++j) {
            std::string a = shell_word(versions[i]), b = shell_word(versions[j]);
            // The comparisons are tried in turn. Without a working dpkg all three fail and the
            // line is x, while the script still ends with status 0, so the answers have to be
            // checked one by one below.
            script += "if dpkg --compare-versions " + a + " lt " + b + " 2>/dev/null; then echo -1; " +
                      "elif dpkg --compare-versions " + a + " eq " + b + " 2>/dev/null; then echo 0; " +
                      "elif dpkg --compare-versions " + a + " gt " + b + " 2>/dev/null; then echo 1; " +
                      "else echo x; fi\n";
        }
    std::string out;
    // The versions are quoted inside the script and the script is quoted again as a whole: the
    // shell that popen starts removes the outer quotes, the inner sh the others.
    ASSERT_TRUE(run("sh -c " + shell_word(script), &out));
    size_t pos = 0;
    // The answers carry no label, so these loops must visit the pairs in the same order as the
    // loops that built the script.
    for (size_t i = 0; i < versions.size(); ++i)
        for (size_t j = i; j < versions.size(); ++j) {
            size_t end = out.find('\n', pos);
            ASSERT_NE(end, std::string::npos) << "dpkg gave too few answers";
            std::string answer = out.substr(pos, end - pos);
            pos = end + 1;
            // Checked before the conversion, since std::stoi throws on a text that is not a
            // number.
            ASSERT_NE(answer, "x") << "dpkg --compare-versions does not run";
            int want = std::stoi(answer);
            EXPECT_EQ(compare_java_versions(versions[i], versions[j]), want) << versions[i] << " vs " << versions[j];
            // Swapping the arguments must flip the sign; for a version against itself both
            // directions give 0.
            EXPECT_EQ(compare_java_versions(versions[j], versions[i]), -want) << versions[j] << " vs " << versions[i];
        }
}

TEST(JavaVersions, NamePatternsAgreeWithFnmatchcase) {
    const std::vector<std::string> names = {"Sun VM 17.0.15 JDK", "Sun VM 1.8.0_292 JDK", "Sun VM 25 JDK",
                                            "sun vm 17 jdk"};
    // A pattern has to cover the whole name with its case: `Sun VM 1?.*` takes 17.0.15 but not
    // 1.8.0_292, where the `?` uses up the dot and an 8 follows, and `Sun VM 2?` fails on `Sun VM
    // 25 JDK` because of the rest.
    const std::vector<std::string> patterns = {"Sun VM 17*", "Sun VM 1*", "*", "Sun VM 1?.*", "sun*",
                                               "Sun VM 25 JDK", "Sun VM 2?", "*JDK", "Sun?VM*0*", ""};
    // Both lists travel as one argument each, split at `|`, so no name or pattern here may contain
    // that character.
    std::string script = "import fnmatch,sys\nn=sys.argv[1].split('|')\np=sys.argv[2].split('|')\n"
                         "print(''.join('1' if fnmatch.fnmatchcase(a,b) else '0' for b in p for a in n))\n";
    std::string joinedNames, joinedPatterns;
    for (auto &n : names) joinedNames += (joinedNames.empty() ? "" : "|") + n;
    // The separator depends on the index, not on the text so far, so an empty pattern keeps its
    // place; the one at the end leaves a trailing `|`, which Python's split turns back into an
    // empty string.
    for (size_t i = 0; i < patterns.size(); ++i) joinedPatterns += (i ? "|" : "") + patterns[i];
    std::string out;
    ASSERT_TRUE(run("python3 -c " + shell_word(script) + " " + shell_word(joinedNames) + " " + shell_word(joinedPatterns), &out))
        << "python3 does not run";
    // 4 names times 10 patterns give 40 digits, and print adds a newline: 41 characters.
    ASSERT_EQ(out.size(), names.size() * patterns.size() + 1) << out;
    size_t k = 0;
    for (auto &p : patterns) {
        for (auto &n : names) {
            JvmCandidate c;
            c.name = n;
            c.library = "/nonexistent/libjvm.so";
            MatchResult r = match_candidate(c, {p});
            // `k` runs through the digits with patterns outside and names inside, as the Python
            // comprehension does.
            bool want = out[k++] == '1';
            EXPECT_EQ(r.kind == kMatchFull, want) << "[" << p << "] on [" << n << "]";
            // The library path does not exist and so cannot be mapped, which is why a match earns
            // the score for a VM that is not loaded.
            EXPECT_EQ(r.score, want ? kScoreNotLoaded : 0) << "[" << p << "] on [" << n << "]";
        }
    }
}

TEST(JavaVersions, OnlyOneCriteriaValueMatchesAndUnknownNeedsAMappedVm) {
    JvmCandidate c;
    c.name = "Sun VM 17.0.15 JDK";
    c.library = "/nonexistent/libjvm.so";
    EXPECT_EQ(match_candidate(c, {}).kind, kMatchNone);
    // `*` alone would match this candidate, so it is the number of values that is refused here.
    EXPECT_EQ(match_candidate(c, {"*", "*"}).kind, kMatchNone);
    // No libjvm is mapped in this test program.
    ASSERT_EQ(mapped_jvm_library(), "");
    JvmCandidate unknown;
    unknown.name = kUnknownVmName;
    unknown.library = kJvmLibrary;
    unknown.unknown = true;
    EXPECT_EQ(match_candidate(unknown, {"*"}).kind, kMatchNone);
    EXPECT_EQ(match_candidate(unknown, {kUnknownVmName}).kind, kMatchNone);
    // A library that is mapped scores higher: libc is.
    EXPECT_NE(mapped_library("libc.so.6"), "");
}

TEST_F(JvmTree, DefaultIsConfiguredThenJavaHomeThenDefaultJavaThenHighest) {
    std::string j17 = jdk("java-17-openjdk-amd64", "17.0.2");
    std::string j8 = jdk("java-8-openjdk-amd64", "1.8.0_292");
    std::string j11 = jdk("java-11-openjdk-amd64", "11.0.21");
    // Discovery runs anew on each call, so a link added between two calls is seen, and the index
    // belongs to the list made in the same call.
    auto name_of_default = [&](const std::string &configured, const std::string &home) {
        std::vector<JvmCandidate> c = discover_jvms(home.c_str(), root_);
        int i = choose_default(c, configured, home.c_str(), root_);
        // A negative index means no default and must not reach the cast, which would make it a
        // huge position.
        return i < 0 ? std::string("(none)") : c[static_cast<size_t>(i)].name;
    };
    // Without default-java: the highest version, compared by components.
    EXPECT_EQ(name_of_default("", ""), "Sun VM 17.0.2 JDK");
    EXPECT_EQ(name_of_default("Sun VM 1.8*", ""), "Sun VM 1.8.0_292 JDK");
    // The configured pattern wins although JAVA_HOME names a different JDK.
    EXPECT_EQ(name_of_default("Sun VM 11*", j17), "Sun VM 11.0.21 JDK");
    // A pattern that matches nothing falls back (the unknown VM does not match while no
    // VM is mapped).
    EXPECT_EQ(name_of_default("Sun VM 99*", ""), "Sun VM 17.0.2 JDK");
    EXPECT_EQ(name_of_default("*", ""), "Sun VM 11.0.21 JDK"); // first in folder order
    EXPECT_EQ(name_of_default("", j8), "Sun VM 1.8.0_292 JDK");
    EXPECT_EQ(name_of_default("", j8 + "/"), "Sun VM 1.8.0_292 JDK");
    // From here default-java leads to the 11 JDK, which beats the higher 17.0.2 but gives way to
    // JAVA_HOME and to a configured pattern.
    fs::create_directory_symlink(j11, root_ + "/default-java");
    EXPECT_EQ(name_of_default("", ""), "Sun VM 11.0.21 JDK");
    EXPECT_EQ(name_of_default("", j8), "Sun VM 1.8.0_292 JDK");
    EXPECT_EQ(name_of_default("Sun VM 17*", j8), "Sun VM 17.0.2 JDK");
}

TEST_F(JvmTree, NoJdkGivesNoDefault) {
    // A null JAVA_HOME and a missing root are ordinary input: the list then holds just the unknown
    // VM.
    std::vector<JvmCandidate> c = discover_jvms(nullptr, root_ + "/absent");
    ASSERT_EQ(names(c), std::vector<std::string>{kUnknownVmName});
    EXPECT_EQ(choose_default(c, "", nullptr, root_ + "/absent"), -1);
    // Even `*` finds no default, as the unknown VM matches nothing while no VM is mapped.
    EXPECT_EQ(choose_default(c, "*", nullptr, root_ + "/absent"), -1);
}

TEST_F(JvmTree, ReleaseVersionReading) {
    // The value may be quoted or bare and the line may end in CRLF, but the key must be exactly
    // JAVA_VERSION.
    struct Case {
        const char *text;
        std::optional<std::string> want;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.15\"\n", "17.0.15"},
        {"A=1\r\nJAVA_VERSION=\"1.8.0_292\"\r\n", "1.8.0_292"},
        {"JAVA_VERSION=25\n", "25"},
        {"JAVA_RUNTIME_VERSION=\"17+1\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        std::string home = base_ + "/r";
        fs::create_directories(home);
        // The cases share one folder, so the file is truncated each time. The temporary stream
        // closes at the end of this statement, so the text is on disk before it is read.
        std::ofstream(home + "/release", std::ios::trunc) << c.text;
        EXPECT_EQ(read_release_version(home), c.want) << c.text;
    }
    EXPECT_EQ(read_release_version(base_ + "/missing"), std::nullopt);
}

} // namespace
