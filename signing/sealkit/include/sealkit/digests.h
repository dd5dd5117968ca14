// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) over OpenSSL 3's EVP interface, HMAC (RFC 2104)
// by EVP_MAC, PBKDF2-HMAC-SHA1 (RFC 2898), and the digest classes an engine registers
// for the names "md5" and "sha1": HashStart gives a state object (a typed value holding
// the EVP context), HashNext feeds it, HashEnd gives a new digest from the API library's
// heap and leaves the context with the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sealkit/classes.h"
#include "tamberly/vqs_object.h"

namespace tb::sealkit {

using Bytes = std::vector<uint8_t>;

enum class DigestKind { MD5, SHA1 };

// The digest of the bytes (16 or 20 bytes); empty only when OpenSSL fails.
Bytes digest(DigestKind kind, const uint8_t *data, size_t length);
size_t digest_size(DigestKind kind);
// "md5" or "sha1" (exact) to a kind; false for any other name.
bool digest_kind_of(const char16_t *name, DigestKind *kind);

// HMAC of RFC 2104 with the given digest; a key longer than the digest's block is hashed
// first, as the RFC says. Empty only when OpenSSL fails.
Bytes hmac(DigestKind kind, const uint8_t *key, size_t keyLength, const uint8_t *message, size_t length);

// PBKDF2 with HMAC-SHA1; false when OpenSSL fails.
bool pbkdf2_sha1(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                 uint32_t iterations, uint8_t *out, size_t outLength);

// Equal in length and content, compared in constant time.
bool same_bytes(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength);

// Clears secret bytes or texts (not optimised away).
void wipe(void *data, size_t length);
void wipe(std::string &text);
void wipe(Bytes &bytes);

// The rows of an engine's two digest classes ("<prefix>MD5Hash", "<prefix>SHA1Hash"
// over "com.vexo.security.DefaultHash"): the Hash interface slots 2 to 4 filled with this
// kit's procedures. `locations` are the RegisterClass locations of the MD5 and SHA-1 rows.
EngineClass md5_hash_class(const char16_t *className, int32_t location, const char16_t *source);
EngineClass sha1_hash_class(const char16_t *className, int32_t location, const char16_t *source);

// The locations of the digest procedures' reports (start, next, end for MD5 and for
// SHA-1, the state's delete listener); each module (its own copy of this kit) sets them
// once before registering its classes.
struct DigestLocations {
    int32_t md5Start = 0, md5Next = 0, md5End = 0;
    int32_t sha1Start = 0, sha1Next = 0, sha1End = 0;
    int32_t stateDeleted = 0;
    const char16_t *source = nullptr;
};
void set_digest_locations(const DigestLocations &where);

} // namespace tb::sealkit
