// Version numbers, URL encoding, form types and small platform helpers of the core.
#define TB_SOURCE "src/zelkutil/zelkutil"

#include "util/util_misc.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

// Decimal value of the leading digits (0 when there are none), as a 16-bit value.
uint32_t number_of(const std::string &text) {
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v & 0xFFFF;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

int kind_of(char c) {
    switch (c) {
    case 'D': return 0;
    case 'A': return 1;
    case 'B': return 2;
    default: return -1;
    }
}

const char *const kXfdlTypes[] = {"application/vnd.xfdl", "application/x-xfdl"};
const char *const kUfdlTypes[] = {"application/vexo_form", "application/vnd.ufdl"};
const char *const kExtensions[] = {"xfdl", "xfd", "frm"};

int16_t begins_with_any(const char *type, const char *const *list, int n) {
    if (!type) return -1;
    for (int i = 0; i < n; ++i)
        if (std::string_view(type).starts_with(list[i])) return 0;
    return -1;
}

int16_t copy_array(const char *const *items, int32_t n, char ***out, int32_t *count, int32_t loc) {
    if (!out || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    *count = 0;
    char **array = static_cast<char **>(zt_malloc(static_cast<ptrdiff_t>(n * sizeof(char *))));
    if (!array) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        array[i] = cp_strdupA(items[i]);
        if (!array[i]) {
            TB_CORE_NO_MEMORY(loc);
            cp_freelistA(&array, i);
            return -1;
        }
    }
    *out = array;
    *count = n;
    return 0;
}

int16_t copy_one(const char *item, char **out, int32_t loc) {
    if (!out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = cp_strdupA(item);
    if (!*out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}

std::atomic<int32_t> g_optind{1};

} // namespace

int16_t ZUConvertVersionStringToNumber(const char *text, uint32_t *number) {
    if (!text || !number) {
        TB_CORE_INVALID(1881);
        return 107;
    }
    try {
        std::vector<std::string> parts = split(text, '.');
        uint32_t major = number_of(parts[0]);
        uint32_t minor = parts.size() > 1 ? number_of(parts[1]) : 0;
        if (parts.size() < 3) {
            *number = (major * 256 + minor) * 65536;
            return 0;
        }
        const std::string &third = parts[2];
        if (third.find(' ') == std::string::npos) {
            uint32_t patch = number_of(third), kind = 3, first = 0, second = 0;
            if (third.size() >= 3 && kind_of(third[1]) >= 0) {
                kind = static_cast<uint32_t>(kind_of(third[1]));
                first = number_of(third.substr(2));
            } else if (third.size() >= 4 && kind_of(third[2]) >= 0) {
                kind = static_cast<uint32_t>(kind_of(third[2]));
                first = number_of(third.substr(3));
            }
            if (parts.size() > 3) second = number_of(parts[3]);
            *number = ((((major * 256 + minor) * 16 + patch) * 16 + kind) * 16 + first) * 16 + second;
        } else {
            std::vector<std::string> words;
            for (const std::string &w : split(third, ' '))
                if (!w.empty()) words.push_back(w);
            uint32_t patch = words.empty() ? 0 : number_of(words[0]), build = 0;
            for (size_t i = 0; i + 1 < words.size(); ++i)
                if (cp_stricmpA(words[i].c_str(), "build") == 0) {
                    build = number_of(words[i + 1]);
                    break;
                }
            *number = ((major * 256 + minor) * 16 + patch) * 4096 + build;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1881);
        return 108;
    }
    return 0;
}

int16_t ZUConvertVersionNumberToString(uint32_t number, char **text) {
    if (text) *text = nullptr;
    if (!text || number == 0) {
        TB_CORE_INVALID(1880);
        return 107;
    }
    unsigned major = number >> 24, minor = (number >> 16) & 255, patch = (number >> 12) & 15,
             kind = (number >> 8) & 15, first = (number >> 4) & 15, second = number & 15;
    char buf[64];
    if (kind == 3) std::snprintf(buf, sizeof buf, "%u.%u.%u", major, minor, patch);
    else {
        char letter = kind == 0 ? 'D' : kind == 1 ? 'A' : kind == 2 ? 'B' : 'U';
        std::snprintf(buf, sizeof buf, "%u.%u.%u%c%u.%u", major, minor, patch, letter, first, second);
    }
    *text = cp_strdupA(buf);
    if (!*text) {
        TB_CORE_NO_MEMORY(1880);
        return 108;
    }
    return 0;
}

int16_t ZUIsXFDLMIMEType(const char *type) { return begins_with_any(type, kXfdlTypes, 2); }
int16_t ZUIsUFDLMIMEType(const char *type) { return begins_with_any(type, kUfdlTypes, 2); }
int16_t ZUIsFormMIMEType(const char *type) {
    return (ZUIsXFDLMIMEType(type) == 0 || ZUIsUFDLMIMEType(type) == 0) ? 0 : -1;
}
int16_t ZUGetDefaultFormMIMEType(char **type) { return copy_one(kXfdlTypes[0], type, 2078); }
int16_t ZUGetFormMIMETypes(char ***types, int32_t *count) { return copy_array(kXfdlTypes, 2, types, count, 2082); }
int16_t ZUGetDefaultFormExtension(char **extension) { return copy_one(kExtensions[0], extension, 2077); }
int16_t ZUGetFormExtensions(char ***extensions, int32_t *count) {
    return copy_array(kExtensions, 3, extensions, count, 2083);
}

int16_t ZUIsFormExtension(const char *name) {
    if (!name) return -1;
    const char *dot = std::strchr(name, '.');
    const char *ext = dot ? dot + 1 : name;
    for (const char *e : kExtensions)
        if (cp_stricmpA(ext, e) == 0) return 0;
    return -1;
}

int16_t ZUIntelByteOrder() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? 0 : -1;
}

uint16_t ZUSwapShortByteOrder(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t ZUSwapLongByteOrder(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// The time-zone state is not touched here: the C library's local-time functions set it
// up themselves, and setting it up again from several threads races.
int32_t ZUGettimeofday(ZUTimeval *record) {
    if (!record) return 0;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    record->seconds = static_cast<uint32_t>(now.tv_sec);
    record->microseconds = static_cast<uint32_t>(now.tv_usec);
    return 0;
}

int32_t ZUGetopt(int32_t count, char **arguments, const char *letters) {
    if (!arguments || !letters) {
        TB_CORE_INVALID(1845);
        return -1;
    }
    int32_t index = g_optind.load();
    if (index < 1 || index >= count) {
        g_optind = count;
        return -1;
    }
    while (index < count &&
           (!arguments[index] || arguments[index][0] != '-' || std::strlen(arguments[index]) != 2))
        ++index;
    if (index >= count) {
        g_optind = count;
        return -1;
    }
    const char *arg = arguments[index++];
    g_optind = index;
    if (std::strcmp(arg, "--") == 0) return -1;
    const char *at = arg[1] != ':' ? std::strchr(letters, arg[1]) : nullptr;
    if (!at) return '?';
    if (at[1] == ':') {
        if (index >= count || !arguments[index] ||
            (arguments[index][0] == '-' && std::strlen(arguments[index]) <= 2))
            return '?';
    }
    return static_cast<unsigned char>(arg[1]);
}

void ZUResetGetopt() { g_optind = 1; }

} // namespace tb::core
