// Digests, HMAC and PBKDF2 over OpenSSL 3, and the engines' MD5 and SHA-1 hash classes.
#include "sealkit/digests.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "Hash_impl.h"
#include "modulekit/report.h"
#include "sealkit/state.h"
#include "tamberly/cp_string.h"

namespace tb::sealkit {
namespace {

// Wraps OpenSSL for one-shot digests, HMAC, PBKDF2, comparison and wiping, and supplies the table
// rows of two streaming hash classes. A stream runs start, next as often as needed, then end.
// start places an EVP_MD_CTX in a holder object, next and end borrow it from there, and the
// holder's delete listener frees it. Failures in the stream calls are reported with the source and
// location codes in g_where, which set_digest_locations fills.
const char *md_name(DigestKind kind) { return kind == DigestKind::MD5 ? "MD5" : "SHA1"; }
const EVP_MD *md_of(DigestKind kind) { return kind == DigestKind::MD5 ? EVP_md5() : EVP_sha1(); }

// The stream functions read this on each call, so new locations apply from the next call on.
DigestLocations g_where;

const char16_t *source() { return g_where.source ? g_where.source : u"src/sealkit/digests"; }

int16_t state_deleted(VQSObject holder) {
    // take_state also zeroes the holder, so the freed pointer does not stay behind. A holder
    // without a state gives null, which EVP_MD_CTX_free accepts.
    auto *ctx = static_cast<EVP_MD_CTX *>(take_state(holder));
    EVP_MD_CTX_free(ctx);
    return 0;
}

int32_t start(DigestKind kind, int32_t location, VQSObject hash, VQSObject *state) {
    if (!hash || !state) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *state = nullptr;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md_of(kind), nullptr) != 1) {
        // Both failures share this branch, as freeing a null context does nothing.
        EVP_MD_CTX_free(ctx);
        modulekit::report(source(), __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    VQSObject holder = hold_state(ctx, &state_deleted);
    if (!holder) {
        // When hold_state fails the context still belongs to this function: a holder that was
        // already made has no pointer stored, so its listener frees nothing and this is the single
        // free.
        EVP_MD_CTX_free(ctx);
        modulekit::report(source(), __LINE__, TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
        return -1;
    }
    *state = holder;
    return 0;
}

int32_t next(int32_t location, VQSObject hash, VQSObject state, const uint8_t *data, int32_t length) {
    auto *ctx = state_as<EVP_MD_CTX>(state);
    // Null data is allowed only with length 0, which adds nothing to the digest and succeeds.
    if (!hash || !ctx || length < 0 || (!data && length > 0)) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (length > 0 && EVP_DigestUpdate(ctx, data, static_cast<size_t>(length)) != 1) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
        return -1;
    }
    return 0;
}

int32_t end(int32_t location, VQSObject hash, VQSObject state, uint8_t **digestOut, int32_t *length) {
    auto *ctx = state_as<EVP_MD_CTX>(state);
    if (!hash || !ctx || !digestOut || !length) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *digestOut = nullptr;
    *length = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The context stays with the holder. Once finished, it takes no more data until it is
    // initialised again, so a new message needs a new start.
    if (EVP_DigestFinal_ex(ctx, md, &n) != 1) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_CALL, -1, location, TB_MSG_CALL_FAILED);
        return -1;
    }
    // The digest is handed over in a zt_malloc block, so the receiver must release it with
    // zt_free. The outputs stay null and 0 until the copy is complete.
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(n)));
    if (!out) {
        modulekit::report(source(), __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(out, md, n);
    *digestOut = out;
    *length = static_cast<int32_t>(n);
    return 0;
}

// A slot call carries no algorithm, so these functions bind it along with the location for
// reports. Only the start functions need the algorithm; afterwards the context remembers it.
int32_t md5_start(VQSObject h, VQSObject *s) { return start(DigestKind::MD5, g_where.md5Start, h, s); }
int32_t md5_next(VQSObject h, VQSObject s, const uint8_t *d, int32_t n) { return next(g_where.md5Next, h, s, d, n); }
int32_t md5_end(VQSObject h, VQSObject s, uint8_t **d, int32_t *n) { return end(g_where.md5End, h, s, d, n); }
int32_t sha1_start(VQSObject h, VQSObject *s) { return start(DigestKind::SHA1, g_where.sha1Start, h, s); }
int32_t sha1_next(VQSObject h, VQSObject s, const uint8_t *d, int32_t n) { return next(g_where.sha1Next, h, s, d, n); }
int32_t sha1_end(VQSObject h, VQSObject s, uint8_t **d, int32_t *n) { return end(g_where.sha1End, h, s, d, n); }

const SlotFill kMd5Fills[] = {fill(Hash_Slot_HashStart, &md5_start), fill(Hash_Slot_HashNext, &md5_next),
                              fill(Hash_Slot_HashEnd, &md5_end)};
const SlotFill kSha1Fills[] = {fill(Hash_Slot_HashStart, &sha1_start), fill(Hash_Slot_HashNext, &sha1_next),
                               fill(Hash_Slot_HashEnd, &sha1_end)};

// The row keeps the pointers it is given, so name, fills and src must outlive its use; the two
// fill tables are static. fillCount must match their length of three.
EngineClass hash_class(const char16_t *name, const SlotFill *fills, int32_t location, const char16_t *src) {
    EngineClass row;
    row.name = name;
    row.version = 0x01000300u;
    row.base = u"com.vexo.security.DefaultHash";
    row.baseVersion = 0x01000300u;
    row.interfaceVersion = 0x01000300u;
    // The interface has more slots than are filled here; the others stay null in the table built
    // at registration.
    row.interfaceSlots = 5;
    row.fills = fills;
    row.fillCount = 3;
    row.location = location;
    row.source = src;
    return row;
}

} // namespace

