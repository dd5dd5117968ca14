// The HTTP layer's rules that need no network: names of errors and statuses, silence
// periods, the retry rule, the media-type grammar, answer headers, suffixes, redaction.
#include "www.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"

namespace tb::urlagent::www {

namespace {

using platform::lowered;

// tchar of HTTP: "!#$%&'*+-.^_`|~", digits and letters.
bool tchar(unsigned char c) {
    // isalnum follows the C locale, which may count accented letters above 0x7f as letters; the
    // bound keeps the answer to ASCII.
    if (std::isalnum(c)) return c < 0x80;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// Returns the index after the run of tchars that starts at i. When none starts there it returns i
// itself, which is how callers recognise an empty token.
size_t token(std::string_view v, size_t i) {
    while (i < v.size() && tchar(static_cast<unsigned char>(v[i]))) ++i;
    return i;
}

// Skips spaces and tabs only. A CR or LF stays in place, so the grammar checks that follow refuse
// it.
size_t ows(std::string_view v, size_t i) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    return i;
}

// A quoted string starting at v[i] == '"'; the index after it, or npos.
size_t quoted(std::string_view v, size_t i) {
    ++i;
    while (i < v.size()) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (c == '"') return i + 1;
        if (c == '\\') {
            // A backslash as the last byte has nothing to escape, so the string is malformed.
            if (i + 1 >= v.size()) return std::string_view::npos;
            const auto n = static_cast<unsigned char>(v[i + 1]);
            // An escape may stand before a tab or a byte from 0x20 up, except DEL; a line break is
            // refused even behind a backslash.
            if (!(n == '\t' || (n >= 0x20 && n != 0x7f))) return std::string_view::npos;
            // Both bytes are stepped over together, so an escaped quote does not end the string:
            // for "a\"b", quotes included, the result is 6.
            i += 2;
            continue;
        }
        // The quote (0x22) and the backslash (0x5c) were handled above, hence the gaps in the
        // ranges. Other control bytes and DEL are refused, while bytes from 0x80 up pass
        // unexamined.
        if (!(c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c <= 0x7e) ||
              c >= 0x80))
            return std::string_view::npos;
        ++i;
    }
    return std::string_view::npos;
}

// type "/" subtype; the index after it, or npos.
size_t type_subtype(std::string_view v) {
    // For "text/html; charset=x" the first token ends at 4, on the slash, and the second at 9,
    // which is returned. Either part being empty gives npos.
    const size_t t = token(v, 0);
    if (t == 0 || t >= v.size() || v[t] != '/') return std::string_view::npos;
    const size_t s = token(v, t + 1);
    if (s == t + 1) return std::string_view::npos;
    return s;
}

const std::vector<SuffixBinding> kBindings = {
    {"txt", "text/plain", false},
    {"htm", "text/html", false},
    {"rtf", "application/rtf", false},
    {"tex", "application/x-tex", false},
    {"latex", "application/x-latex", false},
    {"dvi", "application/x-dvi", false},
    {"texi", "application/x-textinfo", false},
    {"gif", "image/gif", false},
    {"jpg", "image/jpeg", false},
    {"tif", "image/tiff", false},
    {"ras", "image/x-cmu-raster", false},
    {"xbm", "image/x-xbitmap", false},
    {"xpm", "image/x-xpixmap", false},
    {"xwd", "image/x-xwindowdump", false},
    {"pnm", "image/x-portable-anymap", false},
    {"pbm", "image/x-portable-bitmap", false},
    {"pgm", "image/x-portable-graymap", false},
    {"ppm", "image/x-portable-pixmap", false},
    {"rgb", "image/x-rgb", false},
    {"bmp", "image/x-MS-bmp", false},
    {"ief", "image/ief", false},
    {"fif", "application/fractals", false},
    {"wrl", "x-world/x-vrml", false},
    {"js", "application/x-javascript", false},
    {"tcl", "application/x-tcl", false},
    {"sh", "application/x-sh", false},
    {"csh", "application/x-csh", false},
    {"ps", "application/postscript", false},
    {"bin", "application/octet-stream", false},
    {"cpio", "application/x-cpio", false},
    {"gtar", "application/x-gtar", false},
    {"tar", "application/x-tar", false},
    {"shar", "application/x-shar", false},
    {"avi", "video/x-msvideo", false},
    {"mov", "video/quicktime", false},
    {"mpg", "video/mpeg", false},
    {"wav", "audio/x-wav", false},
    {"aif", "audio/x-aiff", false},
    {"au", "audio/basic", false},
    {"gz", "application/x-gzip", true},
    {"Z", "application/x-compress", true},
    {"zip", "application/x-zip-compressed", true},
    {"sit", "application/x-stuffit", true},
    {"hqx", "application/mac-binhex40", true},
    {"xfd", "application/vnd.xfdl", false},
    {"frm", "application/vnd.xfdl", false},
    {"xfdl", "application/vnd.xfdl", false},
    {"hfm", "application/x-www-form-urlencoded", false},
};

