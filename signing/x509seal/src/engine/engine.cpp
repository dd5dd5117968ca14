// The "CryptoAPI" engine factory, its engine and the engine's hash objects.
#define WS_SOURCE u"src/winseal/engine/engine"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <string_view>

#include "DefaultHash.h"
#include "DefaultHash_impl.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSecurityEngineFactory_impl.h"
#include "DefaultSecurityEngine_impl.h"
#include "Hash_impl.h"
#include "LocalizationManager.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityEngine_impl.h"
#include "modulekit/verification_pass.h"
#include "module/x509seal.h"
#include "platform/x509/x509.h"

namespace tb::winseal {

// Implements the engine factory, the engine it names and the hash objects the engine gives out.
// The factory describes its parameters and adds data paths to the inherited list; the engine opens
// stores, signatures and hashes through the new_ functions. A hash object keeps only its
// algorithm, while the running digest lives in a separate state object made by hash_start, fed by
// hash_next and read by hash_end. One hash object can therefore serve several digests at once.
// Each class is registered with its own guard and a table holding just the slots it overrides.
int32_t g_hashToken = 0;

namespace {

constexpr int32_t kLocDataPathInfo = slot_location(SecurityEngineFactory_BASE_ID, SecurityEngineFactory_Slot_GetDataPathInfo);
constexpr int32_t kLocHashAlgorithms = slot_location(SecurityEngine_BASE_ID, SecurityEngine_Slot_GetHashAlgorithms);
constexpr int32_t kLocGetHash = slot_location(SecurityEngine_BASE_ID, SecurityEngine_Slot_GetHash);
constexpr int32_t kLocGetStore = slot_location(SecurityEngine_BASE_ID, SecurityEngine_Slot_GetStore);
constexpr int32_t kLocSetObjectData = slot_location(SecurityEngine_BASE_ID, SecurityEngine_Slot_SetObjectData);
constexpr int32_t kLocFromBlob = slot_location(SecurityEngine_BASE_ID, SecurityEngine_Slot_GetSignatureFromBlob);
constexpr int32_t kLocHashStart = slot_location(Hash_BASE_ID, Hash_Slot_HashStart);
constexpr int32_t kLocHashNext = slot_location(Hash_BASE_ID, Hash_Slot_HashNext);
constexpr int32_t kLocHashEnd = slot_location(Hash_BASE_ID, Hash_Slot_HashEnd);

modulekit::ClassGuard g_factoryGuard, g_engineGuard, g_hashGuard;

// ---- the factory

struct PathEntry {
    const char16_t *name;
    // Tells whether the path is still listed in mode 2 of all_data_path_info; the other modes that
    // reach the table ignore it.
    bool listedWhenFiltered;
};
const PathEntry kCertificatePaths[] = {
    {u"BasicConstraints", false},
    {u"BasicConstraints: fCA", false},
    {u"BasicConstraints: pathLength", false},
    {u"KeyUsage", true},
    {u"KeyUsage: All", false},
    {u"KeyUsage: DigitalSignature", false},
    {u"KeyUsage: NonRepudiation", false},
    {u"KeyUsage: KeyEncipherment", false},
    {u"KeyUsage: DataEncipherment", false},
    {u"KeyUsage: KeyAgreement", false},
    {u"KeyUsage: KeyCertSign", false},
    {u"KeyUsage: CRLSign", false},
    {u"KeyUsage: EncipherOnly", false},
    {u"KeyUsage: DecipherOnly", false},
    {u"Policies", true},
    {u"PolicyConstraints: requireExplicitPolicy", false},
    {u"PolicyConstraints: inhibitPolicyMapping", false},
    {u"InhibitAnyPolicy", false},
};
// No entry here is marked for the filtered listing, so mode 2 adds nothing for revocation lists.
const PathEntry kCrlPaths[] = {
    {u"PhysicalCRLCount", false},
    {u"CRLNumber: 0", false},
    {u"DeltaCRLIndicator: 0", false},
    {u"IssuingDistributionPoint: 0", false},
};

// Frees each string and then the array. The count must cover no more slots than were allocated and
// set, since every one of them is read.
void free_wide_list(TBWChar **list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; ++i) cp_freeW(list[i]);
    zt_free(list);
}

// Asks the inherited method for its lists first and then appends this factory's own paths, each
// with an empty text. Both outputs must be real pointers, which factory_data_path_info sees to
// with its locals.
int32_t all_data_path_info(VQSObject o, uint32_t which, TBWChar ***paths, int32_t *pathsCount, TBWChar ***texts,
                           int32_t *textsCount) {
    int32_t kind = 0;
    // The lookup names this class and its version, so it finds the method above this level.
    // Calling the slot in the normal way would lead back to this override.
    VQSProc inherited = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"SecurityEngineFactory_GetDataPathInfo",
                                                                        &kind, kFactoryClass, kV100);
    if (!inherited) {
        WS_CALL(kLocDataPathInfo, 0);
        return -1;
    }
    // kind comes from the lookup and has to go along with the procedure it was returned for. The
    // casts are there because this call takes its string lists as char pointers.
    int32_t st = SecurityEngineFactory_GetDataPathInfoByProc(o, inherited, 0, kind, which,
                                                             reinterpret_cast<char ***>(paths), pathsCount,
                                                             reinterpret_cast<char ***>(texts), textsCount);
    if (st != 0) {
        WS_CALL(kLocDataPathInfo, st);
        return st;
    }
    // Bits 16 to 23 hold the mode and the low 16 bits choose the table. For 0x00020001 the mode is
    // 2 and the table is the certificate one, so only "KeyUsage" and "Policies" are added; with
    // mode 0 all 18 entries are.
    uint32_t mode = (which >> 16) & 0xFF;
    // Mode 1 returns the inherited lists alone. Paths and texts belong together by index, so lists
    // of unequal length are left as they are too.
    if (mode == 1 || *pathsCount != *textsCount) return 0;
    const PathEntry *table = nullptr;
    size_t size = 0;
    switch (which & 0xFFFF) {
    case 1:
        table = kCertificatePaths;
        size = std::size(kCertificatePaths);
        break;
    case 4:
        table = kCrlPaths;
        size = std::size(kCrlPaths);
        break;
    default:
        return 0;
    }
    // Counts the additions first, so that each list is grown once to its final size.
    int32_t add = 0;
    for (size_t i = 0; i < size; ++i)
        if (mode != 2 || table[i].listedWhenFiltered) ++add;
    int32_t have = *pathsCount;
    auto grow = [&](TBWChar ***list) {
        auto *grown = static_cast<TBWChar **>(
            zt_realloc(*list, static_cast<ptrdiff_t>(sizeof(TBWChar *)) * (have + add),
                       static_cast<ptrdiff_t>(sizeof(TBWChar *)) * have));
        if (!grown) return false;
        // The new slots start null because the fill below may stop part way, and none of them may
        // then hold an unset pointer.
        for (int32_t i = have; i < have + add; ++i) grown[i] = nullptr;
        *list = grown;
        return true;
    };
    bool ok = grow(paths) && grow(texts);
    int32_t at = have;
    for (size_t i = 0; ok && i < size; ++i) {
        // This must be the same test as in the count above. Only then does at end at have + add,
        // with no slot missed or overrun.
        if (mode == 2 && !table[i].listedWhenFiltered) continue;
        ok = wide_out(table[i].name, &(*paths)[at]) && wide_out(u"", &(*texts)[at]);
        ++at;
    }
    if (!ok) {
        free_wide_list(*paths, have + add);
        free_wide_list(*texts, have + add);
        *paths = *texts = nullptr;
        *pathsCount = *textsCount = 0;
        WS_NO_MEMORY(kLocDataPathInfo);
        return -1;
    }
    *pathsCount = *textsCount = have + add;
    return 0;
}

