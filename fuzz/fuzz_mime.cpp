// The MIME type parser: the input split as a MIME type string with its parameters, and
// every parameter written again and split back to the same attribute and value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "mime/mime.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input in(data, size);
    std::string text = in.rest();
    text = text.substr(0, text.find('\0')); // a C string ends at its first zero byte
    tb::core::MimeParts parts;
    const int32_t fault = tb::core::mime_split(text.c_str(), true, &parts);
    require(fault == 0 || (fault >= tb::core::kMsgMimeFormat && fault <= tb::core::kMsgMimeValue));
    require(tb::core::mime_is_valid(text.c_str()) == false || fault == 0);
    if (fault != 0) return 0;
    require(tb::core::mime_is_token(parts.subtype));
    // A string rebuilt from the parts splits into the same parts (values without line
    // breaks: those are refused when written).
    std::string rebuilt = parts.type + "/" + parts.subtype;
    bool writable = true;
    for (const auto &p : parts.params) {
        require(tb::core::mime_is_token(p.first));
        if (p.second.find_first_of("\r\n") != std::string::npos) writable = false;
        rebuilt += tb::core::mime_written_param(p.first, p.second);
    }
    if (!writable || parts.type.find_first_of(";/") != std::string::npos) return 0;
    tb::core::MimeParts again;
    require(tb::core::mime_split(rebuilt.c_str(), true, &again) == 0);
    require(again.params == parts.params && again.subtype == parts.subtype);
    return 0;
}
