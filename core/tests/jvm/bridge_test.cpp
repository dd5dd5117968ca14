// The object bridge and calls from C into Java objects, on OpenJDK 17 started in this
// process (one VM per process: CTest runs this program once per case, named by the first
// argument; the second names the system's Java classes, the third the test's classes).
//
// The core runs in this process as in the in-process unit tests, with the marshal
// request and parameter classes of the C binding registered from its static library.
#define TB_SOURCE "tests/jvm/bridge_test"
#include <jni.h>
#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "capiruntime/report.h"
#include "core_report.h"
#include "errors/errors.h"
#include "Marshaller.h"
#include "java/handle_table.h"
#include "java/java_bridge.h"
#include "java/java_marshal_natives.h"
#include "java/java_natives.h"
#include "java/jni_text.h"
#include "java/jvm_discovery.h"
#include "java/java_request.h"
#include "java/jvm_launch.h"
#include "marshal/marshal.h"
#include "objects/class_tables.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "startup/procedure_table.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "util/globals.h"
#include "values/typed_value.h"

// The C binding's marshal classes (its static library is linked in).
namespace tb::ctransl {
// The definitions sit in the linked static library, so these declarations must match them exactly.
// Both return 0 on success, and start() calls them once the core is initialised.
int32_t VQS_MarshalParameter_RegisterClass();
int32_t VQS_MarshalRequest_RegisterClass();
} // namespace tb::ctransl

using namespace tb::core;
using namespace tb::core::java;

namespace {

// Raised by check() alone. start() refuses to run a case when it is not zero, and main() turns it
// into the exit status.
int failures = 0;

// A failed check prints and counts but does not stop the case, so code that goes on to use the
// checked value has to test it again and return. The counter is a plain int: thread bodies store
// their results in a struct and leave the checking to the main thread after the join.
void check(bool ok, const std::string &what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED %s\n", what.c_str());
        ++failures;
    }
}

// The records registered, captured.
std::vector<ErrorRecordArgs> g_records;
// Runs parallel to g_records: entry i is the text of record i. Code that pairs the two by index,
// as case_calls does, has to clear both together. The text is copied, so it does not depend on how
// long the record's pointer stays valid.
std::vector<std::string> g_texts;
void capture(const ErrorRecordArgs &r) {
    g_records.push_back(r);
    g_texts.emplace_back(r.extra ? r.extra : "");
}
// Looks at every record since the last clear, so a caller that wants to tie a record to one call
// clears g_records just before that call.
bool recorded(int32_t message) {
    for (const ErrorRecordArgs &r : g_records)
        if (r.message == message) return true;
    return false;
}

constexpr uint32_t kV1 = 0x01000300u;
constexpr const char16_t *kThingClass = u"bridgetest.Thing";
// The class name that the checks expect from a native object made for a Java one. start() ties the
// name bridgetest.ServiceProxy to it, which is why class_name() gives this name and not the Proxy
// name.
constexpr const char16_t *kServiceStandIn = u"bridgetest.ServiceProxyImpl";

// A counted class on the root with an empty level of its own.
void register_test_class(const char16_t *name) {
    // The tables are registered by address, so they must outlive this function. When the outer
    // vector grows it moves the inner ones, whose buffers stay where they are, so the pointer
    // registered by the first call still holds after the second.
    static std::vector<std::vector<unsigned char>> tables;
    // The bytes start as zero, and only the slot count and the version are then set.
    tables.emplace_back(sizeof(EPV));
    auto *own = reinterpret_cast<EPV *>(tables.back().data());
    own->slotCount = 0;
    own->version = kV1;
    check(register_class_tables(name, kV1, kV1, kRootClassName, kRootVersion, 2, {nullptr, own}, nullptr, 0) == 0,
          "class registered");
}

// Belongs to the main thread and is null until the VM has started. A JNIEnv must not be used on
// another thread, so the thread cases get their own through VQSJGetJavaEnv.
JNIEnv *g_env = nullptr;

// The core in this process, the bridge started and the VM running with both class folders.
bool start(const std::string &classes, const std::string &testClasses) {
    // The steps build on each other: the core first, then the routes of the API library, then the
    // classes and the bridge, and the VM last.
    tb::legacy::reset_for_tests();
    check(ZGInitialize() == 0, "ZGInitialize");
    check(VQXInitialize(0) == 0, "VQXInitialize");
    VQSSetGlobalVQX(VQXGetGlobalVQX());
    check(tb::legacy::install_routes(), "routes");
    tb::capi::set_stub_unbound(0);
    check(tb::ctransl::VQS_MarshalParameter_RegisterClass() == 0, "marshal parameter class");
    check(tb::ctransl::VQS_MarshalRequest_RegisterClass() == 0, "marshal request class");
    check(bridge_start() == 0, "bridge started");
    register_test_class(kThingClass);
    register_test_class(kServiceStandIn);
    // A conversion from Java looks for the interface's name with "Proxy" added. For
    // bridgetest.Service that is bridgetest.ServiceProxy, which this entry leads to the counted
    // class registered above.
    check(VQSObject_RegisterCompactClass(u"bridgetest.ServiceProxy", kV1, kServiceStandIn, kV1) == 0,
          "the stand-in is the Proxy class of bridgetest.Service");
    std::vector<JvmCandidate> found = discover_jvms(nullptr);
    int i = choose_default(found, "Sun VM 17*", nullptr);
    // A negative index means that nothing matched the pattern. A machine without a matching VM
    // fails the case and does not skip it.
    if (i < 0 || found[static_cast<size_t>(i)].unknown) {
        check(false, "no OpenJDK 17 installed");
        return false;
    }
    JvmStart s;
    s.library = found[static_cast<size_t>(i)].library;
    s.class_path = {classes, testClasses};
    JavaVM *vm = nullptr;
    std::string why;
    check(start_jvm(s, &vm, &g_env, &why) == 0, "VM started: " + why);
    // Without a VM there is nothing to put in the thread's record, and a null environment given to
    // set_thread_env would clear the record, as case_thread_errors does on purpose.
    if (!g_env) return false;
    check(set_thread_env(g_env, -1) == 0, "the thread's record");
    // A single failed step keeps the case from running, so its own checks can take the whole
    // set-up for granted.
    return failures == 0;
}

// The count starts at -1, so a call that fails without writing it cannot match an expected count.
int32_t refs(VQSObject o) {
    int32_t n = -1;
    VQS_VQSObject_GetRefCount(o, &n);
    return n;
}

