// The binder: the error reporters, the configuration file "TamberlyAPI.ini" (finding,
// reading, matching) and the choice of the installation folder.
#define TB_SOURCE "src/stubs/mpalib3"

#include "stubs/binder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/ascii.h"
#include "platform/wildcard.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"

namespace tb::capi::stub {

using platform::trim;
using platform::trusted_place;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

namespace {

namespace fs = std::filesystem;

constexpr char16_t kSep = u'/';
constexpr const char *kIniName = "TamberlyAPI.ini";

std::string narrow(const std::u16string &s) { return utf16_to_utf8(s); }

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Section names are compared with every character folded to upper case (ASCII and the
// Latin-1 letters).
char16_t fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}
bool same_folded(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::u16string join(const std::u16string &folder, const std::u16string &name) {
    if (!folder.empty() && folder.back() == kSep) return folder + name;
    return folder + kSep + name;
}

size_t count_of(const std::u16string &s, char16_t c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

void out_of_memory(StubErrorReporter *reporter, const char16_t *what) {
    StubReportError(reporter, "Out of memory: %ls", what);
}

void syntax_error(StubErrorReporter *reporter, int line, const char16_t *what) {
    StubReportError(reporter, "Invalid configuration file: line %d: %ls", line, what);
}

StubIniSection *find_section(StubIniFile &ini, const std::u16string &name) {
    for (auto &s : ini.sections)
        if (same_folded(s.name, name)) return &s;
    return nullptr;
}

// Matching order of pattern keys: the first rule that decides.
bool tried_before(const StubIniKey &a, const StubIniKey &b) {
    size_t starsA = count_of(a.name, u'*'), starsB = count_of(b.name, u'*');
    if ((starsA == 0) != (starsB == 0)) return starsA == 0;
    if (starsA && starsB) {
        size_t restA = a.name.size() - starsA, restB = b.name.size() - starsB;
        if (restA != restB) return restA > restB;
    }
    if (starsA != starsB) return starsA < starsB;
    size_t qA = count_of(a.name, u'?'), qB = count_of(b.name, u'?');
    if (qA != qB) return qA < qB;
    if (a.literalPrefix != b.literalPrefix) return a.literalPrefix > b.literalPrefix;
    return a.order < b.order;
}

// An existing folder that the binder may choose. Folders that other users can write are
// passed over with a debug line.
bool usable_folder(const std::u16string &path) {
    struct stat st;
    std::string p = narrow(path);
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string why;
    if (!trusted_place(st, &why)) {
        ActualOnDebugStringf("API: Passing over the folder %s: %s", p.c_str(), why.c_str());
        return false;
    }
    return true;
}

// Opens a candidate configuration file; a file that is not a regular file, or that other
// users can write, is passed over (closed, null) with a debug line.
std::FILE *open_candidate(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    struct stat st;
    std::string why;
    if (fstat(fileno(f), &st) != 0) {
        why = "its status cannot be read";
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else {
        trusted_place(st, &why);
    }
    if (!why.empty()) {
        ActualOnDebugStringf("API: Passing over %s: %s", path.c_str(), why.c_str());
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The parent of an absolute folder; a root keeps its '/'.
std::u16string parent_of(const std::u16string &folder) {
    size_t pos = folder.find_last_of(kSep);
    if (pos == std::u16string::npos || pos == 0) return u"/";
    return folder.substr(0, pos);
}

// A "defaultPath" as the binder uses it: an absolute or empty one as written; a relative
// one taken from the folder of the configuration file that holds it (the file's links
// followed), so that an installation whose own TamberlyAPI.ini names its modules relative
// to itself still binds after the whole folder has been moved.
std::u16string from_configuration_folder(const std::string &iniPath, const std::u16string &path) {
    if (path.empty() || path[0] == kSep) return path;
    char real[PATH_MAX];
    if (!realpath(iniPath.c_str(), real)) return path;
    std::string folder = narrow(parent_of(utf8_to_utf16(real)));
    std::error_code ec;
    fs::path joined = fs::weakly_canonical(fs::path(folder) / narrow(path), ec);
    if (ec) return path;
    std::string text = joined.string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return utf8_to_utf16(text);
}

// The highest-named folder of `base` whose name matches one of the patterns; empty when
// none (or when the folder cannot be listed).
std::u16string largest_match(const std::u16string &base, const std::vector<std::u16string> &patterns) {
    std::u16string best;
    DIR *dir = opendir(narrow(base).c_str());
    if (!dir) return best;
    while (dirent *e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::u16string name = utf8_to_utf16(e->d_name);
        if (!best.empty() && !(best < name)) continue;
        bool matches = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const std::u16string &p) { return StubWildcardMatch(p, name); });
        if (matches && usable_folder(join(base, name))) best = name;
    }
    closedir(dir);
    return best;
}

} // namespace

std::string library_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&library_dir), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    size_t pos = path.find_last_of('/');
    if (pos == std::string::npos) return {};
    return pos == 0 ? "/" : path.substr(0, pos);
}

void StubReportError(StubErrorReporter *reporter, const char *format, ...) {
    if (!reporter || !reporter->report) reporter = default_reporter();
    va_list args;
    va_start(args, format);
    char *text = cp_vsmprintfA(format, args);
    va_end(args);
    reporter->report(reporter, text ? text : format);
    cp_freeA(text);
}

int StubGetFolderPathOfSelf(StubErrorReporter *reporter, std::u16string *folder) {
    try {
        std::string self = platform::program_path();
        if (self.empty()) {
            StubReportError(reporter, "GetModuleFileName() failed in StubGetPathOfSelf()");
            return -1;
        }
        auto dir = StubExtrDirName(reporter, utf8_to_utf16(self));
        if (!dir) {
            StubReportError(reporter, "StubExtrDirName() failed in StubGetPathOfSelf()");
            return -1;
        }
        *folder = std::move(*dir);
        return 0;
    } catch (const std::bad_alloc &) {
        StubReportError(reporter, "StubExtrDirName() failed in StubGetPathOfSelf()");
        return -1;
    }
}

std::optional<std::u16string> StubExtrDirName(StubErrorReporter *reporter, const std::u16string &path) {
    try {
        size_t end = path.size();
        while (end > 0 && path[end - 1] == kSep) --end;
        size_t pos = path.find_last_of(kSep, end ? end - 1 : 0);
        if (end == 0 || pos == std::u16string::npos || pos == 0) return std::u16string(u"/");
        return path.substr(0, pos);
    } catch (const std::bad_alloc &) {
        out_of_memory(reporter, u"StubExtrDirName()");
        return std::nullopt;
    }
}

std::optional<StubIniFile> StubReadIni(StubErrorReporter *reporter, std::FILE *file) {
    StubIniFile ini;
    char *buffer = nullptr;
    size_t capacity = 0;
    int lineNo = 0;
    const char16_t *memoryWhat = u"reallocating line buffer";
    try {
        ini.sections.reserve(4);
        memoryWhat = u"duplicating a substring";
        for (;;) {
            errno = 0;
            ssize_t got = getline(&buffer, &capacity, file);
            if (got < 0) {
                if (std::ferror(file)) {
                    // A read error is no end of the file: the configuration is incomplete.
                    free(buffer);
                    syntax_error(reporter, lineNo + 1, errno == ENOMEM ? u"reallocating line buffer"
                                                                        : u"Read error");
                    return std::nullopt;
                }
                break;
            }
            ++lineNo;
            std::u16string line = utf8_to_utf16(std::string_view(buffer, static_cast<size_t>(got)));
            size_t i = 0;
            while (i < line.size() && is_space(line[i])) ++i;
            if (i == line.size() || line[i] == u';') continue;
            if (line[i] == u'[') {
                size_t close = line.find(u']', i + 1);
                if (close == std::u16string::npos) {
                    free(buffer);
                    syntax_error(reporter, lineNo, u"Missing matching ']'");
                    return std::nullopt;
                }
                if (!trim(line.substr(close + 1)).empty()) {
                    free(buffer);
                    syntax_error(reporter, lineNo, u"Text encountered after ']'");
                    return std::nullopt;
                }
                StubIniSection section;
                section.name = trim(line.substr(i + 1, close - i - 1));
                ini.sections.push_back(std::move(section));
                continue;
            }
            if (ini.sections.empty()) {
                free(buffer);
                syntax_error(reporter, lineNo, u"Key/value pair encountered before first section");
                return std::nullopt;
            }
            size_t eq = line.find(u'=', i);
            if (eq == std::u16string::npos) {
                free(buffer);
                syntax_error(reporter, lineNo, u"Missing '='");
                return std::nullopt;
            }
            StubIniSection &section = ini.sections.back();
            StubIniKey key;
            key.name = trim(line.substr(i, eq - i));
            key.value = trim(line.substr(eq + 1));
            key.order = static_cast<int32_t>(section.literalKeys.size() + section.patternKeys.size());
            key.length = static_cast<int32_t>(key.name.size());
            size_t wild = key.name.find_first_of(u"*?");
            key.literalPrefix = static_cast<int32_t>(wild == std::u16string::npos ? key.name.size() : wild);
            if (wild == std::u16string::npos) section.literalKeys.push_back(std::move(key));
            else section.patternKeys.push_back(std::move(key));
        }
        free(buffer);
        return ini;
    } catch (const std::bad_alloc &) {
        free(buffer);
        out_of_memory(reporter, memoryWhat);
        return std::nullopt;
    }
}

int StubIniGetValue(StubErrorReporter *reporter, StubIniFile &ini, const std::u16string &section,
                    const std::u16string &key, std::optional<std::u16string> *value) {
    value->reset();
    StubIniSection *s = find_section(ini, section);
    if (!s) return 0;
    try {
        for (const auto *list : {&s->literalKeys, &s->patternKeys})
            for (const StubIniKey &k : *list)
                if (k.name == key) {
                    *value = k.value;
                    return 0;
                }
    } catch (const std::bad_alloc &) {
        out_of_memory(reporter, u"returning INI string");
        return -1;
    }
    return 0;
}

int StubIniMatch(StubErrorReporter *reporter, StubIniFile &ini, const std::u16string &section,
                 const std::u16string &text, std::optional<std::u16string> *value) {
    value->reset();
    StubIniSection *s = find_section(ini, section);
    if (!s) return 0;
    if (!s->sorted) {
        std::sort(s->patternKeys.begin(), s->patternKeys.end(), tried_before);
        s->sorted = true;
    }
    try {
        for (const auto *list : {&s->literalKeys, &s->patternKeys})
            for (const StubIniKey &k : *list)
                if (StubWildcardMatch(k.name, text)) {
                    *value = k.value;
                    return 0;
                }
    } catch (const std::bad_alloc &) {
        out_of_memory(reporter, u"returning INI string");
        return -1;
    }
    return 0;
}

bool StubWildcardMatch(const std::u16string &pattern, const std::u16string &text) {
    return platform::whole_text_match<char16_t>(pattern, text);
}

int StubChooseFolder(StubErrorReporter *reporter, const std::u16string &folderList,
                     const std::u16string &relativeBase, const std::u16string &defaultBase,
                     std::optional<std::u16string> *baseFolder, std::optional<std::u16string> *apiFolder) {
    baseFolder->reset();
    apiFolder->reset();
    try {
        std::vector<std::u16string> absolute, patterns, relative;
        size_t start = 0;
        while (start <= folderList.size()) {
            size_t comma = folderList.find(u',', start);
            if (comma == std::u16string::npos) comma = folderList.size();
            std::u16string item(trim(std::u16string_view(folderList).substr(start, comma - start)));
            start = comma + 1;
            if (item.empty()) continue;
            if (item.size() > 1 && item.back() == kSep) item.pop_back();
            if (item[0] == kSep) absolute.push_back(item);
            else if (item.find_first_of(u"*?") != std::u16string::npos) patterns.push_back(item);
            else relative.push_back(item);
        }
        std::sort(relative.begin(), relative.end(), [](const auto &a, const auto &b) { return b < a; });

        for (const auto &item : absolute) {
            if (usable_folder(item)) {
                *baseFolder = parent_of(item);
                *apiFolder = item;
                return 0;
            }
        }
        for (const std::u16string *base : {&relativeBase, &defaultBase}) {
            for (const auto &item : relative) {
                std::u16string path = join(*base, item);
                if (usable_folder(path)) {
                    *baseFolder = *base;
                    *apiFolder = path;
                    return 0;
                }
            }
        }
        if (!patterns.empty()) {
            for (const std::u16string *base : {&relativeBase, &defaultBase}) {
                std::u16string best = largest_match(*base, patterns);
                if (!best.empty()) {
                    *baseFolder = *base;
                    *apiFolder = join(*base, best);
                    return 0;
                }
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        baseFolder->reset();
        apiFolder->reset();
        out_of_memory(reporter, u"allocating path lists");
        return -1;
    }
}

int PerformBinding(StubErrorReporter *reporter, const std::u16string &programName,
                   const std::u16string &programVersion, const std::u16string &apiVersion,
                   std::optional<std::u16string> *baseFolder, std::optional<std::u16string> *apiFolder) {
    baseFolder->reset();
    apiFolder->reset();
    ActualOnDebugStringf("API: Looking for a TamberlyAPI.ini");
    std::u16string programFolder;
    if (StubGetFolderPathOfSelf(reporter, &programFolder) != 0) {
        StubReportError(reporter, "StubGetFolderPathOfSelf() failed in PerformBinding()");
        return -1;
    }
    std::optional<StubIniFile> ini;
    std::string iniPath; // the path of the file that was opened
    try {
        std::FILE *file = nullptr;
        auto candidate = [&](std::string path) {
            file = open_candidate(path);
            if (file) iniPath = std::move(path);
        };
        if (const char *fromEnv = secure_getenv("TAMBERLY_INI")) {
            ActualOnDebugStringf("API: Check for TamberlyAPI.ini in path from environment variable: %s", fromEnv);
            candidate(fromEnv);
        } else {
            std::string folder = narrow(programFolder);
            if (folder.size() + 16 <= PATH_MAX) {
                ActualOnDebugStringf("API: Checking for TamberlyAPI.ini in application's directory: %s",
                                     folder.c_str());
                candidate(narrow(join(programFolder, utf8_to_utf16(kIniName))));
            }
            if (!file) {
                char cwd[PATH_MAX];
                ActualOnDebugStringf("API: Checking for TamberlyAPI.ini in current working directory: %s",
                                     getcwd(cwd, sizeof cwd) ? cwd : "");
                candidate(kIniName);
            }
            if (!file) {
                std::string windows = platform::windows_dir();
                ActualOnDebugStringf("API: Checking for TamberlyAPI.ini in system directory: %s", windows.c_str());
                candidate(narrow(join(utf8_to_utf16(windows), utf8_to_utf16(kIniName))));
            }
        }
        if (!file) {
            ActualOnDebugStringf("API: No TamberlyAPI.ini found.");
            StubReportError(reporter, "Unable to find a TamberlyAPI.ini file");
            return -1;
        }
        ActualOnDebugStringf("API: TamberlyAPI.ini found. Parsing...");
        ini = StubReadIni(reporter, file);
        std::fclose(file);
    } catch (const std::bad_alloc &) {
        out_of_memory(reporter, u"allocating default path buffer");
        return -1;
    }
    if (!ini) return -1;

    std::optional<std::u16string> value, defaultPath, relativeDir;
    if (StubIniMatch(reporter, *ini, programName, programVersion, &value) != 0) return -1;
    if (!value && StubIniMatch(reporter, *ini, u"API", apiVersion, &value) != 0) return -1;
    if (!value) return 0;
    if (StubIniGetValue(reporter, *ini, u"global", u"defaultPath", &defaultPath) != 0) return -1;
    if (StubIniGetValue(reporter, *ini, u"global", u"relativeBaseDir", &relativeDir) != 0) return -1;
    ini.reset();

    try {
        std::u16string relativeBase = join(programFolder, relativeDir ? *relativeDir : u"API");
        std::u16string defaultBase;
        if (defaultPath) {
            defaultBase = from_configuration_folder(iniPath, *defaultPath);
        } else {
            std::string lib = library_dir();
            if (lib.empty()) return -1;
            defaultBase = join(utf8_to_utf16(lib), u"Tamberly");
        }
        return StubChooseFolder(reporter, *value, relativeBase, defaultBase, baseFolder, apiFolder);
    } catch (const std::bad_alloc &) {
        out_of_memory(reporter, u"allocating default path buffer");
        return -1;
    }
}

} // namespace tb::capi::stub
