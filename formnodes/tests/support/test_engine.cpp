// The tests' signing engine: see test_engine.h.
#include "support/test_engine.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Certificate.h"
#include "Certificate_impl.h"
#include "DefaultCertificate.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngine_impl.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Signature_impl.h"
#include "Store.h"
#include "Store_impl.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/legacy_objects.h"

namespace sigtest {
namespace {

namespace modulekit = tb::modulekit;

// These class names tie two steps together: register_classes registers them, and later allocations
// look the classes up by the same text and version, so a name or version changed in one place must
// change in the other.
constexpr const char16_t *kFactoryClass = u"com.Tamberly.test.SigFactory";
constexpr const char16_t *kEngineClass = u"com.Tamberly.test.SigEngine";
constexpr const char16_t *kCertificateClass = u"com.Tamberly.test.SigCertificate";
constexpr const char16_t *kSignatureClass = u"com.Tamberly.test.SigSignature";
constexpr const char16_t *kStoreClass = u"com.Tamberly.test.SigStore";
// Version of the engine, certificate, signature and store classes. The factory class is registered
// and allocated with 0x01000300 instead.
constexpr uint32_t kVersion = 0x01010300u;
constexpr const char16_t *kStoreName = u"TestStore";

// What is kept for one installed engine, keyed by its name in g_states. The factory pointer holds
// the reference made in install, which uninstall releases. Engines, certificates and signatures
// keep no settings of their own here: the callbacks find this entry again through the factory's
// name.
struct State {
    TestEngineConfig config;
    VQSObject factory = nullptr;
    std::map<std::u16string, std::u16string> initData;
    std::vector<uint8_t> signedBytes, verifiedBytes;
};

// Guards both g_states and g_open. It is not recursive, so code that holds it must not call
// config_of, digest_of or finish_digest, which take it themselves.
std::mutex g_lock;
std::map<std::u16string, State> g_states;
// Digests begun and not yet finished: a signing or verification that stops half-way
// leaves one behind; uninstalling frees them.
struct Digest;
// One list shared by all installed engines, so a digest in it is not tied to an engine name.
std::vector<Digest *> g_open;

// Gives a reference that the caller must drop, or null when the singleton cannot be had.
VQSObject manager() {
    VQSObject m = nullptr;
    SecurityManager_GetSingleton(&m);
    return m;
}

void drop(VQSObject o) {
    if (o) VQSObject_ReleaseRef(o);
}

// The text is copied before it is freed. A null factory or a failed call gives an empty name.
std::u16string factory_name(VQSObject factory) {
    TBWChar *name = nullptr;
    std::u16string out;
    if (factory && SecurityEngineFactory_GetNameW(factory, &name) == 0 && name) out = name;
    cp_freeW(name);
    return out;
}

// The factory's name is the key into g_states, so this is how any engine object finds its
// settings. The factory reference is dropped before returning.
std::u16string engine_name(VQSObject engine) {
    VQSObject factory = nullptr;
    if (!engine || SecurityEngine_GetSecurityEngineFactory(engine, &factory) != 0) return {};
    std::u16string out = factory_name(factory);
    drop(factory);
    return out;
}

// Goes from signature to engine to factory to name. The engine reference taken on the way is
// released here.
std::u16string signature_engine_name(VQSObject signature) {
    VQSObject engine = nullptr;
    if (Signature_GetEngine(signature, &engine) != 0) return {};
    std::u16string out = engine_name(engine);
    drop(engine);
    return out;
}

std::u16string certificate_engine_name(VQSObject certificate) {
    VQSObject engine = nullptr;
    if (Certificate_GetEngine(certificate, &engine) != 0) return {};
    std::u16string out = engine_name(engine);
    drop(engine);
    return out;
}

// Returns a copy, so callers can read it after the lock is released and a later configure does not
// change it under them. A name that is not installed gives a default configuration, not an error.
TestEngineConfig config_of(const std::u16string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(name);
    return it == g_states.end() ? TestEngineConfig{} : it->second.config;
}

// Records the engine's init data as the last the factory's engines were made with.
void record_init_data(VQSObject engine) {
    // The name and the whole copy are made before g_lock is taken, so no call into the object
    // library runs under the lock.
    std::u16string name = engine_name(engine);
    VQSObject data = nullptr;
    std::map<std::u16string, std::u16string> copy;
    if (SecurityEngine_GetInitData(engine, &data) == 0 && data) {
        VQSObject it = nullptr;
        if (StringDictionary_GetForwardStringIterator(data, &it) == 0 && it) {
            for (;;) {
                TBWChar *key = nullptr, *value = nullptr;
                // A null key ends the walk as well as a nonzero result does. A null value is
                // stored as empty text, so the key is still seen by last_init_data.
                if (StringDictionaryIterator_GetNextStringW(it, &key, &value) != 0 || !key) break;
                copy[key] = value ? value : u"";
                cp_freeW(key);
                cp_freeW(value);
            }
        }
        drop(it);
    }
    drop(data);
    std::lock_guard<std::mutex> g(g_lock);
    auto st = g_states.find(name);
    // The map is replaced, not merged: an engine without init data leaves an empty map. Nothing is
    // recorded for an engine whose name is not installed.
    if (st != g_states.end()) st->second.initData = std::move(copy);
}

// The certificate's index, kept in its info slot 6 as decimal text.
int32_t certificate_index(VQSObject certificate) {
    // Reads what make_certificate wrote. The text "12" gives 0, then 1, then 1 * 10 + 2 = 12. A
    // missing or empty slot gives -1, which certificate_config turns into a default certificate.
    TBWChar *text = nullptr;
    int32_t index = -1;
    if (Certificate_GetInfoW(certificate, 6, &text) == 0 && text && text[0]) {
        index = 0;
        for (const TBWChar *p = text; *p >= u'0' && *p <= u'9'; ++p) index = index * 10 + (*p - u'0');
    }
    cp_freeW(text);
    return index;
}

// Looks the certificate up afresh on each call, so a configure made after the object was created
// changes its later answers. With two certificates configured, index 2 is out of range and a
// default TestCertificate is returned.
TestCertificate certificate_config(VQSObject certificate, TestEngineConfig *engine = nullptr) {
    TestEngineConfig c = config_of(certificate_engine_name(certificate));
    if (engine) *engine = c;
    int32_t i = certificate_index(certificate);
    if (i < 0 || i >= static_cast<int32_t>(c.certificates.size())) return TestCertificate{};
    return c.certificates[static_cast<size_t>(i)];
}

// Builds a certificate object whose slot 6 carries its index; without that slot the signing and
// status callbacks could not find its settings. The store may be null, as for the certificate of a
// signature read from a blob. The caller owns the returned reference.
VQSObject make_certificate(VQSObject engine, VQSObject store, int32_t index, const TestCertificate &c) {
    VQSObject cert = VQSObject_AllocateObjectW(kCertificateClass, kVersion, -1, 0);
    if (!cert) return nullptr;
    DefaultCertificate_SetEngine(cert, engine);
    if (store) DefaultCertificate_SetStore(cert, store);
    DefaultCertificate_SetStatus(cert, c.information);
    std::u16string number;
    // The decimal digits are ASCII, so widening each char gives the same text in UTF-16.
    for (char ch : std::to_string(index)) number += static_cast<char16_t>(ch);
    DefaultCertificate_SetInfoW(cert, 6, number.c_str());
    DefaultCertificate_SetInfoW(cert, 1, legacy_name(c).c_str());
    VQSObject dn = VQSObject_AllocateObjectW(u"com.vexo.security.DistinguishedName", 0x01010300u, -1, 0);
    // When the name object cannot be allocated the certificate is still returned, without a
    // distinguished name. The full name is set even when empty; the common name and e-mail only
    // when present.
    if (dn) {
        DistinguishedName_SetW(dn, 1, 0, c.fullName.c_str());
        if (!c.commonName.empty()) DistinguishedName_SetW(dn, 2, 0, c.commonName.c_str());
        if (!c.email.empty()) DistinguishedName_SetW(dn, 3, 0, c.email.c_str());
        DefaultCertificate_SetDistinguishedName(cert, 0, dn);
        drop(dn);
    }
    return cert;
}

// A list of new certificates of the engine (the caller's, released with ReleaseRefList).
int32_t certificates_of(VQSObject engine, VQSObject store, VQSObject **out, int32_t *count) {
    TestEngineConfig c = config_of(engine_name(engine));
    *out = nullptr;
    *count = 0;
    // No certificates is a success with a null list and a count of 0, distinct from the -1 of a
    // failed allocation.
    if (c.certificates.empty()) return 0;
    auto *list = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * c.certificates.size())));
    if (!list) return -1;
    for (size_t i = 0; i < c.certificates.size(); ++i) {
        list[i] = make_certificate(engine, store, static_cast<int32_t>(i), c.certificates[i]);
        if (!list[i]) {
            // The outputs are set only once the list is complete. If the third certificate fails
            // (i = 2), entries 0 and 1 are released, then the list, and the caller sees null and
            // 0.
            for (size_t k = 0; k < i; ++k) drop(list[k]);
            zt_free(list);
            return -1;
        }
    }
    *out = list;
    *count = static_cast<int32_t>(c.certificates.size());
    return 0;
}

