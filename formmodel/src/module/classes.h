// The registration routines and start-up steps of the forms object model, in one place:
// the entry runs them from its two tables. Each area defines its own in its folder.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

// Interface classes: the generated declarations of the object-model interfaces
// (VQS_<Interface>_RegisterClass and the default bodies).
#include "formmodel_skels.h"

// Implementation classes (manager/).
int32_t VQS_ObjectModelManager_RegisterClass();
int32_t VQS_ObjectModelManager_RunOnStartup();

// parser/: the standard form parser, the stream translators and the schemas.
int32_t VQS_DataPoolFilterStreamTranslator_RegisterClass();
int32_t VQS_DataPoolFilterStreamTranslator_RunOnStartup();
int32_t VQS_StandardFormParser_RegisterClass();
int32_t VQS_StandardFormParser_RunOnStartup();
int32_t VQS_DOMSchema_RegisterClass();
int32_t VQS_FileSchema_RegisterClass();
int32_t VQS_StandardSchema_RegisterClass();
int32_t VQS_SchemaManager_RegisterClass();
int32_t VQS_SchemaManager_RunOnStartup();

// nodes/: utilities, node factory, nodes, containers and the XFDL 6.1 requirements.
int32_t VQS_OMUtils_RegisterClass();
int32_t VQS_OMUtils_RunOnStartup();
int32_t VQS_StandardContainer_RegisterClass();
int32_t VQS_StandardNodeFactory_RegisterClass();
int32_t VQS_StandardOMNode_RegisterClass();
int32_t VQS_XFDL61DescriptionRequirementAction_RegisterClass();
int32_t VQS_XFDL61ClassRequirementComponent_RegisterClass();
int32_t VQS_XFDL61ClassInstanceRequirementComponent_RegisterClass();
int32_t VQS_XFDL61FunctionCallRequirementComponent_RegisterClass();
int32_t VQS_XFDL61JavaVMRequirementComponent_RegisterClass();
int32_t VQS_XFDL61Requirement_RegisterClass();
int32_t VQS_XFDL61Requirements_RegisterClass();
int32_t VQS_XFDL61Requirements_RunOnStartup();
int32_t VQS_XFDL61Requirement_RunOnStartup();
int32_t VQS_XFDL61ClassInstanceRequirementComponent_RunOnStartup();
int32_t VQS_XFDL61ClassRequirementComponent_RunOnStartup();
int32_t VQS_XFDL61FunctionCallRequirementComponent_RunOnStartup();
int32_t VQS_XFDL61JavaVMRequirementComponent_RunOnStartup();
int32_t VQS_XFDL61DescriptionRequirementAction_RunOnStartup();

// compute/: procedures 757 and 758 of the core's procedure table.
int32_t FormModel_GetCheckRecImpl(VQSObject node, void **record);
int32_t FormModel_GetFormatRelatedItemImpl(VQSObject node, void **item);
