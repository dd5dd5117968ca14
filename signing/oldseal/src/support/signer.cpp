/*
 * Splits and joins the signer text of the old engines and maps their parameter kinds.
 */
#include "oldseal.h"

namespace tb::oldseal {

Signer parse_signer(const std::u16string &text) {
    // "A, B, c" gives the name "A, B" and the address "c"; the 2 skips the comma and the blank.
    size_t at = text.rfind(u", ");
    if (at == std::u16string::npos) return {text, u""};
    return {text.substr(0, at), text.substr(at + 2)};
}

std::u16string build_signer(const std::u16string &name, const std::u16string &address) {
    return address.empty() ? name : name + u", " + address;
}

uint32_t mapped_param_kind(uint32_t kind) { return kind >= 1 && kind <= 4 ? kind - 1 : 0; }

} // namespace tb::oldseal
