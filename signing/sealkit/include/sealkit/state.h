// States held by typed values: a "com.vexo.VQSUserData" object holds a raw pointer to the
// state; a delete listener on that object takes the pointer back, clears the raw value and
// frees the state. Whoever receives the state object releases it, and that frees the state.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::sealkit {

inline constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
inline constexpr uint32_t kUserDataVersion = 0x01030300u;

// The listener that frees the state: it reads the raw value, clears it and frees.
using StateListener = int16_t (*)(VQSObject holder);

// A new holder with the state and its listener (null on failure; the state is then NOT
// freed: the caller still owns it).
VQSObject hold_state(void *state, StateListener onDelete);

// The state pointer in a holder (null when the holder is null or holds none).
void *state_in(VQSObject holder);
template <class T> T *state_as(VQSObject holder) { return static_cast<T *>(state_in(holder)); }

// For delete listeners: takes the pointer out of the holder and clears the raw value.
void *take_state(VQSObject holder);

} // namespace tb::sealkit
