// Stand-in C classes of every web-service interface for the Java binding's tests. Each is
// registered in the object system under the interface's class name (on the root class,
// reference counted, wide): its slots record what they receive and answer what the test
// set, and its ReleaseRef records the release of every object the test named before the
// root's own ReleaseRef runs. The slot functions are generated (ws_standins.py); the Java
// side is WsTest.java.
//
// The record is one text: calls as "Interface.Method(argument, ...)", releases as
// "release <name>", separated by "; ". Texts are quoted as they came (null as null),
// numbers as the hex of their little-endian bytes in the C width (as Python's struct.pack
// writes them), objects by the name the test gave them ("?" for an unnamed one), lists in
// brackets.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "QName_impl.h"
#include "SAXInputSource_impl.h"
#include "WSDLBindingFault_impl.h"
#include "WSDLBindingInput_impl.h"
#include "WSDLBindingOperation_impl.h"
#include "WSDLBindingOutput_impl.h"
#include "WSDLBinding_impl.h"
#include "WSDLDefinition_impl.h"
#include "WSDLExtensibilityElement_impl.h"
#include "WSDLExtensionDeserializer_impl.h"
#include "WSDLExtensionRegistry_impl.h"
#include "WSDLExtensionSerializer_impl.h"
#include "WSDLFactory_impl.h"
#include "WSDLFault_impl.h"
#include "WSDLImport_impl.h"
#include "WSDLInput_impl.h"
#include "WSDLLocator_impl.h"
#include "WSDLManager_impl.h"
#include "WSDLMessage_impl.h"
#include "WSDLOperationType_impl.h"
#include "WSDLOperation_impl.h"
#include "WSDLOutput_impl.h"
#include "WSDLPart_impl.h"
#include "WSDLPortType_impl.h"
#include "WSDLPort_impl.h"
#include "WSDLReader_impl.h"
#include "WSDLService_impl.h"
#include "WSDLTypes_impl.h"
#include "WSDLWriter_impl.h"
#include "WSIFCorrelationId_impl.h"
#include "WSIFMessage_impl.h"
#include "WSIFOperation_impl.h"
#include "WSIFPort_impl.h"
#include "WSIFResponseHandler_impl.h"
#include "WSIFServiceFactory_impl.h"
#include "WSIFService_impl.h"
#include "GenericInterface_impl.h"
#include "WSIFResponseHandler.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace ws {

struct StandIn {
    const char *name;
    const char *className;
    uint32_t version;
    int32_t slotCount;
    VQSProc slots[64];
    bool generic; // derives from GenericInterface: registered over it, one level more
};

namespace {

std::recursive_mutex g_lock;
std::u16string g_record;
std::map<VQSObject, std::u16string> g_names;
// What the calls answer.
int32_t g_status = 0;
bool g_hasText = false;
std::u16string g_text;
uint64_t g_bits = 0;
VQSObject g_object = nullptr; // one reference held while it is the answer
int32_t g_count = -1;         // list answers: -1 a null list; another negative count
                              // comes with a list of no entries
std::u16string g_failRelease; // the named object whose releases answer -1
VQSRefProc g_rootRelease = nullptr;

void add(const std::u16string &what) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (!g_record.empty()) g_record += u"; ";
    g_record += what;
}

std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::u16string hex(const void *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::u16string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = static_cast<const unsigned char *>(p)[i];
        out += static_cast<char16_t>(digits[b >> 4]);
        out += static_cast<char16_t>(digits[b & 15]);
    }
    return out;
}

std::u16string text(const TBWChar *s) { return s ? u"\"" + std::u16string(s) + u"\"" : u"null"; }

std::u16string name_of(VQSObject o) {
    if (!o) return u"null";
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto it = g_names.find(o);
    return it == g_names.end() ? u"?" : it->second;
}

VQSObject answer_object() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (g_object && (g_object->flags & VQS_OBJ_COUNTED)) VQSObject_AddRef(g_object);
    return g_object;
}

// The stand-ins' ReleaseRef: records a named object's release, then the root's.
TBStatus recorded_release(VQSObject o) {
    const std::u16string n = name_of(o);
    bool fail = false;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        fail = n == g_failRelease;
    }
    if (n != u"?") add(u"release " + n + (fail ? u" (fails)" : u""));
    const TBStatus st = g_rootRelease(o);
    return fail ? static_cast<TBStatus>(-1) : st;
}

} // namespace

// One call of a stand-in slot: records the method and its in values, fills its outs.
class Call {
public:
    Call(VQSObject, const char *method) : what_(ascii(method) + u"(") {}

    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> void arg(T v) { put(hex(&v, sizeof v)); }
    void arg(const TBWChar *s) { put(text(s)); }
    void arg(VQSObject o) { put(name_of(o)); }
    void arg(const TBWChar *const *list, int32_t count) {
        if (!list) return put(u"null");
        std::u16string s = u"[";
        for (int32_t i = 0; i < count; ++i) s += (i ? u"," : u"") + text(list[i]);
        put(s + u"]");
    }
    void arg(const VQSObject *list, int32_t count) {
        if (!list) return put(u"null");
        std::u16string s = u"[";
        for (int32_t i = 0; i < count; ++i) s += (i ? u"," : u"") + name_of(list[i]);
        put(s + u"]");
    }
    void arg(const uint8_t *bytes, int32_t count) { put(bytes ? hex(bytes, static_cast<size_t>(count)) : u"null"); }

