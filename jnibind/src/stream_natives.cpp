// The input data stream's readChars: the C function hands out a counted character array,
// which comes back to Java as a char[] (null when the stream hands out none).
#include "com_Tamberly_stream_InputDataStreamNativeGenProxy.h"
#include "jnibind/jni_frame.h"
#include "tamberly/stream_functions.h"

namespace {

// The characters a call handed out, freed with zt_free on every path.
class CharsOut {
public:
    void out(tb::jni::Frame &f) {
        if (!buf_) return;
        if (n_ < 0) {
            f.invalid();
            return;
        }
        jcharArray a = f.env->NewCharArray(n_);
        if (!f.jni_ok()) return;
        if (n_ > 0) f.env->SetCharArrayRegion(a, 0, n_, reinterpret_cast<const jchar *>(buf_));
        if (!f.jni_ok()) {
            f.drop(a);
            return;
        }
        j_ = a;
    }
    void release(tb::jni::Frame &) {
        if (buf_) zt_free(buf_);
        buf_ = nullptr;
    }
    TBWChar **addr() { return &buf_; }
    int32_t *count_addr() { return &n_; }
    jcharArray get() const { return j_; }
    jcharArray failure() const { return nullptr; }

private:
    TBWChar *buf_ = nullptr;
    int32_t n_ = 0;
    jcharArray j_ = nullptr;
};

} // namespace

// InputDataStream.ReadChars id 228622: up to `count` characters of the stream.
extern "C" JNIEXPORT jcharArray JNICALL Java_com_Tamberly_stream_InputDataStreamNativeGenProxy_readChars(JNIEnv *env,
                                                                                                       jobject self,
                                                                                                       jint count) {
    tb::jni::Frame f(env, self, u"gen_java/c/InputDataStreamNativeGenProxy", 228622, 0, __LINE__);
    CharsOut r;
    if (f.begin()) f.status(InputDataStream_ReadCharsW(f.object, count, r.addr(), r.count_addr()));
    return f.end(r);
}
