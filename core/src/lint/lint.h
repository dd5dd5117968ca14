// Form lint: the manager that keeps named rule sets, the sets, rules, handlers, test
// handlers and errors, the runner that walks a form and offers each page, item and option
// to every set in three phases, and the flat check FLTCheckForm that runs the set
// "DefaultZidadSet" over a form and reports each problem to a callback.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kZidadErrorClass = u"com.vexo.zidad.ZidadError";
inline constexpr const char16_t *kZidadHandlerClass = u"com.vexo.zidad.ZidadHandler";
inline constexpr const char16_t *kZidadManagerClass = u"com.vexo.zidad.ZidadManager";
inline constexpr const char16_t *kZidadRuleClass = u"com.vexo.zidad.ZidadRule";
inline constexpr const char16_t *kZidadRunnerClass = u"com.vexo.zidad.ZidadRunner";
inline constexpr const char16_t *kZidadSetClass = u"com.vexo.zidad.ZidadSet";
inline constexpr const char16_t *kZidadTestHandlerClass = u"com.vexo.zidad.ZidadTestHandler";
inline constexpr uint32_t kZidadVersion = 0x01000300u;

// The set that FLTCheckForm runs.
inline constexpr const char16_t *kDefaultZidadSet = u"DefaultZidadSet";

// Order value of the manager's start-up listener of event 24003.
inline constexpr int32_t kZidadManagerListenerOrder = 1000;

// The class registrations, in the core's start-up order. Each registers its class once
// per object system (a later call returns 0) and reports a failing step under the class's
// registration location.
TBStatus VQS_ZidadError_RegisterClass();
TBStatus VQS_ZidadHandler_RegisterClass();
TBStatus VQS_ZidadManager_RegisterClass();
TBStatus VQS_ZidadRule_RegisterClass();
TBStatus VQS_ZidadRunner_RegisterClass();
TBStatus VQS_ZidadSet_RegisterClass();
TBStatus VQS_ZidadTestHandler_RegisterClass();

// The manager's start-up listener: on event 24003 it makes the manager and publishes it in
// the global interface registry (which keeps the only reference); other events are ignored.
TBStatus VQS_ZidadManager_ListenerOnStartup(VQSObject listener, VQSObject event);
// Registers that listener with the registry for event 24003 (order 1000).
TBStatus register_zidad_manager_listener(VQSObject registry);

// The published manager with a reference for the caller; null (nothing registered) before
// event 24003.
VQSObject zidad_manager();

// The caller's function that FLTCheckForm calls once per problem.
using FLTCheckCallbackProc = int32_t (*)(int32_t value, const char *description, const char *reference,
                                         const char *display, int32_t reserved, int32_t displayLength,
                                         int32_t severity);

// Lints the form with "DefaultZidadSet" and reports each problem: 0 when every problem was
// reported; 2, -10 or -11 when the callback ended the check with that value; -1 when it
// ended it with another value, and on every failure (reported under location 6000).
// Narrow texts are UTF-8; the display text is at most 255 bytes and its length is given in
// bytes.
int16_t FLTCheckForm(VQSObject form, int32_t value, FLTCheckCallbackProc callback, int32_t level);

} // namespace tb::core
