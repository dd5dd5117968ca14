// The default security engine ("com.vexo.security.DefaultSecurityEngine"): the base of
// every signing engine. It keeps the engine's init data and object data, the factory that
// made it, the registry of hash algorithms and the default store locations, finds a
// certificate by its signer name in those stores, and runs the certificate verifiers of
// the security manager over certificates and signatures.
#define TB_SOURCE "src/security/engine"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "CertificateVerifier.h"
#include "DefaultHash.h"
#include "DefaultSecurityEngine_impl.h"
#include "DictionaryManager.h"
#include "ObjectDictionary.h"
#include "SecurityEngine_impl.h"
#include "SecurityManager.h"
#include "Store.h"
#include "StringDictionary.h"
#include "interfaces/support.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "platform/thread_record.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "security/paths.h"
#include "security/security.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace security {
namespace {

using lint::drop;
using lint::hold;
using lint::Lock;

static_assert(same_name(kDefaultEngineClass, DefaultSecurityEngine_CLASS_NAME));

constexpr int32_t kOwnLevel = DefaultSecurityEngine_LEVEL;
constexpr int32_t kLocRegister = 105301;
constexpr int32_t kLocCreate = 13467;
constexpr int32_t kLocSetInitData = 13469;
constexpr int32_t kLocGetInitData = 13537;
constexpr int32_t kLocGetData = 13470;
constexpr int32_t kLocSetObjectData = 13442;
constexpr int32_t kLocGetObjectData = 13535;
constexpr int32_t kLocGetFactory = 13471;
constexpr int32_t kLocSetFactory = 13478;
constexpr int32_t kLocGetAlgorithms = 13472;
constexpr int32_t kLocGetHash = 13473;
constexpr int32_t kLocGetLocations = 13475;
constexpr int32_t kLocByName = 13476;
constexpr int32_t kLocRegisterHash = 105310;
constexpr int32_t kLocSetLocations = 105313;
constexpr int32_t kLocVerifyCerts = 105316;
constexpr int32_t kLocVerifySignature = 105319;
constexpr int32_t kLocVerifiers = 3386;
constexpr int32_t kLocNullCertVerifier = 104831;
constexpr int32_t kLocNullSigVerifier = 104834;
constexpr int32_t kMsgFactorySet = 13499;

// The verification status of a check that could not be made: unverifiable, never valid.
constexpr uint32_t kNotVerified = 0x10000u;

struct HashEntry {
    std::u16string name, className;
    uint32_t version;
};

struct EngineRecord {
    VQSObject initData = nullptr;   // a string dictionary
    VQSObject objectData = nullptr; // an object dictionary
    VQSObject factory = nullptr;
    std::vector<HashEntry> hashes;
    std::vector<std::u16string> locations;
};

EngineRecord *engine_of(VQSObject o) {
    return static_cast<EngineRecord *>(lint::record_of(o, kDefaultEngineClass, kOwnLevel));
}

// The engines whose verifiers run on this thread: a verifier that calls back into the same
// engine gets the nested answer; other threads verify independently.
// A ThreadRecord, so that a verification in the thread's last destructors is followed as
// any other.
struct Verifying {
    std::vector<VQSObject> engines;
};

struct VerifyingGuard {
    VQSObject engine;
    Verifying *verifying;
    explicit VerifyingGuard(VQSObject e) : engine(e), verifying(::tb::platform::ThreadRecord<Verifying>::get()) {
        if (!verifying) throw std::bad_alloc();
        verifying->engines.push_back(e);
    }
    ~VerifyingGuard() {
        auto &v = verifying->engines;
        auto it = std::find(v.begin(), v.end(), engine);
        if (it != v.end()) v.erase(it);
    }
    static bool running(VQSObject e) {
        const Verifying *v = ::tb::platform::ThreadRecord<Verifying>::find();
        return v && std::find(v->engines.begin(), v->engines.end(), e) != v->engines.end();
    }
};

TBStatus engine_created(VQSObject o) try {
    if (!o) {
        TB_CORE_INVALID(kLocCreate);
        return -1;
    }
    auto *r = new (std::nothrow) EngineRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocCreate);
        return -1;
    }
    VQSObject dm = nullptr;
    int32_t st = DictionaryManager_GetSingleton(&dm);
    if (st == 0 && dm) st = DictionaryManager_CreateW(dm, u"application/x-stringdictionary", &r->initData);
    if (st == 0 && dm) st = DictionaryManager_CreateW(dm, u"application/x-objectdictionary", &r->objectData);
    if (st == 0 && (!dm || !r->initData || !r->objectData)) st = -1;
    drop(dm);
    // Read for old stored signatures; new signatures pick their digest through
    // signing_digest_name().
    if (st == 0) st = StringDictionary_SetStringItemW(r->initData, u"hashalg", u"sha1");
    if (st != 0) {
        drop(r->initData);
        drop(r->objectData);
        delete r;
        return call_failed(kLocCreate, st);
    }
    o->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocCreate, -1)

