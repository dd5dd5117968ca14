// The engine's certificate objects: information, encoding, status, names, issuer,
// verification, revocation lists and extension data paths. The signing slots are in
// sign/signing.cpp.
#define WS_SOURCE u"src/winseal/certs/certificate"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "Certificate.h"
#include "Certificate_impl.h"
#include "DefaultCertificate.h"
#include "DefaultCertificate_impl.h"
#include "DefaultSecurityEngine.h"
#include "certs/checks.h"
#include "certs/texts.h"
#include "module/x509seal.h"
#include "sign/signing.h"

namespace tb::winseal {

// Answers the slots of certificate objects from a record attached to each object, which holds the
// parsed certificate with its DER bytes and the store list it is looked up in.
// register_certificate_class hands the slot table to the runtime together with g_certificateToken,
// the token under which created and destroyed attach and detach the record. new_certificate then
// fills the record, and get_issuer uses it again to wrap what it finds. The slots read the record
// under a ReadLock and report a missing answer as success with a null result, so callers must test
// both the return value and the pointer.
int32_t g_certificateToken = 0;

namespace {

constexpr int32_t kLoc(int32_t slot) { return slot_location(Certificate_BASE_ID, slot); }

modulekit::ClassGuard g_guard;

// Builds the text as UTF-8 under the lock and converts it to a wide string for the caller
// afterwards. An unknown selector is no error: it returns 0 and leaves *info null.
int32_t get_info(VQSObject o, uint32_t which, TBWChar **info) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !info) {
        WS_INVALID(kLoc(Certificate_Slot_GetInfo));
        return -1;
    }
    *info = nullptr;
    std::string text;
    bool have = true;
    {
        ReadLock lock(o);
        X509 *x = r->cert->x509;
        switch (which) {
        case 0: {
            long v = X509_get_version(x);
            // X.509 stores the version less one, so a field of 2 gives "3", 1 gives "2" and
            // anything else gives "1".
            text = std::string(1, v == 2 ? '3' : v == 1 ? '2' : '1');
            break;
        }
        case 1:
            text = time_text(X509_get0_notBefore(x));
            break;
        case 2:
            text = time_text(X509_get0_notAfter(x));
            break;
        case 3:
            text = integer_text(X509_get0_serialNumber(x));
            break;
        case 4: {
            const X509_ALGOR *alg = nullptr;
            X509_get0_signature(nullptr, &alg, x);
            const ASN1_OBJECT *oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
            text = algorithm_text(oid);
            break;
        }
        case 5: {
            const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(x);
            // Only the bytes of the key's bit string are shown, without its algorithm. A missing
            // key gives an empty text, which still goes out as a string because have stays true.
            text = key ? hex_text(key->data, static_cast<size_t>(key->length)) : std::string();
            break;
        }
        case 6:
            // A certificate without a friendly name gives a null result, not an empty string.
            have = !r->cert->friendlyName.empty();
            text = r->cert->friendlyName;
            break;
        default:
            have = false;
        }
    }
    if (!have) return 0;
    if (!wide_out(wide(text), info)) {
        WS_NO_MEMORY(kLoc(Certificate_Slot_GetInfo));
        return -1;
    }
    return 0;
}

// Hands out a copy of the DER bytes made with zt_malloc; the caller owns it and releases it with
// zt_free, as the revocation check in crl.cpp does. Both outputs are cleared first, so a failed
// allocation leaves null and 0.
int32_t get_blob(VQSObject o, uint32_t *aborted, uint8_t **blob, int32_t *length) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !blob || !length) {
        WS_INVALID(kLoc(Certificate_Slot_GetBlob));
        return -1;
    }
    if (aborted) *aborted = 0;
    *blob = nullptr;
    *length = 0;
    ReadLock lock(o);
    const std::string &der = r->cert->der;
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(der.size())));
    if (!out) {
        WS_NO_MEMORY(kLoc(Certificate_Slot_GetBlob));
        return -1;
    }
    std::memcpy(out, der.data(), der.size());
    *blob = out;
    *length = static_cast<int32_t>(der.size());
    return 0;
}

