// The object model manager: its class, the registries of stream translators, form
// parsers, canonicalizers, form transformers and node factories, the choices by vote,
// blank forms and the XFDL version table.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

#include "Element.h"
#include "Node.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "VotingManager.h"
#include "FormParser.h"
#include "ObjectModelManager.h"
#include "manager/manager_internal.h"
#include "module/classes.h"
#include "support/report.h"
#include "support/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/legacy_lists.h"

// Keeps the pluggable parts of the object model and finds the right one on request. Translators,
// parsers, canonicalizers and transformers go into a list and a vote group, and are later chosen
// by a vote of their voting members. Node factories are instead looked up in two maps, first by
// exact namespace and then by a version range. The registries live in one record per manager, made
// on creation and freed on destruction. The class must be registered before the startup routine
// can allocate the manager and publish it as an interface.
#define FM_SOURCE u"src/formmodel/manager/ObjectModelManager"

namespace tb::formmodel::manager {
namespace {

constexpr uint32_t kRootVersion = 0x02011300u;
// Sizes both the slot array and the table it is copied into, so a new method means raising this
// number and appending its slot together.
constexpr int32_t kSlotCount = 14;

// Location numbers travel with each error report and tell which method raised it; they are not
// status values and do not steer control flow.
constexpr int32_t kLocRegisterClass = 108601;
constexpr int32_t kLocRegisterStreamTranslator = 108610;
constexpr int32_t kLocRegisterCanonicalizer = 108613;
constexpr int32_t kLocRegisterFormTransformer = 108616;
constexpr int32_t kLocRegisterFormParser = 108619;
constexpr int32_t kLocLookupCanonicalizer = 108625;
constexpr int32_t kLocLookupTransformer = 108628;
constexpr int32_t kLocBlankWithVersion = 108631;
constexpr int32_t kLocBlank = 108634;
constexpr int32_t kLocGetFormParserList = 108637;
constexpr int32_t kLocRegisterNodeFactory = 108640;
constexpr int32_t kLocRegisterNodeFactoryRange = 108643;
constexpr int32_t kLocLookupNodeFactory = 108646;
constexpr int32_t kLocCreation = 1686;
constexpr int32_t kLocDestruction = 1687;
constexpr int32_t kLocRunOnStartup = 2681;
constexpr int32_t kLocRecursiveAddNS = 2851;


// A `done` of 0 means the class is already registered, which makes a repeated registration call a
// successful no-op.
ClassGuard g_registered;

// The voting member of a component: method 0 of its interface's own table.
int32_t voting_member(VQSObject component, int32_t level, VQSObject *member) {
    *member = nullptr;
    // Levels count from 0, so level 1 needs a `levelCount` of at least 2. Each step of the chain
    // is tested before the next is read, and a component lacking the table or its first slot
    // yields -1 instead of a call through null.
    const VEPV *v = component->vepv;
    if (!v || v->levelCount <= level || !v->levels[level] || v->levels[level]->slotCount < 1 ||
        !v->levels[level]->slots[0])
        return -1;
    using Proc = int32_t (*)(VQSObject, VQSObject *);
    int32_t st = reinterpret_cast<Proc>(v->levels[level]->slots[0])(component, member);
    // Success without an object counts as failure, so a caller seeing 0 can use the member without
    // testing it.
    if (st == 0 && !*member) st = -1;
    return st;
}

// Takes and gives back the manager's read or write lock.
class ManagerLock {
  public:
    // The wait has no time limit, but taking the lock can still fail, so users test `status()`
    // before touching what the lock protects.
    ManagerLock(VQSObject manager, bool write) : manager_(manager), write_(write) {
        status_ = write ? VQSObject_LockForWrite(manager, VQS_TIMEOUT_INFINITE)
                        : VQSObject_LockForRead(manager, VQS_TIMEOUT_INFINITE);
    }
    // Runs on every return path. The status of the release is dropped here, so a caller that must
    // know it calls `unlock()` itself first.
    ~ManagerLock() { static_cast<void>(unlock()); }
    ManagerLock(const ManagerLock &) = delete;
    ManagerLock &operator=(const ManagerLock &) = delete;
    TBStatus status() const { return status_; }
    // Gives the lock back now; the unlock's status.
    TBStatus unlock() {
        // Does nothing when the lock was never obtained or was already given back, which keeps an
        // explicit unlock followed by the destructor from releasing twice. `done_` is set before
        // the release, so a failed release is not tried again.
        if (status_ != 0 || done_) return 0;
        done_ = true;
        return write_ ? VQSObject_ReleaseWriteLock(manager_) : VQSObject_ReleaseReadLock(manager_);
    }

