// The URL Standard's (WHATWG) basic URL parser and serializer for the schemes the rule on
// URLs hands on: http, https and file. Hosts are parsed as browsers parse them (a domain
// percent-decoded and taken to ASCII by IDNA, refused when it holds a forbidden code
// point; an IPv4 address in any of its number forms; an IPv6 address), ports are checked
// and dropped when they are the scheme's default, backslashes separate as slashes do, and
// dot segments are removed by text. Any other scheme, and any input the Standard refuses,
// is no URL here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlrule {

// The longest URL the parser reads. Links and pages of forms are far shorter; the bound
// keeps a hostile input's cost small (the parser is linear in its input).
inline constexpr size_t kMaxUrlBytes = 65536;

// The URL Standard's clean-up of an input: leading and trailing C0 controls and spaces
// removed, then every tab, line feed and carriage return removed wherever it stands.
std::string clean_url(std::string_view input);

// A parsed URL of a special scheme (http, https, ws, wss, ftp or file). Only special URLs
// are kept, so a URL always has a host ("" for a local file).
struct WebUrl {
    std::string scheme; // lower case
    std::string username, password; // percent-encoded
    std::string host;               // serialized: a domain in ASCII, a dotted IPv4, "[v6]", or ""
    std::optional<uint16_t> port;   // none when absent or the scheme's default
    std::vector<std::string> path;  // percent-encoded segments
    std::optional<std::string> query, fragment;

    // The URL serializer's output (the "href" of a browser's URL object).
    std::string href() const;
    // The serialized path: "/" and each segment.
    std::string pathname() const;
};

// Parses `input` against `base` (null: none). On failure `why` (may be null) says what the
// Standard refuses, or that the scheme is not one the parser keeps. Invalid UTF-8 is refused
// (a browser would see replacement characters there).
std::optional<WebUrl> parse_web_url(std::string_view input, const WebUrl *base, std::string *why = nullptr);

// The host parser for a special URL's host text: the serialized host, or nullopt.
std::optional<std::string> parse_web_host(std::string_view input);

} // namespace tb::urlrule
