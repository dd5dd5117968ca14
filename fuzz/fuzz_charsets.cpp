// Character-set conversions on text and set names taken from the input.
//
// Input: a character-set name up to the first line feed, then the text. The text goes
// through the conversions between narrow, wide and double-wide text, and through the
// named set both ways (as an exact-length block, as a zero-terminated block, and as wide
// text); the name also goes to the look-ups of display and font character sets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

// A heap block holding exactly the bytes (plus `terminator` zero bytes), so that any read
// past its end is caught.
std::vector<char> *exact(const std::string &bytes, size_t terminator) {
    auto *block = new std::vector<char>(bytes.begin(), bytes.end());
    block->resize(bytes.size() + terminator, '\0');
    block->shrink_to_fit();
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input in(data, size);
    const std::string name = tb::fuzz::c_text(in.until('\n'));
    const std::string raw = in.rest();
    const std::string text = tb::fuzz::c_text(raw);

    // Narrow, wide and double-wide text.
    TBWChar *wide = nullptr;
    if (cp_convertAToW(text.c_str(), &wide) == 0 && wide) {
        char *back = nullptr;
        cp_convertWToA(wide, &back);
        cp_freeA(back);
        TBDWChar *dw = nullptr;
        if (cp_convertWToDW(wide, &dw) == 0 && dw) {
            TBWChar *again = nullptr;
            cp_convertDWToW(dw, &again);
            cp_freeW(again);
            zt_free(dw);
        }
    }
    cp_freeW(wide);
    const std::u16string units = tb::fuzz::c_text(tb::fuzz::units_of(raw));
    char *narrow = nullptr;
    cp_convertWToA(units.c_str(), &narrow);
    cp_freeA(narrow);
    std::u32string code_points(raw.size() / 4, U'\0');
    std::memcpy(code_points.data(), raw.data(), code_points.size() * 4);
    code_points = std::u32string(code_points.c_str());
    TBWChar *from_dw = nullptr;
    cp_convertDWToW(code_points.c_str(), &from_dw);
    cp_freeW(from_dw);

    // Through the named set.
    TBWChar *out = nullptr;
    std::vector<char> *block = exact(raw, 0);
    cp_convertAToWWithCharSetEx(block->data(), static_cast<int32_t>(raw.size()), name.c_str(), &out);
    cp_freeW(out);
    delete block;
    out = nullptr;
    block = exact(text, 1);
    cp_convertAToWWithCharSet(block->data(), name.c_str(), &out);
    cp_freeW(out);
    delete block;
    const std::u16string wideName = tb::fuzz::widened(name);
    char *bytes = nullptr;
    cp_convertWToAWithCharSet(units.c_str(), wideName.c_str(), &bytes);
    cp_freeA(bytes);

    // Look-ups by name.
    CPCharSetConverter converter = 0;
    if (cp_openCharSetConverterA(name.c_str(), "Unicode", &converter) == 0) cp_closeCharSetConverter(converter);
    char *display = nullptr;
    cp_getDisplayCharSetA(name.c_str(), &display);
    cp_freeA(display);
    int32_t font = 0;
    cp_getCreateFontCharSetA(name.c_str(), &font);
    return 0;
}