  private:
    VQSObject manager_;
    bool write_;
    bool done_ = false;
    TBStatus status_;
};

// Shared path of the four list registrations; the pointer to member selects the list and `level`
// the interface table that supplies the voting member. The component enters the list only after
// its member has joined the vote group. Registering the same component twice is not detected: it
// is listed again and holds a second reference.
int32_t register_component(VQSObject manager, VQSObject component, std::vector<VQSObject> ManagerData::*list,
                           const char16_t *group, int32_t level, int32_t location) {
    if (!manager || !component) {
        FM_INVALID(location);
        return -1;
    }
    ManagerData *d = data_of(manager);
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        FM_CALL(location, lock.status());
        return lock.status();
    }
    // This reference belongs to the list once the component is stored there, and destruction of
    // the manager gives it back. On any later failure it is released below.
    int32_t st = add_ref(component);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    VQSObject member = nullptr, voting = nullptr;
    st = voting_member(component, level, &member);
    if (st == 0) st = VotingManager_GetSingleton(&voting);
    if (st == 0 && !voting) st = -1;
    if (st == 0) st = VMRegisterVotingMemberW(voting, member, group);
    // Both are local references and go back whether or not the registration worked; either may
    // still be null, which `release` accepts.
    release(voting);
    release(member);
    if (st == 0) {
        try {
            // The write lock alone is not enough, because the parser list is copied out under this
            // mutex without taking the manager's lock.
            std::lock_guard<std::mutex> g(d->mutex);
            (d->*list).push_back(component);
        } catch (const std::bad_alloc &) {
            st = -1;
        }
    }
    if (st != 0) {
        FM_CALL(location, st);
        release(component);
    }
    return st;
}

// The winner of a vote in `group` on a one-element request holding `key` (none when no
// member voted above 0).
int32_t vote_on_string(const char16_t *group, const char16_t *key, VQSObject *winner, int32_t location) {
    *winner = nullptr;
    // The vote takes an array of typed values, so the key is wrapped first. Form reading votes in
    // the parser group with three values while this path passes one, so a form parser's voting
    // member meets both request shapes.
    VQSObject value = typed_text(key, {FM_SOURCE, location});
    if (!value) return -1;
    VQSObject voting = nullptr;
    int32_t st = VotingManager_GetSingleton(&voting);
    if (st == 0 && !voting) st = -1;
    if (st == 0) st = VMVoteW(voting, group, &value, 1, winner);
    release(voting);
    release(value);
    // A failed vote must not leak a half-delivered winner: any reference is dropped and the output
    // nulled. Status 0 with a null winner is a different, valid outcome that callers have to test
    // for.
    if (st != 0) {
        FM_CALL(location, st);
        release(*winner);
        *winner = nullptr;
    }
    return st;
}

// The vectors hold plain handles whose destructors release nothing, so each reference is given
// back by hand before the list is emptied.
void release_all(std::vector<VQSObject> &list) {
    for (VQSObject o : list) release(o);
    list.clear();
}

} // namespace

// The record's address is kept as an integer in the manager's own level word. The result is null
// for a null manager and also after destruction has zeroed that word.
ManagerData *data_of(VQSObject manager) {
    return manager ? reinterpret_cast<ManagerData *>(manager->levelWords[kOwnLevel]) : nullptr;
}

const VersionRow *version_table(int32_t *count) {
    *count = static_cast<int32_t>(std::size(kXFDLVersions));
    return kXFDLVersions;
}

// Only an exact match of the whole number counts; nothing is masked or rounded to a nearby
// version. The returned text belongs to the table, so callers do not free it.
const char16_t *namespace_of_version(uint32_t number) {
    for (const VersionRow &row : kXFDLVersions)
        if (row.number == number) return row.ns;
    return nullptr;
}

