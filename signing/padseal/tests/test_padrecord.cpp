// The signature-pad record, its HMAC and its protection, checked against standard vectors
// and against python3 (struct, hashlib, hmac) with the counter blocks encrypted by
// `openssl enc -aes-256-ecb -nopad`.
#include <gtest/gtest.h>

#include <set>

#include "pad_python.h"
#include "tablet/protect.h"
#include "tablet/record.h"

using namespace tb::padseal;
using padtest::bytes;
using padtest::hex;
using padtest::unhex;

namespace {

// A signature with two questions (the second secret), two packets and some texts.
void fill(TabletInfo &info) {
    info.hashAlg = u"sha1";
    info.signTime = 4000000000ll; // after 2038: the record keeps it unsigned
    info.titleText = u"Title \u00e9";
    info.acceptText = u"Accept";
    info.penColor = 0x0000FF;
    info.backgroundColor = 0xC0C0C0;
    info.hmacSigner = 1;
    info.hmacSecret = 2;
    info.questions = {u"Name?", u"Secret?"};
    info.answers = {u"Rex", u"s3cr3t"};
    info.padName = u"testpad";
    info.captureKind = 0;
    info.xExtent = 1000;
    info.yExtent = 500;
    info.extent3 = 1000;
    info.extent4 = 1000;
    info.packets = {{10, 20, 1, 300, 5}, {-4, 40, 0, 0, 6}};
    info.messageDigest = digest(2, reinterpret_cast<const uint8_t *>("abc"), 3);
}

// The same record built by python3 from the fields above, and its plaintext and blob.
const char *kPythonRecord = R"PY(
import hashlib, hmac, struct, subprocess, sys
pw = bytes.fromhex(sys.argv[1]); salt = bytes.fromhex(sys.argv[2])
def s(t): return (t.encode('utf-16-le') if t else b'') + b'\0\0'
def L(v): return struct.pack('<I', v & 0xffffffff)
def binary(b): return L(len(b)) + b
md = hashlib.sha1(b'abc').digest()
r = bytes([1]) + L(0) + binary(md) + s('sha1') + L(4000000000)
for t in ['Title \u00e9', None, None, None, None, None, 'Accept', None, None, None]: r += s(t)
r += L(0xff) + L(0xc0c0c0) + L(1) + L(2) + L(0) + bytes([2])
r += s('Name?') + s('Rex') + s('Secret?') + s(None)
r += s('testpad') + L(0) + L(2) + L(31) + L(1000) + L(500) + L(1000) + L(1000)
r += L(10) + L(20) + L(1) + L(300) + L(5) + L(-4) + L(40) + L(0) + L(0) + L(6)
r = r[:1] + L(len(r)) + r[5:]
info = hashlib.sha1(r).digest()
key = hashlib.sha1('s3cr3t'.encode('utf-16-le')).digest()
mac = hmac.new(key, info, hashlib.sha1).digest()
plain = r + binary(info) + binary(mac)
k = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 66)
n = (len(plain) + 15) // 16
blocks = b''.join(struct.pack('<Q', i + 1) + bytes(8) for i in range(n))
stream = subprocess.run(['openssl', 'enc', '-aes-256-ecb', '-nopad', '-K', k[:32].hex()], input=blocks,
                        stdout=subprocess.PIPE, check=True).stdout
enc = bytes(a ^ b for a, b in zip(plain, stream))
code = hmac.new(k[32:64], enc, hashlib.sha1).digest()[:10]
print(r.hex()); print(plain.hex()); print((salt + k[64:66] + enc + code + bytes([1])).hex())
)PY";

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

Bytes sealed(const TabletInfo &info, const Password &pw) {
    Bytes infoDigest, mac, blob;
    Bytes plain = plaintext_of(info, 2, infoDigest, mac);
    EXPECT_TRUE(encrypt_blob(plain, pw, blob));
    return blob;
}

} // namespace

