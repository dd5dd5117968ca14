// What the generated declarations ("<I>_skel.cpp") call: the default body of a method
// and the registration of an interface as an abstract class. The generated files only
// hand these their values. Not part of the API library: every module that declares
// interfaces (dom, formmodel) compiles this frame from here, beside its declarations.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "tamberly/vqs_object.h"

namespace tb::skel {

// Class flags of every declaration: wide-string slots, reference-counted objects.
inline constexpr int32_t kDeclarationFlags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;

// One out parameter of a default body: where it points, the preset it receives and
// whether a null pointer refuses the call.
template <class T> struct Out {
    T *target;
    T value;
    bool required;
};
template <class T> constexpr Out<T> out(T *target, T value, bool required) { return {target, value, required}; }

// For the tests: a sink that receives every record of the declarations in place of the
// error system (null restores the error system).
using ReportSink = void (*)(const char16_t *source, int32_t kind, int32_t cause, int32_t location, int32_t message);
void set_report_sink(ReportSink sink);

void report_invalid(const char16_t *source, int32_t location);
void report_unimplemented(const char16_t *source, int32_t location);
// Reports a failed registration step (kind 32, cause `status`, message 118).
void report_call(const char16_t *source, int32_t location, int32_t status);

// The failure value of a slot's result type.
template <class R> constexpr R failure() {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

// A default body: a null object or a null required out parameter is refused with 107
// and nothing is written; otherwise every given out parameter receives its preset and
// the method is reported unimplemented (144). Both under the method's implementation id;
// the result is always the failure value.
template <class R, class... T> R unimplemented(const char16_t *source, int32_t location, VQSObject object, Out<T>... outs) {
    if (!object || ((outs.required && !outs.target) || ...)) {
        report_invalid(source, location);
        return failure<R>();
    }
    ((outs.target ? static_cast<void>(*outs.target = outs.value) : static_cast<void>(0)), ...);
    report_unimplemented(source, location);
    return failure<R>();
}

// A default body that answers without an implementation: the same checks and presets as
// `unimplemented`, then success (0) without a message.
template <class R, class... T> R preset_only(const char16_t *source, int32_t location, VQSObject object, Out<T>... outs) {
    if (!object || ((outs.required && !outs.target) || ...)) {
        report_invalid(source, location);
        return failure<R>();
    }
    ((outs.target ? static_cast<void>(*outs.target = outs.value) : static_cast<void>(0)), ...);
    return R{};
}

// One declared interface as its registration needs it.
struct Declaration {
    const char16_t *source;
    const char16_t *className;
    uint32_t version;
    uint32_t minVersion;
    const char16_t *baseName;
    uint32_t baseVersion;
    int32_t levelCount;      // the root level included
    int32_t location;        // B+1: where a failed registration is reported
    const VQSProc *slots;    // the default bodies in slot order (null for none)
    int32_t slotCount;
    const char16_t *const *names; // the method names in slot order; one "" for none
    int32_t nameCount;
};

// Progress of one class's registration. `registered` is -1 until every step succeeded,
// then 0 and the registration does nothing more. Each step that succeeded is remembered
// in `done`, so a later retry after a failure runs only the steps still missing: the
// object system refuses a class it already holds, so repeating the class step would make
// every retry fail.
// `generation` names the object system the steps were done in: once that system has
// ended (and every class record with it), the registration counts as not begun.
struct Registration {
    int32_t registered = -1;
    uint32_t done = 0;
    uint32_t generation = 0;
};

// The object system's generation for the registrations of this module (each module that
// compiles this frame keeps its own). The module's end procedure, which the core runs when
// the object system ends, starts a new one with `forget_registrations`, so that a later
// start registers every class again.
inline std::atomic<uint32_t> &registration_generation() {
    static std::atomic<uint32_t> generation{0};
    return generation;
}
inline void forget_registrations() { registration_generation().fetch_add(1, std::memory_order_acq_rel); }

// Runs the steps (each returns a 16-bit or 32-bit status, 0 for success) in order,
// skipping those done before. The first failure s is reported (kind 32, cause s, message
// 118 at `location`) and returned; success marks the registration complete.
template <class... Step>
int32_t register_steps(Registration &state, const char16_t *source, int32_t location, Step &&...steps) {
    if (const uint32_t now = registration_generation().load(std::memory_order_acquire); state.generation != now)
        state = Registration{-1, 0, now};
    if (state.registered == 0) return 0;
    int32_t result = 0;
    uint32_t bit = 1;
    auto run = [&](auto &step) {
        uint32_t mine = bit;
        bit <<= 1;
        if (result != 0 || (state.done & mine)) return;
        int32_t s = step();
        if (s != 0) {
            report_call(source, location, s);
            result = s;
        } else {
            state.done |= mine;
        }
    };
    (run(steps), ...);
    if (result == 0) state.registered = 0;
    return result;
}

// A class descriptor with one own method table at the last level, built in zeroed
// temporary storage; the object system copies what it keeps.
class Descriptor {
  public:
    // Every level starts without a table (null).
    explicit Descriptor(int32_t levelCount);
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Puts a table at `level`; false when memory runs out.
    bool set_level(int32_t level, const VQSProc *slots, int32_t slotCount, uint32_t version);
    // Null when memory ran out.
    const VQSClassDescriptor *get() const { return ok_ ? descriptor_ : nullptr; }

  private:
    VQSClassDescriptor *descriptor_ = nullptr;
    bool ok_ = false;
};

// Registers a declaration: the class (abstract, its own table of default bodies), then
// its method-name map.
int32_t register_declaration(const Declaration &declaration, Registration &state);

} // namespace tb::skel
