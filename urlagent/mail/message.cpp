// The agent's mail message.
#include "urlagent/mail/message.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/utf.h"

namespace tb::urlagent::mail {

namespace {

constexpr const char *kCRLF = "\r\n";
// The longest header line that RFC 5322 §2.1.1 allows, without its CRLF.
constexpr size_t kMaxLine = 998;

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string without_space(std::string_view s) {
    std::string r;
    for (char c : s)
        if (!is_space(c)) r += c;
    return r;
}

bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

bool token_char(unsigned char c) {
    return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

// type "/" subtype of token characters, nothing else.
bool simple_media_type(std::string_view v) {
    const size_t slash = v.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == v.size()) return false;
    for (size_t i = 0; i < v.size(); ++i)
        if (i != slash && !token_char(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view data) {
    std::string r;
    r.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        r += kB64[v >> 18 & 63];
        r += kB64[v >> 12 & 63];
        r += kB64[v >> 6 & 63];
        r += kB64[v & 63];
    }
    if (i + 1 == data.size()) {
        const unsigned v = at(i) << 16;
        r += kB64[v >> 18 & 63];
        r += kB64[v >> 12 & 63];
        r += "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        r += kB64[v >> 18 & 63];
        r += kB64[v >> 12 & 63];
        r += kB64[v >> 6 & 63];
        r += '=';
    }
    return r;
}

// Line ends of any kind (CRLF, LF, CR) as CRLF.
std::string crlf_lines(std::string_view text) {
    std::string r;
    r.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            r += kCRLF;
        } else if (c == '\n') {
            r += kCRLF;
        } else {
            r += c;
        }
    }
    return r;
}

// Whether CRLF text can go as 7-bit us-ascii: printable ASCII and tabs, lines within
// the limit.
bool plain_text(std::string_view crlf) {
    size_t line = 0;
    for (size_t i = 0; i < crlf.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(crlf[i]);
        if (c == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
            ++i;
            line = 0;
            continue;
        }
        if ((c < 32 && c != '\t') || c > 126) return false;
        if (++line > kMaxLine) return false;
    }
    return true;
}

std::string quoted(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

} // namespace

bool has_control(std::string_view s, bool allowTab) {
    for (unsigned char c : s)
        if ((c < 32 && !(allowTab && c == '\t')) || c == 127) return true;
    return false;
}

std::string date_value(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    const long offset = tm.tm_gmtoff / 60; // minutes east of UTC
    const long a = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d %c%02ld%02ld", tm.tm_mday, kMonths[tm.tm_mon % 12],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

std::string random_boundary() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ""; // no random source: the builder refuses rather than guess
        }
        got += static_cast<size_t>(n);
    }
    static const char *kHex = "0123456789abcdef";
    std::string r = "sarvekURL-boundary-";
    for (unsigned char b : bytes) {
        r += kHex[b >> 4];
        r += kHex[b & 15];
    }
    return r;
}

namespace {

// What a recipient may not hold once it has been decoded, because xdg-email or a mail
// program it starts reads it as its own syntax: a URL's ":", "?", "&", "/" and "%"
// escape, a list's "," and ";", a header's "<", ">" and quotes, the "=" and quotes
// between the fields of a Thunderbird-style program's -compose argument, and the shell's
// backslash.
constexpr const char *kNotInAddress = ":?&/\\<>,;\"'=%";

// An address as a refusal shows it: at most 80 bytes, none when it holds a control
// character.
std::string shown_address(std::string_view a) {
    if (has_control(a, false)) return "";
    if (a.size() > 80) return "\"" + std::string(a.substr(0, 77)) + "...\" ";
    return "\"" + std::string(a) + "\" ";
}

} // namespace

std::string address_fault(std::string_view a) {
    if (a.empty()) return "it is empty";
    if (a.front() == '-') return "it begins with \"-\"";
    for (unsigned char c : a) {
        if (c < 32 || c == 127) return "it holds a control character";
        if (c == ' ') return "it holds a blank";
        if (std::strchr(kNotInAddress, c)) return std::string("it holds \"") + static_cast<char>(c) + "\"";
    }
    return "";
}

bool plain_address(std::string_view a) { return address_fault(a).empty(); }

bool plain_address_list(std::string_view list, std::vector<std::string> *out, std::string *why) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view piece = list.substr(start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) {
            const std::string fault = address_fault(piece);
            if (!fault.empty()) {
                if (why) *why = "the recipient " + shown_address(piece) + "is not a plain mail address: " + fault;
                return false;
            }
            if (out) out->emplace_back(piece);
        }
        start = end + 1;
    }
    return true;
}