    // Outs: filled when the call answers success.
    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> void arg(T *out) {
        put(u"out");
        if (ok() && out) std::memcpy(out, &g_bits, sizeof(T));
    }
    void arg(TBWChar **out) {
        put(u"out");
        if (ok() && out) *out = g_hasText ? cp_strdupW(g_text.c_str()) : nullptr;
    }
    void arg(VQSObject *out) {
        put(u"out");
        if (ok() && out) *out = answer_object();
    }
    void arg(TBWChar ***out, int32_t *count) {
        put(u"out");
        if (!ok() || !out || !count) return;
        *out = nullptr;
        *count = g_count;
        if (g_count == -1) return;
        *out = static_cast<TBWChar **>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(TBWChar *)) * (entries() + 1)));
        for (int32_t i = 0; i < g_count; ++i) (*out)[i] = g_hasText ? cp_strdupW(g_text.c_str()) : nullptr;
    }
    void arg(VQSObject **out, int32_t *count) {
        put(u"out");
        if (!ok() || !out || !count) return;
        *out = nullptr;
        *count = g_count;
        if (g_count == -1) return;
        *out = static_cast<VQSObject *>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(VQSObject)) * (entries() + 1)));
        for (int32_t i = 0; i < g_count; ++i) (*out)[i] = answer_object();
    }
    void arg(uint8_t **out, int32_t *count) {
        put(u"out");
        if (!ok() || !out || !count) return;
        *out = nullptr;
        *count = g_count;
        if (g_count == -1) return;
        *out = static_cast<uint8_t *>(zt_cmalloc(entries() + 1));
        for (int32_t i = 0; i < g_count; ++i) (*out)[i] = static_cast<uint8_t>(g_bits >> (8 * (i % 8)));
    }

    int32_t done() {
        add(what_ + u")");
        return g_status;
    }

private:
    static bool ok() { return g_status == 0; }
    static int32_t entries() { return g_count > 0 ? g_count : 0; }
    void put(const std::u16string &s) {
        if (!first_) what_ += u", ";
        first_ = false;
        what_ += s;
    }
    std::u16string what_;
    bool first_ = true;
};

} // namespace ws

#include "ws_standins.inc"

namespace {

std::u16string java_text(JNIEnv *env, jstring s) {
    const jsize n = env->GetStringLength(s);
    const jchar *chars = env->GetStringChars(s, nullptr);
    std::u16string out(reinterpret_cast<const char16_t *>(chars), static_cast<size_t>(n));
    env->ReleaseStringChars(s, chars);
    return out;
}

void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

constexpr const char *kNoProxyClass = "test.ws.NoJavaProxy";

// Registers every stand-in class once; 0 on success.
int32_t register_all() {
    static std::once_flag once;
    static int32_t status = -1;
    std::call_once(once, [] {
        // The root's own ReleaseRef, read from an object of a class that keeps it.
        VQSObject plain = VQSObject_AllocateObject("com.vexo.VQSUserData", 0x01000300u, 0, 0);
        if (!plain) return;
        ws::g_rootRelease = reinterpret_cast<VQSRefProc>(plain->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF]);
        release(plain);
        static struct {
            int32_t **kindHolder;
            int32_t slotCount;
            uint32_t version;
            VQSProc slots[VQS_ROOT_SLOT_COUNT];
        } root = {nullptr, VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION, {}};
        root.slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&ws::recorded_release);
        for (const ws::StandIn &s : kStandIns) {
            // Each class's own table and descriptor live as long as the process.
            auto *own = static_cast<EPV *>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(EPV) + sizeof(VQSProc) * 64)));
            auto *desc = static_cast<VQSClassDescriptor *>(
                zt_cmalloc(static_cast<ptrdiff_t>(sizeof(VQSClassDescriptor) + 3 * sizeof(EPV *))));
            if (!own || !desc) return;
            own->slotCount = s.slotCount;
            own->version = s.version;
            for (int32_t i = 0; i < s.slotCount; ++i) own->slots[i] = s.slots[i];
            // A GenericInterface level of empty slots: the registration fills them from the base.
            static struct {
                int32_t **kindHolder;
                int32_t slotCount;
                uint32_t version;
                VQSProc slots[GenericInterface_SlotCount];
            } generic = {nullptr, GenericInterface_SlotCount, GenericInterface_VERSION, {}};
            desc->levelCount = s.generic ? 3 : 2;
            desc->levels[0] = reinterpret_cast<EPV *>(&root);
            if (s.generic) desc->levels[1] = reinterpret_cast<EPV *>(&generic);
            desc->levels[s.generic ? 2 : 1] = own;
            const int32_t st = VQSObject_RegisterClass(
                s.className, s.version, s.version, s.generic ? GenericInterface_CLASS_NAME : "com.vexo.VQSObject",
                s.generic ? GenericInterface_VERSION : VQS_ROOT_VERSION, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE, desc);
            zt_free(own);
            zt_free(desc);
            if (st != 0) return;
        }
        // A class with no Java proxy class: its objects cannot cross into Java.
        auto *none = static_cast<VQSClassDescriptor *>(
            zt_cmalloc(static_cast<ptrdiff_t>(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *))));
        if (!none) return;
        none->levelCount = 2;
        none->levels[0] = reinterpret_cast<EPV *>(&root);
        const int32_t st = VQSObject_RegisterClass(kNoProxyClass, 0x01000300u, 0x01000300u, "com.vexo.VQSObject",
                                                   VQS_ROOT_VERSION, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE, none);
        zt_free(none);
        if (st != 0) return;
        status = 0;
    });
    return status;
}

} // namespace

