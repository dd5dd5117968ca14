// The click-wrap records' codec: the encodings compared byte for byte with records that
// tests/clickrecord.py builds by hand with Python's hashlib and hmac, long text lengths,
// and a decoder table of length forms, indefinite lengths, short sequences, versions,
// extra elements, trailing bytes and bad tags.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "sealkit/ber.h"
#include "sealkit/clickrecord.h"
#include "sealkit/digests.h"

namespace {

using namespace tb::sealkit;
using ber::Bytes;

// Tests the record codec against independent tools and hand-built bytes. abc_record fills a
// record, and its encoding is compared with the output of a Python script given matching JSON, and
// with what the openssl command prints. The small builders such as tlv, cat and indefinite
// assemble valid and damaged inputs for the decoder. Further tests cover length forms, version
// values and the time text. python3 and openssl must be on the path, since both are started
// through the shell.
std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

std::string python(const std::string &kind, const std::string &json) {
    std::string script = std::string(TB_SOURCE_DIR) + "/signing/sealkit/tests/clickrecord.py";
    std::string quoted;
    // The JSON travels in single quotes, where the shell takes everything literally except a
    // quote. Each quote therefore closes the string, adds an escaped quote and opens it again.
    for (char c : json) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string out;
    FILE *p = popen(("python3 " + script + " " + kind + " '" + quoted + "'").c_str(), "r");
    // A failed start gives an empty string, which then fails the caller's comparison.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A script that exits with an error is recorded as a failure, but the test goes on with
    // whatever was printed.
    EXPECT_EQ(pclose(p), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The record the engine makes for "abc" with the default texts.
ClickRecord abc_record(RecordKind kind, DigestKind alg) {
    ClickRecord r;
    r.clickTime = click_time_text(0);
    r.hashAlg = alg == DigestKind::MD5 ? "md5" : "sha1";
    r.dataDigest = digest(alg, reinterpret_cast<const uint8_t *>("abc"), 3);
    r.title = "Click-Wrap Signing Ceremony";
    r.buttonPrompt = "Click the Accept button to sign.";
    r.acceptText = "Accept";
    r.rejectText = "Not Accept";
    if (kind == RecordKind::Hmac) {
        r.question[0] = "Name?";
        r.answer[0] = "Ann";
        // The second question has no answer in the record although secretList names answer2: the
        // secret "rex" appears only in the key below, and the JSON likewise leaves that answer
        // empty.
        r.question[1] = "Pet?";
        r.signerList = "answer1";
        r.secretList = "answer2";
    }
    // The fields of the primary sequence must be complete before this call, since the digest
    // covers their encoding. The HMAC comes last because its message is that digest.
    Bytes primary = encode_primary(r, kind);
    r.primaryDigest = digest(alg, primary.data(), primary.size());
    if (kind == RecordKind::Hmac) {
        // The key is the digest of the secret, not the secret's own text.
        Bytes key = digest(alg, reinterpret_cast<const uint8_t *>("rex"), 3);
        r.hmac = hmac(alg, key.data(), key.size(), r.primaryDigest.data(), r.primaryDigest.size());
    }
    return r;
}

// with_alg uses these as printf formats, so the JSON may contain no percent sign besides the one
// %s.
const char *kAbcJson = R"({"clickTime":"19700101T000000","data":"616263","title":"Click-Wrap Signing Ceremony",
"buttonPrompt":"Click the Accept button to sign.","acceptText":"Accept","rejectText":"Not Accept","hashAlg":"%s"})";
const char *kHmacJson = R"({"clickTime":"19700101T000000","data":"616263","title":"Click-Wrap Signing Ceremony",
"buttonPrompt":"Click the Accept button to sign.","acceptText":"Accept","rejectText":"Not Accept","hashAlg":"%s",
"question":["Name?","Pet?","","",""],"answer":["Ann","","","",""],"signerList":"answer1","secretList":"answer2",
"secret":"rex"})";

std::string with_alg(const char *json, const char *alg) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, json, alg);
    return buf;
}

