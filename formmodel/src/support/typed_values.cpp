// Typed values and voting members of the module's classes.
#include "support/typed_values.h"

#include <atomic>

#include "VQSUserData.h"
#include "VotingMember.h"
#include "modulekit/classes.h"
#include "support/report.h"

namespace tb::formmodel {
namespace {

constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;
constexpr int32_t kVoteMethodId = 2040;
constexpr uint32_t kVotingMemberVersion = 0x01010300u;

void blame_call(const Blame &blame, int32_t cause, int32_t line) {
    if (blame.source)
        report(blame.source, line, TB_ERRKIND_CALL, cause, blame.location, TB_MSG_CALL_FAILED);
}

// The typed-value class's token, looked up once the class is registered. It names a record
// of the running object system: the object system's end forgets it, and a later start
// looks it up again.
std::atomic<VQSClassToken> g_typedValueToken{nullptr};

void forget_typed_value_token() { g_typedValueToken.store(nullptr, std::memory_order_release); }

VQSObject typed(const Blame &blame, auto set) {
    VQSObject value = new_typed_value();
    if (!value) {
        blame_call(blame, -1, __LINE__);
        return nullptr;
    }
    if (int32_t st = set(value); st != 0) {
        blame_call(blame, st, __LINE__);
        VQSObject_ReleaseRef(value);
        return nullptr;
    }
    return value;
}

} // namespace

VQSObject new_typed_value(int32_t room) {
    VQSClassToken k = g_typedValueToken.load(std::memory_order_acquire);
    if (!k) {
        VQSClassToken found = nullptr;
        if (VQSObject_GetClassTokenW(kTypedValueClass, kTypedValueVersion, &found) == 0 && found) {
            tb::modulekit::on_object_system_end(&forget_typed_value_token);
            g_typedValueToken.store(found, std::memory_order_release);
            k = found;
        }
    }
    return k ? VQSObject_AllocateObjectByTokenW(k, 0, room, 0, nullptr)
             : VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, 0, room);
}

VQSObject typed_text(const char16_t *text, Blame blame) {
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetStringW(v, text ? text : u"")}; });
}

VQSObject typed_unsigned(uint32_t value, Blame blame) {
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetUnsignedLong(v, value)}; });
}

VQSObject typed_boolean(bool value, Blame blame) {
    // The typed value's booleans: 0 is true, -1 false.
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetBoolean(v, value ? 0 : -1)}; });
}

VQSObject typed_work_boolean(bool value, Blame blame) {
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetBoolean(v, value ? -1 : 0)}; });
}

VQSObject typed_raw(void *address, Blame blame) {
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetRaw(v, reinterpret_cast<intptr_t>(address))}; });
}

VQSObject typed_object(VQSObject object, Blame blame) {
    return typed(blame, [&](VQSObject v) { return int32_t{VQUDSetInterface(v, object)}; });
}

VQSObject new_voting_member(VQSObject electable, VQSProc vote, Blame blame, int32_t *status) {
    *status = 0;
    VQSObject member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", kVotingMemberVersion, 0, 0);
    if (!member) {
        blame_call(blame, 0, __LINE__);
        *status = -1;
        return nullptr;
    }
    int32_t st = VotingMember_SetObjectProcW(member, vote, kVoteMethodId);
    if (st == 0) st = VMSetElectableObject(member, electable);
    if (st != 0) {
        blame_call(blame, st, __LINE__);
        VQSObject_ReleaseRef(member);
        *status = st;
        return nullptr;
    }
    return member;
}

} // namespace tb::formmodel