// ---- the store

VQSObject store_engine(VQSObject store) {
    // The caller drops the returned engine. It stays null when the store has none, and engine_name
    // then gives an empty name.
    VQSObject engine = nullptr;
    Store_GetEngine(store, &engine);
    return engine;
}

// A configured store word is reported through status with a result of 0 and no list, so a test can
// make the store refuse without the call itself failing.
int32_t store_certificates_ex(VQSObject o, uint32_t, uint32_t *status, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (status) *status = 0;
    if (!out || !count) return -1;
    VQSObject engine = store_engine(o);
    TestEngineConfig c = config_of(engine_name(engine));
    int32_t st = 0;
    if (c.storeWord != 0) {
        if (status) *status = c.storeWord;
    } else {
        st = certificates_of(engine, o, out, count);
    }
    drop(engine);
    return st;
}

// Finds a certificate by name and makes a new object for it. A name that matches none is not an
// error: the result is 0 and the output stays null.
int32_t store_certificate_ex(VQSObject o, const TBWChar *name, uint32_t *status, VQSObject *out) {
    if (out) *out = nullptr;
    if (status) *status = 0;
    if (!out || !name) return -1;
    VQSObject engine = store_engine(o);
    std::u16string engineName = engine_name(engine);
    TestEngineConfig c = config_of(engineName);
    if (c.storeWord != 0) {
        if (status) *status = c.storeWord;
        drop(engine);
        return 0;
    }
    // A signer is named by the legacy name, with or without the signing-name prefix.
    for (size_t i = 0; i < c.certificates.size() && !*out; ++i) {
        std::u16string plain = legacy_name(c.certificates[i]);
        // For an engine "TestEngine" and the legacy name "Test", both "Test" and "TestEngine:
        // Test" match; the comparison is exact, including case and the space after the colon.
        if (name == plain || name == engineName + u": " + plain)
            *out = make_certificate(engine, o, static_cast<int32_t>(i), c.certificates[i]);
    }
    drop(engine);
    return 0;
}

