// The signer strings of the older engines and the parameter kinds of their factories.
#include <gtest/gtest.h>

#include "oldseal.h"

namespace {

using tb::oldseal::build_signer;
using tb::oldseal::mapped_param_kind;
using tb::oldseal::parse_signer;

// The tests check with tables that parse_signer and build_signer undo each other around the last
// comma and blank, and that mapped_param_kind lowers the kinds one to four by one.
TEST(SignerString, SplitsAtTheLastCommaAndBlank) {
    struct Case {
        const char16_t *text, *name, *address;
    } cases[] = {
        {u"Ann Smith, ann@example.org", u"Ann Smith", u"ann@example.org"},
        {u"A, B, C", u"A, B", u"C"},
        {u"Bob", u"Bob", u""},
        {u"Smith,Ann", u"Smith,Ann", u""},
        {u"", u"", u""},
        {u", x", u"", u"x"},
        {u"Trailing, ", u"Trailing", u""},
    };
    // "A, B, C" splits at its last separator; "Smith,Ann" has no blank after the comma and stays
    // whole.
    for (const Case &c : cases) {
        auto s = parse_signer(c.text);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.address, c.address);
    }
}

TEST(SignerString, BuildsNameAndAddressOrTheNameAlone) {
    EXPECT_EQ(build_signer(u"Ann Smith", u"ann@example.org"), u"Ann Smith, ann@example.org");
    EXPECT_EQ(build_signer(u"Bob", u""), u"Bob");
    // What is built parses back into its parts.
    auto s = parse_signer(build_signer(u"A, B", u"c@d"));
    // The comma inside the name survives because the address is the part after the last separator.
    EXPECT_EQ(s.name, u"A, B");
    EXPECT_EQ(s.address, u"c@d");
}

TEST(SignerString, ParameterKindsOneToFourBecomeZeroToThreeOthersZero) {
    // Kinds outside one to four fall back to 0, the largest value included, so nothing wraps
    // around.
    struct Case {
        uint32_t kind, mapped;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 0}, {5, 0}, {0xFFFFFFFFu, 0}};
    for (const Case &c : cases) EXPECT_EQ(mapped_param_kind(c.kind), c.mapped) << c.kind;
}

} // namespace
