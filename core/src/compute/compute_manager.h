// The compute manager singleton: compute engines filed by name and reference schemes
// mapped to the classes that implement them; it makes computes and references.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kComputeManagerClass = u"com.Tamberly.compute.ComputeManager";

TBStatus VQS_ComputeManager_RegisterClass();
// Makes the compute manager singleton and registers it with the global interface registry.
TBStatus start_compute_manager(VQSObject vqx);

// The methods (wide strings).
int32_t VQS_ComputeManager_AddComputeEngine(VQSObject manager, VQSObject engine);
int32_t VQS_ComputeManager_RemoveComputeEngine(VQSObject manager, VQSObject engine);
int32_t VQS_ComputeManager_GetComputeEngine(VQSObject manager, const char16_t *name, VQSObject *engine);
int32_t VQS_ComputeManager_GetComputeEngineList(VQSObject manager, VQSObject **engines, int32_t *count);
int32_t VQS_ComputeManager_RegisterReference(VQSObject manager, const char16_t *scheme, const char16_t *className,
                                             uint32_t classVersion);
int32_t VQS_ComputeManager_DeregisterReference(VQSObject manager, const char16_t *scheme);
int32_t VQS_ComputeManager_GetReferenceList(VQSObject manager, char16_t ***schemes, int32_t *count);
int32_t VQS_ComputeManager_CreateReference(VQSObject manager, const char16_t *scheme, const char16_t *referenceString,
                                           VQSObject contextNode, VQSObject nsNode, VQSObject *reference);
int32_t VQS_ComputeManager_NewCompute(VQSObject manager, const char16_t *engineName, const char16_t *computeText,
                                      VQSObject computeSystem, int32_t addValue, VQSObject contextNode,
                                      VQSObject resultNode, VQSObject notifier, VQSObject *compute);

// Whether the manager's CreateReference would make the scheme's reference as the class
// `className` (version `classVersion`) and do nothing else: the manager's own method with
// no pre-function hook, and the scheme's first entry naming that class and version. Answers
// the stamp of the manager's schemes when it would, 0 when not (or the manager is no compute
// manager). A stamp names one state of one manager's schemes and is never used again in
// the process: a registration or removal gives them a new one. `known`, a stamp this answered
// before for the same scheme, class and version, is answered again without the manager's
// lock while the schemes keep it and the method is still the manager's own.
uint64_t VQSObject_ComputeManagerSchemeStampImpl(VQSObject manager, const char16_t *scheme,
                                                 const char16_t *className, uint32_t classVersion,
                                                 uint64_t known);

} // namespace tb::core