TBStatus engine_destroyed(VQSObject o) {
    auto *r = detach_record<EngineRecord>(o, kOwnLevel);
    if (!r) return 0;
    drop(r->initData);
    drop(r->objectData);
    drop(r->factory);
    delete r;
    return 0;
}

int32_t set_init_data(VQSObject o, VQSObject data) {
    EngineRecord *r = engine_of(o);
    if (!r || !data) {
        TB_CORE_INVALID(kLocSetInitData);
        return -1;
    }
    Lock lock(o, Lock::Write, kLocSetInitData);
    if (lock.status() != 0) return lock.status();
    const int32_t st = ObjectDictionary_Merge(r->initData, 0, data);
    return st == 0 ? 0 : call_failed(kLocSetInitData, st);
}

int32_t get_init_data(VQSObject o, VQSObject *data) {
    return held_out(o, engine_of(o), &EngineRecord::initData, data, kLocGetInitData);
}

int32_t get_data(VQSObject o, const W *key, W **value) {
    EngineRecord *r = engine_of(o);
    if (!r || !key || !value) {
        TB_CORE_INVALID(kLocGetData);
        return -1;
    }
    *value = nullptr;
    Lock lock(o, Lock::Read, kLocGetData);
    if (lock.status() != 0) return lock.status();
    const int32_t st = StringDictionary_GetStringItemW(r->initData, key, value);
    return st == 0 ? 0 : call_failed(kLocGetData, st);
}

int32_t set_object_data(VQSObject o, const W *key, VQSObject item) {
    EngineRecord *r = engine_of(o);
    if (!r || !key) {
        TB_CORE_INVALID(kLocSetObjectData);
        return -1;
    }
    Lock lock(o, Lock::Read, kLocSetObjectData);
    if (lock.status() != 0) return lock.status();
    const int32_t st = ObjectDictionary_SetItemW(r->objectData, key, item);
    return st == 0 ? 0 : call_failed(kLocSetObjectData, st);
}

int32_t get_object_data(VQSObject o, const W *key, VQSObject *item) {
    EngineRecord *r = engine_of(o);
    if (!r || !key || !item) {
        TB_CORE_INVALID(kLocGetObjectData);
        return -1;
    }
    *item = nullptr;
    Lock lock(o, Lock::Read, kLocGetObjectData);
    if (lock.status() != 0) return lock.status();
    const int32_t st = ObjectDictionary_GetItemW(r->objectData, key, item);
    return st == 0 ? 0 : call_failed(kLocGetObjectData, st);
}

int32_t get_factory(VQSObject o, VQSObject *factory) {
    return held_out(o, engine_of(o), &EngineRecord::factory, factory, kLocGetFactory);
}

int32_t set_factory(VQSObject o, VQSObject factory) {
    EngineRecord *r = engine_of(o);
    if (!r || !factory) {
        TB_CORE_INVALID(kLocSetFactory);
        return -1;
    }
    Lock lock(o, Lock::Write, kLocSetFactory);
    if (lock.status() != 0) return lock.status();
    if (r->factory) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSetFactory, kMsgFactorySet, nullptr);
        return -1;
    }
    hold(factory);
    r->factory = factory;
    return 0;
}

int32_t get_algorithms(VQSObject o, W ***names, int32_t *count) try {
    EngineRecord *r = engine_of(o);
    if (!r || (names && !count)) {
        TB_CORE_INVALID(kLocGetAlgorithms);
        return -1;
    }
    // A list left null is not written; a count given beside it stays 0.
    if (!names) {
        if (count) *count = 0;
        return 0;
    }
    Lock lock(o, Lock::Read, kLocGetAlgorithms);
    if (lock.status() != 0) return lock.status();
    std::vector<std::u16string> list;
    for (const HashEntry &h : r->hashes) list.push_back(h.name);
    return list_out(list, names, count, kLocGetAlgorithms) ? 0 : -1;
}
TB_CORE_C_BOUNDARY(kLocGetAlgorithms, -1)

