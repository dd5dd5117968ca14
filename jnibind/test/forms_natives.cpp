// The C side of the forms callback runner: a walk of a form in document order written in C
// that hands every node to a traverser (one written in Java, reached through the bridge),
// and a form-node test class whose change list has 40,000 entries (past a signed 16-bit
// count), whose signature-lock count is a plain counter and whose HMAC check accepts one
// secret, recording what reached it.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "FTCheckRec.h"
#include "FTCheckRec_impl.h"
#include "FTManager.h"
#include "FTManager_impl.h"
#include "FormTraverser.h"
#include "FormTraverser_impl.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace {

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

// Entries of the long change list that hold the node (the others are null): the first,
// both sides of 32,768 and the last.
constexpr uint16_t kLongList = 40000;
constexpr uint16_t kFilled[] = {0, 32767, 32768, 39999};

std::mutex g_lock;
int32_t g_locks = 0;
std::string g_calls;

void record(const std::string &call) {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls += call + ";";
}

std::string utf8(const TBWChar *w) {
    if (!w) return "null";
    char *a = nullptr;
    if (cp_convertWToA(w, &a) != 0 || !a) return "?";
    std::string s(a);
    cp_freeA(a);
    return s;
}

VQSObject *long_change_list(VQSObject self, uint16_t *count) {
    auto *list = static_cast<VQSObject *>(zt_cmalloc(static_cast<ptrdiff_t>(kLongList * sizeof(VQSObject))));
    if (!list) return nullptr;
    for (uint16_t i : kFilled) {
        if (self->flags & VQS_OBJ_COUNTED) VQSObject_AddRef(self);
        list[i] = self;
    }
    *count = kLongList;
    return list;
}

int32_t change_locks(VQSObject, int16_t delta, int32_t first, int32_t second) {
    record("change " + std::to_string(delta) + " " + std::to_string(first) + " " + std::to_string(second));
    std::lock_guard<std::mutex> g(g_lock);
    g_locks += delta;
    return 0;
}
int32_t clear_locks(VQSObject, int32_t flag) {
    record("clear " + std::to_string(flag));
    std::lock_guard<std::mutex> g(g_lock);
    g_locks = 0;
    return 0;
}
int16_t get_locks(VQSObject) {
    std::lock_guard<std::mutex> g(g_lock);
    return static_cast<int16_t>(g_locks);
}

// Accepts the secret "open sesame" (as text or as its eleven bytes): result 0 and status 0.
int32_t hmac_secret(VQSObject, const TBWChar *secret, VQSObject, uint32_t *status, int16_t *result) {
    record("secret " + utf8(secret));
    const bool right = secret && utf8(secret) == "open sesame";
    *status = right ? 0u : 0x80000001u;
    *result = right ? 0 : 1;
    return 0;
}
int32_t hmac_hashed(VQSObject, const uint8_t *bytes, int32_t count, VQSObject, uint32_t *status, int16_t *result) {
    record("hashed " + std::to_string(count));
    const bool right = bytes && count == 11 && std::memcmp(bytes, "open sesame", 11) == 0;
    *status = right ? 0u : 0x80000001u;
    *result = right ? 0 : 1;
    return 0;
}