TEST(ClickRecord, EncodingsMatchPythonByteForByte) {
    // Both algorithms are run because their digests differ in length, 20 and 16 bytes, which
    // changes the lengths of the enclosing elements too.
    for (DigestKind alg : {DigestKind::SHA1, DigestKind::MD5}) {
        const char *name = alg == DigestKind::SHA1 ? "sha1" : "md5";
        SCOPED_TRACE(name);
        Bytes plain = encode_record(abc_record(RecordKind::Plain, alg), RecordKind::Plain);
        EXPECT_EQ(hex(plain), python("plain", with_alg(kAbcJson, name)));
        Bytes keyed = encode_record(abc_record(RecordKind::Hmac, alg), RecordKind::Hmac);
        EXPECT_EQ(hex(keyed), python("hmac", with_alg(kHmacJson, name)));
    }
    // The plain SHA-1 record's shape: the click time, "sha1", the wrapped data digest; it
    // ends with the wrapped primary digest.
    Bytes plain = encode_record(abc_record(RecordKind::Plain, DigestKind::SHA1), RecordKind::Plain);
    std::string h = hex(plain);
    EXPECT_EQ(h.substr(0, 2), "30");
    // 16 0f opens a text of 15 characters, the length of the click time, and 16 04 the four of
    // "sha1". 36 16 is a wrapper of 22 bytes: the header 04 14 and a 20-byte digest, which for
    // "abc" begins a9993e36.
    EXPECT_NE(h.find("160f" + hex(Bytes{'1', '9', '7', '0', '0', '1', '0', '1', 'T', '0', '0', '0', '0', '0', '0'}) +
                     "1604" + hex(Bytes{'s', 'h', 'a', '1'}) + "3616" + "0414a9993e36"),
              std::string::npos);
    // The signature sequence takes the last 26 bytes, six of headers and 20 of digest. Each byte
    // is two hex digits, so the check starts 52 digits from the end and compares 12.
    EXPECT_EQ(h.substr(h.size() - 2 * 26, 12), "301836160414");
}

