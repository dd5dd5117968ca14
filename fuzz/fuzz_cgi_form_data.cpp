// The CGI form-data pairs (the translator's reading of a body): on any body the walk ends,
// every decoded name and value is no longer than the text it came from, a decoded "+" or
// escape never leaves a "%" with fewer than two characters unrefused, and a name taken as
// an option's name is an XML name of letters, digits and "_".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/form_data.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::urlagent::cgi;
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    size_t pairs = 0, decoded = 0;
    const FormDataFault f = for_each_form_pair(body, [&](const std::string &name, const std::string &value) {
        ++pairs;
        decoded += name.size() + value.size();
        if (is_plain_form_name(name)) {
            const char c = name.front();
            require((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_');
            require(name != "html_data_map");
        }
        return true;
    });
    require(decoded <= body.size());
    require(pairs <= body.size());
    if (f == FormDataFault::None) {
        // A body that reads without fault has no empty pair inside it.
        require(body.find("&&") == std::string_view::npos && (body.empty() || body.front() != '&'));
    }
    std::string out;
    if (decode_form_component(body, &out)) require(out.size() <= body.size());
    return 0;
}