// Needs a constructor without arguments. Each step runs only if the one before it gave a result,
// because JNI must not be given a null class or method. The result is a local reference, valid on
// the calling thread only.
jobject new_java(const char *cls) {
    jclass c = g_env->FindClass(cls);
    jmethodID init = c ? g_env->GetMethodID(c, "<init>", "()V") : nullptr;
    jobject o = init ? g_env->NewObject(c, init) : nullptr;
    if (!o) {
        // Printing the exception also clears it, so the JNI calls that follow do not run with one
        // pending.
        g_env->ExceptionDescribe();
        check(false, std::string("new ") + cls);
    }
    return o;
}

// The method is looked up on the object's own class, so this works for every proxy class that has
// the getter. A proxy that was cleared gives 0.
jlong handle_of(jobject proxy) {
    jclass c = g_env->GetObjectClass(proxy);
    jmethodID get = g_env->GetMethodID(c, "Proxy_GetCObject", "()J");
    return g_env->CallLongMethod(proxy, get);
}

// Writes the number straight into the proxy without touching the handle table. The cases use it to
// plant forged handles, and to give a proxy a handle that the test added to the table itself.
void set_handle(jobject proxy, jlong h) {
    jclass c = g_env->GetObjectClass(proxy);
    jmethodID set = g_env->GetMethodID(c, "Proxy_SetCObject", "(JZ)V");
    g_env->CallVoidMethod(proxy, set, h, JNI_TRUE);
}

// A class that cannot be found counts as "no". FindClass leaves an exception pending in that case,
// which is cleared here. Any exception of interest has to be taken before this is called.
bool is_a(jobject o, const char *cls) {
    jclass c = g_env->FindClass(cls);
    bool r = c && g_env->IsInstanceOf(o, c);
    g_env->ExceptionClear();
    return r;
}

std::string class_name(VQSObject o) {
    char16_t *name = nullptr;
    uint32_t version = 0;
    if (VQSObject_GetObjectClass(o, &name, &version) != 0 || !name) return "<none>";
    std::u16string w(name);
    cp_freeW(name);
    return std::string(w.begin(), w.end());
}

// A null string gives "(null)", so the result can be compared and printed without a test for null.
std::string java_text(jstring s) {
    std::string out = "(null)";
    if (s) read_java_string_utf8(g_env, s, &out);
    return out;
}

// ---- the bridge ----

// Native objects to Java: a proxy of the class named with "Proxy" when no "NativeProxy"
// class exists (the absence cached), a new proxy per conversion, each with its own handle
// and reference; back to the same native object; ClearProxy gives up the reference once.
void case_native_objects() {
    VQSObject thing = VQSObject_AllocateObjectImpl(kThingClass, kV1, 0, 0);
    check(thing != nullptr && refs(thing) == 1, "a counted native object");
    // Expects a cache that no conversion has touched, which holds because the process runs one
    // case only. The states seen in this case are -1 for not looked up yet, 0 for known to be
    // absent and 1 for found.
    check(proxy_class_cache_state("bridgetest/ThingNativeProxy") == -1, "nothing cached yet");
    jobject j1 = nullptr, j2 = nullptr;
    // The odd start value 5 makes sure that the 0 checked below was written by the call. Here 0
    // says that the proxy is a new local reference; case_java_objects expects -1 for an object
    // that already existed.
    int32_t l1 = 5, l2 = 5;
    check(VQSJConvertToJavaEx(g_env, thing, &j1, &l1, 0, 0) == 0 && j1 && l1 == 0, "first proxy");
    check(VQSJConvertToJavaEx(g_env, thing, &j2, &l2, 0, 0) == 0 && j2 && l2 == 0, "second proxy");
    // check() does not stop the case, and the calls below need both proxies.
    if (!j1 || !j2) return;
    check(is_a(j1, "bridgetest/ThingProxy"), "the Proxy class stands in for the missing NativeProxy class");
    check(proxy_class_cache_state("bridgetest/ThingNativeProxy") == 0, "the missing class is cached as absent");
    check(proxy_class_cache_state("bridgetest/ThingProxy") == 1, "the found class is cached");
    check(!g_env->IsSameObject(j1, j2), "two proxies of one native object");
    check(handle_of(j1) != 0 && handle_of(j1) != handle_of(j2), "each proxy has its own handle");
    // One reference is the test's own and each of the two proxies adds one: 1 + 2 = 3.
    check(refs(thing) == 3, "each proxy holds a reference: " + std::to_string(refs(thing)));
    VQSObject back = nullptr;
    int32_t family = 5;
    check(VQSJConvertToVEXOEx(g_env, j2, &back, &family) == 0 && back == thing && family == 0,
          "the proxy gives its native object");
    // The conversion handed out a reference of its own, so the count was 4. Giving it back returns
    // it to 3, which the counts below start from.
    VQS_VQSObject_ReleaseRef(back);

    // ClearProxy: once gives up the reference, twice does nothing.
    const jlong stale = handle_of(j1);
    // The handle was saved first because the proxy reads 0 after this call. The count goes from 3
    // to 2.
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, j1);
    check(refs(thing) == 2 && handle_of(j1) == 0, "ClearProxy released once and the handle is 0");
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, j1);
    check(refs(thing) == 2, "a second ClearProxy does nothing");
    // A null proxy has to be accepted. Nothing is checked afterwards; the call only has to return.
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, nullptr);

    // Forged and stale handles find nothing: the stale one kept in another proxy, a
    // forged one of a live slot with another generation, one beyond the table.
    jobject forged = new_java("bridgetest/OldThingProxy");
    // A handle keeps the slot in its low 32 bits and the generation in its high 32 bits. From a
    // live handle 0x0000000100000002, adding 1 << 32 gives 0x0000000200000002, the same slot with
    // another generation, and the mask with 0x7fffff gives 0x00000001007fffff, the same generation
    // with a slot far past the end.
    const jlong live = handle_of(j2);
    struct {
        const char *what;
        jlong handle;
    } const bad[] = {
        {"stale", stale},
        {"other generation", live + (jlong{1} << 32)},
        {"beyond the table", (live & ~jlong{0xffffffff}) | 0x7fffff},
        {"zero", 0},
        {"negative", -1},
    };
    for (const auto &b : bad) {
        set_handle(forged, b.handle);
        // Cleared in each round, so that the record found below belongs to this handle and not to
        // the one before.
        g_records.clear();
        // Starts as a value that is not null, so the null checked below shows that a refused
        // conversion clears its output.
        VQSObject got = reinterpret_cast<VQSObject>(1);
        check(VQSJConvertToVEXO(g_env, forged, &got) == -1 && got == nullptr, std::string(b.what) + " handle refused");
        check(recorded(TB_MSG_CALL_FAILED), std::string(b.what) + " handle: a record");
    }
    // A new proxy may reuse the stale handle's slot: the stale handle still finds nothing.
    jobject j3 = nullptr;
    // Also shows that the pointer for the local-reference answer may be null.
    check(VQSJConvertToJavaEx(g_env, thing, &j3, nullptr, 0, 0) == 0 && j3, "third proxy");
    set_handle(forged, stale);
    VQSObject got = nullptr;
    // Only the generation can tell the two apart if the new proxy took over the slot, so the table
    // must not match on the slot alone.
    check(VQSJConvertToVEXO(g_env, forged, &got) == -1, "stale handle refused after its slot was reused");
    check(VQSJConvertToVEXO(g_env, j3, &got) == 0 && got == thing, "the new proxy works");
    VQS_VQSObject_ReleaseRef(got);
    // The forged proxy never owned the number it carries, so it is set back to 0 and not cleared
    // through ClearProxy.
    set_handle(forged, 0);

    // Compares a difference and not a total: j2 and j3 are the two live proxies, so clearing them
    // lowers the count by 2 and the object's count from 3 to 1.
    const size_t before = live_proxy_handles();
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, j2);
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, j3);
    check(live_proxy_handles() == before - 2, "the handles are gone");
    check(refs(thing) == 1, "only the test's reference is left");
    // The older package form.
    jobject old = nullptr;
    // The last argument, -1, asks for the older package form. The package bridgetest belongs to
    // neither form, so the name is used unchanged.
    check(VQSJConvertToJavaEx(g_env, thing, &old, nullptr, 0, -1) == 0 && old && is_a(old, "bridgetest/ThingProxy"),
          "a package outside both forms keeps its name");
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, old);
    VQS_VQSObject_ReleaseRef(thing);
    jobject none = reinterpret_cast<jobject>(1);
    // Null is a valid input: the call succeeds and overwrites the output, which started as a value
    // that is not null.
    check(VQSJConvertToJava(g_env, nullptr, &none, nullptr) == 0 && none == nullptr, "null gives null");
}

