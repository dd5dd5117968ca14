// The ceremony's form operations over the form-node and security functions.
#include "Certificate.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "XFDL.h"
#include "ceremony/form_ops.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealstage {
namespace {

// Implements the ceremony's form operations by calling the form-node and security functions and
// turning their results into C++ strings and lists. Ownership decides which helper a result goes
// through: `take` copies and frees a text handed to us, `kept` copies one that a node still owns,
// and `Held` releases an object reference when its scope ends. The class has no data members, so a
// single instance serves all callers through `system_form_ops`. Many lookups fold a failure into
// the empty or default value; those that return a status pass it on.
constexpr uint32_t kDerefSignature = 0x20000;
constexpr uint32_t kDerefColumns = 0x10000;
constexpr uint32_t kEngineOfButton = 4;
constexpr int32_t kWindowDataItem = 12050;

// Use this for texts the called function hands over. Null gives an empty string, and the pointer
// must not be used afterwards.
std::u16string take(TBWChar *s) {
    std::u16string r = s ? std::u16string(s) : std::u16string();
    if (s) cp_freeW(s);
    return r;
}

// Use this for texts that still belong to a node: freeing one would pull it from under the form.
std::u16string kept(const TBWChar *s) { return s ? std::u16string(s) : std::u16string(); }

// Owns one reference. Pass `&h.p` to a function that fills it in, and don't copy a `Held`: both
// copies would release the same reference.
struct Held {
    VQSObject p = nullptr;
    ~Held() {
        if (p) VQSObject_ReleaseRef(p);
    }
};

class SystemOps : public FormOps {
  public:
    // Literals and node information are kept by the form nodes: copied, never freed.
    std::u16string option(VQSObject node, int16_t code) override {
        TBWChar *s = nullptr;
        // A null node or a failed read gives the same empty string as an absent option.
        if (!node || ZFLGetLiteralByRefW(node, nullptr, code, &s) != 0) return {};
        return kept(s);
    }
    // Goes from the button's option to the item it names. An empty name ends the search before any
    // dereference, and the result is borrowed, so callers don't release it.
    VQSObject signature_item(VQSObject button) override {
        std::u16string name = option(button, kOptSignature);
        return name.empty() ? nullptr : ZFLDereferenceW(button, name.c_str(), 0, kDerefSignature);
    }
    bool item_signed(VQSObject item) override {
        for (VQSObject c = ZFLGetChildren(item); c; c = ZFLGetNext(c)) {
            // -1 is the answer for a child that is not controlled; any other value skips the
            // child.
            if (ZFLIsControlled(c) != -1) continue;
            if (ZFLGetRefCode(c) == kOptLayoutInfo) continue;
            TBWChar *type = nullptr, *literal = nullptr, *compute = nullptr, *id = nullptr;
            ZFLGetInfoW(c, &type, &literal, &compute, &id);
            // `id` belongs to the node, hence `kept`. A child without an id reads as empty text
            // and so counts as a signature. An item with just "layoutinfo" and "colorinfo" gives
            // false.
            if (kept(id) == u"colorinfo") continue;
            return true;
        }
        return false;
    }
    int32_t demographics(VQSObject form, VQSObject item, bool verify, std::u16string *text) override {
        // Taken before the call so that an error recorded during it shows up as a changed seed,
        // even if the status says success.
        int32_t seed = ZEGetErrorSeed();
        int16_t message = 0;
        TBWChar *t = nullptr;
        int32_t st = ZFLGetSignatureDemographicsW(form, item, verify ? -1 : 0, &message, &t);
        *text = take(t);
        if (st == 0 && ZEGetErrorSeed() != seed) st = -1; // a failure reported without a status
        return st;
    }
    int32_t locked_value(VQSObject button) override {
        // The call's status is dropped, so 0 stands when nothing is written; with 0 the ceremony
        // offers neither Sign nor Delete.
        int32_t v = 0;
        ZFLIsLockedBySignature(button, 0, &v);
        return v;
    }
    uint32_t version(VQSObject node) override {
        uint32_t v = 0;
        ZFLGetVersion(node, &v);
        return v;
    }
    uint32_t signature_state(VQSObject button, bool *hmac) override {
        *hmac = false;
        Held sig, manager;
        // 2 is the answer for a missing signature, a missing manager or a failed query. The query
        // may have written to `state` before failing, which is why it is set back to 2.
        uint32_t state = 2;
        if (ZFLGetSignature(button, &sig.p) != 0 || !sig.p) return state;
        if (SecurityManager_GetSingleton(&manager.p) == 0 && manager.p)
            if (SecurityManager_GetSignatureState(manager.p, sig.p, &state) != 0) state = 2;
        // The HMAC flag comes from the signature itself, so it is read even when the manager gave
        // no state.
        TBWChar *v = nullptr;
        int32_t flag = 0;
        Signature_GetDataByPathW(sig.p, u"isHMAC", -1, &flag, &v);
        *hmac = take(v) == u"1";
        return state;
    }
    int32_t certificates(VQSObject button, const std::u16string &filter, bool *handled,
                         std::vector<VQSObject> *list) override {
        uint32_t status = 0;
        VQSObject *certs = nullptr;
        int32_t count = 0;
        // An empty filter is passed as null. On failure `handled` and `list` are left as the
        // caller set them.
        int32_t st = ZFLGetCertificateListW(button, filter.empty() ? nullptr : filter.c_str(), &status, &certs, &count);
        if (st != 0) return st;
        *handled = status != 0;
        // The references move into `list`, whose owner must release them, so just the array is
        // freed below.
        for (int32_t i = 0; i < count; ++i) list->push_back(certs[i]);
        cp_freeW(certs);
        return 0;
    }
    int32_t identities(VQSObject button, const std::u16string &filter, std::vector<std::u16string> *list) override {
        TBWChar **ids = nullptr;
        int32_t count = 0;
        int32_t st = ZFLGetIdentityListW(button, filter.empty() ? nullptr : filter.c_str(), &ids, &count);
        if (st != 0) return st;
        // Both levels are owned here: `take` frees each string and the array goes afterwards.
        for (int32_t i = 0; i < count; ++i) list->push_back(take(ids[i]));
        cp_freeW(ids);
        return 0;
    }
    int32_t sign(VQSObject button, VQSObject certificate, uint32_t *status) override {
        return ZFLSignForm(button, certificate, nullptr, status, nullptr);
    }
    int32_t delete_signature(VQSObject form, VQSObject item) override { return ZFLDeleteSignature(form, item); }
    bool signature_owner(VQSObject button, std::u16string *engine, uint32_t *status,
                         std::u16string *commonName) override {
        // Walks from signature to signing certificate, engine and factory, giving up with false at
        // the first missing link. `Held` releases whatever was reached on any return path.
        Held sig, cert, eng, factory;
        if (ZFLGetSignature(button, &sig.p) != 0 || !sig.p) return false;
        if (Signature_GetSigningCert(sig.p, &cert.p) != 0 || !cert.p) return false;
        if (Certificate_GetEngine(cert.p, &eng.p) != 0 || !eng.p) return false;
        if (SecurityEngine_GetSecurityEngineFactory(eng.p, &factory.p) != 0 || !factory.p) return false;
        TBWChar *name = nullptr;
        if (SecurityEngineFactory_GetNameW(factory.p, &name) != 0) return false;
        *engine = take(name);
        if (SecurityEngineFactory_GetStatus(factory.p, status) != 0) return false;
        TBWChar *cn = nullptr;
        int32_t flag = 0;
        // This status isn't checked: a certificate without a common name still gives true, with an
        // empty `commonName`.
        Signature_GetDataByPathW(sig.p, u"SigningCert: Subject: CN", -1, &flag, &cn);
        *commonName = take(cn);
        return true;
    }
    bool signer_exists(VQSObject button, const std::u16string &signer) override {
        // 0 means the signer exists. Starting from -1, both a failed call and an untouched value
        // read as no.
        int16_t exists = -1;
        return ZFLDoesSignerExistW(button, signer.c_str(), &exists) == 0 && exists == 0;
    }
    void no_certificate_texts(VQSObject button, std::u16string *text, std::u16string *title) override {
        Held engine;
        // Without an engine the two strings stay untouched, so the caller should pass them in
        // empty.
        if (ZFLGetSecurityEngine(button, kEngineOfButton, &engine.p) != 0 || !engine.p) return;
        TBWChar *t = nullptr;
        int32_t flag = 0;
        SecurityEngine_GetDataByPathW(engine.p, u"NoCertsMessage", -1, &flag, &t);
        *text = take(t);
        // `take` has just freed the old pointer. Without this reset, a second query that writes
        // nothing would have it freed twice.
        t = nullptr;
        SecurityEngine_GetDataByPathW(engine.p, u"NoCertsTitle", -1, &flag, &t);
        *title = take(t);
    }
    int32_t signed_text(VQSObject form, VQSObject item, uint32_t flags, std::u16string *text) override {
        TBWChar *t = nullptr;
        int32_t st = ZFLWriteFormToStringW(form, &t, item, flags);
        *text = take(t);
        return st;
    }
    std::vector<std::u16string> dialog_columns(VQSObject button) override {
        std::vector<std::u16string> out;
        VQSObject node = ZFLDereferenceW(button, u"signdetails[dialogcolumns]", 0, kDerefColumns);
        // Children are read in form order, which becomes the column order. A missing node gives an
        // empty list.
        for (VQSObject c = node ? ZFLGetChildren(node) : nullptr; c; c = ZFLGetNext(c)) {
            TBWChar *literal = nullptr;
            ZFLGetLiteralW(c, &literal);
            out.push_back(kept(literal));
        }
        return out;
    }
    std::u16string certificate_value(VQSObject certificate, const std::u16string &path) override {
        TBWChar *v = nullptr;
        int32_t flag = 0;
        Certificate_GetDataByPathW(certificate, path.c_str(), -1, &flag, &v);
        return take(v);
    }
    uintptr_t form_window(VQSObject form) override {
        void *w = nullptr;
        // A null form or an unset data item leaves `w` null, which the caller sees as window 0.
        if (form) ZFLGetFormDataW(form, kWindowDataItem, &w);
        return reinterpret_cast<uintptr_t>(w);
    }
    std::u16string format_param(const std::u16string &signformat, const char16_t *key) override {
        // For "application/vnd.xfdl; engine=CryptoAPI; delete=off" and the key "delete" this gives
        // "off"; an absent key gives an empty string.
        return take(ZUMIMEGetParamW(signformat.c_str(), key));
    }
};

} // namespace

FormOps &system_form_ops() {
    // Built on the first call, with initialization that C++ makes thread-safe, and kept until the
    // program ends.
    static SystemOps ops;
    return ops;
}

} // namespace tb::sealstage
