// The signature-pad record: a TabletInfo written as little-endian numbers and UTF-16LE
// texts, its digest, and the HMAC keyed by the signer's secret answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tablet/info.h"

namespace tb::padseal {

inline constexpr int32_t kLocEncodeInfo = 11774;
inline constexpr int32_t kLocDecodeInfo = 11775;
inline constexpr int32_t kLocBuildHMACString = 11763;
inline constexpr int32_t kLocBuildHMACSecret = 11764;
inline constexpr int32_t kLocEncodeHMACSecret = 11765;
inline constexpr int32_t kLocComputeHMAC = 11766;
inline constexpr int32_t kLocEncodeByte = 11768;

// Hash algorithm numbers: 1 MD5, 2 SHA-1; 0 for any other name.
int32_t hash_number(const Text &name);
// The one-shot digest (16 or 20 bytes), empty for an unknown algorithm.
Bytes digest(int32_t algorithm, const uint8_t *data, size_t length);

// Appends the record of `info` (fields 1 to 25, its length filled in).
Bytes encode_info(const TabletInfo &info);
// Appends a binary field (length, then the bytes).
void append_binary(Bytes &out, const Bytes &data);

// Reads the record's fields in order; every read past the end, or of malformed data, sets
// `exhausted` and yields 0 or nothing.
struct Reader {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool exhausted = false;

    size_t left() const { return pos <= size ? size - pos : 0; }
    uint8_t byte();
    uint32_t u32();
    Bytes binary();
    Text string();
};

// Rebuilds a pad's capture data from its blob: the pad is chosen by name; no pad is no
// error (null object, status 0); a non-zero status fails the decoding.
using CaptureRebuild = std::function<int32_t(const Text &padName, const Bytes &blob, VQSObject *captureData)>;

// Fills the empty `info` from the reader. Malformed data sets `reader.exhausted`; the result
// is the status of a failing capture rebuild, 0 otherwise.
int32_t decode_info(Reader &reader, TabletInfo &info, const CaptureRebuild &rebuild);

// The whole plaintext of a blob: record, infoDigest and hmac, and nothing after them.
// False (with the status 0) for malformed data; a failing rebuild gives its status.
bool decode_plaintext(const Bytes &plaintext, TabletInfo &info, const CaptureRebuild &rebuild, int32_t &status);

// The texts of the masked answers in answer order, joined by ", " (join 0) or not at all.
std::u16string hmac_string(const TabletInfo &info, uint32_t mask, bool separated);
// A secret text as its UTF-16LE code units without the terminating zero.
Bytes encode_secret(const std::u16string &secret);
// The secret bytes of a signature: its secret answers run together.
Bytes hmac_secret(const TabletInfo &info);

// HMAC (RFC 2104) with MD5 or SHA-1 over `message`; the key is the digest of the secret
// bytes, or the hashed secret when no secret bytes are given.
Bytes compute_hmac(int32_t algorithm, const Bytes &secret, const Bytes &hashedSecret, const Bytes &message);

// Equal lengths and bytes, compared in constant time.
bool same_bytes(const Bytes &a, const Bytes &b);

// The record with its digest and HMAC appended: the plaintext that the protection seals.
Bytes plaintext_of(const TabletInfo &info, int32_t algorithm, Bytes &infoDigest, Bytes &hmac);

} // namespace tb::padseal
