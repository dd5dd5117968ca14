// Engines made for the tests: a factory family whose every answer the test sets. A fake
// factory has a name, a status, parameters, data paths and store locations; its engines
// read signatures whose verification gives a set status and a demographic text
// "text of <factory name>"; a blob "unreadable" cannot be read.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DefaultCertificate.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityEngine_impl.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Signature_impl.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace fake {

namespace modulekit = tb::modulekit;

inline constexpr const char16_t *kFactoryClass = u"com.Tamberly.test.FakeFactory";
inline constexpr const char16_t *kEngineClass = u"com.Tamberly.test.FakeEngine";
inline constexpr const char16_t *kSignatureClass = u"com.Tamberly.test.FakeSignature";
inline constexpr uint32_t kVersion = 0x01010300u;

struct Param {
    std::u16string name, description;
};

// Settings of one fake factory. The name, status and params are handed to the factory once, in
// make_factory; the rest is looked up again by factory name when a slot needs it.
struct Config {
    std::u16string name;
    uint32_t status = 1;
    std::vector<Param> params;
    std::vector<std::pair<std::u16string, std::u16string>> paths;
    std::vector<std::u16string> stores;
    uint32_t verdict = 0;       // the status every signature of this engine reports
    std::u16string signingCert; // non-empty: signatures have a certificate (a store object named so)
    std::u16string dataPath;    // the text GetDataByPath gives (empty: none)
};

// Maps a factory name to its settings. Each access to the map holds the lock, and readers copy the
// entry out so that no call into the object system runs under it.
struct Registry {
    std::mutex lock;
    std::map<std::u16string, Config> byName;
};
// A local static of an inline function, so all source files that include this header share one
// registry, built on first use.
inline Registry &registry() {
    static Registry r;
    return r;
}

// Returns a copy, or a default Config when the name cannot be read or is not registered. The name
// is a heap text and is freed on both paths.
inline Config config_of_factory(VQSObject factory) {
    TBWChar *name = nullptr;
    Config c;
    if (SecurityEngineFactory_GetNameW(factory, &name) == 0 && name) {
        std::lock_guard<std::mutex> g(registry().lock);
        auto it = registry().byName.find(name);
        if (it != registry().byName.end()) c = it->second;
    }
    cp_freeW(name);
    return c;
}

// Climbs from the engine to its factory and gives back the reference the getter returned before
// the settings are used.
inline Config config_of_engine(VQSObject engine) {
    VQSObject factory = nullptr;
    Config c;
    if (SecurityEngine_GetSecurityEngineFactory(engine, &factory) == 0 && factory) c = config_of_factory(factory);
    if (factory) VQSObject_ReleaseRef(factory);
    return c;
}

// Climbs from signature to engine to factory to name. A step that fails ends in the default
// Config, whose verdict is 0.
inline Config config_of_signature(VQSObject signature) {
    VQSObject engine = nullptr;
    Config c;
    if (Signature_GetEngine(signature, &engine) == 0 && engine) c = config_of_engine(engine);
    if (engine) VQSObject_ReleaseRef(engine);
    return c;
}

// Builds a list for an output parameter. The array and each text are separate blocks from the cp
// heap and pass to the caller, who frees the texts and then the array, as take_list does in the
// tests. No items give a null list.
inline TBWChar **list_of(const std::vector<std::u16string> &items) {
    if (items.empty()) return nullptr;
    auto **l = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *) * items.size())));
    for (size_t i = 0; i < items.size(); ++i) l[i] = cp_strdupW(items[i].c_str());
    return l;
}

// ---- factory

inline int32_t factory_paths(VQSObject o, uint32_t, TBWChar ***names, int32_t *nameCount, TBWChar ***texts,
                             int32_t *textCount) {
    // The number passed before the outputs is ignored, so a fake offers the same paths for every
    // kind, and any difference between kinds comes from the engine under test.
    Config c = config_of_factory(o);
    std::vector<std::u16string> n, t;
    for (const auto &[a, b] : c.paths) {
        n.push_back(a);
        t.push_back(b);
    }
    *names = list_of(n);
    *nameCount = static_cast<int32_t>(n.size());
    *texts = list_of(t);
    *textCount = static_cast<int32_t>(t.size());
    return 0;
}

