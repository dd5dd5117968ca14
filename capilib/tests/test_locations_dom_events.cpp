// Location ids of the event, XFDL node filter, writer and load-and-save C functions:
// the names that error records show, as the interfaces' member tables give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dom_locations.h"
#include "location_names.h"

namespace {

using tb::gen::dom::location_name;
using frametest::Named;

TEST(LocationsDomEvents, IdsNameTheirFunctions) {
    const Named cases[] = {
        // UI and text events: B = 118500 and 118700; the dispatchers at B.
        {118500, "UIEvent_Marshal"},
        {118502, "UIEvent_SetObjectProc"},
        {118503, "UIEvent_SetObjectProcW"},
        {118511, "UIEvent_GetView"},
        {118514, "UIEvent_GetDetail"},
        {118520, "UIEvent_InitUIEventNS"},
        {118700, "TextEvent_Marshal"},
        {118702, "TextEvent_SetObjectProc"},
        {118711, "TextEvent_GetData"},
        {118717, "TextEvent_InitTextEvent"},
        {118720, "TextEvent_InitTextEventNS"},
        // Keyboard event: B = 123700.
        {123700, "KeyboardEvent_Marshal"},
        {123702, "KeyboardEvent_SetObjectProc"},
        {123703, "KeyboardEvent_SetObjectProcW"},
        {123711, "KeyboardEvent_GetKeyIdentifier"},
        {123714, "KeyboardEvent_GetKeyLocation"},
        {123729, "KeyboardEvent_GetAltGraphKey"},
        {123735, "KeyboardEvent_InitKeyboardEventNS"},
        // Load and progress events: B = 123200 and 123100.
        {123202, "LSLoadEvent_SetObjectProc"},
        {123203, "LSLoadEvent_SetObjectProcW"},
        {123211, "LSLoadEvent_GetNewDocument"},
        {123214, "LSLoadEvent_GetInputSource"},
        {123102, "LSProgressEvent_SetObjectProc"},
        {123111, "LSProgressEvent_GetInputSource"},
        {123117, "LSProgressEvent_GetTotalSize"},
        // Mouse event: B = 118600; the implementation of method k at B+10+3k.
        {118600, "MouseEvent_Marshal"},
        {118602, "MouseEvent_SetObjectProc"},
        {118603, "MouseEvent_SetObjectProcW"},
        {118611, "MouseEvent_GetScreenX"},
        {118634, "VQS_MouseEvent_GetButton"},
        {118635, "MouseEvent_GetButton"},
        {118641, "MouseEvent_InitMouseEvent"},
        {118644, "MouseEvent_InitMouseEventNS"},
        // Mutation events: B = 118800, 128500 and 118900.
        {118800, "MutationEvent_Marshal"},
        {118802, "MutationEvent_SetObjectProc"},
        {118803, "MutationEvent_SetObjectProcW"},
        {118811, "MutationEvent_GetRelatedNode"},
        {118823, "MutationEvent_GetAttrChange"},
        {118826, "MutationEvent_InitMutationEvent"},
        {118829, "MutationEvent_InitMutationEventNS"},
        {128502, "MutationAfterEvent_SetObjectProc"},
        {128503, "MutationAfterEvent_SetObjectProcW"},
        {128510, "VQS_MutationAfterEvent_GetParent"},
        {128511, "MutationAfterEvent_GetParent"},
        {128523, "MutationAfterEvent_InitMutationAfterEventNS"},
        {118902, "MutationNameEvent_SetObjectProc"},
        {118903, "MutationNameEvent_SetObjectProcW"},
        {118911, "MutationNameEvent_GetPrevNamespaceURI"},
        {118914, "MutationNameEvent_GetPrevNodeName"},
        {118920, "MutationNameEvent_InitMutationNameEventNS"},
        // XFDL node filter: B = 119700.
        {119702, "XFDLNodeFilter_SetObjectProc"},
        {119703, "XFDLNodeFilter_SetObjectProcW"},
        {119710, "VQS_XFDLNodeFilter_AcceptNodeWithData"},
        {119711, "XFDLNodeFilter_AcceptNodeWithData"},
        // Writer and writer filter: B = 122800 and 123300.
        {122802, "DOMWriter_SetObjectProc"},
        {122803, "DOMWriter_SetObjectProcW"},
        {122811, "DOMWriter_GetConfig"},
        {122829, "DOMWriter_SetFilter"},
        {122832, "DOMWriter_WriteToPool"},
        {122835, "DOMWriter_WriteToString"},
        {123302, "DOMWriterFilter_SetObjectProc"},
        {123311, "DOMWriterFilter_GetWhatToShow"},
        // Load-and-save document and element: B = 122900 and 123000.
        {122902, "DocumentLS_SetObjectProc"},
        {122911, "DocumentLS_GetAsync"},
        {122917, "DocumentLS_Abort"},
        {122920, "DocumentLS_Load"},
        {122926, "DocumentLS_SaveXML"},
        {123003, "ElementLS_SetObjectProcW"},
        {123011, "ElementLS_GetMarkupContent"},
        {123014, "ElementLS_SetMarkupContent"},
    };
    frametest::expect_location_names(cases, location_name);
}

TEST(LocationsDomEvents, NoIdPastTheEndOfABlock) {
    // The by-object id of each interface's last method ends its block.
    const int32_t unnamed[] = {118522, 118722, 123737, 123119, 123216, 118646, 118831, 128525,
                               118922, 119713, 122837, 123313, 122928, 123016};
    for (int32_t id : unnamed) EXPECT_EQ(location_name(id), nullptr) << id;
}

} // namespace
