// The ceremony's class and its registration as the "Default Signing Ceremony".
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::sealstage {

inline constexpr const char16_t *kCeremonyClass = u"com.vexo.viewer.SigningCeremony";
inline constexpr uint32_t kCeremonyVersion = 0x01010300u;
inline constexpr const char16_t *kCriterion = u"Default Signing Ceremony";

int32_t register_ceremony_class();
// Registers the class and publishes one object under the criterion.
int32_t SigningCeremonyInit(VQSObject registry);

} // namespace tb::sealstage
