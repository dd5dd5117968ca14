// What the classes of winseal.vqx share: their names and versions, location ids, the
// records that hold each object's private data, and small helpers for references, texts
// and the engine's data values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/cms.h>

#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "platform/utf.h"
#include "store/certstore.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::winseal {

inline constexpr const char16_t *kPackage = u"com.vexo.signengines.cryptoapi.";
inline constexpr const char16_t *kNameClass = u"com.vexo.signengines.cryptoapi.CryptoAPIDistinguishedName";
inline constexpr const char16_t *kCertificateClass = u"com.vexo.signengines.cryptoapi.CryptoAPICertificate";
inline constexpr const char16_t *kCrlClass = u"com.vexo.signengines.cryptoapi.CryptoAPICRL";
inline constexpr const char16_t *kSignatureClass = u"com.vexo.signengines.cryptoapi.CryptoAPISignature";
inline constexpr const char16_t *kStoreClass = u"com.vexo.signengines.cryptoapi.CryptoAPIStore";
inline constexpr const char16_t *kHashClass = u"com.vexo.signengines.cryptoapi.CryptoAPIHash";
inline constexpr const char16_t *kEngineClass = u"com.vexo.signengines.cryptoapi.CryptoAPISecurityEngine";
inline constexpr const char16_t *kFactoryClass = u"com.vexo.signengines.cryptoapi.CryptoAPISecurityEngineFactory";

inline constexpr uint32_t kV100 = 0x01000300u;
inline constexpr uint32_t kV101 = 0x01010300u;
inline constexpr uint32_t kV102 = 0x01020300u;
inline constexpr uint32_t kUserDataVersion = 0x01030300u;

inline constexpr const char16_t *kFactoryName = u"CryptoAPI";
inline constexpr const char16_t *kDefaultProvider = u"Microsoft Base Cryptographic Provider v1.0";
inline constexpr const char16_t *kDefaultStoreLocation = u"DefaultStore";

// Location ids of the module's own routines.
inline constexpr int32_t kLocInit = 1180;
inline constexpr int32_t kLocNewHash = 1188;
inline constexpr int32_t kLocNewStore = 1189;
inline constexpr int32_t kLocNewCertificate = 1190;
inline constexpr int32_t kLocNewSignature = 1191;
inline constexpr int32_t kLocNewName = 1192;
inline constexpr int32_t kLocNewCrl = 3399;
// The classes' registrations.
inline constexpr int32_t kLocRegisterName = 1181;
inline constexpr int32_t kLocRegisterCertificate = 1182;
inline constexpr int32_t kLocRegisterCrl = 1183;
inline constexpr int32_t kLocRegisterSignature = 1184;
inline constexpr int32_t kLocRegisterStore = 1185;
inline constexpr int32_t kLocRegisterHash = 1186;
inline constexpr int32_t kLocRegisterEngine = 1187;
inline constexpr int32_t kLocRegisterFactory = 1199;
// The creation and deletion listeners of the classes.
inline constexpr int32_t kLocCreated = 1200;

// The implementation id of an interface slot (the location its errors are reported under).
constexpr int32_t slot_location(int32_t baseId, int32_t slot) { return baseId + 10 + 3 * slot; }

// The error kinds of a platform failure and of a failed inner call.
inline constexpr int32_t kKindNew = 8;
inline constexpr int32_t kKindCall = 32;
inline constexpr int32_t kKindSystem = 64;
inline constexpr int32_t kMsgPlatform = 1001;

// A counted reference released at the end of its holder.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    ~Obj() { reset(); }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    VQSObject *out() {
        reset();
        return &o;
    }
    void reset(VQSObject object = nullptr) {
        if (o) VQSObject_ReleaseRef(o);
        o = object;
    }
    VQSObject release() {
        VQSObject r = o;
        o = nullptr;
        return r;
    }
};

// A wide string of the shared heap, freed at the end of its holder.
struct WStr {
    TBWChar *p = nullptr;
    ~WStr() { cp_freeW(p); }
    TBWChar **out() { return &p; }
};

inline std::u16string wide(const std::string &utf8) { return tb::platform::utf8_to_utf16(utf8); }
inline std::string narrow(const TBWChar *w) { return w ? tb::platform::utf16_to_utf8(w) : std::string(); }

// A new copy of the text for the caller (cp_freeW); false when out of memory.
bool wide_out(const std::u16string &text, TBWChar **out);

