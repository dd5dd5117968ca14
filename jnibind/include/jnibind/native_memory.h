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
//
// That walk grows with the heap's free chunks: on a heap that a loop of dropped forms has
// left fragmented, a read of the count took about 330 us, against a read of a form of about
// 1 ms, and it holds each arena's lock while it walks, so other threads' allocations wait.
// A measure that is not kept (below) leaves the next call due, and with several threads
// reading most are not: the calls that ran alone then read the count one after another. So
// once a measure's two reads, kept or not, took kCostlyRead or more, a call due again is
// measured only once kCostShare times that has passed since that measure ended (it is left
// due otherwise); every kSampleEvery-th call is measured as before.
//
// The count is the whole process's: what other threads allocate during the call falls into
// it. So a measure is kept only when its call ran alone among the calls that make charged
// objects (none was running as it started, none started before it ended); one that did not
// leaves the next call to measure. Other threads can still free meanwhile (a destroy, a
// released document), which only lowers a measure, so the estimate is the largest of the
// last kRecent measures kept: a loop of forms on several threads is charged what one form
// holds, not what the others read at the same time.
#pragma once

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tamberly/debuglog.h"

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves every malloc,
// and glibc's counts stand still: its own count of bytes in use is read instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TB_JNI_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TB_JNI_SANITIZER_HEAP 1
#endif
#endif
#if defined(TB_JNI_SANITIZER_HEAP)
// The sanitizer runtimes' count (declared here: GCC ships no header of its allocator's
// interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tb::jni {

// One owning call in this many is measured (the rest take the estimate).
inline constexpr uint32_t kSampleEvery = 32;
// A call due again after a measure not kept waits, once the last measure's reads of the
// count took this many nanoseconds or more, until this many times what they took passed.
inline constexpr int64_t kCostlyRead = 20'000;
inline constexpr int64_t kCostShare = 100;
// The estimate is the largest of this many of the last measures kept.
inline constexpr int kRecent = 8;
// The charge of a form before any was measured, and the bounds of one measure.
inline constexpr int64_t kFirstEstimate = 256 * 1024;
inline constexpr int64_t kLeastCharge = 4 * 1024;
inline constexpr int64_t kMostCharge = int64_t{256} * 1024 * 1024;

// The bytes the C allocator has handed out and not taken back; -1 when it cannot tell.
inline int64_t heap_in_use() {
#if defined(TB_JNI_SANITIZER_HEAP)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

// A steady clock's nanoseconds.
inline int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The running estimate of what one object of a kind holds, shared by the library's calls.
struct Charges {
    std::atomic<uint32_t> calls{0};
    // Set when a call due to be measured could not be (it did not run alone, or the measure
    // was not kept): a next call measures instead.
    std::atomic<bool> due{false};
    // The last measure, kept or not: when it ended and what its two reads of the count took
    // (steady nanoseconds).
    std::atomic<int64_t> measuredEnd{0};
    std::atomic<int64_t> measureCost{0};
    std::atomic<int64_t> estimate{kFirstEstimate};
    std::atomic<uint32_t> kept{0};
    std::atomic<int64_t> recent[kRecent]{};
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

// The calls that make charged objects, of every kind: how many run now, and how many have
// started (a measure whose call saw another start is not kept).
struct ChargedCalls {
    std::atomic<uint32_t> running{0};
    std::atomic<uint64_t> started{0};
};
inline ChargedCalls &charged_calls() {
    static ChargedCalls c;
    return c;
}

// A call that makes an object to charge, from before the call until its charge is known
// (charge_of) or the call ends without one.
class ChargeWindow {
public:
    ChargeWindow() = default;
    ChargeWindow(const ChargeWindow &) = delete;
    ChargeWindow &operator=(const ChargeWindow &) = delete;
    ~ChargeWindow() { close(); }

    // Opens the window before the call: the allocator's count is taken when this call is
    // one to measure and no other charged call runs.
    void open(Charges &c) {
        ChargedCalls &calls = charged_calls();
        const uint64_t started = calls.started.fetch_add(1, std::memory_order_acq_rel) + 1;
        const uint32_t others = calls.running.fetch_add(1, std::memory_order_acq_rel);
        open_ = true;
        const bool regular = c.calls.fetch_add(1, std::memory_order_relaxed) % kSampleEvery == 0;
        if (!regular && !c.due.load(std::memory_order_relaxed)) return;
        if (others != 0) {
            c.due.store(true, std::memory_order_relaxed);
            return;
        }
        // Due again after a measure not kept, whose reads were costly for the time since:
        // this call is charged the estimate, and a later one measures.
        const int64_t now = steady_ns();
        const int64_t cost = c.measureCost.load(std::memory_order_relaxed);
        if (!regular && cost >= kCostlyRead && now - c.measuredEnd.load(std::memory_order_relaxed) < kCostShare * cost)
            return;
        started_ = started;
        start_ = heap_in_use();
        read_ = steady_ns() - now;
    }
    // After the call: the measure when this call was measured and ran alone, else -1.
    int64_t measure(Charges &c) {
        if (!open_) return -1;
        int64_t measured = -1;
        if (start_ >= 0) {
            const int64_t before = steady_ns();
            const int64_t now = heap_in_use();
            const int64_t end = steady_ns();
            c.measuredEnd.store(end, std::memory_order_relaxed);
            c.measureCost.store(std::max<int64_t>(1, read_ + (end - before)), std::memory_order_relaxed);
            if (now >= 0 && charged_calls().started.load(std::memory_order_acquire) == started_) {
                measured = now - start_;
                c.due.store(false, std::memory_order_relaxed);
            } else {
                c.due.store(true, std::memory_order_relaxed);
            }
        }
        close();
        return measured;
    }

private:
    void close() {
        if (!open_) return;
        open_ = false;
        charged_calls().running.fetch_sub(1, std::memory_order_acq_rel);
    }
    bool open_ = false;
    uint64_t started_ = 0;
    int64_t read_ = 0;   // what the first read of the count took (steady nanoseconds)
    int64_t start_ = -1; // the C heap's count before the call, or -1 when this call is not measured
};

// After the call: what the object the call made is charged, the estimate of its kind once
// a measure kept has entered it.
inline int64_t charge_of(Charges &c, ChargeWindow &w) {
    int64_t measured = w.measure(c);
    if (measured < 0) return c.estimate.load(std::memory_order_relaxed);
    if (measured < kLeastCharge) measured = kLeastCharge;
    if (measured > kMostCharge) measured = kMostCharge;
    const uint32_t k = c.kept.fetch_add(1, std::memory_order_relaxed);
    c.recent[k % kRecent].store(measured, std::memory_order_relaxed);
    int64_t most = 0;
    for (const auto &r : c.recent) most = std::max(most, r.load(std::memory_order_relaxed));
    c.estimate.store(most, std::memory_order_relaxed);
    return most;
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
