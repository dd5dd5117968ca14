// The adapter's store (the old engine's identities as certificates), certificate (an
// identity; it signs through the old engine) and signature (verified by the old engine).
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Certificate.h"
#include "Certificate_impl.h"
#include "DefaultCertificate.h"
#include "DefaultCertificate_impl.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSignature.h"
#include "DefaultSignature_impl.h"
#include "DefaultStore.h"
#include "DefaultStore_impl.h"
#include "DigitalSignature.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "Signature.h"
#include "Signature_impl.h"
#include "Store.h"
#include "Store_impl.h"
#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "oldseal.h"
#include "support/binding.h"
#include "support/support.h"
#include "tamberly/formnode_functions.h"

namespace tb::oldseal {
namespace {

// Lets an old signing engine work through store, certificate and signature objects. A store turns
// the engine's identities into certificates, each bound to the old engine and to its signer text.
// A certificate builds its subject name on first request and signs with the signer rebuilt from
// that name; a signature passes its blob and the form's signer back to the old engine. The
// operations that reach the old engine lock the object, and most first load the form and the name
// and value lists from the engine object. A call can succeed and still refuse, so callers must
// read `code` or `status` besides the return value.
constexpr int32_t kLocStoreCerts = 13974;
constexpr int32_t kLocStoreCert = 13975;
constexpr int32_t kLocStoreCRL = 13976;
constexpr int32_t kLocStoreRegister = 13455;
constexpr int32_t kLocCertName = 13459;
constexpr int32_t kLocCertBuild = 13460;
constexpr int32_t kLocCertSign = 13461;
constexpr int32_t kLocCertMake = 13979;
constexpr int32_t kLocCertRegister = 464;
constexpr int32_t kLocSigVerify = 13936;
constexpr int32_t kLocSigImage = 13937;
constexpr int32_t kLocSigImageByType = 13938;
constexpr int32_t kLocSigStart = 13941;
constexpr int32_t kLocSigNext = 13940;
constexpr int32_t kLocSigEnd = 465;
constexpr int32_t kLocSigRegister = 104752;

constexpr int16_t kSignerOption = 0x4046;
constexpr int16_t kFullNameOption = 0x405A;
// A result of DSUpdateSigner, not an error: the call itself succeeded, but there is no confirmed
// signer to use.
constexpr int16_t kSignerNotConfirmed = 10;
constexpr uint32_t kPurposeListing = 4;
// Status bit given to certificates listed by a store. Certificates made from a signature blob lack
// it, and build_subject_name chooses its source for the full name by it.
constexpr uint32_t kIdentityCertificate = 0x1;
// Name fields written by build_subject_name. cert_sign reads the common name and address back to
// rebuild the signer, so both functions must use the same numbers.
constexpr uint32_t kNameCommon = 2, kNameAddress = 3, kNameFull = 1;

modulekit::ClassGuard g_storeGuard, g_certGuard, g_sigGuard;

// ---- store

// The old engine's identities (all of them, or the first one named `only`) as
// certificates of this store, passed through the engine's certificate verifiers.
int32_t identities(VQSObject store, const TBWChar *only, uint32_t *handled, std::vector<VQSObject> *out,
                   int32_t location) {
    // The old engine comes from the store's own binding, while the form and settings come from the
    // engine object linked to the store. Both are needed before identities can be listed.
    bool notCounted = false;
    VQSObject old = old_engine_of(store, &notCounted);
    if (!old) {
        VK_INVALID(kSrcStore, location);
        return -1;
    }
    Lock lock(store, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcStore, location, lock.status());
    Ref engine;
    int32_t st = Store_GetEngine(store, engine.out());
    if (st != 0 || !engine) return call_failed(kSrcStore, location, st);
    EngineInfo info;
    if ((st = info.load(engine.get(), true)) != 0) return call_failed(kSrcStore, location, st);
    WList ids;
    {
        OldCall call("DSGetIdentityList");
        st = DSGetIdentityListW(old, info.form(), nullptr, info.names(), info.count(), info.values(), info.count(),
                                &ids.items, &ids.count);
    }
    if (st != 0) return call_failed(kSrcStore, location, st);
    std::vector<VQSObject> made;
    // The vector holds plain references that nothing releases by itself, so each exit after this
    // point must either call this or have an empty vector.
    auto release_made = [&] {
        for (VQSObject c : made) VQSObject_ReleaseRef(c);
        made.clear();
    };
    for (int32_t i = 0; i < ids.count; ++i) {
        // A null entry is treated as an empty identity instead of being read as text.
        std::u16string id = ids.items[i] ? ids.items[i] : u"";
        // The comparison is exact, including case. With identities A, B, B and `only` set to B, A
        // is skipped, the first B becomes a certificate and the loop stops.
        if (only && id != only) continue;
        VQSObject c = nullptr;
        // One identity that cannot be made into a certificate fails the whole listing; the
        // certificates built so far are released and no partial list is returned.
        if ((st = make_certificate(engine.get(), store, kIdentityCertificate, old, notCounted, id, &c)) != 0) {
            release_made();
            return call_failed(kSrcStore, location, st);
        }
        made.push_back(c);
        if (only) break;
    }
    // No identity, or none with the wanted name, is a success with an empty result. The verifiers
    // are not called and *handled keeps its value.
    if (made.empty()) return 0;
    uint32_t code = 0, status = 0;
    VQSObject *passed = nullptr;
    int32_t passedCount = 0;
    // The verifiers return a list of their own, which may differ from `made`. The code below works
    // with `passed` alone.
    st = DefaultSecurityEngine_PerformCertificateVerification(engine.get(), made.data(),
                                                              static_cast<int32_t>(made.size()), kPurposeListing, 0,
                                                              &code, &passed, &passedCount, &status);
    // The references made here are dropped whether or not the verification succeeded, which is why
    // this stands before the status test.
    release_made();
    if (st != 0) return call_failed(kSrcStore, location, st);
    // A nonzero code ends the listing without an error: it goes to the caller through *handled,
    // and the certificates that did pass are released instead of returned.
    if (code != 0) {
        *handled = code;
        VQSObject_ReleaseRefList(passed, passedCount);
        return 0;
    }
    // The references move into `out` unchanged, so just the array is freed afterwards. Releasing
    // the whole list here would leave the caller with references it does not own.
    for (int32_t i = 0; i < passedCount; ++i) out->push_back(passed[i]);
    std::free(passed);
    return 0;
}

// Returns all identities as an array of references that the caller takes over. An empty store, or
// a listing stopped by a nonzero code, gives status 0, a null array and count 0; `handled` tells
// the two apart.
int32_t store_certificates(VQSObject o, uint32_t, uint32_t *handled, VQSObject **certificates, int32_t *count) {
    if (!o || !certificates || !count) {
        VK_INVALID(kSrcStore, kLocStoreCerts);
        return -1;
    }
    *certificates = nullptr;
    *count = 0;
    uint32_t h = 0;
    std::vector<VQSObject> list;
    int32_t st = identities(o, nullptr, &h, &list, kLocStoreCerts);
    // Copied before the status test, so an optional `handled` is filled on failure too.
    if (handled) *handled = h;
    if (st != 0 || list.empty()) return st;
    // The array is allocated with malloc to match the std::free that identities applies to the
    // list it receives. If the allocation fails, the references have to be released here, since
    // the vector would not do it.
    auto *out = static_cast<VQSObject *>(std::malloc(sizeof(VQSObject) * list.size()));
    if (!out) {
        for (VQSObject c : list) VQSObject_ReleaseRef(c);
        VK_NO_MEMORY(kSrcStore, kLocStoreCerts);
        return -1;
    }
    std::memcpy(out, list.data(), sizeof(VQSObject) * list.size());
    *certificates = out;
    *count = static_cast<int32_t>(list.size());
    return 0;
}

// Finds one identity by its exact name. An unknown name is no error: the result is status 0 with a
// null certificate.
int32_t store_certificate(VQSObject o, const TBWChar *name, uint32_t *handled, VQSObject *certificate) {
    if (!o || !name || !certificate) {
        VK_INVALID(kSrcStore, kLocStoreCert);
        return -1;
    }
    *certificate = nullptr;
    uint32_t h = 0;
    std::vector<VQSObject> list;
    int32_t st = identities(o, name, &h, &list, kLocStoreCert);
    if (handled) *handled = h;
    if (st != 0) return st;
    // Just one reference can be handed out. Should the verifiers return more than one certificate,
    // those after the first are released here.
    for (size_t i = 1; i < list.size(); ++i) VQSObject_ReleaseRef(list[i]);
    if (!list.empty()) *certificate = list[0];
    return 0;
}

// Goes straight to the old engine with the bytes as given; neither the form nor the engine's
// settings are needed for this call.
int32_t store_install_crl(VQSObject o, const uint8_t *crl, int32_t length) {
    VQSObject old = old_engine_of(o);
    if (!old) {
        VK_INVALID(kSrcStore, kLocStoreCRL);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcStore, kLocStoreCRL, lock.status());
    OldCall call("DSInstallCRL");
    int32_t st = DSInstallCRL(old, crl, length);
    return st != 0 ? call_failed(kSrcStore, kLocStoreCRL, st) : 0;
}

// ---- certificate

VQSProc cert_base(VQSObject o, const char16_t *method, int32_t *kind) {
    // Finds the inherited version of a method that this class overrides. cert_name depends on it
    // to read the stored name without calling itself.
    return VQSObject_LookupSuperClassFunctionAndMultibyteW(o, method, kind, kCertificateClass, kCertificateVersion);
}

// Returns -1 without a report when the inherited method is missing; cert_name makes the report for
// both of its calls.
int32_t base_name(VQSObject o, uint32_t which, uint32_t *code, VQSObject *name) {
    int32_t kind = 0;
    VQSProc proc = cert_base(o, u"Certificate_GetDistinguishedName", &kind);
    if (!proc) return -1;
    return Certificate_GetDistinguishedNameByProc(o, proc, 0, kind, which, code, name);
}

// Builds the certificate's subject name from its signer through the old engine; `status`
// is 1 when the signer was not confirmed or has no full name.
int32_t build_subject_name(VQSObject o, uint32_t *status) {
    *status = 0;
    // Unlike the calls that need just the old engine, this one needs the signer text too, so it
    // takes the whole binding.
    Binding *b = binding_of(o);
    if (!b || !b->old) {
        VK_INVALID(kSrcCertificate, kLocCertBuild);
        return -1;
    }
    // A write lock, because this function stores the finished name in the certificate.
    Lock lock(o, Lock::Write);
    if (lock.status() != 0) return call_failed(kSrcCertificate, kLocCertBuild, lock.status());
    Ref name(VQSObject_AllocateObjectW(u"com.vexo.security.DistinguishedName", 0x01010300u, -1, 0));
    if (!name) return call_failed(kSrcCertificate, kLocCertBuild, -1);
    Ref engine;
    int32_t st = Certificate_GetEngine(o, engine.out());
    if (st != 0 || !engine) return call_failed(kSrcCertificate, kLocCertBuild, st);
    EngineInfo info;
    if ((st = info.load(engine.get(), true)) != 0) return call_failed(kSrcCertificate, kLocCertBuild, st);
    uint32_t code = 0, flags = 0;
    if ((st = Certificate_GetStatus(o, &code, &flags)) != 0) return call_failed(kSrcCertificate, kLocCertBuild, st);
    const bool identity = (flags & kIdentityCertificate) != 0;
    std::u16string signer = b->signer;
    WText updated;
    // A store identity is confirmed by the old engine, which may also replace the signer text. A
    // signer taken from a signature is used as it stands in the binding.
    if (identity) {
        int16_t result = 0;
        {
            OldCall call("DSUpdateSigner");
            st = DSUpdateSignerW(b->old, info.form(), b->signer.c_str(), info.names(), info.count(), info.values(),
                                 info.count(), &result, updated.out());
        }
        if (st != 0) return call_failed(kSrcCertificate, kLocCertBuild, st);
        // Status 1 with a return of 0 means that no name was stored. A later request for the name
        // will therefore ask the old engine again.
        if (result == kSignerNotConfirmed) {
            *status = 1;
            return 0;
        }
        // An empty update means no change, so the signer from the binding stays in use. The
        // binding itself is not rewritten; the new text survives through the name fields set
        // below.
        if (!updated.empty()) signer = updated.str();
    }
    Signer parts = parse_signer(signer);
    // The signer text is split into name and address here; cert_sign joins the same two fields
    // again with build_signer.
    if ((st = DistinguishedName_SetW(name.get(), kNameCommon, 0, parts.name.c_str())) == 0)
        st = DistinguishedName_SetW(name.get(), kNameAddress, 0, parts.address.c_str());
    if (st != 0) return call_failed(kSrcCertificate, kLocCertBuild, st);
    WText full;
    if (identity) {
        OldCall call("DSGetSignerFullName");
        st = DSGetSignerFullNameW(b->old, info.form(), signer.c_str(), info.names(), info.count(), info.values(),
                                  info.count(), full.out());
        if (st != 0) return call_failed(kSrcCertificate, kLocCertBuild, st);
        // An identity without a full name counts as unconfirmed. For a signature's certificate a
        // missing full name is accepted and stored as an empty text.
        if (full.empty()) {
            *status = 1;
            return 0;
        }
    } else {
        ZFLGetLiteralByRefExW(info.form(), nullptr, nullptr, kFullNameOption, nullptr, info.form(), full.out());
    }
    // The name is attached to the certificate last, after all its fields are set, so a failure on
    // the way leaves no half-filled name behind.
    if ((st = DistinguishedName_SetW(name.get(), kNameFull, 0, full.get() ? full.get() : u"")) == 0)
        st = DefaultCertificate_SetDistinguishedName(o, 0, name.get());
    return st != 0 ? call_failed(kSrcCertificate, kLocCertBuild, st) : 0;
}

// Gives the stored name if there is one and builds the subject name on first use. `which` 0 is the
// subject; for another value a missing name stays null and the call still succeeds.
int32_t cert_name(VQSObject o, uint32_t which, uint32_t *code, VQSObject *name) {
    if (!o || !name) {
        VK_INVALID(kSrcCertificate, kLocCertName);
        return -1;
    }
    *name = nullptr;
    if (code) *code = 0;
    int32_t st = base_name(o, which, code, name);
    if (st != 0) return call_failed(kSrcCertificate, kLocCertName, st);
    if (*name || which != 0) return 0;
    uint32_t status = 0;
    // build_subject_name reports its own failures, so its status is returned without a second
    // report.
    if ((st = build_subject_name(o, &status)) != 0) return st;
    if (status != 0) {
        if (code) *code = status;
        return 0;
    }
    // The new name was stored in the certificate, not returned, so the inherited method is asked
    // once more and now finds it.
    st = base_name(o, which, code, name);
    return st != 0 ? call_failed(kSrcCertificate, kLocCertName, st) : 0;
}

// Signs the data as the certificate's confirmed signer. A refusal is no failure: the return is 0,
// the blob stays null and `code`, if given, is nonzero.
int32_t cert_sign(VQSObject o, const uint8_t *data, int32_t length, VQSObject, uint32_t *code, uint8_t **blob,
                  int32_t *blobLength) {
    if (!o || !blob || !blobLength || (length > 0 && !data)) {
        VK_INVALID(kSrcCertificate, kLocCertSign);
        return -1;
    }
    if (code) *code = 0;
    *blob = nullptr;
    *blobLength = 0;
    VQSObject old = old_engine_of(o);
    if (!old) {
        VK_INVALID(kSrcCertificate, kLocCertSign);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcCertificate, kLocCertSign, lock.status());
    Ref engine;
    int32_t st = Certificate_GetEngine(o, engine.out());
    if (st != 0 || !engine) return call_failed(kSrcCertificate, kLocCertSign, st);
    EngineInfo info;
    if ((st = info.load(engine.get(), true)) != 0) return call_failed(kSrcCertificate, kLocCertSign, st);
    uint32_t s = 0;
    Ref name;
    // This goes through cert_name, which may have to confirm the signer with the old engine first.
    // Its code arrives in `s`.
    if ((st = Certificate_GetDistinguishedName(o, 0, &s, name.out())) != 0)
        return call_failed(kSrcCertificate, kLocCertSign, st);
    // Both cases mean that there is no usable signer. With s = 3 the caller gets 3; with s = 0 and
    // no name it gets 1, so a refusal does not look like a signature.
    if (s != 0 || !name) {
        // The signer was not confirmed: nothing is signed.
        if (code) *code = s != 0 ? s : 1;
        return 0;
    }
    WText common, address;
    DistinguishedName_GetW(name.get(), kNameCommon, 0, common.out());
    DistinguishedName_GetW(name.get(), kNameAddress, 0, address.out());
    // The text is built from the name and not from the binding, so a signer that the old engine
    // updated during confirmation is the one that signs.
    std::u16string signer = build_signer(common.str(), address.str());
    {
        OldCall call("DSSignMessage");
        st = DSSignMessageW(old, info.form(), data, length, signer.c_str(), info.names(), info.count(), info.values(),
                            info.count(), blob, blobLength);
    }
    if (st != 0) return call_failed(kSrcCertificate, kLocCertSign, st);
    // The old engine may report success and still produce no bytes. The code becomes 1 so that the
    // caller does not take an empty blob for a signature.
    if (*blobLength == 0 && code) *code = 1;
    return 0;
}

// ---- signature

struct Collected {
    std::vector<uint8_t> bytes;
};

// Runs when the context is deleted, so a verification abandoned before its end frees its bytes as
// well. A raw value of 0 means that nothing was attached yet.
int16_t collected_deleted(VQSObject ud) {
    intptr_t raw = 0;
    if (VQUDGetRaw(ud, &raw) != 0 || !raw) return 0;
    // Cleared before the delete, so the object never holds a pointer to freed memory.
    VQUDSetRaw(ud, 0);
    delete reinterpret_cast<Collected *>(raw);
    return 0;
}

// Verifies the whole message in one call. The return value tells whether the check could be
// carried out; its outcome is in *status, so a bad signature can still return 0.
int32_t sig_verify(VQSObject o, const uint8_t *data, int32_t length, uint32_t *code, uint32_t *status) {
    if (!o || !status || (length > 0 && !data)) {
        VK_INVALID(kSrcSignature, kLocSigVerify);
        return -1;
    }
    if (code) *code = 0;
    VQSObject old = old_engine_of(o);
    if (!old) {
        VK_INVALID(kSrcSignature, kLocSigVerify);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcSignature, kLocSigVerify, lock.status());
    Ref engine;
    int32_t st = Signature_GetEngine(o, engine.out());
    if (st != 0 || !engine) return call_failed(kSrcSignature, kLocSigVerify, st);
    EngineInfo info;
    if ((st = info.load(engine.get(), true)) != 0) return call_failed(kSrcSignature, kLocSigVerify, st);
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    if ((st = Signature_GetBlob(o, &blob, &blobLength)) != 0) return call_failed(kSrcSignature, kLocSigVerify, st);
    WText text, demographics;
    // The form node keeps the literal; it is copied, never freed here.
    TBWChar *kept = nullptr;
    ZFLGetLiteralByRefW(info.form(), nullptr, kSignerOption, &kept);
    const std::u16string signer = kept ? kept : u"";
    int32_t flags = 0;
    {
        OldCall call("DSVerifySignature");
        st = DSVerifySignatureW(old, info.form(), data, length, signer.c_str(), blob, blobLength,
                                info.names(), info.count(), info.values(), info.count(), text.out(), &flags);
    }
    // The blob is freed before the status is tested, so a failed verification does not leak it.
    // Nothing below uses it.
    cp_freeW(blob);
    if (st != 0) return call_failed(kSrcSignature, kLocSigVerify, st);
    {
        OldCall call("DSGetSignatureDemographics");
        // The text that the verification produced is the input here, so the two calls cannot
        // change places.
        st = DSGetSignatureDemographicsW(old, info.form(), text.get(), info.names(), info.count(), info.values(),
                                         info.count(), demographics.out());
    }
    if (st != 0) return call_failed(kSrcSignature, kLocSigVerify, st);
    // The description and flags are also stored in the signature object, so they can be read later
    // without verifying again. *status is set after both were stored.
    if ((st = DefaultSignature_SetInfoW(o, 1, demographics.get())) == 0)
        st = DefaultSignature_SetStatus(o, static_cast<uint32_t>(flags));
    if (st != 0) return call_failed(kSrcSignature, kLocSigVerify, st);
    *status = static_cast<uint32_t>(flags);
    return 0;
}

// Shared by both image slots, which differ in the old function they call and the location they
// report. `mime` and `value` are cleared and then left alone, so callers get null and 0 there.
// `type` is used just when `byType` is true.
int32_t sig_image_common(VQSObject o, bool byType, uint32_t type, uint32_t width, uint32_t height, TBWChar **mime,
                         uint32_t *value, uint8_t **image, int32_t *size, int32_t location) {
    if (mime) *mime = nullptr;
    if (value) *value = 0;
    if (!o || !image || !size) {
        VK_INVALID(kSrcSignature, location);
        return -1;
    }
    *image = nullptr;
    *size = 0;
    VQSObject old = old_engine_of(o);
    if (!old) {
        VK_INVALID(kSrcSignature, location);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrcSignature, location, lock.status());
    Ref engine;
    int32_t st = Signature_GetEngine(o, engine.out());
    if (st != 0 || !engine) return call_failed(kSrcSignature, location, st);
    EngineInfo info;
    if ((st = info.load(engine.get(), true)) != 0) return call_failed(kSrcSignature, location, st);
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    if ((st = Signature_GetBlob(o, &blob, &blobLength)) != 0) return call_failed(kSrcSignature, location, st);
    if (byType) {
        OldCall call("DSGetSignatureImageByType");
        st = DSGetSignatureImageByTypeW(old, info.form(), blob, blobLength, type, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height), info.names(), info.count(), info.values(),
                                        info.count(), image, size);
    } else {
        OldCall call("DSGetSignatureImage");
        st = DSGetSignatureImageW(old, info.form(), blob, blobLength, static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), info.names(), info.count(), info.values(),
                                  info.count(), image, size);
    }
    // Freed on success and failure alike; the image is a separate result that goes to the caller.
    cp_freeW(blob);
    return st != 0 ? call_failed(kSrcSignature, location, st) : 0;
}

