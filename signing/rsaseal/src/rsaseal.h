// The "Generic RSA" engine: a factory that stands for every RSA-capable engine factory
// registered with the security manager, engines that delegate to one concrete engine of
// each, and signatures that combine the concrete signatures' verdicts.
#pragma once

#include <cstdint>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::rsaseal {

inline constexpr const char16_t *kFactoryClass = u"com.vexo.signengines.rsaseal.SERSASecurityEngineFactory";
inline constexpr uint32_t kFactoryVersion = 0x01000300u;
inline constexpr const char16_t *kEngineClass = u"com.vexo.signengines.rsaseal.SERSASecurityEngine";
inline constexpr uint32_t kEngineVersion = 0x01010300u;
inline constexpr const char16_t *kSignatureClass = u"com.vexo.signengines.rsaseal.SERSASignature";
inline constexpr uint32_t kSignatureVersion = 0x01010300u;
inline constexpr uint32_t kMinVersion = 0x01000300u;

inline constexpr const char16_t *kEngineName = u"Generic RSA";

// Factory status bits of the security framework.
inline constexpr uint32_t kStatusRsaCapable = 0x1u;
inline constexpr uint32_t kStatusTakesFormNode = 0x2u;

// The event after which the factory registers with the security manager.
inline constexpr uint32_t kEventStarted = 24003;

// Class registrations, each once per process.
int32_t register_signature_class();
int32_t register_engine_class();
int32_t register_factory_class();

// Registers the classes and the listener that registers the factory on event 24003.
int32_t SERSAInit(VQSObject registry);

// Whether the object is one of this module's signatures; if so, appends its concrete
// signatures to `out`, each with a reference for the caller.
bool concrete_signatures(VQSObject signature, std::vector<VQSObject> &out);

// Makes one factory and registers it with the security manager (what the listener does
// on event 24003).
int32_t register_factory_with_manager();

} // namespace tb::rsaseal

extern "C" {
// Replaces the engine's concrete engines (with the names of their factories) and its
// default store locations ("<engine name>:<location>").
int32_t VQS_SERSASecurityEngine_SetEngineList(VQSObject engine, const VQSObject *engines, int32_t count,
                                              const char16_t *const *names, int32_t nameCount);
// Replaces the signature's concrete signatures; their engine names are read from them.
int32_t VQS_SERSASignature_SetSignatureList(VQSObject signature, const VQSObject *signatures, int32_t count);
// The listener procedure of event 24003.
int16_t SERSA_ListenerOnStartup(VQSObject listener, VQSObject event);
}