std::string attachment_base_name(std::string_view name) {
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    if (name == "." || name == "..") return "";
    return std::string(name);
}

std::string attachment_file_name(std::string_view name) {
    const std::string base = attachment_base_name(name);
    std::string r;
    r.reserve(base.size());
    const auto *s = reinterpret_cast<const unsigned char *>(base.data());
    for (size_t i = 0; i < base.size();) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '-' || c == '_' || c == '+' || c == ' ';
            r += keep ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // A letter of another script stays; a malformed sequence, a C1 control, and the
        // invisible marks that could make a name read as another (zero-width characters,
        // line and paragraph separators, direction overrides and isolates, the byte-order
        // mark) become "_".
        const size_t from = i;
        const char32_t cp = platform::utf8_decode(s, base.size(), i);
        const bool malformed = cp == platform::kReplacement && base.compare(from, i - from, "\xEF\xBF\xBD") != 0;
        const bool invisible = cp < 0xA0 || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                               (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
        if (malformed || invisible) r += '_';
        else r.append(base, from, i - from);
    }
    if (r.empty() || r == "." || r == "..") return "enclform";
    return r;
}

std::string shorten_file_name(std::string_view name, size_t limit) {
    if (name.size() <= limit) return std::string(name);
    const size_t dot = name.rfind('.');
    const std::string_view suffix =
        dot != std::string_view::npos && dot > 0 && (name.size() - dot) * 2 < limit ? name.substr(dot) : "";
    size_t cut = limit - suffix.size();
    // Not inside a character: back to the first byte of the one that would be split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + std::string(suffix);
}

std::string encode_header_text(std::string_view value, size_t nameLength) {
    if (printable_ascii(value) && value.find("=?") == std::string_view::npos && nameLength + value.size() <= kMaxLine)
        return std::string(value);
    // Encoded words of at most 39 bytes (52 base64 characters, 64 with the frame), so
    // that each line stays within RFC 2047's 76 characters; never splitting a UTF-8
    // sequence.
    std::string r;
    size_t i = 0;
    while (i < value.size()) {
        size_t end = std::min(value.size(), i + 39);
        while (end > i + 1 && end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
        if (!r.empty()) r += "\r\n ";
        r += "=?UTF-8?B?" + base64(value.substr(i, end - i)) + "?=";
        i = end;
    }
    return r;
}

std::string file_name_parameter(std::string_view param, std::string_view name) {
    if (printable_ascii(name)) return std::string(param) + "=" + quoted(name);
    static const char *kHex = "0123456789ABCDEF";
    std::string r = std::string(param) + "*=utf-8''";
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("!#$&+-.^_`|~", c)) {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += kHex[c >> 4];
            r += kHex[c & 15];
        }
    }
    return r;
}

std::string quoted_printable(std::string_view text) {
    static const char *kHex = "0123456789ABCDEF";
    const std::string crlf = crlf_lines(text);
    std::string r;
    size_t start = 0;
    while (start <= crlf.size()) {
        size_t end = crlf.find(kCRLF, start);
        const bool last = end == std::string::npos;
        if (last) end = crlf.size();
        std::string_view line(crlf.data() + start, end - start);
        size_t col = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool atEnd = i + 1 == line.size();
            std::string piece;
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atEnd)) {
                piece = static_cast<char>(c);
            } else {
                piece = {'=', kHex[c >> 4], kHex[c & 15]};
            }
            // A soft break keeps every line within 76 characters, the "=" included.
            if (col + piece.size() > (atEnd ? 76 : 75)) {
                r += "=\r\n";
                col = 0;
            }
            r += piece;
            col += piece.size();
        }
        if (last) break;
        r += kCRLF;
        start = end + 2;
    }
    return r;
}

std::string base64_lines(std::string_view data) {
    const std::string b = base64(data);
    std::string r;
    r.reserve(b.size() + b.size() / 61 * 2 + 4);
    for (size_t i = 0; i < b.size(); i += 61) {
        r.append(b, i, 61);
        r += kCRLF;
    }
    if (!b.empty() && b.size() % 61 == 0) r += kCRLF;
    return r;
}

std::string dot_stuff(std::string_view text) {
    std::string r;
    r.reserve(text.size() + 16);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart && text[i] == '.') r += '.';
        r += text[i];
        lineStart = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
    }
    return r;
}

