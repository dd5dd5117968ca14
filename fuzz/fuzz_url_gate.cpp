// The one rule on URLs as the browser plug-in's gate and the desktop's opener ask it. The
// input is a page URL, a line feed, then the URL to judge. Whatever passes for a page is
// read by a browser (the URL Standard: C0 controls and spaces cut from the ends, tabs and
// line breaks removed, then the scheme up to the first ":") as http or https, never as a
// script, a data URL or any other scheme, and judging it again hands on the same URL.
// Whatever passes for the desktop is an http, https or local file URL, a file handed on by
// a path without a backslash or a control character, and nothing it hands on holds a
// backslash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/urlrule/url_rule.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The scheme a browser reads, in lower case; "" when it reads none (a relative URL).
std::string browser_scheme(std::string_view input) {
    std::string s;
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') s += input[i];
    std::string scheme;
    for (char c : s) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool more = alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (c == ':') return scheme;
        if (scheme.empty() ? !alpha : !more) return "";
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::urlrule;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t cut = text.find('\n');
    const std::string page = cut == std::string::npos ? "" : text.substr(0, cut);
    const std::string url = cut == std::string::npos ? text : text.substr(cut + 1);

    const Verdict web = judge_url(url, page, Receiver::WebPage);
    if (web.allowed) {
        const std::string scheme = browser_scheme(web.url);
        require(scheme == "http" || scheme == "https");
        require(web.url.rfind(scheme + "://", 0) == 0);
        for (unsigned char c : web.url) require(c >= 0x20 && c != 0x7f);
        require(clean_url(web.url) == web.url);
        require(web.path.empty());
        const Verdict again = judge_url(web.url, "", Receiver::WebPage);
        require(again.allowed && again.url == web.url);
    } else {
        require(!web.reason.empty());
    }

    const Verdict desk = judge_url(url, page, Receiver::Desktop);
    if (desk.allowed) {
        const std::string scheme = browser_scheme(desk.url);
        require(scheme == "http" || scheme == "https" || scheme == "file");
        require(scheme == "file" ? !desk.path.empty() : desk.url == web.url);
        // Nothing handed to the desktop holds a backslash, which its tools echo as an escape.
        require(desk.handed().find('\\') == std::string::npos);
        // A local file is handed on by an absolute path that the opener reads as it stands.
        if (scheme == "file") {
            const std::string &handed = desk.handed();
            require(handed == desk.path && handed[0] == '/');
            for (unsigned char c : handed) require(c != '\\' && c >= 0x20 && c != 0x7f);
        }
    }
    return 0;
}