void set_digest_locations(const DigestLocations &where) { g_where = where; }

EngineClass md5_hash_class(const char16_t *className, int32_t location, const char16_t *src) {
    return hash_class(className, kMd5Fills, location, src);
}
EngineClass sha1_hash_class(const char16_t *className, int32_t location, const char16_t *src) {
    return hash_class(className, kSha1Fills, location, src);
}

// These lengths must agree with the algorithms md_of selects.
size_t digest_size(DigestKind kind) { return kind == DigestKind::MD5 ? 16 : 20; }

// The match is exact and case-sensitive, so "MD5" is refused. On false, *kind is untouched.
bool digest_kind_of(const char16_t *name, DigestKind *kind) {
    if (!name) return false;
    if (std::u16string_view(name) == u"md5") return *kind = DigestKind::MD5, true;
    if (std::u16string_view(name) == u"sha1") return *kind = DigestKind::SHA1, true;
    return false;
}

Bytes digest(DigestKind kind, const uint8_t *data, size_t length) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    // Empty input passes a valid pointer, so callers may give null with length 0. An OpenSSL
    // failure gives an empty result.
    if (EVP_Digest(length ? data : reinterpret_cast<const uint8_t *>(""), length, out.data(), &n, md_of(kind),
                   nullptr) != 1)
        return {};
    // The buffer starts at the largest digest size and is cut to the real one, 20 bytes for SHA-1.
    out.resize(n);
    return out;
}

Bytes hmac(DigestKind kind, const uint8_t *key, size_t keyLength, const uint8_t *message, size_t length) {
    Bytes out;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(md_name(kind)), 0),
            OSSL_PARAM_construct_end()};
        static const uint8_t none = 0;
        size_t n = 0;
        out.resize(EVP_MAX_MD_SIZE);
        // A null key means to EVP_MAC_init that no key is being supplied, so an empty key is
        // passed as a valid pointer with length 0.
        if (EVP_MAC_init(ctx, keyLength ? key : &none, keyLength, params) == 1 &&
            EVP_MAC_update(ctx, length ? message : &none, length) == 1 &&
            EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1)
            out.resize(n);
        else
            out.clear();
    }
    // Both calls accept null, so this cleanup fits whichever step failed.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

bool pbkdf2_sha1(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                 uint32_t iterations, uint8_t *out, size_t outLength) {
    // OpenSSL takes these lengths and the iteration count as int, so callers must keep them within
    // its positive range.
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), static_cast<int>(passwordLength), salt,
                             static_cast<int>(saltLength), static_cast<int>(iterations), EVP_sha1(),
                             static_cast<int>(outLength), out) == 1;
}

bool same_bytes(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength) {
    if (aLength != bLength) return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ. Two empty inputs are equal,
    // even as null pointers.
    return aLength == 0 || CRYPTO_memcmp(a, b, aLength) == 0;
}

void wipe(void *data, size_t length) {
    // OPENSSL_cleanse is not optimised away, as a memset on memory about to be released can be.
    if (data && length) OPENSSL_cleanse(data, length);
}
void wipe(std::string &text) {
    // The bytes must be erased before clear(), which sets the size to 0 and would leave nothing to
    // wipe.
    wipe(text.data(), text.size());
    text.clear();
}
void wipe(Bytes &bytes) {
    wipe(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace tb::sealkit
