// Escapes for eight target syntaxes and base64 coding of the core.
#define TB_SOURCE "src/zelkutil/apiutils"

#include "util/util_escape.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_report.h"
#include "platform/replace_file.h"
#include "tamberly/cp_string.h"
#include "util/util_misc.h"

namespace tb::core {

namespace {

constexpr int32_t kLocAdd = 104110;
constexpr int32_t kLocRemove = 104113;
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgBadHexEscape = 1800;
constexpr int32_t kMsgBadKind = 1851;
constexpr int32_t kMsgBadEntity = 1856;
constexpr int32_t kMsgEntityRange = 1860;
constexpr int32_t kMsgOpenFailed = 13020;
constexpr int32_t kMsgDecodeFailed = 13021;

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char *kAlphabet = kBase64Alphabet;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool in(const char *set, unsigned char c) { return c && std::strchr(set, c); }

// Decoding takes hexadecimal digits of both cases; writing uses upper case only.
int hex_digit(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The largest code point of Unicode, and the surrogate range that no character takes.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800, kSurrogateLast = 0xDFFF;

// Reads one UTF-8 sequence at p (well-formed: shortest form, no surrogate, at most
// U+10FFFF); gives its length and code point, or 0 for an ill-formed byte.
size_t utf8_sequence(const unsigned char *p, uint32_t &cp) {
    const unsigned char c = p[0];
    size_t n;
    uint32_t min;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0; // also stops at the terminator
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > kMaxCodePoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast)) return 0;
    return n;
}

void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void hex2(std::string &out, unsigned char c) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string xml_escape(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        if (is_letter(c) || in(" 0123456789!@#$%^*()_-+={[}]|:;,./", c)) out += static_cast<char>(c);
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&apos;";
        else if (c == '"') out += "&quot;";
        else {
            // One reference per character: a UTF-8 sequence gives its code point; a
            // byte that starts no well-formed sequence is taken as the code point of its
            // value (as Latin-1), so nothing is lost or refused.
            uint32_t cp = c;
            const size_t n = utf8_sequence(p, cp);
            if (n == 0) cp = c;
            else p += n - 1;
            out += "&#x";
            char digits[12];
            std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(cp));
            out += digits;
            out += ';';
        }
    }
    return out;
}

std::string c_escape(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        if (is_letter(c) || in(" 0123456789!@#$%^&*()_-+={[}]|:;<,.>/", c)) out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\'') out += "\\'";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '?') out += "\\?";
        else {
            out += "\\x0";
            hex2(out, c);
        }
    }
    return out;
}

// Percent-decoding of a URI part: "%" and two hexadecimal digits (either case) become
// that byte; everything else, "+" and a "%" that starts no escape among it, stays.
std::string uri_unescape(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        const int hi = *p == '%' ? hex_digit(p[1]) : -1;
        const int lo = hi >= 0 ? hex_digit(p[2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            p += 3;
        } else {
            out += static_cast<char>(*p++);
        }
    }
    return out;
}

std::string uri_escape(const char *text, const char *keep) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        if (is_letter(c) || is_digit(c) || in("-_.!~*'()", c) || in(keep, c)) out += static_cast<char>(c);
        else {
            out += '%';
            hex2(out, c);
        }
    }
    return out;
}

// XML entity decoding: 0, or the message id of the fault.
int32_t xml_unescape(const char *text, std::string &out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p != '&') {
            out += static_cast<char>(*p++);
            continue;
        }
        static const struct {
            const char *name;
            char c;
        } named[] = {{"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
        bool done = false;
        for (const auto &n : named)
            if (std::strncmp(reinterpret_cast<const char *>(p), n.name, std::strlen(n.name)) == 0) {
                out += n.c;
                p += std::strlen(n.name);
                done = true;
                break;
            }
        if (done) continue;
        if (p[1] != '#') return kMsgBadEntity;
        // "&#x" and one to six hexadecimal digits (either case), or "&#" and one to
        // seven decimal digits, then ";": the character of that code point, in UTF-8.
        const bool hex = p[2] == 'x';
        const unsigned char *d = p + (hex ? 3 : 2);
        const int maxDigits = hex ? 6 : 7;
        uint32_t value = 0;
        int digits = 0;
        for (;;) {
            unsigned char c = *d;
            if (c == ';' && digits >= 1) break;
            if (digits >= 2 && !c) return kMsgEntityRange;
            if (!c) return kMsgBadEntity;
            int v = hex ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
            if (v < 0) return digits >= maxDigits ? kMsgEntityRange : kMsgBadEntity;
            if (digits >= maxDigits) return kMsgEntityRange;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            ++digits;
            ++d;
        }
        if (value > kMaxCodePoint || (value >= kSurrogateFirst && value <= kSurrogateLast)) return kMsgEntityRange;
        put_utf8(out, value);
        p = d + 1;
    }
    return 0;
}

