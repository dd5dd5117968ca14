// The rule on URLs against an independent implementation of the URL Standard: Node's
// built-in URL class. Over the Standard's hard cases and a few thousand inputs mutated
// from them (a fixed seed, so every run reads the same inputs), every verdict is Node's: the
// parser reads exactly what Node parses as a special URL, the rule passes exactly what Node
// parses as http or https, both with Node's serialization (href); the only exceptions are
// the differences listed below, each documented in docs/decisions.md. Node must be
// installed (scripts/install-deps.sh): without it the test fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/urlrule/url_parse.h"
#include "platform/urlrule/url_rule.h"

namespace tb::urlrule {
namespace {

class TempFolder {
  public:
    TempFolder() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tb_urlref_XXXXXX";
        if (const char *made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A JSON string of UTF-8 text (every input here is valid UTF-8).
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Node reads one case a line ([input, base]) and writes one answer a line: "!" when it
// refuses, else [protocol, href, host, the host in Unicode] (the last by Node's own IDNA).
const char *const kReferenceScript = R"JS(
const fs = require('fs');
const url = require('url');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(l => l.length);
const out = [];
for (const line of lines) {
  const [input, base] = JSON.parse(line);
  try {
    const u = base === '' ? new URL(input) : new URL(input, base);
    out.push(JSON.stringify([u.protocol, u.href, u.hostname, url.domainToUnicode(u.hostname)]));
  } catch (e) {
    out.push('"!"');
  }
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
)JS";

struct Answer {
    std::string protocol, href, host, unicodeHost;
};

// The Standard's hard cases: hosts (forbidden code points, percent-decoding, IDNA, IPv4 in
// its number forms, IPv6), ports, credentials, backslashes, dot segments, file URLs.
const char *const kHardCases[] = {
    "http://example\t.\norg", "http://user:pass@foo:21/bar;par?b#c", "https://test:@test", "http:\\\\www.google.com\\foo",
    "http://foo:80/", "http://foo:81/", "https://foo:443/", "http://f:/c", "http://f:0/c", "http://f:00000000000000/c",
    "http://f:00000000000000000000080/c", "http://f:b/c", "http://f: /c", "http://f:fifty-two/c", "http://f:999999/c",
    "http://[1:0::]", "http://[0:1:2:3:4:5:6:7:8]", "http://[::1.2.3.]", "http://[::1.2.]", "http://[::1.]",
    "http://[::.1.2]", "http://[1::2::3]", "http://[1:2:3:4:5:6:7:8:9]", "http://[::ffff:192.168.0.1]",
    "http://[1:2::3:4]", "http://[::1.2.3.4x]", "http://[1.2.3.4]", "http://[0x7f.1]", "http://[::127.0.0.1]",
    "http://[0:0:0:0:0:0:13.1.68.3]", "http://[2001::1]:80", "http://[1:0:0:2::3:0]/", "http://[0:0:0:0:0:0:0:0]/",
    "http://192.168.0.1", "http://0300.0250.0000.0001", "http://0xc0.0250.01", "http://192.168.257",
    "http://4294967295/", "http://4294967296/", "http://0x100000000/", "http://256.256.256.256/", "http://1.2.3.08/",
    "http://1.2.3.09", "http://09.2.3.4", "http://01.2.3.4.5", "http://0x.0x.0", "http://foo.0x4", "http://foo.09",
    "http://foo.0x", "http://1.2.3.4.", "http://1.2.3.4..", "http://a..b", "http://.", "http://..", "http://0..0x300/",
    "http://%30%78%63%30%2e%30%32%35%30.01", "http://%ef%bc%85%ef%bc%94%ef%bc%91.com", "http://\xef\xbc\x85\xef\xbc\x94\xef\xbc\x91.com",
    "http://GOO\xe2\x80\x8b\xe2\x81\xa0\xef\xbb\xbfgoo.com", ("http://www.foo\xe3\x80\x82" "bar.com"), "http://\xef\xb7\x90zyx.com",
    "http://%zz%66%a.com", "http://%25", "http://hello%00", "http://a<b", "http://a>b", "http://a^b", "http://a|b",
    "http://a b/", "http://a%20b/", "http://ex%2fample.com/", "http://ex%5Bample/", "http://[www.google.com]/",
    "http://xn--ls8h.la/", "http://xn--/", "http://xn--pokxncvks/", "http://xn--a.com/", "http://xn--zca.de/",
    "http://XN--ZCA.de/", "http://\xef\xbc\xa7\xef\xbd\x8f.com", "http://\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd",
    "https://fa\xc3\x9f.ExAmPlE/", "http://\xe2\x98\x83.com/", "http://-x.com", "http://x-.com", "http://ab--c.com/",
    "http://a.b.c.xn--pokxncvks", "http://10.0.0.xn--pokxncvks", "http://a_b.com/", "http://a~b.com/", "http://a!b$c&d'e(f)g*h+i,j;k=l/",
    "http:/example.com/", "http:example.com/", "https:/example.com/", "ftp://example.com/", "ws://example.com/",
    "javascript:alert(1)", "data:text/html,x", "mailto:a@b", "x-app:run", "g:h", "C:/x", "c|/x",
    "file:///C:/x", "file://localhost/etc", "file:..", "file:/a/../b", "file://host/share", "file:///a%2fb",
    "file:///%2e%2e/x", "file:c|/x", "file:\\\\\\\\server\\share\\f", "file://LOCALHOST/x", "file://[::1]/x",
    "file:///a/b/../../../c", "file:///C|/../x", "file://C:/x", "file:?q", "file:#f", "file:", "file://", "file:///",
    "/..//localhost//pig", "//x/../../", "..", "?x", "#y", "", " ", "\\x", "/.//p", "/./.foo", "./g", "../../../g",
    "g;x=1/../y", "//g", "\\\\evil.com\\x", "/\\evil.com/x", "\\/evil.com/x", "https:next.html", "http:next.html",
    "http://example.com/foo/%2e%2", "http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com////../..",
    "http://example.com/foo/bar//..", "http://a/b/.x/..", "http://example.com/%20foo", "http://example.com/foo%", "http://example.com/foo%2",
    "http://example.com/foo%2zbar", "http://example.com/foo%41%7a", "http://example.com/(%28:%3A%29)",
    "http://example.com/%3A%3a%3C%3c", "http://example.com\\\\foo\\\\bar", "http://example.com/@asdf%40",
    "http://example.com/\xe2\x80\xa5/foo", "http://example.com/\xef\xbb\xbf/foo", "http://www.google.com/foo?bar=baz#",
    "http://www/foo%2Ehtml", "http://user@/www.google.com", "http:@/www.google.com", "http://@/www.google.com",
    "http://a:b@/www.google.com", "http://a:@www.google.com", "http://:@www.google.com", "http://@:www.google.com",
    "http://ab:/", "http://@www.example.com", "http:a:@www.example.com", "http://a:b@c:d", "http://&a:foo(b]c@d:2/",
    "http://::@c@d:2", "http://foo.com:b@d/", "http://foo.com/\\@", "http:\\\\foo.com\\", "http:\\\\a\\b:c\\d@foo.com\\",
    "http://a\\b:c\\d@foo.com", "http://a@b@c/", "http://u\xc3\xa4:p\xc3\xb6@h/", "http://example.com/'",
    "http://example.com/?'", "http://example.com/#'", "http://x/`{}^|", "http://x/?`{}^|\"<>", "http://x/#`{}^|\"<> ",
    "http://a/%ZZ?%ZZ#%ZZ", "http://example.com:65535/", "http://example.com:65536/", "http://example.com:-1/",
    "http://example.com:+80/", "https://example.com:443/", "https://example.com:80/", "HTTP://EXAMPLE.COM/A?B#C",
    "  \x01http://example.com/ \x1f", "http://h/\xc3\xa4?\xc3\xa4#\xc3\xa4", "https://a/b?c=d e&f='#g h",
    // Domains through UTS #46 as the Standard runs it. Hyphens at a label's edges and at its
    // third and fourth places are not checked:
    "http://x-.\xc3\xbc.com/", "http://-x.\xc3\xbc.com/", "http://-\xc3\xbc.com/", "http://\xc3\xbc-.com/",
    "http://x-.xn--tda.com/", "http://-.\xc3\xbc/", "http://ab--cd.\xc3\xbc.com/", "http://ab--\xc3\xbc.com/",
    "http://\xc3\xbc--x.com/", "http://xn--ab---3ra.com/", "http://xn--tda--x.com/",
    // the bidi rule (Hebrew and Arabic beside left-to-right labels and digits):
    "http://a.\xd7\xa9.com/", "http://\xd7\xa9" "1.com/", "http://ab.\xd7\xa9\xd7\x81.com/",
    "http://a.\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a/", "http://xn--mgba3a4f16a.ir/", "http://a\xd7\xa9.com/",
    "http://\xd7\xa9.1com/", "http://3a.\xd7\xa9/",
    "http://\xd7\xa9.x-/", "http://xn--5db.a-/", "http://xn--x-gjc.com/",
    // the Arabic tatweel (U+0640), which IDNA 2008 disallows and UTS #46 keeps:
    "http://\xd9\x80.com/", "http://\xd8\xb9\xd9\x80\xd8\xb1\xd8\xa8\xd9\x8a.com/",
    "http://a\xd9\x80" "b.com/", "http://\xd8\xa8\xd9\x80.com/", "http://xn--tda.xn--chb/",
    // labels and domains past the DNS lengths (a label of 60 "ü", 66 bytes as punycode; an
    // ASCII label of 68 bytes in an IDN; a domain of 274 bytes), empty labels:
    "http://\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"
    "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"
    "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"
    "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"
    "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc.com/",
    "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.\xc3\xbc/",
    "http://xn--tda.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    ".ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    ".ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/",
    "http://a..\xc3\xbc.com/", "http://.\xc3\xbc.com/", "http://\xc3\xbc.com../", "http://..\xc3\xbc/",
    "http://\xc3\xbc.\xe3\x80\x82" "com/",
    // symbols and emoji, which IDNA 2008 disallows:
    "http://\xe2\x99\xa5.com/", "http://\xf0\x9f\x98\x80.com/", "http://\xe2\x8c\x98.ws/", "http://\xe2\x82\xac.com/",
    "http://\xc2\xa9.com/", "http://\xc3\xbc\xe2\x98\x83.com/", "http://xn--n3h.com/",
    // joiners, punycode labels that decode to ASCII or to "xn--", marks at a label's start:
    "http://a\xe2\x80\x8c" "b.\xc3\xbc/", "http://\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d.com/", "http://xn--abc-.com/",
    "http://xn--ss-.com/", "http://xn--xn---epa.com/", "http://\xcc\x81.com/", "http://\xe1\xab\x81.com/",
};

const char *const kBases[] = {
    "", "https://forms.example/dir/form.xfdl?session=1", "file:///tmp/forms/a.xfdl",
    "http://[::1]:8080/a/b/c;p?q", "http://user:pw@host.example:81/p/", "about:blank",
};

// Pieces a mutation inserts or puts in place of a code point: the characters the parser
// turns on, escapes, number forms and IDNA's.
const char *const kPieces[] = {
    "/", "\\", ":", "@", "[", "]", "%", ".", "#", "?", "0", "x", "X", "1", "9", "f", "F", "a", "-", "_", " ", "\t",
    "%2e", "%2E", "%2f", "%5C", "%41", "%00", "%zz", "%25", "xn--", "0x", "..", "//", "::", "255", "256", "4294967296",
    "\xc3\x9f", "\xe2\x98\x83", "\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbc\x85", "\xe2\x80\x8d", "\xd7\x90", "\xc3\x84",
    "\xc3\xbc", "\xd9\x80", "--",
    "'", "\"", "<", ">", "^", "|", "`", "{", "}", "~", "$", "&", "+", ";", "=", "!", "*", "(", ")", ",",
};

// Where Node 20's IDNA step takes a domain the Standard refuses, the parser follows the
// Standard and is stricter than Node. Each difference is told from Node's own answer (its
// host in Unicode, by its own IDNA).
enum NodeLooser { NoBidiRule, AsciiPunycode, PunycodePrefix, NewMark, kNodeLooser };
const char *const kNodeLooserWhy[kNodeLooser] = {
    "Node applies no bidi rule",
    "Node takes a punycode label that decodes to ASCII alone",
    "Node takes a punycode label that decodes to one beginning with \"xn--\"",
    "Node's table of combining marks predates Unicode 14",
};

// The inputs above that break the bidi rule. Every other one is held to Node's verdict;
// only a mutated input may break the rule unlisted.
const char *const kBreakTheBidiRule[] = {
    "http://a\xd7\xa9.com/", "http://\xd7\xa9.1com/", "http://3a.\xd7\xa9/", "http://\xd7\xa9.x-/",
    "http://xn--5db.a-/", "http://xn--x-gjc.com/",
};

// The code points of UTF-8 text, each kept as its bytes.
std::vector<std::string> code_points(const std::string &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// The value of one code point's UTF-8 bytes.
uint32_t value(const std::string &bytes) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    uint32_t cp = bytes.size() == 1 ? b : bytes.size() == 2 ? b & 0x1Fu : bytes.size() == 3 ? b & 0x0Fu : b & 0x07u;
    for (size_t k = 1; k < bytes.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
    return cp;
}

// Hebrew, Arabic, Syriac, Thaana, N'Ko and the other right-to-left scripts' blocks.
bool right_to_left(uint32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
           (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

std::vector<std::string_view> labels(std::string_view host) {
    std::vector<std::string_view> out;
    for (size_t at = 0;;) {
        const size_t dot = host.find('.', at);
        out.push_back(host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
        if (dot == std::string_view::npos) return out;
        at = dot + 1;
    }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Which listed difference Node's answer shows, or kNodeLooser for none.
NodeLooser node_looser(const std::string &input, bool mutatedInput, const Answer &node) {
    const std::vector<std::string_view> a = labels(node.host), u = labels(node.unicodeHost);
    if (a.size() != u.size()) return kNodeLooser;
    bool rtl = false;
    for (size_t i = 0; i < u.size(); ++i) {
        if (starts_with(u[i], "xn--")) return PunycodePrefix;
        const std::vector<std::string> cps = code_points(std::string(u[i]));
        bool unicodeAscii = true;
        for (size_t k = 0; k < cps.size(); ++k) {
            const uint32_t cp = value(cps[k]);
            if (k == 0 && cp >= 0x1AC1 && cp <= 0x1ACE) return NewMark;
            unicodeAscii = unicodeAscii && cp < 0x80;
            rtl = rtl || right_to_left(cp);
        }
        if (starts_with(a[i], "xn--") && unicodeAscii) return AsciiPunycode;
    }
    if (!rtl) return kNodeLooser;
    if (mutatedInput) return NoBidiRule;
    for (const char *listed : kBreakTheBidiRule)
        if (input == listed) return NoBidiRule;
    return kNodeLooser;
}

std::string mutated(const std::string &seed, std::mt19937 &rng) {
    std::vector<std::string> cps = code_points(seed);
    const unsigned edits = 1 + rng() % 3;
    for (unsigned k = 0; k < edits; ++k) {
        const std::string piece = kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        const size_t at = cps.empty() ? 0 : rng() % (cps.size() + 1);
        switch (rng() % 3) {
        case 0: cps.insert(cps.begin() + static_cast<long>(at), piece); break;
        case 1:
            if (at < cps.size()) cps[at] = piece;
            break;
        default:
            if (at < cps.size()) cps.erase(cps.begin() + static_cast<long>(at));
            break;
        }
    }
    std::string out;
    for (const std::string &c : cps) out += c;
    return out;
}

struct Case {
    std::string input, base;
    bool mutated = false;
};

// A domain whose conversion needs more room than it is first given: a label of 60 emoji is
// 67 bytes of punycode, which decode to 240 bytes of UTF-8.
std::string growing_domain() {
    std::string url = "http://";
    for (int i = 0; i < 60; ++i) url += "\xf0\x9f\x98\x80";
    return url + ".com";
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char *base : kBases) {
        for (const char *input : kHardCases) all.push_back({input, base, false});
        all.push_back({growing_domain(), base, false});
    }
    std::mt19937 rng(94); // fixed: every run reads the same inputs
    const size_t seeds = sizeof kHardCases / sizeof *kHardCases;
    for (int i = 0; i < 4000; ++i) {
        const std::string seed = kHardCases[rng() % seeds];
        all.push_back({mutated(seed, rng), kBases[rng() % (sizeof kBases / sizeof *kBases)], true});
    }
    return all;
}

std::string run_node(const std::string &dir, const std::vector<Case> &all) {
    {
        std::ofstream script(dir + "/reference.js");
        script << kReferenceScript;
        std::ofstream in(dir + "/cases.jsonl", std::ios::binary);
        for (const Case &c : all) in << "[" << json_string(c.input) << "," << json_string(c.base) << "]\n";
    }
    const std::string command = "node '" + dir + "/reference.js' '" + dir + "/cases.jsonl' '" + dir + "/answers.jsonl'";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream out(dir + "/answers.jsonl", std::ios::binary);
    std::stringstream ss;
    ss << out.rdbuf();
    return ss.str();
}

// One answer line: nullopt for "!", else Node's answer (JSON as Node writes it: the escapes
// it uses for these strings are \", \\ and \uXXXX of controls, which no href holds).
std::optional<Answer> answer(const std::string &line) {
    if (line == "\"!\"") return std::nullopt;
    std::vector<std::string> fields;
    std::string cur;
    bool in = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!in) {
            if (c == '"') in = true;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
        } else if (c == '"') {
            fields.push_back(cur);
            cur.clear();
            in = false;
        } else {
            cur += c;
        }
    }
    if (fields.size() != 4) return Answer{"?", line, "", ""};
    return Answer{fields[0], fields[1], fields[2], fields[3]};
}

// Whether a serialized special URL's path still has a "." or ".." segment, which the URL
// Standard's parser always removes. Node 20's URL (ada 2.9) leaves some in place (it
// gives "http://a/b/.x/.." for itself); such an answer is no answer of the Standard, and
// the rule is held to the Standard there: its own path must have none.
bool path_has_dot_segment(const std::string &href) {
    const size_t authority = href.find("://");
    if (authority == std::string::npos) return false;
    const size_t start = href.find('/', authority + 3);
    if (start == std::string::npos) return false;
    const size_t end = href.find_first_of("?#", start);
    const std::string path = href.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = 1;
    for (;;) {
        const size_t slash = path.find('/', at);
        std::string seg = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        for (char &c : seg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (seg == "." || seg == ".." || seg == "%2e" || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e") return true;
        if (slash == std::string::npos) return false;
        at = slash + 1;
    }
}

bool has_control(const std::string &s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool special(const std::string &protocol) {
    return protocol == "http:" || protocol == "https:" || protocol == "file:" || protocol == "ws:" ||
           protocol == "wss:" || protocol == "ftp:";
}

TEST(UrlRuleReference, PassesOnlyWhatNodeParsesAndHandsOnItsHref) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<Case> all = cases();
    const std::string answers = run_node(dir.path(), all);
    ASSERT_FALSE(answers.empty()) << "Node (the reference implementation of the URL Standard) could not be run";
    std::vector<std::string> lines;
    std::istringstream is(answers);
    for (std::string line; std::getline(is, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), all.size());

    size_t referenceDefects = 0; // answers of Node that the Standard never gives (above)
    std::vector<size_t> stricterThanNode(kNodeLooser); // Node's IDNA takes what the Standard refuses
    size_t webByNode = 0, parsedByNode = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Case &c = all[i];
        const auto ref = answer(lines[i]);
        const std::string where = c.input + " against " + (c.base.empty() ? "no page" : c.base);
        const Verdict v = judge_url(c.input, c.base, Receiver::WebPage);
        std::optional<WebUrl> base;
        if (!c.base.empty()) base = parse_web_url(c.base, nullptr);
        const std::optional<WebUrl> u = parse_web_url(c.input, base ? &*base : nullptr);
        if (ref && path_has_dot_segment(ref->href)) {
            ++referenceDefects;
            EXPECT_FALSE(v.allowed && path_has_dot_segment(v.url)) << where << " -> " << v.url;
            continue;
        }
        bool nodeWeb = ref && (ref->protocol == "http:" || ref->protocol == "https:");
        bool nodeSpecial = ref && special(ref->protocol);
        // A mutated right-to-left domain that Node takes may or may not keep the bidi rule:
        // it counts as a difference only where the parser refuses it.
        const NodeLooser k = nodeSpecial ? node_looser(c.input, c.mutated, *ref) : kNodeLooser;
        if (k != kNodeLooser && !(k == NoBidiRule && c.mutated && u)) {
            ++stricterThanNode[k];
            nodeWeb = nodeSpecial = false;
        }
        webByNode += nodeWeb;
        parsedByNode += nodeSpecial;
        // The parser reads exactly what Node reads as a special URL, as Node serializes it.
        EXPECT_EQ(u.has_value(), nodeSpecial) << where << " -> Node: " << (ref ? ref->href : "refused")
                                              << ", the parser: " << (u ? u->href() : "refused");
        if (u && nodeSpecial) {
            EXPECT_EQ(u->href(), ref->href) << where;
        }
        // The rule passes exactly the http and https URLs among them, but for a control
        // character inside, which it refuses where the Standard would percent-encode it.
        const bool expected = nodeWeb && !has_control(clean_url(c.input));
        EXPECT_EQ(v.allowed, expected) << where << " -> Node: " << (ref ? ref->href : "refused")
                                       << ", the rule: " << v.url << " (" << v.reason << ")";
        if (v.allowed && expected) {
            EXPECT_EQ(v.url, ref->href) << where;
        }
    }
    std::printf("%zu cases: Node reads %zu as web URLs and %zu as special URLs; %zu answers of Node left a dot "
                "segment\n",
                all.size(), webByNode, parsedByNode, referenceDefects);
    // Every listed difference is one Node still has: the list holds no stale entry.
    for (size_t k = 0; k < kNodeLooser; ++k) {
        std::printf("  the parser refuses %zu domains Node takes: %s\n", stricterThanNode[k], kNodeLooserWhy[k]);
        EXPECT_GT(stricterThanNode[k], 0u) << kNodeLooserWhy[k];
    }
}

} // namespace
} // namespace tb::urlrule