// ---- the engine

int32_t engine_locations(VQSObject o, TBWChar ***locations, int32_t *count) {
    // Init data is recorded at the entry points that receive the engine, since there the engine
    // object is at hand to read it from.
    record_init_data(o);
    *locations = static_cast<TBWChar **>(zt_malloc(static_cast<ptrdiff_t>(sizeof(TBWChar *))));
    if (!*locations) return -1;
    (*locations)[0] = cp_strdupW(kStoreName);
    *count = 1;
    return 0;
}

// An unknown or null location gives 0 with a null store; -1 is only for a store that could not be
// allocated. The caller owns the store.
int32_t engine_store(VQSObject o, const TBWChar *location, VQSObject *store) {
    *store = nullptr;
    if (!location || std::u16string(location) != kStoreName) return 0;
    VQSObject made = VQSObject_AllocateObjectW(kStoreClass, kVersion, -1, 0);
    if (!made) return -1;
    DefaultStore_SetEngine(made, o);
    *store = made;
    return 0;
}

int32_t engine_by_name(VQSObject o, const TBWChar *name, uint32_t *code, VQSObject *certificate) {
    record_init_data(o);
    if (code) *code = 0;
    *certificate = nullptr;
    TestEngineConfig c = config_of(engine_name(o));
    // The by-name word is tested before the store is touched, so it hides any store word. When it
    // is 0, a store word comes back through code instead.
    if (c.byNameWord != 0) {
        if (code) *code = c.byNameWord;
        return 0;
    }
    VQSObject store = nullptr;
    if (engine_store(o, kStoreName, &store) != 0) return -1;
    uint32_t word = 0;
    // The lookup is shared with the store, so both accept the same two forms of the name. The
    // temporary store is dropped after it, whether or not a certificate was found.
    int32_t st = store_certificate_ex(store, name, &word, certificate);
    drop(store);
    if (code) *code = word;
    return st;
}

