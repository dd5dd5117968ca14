// How a delegate slot hands a call to its wrapped node: through the wrapped node's wide C
// function of the method, or straight through the wrapped node's own slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dom_report.h"
#include "capiruntime/skel/skel_frame.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::dom::delegate {

// One delegate class: the level whose data word holds the wrapped node, the interface
// the wrapped node must implement, and the source unit of its error records.
struct Target {
    int32_t level;
    const char16_t *interfaceName;
    const char16_t *source;
};

// One slot: where it reports, the method's C-function id, how many of the last
// arguments are out parameters with their preset (0 or -1), whether those may be null,
// and the message of a failed forwarded call (118, or 144 for the two name checks).
struct SlotRule {
    int32_t location;
    int32_t functionId;
    int32_t outs = 0;
    int32_t preset = 0;
    bool optional = false;
    int32_t failMessage = TB_MSG_CALL_FAILED;
};

template <class Slot> struct Forward;

template <class R, class... A> struct Forward<R (*)(VQSObject, A...)> {
    static constexpr size_t kArgs = sizeof...(A);

    // False when a required out parameter is null.
    template <SlotRule S, size_t... I> static bool outs_given(const std::tuple<A...> &t, std::index_sequence<I...>) {
        [[maybe_unused]] auto given = [](const auto &v) {
            if constexpr (std::is_pointer_v<std::decay_t<decltype(v)>>)
                return v != nullptr;
            else
                return true;
        };
        return ((I + S.outs < kArgs || S.optional || given(std::get<I>(t))) && ...);
    }
    // Writes the preset into out parameter I when it is one of the last S.outs and given.
    template <SlotRule S, size_t I> static void preset_one(const std::tuple<A...> &t) {
        if constexpr (I + S.outs >= kArgs) {
            using P = std::tuple_element_t<I, std::tuple<A...>>;
            static_assert(std::is_pointer_v<P> && !std::is_const_v<std::remove_pointer_t<P>>,
                          "an out parameter is a pointer to what it receives");
            using E = std::remove_pointer_t<P>;
            if (P v = std::get<I>(t)) {
                if constexpr (std::is_pointer_v<E>)
                    *v = nullptr;
                else
                    *v = static_cast<E>(S.preset);
            }
        }
    }
    template <SlotRule S, size_t... I> static void preset(const std::tuple<A...> &t, std::index_sequence<I...>) {
        (preset_one<S, I>(t), ...);
    }
    // Steps shared by both routes: the object and out checks, then the presets.
    template <const Target &T, SlotRule S> static bool prepare(VQSObject object, const std::tuple<A...> &t) {
        if (!object || !outs_given<S>(t, std::make_index_sequence<kArgs>{})) {
            report(T.source, __LINE__, TB_ERRKIND_NEW, 0, S.location, TB_MSG_INVALID_PARAMETERS);
            return false;
        }
        preset<S>(t, std::make_index_sequence<kArgs>{});
        return true;
    }
    // A wrapped node that is not null must implement the delegate's interface: its table
    // at the delegate's level is then the interface's, and only then may it be called.
    template <const Target &T, SlotRule S> static bool wrong_class(VQSObject wrapped) {
        if (VQSObject_IsInstanceOfW(wrapped, T.interfaceName) == 0) return false;
        report(T.source, __LINE__, TB_ERRKIND_NEW, 0, S.functionId, TB_MSG_INVALID_PARAMETERS);
        report(T.source, __LINE__, TB_ERRKIND_CALL, -1, S.location, TB_MSG_CALL_FAILED);
        return true;
    }
    static VQSObject wrapped_of(VQSObject object, int32_t level) {
        return reinterpret_cast<VQSObject>(object->levelWords[level]);
    }

    // Route "function": the method's wide C function with the wrapped node; it checks a
    // null node itself and applies the hook, version test and string kinds.
    template <const Target &T, SlotRule S, auto Function> static R via_function(VQSObject object, A... args) {
        std::tuple<A...> t(args...);
        if (!prepare<T, S>(object, t)) return static_cast<R>(-1);
        VQSObject wrapped = wrapped_of(object, T.level);
        if (wrapped && wrong_class<T, S>(wrapped)) return static_cast<R>(-1);
        R s = Function(wrapped, args...);
        if (s != 0) {
            report(T.source, __LINE__, TB_ERRKIND_CALL, s, S.location, S.failMessage);
            return static_cast<R>(-1);
        }
        return 0;
    }

    // Route "slot": the wrapped node's own procedure of the same slot, no hook or checks.
    template <const Target &T, SlotRule S, int32_t Slot> static R via_slot(VQSObject object, A... args) {
        std::tuple<A...> t(args...);
        if (!prepare<T, S>(object, t)) return static_cast<R>(-1);
        VQSObject wrapped = wrapped_of(object, T.level);
        if (!wrapped) {
            report(T.source, __LINE__, TB_ERRKIND_NEW, 0, S.functionId, TB_MSG_INVALID_PARAMETERS);
            report(T.source, __LINE__, TB_ERRKIND_CALL, -1, S.location, TB_MSG_CALL_FAILED);
            return static_cast<R>(-1);
        }
        if (wrong_class<T, S>(wrapped)) return static_cast<R>(-1);
        auto proc = reinterpret_cast<R (*)(VQSObject, A...)>(wrapped->vepv->levels[T.level]->slots[Slot]);
        R s = proc(wrapped, args...);
        if (s != 0) {
            report(T.source, __LINE__, TB_ERRKIND_CALL, s, S.location, TB_MSG_CALL_FAILED);
            return static_cast<R>(-1);
        }
        return 0;
    }
};

// The delete listener of a delegate class: checks its argument, releases nothing.
inline TBStatus on_destruction(VQSObject object, const char16_t *source, int32_t location) {
    if (!object) {
        report(source, __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    return 0;
}

// Registers a delegate class: the implementation of `interfaceName` with one own table at
// the last of `levelCount` levels, then its delete listener. Runs once per process.
int32_t register_delegate(const Target &target, const char16_t *className, const char16_t *interfaceName,
                          uint32_t interfaceVersion, int32_t levelCount, const VQSProc *slots, int32_t slotCount,
                          uint32_t tableVersion, int32_t location, VQSDeleteListenerProc listener,
                          tb::skel::Registration &state);

} // namespace tb::dom::delegate