// C-style decoding: 0, or the message id of the fault.
int32_t c_unescape(const char *text, std::string &out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p != '\\') {
            out += static_cast<char>(*p++);
            continue;
        }
        unsigned char c = p[1];
        if (!c) { // a lone backslash at the very end stays as it is
            out += '\\';
            break;
        }
        if (c == 'x') {
            int hi = p[2] == '0' ? hex_digit(p[3]) : -1;
            int lo = hi >= 0 ? hex_digit(p[4]) : -1;
            if (lo < 0) return kMsgBadHexEscape;
            out += static_cast<char>(hi * 16 + lo);
            p += 5;
            continue;
        }
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += static_cast<char>(c); break;
        }
        p += 2;
    }
    return 0;
}

int16_t give(const std::string &s, char **out, int32_t loc) {
    *out = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    if (!*out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    std::memcpy(*out, s.data(), s.size());
    (*out)[s.size()] = 0;
    return 0;
}

const char *uri_keep(int32_t kind) {
    switch (kind) {
    case 5: return ";/?:@&=+$,";
    case 6: return ";:&=+$,";
    case 7: return ";:@&=+$,";
    case 8: return ":@&=+$,";
    default: return nullptr;
    }
}

// Decoding table value of a character: 0-63, 64 for '=', 255 for anything else.
unsigned char b64_value(unsigned char c) {
    if (c == '=') return 64;
    const char *at = c ? std::strchr(kAlphabet, c) : nullptr;
    return at ? static_cast<unsigned char>(at - kAlphabet) : 255;
}

// Encodes into text with a line feed between characters after every 61.
std::string b64_encode(const unsigned char *data, size_t length) {
    std::string out;
    out.reserve(length * 4 / 3 + length / 45 + 8);
    size_t column = 0;
    auto put = [&](char c) {
        if (column == 61) {
            out += '\n';
            column = 0;
        }
        out += c;
        ++column;
    };
    for (size_t i = 0; i < length; i += 3) {
        unsigned b0 = data[i], b1 = i + 1 < length ? data[i + 1] : 0, b2 = i + 2 < length ? data[i + 2] : 0;
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < length ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < length ? kAlphabet[b2 & 63] : '=');
    }
    return out;
}

// Appends the bytes of one group of four decoded values (v[0], v[1] never padding).
void b64_group(const unsigned char v[4], std::string &out) {
    unsigned a = v[0] & 63, b = v[1] & 63, c = v[2] & 63, d = v[3] & 63;
    out += static_cast<char>((a << 2) | (b >> 4));
    if (v[2] == 64) return;
    out += static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (v[3] == 64) return;
    out += static_cast<char>(((c & 3) << 6) | d);
}

} // namespace

int16_t APIUtilsAddEscapes(const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    if (!text || !out) {
        TB_CORE_INVALID(kLocAdd);
        return -1;
    }
    try {
        switch (kind) {
        case 1: {
            *out = ZUURLEncode(text);
            if (!*out) {
                TB_CORE_CALL(kLocAdd, -1);
                return -1;
            }
            return 0;
        }
        case 2:
        case 4: return give(c_escape(text), out, kLocAdd);
        case 3: return give(xml_escape(text), out, kLocAdd);
        default:
            if (const char *keep = uri_keep(kind)) return give(uri_escape(text, keep), out, kLocAdd);
            TB_CORE_ERROR(8, 0, kLocAdd, kMsgBadKind, nullptr);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocAdd);
        return -1;
    }
}