// Wraps the blob in a signature object without judging it; a wrong blob is noticed only when
// sig_end compares it with the digest.
int32_t engine_from_blob(VQSObject o, const uint8_t *blob, int32_t length, VQSObject *signature) {
    record_init_data(o);
    *signature = nullptr;
    VQSObject made = VQSObject_AllocateObjectW(kSignatureClass, kVersion, -1, 0);
    if (!made) return -1;
    DefaultSignature_SetBlob(made, blob, length);
    DefaultSignature_SetEngine(made, o);
    TestEngineConfig c = config_of(engine_name(o));
    // The index is checked against the certificate list, so a negative or too large value gives a
    // signature with neither a signing certificate nor the "Signed by" text.
    if (c.signingCertificate >= 0 && c.signingCertificate < static_cast<int32_t>(c.certificates.size())) {
        const TestCertificate &t = c.certificates[static_cast<size_t>(c.signingCertificate)];
        VQSObject cert = make_certificate(o, nullptr, c.signingCertificate, t);
        if (cert) {
            DefaultSignature_SetSigningCert(made, cert);
            drop(cert);
        }
        DefaultSignature_SetInfoW(made, 1, (u"Signed by " + legacy_name(t)).c_str());
    }
    *signature = made;
    return 0;
}

// ---- certificates: signing streams into a SHA-256 context held by a typed value

struct Digest {
    // The context computes the hash, while bytes keeps a copy of the same stream so a test can
    // later see exactly what was signed or verified.
    EVP_MD_CTX *ctx = nullptr;
    std::vector<uint8_t> bytes;
};

// Makes the state object that the signing and verifying calls pass back as their context. The raw
// value in it is a plain pointer to the Digest, and each failure path frees what was made so far.
VQSObject new_digest_state() {
    auto *d = new Digest;
    d->ctx = EVP_MD_CTX_new();
    if (!d->ctx || EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(d->ctx);
        delete d;
        return nullptr;
    }
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    if (!v) {
        EVP_MD_CTX_free(d->ctx);
        delete d;
        return nullptr;
    }
    VQUDSetRaw(v, reinterpret_cast<intptr_t>(d));
    std::lock_guard<std::mutex> g(g_lock);
    // Listing the digest is what makes it usable: digest_of refuses a pointer that is not in this
    // list.
    g_open.push_back(d);
    return v;
}

