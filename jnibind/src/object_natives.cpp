// The one native of every proxy of the current package: asks the object behind the proxy
// for another of its interfaces by name.
#include "com_Tamberly_VQSObjectNativeProxy.h"
#include "jnibind/jni_frame.h"

// VQSObject.QueryInterface id 6489: the object that implements the named interface as a
// proxy of the caller's package, or null when the object answers with none.
extern "C" JNIEXPORT jobject JNICALL Java_com_Tamberly_VQSObjectNativeProxy_queryInterface(JNIEnv *env,
                                                                                          jobject self,
                                                                                          jstring name) {
    tb::jni::Frame f(env, self, u"java/VQSObjectNativeGenProxyCompat", 6489, 0, __LINE__);
    tb::jni::ObjOut r;
    tb::jni::StrIn w_name(name);
    if (f.begin(w_name)) f.status(VQSObject_QueryInterfaceW(f.object, w_name.c(), r.addr()));
    return f.end(r, w_name);
}