// The edit-check inputs: their bytes in hex, as they reached the record or the manager.
std::string hex(const char *text) {
    if (!text) return "null";
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (const char *p = text; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
int32_t rec_input(VQSObject, const char *input) {
    record("record " + hex(input));
    return 0;
}
int32_t manager_input(VQSObject, VQSObject node, const char *input) {
    record(std::string("manager ") + (node ? "node " : "null ") + hex(input));
    return 0;
}

// A traverser written in C: records each visit's node identifier and whether user data came.
int32_t c_visit(VQSObject, VQSObject node, VQSObject data) {
    TBWChar *identifier = nullptr; // kept by the node
    if (node) ZFLGetInfoW(node, nullptr, nullptr, nullptr, &identifier);
    record(std::string("visit ") + utf8(identifier) + (data ? " data" : " none"));
    return 0;
}

} // namespace

// Walks the form below `form` in document order (each node, then its children), handing
// each node to the traverser; stops at the first status other than 0 and returns it.
extern "C" JNIEXPORT jint JNICALL Java_FormsCallTest_walk(JNIEnv *env, jclass, jobject traverser, jobject form) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject t = nullptr, top = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, traverser, &t, nullptr);
    if (st == 0) st = VQSJConvertToVEXOExW(env, form, &top, nullptr);
    // The visit's user data: one object handed to every visit.
    VQSObject data = st == 0 ? VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0) : nullptr;
    if (st == 0 && !data) st = -1;
    std::vector<VQSObject> stack;
    if (st == 0 && top) stack.push_back(top);
    while (st == 0 && !stack.empty()) {
        VQSObject node = stack.back();
        stack.pop_back();
        st = ZFLTraverseFormNode(t, node, data);
        std::vector<VQSObject> kids;
        for (VQSObject c = ZFLGetChildren(node); c; c = ZFLGetNext(c)) kids.push_back(c);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    release(data);
    release(top);
    release(t);
    return st;
}

// Makes the form-node object behind `node` (a new object of the form-node class) the test
// class above; its counters start at 0.
extern "C" JNIEXPORT jint JNICALL Java_FormsCallTest_makeStandIn(JNIEnv *env, jclass, jobject node) {
    VQSJSetJavaEnvW(0, env, -1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_locks = 0;
        g_calls.clear();
    }
    VQSObject o = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, node, &o, nullptr);
    const std::pair<VQSProc, int32_t> procs[] = {
        {reinterpret_cast<VQSProc>(&long_change_list), formNodeP_ID_ZFLGetChangeList},
        {reinterpret_cast<VQSProc>(&change_locks), formNodeP_ID_ZFLChangeSigLockCount},
        {reinterpret_cast<VQSProc>(&clear_locks), formNodeP_ID_ZFLClearSigLockCount},
        {reinterpret_cast<VQSProc>(&get_locks), formNodeP_ID_ZFLGetSigLockCount},
        {reinterpret_cast<VQSProc>(&hmac_secret), formNodeP_ID_ZFLValidateHMACWithSecret},
        {reinterpret_cast<VQSProc>(&hmac_hashed), formNodeP_ID_ZFLValidateHMACWithHashedSecret},
    };
    for (const auto &[proc, id] : procs)
        if (st == 0) st = formNodeP_SetObjectProcW(o, proc, id);
    release(o);
    return st;
}

// Makes the edit-check record and manager behind the proxies record the inputs they get.
extern "C" JNIEXPORT jint JNICALL Java_FormsCallTest_makeInputRecorders(JNIEnv *env, jclass, jobject rec,
                                                                        jobject manager) {
    VQSJSetJavaEnvW(0, env, -1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.clear();
    }
    VQSObject r = nullptr, m = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, rec, &r, nullptr);
    if (st == 0) st = VQSJConvertToVEXOExW(env, manager, &m, nullptr);
    if (st == 0) st = FTCheckRec_SetObjectProcW(r, reinterpret_cast<VQSProc>(&rec_input), FTCheckRec_ID_FTSetInputString);
    if (st == 0)
        st = FTManager_SetObjectProcW(m, reinterpret_cast<VQSProc>(&manager_input), FTManager_ID_FTSetInputStringByNode);
    release(m);
    release(r);
    return st;
}

// Makes the traverser behind `traverser` (an object of the traverser class) the C one above.
extern "C" JNIEXPORT jint JNICALL Java_FormsCallTest_makeCTraverser(JNIEnv *env, jclass, jobject traverser) {
    VQSJSetJavaEnvW(0, env, -1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.clear();
    }
    VQSObject t = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, traverser, &t, nullptr);
    if (st == 0)
        st = FormTraverser_SetObjectProcW(t, reinterpret_cast<VQSProc>(&c_visit), FormTraverser_ID_ZFLTraverseFormNode);
    release(t);
    return st;
}

// What reached the test class so far.
extern "C" JNIEXPORT jstring JNICALL Java_FormsCallTest_standInCalls(JNIEnv *env, jclass) {
    std::lock_guard<std::mutex> g(g_lock);
    return env->NewStringUTF(g_calls.c_str());
}
