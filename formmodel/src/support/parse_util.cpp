// Owned texts, class registration, voting members and typed values of the parser,
// translator and schema classes.
#define FM_SOURCE u"src/formmodel/support/parse_util"
#include "support/parse_util.h"

#include <cstdlib>

#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "support/report.h"

namespace tb::formmodel {
namespace {

constexpr int32_t kVoteMethodId = 2040;
constexpr uint32_t kVotingMemberVersion = 0x01010300u;
constexpr uint32_t kTypedValueVersion = 0x01030300u;

} // namespace

TBWChar *new_text(const std::u16string &s) { return cp_strdupW(s.c_str()); }

int32_t register_impl_class(const ImplClass &def, int32_t &guard) {
    if (guard == 0) return 0;
    if (def.levelCount < 1 || def.levelCount > kMaxLevels) {
        FM_INVALID(def.location);
        return -1;
    }
    size_t size = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(def.levelCount);
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, size));
    if (!desc) {
        FM_NO_MEMORY(def.location);
        return -1;
    }
    desc->levelCount = def.levelCount;
    VQSClassEntryW entries[kMaxLevels] = {};
    for (int32_t i = 0; i < def.levelCount; ++i) {
        desc->levels[i] = def.tables[i];
        if (def.bases[i]) entries[i] = {def.bases[i], def.baseVersions[i] ? def.baseVersions[i] : def.version, 0};
    }
    int32_t st = VQSObject_RegisterImplementationW(def.name, def.version, def.interfaceName, def.interfaceVersion,
                                                   def.flags, desc, entries, def.levelCount);
    std::free(desc);
    if (st == 0 && def.onCreation)
        st = VQSObject_RegisterClassStartupListenerW(def.name, def.version, def.onCreation, 0);
    if (st == 0 && def.onDestruction)
        st = VQSObject_RegisterClassDeleteListenerW(def.name, def.version, def.onDestruction, 0);
    if (st != 0) {
        FM_CALL(def.location, st);
        return st;
    }
    guard = 0;
    return 0;
}

VQSObject new_voting_member(VQSObject electable, VQSProc vote, int32_t location, int32_t *status) {
    *status = 0;
    VQSObject member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", kVotingMemberVersion, 0, 0);
    if (!member) {
        FM_CALL(location, 0);
        *status = -1;
        return nullptr;
    }
    int32_t st = VotingMember_SetObjectProcW(member, vote, kVoteMethodId);
    if (st == 0) st = VMSetElectableObject(member, electable);
    if (st != 0) {
        FM_CALL(location, st);
        VQSObject_ReleaseRef(member);
        *status = st;
        return nullptr;
    }
    return member;
}

VQSObject typed_boolean(bool value) {
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", kTypedValueVersion, 0, 0);
    if (v && VQUDSetBoolean(v, value ? 0 : -1) != 0) {
        VQSObject_ReleaseRef(v);
        return nullptr;
    }
    return v;
}

VQSObject typed_text(const TBWChar *value) {
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", kTypedValueVersion, 0, 0);
    if (v && VQUDSetStringW(v, value) != 0) {
        VQSObject_ReleaseRef(v);
        return nullptr;
    }
    return v;
}

int32_t new_dom_builder(int32_t location, VQSObject *builder) {
    *builder = nullptr;
    OwnedRef registry, impl, ls;
    int32_t st = DOMImplementationRegistry_GetSingleton(registry.out());
    if (st == 0 && registry) st = DOMImplementationRegistry_GetDOMImplementationW(registry, nullptr, impl.out());
    registry.reset();
    if (st == 0 && !impl) st = -1;
    if (st == 0) st = DOMImplementation_GetFeatureW(impl, u"LS-Load", u"3.0", ls.out());
    impl.reset();
    if (st == 0 && !ls) st = -1;
    if (st == 0) st = DOMImplementationLS_CreateDOMBuilderW(ls, 1, nullptr, builder);
    if (st == 0 && !*builder) st = -1;
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace tb::formmodel