// Collects the flags in a local word and stores it once at the end. A self-issued ROOT certificate
// with a private key gives 0x1 | 0x2 | 0x4 = 0x7.
int32_t get_status(VQSObject o, uint32_t *aborted, uint32_t *flags) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !flags) {
        WS_INVALID(kLoc(Certificate_Slot_GetStatus));
        return -1;
    }
    if (aborted) *aborted = 0;
    ReadLock lock(o);
    uint32_t f = 0;
    if (r->cert->has_key()) f |= 0x1;
    if (self_issued(r->cert->x509)) {
        f |= 0x2;
        // The root bit is tested only for self-issued certificates, so 0x4 never appears without
        // 0x2. A record without a store list cannot get it either.
        if (r->stores && is_root(*r->stores, *r->cert)) f |= 0x4;
    }
    *flags = f;
    return 0;
}

// Selector 0 gives the subject's name and any other value the issuer's. The X509 getters return
// pointers into the certificate, so n must not be freed here.
int32_t get_name(VQSObject o, uint32_t which, uint32_t *aborted, VQSObject *name) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !name) {
        WS_INVALID(kLoc(Certificate_Slot_GetDistinguishedName));
        return -1;
    }
    if (aborted) *aborted = 0;
    *name = nullptr;
    const X509_NAME *n = nullptr;
    {
        ReadLock lock(o);
        n = which == 0 ? X509_get_subject_name(r->cert->x509) : X509_get_issuer_name(r->cert->x509);
    }
    int32_t st = new_name(n, name);
    if (st != 0) WS_CALL(kLoc(Certificate_Slot_GetDistinguishedName), st);
    return st;
}

// Looks the issuer up in the record's own store list and wraps it in a new certificate object. No
// store list or no issuer found is success with *issuer left null, which is how a walk up the
// chain ends.
int32_t get_issuer(VQSObject o, uint32_t *aborted, VQSObject *issuer) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !issuer) {
        WS_INVALID(kLoc(Certificate_Slot_GetIssuer));
        return -1;
    }
    if (aborted) *aborted = 0;
    *issuer = nullptr;
    Cert found;
    StoreListRef stores;
    {
        ReadLock lock(o);
        stores = r->stores;
        if (stores) found = find_issuer(*stores, *r->cert);
    }
    if (!found) return 0;
    Obj engine, store;
    Certificate_GetEngine(o, engine.out());
    Certificate_GetStore(o, store.out());
    // The new object gets the same store list, so asking it for its own issuer continues the
    // search over the same stores. Engine and store may be null here; new_certificate then skips
    // their setters.
    int32_t st = new_certificate(engine.o, store.o, found, stores, issuer);
    if (st != 0) WS_CALL(kLoc(Certificate_Slot_GetIssuer), st);
    return st;
}

// Validates the path first, then lets the engine object see the findings and change them before
// they are returned. Both outputs are 0 until the end, so after a nonzero return *status says
// nothing about the certificate.
int32_t verify(VQSObject o, uint32_t *handled, uint32_t *status) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !status) {
        WS_INVALID(kLoc(Certificate_Slot_Verify));
        return -1;
    }
    if (handled) *handled = 0;
    *status = 0;
    Obj engine;
    if (Certificate_GetEngine(o, engine.out()) != 0 || !engine.o) {
        WS_INVALID(kLoc(Certificate_Slot_Verify));
        return -1;
    }
    Cert cert;
    StoreListRef stores;
    {
        // The references are copied out so that path validation and the engine call below run
        // without the object's lock.
        ReadLock lock(o);
        cert = r->cert;
        stores = r->stores;
    }
    const bool crlCheck = crl_check_on(engine.o);
    Obj pass;
    // Only a check with lists named by URL needs a pass. The holder pass is declared outside the
    // call so that it outlives the use of within.
    trust::ListPass *within = crlCheck ? verification_pass(engine.o, pass) : nullptr;
    // Without a store list no issuer can be looked up, so the word is 0x8 | 0x80 = 0x88.
    uint32_t word = stores ? verify_certificate(*stores, cert, crlCheck, within) : (kIssuerNotFound | kNotTrusted);
    uint32_t code = 0;
    VQSObject list[1] = {o};
    // word goes in by value as the finding and by address as the place for the engine's answer;
    // what it holds afterwards becomes *status, while code becomes *handled.
    int32_t st = DefaultSecurityEngine_PerformCertificateVerification(engine.o, list, 1, 2, word, &code, nullptr,
                                                                      nullptr, &word);
    if (st != 0) {
        WS_CALL(kLoc(Certificate_Slot_Verify), st);
        return st;
    }
    if (handled) *handled = code;
    *status = word;
    return 0;
}