// ---- engine

inline int32_t engine_get_store(VQSObject o, const TBWChar *location, VQSObject *store) {
    *store = nullptr;
    Config c = config_of_engine(o);
    for (const std::u16string &s : c.stores)
        if (s == location) {
            VQSObject made = VQSObject_AllocateObjectW(u"com.vexo.security.DefaultStore", 0x01000300u, -1, 0);
            if (!made) return -1;
            // Ties the store to this concrete engine; the tests go back from the store through
            // Store_GetEngine to learn whose store they got.
            DefaultStore_SetEngine(made, o);
            *store = made;
            return 0;
        }
    // A location outside the configured list is a failure, with the output already set to null.
    return -1;
}

inline int32_t engine_locations(VQSObject o, TBWChar ***locations, int32_t *count) {
    // The locations go out bare, such as "MY"; the "FakeA:" prefix the tests expect is not added
    // here.
    Config c = config_of_engine(o);
    *locations = list_of(c.stores);
    *count = static_cast<int32_t>(c.stores.size());
    return 0;
}

inline int32_t engine_from_blob(VQSObject o, const uint8_t *blob, int32_t length, VQSObject *signature) {
    *signature = nullptr;
    // The blob carries a length and need not be terminated, so the comparison uses exactly that
    // many bytes; a trailing zero byte counted in the length would make it differ.
    if (std::string(reinterpret_cast<const char *>(blob), static_cast<size_t>(length)) == "unreadable") return -1;
    VQSObject made = VQSObject_AllocateObjectW(kSignatureClass, kVersion, -1, 0);
    if (!made) return -1;
    DefaultSignature_SetBlob(made, blob, length);
    // Without this link config_of_signature could not find the settings, and the signature would
    // report the default verdict.
    DefaultSignature_SetEngine(made, o);
    Config c = config_of_engine(o);
    // Whether there is a certificate is decided here, when the blob is read, unlike the verdict,
    // which is looked up at the end of each verification.
    if (!c.signingCert.empty()) {
        VQSObject cert = VQSObject_AllocateObjectW(u"com.vexo.security.DefaultCertificate", 0x01000300u, -1, 0);
        if (cert) {
            DefaultCertificate_SetInfoW(cert, 1, c.signingCert.c_str());
            DefaultSignature_SetSigningCert(made, cert);
            VQSObject_ReleaseRef(cert);
        }
    }
    *signature = made;
    return 0;
}

// ---- signature: the state counts the bytes streamed

inline int32_t sig_start(VQSObject, uint32_t *, VQSObject *context) {
    *context = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    return *context ? 0 : -1;
}
// Adds only the length to the count in the context; the bytes themselves are not looked at.
inline int32_t sig_next(VQSObject, VQSObject context, const uint8_t *, int32_t length) {
    intptr_t n = 0;
    VQUDGetRaw(context, &n);
    return VQUDSetRaw(context, n + length);
}
// Neither the context nor its count affects the result: the status is the configured verdict
// whatever was streamed.
inline int32_t sig_end(VQSObject o, VQSObject, uint32_t *, uint32_t *status) {
    Config c = config_of_signature(o);
    *status = c.verdict;
    // The factory name in the text lets a test see which concrete engine's text ended up in the
    // generic signature.
    std::u16string text = u"text of " + c.name;
    DefaultSignature_SetInfoW(o, 1, text.c_str());
    DefaultSignature_SetStatus(o, c.verdict);
    return 0;
}
inline int32_t sig_data_by_path(VQSObject o, const TBWChar *, int32_t, int32_t *flag, TBWChar **value) {
    Config c = config_of_signature(o);
    if (flag) *flag = -1;
    *value = c.dataPath.empty() ? nullptr : cp_strdupW(c.dataPath.c_str());
    // Having no text is a success with a null value, so an engine with nothing to offer differs
    // from one that failed.
    return 0;
}