// The engine's data value of `key` (absent: `present` false and an empty text).
std::string engine_data(VQSObject engine, const char16_t *key, bool *present = nullptr);

// The object's read lock for the life of the holder.
class ReadLock {
  public:
    explicit ReadLock(VQSObject o) : o_(o) { ok_ = VQSObject_LockForRead(o_, -1) == 0; }
    ~ReadLock() {
        if (ok_) VQSObject_ReleaseReadLock(o_);
    }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;

  private:
    VQSObject o_;
    bool ok_ = false;
};

// The object's write lock for the life of the holder.
class WriteLock {
  public:
    explicit WriteLock(VQSObject o) : o_(o) { ok_ = VQSObject_LockForWrite(o_, -1) == 0; }
    ~WriteLock() {
        if (ok_) VQSObject_ReleaseWriteLock(o_);
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

  private:
    VQSObject o_;
    bool ok_ = false;
};

// The private record of an object of one of the module's classes: the word that the class
// declared by its data token holds a pointer to a heap record.
template <class R> R *record_of(VQSObject o, int32_t token, const char16_t *className) {
    if (!o || VQSObject_IsInstanceOfW(o, className) != 0) return nullptr;
    void *data = nullptr;
    if (VQSObject_GetDataByToken(o, token, &data) != 0 || !data) return nullptr;
    return *static_cast<R **>(data);
}
template <class R> bool attach(VQSObject o, int32_t token) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(o, token, &data) != 0 || !data) return false;
    *static_cast<R **>(data) = new (std::nothrow) R;
    return *static_cast<R **>(data) != nullptr;
}
template <class R> void detach(VQSObject o, int32_t token) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(o, token, &data) != 0 || !data) return;
    delete *static_cast<R **>(data);
    *static_cast<R **>(data) = nullptr;
}

// A typed value ("com.vexo.VQSUserData") that carries an operation's state: the state is
// deleted with the object.
template <class S> VQSObject state_object(S *state, VQSDeleteListenerProc onDelete) {
    VQSObject o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", kUserDataVersion, -1, 0);
    if (!o) return nullptr;
    if (VQUDSetRaw(o, reinterpret_cast<intptr_t>(state)) != 0 ||
        VQSObject_RegisterDeleteListener(o, onDelete, 0, 0) != 0) {
        VQUDSetRaw(o, 0);
        VQSObject_ReleaseRef(o);
        return nullptr;
    }
    return o;
}
// The delete listener of such a typed value: deletes its state of type S.
template <class S> TBStatus state_deleted(VQSObject o) {
    intptr_t raw = 0;
    if (VQUDGetRaw(o, &raw) == 0 && raw) {
        delete reinterpret_cast<S *>(raw);
        VQUDSetRaw(o, 0);
    }
    return 0;
}
// The state a typed value carries, when it carries one of type S (checked by its tag).
template <class S> S *state_of(VQSObject o) {
    intptr_t raw = 0;
    if (!o || VQSObject_IsInstanceOfW(o, u"com.vexo.VQSUserData") != 0 || VQUDGetRaw(o, &raw) != 0 || raw == 0)
        return nullptr;
    S *s = reinterpret_cast<S *>(raw);
    return s->tag == S::kTag ? s : nullptr;
}

// ---- records of the classes

struct CertificateRecord {
    Cert cert;
    StoreListRef stores;
};
struct StoreRecord {
    StoreListRef stores;
    // The certificates of a signature when the store stands for them, else none.
    std::shared_ptr<const std::vector<Cert>> explicitCerts;
};
struct NameRecord {
    X509_NAME *name = nullptr;
    ~NameRecord() { X509_NAME_free(name); }
};
struct HashRecord {
    int algorithm = 0; // 0x8004 sha1, 0x8003 md5, 0x8001 md2
};
struct SignatureRecord {
    std::string blob;
    Cert signer;
    StoreListRef stores;
    std::string digest; // the signer's digest ("sha256", "sha1", "md5", ...)
    // The blob decoded, ready for the next verification (which takes it and gives it back
    // when it ends, so that a signature verified again is not decoded again); null while a
    // verification holds it, and then a verification beside it decodes its own.
    CMS_ContentInfo *spare = nullptr;
    SignatureRecord() = default;
    SignatureRecord(const SignatureRecord &) = delete;
    SignatureRecord &operator=(const SignatureRecord &) = delete;
    ~SignatureRecord() { CMS_ContentInfo_free(spare); }
};
struct CrlRecord {
    VQSObject certificate = nullptr; // one reference
    std::vector<CrlRef> lists;
    bool distributionPoints = false;
};

