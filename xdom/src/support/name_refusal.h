// A change refused by the rule of names (forms/name_rule.h), as the checks throw it and the
// guard of every method records it.
#pragma once

#include <cstdint>
#include <string>

namespace tb::xdom::names {

// `why` names the node and says what is wrong. Thrown before anything changes.
struct Refused {
    std::string why;
};

// Message 107 (kind 8) with the text "<C function of `location`>: <why>", the C function
// the method of `location` belongs to (the text without a name for a location the rule's
// table does not hold). Defined with the rule (forms/name_rule.cpp).
void report_refused(int32_t location, const Refused &refused);

} // namespace tb::xdom::names
