// The DOM implementation registry singleton: the sources of DOM implementations, asked in
// the order they were added (the bootstrapping model of the W3C DOM Level 3).
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kDOMRegistryClass = u"com.Tamberly.dom.DOMImplementationRegistry";

TBStatus VQS_DOMImplementationRegistry_RegisterClass();
// Makes the registry singleton and registers it with the global interface registry.
TBStatus start_dom_registry(VQSObject vqx);

int32_t VQS_DOMImplementationRegistry_getDOMImplementation(VQSObject registry, const char16_t *features,
                                                           VQSObject *implementation);
int32_t VQS_DOMImplementationRegistry_addSource(VQSObject registry, VQSObject source);

} // namespace tb::core
