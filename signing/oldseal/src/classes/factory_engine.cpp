// The adapter's factory (one per old engine, named after it) and engine.
#include <string>

#include "tamberly/cp_string.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSecurityEngineFactory_impl.h"
#include "DefaultSecurityEngine_impl.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DigitalSignature.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityEngine_impl.h"
#include "formNodeP.h"
#include "modulekit/classes.h"
#include "oldseal.h"
#include "support/binding.h"
#include "support/support.h"
#include "tamberly/formnode_functions.h"
#include "sealkit/paths.h"

namespace tb::oldseal {
namespace {

using tb::sealkit::with_path_lists;

// Registers a factory and an engine class that put an engine of the older DS call interface behind
// the security engine object model. The superclass creates the engine object, and the factory then
// binds its own old engine to it. The engine hands that old engine on to the stores and signatures
// it makes. New objects stay in a Ref until the remaining steps have succeeded, so a failure
// halfway leaves the output null and drops the object.
constexpr int32_t kLocFactoryCreate = 13494;
constexpr int32_t kLocFactoryPaths = 493;
constexpr int32_t kLocFactoryImage = 104940;
constexpr int32_t kLocFactoryRegister = 13495;
constexpr int32_t kLocEngineStore = 13488;
constexpr int32_t kLocEngineBlob = 13489;
constexpr int32_t kLocEngineCreated = 13490;
constexpr int32_t kLocEngineRegister = 13491;
constexpr int32_t kMsgBadObjectType = 494;
constexpr int16_t kSignerOption = 0x4046;

modulekit::ClassGuard g_factoryGuard, g_engineGuard;

// ---- factory

int32_t factory_create_engine(VQSObject o, VQSObject initData, VQSObject *engine) {
    if (!o || !engine) {
        VK_INVALID(kSrcFactory, kLocFactoryCreate);
        return -1;
    }
    *engine = nullptr;
    int32_t kind = 0;
    // The lookup starts above kFactoryClass and so finds the inherited implementation of this same
    // slot. An ordinary call through the slot would come back here without end.
    VQSProc proc = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"SecurityEngineFactory_CreateSecurityEngine",
                                                                   &kind, kFactoryClass, kFactoryVersion);
    if (!proc) return call_failed(kSrcFactory, kLocFactoryCreate, -1);
    Ref made;
    int32_t st = SecurityEngineFactory_CreateSecurityEngineByProc(o, proc, 0, kind, initData, made.out());
    if (st != 0) return call_failed(kSrcFactory, kLocFactoryCreate, st);
    // A superclass that succeeds without making an engine is passed on as it is: status 0 with a
    // null *engine. Callers have to test both.
    if (!made) return 0;
    // A match is answered with 0, so any other value rejects the object. This comes before the
    // binding, which is kept in a data slot that this adapter's classes register.
    if (VQSObject_IsInstanceOfW(made.get(), kEngineClass) != 0) return call_failed(kSrcFactory, kLocFactoryCreate, -1);
    bool notCounted = false;
    VQSObject old = old_engine_of(o, &notCounted);
    {
        Lock lock(o, Lock::Read);
        if (lock.status() != 0) return call_failed(kSrcFactory, kLocFactoryCreate, lock.status());
        // The notCounted flag reported by old_engine_of goes into the new binding as 1 or 0.
        // bind_old_engine is given the location and source, so its status is returned without
        // another call_failed.
        st = bind_old_engine(made.get(), old, notCounted ? 1 : 0, nullptr, kLocFactoryCreate, kSrcFactory);
    }
    if (st != 0) return st;
    *engine = made.release();
    return 0;
}

// Lists the data paths for one object type. The low 16 bits of `kind` select the type and must be
// 0 to 3; the high bits are not tested, but the superclass receives them. For example, 0x20001
// gives type 1 and two empty lists, while 4 is reported as a bad type and returns -1.
int32_t factory_paths(VQSObject o, uint32_t kind, TBWChar ***names, int32_t *nameCount, TBWChar ***texts,
                      int32_t *textCount) {
    // A caller may leave out either list. with_path_lists then receives this function to call,
    // with cp_freelistW to release lists, so the code below can count on both pointers.
    if (!names || !texts)
        return with_path_lists<TBWChar>(&factory_paths, o, kind, names, nameCount, texts, textCount, &cp_freelistW);
    if (!o || !names || !nameCount || !texts || !textCount) {
        VK_INVALID(kSrcFactory, kLocFactoryPaths);
        return -1;
    }
    *names = *texts = nullptr;
    *nameCount = *textCount = 0;
    uint32_t type = kind & 0xFFFFu;
    if (type > 3) {
        VK_REPORT(kSrcFactory, TB_ERRKIND_NEW, 0, kLocFactoryPaths, kMsgBadObjectType, nullptr);
        return -1;
    }
    if (type == 1) return 0; // the old engines have no certificate paths of their own
    int32_t k = 0;
    VQSProc proc = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"SecurityEngineFactory_GetDataPathInfo", &k,
                                                                   kFactoryClass, kFactoryVersion);
    if (!proc) return call_failed(kSrcFactory, kLocFactoryPaths, -1);
    int32_t st = SecurityEngineFactory_GetDataPathInfoByProc(o, proc, 0, k, kind, reinterpret_cast<char ***>(names),
                                                             nameCount, reinterpret_cast<char ***>(texts), textCount);
    return st != 0 ? call_failed(kSrcFactory, kLocFactoryPaths, st) : 0;
}