Digest *digest_of(VQSObject state) {
    intptr_t raw = 0;
    if (!state || VQUDGetRaw(state, &raw) != 0) return nullptr;
    auto *d = reinterpret_cast<Digest *>(raw);
    std::lock_guard<std::mutex> g(g_lock);
    // The pointer is only compared, not followed, so a state whose digest was freed by uninstall
    // gives null here instead of reaching freed memory through the old value.
    return std::find(g_open.begin(), g_open.end(), d) == g_open.end() ? nullptr : d;
}

// Finishes the digest and frees it; the typed value no longer points to it.
std::vector<uint8_t> finish_digest(VQSObject state, std::vector<uint8_t> *streamed) {
    Digest *d = digest_of(state);
    std::vector<uint8_t> out;
    // An unknown or already finished state gives an empty digest and leaves streamed as it was. A
    // finished stream of no bytes is different: it still has a 32-byte SHA-256 digest.
    if (!d) return out;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(d->ctx, md, &n) == 1) out.assign(md, md + n);
    if (streamed) *streamed = std::move(d->bytes);
    EVP_MD_CTX_free(d->ctx);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The entry leaves the list before the object is deleted; otherwise uninstall could free
        // it a second time.
        std::erase(g_open, d);
    }
    delete d;
    VQUDSetRaw(state, 0);
    return out;
}

int32_t digest_next(VQSObject state, const uint8_t *data, int32_t length) {
    Digest *d = digest_of(state);
    // A length of 0 is accepted even with null data and changes nothing. A negative length, or
    // null data with a positive length, gives -1.
    if (!d || length < 0 || (length > 0 && !data)) return -1;
    if (length > 0) {
        if (EVP_DigestUpdate(d->ctx, data, static_cast<size_t>(length)) != 1) return -1;
        // Appended only after the hash took the data, so the copy and the hash cover the same
        // bytes.
        d->bytes.insert(d->bytes.end(), data, data + length);
    }
    return 0;
}

// The code and information words come from the current configuration, not from the status stored
// in the object. A missing status pointer gives -1, though code is still filled in.
int32_t cert_status(VQSObject o, uint32_t *code, uint32_t *status) {
    TestCertificate c = certificate_config(o);
    if (code) *code = c.statusWord;
    if (status) *status = c.information;
    return status ? 0 : -1;
}

int32_t cert_subject(VQSObject o, uint32_t *code, VQSObject *name) {
    TestCertificate c = certificate_config(o);
    if (name) *name = nullptr;
    if (code) *code = c.subjectWord;
    if (c.subjectWord != 0) return 0;
    // Without a configured word, the answer is the name that make_certificate stored at index 0.
    return Certificate_GetDistinguishedName(o, 0, code, name);
}

int32_t cert_sign_start(VQSObject o, VQSObject, uint32_t *code, VQSObject *state) {
    {
        VQSObject engine = nullptr;
        if (Certificate_GetEngine(o, &engine) == 0 && engine) record_init_data(engine);
        drop(engine);
    }
    TestCertificate c = certificate_config(o);
    if (state) *state = nullptr;
    if (code) *code = c.signStartWord;
    if (!state) return -1;
    // A refusal is a nonzero code with a result of 0 and no state. A result of -1 means a missing
    // output pointer or a digest that could not be set up.
    if (c.signStartWord != 0) return 0;
    *state = new_digest_state();
    return *state ? 0 : -1;
}

int32_t cert_sign_next(VQSObject, VQSObject state, const uint8_t *data, int32_t length) {
    return digest_next(state, data, length);
}