// Registers the three classes once per process. The guard is a plain flag, so calls must not
// overlap.
inline void register_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    // The tables are static so that what the class definitions take from epv() outlives this call.
    static modulekit::Table<SecurityEngineFactory_SlotCount> fface;
    fface.version = SecurityEngineFactory_VERSION;
    fface.set(SecurityEngineFactory_Slot_GetDataPathInfo, &factory_paths);
    modulekit::ClassDefinition f{};
    f.name = kFactoryClass;
    f.version = 0x01000300u;
    f.base = u"com.vexo.security.DefaultSecurityEngineFactory";
    f.baseVersion = 0x01000300u;
    f.levelCount = 3;
    // Only level 1 gets a table; the other two levels keep the definition's defaults.
    f.levels[1] = {fface.epv()};
    modulekit::register_class_now(f);

    static modulekit::Table<SecurityEngine_SlotCount> eface;
    eface.version = SecurityEngine_VERSION;
    eface.set(SecurityEngine_Slot_GetStore, &engine_get_store);
    eface.set(SecurityEngine_Slot_GetDefaultStoreLocationList, &engine_locations);
    eface.set(SecurityEngine_Slot_GetSignatureFromBlob, &engine_from_blob);
    modulekit::ClassDefinition e{};
    e.name = kEngineClass;
    e.version = kVersion;
    e.base = u"com.vexo.security.DefaultSecurityEngine";
    e.baseVersion = 0x01010300u;
    e.levelCount = 3;
    e.levels[1] = {eface.epv()};
    modulekit::register_class_now(e);

    static modulekit::Table<Signature_SlotCount> sface;
    sface.version = Signature_VERSION;
    sface.set(Signature_Slot_VerifyStart, &sig_start);
    sface.set(Signature_Slot_VerifyNext, &sig_next);
    sface.set(Signature_Slot_VerifyEnd, &sig_end);
    sface.set(Signature_Slot_GetDataByPath, &sig_data_by_path);
    modulekit::ClassDefinition s{};
    s.name = kSignatureClass;
    s.version = kVersion;
    s.base = u"com.vexo.security.DefaultSignature";
    s.baseVersion = 0x01010300u;
    s.levelCount = 3;
    s.levels[1] = {sface.epv()};
    modulekit::register_class_now(s);
}

// A new fake factory (not yet registered with the manager) for the configuration.
inline VQSObject make_factory(const Config &c) {
    // The classes must be registered before the allocation below can find the factory class by
    // name.
    register_classes();
    {
        // The block ends the lock before any object call, since the mutex is not recursive and
        // config_of_factory takes it too. Assigning the entry replaces settings an earlier test
        // left under the same name.
        std::lock_guard<std::mutex> g(registry().lock);
        registry().byName[c.name] = c;
    }
    VQSObject f = VQSObject_AllocateObjectW(kFactoryClass, 0x01000300u, -1, 0);
    if (!f) return nullptr;
    DefaultSecurityEngineFactory_SetNameW(f, c.name.c_str());
    DefaultSecurityEngineFactory_SetSecurityEngineClassW(f, kEngineClass, kVersion);
    DefaultSecurityEngineFactory_SetStatus(f, c.status);
    for (size_t i = 0; i < c.params.size(); ++i)
        DefaultSecurityEngineFactory_SetParamInfoW(f, static_cast<int32_t>(i), c.params[i].name.c_str(),
                                                   c.params[i].name.c_str(), c.params[i].description.c_str(), 1,
                                                   nullptr, 0, u"", 0);
    // The caller owns this reference; registering the factory with the manager is a separate step.
    return f;
}

// Changes the verdict of a fake engine that exists.
inline void set_verdict(const std::u16string &name, uint32_t verdict) {
    std::lock_guard<std::mutex> g(registry().lock);
    // The new verdict also reaches signatures already made, as they look it up in VerifyEnd. An
    // unknown name silently gets a new default entry.
    registry().byName[name].verdict = verdict;
}

} // namespace fake