// Null is accepted and reported as success, which lets cleanup paths pass handles that were never
// filled.
TBStatus add_ref(VQSObject o) { return o ? VQSObject_AddRef(o) : 0; }
TBStatus release(VQSObject o) { return o ? VQSObject_ReleaseRef(o) : 0; }


} // namespace tb::formmodel::manager

using namespace tb::formmodel::manager;

extern "C" {

TBStatus VQS_ObjectModelManager_OnCreation(VQSObject manager) {
    if (!manager) {
        FM_INVALID(kLocCreation);
        return -1;
    }
    // The non-throwing form returns null when memory runs out, so the failure can be reported as a
    // status to the caller.
    auto *d = new (std::nothrow) ManagerData;
    if (!d) {
        FM_NO_MEMORY(kLocCreation);
        return -1;
    }
    manager->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

TBStatus VQS_ObjectModelManager_OnDestruction(VQSObject manager) {
    if (!manager) {
        FM_INVALID(kLocDestruction);
        return -1;
    }
    ManagerData *d = data_of(manager);
    // A manager without a record has nothing to give back, so this counts as success.
    if (!d) return 0;
    release_all(d->translators);
    release_all(d->parsers);
    release_all(d->transformers);
    release_all(d->canonicalizers);
    // Deleting the record frees the maps but not the references inside them, so both levels of the
    // exact map and every range chain are walked first.
    for (auto &byName : d->factories)
        for (auto &byNs : byName.second) release(byNs.second);
    for (auto &chain : d->ranges)
        for (FactoryRange &r : chain.second) release(r.factory);
    delete d;
    // Zeroing the word makes `data_of` return null from here on, and a second destruction call
    // ends early instead of freeing the record again.
    manager->levelWords[kOwnLevel] = 0;
    return 0;
}

int32_t VQS_ObjectModelManager_RegisterStreamTranslator(VQSObject manager, VQSObject translator) {
    return register_component(manager, translator, &ManagerData::translators, kStreamTranslatorVote, 1,
                              kLocRegisterStreamTranslator);
}

int32_t VQS_ObjectModelManager_RegisterCanonicalizer(VQSObject manager, VQSObject canonicalizer) {
    return register_component(manager, canonicalizer, &ManagerData::canonicalizers, kCanonicalizerVote, 1,
                              kLocRegisterCanonicalizer);
}

int32_t VQS_ObjectModelManager_RegisterFormTransformer(VQSObject manager, VQSObject transformer) {
    return register_component(manager, transformer, &ManagerData::transformers, kFormTransformerVote, 1,
                              kLocRegisterFormTransformer);
}

int32_t VQS_ObjectModelManager_RegisterFormParser(VQSObject manager, VQSObject parser) {
    // A form parser's interface sits on the generic interface: its table is one level up.
    return register_component(manager, parser, &ManagerData::parsers, kFormParserVote, 2, kLocRegisterFormParser);
}

int32_t VQS_ObjectModelManager_LookupCanonicalizer(VQSObject manager, const TBWChar *key, VQSObject *out) {
    // The output is cleared before the arguments are checked, so it is null on the
    // invalid-argument path too. A caller must still test it after status 0, since no winner is
    // not an error here.
    if (out) *out = nullptr;
    if (!manager || !key || !out) {
        FM_INVALID(kLocLookupCanonicalizer);
        return -1;
    }
    return vote_on_string(kCanonicalizerVote, key, out, kLocLookupCanonicalizer);
}

int32_t VQS_ObjectModelManager_LookupTransformer(VQSObject manager, const TBWChar *key, VQSObject *out) {
    if (out) *out = nullptr;
    if (!manager || !key || !out) {
        FM_INVALID(kLocLookupTransformer);
        return -1;
    }
    return vote_on_string(kFormTransformerVote, key, out, kLocLookupTransformer);
}

int32_t VQS_ObjectModelManager_CreateBlankDOMForm(VQSObject manager, const TBWChar *namespaceURI, VQSObject *root) {
    if (root) *root = nullptr;
    if (!manager || !root) {
        FM_INVALID(kLocBlank);
        return -1;
    }
    VQSObject parser = nullptr;
    int32_t st = vote_on_string(kFormParserVote, namespaceURI, &parser, kLocBlank);
    if (st != 0) return st;
    // Unlike the two lookups, a vote without a winner is an error here, because there is nobody to
    // build the form.
    if (!parser) {
        FM_REPORT(TB_ERRKIND_NEW, 0, kLocBlank, kMsgNoParser, namespaceURI ? namespaceURI : u"");
        return -1;
    }
    st = FormParser_CreateDOMBlankFormW(parser, namespaceURI, root);
    // The vote's reference to the parser is needed only for the one call and is dropped whether or
    // not the form was made.
    release(parser);
    if (st != 0) FM_CALL(kLocBlank, st);
    return st;
}

// Works in three steps: the version text becomes a number, the number selects a namespace from the
// version table, and the namespace goes to the blank-form method, which votes for a parser. A
// version that converts but has no row in the table fails with -1.
int32_t VQS_ObjectModelManager_CreateBlankDOMFormWithVersion(VQSObject manager, const TBWChar *version,
                                                             VQSObject *root) {
    if (root) *root = nullptr;
    if (!manager || !root) {
        FM_INVALID(kLocBlankWithVersion);
        return -1;
    }
    uint32_t number = 0;
    int32_t st = ZUConvertVersionStringToNumberW(version, &number);
    if (st != 0) {
        FM_CALL(kLocBlankWithVersion, st);
        return st;
    }
    const char16_t *ns = namespace_of_version(number);
    if (!ns) {
        FM_REPORT(TB_ERRKIND_CALL, 0, kLocBlankWithVersion, TB_MSG_CALL_FAILED, version);
        return -1;
    }
    st = ObjectModelManager_CreateBlankDOMFormW(manager, ns, root);
    if (st != 0) FM_CALL(kLocBlankWithVersion, st);
    return st;
}

// Hands out a snapshot: later registrations do not change the array, and each entry carries its
// own reference, which the caller must give back.
int32_t VQS_ObjectModelManager_GetFormParserList(VQSObject manager, VQSObject **parsers, int32_t *count) {
    if (parsers) *parsers = nullptr;
    if (count) *count = 0;
    if (!manager || !parsers || !count) {
        FM_INVALID(kLocGetFormParserList);
        return -1;
    }
    ManagerData *d = data_of(manager);
    // Keeps the list from growing between reading its size and copying its entries; only the mutex
    // is held, not the manager's lock.
    std::lock_guard<std::mutex> g(d->mutex);
    auto n = static_cast<int32_t>(d->parsers.size());
    auto *array = static_cast<VQSObject *>(zt_cmalloc(sizeof(VQSObject) * static_cast<size_t>(n)));
    if (!array) {
        FM_NO_MEMORY(kLocGetFormParserList);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (int32_t st = add_ref(d->parsers[static_cast<size_t>(i)]); st != 0) {
            FM_CALL(kLocGetFormParserList, st);
            // Just the first `i` entries are filled and referenced. A failure at index 2 passes 2,
            // which covers entries 0 and 1 and leaves the unset rest alone.
            VQSObject_ReleaseRefListW(array, i);
            return st;
        }
        array[i] = d->parsers[static_cast<size_t>(i)];
    }
    *parsers = array;
    *count = n;
    return 0;
}

int32_t VQS_ObjectModelManager_RegisterNodeFactory(VQSObject manager, VQSObject factory, const TBWChar *namespaceURI,
                                                   const TBWChar *localName) {
    // A missing namespace is allowed and stored as the empty string, but a local name is required
    // because it becomes a map key and a string cannot be built from null.
    if (!manager || !factory || !localName) {
        FM_INVALID(kLocRegisterNodeFactory);
        return -1;
    }
    ManagerData *d = data_of(manager);
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        FM_CALL(kLocRegisterNodeFactory, lock.status());
        return lock.status();
    }
    int32_t st = add_ref(factory);
    if (st != 0) {
        FM_CALL(kLocRegisterNodeFactory, st);
        return st;
    }
    VQSObject replaced = nullptr;
    try {
        std::lock_guard<std::mutex> g(d->mutex);
        // Creates the entry when it is new, with a null factory. All allocation happens on this
        // line, so if it throws, no existing factory has been displaced and `replaced` is still
        // null.
        VQSObject &slot = d->factories[localName][namespaceURI ? namespaceURI : u""];
        replaced = slot;
        slot = factory;
    } catch (const std::bad_alloc &) {
        FM_NO_MEMORY(kLocRegisterNodeFactory);
        release(factory);
        return -1;
    }
    // The last registration for a name and namespace wins. The old factory is released after the
    // mutex is free, since dropping its last reference may run its destruction. Registering the
    // same factory again is harmless: its count goes up by one first and down by one here, never
    // touching zero.
    release(replaced);
    return 0;
}

int32_t VQS_ObjectModelManager_RegisterNodeFactoryRange(VQSObject manager, VQSObject factory,
                                                        const TBWChar *namespacePrefix, uint32_t minimumVersion,
                                                        uint32_t maximumVersion, const TBWChar *localName) {
    if (!manager || !factory || !localName) {
        FM_INVALID(kLocRegisterNodeFactoryRange);
        return -1;
    }
    ManagerData *d = data_of(manager);
    ManagerLock lock(manager, true);
    if (lock.status() != 0) {
        FM_CALL(kLocRegisterNodeFactoryRange, lock.status());
        return lock.status();
    }
    int32_t st = add_ref(factory);
    if (st != 0) {
        FM_CALL(kLocRegisterNodeFactoryRange, st);
        return st;
    }
    try {
        std::lock_guard<std::mutex> g(d->mutex);
        std::vector<FactoryRange> &chain = d->ranges[localName];
        // A null prefix becomes the empty string, which every namespace starts with; the whole
        // namespace is then read as a version. Unlike the exact registry, a repeated range is
        // added beside the earlier one and replaces nothing.
        FactoryRange record{factory, namespacePrefix ? namespacePrefix : u"", minimumVersion, maximumVersion};
        // Descending minimum versions: a record goes before the head only when its
        // minimum is above the head's; otherwise after the last record whose minimum is
        // at or above its own, so equal minimums keep their registration order behind
        // the head.
        size_t at = 0;
        // Lookup takes the first range that fits, so this order decides which factory wins when
        // ranges overlap. With minimums 5 and 3 in the chain, a new 7 goes to index 0, a new 4 to
        // index 1, and a new 2 to index 2. A new 3 stops at index 1, ahead of the 3 already there,
        // while a new 5 goes right behind the head.
        if (!chain.empty() && chain.front().minimum >= minimumVersion) {
            at = 1;
            while (at < chain.size() && chain[at].minimum > minimumVersion) ++at;
        }
        chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    } catch (const std::bad_alloc &) {
        FM_NO_MEMORY(kLocRegisterNodeFactoryRange);
        release(factory);
        return -1;
    }
    return 0;
}

// An exact name and namespace match beats every range; ranges are tried only without one. Finding
// nothing returns 0 with a null factory, so callers have to test the output as well as the status.
int32_t VQS_ObjectModelManager_LookupNodeFactory(VQSObject manager, const TBWChar *namespaceURI,
                                                 const TBWChar *localName, VQSObject *factory) {
    if (factory) *factory = nullptr;
    if (!manager || !factory) {
        FM_INVALID(kLocLookupNodeFactory);
        return -1;
    }
    ManagerData *d = data_of(manager);
    // The read lock is taken again by a thread that reads a form: the object system lets
    // a reader in while a writer only waits, so a registration waiting meanwhile cannot
    // stall the read.
    ManagerLock lock(manager, false);
    if (lock.status() != 0) {
        FM_CALL(kLocLookupNodeFactory, lock.status());
        return lock.status();
    }
    // Null and empty are the same key, matching how registration stores a missing namespace.
    const std::u16string ns = namespaceURI ? namespaceURI : u"";
    const std::u16string name = localName ? localName : u"";
    VQSObject found = nullptr;
    std::vector<std::pair<VQSObject, const FactoryRange *>> candidates;
    {
        std::lock_guard<std::mutex> g(d->mutex);
        if (auto byName = d->factories.find(name); byName != d->factories.end())
            if (auto byNs = byName->second.find(ns); byNs != byName->second.end()) found = byNs->second;
        if (found) {
            // The reference is taken while the mutex is still held, so a registration that
            // replaces this entry cannot drop the last reference before the caller has its own.
            if (int32_t st = add_ref(found); st != 0) {
                FM_CALL(kLocLookupNodeFactory, st);
                return st;
            }
        } else if (auto chain = d->ranges.find(name); chain != d->ranges.end()) {
            for (const FactoryRange &r : chain->second) {
                // A namespace shorter than the prefix cannot match, and passing this test
                // guarantees that the suffix pointer below stays inside the string.
                if (ns.compare(0, r.prefix.size(), r.prefix) != 0 || ns.size() < r.prefix.size()) continue;
                uint32_t number = 0;
                // What follows the prefix is the version: prefix "abc/" with namespace "abc/6.5"
                // converts "6.5". A suffix that does not convert ends the whole lookup with its
                // error, and later ranges are not tried.
                if (int32_t st = ZUConvertVersionStringToNumberW(ns.c_str() + r.prefix.size(), &number); st != 0) {
                    FM_CALL(kLocLookupNodeFactory, st);
                    return st;
                }
                // Major and minor only, as release 3 patch 0.
                number = (number & 0xFFFF0000u) | 0x0300u;
                // Both bounds are inclusive and are compared with the adjusted number. A converted
                // 0x06050000 has become 0x06050300, so it fits a range whose minimum is
                // 0x06050300, and fails one whose maximum is 0x06050200.
                if (number < r.minimum || number > r.maximum) continue;
                if (int32_t st = add_ref(r.factory); st != 0) {
                    FM_CALL(kLocLookupNodeFactory, st);
                    return st;
                }
                found = r.factory;
                break;
            }
        }
    }
    // Unlocked by hand because the destructor would discard the status. If giving the lock back
    // fails, the found factory is released and the output stays null.
    if (TBStatus st = lock.unlock(); st != 0) {
        FM_CALL(kLocLookupNodeFactory, st);
        release(found);
        return st;
    }
    *factory = found;
    return 0;
}

// Renames in place while walking, with no rollback: after an error, the elements visited so far
// keep their new namespace.
int32_t ObjectModelManager_RecursiveAddNS(VQSObject element, const TBWChar *fromNamespaceURI,
                                          const TBWChar *toNamespaceURI) {
    if (!element) {
        FM_INVALID(kLocRecursiveAddNS);
        return -1;
    }
    // The element and every element below it in document order, by child, sibling and
    // parent links (no depth deepens the stack); `depth` counts the levels below `element`.
    auto rename = [&](VQSObject e) -> int32_t {
        TBWChar *ns = nullptr;
        int32_t s = Node_GetNamespaceURIW(e, &ns);
        // A null namespace and an empty one compare as equal, so an empty "from" selects the
        // elements that have no namespace.
        if (s == 0 && cp_strcmpW(ns ? ns : u"", fromNamespaceURI ? fromNamespaceURI : u"") == 0 &&
            (ns || !fromNamespaceURI || !*fromNamespaceURI)) {
            TBWChar *local = nullptr;
            s = Node_GetLocalNameW(e, &local);
            // Only the namespace is replaced; the element's own local name is read and passed back
            // unchanged.
            if (s == 0) s = Element_SetQualifiedNameW(e, toNamespaceURI, local);
            cp_freeW(local);
        }
        cp_freeW(ns);
        return s;
    };
    int32_t st = rename(element);
    VQSObject current = nullptr;
    // Node type 1 means element, as in the DOM, so text and comments are passed over. The starting
    // element was handled above, and its own siblings are never visited.
    if (st == 0) st = Node_GetFirstChildByType(element, 1, &current);
    size_t depth = current ? 1 : 0;
    while (st == 0 && current) {
        if ((st = rename(current)) != 0) break;
        VQSObject next = nullptr;
        if ((st = Node_GetFirstChildByType(current, 1, &next)) != 0) break;
        if (next) {
            // The walk holds one reference at a time: the child's is already in hand when its
            // parent's is given back.
            release(current);
            current = next;
            ++depth;
            continue;
        }
        // Up to the nearest element below `element` with a following element sibling.
        while (st == 0 && current) {
            if ((st = Node_GetNextSiblingByType(current, 1, &next)) != 0) break;
            // The outer loop renames this sibling next. It lies on the same level, so `depth`
            // stays as it is.
            if (next) {
                release(current);
                current = next;
                break;
            }
            // Counts the step up before taking it. For `element` > a > b, the walk reaches b at
            // depth 2; without a sibling it drops to 1 and moves to a, and without a sibling there
            // it reaches 0 and ends before climbing to `element`.
            if (--depth == 0) {
                release(current);
                current = nullptr;
                break;
            }
            VQSObject parent = nullptr;
            st = Node_GetParentNode(current, &parent);
            release(current);
            // The parent was renamed on the way down, so the loop goes straight on to its next
            // sibling instead of visiting it again.
            current = parent;
        }
    }
    // Gives back the element in hand when an error broke the walk; after a complete walk this is
    // null and nothing happens.
    release(current);
    if (st != 0) FM_CALL(kLocRecursiveAddNS, st);
    return st;
}

} // extern "C"

