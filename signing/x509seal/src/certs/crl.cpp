// The engine's revocation-list objects: the lists of a certificate's issuer, their data
// and the revocation verdict for a certificate.
#define WS_SOURCE u"src/winseal/certs/crl"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "CRL.h"
#include "CRL_impl.h"
#include "Certificate.h"
#include "certs/texts.h"
#include "module/x509seal.h"
#include "tamberly/debuglog.h"

namespace tb::winseal {

// Serves the revocation lists gathered for one certificate: their data, their bytes and a verdict
// on a given certificate. new_crl builds the object around a counted reference to that
// certificate, and questions about engine, issuer and issuer name are passed on to it. The lists
// are read under the object's ReadLock, while the certificate is first taken out through
// certificate_ref and called without that lock. register_crl_class must run before new_crl,
// because it registers the class and supplies g_crlToken, under which the record is attached.
int32_t g_crlToken = 0;

namespace {

constexpr int32_t kLoc(int32_t slot) { return slot_location(CRL_BASE_ID, slot); }

modulekit::ClassGuard g_guard;

// The first list that is no delta list.
const Crl *base_list(const CrlRecord &r) {
    // The result points into r.lists and carries no reference of its own, so the caller must hold
    // the object's lock for as long as it uses it.
    for (const CrlRef &c : r.lists) {
        int crit = 0;
        void *delta = X509_CRL_get_ext_d2i(c->crl, NID_delta_crl, &crit, nullptr);
        ASN1_INTEGER_free(static_cast<ASN1_INTEGER *>(delta));
        if (!delta) return c.get();
    }
    return nullptr;
}

// Adds a reference under the lock, so the certificate cannot go away between reading the pointer
// and using it. The caller owns that reference and puts it in an Obj; the result may be null.
VQSObject certificate_ref(VQSObject o, CrlRecord *r) {
    ReadLock lock(o);
    if (r->certificate) VQSObject_AddRef(r->certificate);
    return r->certificate;
}

int32_t get_engine(VQSObject o, VQSObject *engine) {
    CrlRecord *r = crl_of(o);
    if (!r || !engine) {
        WS_INVALID(kLoc(CRL_Slot_GetEngine));
        return -1;
    }
    Obj cert(certificate_ref(o, r));
    return Certificate_GetEngine(cert.o, engine);
}

// Describes the first list that is no delta list. With no such list, or for a selector not handled
// below (3 among them), it returns 0 with *info null.
int32_t get_info(VQSObject o, uint32_t which, TBWChar **info) {
    CrlRecord *r = crl_of(o);
    if (!r || !info) {
        WS_INVALID(kLoc(CRL_Slot_GetInfo));
        return -1;
    }
    *info = nullptr;
    std::string text;
    {
        ReadLock lock(o);
        const Crl *base = base_list(*r);
        if (!base) return 0;
        switch (which) {
        case 0:
            // The version is stored less one: a field of 1 means a version 2 list.
            text.assign(1, X509_CRL_get_version(base->crl) == 1 ? '2' : '1');
            break;
        case 1:
            text = time_text(X509_CRL_get0_lastUpdate(base->crl));
            break;
        case 2:
            // The next update time is optional in a list, so its absence is a null result and not
            // an error.
            if (!X509_CRL_get0_nextUpdate(base->crl)) return 0;
            text = time_text(X509_CRL_get0_nextUpdate(base->crl));
            break;
        case 4: {
            const X509_ALGOR *alg = nullptr;
            X509_CRL_get0_signature(base->crl, nullptr, &alg);
            const ASN1_OBJECT *oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
            text = algorithm_text(oid);
            break;
        }
        default:
            return 0;
        }
    }
    if (!wide_out(wide(text), info)) {
        WS_NO_MEMORY(kLoc(CRL_Slot_GetInfo));
        return -1;
    }
    return 0;
}

// The index counts all the lists, delta lists included, unlike get_info. An index past the end
// returns 0 with a null blob, so a caller can count up from 0 until it gets null; a negative index
// is an error. The caller owns the returned copy.
int32_t get_blob(VQSObject o, int32_t index, uint32_t *aborted, uint8_t **blob, int32_t *length) {
    CrlRecord *r = crl_of(o);
    if (!r || !blob || !length || index < 0) {
        WS_INVALID(kLoc(CRL_Slot_GetBlob));
        return -1;
    }
    if (aborted) *aborted = 0;
    *blob = nullptr;
    *length = 0;
    ReadLock lock(o);
    if (static_cast<size_t>(index) >= r->lists.size()) return 0;
    const std::string &der = r->lists[static_cast<size_t>(index)]->der;
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(der.size())));
    if (!out) {
        WS_NO_MEMORY(kLoc(CRL_Slot_GetBlob));
        return -1;
    }
    std::memcpy(out, der.data(), der.size());
    *blob = out;
    *length = static_cast<int32_t>(der.size());
    return 0;
}