int32_t sig_image(VQSObject o, uint32_t width, uint32_t height, TBWChar **mime, uint32_t *value, uint8_t **image,
                  int32_t *size) {
    return sig_image_common(o, false, 0, width, height, mime, value, image, size, kLocSigImage);
}

int32_t sig_image_by_type(VQSObject o, uint32_t type, uint32_t width, uint32_t height, TBWChar **mime,
                          uint32_t *value, uint8_t **image, int32_t *size) {
    return sig_image_common(o, true, type, width, height, mime, value, image, size, kLocSigImageByType);
}

// Streamed verification collects the bytes and verifies them at the end: the old engines
// take the whole message in one call.
int32_t sig_start_with_data(VQSObject o, VQSObject, uint32_t *code, VQSObject *context) {
    if (code) *code = 0;
    if (!o || !context) {
        VK_INVALID(kSrcSignature, kLocSigStart);
        return -1;
    }
    *context = nullptr;
    Ref ud(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    if (!ud) return call_failed(kSrcSignature, kLocSigStart, -1);
    // The listener is registered before any bytes are attached. If a later step fails, the Ref
    // drops the object and the listener finds a raw value of 0.
    int32_t st = VQSObject_RegisterDeleteListenerW(ud.get(), &collected_deleted, 0, 0);
    if (st != 0) return call_failed(kSrcSignature, kLocSigStart, st);
    auto *c = new (std::nothrow) Collected;
    if (!c) {
        VK_NO_MEMORY(kSrcSignature, kLocSigStart);
        return -1;
    }
    // Until this succeeds the context does not own the buffer, so the failure path deletes it by
    // hand. After it, a second delete would collide with the listener.
    if ((st = VQUDSetRaw(ud.get(), reinterpret_cast<intptr_t>(c))) != 0) {
        delete c;
        return call_failed(kSrcSignature, kLocSigStart, st);
    }
    *context = ud.release();
    return 0;
}

// Null stands for a missing context, a failed read or no attached buffer; the callers treat all
// three as invalid arguments.
Collected *collected_of(VQSObject context) {
    intptr_t raw = 0;
    if (!context || VQUDGetRaw(context, &raw) != 0) return nullptr;
    return reinterpret_cast<Collected *>(raw);
}

// Appends one piece in the order of the calls: pieces of 3 and 5 bytes make one message of 8. An
// empty piece is valid, even with a null pointer.
int32_t sig_next(VQSObject o, VQSObject context, const uint8_t *data, int32_t length) {
    Collected *c = collected_of(context);
    if (!o || !c || length < 0 || (length > 0 && !data)) {
        VK_INVALID(kSrcSignature, kLocSigNext);
        return -1;
    }
    // Running out of memory becomes an error status here, because this function is called through
    // a slot table whose callers expect a return value.
    try {
        c->bytes.insert(c->bytes.end(), data, data + length);
    } catch (const std::bad_alloc &) {
        VK_NO_MEMORY(kSrcSignature, kLocSigNext);
        return -1;
    }
    return 0;
}

int32_t sig_end(VQSObject o, VQSObject context, uint32_t *code, uint32_t *status) {
    Collected *c = collected_of(context);
    if (!o || !c || !status) {
        VK_INVALID(kSrcSignature, kLocSigEnd);
        return -1;
    }
    // A stream without any data verifies an empty message. The bytes are not cleared afterwards;
    // they stay until the context is deleted.
    int32_t st = sig_verify(o, c->bytes.data(), static_cast<int32_t>(c->bytes.size()), code, status);
    return st != 0 ? call_failed(kSrcSignature, kLocSigEnd, st) : 0;
}

} // namespace

