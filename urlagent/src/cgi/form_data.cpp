// HTML form data: pairs and their decoding.
#include "cgi/form_data.h"

#include <string>

#include "platform/utf.h"
#include "platform/xfdl_names.h"

namespace tb::urlagent::cgi {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

bool decode_form_component(std::string_view text, std::string *out) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            *out += ' ';
        } else if (c == '%') {
            if (text.size() - i < 3) return false;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                *out += c; // not an escape: the "%" stays, the next characters follow as they are
                continue;
            }
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            *out += c;
        }
    }
    return true;
}

FormDataFault decode_form_pair(std::string_view pair, std::string *name, std::string *value) {
    const size_t eq = pair.find('=');
    const std::string_view rawName = pair.substr(0, eq);
    const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!decode_form_component(rawName, name) || !decode_form_component(rawValue, value))
        return FormDataFault::TruncatedEscape;
    return FormDataFault::None;
}

std::u16string form_text(std::string_view bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const size_t at = i;
        const char32_t cp = platform::utf8_decode(s, n, i);
        // A replacement character that the bytes do not spell is a sequence that is no
        // UTF-8: the whole text is read byte by byte instead.
        if (cp == platform::kReplacement && !(i - at == 3 && s[at] == 0xEF && s[at + 1] == 0xBF && s[at + 2] == 0xBD)) {
            out.clear();
            for (size_t k = 0; k < n; ++k) out += static_cast<char16_t>(s[k]);
            return out;
        }
        platform::utf16_put(out, cp);
    }
    return out;
}

bool is_plain_form_name(std::string_view name) {
    if (name == "html_data_map") return false;
    if (xfdl_names::is_controlled_option(name)) return false;
    // An option's name is one that the translator's form (XFDL 3.0.0) may hold, so that the
    // form is read again once written: an ASCII letter first, then letters, digits and "_".
    // Names it cannot hold ("9", "$x", "_a") go to the map with their values.
    std::u16string wide(name.begin(), name.end());
    for (char16_t &c : wide) c = static_cast<unsigned char>(c);
    return xfdl_names::is_valid_name(wide, kFormDataVersion);
}

} // namespace tb::urlagent::cgi
