// HTML form data: pairs and their decoding.
#include "cgi/form_data.h"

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

bool is_plain_form_name(std::string_view name) {
    if (name.empty() || name == "html_data_map") return false;
    // An option's name is an XML name: it begins with a letter or "_". Names the form
    // cannot hold as options ("9", "$x") go to the map with their values.
    const char first = name.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

} // namespace tb::urlagent::cgi