// Java objects to native objects: one native object per Java object while it lives, of
// the class registered as "<interface>Proxy", with the Java object as its proxy and
// "ProxyLanguageID" 2; ClassInfo names the interface; both package forms are refused.
void case_java_objects() {
    jobject impl = new_java("bridgetest/Impl");
    VQSObject n1 = nullptr, n2 = nullptr;
    int32_t family = 5;
    check(VQSJConvertToVEXOEx(g_env, impl, &n1, &family) == 0 && n1 && family == 0, "a native object for the Java one");
    check(VQSJConvertToVEXO(g_env, impl, &n2) == 0 && n2 == n1, "the same native object again");
    if (!n1) return;
    check(class_name(n1) == "bridgetest.ServiceProxyImpl", "its class: " + class_name(n1));
    // The second conversion found the same native object and added a reference to it, so each of
    // the two results has to be released.
    check(refs(n1) == 2, "two references for the two conversions: " + std::to_string(refs(n1)));
    check(object_table_entries() == 1, "one table entry");
    VQSObject language = nullptr;
    uint32_t id = 0;
    // The property comes back as an object with a reference for the caller, released below. The id
    // starts at 0, so the 2 can only come from the call.
    check(VQSObject_GetProperty(n1, u"ProxyLanguageID", &language) == 0 && language &&
              VQUDGetUnsignedLong(language, &id) == 0 && id == 2,
          "ProxyLanguageID 2");
    if (language) VQS_VQSObject_ReleaseRef(language);
    jobject j = nullptr;
    int32_t local = 5;
    check(VQSJConvertToJava(g_env, n1, &j, &local) == 0 && g_env->IsSameObject(j, impl) && local == -1,
          "back to Java: the Java object itself, not a new reference");
    // n1 and n2 are the same pointer, but each conversion gave a reference. Both releases are
    // needed to take the count from 2 to 0, and it is the deletion that removes the table entry.
    VQS_VQSObject_ReleaseRef(n2);
    VQS_VQSObject_ReleaseRef(n1);
    check(object_table_entries() == 0, "the entry goes with the native object");
    VQSObject n3 = nullptr;
    // The Java object is the same as before. Its old entry is gone, so the lookup has to make a
    // fresh native object and not return the freed pointer.
    check(VQSJConvertToVEXO(g_env, impl, &n3) == 0 && n3, "a new native object after the first went");
    check(object_table_entries() == 1, "one table entry again");
    if (n3) VQS_VQSObject_ReleaseRef(n3);

    VQSObject named = nullptr;
    check(VQSJConvertToVEXO(g_env, new_java("bridgetest/Named"), &named) == 0 && named &&
              class_name(named) == "bridgetest.ServiceProxyImpl",
          "ClassInfo names the interface");
    if (named) VQS_VQSObject_ReleaseRef(named);

    g_records.clear();
    VQSObject both = nullptr;
    check(VQSJConvertToVEXO(g_env, new_java("bridgetest/Both"), &both) != 0 && !both && recorded(2683),
          "both package forms refused with 2683");
    // The class's verdict is kept for the thread: another object of it is refused as well.
    g_records.clear();
    check(VQSJConvertToVEXO(g_env, new_java("bridgetest/Both"), &both) != 0 && !both && recorded(2683),
          "both package forms refused again, from the kept verdict");
    VQSObject unknown = nullptr;
    check(VQSJConvertToVEXO(g_env, new_java("bridgetest/Unknown"), &unknown) != 0 && !unknown,
          "no known interface refused");
    // The refusals above report through the status and the records. A Java exception left pending
    // would upset the next JNI call of the caller.
    check(!g_env->ExceptionCheck(), "no pending exception");
}

// The exception has to be cleared before it is examined, because looking up classes and calling
// getMessage are not allowed while one is pending. Gives null when nothing was thrown.
jthrowable take_exception() {
    jthrowable t = g_env->ExceptionOccurred();
    g_env->ExceptionClear();
    return t;
}

// Needs a throwable that is not null and no pending exception. An exception without a message
// gives "(null)".
std::string message_of(jthrowable t) {
    jclass c = g_env->FindClass("java/lang/Throwable");
    jmethodID m = g_env->GetMethodID(c, "getMessage", "()Ljava/lang/String;");
    return java_text(static_cast<jstring>(g_env->CallObjectMethod(t, m)));
}