// OpenSSL's own ASN.1 parser reads the record as the nested elements it should be.
TEST(ClickRecord, OpensslAsn1parseReadsTheRecord) {
    Bytes plain = encode_record(abc_record(RecordKind::Plain, DigestKind::SHA1), RecordKind::Plain);
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/clickrecord_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The whole record must reach the file before openssl opens it by name.
    ASSERT_EQ(write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    close(fd);
    std::string out;
    FILE *p = popen(("openssl asn1parse -inform DER -in " + std::string(path)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::remove(path);
    // The expected strings include the column padding openssl prints, so the spaces matter.
    EXPECT_NE(out.find("IA5STRING         :19700101T000000"), std::string::npos) << out;
    EXPECT_NE(out.find("IA5STRING         :sha1"), std::string::npos);
    EXPECT_NE(out.find("OCTET STRING      [HEX DUMP]:A9993E36"), std::string::npos);
    EXPECT_NE(out.find("IA5STRING         :Not Accept"), std::string::npos);
    EXPECT_EQ(out.find("error"), std::string::npos);
}

TEST(ClickRecord, LongTextsTakeLongLengthForms) {
    // The sizes sit on both sides of the changes in length form: 127 is the last to fit one byte,
    // 128 and 255 take 81, 256 takes 82 and 70000 takes 83.
    for (size_t n : {127u, 128u, 255u, 256u, 70000u}) {
        ClickRecord r;
        r.mainText.assign(n, 'x');
        r.hashAlg = "sha1";
        // Null data is fine here because digest replaces it when the length is 0.
        r.dataDigest = digest(DigestKind::SHA1, nullptr, 0);
        Bytes primary = encode_primary(r, RecordKind::Plain);
        r.primaryDigest = digest(DigestKind::SHA1, primary.data(), primary.size());
        Bytes b = encode_record(r, RecordKind::Plain);
        // Only the sizes below 1000 are compared with Python; 70000 is checked by its header and
        // by decoding it again.
        if (n < 1000) {
            std::string json = R"({"hashAlg":"sha1","mainText":")" + r.mainText + "\"}";
            EXPECT_EQ(hex(b), python("plain", json));
        }
        // This is the expected tag and length: 16 7f for 127, 16 81 80 for 128, 16 82 01 00 for
        // 256 and 16 83 01 11 70 for 70000.
        std::string prefix = n < 128 ? "16" + hex(Bytes{static_cast<uint8_t>(n)})
                             : n < 256 ? "1681" + hex(Bytes{static_cast<uint8_t>(n)})
                             : n < 65536 ? "1682" + hex(Bytes{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)})
                                         : "1683" + hex(Bytes{static_cast<uint8_t>(n >> 16),
                                                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        // The two x characters after the prefix tie the header to the start of the text.
        EXPECT_NE(hex(b).find(prefix + "7878"), std::string::npos) << n;
        ClickRecord back;
        ASSERT_TRUE(decode_record(b.data(), b.size(), RecordKind::Plain, &back));
        EXPECT_EQ(back.mainText, std::string(n, 'x'));
    }
}

// Hand-built inputs for the decoder.
Bytes tlv(uint8_t tag, const Bytes &c) {
    Bytes out;
    ber::put(out, tag, c);
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A length byte of 0x80 announces no length; the content runs until the two zero bytes.
Bytes indefinite(uint8_t tag, const Bytes &c) { return cat({{tag, 0x80}, c, {0, 0}}); }
Bytes text(const std::string &s) { return tlv(0x16, Bytes(s.begin(), s.end())); }
// A text with a long length form of `digits` bytes (not minimal, still accepted).
Bytes long_text(const std::string &s, int digits) {
    // The length is written high byte first and padded with zeros: "T" with two digits is 16 82 00
    // 01 54.
    Bytes out{0x16, static_cast<uint8_t>(0x80 | digits)};
    for (int i = digits - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(s.size() >> (8 * i)));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// The 21 primary elements with the title `title` and a given element list tail.
Bytes primary_elements(const Bytes &title, int count = 21) {
    Bytes out = cat({text("19700101T000000"), text("sha1"), tlv(0x36, tlv(0x04, Bytes(20, 0xAB)))});
    out = cat({out, title});
    // Three elements and the title come first, so the loop starts at 4. Index 20 is the reject
    // text, the last of a plain record. With a count of 18 the button, accept and reject texts are
    // missing, and the decoder must leave them empty.
    for (int i = 4; i < count; ++i) out = cat({out, text(i == 20 ? "Not Accept" : "")});
    return out;
}
// The filler differs from the 0xAB of the data digest, so a decoder that confused the two fields
// would fail the comparison.
Bytes signature_data() { return tlv(0x30, tlv(0x36, tlv(0x04, Bytes(20, 0xCD)))); }

TEST(ClickRecord, DecoderTable) {
    // Its content is 96 + 26 = 122 bytes, which fits a one-byte length. The case with a length
    // past the end depends on this: it drops exactly two header bytes and puts a larger header in
    // their place.
    const Bytes good = tlv(0x30, cat({tlv(0x30, primary_elements(text("T"))), signature_data()}));
    struct Case {
        const char *what;
        Bytes input;
        RecordKind kind;
        bool decodes;
        std::string title, reject;
    } cases[] = {
        {"minimal definite lengths", good, RecordKind::Plain, true, "T", "Not Accept"},
        {"0x81 length form", tlv(0x30, cat({tlv(0x30, primary_elements(long_text("T", 1))), signature_data()})),
         RecordKind::Plain, true, "T", "Not Accept"},
        {"0x82 length form", tlv(0x30, cat({tlv(0x30, primary_elements(long_text("T", 2))), signature_data()})),
         RecordKind::Plain, true, "T", "Not Accept"},
        {"0x85 length form is too long", tlv(0x30, cat({tlv(0x30, primary_elements(long_text("T", 5))), signature_data()})),
         RecordKind::Plain, false, "", ""},
        {"indefinite outer and primary",
         indefinite(0x30, cat({indefinite(0x30, primary_elements(text("T"))), signature_data()})), RecordKind::Plain,
         true, "T", "Not Accept"},
        {"indefinite wrapper",
         tlv(0x30, cat({tlv(0x30, primary_elements(text("T"))), tlv(0x30, indefinite(0x36, tlv(0x04, Bytes(20, 1))))})),
         RecordKind::Plain, true, "T", "Not Accept"},
        {"short primary sequence", tlv(0x30, cat({tlv(0x30, primary_elements(text("T"), 18)), signature_data()})),
         RecordKind::Plain, true, "T", ""},
        {"extra primary element",
         tlv(0x30, cat({tlv(0x30, cat({primary_elements(text("T")), text("x")})), signature_data()})),
         RecordKind::Plain, false, "", ""},
        {"extra record element", tlv(0x30, cat({tlv(0x30, primary_elements(text("T"))), signature_data(), text("x")})),
         RecordKind::Plain, false, "", ""},
        {"trailing byte", cat({good, {0x00}}), RecordKind::Plain, false, "", ""},
        {"two octet strings in a wrapper",
         tlv(0x30, cat({tlv(0x30, primary_elements(text("T"))),
                        tlv(0x30, tlv(0x36, cat({tlv(0x04, Bytes(2, 1)), tlv(0x04, Bytes(2, 1))})))})),
         RecordKind::Plain, false, "", ""},
        {"UTF8String instead of IA5String",
         tlv(0x30, cat({tlv(0x30, primary_elements(tlv(0x0C, Bytes{'T'}))), signature_data()})), RecordKind::Plain,
         false, "", ""},
        {"multi-byte tag", tlv(0x30, cat({tlv(0x30, primary_elements(Bytes{0x1F, 0x16, 0x00})), signature_data()})),
         RecordKind::Plain, false, "", ""},
        {"indefinite primitive", tlv(0x30, cat({tlv(0x30, primary_elements(Bytes{0x16, 0x80, 'T', 0, 0})), signature_data()})),
         RecordKind::Plain, false, "", ""},
        {"truncated", Bytes(good.begin(), good.end() - 1), RecordKind::Plain, false, "", ""},
        {"length past the end", cat({{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, Bytes(good.begin() + 2, good.end())}),
         RecordKind::Plain, false, "", ""},
        {"empty input", Bytes{}, RecordKind::Plain, false, "", ""},
        {"a plain record to the HMAC decoder", good, RecordKind::Hmac, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClickRecord r;
        bool ok = decode_record(c.input.data(), c.input.size(), c.kind, &r);
        EXPECT_EQ(ok, c.decodes);
        // Fields are compared only when decoding succeeded as expected, since a refused input may
        // leave the record partly filled.
        if (ok && c.decodes) {
            EXPECT_EQ(r.title, c.title);
            EXPECT_EQ(r.rejectText, c.reject);
            EXPECT_EQ(r.dataDigest, Bytes(20, 0xAB));
        }
    }
}

TEST(ClickRecord, HmacVersionMustBeOne) {
    ClickRecord r = abc_record(RecordKind::Hmac, DigestKind::SHA1);
    // 256 is 01 00 in its shortest form, so a reader that looked only at the first byte would take
    // it for 1. The value -1 exercises the sign.
    for (int64_t v : {1, 2, 0, -1, 256}) {
        // The version lies outside the primary sequence, so changing it leaves both the digest and
        // the HMAC correct, and a refusal can come only from the version.
        r.version = v;
        Bytes b = encode_record(r, RecordKind::Hmac);
        ClickRecord back;
        EXPECT_EQ(decode_record(b.data(), b.size(), RecordKind::Hmac, &back), v == 1) << v;
        if (v == 1) {
            EXPECT_EQ(back.signerList, "answer1");
            EXPECT_EQ(back.secretList, "answer2");
            EXPECT_EQ(back.hmac, r.hmac);
            EXPECT_EQ(back.primaryDigest, r.primaryDigest);
            // Equal encodings show that all the fields of the primary sequence survived the round
            // trip, not just those compared above.
            EXPECT_EQ(encode_primary(back, RecordKind::Hmac), encode_primary(r, RecordKind::Hmac));
        }
    }
    // Matches Python's version 2 record too.
    std::string two = python("hmac", R"({"version":2})");
    Bytes b;
    // Two hex digits make one byte. Empty output would also be refused by the decoder, so it is
    // the exit check in python() that reveals a script that failed.
    for (size_t i = 0; i + 1 < two.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(two.substr(i, 2), nullptr, 16)));
    ClickRecord back;
    EXPECT_FALSE(decode_record(b.data(), b.size(), RecordKind::Hmac, &back));
}

TEST(ClickRecord, ClickTimeTextTakesAnyYear) {
    EXPECT_EQ(click_time_text(0), "19700101T000000");
    // This is one second more than a signed 32-bit time can hold, so a narrower type would wrap to
    // a date in 1901.
    EXPECT_EQ(click_time_text(2147483648LL), "20380119T031408");
    EXPECT_EQ(click_time_text(4102444800LL), "21000101T000000");
    // Times before 1970 are negative and must still give a date, here one day earlier.
    EXPECT_EQ(click_time_text(-86400), "19691231T000000");
}

} // namespace
