// The native memory of forms that Java proxies own, and of the documents and pools that calls
// made for Java proxies, counted on the Java heap's side (com.Tamberly.NativeMemory) so that
// the collector runs for it: a proxy is a few bytes of Java heap, a form or a document
// hundreds of KiB of C heap, and a program that drops them without destroy() or ClearProxy
// would otherwise grow without a collection ever finding them.
//
// What an object holds is estimated from the C allocator's count of bytes in use, taken
// around the call that made it. That count walks every free list of every arena (about
// 200 us on a fragmented heap), so one such call in kSampleEvery is measured and the
// others are charged the running estimate of their kind (forms, and each call that makes
// a document or a pool, apart); an object is given back exactly what it was charged,
// whatever the estimate became since.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "tamberly/debuglog.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tb::jni {

// One owning call in this many is measured (the rest take the estimate).
inline constexpr uint32_t kSampleEvery = 32;
// The charge of a form before any was measured, and the bounds of one measure: another
// thread's allocations and frees fall into a measure, so a single one is kept within what
// a form can plausibly hold.
inline constexpr int64_t kFirstEstimate = 256 * 1024;
inline constexpr int64_t kLeastCharge = 4 * 1024;
inline constexpr int64_t kMostCharge = int64_t{256} * 1024 * 1024;

// The bytes the C allocator has handed out and not taken back; -1 when it cannot tell.
inline int64_t heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

// The running estimate of what one object of a kind holds, shared by the library's calls.
struct Charges {
    std::atomic<uint32_t> calls{0};
    std::atomic<int64_t> estimate{kFirstEstimate};
};
// Owned forms, whichever call read them.
inline Charges &form_charges() {
    static Charges c;
    return c;
}
// The objects one native makes (its id): a pool opened and a document read differ tenfold.
template <int32_t NativeId> Charges &charges_of() {
    static Charges c;
    return c;
}

// Before a call that makes an object to charge: the allocator's count when this call is
// one to measure, else -1.
inline int64_t charge_start(Charges &c) {
    if (c.calls.fetch_add(1, std::memory_order_relaxed) % kSampleEvery != 0) return -1;
    return heap_in_use();
}

// After it: what the object the call made is charged. A measured call moves the estimate a
// quarter of the way to its measure.
inline int64_t charge_of(Charges &c, int64_t start) {
    int64_t now = start < 0 ? -1 : heap_in_use();
    if (now < 0) return c.estimate.load(std::memory_order_relaxed);
    int64_t measured = now - start;
    if (measured < kLeastCharge) measured = kLeastCharge;
    if (measured > kMostCharge) measured = kMostCharge;
    int64_t old = c.estimate.load(std::memory_order_relaxed);
    while (!c.estimate.compare_exchange_weak(old, old + (measured - old) / 4, std::memory_order_relaxed)) {
    }
    return measured;
}

// Tells the Java side's count that `bytes` more (or, negative, fewer) are held by owned
// forms. A reserve may run the collector and wait for the cleaners before it returns, so it
// is called with no lock of the binding's held. A pending exception is cleared (the count
// then misses this form, which still goes with its proxy). The one reserve that found that a
// collection asked for did not come says so in the debug log.
inline void charge_native(JNIEnv *env, int64_t bytes) {
    struct Methods {
        jclass cls;
        jmethodID reserve;
        jmethodID release;
    };
    static std::atomic<Methods *> found{nullptr};
    Methods *m = found.load(std::memory_order_acquire);
    if (!m) {
        jclass local = env->FindClass("com/Tamberly/NativeMemory");
        jmethodID reserve = local ? env->GetStaticMethodID(local, "reserve", "(J)Z") : nullptr;
        jmethodID release = reserve ? env->GetStaticMethodID(local, "release", "(J)V") : nullptr;
        if (!release) {
            env->ExceptionClear();
            if (local) env->DeleteLocalRef(local);
            return;
        }
        auto *made = new Methods{static_cast<jclass>(env->NewGlobalRef(local)), reserve, release};
        env->DeleteLocalRef(local);
        Methods *expected = nullptr;
        if (found.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            m = made;
        } else {
            env->DeleteGlobalRef(made->cls);
            delete made;
            m = expected;
        }
    }
    if (bytes < 0) {
        env->CallStaticVoidMethod(m->cls, m->release, static_cast<jlong>(-bytes));
    } else if (env->CallStaticBooleanMethod(m->cls, m->reserve, static_cast<jlong>(bytes)) && !env->ExceptionCheck()) {
        ActualOnDebugStringf("Java native memory: a collection asked for did not come (System.gc() does nothing, as "
                             "with -XX:+DisableExplicitGC); young collections are brought by allocation instead, "
                             "which find only the proxies dropped young");
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// A proxy a call just made for an object that holds native memory of its own (a document,
// a pool): the proxy carries the charge (VEXOProxy.Proxy_Charge) and gives it back as it
// gives the object up, and the count is charged. Nothing on a pending exception (cleared)
// or a proxy of a class without the mark (the older package's).
inline void charge_proxy(JNIEnv *env, jobject proxy, int64_t bytes) {
    if (!proxy || bytes <= 0) return;
    jclass cls = env->GetObjectClass(proxy);
    jmethodID m = cls ? env->GetMethodID(cls, "Proxy_Charge", "(J)V") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (m) env->CallVoidMethod(proxy, m, static_cast<jlong>(bytes));
    if (!m || env->ExceptionCheck()) {
        env->ExceptionClear();
        return;
    }
    charge_native(env, bytes);
}

} // namespace tb::jni
