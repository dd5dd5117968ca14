// The write options string, the canonicalizer method URIs and the escaping of values.
#include "formnode/write_options.h"

#include "platform/utf.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::nodecompat {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale and every byte from
// 0x80 up counts as reserved.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The -1 for a character that is no hex digit is what lets unescape keep a malformed escape as
// plain text.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Undoes the escapes of one name or value: "%XX" sequences are bytes of UTF-8 text.
std::u16string unescape(const std::u16string &text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test comes first so that a "%" near the end never reads past the text: "%41"
        // is decoded, while "%4" and "%zz" fall through and stay as they are.
        if (text[i] == u'%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // Only bytes are collected here, since one character may span several escapes:
            // "%C3%A9" gives two bytes that become one character in the final conversion.
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        // Text outside escapes keeps its characters: re-encode them as UTF-8.
        size_t at = i;
        char32_t cp = platform::utf16_decode(text.data(), text.size(), at);
        platform::utf8_put(bytes, cp);
        // The decode moved `at` past the whole character, which may be a surrogate pair; one less
        // makes up for the loop's own increment.
        i = at - 1;
    }
    return platform::utf8_to_utf16(bytes);
}

std::u16string decimal(uint32_t n) {
    std::u16string s;
    // The body runs before the test so that 0 gives "0" and not an empty string, as the minor
    // number of 6.0 needs.
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n);
    return s;
}

} // namespace

std::u16string escape_option_value(const std::u16string &value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F, so it is a valid index
    // into kHex.
    for (unsigned char c : platform::utf16_to_utf8(value)) {
        if (unreserved(c)) {
            out.push_back(c);
        } else {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(kHex[c >> 4]));
            out.push_back(static_cast<char16_t>(kHex[c & 0xF]));
        }
    }
    return out;
}

std::vector<std::pair<std::u16string, std::u16string>> parse_write_options(const std::u16string &options) {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(u'&', start);
        if (end == std::u16string::npos) end = options.size();
        std::u16string pair = options.substr(start, end - start);
        if (!pair.empty()) {
            // The split happens on the raw text, before unescaping, so "a=b%26c%3Dd" stays one
            // pair with the value "b&c=d". Only the first "=" separates: "a=b=c" gives "a" and
            // "b=c".
            size_t eq = pair.find(u'=');
            if (eq == std::u16string::npos) pairs.emplace_back(unescape(pair), std::u16string());
            else pairs.emplace_back(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

std::u16string build_write_options(uint32_t flags, uint32_t version, const char16_t *encoding,
                                   const char16_t *triggerReference) {
    std::u16string options;
    // A signature write gets none of the formatting options, and from 6.0 on the XML version is
    // off as well.
    if (flags & kWriteForSignature)
        options = version >= kVersion60 ? u"write_xml_version=off&" : u"write_xml_version=on&";
    else
        options = u"format_computes=on&trim_attr_values=off&add_whitespace=on&write_xml_version=on&";
    options += u"encoding=";
    options += escape_option_value(encoding && *encoding ? encoding : u"UTF-8");
    options += u"&";
    if (flags & kWriteControlledOptions) options += u"write_controlled=on&";
    if (flags & kWriteRemoveCval) options += u"remove_cval=on&";
    if (flags & kWriteNoComments) options += u"write_comments=off&";
    // Only null omits the pair; an empty reference still writes "triggeritem_reference=&".
    if (triggerReference) {
        options += u"triggeritem_reference=";
        options += escape_option_value(triggerReference);
        options += u"&";
    }
    return options;
}

const std::u16string &method_uri_prefix() {
    static const std::u16string prefix = platform::utf8_to_utf16(TB_NAMESPACE_BASE_URI "/XFDL/C14N/");
    return prefix;
}

std::u16string versioned_method_uri(const std::u16string &type, const std::u16string &subtype, uint32_t version,
                                    const std::u16string &options) {
    // The low 16 bits are dropped: 0x06000300 gives "6.0". The options are appended as they come,
    // so their values must already be escaped.
    return method_uri_prefix() + type + u"/" + subtype + u"/" + decimal(version >> 24) + u"." +
           decimal((version >> 16) & 0xFF) + u"?" + options;
}

std::u16string unversioned_method_uri(const std::u16string &type, const std::u16string &subtype,
                                      const std::u16string &options) {
    return method_uri_prefix() + type + u"/" + subtype + u"?" + options;
}

} // namespace tb::nodecompat
