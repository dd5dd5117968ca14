// Gopher item codes: the code table, the built-in suffix table, and the caller-owned
// suffix lists filled from configuration lines.
#define TB_SOURCE "src/mime/gopher"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>

#include "core_report.h"
#include "datapool/datapool.h"
#include "mime/mime.h"
#include "platform/ascii.h"
#include "tamberly/cp_string.h"
#include "util/util_file.h"

namespace tb::core {
namespace {

constexpr int32_t kLocAbbrev = 1600;
constexpr int32_t kLocName = 1602;
constexpr int32_t kLocByName = 1603;
constexpr int32_t kLocByAbbrev = 1604;
constexpr int32_t kLocFindGopher = 1606;
constexpr int32_t kLocAddSuffix = 1607;
constexpr int32_t kLocFindSuffixGopher = 1610;
constexpr int32_t kLocFindSuffixPos = 1611;
constexpr int32_t kLocConvertMIME = 1615;
constexpr int32_t kMsgCannotOpen = 115; // "Unable to open file."
constexpr char kBad = '3';
constexpr char kUnknown = '^';
constexpr int kSniffBytes = 16; // bytes looked at to tell text from binary

struct GopherType {
    char code;
    const char *abbrev, *name, *mimeType;
};
const GopherType kGopherTypes[] = {
    {'1', "DIR ", "Directory", "application/vexo_directory"},
    {'^', "??  ", "Unknown File", "application/vexo_unknown"},
    {'0', "TEXT", "Text File", "text/plain"},
    {'I', "IMAG", "Image File", "application/vexo_genericimage"},
    {'g', "IMG2", "Image File 2", "application/vexo_genericimage"},
    {'7', "INDX", "Index", "application/vexo_index"},
    {'s', "AUD ", "Sound File", "audio/basic"},
    {'9', "BIN ", "Binary File", "application/vexo_bin"},
    {'S', "SCOM", "Shell Command", "application/vexo_shellcommand"},
    {'D', "DCOM", "Data Command", "application/vexo_datacommand"},
    {'f', "FORM", "Vexo Form", "application/vexo_form"},
    {'3', "??  ", "Bad File", "application/vexo_bad"},
    {'8', "TNET", "Telnet Session", "application/vexo_telnet"},
    {'T', "3270", "TN3270 Session", "application/vexo_tn3270"},
    {'2', "CSO ", "CSO Search", "application/vexo_unknown"},
    {';', "MPEG", "MPEG Video File", "video/mpeg"},
    {';', "MOOV", "Quicktime Video File", "video/quicktime"}};

struct BuiltInSuffix {
    const char *suffix, *mimeType;
    char code;
};
const BuiltInSuffix kSuffixes[] = {
    {"a", "application/vexo_bin", '9'},          {"arc", "application/vexo_bin", '9'},
    {"au", "audio/basic", 's'},                  {"bat", "text/plain", '0'},
    {"bin", "application/vexo_bin", '9'},        {"bmp", "application/vexo_genericimage", 'I'},
    {"c", "text/plain", '0'},                    {"com", "application/vexo_bin", '9'},
    {"cpp", "text/plain", '0'},                  {"dll", "application/vexo_bin", '9'},
    {"doc", "application/MSWord", '~'},          {"exe", "application/vexo_bin", '9'},
    {"form", "application/vexo_form", 'f'},      {"frm", "application/vexo_form", 'f'},
    {"frm", "application/x-xfdl", 'f'},          {"frm", "application/vnd.ufdl", 'f'},
    {"frm", "application/vnd.xfdl", 'f'},        {"gif", "image/gif", 'I'},
    {"htm", "text/html", '0'},                   {"html", "text/html", '0'},
    {"idx", "application/vexo_index", '7'},      {"jpeg", "image/jpeg", 'I'},
    {"jpg", "image/jpeg", 'I'},                  {"moov", "video/quicktime", ';'},
    {"mov", "video/quicktime", ';'},             {"mpeg", "video/mpeg", ';'},
    {"mpg", "video/mpeg", ';'},                  {"o", "application/vexo_bin", '9'},
    {"obj", "application/vexo_bin", '9'},        {"pas", "text/plain", '0'},
    {"pdf", "application/pdf", '9'},             {"png", "image/png", 'I'},
    {"ras", "image/rast", 'I'},                  {"rast", "image/rast", 'I'},
    {"rtf", "application/rtf", '~'},             {"snd", "audio/basic", 's'},
    {"tif", "image/tiff", 'I'},                  {"tiff", "image/tiff", 'I'},
    {"txt", "text/plain", '0'},                  {"ufd", "application/vexo_form", 'f'},
    {"ufd", "application/vnd.ufdl", 'f'},        {"ufdl", "application/vexo_form", 'f'},
    {"ufdl", "application/vnd.ufdl", 'f'},       {"wav", "audio/wav", 's'},
    {"wp", "application/wordperfect", '~'},      {"wri", "application/vexo_bin", '~'},
    {"xfd", "application/x-xfdl", 'f'},          {"xfd", "application/vnd.xfdl", 'f'},
    {"xfdl", "application/x-xfdl", 'f'},         {"xfdl", "application/vnd.xfdl", 'f'},
    {"Z", "application/vexo_bin", '9'},          {"zip", "application/vexo_bin", '9'}};
static_assert(sizeof(kSuffixes) / sizeof(kSuffixes[0]) == 52);

const GopherType &gopher_record(char code) {
    for (const GopherType &g : kGopherTypes)
        if (g.code == code) return g;
    for (const GopherType &g : kGopherTypes)
        if (g.code == kBad) return g;
    return kGopherTypes[0];
}

bool is_gopher_code(char code) {
    for (const GopherType &g : kGopherTypes)
        if (g.code == code) return true;
    return false;
}

// The length of a suffix up to its first tab, "=" or space.
size_t suffix_length(const char *suffix) { return std::strcspn(suffix, "\t= "); }

bool grow(ZUMIMESuffix **table, int16_t count) {
    void *var = *table;
    if (zt_resize(&var, static_cast<ptrdiff_t>(count + 1) * static_cast<ptrdiff_t>(sizeof(ZUMIMESuffix)),
                  static_cast<ptrdiff_t>(count) * static_cast<ptrdiff_t>(sizeof(ZUMIMESuffix))) != 0)
        return false;
    *table = static_cast<ZUMIMESuffix *>(var);
    return true;
}

// Takes `s` apart at the runs of characters in `seps`; the next field is the run of
// characters not in `stop`. Empty when none.
std::string field(const std::string &s, size_t *pos, const char *stop) {
    const size_t start = *pos;
    while (*pos < s.size() && !std::strchr(stop, s[*pos])) ++*pos;
    return s.substr(start, *pos - start);
}
bool separator(const std::string &s, size_t *pos, const char *seps) {
    const size_t start = *pos;
    while (*pos < s.size() && std::strchr(seps, s[*pos]) && s[*pos]) ++*pos;
    return *pos > start;
}

} // namespace

void ZUMIMEGetGopherTypeAbbrev(char *buffer, char gopherType) {
    if (!buffer) {
        TB_CORE_INVALID(kLocAbbrev);
        return;
    }
    std::strcpy(buffer, gopher_record(gopherType).abbrev);
}

void ZUMIMEGetGopherTypeName(char *buffer, char gopherType) {
    if (!buffer) {
        TB_CORE_INVALID(kLocName);
        return;
    }
    std::strcpy(buffer, gopher_record(gopherType).name);
}

char ZUMIMEGetGopherTypeByName(const char *name) {
    if (!name) {
        TB_CORE_INVALID(kLocByName);
        return kBad;
    }
    for (const GopherType &g : kGopherTypes)
        if (std::strcmp(g.name, name) == 0) return g.code;
    return kBad;
}

char ZUMIMEGetGopherTypeByAbbrev(const char *abbrev) {
    if (!abbrev) {
        TB_CORE_INVALID(kLocByAbbrev);
        return kBad;
    }
    for (const GopherType &g : kGopherTypes)
        if (std::strcmp(g.abbrev, abbrev) == 0) return g.code;
    return kBad;
}

int32_t ZUMIMEFindSuffixPos(const char *suffix, const ZUMIMESuffix *table, int16_t count) {
    if (!suffix || (count > 0 && !table)) {
        TB_CORE_INVALID(kLocFindSuffixPos);
        return -1;
    }
    // Compared up to the suffix's first tab, "=" or space; the caller's string is only read.
    const size_t n = suffix_length(suffix);
    for (int16_t i = 0; i < count; ++i) {
        const char *s = table[i].suffix;
        if (s && std::strlen(s) == n && strncasecmp(s, suffix, n) == 0) return i;
    }
    return -1;
}

char ZUMIMEFindSuffixGopherType(const char *suffix, const ZUMIMESuffix *table, int16_t count) {
    if (!suffix || (count > 0 && !table)) {
        TB_CORE_INVALID(kLocFindSuffixGopher);
        return kBad;
    }
    const int32_t i = ZUMIMEFindSuffixPos(suffix, table, count);
    return i < 0 ? kBad : table[i].gopherType;
}

char ZUMIMEFindGopherType(const char *name, const ZUMIMESuffix *table, int16_t count) {
    if (!name) {
        TB_CORE_INVALID(kLocFindGopher);
        return kBad;
    }
    struct stat sb;
    if (ZUStat(name, &sb) != 0) return kBad;
    if (const char *dot = std::strrchr(name, '.')) {
        const char *ext = dot + 1;
        for (int16_t i = 0; table && i < count; ++i)
            if (table[i].suffix && std::strcmp(table[i].suffix, ext) == 0) return table[i].gopherType;
        const std::string lower = platform::lowered(ext);
        // Exact comparison with the lower-cased key: the entry "Z" is never met.
        for (const BuiltInSuffix &s : kSuffixes)
            if (lower == s.suffix) return s.code;
    }
    if (S_ISDIR(sb.st_mode)) return '1';
    VQSObject pool = dp_open_file(name, "rb");
    if (!pool) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocFindGopher, kMsgCannotOpen, name);
        return kBad;
    }
    unsigned char head[kSniffBytes] = {};
    const int32_t got = dp_read(pool, head, 1, kSniffBytes);
    dp_close(&pool);
    char code = '0';
    for (int32_t i = 0; i < got; ++i)
        if (head[i] >= 0x80) code = '9';
    if (got >= 4 && head[0] == 0xFF && head[1] == 'W' && head[2] == 'P' && head[3] == 'C') code = '~';
    return code;
}

