// The peer of the binding's benchmark: bare JNI functions that make the same C calls as
// generated natives (VQSUserData.getLong and the form node's below), without the frame (no binding of the thread, no
// look-up of the proxy's object, no error reporting).
#include <jni.h>

#include <string>

#include "VQSUserData.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"

// The object behind a proxy, with a reference the caller gives back with `release`.
extern "C" JNIEXPORT jlong JNICALL Java_JniBench_objectOf(JNIEnv *env, jclass, jobject proxy) {
    VQSObject o = nullptr;
    if (VQSJSetJavaEnvW(0, env, -1) != 0 || VQSJConvertToVEXOExW(env, proxy, &o, nullptr) != 0) return 0;
    return reinterpret_cast<jlong>(o);
}

extern "C" JNIEXPORT void JNICALL Java_JniBench_release(JNIEnv *, jclass, jlong object) {
    auto o = reinterpret_cast<VQSObject>(object);
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

extern "C" JNIEXPORT jint JNICALL Java_JniBench_bareGetLong(JNIEnv *, jclass, jlong object) {
    int32_t v = 0;
    VQUDGetLong(reinterpret_cast<VQSObject>(object), &v);
    return v;
}

// The same C calls as the generated natives FormNodeP.getFlags, getLiteralByRef,
// getChildren and getNext: a node's flags, a literal by reference (the node keeps the
// text), and one step of a walk over children (the node's address, where the generated
// native makes a proxy).
extern "C" JNIEXPORT jint JNICALL Java_JniBench_bareGetFlags(JNIEnv *, jclass, jlong node) {
    return static_cast<jint>(ZFLGetFlags(reinterpret_cast<VQSObject>(node)));
}

extern "C" JNIEXPORT jstring JNICALL Java_JniBench_bareLiteral(JNIEnv *env, jclass, jlong node, jstring reference) {
    const jsize n = env->GetStringLength(reference);
    std::u16string ref(static_cast<size_t>(n), u'\0');
    env->GetStringRegion(reference, 0, n, reinterpret_cast<jchar *>(ref.data()));
    TBWChar *literal = nullptr;
    if (ZFLGetLiteralByRefW(reinterpret_cast<VQSObject>(node), reinterpret_cast<const TBWChar *>(ref.c_str()), 0,
                            &literal) != 0 ||
        !literal)
        return nullptr;
    return env->NewString(reinterpret_cast<const jchar *>(literal), static_cast<jsize>(cp_strlenW(literal)));
}

extern "C" JNIEXPORT jlong JNICALL Java_JniBench_bareChildren(JNIEnv *, jclass, jlong node) {
    return reinterpret_cast<jlong>(ZFLGetChildren(reinterpret_cast<VQSObject>(node)));
}

extern "C" JNIEXPORT jlong JNICALL Java_JniBench_bareNext(JNIEnv *, jclass, jlong node) {
    return reinterpret_cast<jlong>(ZFLGetNext(reinterpret_cast<VQSObject>(node)));
}

// The object peer of the walk: the least a Java API can hand back for a node, a new
// JniBench.Node (AllocObject, its field set with SetLongField) holding the node's address,
// read back from the receiver's field. The class and field are looked up once.
namespace {
struct NodeClass {
    jclass cls = nullptr;
    jfieldID address = nullptr;
};
const NodeClass &node_class(JNIEnv *env) {
    static const NodeClass c = [env] {
        NodeClass n;
        jclass local = env->FindClass("JniBench$Node");
        n.cls = static_cast<jclass>(env->NewGlobalRef(local));
        n.address = env->GetFieldID(local, "address", "J");
        env->DeleteLocalRef(local);
        return n;
    }();
    return c;
}
jobject node_object(JNIEnv *env, VQSObject node) {
    if (!node) return nullptr;
    const NodeClass &c = node_class(env);
    jobject o = env->AllocObject(c.cls);
    if (o) env->SetLongField(o, c.address, reinterpret_cast<jlong>(node));
    return o;
}
VQSObject node_of(JNIEnv *env, jobject self) {
    return reinterpret_cast<VQSObject>(env->GetLongField(self, node_class(env).address));
}
} // namespace

extern "C" JNIEXPORT jobject JNICALL Java_JniBench_bareNode(JNIEnv *env, jclass, jlong node) {
    return node_object(env, reinterpret_cast<VQSObject>(node));
}

extern "C" JNIEXPORT jobject JNICALL Java_JniBench_00024Node_children(JNIEnv *env, jobject self) {
    return node_object(env, ZFLGetChildren(node_of(env, self)));
}

extern "C" JNIEXPORT jobject JNICALL Java_JniBench_00024Node_next(JNIEnv *env, jobject self) {
    return node_object(env, ZFLGetNext(node_of(env, self)));
}
