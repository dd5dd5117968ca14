// The engine's signature objects: a detached PKCS #7 SignedData verified over streamed
// bytes (CMS_dataInit over a null sink, CMS_SignerInfo_verify_content; the signature over
// the signed attributes too when the blob has them), the signer's certificate checked by
// path validation, and the information text of the last verification.
#define WS_SOURCE u"src/winseal/sign/signature"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "DefaultSecurityEngine.h"
#include "DefaultSignature.h"
#include "DefaultSignature_impl.h"
#include "LocalizationManager.h"
#include "Signature.h"
#include "SecurityEngine.h"
#include "Signature_impl.h"
#include "VQSUserData.h"
#include "certs/checks.h"
#include "certs/texts.h"
#include "module/x509seal.h"
#include "modulekit/verification_pass.h"
#include "sign/signing.h"
#include "tamberly/legacy_errors.h"

namespace tb::winseal {

int32_t g_signatureToken = 0;

namespace {

constexpr int32_t kLoc(int32_t slot) { return slot_location(Signature_BASE_ID, slot); }

modulekit::ClassGuard g_guard;

struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

Cms decode(const std::string &blob) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(blob.data());
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(blob.size())));
    ERR_clear_error();
    return cms;
}

CMS_SignerInfo *first_signer(CMS_ContentInfo *cms) {
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
    return infos && sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
}

struct VerifyState {
    static constexpr uint32_t kTag = 0x57535631; // "WSV1"
    uint32_t tag = kTag;
    Cms cms;
    BIO *chain = nullptr;
    bool finished = false;
    ~VerifyState() {
        BIO_free_all(chain);
        tag = 0;
    }
};

int32_t verify_start(VQSObject o, uint32_t *aborted, VQSObject *state) {
    SignatureRecord *r = signature_of(o);
    if (!r || !state) {
        WS_INVALID(kLoc(Signature_Slot_VerifyStart));
        return -1;
    }
    *state = nullptr;
    if (aborted) *aborted = 0;
    auto *s = new (std::nothrow) VerifyState;
    if (!s) {
        WS_NO_MEMORY(kLoc(Signature_Slot_VerifyStart));
        return -1;
    }
    Cert signer;
    {
        WriteLock lock(o);
        s->cms.reset(r->spare);
        r->spare = nullptr;
        if (!s->cms) s->cms = decode(r->blob);
        signer = r->signer;
    }
    CMS_SignerInfo *si = s->cms ? first_signer(s->cms.get()) : nullptr;
    bool ok = si != nullptr;
    if (ok) CMS_SignerInfo_set1_signer_cert(si, signer->x509);
    BIO *sink = ok ? BIO_new(BIO_s_null()) : nullptr;
    if (sink) {
        s->chain = CMS_dataInit(s->cms.get(), sink);
        if (!s->chain) BIO_free(sink);
    }
    if (!s->chain) {
        delete s;
        WS_PLATFORM_FAILURE(kLoc(Signature_Slot_VerifyStart));
        return -1;
    }
    VQSObject made = state_object(s, &state_deleted<VerifyState>);
    if (!made) {
        delete s;
        WS_CALL(kLoc(Signature_Slot_VerifyStart), 0);
        return -1;
    }
    *state = made;
    return 0;
}

int32_t verify_next(VQSObject o, VQSObject state, const uint8_t *data, int32_t length) {
    VerifyState *s = state_of<VerifyState>(state);
    if (!signature_of(o) || !s || s->finished || length < 0 || (length > 0 && !data)) {
        WS_INVALID(kLoc(Signature_Slot_VerifyNext));
        return -1;
    }
    while (length > 0) {
        int n = BIO_write(s->chain, data, length);
        if (n <= 0) {
            WS_PLATFORM_FAILURE(kLoc(Signature_Slot_VerifyNext));
            return -1;
        }
        data += n;
        length -= n;
    }
    return 0;
}

// Whether the signature value fits the data fed so far: the content digest, and with
// signed attributes the signature over them.
int value_matches(VerifyState *s) {
    CMS_SignerInfo *si = first_signer(s->cms.get());
    if (!si) return -1;
    int st = CMS_SignerInfo_verify_content(si, s->chain);
    if (st == 1 && CMS_signed_get_attr_count(si) >= 0) st = CMS_SignerInfo_verify(si);
    ERR_clear_error();
    return st == 1 ? 1 : 0;
}

// Gives the verification's decoded blob back to the signature for the next verification
// (a verification leaves the message as it found it: the digests of the data live in the
// verification's own chain of digests).
void give_back(VQSObject o, SignatureRecord *r, VerifyState *s) {
    if (!s->cms) return;
    WriteLock lock(o);
    if (r->spare) return;
    r->spare = s->cms.release();
}