// The data tokens of the classes (set by their registrations).
extern int32_t g_certificateToken;
extern int32_t g_storeToken;
extern int32_t g_nameToken;
extern int32_t g_hashToken;
extern int32_t g_signatureToken;
extern int32_t g_crlToken;

inline CertificateRecord *certificate_of(VQSObject o) {
    return record_of<CertificateRecord>(o, g_certificateToken, kCertificateClass);
}
inline StoreRecord *store_of(VQSObject o) { return record_of<StoreRecord>(o, g_storeToken, kStoreClass); }
inline NameRecord *name_of(VQSObject o) { return record_of<NameRecord>(o, g_nameToken, kNameClass); }
inline HashRecord *hash_of(VQSObject o) { return record_of<HashRecord>(o, g_hashToken, kHashClass); }
inline SignatureRecord *signature_of(VQSObject o) {
    return record_of<SignatureRecord>(o, g_signatureToken, kSignatureClass);
}
inline CrlRecord *crl_of(VQSObject o) { return record_of<CrlRecord>(o, g_crlToken, kCrlClass); }

// ---- constructors of the module's objects (each returns 0 or a status after a record)

int32_t new_hash(VQSObject engine, const std::u16string &algorithm, VQSObject *out);
int32_t new_store(VQSObject engine, StoreListRef stores, std::shared_ptr<const std::vector<Cert>> explicitCerts,
                  VQSObject *out);
int32_t new_certificate(VQSObject engine, VQSObject store, Cert cert, StoreListRef stores, VQSObject *out);
int32_t new_name(const X509_NAME *name, VQSObject *out);
int32_t new_signature(VQSObject engine, const uint8_t *blob, int32_t length, VQSObject *out);
int32_t new_crl(VQSObject certificate, std::vector<CrlRef> lists, bool distributionPoints, VQSObject *out);

// ---- registrations (once each)

int32_t register_name_class();
int32_t register_certificate_class();
int32_t register_crl_class();
int32_t register_signature_class();
int32_t register_store_class();
int32_t register_hash_class();
int32_t register_engine_class();
int32_t register_factory_class();

// The module's start-up: registers the classes, creates the "CryptoAPI" factory and
// registers it with the security manager.
int32_t cryptoapi_init(VQSObject registry);

// A failure of libcrypto at `location`: a system record with the library's first error
// code as cause and its text as extra; the library's error queue is emptied.
void platform_failure(const char16_t *source, int32_t line, int32_t location);

// "DoCRLCheck" is exactly "yes".
bool crl_check_on(VQSObject engine);

// The pass of verifications the form layer runs the engine's verification in
// (modulekit/verification_pass.h): its ListPass, made at the first use and deleted with the
// pass's typed value, which `holder` keeps; null outside a pass.
trust::ListPass *verification_pass(VQSObject engine, Obj &holder);

// The same without asking ahead: the pass's state, for telling it of signatures.
trust::ListPass *verification_pass_state(VQSObject engine, Obj &holder);

// Tells the engine's pass (modulekit/verification_pass.h) of the signatures the form layer
// named for it, a typed value's object list: those that are this module's signatures, whose
// engine checks lists by URL, are kept for asking ahead (at once, when the pass has already
// asked ahead), each once a pass whichever engine of the pass was told of it. Other objects
// are left to their engines: an engine that wraps this one names the signatures it holds of
// this one's in their place.
void tell_of_named(VQSObject engine, VQSObject named);

// Once a pass: asks within it for the revocation lists that the verifications of the
// signatures the pass was told of will need, all at once.
void ask_ahead_for_named(trust::ListPass &pass);

} // namespace tb::winseal

#define WS_INVALID(loc) VK_INVALID(WS_SOURCE, loc)
#define WS_NO_MEMORY(loc) VK_NO_MEMORY(WS_SOURCE, loc)
#define WS_CALL(loc, cause) VK_CALL(WS_SOURCE, loc, cause)
#define WS_REPORT(kind, cause, loc, message, extra) VK_REPORT(WS_SOURCE, kind, cause, loc, message, extra)
#define WS_PLATFORM_FAILURE(loc) ::tb::winseal::platform_failure(WS_SOURCE, __LINE__, loc)