// Makes a certificate for one signer text, used both for store identities and for the signer of a
// signature. A null `store` is allowed and leaves the certificate without one. `certificate`
// itself must not be null, as it is written without a test.
int32_t make_certificate(VQSObject engine, VQSObject store, uint32_t status, VQSObject old, bool notCounted,
                         const std::u16string &signer, VQSObject *certificate) {
    *certificate = nullptr;
    Ref made(VQSObject_AllocateObjectW(kCertificateClass, kCertificateVersion, -1, 0));
    if (!made) return call_failed(kSrcCertificate, kLocCertMake, -1);
    int32_t st = DefaultCertificate_SetEngine(made.get(), engine);
    if (st == 0 && store) st = DefaultCertificate_SetStore(made.get(), store);
    if (st == 0) st = DefaultCertificate_SetStatus(made.get(), status);
    if (st != 0) return call_failed(kSrcCertificate, kLocCertMake, st);
    // The signer goes into the binding here, and build_subject_name later starts from it. The
    // status is returned directly because bind_old_engine has the location for its own report.
    if ((st = bind_old_engine(made.get(), old, notCounted ? 1 : 0, &signer, kLocCertMake, kSrcCertificate)) != 0)
        return st;
    *certificate = made.release();
    return 0;
}

int32_t register_store_class() {
    static modulekit::Table<Store_SlotCount> face;
    face.version = Store_VERSION;
    // The listing and lookup overrides are the Ex slots, which carry the `handled` output that
    // identities fills.
    face.set(Store_Slot_InstallCRL, &store_install_crl);
    face.set(Store_Slot_GetCertificatesEx, &store_certificates);
    face.set(Store_Slot_GetCertificateEx, &store_certificate);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kStoreClass;
    def.version = kStoreVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.security.DefaultStore";
    def.baseVersion = DefaultStore_VERSION;
    def.location = kLocStoreRegister;
    def.source = kSrcStore;
    def.levelCount = 3;
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    // The store needs no setup beyond its binding. Its engine link is made after creation, by the
    // engine's GetStore method.
    def.onCreation = &created<kStoreIndex>;
    def.onDestruction = &destroyed<kStoreIndex>;
    def.dataSize = sizeof(Binding *);
    def.dataToken = &g_tokens[kStoreIndex];
    return modulekit::register_class(def, g_storeGuard);
}