// A new stand-in object of the interface (its short name), named for the record.
extern "C" JNIEXPORT jobject JNICALL Java_WsTest_newStandIn(JNIEnv *env, jclass, jstring iface, jstring name) {
    VQSJSetJavaEnvW(0, env, -1);
    if (register_all() != 0) return nullptr;
    const std::u16string want = java_text(env, iface);
    if (want == u"NoJavaProxy") {
        // Named, held by the test's answer only: returned as a typed value would be, by the
        // object's address for the answer call below.
        VQSObject o = VQSObject_AllocateObject(kNoProxyClass, 0x01000300u, 0, 0);
        if (!o) return nullptr;
        std::lock_guard<std::recursive_mutex> g(ws::g_lock);
        ws::g_names[o] = java_text(env, name);
        release(ws::g_object);
        ws::g_object = o;
        return nullptr;
    }
    for (const ws::StandIn &s : kStandIns) {
        if (std::u16string(s.name, s.name + std::strlen(s.name)) != want) continue;
        VQSObject o = VQSObject_AllocateObject(s.className, s.version, 0, 0);
        if (!o) return nullptr;
        {
            std::lock_guard<std::recursive_mutex> g(ws::g_lock);
            ws::g_names[o] = java_text(env, name);
        }
        jobject proxy = nullptr;
        VQSJConvertToJavaExW(env, o, &proxy, nullptr, 0, 0);
        release(o); // the proxy holds its own reference
        return proxy;
    }
    return nullptr;
}

// What the next calls answer: the status, a text (null: no text), the bits of a number,
// an object (null: none) and a list's count (-1: a null list).
extern "C" JNIEXPORT void JNICALL Java_WsTest_setAnswer(JNIEnv *env, jclass, jint status, jstring text, jlong bits,
                                                      jobject object, jint count) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject o = nullptr;
    if (object) VQSJConvertToVEXOExW(env, object, &o, nullptr);
    std::lock_guard<std::recursive_mutex> g(ws::g_lock);
    ws::g_status = status;
    ws::g_hasText = text != nullptr;
    ws::g_text = text ? java_text(env, text) : std::u16string();
    ws::g_bits = static_cast<uint64_t>(bits);
    release(ws::g_object);
    ws::g_object = o; // keeps the conversion's reference
    ws::g_count = count;
}

// The named object whose releases answer -1 from now on (null: none).
extern "C" JNIEXPORT void JNICALL Java_WsTest_failRelease(JNIEnv *env, jclass, jstring name) {
    std::u16string n = name ? java_text(env, name) : std::u16string();
    std::lock_guard<std::recursive_mutex> g(ws::g_lock);
    ws::g_failRelease = n;
}

// The record since the last call, emptied.
extern "C" JNIEXPORT jstring JNICALL Java_WsTest_record(JNIEnv *env, jclass) {
    std::u16string r;
    {
        std::lock_guard<std::recursive_mutex> g(ws::g_lock);
        r.swap(ws::g_record);
    }
    return env->NewString(reinterpret_cast<const jchar *>(r.data()), static_cast<jsize>(r.size()));
}

// The references the object behind a proxy holds now.
extern "C" JNIEXPORT jint JNICALL Java_WsTest_referenceCount(JNIEnv *env, jclass, jobject proxy) {
    VQSObject o = nullptr;
    if (VQSJConvertToVEXOExW(env, proxy, &o, nullptr) != 0 || !o) return -1;
    int32_t count = -1;
    VQSObject_GetRefCount(o, &count);
    release(o);
    return count - 1; // less the one this call took
}

// Completes an asynchronous operation the way a C operation does: calls the response
// handler (a Java implementation through its proxy) with the two messages.
extern "C" JNIEXPORT jint JNICALL Java_WsTest_complete(JNIEnv *env, jclass, jobject handler, jobject output,
                                                        jobject fault) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject h = nullptr, out = nullptr, f = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, handler, &h, nullptr);
    if (st == 0 && output) st = VQSJConvertToVEXOExW(env, output, &out, nullptr);
    if (st == 0 && fault) st = VQSJConvertToVEXOExW(env, fault, &f, nullptr);
    if (st == 0) st = WSIFResponseHandler_ExecuteAsyncResponse(h, out, f);
    release(f);
    release(out);
    release(h);
    return st;
}
