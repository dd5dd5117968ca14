/*
 * Ties each adapter object to the old engine it works for. The creation listener puts a heap
 * record into the object's instance data, the other functions find it again through the class's
 * token, and the destruction listener releases the engine and frees the record. The tokens must
 * therefore be set before objects of the classes are made. An engine's reference is owned by the
 * record unless it is marked as not counted.
 */
#include "support/binding.h"

#include <new>

#include "support/support.h"

namespace tb::oldseal {

int32_t g_tokens[kClassCount] = {};

namespace {

// Must keep the order of ClassIndex: binding_of uses one index for both the class name here and
// the token in g_tokens.
constexpr const char16_t *kClasses[kClassCount] = {kFactoryClass, kEngineClass, kStoreClass, kCertificateClass,
                                                     kSignatureClass};
constexpr int32_t kLocBind = 1253;

// Returns the address of the record pointer, not the record, so that the listeners can set and
// clear it.
Binding **slot_of(VQSObject object, ClassIndex index) {
    void *data = nullptr;
    if (!object || VQSObject_GetDataByToken(object, g_tokens[index], &data) != 0 || !data) return nullptr;
    return static_cast<Binding **>(data);
}

void let_go(Binding *b) {
    if (b->old && !b->notCounted) VQSObject_ReleaseRef(b->old);
    b->old = nullptr;
}

} // namespace

int16_t binding_created(VQSObject object, ClassIndex index) {
    Binding **slot = slot_of(object, index);
    if (!slot) return static_cast<int16_t>(call_failed(kSrcUtils, kLocBind, -1));
    auto *b = new (std::nothrow) Binding;
    if (!b) {
        VK_NO_MEMORY(kSrcUtils, kLocBind);
        return -1;
    }
    *slot = b;
    return 0;
}

int16_t binding_destroyed(VQSObject object, ClassIndex index) {
    Binding **slot = slot_of(object, index);
    if (!slot || !*slot) return 0;
    Binding *b = *slot;
    *slot = nullptr;
    let_go(b);
    delete b;
    return 0;
}

Binding *binding_of(VQSObject object) {
    if (!object) return nullptr;
    for (int32_t i = 0; i < kClassCount; ++i)
        if (VQSObject_IsInstanceOfW(object, kClasses[i]) == 0) {
            Binding **slot = slot_of(object, static_cast<ClassIndex>(i));
            return slot ? *slot : nullptr;
        }
    return nullptr;
}

int32_t bind_old_engine(VQSObject object, VQSObject old, int32_t notCounted, const std::u16string *signer,
                        int32_t location, const char16_t *source) {
    Binding *b = binding_of(object);
    if (!b) {
        VK_INVALID(source, location);
        return -1;
    }
    // With a negative notCounted a null engine gives false, which is harmless since a null engine
    // is neither referenced nor released.
    bool uncounted = notCounted < 0 ? (old && (__atomic_load_n(&old->flags, __ATOMIC_RELAXED) & VQS_OBJ_COUNTED) == 0) : notCounted != 0;
    Lock lock(object, Lock::Write);
    if (lock.status() != 0) return call_failed(source, location, lock.status());
    // The new reference is taken before the old one is dropped: binding the same engine again
    // could otherwise free it in between. A failure here also leaves the previous binding intact.
    if (old && !uncounted) {
        int32_t st = VQSObject_AddRef(old);
        if (st != 0) return call_failed(source, location, st);
    }
    let_go(b);
    b->old = old;
    b->notCounted = uncounted;
    // A null signer keeps the text already stored.
    if (signer) b->signer = *signer;
    return 0;
}

VQSObject old_engine_of(VQSObject object, bool *notCounted) {
    Binding *b = binding_of(object);
    if (!b) return nullptr;
    Lock lock(object, Lock::Read);
    if (notCounted) *notCounted = b->notCounted;
    return b->old;
}

} // namespace tb::oldseal