int32_t register_certificate_class() {
    static modulekit::Table<Certificate_SlotCount> face;
    face.version = Certificate_VERSION;
    // Both overrides belong together: signing gets its signer through the name method, so
    // replacing one without the other would break the path from binding to old engine.
    face.set(Certificate_Slot_GetDistinguishedName, &cert_name);
    face.set(Certificate_Slot_SignMessage, &cert_sign);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kCertificateClass;
    def.version = kCertificateVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.security.DefaultCertificate";
    def.baseVersion = DefaultCertificate_VERSION;
    def.location = kLocCertRegister;
    def.source = kSrcCertificate;
    def.levelCount = 3;
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    def.onCreation = &created<kCertificateIndex>;
    def.onDestruction = &destroyed<kCertificateIndex>;
    def.dataSize = sizeof(Binding *);
    def.dataToken = &g_tokens[kCertificateIndex];
    return modulekit::register_class(def, g_certGuard);
}

int32_t register_signature_class() {
    static modulekit::Table<Signature_SlotCount> face;
    face.version = Signature_VERSION;
    face.set(Signature_Slot_Verify, &sig_verify);
    // The three streaming slots share one kind of context. VerifyNext and VerifyEnd read its raw
    // value as a Collected pointer, so the context has to come from this class's
    // VerifyStartWithData.
    face.set(Signature_Slot_VerifyNext, &sig_next);
    face.set(Signature_Slot_VerifyEnd, &sig_end);
    face.set(Signature_Slot_GetImage, &sig_image);
    face.set(Signature_Slot_VerifyStartWithData, &sig_start_with_data);
    face.set(Signature_Slot_GetImageByType, &sig_image_by_type);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kSignatureClass;
    def.version = kSignatureVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.security.DefaultSignature";
    def.baseVersion = DefaultSignature_VERSION;
    def.location = kLocSigRegister;
    def.source = kSrcSignature;
    def.levelCount = 3;
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    def.onCreation = &created<kSignatureIndex>;
    def.onDestruction = &destroyed<kSignatureIndex>;
    def.dataSize = sizeof(Binding *);
    def.dataToken = &g_tokens[kSignatureIndex];
    return modulekit::register_class(def, g_sigGuard);
}

} // namespace tb::oldseal
