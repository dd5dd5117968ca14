/*
 * Seals a byte string under a password and opens it again. Sealing stretches the password and salt
 * into one run of key bytes, encrypts the plaintext with the first part and authenticates the
 * encrypted bytes with the second. Opening repeats the derivation with the salt read from the blob
 * and decrypts only after the verifier and the code have matched. Both directions go through
 * apply_stream, because XORing the same key stream twice restores the data.
 */
#include "tablet/protect.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace tb::padseal {

namespace {

constexpr int kIterations = 1000;
constexpr size_t kCodeLength = 10;
// Salt 16, verifier 2, code 10 and version 1 make 29 bytes, the size of a blob with an empty
// plaintext. The encrypted bytes start at offset 18.
constexpr size_t kOverhead = 16 + 2 + kCodeLength + 1;
constexpr char kPasswordSource[] = "Tamberly SignaturePad record protection, format 1";

struct Keys {
    // One PBKDF2 output cut in three: 32 bytes of AES key, 32 of HMAC key and 2 of verifier.
    uint8_t bytes[66];
    const uint8_t *aes() const { return bytes; }
    const uint8_t *mac() const { return bytes + 32; }
    const uint8_t *verifier() const { return bytes + 64; }
    ~Keys() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool derive(const Password &password, const uint8_t *salt, Keys &keys) {
    return pbkdf2_sha1(password.data(), password.size(), salt, 16, kIterations, keys.bytes, sizeof keys.bytes);
}

// XORs the key stream into `data`: AES-256 of 16-byte blocks whose first 8 bytes hold a
// little-endian counter from 1 and whose last 8 bytes are zero. (The library's own counter
// mode counts big-endian, so the blocks are built here and encrypted one by one in ECB.)
bool apply_stream(const uint8_t *key, uint8_t *data, size_t length) {
    bool ok = true;
    uint64_t counter = 1;
    constexpr size_t kChunkBlocks = 64;
    uint8_t blocks[16 * kChunkBlocks];
    uint8_t stream[16 * kChunkBlocks];
    for (size_t done = 0; ok && done < length;) {
        const size_t want = length - done;
        // Rounds up to whole blocks and caps the chunk at 64. With 1030 bytes left it takes 64
        // blocks (1024 bytes), then one block for the last 6.
        const size_t nblocks = want / 16 + (want % 16 ? 1 : 0) < kChunkBlocks ? want / 16 + (want % 16 ? 1 : 0)
                                                                               : kChunkBlocks;
        std::memset(blocks, 0, 16 * nblocks);
        // The counter runs on from chunk to chunk, so the second chunk starts at 65. Starting
        // again at 1 would repeat the key stream.
        for (size_t b = 0; b < nblocks; ++b, ++counter)
            for (int i = 0; i < 8; ++i) blocks[16 * b + static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
        ok = aes256_blocks(key, blocks, 16 * nblocks, stream);
        const size_t n = want < 16 * nblocks ? want : 16 * nblocks;
        for (size_t i = 0; ok && i < n; ++i) data[done + i] ^= stream[i];
        done += n;
    }
    // The key stream XORed with the encrypted bytes gives the plaintext, so it is wiped like a
    // key.
    OPENSSL_cleanse(stream, sizeof stream);
    return ok;
}

bool code_of(const uint8_t *key, const uint8_t *data, size_t length, uint8_t out[EVP_MAX_MD_SIZE]) {
    static const uint8_t kNone = 0;
    unsigned int n = 0;
    // Empty data still gets a valid pointer. Requiring 20 bytes guarantees that the 10 bytes the
    // callers use were really written.
    return HMAC(EVP_sha1(), key, 32, length ? data : &kNone, length, out, &n) != nullptr && n == 20;
}

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace

bool pbkdf2_sha1(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                 int iterations, uint8_t *out, size_t outLength) {
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), static_cast<int>(passwordLength), salt,
                             static_cast<int>(saltLength), iterations, EVP_sha1(), static_cast<int>(outLength),
                             out) == 1;
}

bool aes256_blocks(const uint8_t key[32], const uint8_t *in, size_t length, uint8_t *out) {
    if (length % 16 != 0) return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int outl = 0;
    // With padding off and whole blocks only, the update call yields all the output and no final
    // call is needed; `outl` confirms it.
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &outl, in, static_cast<int>(length)) == 1 &&
                    outl == static_cast<int>(length);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

Password builtin_password() {
    Password p{};
    unsigned int n = 0;
    // The terminating zero is left out of the digest, and SHA-512 fills the 64 bytes exactly.
    // Changing the text changes the password, and blobs sealed with the former one no longer open.
    EVP_Digest(kPasswordSource, sizeof kPasswordSource - 1, p.data(), &n, EVP_sha512(), nullptr);
    return p;
}

std::optional<Password> password_from_setting(const std::optional<std::u16string> &value) {
    if (!value || value->empty()) return builtin_password();
    if (value->size() != 128) return std::nullopt;
    Password p{};
    for (size_t i = 0; i < 64; ++i) {
        const int hi = hex_value((*value)[2 * i]), lo = hex_value((*value)[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The digits "4f" give 4 * 16 + 15 = 79.
        p[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return p;
}

bool encrypt_blob(const Bytes &plaintext, const Password &password, const Salt &salt, Bytes &blob) {
    Keys keys;
    if (!derive(password, salt.data(), keys)) return false;
    blob.assign(salt.begin(), salt.end());
    blob.push_back(keys.verifier()[0]);
    blob.push_back(keys.verifier()[1]);
    blob.insert(blob.end(), plaintext.begin(), plaintext.end());
    if (!apply_stream(keys.aes(), blob.data() + 18, plaintext.size())) return false;
    uint8_t code[EVP_MAX_MD_SIZE];
    // The code covers the encrypted bytes alone. An altered salt shows up through the different
    // keys it yields.
    if (!code_of(keys.mac(), blob.data() + 18, plaintext.size(), code)) return false;
    blob.insert(blob.end(), code, code + kCodeLength);
    blob.push_back(1);
    return true;
}

bool encrypt_blob(const Bytes &plaintext, const Password &password, Bytes &blob) {
    Salt salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
    return encrypt_blob(plaintext, password, salt, blob);
}

bool decrypt_blob(const Bytes &blob, const Password &password, Bytes &plaintext) {
    plaintext.clear();
    // The size test comes first: it keeps back() off an empty blob and the subtraction below from
    // wrapping.
    if (blob.size() < kOverhead || blob.back() != 1) return false;
    const size_t n = blob.size() - kOverhead;
    Keys keys;
    if (!derive(password, blob.data(), keys)) return false;
    // Two bytes let a wrong password through about once in 65536 times, so this is only an early
    // exit and the code below decides.
    if (CRYPTO_memcmp(keys.verifier(), blob.data() + 16, 2) != 0) return false;
    uint8_t code[EVP_MAX_MD_SIZE];
    if (!code_of(keys.mac(), blob.data() + 18, n, code)) return false;
    if (CRYPTO_memcmp(code, blob.data() + 18 + n, kCodeLength) != 0) return false;
    // The encrypted bytes are copied and then decrypted in place, which leaves the blob unchanged.
    plaintext.assign(blob.begin() + 18, blob.begin() + 18 + static_cast<std::ptrdiff_t>(n));
    if (!apply_stream(keys.aes(), plaintext.data(), n)) {
        cleanse(plaintext);
        return false;
    }
    return true;
}

} // namespace tb::padseal
