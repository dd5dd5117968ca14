// The shared steps of the module's submission canonicalizers.
#include "encoders/canonicalizer_kit.h"

#include <cstdlib>
#include <string>

#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "formnode/node.h"
#include "formmodel/owned.h"
#include "tamberly/cp_string.h"

namespace tb::nodecompat::encoders {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr const char16_t *kVotingMemberClass = u"com.vexo.util.VotingMember";
constexpr uint32_t kVotingMemberVersion = 0x01010300u;
constexpr int32_t kCastVoteMethodId = 2040;

} // namespace

// A null URI or path counts as no match. The path is joined to the base with no separator added,
// so a row's path has to continue the base exactly as it stands. An empty path would match every
// URI that begins with the base.
bool method_uri_has_prefix(const char16_t *uri, const char16_t *path) {
    if (!uri || !path) return false;
    const std::u16string prefix = std::u16string(kNamespaceBase) + path;
    // Compared over the prefix's length: a shorter URI never matches, and nothing past its
    // end is read.
    return std::u16string_view(uri).substr(0, prefix.size()) == prefix;
}

// The definition lives only for this call, but the table and the guard come from the caller, where
// `Canonicalizer::register_class` keeps both in static storage, one pair for each class row.
int32_t register_canonicalizer_class(const CanonicalizerClass &c, EPV *table, VQSDeleteListenerProc onCreation,
                                     VQSDeleteListenerProc onDestruction, modulekit::ClassGuard &guard) {
    modulekit::ClassDefinition def{};
    def.name = c.name;
    def.version = kCanonicalizerVersion;
    def.interfaceName = kCanonicalizerInterface;
    def.interfaceVersion = kCanonicalizerVersion;
    def.flags = modulekit::kClassFlags; // wide methods, counted objects (0x402)
    def.location = c.locations.registerClass;
    def.source = c.source;
    // Level 0 is the object base; the class's two slots sit on level 1.
    def.levelCount = 2;
    def.levels[1] = {table, nullptr};
    def.onCreation = onCreation;
    def.onDestruction = onDestruction;
    return modulekit::register_class(def, guard);
}

// Once the object has accepted the block under the class name, this function no longer owns it;
// `free_object_block` looks it up by the same name and frees it.
int32_t create_object_block(const CanonicalizerClass &c, VQSObject object) {
    if (!object) {
        VK_INVALID(c.source, c.locations.onCreation);
        return -1;
    }
    auto *block = static_cast<ObjectBlock *>(std::calloc(1, sizeof(ObjectBlock)));
    if (!block) {
        VK_NO_MEMORY(c.source, c.locations.onCreation);
        return -1;
    }
    // When storing fails, the block still belongs to this function and is freed here, or it would
    // leak.
    if (int32_t st = VQSObject_SetDataW(object, c.name, block); st != 0) {
        std::free(block);
        VK_CALL(c.source, c.locations.onCreation, st);
        return -1;
    }
    return 0;
}

int32_t free_object_block(const CanonicalizerClass &c, VQSObject object) {
    if (!object) {
        VK_INVALID(c.source, c.locations.onDestruction);
        return -1;
    }
    void *block = nullptr;
    if (int32_t st = VQSObject_GetDataW(object, c.name, &block); st != 0) {
        VK_CALL(c.source, c.locations.onDestruction, st);
        return -1;
    }
    // A null block is harmless here, since free ignores null.
    std::free(block);
    return 0;
}

int32_t fetch_object_block(const CanonicalizerClass &c, VQSObject canonicalizer, ObjectBlock **block,
                           int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(canonicalizer, c.name, &data);
    // A successful lookup that yields null also counts as a failure, so the status reported can be
    // 0 while the function returns -1.
    if (st != 0 || !data) {
        VK_CALL(c.source, location, st);
        *block = nullptr;
        return -1;
    }
    *block = static_cast<ObjectBlock *>(data);
    return 0;
}

// A caller that passes null wants no copy, and that is success, not an error.
int32_t give_written_type(const CanonicalizerClass &c, const char16_t *type, TBWChar **writtenType) {
    if (!writtenType) return 0;
    *writtenType = cp_strdupW(type);
    if (!*writtenType) {
        VK_NO_MEMORY(c.source, c.locations.writeDom);
        return -1;
    }
    return 0;
}

int32_t run_canonicalizer_startup(const CanonicalizerClass &c) {
    const int32_t loc = c.locations.runOnStartup;
    OwnedRef manager;
    // Success with a null manager is treated as a failure too: the status 0 is turned into -1 so
    // that the start-up does not look successful.
    if (int32_t st = ObjectModelManager_GetSingleton(manager.out()); st != 0 || !manager) {
        VK_CALL(c.source, loc, st);
        return st ? st : -1;
    }
    // The class must already be registered under this name and version for the allocation to
    // succeed.
    OwnedRef canonicalizer(VQSObject_AllocateObjectW(c.name, kCanonicalizerVersion, -1, 0));
    if (!canonicalizer) {
        // The system starts without this encoding; the record tells why.
        VK_CALL(c.source, loc, 0);
        return 0;
    }
    // The manager takes its own reference; ours goes with `canonicalizer`.
    if (int32_t st = ObjectModelManager_RegisterCanonicalizer(manager, canonicalizer); st != 0) {
        VK_CALL(c.source, loc, st);
        return st;
    }
    return 0;
}

// With a null argument, `*member` is left untouched; after that check it is null on every failure.
// A later step that fails leaves the half-prepared object to `made`, which drops the reference on
// return.
int32_t make_voting_member(const CanonicalizerClass &c, VQSObject canonicalizer, VQSObject *member,
                           VQSProc voteProc) {
    const int32_t loc = c.locations.getVotingMember;
    if (!canonicalizer || !member) {
        VK_INVALID(c.source, loc);
        return -1;
    }
    OwnedRef made(VQSObject_AllocateObjectW(kVotingMemberClass, kVotingMemberVersion, -1, 0));
    *member = nullptr;
    if (!made) {
        VK_CALL(c.source, loc, 0);
        return -1;
    }
    int32_t st = VMSetElectableObject(made, canonicalizer);
    // Runs only if the first step succeeded, so `st` holds the first failure, and that status is
    // returned as it is, not as -1.
    if (st == 0) st = VotingMember_SetObjectProcW(made, voteProc, kCastVoteMethodId);
    if (st != 0) {
        VK_CALL(c.source, loc, st);
        return st;
    }
    *member = made.release();
    return 0;
}

// The score is set to 0 before the request is looked at, so an empty request, an unreadable URI or
// no matching prefix all leave 0. Only the unreadable URI is also an error; the other two return
// 0.
int32_t cast_prefix_vote(const CanonicalizerClass &c, VQSObject member, const VQSObject *request, int32_t count,
                         int32_t *score) {
    const int32_t loc = c.locations.vote;
    if (!member || !score) {
        VK_INVALID(c.source, loc);
        return -1;
    }
    *score = 0;
    if (count < 1 || !request) return 0;
    OwnedText uri;
    if (int32_t st = VQUDGetStringW(request[0], uri.out()); st != 0) {
        VK_CALL(c.source, loc, st);
        return -1;
    }
    // The score does not add up: with three prefixes of which the second and third match, the loop
    // stops at the second and the score is 95. The order of the prefixes therefore does not affect
    // the result. A null URI matches none.
    for (size_t i = 0; i < c.prefixCount; ++i) {
        if (method_uri_has_prefix(uri.get(), c.prefixes[i])) {
            *score = kWinningScore;
            break;
        }
    }
    return 0;
}

} // namespace tb::nodecompat::encoders
