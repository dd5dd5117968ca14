// The "Generic RSA" engine: holds one concrete engine per RSA-capable factory (with the
// factory's name) and forwards every operation to them; it never signs or verifies itself.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngine_impl.h"
#include "DefaultSignature.h"
#include "SecurityEngine.h"
#include "SecurityEngine_impl.h"
#include "VQSUserData.h"
#include "modulekit/verification_pass.h"
#include "modulekit/classes.h"
#include "rsaseal.h"
#include "support/support.h"
#include "tamberly/legacy_errors.h"

namespace tb::rsaseal {
namespace {

// Each object of this class keeps a list of concrete engines and their names, set as a whole under
// a write lock and used by the other operations under a read lock. Initial data and object data go
// to the base class first and then to each engine. A store is found by the engine name in front of
// its location, and a certificate by asking the engines in turn until one answers. A blob becomes
// one signature that wraps the signature each engine makes of it. Errors from these calls are
// reported at a location of the operation's own, and the first one ends the operation.
constexpr const char16_t *kSrc = kSrcEngine;
constexpr int32_t kLocSetEngineList = 13946;
constexpr int32_t kLocSetInitData = 1496;
constexpr int32_t kLocSetObjectData = 13969;
constexpr int32_t kLocGetStore = 13947;
constexpr int32_t kLocGetCertificate = 13948;
constexpr int32_t kLocFromBlob = 13949;
constexpr int32_t kLocRegister = 13544;
constexpr int32_t kLocCreated = 13544;

// The vectors run in parallel: names[i] belongs to engines[i], and get_store relies on it. They
// are filled and cleared together.
struct EngineRecord {
    std::vector<VQSObject> engines; // one reference each
    std::vector<std::u16string> names;
};

// Identifies this class's record within an object. Creation, lookup, destruction and the class
// definition must all use this same variable.
int32_t g_token = 0;
modulekit::ClassGuard g_guard;

EngineRecord *record_of(VQSObject o) { return record_at<EngineRecord>(o, g_token); }

// Gives back the one reference held for each engine. Outside destruction it is called with the
// write lock held, since readers walk these vectors.
void clear(EngineRecord *r) {
    for (VQSObject e : r->engines)
        if (e) VQSObject_ReleaseRef(e);
    r->engines.clear();
    r->names.clear();
}

int16_t created(VQSObject o) { return make_record<EngineRecord>(o, g_token, kSrc, kLocCreated); }

int16_t destroyed(VQSObject o) {
    // An object whose record was never made has nothing to release.
    if (auto r = take_record<EngineRecord>(o, g_token)) clear(r.get());
    return 0;
}

// Finds the implementation above this class. The overriding methods need it because an ordinary
// call on the same object would be dispatched to them again.
VQSProc base_proc(VQSObject o, const char16_t *method, int32_t *kind) {
    return VQSObject_LookupSuperClassFunctionAndMultibyteW(o, method, kind, kEngineClass, kEngineVersion);
}

// The base class takes the data first, and an engine is told only if that worked. A failure stops
// the loop, and engines already told keep the new data.
int32_t set_init_data(VQSObject o, VQSObject initData) {
    EngineRecord *r = record_of(o);
    if (!r) {
        RSA_INVALID(kSrc, kLocSetInitData);
        return -1;
    }
    int32_t kind = 0;
    VQSProc proc = base_proc(o, u"SecurityEngine_SetInitData", &kind);
    int32_t st = proc ? SecurityEngine_SetInitDataByProc(o, proc, 0, kind, initData) : -1;
    if (st != 0) return call_failed(kSrc, kLocSetInitData, st);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocSetInitData, lock.status());
    for (VQSObject e : r->engines) {
        if (!e) {
            RSA_INVALID(kSrc, kLocSetInitData);
            return -1;
        }
        if ((st = SecurityEngine_SetInitData(e, initData)) != 0) return call_failed(kSrc, kLocSetInitData, st);
    }
    return 0;
}

// The signatures a pass of verifications names (modulekit/verification_pass.h) as the
// concrete engines see them: each of this engine's signatures stands for its concrete
// signatures, which are what those engines verify; any other object is named as it is. A
// new typed value with a reference for the caller, or null when the item holds no list (it
// is then passed on as it is).
VQSObject signatures_as_the_engines_see_them(VQSObject item) {
    VQSObject *list = nullptr;
    int32_t count = 0;
    // The instance test returns 0 for yes.
    if (!item || VQSObject_IsInstanceOfW(item, u"com.vexo.VQSUserData") != 0 ||
        VQUDGetObjectList(item, &list, &count) != 0)
        return nullptr;
    std::vector<VQSObject> named;
    for (int32_t i = 0; i < count; ++i) {
        // When this returns true it has added the concrete signatures behind the entry. Any other
        // object is added with a reference of its own, so every entry in the vector holds exactly
        // one.
        if (concrete_signatures(list[i], named)) continue;
        if (list[i] && VQSObject_AddRef(list[i]) == 0) named.push_back(list[i]);
    }
    VQSObject_ReleaseRefList(list, count);
    VQSObject made = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    // If the list can't be stored the result is null, and the caller then passes the item on
    // untranslated.
    if (made && VQUDSetObjectList(made, named.data(), static_cast<int32_t>(named.size())) != 0) {
        VQSObject_ReleaseRef(made);
        made = nullptr;
    }
    // Releases the references gathered in the loop, whether or not the new value was made.
    for (VQSObject n : named) VQSObject_ReleaseRef(n);
    return made;
}

int32_t set_object_data(VQSObject o, const TBWChar *key, VQSObject item) {
    EngineRecord *r = record_of(o);
    if (!r || !key) {
        RSA_INVALID(kSrc, kLocSetObjectData);
        return -1;
    }
    int32_t kind = 0;
    VQSProc proc = base_proc(o, u"SecurityEngine_SetObjectData", &kind);
    // The base class gets the item as the caller gave it; only the concrete engines see the
    // translated one.
    int32_t st =
        proc ? SecurityEngine_SetObjectDataByProc(o, proc, 0, kind, reinterpret_cast<const char *>(key), item) : -1;
    if (st != 0) return call_failed(kSrc, kLocSetObjectData, st);
    // The engines this one stands for are told of a pass's signatures in their own terms, so
    // that what they start ahead for the signatures they verify (revocation lists) covers
    // those they verify for this engine's signatures too.
    Ref translated;
    if (item && std::u16string_view(key) == modulekit::kVerificationPassSignaturesKey) {
        // ZEIsError returns 0 when an error is pending. Noting the state beforehand lets a failed
        // translation clear just the error it caused itself, while an error that was already
        // pending is kept.
        const bool clean = ZEIsError() != 0;
        translated.reset(signatures_as_the_engines_see_them(item));
        // The translated value stays owned by the local holder, which keeps it alive until every
        // engine has been told.
        if (translated) item = translated.get();
        else if (clean && ZEIsError() == 0) ZEClearError(0);
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocSetObjectData, lock.status());
    for (VQSObject e : r->engines) {
        if (!e) {
            RSA_INVALID(kSrc, kLocSetObjectData);
            return -1;
        }
        if ((st = SecurityEngine_SetObjectDataW(e, key, item)) != 0) return call_failed(kSrc, kLocSetObjectData, st);
    }
    return 0;
}

// A location "<engine name>:<store location>" reaches that store of that engine.
int32_t get_store(VQSObject o, const TBWChar *location, VQSObject *store) {
    EngineRecord *r = record_of(o);
    if (!r || !store) {
        RSA_INVALID(kSrc, kLocGetStore);
        return -1;
    }
    *store = nullptr;
    // A null location is the default one; this engine has none of its own (an empty
    // location names no engine's store either).
    std::u16string loc(location ? location : u"");
    // Only the first colon separates, so "A:B:C" means location "B:C" of engine "A". Engine names
    // must therefore contain no colon.
    size_t colon = loc.find(u':');
    if (colon == std::u16string::npos) {
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocGetStore, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    std::u16string name = loc.substr(0, colon), rest = loc.substr(colon + 1);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocGetStore, lock.status());
    // The first engine with the name is used and its result is final; a second engine of the same
    // name would not be reached.
    for (size_t i = 0; i < r->engines.size(); ++i) {
        if (r->names[i] != name) continue;
        if (!r->engines[i]) {
            RSA_INVALID(kSrc, kLocGetStore);
            return -1;
        }
        int32_t st = SecurityEngine_GetStoreW(r->engines[i], rest.c_str(), store);
        return st != 0 ? call_failed(kSrc, kLocGetStore, st) : 0;
    }
    // An unknown engine name is an error, just like a location without a colon.
    VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, kLocGetStore, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// Asks the engines in list order. An error, a nonzero flag or a certificate ends the search, so
// the order decides which engine answers when several could.
int32_t get_certificate_by_name(VQSObject o, const TBWChar *name, uint32_t *flag, VQSObject *certificate) {
    EngineRecord *r = record_of(o);
    if (!r || !name || !flag || !certificate) {
        RSA_INVALID(kSrc, kLocGetCertificate);
        return -1;
    }
    *flag = 0;
    *certificate = nullptr;
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocGetCertificate, lock.status());
    for (VQSObject e : r->engines) {
        if (!e) {
            RSA_INVALID(kSrc, kLocGetCertificate);
            return -1;
        }
        uint32_t f = 0;
        VQSObject c = nullptr;
        int32_t st = SecurityEngine_GetCertificateByZTNameW(e, name, &f, &c);
        // An engine that fails ends the search, even if a later one could have found the
        // certificate.
        if (st != 0) return call_failed(kSrc, kLocGetCertificate, st);
        if (f != 0) {
            // The engine handled the request itself: its answer ends the search.
            if (c) VQSObject_ReleaseRef(c);
            *flag = f;
            return 0;
        }
        // The reference received from the engine passes on to the caller.
        if (c) {
            *certificate = c;
            return 0;
        }
    }
    // Finding nothing is a success with flag 0 and a null certificate, so callers must check the
    // certificate as well as the result.
    return 0;
}

int32_t get_signature_from_blob(VQSObject o, const uint8_t *blob, int32_t length, VQSObject *signature) {
    EngineRecord *r = record_of(o);
    if (!r || !blob || length < 0 || !signature) {
        RSA_INVALID(kSrc, kLocFromBlob);
        return -1;
    }
    *signature = nullptr;
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocFromBlob, lock.status());
    // The holder releases the new signature on every early return; the caller gets it only once it
    // is complete.
    Ref made(VQSObject_AllocateObjectW(kSignatureClass, kSignatureVersion, -1, 0));
    if (!made) return call_failed(kSrc, kLocFromBlob, -1);
    int32_t st = DefaultSignature_SetBlob(made.get(), blob, length);
    if (st == 0) st = DefaultSignature_SetEngine(made.get(), o);
    if (st != 0) return call_failed(kSrc, kLocFromBlob, st);
    std::vector<VQSObject> signatures;
    for (VQSObject e : r->engines) {
        if (!e) {
            st = -1;
            RSA_INVALID(kSrc, kLocFromBlob);
            break;
        }
        VQSObject s = nullptr;
        st = SecurityEngine_GetSignatureFromBlob(e, blob, length, &s);
        // Success without a signature counts as a failure, so the list ends up with one signature
        // per engine, in the engines' order and without gaps.
        if (st == 0 && !s) st = -1;
        if (st != 0) break;
        signatures.push_back(s);
    }
    if (st == 0)
        st = VQS_SERSASignature_SetSignatureList(made.get(), signatures.data(), static_cast<int32_t>(signatures.size()));
    // The references from the engines are released on success and failure alike, and only after
    // the list has been handed over.
    for (VQSObject s : signatures) VQSObject_ReleaseRef(s);
    if (st != 0) return call_failed(kSrc, kLocFromBlob, st);
    *signature = made.release();
    return 0;
}

} // namespace

