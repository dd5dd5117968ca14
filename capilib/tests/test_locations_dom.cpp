// Location ids of the DOM C functions: the names that error records show, as the
// interfaces' member tables give them, including the second id ranges of Node and
// Element and the interfaces without methods of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dom_locations.h"
#include "location_names.h"

namespace {

using tb::gen::dom::location_name;
using frametest::Named;

TEST(LocationsDom, IdsNameTheirFunctions) {
    const Named cases[] = {
        // Node: B = 114400, method k at 114410 + 3k (implementation) and 114411 + 3k.
        {114400, "Node_Marshal"},
        {114401, "VQS_Node_RegisterClass"},
        {114402, "Node_SetObjectProc"},
        {114403, "Node_SetObjectProcW"},
        {114410, "VQS_Node_GetNodeName"},
        {114411, "Node_GetNodeName"},
        {114420, "Node_GetNodeType"},
        {114492, "Node_CompareDocumentPosition"},
        {114564, "Node_GetActiveNamespaces"},
        {114596, "VQS_Node_CheckLocalName"},
        {114597, "Node_CheckLocalName"},
        // Method 63 straddles the end of the block: its C id opens the second range.
        {114599, "VQS_Node_CheckNamespaceURI"},
        {130301, "Node_CheckNamespaceURI"},
        {130303, "VQS_Node_CheckSignatureStatus"},
        {130304, "Node_CheckSignatureStatus"},
        {130306, "VQS_Node_IsControlled"},
        {130307, "Node_IsControlled"},
        // Element: B = 115500; methods 30 to 44 continue at 119901.
        {115502, "Element_SetObjectProc"},
        {115511, "Element_GetTagName"},
        {115597, "VQS_Element_SetXFDLAttribute"},
        {115598, "Element_SetXFDLAttribute"},
        {119901, "VQS_Element_GetXFDLType"},
        {119902, "Element_GetXFDLType"},
        {119923, "Element_GetElementsByNSInfo"},
        {119932, "Element_SchemaValidate"},
        {119935, "Element_WriteToPool"},
        {119943, "VQS_Element_IsTransient"},
        {119944, "Element_IsTransient"},
        // Document: one block, the last method at 115127/115128.
        {115002, "Document_SetObjectProc"},
        {115011, "Document_GetDoctype"},
        {115110, "Document_PerformWork"},
        {115125, "Document_GetEventSystem"},
        {115128, "Document_GetComputeSystem"},
        // Attr, CharacterData, Text and the leaf nodes.
        {115410, "VQS_Attr_GetName"},
        {115411, "Attr_GetName"},
        {115429, "Attr_IsId"},
        {115317, "CharacterData_GetLength"},
        {115611, "Text_SplitText"},
        {115623, "Text_IsIgnorableWhitespace"},
        {116711, "ProcessingInstruction_GetTarget"},
        {116414, "Notation_GetSystemId"},
        // Interfaces without methods of their own still have their installers.
        {115702, "Comment_SetObjectProc"},
        {116203, "CDATASection_SetObjectProcW"},
        {114902, "DocumentFragment_SetObjectProc"},
        {116603, "EntityReference_SetObjectProcW"},
        // Named node maps, lists, document types and entities.
        {115220, "NamedNodeMap_Item"},
        {115232, "NamedNodeMap_RemoveNamedItemNS"},
        {114611, "NodeList_Item"},
        {114617, "NodeList_SetRefCountingState"},
        {117811, "SimpleNodeList_AddNode"},
        {117814, "SimpleNodeList_AddNodeList"},
        {116326, "DocumentType_GetInternalSubset"},
        {116535, "Entity_SetVersion"},
        // Configuration, implementations, errors and locators.
        {123411, "DOMConfiguration_SetParameter"},
        {123417, "DOMConfiguration_CanSetParameter"},
        {114811, "DOMImplementation_HasFeature"},
        {114820, "DOMImplementation_GetFeature"},
        {123502, "DOMImplementationList_SetObjectProc"},
        {123514, "DOMImplementationList_GetLength"},
        {114711, "DOMImplementationSource_GetDOMImplementation"},
        {114714, "DOMImplementationSource_GetDOMImplementations"},
        {115911, "DOMError_GetSeverity"},
        {115923, "DOMError_GetErrorText"},
        {116011, "DOMErrorHandler_HandleError"},
        {116123, "DOMLocator_GetUri"},
        // Views, input sources and builders.
        {119011, "AbstractView_GetDocument"},
        {119111, "DocumentView_GetDefaultView"},
        {122511, "DOMInputSource_GetStringData"},
        {122544, "DOMInputSource_SetDataPool"},
        {122411, "DOMBuilder_GetConfig"},
        {122435, "DOMBuilder_ParsePool"},
        {122438, "DOMBuilder_Abort"},
        // Traversal, XPath, qualified names and SAX input sources.
        {119402, "NodeFilter_SetObjectProc"},
        {119411, "NodeFilter_AcceptNode"},
        {119311, "NodeIterator_GetRoot"},
        {119511, "TreeWalker_GetRoot"},
        {122211, "XPathNamespace_GetOwnerElement"},
        {124011, "QName_Init"},
        {124017, "QName_GetLocalPart"},
        {124203, "SAXInputSource_SetObjectProcW"},
        {124226, "SAXInputSource_GetDataPool"},
        {124232, "SAXInputSource_GetEncoding"},
        // Node trackers and document traversal.
        {121202, "NodeTracker_SetObjectProc"},
        {121211, "NodeTracker_GetDOMNode"},
        {121235, "NodeTracker_Init"},
        {121250, "NodeTracker_OnChildChange"},
        {119602, "DocumentTraversal_SetObjectProc"},
        {119611, "DocumentTraversal_CreateNodeIterator"},
        {119617, "DocumentTraversal_CreateIncludedTreeWalker"},
    };
    frametest::expect_location_names(cases, location_name);
}

TEST(LocationsDom, NoIdPastTheEndOfABlock) {
    // Node's block ends at 114599 and its second range holds only what the numbering
    // carried over; Element's block ends with the by-object id of method 29.
    const int32_t unnamed[] = {130300, 130302, 130305, 130308, 115599, 119900, 119945,
                               115129, 114412, 115412};
    for (int32_t id : unnamed) EXPECT_EQ(location_name(id), nullptr) << id;
}

} // namespace
