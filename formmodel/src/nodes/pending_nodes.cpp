// The nodes' and requirements' part until it is built.
#include "module/classes.h"

#define FM_PENDING_CLASS(name) \
    int32_t VQS_##name##_RegisterClass() { return 0; }
#define FM_PENDING_STEP(name) \
    int32_t VQS_##name##_RunOnStartup() { return 0; }
FM_PENDING_CLASS(OMUtils)
FM_PENDING_STEP(OMUtils)
FM_PENDING_CLASS(StandardContainer)
FM_PENDING_CLASS(StandardNodeFactory)
FM_PENDING_CLASS(StandardOMNode)
FM_PENDING_CLASS(XFDL61DescriptionRequirementAction)
FM_PENDING_CLASS(XFDL61ClassRequirementComponent)
FM_PENDING_CLASS(XFDL61ClassInstanceRequirementComponent)
FM_PENDING_CLASS(XFDL61FunctionCallRequirementComponent)
FM_PENDING_CLASS(XFDL61JavaVMRequirementComponent)
FM_PENDING_CLASS(XFDL61Requirement)
FM_PENDING_CLASS(XFDL61Requirements)
FM_PENDING_STEP(XFDL61Requirements)
FM_PENDING_STEP(XFDL61Requirement)
FM_PENDING_STEP(XFDL61ClassInstanceRequirementComponent)
FM_PENDING_STEP(XFDL61ClassRequirementComponent)
FM_PENDING_STEP(XFDL61FunctionCallRequirementComponent)
FM_PENDING_STEP(XFDL61JavaVMRequirementComponent)
FM_PENDING_STEP(XFDL61DescriptionRequirementAction)