int32_t VQS_ObjectModelManager_RegisterClass() {
    if (g_registered.done == 0) return 0;
    // The position in this array is the slot number callers use, so entries must keep their order
    // and new ones belong at the end.
    static const VQSProc kSlots[kSlotCount] = {
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterStreamTranslator),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterCanonicalizer),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterFormTransformer),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterFormParser),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_ReadDOMForm),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_LookupCanonicalizer),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_LookupTransformer),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_CreateBlankDOMFormWithVersion),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_CreateBlankDOMForm),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_GetFormParserList),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterNodeFactory),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_RegisterNodeFactoryRange),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_LookupNodeFactory),
        reinterpret_cast<VQSProc>(&VQS_ObjectModelManager_ReadDOMFormWithSchemas),
    };
    // Runs parallel to the first thirteen slots, in the same order; `functionCount` below must
    // equal the number of names.
    static const char16_t *const kNames[] = {
        u"RegisterStreamTranslator", u"RegisterCanonicalizer", u"RegisterFormTransformer", u"RegisterFormParser",
        u"ReadDOMForm", u"LookupCanonicalizer", u"LookupTransformer", u"CreateBlankDOMFormWithVersion",
        u"CreateBlankDOMForm", u"GetFormParserList", u"RegisterNodeFactory", u"RegisterNodeFactoryRange",
        u"LookupNodeFactory",
    };
    // Static because the definition stores a pointer into the table, while the definition itself
    // lives only for this call.
    static tb::formmodel::Table<kSlotCount> table;
    table.version = kManagerVersion;
    std::copy(std::begin(kSlots), std::end(kSlots), table.slots);
    tb::formmodel::ClassDefinition def{};
    def.name = kManagerClass;
    def.version = kManagerVersion;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = kRootVersion;
    def.location = kLocRegisterClass;
    def.source = FM_SOURCE;
    // Level indexes start at 0, so the own level 1 makes two levels; level 0 stays empty in this
    // definition.
    def.levelCount = kOwnLevel + 1;
    def.levels[kOwnLevel] = {table.epv(), nullptr};
    def.functionNames = kNames;
    def.functionCount = 13;
    def.onCreation = &VQS_ObjectModelManager_OnCreation;
    def.onDestruction = &VQS_ObjectModelManager_OnDestruction;
    return tb::formmodel::register_class(def, g_registered) == 0 ? 0 : -1;
}

int32_t VQS_ObjectModelManager_RunOnStartup() {
    // Allocation goes by class name and version, so the class has to be registered before this
    // runs.
    VQSObject manager = VQSObject_AllocateObjectW(kManagerClass, kManagerVersion, 0, 0);
    if (!manager) {
        FM_CALL(kLocRunOnStartup, -1);
        return -1;
    }
    int32_t st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), manager, kManagerClass, kManagerVersion, kManagerVersion,
                                       kManagerVersion, 0, nullptr, 0, nullptr);
    // The local reference is dropped on success and on failure alike; only the status decides what
    // is reported.
    release(manager);
    if (st != 0) FM_CALL(kLocRunOnStartup, st);
    return st;
}
