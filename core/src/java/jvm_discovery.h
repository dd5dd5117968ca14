// Finding the Java virtual machines installed on this machine, and choosing the default.
//
// A JDK is a folder with a "release" file (its JAVA_VERSION line names the version) and
// the server VM's library "lib/server/libjvm.so". The JDKs found are those of JAVA_HOME
// and of every folder of the JVM root (normally /usr/lib/jvm), in that order; a library
// reached through two folders (the root's links such as default-java) counts once. Each
// gets the name "Sun VM <version> JDK". One more candidate, "Sun VM Unknown", stands for a
// libjvm that is already mapped into the process (a Java program that started the
// system), and matches only while one is mapped.
//
// The default: the first match of the configured pattern ("javaVM"), preferring a VM
// whose library is already mapped; else JAVA_HOME's JDK; else the one the root's
// "default-java" link reaches; else the highest version (dotted components compared as
// numbers, so 17.0.2 beats 1.8.0_292).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::core::java {

inline constexpr const char *kJvmRoot = "/usr/lib/jvm";
inline constexpr const char *kUnknownVmName = "Sun VM Unknown";
inline constexpr const char *kJvmLibrary = "libjvm.so";

// Match kinds and scores of a criteria match.
inline constexpr int16_t kMatchFull = 2;
inline constexpr int16_t kMatchNone = 3;
inline constexpr int32_t kScoreNotLoaded = 0x1000300;
inline constexpr int32_t kScoreLoaded = 0x2000300;
inline constexpr int32_t kScoreUnknown = 0x1010300;

struct JvmCandidate {
    std::string name;    // "Sun VM 17.0.15 JDK"
    std::string library; // the libjvm path as found (not resolved)
    std::string version; // "17.0.15"; empty for the unknown VM
    std::string home;    // the JDK folder; empty for the unknown VM
    bool unknown = false;
};

// <0, 0, >0 as version a sorts before, with or after b: the runs of decimal digits are
// compared as numbers in order, everything else separates them; when one runs out first
// it is the lower.
int compare_java_versions(const std::string &a, const std::string &b);

// The JAVA_VERSION value of a JDK's "release" file (quotes removed), or nothing; only
// the file's first kMaxReleaseFile bytes are read.
inline constexpr size_t kMaxReleaseFile = 64 * 1024;
std::optional<std::string> read_release_version(const std::string &home);
// The same from the file's text.
std::optional<std::string> release_version_from_text(std::string_view text);

// The JDKs of java_home (may be null or empty) and of the folders of root, without
// duplicates; then the unknown VM when a libjvm is mapped.
std::vector<JvmCandidate> discover_jvms(const char *java_home, const std::string &root = kJvmRoot);

// The resolved path of a mapped library whose resolved path equals that of `path`, or
// whose file name is `path` when it has no folder; empty when none is mapped.
std::string mapped_library(const std::string &path);
// The resolved path of any mapped libjvm, or empty.
std::string mapped_jvm_library();

struct MatchResult {
    int16_t kind = kMatchNone;
    int32_t score = 0;
};
// The criteria match of one candidate against patterns (one value expected; a
// case-sensitive wildcard pattern over the name).
MatchResult match_candidate(const JvmCandidate &c, const std::vector<std::string> &patterns);

// The index of the best candidate for the patterns: full matches only, highest score,
// earliest on ties; -1 when none matches.
int best_match(const std::vector<JvmCandidate> &cands, const std::vector<std::string> &patterns);

// The default VM's index (or -1 when there is none), given the configured pattern (empty
// when "javaVM" is not set) and JAVA_HOME.
int choose_default(const std::vector<JvmCandidate> &cands, const std::string &configured, const char *java_home,
                   const std::string &root = kJvmRoot);

} // namespace tb::core::java