// Either list may be left null: it is made all the same (the paths and their texts are one
// table) and dropped, and a count given beside it stays 0.
int32_t factory_data_path_info(VQSObject o, uint32_t which, TBWChar ***paths, int32_t *pathsCount, TBWChar ***texts,
                               int32_t *textsCount) {
    // A count may be given without its list, but a list without a count is refused, as the caller
    // could not tell its length.
    if (!o || (paths && !pathsCount) || (texts && !textsCount)) {
        WS_INVALID(kLocDataPathInfo);
        return -1;
    }
    // The work is done on local lists. If it fails, the caller's pointers and counts keep the null
    // and 0 written just below.
    TBWChar **p = nullptr, **t = nullptr;
    int32_t np = 0, nt = 0;
    if (pathsCount) *pathsCount = 0;
    if (textsCount) *textsCount = 0;
    if (paths) *paths = nullptr;
    if (texts) *texts = nullptr;
    const int32_t st = all_data_path_info(o, which, &p, &np, &t, &nt);
    if (st != 0) return st;
    if (paths) {
        *paths = p;
        *pathsCount = np;
    } else {
        free_wide_list(p, np);
    }
    if (texts) {
        *texts = t;
        *textsCount = nt;
    } else {
        free_wide_list(t, nt);
    }
    return 0;
}