// The "signature" is the bare SHA-256 digest of the streamed bytes, with no key involved. That is
// why sig_end can verify it by hashing again.
int32_t cert_sign_end(VQSObject o, VQSObject state, uint32_t *code, uint8_t **signature, int32_t *length) {
    TestCertificate c = certificate_config(o);
    if (signature) *signature = nullptr;
    if (length) *length = 0;
    if (code) *code = c.signEndWord;
    if (!signature || !length) return -1;
    std::vector<uint8_t> streamed;
    // Done before the end word is looked at, so a signing configured to fail still frees its
    // digest and still records what was streamed.
    std::vector<uint8_t> digest = finish_digest(state, &streamed);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Calling certificate_engine_name under the lock works because it only asks the objects
        // and does not take g_lock.
        auto it = g_states.find(certificate_engine_name(o));
        if (it != g_states.end()) it->second.signedBytes = streamed;
    }
    // These cases return 0 with a null signature and length 0; only the end word, through code,
    // tells a refusal from an empty signature.
    if (c.signEndWord != 0 || c.emptySignature || digest.empty()) return 0;
    *signature = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(digest.size())));
    if (!*signature) return -1;
    std::memcpy(*signature, digest.data(), digest.size());
    *length = static_cast<int32_t>(digest.size());
    return 0;
}

// ---- signatures: verification compares the digest of the streamed bytes with the blob

int32_t sig_start(VQSObject o, VQSObject, uint32_t *code, VQSObject *context) {
    TestEngineConfig c = config_of(signature_engine_name(o));
    if (context) *context = nullptr;
    if (code) *code = c.verifyStartWord;
    if (!context) return -1;
    if (c.verifyStartWord != 0) return 0;
    *context = new_digest_state();
    return *context ? 0 : -1;
}

int32_t sig_next(VQSObject, VQSObject context, const uint8_t *data, int32_t length) {
    return digest_next(context, data, length);
}

int32_t sig_end(VQSObject o, VQSObject context, uint32_t *code, uint32_t *status) {
    std::u16string name = signature_engine_name(o);
    TestEngineConfig c = config_of(name);
    if (code) *code = 0;
    if (!status) return -1;
    std::vector<uint8_t> streamed;
    std::vector<uint8_t> digest = finish_digest(context, &streamed);
    uint8_t *blob = nullptr;
    int32_t length = 0;
    Signature_GetBlob(o, &blob, &length);
    // The length is compared before memcmp, which then reads no further than the blob holds. An
    // empty digest, as from an unknown context, never counts as a match.
    bool same = !digest.empty() && length == static_cast<int32_t>(digest.size()) &&
                std::memcmp(blob, digest.data(), digest.size()) == 0;
    zt_free(blob);
    *status = (same ? 0u : 0x1u) | c.verifyWord;
    // Bit 0x1 marks a mismatch and the configured word is added to it: with a word of 0x4, a match
    // gives 0x4 and a mismatch 0x5. The result is also stored on the signature, and the call
    // returns 0 either way.
    DefaultSignature_SetStatus(o, *status);
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(name);
    if (it != g_states.end()) it->second.verifiedBytes = std::move(streamed);
    return 0;
}

template <int32_t N> void set_version(modulekit::Table<N> &t, uint32_t version) { t.version = version; }

// Describes a class that overrides its base through one table. The table goes to levels[1]; the
// other levels stay zeroed by the initialiser.
modulekit::ClassDefinition derived(const char16_t *name, const char16_t *base, uint32_t baseVersion, EPV *table) {
    modulekit::ClassDefinition d{};
    d.name = name;
    d.version = kVersion;
    d.base = base;
    d.baseVersion = baseVersion;
    d.levelCount = 3;
    d.levels[1] = {table};
    return d;
}

