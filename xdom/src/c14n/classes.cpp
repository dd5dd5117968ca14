// The canonicalizer classes of XFDL forms. Each implements the object model's
// Canonicalizer interface (GetVotingMember, WriteDOM); at start-up one object of each is
// registered with the object model manager, which enters its voting member in the
// canonicalizer election. A method URI elects at most one of the four (c14n/election.h).
#define XDOM_SOURCE "xdom/c14n/classes"
#include "c14n/classes.h"
#include "c14n/write_flags.h"
#include "forms/name_rule.h"

#include <cstdlib>

#include "Canonicalizer_impl.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "bridge/instance_data.h"
#include "c14n/election.h"
#include "c14n/write_flags.h"
#include "c14n/xfdl44_writer.h"
#include "c14n/xfdl6_writer.h"
#include "works/filters.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

namespace tb::xdom {
namespace {

// The class record: four bytes that nothing reads; WriteDOM checks that it is there.
struct ClassRecord {
    uint32_t unused;
};

constexpr uint32_t kVotingMemberVersion = 0x01010300u;
constexpr int32_t kCastVoteMethodId = 2040;
constexpr int32_t kVote = 96;
constexpr const char16_t *kWrittenType = u"application/vnd.xfdl";
constexpr int32_t kLocWriteByMethod = 14740;

// One class: its name, the claim it votes for, its location ids.
struct CanonClass {
    const char16_t *name;
    c14n::Claim claim;
    int32_t locRegister, locCreation, locDestruction, locStartup, locVotingMember, locVote, locWrite;
};

// Location ids: each class's own operations from 14700 (4.4), 14710 (6.0), 14720 (6.1),
// 14730 (6.2); WriteDOM reports under its writer's WriteDOM id.
constexpr CanonClass kXfdl44{u"com.Tamberly.parsers.xfdl44.XFDL44Canonicalizer",
                             c14n::Claim::k44, 14700, 14701, 14702, 14703, 14704, 14705, 14680};
constexpr CanonClass kXfdl60{u"com.Tamberly.parsers.xfdl60.XFDL60Canonicalizer",
                             c14n::Claim::k60, 14710, 14711, 14712, 14713, 14714, 14715,
                             c14n::location(c14n::Xfdl6Variant::k60, c14n::Op::WriteDOM)};
constexpr CanonClass kXfdl61{u"com.Tamberly.parsers.xfdl61.XFDL61Canonicalizer",
                             c14n::Claim::k61, 14720, 14721, 14722, 14723, 14724, 14725,
                             c14n::location(c14n::Xfdl6Variant::k61, c14n::Op::WriteDOM)};
constexpr CanonClass kXfdl62{u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer",
                             c14n::Claim::k62, 14730, 14731, 14732, 14733, 14734, 14735,
                             c14n::location(c14n::Xfdl6Variant::k62, c14n::Op::WriteDOM)};

// The writer of a claim; none for kNone and kNotAVersion.
TBStatus write_for(c14n::Claim claim, VQSObject node, VQSObject pool, const char16_t *method, uint32_t flags,
                   int32_t location) {
    switch (claim) {
    case c14n::Claim::k44: {
        xercesc::DOMNode *x = nullptr;
        TBStatus st = nodes::unwrap(node, &x, location);
        if (st != 0) return st;
        // This writer reads the marks as it goes: a clearing the caller left to the walk
        // is run first.
        // A save's write of a whole form of this layout judges its names by the read's
        // rule first (the old layout's forms are few and small: one walk).
        if (x && (flags & c14n::kCheckNamesFlag) && !(flags & c14n::kForSignatureFlag)) {
            const xercesc::DOMDocument *doc = x->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE
                                                  ? static_cast<const xercesc::DOMDocument *>(x)
                                                  : x->getOwnerDocument();
            const xercesc::DOMNode *parent = x->getParentNode();
            const bool whole = x->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE ||
                               (parent && parent->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE);
            const uint32_t version = names::form_version(doc);
            if (whole && version && !names::read_unchecked(doc) && !names::judged(doc, version)) {
                std::string why;
                const names::Judging judging(doc);
                names::each_fault(doc->getDocumentElement(), version, false, [&](const names::Fault &f) {
                    why = f.why;
                    return false;
                });
                // The names of a form of this layout's versions, judged whole, stand until they
                // change (the writer of those versions judges no global page or item).
                if (why.empty() && version < xfdl_names::kVersionWideNames) judging.passed(version);
                if (!why.empty()) {
                    const std::string text = "the form would not be read back, so nothing is written: " + why +
                                             " (rename or remove the node, then write again)";
                    XDOM_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text.c_str());
                    return -1;
                }
            }
        }
        if (x && works::settle_transmit_marks(x->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE
                                             ? static_cast<xercesc::DOMDocument *>(x)
                                             : x->getOwnerDocument()) != 0)
            return -1;
        return c14n::write_xfdl44(x, pool, method, flags);
    }
    case c14n::Claim::k60:
        return c14n::write_xfdl6(c14n::Xfdl6Variant::k60, node, pool, method, flags);
    case c14n::Claim::k61:
        return c14n::write_xfdl6(c14n::Xfdl6Variant::k61, node, pool, method, flags);
    case c14n::Claim::k62:
        return c14n::write_xfdl6(c14n::Xfdl6Variant::k62, node, pool, method, flags);
    default:
        XDOM_CALL(location, -1);
        return -1;
    }
}

template <const CanonClass &C> TBStatus on_creation(VQSObject object) {
    if (!object) {
        XDOM_INVALID(C.locCreation);
        return -1;
    }
    return create_record<ClassRecord>(object, C.name, C.locCreation);
}

template <const CanonClass &C> TBStatus on_destruction(VQSObject object) {
    TBStatus st = 0;
    std::free(record_for_deletion<ClassRecord>(object, C.name, C.locDestruction, &st));
    return st;
}

// The cast-vote procedure: 96 for a URI of the class's versions, else 0; an XFDL method
// URI whose version text is no version fails the vote.
template <const CanonClass &C>
int16_t vote(VQSObject member, uint32_t, const char *, const VQSObject *ballot, int32_t count, int32_t *out) {
    if (!member || !out) {
        XDOM_INVALID(C.locVote);
        return -1;
    }
    *out = 0;
    if (count <= 0) return 0;
    if (!ballot) {
        XDOM_INVALID(C.locVote);
        return -1;
    }
    TBWChar *uri = nullptr;
    int16_t st = VQUDGetStringW(ballot[0], &uri);
    if (st != 0) {
        XDOM_CALL(C.locVote, st);
        return st;
    }
    const c14n::Claim claim = c14n::claim_of(uri ? std::u16string_view(uri) : std::u16string_view());
    cp_freeW(uri);
    if (claim == c14n::Claim::kNotAVersion) {
        XDOM_CALL(C.locVote, -1);
        return -1;
    }
    if (claim == C.claim) *out = kVote;
    return 0;
}

template <const CanonClass &C> int32_t get_voting_member(VQSObject canonicalizer, VQSObject *member) {
    if (!canonicalizer || !member) {
        XDOM_INVALID(C.locVotingMember);
        return -1;
    }
    *member = nullptr;
    VQSObject m = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", kVotingMemberVersion, -1, 0);
    if (!m) {
        XDOM_CALL(C.locVotingMember, -1);
        return -1;
    }
    int32_t st = VMSetElectableObject(m, canonicalizer);
    if (st == 0) st = VotingMember_SetObjectProcW(m, reinterpret_cast<VQSProc>(&vote<C>), kCastVoteMethodId);
    if (st != 0) {
        XDOM_CALL(C.locVotingMember, st);
        nodes::release(m);
        return st;
    }
    *member = m;
    return 0;
}

template <const CanonClass &C>
int32_t write_dom(VQSObject canonicalizer, VQSObject node, VQSObject pool, const TBWChar *methodUri,
                  const TBWChar *, uint32_t flags, TBWChar **writtenType) {
    if (!canonicalizer || !node) {
        XDOM_INVALID(C.locWrite);
        return -1;
    }
    if (writtenType) *writtenType = nullptr;
    if (!get_record<ClassRecord>(canonicalizer, C.name, C.locWrite)) return -1;
    TBStatus st = write_for(C.claim, node, pool, methodUri, flags, C.locWrite);
    const bool declined = st == c14n::kOldLayoutDeclines;
    if (st != 0 && !declined) return st;
    if (writtenType) {
        *writtenType = cp_strdupW(declined ? c14n::kOldLayoutDeclined : kWrittenType);
        if (!*writtenType) {
            XDOM_NO_MEMORY(C.locWrite);
            return -1;
        }
    }
    return 0;
}

template <const CanonClass &C> TBStatus register_canonicalizer(ClassGuard &guard) {
    static Canonicalizer_EPV table{nullptr, Canonicalizer_SlotCount, Canonicalizer_VERSION, nullptr, nullptr};
    XDOM_SLOT(table, Canonicalizer, GetVotingMember, &get_voting_member<C>);
    XDOM_SLOT(table, Canonicalizer, WriteDOM, &write_dom<C>);
    return register_one_level_class(C.name, u"" Canonicalizer_CLASS_NAME, reinterpret_cast<EPV *>(&table),
                                    C.locRegister, &on_creation<C>, &on_destruction<C>, guard);
}

// One object of the class, registered with the manager (which enters its voting member
// in the canonicalizer election); the manager keeps its own reference.
template <const CanonClass &C> TBStatus run_on_startup() {
    VQSObject manager = nullptr;
    int32_t st = ObjectModelManager_GetSingleton(&manager);
    if (st != 0 || !manager) {
        XDOM_INVALID(C.locStartup);
        nodes::release(manager);
        return -1;
    }
    VQSObject object = VQSObject_AllocateObjectW(C.name, kClassVersion, -1, 0);
    if (!object) {
        XDOM_CALL(C.locStartup, -1);
        nodes::release(manager);
        return -1;
    }
    st = ObjectModelManager_RegisterCanonicalizer(manager, object);
    if (st != 0) XDOM_CALL(C.locStartup, st);
    nodes::release(object);
    nodes::release(manager);
    return st;
}

} // namespace