// Sets up a new factory step by step. Each step runs only if those before it gave 0, so st holds
// the first failure, which is reported once at the end.
TBStatus factory_created(VQSObject o) {
    int32_t st = DefaultSecurityEngineFactory_SetNameW(o, kFactoryName);
    WStr text;
    if (st == 0) st = LocalizationManager_GetStringW(nullptr, 384, text.out());
    // The localized text may be missing even though the call succeeded; an empty string then
    // stands in for it.
    if (st == 0) st = DefaultSecurityEngineFactory_SetInfoW(o, 1, text.p ? text.p : u"");
    if (st == 0) st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(o, kEngineClass, kV101);
    if (st == 0) st = DefaultSecurityEngineFactory_SetStatus(o, 1);
    // New signatures use SHA-256 or stronger whatever this parameter says (the older
    // digests are only read from stored signatures), so only those are offered.
    const TBWChar *cspTypes[] = {u"rsa_full", u"rsa_sig", u"dss", u"dss_dh", u"fortezza"};
    // The counts 5 and 3 in the calls below are the lengths of these two arrays and must change
    // with them. The defaults, "rsa_full" and "sha256", are entries of the arrays as well.
    const TBWChar *hashes[] = {u"sha256", u"sha384", u"sha512"};
    if (st == 0)
        st = DefaultSecurityEngineFactory_SetParamInfoW(o, 0, u"csp", u"Service Provider",
                                                        u"Identifies the Cryptographic Service Provider", 0, nullptr, 0,
                                                        kDefaultProvider, 2);
    if (st == 0)
        st = DefaultSecurityEngineFactory_SetParamInfoW(o, 1, u"csptype", u"Service Provider Type",
                                                        u"Further identifies the capabilities of the csp", 2, cspTypes,
                                                        5, u"rsa_full", 6);
    if (st == 0)
        st = DefaultSecurityEngineFactory_SetParamInfoW(o, 2, u"hashalg", u"Hash Algorithm",
                                                        u"Identifies the hash algorithm to use", 1, hashes, 3,
                                                        u"sha256", 2);
    if (st != 0) WS_CALL(kLocCreated, st);
    return st;
}

// ---- the engine

TBStatus engine_created(VQSObject o) {
    // This is the one location engine_get_store accepts by name, so the default list and that
    // check have to agree.
    const TBWChar *locations[] = {kDefaultStoreLocation};
    int32_t st = DefaultSecurityEngine_SetDefaultStoreLocationListW(o, locations, 1);
    if (st != 0) WS_CALL(kLocCreated, st);
    return st;
}

// Returns a newly allocated list of the names new_hash understands. A name added here also needs
// an id there and a larger count throughout this method.
int32_t engine_hash_algorithms(VQSObject o, TBWChar ***names, int32_t *count) {
    if (!o || (names && !count)) {
        WS_INVALID(kLocHashAlgorithms);
        return -1;
    }
    // A list left null is not written; a count given beside it stays 0.
    if (!names) {
        if (count) *count = 0;
        return 0;
    }
    const char16_t *all[] = {u"sha1", u"md5", u"md2"};
    auto *list = static_cast<TBWChar **>(zt_malloc(static_cast<ptrdiff_t>(sizeof(TBWChar *) * 3)));
    bool ok = list != nullptr;
    // All slots are nulled before the first string is made. If the second string fails, the third
    // slot is already null when the list is freed.
    for (int i = 0; ok && i < 3; ++i) list[i] = nullptr;
    for (int i = 0; ok && i < 3; ++i) ok = wide_out(all[i], &list[i]);
    if (!ok) {
        free_wide_list(list, 3);
        WS_NO_MEMORY(kLocHashAlgorithms);
        return -1;
    }
    *names = list;
    *count = 3;
    return 0;
}