// Registers the classes once per process. The flag starts at 1 and becomes 0 only after full
// success, so later installs return at once while a failed attempt is tried again.
int32_t register_classes() {
    static int32_t done = 1;
    if (done == 0) return 0;
    // The tables are static because the class definitions hold pointers to them; locals would be
    // gone when this function returns.
    static modulekit::Table<SecurityEngine_SlotCount> engine;
    set_version(engine, SecurityEngine_VERSION);
    engine.set(SecurityEngine_Slot_GetDefaultStoreLocationList, &engine_locations);
    engine.set(SecurityEngine_Slot_GetStore, &engine_store);
    engine.set(SecurityEngine_Slot_GetCertificateByZTName, &engine_by_name);
    engine.set(SecurityEngine_Slot_GetSignatureFromBlob, &engine_from_blob);
    static modulekit::Table<Certificate_SlotCount> cert;
    set_version(cert, Certificate_VERSION);
    cert.set(Certificate_Slot_GetStatus, &cert_status);
    cert.set(Certificate_Slot_GetSubjectDistinguishedName, &cert_subject);
    cert.set(Certificate_Slot_SignMessageStart, &cert_sign_start);
    cert.set(Certificate_Slot_SignMessageNext, &cert_sign_next);
    cert.set(Certificate_Slot_SignMessageEnd, &cert_sign_end);
    static modulekit::Table<Signature_SlotCount> sig;
    set_version(sig, Signature_VERSION);
    sig.set(Signature_Slot_VerifyStartWithData, &sig_start);
    sig.set(Signature_Slot_VerifyNext, &sig_next);
    sig.set(Signature_Slot_VerifyEnd, &sig_end);
    static modulekit::Table<Store_SlotCount> store;
    set_version(store, Store_VERSION);
    store.set(Store_Slot_GetCertificatesEx, &store_certificates_ex);
    store.set(Store_Slot_GetCertificateEx, &store_certificate_ex);

    // The factory has no table of its own: its name, engine class and status are set on the object
    // in install.
    modulekit::ClassDefinition f{};
    f.name = kFactoryClass;
    f.version = 0x01000300u;
    f.base = u"com.vexo.security.DefaultSecurityEngineFactory";
    f.baseVersion = 0x01000300u;
    f.levelCount = 3;
    // Each later registration runs only if those before it succeeded, and the first failing result
    // is the one returned and kept.
    int32_t st = modulekit::register_class_now(f);
    if (st == 0)
        st = modulekit::register_class_now(
            derived(kEngineClass, u"com.vexo.security.DefaultSecurityEngine", 0x01010300u, engine.epv()));
    if (st == 0)
        st = modulekit::register_class_now(
            derived(kCertificateClass, u"com.vexo.security.DefaultCertificate", 0x01000300u, cert.epv()));
    if (st == 0)
        st = modulekit::register_class_now(
            derived(kSignatureClass, u"com.vexo.security.DefaultSignature", 0x01010300u, sig.epv()));
    if (st == 0)
        st = modulekit::register_class_now(derived(kStoreClass, u"com.vexo.security.DefaultStore", 0x01000300u, store.epv()));
    done = st;
    return st;
}

} // namespace

// With both parts, "Test" and "mail" give "Test, mail"; with one, that part alone, without the
// comma; with neither, empty text. Lookup by name and the "Signed by" text both use this form.
std::u16string legacy_name(const TestCertificate &c) {
    if (!c.commonName.empty() && !c.email.empty()) return c.commonName + u", " + c.email;
    return c.commonName.empty() ? c.email : c.commonName;
}

// Gives the same digest as the streamed calls for the same bytes, however those were split, so a
// test can compare it with a signature. An empty vector means the hash failed.
std::vector<uint8_t> sha256(const uint8_t *data, size_t length) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, length, md, &n, EVP_sha256(), nullptr) != 1) return {};
    return std::vector<uint8_t>(md, md + n);
}

