// The core's entry for the frame of the Java binding's generated natives, beside the legacy
// procedures (whose fixed table has no free id). Every generated native binds its thread,
// finds the object behind its proxy and reads the thread's error seed before and after its
// C call; through the legacy procedures that is four forwarded calls of the API library,
// each looking its procedure up, and two look-ups of the error system's thread storage in
// the loaded core. Through this entry it is one call of the core, which answers the
// thread's error seed as memory that the native then reads itself.
//
// How it is reached: the core's Java start-up stores the address of its one JavaFrameSeam
// as the named data `kJavaFrameSeamEntry` of the registry (the global VQX object) on every
// start. The binding reads it once (VQSObject_GetData) after a native found its object the
// legacy way, and keeps it: the address lies in the core module, which stays loaded for as
// long as the process (a restarted system is the same module). It is the binding's own
// seam with the core, not an interface of the system: no program is to use it.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb {

// A thread's error seed as the error system keeps it for the thread. `seed` and `flag` are
// pushed by the error system the thread is active in (its record counter, and 0 while the
// system holds an error); `dropped` counts the records dropped on the thread's behalf and
// `dropFlag` turns 0 with the first, so the seed test of a value method still sees that
// failure. The cells live as long as the thread.
struct ErrorSeedCells {
    std::atomic<int32_t> seed{0};
    std::atomic<int32_t> flag{0};
    std::atomic<int32_t> dropped{0};
    std::atomic<int32_t> dropFlag{-1};

    // The thread's error seed (what ZEGetErrorSeed answers): it moves whenever a record is
    // registered for the thread.
    int32_t value() const {
        return seed.load(std::memory_order_relaxed) + dropped.load(std::memory_order_relaxed);
    }
    // What ZEIsError answers: 0 when the thread's system holds an error or a record was
    // dropped, -1 when not.
    int16_t is_error() const {
        return flag.load(std::memory_order_relaxed) == 0 || dropFlag.load(std::memory_order_relaxed) == 0 ? 0 : -1;
    }
};

// What `enter_frame` answers, in one record the caller keeps for the call: `enter_frame`
// writes every field on every path, so the caller need not set them first.
struct JavaFrameEntry {
    // The object behind the proxy (null for none, and on failure).
    VQSObject object;
    // The thread's error seed cells (null when the thread has none).
    const ErrorSeedCells *seed;
    // The hold of the proxy's handle that keeps `object` for the call (0: the caller got a
    // reference of its own, or no object), as `enter_held` answers it.
    int64_t held;
    // With a hold: the hold's count word, from which the caller ends the hold itself by
    // taking one (acquire-release); when that leaves exactly kJavaHoldOwed there, the handle
    // was taken meanwhile and this was its last hold, and the caller hands `held` to
    // `settle`. Null: the caller ends a hold through `leave`.
    std::atomic<uint32_t> *holds;
    // With a hold made alone (no other call held the handle): the slot's flag of a take made
    // meanwhile. The caller ends such a hold by storing 0 into the count word (release),
    // then reads the flag and, when it is set, hands `held` to `settle_alone`. Null for a
    // counted hold, ended as above.
    std::atomic<bool> *alone;
    // In: the caller's package family, unused; out: the object's, as `enter` answers it.
    int32_t family;
};

// What a hold's count word holds once its handle was taken while holds remained.
inline constexpr uint32_t kJavaHoldOwed = 1u << 31;

struct JavaFrameSeam {
    // sizeof(JavaFrameSeam) of the core that made it: a binding uses only what it covers.
    uint32_t size;
    // Binds the calling thread's JNI environment (as VQSJSetJavaEnv(0, env, -1)), then finds
    // the object behind the proxy (as VQSJConvertToVEXOEx: with a reference for the caller
    // when the object is counted) and answers the thread's error seed cells, attached to
    // the error system the thread works in (null when the thread has none). 0, or the
    // failing step's status with its records registered and *object null.
    // `proxyFamily`: the package family whose VEXOProxy class the proxy is known to extend
    // (0 com.Tamberly, 1 com.vexo: the receiver of a generated native, whose class the VM
    // guarantees), so that its class is not tested again; -1 when that is not known.
    int32_t (*enter)(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                     const ErrorSeedCells **seed);
    // As VQSJConvertToJavaEx(env, object, proxy, local, 0, family), for a caller that gives
    // one reference of the object back once the proxy is made (the result of a generated
    // native): *kept = 1 when the proxy made keeps that reference instead of taking one of
    // its own (a proxy of a form node that shares the node's handle), so the caller gives
    // nothing back; 0 when the caller gives it back as before.
    int32_t (*to_proxy)(JNIEnv *env, VQSObject object, jobject *proxy, int32_t *local, int32_t family, int32_t *kept);
    // As `enter`, except that an object whose proxy's handle holds a reference gets none of
    // its own: the handle is held for the call (*held nonzero), its reference keeping the
    // object until the call hands *held to `leave` in place of giving a reference back (a
    // give-up of the proxy meanwhile, on any thread, leaves that reference to `leave`).
    // *held is 0 when the caller got a reference, or no object, as from `enter`.
    int32_t (*enter_held)(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                          const ErrorSeedCells **seed, int64_t *held);
    // Ends a hold of `enter_held`; with `keep` nonzero, first gives the caller a reference of
    // `object` (the held object), which it gives back itself.
    void (*leave)(int64_t held, VQSObject object, int32_t keep);
    // As `enter_held`, its answers in *entry (with the hold's count word, so that the caller
    // ends a plain hold without a call).
    int32_t (*enter_frame)(JNIEnv *env, jobject proxy, int32_t proxyFamily, JavaFrameEntry *entry);
    // The rest of a hold's end whose caller took its hold from the count word and left
    // exactly kJavaHoldOwed there: gives the handle's reference back and frees its slot.
    void (*settle)(int64_t held);
    // As `leave` and `settle`, for a hold made alone.
    void (*leave_alone)(int64_t held, VQSObject object, int32_t keep);
    void (*settle_alone)(int64_t held);
};

// Ends the hold of an entry of `enter_frame` that has a count word; `seam` is the one that
// answered it.
inline void end_frame_hold(const JavaFrameSeam *seam, int64_t held, std::atomic<uint32_t> *holds) {
    if (holds->fetch_sub(1, std::memory_order_acq_rel) - 1 == kJavaHoldOwed) seam->settle(held);
}

// Ends a hold made alone (an entry with `alone`): a plain store, and the rest only when the
// handle was taken meanwhile.
inline void end_frame_hold_alone(const JavaFrameSeam *seam, int64_t held, std::atomic<uint32_t> *holds,
                                 std::atomic<bool> *alone) {
    holds->store(0, std::memory_order_release);
    if (alone->load(std::memory_order_acquire)) [[unlikely]] seam->settle_alone(held);
}

inline constexpr const char16_t *kJavaFrameSeamEntry = u"tamberly.javaFrameSeam";

} // namespace tb