int16_t APIUtilsRemoveEscapes(const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    if (!text || !out) {
        TB_CORE_INVALID(kLocRemove);
        return -1;
    }
    try {
        if (uri_keep(kind)) return give(uri_unescape(text), out, kLocRemove);
        if (kind == 1) {
            *out = ZUURLDecode(text);
            if (!*out) {
                TB_CORE_CALL(kLocRemove, -1);
                return -1;
            }
            return 0;
        }
        if (kind != 2 && kind != 3 && kind != 4) {
            TB_CORE_ERROR(8, 0, kLocRemove, kMsgBadKind, nullptr);
            return -1;
        }
        std::string decoded;
        int32_t fault = kind == 3 ? xml_unescape(text, decoded) : c_unescape(text, decoded);
        if (fault) {
            TB_CORE_ERROR(8, 0, kLocRemove, fault, text);
            return -1;
        }
        return give(decoded, out, kLocRemove);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRemove);
        return -1;
    }
}

int16_t B64EncodeFromMemory(const void *data, int32_t length, char **text, int32_t *textLength) {
    if (text) *text = nullptr;
    if (textLength) *textLength = 0;
    if ((!data && length > 0) || length < 0 || !text) {
        TB_CORE_INVALID(13000);
        return -1;
    }
    try {
        std::string out = b64_encode(static_cast<const unsigned char *>(data), static_cast<size_t>(length));
        if (give(out, text, 13000) != 0) return -1;
        if (textLength) *textLength = static_cast<int32_t>(out.size());
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(13000);
        return -1;
    }
}

int16_t B64DecodeFromMemory(const char *text, int32_t length, unsigned char **buffer, int32_t *bufferLength) {
    if (buffer) *buffer = nullptr;
    if (bufferLength) *bufferLength = 0;
    if (!text || !buffer || !bufferLength || length < -1) {
        TB_CORE_INVALID(13007);
        return -1;
    }
    size_t n = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
    try {
        std::string out;
        unsigned char group[4];
        int have = 0;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80 && std::isspace(c)) continue;
            group[have++] = b64_value(c);
            if (have < 4) continue;
            have = 0;
            if (group[0] == 64 || group[1] == 64) {
                TB_CORE_ERROR(32, 0, 13007, kMsgDecodeFailed, nullptr);
                return -1;
            }
            b64_group(group, out);
        }
        auto *r = static_cast<unsigned char *>(zt_malloc(static_cast<ptrdiff_t>(out.size() + 1)));
        if (!r) {
            TB_CORE_NO_MEMORY(13007);
            return -1;
        }
        std::memcpy(r, out.data(), out.size());
        r[out.size()] = 0;
        *buffer = r;
        *bufferLength = static_cast<int32_t>(out.size());
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(13007);
        return -1;
    }
}

