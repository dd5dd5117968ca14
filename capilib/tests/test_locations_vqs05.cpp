// Location ids of the property, property-access, property-manager, property-monitor,
// voting and root-object-holder functions: the names that error records show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vqs_locations.h"
#include "location_names.h"

namespace {

using tb::gen::vqs::location_name;
using frametest::Named;

TEST(LocationsVqs05, IdsNameTheirFunctions) {
    const Named cases[] = {
        // Descriptor: the installers at B+2/B+3, method k at B+11+3k, its
        // implementation at B+10+3k.
        {121401, "VQS_Property_RegisterClass"},
        {121402, "Property_SetObjectProc"},
        {121403, "Property_SetObjectProcW"},
        {121410, "VQS_Property_GetName"},
        {121411, "Property_GetName"},
        {121417, "Property_GetClassVersion"},
        {121426, "Property_GetNodeType"},
        {121441, "Property_GetContentType"},
        {121447, "Property_GetFlags"},
        // Accessor.
        {123802, "PropertyAccess_SetObjectProc"},
        {123803, "PropertyAccess_SetObjectProcW"},
        {123811, "PropertyAccess_GetStringDataByPath"},
        {123820, "PropertyAccess_SetDataByPath"},
        // Manager: a singleton, so GetSingleton and its listener take B+2/B+3.
        {121502, "PropertyManager_GetSingleton"},
        {121503, "PropertyManager_OnSingletonDestruction"},
        {121504, "PropertyManager_SetObjectProc"},
        {121505, "PropertyManager_SetObjectProcW"},
        {121511, "PropertyManager_GetPropertyList"},
        {121514, "PropertyManager_RegisterProperty"},
        {121517, "PropertyManager_GetProperty"},
        // Monitor.
        {121602, "PropertyMonitor_SetObjectProc"},
        {121603, "PropertyMonitor_SetObjectProcW"},
        {121611, "PropertyMonitor_ForceUpdate"},
        {121614, "PropertyMonitor_UpdateViaParsed"},
        // Voting manager.
        {101652, "VotingManager_GetSingleton"},
        {101653, "VotingManager_OnSingletonDestruction"},
        {101654, "VotingManager_SetObjectProc"},
        {101655, "VotingManager_SetObjectProcW"},
        {101660, "VQS_VotingManager_VMRegisterVotingMember"},
        {101661, "VMRegisterVotingMember"},
        {101664, "VMDeregisterVotingMember"},
        {101667, "VMVote"},
        // Voting member: VMCastVote keeps its old id for the C functions, while its
        // implementation keeps its place in the block.
        {101622, "VotingMember_SetObjectProc"},
        {101623, "VotingMember_SetObjectProcW"},
        {2040, "VMCastVote"},
        {101630, "VQS_VotingMember_VMCastVote"},
        {101634, "VMGetElectedObject"},
        {101637, "VMSetElectableObject"},
        {101640, "VMNotElected"},
        {101643, "VMGetElectableObject"},
        // Root-object holder.
        {128412, "RootObjectHolder_SetObjectProc"},
        {128413, "RootObjectHolder_SetObjectProcW"},
        {128421, "RootObjectHolder_GetSourceLanguage"},
        {128424, "RootObjectHolder_SetSourceLanguage"},
    };
    frametest::expect_location_names(cases, location_name);
}

TEST(LocationsVqs05, IdsThatNameNothing) {
    const int32_t unnamed[] = {
        101631,                  // VMCastVote's place in the block: it kept 2040
        2039, 2041,              // nothing follows the kept id
        101662, 101665, 101668,  // the voting manager has no by-object forms
        121512, 121515, 121518,  // neither has the property manager
    };
    for (int32_t id : unnamed) EXPECT_EQ(location_name(id), nullptr) << id;
}

} // namespace
