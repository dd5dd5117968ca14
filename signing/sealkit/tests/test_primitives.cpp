// The kit's digests, HMAC and PBKDF2 against the published test vectors (MD5/SHA-1 of
// "abc" from RFC 1321 and FIPS 180-1, RFC 2202, RFC 6070; each value also checked with
// Python's hashlib and hmac), the constant-time comparison, and the path and list
// reduction the engines share.
#include <gtest/gtest.h>

#include <string>

#include "sealkit/digests.h"
#include "sealkit/paths.h"

namespace {

using namespace tb::sealkit;

// Writes the high nibble first and uses lower-case letters, so byte 0x0b becomes "0b". The
// expected strings must be written the same way, because they are compared as text.
std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}
// The pointer is borrowed from the string. For a literal such as "abc" that string is a temporary,
// which lives until the end of the full expression, so the result may be passed straight to a call
// but not stored.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(Primitives, DigestsOfAbc) {
    EXPECT_EQ(hex(digest(DigestKind::MD5, u8("abc"), 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(digest(DigestKind::SHA1, u8("abc"), 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest_size(DigestKind::MD5), 16u);
    EXPECT_EQ(digest_size(DigestKind::SHA1), 20u);
    DigestKind k;
    EXPECT_TRUE(digest_kind_of(u"md5", &k));
    EXPECT_EQ(k, DigestKind::MD5);
    EXPECT_TRUE(digest_kind_of(u"sha1", &k));
    EXPECT_EQ(k, DigestKind::SHA1);
    // Engine names match by exact case: "sha1" is accepted above, "SHA1" is not. A null name is
    // answered with false.
    EXPECT_FALSE(digest_kind_of(u"SHA1", &k));
    EXPECT_FALSE(digest_kind_of(u"sha256", &k));
    EXPECT_FALSE(digest_kind_of(nullptr, &k));
}

TEST(Primitives, HmacRfc2202) {
    struct Case {
        DigestKind kind;
        std::string key, data, expected;
    } cases[] = {
        {DigestKind::SHA1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {DigestKind::MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        // A key longer than the 64-byte block is hashed first (case 6).
        {DigestKind::SHA1, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case &c : cases) {
        // Adds the expected value to a failure message, since the cases share one assertion line.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(hex(hmac(c.kind, u8(c.key), c.key.size(), u8(c.data), c.data.size())), c.expected);
    }
}

TEST(Primitives, Pbkdf2Rfc6070) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        size_t length;
        std::string expected;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    for (const Case &c : cases) {
        // The size of the buffer sets how much key is derived. The 25-byte case needs two SHA-1
        // blocks: 20 bytes from the first and 5 from the second.
        Bytes out(c.length);
        ASSERT_TRUE(pbkdf2_sha1(u8(c.password), c.password.size(), u8(c.salt), c.salt.size(), c.iterations,
                                out.data(), out.size()));
        EXPECT_EQ(hex(out), c.expected);
    }
}

TEST(Primitives, SameBytesNeedsEqualLengthAndContent) {
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_TRUE(same_bytes(a, 3, a, 3));
    EXPECT_FALSE(same_bytes(a, 3, b, 3));
    // Both pointers are the same here, so only the length can make the answer false.
    EXPECT_FALSE(same_bytes(a, 3, a, 2));
    EXPECT_TRUE(same_bytes(nullptr, 0, nullptr, 0));
    std::string secret = "rex";
    wipe(secret);
    EXPECT_TRUE(secret.empty());
}

TEST(Paths, ReductionAndLists) {
    struct Case {
        std::u16string path, last, prefix, rest;
        bool colon;
    } cases[] = {
        {u"TitleText", u"TitleText", u"", u"TitleText", false},
        {u"sig1: Title\tText", u"TitleText", u"sig1", u" Title\tText", true},
        {u"a:b:\r\nAnswer1Text ", u"Answer1Text", u"a", u"b:\r\nAnswer1Text ", true},
        {u" Notar ization :1:x", u"x", u"Notarization", u"1:x", true},
        {u":", u"", u"", u"", true},
    };
    for (const Case &c : cases) {
        std::u16string prefix, rest;
        // The last segment follows the last colon and loses its whitespace, inner whitespace
        // included: " Notar ization :1:x" gives "x".
        EXPECT_EQ(last_segment(c.path), c.last);
        // Cuts at the first colon only. The same path gives the prefix "Notarization", stripped of
        // whitespace, and the rest "1:x"; the rest keeps its whitespace, as " Title\tText" shows.
        EXPECT_EQ(split_first(c.path, &prefix, &rest), c.colon);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(rest, c.rest);
    }
    using L = std::vector<std::u16string>;
    // The parentheses around L{...} keep the preprocessor from taking the comma between the names
    // as a macro argument separator.
    EXPECT_EQ(name_list(u"answer1, answer3"), (L{u"answer1", u"answer3"}));
    // Whitespace around names goes, and the trailing commas add no entries.
    EXPECT_EQ(name_list(u" answer1 ,\tanswer2\r\n,,"), (L{u"answer1", u"answer2"}));
    EXPECT_EQ(name_list(u""), L{});
    // Only a comma separates names; a space inside one is removed and does not split it.
    EXPECT_EQ(name_list(u"ans wer4"), L{u"answer4"});
}

} // namespace