// Asks the old engine for an image that belongs to no particular signature: form, blob, names and
// values are all passed as null or zero. `text` is optional and is cleared but not filled.
int32_t factory_image(VQSObject o, uint32_t type, uint32_t width, uint32_t height, TBWChar **text, uint8_t **image,
                      int32_t *size) {
    if (!o || !image || !size) {
        VK_INVALID(kSrcFactory, kLocFactoryImage);
        return -1;
    }
    if (text) *text = nullptr;
    *image = nullptr;
    *size = 0;
    VQSObject old = old_engine_of(o);
    if (!old) {
        VK_INVALID(kSrcFactory, kLocFactoryImage);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcFactory, kLocFactoryImage, lock.status());
    OldCall call("DSGetSignatureImageByType");
    int32_t st = DSGetSignatureImageByTypeW(old, nullptr, nullptr, 0, type, static_cast<int32_t>(width),
                                            static_cast<int32_t>(height), nullptr, 0, nullptr, 0, image, size);
    return st != 0 ? call_failed(kSrcFactory, kLocFactoryImage, st) : 0;
}

// ---- engine

int16_t engine_created(VQSObject o) {
    int16_t st = binding_created(o, kEngineIndex);
    if (st != 0) return st;
    const TBWChar *locations[] = {u"DefaultStore"};
    // The engine offers a single store location. The name selects nothing, because
    // engine_get_store ignores the location it is given.
    int32_t s = DefaultSecurityEngine_SetDefaultStoreLocationListW(o, locations, 1);
    return static_cast<int16_t>(s != 0 ? call_failed(kSrcEngine, kLocEngineCreated, s) : 0);
}

// Makes a new store on each call and links it twice: to the engine object, from which the store
// later loads its settings, and to the old engine, whose identities it lists.
int32_t engine_get_store(VQSObject o, const TBWChar *, VQSObject *store) {
    if (!o || !store) {
        VK_INVALID(kSrcEngine, kLocEngineStore);
        return -1;
    }
    *store = nullptr;
    bool notCounted = false;
    VQSObject old = old_engine_of(o, &notCounted);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcEngine, kLocEngineStore, lock.status());
    Ref made(VQSObject_AllocateObjectW(kStoreClass, kStoreVersion, -1, 0));
    if (!made) return call_failed(kSrcEngine, kLocEngineStore, -1);
    int32_t st = DefaultStore_SetEngine(made.get(), o);
    if (st != 0) return call_failed(kSrcEngine, kLocEngineStore, st);
    if ((st = bind_old_engine(made.get(), old, notCounted ? 1 : 0, nullptr, kLocEngineStore, kSrcEngine)) != 0)
        return st;
    *store = made.release();
    return 0;
}

