// Calling another object's method without the API library's call frame.
//
// A generated C function's frame tests the object, presets the outputs, asks the
// pre-function hook, checks the table's version and slot and the slot's string kind, calls
// the slot and records a failure. When the object's root table holds no pre-function hook,
// its table of the method's level is new enough and holds the slot, and a method with text
// has a slot that takes wide strings, the frame does nothing but call the slot with the
// caller's own (wide) arguments: a module may then call the slot itself (whatever it holds,
// so a method replaced on the object or its class runs as before), and record a failure as
// the frame records it. Otherwise it calls the generated function.
#pragma once

#include <atomic>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::modulekit {

// What the frame knows of one method: its reporting source (the generated function's,
// "gen_c/stubs/<Interface>_stub"), where its slot lies, the lowest table version that
// holds it, the location of its records, and whether it carries text.
struct FrameMethod {
    const char16_t *source;
    int32_t level;
    int32_t slot;
    uint32_t version;
    int32_t location;
    bool text;
};

// The descriptor of interface I's method M, from the interface's implementation header
// (<I>_impl.h), which the generator writes from the same definitions as the C functions'
// own records (their stub checks that the two agree): TB_FRAME_METHOD(Node, GetLocalName).
#define TB_FRAME_METHOD(I, M)                                                                                 \
    ::tb::modulekit::FrameMethod {                                                                            \
        u"" I##_STUB_SOURCE, I##_LEVEL, I##_Slot_##M, I##_SINCE_##M, I##_ID_##M, I##_TEXT_##M != 0            \
    }

namespace detail {
// Slots and kind cells are read as the frame reads them: a method installed on another
// thread is seen whole or not at all.
inline VQSProc load_slot(EPV *table, int32_t at) {
    return std::atomic_ref<VQSProc>(table->slots[at]).load(std::memory_order_acquire);
}
// Whether the slot takes wide strings, as the frame asks (VQSObject_IsMultibyteW).
inline bool wide_slot(VQSObject object, EPV *table, int32_t slot) {
    if (object->flags & VQS_OBJ_ALL_WIDE) return true;
    if (!(object->flags & VQS_OBJ_PER_SLOT_KINDS) || !table->kindHolder) return false;
    int32_t *kinds = std::atomic_ref<int32_t *>(*table->kindHolder).load(std::memory_order_acquire);
    return kinds && std::atomic_ref<int32_t>(kinds[slot]).load(std::memory_order_acquire) == 0;
}
} // namespace detail

// The slot's procedure when the generated function would do nothing but call it with the
// caller's own arguments; null when the generated function is to be called instead.
template <class Slot> Slot plain_slot(VQSObject object, const FrameMethod &m) {
    VEPV *set = object ? object->vepv : nullptr;
    if (!set || m.level >= set->levelCount) return nullptr;
    if (EPV *root = set->levels[0];
        !root || (root->slotCount > VQS_ROOT_PRE_FUNCTION && detail::load_slot(root, VQS_ROOT_PRE_FUNCTION)))
        return nullptr;
    EPV *table = set->levels[m.level];
    if (!table || table->version < m.version || table->slotCount <= m.slot) return nullptr;
    VQSProc proc = detail::load_slot(table, m.slot);
    if (!proc || (m.text && !detail::wide_slot(object, table, m.slot))) return nullptr;
    return reinterpret_cast<Slot>(proc);
}

// The record the generated function makes when the implementation fails with `cause`: its
// source with the API library's build stamp, a callee's kind, the method's location and
// "call failed" (only the record's source line differs). Answers -1, as the function does.
int32_t failed_as_frame(const FrameMethod &m, int32_t cause);

// A 32-bit status method whose last argument is its one output: the slot called directly
// with the output emptied first, as the frame empties it, or else the generated function.
template <class Slot, class Out, class Generated, class... In>
int32_t call_one_out(const FrameMethod &m, VQSObject object, Generated generated, Out *out, In... in) {
    Slot slot = out ? plain_slot<Slot>(object, m) : nullptr;
    if (!slot) return generated(object, in..., out);
    *out = Out{};
    int32_t st = slot(object, in..., out);
    return st == 0 ? 0 : failed_as_frame(m, st);
}

// The object system's own root methods (the counts and the locks): their C functions ask no
// pre-function hook and convert nothing. Each reads the object's root table, calls the
// method's slot once the table is at least the version below, answers 0 without a call for
// a table too short to hold the slot or an empty slot, and records a failing slot's status
// as "call failed" at the method's id.
inline constexpr uint32_t kRootMethodVersion = 0x02000300u;

namespace detail {
// The root table (level 0) as those functions read it: null for an object without tables
// or levels; a set installed on another thread is seen whole or not at all.
inline EPV *root_table(VQSObject object) {
    const VEPV *set = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    return set && set->levelCount > 0 ? set->levels[0] : nullptr;
}
} // namespace detail

// Root method `m` called on a root table of at least its version, as its C function calls
// it; a failure's record differs from the function's only in its source line and stamp.
template <const FrameMethod &m, class Proc, class... Args>
int32_t call_root_slot(EPV *root, VQSObject object, Args... args) {
    if (root->slotCount <= m.slot) return 0;
    auto proc = reinterpret_cast<Proc>(detail::load_slot(root, m.slot));
    if (!proc) return 0;
    const TBStatus st = proc(object, args...);
    return st == 0 ? 0 : failed_as_frame(m, st);
}

} // namespace tb::modulekit