TEST(PadPrimitives, StandardVectors) {
    // MD5 and SHA-1 of "abc" (RFC 1321, FIPS 180-1).
    EXPECT_EQ(hex(digest(1, reinterpret_cast<const uint8_t *>("abc"), 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(digest(2, reinterpret_cast<const uint8_t *>("abc"), 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(digest(3, reinterpret_cast<const uint8_t *>("abc"), 3).empty());
    // RFC 2202 test case 1, the key given as the hashed secret.
    EXPECT_EQ(hex(compute_hmac(2, {}, Bytes(20, 0x0b), bytes("Hi There"))),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    // RFC 6070: PBKDF2-HMAC-SHA1, "password", "salt", 1 and 4096 iterations.
    uint8_t out[20];
    ASSERT_TRUE(pbkdf2_sha1(reinterpret_cast<const uint8_t *>("password"), 8, reinterpret_cast<const uint8_t *>("salt"), 4,
                            1, out, 20));
    EXPECT_EQ(hex(Bytes(out, out + 20)), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    ASSERT_TRUE(pbkdf2_sha1(reinterpret_cast<const uint8_t *>("password"), 8, reinterpret_cast<const uint8_t *>("salt"), 4,
                            4096, out, 20));
    EXPECT_EQ(hex(Bytes(out, out + 20)), "4b007901b765489abead49d926f721d065a429c1");
    // FIPS-197 appendix C.3: AES-256.
    Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes in = unhex("00112233445566778899aabbccddeeff");
    uint8_t block[16];
    ASSERT_TRUE(aes256_blocks(key.data(), in.data(), 16, block));
    EXPECT_EQ(hex(Bytes(block, block + 16)), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(PadPrimitives, HmacKeysAndSecrets) {
    // The secret's UTF-16LE code units are hashed into the key; the same key given as the
    // hashed secret gives the same HMAC; a hashed secret over a block is hashed first.
    const Bytes secret = encode_secret(u"s3cr3t");
    EXPECT_EQ(hex(secret), "730033006300720033007400");
    const Bytes message = bytes("digest");
    const Bytes hashed = digest(1, secret.data(), secret.size());
    EXPECT_EQ(compute_hmac(1, secret, {}, message), compute_hmac(1, {}, hashed, message));
    const std::string expected = padtest::python(
        "import hmac,hashlib\n"
        "k=b'\\x01'*100\n"
        "print(hmac.new(k,b'digest',hashlib.sha1).hexdigest())\n");
    EXPECT_EQ(hex(compute_hmac(2, {}, Bytes(100, 1), message)), expected);
}

TEST(PadRecord, MatchesPythonByteForByte) {
    Password pw{};
    for (size_t i = 0; i < pw.size(); ++i) pw[i] = static_cast<uint8_t>(i * 7 + 3);
    Salt salt{};
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
    const auto out = lines(padtest::python(kPythonRecord, hex(Bytes(pw.begin(), pw.end())) + " " +
                                                               hex(Bytes(salt.begin(), salt.end()))));
    ASSERT_EQ(out.size(), 3u);
    TabletInfo info;
    fill(info);
    EXPECT_EQ(hex(encode_info(info)), out[0]);
    Bytes infoDigest, mac;
    const Bytes plain = plaintext_of(info, 2, infoDigest, mac);
    EXPECT_EQ(hex(plain), out[1]);
    Bytes blob;
    ASSERT_TRUE(encrypt_blob(plain, pw, salt, blob));
    EXPECT_EQ(hex(blob), out[2]);
    EXPECT_EQ(blob.size(), plain.size() + 29);

    // The blob opens again, and the record reads back field by field.
    Bytes opened;
    ASSERT_TRUE(decrypt_blob(blob, pw, opened));
    EXPECT_EQ(opened, plain);
    TabletInfo back;
    int32_t status = -1;
    ASSERT_TRUE(decode_plaintext(opened, back, nullptr, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(back.signTime, 4000000000ll);
    EXPECT_EQ(back.titleText, info.titleText);
    EXPECT_FALSE(back.mainPrompt);
    EXPECT_EQ(back.answers[0], u"Rex");
    EXPECT_FALSE(back.answers[1]); // the secret never enters the record
    ASSERT_EQ(back.packets.size(), 2u);
    EXPECT_EQ(back.packets[1].x, -4);
    EXPECT_EQ(back.infoDigest, infoDigest);
    EXPECT_EQ(back.hmac, mac);
    EXPECT_EQ(encode_info(back), encode_info(info));
}

TEST(PadRecord, PasswordSetting) {
    EXPECT_EQ(password_from_setting(std::nullopt), builtin_password());
    EXPECT_EQ(password_from_setting(std::u16string()), builtin_password());
    std::u16string digits;
    for (int i = 0; i < 64; ++i) digits += u"a5";
    auto p = password_from_setting(digits);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], 0xA5);
    EXPECT_FALSE(password_from_setting(digits.substr(1)));
    digits[5] = u'g';
    EXPECT_FALSE(password_from_setting(digits));
    // The built-in password is the same in every build: python3's SHA-512 of the text.
    const Password b = builtin_password();
    EXPECT_EQ(hex(Bytes(b.begin(), b.end())),
              padtest::python("import hashlib\n"
                              "print(hashlib.sha512(b'Tamberly SignaturePad record protection, format 1').hexdigest())\n"));
}

TEST(PadProtection, FreshSaltsAndTampering) {
    TabletInfo info;
    fill(info);
    const Password pw = builtin_password();
    const Bytes a = sealed(info, pw), b = sealed(info, pw);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
    EXPECT_NE(a, b);
    Bytes plain;
    ASSERT_TRUE(decrypt_blob(a, pw, plain));
    ASSERT_TRUE(decrypt_blob(b, pw, plain));
    // Every changed byte (salt, verifier, data, code, version) makes the blob altered.
    for (size_t i = 0; i < a.size(); ++i) {
        Bytes t = a;
        t[i] ^= 0x01;
        EXPECT_FALSE(decrypt_blob(t, pw, plain)) << "byte " << i;
        EXPECT_TRUE(plain.empty());
    }
    Password other = pw;
    other[0] ^= 1;
    EXPECT_FALSE(decrypt_blob(a, other, plain));
    EXPECT_FALSE(decrypt_blob(Bytes(28, 1), pw, plain));
    EXPECT_FALSE(decrypt_blob(Bytes(a.begin(), a.end() - 1), pw, plain));
}

TEST(PadRecord, MalformedRecordsAreRefused) {
    TabletInfo info;
    fill(info);
    Bytes infoDigest, mac;
    const Bytes plain = plaintext_of(info, 2, infoDigest, mac);
    const Bytes record = encode_info(info);
    auto decodes = [](const Bytes &p) {
        TabletInfo t;
        int32_t status = 0;
        return decode_plaintext(p, t, nullptr, status);
    };
    ASSERT_TRUE(decodes(plain));
    // Every shorter plaintext, and one with a byte more, is refused.
    for (size_t n = 0; n < plain.size(); ++n) EXPECT_FALSE(decodes(Bytes(plain.begin(), plain.begin() + n))) << n;
    Bytes longer = plain;
    longer.push_back(0);
    EXPECT_FALSE(decodes(longer));

    // Offsets into the record of the example (see the python layout above).
    const size_t lengthAt = 1, digestLengthAt = 5;
    struct Patch {
        const char *what;
        size_t at;
        uint32_t value;
        int width;
    };
    // Positions found from the encoding: the capture data is the last 2 × 20 + 24 bytes.
    const size_t packetCountAt = record.size() - 2 * 20 - 24;
    const size_t maskAt = packetCountAt + 4;
    // version and length, the digest, "sha1", the time, the title (7 units), five empty
    // texts, "Accept", three empty texts, five longs.
    const size_t questionCountAt = 5 + 24 + 10 + 4 + 16 + 10 + 14 + 6 + 20;
    ASSERT_EQ(record[questionCountAt], 2);
    const size_t signerMaskAt = questionCountAt - 12;
    Patch patches[] = {
        {"version", 0, 2, 1},
        {"length too large", lengthAt, static_cast<uint32_t>(record.size() + 1), 4},
        {"length too small", lengthAt, static_cast<uint32_t>(record.size() - 1), 4},
        {"digest length hostile", digestLengthAt, 0xFFFFFFFFu, 4},
        {"question count 33", questionCountAt, 33, 1},
        {"packet count hostile", packetCountAt, 0x7FFFFFFFu, 4},
        {"packet count one more", packetCountAt, 3, 4},
        {"no packet fields, many packets", maskAt, 0, 4},
        {"signer mask beyond the questions", signerMaskAt, 4, 4},
    };
    for (const Patch &p : patches) {
        Bytes t = plain;
        for (int i = 0; i < p.width; ++i) t[p.at + static_cast<size_t>(i)] = static_cast<uint8_t>(p.value >> (8 * i));
        EXPECT_FALSE(decodes(t)) << p.what;
    }
}

TEST(PadRecord, EmptyRecordAndCaptureBlobs) {
    TabletInfo info;
    const Bytes record = encode_info(info);
    // No questions and no packets: question count 0, then the pad name, kind 0, count 0,
    // mask 31 and four extents.
    const Bytes tail = unhex("00" "0000" "00000000" "00000000" "1f000000" "00000000000000000000000000000000");
    ASSERT_GE(record.size(), tail.size());
    EXPECT_EQ(Bytes(record.end() - static_cast<std::ptrdiff_t>(tail.size()), record.end()), tail);
    EXPECT_EQ(record[1] | record[2] << 8, static_cast<int>(record.size()));

    // Kind 1: the pad's blob; without a pad no capture data, which is no error; a failing
    // rebuild fails the decoding.
    info.captureKind = 1;
    info.padName = u"gone";
    info.captureBlob = bytes("ink");
    Bytes d, m;
    const Bytes plain = plaintext_of(info, 1, d, m);
    TabletInfo a;
    int32_t status = 0;
    ASSERT_TRUE(decode_plaintext(plain, a, [](const Text &, const Bytes &, VQSObject *o) {
        *o = nullptr;
        return 0;
    }, status));
    EXPECT_EQ(a.captureBlob, bytes("ink"));
    EXPECT_EQ(a.captureData, nullptr);
    TabletInfo b;
    EXPECT_FALSE(decode_plaintext(plain, b, [](const Text &, const Bytes &, VQSObject *) { return 118; }, status));
    EXPECT_EQ(status, 118);
}

TEST(PadRecord, SignerAndSecretTexts) {
    TabletInfo info;
    info.answers = {u"a", u"b", u"c"};
    EXPECT_EQ(hmac_string(info, 5, true), u"a, c");
    EXPECT_EQ(hmac_string(info, 5, false), u"ac");
    EXPECT_EQ(hmac_string(info, 0, true), u"");
    info.hmacSecret = 6;
    EXPECT_EQ(hmac_secret(info), encode_secret(u"bc"));
}
