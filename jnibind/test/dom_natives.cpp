// The C side of the DOM test's cases that need an implementation of C's own: an attribute
// whose GetName succeeds without writing its out, as a careless implementation would.
#include <jni.h>

#include <cstdint>

#include "Attr.h"
#include "tamberly/legacy_java.h"
#include "tamberly/vqs_object.h"

namespace {

// Attr.GetName's C id: the id its installer takes.
constexpr int32_t kAttrGetName = 115411;

int32_t name_left_unwritten(VQSObject, TBWChar **) { return 0; }

} // namespace

// Makes the attribute answer GetName with success and nothing written.
extern "C" JNIEXPORT void JNICALL Java_DomTest_leaveNameUnwritten(JNIEnv *env, jclass, jobject attr) {
    VQSJSetJavaEnvW(0, env, -1);
    VQSObject a = nullptr;
    int32_t st = VQSJConvertToVEXOExW(env, attr, &a, nullptr);
    if (st == 0) st = Attr_SetObjectProcW(a, reinterpret_cast<VQSProc>(&name_left_unwritten), kAttrGetName);
    if (a && (a->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(a);
    if (st != 0) VQSJThrowExceptionExW(env, attr);
}