// Wraps a stored blob in a signature object. The bytes are not checked here; that waits for
// Verify. Length 0 with a null pointer is accepted.
int32_t engine_from_blob(VQSObject o, const uint8_t *blob, int32_t length, VQSObject *signature) {
    if (!o || !signature || (length > 0 && !blob) || length < 0) {
        VK_INVALID(kSrcEngine, kLocEngineBlob);
        return -1;
    }
    *signature = nullptr;
    bool notCounted = false;
    VQSObject old = old_engine_of(o, &notCounted);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcEngine, kLocEngineBlob, lock.status());
    Ref made(VQSObject_AllocateObjectW(kSignatureClass, kSignatureVersion, -1, 0));
    if (!made) return call_failed(kSrcEngine, kLocEngineBlob, -1);
    int32_t st = bind_old_engine(made.get(), old, -1, nullptr, kLocEngineBlob, kSrcEngine);
    if (st != 0) return st;
    // Both must be set, since sig_verify gets them back through Signature_GetBlob and
    // Signature_GetEngine.
    if ((st = DefaultSignature_SetBlob(made.get(), blob, length)) == 0) st = DefaultSignature_SetEngine(made.get(), o);
    if (st != 0) return call_failed(kSrcEngine, kLocEngineBlob, st);
    EngineInfo info;
    if ((st = info.load(o, false)) != 0) return call_failed(kSrcEngine, kLocEngineBlob, st);
    // The form node keeps the literal; it is copied, never freed here.
    TBWChar *kept = nullptr;
    ZFLGetLiteralByRefW(info.form(), nullptr, kSignerOption, &kept);
    std::u16string signer = kept ? kept : u"";
    if (!signer.empty()) {
        Ref cert;
        // Status 0 leaves the identity bit unset, and there is no store to link.
        // build_subject_name therefore takes the full name from the form instead of asking the old
        // engine to confirm the signer. A form without signer text gives a signature without a
        // certificate.
        st = make_certificate(o, nullptr, 0, old, notCounted, signer, cert.out());
        if (st == 0) st = DefaultSignature_SetSigningCert(made.get(), cert.get());
        if (st != 0) return call_failed(kSrcEngine, kLocEngineBlob, st);
    }
    *signature = made.release();
    return 0;
}

} // namespace

int32_t register_factory_class() {
    // Static because the definition passes a pointer into this table, which must stay valid after
    // the function returns.
    static modulekit::Table<SecurityEngineFactory_SlotCount> face;
    face.version = SecurityEngineFactory_VERSION;
    face.set(SecurityEngineFactory_Slot_CreateSecurityEngine, &factory_create_engine);
    face.set(SecurityEngineFactory_Slot_GetDataPathInfo, &factory_paths);
    face.set(SecurityEngineFactory_Slot_GetImageByType, &factory_image);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kFactoryClass;
    def.version = kFactoryVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.security.DefaultSecurityEngineFactory";
    def.baseVersion = DefaultSecurityEngineFactory_VERSION;
    def.location = kLocFactoryRegister;
    def.source = kSrcFactory;
    def.levelCount = 3;
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    // Creation, destruction and the data token must use the same index, because together they
    // manage the one Binding pointer that an object carries.
    def.onCreation = &created<kFactoryIndex>;
    def.onDestruction = &destroyed<kFactoryIndex>;
    def.dataSize = sizeof(Binding *);
    def.dataToken = &g_tokens[kFactoryIndex];
    return modulekit::register_class(def, g_factoryGuard);
}

int32_t register_engine_class() {
    static modulekit::Table<SecurityEngine_SlotCount> face;
    face.version = SecurityEngine_VERSION;
    face.set(SecurityEngine_Slot_GetStore, &engine_get_store);
    face.set(SecurityEngine_Slot_GetSignatureFromBlob, &engine_from_blob);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kEngineClass;
    def.version = kEngineVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.security.DefaultSecurityEngine";
    def.baseVersion = DefaultSecurityEngine_VERSION;
    def.location = kLocEngineRegister;
    def.source = kSrcEngine;
    def.levelCount = 3;
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    // The engine needs its store location list as well, so it has its own callback. That callback
    // runs binding_created first, which keeps it paired with destroyed<kEngineIndex>.
    def.onCreation = &engine_created;
    def.onDestruction = &destroyed<kEngineIndex>;
    def.dataSize = sizeof(Binding *);
    def.dataToken = &g_tokens[kEngineIndex];
    return modulekit::register_class(def, g_engineGuard);
}

} // namespace tb::oldseal