// Asks the certificate, not a list, so the name is available even when the object holds no list.
// It is the lists' issuer too, since get_crl picks them by that name.
int32_t get_issuer_name(VQSObject o, uint32_t *aborted, VQSObject *name) {
    CrlRecord *r = crl_of(o);
    if (!r || !name) {
        WS_INVALID(kLoc(CRL_Slot_GetIssuerDistinguishedName));
        return -1;
    }
    Obj cert(certificate_ref(o, r));
    return Certificate_GetIssuerDistinguishedName(cert.o, aborted, name);
}

int32_t get_issuer(VQSObject o, uint32_t *aborted, VQSObject *issuer) {
    CrlRecord *r = crl_of(o);
    if (!r || !issuer) {
        WS_INVALID(kLoc(CRL_Slot_GetIssuer));
        return -1;
    }
    Obj cert(certificate_ref(o, r));
    return Certificate_GetIssuer(cert.o, aborted, issuer);
}

// Sorts the path by its first element: certificate matters are passed on whole, the list count and
// the four basic fields are answered here, and anything else is taken as an extension of the list
// with a given index. A path that fits none of these returns 0 with *value null.
int32_t get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **value) {
    CrlRecord *r = crl_of(o);
    if (!r || !path || !value) {
        WS_INVALID(kLoc(CRL_Slot_GetDataByPath));
        return -1;
    }
    *value = nullptr;
    if (flag) *flag = -1;
    std::string element, rest;
    split_path(narrow(path), &element, &rest);
    if (element == "Issuer" || element == "IssuerCert" || element == "Engine") {
        Obj cert(certificate_ref(o, r));
        // The full path is passed, not rest, because the certificate has to see the element as
        // well.
        return Certificate_GetDataByPathW(cert.o, path, valueOnly, flag, value);
    }
    std::string answer;
    bool found = false;
    {
        ReadLock lock(o);
        if (element == "PhysicalCRLCount") {
            if (!rest.empty()) return 0;
            // Counts delta lists too. With two lists the answer is "2", or "PhysicalCRLCount=2"
            // when the caller wants more than the value.
            answer = std::to_string(r->lists.size());
            if (!valueOnly) answer = element + "=" + answer;
            found = true;
        } else if (r->lists.empty()) {
            return 0;
        } else if (element == "Version" || element == "BeginDate" || element == "EndDate" || element == "SignatureAlg") {
            // Answered below without the lock (GetInfo takes it itself).
        } else {
            size_t used = 0;
            while (used < rest.size() && rest[used] >= '0' && rest[used] <= '9') ++used;
            // The index needs at least one digit and must end the path or be followed by a colon.
            // Six digits at most keep it at 999999 or less, which atoi can hold in an int.
            if (used == 0 || used > 6 || (used < rest.size() && rest[used] != ':')) return 0;
            size_t index = static_cast<size_t>(std::atoi(rest.substr(0, used).c_str()));
            if (index >= r->lists.size()) return 0;
            std::string sub = used < rest.size() ? rest.substr(used + 1) : std::string();
            // The index is cut out before the extension lookup. For element E and rest "1:S", used
            // is 1, index is 1, sub is "S" and the lookup gets "E:S"; with rest "1" it gets just
            // "E".
            std::string extPath = sub.empty() ? element : element + ":" + sub;
            found = extension_path(nullptr, r->lists[index]->crl, extPath, valueOnly != 0, &answer);
        }
    }
    if (!found && (element == "Version" || element == "BeginDate" || element == "EndDate" || element == "SignatureAlg")) {
        if (!rest.empty()) return 0;
        // The first letter is enough because the condition above admits only four names, each with
        // a different one. The numbers are get_info's selectors, so SignatureAlg becomes 4.
        uint32_t kind = element[0] == 'V' ? 0 : element[0] == 'B' ? 1 : element[0] == 'E' ? 2 : 4;
        WStr text;
        if (int32_t st = get_info(o, kind, text.out()); st != 0) return st;
        if (!text.p) return 0;
        answer = valueOnly ? narrow(text.p) : element + "=" + narrow(text.p);
        found = true;
    }
    if (!found) return 0;
    if (!wide_out(wide(answer), value)) {
        WS_NO_MEMORY(kLoc(CRL_Slot_GetDataByPath));
        return -1;
    }
    return 0;
}

