// The URL Standard's parser for the special schemes, as the rule on URLs reads them.
#include "platform/urlrule/url_parse.h"

#include <unicode/uidna.h>

#include <array>
#include <algorithm>
#include <cstdint>

#include "platform/ascii.h"

namespace tb::urlrule {
namespace {

using platform::lower;
using platform::lowered;
using platform::same_ignoring_case;

constexpr int kEnd = -1; // the end of the input, as the Standard's EOF code point

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) n = 1, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) n = 2, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) n = 3, cp = b & 0x07;
        else return false;
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// ---- percent-encode sets ----

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
               c == '}';
    case EncodeSet::Userinfo:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
               c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
               c == '|';
    }
    return true;
}

void append_encoded(std::string &out, char ch, EncodeSet set) {
    const auto c = static_cast<unsigned char>(ch);
    if (!in_set(c, set)) {
        out += ch;
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- hosts ----

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x". Values past 2^32 are
// kept as 2^32 + 1, which every caller refuses as too large.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    uint64_t v = 0;
    constexpr uint64_t kPast = (uint64_t{1} << 32) + 1;
    for (char c : s) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        if (d < 0) return std::nullopt;
        v = v >= kPast ? kPast : std::min<uint64_t>(v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d), kPast);
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (;;) {
        const size_t dot = s.find('.', at);
        parts.push_back(s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view s) {
    std::vector<std::string_view> parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    std::vector<std::string_view> parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view p : parts) {
        const std::optional<uint64_t> n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t v = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEnd; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress >= 0) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEnd) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int n = at(p) - '0';
                    if (v4 < 0) v4 = n;
                    else if (v4 == 0) return std::nullopt;
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                a[static_cast<size_t>(piece)] = static_cast<uint16_t>(a[static_cast<size_t>(piece)] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEnd) return std::nullopt;
        } else if (at(p) != kEnd) {
            return std::nullopt;
        }
        a[static_cast<size_t>(piece)] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress >= 0) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[static_cast<size_t>(piece)], a[static_cast<size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is written "::".
    int best = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<size_t>(j)] == 0) ++j;
        if (j - i > bestLen) best = i, bestLen = j - i;
        i = j;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        const uint16_t v = a[static_cast<size_t>(i)];
        if (ignore0 && v == 0) continue;
        ignore0 = false;
        if (best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        uint16_t x = v;
        do {
            h.insert(h.begin(), kHex[x & 15]);
            x = static_cast<uint16_t>(x >> 4);
        } while (x != 0);
        out += h;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// The UTS #46 processing the URL Standard's "domain to ASCII" runs (not strict):
// non-transitional, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. ICU's instance is made once; it is thread-safe.
const UIDNA *uts46() {
    static UIDNA *const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA *made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

// The errors ICU records for checks the Standard turns off: the DNS lengths (empty labels
// too) and the hyphens.
constexpr uint32_t kUncheckedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IcuConvert = int32_t (*)(const UIDNA *, const char *, int32_t, char *, int32_t, UIDNAInfo *, UErrorCode *);

// Runs one of ICU's UTF-8 conversions on `in`; nullopt when it fails or records an error
// the Standard checks. Mapping may lengthen a name (a ligature becomes its letters, a label
// punycode): a second call with the length ICU asks for covers any growth.
std::optional<std::string> icu_convert(IcuConvert convert, std::string_view in) {
    const UIDNA *idna = uts46();
    if (!idna || in.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
    std::string out(in.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = convert(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
            out.resize(static_cast<size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kUncheckedErrors) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::nullopt;
}

// Whether a punycode label of an ASCII domain decodes to a label that itself begins with
// "xn--", which UTS #46 refuses when hyphens are not checked (ICU reports it only as a
// hyphen at the third and fourth places).
bool decodes_to_a_punycode_prefix(std::string_view ascii) {
    for (std::string_view label : split_dots(ascii)) {
        if (!platform::starts_ignoring_case(label, "xn--")) continue;
        const std::optional<std::string> unicode = icu_convert(uidna_labelToUnicodeUTF8, label);
        if (!unicode || platform::starts_ignoring_case(*unicode, "xn--")) return true;
    }
    return false;
}

// The Standard's "domain to ASCII" (not strict): an ASCII domain without a punycode label
// is only lowered; any other goes through UTS #46 ToASCII. The result is refused when it
// is empty or holds a forbidden domain code point.
std::optional<std::string> domain_to_ascii(const std::string &domain) {
    bool ascii = true;
    for (unsigned char c : domain)
        if (c >= 0x80) ascii = false;
    bool punycode = false;
    if (ascii)
        for (std::string_view label : split_dots(domain))
            if (platform::starts_ignoring_case(label, "xn--")) punycode = true;
    std::optional<std::string> out;
    if (ascii && !punycode) {
        out = lowered(domain);
    } else {
        out = icu_convert(uidna_nameToASCII_UTF8, domain);
        if (!out || decodes_to_a_punycode_prefix(*out)) return std::nullopt;
    }
    if (out->empty()) return std::nullopt;
    for (unsigned char c : *out)
        if (forbidden_domain_code_point(c) || c >= 0x80) return std::nullopt;
    return out;
}

// ---- the URL parser ----

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

bool windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool single_dot(std::string_view s) { return s == "." || same_ignoring_case(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || same_ignoring_case(s, ".%2e") || same_ignoring_case(s, "%2e.") ||
           same_ignoring_case(s, "%2e%2e");
}

void shorten(WebUrl &u) {
    if (u.scheme == "file" && u.path.size() == 1 && normalized_drive_letter(u.path[0])) return;
    if (!u.path.empty()) u.path.pop_back();
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, Relative, RelativeSlash, SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, Query, Fragment
};

std::optional<WebUrl> fail(std::string *why, const char *reason) {
    if (why) *why = reason;
    return std::nullopt;
}

} // namespace

std::string WebUrl::pathname() const {
    std::string out;
    for (const std::string &s : path) {
        out += '/';
        out += s;
    }
    return out;
}

std::string WebUrl::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) {
            out += ':';
            out += password;
        }
        out += "@";
    }
    out += host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    out += pathname();
    // Appended piece by piece: GCC 12 warns falsely about a string built by prepending.
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::optional<std::string> parse_web_host(std::string_view input) {
    if (!input.empty() && input[0] == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const std::string domain = percent_decode(input);
    if (!valid_utf8(domain)) return std::nullopt;
    const std::optional<std::string> ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

std::string clean_url(std::string_view input) {
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return out;
}

std::optional<WebUrl> parse_web_url(std::string_view raw, const WebUrl *base, std::string *why) {
    if (raw.size() > kMaxUrlBytes) return fail(why, "a URL longer than the rule reads");
    const std::string input = clean_url(raw);
    if (!valid_utf8(input)) return fail(why, "a URL that is not UTF-8");

    WebUrl url;
    State state = State::SchemeStart;
    std::string buffer;
    bool atSignSeen = false, insideBrackets = false, passwordTokenSeen = false, portDigits = false;
    long portValue = 0;
    const size_t n = input.size();
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEnd; };
    auto from = [&](size_t i) { return i <= n ? std::string_view(input).substr(i) : std::string_view(); };

    // `p` runs from 0 to n (n is the end); a step that re-reads the code point decreases
    // it first, which the loop's increment undoes. SIZE_MAX stands for "before the start".
    for (size_t p = 0;; ++p) {
        const int c = at(p);
        const bool special = special_scheme(url.scheme);
        switch (state) {
        case State::SchemeStart:
            if (is_alpha(c)) {
                buffer += lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;
        case State::Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = buffer;
                buffer.clear();
                if (!special_scheme(url.scheme)) return fail(why, "a scheme that is not handed on");
                if (url.scheme == "file") state = State::File;
                else if (base && base->scheme == url.scheme) state = State::SpecialRelativeOrAuthority;
                else state = State::SpecialAuthoritySlashes;
            } else {
                buffer.clear();
                state = State::NoScheme;
                p = SIZE_MAX; // start over from the first code point
            }
            break;
        case State::NoScheme:
            if (!base) return fail(why, "a relative URL without a page to resolve it against");
            state = base->scheme == "file" ? State::File : State::Relative;
            --p;
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;
        case State::Relative:
            url.scheme = base->scheme;
            if (c == '/' || c == '\\') {
                state = State::RelativeSlash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEnd) {
                    url.query.reset();
                    shorten(url);
                    state = State::Path;
                    --p;
                }
            }
            break;
        case State::RelativeSlash:
            if (c == '/' || c == '\\') {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --p;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(p + 1) == '/') ++p;
            else --p;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (atSignSeen) buffer = "%40" + buffer;
                atSignSeen = true;
                for (char ch : buffer) {
                    if (ch == ':' && !passwordTokenSeen) {
                        passwordTokenSeen = true;
                        continue;
                    }
                    append_encoded(passwordTokenSeen ? url.password : url.username, ch, EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == kEnd || c == '/' || c == '?' || c == '#' || c == '\\') {
                if (atSignSeen && buffer.empty()) return fail(why, "a URL with credentials and no host");
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if (c == ':' && !insideBrackets) {
                if (buffer.empty()) return fail(why, "a web URL without a host");
                const std::optional<std::string> host = parse_web_host(buffer);
                if (!host) return fail(why, "a host the URL Standard refuses");
                url.host = *host;
                buffer.clear();
                state = State::Port;
            } else if (c == kEnd || c == '/' || c == '?' || c == '#' || c == '\\') {
                --p;
                if (buffer.empty()) return fail(why, "a web URL without a host");
                const std::optional<std::string> host = parse_web_host(buffer);
                if (!host) return fail(why, "a host the URL Standard refuses");
                url.host = *host;
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') insideBrackets = true;
                if (c == ']') insideBrackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                // Leading zeros are allowed, so the value is kept rather than the digits.
                portDigits = true;
                portValue = portValue * 10 + (c - '0');
                if (portValue > 65535) return fail(why, "a port past 65535");
            } else if (c == kEnd || c == '/' || c == '?' || c == '#' || c == '\\') {
                if (portDigits) {
                    if (default_port(url.scheme) == portValue) url.port.reset();
                    else url.port = static_cast<uint16_t>(portValue);
                    portDigits = false;
                }
                state = State::PathStart;
                --p;
            } else {
                return fail(why, "a port that is not a number");
            }
            break;
        case State::File:
            url.scheme = "file";
            url.host.clear();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEnd) {
                    url.query.reset();
                    if (!starts_with_drive_letter(from(p))) shorten(url);
                    else url.path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_drive_letter(from(p)) && !base->path.empty() &&
                        normalized_drive_letter(base->path[0]))
                        url.path.push_back(base->path[0]);
                }
                state = State::Path;
                --p;
            }
            break;
        case State::FileHost:
            if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (windows_drive_letter(buffer)) {
                    state = State::Path; // the buffer is the path's first segment
                } else if (buffer.empty()) {
                    url.host.clear();
                    state = State::PathStart;
                } else {
                    std::optional<std::string> host = parse_web_host(buffer);
                    if (!host) return fail(why, "a host the URL Standard refuses");
                    if (*host == "localhost") host->clear();
                    url.host = *host;
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            state = State::Path;
            if (c != '/' && c != '\\') --p;
            break;
        case State::Path:
            if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                const bool slash = c == '/' || c == '\\';
                if (double_dot(buffer)) {
                    shorten(url);
                    if (!slash) url.path.emplace_back();
                } else if (single_dot(buffer) && !slash) {
                    url.path.emplace_back();
                } else if (!single_dot(buffer)) {
                    if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<char>(c), EncodeSet::Path);
            }
            break;
        case State::Query:
            if (c == '#' || c == kEnd) {
                for (char ch : buffer) append_encoded(*url.query, ch, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Fragment:
            if (c != kEnd) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
            break;
        }
        if (p == n) break; // the step ended on the end of the input
    }
    return url;
}

} // namespace tb::urlrule
