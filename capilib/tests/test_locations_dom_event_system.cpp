// Location ids of the C functions of the event interfaces (events, custom events, event
// targets, listeners, event systems, listener groups, the document's event factory): the
// names that error records show, as the member tables give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dom_locations.h"
#include "location_names.h"

namespace {

using tb::gen::dom::location_name;

TEST(LocationsDomEventSystem, IdsNameTheirFunctions) {
    const struct {
        int32_t id;
        const char *name;
    } cases[] = {
        // Event: B = 118200, slot k at 118211 + 3k; the three methods of version 0x01010300 last.
        {118202, "Event_SetObjectProc"},
        {118203, "Event_SetObjectProcW"},
        {118211, "Event_GetType"},
        {118220, "Event_GetEventPhase"},
        {118229, "Event_GetTimeStamp"},
        {118253, "Event_InitEventNS"},
        {118256, "Event_GetTargetNode"},
        {118262, "Event_CheckType"},
        // CustomEvent below Event: B = 118400.
        {118402, "CustomEvent_SetObjectProc"},
        {118411, "CustomEvent_SetDispatchState"},
        {118417, "CustomEvent_IsImmediatePropagationStopped"},
        // EventTarget: B = 117900; EventListener: B = 118100.
        {117903, "EventTarget_SetObjectProcW"},
        {117911, "EventTarget_AddEventListener"},
        {117917, "EventTarget_DispatchEvent"},
        {117929, "EventTarget_HasEventListenerNS"},
        {118102, "EventListener_SetObjectProc"},
        {118111, "EventListener_HandleEvent"},
        {118114, "EventListener_GetNameFilter"},
        {118117, "EventListener_SetNameFilter"},
        // EventSystem: B = 127500; EventListenerGroup: B = 118000; DocumentEvent: B = 118300.
        {127502, "EventSystem_SetObjectProc"},
        {127511, "EventSystem_Init"},
        {127526, "EventSystem_DispatchEvent"},
        {127529, "EventSystem_CreateGroup"},
        {118003, "EventListenerGroup_SetObjectProcW"},
        {118011, "EventListenerGroup_RegisterListener"},
        {118017, "EventListenerGroup_DetachAllListeners"},
        {118302, "DocumentEvent_SetObjectProc"},
        {118311, "DocumentEvent_CreateEvent"},
        {118314, "DocumentEvent_CanDispatch"},
    };
    frametest::expect_location_names(cases, location_name);
}

} // namespace
