// The native memory of forms that Java proxies own, counted on the Java heap's side
// (com.Tamberly.NativeMemory) so that the collector runs for it: a form's proxy is a few
// bytes of Java heap, the form itself hundreds of KiB of C heap, and a program that drops
// its forms without destroy() would otherwise grow without a collection ever finding them.
//
// What a form holds is estimated from the C allocator's count of bytes in use, taken
// around the call that made it. That count walks every free list of every arena (about
// 200 us on a fragmented heap), so one owning call in kSampleEvery is measured and the
// others are charged the running estimate; a form is given back exactly what it was
// charged, whatever the estimate became since.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>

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

// The running estimate of what one owned form holds, shared by the library's calls.
struct FormCharges {
    std::atomic<uint32_t> calls{0};
    std::atomic<int64_t> estimate{kFirstEstimate};
};
inline FormCharges &form_charges() {
    static FormCharges c;
    return c;
}

// Before an owning call: the allocator's count when this call is one to measure, else -1.
inline int64_t charge_start() {
    if (form_charges().calls.fetch_add(1, std::memory_order_relaxed) % kSampleEvery != 0) return -1;
    return heap_in_use();
}

// After it: what the object the call made is charged. A measured call moves the estimate a
// quarter of the way to its measure.
inline int64_t charge_of(int64_t start) {
    FormCharges &c = form_charges();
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
// then misses this form, which still goes with its proxy).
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
        jmethodID reserve = local ? env->GetStaticMethodID(local, "reserve", "(J)V") : nullptr;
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
    env->CallStaticVoidMethod(m->cls, bytes >= 0 ? m->reserve : m->release, static_cast<jlong>(bytes >= 0 ? bytes : -bytes));
    if (env->ExceptionCheck()) env->ExceptionClear();
}

} // namespace tb::jni