// Answers that are shown: a fixed suffix each, none of them one a desktop runs.
struct Shown {
    const char *type, *suffix;
};
// Types must be written in lower case without parameters, the form media_type_of returns, because
// answer_suffix and opened_type compare them exactly.
const Shown kShown[] = {
    {"text/html", "htm"},         {"text/plain", "txt"},        {"application/pdf", "pdf"},
    {"image/gif", "gif"},         {"image/jpeg", "jpg"},        {"image/png", "png"},
    {"image/tiff", "tif"},        {"image/x-ms-bmp", "bmp"},    {"image/bmp", "bmp"},
    {"application/vnd.xfdl", "xfdl"}, {"application/x-xfdl", "xfdl"},
};

} // namespace

// The periods are in seconds. On a millisecond clock a transfer stuck in reading is therefore
// allowed 240000 ms of silence.
int silence_period(Step last) {
    switch (last) {
    case Step::none: return 15;
    case Step::lookup: return 30;
    case Step::connecting:
    case Step::writing:
    case Step::reading: return 240;
    case Step::other: return 60;
    }
    return 60;
}

int32_t timeout_message(Step last) {
    switch (last) {
    case Step::lookup: return 23195;
    case Step::connecting: return 23196;
    case Step::reading: return 23197;
    case Step::writing: return 23198;
    // The steps without a number of their own, none and other among them, share this one.
    default: return 23199;
    }
}

