// The options of a canonical-form method URI: the pairs after "?" read and URL-decoded,
// and the switches of the writer they give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "c14n/variants.h"

namespace tb::xdom::c14n {

struct Options {
    bool w3c = false;            // exact W3C Canonical XML 1.0 (6.2 writer, W3C identifier)
    bool removeCval = false;     // elements carrying a compute are written without content
    bool formatComputes = false; // line feed + space in attribute values: reference, line feed
    bool writeXmlVersion = false;
    bool utf8 = true; // false: ISO-8859-1
    bool trimAttrValues = true;
    bool sortAttributes = true;
    bool writeComments = true;
    // Well-formed XML for every write but a signature's: text beside elements escaped like
    // any other text and a surrogate pair written as one character. Signatures cover the
    // text as it stands and each code unit by itself; a saved form must read back.
    bool wellFormed = true;
    // The whole form judged by the read's rule of names as it is written (kCheckNamesFlag).
    bool checkNames = false;
    // The pool's bytes are thrown away when the write is refused (kStreamedFlag): a checked
    // write need not hold them until the end.
    bool streamed = false;
    bool writeCdata = false;
    bool writeFlags = false;
    bool ignoreFilters = false;
    bool encodingGiven = false;
    std::u16string encodingName; // as spelt in the URI
};

// Percent-decoding as urllib.parse.unquote does it: runs of ASCII characters have their
// "%" and two hex digits (either case) turned into bytes and are then read as UTF-8, a
// malformed sequence giving U+FFFD; a "%" without two hex digits stays as it is, "+"
// stays "+", and characters above ASCII pass unchanged.
std::u16string url_decode(std::u16string_view text);

// Reads the method URI (may be null) and the write flags into `out`. 0, or 3920 for an
// "encoding" other than UTF-8 and ISO-8859-1 (any case), with that value in `badEncoding`.
int32_t parse_options(Xfdl6Variant variant, const char16_t *methodUri, uint32_t flags, Options *out,
                      std::u16string *badEncoding);

} // namespace tb::xdom::c14n
