#include "engine/notary.h"

#define SK_SOURCE u"src/padseal/engine/notary"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "engine/engine.h"
#include "engine/glue.h"
#include "formNodeP.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"

namespace tb::padseal {

namespace {

constexpr const char *kNotaryOption = "excludedmetadata[servernotarizations]";
constexpr uint32_t kWrongSecret = 0x400000;
constexpr uint32_t kNoSecret = 0x20000;

} // namespace

VQSObject form_node_of(VQSObject engine) {
    if (!engine) return nullptr;
    sealkit::Ref holder;
    if (SecurityEngine_GetObjectDataW(engine, u"formNodeP", holder.out()) != 0 || !holder) return nullptr;
    VQSObject node = nullptr;
    if (VQUDGetInterface(holder.get(), &node) != 0) return nullptr;
    return node;
}

int32_t notarization_count(VQSObject node) {
    if (!node) return 0;
    VQSObject option = ZFLDereference(node, kNotaryOption, 0, 0x10000);
    int32_t count = 0;
    for (VQSObject child = option ? ZFLGetChildren(option) : nullptr; child; child = ZFLGetNext(child)) ++count;
    return count;
}

int32_t set_hash_algorithm(VQSObject object, const char16_t *name) {
    sealkit::Ref engine;
    if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.SecurityEngine") == 0) {
        VQSObject_AddRef(object);
        engine.reset(object);
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Store") == 0) {
        Store_GetEngine(object, engine.out());
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Certificate") == 0) {
        Certificate_GetEngine(object, engine.out());
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Signature") == 0) {
        Signature_GetEngine(object, engine.out());
    }
    if (!engine) {
        SK_INVALID(kLocSetHashAlgorithm);
        return -1;
    }
    sealkit::Ref manager, dictionary;
    int32_t st = DictionaryManager_GetSingleton(manager.out());
    if (st == 0) st = DictionaryManager_CreateW(manager.get(), u"application/x-stringdictionary", dictionary.out());
    if (st == 0) st = StringDictionary_SetStringItemW(dictionary.get(), u"hashalg", name ? name : u"sha1");
    if (st == 0) st = SecurityEngine_SetInitData(engine.get(), dictionary.get());
    if (st != 0) return SK_FAILED(kLocSetHashAlgorithm, st);
    return 0;
}

int32_t verify_notarizations(VQSObject engine, VQSObject signature, VQSObject node, const Bytes &notarized,
                             uint32_t *status, std::u16string *subject, std::u16string *information) {
    VQSObject option = node ? ZFLDereference(node, kNotaryOption, 0, 0x10000) : nullptr;
    VQSObject first = option ? ZFLGetChildren(option) : nullptr;
    if (!first) return 0;
    sealkit::Ref manager, initData, rsa;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    if (st == 0) st = SecurityEngine_GetInitData(engine, initData.out());
    if (st == 0) st = SecurityManager_GetSecurityEngineW(manager.get(), u"Generic RSA", initData.get(), rsa.out());
    if (st != 0 || !rsa) return SK_FAILED(kLocVerifyNotarizations, st);
    if ((st = set_hash_algorithm(rsa.get(), nullptr)) != 0) return SK_FAILED(kLocVerifyNotarizations, st);
    SignatureData *data = signature_data(signature);
    bool decided = false;
    for (VQSObject child = first; child; child = ZFLGetNext(child)) {
        // The literal stays the node's: it is copied, never freed here.
        TBWChar *literal = nullptr;
        if (ZFLGetLiteralW(child, &literal) != 0) return SK_FAILED(kLocVerifyNotarizations, -1);
        const std::u16string text = literal ? std::u16string(literal) : std::u16string();
        if (text.empty()) continue;
        uint8_t *blob = nullptr;
        int32_t length = 0;
        if ((st = ZFLDecodeFromMemoryW(text.c_str(), static_cast<int32_t>(text.size()), &blob, &length)) != 0)
            return SK_FAILED(kLocVerifyNotarizations, st);
        sealkit::Ref notary;
        st = SecurityEngine_GetSignatureFromBlob(rsa.get(), blob, length, notary.out());
        zt_free(blob);
        if (st != 0 || !notary) return SK_FAILED(kLocVerifyNotarizations, st);
        uint32_t code = 0, result = 0;
        st = Signature_Verify(notary.get(), notarized.data(), static_cast<int32_t>(notarized.size()), &code, &result);
        if (st != 0 || code != 0) return SK_FAILED(kLocVerifyNotarizations, st);
        if (data) {
            sealkit::Lock lock(signature, sealkit::Lock::Write);
            if (lock.status() != 0) return SK_FAILED(kLocRecordNotarization, lock.status());
            VQSObject_AddRef(notary.get());
            data->notarizations.push_back(notary.get());
        }
        if (decided) continue;
        if (result == 0) {
            TBWChar *name = nullptr, *info = nullptr;
            int32_t flag = 0;
            Signature_GetDataByPathW(notary.get(), u"SigningCert: Subject: All", 0, &flag, &name);
            Signature_GetInfoW(notary.get(), 1, &info);
            *subject = take_text(name);
            *information = take_text(info);
            *status = 0;
            decided = true;
        } else if ((result & ~kTrustOnly) != 0) {
            *status = result | kWrongSecret;
            decided = true;
        }
    }
    // Nothing decided: verified, not authenticated (the click-wrap engines' rule too).
    if (!decided) *status = kNoSecret;
    return 0;
}

int32_t create_notarization(VQSObject certificate, VQSObject node, const Bytes &notarized, int32_t index) {
    if (int32_t st = set_hash_algorithm(certificate, nullptr); st != 0) return SK_FAILED(kLocCreateNotarization, st);
    uint8_t *blob = nullptr;
    int32_t length = 0;
    uint32_t code = 0;
    int32_t st = Certificate_SignMessage(certificate, notarized.data(), static_cast<int32_t>(notarized.size()), nullptr,
                                         &code, &blob, &length);
    if (st != 0) return SK_FAILED(kLocCreateNotarization, st);
    if (code != 0 || !blob || length <= 0) {
        if (blob) zt_free(blob);
        return 0;
    }
    char *text = nullptr;
    int32_t textLength = 0;
    st = ZFLEncodeFromMemory(blob, length, &text, &textLength);
    zt_free(blob);
    if (st != 0 || !text) return SK_FAILED(kLocCreateNotarization, st);
    std::string compact;
    for (int32_t i = 0; i < textLength; ++i)
        if (text[i] != '\r' && text[i] != '\n') compact += text[i];
    cp_freeA(text);
    char reference[96];
    std::snprintf(reference, sizeof reference, "%s[%d]", kNotaryOption, index);
    if ((st = ZFLSetLiteralByRef(node, reference, 0, compact.c_str())) != 0) return SK_FAILED(kLocCreateNotarization, st);
    return 0;
}

} // namespace tb::padseal