int32_t get_hash(VQSObject o, const W *name, VQSObject *hash) try {
    EngineRecord *r = engine_of(o);
    if (!r || !name || !hash) {
        TB_CORE_INVALID(kLocGetHash);
        return -1;
    }
    *hash = nullptr;
    HashEntry found;
    bool known = false;
    {
        Lock lock(o, Lock::Read, kLocGetHash);
        if (lock.status() != 0) return lock.status();
        for (const HashEntry &h : r->hashes)
            if (h.name == name) {
                found = h;
                known = true;
                break;
            }
    }
    if (!known) return 0;
    VQSObject made = VQSObject_AllocateObjectImpl(found.className.c_str(), found.version, 0, 0);
    if (!made) {
        TB_CORE_CALL(kLocGetHash, 0);
        return -1;
    }
    if (VQSObject_IsInstanceOf(made, kDefaultHashClass) == 0) {
        const int32_t st = DefaultHash_SetEngine(made, o);
        if (st != 0) {
            drop(made);
            return call_failed(kLocGetHash, st);
        }
    }
    *hash = made;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocGetHash, -1)

int32_t get_locations(VQSObject o, W ***locations, int32_t *count) try {
    EngineRecord *r = engine_of(o);
    if (!r || !locations || !count) {
        TB_CORE_INVALID(kLocGetLocations);
        return -1;
    }
    Lock lock(o, Lock::Read, kLocGetLocations);
    if (lock.status() != 0) return lock.status();
    return list_out(r->locations, locations, count, kLocGetLocations) ? 0 : -1;
}
TB_CORE_C_BOUNDARY(kLocGetLocations, -1)

int32_t certificate_by_name(VQSObject o, const W *name, uint32_t *code, VQSObject *certificate) {
    if (!engine_of(o) || !name || !certificate) {
        TB_CORE_INVALID(kLocByName);
        return -1;
    }
    *certificate = nullptr;
    if (code) *code = 0;
    W **locations = nullptr;
    int32_t count = 0;
    int32_t st = SecurityEngine_GetDefaultStoreLocationListW(o, &locations, &count);
    if (st != 0) return call_failed(kLocByName, st);
    for (int32_t i = 0; i < count && st == 0 && !*certificate; ++i) {
        VQSObject store = nullptr;
        st = SecurityEngine_GetStoreW(o, locations[i], &store);
        uint32_t status = 0;
        if (st == 0 && store) st = Store_GetCertificateExW(store, name, &status, certificate);
        drop(store);
        if (st == 0 && status != 0) {
            // A store's status ends the search: it goes to the caller, no certificate.
            if (code) *code = status;
            drop(*certificate);
            *certificate = nullptr;
            break;
        }
    }
    free_list(locations, count);
    if (st != 0) {
        drop(*certificate);
        *certificate = nullptr;
        return call_failed(kLocByName, st);
    }
    return 0;
}

int32_t register_hash(VQSObject o, const W *name, const W *className, uint32_t version) try {
    EngineRecord *r = engine_of(o);
    if (!r || !name || !className) {
        TB_CORE_INVALID(kLocRegisterHash);
        return -1;
    }
    HashEntry entry{name, className, version};
    Lock lock(o, Lock::Write, kLocRegisterHash);
    if (lock.status() != 0) return lock.status();
    r->hashes.push_back(std::move(entry));
    return 0;
}
TB_CORE_C_BOUNDARY(kLocRegisterHash, -1)

int32_t set_locations(VQSObject o, const W *const *locations, int32_t count) try {
    EngineRecord *r = engine_of(o);
    if (!r) {
        TB_CORE_INVALID(kLocSetLocations);
        return -1;
    }
    std::vector<std::u16string> copy;
    for (int32_t i = 0; locations && i < count; ++i) copy.emplace_back(locations[i] ? locations[i] : u"");
    Lock lock(o, Lock::Write, kLocSetLocations);
    if (lock.status() != 0) return lock.status();
    r->locations.swap(copy);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocSetLocations, -1)