int g_hook_runs = 0;
// Starts as true, so the check passes only if the hook ran and saw no exception.
bool g_inner_threw = true;
// Runs in the middle of the outer throw, before the outer exception is pending; otherwise
// ExceptionCheck would answer for the outer one.
void hook(JNIEnv *env) {
    ++g_hook_runs;
    VQSJThrowExceptionEx(env, nullptr); // refused: the outer throw holds the guard
    g_inner_threw = env->ExceptionCheck();
}

// The thread's error reaches Java as a VEXOException of the source's package form with
// the error stack as its message and a copy of the error system; the thread's error is
// cleared; a source of neither form throws nothing; re-entry is refused.
void case_exceptions() {
    jobject impl = new_java("bridgetest/Impl");
    // The source may be a class as well as an object; this row passes the class itself.
    jclass oldClass = g_env->FindClass("com/vexo/VEXOProxy");
    jobject text = g_env->NewStringUTF("not a system object");
    struct Row {
        const char *what;
        jobject source;
        const char *exception; // null: nothing thrown
    } const rows[] = {
        {"newer object", impl, "com/Tamberly/error/VEXOException"},
        {"older class", oldClass, "com/vexo/error/VEXOException"},
        {"no source", nullptr, "com/vexo/error/VEXOException"},
        {"a plain string", text, nullptr},
    };
    // The thread's error system holds the records that are thrown.
    for (const Row &r : rows) {
        // Registered anew in every round, because a throw clears the thread's error. The literal
        // is split before "crit" because c is a hexadecimal digit: in one piece, \xA9c would be
        // read as a single escape.
        ZERegisterStrErrorEx(nullptr, "bridge_test", "stamp", __LINE__, 8, 0, 4242, 1001, "the form is \xC3\xA9" "crit");
        VQSJThrowExceptionEx(g_env, r.source);
        jthrowable t = take_exception();
        if (!r.exception) {
            // With no throw the error stays in the thread's error system, so it is cleared by hand
            // before the next step.
            check(t == nullptr, std::string(r.what) + ": nothing thrown");
            ZEClearError(0);
            continue;
        }
        check(t && is_a(t, r.exception), std::string(r.what) + ": " + r.exception);
        // The calls below need a real exception object; the failure is already counted.
        if (!t) continue;
        const std::string m = message_of(t);
        check(m.find("the form is \xC3\xA9" "crit") != std::string::npos, std::string(r.what) + ": message [" + m + "]");
        check(!m.empty() && m.back() != '\n', "trailing white space removed");
        jclass ec = g_env->GetObjectClass(t);
        // Position 4 is the first letter after "com/": T in com/Tamberly and v in com/vexo. It
        // picks the getter's return type, which is part of the signature that JNI matches.
        jmethodID get = g_env->GetMethodID(ec, "getErrorSystem", r.exception[4] == 'T'
                                                                     ? "()Lcom/Tamberly/error/VQSErrorSystem;"
                                                                     : "()Lcom/vexo/error/VQSErrorSystem;");
        jobject sys = get ? g_env->CallObjectMethod(t, get) : nullptr;
        check(sys != nullptr, std::string(r.what) + ": the error system travels with the exception");
        // The error system arrives as a proxy with a handle and a reference, which are given up
        // here.
        if (sys) Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, sys);
        char *stack = ZEGetErrorStack(0);
        // A null stack is accepted as cleared as well. Otherwise the text must no longer hold the
        // end of the message registered above.
        check(!stack || std::strstr(stack, "crit") == nullptr, std::string(r.what) + ": the thread's error is cleared");
        std::free(stack);
    }
    // Re-entry while a throw runs.
    set_throw_hook_for_tests(&hook);
    // The outer throw needs an error to carry.
    ZERegisterStrErrorEx(nullptr, "bridge_test", "stamp", __LINE__, 8, 0, 4242, 1001, "outer");
    VQSJThrowExceptionEx(g_env, impl);
    jthrowable outer = take_exception();
    // One run shows that the inner throw was turned away before it reached the hook. Had it got
    // that far, the hook would have called itself and the count would be higher.
    check(g_hook_runs == 1 && !g_inner_threw, "the inner throw was refused");
    check(outer && message_of(outer).find("outer") != std::string::npos, "the outer throw went through");
    check(VQSJCheckSecurity(g_env, "anything") == 0, "no security manager: allowed");
}

