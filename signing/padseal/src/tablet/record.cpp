/*
 * Turns a TabletInfo into the bytes of a record and back, and computes the digest and HMAC that
 * travel with it. plaintext_of drives the writing: it encodes the fields, hashes them, keys an
 * HMAC over that digest with the secret answers and appends both results. decode_plaintext drives
 * the reading through a Reader, whose `exhausted` flag stays set once a read has failed, so a run
 * of reads can be checked once at its end. The write order in encode_info and the read order in
 * decode_info must stay the same.
 */
#include "tablet/record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tb::padseal {

namespace {

void put_byte(Bytes &out, uint8_t b) { out.push_back(b); }

void put_u32(Bytes &out, uint32_t v) {
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A missing text and an empty one both become the bare two-byte terminator, and Reader::string
// returns nullopt for either.
void put_string(Bytes &out, const Text &text) {
    if (text) {
        for (char16_t c : *text) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    out.push_back(0);
    out.push_back(0);
}

const EVP_MD *md_of(int32_t algorithm) {
    if (algorithm == 1) return EVP_md5();
    if (algorithm == 2) return EVP_sha1();
    return nullptr;
}

// The record time is an unsigned 32-bit count of seconds (to 2106).
uint32_t record_time(int64_t t) {
    // Times out of range are clamped, not wrapped: without this, 0x100000000 would be stored as 0.
    if (t < 0) return 0;
    if (t > 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(t);
}

} // namespace

int32_t hash_number(const Text &name) {
    // The comparison is exact, so u"MD5" and a missing name both give 0, for which digest and
    // compute_hmac return empty results.
    if (name == u"md5") return 1;
    if (name == u"sha1") return 2;
    return 0;
}

Bytes digest(int32_t algorithm, const uint8_t *data, size_t length) {
    const EVP_MD *md = md_of(algorithm);
    if (!md) return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNone = 0;
    if (EVP_Digest(data ? data : &kNone, length, out, &n, md, nullptr) != 1) return {};
    return Bytes(out, out + n);
}

void append_binary(Bytes &out, const Bytes &data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

Bytes encode_info(const TabletInfo &info) {
    Bytes out;
    out.reserve(256);
    put_byte(out, 1);
    put_u32(out, 0); // the record length, filled in at the end
    append_binary(out, info.messageDigest);
    put_string(out, info.hashAlg);
    put_u32(out, record_time(info.signTime));
    for (const Text *t : {&info.titleText, &info.mainPrompt, &info.mainText, &info.echoPrompt, &info.echoText,
                          &info.buttonPrompt, &info.acceptText, &info.rejectText, &info.startText, &info.endText})
        put_string(out, *t);
    put_u32(out, info.penColor);
    put_u32(out, info.backgroundColor);
    put_u32(out, info.hmacSigner);
    put_u32(out, info.hmacSecret);
    put_u32(out, info.readOnly);
    // decode_info refuses a count above kMaxQuestions, so the writer stops there too.
    const int32_t count = info.questionCount() < kMaxQuestions ? info.questionCount() : kMaxQuestions;
    put_byte(out, static_cast<uint8_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        put_string(out, info.questions[static_cast<size_t>(i)]);
        // A secret answer never enters the record.
        const bool secret = (info.hmacSecret >> i) & 1u;
        // A withheld or missing answer still takes its slot as an empty text, so the later answers
        // keep their numbers. After decoding, the two cases look alike.
        put_string(out, secret || static_cast<size_t>(i) >= info.answers.size() ? Text()
                                                                                : info.answers[static_cast<size_t>(i)]);
    }
    put_string(out, info.padName);
    put_u32(out, static_cast<uint32_t>(info.captureKind));
    if (info.captureKind == 0) {
        put_u32(out, static_cast<uint32_t>(info.packets.size()));
        // All five field bits are set, and the packet fields below follow in bit order. The reader
        // also takes masks with fewer fields.
        put_u32(out, 31);
        for (int32_t e : {info.xExtent, info.yExtent, info.extent3, info.extent4}) put_u32(out, static_cast<uint32_t>(e));
        for (const TabletPacket &p : info.packets) {
            put_u32(out, static_cast<uint32_t>(p.x));
            put_u32(out, static_cast<uint32_t>(p.y));
            put_u32(out, p.buttonStatus);
            put_u32(out, static_cast<uint32_t>(p.pressure));
            put_u32(out, static_cast<uint32_t>(p.timestamp));
        }
    } else if (info.captureKind == 1) {
        append_binary(out, info.captureBlob);
    }
    // The length counts the whole record, including the leading byte and these four bytes. A
    // record of 300 bytes gets 2C 01 00 00 at offsets 1 to 4.
    const uint32_t length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[1 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

uint8_t Reader::byte() {
    if (left() < 1) {
        // Moving to the end makes the later reads of a byte, number or text fail as well, so
        // nothing is decoded from a shifted position.
        exhausted = true;
        pos = size;
        return 0;
    }
    return data[pos++];
}

uint32_t Reader::u32() {
    if (left() < 4) {
        exhausted = true;
        pos = size;
        return 0;
    }
    uint32_t v = 0;
    // The cast comes before the shift because a byte would otherwise be promoted to signed int,
    // and a high top byte would reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[pos + static_cast<size_t>(i)]) << (8 * i);
    pos += 4;
    return v;
}

Bytes Reader::binary() {
    const uint32_t n = u32();
    if (exhausted) return {};
    // The count is checked against what is left before anything is allocated.
    if (n > left()) {
        exhausted = true;
        pos = size;
        return {};
    }
    Bytes out(data + pos, data + pos + n);
    pos += n;
    return out;
}

Text Reader::string() {
    std::u16string s;
    for (;;) {
        // A single byte left over is half a code unit and counts as the end of the data.
        if (left() < 2) {
            exhausted = true;
            pos = size;
            return std::nullopt;
        }
        const char16_t c = static_cast<char16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        if (c == 0) break;
        s.push_back(c);
    }
    if (s.empty()) return std::nullopt;
    return s;
}

int32_t decode_info(Reader &r, TabletInfo &info, const CaptureRebuild &rebuild) {
    // The length is measured from here, so a record need not begin at offset 0 of the reader.
    const size_t start = r.pos;
    if (r.byte() != 1) {
        r.exhausted = true;
        return 0;
    }
    const uint32_t length = r.u32();
    info.messageDigest = r.binary();
    info.hashAlg = r.string();
    info.signTime = r.u32();
    for (Text *t : {&info.titleText, &info.mainPrompt, &info.mainText, &info.echoPrompt, &info.echoText,
                    &info.buttonPrompt, &info.acceptText, &info.rejectText, &info.startText, &info.endText})
        *t = r.string();
    info.penColor = r.u32();
    info.backgroundColor = r.u32();
    info.hmacSigner = r.u32();
    info.hmacSecret = r.u32();
    info.readOnly = r.u32();
    const uint8_t count = r.byte();
    if (r.exhausted || count > kMaxQuestions) {
        r.exhausted = true;
        return 0;
    }
    // A mask that names an answer beyond the question count cannot come from a signing.
    const uint32_t allowed = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u);
    // With two questions `allowed` is binary 11: a mask of 3 passes and a mask of 4 is refused.
    // Counts of 32 and more are handled apart because shifting a 32-bit value that far is
    // undefined.
    if ((info.hmacSigner | info.hmacSecret | info.readOnly) & ~allowed) {
        r.exhausted = true;
        return 0;
    }
    info.questions.assign(count, std::nullopt);
    info.answers.assign(count, std::nullopt);
    for (size_t i = 0; i < count && !r.exhausted; ++i) {
        info.questions[i] = r.string();
        info.answers[i] = r.string();
    }
    info.padName = r.string();
    info.captureKind = static_cast<int32_t>(r.u32());
    if (r.exhausted) return 0;
    if (info.captureKind == 0) {
        const uint32_t packets = r.u32();
        const uint32_t mask = r.u32();
        info.xExtent = static_cast<int32_t>(r.u32());
        info.yExtent = static_cast<int32_t>(r.u32());
        info.extent3 = static_cast<int32_t>(r.u32());
        info.extent4 = static_cast<int32_t>(r.u32());
        if (r.exhausted) return 0;
        size_t fields = 0;
        // Counts the fields in each packet: mask 31 gives 5 and mask 9 gives 2. Bits above the
        // fifth are neither counted nor read.
        for (int b = 0; b < 5; ++b) fields += (mask >> b) & 1u;
        // Every packet takes 4 bytes per field present: the count must fit in what is left.
        const uint64_t need = static_cast<uint64_t>(packets) * fields * 4;
        // The 64-bit product cannot overflow. With no fields `need` is 0, so the packet count
        // itself is bounded; otherwise a few bytes of input could make the resize below ask for
        // billions of packets.
        if (need > r.left() || (fields == 0 && packets > r.left())) {
            r.exhausted = true;
            return 0;
        }
        info.packets.resize(packets);
        for (TabletPacket &p : info.packets) {
            if (mask & 1u) p.x = static_cast<int32_t>(r.u32());
            if (mask & 2u) p.y = static_cast<int32_t>(r.u32());
            if (mask & 4u) p.buttonStatus = r.u32();
            if (mask & 8u) p.pressure = static_cast<int32_t>(r.u32());
            if (mask & 16u) p.timestamp = static_cast<int32_t>(r.u32());
        }
    } else if (info.captureKind == 1) {
        info.captureBlob = r.binary();
        if (r.exhausted) return 0;
        if (rebuild) {
            VQSObject data = nullptr;
            const int32_t status = rebuild(info.padName, info.captureBlob, &data);
            // `info` is already partly filled at this point, so a caller that gets a non-zero
            // status must not use it as a decoded record.
            if (status != 0) return status;
            info.captureData = data;
        }
    }
    // A record whose stated length differs from the bytes read counts as malformed. The result is
    // still 0, so callers must test `exhausted` as well as the status.
    if (r.exhausted || r.pos - start != length) r.exhausted = true;
    return 0;
}

bool decode_plaintext(const Bytes &plaintext, TabletInfo &info, const CaptureRebuild &rebuild, int32_t &status) {
    Reader r{plaintext.data(), plaintext.size()};
    status = decode_info(r, info, rebuild);
    if (status != 0 || r.exhausted) return false;
    info.infoDigest = r.binary();
    info.hmac = r.binary();
    // Bytes left after the HMAC make the whole plaintext malformed.
    return !r.exhausted && r.pos == r.size;
}

std::u16string hmac_string(const TabletInfo &info, uint32_t mask, bool separated) {
    std::u16string out;
    bool first = true;
    for (size_t i = 0; i < info.answers.size() && i < static_cast<size_t>(kMaxQuestions); ++i) {
        // Bit i selects answer i, counted from 0: mask 5 takes the first and third answers.
        if (!((mask >> i) & 1u)) continue;
        if (!first && separated) out += u", ";
        first = false;
        // A selected answer that is missing adds no text but keeps its separator: "a", nothing and
        // "c" under mask 7 give "a, , c".
        if (info.answers[i]) out += *info.answers[i];
    }
    return out;
}

Bytes encode_secret(const std::u16string &secret) {
    Bytes out;
    // The full size is reserved first, so the vector never reallocates and leaves part of the
    // secret in freed memory.
    out.reserve(secret.size() * 2);
    for (char16_t c : secret) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

Bytes hmac_secret(const TabletInfo &info) {
    std::u16string text = hmac_string(info, info.hmacSecret, false);
    Bytes out = encode_secret(text);
    cleanse(text);
    return out;
}

Bytes compute_hmac(int32_t algorithm, const Bytes &secret, const Bytes &hashedSecret, const Bytes &message) {
    const EVP_MD *md = md_of(algorithm);
    if (!md) return {};
    // The key is the secret's digest; a hashed secret longer than a block is hashed again
    // by the HMAC itself, as RFC 2104 has it.
    Bytes key = secret.empty() ? hashedSecret : digest(algorithm, secret.data(), secret.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNone = 0;
    const bool ok = HMAC(md, key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
                         message.empty() ? &kNone : message.data(), message.size(), out, &n) != nullptr;
    // Wiped before the result is tested, so the failing path clears the key too.
    cleanse(key);
    if (!ok) return {};
    return Bytes(out, out + n);
}

bool same_bytes(const Bytes &a, const Bytes &b) {
    // The lengths must be compared first, since CRYPTO_memcmp reads the same number of bytes from
    // both sides.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

Bytes plaintext_of(const TabletInfo &info, int32_t algorithm, Bytes &infoDigest, Bytes &hmac) {
    Bytes out = encode_info(info);
    // The digest is taken before anything is appended, so it covers the record alone. A check must
    // hash the same bytes.
    infoDigest = digest(algorithm, out.data(), out.size());
    hmac.clear();
    // Without secret answers the HMAC stays empty and is appended as a zero length. With them it
    // is computed over the digest, not over the record itself.
    if (info.hmacSecret != 0) {
        Bytes secret = hmac_secret(info);
        hmac = compute_hmac(algorithm, secret, {}, infoDigest);
        cleanse(secret);
    }
    // decode_plaintext reads the digest first and the HMAC second.
    append_binary(out, infoDigest);
    append_binary(out, hmac);
    return out;
}

} // namespace tb::padseal