// The verifiers registered with the security manager now, in its order.
TBStatus current_verifiers(VQSObject **list, int32_t *count) {
    VQSObject manager = security_manager();
    if (!manager) {
        TB_CORE_INVALID(104356);
        return call_failed(kLocVerifiers, -1);
    }
    const int32_t st = SecurityManager_GetCertificateVerifiers(manager, list, count);
    drop(manager);
    return st == 0 ? 0 : call_failed(kLocVerifiers, st);
}

int32_t verify_certificates(VQSObject o, const VQSObject *certificates, int32_t count, uint32_t flags, uint32_t initial,
                            uint32_t *stopOut, VQSObject **accepted, int32_t *acceptedCount, uint32_t *combined) try {
    constexpr int32_t location = kLocVerifyCerts;
    if (!engine_of(o) || !combined || (accepted && !acceptedCount) || count < 0 || (count > 0 && !certificates)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // The stop word and the accepted list are outs beside the answer: left null, they are
    // not written (a count given without its list stays 0).
    uint32_t ownStop = 0;
    uint32_t *stop = stopOut ? stopOut : &ownStop;
    *stop = 0;
    *combined = 0;
    if (accepted) *accepted = nullptr;
    if (acceptedCount) *acceptedCount = 0;
    // Nothing to verify is nothing verified.
    if (count == 0) {
        *combined = initial | kNotVerified;
        return 0;
    }
    if (VerifyingGuard::running(o)) {
        // A verifier calling back into this engine: nothing is accepted, nothing is valid.
        *combined = initial | kNotVerified;
        return 0;
    }
    VerifyingGuard guard(o);
    VQSObject *verifiers = nullptr;
    int32_t n = 0;
    TBStatus st = current_verifiers(&verifiers, &n);
    if (st != 0) return st;
    std::vector<VQSObject> passed;
    uint32_t total = 0;
    bool stopped = false;
    for (int32_t c = 0; c < count && !stopped && st == 0; ++c) {
        uint32_t status = initial;
        for (int32_t v = 0; v < n && st == 0; ++v) {
            if (!verifiers[v]) {
                TB_CORE_INVALID(kLocNullCertVerifier);
                st = -1;
                break;
            }
            uint32_t next = status;
            const int32_t vs = CertificateVerifier_VerifyCertificate(verifiers[v], certificates[c], flags, status, stop,
                                                                     &next);
            if (vs != 0) {
                st = call_failed(location, vs);
                break;
            }
            status = next;
            if (*stop) {
                stopped = true;
                break;
            }
        }
        // Every certificate's final status counts, the stopping one's too.
        total |= status;
        if (!stopped && status == 0) passed.push_back(certificates[c]);
    }
    VQSObject_ReleaseRefList(verifiers, n);
    if (st != 0) {
        *stop = 0;
        return st;
    }
    if (stopped) passed.clear();
    // A check that accepted nothing never reads as valid.
    if (passed.empty() && total == 0) total = kNotVerified;
    if (accepted && !lint::copy_list_out(passed, accepted, acceptedCount, location)) return -1;
    *combined = total;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocVerifyCerts, -1)

int32_t verify_signature(VQSObject o, VQSObject signature, uint32_t flags, uint32_t initial, uint32_t *stopOut,
                         uint32_t *combined) {
    constexpr int32_t location = kLocVerifySignature;
    if (!engine_of(o) || !signature || !combined) {
        if (combined) *combined = 0xFFFFFFFFu;
        TB_CORE_INVALID(location);
        return -1;
    }
    // The stop word is an out beside the answer: left null, it is not written.
    uint32_t ownStop = 0;
    uint32_t *stop = stopOut ? stopOut : &ownStop;
    *stop = 0;
    *combined = 0;
    if (VerifyingGuard::running(o)) {
        *combined = initial | kNotVerified;
        return 0;
    }
    VerifyingGuard guard(o);
    VQSObject *verifiers = nullptr;
    int32_t n = 0;
    TBStatus st = current_verifiers(&verifiers, &n);
    if (st != 0) return st;
    uint32_t status = initial;
    for (int32_t v = 0; v < n; ++v) {
        if (!verifiers[v]) {
            TB_CORE_INVALID(kLocNullSigVerifier);
            st = -1;
            break;
        }
        uint32_t next = status;
        const int32_t vs = CertificateVerifier_VerifySignature(verifiers[v], signature, flags, status, stop, &next);
        if (vs != 0) {
            st = call_failed(location, vs);
            break;
        }
        status = next; // the stopping verifier's status counts
        if (*stop) break;
    }
    VQSObject_ReleaseRefList(verifiers, n);
    if (st != 0) {
        *stop = 0;
        *combined = 0xFFFFFFFFu;
        return st;
    }
    *combined = status;
    return 0;
}

} // namespace
} // namespace security