// Gathers the local lists that bear the certificate's issuer name and that the issuer's key
// verifies, then wraps them in one CRL object.
int32_t get_crl(VQSObject o, uint32_t *aborted, VQSObject *crl) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !crl) {
        WS_INVALID(kLoc(Certificate_Slot_GetCRL));
        return -1;
    }
    if (aborted) *aborted = 0;
    *crl = nullptr;
    Obj engine;
    Certificate_GetEngine(o, engine.out());
    bool check = crl_check_on(engine.o);
    std::vector<CrlRef> lists;
    bool points = false;
    {
        ReadLock lock(o);
        if (r->stores) {
            Cert issuer = find_issuer(*r->stores, *r->cert);
            // find_issuer gives nothing for a self-issued certificate, so that one acts as its own
            // signer. With no signer the key is null and no list is accepted.
            X509 *signer = issuer ? issuer->x509 : (self_issued(r->cert->x509) ? r->cert->x509 : nullptr);
            for (const CrlRef &c : r->stores->crls) {
                if (X509_NAME_cmp(X509_CRL_get_issuer(c->crl), X509_get_issuer_name(r->cert->x509)) != 0) continue;
                // A list counts only when its issuer signed it.
                EVP_PKEY *key = signer ? X509_get0_pubkey(signer) : nullptr;
                bool signedByIssuer = key && X509_CRL_verify(c->crl, key) == 1;
                // A failed signature check leaves entries in libcrypto's error queue, which later
                // calls on this thread could mistake for their own.
                ERR_clear_error();
                if (signedByIssuer) lists.push_back(c);
            }
        }
        int crit = 0;
        // Only the presence of the extension matters here, so it is decoded and freed at once; the
        // free function accepts null.
        void *dp = X509_get_ext_d2i(r->cert->x509, NID_crl_distribution_points, &crit, nullptr);
        points = dp != nullptr;
        CRL_DIST_POINTS_free(static_cast<CRL_DIST_POINTS *>(dp));
    }
    // With no local list, an object is still made when the certificate names distribution points
    // and the engine's list check is on. Points with the check off give a null result.
    if (lists.empty() && (!points || !check)) return 0;
    int32_t st = new_crl(o, std::move(lists), points, crl);
    if (st != 0) WS_CALL(kLoc(Certificate_Slot_GetCRL), st);
    return st;
}