int32_t register_engine_class() {
    // Static because the class definition points into this table, which has to last beyond the
    // registration.
    static modulekit::Table<SecurityEngine_SlotCount> face;
    face.version = SecurityEngine_VERSION;
    face.set(SecurityEngine_Slot_SetInitData, &set_init_data);
    face.set(SecurityEngine_Slot_SetObjectData, &set_object_data);
    face.set(SecurityEngine_Slot_GetStore, &get_store);
    face.set(SecurityEngine_Slot_GetCertificateByZTName, &get_certificate_by_name);
    face.set(SecurityEngine_Slot_GetSignatureFromBlob, &get_signature_from_blob);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kEngineClass;
    def.version = kEngineVersion;
    def.minVersion = kMinVersion;
    def.base = u"com.vexo.security.DefaultSecurityEngine";
    def.baseVersion = DefaultSecurityEngine_VERSION;
    def.location = kLocRegister;
    def.source = kSrc;
    def.levelCount = 3;
    // Level 1 carries the security engine functions overridden here. Slots that aren't set above
    // are left to the base class.
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    // The object itself stores just a pointer; the record with its vectors lives apart from it and
    // is freed on destruction.
    def.dataSize = sizeof(EngineRecord *);
    def.dataToken = &g_token;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::rsaseal

using namespace tb::rsaseal;

// Replaces the whole list and derives the default store locations from it. Arguments are checked
// before anything changes, so a bad call leaves the old list in place, whereas a failure while
// adding engines leaves it empty.
extern "C" int32_t VQS_SERSASecurityEngine_SetEngineList(VQSObject engine, const VQSObject *engines, int32_t count,
                                                         const char16_t *const *names, int32_t nameCount) {
    EngineRecord *r = record_of(engine);
    if (!r || count < 0 || count != nameCount || (count > 0 && (!engines || !names))) {
        RSA_INVALID(kSrc, kLocSetEngineList);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i)
        if (!engines[i] || !names[i]) {
            RSA_INVALID(kSrc, kLocSetEngineList);
            return -1;
        }
    Lock lock(engine, Lock::Write);
    if (lock.status() != 0) return call_failed(kSrc, kLocSetEngineList, lock.status());
    clear(r);
    std::vector<std::u16string> locations;
    for (int32_t i = 0; i < count; ++i) {
        // The reference is taken before the engine enters the list. If that fails, the engine
        // isn't in the list and clear releases only the ones that were added.
        int32_t st = VQSObject_AddRef(engines[i]);
        if (st != 0) {
            clear(r);
            return call_failed(kSrc, kLocSetEngineList, st);
        }
        r->engines.push_back(engines[i]);
        r->names.push_back(names[i]);
        WList own;
        if ((st = SecurityEngine_GetDefaultStoreLocationListW(engines[i], &own.items, &own.count)) != 0) {
            clear(r);
            return call_failed(kSrc, kLocSetEngineList, st);
        }
        // Writes locations in the form get_store takes apart: engine "X" with stores "a" and "b"
        // adds "X:a" and "X:b".
        for (int32_t j = 0; j < own.count; ++j)
            locations.push_back(std::u16string(names[i]) + u":" + (own.items[j] ? own.items[j] : u""));
    }
    // Pointers are collected only when all locations are in place, because a growing vector moves
    // its strings.
    std::vector<const TBWChar *> ptrs;
    for (const std::u16string &l : locations) ptrs.push_back(l.c_str());
    int32_t st = DefaultSecurityEngine_SetDefaultStoreLocationListW(engine, ptrs.data(),
                                                                    static_cast<int32_t>(ptrs.size()));
    if (st != 0) return call_failed(kSrc, kLocSetEngineList, st);
    return 0;
}