std::u16string signing_digest_name(VQSObject initData) {
    std::u16string chosen = u"sha256";
    if (!initData) return chosen;
    TBWChar *value = nullptr;
    if (StringDictionary_GetStringItemW(initData, u"hashalg", &value) == 0 && value) {
        const std::u16string asked = value;
        if (asked == u"sha256" || asked == u"sha384" || asked == u"sha512") chosen = asked;
    }
    cp_freeW(value);
    return chosen;
}

TBStatus VQS_DefaultSecurityEngine_RegisterClass() {
    using namespace security;
    if (class_registered(kDefaultEngineClass, kDefaultEngineVersion)) return 0;
    SecurityEngine_EPV face{};
    SecurityEngine_InitTable(as_epv(face), SecurityEngine_VERSION);
    face.SetInitData = &set_init_data;
    face.GetInitData = &get_init_data;
    face.GetData = wide_slot<SecurityEngine_GetData_SlotA, SecurityEngine_GetData_SlotW>(&get_data);
    face.SetObjectData = wide_slot<SecurityEngine_SetObjectData_SlotA, SecurityEngine_SetObjectData_SlotW>(
        &set_object_data);
    face.GetObjectData = wide_slot<SecurityEngine_GetObjectData_SlotA, SecurityEngine_GetObjectData_SlotW>(
        &get_object_data);
    face.GetSecurityEngineFactory = &get_factory;
    face.SetSecurityEngineFactory = &set_factory;
    face.GetHashAlgorithms =
        wide_slot<SecurityEngine_GetHashAlgorithms_SlotA, SecurityEngine_GetHashAlgorithms_SlotW>(&get_algorithms);
    face.GetHash = wide_slot<SecurityEngine_GetHash_SlotA, SecurityEngine_GetHash_SlotW>(&get_hash);
    face.GetDefaultStoreLocationList =
        wide_slot<SecurityEngine_GetDefaultStoreLocationList_SlotA, SecurityEngine_GetDefaultStoreLocationList_SlotW>(
            &get_locations);
    face.GetCertificateByZTName =
        wide_slot<SecurityEngine_GetCertificateByZTName_SlotA, SecurityEngine_GetCertificateByZTName_SlotW>(
            &certificate_by_name);
    face.GetDataByPath =
        wide_slot<SecurityEngine_GetDataByPath_SlotA, SecurityEngine_GetDataByPath_SlotW>(&engine_data_by_path);
    DefaultSecurityEngine_EPV t{};
    DefaultSecurityEngine_InitTable(as_epv(t), DefaultSecurityEngine_VERSION);
    t.RegisterHashAlgorithm = wide_slot<DefaultSecurityEngine_RegisterHashAlgorithm_SlotA,
                                        DefaultSecurityEngine_RegisterHashAlgorithm_SlotW>(&register_hash);
    t.SetDefaultStoreLocationList = wide_slot<DefaultSecurityEngine_SetDefaultStoreLocationList_SlotA,
                                              DefaultSecurityEngine_SetDefaultStoreLocationList_SlotW>(&set_locations);
    t.PerformCertificateVerification = &verify_certificates;
    t.PerformSignatureVerification = &verify_signature;
    return register_security_class(kDefaultEngineClass, kDefaultEngineVersion, 0x01000300u,
                                   u"com.vexo.security.SecurityEngine", SecurityEngine_VERSION,
                                   {nullptr, as_epv(face), as_epv(t)}, DefaultSecurityEngine_MethodNames,
                                   static_cast<int32_t>(std::size(DefaultSecurityEngine_MethodNames)), &engine_created,
                                   &engine_destroyed, kLocRegister);
}

} // namespace tb::core