// A name new_hash does not know gives 0 and a null hash, so success alone does not mean there is
// an object.
int32_t engine_get_hash(VQSObject o, const TBWChar *name, VQSObject *hash) {
    if (!o || !name || !hash) {
        WS_INVALID(kLocGetHash);
        return -1;
    }
    *hash = nullptr;
    return new_hash(o, name, hash);
}

// A null location means the default store. Any other text must equal the default location exactly,
// including case, or message 1221 is reported with the location as its argument.
int32_t engine_get_store(VQSObject o, const TBWChar *location, VQSObject *store) {
    if (!o || !store) {
        WS_INVALID(kLocGetStore);
        return -1;
    }
    *store = nullptr;
    if (location && std::u16string(location) != kDefaultStoreLocation) {
        WS_REPORT(kKindNew, 0, kLocGetStore, 1221, location);
        return -1;
    }
    return new_store(o, open_system_stores(), nullptr, store);
}

// An empty blob is refused here, before new_signature is called. On failure its status is reported
// and passed on unchanged.
int32_t engine_signature_from_blob(VQSObject o, const uint8_t *blob, int32_t length, VQSObject *signature) {
    if (!o || !blob || length <= 0 || !signature) {
        WS_INVALID(kLocFromBlob);
        return -1;
    }
    *signature = nullptr;
    int32_t st = new_signature(o, blob, length, signature);
    if (st != 0) WS_CALL(kLocFromBlob, st);
    return st;
}

// The engine's object data; the signatures a pass of verifications names are told to the
// pass as they are kept (modulekit/verification_pass.h), so that their lists are asked for
// ahead whichever engine's verification needs a list first.
int32_t engine_set_object_data(VQSObject o, const TBWChar *key, VQSObject item) {
    if (!o || !key) {
        WS_INVALID(kLocSetObjectData);
        return -1;
    }
    int32_t kind = 0;
    VQSProc proc = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"SecurityEngine_SetObjectData", &kind,
                                                                   kEngineClass, kV101);
    // A missing inherited method counts as a failure with -1 and takes the same reporting path as
    // a failed call.
    int32_t st =
        proc ? SecurityEngine_SetObjectDataByProc(o, proc, 0, kind, reinterpret_cast<const char *>(key), item) : -1;
    if (st != 0) {
        WS_CALL(kLocSetObjectData, st);
        return st;
    }
    // Reached only once the inherited method has stored the item. A null item names no signatures,
    // so nothing is told for it.
    if (item && std::u16string_view(key) == modulekit::kVerificationPassSignaturesKey) tell_of_named(o, item);
    return 0;
}

// ---- the hash objects

struct HashState {
    static constexpr uint32_t kTag = 0x57534831; // "WSH1"
    uint32_t tag = kTag;
    // True until the first successful hash_end; after that hash_next takes no more data.
    bool open = true;
    // Copied from the hash object at the start, so the state keeps its algorithm without going
    // back to the record.
    int algorithm = 0;
    // Stays null for MD2, which runs in md2 instead. The destructor still works then, as
    // EVP_MD_CTX_free ignores null.
    EVP_MD_CTX *ctx = nullptr;
    tb::x509::Md2 md2;
    ~HashState() { EVP_MD_CTX_free(ctx); }
};

