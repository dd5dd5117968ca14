// The default hash ("com.vexo.security.DefaultHash"), whose one-call Hash runs the class's
// own HashStart, HashNext and HashEnd, and the five digests on it over OpenSSL's EVP
// interface ("com.Tamberly.security.DigestMD5" ... "DigestSHA512"). A digest's context is
// another object of the digest's class that owns an EVP_MD_CTX for the time of one digest.
#define TB_SOURCE "src/security/hashes"

#include <openssl/evp.h>

#include <iterator>
#include <new>

#include "DefaultHash_impl.h"
#include "Hash_impl.h"
#include "interfaces/support.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "security/security.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace security {
namespace {

using lint::drop;
using lint::hold;
using lint::Lock;

// Checked at compile time, so the name used for registration and look-ups cannot drift from the
// one in the interface header.
static_assert(same_name(kDefaultHashClass, DefaultHash_CLASS_NAME));

// The record hangs at the DefaultHash level even for objects of the digest classes, which derive
// from it; hash_of therefore works on hashes and contexts alike.
constexpr int32_t kOwnLevel = DefaultHash_LEVEL;
constexpr int32_t kLocRegister = 104581;
constexpr int32_t kLocCreate = 13416;
constexpr int32_t kLocGetEngine = 13418;
constexpr int32_t kLocHash = 13419;
constexpr int32_t kLocSetEngine = 104590;
// The digest classes report under the hash interface's ids of the slots they fill.
constexpr int32_t kLocStart = impl_location(Hash_BASE_ID, Hash_Slot_HashStart);
constexpr int32_t kLocNext = impl_location(Hash_BASE_ID, Hash_Slot_HashNext);
constexpr int32_t kLocEnd = impl_location(Hash_BASE_ID, Hash_Slot_HashEnd);

struct Digest;

// One record type serves two roles. A hash object uses only the engine and leaves the other fields
// at their defaults; a context object made by digest_start also fills context, digest and started,
// which context_of requires.
struct HashRecord {
    VQSObject engine = nullptr; // one reference
    EVP_MD_CTX *context = nullptr; // set in a digest's context object only
    const Digest *digest = nullptr; // the context's digest
    // True from a successful digest_start until digest_end begins to finish the digest.
    bool started = false;
};

HashRecord *hash_of(VQSObject o) { return static_cast<HashRecord *>(lint::record_of(o, kDefaultHashClass, kOwnLevel)); }

TBStatus hash_created(VQSObject o) {
    if (!o) {
        TB_CORE_INVALID(kLocCreate);
        return -1;
    }
    return attach_record<HashRecord>(o, kOwnLevel, kLocCreate);
}

TBStatus hash_destroyed(VQSObject o) {
    auto *r = detach_record<HashRecord>(o, kOwnLevel);
    if (!r) return 0;
    drop(r->engine);
    // The context is null for an ordinary hash object, which EVP_MD_CTX_free accepts. For a
    // context object this is the one place where the OpenSSL state is freed, so dropping the
    // object is all the cleanup its users need.
    EVP_MD_CTX_free(r->context);
    delete r;
    return 0;
}

int32_t get_engine(VQSObject o, VQSObject *engine) {
    return held_out(o, hash_of(o), &HashRecord::engine, engine, kLocGetEngine);
}

int32_t set_engine(VQSObject o, VQSObject engine) {
    HashRecord *r = hash_of(o);
    if (!r) {
        TB_CORE_INVALID(kLocSetEngine);
        return -1;
    }
    // The old engine is carried out of the locked block, because releasing its last reference can
    // run its destruction, which should not happen under this object's lock.
    VQSObject old = nullptr;
    {
        Lock lock(o, Lock::Write, kLocSetEngine);
        if (lock.status() != 0) return lock.status();
        old = r->engine;
        // The new reference is taken before the old one goes, so setting the same engine again
        // cannot destroy it in between.
        hold(engine);
        r->engine = engine;
    }
    drop(old);
    return 0;
}

// The one-call digest through the class's own HashStart, HashNext and HashEnd (a derived
// class's answer them).
int32_t hash_all(VQSObject o, const uint8_t *data, int32_t length, uint8_t **digest, int32_t *digestLength) {
    // Null data is allowed with length 0, which yields the digest of the empty message.
    if (!hash_of(o) || !digest || !digestLength || length < 0 || (!data && length > 0)) {
        TB_CORE_INVALID(kLocHash);
        return -1;
    }
    *digest = nullptr;
    *digestLength = 0;
    VQSObject context = nullptr;
    // Goes through the object's table: DefaultHash fills none of the three step slots itself, and
    // for a digest object these calls reach digest_start, digest_next and digest_end.
    int32_t st = Hash_HashStart(o, &context);
    if (st == 0) st = Hash_HashNext(o, context, data, length);
    if (st == 0) st = Hash_HashEnd(o, context, digest, digestLength);
    // Runs on success and failure alike; a step that failed after HashStart still leaves a context
    // to release.
    drop(context);
    if (st != 0) {
        // A HashEnd that fills the buffer and then fails has its output freed here, so an
        // implementation of it must allocate with zt_malloc, as digest_end does.
        zt_free(*digest);
        *digest = nullptr;
        *digestLength = 0;
        return call_failed(kLocHash, st);
    }
    return 0;
}

// ---- the digests

struct Digest {
    const char16_t *className;
    // Holds the function rather than its result, so the static table calls nothing in OpenSSL
    // before a digest is started.
    const EVP_MD *(*md)();
};
// Both registration and digest_of walk this table, so a new row adds a class and its look-up
// together.
const Digest kDigests[] = {
    {u"com.Tamberly.security.DigestMD5", &EVP_md5},       {u"com.Tamberly.security.DigestSHA1", &EVP_sha1},
    {u"com.Tamberly.security.DigestSHA256", &EVP_sha256}, {u"com.Tamberly.security.DigestSHA384", &EVP_sha384},
    {u"com.Tamberly.security.DigestSHA512", &EVP_sha512},
};

// An object of a class derived from a digest finds that digest's row as well, since the test is
// for an instance and not for the exact class.
const Digest *digest_of(VQSObject o) {
    for (const Digest &d : kDigests)
        if (VQSObject_IsInstanceOf(o, d.className) == 0) return &d;
    return nullptr;
}

// The context of a digest: an object of the same digest class that owns a started
// EVP_MD_CTX. (Two class checks per chunk: the context's record names its digest.)
HashRecord *context_of(VQSObject hash, VQSObject context) {
    HashRecord *r = context ? hash_of(context) : nullptr;
    if (!r || !r->context || !r->started || !r->digest || !hash) return nullptr;
    // The hash must be of the class that made the context: a SHA-256 context handed to a SHA-512
    // object gives null, which the callers report as an invalid argument.
    return VQSObject_IsInstanceOf(hash, r->digest->className) == 0 ? r : nullptr;
}

int32_t digest_start(VQSObject o, VQSObject *context) {
    const Digest *d = digest_of(o);
    if (!d || !context) {
        TB_CORE_INVALID(kLocStart);
        return -1;
    }
    *context = nullptr;
    VQSObject made = VQSObject_AllocateObjectImpl(d->className, kDigestVersion, 0, 0);
    HashRecord *r = made ? hash_of(made) : nullptr;
    if (!r) {
        drop(made);
        return call_failed(kLocStart, -1);
    }
    // Stored in the record at once, so that if the initialization fails, dropping the new object
    // frees it through hash_destroyed.
    r->context = EVP_MD_CTX_new();
    if (!r->context || EVP_DigestInit_ex(r->context, d->md(), nullptr) != 1) {
        drop(made);
        return call_failed(kLocStart, -1);
    }
    // Set only after OpenSSL accepted the digest; before that, context_of would refuse the object.
    r->digest = d;
    r->started = true;
    *context = made;
    return 0;
}

int32_t digest_next(VQSObject o, VQSObject context, const uint8_t *data, int32_t length) {
    HashRecord *r = context_of(o, context);
    if (!r || length < 0 || (!data && length > 0)) {
        TB_CORE_INVALID(kLocNext);
        return -1;
    }
    // An empty chunk is a success that leaves the digest unchanged, and OpenSSL is never handed a
    // null pointer. EVP calls report success as 1, unlike the 0 used elsewhere here.
    if (length > 0 && EVP_DigestUpdate(r->context, data, static_cast<size_t>(length)) != 1)
        return call_failed(kLocNext, -1);
    return 0;
}

int32_t digest_end(VQSObject o, VQSObject context, uint8_t **digest, int32_t *length) {
    HashRecord *r = context_of(o, context);
    if (!r || !digest || !length) {
        TB_CORE_INVALID(kLocEnd);
        return -1;
    }
    *digest = nullptr;
    *length = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Cleared before the final step, so the context is spent even when that step or the allocation
    // fails; a later Next or End on it is refused.
    r->started = false; // a context gives one digest
    if (EVP_DigestFinal_ex(r->context, md, &n) != 1) return call_failed(kLocEnd, -1);
    // The digest is finished in a stack buffer large enough for any EVP digest, then copied at its
    // true size, for example 32 bytes for SHA-256.
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(n)));
    if (!out) {
        TB_CORE_NO_MEMORY(kLocEnd);
        return -1;
    }
    std::copy(md, md + n, out);
    *digest = out;
    *length = static_cast<int32_t>(n);
    return 0;
}

} // namespace
} // namespace security