const char *ZUMIMEConvertGopher2MIME(char gopherType, const ZUMIMESuffix *table, int16_t count) {
    for (char code : {gopherType, kUnknown}) {
        for (const GopherType &g : kGopherTypes)
            if (g.code == code) return g.mimeType;
        for (int16_t i = 0; table && i < count; ++i)
            if (table[i].gopherType == code) return table[i].mimeType;
        for (const BuiltInSuffix &s : kSuffixes)
            if (s.code == code) return s.mimeType;
    }
    return nullptr;
}

char ZUMIMEConvertMIME2Gopher(const char *type, const ZUMIMESuffix *table, int16_t count) {
    if (!type) {
        TB_CORE_INVALID(kLocConvertMIME);
        return kBad;
    }
    // Compared up to the first ";"; the caller's string is only read.
    const std::string key(type, std::strcspn(type, ";"));
    for (int16_t i = 0; table && i < count; ++i)
        if (table[i].mimeType && key == table[i].mimeType) return table[i].gopherType;
    for (const BuiltInSuffix &s : kSuffixes)
        if (key == s.mimeType) return s.code;
    for (const GopherType &g : kGopherTypes)
        if (key == g.mimeType) return g.code;
    return kUnknown;
}

void ZUMIMEDestroySuffixList(ZUMIMESuffix **table, int16_t *count) {
    if (!table || !*table) return;
    const int16_t n = count ? *count : 0;
    for (int16_t i = 0; i < n; ++i) {
        cp_freeA((*table)[i].suffix);
        cp_freeA((*table)[i].mimeType);
    }
    zt_free(*table);
    *table = nullptr;
    if (count) *count = 0;
}