// 0 not revoked, 1 revoked, 2 unknown, 3 the lists are not of the certificate's issuer.
int32_t verify_revocation(VQSObject o, VQSObject certificate, uint32_t *aborted, uint32_t *verdict) {
    CrlRecord *r = crl_of(o);
    if (!r || !certificate || !verdict) {
        WS_INVALID(kLoc(CRL_Slot_VerifyRevocation));
        return -1;
    }
    *verdict = 2;
    if (aborted) *aborted = 0;
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    uint32_t stop = 0;
    // If the bytes cannot be had, the call still succeeds and the verdict stays 2, unknown.
    if (Certificate_GetBlob(certificate, &stop, &bytes, &length) != 0 || stop || !bytes) {
        zt_free(bytes);
        return 0;
    }
    // d2i_X509 moves the pointer it is given, so it gets a copy and bytes keeps the address that
    // must be freed. The parsed certificate does not refer to the buffer, which can go at once.
    const unsigned char *p = bytes;
    X509 *x = d2i_X509(nullptr, &p, length);
    zt_free(bytes);
    if (!x) {
        ERR_clear_error();
        WS_REPORT(kKindSystem, 0, kLoc(CRL_Slot_VerifyRevocation), kMsgPlatform, nullptr);
        return -1;
    }
    Obj own(certificate_ref(o, r));
    CertificateRecord *mine = certificate_of(own.o);
    {
        ReadLock lock(o);
        // Serial numbers are unique only within one issuer, so a match means nothing until the
        // issuer names agree. The verdict is also 3 when the object's certificate has no record of
        // this engine.
        if (!mine || X509_NAME_cmp(X509_get_issuer_name(x), X509_get_issuer_name(mine->cert->x509)) != 0) {
            ActualOnDebugStringf("CryptoAPI: CRL_REVOCATION_WRONG_CRL: The certificate was not issued by the issuer of "
                                 "this CRL.");
            *verdict = 3;
        } else if (!r->lists.empty()) {
            *verdict = 0;
            for (const CrlRef &c : r->lists) {
                X509_REVOKED *entry = nullptr;
                // libcrypto returns 2 for an entry marked removeFromCRL, so comparing with 1 keeps
                // such an entry from counting as revoked. The entry belongs to the list and is not
                // freed.
                if (X509_CRL_get0_by_serial(c->crl, &entry, X509_get0_serialNumber(x)) == 1) {
                    ActualOnDebugStringf("CryptoAPI: CRL_REVOCATION_REVOKED: The certificate is revoked by a local CRL.");
                    *verdict = 1;
                    break;
                }
            }
        } else {
            // No local list: lists named by distribution points are not fetched here, so the
            // state stays unknown (never taken as "not revoked").
            ActualOnDebugStringf("CryptoAPI: CRL_REVOCATION_CANNOT_CHECK: The certificate could not be checked for "
                                 "revocation by a non-local CRL.");
            *verdict = 2;
        }
    }
    X509_free(x);
    ERR_clear_error();
    return 0;
}

TBStatus created(VQSObject o) {
    if (!attach<CrlRecord>(o, g_crlToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return 0;
}
TBStatus destroyed(VQSObject o) {
    CrlRecord *r = crl_of(o);
    // The reference taken in new_crl is given back before detach, because the record holds the
    // only pointer to it.
    if (r && r->certificate) VQSObject_ReleaseRef(r->certificate);
    detach<CrlRecord>(o, g_crlToken);
    return 0;
}

} // namespace

// The object keeps the certificate alive for its own lifetime. An empty lists is allowed: get_crl
// passes one when the certificate only names distribution points, and verify_revocation then
// answers 2 for a certificate of the same issuer.
int32_t new_crl(VQSObject certificate, std::vector<CrlRef> lists, bool distributionPoints, VQSObject *out) {
    *out = nullptr;
    if (!certificate) {
        WS_INVALID(kLocNewCrl);
        return -1;
    }
    Obj made(VQSObject_AllocateObjectW(kCrlClass, kV100, -1, 0));
    CrlRecord *r = crl_of(made.o);
    if (!r) {
        WS_CALL(kLocNewCrl, 0);
        return -1;
    }
    // The reference is added only after the record is known to exist, so the failure paths above
    // have nothing to give back.
    VQSObject_AddRef(certificate);
    r->certificate = certificate;
    r->lists = std::move(lists);
    r->distributionPoints = distributionPoints;
    *out = made.release();
    return 0;
}

int32_t register_crl_class() {
    // Static, as the definition keeps a pointer into the table beyond this call.
    static modulekit::Table<CRL_SlotCount> table;
    table.version = kV100;
    table.set(CRL_Slot_GetEngine, &get_engine);
    table.set(CRL_Slot_GetInfo, &get_info);
    table.set(CRL_Slot_GetBlob, &get_blob);
    table.set(CRL_Slot_GetIssuerDistinguishedName, &get_issuer_name);
    table.set(CRL_Slot_GetIssuer, &get_issuer);
    table.set(CRL_Slot_GetDataByPath, &get_data_by_path);
    table.set(CRL_Slot_VerifyRevocation, &verify_revocation);
    modulekit::ClassDefinition def{};
    def.name = kCrlClass;
    def.version = kV100;
    def.base = u"com.vexo.security.CRL";
    def.baseVersion = kV100;
    def.location = kLocRegisterCrl;
    def.source = WS_SOURCE;
    def.levelCount = CRL_LEVEL + 1;
    def.levels[CRL_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    def.dataSize = sizeof(void *);
    // Registration receives the token's address; created, destroyed and new_crl rely on the value
    // it leaves there.
    def.dataToken = &g_crlToken;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::winseal