int32_t verify_end(VQSObject o, VQSObject state, uint32_t *handled, uint32_t *status) {
    SignatureRecord *r = signature_of(o);
    VerifyState *s = state_of<VerifyState>(state);
    if (!r || !s || !status || s->finished) {
        WS_INVALID(kLoc(Signature_Slot_VerifyEnd));
        return -1;
    }
    *status = 0;
    if (handled) *handled = 0;
    s->finished = true;
    struct GiveBack {
        VQSObject o;
        SignatureRecord *r;
        VerifyState *s;
        ~GiveBack() { give_back(o, r, s); }
    } giveBack{o, r, s};
    Obj engine;
    if (Signature_GetEngine(o, engine.out()) != 0 || !engine.o) {
        WS_INVALID(kLoc(Signature_Slot_VerifyEnd));
        return -1;
    }
    Cert signer;
    StoreListRef stores;
    std::string digest;
    {
        ReadLock lock(o);
        signer = r->signer;
        stores = r->stores;
        digest = r->digest;
    }
    // The signer is checked against the stores as they are now, so that a certificate added
    // to or taken from the user's stores since the signature was made shows in this
    // verification (the stores are read again only when they changed; a store that cannot
    // be read now leaves the ones of the last verification).
    if (StoreListRef now = open_system_stores(stores ? stores->message : std::vector<Cert>{})) {
        stores = now;
        WriteLock lock(o);
        r->stores = std::move(now);
    }
    const bool crlCheck = crl_check_on(engine.o);
    Obj pass;
    trust::ListPass *within = crlCheck ? verification_pass(engine.o, pass) : nullptr;
    // A certificate of the user's own (a byte-equal copy with its private key in "MY") is
    // trusted without an anchor; its chain's lists are asked all the same, and may revoke it.
    // Looked for ahead only where the lists are asked; otherwise only for a word it changes.
    const bool own = crlCheck && stores && own_certificate(*stores, *signer);
    uint32_t word =
        stores ? verify_certificate(*stores, signer, crlCheck, within, own) : (kIssuerNotFound | kNotTrusted);
    int matches = value_matches(s);
    if (matches < 0) {
        WS_PLATFORM_FAILURE(kLoc(Signature_Slot_VerifyEnd));
        return -1;
    }
    if (!matches) word |= 0x1;
    if ((word & (kIssuerNotFound | kNotTrusted)) && stores && (crlCheck ? own : own_certificate(*stores, *signer)))
        word &= ~(kIssuerNotFound | kNotTrusted);
    word |= trust::digest_findings(digest);

    Obj certificate;
    Signature_GetSigningCert(o, certificate.out());
    // The registered verifiers pass the word along and may take the decision over. Whatever
    // they answer, a value that does not fit the data (0x1) and a broken issuer signature
    // (0x10) stay on record: no verifier makes a changed form read as untouched.
    const uint32_t kept = word & (0x1u | kIssuerSigFailed);
    uint32_t code = 0;
    uint32_t decided = word;
    VQSObject list[1] = {certificate.o};
    int32_t st = certificate.o ? DefaultSecurityEngine_PerformCertificateVerification(engine.o, list, 1, 2, word, &code,
                                                                                      nullptr, nullptr, &decided)
                               : 0;
    if (st == 0 && code == 0) {
        word = decided;
        st = DefaultSecurityEngine_PerformSignatureVerification(engine.o, o, 2, word, &code, &decided);
    }
    if (st != 0) {
        WS_CALL(kLoc(Signature_Slot_VerifyEnd), st);
        return st;
    }
    word = (code != 0 ? kNotVerified : decided) | kept;
    st = DefaultSignature_SetStatus(o, word);
    if (st == 0) st = DefaultSignature_SetInfoW(o, 1, nullptr);
    if (st != 0) {
        WS_CALL(kLoc(Signature_Slot_VerifyEnd), st);
        return st;
    }
    if (handled) *handled = code;
    *status = word;
    return 0;
}

std::u16string message(uint32_t id) {
    WStr text;
    LocalizationManager_GetStringW(nullptr, id, text.out());
    return text.p ? std::u16string(text.p) : std::u16string();
}

// Whether the comma-separated list names the word as one item (white space around it
// ignored, case-sensitive).
bool list_has(const std::string &list, const std::string &word) {
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = list.find(',', i);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(i, end - i);
        size_t a = item.find_first_not_of(" \t\r\n");
        size_t b = item.find_last_not_of(" \t\r\n");
        if (a != std::string::npos && item.substr(a, b - a + 1) == word) return true;
        i = end + 1;
    }
    return false;
}