namespace {

// The output is written through a new file beside it that replaces it once the whole
// result is written, keeping its owner, group, mode and attributes, or in place where it
// cannot (platform/replace_file.h): a failure leaves no partial output; a FIFO or a
// character device is written as a stream, and a folder, a block device or a socket is
// refused by name. Every failure is told in the replacement's words.
bool open_pair(const char *inputPath, const char *outputPath, FILE **in, FILE **out,
               tb::platform::FileReplacement *file, int32_t loc) {
    *in = std::fopen(inputPath, "rb");
    if (!*in) {
        const int err = errno ? errno : EIO;
        const std::string why = std::string(inputPath) + ": it could not be opened for reading (" + std::strerror(err) + ")";
        TB_CORE_ERROR(32, err, loc, kMsgOpenFailed, why.c_str());
        return false;
    }
    int err = file->open(outputPath);
    bool streamFailed = false;
    if (err == 0 && !(*out = file->stream())) {
        err = errno ? errno : EIO;
        streamFailed = true;
    }
    if (err != 0) {
        const std::string why = file->explain(streamFailed ? err : 0);
        TB_CORE_ERROR(32, err, loc, kMsgOpenFailed, why.empty() ? outputPath : why.c_str());
        std::fclose(*in);
        return false;
    }
    return true;
}

// A write of the output the coder made through the stream that failed, in the
// replacement's words (the disk is full, ...).
void write_failure(const tb::platform::FileReplacement &file, int err, int32_t loc) {
    const std::string why = file.explain(err ? err : EIO);
    TB_CORE_ERROR(32, err, loc, kMsgCallFailed, why.c_str());
}

// A coding that stopped: the input could not be read, or the output not written.
void coding_failure(FILE *in, const char *inputPath, const tb::platform::FileReplacement &file, int err, int32_t loc) {
    if (!err) err = EIO;
    if (std::ferror(in)) {
        const std::string why = std::string(inputPath) + ": it could not be read (" + std::strerror(err) + ")";
        TB_CORE_ERROR(32, err, loc, kMsgCallFailed, why.c_str());
    } else {
        write_failure(file, err, loc);
    }
}

int16_t close_pair(FILE *in, FILE *out, tb::platform::FileReplacement *file, bool ok, int32_t loc) {
    std::fclose(in);
    errno = 0;
    if (std::fclose(out) != 0 && ok) {
        write_failure(*file, errno, loc);
        ok = false;
    }
    if (!ok) {
        file->discard();
        return -1;
    }
    if (int err = file->commit(); err != 0) {
        const std::string why = file->explain();
        TB_CORE_ERROR(32, err, loc, kMsgCallFailed, why.c_str());
        return -1;
    }
    return 0;
}

} // namespace

int16_t B64EncodeFromFile(const char *inputPath, const char *outputPath) {
    if (!inputPath || !outputPath) {
        TB_CORE_INVALID(13002);
        return -1;
    }
    FILE *in, *out;
    tb::platform::FileReplacement file;
    if (!open_pair(inputPath, outputPath, &in, &out, &file, 13002)) return -1;
    bool ok = true;
    size_t column = 0;
    unsigned char bytes[3];
    size_t n;
    while (ok && (n = std::fread(bytes, 1, 3, in)) > 0) {
        if (n < 3) std::memset(bytes + n, 0, 3 - n);
        char chars[4] = {kAlphabet[bytes[0] >> 2], kAlphabet[((bytes[0] & 3) << 4) | (bytes[1] >> 4)],
                         n > 1 ? kAlphabet[((bytes[1] & 15) << 2) | (bytes[2] >> 6)] : '=',
                         n > 2 ? kAlphabet[bytes[2] & 63] : '='};
        for (char c : chars) {
            if (column == 61) {
                if (std::fputc('\n', out) == EOF) ok = false;
                column = 0;
            }
            if (std::fputc(c, out) == EOF) ok = false;
            ++column;
        }
        if (n < 3) break;
    }
    if (ok && std::ferror(in)) ok = false;
    if (ok && std::fputc('\n', out) == EOF) ok = false;
    if (!ok) coding_failure(in, inputPath, file, errno, 13002);
    return close_pair(in, out, &file, ok, 13002);
}

int16_t B64DecodeFromFile(const char *inputPath, const char *outputPath) {
    if (!inputPath || !outputPath) {
        TB_CORE_INVALID(13009);
        return -1;
    }
    FILE *in, *out;
    tb::platform::FileReplacement file;
    if (!open_pair(inputPath, outputPath, &in, &out, &file, 13009)) return -1;
    bool ok = true;
    unsigned char group[4];
    int have = 0;
    std::string bytes;
    for (int c; ok && (c = std::fgetc(in)) != EOF;) {
        if (c < 0x80 && std::isspace(c)) continue;
        group[have++] = b64_value(static_cast<unsigned char>(c));
        if (have < 4) continue;
        have = 0;
        if (group[0] == 64 || group[1] == 64) break;
        bytes.clear();
        b64_group(group, bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) ok = false;
    }
    if (ok && std::ferror(in)) ok = false;
    if (!ok) coding_failure(in, inputPath, file, errno, 13009);
    return close_pair(in, out, &file, ok, 13009);
}

} // namespace tb::core
