// The default certificate, signature and store classes that every engine's own classes
// derive from.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core::security {

inline constexpr const char16_t *kDefaultCertificateClass = u"com.vexo.security.DefaultCertificate";
inline constexpr const char16_t *kDefaultSignatureClass = u"com.vexo.security.DefaultSignature";
inline constexpr const char16_t *kDefaultStoreClass = u"com.vexo.security.DefaultStore";
inline constexpr const char16_t *kStoreClass = u"com.vexo.security.Store";

// The class registrations (once per object system; a later call returns 0). Their bases,
// the interface classes Certificate, Signature and Store, are registered first.
TBStatus VQS_DefaultCertificate_RegisterClass();
TBStatus VQS_DefaultSignature_RegisterClass();
TBStatus VQS_DefaultStore_RegisterClass();

} // namespace tb::core::security