// The information text of kind 1: provider, digest of the blob, verifiers, the outcome of
// the last verification and the subjects of the signer's chain.
bool demographics(VQSObject o, SignatureRecord *r, std::u16string *out) {
    uint32_t word = kNotVerified;
    Signature_GetStatus(o, &word);
    Obj engine;
    Signature_GetEngine(o, engine.out());
    bool hasType = false;
    std::string type = engine_data(engine.o, u"csptype", &hasType);
    std::string verifiers = engine_data(engine.o, u"verifier");
    // The provider named is the one that does the work here, whatever the signature's
    // parameters name (a form made elsewhere names a provider of its own system): the
    // OpenSSL library and the folder of the user's certificate stores.
    std::u16string provider = wide(OpenSSL_version(OPENSSL_VERSION));
    const std::string stores = x509::store_folder(x509::Location::current_user, "MY");
    const size_t slash = stores.rfind('/');
    provider += u", store " + wide(slash == std::string::npos ? stores : stores.substr(0, slash));
    if (hasType) provider += u" (csptype=" + wide(type) + u")";
    std::vector<Cert> chain;
    std::string digest;
    {
        ReadLock lock(o);
        digest = r->digest;
        chain = r->stores ? cert_chain(*r->stores, r->signer) : std::vector<Cert>{r->signer};
    }
    const std::u16string br = u"\r\n\r\n";
    std::u16string statusLine;
    if (word & kNotVerified) {
        statusLine = message(1225) + br;
    } else if (word & 0x1) {
    } else if ((word & kRevoked) && (word & kExpired)) {
        statusLine = message(13595) + u" " + message(13596) + u" " + message(13598) + u" " + message(13597) + u"." + br;
    } else if (word & kRevoked) {
        statusLine = message(13595) + u" " + message(13596) + u"." + br;
    } else if (word & kExpired) {
        statusLine = message(13595) + u" " + message(13597) + u"." + br;
    }
    std::u16string subjects;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i) subjects += br;
        X509_NAME *name = X509_get_subject_name(chain[i]->x509);
        std::string simple;
        for (int k = 0; k < X509_NAME_entry_count(name); ++k) {
            unsigned char *utf8 = nullptr;
            int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, k)));
            if (n < 0) continue;
            if (!simple.empty()) simple += ", ";
            simple.append(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
            OPENSSL_free(utf8);
        }
        subjects += wide(simple);
    }
    std::u16string verifierLine = list_has(verifiers, "KTRV47") ? message(3471) + u"   KTRV47" + br : u"";
    *out = message(13541) + u"   " + provider + br + message(13542) + u"   " + wide(digest) + br + verifierLine +
           message(13543) + br + statusLine + subjects;
    return true;
}

int32_t get_info(VQSObject o, uint32_t which, TBWChar **info) {
    SignatureRecord *r = signature_of(o);
    if (!r || !info) {
        WS_INVALID(kLoc(Signature_Slot_GetInfo));
        return -1;
    }
    *info = nullptr;
    int32_t kind = 0;
    VQSProc inherited =
        VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"Signature_GetInfo", &kind, kSignatureClass, kV101);
    if (inherited) {
        int32_t st = Signature_GetInfoByProc(o, inherited, 0, kind, which, reinterpret_cast<char **>(info));
        if (st != 0) {
            WS_CALL(kLoc(Signature_Slot_GetInfo), st);
            return st;
        }
        if (*info) return 0;
    }
    if (which == 0) return 0;
    if (which != 1) {
        WS_REPORT(kKindNew, 0, kLoc(Signature_Slot_GetInfo), 118, nullptr);
        return -1;
    }
    std::u16string text;
    demographics(o, r, &text);
    if (!wide_out(text, info)) {
        WS_NO_MEMORY(kLoc(Signature_Slot_GetInfo));
        return -1;
    }
    DefaultSignature_SetInfoW(o, 1, text.c_str());
    return 0;
}

