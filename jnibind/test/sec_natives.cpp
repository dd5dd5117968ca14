// The C side of the object model and security runner: test classes written in C. A
// certificate verifier and an item filter whose methods succeed without writing their
// outs (the natives must not read that as "verified" or "accepted"), a verifier whose
// parameter list is null with a count above 0, and an older signing engine whose
// blobs are "signed:" followed by the data and whose failures are 16-bit statuses, and a
// signing ceremony that shows nothing: it records what reached it and answers at once.
// It also calls Java implementations of security interfaces as C code calls them.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CertificateVerifier.h"
#include "CertificateVerifier_impl.h"
#include "DSOMFilter.h"
#include "DSOMFilter_impl.h"
#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "PacketCallback.h"
#include "SigningCeremony.h"
#include "SigningCeremony_impl.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace {

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

int32_t verify_nothing(VQSObject, VQSObject, uint32_t, uint32_t, uint32_t *, uint32_t *) { return 0; }
int32_t param_without_list(VQSObject, int32_t, TBWChar **, TBWChar **, TBWChar **, uint32_t *, TBWChar ***values,
                           int32_t *count, TBWChar **, uint32_t *) {
    *values = nullptr;
    *count = 3;
    return 0;
}
int32_t accept_nothing(VQSObject, VQSObject, uint32_t *, int32_t *) { return 0; }
int32_t filter_nothing(VQSObject, const VQSObject *, int32_t, uint32_t *, VQSObject **, int32_t *) { return 0; }

// The older engine: the blob is "signed:" and the data; an empty message fails with the
// 16-bit status -2 (0xFFFE in the slot's 32 bits).
int32_t ds_sign(VQSObject, VQSObject, const uint8_t *data, int32_t length, const TBWChar *, const TBWChar *const *,
                int32_t, const TBWChar *const *, int32_t, uint8_t **blob, int32_t *blobLength) {
    if (length == 0) return 0xFFFE;
    const std::string out = "signed:" + std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    *blob = reinterpret_cast<uint8_t *>(cp_malloc(static_cast<int32_t>(out.size())));
    if (!*blob) return -1;
    std::memcpy(*blob, out.data(), out.size());
    *blobLength = static_cast<int32_t>(out.size());
    return 0;
}
int32_t ds_verify(VQSObject, VQSObject, const uint8_t *data, int32_t length, const TBWChar *, const uint8_t *blob,
                  int32_t blobLength, const TBWChar *const *, int32_t, const TBWChar *const *, int32_t, TBWChar **text,
                  int32_t *status) {
    const std::string expected = "signed:" + std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    const bool same = expected == std::string(reinterpret_cast<const char *>(blob), static_cast<size_t>(blobLength));
    *status = same ? 0 : 0x1;
    if (text) *text = cp_strdupW(same ? u"unchanged" : u"changed");
    return 0;
}

// The ceremony: each call appends "<method> <window> <booleans and texts>;" to the record.
std::mutex g_lock;
std::string g_calls;

std::string text(const TBWChar *w) {
    if (!w) return "null";
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w < 128 ? *w : '?');
    return s;
}
void record(const std::string &call) {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls += call + ";";
}
int32_t sc_execute(VQSObject, uintptr_t window, VQSObject, VQSObject, const TBWChar *filter, int32_t formReadOnly,
                   int32_t buttonReadOnly, int32_t noEngine, int32_t *unchanged) {
    record("execute " + std::to_string(window) + " " + text(filter) + " " + std::to_string(formReadOnly) + " " +
           std::to_string(buttonReadOnly) + " " + std::to_string(noEngine));
    *unchanged = 0;
    return 0;
}
int32_t sc_identity(VQSObject, uintptr_t window, VQSObject, const TBWChar *filter, TBWChar **identity) {
    record("identity " + std::to_string(window));
    // No identity to choose for the filter "none": no result, no failure.
    *identity = filter && text(filter) == "none" ? nullptr : cp_strdupW(u"Test Signer");
    return 0;
}
int32_t sc_advanced(VQSObject, uintptr_t window, VQSObject, VQSObject, const TBWChar *) {
    record("advanced " + std::to_string(window));
    return -1;
}

int32_t set_procs(JNIEnv *env, jobject proxy, int32_t (*set)(VQSObject, VQSObject),
                  VQSObject *held) {
    *held = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, proxy, held, nullptr);
    if (st == 0) st = set(*held, nullptr);
    return st;
}

} // namespace