TBStatus VQS_DefaultHash_RegisterClass() {
    using namespace security;
    if (class_registered(kDefaultHashClass, kDefaultHashVersion)) return 0;
    // Only the engine getter and the one-call Hash are filled at this level; the digest classes
    // supply the steps and inherit these two.
    Hash_EPV face{};
    Hash_InitTable(as_epv(face), Hash_VERSION);
    face.GetEngine = &get_engine;
    face.Hash = &hash_all;
    DefaultHash_EPV t{};
    DefaultHash_InitTable(as_epv(t), DefaultHash_VERSION);
    t.SetEngine = &set_engine;
    return register_security_class(kDefaultHashClass, kDefaultHashVersion, kDefaultHashVersion,
                                   u"com.vexo.security.Hash", Hash_VERSION, {nullptr, as_epv(face), as_epv(t)},
                                   DefaultHash_MethodNames, static_cast<int32_t>(std::size(DefaultHash_MethodNames)),
                                   &hash_created, &hash_destroyed, kLocRegister);
}

TBStatus register_digest_classes() {
    using namespace security;
    for (const Digest &d : kDigests) {
        // Skipping classes that exist lets a repeated call carry on after an earlier one stopped
        // partway.
        if (class_registered(d.className, kDigestVersion)) continue;
        Hash_EPV face{};
        Hash_InitTable(as_epv(face), Hash_VERSION);
        face.HashStart = &digest_start;
        face.HashNext = &digest_next;
        face.HashEnd = &digest_end;
        const char16_t *names[] = {u"SetEngine"};
        // The null last entry overrides nothing at the DefaultHash level, so a digest object keeps
        // the inherited SetEngine.
        TBStatus st = register_class_tables(d.className, kDigestVersion, kDigestVersion, kDefaultHashClass,
                                            kDefaultHashVersion, kIfaceClassFlags, {nullptr, as_epv(face), nullptr},
                                            names, 1);
        if (st != 0) {
            TB_CORE_CALL(kLocRegister, st);
            return st;
        }
    }
    return 0;
}

// The digest classes name DefaultHash as their parent, so they are tried only after it is
// registered.
TBStatus register_default_hash_classes() {
    TBStatus st = VQS_DefaultHash_RegisterClass();
    return st == 0 ? register_digest_classes() : st;
}

} // namespace tb::core