// The superclass answers first, and its non-null value wins. Only when it has none is the path
// looked up among the certificate's extensions.
int32_t get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **value) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !path || !value) {
        WS_INVALID(kLoc(Certificate_Slot_GetDataByPath));
        return -1;
    }
    *value = nullptr;
    int32_t kind = 0;
    VQSProc inherited = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"Certificate_GetDataByPath", &kind,
                                                                        kCertificateClass, kV100);
    if (inherited) {
        // The lookup's kind travels with the call because the wide strings are passed through char
        // pointers, whose type no longer tells their width.
        int32_t st = Certificate_GetDataByPathByProc(o, inherited, 0, kind, reinterpret_cast<const char *>(path),
                                                     valueOnly, flag, reinterpret_cast<char **>(value));
        if (st != 0) {
            WS_CALL(kLoc(Certificate_Slot_GetDataByPath), st);
            return st;
        }
        if (*value) return 0;
    }
    // Set after the inherited call, so this replaces whatever that call left in the flag.
    if (flag) *flag = -1;
    std::string answer;
    bool found = false;
    {
        ReadLock lock(o);
        found = extension_path(r->cert->x509, nullptr, narrow(path), valueOnly != 0, &answer);
    }
    if (!found) return 0;
    if (!wide_out(wide(answer), value)) {
        WS_NO_MEMORY(kLoc(Certificate_Slot_GetDataByPath));
        return -1;
    }
    return 0;
}

// The record starts without a certificate; new_certificate supplies it before it hands the object
// out.
TBStatus created(VQSObject o) {
    if (!attach<CertificateRecord>(o, g_certificateToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return 0;
}
TBStatus destroyed(VQSObject o) {
    detach<CertificateRecord>(o, g_certificateToken);
    return 0;
}

} // namespace

// Makes an object that owns references to cert and stores. A null cert is refused because the
// slots dereference r->cert without testing it. On any failure *out stays null and the holder made
// drops the half-built object.
int32_t new_certificate(VQSObject engine, VQSObject store, Cert cert, StoreListRef stores, VQSObject *out) {
    *out = nullptr;
    if (!cert) {
        WS_INVALID(kLocNewCertificate);
        return -1;
    }
    Obj made(VQSObject_AllocateObjectW(kCertificateClass, kV100, -1, 0));
    CertificateRecord *r = certificate_of(made.o);
    if (!r) {
        WS_CALL(kLocNewCertificate, 0);
        return -1;
    }
    int32_t st = engine ? DefaultCertificate_SetEngine(made.o, engine) : 0;
    if (st == 0 && store) st = DefaultCertificate_SetStore(made.o, store);
    if (st != 0) {
        WS_CALL(kLocNewCertificate, st);
        return st;
    }
    // No lock is taken, since nobody else has the object until made.release() passes it to the
    // caller.
    r->cert = std::move(cert);
    r->stores = std::move(stores);
    *out = made.release();
    return 0;
}

int32_t register_certificate_class() {
    // Static because the class definition takes a pointer into the table, which must stay valid
    // after this function returns.
    static modulekit::Table<Certificate_SlotCount> table;
    table.version = kV102;
    table.set(Certificate_Slot_GetInfo, &get_info);
    table.set(Certificate_Slot_GetBlob, &get_blob);
    table.set(Certificate_Slot_GetStatus, &get_status);
    table.set(Certificate_Slot_GetDistinguishedName, &get_name);
    table.set(Certificate_Slot_GetIssuer, &get_issuer);
    table.set(Certificate_Slot_SignMessageStart, &sign_message_start);
    table.set(Certificate_Slot_SignMessageNext, &sign_message_next);
    table.set(Certificate_Slot_SignMessageEnd, &sign_message_end);
    table.set(Certificate_Slot_GetDataByPath, &get_data_by_path);
    table.set(Certificate_Slot_Verify, &verify);
    table.set(Certificate_Slot_GetCRL, &get_crl);
    modulekit::ClassDefinition def{};
    def.name = kCertificateClass;
    def.version = kV100;
    def.base = u"com.vexo.security.DefaultCertificate";
    def.baseVersion = kV100;
    def.location = kLocRegisterCertificate;
    def.source = WS_SOURCE;
    // The class sits on DefaultCertificate, so the levels run up to that one, but only the
    // Certificate level gets a table here.
    def.levelCount = DefaultCertificate_LEVEL + 1;
    def.levels[Certificate_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    // The object's own data is one pointer wide: the record lives outside it.
    def.dataSize = sizeof(void *);
    def.dataToken = &g_certificateToken;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::winseal