namespace {
std::string message_with(const MessageParts &parts, const std::string &to, const std::string &cc,
                         const std::string &bcc, const std::string &boundary);
} // namespace

BuildError build_message(const MessageParts &parts, std::string *out, std::string *why) {
    if (!out) return BuildError::badHeader;
    out->clear();
    if (parts.to.empty()) return BuildError::noRecipient;
    const std::string to = without_space(parts.to), cc = without_space(parts.cc), bcc = without_space(parts.bcc);
    if (has_control(parts.from, false) || has_control(to) || has_control(cc) || has_control(bcc) ||
        has_control(parts.subject, false))
        return BuildError::badHeader;
    // Only plain addresses, the same rule as for the user's mail program.
    if (!plain_address_list(to, nullptr, why) || !plain_address_list(cc, nullptr, why) ||
        !plain_address_list(bcc, nullptr, why))
        return BuildError::badHeader;
    for (const Enclosure &e : parts.enclosures)
        if (has_control(e.fileName, false)) return BuildError::badFileName;
    if (to.empty()) return BuildError::noRecipient;

    // The boundary is drawn from a random source, so no text can foresee it, and drawn again
    // while it occurs anywhere but its own lines (a text or a name that holds it would end
    // a part early).
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string boundary = parts.boundarySource ? parts.boundarySource() : random_boundary();
        if (boundary.empty()) break;
        std::string m = message_with(parts, to, cc, bcc, boundary);
        // The header's parameter, one delimiter line per part and the closing line.
        size_t seen = 0;
        for (size_t at = m.find(boundary); at != std::string::npos; at = m.find(boundary, at + 1)) ++seen;
        if (seen != parts.enclosures.size() + 3) continue;
        *out = dot_stuff(m);
        *out += "\r\n.\r\n";
        return BuildError::none;
    }
    return BuildError::noBoundary;
}

namespace {

std::string message_with(const MessageParts &parts, const std::string &to, const std::string &cc,
                         const std::string &bcc, const std::string &boundary) {
    std::string m;
    m += "From: " + parts.from + kCRLF;
    m += "Date: " + date_value(parts.when) + kCRLF;
    m += "To: " + to + kCRLF;
    if (parts.withBcc && !bcc.empty()) m += "Bcc: " + bcc + kCRLF;
    if (!cc.empty()) m += "CC: " + cc + kCRLF;
    m += "Subject: " + (parts.subject.empty() ? std::string("NO SUBJECT") : encode_header_text(parts.subject, 9)) +
         kCRLF;
    m += std::string("MIME-Version: 1.0") + kCRLF;
    m += "Content-type: multipart/mixed; boundary=\"" + boundary + "\"" + kCRLF;
    m += kCRLF;
    m += kCRLF;
    // The notice, which mail programs without MIME show; its contact lines are the
    // project's own (docs/urlagent.md).
    m += "This is a MIME-compliant message generated by the Tamberly\xE2\x84\xA2 Quenlar Viewer.\r\n";
    m += "For more information, please contact Tamberly Solutions Inc.\r\n";
    m += "at forms@tamberly.example or https://www.tamberly.example/\r\n";
    m += kCRLF;
    m += "--" + boundary + kCRLF;
    const std::string text = crlf_lines(parts.text);
    if (plain_text(text)) {
        m += std::string("Content-Type: text/plain; charset=\"us-ascii\"") + kCRLF + kCRLF;
        m += text;
    } else {
        m += std::string("Content-Type: text/plain; charset=\"utf-8\"") + kCRLF;
        m += std::string("Content-Transfer-Encoding: quoted-printable") + kCRLF + kCRLF;
        m += quoted_printable(parts.text);
    }
    for (const Enclosure &e : parts.enclosures) {
        m += kCRLF;
        m += "--" + boundary + kCRLF;
        const std::string type = simple_media_type(e.mimeType) ? e.mimeType : "application/octet-stream";
        // The name without folders: the receiver's mail program is told no path.
        const std::string name = attachment_base_name(e.fileName);
        m += "Content-Type: " + type + "; " + file_name_parameter("name", name) + kCRLF;
        m += "Content-Disposition: attachment; " + file_name_parameter("filename", name) + kCRLF;
        m += std::string("Content-Transfer-Encoding: base64") + kCRLF + kCRLF;
        m += base64_lines(e.data);
    }
    m += kCRLF;
    m += "--" + boundary + "--" + kCRLF;
    return m;
}

} // namespace

} // namespace tb::urlagent::mail
