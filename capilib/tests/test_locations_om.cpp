// Location ids of the object model's C functions: the names that error records show,
// as the interfaces' member tables give them (singleton lookups and installers, the
// by-object ids of the utility singleton, the container that the requirements derive
// from).
#include <gtest/gtest.h>

#include <cstdint>

#include "om_locations.h"
#include "location_names.h"

namespace {

using tb::gen::om::location_name;
using frametest::Named;

TEST(LocationsOm, IdsNameTheirFunctions) {
    const Named cases[] = {
        // ObjectModelManager: an explicit-object singleton, B = 108600.
        {108600, "ObjectModelManager_Marshal"},
        {108601, "VQS_ObjectModelManager_RegisterClass"},
        {108602, "ObjectModelManager_GetSingleton"},
        {108603, "ObjectModelManager_OnSingletonDestruction"},
        {108604, "ObjectModelManager_SetObjectProc"},
        {108605, "ObjectModelManager_SetObjectProcW"},
        {108611, "ObjectModelManager_RegisterStreamTranslator"},
        {108623, "ObjectModelManager_ReadDOMForm"},
        {108638, "ObjectModelManager_GetFormParserList"},
        {108644, "ObjectModelManager_RegisterNodeFactoryRange"},
        {108650, "ObjectModelManager_ReadDOMFormWithSchemas"},
        {108612, nullptr}, // no by-object forms
        // The pipeline's plug-ins.
        {108202, "StreamTranslator_SetObjectProc"},
        {108214, "StreamTranslator_SetupTranslation"},
        {108303, "FormParser_SetObjectProcW"},
        {108320, "FormParser_ParseDOMFormWithSchemas"},
        {108414, "FormTransformer_TranslateForm"},
        {108511, "NodeFactory_SetNodeClass"},
        {108514, "NodeFactory_CreateNode"},
        // OMUtils: plain forms act on the singleton; by-object ids one above.
        {108802, "OMUtils_GetSingleton"},
        {108804, "OMUtils_SetObjectProc"},
        {108810, "VQS_OMUtils_GetXFDLVersion"},
        {108811, "OMUtils_GetXFDLVersion"},
        {108812, "OMUtils_GetXFDLVersionByObject"},
        {108815, "OMUtils_ConvertToFormNodePByObject"},
        {108820, "OMUtils_ParseNode"},
        {108821, "OMUtils_ParseNodeByObject"},
        // Nodes and events.
        {109003, "OMNode_SetObjectProcW"},
        {109020, "OMNode_Parse"},
        {109026, "OMNode_RemovePropertyChangeListener"},
        {107023, "EventObject_GetConsumed"},
        {107126, "PropertyChangeEvent_SetPropertyName"},
        {107210, "VQS_PropertyChangeListener_propertyChanged"},
        {107211, "PropertyChangeListener_propertyChanged"},
        {107212, nullptr},
        // The container and the requirements.
        {109103, "Container_SetObjectProcW"},
        {109111, "Container_GetElementsByListName"},
        {109135, "Container_RemoveContainerListener"},
        {129317, "Requirement_Process"},
        {129211, "RequirementAction_Process"},
        {129111, "RequirementComponent_Process"},
        {129011, "Requirements_ProcessAll"},
        // Schemas.
        {128926, "Schema_GetDataPool"},
        {128802, "SchemaManager_GetSingleton"},
        {128805, "SchemaManager_SetObjectProcW"},
        {128811, "SchemaManager_ParseSchemaList"},
        {128823, "SchemaManager_GetValidSchemas"},
        {128812, nullptr},
        // The action and container events and their listeners.
        {107500, "ActionEvent_Marshal"},
        {107501, "VQS_ActionEvent_RegisterClass"},
        {107502, "ActionEvent_SetObjectProc"},
        {107503, "ActionEvent_SetObjectProcW"},
        {107510, "VQS_ActionEvent_GetCommand"},
        {107511, "ActionEvent_GetCommand"},
        {107513, "VQS_ActionEvent_SetCommand"},
        {107514, "ActionEvent_SetCommand"},
        {107611, "ActionListener_actionPerformed"},
        {107311, "ContainerEvent_GetChild"},
        {107320, "ContainerEvent_SetContainer"},
        {107403, "ContainerListener_SetObjectProcW"},
        {107411, "ContainerListener_componentChanged"},
        // Canonicalizers.
        {114301, "VQS_Canonicalizer_RegisterClass"},
        {114311, "Canonicalizer_GetVotingMember"},
        {114314, "Canonicalizer_WriteDOM"},
        // Bindings: Bindings has its installers only.
        {120611, "Binding_GetInstance"},
        {120632, "Binding_IsEnabled"},
        {120644, "Binding_GetAssociatedNode"},
        {121002, "Bindings_SetObjectProc"},
        {121003, "Bindings_SetObjectProcW"},
        {121011, nullptr},
        // Data fragments: GetActive and SetActive of the later version.
        {129501, "VQS_DataFragment_RegisterClass"},
        {129547, "DataFragment_Load"},
        {129552, "VQS_DataFragment_GetActive"},
        {129553, "DataFragment_GetActive"},
        {129556, "DataFragment_SetActive"},
        {129402, "DataFragments_SetObjectProc"},
        {129410, "VQS_DataFragments_Load"},
        {129411, "DataFragments_Load"},
        {129414, "DataFragments_Save"},
    };
    frametest::expect_location_names(cases, location_name);
}

} // namespace
