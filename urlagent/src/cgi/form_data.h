// HTML form data (name=value pairs joined by "&", URL-encoded) split and decoded without
// the rest of the agent, so that its fuzz target compiles this alone. The form-data
// translator builds its form from what these functions give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb::urlagent::cgi {

// The most pairs a body may hold. Every pair becomes a few nodes of the form (an option, or
// an entry of "html_data_map" with its name and value), so a body within the size limit
// could otherwise make a form of millions of nodes; HTML forms hold hundreds of fields, a
// few thousand at most.
inline constexpr uint32_t kMaxFormDataPairs = 50000;

// Why a body or a pair was refused.
enum class FormDataFault {
    None,
    EmptyPair,      // an "&" that ends an empty pair (a body that begins with "&", or "&&")
    TruncatedEscape // a "%" followed by fewer than two characters
};

// Decodes one name or value: "+" becomes a blank, "%" and two hexadecimal digits (either
// case) the byte they give. A "%" followed by two characters that are not both hexadecimal
// digits stays as it stands, as HTML form data decoders keep it. False, with *out
// unspecified, for a "%" followed by fewer than two characters.
bool decode_form_component(std::string_view text, std::string *out);

// Splits one pair (without its "&") at its first "=" and decodes both sides; the value is
// empty when there is no "=". FormDataFault::TruncatedEscape when either side holds a
// truncated escape.
FormDataFault decode_form_pair(std::string_view pair, std::string *name, std::string *value);

// The text of a decoded name or value: its bytes read as UTF-8 when they are UTF-8 (as a
// browser posts a page of that encoding), else each byte as the character of that number
// (ISO-8859-1), as the product's own URL-encoded submission writes every character up to
// U+00FF: "%E9" is "é", never a replacement character. The text keeps every character,
// NUL included (the translator refuses it).
std::u16string form_text(std::string_view bytes);

// The version of the translator's form.
inline constexpr uint32_t kFormDataVersion = 0x03000300u;

// Whether a decoded name names an option of its own: only letters A to Z and a to z,
// digits and "_", beginning with a letter (a name of the translator's XFDL 3.0.0 form, which
// reads it back), neither "html_data_map" nor the name of an option whose value the system
// controls ("itemnext", "itemprevious", "version", ...: the item holds some already, the
// system sets them and no write carries them), so that such a field keeps the value posted
// as a pair of the map.
bool is_plain_form_name(std::string_view name);

// Calls `each` with every decoded pair of the body in order. An "&" that ends an empty
// pair, or a truncated escape, stops the walk with its fault; a last pair that is empty
// (a body that ends in "&", or an empty body) is no pair. `each` may stop the walk by
// returning false (the result is then None).
template <typename Each> FormDataFault for_each_form_pair(std::string_view body, Each &&each) {
    size_t start = 0;
    std::string name, value;
    while (start <= body.size()) {
        const size_t amp = body.find('&', start);
        const size_t end = amp == std::string_view::npos ? body.size() : amp;
        const std::string_view pair = body.substr(start, end - start);
        if (pair.empty()) {
            if (amp == std::string_view::npos) break; // the end of the body
            return FormDataFault::EmptyPair;
        }
        if (FormDataFault f = decode_form_pair(pair, &name, &value); f != FormDataFault::None) return f;
        if (!each(name, value)) return FormDataFault::None;
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return FormDataFault::None;
}

} // namespace tb::urlagent::cgi