int16_t ZUMIMEDeleteSuffix(const char *suffix, ZUMIMESuffix **table, int16_t *count) {
    if (!suffix || !table || !count) return 0;
    const int32_t pos = ZUMIMEFindSuffixPos(suffix, *table, *count);
    if (pos < 0) return 0;
    if (*count <= 1) {
        ZUMIMEDestroySuffixList(table, count);
        return 1;
    }
    ZUMIMESuffix *t = *table;
    cp_freeA(t[pos].suffix);
    cp_freeA(t[pos].mimeType);
    std::memmove(t + pos, t + pos + 1, static_cast<size_t>(*count - pos - 1) * sizeof(ZUMIMESuffix));
    --*count;
    void *var = *table;
    // Shrinking never loses the entries kept; a failed shrink leaves the larger block.
    if (zt_resize(&var, static_cast<ptrdiff_t>(*count) * static_cast<ptrdiff_t>(sizeof(ZUMIMESuffix)),
                  static_cast<ptrdiff_t>(*count + 1) * static_cast<ptrdiff_t>(sizeof(ZUMIMESuffix))) != 0)
        return 0;
    *table = static_cast<ZUMIMESuffix *>(var);
    return 1;
}

int16_t ZUMIMEAddSuffix(const char *text, ZUMIMESuffix **table, int16_t *count) try {
    if (!text || !table || !count || *count < 0 || (*count > 0 && !*table)) {
        TB_CORE_INVALID(kLocAddSuffix);
        return -1;
    }
    // The line: suffix, separators of tabs, "=" and spaces, a second field, separators,
    // and a third field running to the line end (it may hold spaces and "=").
    const std::string line(text);
    size_t pos = 0;
    std::string fields[3];
    int found = 0;
    fields[0] = field(line, &pos, "\t= \n\r");
    if (!fields[0].empty()) {
        found = 1;
        if (separator(line, &pos, "\t= ")) {
            fields[1] = field(line, &pos, "\t= \n\r");
            if (!fields[1].empty()) {
                found = 2;
                if (separator(line, &pos, "\t= ")) {
                    fields[2] = field(line, &pos, "\t\n\r");
                    if (!fields[2].empty()) found = 3;
                }
            }
        }
    }
    if (found < 2 || (found == 3 && fields[2].size() < 3)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocAddSuffix, kMsgMimeConfigLine, text);
        return -1;
    }
    std::string suffix = fields[0];
    size_t lead = 0;
    while (lead < suffix.size() && std::isspace(static_cast<unsigned char>(suffix[lead]))) ++lead;
    suffix.erase(0, lead);
    if (suffix.empty()) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocAddSuffix, kMsgMimeConfigLine, text);
        return -1;
    }
    std::string mimeType;
    bool haveType = false;
    char code = kBad;
    if (fields[1].size() > 1) {
        mimeType = fields[1];
        haveType = true;
    } else {
        code = fields[1][0];
        if (found == 3) {
            mimeType = fields[2];
            haveType = true;
        }
    }
    const std::string known = ZUMIMEFindSuffixMIMEType(suffix.c_str(), *table, *count);
    const bool isKnown = known != "application/vexo_bad";
    const char listed = ZUMIMEFindSuffixGopherType(suffix.c_str(), *table, *count);
    if (isKnown && !haveType) {
        mimeType = known;
        haveType = true;
    }
    if (listed != kBad && code == kBad) code = listed;
    if (found == 2) {
        if (code != kBad && !isKnown) {
            const char *t = ZUMIMEConvertGopher2MIME(code, *table, *count);
            if (!t) {
                TB_CORE_CALL(kLocAddSuffix, -1);
                return -1;
            }
            mimeType = t;
            haveType = true;
        } else if (code == kBad && listed == kBad) {
            code = ZUMIMEConvertMIME2Gopher(mimeType.c_str(), *table, *count);
            if (code == kBad) return -1;
        }
    }
    const char stored = listed == kBad ? (is_gopher_code(code) ? code : kBad) : (code == kBad ? listed : code);
    mimeType = std::string(platform::trim(mimeType));
    char *s = cp_strdupA(suffix.c_str());
    char *m = cp_strdupA(mimeType.c_str());
    if (!s || !m) {
        cp_freeA(s);
        cp_freeA(m);
        TB_CORE_NO_MEMORY(kLocAddSuffix);
        return -1;
    }
    // The old entry of the suffix goes; the new one stands at the end.
    if (isKnown || listed != kBad) ZUMIMEDeleteSuffix(suffix.c_str(), table, count);
    if (!grow(table, *count)) {
        cp_freeA(s);
        cp_freeA(m);
        TB_CORE_NO_MEMORY(kLocAddSuffix);
        return -1;
    }
    (*table)[*count] = ZUMIMESuffix{s, m, stored};
    ++*count;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocAddSuffix, -1)

} // namespace tb::core
