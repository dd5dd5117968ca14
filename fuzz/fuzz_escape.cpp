// Escapes, URL coding and base64 on text taken from the input.
//
// Input: one byte choosing the escape kind, then the text. Escapes, base64 and URL coding
// must give back what they were given (a difference aborts, which the fuzzer reports).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "tamberly/cp_string.h"
#include "tamberly/zu_url.h"
#include "util/util_escape.h"
#include "util/util_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::core;
    tb::fuzz::Input in(data, size);
    const int32_t kind = in.byte() % 10; // 1 to 8 are kinds; 0 and 9 are refused
    const std::string raw = in.rest();
    const std::string text = tb::fuzz::c_text(raw);

    // The eight escape kinds, both ways, and removal of what was added.
    char *added = nullptr;
    if (APIUtilsAddEscapes(text.c_str(), kind, &added) == 0 && added) {
        char *back = nullptr;
        const int16_t removedStatus = APIUtilsRemoveEscapes(added, kind, &back);
        // Every kind but XML (where an ill-formed UTF-8 byte comes back as the character
        // of its Latin-1 value) gives back exactly what it escaped.
        if (kind != 3) require(removedStatus == 0 && back && text == back);
        cp_freeA(back);
    }
    cp_freeA(added);
    char *removed = nullptr;
    APIUtilsRemoveEscapes(text.c_str(), kind, &removed);
    cp_freeA(removed);

    // Backslashes added before a set that holds the backslash come off again in place.
    char *escaped = ZUAddEscapes(text.c_str(), "\\\"'");
    require(escaped != nullptr);
    ZURemoveEscapes(escaped);
    require(text == escaped);
    cp_freeA(escaped);
    std::string copy = text;
    ZURemoveEscapes(copy.data());
    std::u16string units = tb::fuzz::c_text(tb::fuzz::units_of(raw));
    ZURemoveEscapesW(units.data());

    // Base64: the bytes come back; the text decodes without harm.
    char *encoded = nullptr;
    int32_t encodedLength = 0;
    if (B64EncodeFromMemory(raw.data(), static_cast<int32_t>(raw.size()), &encoded, &encodedLength) == 0) {
        unsigned char *decoded = nullptr;
        int32_t decodedLength = 0;
        require(B64DecodeFromMemory(encoded, encodedLength, &decoded, &decodedLength) == 0);
        require(decodedLength == static_cast<int32_t>(raw.size()));
        require(raw.empty() || std::memcmp(decoded, raw.data(), raw.size()) == 0);
        zt_free(decoded);
    }
    cp_freeA(encoded);
    unsigned char *decoded = nullptr;
    int32_t decodedLength = 0;
    if (B64DecodeFromMemory(raw.data(), static_cast<int32_t>(raw.size()), &decoded, &decodedLength) == 0)
        zt_free(decoded);

    // URL coding: narrow text comes back byte for byte; decoding takes any text.
    char *url = ZUURLEncode(text.c_str());
    require(url != nullptr);
    char *plain = ZUURLDecode(url);
    require(plain != nullptr && text == plain);
    cp_freeA(plain);
    cp_freeA(url);
    cp_freeA(ZUURLDecode(text.c_str()));
    units = tb::fuzz::c_text(tb::fuzz::units_of(raw));
    TBWChar *wideUrl = ZUURLEncodeW(units.c_str());
    TBWChar *widePlain = ZUURLDecodeW(wideUrl);
    cp_freeW(widePlain);
    cp_freeW(wideUrl);
    cp_freeW(ZUURLDecodeW(units.c_str()));
    return 0;
}
