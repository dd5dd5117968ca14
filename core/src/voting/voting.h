// Voting: competing implementations register voting members in named groups; a vote
// asks every member of a group for a score and elects the first one with the highest
// score above 0. The manager is a singleton of the global interface registry.
#pragma once
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kVotingManagerClass = u"com.vexo.util.VotingManager";
inline constexpr uint32_t kVotingManagerVersion = 0x01000300u;
inline constexpr const char16_t *kVotingMemberClass = u"com.vexo.util.VotingMember";
inline constexpr uint32_t kVotingMemberVersion = 0x01010300u;

// Class registrations (each once per process; a second call does nothing).
TBStatus VQS_VotingManager_RegisterClass();
TBStatus VQS_VotingMember_RegisterClass();

// Creates the group table and registers the manager singleton; 0 when it exists already.
TBStatus VotingManager_Initialize();
// Releases every group and its members and forgets the table.
TBStatus VotingManager_Shutdown();

// The manager's methods (the slots of its table).
int16_t VM_RegisterVotingMember(VQSObject manager, VQSObject member, const char *voteName);
int16_t VM_DeregisterVotingMember(VQSObject manager, VQSObject member, const char *voteName);
int16_t VM_Vote(VQSObject manager, const char *voteName, const VQSObject *data, int32_t dataCount,
                VQSObject *elected);

// The member's base methods.
int16_t VM_CastVote(VQSObject member, uint32_t voteId, const char *voteName, const VQSObject *data,
                    int32_t dataCount, int32_t *vote);
int16_t VM_GetElectedObject(VQSObject member, uint32_t voteId, VQSObject *elected);
int16_t VM_SetElectableObject(VQSObject member, VQSObject electable);
int16_t VM_NotElected(VQSObject member, uint32_t voteId);
int16_t VM_GetElectableObject(VQSObject member, VQSObject *electable);

// Clears the member's electable object without giving back the member's reference: for an
// electable object that owns the member, whose reference the member never counted, while
// that object is being destroyed.
void voting_forget_electable(VQSObject member);

// The vote id that the next vote takes (for tests of the counter).
uint32_t voting_peek_next_id();

} // namespace tb::core
