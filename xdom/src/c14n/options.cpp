// Method URI options of the canonical writers (see options.h).
#include "c14n/options.h"

#include "c14n/write_flags.h"
#include "platform/ascii.h"

namespace tb::xdom::c14n {

namespace {

// Gives -1 for anything but a hex digit, so a caller has to test for >= 0 before using the value;
// both cases count, "f" and "F" giving 15.
int hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Expects a code point of at most 0x10FFFF that is no surrogate, which the byte ranges in
// decode_utf8 ensure. Above the first plane it writes a pair: U+1F600 less 0x10000 is 0xF600,
// whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
void append_code_point(std::u16string &out, uint32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// UTF-8 bytes to UTF-16, each maximal ill-formed subpart replaced by one U+FFFD.
void decode_utf8(const std::string &bytes, std::u16string &out) {
    size_t i = 0, n = bytes.size();
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass the test for ASCII.
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    while (i < n) {
        uint8_t b = at(i);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        int need = 0;
        uint32_t cp = 0;
        // The range allowed for the next byte. The lead byte narrows it for the second byte only:
        // after E0 or F0 to refuse overlong forms, after ED to refuse surrogates, after F4 to
        // refuse values above 0x10FFFF.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1 or F5 and above can start no sequence, so each
            // gives its own U+FFFD.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t k = i + 1;
        bool ok = true;
        for (int j = 0; j < need; ++j, ++k) {
            if (k >= n || at(k) < lo || at(k) > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (at(k) & 0x3F);
            // Bytes after the second have the full continuation range again.
            lo = 0x80;
            hi = 0xBF;
        }
        // The bytes E2 82 41 give one U+FFFD and then "A", because k stands on 41. As k is at
        // least i + 1, the loop moves on even when the input ends inside a sequence.
        if (!ok) {
            out += u'\uFFFD';
            i = k; // resume at the byte that broke the sequence
            continue;
        }
        append_code_point(out, cp);
        i = k;
    }
}

} // namespace

std::u16string url_decode(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // The pending bytes go out first, which keeps the order of the text; a UTF-8 sequence
        // therefore cannot continue across such a character.
        if (c >= 0x80) {
            decode_utf8(bytes, out);
            bytes.clear();
            out += c;
            continue;
        }
        // Decoded bytes are not scanned again: "%2541" gives "%41". A "%" that fails this test, as
        // in "%4" at the end or "%2G", falls through and is kept as a plain byte.
        if (c == u'%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
            continue;
        }
        bytes += static_cast<char>(c);
    }
    decode_utf8(bytes, out);
    return out;
}

// Works on a local copy and assigns `out` only on success, so a refused encoding leaves the
// caller's options as they were.
int32_t parse_options(Xfdl6Variant variant, const char16_t *methodUri, uint32_t flags, Options *out,
                      std::u16string *badEncoding) {
    Options o;
    if (flags & kRemoveCvalFlag) o.removeCval = true;
    if (flags & kForSignatureFlag) o.wellFormed = false;
    // Needs wellFormed settled by the line above: a signature's write does not check names even if
    // both flags are set.
    if ((flags & kCheckNamesFlag) && o.wellFormed) o.checkNames = true;
    if (flags & kStreamedFlag) o.streamed = true;
    std::u16string_view uri = methodUri ? std::u16string_view(methodUri) : std::u16string_view();
    // The identifier with comments begins with the plain one, so this prefix test admits both, and
    // the plain one turns comments off.
    if (uri.starts_with(kW3CC14N)) {
        // 6.0 keeps comments only for the exact identifier with comments.
        o.writeComments = variant == Xfdl6Variant::k60 ? uri == kW3CC14NWithComments
                                                        : uri.starts_with(kW3CC14NWithComments);
        o.w3c = variant == Xfdl6Variant::k62;
    }
    size_t q = uri.find(u'?');
    if (q != std::u16string_view::npos) {
        size_t pos = q + 1;
        while (pos < uri.size()) {
            // The name runs to the next "=" even over a "&": "a&b=on" is one pair named "a&b".
            size_t eq = uri.find(u'=', pos);
            if (eq == std::u16string_view::npos) break; // a trailing piece without "="
            size_t amp = uri.find(u'&', eq + 1);
            size_t end = amp == std::u16string_view::npos ? uri.size() : amp;
            // Decoding comes after the split, so an escaped "%26" or "%3D" belongs to the name or
            // value and separates nothing.
            std::u16string name = url_decode(uri.substr(pos, eq - pos));
            std::u16string value = url_decode(uri.substr(eq + 1, end - eq - 1));
            // "on" and "off" are compared exactly, and unknown names are passed over. Most
            // switches react only to the value that departs from their default; write_flags is
            // read for both.
            if (value == u"on") {
                if (name == u"remove_cval") o.removeCval = true;
                else if (name == u"format_computes") o.formatComputes = true;
                else if (name == u"write_xml_version") o.writeXmlVersion = true;
                else if (name == u"write_cdata") o.writeCdata = true;
                else if (name == u"write_flags") o.writeFlags = true;
                else if (name == u"ignore_filters" && variant != Xfdl6Variant::k60) o.ignoreFilters = true;
            } else if (value == u"off") {
                if (name == u"trim_attr_values") o.trimAttrValues = false;
                else if (name == u"sort_attributes") o.sortAttributes = false;
                else if (name == u"write_comments") o.writeComments = false;
                else if (name == u"write_flags") o.writeFlags = false;
            } else if (name == u"encoding") {
                // The last "encoding" decides both the bytes and the declaration's name.
                if (platform::same_ignoring_case(value, u"ISO-8859-1")) {
                    o.utf8 = false;
                } else if (platform::same_ignoring_case(value, u"UTF-8")) {
                    o.utf8 = true;
                } else {
                    if (badEncoding) *badEncoding = value;
                    return 3920;
                }
                o.encodingGiven = true;
                o.encodingName = value;
            }
            if (amp == std::u16string_view::npos) break;
            pos = amp + 1;
        }
    }
    // Must follow the loop, so that no pair in the URI can undo these settings.
    if (o.w3c) {
        // W3C Canonical XML fixes these; the system's own options (encoding, comments,
        // remove_cval, the transmit marks) still apply.
        o.writeXmlVersion = false;
        o.writeCdata = false;
        o.formatComputes = false;
        o.trimAttrValues = false;
        o.sortAttributes = true;
        o.writeFlags = false;
    }
    *out = std::move(o);
    return 0;
}

} // namespace tb::xdom::c14n