// Replaces any engine of the same name, which also clears its recorded data. Since uninstall frees
// all open digests, no signing or verification of any test engine should be under way.
int32_t install(const TestEngineConfig &config) {
    if (int32_t st = register_classes(); st != 0) return st;
    uninstall(config.name);
    VQSObject f = VQSObject_AllocateObjectW(kFactoryClass, 0x01000300u, -1, 0);
    if (!f) return -1;
    int32_t st = DefaultSecurityEngineFactory_SetNameW(f, config.name.c_str());
    if (st == 0) st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(f, kEngineClass, kVersion);
    if (st == 0) st = DefaultSecurityEngineFactory_SetStatus(f, config.factoryStatus);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The state is entered before the factory is registered, so settings can be found as soon
        // as the manager knows the factory. It also lets the uninstall on failure find the factory
        // and release it.
        State &s = g_states[config.name];
        s = State{};
        s.config = config;
        s.factory = f;
    }
    VQSObject m = manager();
    if (st == 0) st = m ? SecurityManager_RegisterSecurityEngineFactory(m, f) : -1;
    drop(m);
    if (st != 0) uninstall(config.name);
    return st;
}

// Does nothing for a name that is not installed. The entry is removed first, under the lock, and
// the calls into the manager are made after the lock is released.
void uninstall(const std::u16string &name) {
    VQSObject f = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_states.find(name);
        if (it == g_states.end()) return;
        f = it->second.factory;
        g_states.erase(it);
    }
    std::vector<Digest *> open;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Takes the whole list, whichever engine began the digests. States that still point to
        // them then get null from digest_of, so their next step gives -1 and their end an empty
        // digest.
        open.swap(g_open);
    }
    for (Digest *d : open) {
        EVP_MD_CTX_free(d->ctx);
        delete d;
    }
    VQSObject m = manager();
    if (m && f) SecurityManager_DeregisterSecurityEngineFactory(m, f);
    drop(m);
    drop(f);
}

// Removes all factories the manager lists at this moment, test engines included, so an engine
// meant to be used during its lifetime has to be installed after it is constructed.
WithoutSystemEngines::WithoutSystemEngines() {
    VQSObject m = manager();
    VQSObject *list = nullptr;
    int32_t count = 0;
    if (m && SecurityManager_GetSecurityEngineFactories(m, &list, &count) == 0 && list) {
        for (int32_t i = 0; i < count; ++i) {
            // Only factories actually removed are kept; one that stayed registered is released
            // here so the destructor does not register it again.
            if (SecurityManager_DeregisterSecurityEngineFactory(m, list[i]) == 0)
                factories_.push_back(list[i]); // the list's reference is kept
            else
                VQSObject_ReleaseRef(list[i]);
        }
        zt_free(list);
    }
    drop(m);
}

// Puts the factories back in the order they were listed and releases the kept references, also
// when the manager cannot be had.
WithoutSystemEngines::~WithoutSystemEngines() {
    VQSObject m = manager();
    for (VQSObject f : factories_) {
        if (m) SecurityManager_RegisterSecurityEngineFactory(m, f);
        drop(f);
    }
    drop(m);
}

// Takes effect on objects that already exist, because the callbacks read the settings on each
// call. The factory status is applied only by install, and names already stored in certificates do
// not change. An unknown name is ignored.
void configure(const TestEngineConfig &config) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(config.name);
    if (it != g_states.end()) it->second.config = config;
}

TestEngineConfig configuration(const std::u16string &name) { return config_of(name); }

// Returns a copy; an engine that is not installed and one that has recorded nothing both give an
// empty map.
std::map<std::u16string, std::u16string> last_init_data(const std::u16string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(name);
    return it == g_states.end() ? std::map<std::u16string, std::u16string>{} : it->second.initData;
}

// Updated when a signing ends, not while it streams, so during a signing this is still the data of
// the one before.
std::vector<uint8_t> last_signed_bytes(const std::u16string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(name);
    return it == g_states.end() ? std::vector<uint8_t>{} : it->second.signedBytes;
}

// Filled by sig_end whether or not the signature matched, so a test can compare it with
// last_signed_bytes to see where a failed verification differs.
std::vector<uint8_t> last_verified_bytes(const std::u16string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_states.find(name);
    return it == g_states.end() ? std::vector<uint8_t>{} : it->second.verifiedBytes;
}

} // namespace sigtest