// Makes a fresh state for one digest. Until state_object succeeds the state belongs to this
// method, so each failure before that deletes it; afterwards state_deleted is the way it is freed.
int32_t hash_start(VQSObject o, VQSObject *state) {
    HashRecord *r = hash_of(o);
    if (!r || !state) {
        WS_INVALID(kLocHashStart);
        return -1;
    }
    *state = nullptr;
    auto *s = new (std::nothrow) HashState;
    if (!s) {
        WS_NO_MEMORY(kLocHashStart);
        return -1;
    }
    {
        // The lock covers only the read of the algorithm and is released before the digest is set
        // up.
        ReadLock lock(o);
        s->algorithm = r->algorithm;
    }
    // 0x8001 is the id new_hash gives to "md2". That digest needs no OpenSSL context, so the setup
    // is skipped.
    if (s->algorithm != 0x8001) {
        s->ctx = EVP_MD_CTX_new();
        // 0x8003 is "md5". Of the ids new_hash assigns, only 0x8004, "sha1", is left for the other
        // branch.
        const EVP_MD *md = s->algorithm == 0x8003 ? EVP_md5() : EVP_sha1();
        if (!s->ctx || EVP_DigestInit_ex(s->ctx, md, nullptr) != 1) {
            delete s;
            WS_REPORT(kKindSystem, 0, kLocHashStart, kMsgPlatform, nullptr);
            return -1;
        }
    }
    VQSObject made = state_object(s, &state_deleted<HashState>);
    if (!made) {
        delete s;
        WS_CALL(kLocHashStart, 0);
        return -1;
    }
    *state = made;
    return 0;
}

// Adds data to the digest. Null data is accepted when the length is 0, and the call then changes
// nothing.
int32_t hash_next(VQSObject o, VQSObject state, const uint8_t *data, int32_t length) {
    HashState *s = state_of<HashState>(state);
    if (!hash_of(o) || !s || length < 0 || (length > 0 && !data)) {
        WS_INVALID(kLocHashNext);
        return -1;
    }
    // Tested before the length, so even an empty call on a finished state fails with message 1226.
    // This holds for all three algorithms.
    if (!s->open) {
        WS_REPORT(kKindNew, 0, kLocHashNext, 1226, nullptr);
        return -1;
    }
    if (length == 0) return 0;
    if (s->algorithm == 0x8001) {
        s->md2.update(data, static_cast<size_t>(length));
        return 0;
    }
    if (EVP_DigestUpdate(s->ctx, data, static_cast<size_t>(length)) != 1) {
        WS_REPORT(kKindSystem, 0, kLocHashNext, kMsgPlatform, nullptr);
        return -1;
    }
    return 0;
}

// Returns the digest in newly allocated memory that passes to the caller. It does not look at
// open, so it may be called again on the same state and gives the same bytes.
int32_t hash_end(VQSObject o, VQSObject state, uint8_t **digest, int32_t *length) {
    HashState *s = state_of<HashState>(state);
    if (!hash_of(o) || !s || !digest || !length) {
        WS_INVALID(kLocHashEnd);
        return -1;
    }
    *digest = nullptr;
    *length = 0;
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (s->algorithm == 0x8001) {
        // A copy is finished here too, so that more data may follow.
        tb::x509::Md2 copy = s->md2;
        copy.finish(md);
        // MD2 digests are 16 bytes. In the other branch OpenSSL sets n, to 16 for MD5 or 20 for
        // SHA-1.
        n = 16;
    } else {
        // A copy is finished, so that another HashEnd on the state gives the digest again.
        EVP_MD_CTX *copy = EVP_MD_CTX_new();
        bool ok = copy && EVP_MD_CTX_copy_ex(copy, s->ctx) == 1 && EVP_DigestFinal_ex(copy, md, &n) == 1;
        EVP_MD_CTX_free(copy);
        if (!ok) {
            WS_REPORT(kKindSystem, 0, kLocHashEnd, kMsgPlatform, nullptr);
            return -1;
        }
    }
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(n)));
    if (!out) {
        WS_NO_MEMORY(kLocHashEnd);
        return -1;
    }
    std::memcpy(out, md, n);
    // Closed only when the digest is ready to hand over, so a failed call leaves an open state
    // open.
    s->open = false;
    *digest = out;
    *length = static_cast<int32_t>(n);
    return 0;
}

