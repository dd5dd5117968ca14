#include "java/jvm_discovery.h"

#include <dirent.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/wildcard.h"

namespace tb::core::java {

namespace {

std::string resolved(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool regular_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The runs of digits of a version, leading zeros removed.
std::vector<std::string> numeric_runs(const std::string &v) {
    std::vector<std::string> runs;
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] < '0' || v[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
        size_t k = i;
        while (k + 1 < j && v[k] == '0') ++k;
        runs.push_back(v.substr(k, j - k));
        i = j;
    }
    return runs;
}

bool wildcard(const std::string &pattern, const std::string &text) {
    return platform::wildcard_match(pattern.data(), pattern.size(), text.data(), text.size(), platform::WildcardRules{},
                                    [](char a, char b) { return a == b; }) != platform::kNoWildcardMatch;
}

void add_jdk(std::vector<JvmCandidate> &out, std::vector<std::string> &seen, const std::string &home) {
    std::string library = home + "/lib/server/" + kJvmLibrary;
    if (!regular_file(library)) return;
    std::optional<std::string> version = read_release_version(home);
    if (!version || version->empty()) return;
    std::string id = resolved(library);
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
    seen.push_back(id);
    JvmCandidate c;
    c.name = "Sun VM " + *version + " JDK";
    c.library = library;
    c.version = *version;
    c.home = home;
    out.push_back(std::move(c));
}

std::string strip_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

int compare_java_versions(const std::string &a, const std::string &b) {
    std::vector<std::string> x = numeric_runs(a), y = numeric_runs(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i].size() != y[i].size()) return x[i].size() < y[i].size() ? -1 : 1;
        int c = x[i].compare(y[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

std::optional<std::string> release_version_from_text(std::string_view text) {
    static constexpr std::string_view kKey = "JAVA_VERSION=";
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string_view v = line.substr(kKey.size());
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
    }
    return std::nullopt;
}

std::optional<std::string> read_release_version(const std::string &home) {
    std::ifstream in(home + "/release", std::ios::binary);
    if (!in) return std::nullopt;
    // A release file is a few short lines; only its first part is read.
    std::string text(kMaxReleaseFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return release_version_from_text(text);
}

std::vector<JvmCandidate> discover_jvms(const char *java_home, const std::string &root) {
    std::vector<JvmCandidate> out;
    std::vector<std::string> seen;
    if (java_home && *java_home) add_jdk(out, seen, strip_slashes(java_home));
    if (DIR *d = ::opendir(root.c_str())) {
        std::vector<std::string> names;
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) add_jdk(out, seen, root + "/" + n);
    }
    std::string mapped = mapped_jvm_library();
    JvmCandidate unknown;
    unknown.name = kUnknownVmName;
    unknown.library = mapped.empty() ? std::string(kJvmLibrary) : mapped;
    unknown.unknown = true;
    out.push_back(std::move(unknown));
    return out;
}

namespace {

struct MappedSearch {
    std::string want;      // resolved path, or
    std::string want_name; // a bare file name
    std::string found;
};

int visit_mapped(dl_phdr_info *info, size_t, void *data) {
    auto *s = static_cast<MappedSearch *>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    std::string path = info->dlpi_name;
    if (!s->want_name.empty()) {
        size_t slash = path.rfind('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base != s->want_name) return 0;
        std::string r = resolved(path);
        s->found = r.empty() ? path : r;
        return 1;
    }
    if (resolved(path) == s->want) {
        s->found = s->want;
        return 1;
    }
    return 0;
}

} // namespace

std::string mapped_library(const std::string &path) {
    MappedSearch s;
    if (path.find('/') == std::string::npos) {
        s.want_name = path;
    } else {
        s.want = resolved(path);
        if (s.want.empty()) return std::string();
    }
    ::dl_iterate_phdr(&visit_mapped, &s);
    return s.found;
}

std::string mapped_jvm_library() { return mapped_library(kJvmLibrary); }

MatchResult match_candidate(const JvmCandidate &c, const std::vector<std::string> &patterns) {
    MatchResult r;
    if (patterns.size() != 1 || !wildcard(patterns[0], c.name)) return r;
    if (c.unknown) {
        if (!mapped_jvm_library().empty()) {
            r.kind = kMatchFull;
            r.score = kScoreUnknown;
        }
        return r;
    }
    r.kind = kMatchFull;
    r.score = mapped_library(c.library).empty() ? kScoreNotLoaded : kScoreLoaded;
    return r;
}

int best_match(const std::vector<JvmCandidate> &cands, const std::vector<std::string> &patterns) {
    int best = -1;
    int32_t score = 0;
    for (size_t i = 0; i < cands.size(); ++i) {
        MatchResult r = match_candidate(cands[i], patterns);
        if (r.kind != kMatchFull) continue;
        if (best < 0 || r.score > score) {
            best = static_cast<int>(i);
            score = r.score;
        }
    }
    return best;
}

int choose_default(const std::vector<JvmCandidate> &cands, const std::string &configured, const char *java_home,
                   const std::string &root) {
    if (!configured.empty()) {
        int i = best_match(cands, {configured});
        if (i >= 0) return i;
    }
    auto by_library = [&](const std::string &library) {
        std::string want = resolved(library);
        if (want.empty()) return -1;
        for (size_t i = 0; i < cands.size(); ++i)
            if (!cands[i].unknown && resolved(cands[i].library) == want) return static_cast<int>(i);
        return -1;
    };
    if (java_home && *java_home) {
        int i = by_library(strip_slashes(java_home) + "/lib/server/" + kJvmLibrary);
        if (i >= 0) return i;
    }
    int i = by_library(root + "/default-java/lib/server/" + kJvmLibrary);
    if (i >= 0) return i;
    int best = -1;
    for (size_t k = 0; k < cands.size(); ++k) {
        if (cands[k].unknown) continue;
        if (best < 0 || compare_java_versions(cands[best].version, cands[k].version) < 0) best = static_cast<int>(k);
    }
    return best;
}

} // namespace tb::core::java