// Class names of class loaders: the system loader for a class of the bootstrap loader;
// objects made under such a name; indexes out of range refused.
void case_loaders() {
    jobject impl = new_java("bridgetest/Impl");
    jstring cn = g_env->NewStringUTF("bridgetest.Impl");
    // The object supplies the loader and the string supplies the class name. The result has the
    // form sjava:<loader index>@<class>, and the first loader named gets index 0.
    const std::string name = java_text(Java_com_vexo_vod_GetVQSClassNameImpl(g_env, nullptr, impl, cn));
    check(name == "sjava:0@bridgetest.Impl", "the application loader's name: " + name);
    // A String's class has the bootstrap loader (null): the system loader names it, the
    // same loader that loaded the test's classes.
    const std::string boot = java_text(Java_com_vexo_vod_GetVQSClassNameImpl(g_env, nullptr, cn, cn));
    // Still index 0: the system loader was already listed, so it is found again and not added a
    // second time.
    check(boot == "sjava:0@bridgetest.Impl", "a bootstrap class through the system loader: " + boot);
    check(!g_env->ExceptionCheck(), "no exception");
    // The name leads to a new Java object of that class, and the caller gets the native object
    // that stands for it, of the same class as in case_java_objects.
    VQSObject made = VQSObject_AllocateObjectImpl(u"sjava:0@bridgetest.Impl", 0, 0, 0);
    check(made && class_name(made) == "bridgetest.ServiceProxyImpl", "an object made through the loader");
    if (made) VQS_VQSObject_ReleaseRef(made);
    // In order: an index one past the only loader listed, a negative one, 4294967296, which is
    // 2^32 and would become the valid index 0 if cut to 32 bits, no index, no class part, and a
    // class that does not exist.
    for (const char16_t *bad : {u"sjava:1@bridgetest.Impl", u"sjava:-1@bridgetest.Impl", u"sjava:4294967296@x",
                                u"sjava:@bridgetest.Impl", u"sjava:0", u"sjava:0@no.such.Class"}) {
        VQSObject o = VQSObject_AllocateObjectImpl(bad, 0, 0, 0);
        check(o == nullptr, "refused: " + std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
        // A failed class lookup may leave a Java exception behind, and the next round must not
        // start with one pending.
        g_env->ExceptionClear();
    }
    check(!g_env->ExceptionCheck(), "no pending exception");
}

// ---- calls from C into a Java object through C_ProxyHandlerEx ----

VQSObject g_target = nullptr;
// In a signature each % starts one argument: i is in, b in and out, o out and r the result. An a
// after it marks a sequence, which takes two arguments, the data and the count. The type code
// comes last. The compiler cannot check the arguments against this text, so their types and order
// must match it by hand.
int32_t call(uint32_t flags, const char *method, const char *signature, ...) {
    va_list args;
    va_start(args, signature);
    // The flags travel as a number inside the pointer argument; nothing is pointed to.
    int32_t st = C_VProxyHandlerExImpl(g_target, "bridgetest.Service", method,
                                       reinterpret_cast<const void *>(uintptr_t{flags}), signature, args);
    va_end(args);
    return st;
}

// The wide form: names, signature and strings are UTF-16. The flags are fixed at 3, the value that
// case_calls names kNew.
int32_t call_wide(const TBWChar *method, const TBWChar *signature, ...) {
    va_list args;
    va_start(args, signature);
    int32_t st = C_VProxyHandlerExWImpl(g_target, u"bridgetest.Service", method,
                                        reinterpret_cast<const void *>(uintptr_t{3}), signature, args);
    va_end(args);
    return st;
}

// Reads the static field in which the Java methods note what they received. It keeps its value
// between calls, so it says something only after a method that writes it.
std::string seen() {
    jclass c = g_env->FindClass("bridgetest/Impl");
    jfieldID f = g_env->GetStaticFieldID(c, "seen", "Ljava/lang/String;");
    return java_text(static_cast<jstring>(g_env->GetStaticObjectField(c, f)));
}

void case_calls() {
    jobject impl = new_java("bridgetest/Impl");
    // This one reference is used by all the rows and is released after the last of them.
    check(VQSJConvertToVEXO(g_env, impl, &g_target) == 0 && g_target, "the stand-in of the Java object");
    if (!g_target) return;
    // A constexpr value passed by value needs no capture, which lets the rows below use it with
    // empty capture lists.
    constexpr uint32_t kNew = 3;
    // A std::map runs the rows in the order of their names and not as written here, so no row may
    // rely on another.
    std::map<std::string, std::function<bool()>> rows = {
        {"long + long", [] {
             int32_t r = 0;
             return call(kNew, "add", "%ils%ils%rls", 40, 2, &r) == 0 && r == 42;
         }},
        {"unsigned long wraps", [] {
             // 0xFFFFFFFF + 2 is 2^32 + 1, which leaves 1 in 32 bits.
             uint32_t r = 0;
             return call(kNew, "add", "%ilu%ilu%rlu", 0xFFFFFFFFu, 2u, &r) == 0 && r == 1;
         }},
        {"64-bit", [] {
             int64_t r = 0;
             // The arguments must be int64_t: a variadic call does not widen them, and a plain -1
             // would pass only an int. The result, 2^40 - 1, does not fit in 32 bits, so a cut on
             // the way would show.
             return call(kNew, "addLong", "%ills%ills%rlls", int64_t{1} << 40, int64_t{-1}, &r) == 0 &&
                    r == (int64_t{1} << 40) - 1;
         }},
        {"short", [] {
             int16_t r = 0;
             // The argument is promoted to int on the way in, while the result is written through
             // a 16-bit pointer.
             return call(kNew, "negate", "%ihs%rhs", 1234, &r) == 0 && r == -1234;
         }},
        {"promoted float", [] {
             float r = 0;
             return call(kNew, "half", "%if%rf", 5.0, &r) == 0 && r == 2.5f; // passed as double
         }},
        {"double", [] {
             double r = 0;
             return call(kNew, "twice", "%id%rd", 1.25, &r) == 0 && r == 2.5;
         }},
        {"boolean 0 is true", [] {
             int32_t r = 7;
             // On the C side 0 means true and -1 means false. The argument is therefore true, and
             // its negation comes back as -1.
             return call(kNew, "not", "%ib%rb", 0, &r) == 0 && r == -1;
         }},
        {"boolean -1 is false", [] {
             int32_t r = 7;
             return call(kNew, "not", "%ib%rb", -1, &r) == 0 && r == 0;
         }},
        {"char zero-extended", [] {
             char r = 0;
             // Where char is signed, 0xE9 is passed as the int -23. Java has to receive 233 and
             // not the sign-extended 65513, and the next character, 234, comes back as 0xEA.
             return call(kNew, "next", "%ic%rc", static_cast<int>(static_cast<char>(0xE9)), &r) == 0 &&
                    seen() == "233" && static_cast<unsigned char>(r) == 0xEA;
         }},
        {"octet", [] {
             uint8_t r = 0;
             // 0x7F + 1 gives 0x80, which is -128 in a signed Java byte; read back as an unsigned
             // octet it is 128.
             return call(kNew, "inc", "%it%rt", 0x7F, &r) == 0 && r == 0x80;
         }},
        {"string", [] {
             char *r = nullptr;
             // Strings cross as UTF-8, and the result is allocated for the caller, who frees it
             // with cp_freeA. The comparison is finished before the string is freed.
             bool ok = call(kNew, "greet", "%is%rs", "\xC3\xA9t\xC3\xA9", &r) == 0 && r &&
                       std::string(r) == "hello \xC3\xA9t\xC3\xA9";
             cp_freeA(r);
             return ok;
         }},
        {"null string", [] {
             char *r = nullptr;
             // A null pointer has to arrive as a Java null and not as an empty string; the method
             // answers it with the text "null".
             bool ok = call(kNew, "greet", "%is%rs", static_cast<const char *>(nullptr), &r) == 0 && r &&
                       std::string(r) == "null";
             cp_freeA(r);
             return ok;
         }},
        {"%bs", [] {
             // The call may replace the pointer, and the row frees whatever s points to at the
             // end, so s starts as an allocated copy and not as a literal.
             char *s = cp_strdupA("wow");
             bool ok = call(kNew, "exclaim", "%bs", &s) == 0 && s && std::string(s) == "wow!";
             cp_freeA(s);
             return ok;
         }},
        {"%os and out scalars", [] {
             char *s = nullptr;
             int32_t i = 0;
             int64_t l = 0;
             bool ok = call(kNew, "outs", "%os%ols%olls", &s, &i, &l) == 0 && s && std::string(s) == "out" &&
                       i == -7 && l == (int64_t{1} << 40);
             cp_freeA(s);
             return ok;
         }},
        {"holders of the older form with flags 0", [] {
             char *s = nullptr;
             int32_t i = 0;
             int64_t l = 0;
             // With flags 0 the same signature asks for the older holder classes, which this
             // method does not take. The call fails, leaves s null and leaves no exception
             // pending.
             return call(0, "outs", "%os%ols%olls", &s, &i, &l) != 0 && s == nullptr && !g_env->ExceptionCheck();
         }},
        {"%bb", [] {
             int32_t b = 0; // true
             // The 0 in b arrives as true, and the flipped value is written back to the same
             // variable as -1.
             return call(kNew, "flip", "%bb", &b) == 0 && seen() == "true" && b == -1;
         }},
        {"%bb null", [] {
             call(kNew, "flip", "%bb", static_cast<int32_t *>(nullptr)); // the write-back has nowhere to go
             return seen() == "false";
         }},
        {"sequence of longs", [] {
             int32_t in[] = {1, 2, 3};
             int32_t *out = nullptr;
             int32_t n = 0;
             // Data and count go in as two arguments and come back through two pointers. The
             // status and the count are tested first, so out is read only after a call that filled
             // it. The result is freed with zt_free.
             bool ok = call(kNew, "reverseInts", "%ials%rals", in, 3, &out, &n) == 0 && n == 3 && out[0] == 3 &&
                       out[2] == 1;
             zt_free(out);
             return ok;
         }},
        {"empty sequence", [] {
             int32_t *out = nullptr;
             int32_t n = 5;
             // Either outcome is accepted, a refusal or an empty result. After a success the count
             // must have changed from 5 to 0 and the pointer must be null.
             return call(kNew, "reverseInts", "%ials%rals", static_cast<int32_t *>(nullptr), 0, &out, &n) != 0 ||
                    (n == 0 && out == nullptr);
         }},
        {"sequence of shorts", [] {
             uint16_t in[] = {1, 0xFFFF};
             uint16_t *out = nullptr;
             int32_t n = 0;
             // 0xFFFF does not fit in a signed 16-bit type, so this shows that the bits survive
             // the way there and back.
             bool ok = call(kNew, "shorts", "%iahu%rahu", in, 2, &out, &n) == 0 && n == 2 && out[1] == 0xFFFF;
             zt_free(out);
             return ok;
         }},
        {"sequence of 64-bit", [] {
             uint64_t in[] = {~uint64_t{0}, 5};
             uint64_t *out = nullptr;
             int32_t n = 0;
             bool ok = call(kNew, "longs", "%iallu%rallu", in, 2, &out, &n) == 0 && n == 2 && out[0] == ~uint64_t{0};
             zt_free(out);
             return ok;
         }},
        {"sequence of booleans", [] {
             int32_t in[] = {0, -1};
             int32_t *out = nullptr;
             int32_t n = 0;
             // The answer is false then true, which reads as -1 then 0 on the C side.
             bool ok = call(kNew, "bools", "%iab%rab", in, 2, &out, &n) == 0 && n == 2 && out[0] == -1 && out[1] == 0;
             zt_free(out);
             return ok;
         }},
        {"sequence of chars", [] {
             char in[] = {'a', static_cast<char>(0xE9)};
             char *out = nullptr;
             int32_t n = 0;
             // The characters of a sequence are zero-extended just as a single one is: 0xE9 is
             // seen as 233.
             bool ok = call(kNew, "chars", "%iac%rac", in, 2, &out, &n) == 0 && n == 2 && seen() == "97 233" &&
                       static_cast<unsigned char>(out[1]) == 0xE9;
             zt_free(out);
             return ok;
         }},
        {"sequence of floats", [] {
             float in[] = {1.5f};
             float *out = nullptr;
             int32_t n = 0;
             bool ok = call(kNew, "floats", "%iaf%raf", in, 1, &out, &n) == 0 && n == 1 && out[0] == 1.5f;
             zt_free(out);
             return ok;
         }},
        {"sequence of doubles", [] {
             double in[] = {0.25, -8};
             double *out = nullptr;
             int32_t n = 0;
             bool ok = call(kNew, "doubles", "%iad%rad", in, 2, &out, &n) == 0 && n == 2 && out[1] == -8;
             zt_free(out);
             return ok;
         }},
        {"sequence of strings", [] {
             const char *in[] = {"ab", nullptr, "\xC3\xA9"};
             char **out = nullptr;
             int32_t n = 0;
             // A null element in the middle must stay null and must not end the sequence. The
             // upper case of \xC3\xA9 is \xC3\x89, so the text has to be handled as UTF-8 and not
             // byte by byte.
             bool ok = call(kNew, "strings", "%ias%ras", in, 3, &out, &n) == 0 && n == 3 && out[0] &&
                       std::string(out[0]) == "AB" && out[1] == nullptr && std::string(out[2]) == "\xC3\x89";
             if (out) cp_freelistA(&out, n);
             return ok;
         }},
        {"sequence of objects", [] {
             VQSObject in[] = {g_target, g_target};
             VQSObject *out = nullptr;
             int32_t n = 0;
             bool ok = call(kNew, "services", "%iao__bridgetest.Service%rao__bridgetest.Service", in, 2, &out, &n) ==
                           0 &&
                       seen() == "2" && n == 2 && out[0] == g_target && out[1] == g_target;
             tb::core::VQSObject_ReleaseRefList(out, n);
             return ok;
         }},
        {"null object sequence", [] {
             VQSObject *out = nullptr;
             int32_t n = 3;
             // Unlike the empty sequence of longs, this has to succeed: Java sees null, and the
             // null result sets the count from 3 to 0.
             bool ok = call(kNew, "services", "%iao__bridgetest.Service%rao__bridgetest.Service",
                            static_cast<VQSObject *>(nullptr), 0, &out, &n) == 0 &&
                       seen() == "null" && n == 0 && out == nullptr;
             return ok;
         }},
        {"octets", [] {
             uint8_t in[] = {0x00, 0xFF, 0x0F};
             uint8_t *out = nullptr;
             int32_t n = 0;
             // The method inverts every bit, so 0x0F comes back as 0xF0.
             bool ok = call(kNew, "octets", "%iat%rat", in, 3, &out, &n) == 0 && n == 3 && out[0] == 0xFF &&
                       out[1] == 0x00 && out[2] == 0xF0;
             zt_free(out);
             return ok;
         }},
        {"interface result is the same native object", [] {
             VQSObject r = nullptr;
             bool ok = call(kNew, "self", "%ro__bridgetest.Service", &r) == 0 && r == g_target;
             if (r) VQS_VQSObject_ReleaseRef(r);
             return ok;
         }},
        {"interface argument arrives as the Java object", [] {
             int32_t r = 7;
             return call(kNew, "same", "%io__bridgetest.Service%rb", g_target, &r) == 0 && r == 0;
         }},
        {"%ix refused before any call", [] {
             int32_t r = 7;
             // The 7 is still there, which shows that nothing was written to the result.
             return call(kNew, "add", "%ix%rls", 1, &r) != 0 && r == 7;
         }},
        {"an unknown method fails", [] {
             int32_t r = 7;
             // The failed method lookup raises a Java exception, which the bridge has to clear
             // before it returns.
             return call(kNew, "noSuchMethod", "%rls", &r) != 0 && r == 7 && !g_env->ExceptionCheck();
         }},
        {"a throwing method fails with its text in the records", [] {
             g_records.clear();
             g_texts.clear();
             bool text = false;
             // An empty signature means no arguments and no result. The Java exception must be
             // turned into a status and a record, with its class and message in the record's text.
             bool ok = call(kNew, "fail", "") != 0 && !g_env->ExceptionCheck();
             for (const std::string &t : g_texts)
                 if (t.find("java.lang.IllegalStateException: boom") != std::string::npos) text = true;
             return ok && text;
         }},
        {"wide result", [] {
             TBWChar *r = nullptr;
             // U+1F600 takes two UTF-16 units, so the pair must come through whole.
             bool ok = call_wide(u"greet", u"%is%rs", u"\u00e9\U0001F600", &r) == 0 && r &&
                       std::u16string(r) == u"hello \u00e9\U0001F600";
             cp_freeW(r);
             return ok;
         }},
        {"the route of the bridge's header", [] {
             int32_t r = 0;
             // The same call through the variadic function of the bridge's own header, which takes
             // no flags.
             return call_java_object(g_target, "bridgetest.Service", "add", "%ils%ils%rls", 1, 2, &r) == 0 && r == 3;
         }},
    };
    for (auto &[name, row] : rows) {
        g_records.clear();
        g_texts.clear();
        bool ok = row();
        // The records are printed only for a failed row; both vectors were cleared just before it
        // ran, so their indexes match.
        if (!ok)
            for (size_t i = 0; i < g_records.size(); ++i)
                std::fprintf(stderr, "  record %d at %d: %s\n", g_records[i].message, g_records[i].location,
                             g_texts[i].c_str());
        // An exception left by a failed row must not make the next row fail too.
        g_env->ExceptionClear();
        check(ok, "call: " + name);
    }
    VQS_VQSObject_ReleaseRef(g_target);
    g_target = nullptr;
    check(object_table_entries() == 0, "the stand-in went");
}

// A thread that never saw Java converts an object: it is attached, and detached when it
// ends (its record goes with it).
void case_thread_end() {
    // A local reference is valid only on the thread that made it, so the other thread needs a
    // global one.
    jobject impl = g_env->NewGlobalRef(new_java("bridgetest/Impl"));
    struct Seen {
        jobject impl;
        int32_t st = -1, marker = 7;
        VQSObject made = nullptr;
    } seenState{impl};
    pthread_t t;
    // The lambda captures nothing, so that it can serve as a plain thread function; everything
    // passes through the Seen struct. The struct is on this function's stack, which is fine
    // because the thread is joined before the function goes on.
    check(::pthread_create(&t, nullptr, [](void *p) -> void * {
        auto *s = static_cast<Seen *>(p);
        JNIEnv *env = nullptr;
        s->st = VQSJGetJavaEnv(0, &env, &s->marker);
        if (s->st == 0) VQSJConvertToVEXO(env, s->impl, &s->made);
        return nullptr;
    }, &seenState) == 0, "thread");
    ::pthread_join(t, nullptr);
    // The start values -1, 7 and null would fail here, so a thread that never got through to the
    // conversion is noticed. Reading the struct needs no lock after the join.
    check(seenState.st == 0 && seenState.marker == 0 && seenState.made, "the thread was attached and converted");
    // The object outlives the thread; its delete listener runs here.
    if (seenState.made) VQS_VQSObject_ReleaseRef(seenState.made);
    check(object_table_entries() == 0, "entry removed on another thread");
    JavaVM *vm = process_vm();
    JNIEnv *probe = nullptr;
    // GetEnv gives JNI_OK only on an attached thread, so this shows that the end of the other
    // thread detached that thread alone.
    check(vm && vm->GetEnv(reinterpret_cast<void **>(&probe), JNI_VERSION_1_8) == JNI_OK, "this thread stays attached");
    g_env->DeleteGlobalRef(impl);
}

// Procedure 674, reached through the core's procedure table with a Java proxy of the marshaller,
// binds a language pair: a request of the pair is then of the bound class. Without a
// class name it binds nothing, records 118 at its location and throws into Java.
void case_language_binding() {
    using Fn = void (*)(JNIEnv *, jobject, jint, jint, jstring, jint);
    Fn bind = nullptr;
    // The procedure is searched for by its id, because the id is not its position in the table.
    for (int32_t i = 0; i < kLegacyProcedureCount; ++i)
        if (kLegacyProcedures[i].id == 674) bind = reinterpret_cast<Fn>(kLegacyProcedures[i].proc);
    check(bind == &Java_com_vexo_marshal_MarshallerProxy_SetLanguageBindingImpl, "procedure 674");
    VQSObject m = nullptr;
    check(Marshaller_GetSingleton(&m) == 0 && m, "the marshaller");
    if (!bind || !m) return;
    // A Java proxy holding the marshaller (and a reference of its own) through the handle
    // table; the marshal classes' own proxies would load the API library first.
    VQS_VQSObject_AddRef(m);
    jobject proxy = new_java("bridgetest/ThingProxy");
    // The handle takes over the reference added above, and ClearProxy gives it up at the end of
    // the case. The proxy's class does not matter here, since the native code reaches the
    // marshaller through the handle.
    set_handle(proxy, static_cast<jlong>(java_handles().add(m, true)));
    jstring cls = g_env->NewStringUTF(kJavaRequestClassNarrow);
    bind(g_env, proxy, 7, 2, cls, static_cast<jint>(kJavaRequestVersion));
    check(!g_env->ExceptionCheck(), "bound without an exception");
    VQSObject request = nullptr;
    // The pair 7 and 2 is the one just bound, so the request has to be of the class named there.
    check(Marshaller_CreateRequestByID(m, 7, 2, &request) == 0 && request &&
              class_name(request) == kJavaRequestClassNarrow,
          "a request of the bound pair: " + (request ? class_name(request) : std::string("none")));
    if (request) VQS_VQSObject_ReleaseRef(request);
    g_records.clear();
    bind(g_env, proxy, 8, 9, nullptr, 1);
    check(g_env->ExceptionCheck(), "no class name throws");
    // Cleared before the next JNI calls, which must not run with an exception pending.
    g_env->ExceptionClear();
    bool at = false;
    // Location and message have to match in one and the same record.
    for (const ErrorRecordArgs &r : g_records) at = at || (r.location == 2671 && r.message == 118);
    check(at, "118 at 2671");
    request = nullptr;
    // The request pointer was reset to null above, so this also shows that a failed call hands
    // nothing out.
    check(Marshaller_CreateRequestByID(m, 8, 9, &request) != 0 && !request, "the pair stays unbound");
    g_records.clear();
    Java_com_vexo_vod_ClearProxyImpl(g_env, nullptr, proxy);
    g_env->DeleteLocalRef(proxy);
    g_env->DeleteLocalRef(cls);
    if (object_flags(m) & 2) VQS_VQSObject_ReleaseRef(m);
}

// Each thread's Java record has an error system of its own: the thread's errors land there
// (not on another thread's), the system is registered with the manager while the record
// lives, and the thread's end or a cleared record gives it up, the thread going back to
// the system it had before.
VQSObject current_system() {
    // Gives a pointer without a reference: both references taken here are released again. Use it
    // for comparing, or while the manager still has the system registered.
    VQSObject m = err_manager(), sys = nullptr;
    if (m) VQS_VQSErrorManager_GetCurrentErrorSystem(m, &sys);
    if (m) VQS_VQSObject_ReleaseRef(m);
    if (sys) VQS_VQSObject_ReleaseRef(sys); // kept alive by the manager
    return sys;
}
// Gives 0 when there is no system, which case_thread_errors treats as no id.
int32_t system_id(VQSObject sys) {
    int32_t id = 0;
    if (sys) VQS_VQSErrorSystem_GetID(sys, &id);
    return id;
}
// Asks by id and not by pointer, so it can be used after the system itself may be gone.
bool registered(int32_t id) {
    VQSObject m = err_manager(), sys = nullptr;
    if (m) VQS_VQSErrorManager_GetErrorSystemByID(m, id, &sys);
    if (m) VQS_VQSObject_ReleaseRef(m);
    if (sys) VQS_VQSObject_ReleaseRef(sys);
    return sys != nullptr;
}
// The answer 0 means yes. It starts at -1, so a call that writes nothing is not taken for an
// error.
bool has_error(VQSObject sys) {
    int32_t answer = -1;
    return sys && VQS_VQSErrorSystem_IsError(sys, &answer) == 0 && answer == 0;
}

void case_thread_errors() {
    VQSObject mine = thread_error_system_for_tests();
    check(mine && current_system() == mine, "this thread's record holds its current error system");
    // Starts from an empty system, so that an error found on it later must have been put there
    // during the case.
    ZEClearError(0);
    struct Seen {
        VQSObject system = nullptr;
        int32_t id = 0;
        bool current = false, erred = false;
    } seen;
    pthread_t t;
    check(::pthread_create(&t, nullptr, [](void *p) -> void * {
        auto *s = static_cast<Seen *>(p);
        JNIEnv *env = nullptr;
        // On failure the struct keeps its start values, and the checks after the join report it.
        if (VQSJGetJavaEnv(0, &env, nullptr) != 0) return nullptr;
        s->system = thread_error_system_for_tests();
        s->id = system_id(s->system);
        s->current = s->system && current_system() == s->system;
        ZERegisterErrorEx(nullptr, "thread", "", 1, 8, 0, 5790, 107, nullptr);
        // Has to be asked on the thread itself: once the thread ends, its record and its system
        // are given up.
        s->erred = has_error(s->system) && registered(s->id);
        return nullptr;
    }, &seen) == 0, "thread");
    ::pthread_join(t, nullptr);
    // After the join the system may be gone, so the pointer is only compared here and never
    // followed.
    check(seen.system && seen.system != mine && seen.current,
          "the other thread's own system: " + std::to_string(seen.system != nullptr) + std::to_string(seen.current));
    check(seen.erred, "its error landed there");
    // Checked before this thread registers an error of its own, which would hide one that landed
    // here by mistake.
    check(!has_error(mine), "and not on this thread's");
    ZERegisterErrorEx(nullptr, "main", "", 1, 8, 0, 5790, 107, nullptr);
    check(has_error(mine), "this thread's error lands on its own");
    ZEClearError(0);
    check(seen.id != 0 && !registered(seen.id), "its system was given up at the thread's end");
    // The id is read first, because clearing the record gives the system up.
    const int32_t id = system_id(mine);
    // A null environment clears the thread's record.
    check(set_thread_env(nullptr, 0) == 0 && !thread_error_system_for_tests(), "the record cleared");
    check(!registered(id) && current_system() && current_system() != mine, "back on the system it had before");
    // Puts a record back, so the thread ends the case in the state that start() left it in.
    check(set_thread_env(g_env, -1) == 0 && thread_error_system_for_tests(), "a new record");
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::map<std::string, std::function<void()>> cases = {
        {"native_objects", case_native_objects}, {"java_objects", case_java_objects},
        {"exceptions", case_exceptions},         {"loaders", case_loaders},
        {"calls", case_calls},                   {"thread_end", case_thread_end},
        {"language_binding", case_language_binding}, {"thread_errors", case_thread_errors},
    };
    auto it = cases.find(mode);
    // A wrong call ends with status 1 before the core or the VM is touched, so a mistyped case
    // name shows up as a failed test.
    if (it == cases.end() || argc < 4) {
        std::fprintf(stderr, "FAILED unknown case [%s] or missing class folders\n", mode.c_str());
        return 1;
    }
    // When the start-up fails the case is left out, but the failures already counted still make
    // the program fail.
    if (start(argv[2], argv[3])) {
        tb::core::set_error_sink(&capture); // after the start-up, which sets its own
        it->second();
    }
    // Taken out after the case, and also harmless when the start-up failed and it was never set.
    tb::core::set_error_sink(nullptr);
    std::printf("bridge %s: %s\n", mode.c_str(), failures ? "failed" : "all passed");
    std::fflush(stdout);
    // The VM stays up until the process ends: a VM cannot be destroyed and made again.
    return failures ? 1 : 0;
}