std::string error_name(int code) {
    switch (static_cast<CURLcode>(code)) {
    case CURLE_OK: return "";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Wrong or unknown access scheme";
    // These codes fold into one name, and may_retry compares with that very text. Changing the
    // wording here alone would silently turn retries off.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return "Data transfer interrupted";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "Can't locate remote host";
    case CURLE_COULDNT_CONNECT: return "Can't access document";
    case CURLE_OPERATION_TIMEDOUT: return "Connection timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return "The server's certificate could not be verified";
    case CURLE_TOO_MANY_REDIRECTS: return "Too many redirections";
    // libcurl reports CURLE_WRITE_ERROR when a write callback takes fewer bytes than it was
    // offered, so a size limit enforced in such a callback gets the same name as libcurl's own
    // limit.
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR: return "The answer is too large or could not be stored";
    case CURLE_READ_ERROR: return "The data to send could not be read";
    case CURLE_URL_MALFORMAT: return "Bad address";
    default: return curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

std::string status_name(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Partial Information";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Any status not listed still gets a usable name: 418 becomes "HTTP status 418".
    default: return "HTTP status " + std::to_string(status);
    }
}

// The tests run from the highest bound down, so each needs only its lower limit: 503 is fatal, 404
// nonFatal, 304 a warning. Everything below 300, including 0 for no status at all, is information.
Severity status_severity(long status) {
    if (status >= 500) return Severity::fatal;
    if (status >= 400) return Severity::nonFatal;
    if (status >= 300) return Severity::warning;
    return Severity::information;
}

// Posting twice could make the server act twice, so all conditions must hold: the connection was
// lost, no body had gone out, no answer byte had come in, and the loss was not a timeout. One of
// them failing is enough to refuse.
bool may_retry(const Outcome &o) {
    return !o.ok && o.errorName == "Data transfer interrupted" && !o.bodySent && !o.answerBytes && !o.timedOut;
}

std::string user_agent() {
    // This asks the libcurl loaded at run time, which may differ from the headers compiled
    // against. The "0" keeps the product token complete if no version is given.
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    return std::string("VQS_Viewer/4.1 libcurl/") + (v && v->version ? v->version : "0");
}

// Each pass of the loop takes optional blanks, a semicolon and one parameter. In "text/plain;
// charset=utf-8" the type ends at 10, the name runs from 12 to 19 and the value from 20 to 25,
// which is the end, so the next pass returns true. A line break fits no rule and fails, which
// keeps a value that passes within one header line.
bool valid_media_type(std::string_view v) {
    size_t i = type_subtype(v);
    if (i == std::string_view::npos) return false;
    while (true) {
        i = ows(v, i);
        if (i == v.size()) return true;
        if (v[i] != ';') return false;
        i = ows(v, i + 1);
        // A trailing semicolon, as in "text/html;", is tolerated.
        if (i == v.size()) return true;
        // An empty parameter is tolerated too. The index stays on this semicolon, which the next
        // pass consumes.
        if (v[i] == ';') continue;
        const size_t n = token(v, i);
        // The equals sign must follow the name directly; blanks around it are refused.
        if (n == i || n >= v.size() || v[n] != '=') return false;
        i = n + 1;
        if (i < v.size() && v[i] == '"') {
            i = quoted(v, i);
            if (i == std::string_view::npos) return false;
        } else {
            const size_t e = token(v, i);
            if (e == i) return false;
            i = e;
        }
    }
}

std::string media_type_of(std::string_view v) {
    const size_t b = ows(v, 0);
    // ows returns at most v.size(), so substr cannot throw even for a value of blanks only.
    std::string_view t = v.substr(b);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (!valid_media_type(t)) return "";
    // The parameters are dropped only after the whole value has passed: "Text/HTML; charset=utf-8"
    // gives "text/html", while a broken parameter gives "". type_subtype cannot return npos here.
    return lowered(t.substr(0, type_subtype(t)));
}

void read_header_line(std::string_view line, HeaderState &h) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // An overlong line is ignored whole rather than cut, so no partial value is ever stored.
    if (line.size() > 8192) return;
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (after a redirect, a 100 or a 401): what the earlier one said goes.
        h = HeaderState{};
        const size_t sp = line.find(' ');
        // Three bytes must follow the first space; a reason phrase is not required. In "HTTP/2
        // 200" the space is at 6 and 6 + 4 equals the length, so the digits at 7 to 9 are read.
        if (sp != std::string_view::npos && sp + 4 <= line.size()) {
            long s = 0;
            for (size_t k = sp + 1; k < sp + 4; ++k) {
                // The state was already reset, so a malformed status does not leave the earlier
                // answer's status standing.
                if (!std::isdigit(static_cast<unsigned char>(line[k]))) return;
                s = s * 10 + (line[k] - '0');
            }
            h.status = s;
        }
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = lowered(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (name == "content-type") {
        h.contentType = media_type_of(value);
    } else if (name == "www-authenticate") {
        const size_t b = ows(value, 0);
        value = value.substr(b);
        // Six bytes are compared so that a longer scheme name such as "Basics" is not taken for
        // Basic. The scheme must stand at the start of the value.
        if (lowered(value.substr(0, 6)) != "basic" && lowered(value.substr(0, 6)) != "basic ") return;
        if (value.size() > 5 && value[5] != ' ' && value[5] != '\t') return;
        h.basic = true;
        // realm="..." among the parameters (letter case of the name ignored).
        const std::string low = lowered(value);
        // The position found in the lowered copy is used on the original value, so lowering must
        // keep every byte in its place. The realm itself keeps its letter case.
        const size_t r = low.find("realm=");
        // basic is already set, so a challenge that names no realm still counts as one.
        if (r == std::string::npos) return;
        size_t i = r + 6;
        std::string realm;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                // The backslash is dropped and the next byte taken as it is, so "Test \"realm\""
                // yields inner quotes instead of ending at the first of them.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                realm += value[i];
            }
        } else {
            const size_t e = token(value, i);
            realm = std::string(value.substr(i, e - i));
        }
        // Shown in a prompt: no control characters.
        realm.erase(std::remove_if(realm.begin(), realm.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
                    realm.end());
        // The cut comes after the cleaning, so the 256 bytes are all ones that remain.
        h.realm = realm.substr(0, 256);
    }
}

// Expects the form media_type_of returns. An unknown or empty type becomes "bin", so the server's
// own wording never reaches a file name.
std::string answer_suffix(const std::string &mediaType) {
    for (const Shown &s : kShown)
        if (mediaType == s.type) return s.suffix;
    return "bin";
}

// True exactly for the types in the table answer_suffix searches, so a type stored as "bin" is
// never one to open.
bool opened_type(const std::string &mediaType) {
    for (const Shown &s : kShown)
        if (mediaType == s.type) return true;
    return false;
}

const std::vector<SuffixBinding> &suffix_bindings() { return kBindings; }

// The suffix comes without its dot. Ordinary suffixes are tried first in any letter case, then
// encodings exactly: "GIF" gives image/gif and "Z" its compressed type, but "z" gives "".
std::string type_of_suffix(std::string_view suffix) {
    for (const SuffixBinding &b : kBindings)
        if (!b.encoding && platform::same_ignoring_case(b.suffix, suffix)) return b.type;
    for (const SuffixBinding &b : kBindings)
        if (b.encoding && std::string_view(b.suffix) == suffix) return b.type;
    return "";
}

std::string redact(std::string_view url) {
    // Query and fragment carry session tokens and form data: they never reach a log.
    url = url.substr(0, url.find_first_of("?#"));
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::string(url);
    const size_t start = sep + 3;
    // The search for user information stops at the first slash, so an "@" in the path is left
    // alone.
    size_t end = url.find('/', start);
    if (end == std::string_view::npos) end = url.size();
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

} // namespace tb::urlagent::www