TBStatus hash_created(VQSObject o) {
    if (!attach<HashRecord>(o, g_hashToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return 0;
}
TBStatus hash_destroyed(VQSObject o) {
    detach<HashRecord>(o, g_hashToken);
    return 0;
}

} // namespace

// Creates a hash object for the named algorithm and ties it to the engine. The output stays null
// unless every step succeeds.
int32_t new_hash(VQSObject engine, const std::u16string &algorithm, VQSObject *out) {
    *out = nullptr;
    // The names are compared exactly, so "SHA1" is unknown. 0 is free to mark that case because no
    // algorithm here uses it.
    int id = algorithm == u"sha1" ? 0x8004 : algorithm == u"md5" ? 0x8003 : algorithm == u"md2" ? 0x8001 : 0;
    if (id == 0) return 0; // an unknown name: no object
    Obj made(VQSObject_AllocateObjectW(kHashClass, kV100, -1, 0));
    HashRecord *r = hash_of(made.o);
    if (!r) {
        WS_CALL(kLocNewHash, 0);
        return -1;
    }
    // The id must be in the record before the object is released to the caller, since hash_start
    // reads it from there.
    r->algorithm = id;
    if (int32_t st = DefaultHash_SetEngine(made.o, engine); st != 0) {
        WS_CALL(kLocNewHash, st);
        return st;
    }
    *out = made.release();
    return 0;
}

int32_t register_factory_class() {
    // The table is static so that the entries def points to stay valid after this method returns.
    // The same holds for the two registrations below.
    static modulekit::Table<SecurityEngineFactory_SlotCount> table;
    table.version = kV102;
    table.set(SecurityEngineFactory_Slot_GetDataPathInfo, &factory_data_path_info);
    modulekit::ClassDefinition def{};
    def.name = kFactoryClass;
    def.version = kV100;
    def.base = u"com.vexo.security.DefaultSecurityEngineFactory";
    def.baseVersion = kV100;
    def.location = kLocRegisterFactory;
    def.source = WS_SOURCE;
    // The level count reaches down to the default factory's level, but the table is placed at the
    // level that declares the overridden slot.
    def.levelCount = DefaultSecurityEngineFactory_LEVEL + 1;
    def.levels[SecurityEngineFactory_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &factory_created;
    return modulekit::register_class(def, g_factoryGuard);
}

int32_t register_engine_class() {
    static modulekit::Table<SecurityEngine_SlotCount> table;
    table.version = kV101;
    table.set(SecurityEngine_Slot_GetHashAlgorithms, &engine_hash_algorithms);
    table.set(SecurityEngine_Slot_GetHash, &engine_get_hash);
    table.set(SecurityEngine_Slot_GetStore, &engine_get_store);
    table.set(SecurityEngine_Slot_GetSignatureFromBlob, &engine_signature_from_blob);
    // This override calls the inherited method itself, while the four above replace theirs
    // outright.
    table.set(SecurityEngine_Slot_SetObjectData, &engine_set_object_data);
    modulekit::ClassDefinition def{};
    def.name = kEngineClass;
    def.version = kV101;
    def.base = u"com.vexo.security.DefaultSecurityEngine";
    def.baseVersion = kV101;
    def.location = kLocRegisterEngine;
    def.source = WS_SOURCE;
    def.levelCount = DefaultSecurityEngine_LEVEL + 1;
    def.levels[SecurityEngine_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &engine_created;
    return modulekit::register_class(def, g_engineGuard);
}

int32_t register_hash_class() {
    static modulekit::Table<Hash_SlotCount> table;
    table.version = kV100;
    table.set(Hash_Slot_HashStart, &hash_start);
    table.set(Hash_Slot_HashNext, &hash_next);
    table.set(Hash_Slot_HashEnd, &hash_end);
    modulekit::ClassDefinition def{};
    def.name = kHashClass;
    def.version = kV100;
    def.base = u"com.vexo.security.DefaultHash";
    def.baseVersion = kV100;
    def.location = kLocRegisterHash;
    def.source = WS_SOURCE;
    def.levelCount = DefaultHash_LEVEL + 1;
    def.levels[Hash_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &hash_created;
    // Unlike the factory and the engine, a hash object carries a record of its own. It needs this
    // callback to detach it, and the data size and token below to hold it.
    def.onDestruction = &hash_destroyed;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_hashToken;
    return modulekit::register_class(def, g_hashGuard);
}

} // namespace tb::winseal
