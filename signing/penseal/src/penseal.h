// The RozUr handwritten-signature engine: an older signing engine (interface
// "com.vexo.security.DigitalSignature") over the RozUr capture library; the old-engine
// adapter turns it into the security engine "RozUr".
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::penseal {

inline constexpr const char16_t *kClass = u"com.vexo.security.DSRozUr";
inline constexpr uint32_t kClassVersion = 0x01000300u;
inline constexpr const char16_t *kInterface = u"com.vexo.security.DigitalSignature";
inline constexpr uint32_t kInterfaceVersion = 0x01020300u;
inline constexpr const char16_t *kEngineName = u"RozUr";
inline constexpr uint32_t kEventStarted = 24003;
// The form data item that carries the application's window.
inline constexpr int32_t kWindowDataItem = 12050;

int32_t register_rozur_class();

// Installs the listener that, on event 24003, binds the library under its configured name
// and, when bound, registers the engine.
int32_t DSRozUrInit(VQSObject registry);

// Registers the class and one engine object as an implementation of the old interface
// with the criterion "RozUr" (what the listener does on event 24003).
int32_t register_rozur_engine();

} // namespace tb::penseal

extern "C" {
int16_t DSRozUr_ListenerOnStartup(VQSObject listener, VQSObject event);

// The viewer's identity question: shows `label` (the identity prompt, or null for the
// standard "Enter your name:") over `window` and writes up to `capacity` - 1 bytes of
// UTF-8 and a terminator into `name`; returns 1 for OK and 0 for Cancel. Without one the
// identity cannot be asked.
typedef int32_t (*RozUrIdentityPrompter)(void *window, const char *label, char *name, int32_t capacity);
void DSRozUr_SetIdentityPrompter(RozUrIdentityPrompter prompter);
}