TBStatus VQS_XFDL62Canonicalizer_RegisterClass() {
    static ClassGuard guard;
    return register_canonicalizer<kXfdl62>(guard);
}
TBStatus VQS_XFDL61Canonicalizer_RegisterClass() {
    static ClassGuard guard;
    return register_canonicalizer<kXfdl61>(guard);
}
TBStatus VQS_XFDL60Canonicalizer_RegisterClass() {
    static ClassGuard guard;
    return register_canonicalizer<kXfdl60>(guard);
}
TBStatus VQS_XFDL44Canonicalizer_RegisterClass() {
    static ClassGuard guard;
    return register_canonicalizer<kXfdl44>(guard);
}

TBStatus VQS_XFDL62Canonicalizer_RunOnStartup() { return run_on_startup<kXfdl62>(); }
TBStatus VQS_XFDL61Canonicalizer_RunOnStartup() { return run_on_startup<kXfdl61>(); }
TBStatus VQS_XFDL60Canonicalizer_RunOnStartup() { return run_on_startup<kXfdl60>(); }
TBStatus VQS_XFDL44Canonicalizer_RunOnStartup() { return run_on_startup<kXfdl44>(); }

TBStatus run_canonicalizer_startups() {
    // Each routine registers its own failure; the module's start-up goes on without it.
    for (auto run : {&VQS_XFDL62Canonicalizer_RunOnStartup, &VQS_XFDL61Canonicalizer_RunOnStartup,
                     &VQS_XFDL60Canonicalizer_RunOnStartup, &VQS_XFDL44Canonicalizer_RunOnStartup})
        run();
    return 0;
}

TBStatus write_canonical_by_method(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags) {
    if (!method || !node || !pool) {
        XDOM_INVALID(kLocWriteByMethod);
        return -1;
    }
    return write_for(c14n::claim_of(method), node, pool, method, flags, kLocWriteByMethod);
}

} // namespace tb::xdom