// Makes the verifier and the filter answer without writing any out; the verifier's
// parameter list is null with a count of 3.
extern "C" JNIEXPORT void JNICALL Java_ModelSecurityTest_silence(JNIEnv *env, jclass, jobject verifier,
                                                                  jobject filter) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject v = nullptr, f = nullptr;
    int32_t st = set_procs(env, verifier, [](VQSObject o, VQSObject) {
        int32_t s = CertificateVerifier_SetObjectProcW(o, reinterpret_cast<VQSProc>(&verify_nothing),
                                                       CertificateVerifier_ID_VerifyCertificate);
        if (s == 0)
            s = CertificateVerifier_SetObjectProcW(o, reinterpret_cast<VQSProc>(&verify_nothing),
                                                   CertificateVerifier_ID_VerifySignature);
        if (s == 0)
            s = CertificateVerifier_SetObjectProcW(o, reinterpret_cast<VQSProc>(&param_without_list),
                                                   CertificateVerifier_ID_GetParamInfo);
        return s;
    }, &v);
    if (st == 0)
        st = set_procs(env, filter, [](VQSObject o, VQSObject) {
            int32_t s = DSOMFilter_SetObjectProcW(o, reinterpret_cast<VQSProc>(&accept_nothing), DSOMFilter_ID_Accept);
            if (s == 0)
                s = DSOMFilter_SetObjectProcW(o, reinterpret_cast<VQSProc>(&filter_nothing), DSOMFilter_ID_Filter);
            return s;
        }, &f);
    release(v);
    release(f);
    if (st != 0) VQSJThrowExceptionExW(env, verifier);
}

// Makes the older signing engine sign and verify as described above.
extern "C" JNIEXPORT void JNICALL Java_ModelSecurityTest_makeOldEngine(JNIEnv *env, jclass, jobject engine) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject e = nullptr;
    const int32_t st = set_procs(env, engine, [](VQSObject o, VQSObject) -> int32_t {
        int32_t s = DigitalSignature_SetObjectProcW(o, reinterpret_cast<VQSProc>(&ds_sign),
                                                    DigitalSignature_ID_DSSignMessage);
        if (s == 0)
            s = DigitalSignature_SetObjectProcW(o, reinterpret_cast<VQSProc>(&ds_verify),
                                                DigitalSignature_ID_DSVerifySignature);
        return s;
    }, &e);
    release(e);
    if (st != 0) VQSJThrowExceptionExW(env, engine);
}

// Makes the signing ceremony the recording one above; the record starts empty.
extern "C" JNIEXPORT void JNICALL Java_ModelSecurityTest_makeCeremony(JNIEnv *env, jclass, jobject ceremony) {
    VQSJSetJavaEnvW(0, env, -1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.clear();
    }
    VQSObject c = nullptr;
    const int32_t st = set_procs(env, ceremony, [](VQSObject o, VQSObject) -> int32_t {
        int32_t s = SigningCeremony_SetObjectProcW(o, reinterpret_cast<VQSProc>(&sc_execute), SigningCeremony_ID_SCExecute);
        if (s == 0)
            s = SigningCeremony_SetObjectProcW(o, reinterpret_cast<VQSProc>(&sc_identity),
                                               SigningCeremony_ID_SCGetIdentity);
        if (s == 0)
            s = SigningCeremony_SetObjectProcW(o, reinterpret_cast<VQSProc>(&sc_advanced),
                                               SigningCeremony_ID_SCHandleAdvanced);
        return s;
    }, &c);
    release(c);
    if (st != 0) VQSJThrowExceptionExW(env, ceremony);
}

// What reached the recording ceremony so far.
extern "C" JNIEXPORT jstring JNICALL Java_ModelSecurityTest_ceremonyCalls(JNIEnv *env, jclass) {
    std::lock_guard<std::mutex> g(g_lock);
    return env->NewStringUTF(g_calls.c_str());
}

// Calls a Java pen-sample callback and a Java certificate verifier through their C
// functions, as a signature pad and the security manager call them: the extents, one
// sample (its button word all ones), the verifier's parameter count and one verification.
// Answers "count=<n> status=<hex> code=<hex>", or throws when a call fails.
extern "C" JNIEXPORT jstring JNICALL Java_ModelSecurityTest_callJava(JNIEnv *env, jclass, jobject callback,
                                                                    jobject verifier) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject cb = nullptr, v = nullptr;
    int32_t count = -5;
    uint32_t code = 0xFFFFFFFFu, status = 0x10000u;
    int32_t st = VQSJConvertToVEXOExW(env, callback, &cb, nullptr);
    if (st == 0) st = VQSJConvertToVEXOExW(env, verifier, &v, nullptr);
    if (st == 0) st = PacketCallback_PacketExtents(cb, 640, 480, 2, 3);
    if (st == 0) st = PacketCallback_PacketReceived(cb, 10, -20, 300, 0xFFFFFFFFu, 99);
    if (st == 0) st = CertificateVerifier_GetParamCount(v, &count);
    if (st == 0) st = CertificateVerifier_VerifyCertificate(v, nullptr, 5, 6, &code, &status);
    release(v);
    release(cb);
    if (st != 0) {
        VQSJThrowExceptionExW(env, callback);
        return nullptr;
    }
    char text[64];
    std::snprintf(text, sizeof text, "count=%d status=%08x code=%08x", count, status, code);
    return env->NewStringUTF(text);
}