TBStatus created(VQSObject o) {
    if (!attach<SignatureRecord>(o, g_signatureToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return DefaultSignature_SetStatus(o, kNotVerified);
}
TBStatus destroyed(VQSObject o) {
    detach<SignatureRecord>(o, g_signatureToken);
    return 0;
}

} // namespace

void tell_of_named(VQSObject engine, VQSObject named) {
    if (!named) return;
    // What the pass is told is a help, never a failure of the verification.
    const bool clean = ZEIsError() != 0;
    Obj holder;
    trust::ListPass *pass = verification_pass_state(engine, holder);
    VQSObject *list = nullptr;
    int32_t count = 0;
    if (!pass || VQSObject_IsInstanceOfW(named, u"com.vexo.VQSUserData") != 0 ||
        VQUDGetObjectList(named, &list, &count) != 0) {
        if (clean && ZEIsError() == 0) ZEClearError(0);
        return;
    }
    std::vector<std::function<void(trust::ListPass &)>> now;
    for (int32_t i = 0; i < count; ++i) {
        SignatureRecord *r = signature_of(list[i]);
        Obj its;
        if (!r || Signature_GetEngine(list[i], its.out()) != 0 || !crl_check_on(its.o)) continue;
        Cert signer;
        StoreListRef stores;
        {
            ReadLock lock(list[i]);
            signer = r->signer;
            stores = r->stores;
        }
        if (!signer) continue;
        auto ask = [signer, stores](trust::ListPass &p) {
            // The stores as the signature's verification will see them.
            StoreListRef at = stores;
            if (StoreListRef now = open_system_stores(stores ? stores->message : std::vector<Cert>{})) at = now;
            if (at) trust::ask_ahead(signer->handle, at->trust, p, own_certificate(*at, *signer));
        };
        std::lock_guard<std::mutex> hold(pass->lock);
        if (!pass->told_of.insert(r).second) continue;
        if (pass->named_asked)
            now.push_back(std::move(ask));
        else
            pass->told.push_back(std::move(ask));
    }
    VQSObject_ReleaseRefList(list, count);
    for (auto &ask : now) ask(*pass);
    if (clean && ZEIsError() == 0) ZEClearError(0);
}

void ask_ahead_for_named(trust::ListPass &pass) {
    std::vector<std::function<void(trust::ListPass &)>> told;
    {
        std::lock_guard<std::mutex> hold(pass.lock);
        if (std::exchange(pass.named_asked, true)) return;
        told.swap(pass.told);
    }
    const bool clean = ZEIsError() != 0;
    for (auto &ask : told) ask(pass);
    if (clean && ZEIsError() == 0) ZEClearError(0);
}

int32_t new_signature(VQSObject engine, const uint8_t *blob, int32_t length, VQSObject *out) {
    *out = nullptr;
    std::string bytes(reinterpret_cast<const char *>(blob), static_cast<size_t>(length));
    Cms cms = decode(bytes);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        WS_REPORT(kKindNew, 0, kLocNewSignature, 1223, nullptr);
        return -1;
    }
    CMS_SignerInfo *si = first_signer(cms.get());
    STACK_OF(X509) *certs = CMS_get1_certs(cms.get());
    std::vector<Cert> carried;
    Cert signer;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        Cert c = cert_of(sk_X509_value(certs, i));
        if (!c) continue;
        carried.push_back(c);
        if (!signer && si && CMS_SignerInfo_cert_cmp(si, c->x509) == 0) signer = c;
    }
    sk_X509_pop_free(certs, X509_free);
    if (!signer) {
        WS_REPORT(kKindNew, 0, kLocNewSignature, 1224, nullptr);
        return -1;
    }
    X509_ALGOR *digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const ASN1_OBJECT *digestOid = nullptr;
    if (digestAlg) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlg);
    std::string digest = digestOid ? algorithm_text(digestOid) : std::string();
    ERR_clear_error();

    auto carriedList = std::make_shared<const std::vector<Cert>>(carried);
    StoreListRef stores = open_system_stores(carried);
    Obj made(VQSObject_AllocateObjectW(kSignatureClass, kV101, -1, 0));
    SignatureRecord *r = signature_of(made.o);
    if (!r) {
        WS_CALL(kLocNewSignature, 0);
        return -1;
    }
    Obj store, certificate;
    int32_t st = DefaultSignature_SetEngine(made.o, engine);
    if (st == 0) st = DefaultSignature_SetBlob(made.o, blob, length);
    if (st == 0) st = new_store(engine, stores, carriedList, store.out());
    if (st == 0) st = new_certificate(engine, store.o, signer, stores, certificate.out());
    if (st == 0) st = DefaultSignature_SetSigningCert(made.o, certificate.o);
    if (st != 0) {
        WS_CALL(kLocNewSignature, st);
        return st;
    }
    r->blob = std::move(bytes);
    r->signer = signer;
    r->stores = stores;
    r->digest = digest;
    r->spare = cms.release(); // the first verification's
    *out = made.release();
    return 0;
}

int32_t register_signature_class() {
    static modulekit::Table<Signature_SlotCount> table;
    table.version = kV102;
    table.set(Signature_Slot_GetInfo, &get_info);
    table.set(Signature_Slot_VerifyStart, &verify_start);
    table.set(Signature_Slot_VerifyNext, &verify_next);
    table.set(Signature_Slot_VerifyEnd, &verify_end);
    modulekit::ClassDefinition def{};
    def.name = kSignatureClass;
    def.version = kV101;
    def.base = u"com.vexo.security.DefaultSignature";
    def.baseVersion = kV101;
    def.location = kLocRegisterSignature;
    def.source = WS_SOURCE;
    def.levelCount = DefaultSignature_LEVEL + 1;
    def.levels[Signature_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_signatureToken;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::winseal
