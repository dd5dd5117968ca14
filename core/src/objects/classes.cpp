// Class registry: registration, version lookups, method-table sets and string kinds.
#define TB_SOURCE "src/vqx/VQSObject"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core_report.h"
#include "objects/flat_adapters.h"
#include "objects/object_system.h"
#include "platform/utf.h"

namespace tb::core {

namespace {

// Hashes a class name given as a string or a view alike, so that a lookup by a caller's
// name needs no string made of it (every allocation by name looks its class up).
struct NameHash {
    using is_transparent = void;
    // A string and a view of the same characters hash alike by the standard, so a view finds a key
    // stored as a string.
    size_t operator()(std::u16string_view name) const noexcept { return std::hash<std::u16string_view>{}(name); }
};

// Class table: name → records of every version in creation order. Readers take the
// shared side, insertions the exclusive side (the class-table mutex).
struct Registry {
    std::shared_mutex tableLock;
    // One name holds one record per version. The vectors hold pointers, so a record stays where it
    // is while its vector grows.
    std::unordered_map<std::u16string, std::vector<ClassRecord *>, NameHash, std::equal_to<>> table;
    // Links the records of all names through nextAll. all_classes walks it, and shutdown deletes
    // the records by it.
    ClassRecord *chain = nullptr; // newest first
    // Recursive because VQSObject_Initialize holds it while it calls the registration functions,
    // which take it again. Where both locks are held, this one is taken before tableLock.
    std::recursive_mutex registryMutex;
    // -1 until the root class is registered, then 0; shutdown puts it back to -1.
    std::atomic<int16_t> initialised{-1};
};

Registry &reg() {
    static Registry *r = new Registry; // lives for the process; emptied by Shutdown
    return *r;
}

// Makes a deep copy, so that a class or object never depends on the memory of the table it was
// given. Null comes back both for a null source and for a failed allocation, so callers test the
// source first. A negative slot count is taken as 0.
EPV *copy_epv(const EPV *src) {
    if (!src) return nullptr;
    size_t n = src->slotCount > 0 ? static_cast<size_t>(src->slotCount) : 0;
    auto *e = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + n * sizeof(VQSProc)));
    if (!e) return nullptr;
    e->slotCount = static_cast<int32_t>(n);
    e->version = src->version;
    for (size_t i = 0; i < n; ++i) e->slots[i] = src->slots[i];
    // The kinds need their own holder and array in the copy, because free_kinds frees both with
    // the table that points to them.
    if (src->kindHolder && *src->kindHolder) {
        e->kindHolder = static_cast<int32_t **>(std::calloc(1, sizeof(int32_t *)));
        // calloc of zero elements may return null, which the next test would take for a failed
        // allocation; hence at least one element.
        int32_t *kinds = static_cast<int32_t *>(std::calloc(n ? n : 1, sizeof(int32_t)));
        if (!e->kindHolder || !kinds) {
            std::free(kinds);
            std::free(e->kindHolder);
            std::free(e);
            return nullptr;
        }
        std::memcpy(kinds, *src->kindHolder, n * sizeof(int32_t));
        *e->kindHolder = kinds;
    }
    return e;
}

// The kinds are two allocations, the holder and the array it points to; the array has to go first,
// while the holder can still be read.
void free_kinds(EPV *e) {
    if (e && e->kindHolder) {
        std::free(*e->kindHolder);
        std::free(e->kindHolder);
        e->kindHolder = nullptr;
    }
}

void free_epv(EPV *e) {
    if (!e) return;
    free_kinds(e);
    std::free(e);
}

// calloc leaves each level null, which merge_epv reads as a level without a table yet and
// free_vepv passes over. The set owns its narrow copy of the class name.
VEPV *new_vepv(int32_t levels, const std::u16string &name) {
    auto *v = static_cast<VEPV *>(std::calloc(1, sizeof(VEPV) + sizeof(EPV *) * (levels > 0 ? levels : 1)));
    if (!v) return nullptr;
    v->levelCount = levels;
    std::string narrow = tb::platform::utf16_to_utf8(name);
    v->className = static_cast<char *>(std::malloc(narrow.size() + 1));
    if (!v->className) {
        std::free(v);
        return nullptr;
    }
    std::memcpy(v->className, narrow.c_str(), narrow.size() + 1);
    return v;
}

// Call with tableLock held, shared or exclusive: the result points into the map itself.
std::vector<ClassRecord *> *chain_of(std::u16string_view name) {
    auto it = reg().table.find(name);
    return it == reg().table.end() ? nullptr : &it->second;
}

// Merges one source table into the set's table of the same level: the set keeps the
// slots it already has and takes the source's where it has none.
TBStatus merge_epv(VEPV *set, int32_t level, const EPV *src) {
    // The first source that has a table for this level sets its size and version. Later ones can
    // only widen it, raise its version and fill slots that are still null, so the order in which
    // the caller merges decides whose procedure wins.
    EPV *dst = set->levels[level];
    if (!dst) {
        dst = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(src->slotCount)));
        if (dst) {
            dst->slotCount = src->slotCount;
            dst->version = src->version;
        }
        if (!dst) {
            TB_CORE_NO_MEMORY(1709);
            return -1;
        }
        set->levels[level] = dst;
    } else if (dst->slotCount < src->slotCount) {
        auto *grown = static_cast<EPV *>(
            std::realloc(dst, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(src->slotCount)));
        // A failed realloc leaves the old block valid and still in the set, so the caller's
        // free_vepv releases it.
        if (!grown) {
            TB_CORE_NO_MEMORY(1709);
            return -1;
        }
        // realloc does not clear the added part. When a table of 3 slots grows to 5, slots 3 and 4
        // must be nulled here, or the copy loop below would take their garbage for filled slots.
        for (int32_t i = grown->slotCount; i < src->slotCount; ++i) grown->slots[i] = nullptr;
        grown->slotCount = src->slotCount;
        set->levels[level] = dst = grown;
    }
    // The merged table carries the highest version among its sources.
    if (dst->version < src->version) dst->version = src->version;
    for (int32_t i = 0; i < src->slotCount; ++i)
        if (!dst->slots[i]) dst->slots[i] = src->slots[i];
    return 0;
}

bool in_list(const std::vector<ClassRecord *> &list, const std::u16string &name, uint32_t version) {
    for (ClassRecord *r : list)
        if (r->name == name && r->version == version) return true;
    return false;
}

// The kind of slot `slot` at `level` as the class hierarchy gives it: the nearest class
// (from the class toward the root) whose own table has the slot filled decides.
int32_t hierarchy_kind(ClassRecord *cls, int32_t level, int32_t slot) {
    // The hierarchy is stored root first, so the reverse walk begins at the class itself. It reads
    // each class's own registered tables, since the merged set no longer tells which class
    // supplied a slot. The answer is 0 for wide and -1 for narrow, and a slot that no class fills
    // counts as narrow.
    for (auto it = cls->hierarchy.rbegin(); it != cls->hierarchy.rend(); ++it) {
        ClassRecord *c = *it;
        if (level < static_cast<int32_t>(c->tables.size())) {
            EPV *t = c->tables[level];
            if (t && slot < t->slotCount && t->slots[slot])
                return (c->flags.load() & VQS_CLASS_OWN_WIDE) ? 0 : -1;
        }
    }
    return -1;
}

// Gives every level of the set a kind array computed from the hierarchy, so that any
// reader (the API library's C functions among them) finds the kinds in the set itself.
TBStatus fill_kind_arrays(ClassRecord *cls, VEPV *set) {
    // On failure the levels done so far keep their arrays; the caller frees them together with the
    // set.
    for (int32_t l = 0; l < set->levelCount; ++l) {
        EPV *t = set->levels[l];
        if (!t || t->kindHolder) continue;
        auto **holder = static_cast<int32_t **>(std::calloc(1, sizeof(int32_t *)));
        auto *kinds = static_cast<int32_t *>(std::calloc(t->slotCount ? t->slotCount : 1, sizeof(int32_t)));
        if (!holder || !kinds) {
            std::free(holder);
            std::free(kinds);
            return -1;
        }
        for (int32_t s = 0; s < t->slotCount; ++s) kinds[s] = hierarchy_kind(cls, l, s);
        *holder = kinds;
        // Attached only once the array is complete, so a table has either all its kinds or none.
        t->kindHolder = holder;
    }
    return 0;
}

// Builds the class's merged method-table set, its hierarchy and its derived flags, then does the
// same for its bases. The registry mutex must be held. The building flag makes a call that comes
// back to this class during its own build return 0 at once, which ends the recursion when classes
// refer to each other.
TBStatus build_locked(ClassRecord *cls) {
    if (cls->built.load(std::memory_order_acquire) == 0 || cls->building) return 0;
    if (!cls->registered.load()) {
        TB_CORE_ERROR(8, 0, 746, 118, nullptr);
        return -1;
    }
    cls->building = true;
    int32_t levels = static_cast<int32_t>(cls->tables.size());
    std::vector<ClassRecord *> list{cls};
    std::vector<ClassRecord *> named; // records that a ClassExtends list brought in
    // 1. Gather the hierarchy, level by level from the class's own toward the root.
    for (int32_t L = levels - 1; L >= 0; --L) {
        // The loop goes by index because push_back may move the list's storage. Records added here
        // are visited in the same pass, so a class brought in by an extends list can bring in
        // others for the same level.
        for (size_t i = 0; i < list.size(); ++i) {
            ClassRecord *r = list[i];
            if (L < static_cast<int32_t>(r->extends.size()) && !r->extends[L].name.empty() &&
                !in_list(list, r->extends[L].name, r->extends[L].version)) {
                ClassRecord *found = nullptr;
                VQSObject_FindClass(r->extends[L].name.c_str(), r->extends[L].version, &found, -1);
                // A record can exist before its registration has finished, because find-or-create
                // makes it first. Such a record has no tables yet and cannot serve in a hierarchy.
                if (!found || !found->registered.load()) {
                    TB_CORE_ERROR(32, -1, 746, 118, nullptr);
                    cls->building = false;
                    return -1;
                }
                list.push_back(found);
                named.push_back(found);
            }
        }
        // Each level adds at most one base, that of the last record in the list. With three levels
        // and a chain C, B, A, level 2 adds B, level 1 adds A, and level 0 adds nothing because A
        // has no base.
        ClassRecord *last = list.back();
        if (last->hasBase && !in_list(list, last->baseName, last->baseVersion)) {
            ClassRecord *found = nullptr;
            VQSObject_FindClass(last->baseName.c_str(), last->baseVersion, &found, -1);
            if (!found || !found->registered.load()) {
                TB_CORE_ERROR(32, -1, 746, 118, nullptr);
                cls->building = false;
                return -1;
            }
            list.push_back(found);
        }
    }
    // 2. Root-most first.
    std::vector<ClassRecord *> hierarchy(list.rbegin(), list.rend());
    // 3. Merge the tables, the class's own first so that its slots win.
    VEPV *set = new_vepv(levels, cls->name);
    if (!set) {
        TB_CORE_NO_MEMORY(746);
        cls->building = false;
        return -1;
    }
    // A class named in a ClassExtends list takes precedence over the base chain at its
    // level, so those are merged right after the class itself.
    std::vector<ClassRecord *> order{cls};
    // The merge order is the class, then the classes from extends lists, then the rest of the list
    // from the class toward the root. Without extends lists this is just the list itself.
    order.insert(order.end(), named.begin(), named.end());
    for (ClassRecord *r : list)
        if (std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
    for (ClassRecord *r : order) {
        // Tables deeper than the class's own last level have no place in its set and are passed
        // over.
        for (int32_t l = 0; l < static_cast<int32_t>(r->tables.size()) && l < levels; ++l) {
            if (r->tables[l] && merge_epv(set, l, r->tables[l]) != 0) {
                free_vepv(set);
                cls->building = false;
                return -1;
            }
        }
    }
    // 4. Flags from the hierarchy.
    int32_t wide = 0, add = 0;
    // The tracing, counting and locking bits are inherited: one class in the hierarchy that has
    // such a bit gives it to this class. Wide classes are counted instead. Of three classes, three
    // wide ones give ALL_WIDE, one or two give MIXED_KINDS, and none gives neither bit.
    for (ClassRecord *r : hierarchy) {
        int32_t f = r->flags.load();
        if (f & VQS_CLASS_OWN_WIDE) ++wide;
        add |= f & (VQS_CLASS_COUNTED | VQS_CLASS_REF_TRACE | VQS_CLASS_LOCK_TRACE | VQS_CLASS_NO_LOCKING);
    }
    if (wide == static_cast<int32_t>(hierarchy.size())) add |= VQS_CLASS_ALL_WIDE;
    else if (wide > 0) add |= VQS_CLASS_MIXED_KINDS;
    // Has to be set before the kind arrays are filled, because hierarchy_kind walks it.
    cls->hierarchy = hierarchy;
    if ((add & VQS_CLASS_MIXED_KINDS) && fill_kind_arrays(cls, set) != 0) {
        TB_CORE_NO_MEMORY(746);
        free_vepv(set);
        cls->hierarchy.clear();
        cls->building = false;
        return -1;
    }
    cls->flags.fetch_or(add);
    cls->vepv = set;
    // 5. The bases, then the data-token layout; only then is the set published.
    for (ClassRecord *r : hierarchy) {
        // A base that cannot be built makes this class fail too. The set and hierarchy are taken
        // back, so built keeps its old value and a later call starts over.
        if (r != cls && build_locked(r) != 0) {
            TB_CORE_CALL(746, -1);
            cls->vepv = nullptr;
            cls->hierarchy.clear();
            free_vepv(set);
            cls->building = false;
            return -1;
        }
    }
    layout_data_tokens(cls);
    cls->building = false;
    // The release store publishes vepv and hierarchy: a thread that reads 0 with an acquire load
    // may use both without the registry mutex.
    cls->built.store(0, std::memory_order_release);
    return 0;
}

// Looks the name up in the class's map, then each tail after an underscore.
int32_t map_lookup(ClassRecord *cls, std::u16string_view method) {
    // A null map means that the class has no method names registered; the search then goes on in
    // the base.
    const auto *map = cls->methodMap.load(std::memory_order_acquire);
    if (!map) return -1;
    auto find = [&](std::u16string_view n) -> int32_t {
        for (auto &e : *map)
            if (e.first == n) return e.second;
        return -1;
    };
    // The longest match wins, since the whole name is tried first and then ever shorter tails. For
    // the root class, "VQS_VQSObject_AddRef" is not in the map, but its tail "VQSObject_AddRef"
    // is, at index 2, so the slot is 2.
    int32_t slot = find(method);
    for (size_t pos = method.find(u'_'); slot < 0 && pos != std::u16string_view::npos;
         pos = method.find(u'_', pos + 1))
        slot = find(method.substr(pos + 1));
    return slot;
}

// Finds the class of the chain that declares the method: its record and slot.
TBStatus find_declaring(const char16_t *className, uint32_t version, const char16_t *method,
                        int32_t loc, ClassRecord **out, int32_t *slot) {
    // Walks the base links recorded at registration rather than the built hierarchy, so the class
    // need not be built yet. The nearest class that names the method wins, which means that a
    // method named again in a derived class hides the one in its base.
    ClassRecord *c = nullptr;
    VQSObject_FindClass(className, version, &c, -1);
    if (!c) {
        std::string n = tb::platform::utf16_to_utf8(className);
        TB_CORE_ERROR(8, 0, loc, 713, n.c_str());
        return -1;
    }
    while (c) {
        int32_t s = map_lookup(c, method);
        if (s >= 0) {
            *out = c;
            *slot = s;
            return 0;
        }
        // The base is read once the registration that wrote it is published.
        if (!c->registered.load(std::memory_order_acquire) || !c->hasBase) break;
        ClassRecord *b = nullptr;
        VQSObject_FindClass(c->baseName.c_str(), c->baseVersion, &b, -1);
        if (!b) {
            std::string n = tb::platform::utf16_to_utf8(c->baseName);
            TB_CORE_ERROR(8, 0, loc, 713, n.c_str());
            return -1;
        }
        c = b;
    }
    // snprintf cuts an overlong text to fit, so long names shorten the message and do no other
    // harm.
    char text[512];
    std::snprintf(text, sizeof text, "%s version %08lx function: %s",
                  tb::platform::utf16_to_utf8(className).c_str(), static_cast<unsigned long>(version),
                  tb::platform::utf16_to_utf8(method).c_str());
    TB_CORE_ERROR(8, 0, loc, 713, text);
    return -1;
}

// The shared part of both registration functions. It copies all that it is given into the class
// record, so the caller's tables, names and extends list may go once it returns. The merged set is
// not built here but on first use, by build_vepv.
TBStatus register_common(const char16_t *name, uint32_t version, uint32_t minVersion,
                         const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                         const VQSClassDescriptor *d, const ClassExtendsEntry *extends,
                         int32_t extendsCount, int32_t loc) {
    ClassRecord *cls = nullptr;
    // Mode 0 returns the existing record or makes a new, unregistered one for this exact version.
    // It releases the table lock before the registry mutex is taken below.
    if (VQSObject_FindClass(name, version, &cls, 0) != 0 || !cls) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(reg().registryMutex);
    // Tested under the mutex, so of two threads registering the same name and version one succeeds
    // and the other gets the error.
    if (cls->registered.load()) {
        TB_CORE_ERROR(8, 0, loc, 118, nullptr);
        return -1;
    }
    // The copies gather in a local vector and move into the record only when nothing can fail any
    // more. A failure thus leaves the record unregistered and without tables.
    std::vector<EPV *> tables(static_cast<size_t>(d->levelCount), nullptr);
    for (int32_t i = 0; i < d->levelCount; ++i) {
        // A null level stays null on purpose: the class adds nothing there, and the merge fills
        // that level from its bases.
        if (d->levels[i] && !(tables[i] = copy_epv(d->levels[i]))) {
            for (EPV *e : tables) free_epv(e);
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
    }
    try {
        cls->extends.clear();
        for (int32_t i = 0; i < extendsCount; ++i) cls->extends.push_back(extends[i]);
        cls->baseName = baseName ? std::u16string(baseName) : std::u16string();
    } catch (const std::bad_alloc &) {
        for (EPV *e : tables) free_epv(e);
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    cls->minVersion = minVersion;
    cls->hasBase = baseName != nullptr;
    cls->baseVersion = baseVersion;
    // The masked bits cannot be set by a registering caller. The two for string kinds are worked
    // out from the whole hierarchy in build_locked.
    cls->flags.fetch_or(flags & ~(VQS_CLASS_ALL_WIDE | VQS_CLASS_MIXED_KINDS | VQS_CLASS_HAS_OBJECTS));
    cls->tables = std::move(tables);
    // Stored last: a thread that sees true with an acquire load also sees the base, minimum
    // version and tables written above.
    cls->registered.store(true, std::memory_order_release);
    return 0;
}

} // namespace

std::recursive_mutex &registry_mutex() { return reg().registryMutex; }

// Returns a snapshot, newest record first. The lock covers only the copying, so classes may be
// added while the caller goes through the result; the records themselves last until shutdown.
std::vector<ClassRecord *> all_classes() {
    std::shared_lock<std::shared_mutex> g(reg().tableLock);
    std::vector<ClassRecord *> out;
    for (ClassRecord *c = reg().chain; c; c = c->nextAll) out.push_back(c);
    return out;
}

// The entries form a ring, so the walk ends on coming back to the first entry, not at a null.
// first and bits are reset beforehand, so the list already reads as empty while its entries are
// being deleted.
void ListenerList::clear() {
    ListenerEntry *e = first;
    first = nullptr;
    bits.store(0, std::memory_order_release);
    if (!e) return;
    const ListenerEntry *const end = e;
    do {
        ListenerEntry *n = e->next;
        delete e;
        e = n;
    } while (e != end);
}

ListenerList::~ListenerList() { clear(); }

// The record owns its method map, its own tables, the merged set and the pool nodes. The records
// in its hierarchy belong to the registry and are left alone.
ClassRecord::~ClassRecord() {
    delete methodMap.load();
    for (EPV *e : tables) free_epv(e);
    free_vepv(vepv);
    for (PoolNode *p = pool; p;) {
        PoolNode *n = p->next;
        delete p;
        p = n;
    }
}

// Also takes a partly built set, as null levels are passed over. This relies on the set having
// been allocated zeroed.
void free_vepv(VEPV *v) {
    if (!v) return;
    for (int32_t i = 0; i < v->levelCount; ++i) free_epv(v->levels[i]);
    std::free(v->className);
    std::free(v);
}

// Copies each level with its kinds, so that nothing is shared with the source and either set can
// be changed or freed alone.
VEPV *copy_vepv(const VEPV *src) {
    auto *v = static_cast<VEPV *>(std::calloc(1, sizeof(VEPV) + sizeof(EPV *) * (src->levelCount > 0 ? src->levelCount : 1)));
    if (!v) return nullptr;
    v->levelCount = src->levelCount;
    if (src->className && !(v->className = strdup(src->className))) {
        std::free(v);
        return nullptr;
    }
    for (int32_t i = 0; i < src->levelCount; ++i) {
        // The levels not reached yet are still null, so free_vepv can clean up the partial copy.
        if (src->levels[i] && !(v->levels[i] = copy_epv(src->levels[i]))) {
            free_vepv(v);
            return nullptr;
        }
    }
    return v;
}

// Gives the object a set of its own, so that changing a slot for it does not change the other
// objects of its class. Calling it again does nothing.
TBStatus make_vepv_private(VQSObject object) {
    VQSInstanceRecord *inst = object->instance;
    // Without the lock two threads could both find the shared set and both copy it; the second
    // store would then drop the first copy and the changes made in it.
    std::lock_guard<std::recursive_timed_mutex> g(inst->privateMutex);
    if (object->vepv != inst->cls->vepv) return 0; // already private
    VEPV *copy = copy_vepv(object->vepv);
    if (!copy) return -1;
    // Published with release once it is complete, for readers such as method_slot that load the
    // pointer without the mutex. The set replaced here belongs to the class and is not freed.
    __atomic_store_n(&object->vepv, copy, __ATOMIC_RELEASE);
    return 0;
}

// The first test spares classes already built the mutex. A thread that had to wait for it is
// answered by the same test at the start of build_locked.
TBStatus build_vepv(ClassRecord *cls) {
    if (cls->built.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::recursive_mutex> g(reg().registryMutex);
    return build_locked(cls);
}

std::u16string aliased_class_name(std::u16string_view name) noexcept {
    constexpr std::u16string_view prefixes[2] = {u"com.vexo.", u"com.Tamberly."};
    for (int i = 0; i < 2; ++i) {
        const std::u16string_view from = prefixes[i], to = prefixes[1 - i];
        // The name must be longer than the prefix, so a bare prefix gives no alias.
        if (name.size() > from.size() && name.substr(0, from.size()) == from) {
            try {
                std::u16string alias;
                // A name of 22 characters that begins with the first prefix (9 characters) keeps
                // its 13-character tail and gets the second prefix (13 characters), which makes
                // 26.
                alias.reserve(to.size() + name.size() - from.size());
                alias.append(to).append(name.substr(from.size()));
                return alias;
            } catch (const std::bad_alloc &) {
                return {}; // out of memory: the name as given is all that is looked up
            }
        }
    }
    return {};
}

namespace {
// The record of the name for the version, as FindClass's find modes choose it, or null
// (class-table lock held, shared).
ClassRecord *find_in_chain(std::u16string_view key, uint32_t version, int16_t mode) {
    // Say the name has version 3 with minimum 1 and version 5 with minimum 4. In mode -1 a request
    // for 2 gets version 3, since 5 does not reach down that far; a request for 4 gets version 5;
    // a request for 6 gets null, because a newer version can stand in for an older one but not the
    // reverse.
    auto *chain = chain_of(key);
    if (!chain) return nullptr;
    ClassRecord *best = nullptr;
    for (ClassRecord *r : *chain) {
        if (version == 0) {
            // Version 0 asks for the highest version there is, whatever the mode.
            if (!best || r->version > best->version) best = r;
            continue;
        }
        // An exact match ends the search, even when a higher compatible version exists.
        if (r->version == version) return r;
        if (mode == -1 && r->minVersion <= version && r->version > version && (!best || r->version > best->version))
            best = r;
    }
    return version == 0 || mode == -1 ? best : nullptr;
}
} // namespace

TBStatus VQSObject_FindClass(const char16_t *name, uint32_t version, ClassRecord **out, int16_t mode) {
    // Version 0 means the highest one, which is no version to create a record with, so
    // find-or-create refuses it.
    if (!name || !out || (version == 0 && mode == 0)) {
        TB_CORE_INVALID(716);
        return -1;
    }
    *out = nullptr;
    try {
        const std::u16string_view key(name);
        {
            std::shared_lock<std::shared_mutex> g(reg().tableLock);
            *out = find_in_chain(key, version, mode);
            // A lookup also accepts the name under the other company prefix; the name as
            // given wins while it has a registered class for the version. Find-or-create
            // (registration) takes the name as given.
            if (mode != 0 && (!*out || !(*out)->registered.load(std::memory_order_acquire))) {
                std::u16string alias = aliased_class_name(key);
                ClassRecord *other = alias.empty() ? nullptr : find_in_chain(alias, version, mode);
                if (other && (!*out || other->registered.load(std::memory_order_acquire))) *out = other;
            }
            // Not finding a class is no failure in the find modes: the status is 0 and *out is
            // null. Callers therefore have to test the pointer, not just the status.
            if (*out || mode != 0) return 0;
        }
        // Create, under the exclusive side; another thread may have created it meanwhile.
        std::unique_lock<std::shared_mutex> g(reg().tableLock);
        // This adds an empty list for a new name. If the record cannot be allocated afterwards,
        // the empty list remains, and lookups treat it like an unknown name.
        auto &chain = reg().table[std::u16string(key)];
        for (ClassRecord *r : chain)
            if (r->version == version) {
                *out = r;
                return 0;
            }
        auto *rec = new ClassRecord;
        rec->name = key;
        rec->version = version;
        chain.push_back(rec);
        // The record joins the chain under the same exclusive lock as the table, so the two always
        // list the same records.
        rec->nextAll = reg().chain;
        reg().chain = rec;
        *out = rec;
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(716);
        return -1;
    }
}

TBStatus VQSObject_RegisterClass(const char16_t *name, uint32_t version, uint32_t minVersion,
                                 const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                                 const VQSClassDescriptor *descriptor) try {
    // The root class alone may come without a base; for any other name both the base name and its
    // version are required.
    if (!name || !version || !minVersion || !descriptor || descriptor->levelCount < 1 ||
        ((!baseName || !baseVersion) && std::u16string_view(name) != kRootClassName)) {
        TB_CORE_INVALID(710);
        return -1;
    }
    return register_common(name, version, minVersion, baseVersion ? baseName : nullptr, baseVersion,
                           flags, descriptor, nullptr, 0, 710);
} TB_CORE_C_BOUNDARY(710, -1)

TBStatus VQSObject_RegisterImplementation(const char16_t *name, uint32_t version,
                                          const char16_t *baseName, uint32_t baseVersion,
                                          int32_t flags, const VQSClassDescriptor *descriptor,
                                          const ClassExtendsEntry *extends, int32_t extendsCount) try {
    // An implementation needs a base in every case. It takes no minimum version of its own, and
    // the root's is used instead.
    if (!name || !version || !baseName || !baseVersion || !descriptor || descriptor->levelCount < 1 ||
        extendsCount < 0 || (extendsCount > 0 && !extends)) {
        TB_CORE_INVALID(1705);
        return -1;
    }
    // The list is indexed by level when the hierarchy is gathered, so it needs one entry for each
    // level. An entry with an empty name adds no class at its level.
    if (extends && extendsCount != descriptor->levelCount) {
        TB_CORE_ERROR(32, 0, 1705, 1707, nullptr);
        return -1;
    }
    return register_common(name, version, kRootMinVersion, baseName, baseVersion, flags, descriptor,
                           extends, extends ? extendsCount : 0, 1705);
} TB_CORE_C_BOUNDARY(1705, -1)

TBStatus VQSObject_RegisterFunctionMap(const char16_t *name, uint32_t version,
                                       const char16_t *const *names, int32_t count) try {
    if (!name || count < 0 || (count > 0 && !names)) {
        TB_CORE_INVALID(773);
        return -1;
    }
    ClassRecord *cls = nullptr;
    // Mode -1 also accepts a newer compatible version, so the map may go to a record whose version
    // is higher than the one asked for.
    VQSObject_FindClass(name, version, &cls, -1);
    std::string n = tb::platform::utf16_to_utf8(name);
    if (!cls) {
        TB_CORE_ERROR(8, 0, 773, 713, n.c_str());
        return -1;
    }
    if (cls->flags.load() & VQS_CLASS_IMPL_ONLY) {
        TB_CORE_ERROR(8, 0, 773, 1708, n.c_str());
        return -1;
    }
    // Keeps other writers out only. Readers do not take this mutex; they rely on the atomic
    // pointer.
    std::lock_guard<std::recursive_mutex> g(reg().registryMutex);
    if (cls->methodMap.load(std::memory_order_relaxed)) {
        TB_CORE_ERROR(8, 0, 773, 118, n.c_str());
        return -1;
    }
    // A single empty name stands for a class without methods of its own. No map is stored, so
    // lookups in this class go straight on to its base.
    if (count == 1 && (!names[0] || !names[0][0])) return 0;
    // Built whole before it is published: a reader sees no map or the complete one.
    auto *map = new (std::nothrow) std::vector<std::pair<std::u16string, int32_t>>;
    if (!map) {
        TB_CORE_NO_MEMORY(773);
        return -1;
    }
    try {
        map->reserve(static_cast<size_t>(count));
        // A null name is stored as an empty string instead of being dropped, so that an entry's
        // position and its slot number stay the same.
        for (int32_t i = 0; i < count; ++i) map->emplace_back(names[i] ? names[i] : u"", i);
    } catch (const std::bad_alloc &) {
        delete map;
        TB_CORE_NO_MEMORY(773);
        return -1;
    }
    cls->methodMap.store(map, std::memory_order_release);
    return 0;
} TB_CORE_C_BOUNDARY(773, -1)

TBStatus VQSObject_LookupHighestClassVersion(const char16_t *name, uint32_t *out) {
    if (!name || !out) {
        TB_CORE_INVALID(748);
        return -1;
    }
    *out = 0;
    ClassRecord *c = nullptr;
    VQSObject_FindClass(name, 0, &c, 1);
    // An unknown name is an ordinary answer here: its own status and *out at 0, but no error
    // record.
    if (!c) return kStatusNoEntry;
    *out = c->version;
    return 0;
}

// The answer is in *result, 0 for yes and -1 for no; the status is 0 in both cases. With a version
// given, a compatible newer class counts too: if only version 5 with minimum 4 is registered,
// asking for 4 gives 0. Version 0 asks about the highest version.
TBStatus VQSObject_IsClassRegistered(const char16_t *name, uint32_t version, int16_t *result) {
    if (!name || !result) {
        TB_CORE_INVALID(841);
        return -1;
    }
    *result = -1;
    ClassRecord *c = nullptr;
    VQSObject_FindClass(name, version, &c, version ? -1 : 1);
    if (c && c->registered.load()) *result = 0;
    return 0;
}

TBStatus VQSObject_GetSuperClass(const char16_t *name, uint32_t version, char16_t **baseName,
                                 uint32_t *baseVersion) try {
    if (!name || !baseName || !baseVersion) {
        TB_CORE_INVALID(838);
        return -1;
    }
    *baseName = nullptr;
    *baseVersion = 0;
    // The highest version is settled first, so the lookup below works with a definite number.
    if (version == 0) {
        TBStatus st = VQSObject_LookupHighestClassVersion(name, &version);
        if (st != 0) {
            TB_CORE_CALL(838, st);
            return st;
        }
    }
    ClassRecord *c = nullptr;
    VQSObject_FindClass(name, version, &c, -1);
    if (!c || !c->registered.load()) {
        TB_CORE_ERROR(8, 0, 838, 713, tb::platform::utf16_to_utf8(name).c_str());
        return -1;
    }
    // For the root class the call succeeds with a null name and version 0, which is how a walk up
    // the bases knows that it has ended.
    if (c->hasBase) {
        if (!(*baseName = dup_wide(c->baseName))) {
            TB_CORE_NO_MEMORY(838);
            return -1;
        }
        *baseVersion = c->baseVersion;
    }
    return 0;
} TB_CORE_C_BOUNDARY(838, -1)

TBStatus VQSObject_GetClassHierarchyImpl(const char16_t *name, uint32_t version, char16_t ***names,
                                         uint32_t **versions, int32_t *count) try {
    if (!name || !names || !versions || !count) {
        TB_CORE_INVALID(4184);
        return -1;
    }
    *names = nullptr;
    *versions = nullptr;
    *count = 0;
    ClassRecord *c = nullptr;
    VQSObject_FindClass(name, version, &c, -1);
    if (!c) {
        TB_CORE_ERROR(8, 0, 4184, 713, tb::platform::utf16_to_utf8(name).c_str());
        return -1;
    }
    // The hierarchy exists only once the class is built, so this call may build it. The two arrays
    // then list it root first, with the class itself last.
    if (build_vepv(c) != 0) {
        TB_CORE_CALL(4184, -1);
        return -1;
    }
    size_t n = c->hierarchy.size();
    auto **ns = static_cast<char16_t **>(std::calloc(n, sizeof(char16_t *)));
    auto *vs = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
    bool ok = ns && vs;
    for (size_t i = 0; ok && i < n; ++i) {
        ok = (ns[i] = dup_wide(c->hierarchy[i]->name)) != nullptr;
        vs[i] = c->hierarchy[i]->version;
    }
    if (!ok) {
        // The name array was zeroed, so the entries not reached are null and free ignores them.
        for (size_t i = 0; ns && i < n; ++i) std::free(ns[i]);
        std::free(ns);
        std::free(vs);
        TB_CORE_NO_MEMORY(4184);
        return -1;
    }
    *names = ns;
    *versions = vs;
    *count = static_cast<int32_t>(n);
    return 0;
} TB_CORE_C_BOUNDARY(4184, -1)

TBStatus VQSObject_LookupClassVEPV(const char16_t *name, uint32_t version, VEPV **out) {
    if (!name || !out) {
        TB_CORE_INVALID(747);
        return -1;
    }
    *out = nullptr;
    ClassRecord *c = nullptr;
    VQSObject_FindClass(name, version, &c, -1);
    if (!c) {
        TB_CORE_ERROR(8, 0, 747, 713, tb::platform::utf16_to_utf8(name).c_str());
        return -1;
    }
    // Builds the set on first request.
    if (build_vepv(c) != 0) {
        TB_CORE_CALL(747, -1);
        return -1;
    }
    *out = c->vepv;
    return 0;
}

// The token is the class record itself, valid until the object system shuts down. An unknown or
// not yet registered class gives status 0 and a null token; only bad arguments give -1.
TBStatus VQSObject_GetClassTokenImpl(const char16_t *name, uint32_t version, ClassRecord **out) {
    if (!name || !out || version == 0) {
        TB_CORE_INVALID(4186);
        if (out) *out = nullptr;
        return -1;
    }
    VQSObject_FindClass(name, version, out, -1);
    if (*out && !(*out)->registered.load()) *out = nullptr;
    return 0;
}

namespace flat {
int32_t GetClassToken(const char16_t *name, uint32_t version, ::VQSClassTokenRecord **token) {
    ClassRecord *record = nullptr;
    // A null token is passed on as null, so that the argument check in the called function reports
    // it.
    TBStatus st = VQSObject_GetClassTokenImpl(name, version, token ? &record : nullptr);
    if (token) *token = reinterpret_cast<::VQSClassTokenRecord *>(record);
    return st;
}
} // namespace flat

TBStatus VQSObject_FindClassMethod(const char16_t *className, uint32_t version, const char16_t *method,
                                   char16_t **declName, uint32_t *declVersion) try {
    if (!className || !method || !declName || !declVersion) {
        TB_CORE_INVALID(837);
        return -1;
    }
    *declName = nullptr;
    *declVersion = 0;
    ClassRecord *c = nullptr;
    int32_t slot = 0;
    // The names handed out are those of the class whose map lists the method, which may be a base
    // of the class asked about.
    if (find_declaring(className, version, method, 837, &c, &slot) != 0) return -1;
    if (!(*declName = dup_wide(c->name))) {
        TB_CORE_NO_MEMORY(837);
        return -1;
    }
    *declVersion = c->version;
    return 0;
} TB_CORE_C_BOUNDARY(837, -1)

namespace {
// Level and slot of the method for the class (the declaring class's own level).
TBStatus locate(const char16_t *method, const char16_t *className, uint32_t version, int32_t loc,
                ClassRecord **cls, int32_t *level, int32_t *slot) {
    // A method's level is the last level of the class that declares it, and it is the same in
    // every class derived from it. A method declared by the root, which has one table, is at level
    // 0; one declared by a class with three tables is at level 2.
    ClassRecord *decl = nullptr;
    if (find_declaring(className, version, method, loc, &decl, slot) != 0) return -1;
    *level = static_cast<int32_t>(decl->tables.size()) - 1;
    VQSObject_FindClass(className, version, cls, -1);
    // The class itself, not the declaring one, is built, because callers go on to read its vepv
    // and hierarchy.
    if (!*cls || build_vepv(*cls) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    return 0;
}
} // namespace

VQSProc VQSObject_LookupClassFunction(VQSObject object, const char16_t *method,
                                      const char16_t *className, uint32_t version) try {
    if (!object || !method || !className) {
        TB_CORE_INVALID(772);
        return nullptr;
    }
    ClassRecord *c = nullptr;
    int32_t level = 0, slot = 0;
    if (locate(method, className, version, 772, &c, &level, &slot) != 0) return nullptr;
    // Reads the class's shared set. The object is only tested for null, so a procedure installed
    // on this object alone is not what comes back.
    EPV *t = level < c->vepv->levelCount ? c->vepv->levels[level] : nullptr;
    return t && slot < t->slotCount ? t->slots[slot] : nullptr;
} TB_CORE_C_BOUNDARY(772, nullptr)

VQSProc VQSObject_LookupSuperClassFunctionAndMultibyte(VQSObject object, const char16_t *method,
                                                       int32_t *kind, const char16_t *className,
                                                       uint32_t version) try {
    // Set before any check, so that the narrow kind is reported on each failing path.
    if (kind) *kind = -1;
    if (!object || !method || !className) {
        TB_CORE_INVALID(2739);
        return nullptr;
    }
    ClassRecord *c = nullptr;
    int32_t level = 0, slot = 0;
    if (locate(method, className, version, 2739, &c, &level, &slot) != 0) return nullptr;
    // From the direct base toward the root.
    for (auto it = c->hierarchy.rbegin() + 1; it < c->hierarchy.rend(); ++it) {
        // Looks at each base's own tables. The merged set would give back the class's own
        // procedure, the very one that a call to the super class has to get past.
        ClassRecord *b = *it;
        if (level >= static_cast<int32_t>(b->tables.size())) continue;
        EPV *t = b->tables[level];
        if (!t || slot >= t->slotCount || !t->slots[slot]) continue;
        if (kind) {
            // A kind array that came with the base's table is more exact than the flag, which
            // speaks for all slots of that class at once.
            if (t->kindHolder && *t->kindHolder) *kind = (*t->kindHolder)[slot];
            else *kind = (b->flags.load() & VQS_CLASS_OWN_WIDE) ? 0 : -1;
        }
        return t->slots[slot];
    }
    return nullptr;
} TB_CORE_C_BOUNDARY(2739, nullptr)

VQSProc VQSObject_LookupSuperClassFunction(VQSObject object, const char16_t *method,
                                           const char16_t *className, uint32_t version) {
    // Checked here as well, so that the error carries this function's location and not that of the
    // function it calls.
    if (!object || !method || !className) {
        TB_CORE_INVALID(1710);
        return nullptr;
    }
    return VQSObject_LookupSuperClassFunctionAndMultibyte(object, method, nullptr, className, version);
}

int32_t VQSObject_IsMultibyte(VQSObject object, int32_t level, int32_t slot) {
    if (!object) {
        TB_CORE_INVALID(2645);
        return -1;
    }
    // The flags settle most objects without a look at any table: ALL_WIDE means 0 for every slot,
    // and neither flag means -1 for every slot. Only an object with per-slot kinds goes on to the
    // arrays.
    uint16_t f = object_flags(object);
    if (f & VQS_OBJ_ALL_WIDE) return 0;
    if (!(f & VQS_OBJ_PER_SLOT_KINDS)) return -1;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (level >= 0 && level < v->levelCount && v->levels[level]) {
        EPV *t = v->levels[level];
        if (t->kindHolder && *t->kindHolder && slot >= 0 && slot < t->slotCount)
            return (*t->kindHolder)[slot];
    }
    // Without a stored array for the level, the kind is worked out from the class hierarchy, which
    // needs the class to be built.
    ClassRecord *c = object->instance->cls;
    if (build_vepv(c) != 0) return -1;
    return hierarchy_kind(c, level, slot);
}

TBStatus VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    if (!object || (kind != 0 && kind != -1) || level < 0 || slot < 0 || level >= object->vepv->levelCount ||
        !object->vepv->levels[level] || slot >= object->vepv->levels[level]->slotCount) {
        TB_CORE_INVALID(2676);
        return -1;
    }
    // A per-object change: never write into the class's shared set. The object gets its
    // own set even when the slot has the kind already, because an installer marks the
    // slot first and then stores its procedure into the object's set.
    if (make_vepv_private(object) != 0) {
        TB_CORE_NO_MEMORY(2676);
        return -1;
    }
    EPV *t = object->vepv->levels[level];
    // With no kind array and the kind already as wanted, there is nothing to record. The object
    // keeps the private set it has just been given.
    if (!t->kindHolder && VQSObject_IsMultibyte(object, level, slot) == kind) return 0;
    // Keeps two threads from each attaching a kind array to the same table.
    std::lock_guard<std::recursive_timed_mutex> g(object->instance->privateMutex);
    VEPV *v = object->vepv;
    // Every level gets its kinds, computed before the flags change, so that a reader of
    // the set alone finds them all once the object has per-slot kinds.
    for (int32_t l = 0; l < v->levelCount; ++l) {
        EPV *e = v->levels[l];
        if (!e || e->kindHolder) continue;
        auto **holder = static_cast<int32_t **>(std::calloc(1, sizeof(int32_t *)));
        auto *kinds = static_cast<int32_t *>(std::calloc(e->slotCount ? e->slotCount : 1, sizeof(int32_t)));
        if (!holder || !kinds) {
            std::free(holder);
            std::free(kinds);
            TB_CORE_NO_MEMORY(2676);
            return -1;
        }
        // Asks with the flags still unchanged, so each array first repeats the kinds that are in
        // force now; the one slot is changed afterwards.
        for (int32_t s = 0; s < e->slotCount; ++s) kinds[s] = VQSObject_IsMultibyte(object, l, s);
        *holder = kinds;
        __atomic_store_n(&e->kindHolder, holder, __ATOMIC_RELEASE);
    }
    (*v->levels[level]->kindHolder)[slot] = kind;
    uint16_t f = object_flags(object);
    // An all-wide object with one narrow slot moves to per-slot kinds. The new flag is set before
    // the old one is cleared: with neither set for a moment, another thread would take every slot
    // for narrow.
    if (kind == -1 && (f & VQS_OBJ_ALL_WIDE)) {
        object_flags_set(object, VQS_OBJ_PER_SLOT_KINDS);
        object_flags_clear(object, VQS_OBJ_ALL_WIDE);
    } else if (kind == 0 && !(f & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS))) {
        // The opposite case: an object with only narrow slots gets its first wide one. An object
        // that already has per-slot kinds needs no change of flags.
        object_flags_set(object, VQS_OBJ_PER_SLOT_KINDS);
    }
    return 0;
}

namespace {
TBStatus set_object_proc(VQSObject object, VQSProc proc, int32_t methodId, int32_t kind) {
    if (!object || !methodId) {
        TB_CORE_INVALID(721);
        return -1;
    }
    // VQS_ID_CLONE is the one method that can be installed this way. Any other non-zero id is
    // answered with 0 and changes nothing.
    if (methodId != VQS_ID_CLONE) return 0;
    // Installing a method on one object gives it a private set first.
    if (make_vepv_private(object) != 0) {
        TB_CORE_NO_MEMORY(721);
        return -1;
    }
    // Writes to the object's private set, so other objects of the class keep their clone
    // procedure.
    __atomic_store_n(&object->vepv->levels[0]->slots[VQS_ROOT_CLONE], proc, __ATOMIC_RELEASE);
    TBStatus st = VQSObject_SetFunctionMultibyte(object, 0, VQS_ROOT_CLONE, kind);
    if (st != 0) {
        TB_CORE_CALL(721, st);
        return st;
    }
    return 0;
}
} // namespace

TBStatus VQSObject_SetObjectProc(VQSObject object, VQSProc proc, int32_t methodId) {
    return set_object_proc(object, proc, methodId, -1);
}

// Differs from VQSObject_SetObjectProc only in the kind it records: 0, for a procedure that takes
// wide strings.
TBStatus VQSObject_SetObjectProcW(VQSObject object, VQSProc proc, int32_t methodId) {
    return set_object_proc(object, proc, methodId, 0);
}

// Registers the root class, which other classes build on. Calls after a successful one return at
// once, and threads that arrive together are sorted out by the second test under the mutex.
TBStatus VQSObject_Initialize() {
    if (reg().initialised.load() != -1) return 0;
    std::lock_guard<std::recursive_mutex> g(reg().registryMutex);
    if (reg().initialised.load() != -1) return 0;
    // The table can live on the stack because registration copies it. It starts zeroed, and the
    // slots for clone and pre-function are not filled below, so they stay null in the root class.
    alignas(EPV) unsigned char storage[sizeof(EPV) + sizeof(VQSProc) * VQS_ROOT_SLOT_COUNT] = {};
    auto *root = reinterpret_cast<EPV *>(storage);
    root->slotCount = VQS_ROOT_SLOT_COUNT;
    root->version = kRootVersion;
    root->slots[VQS_ROOT_QUERY_INTERFACE] = reinterpret_cast<VQSProc>(&VQS_VQSObject_QueryInterface);
    root->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRef);
    root->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&VQS_VQSObject_ReleaseRef);
    root->slots[VQS_ROOT_LOCK_FOR_WRITE] = reinterpret_cast<VQSProc>(&VQS_VQSObject_LockForWrite);
    root->slots[VQS_ROOT_LOCK_FOR_READ] = reinterpret_cast<VQSProc>(&VQS_VQSObject_LockForRead);
    root->slots[VQS_ROOT_RELEASE_WRITE_LOCK] = reinterpret_cast<VQSProc>(&VQS_VQSObject_ReleaseWriteLock);
    root->slots[VQS_ROOT_RELEASE_READ_LOCK] = reinterpret_cast<VQSProc>(&VQS_VQSObject_ReleaseReadLock);
    root->slots[VQS_ROOT_GET_REF_COUNT] = reinterpret_cast<VQSProc>(&VQS_VQSObject_GetRefCount);
    root->slots[VQS_ROOT_EQUALS] = reinterpret_cast<VQSProc>(&VQS_VQSObject_Equals);
    root->slots[VQS_ROOT_ADD_RELATIONSHIP] = reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRelationship);
    root->slots[VQS_ROOT_REMOVE_RELATIONSHIP] = reinterpret_cast<VQSProc>(&VQS_VQSObject_RemoveRelationship);
    root->slots[VQS_ROOT_LIST_RELATIONSHIPS] = reinterpret_cast<VQSProc>(&VQS_VQSObject_ListRelationships);
    alignas(VQSClassDescriptor) unsigned char dstore[sizeof(VQSClassDescriptor) + sizeof(EPV *)] = {};
    auto *d = reinterpret_cast<VQSClassDescriptor *>(dstore);
    d->levelCount = 1;
    d->levels[0] = root;
    // The position in this list is the slot number, so the order must match the VQS_ROOT slot
    // constants. The two slots without a procedure are named as well, which lets a lookup find
    // their number.
    static const char16_t *const names[VQS_ROOT_SLOT_COUNT] = {
        u"VQSObjectClone", u"VQSObject_QueryInterface", u"VQSObject_AddRef", u"VQSObject_ReleaseRef",
        u"VQSObject_LockForWrite", u"VQSObject_LockForRead", u"VQSObject_ReleaseWriteLock",
        u"VQSObject_ReleaseReadLock", u"VQSObject_PreFunction", u"VQSObject_GetRefCount",
        u"VQSObject_Equals", u"VQSObject_AddRelationship", u"VQSObject_RemoveRelationship",
        u"VQSObject_ListRelationships"};
    TBStatus st = VQSObject_RegisterClass(kRootClassName, kRootVersion, kRootMinVersion, nullptr, 0,
                                          VQS_CLASS_OWN_WIDE, d);
    if (st == 0)
        st = VQSObject_RegisterClassPassivateListenerImpl(kRootClassName, kRootVersion,
                                                          &VQS_VQSObject_Passivate, 0);
    if (st == 0) st = VQSObject_RegisterFunctionMap(kRootClassName, kRootVersion, names, VQS_ROOT_SLOT_COUNT);
    if (st != 0) {
        TB_CORE_CALL(718, st);
        return -1;
    }
    // Stored only when the class, its passivate listener and its function map are all in place.
    reg().initialised.store(0);
    return 0;
}

void shutdown_records_locked();

namespace {
// Separate from the registry mutex and held only to change or copy the list, not while the
// procedures run.
std::mutex g_endProcsLock;
std::vector<ObjectSystemEndProc> &end_procs() {
    static auto *procs = new std::vector<ObjectSystemEndProc>; // outlives every static's end
    return *procs;
}
} // namespace

void add_object_system_end_proc(ObjectSystemEndProc proc) {
    if (!proc) return;
    std::lock_guard<std::mutex> g(g_endProcsLock);
    // Adding a procedure twice has no effect, so it runs once per shutdown.
    for (ObjectSystemEndProc p : end_procs())
        if (p == proc) return;
    try {
        end_procs().push_back(proc);
    } catch (const std::bad_alloc &) {
        // Without room the module keeps what it knew: only a later start in this process
        // would miss its classes, as it did before modules were told.
    }
}

TBStatus VQSObject_Shutdown() {
    {
        std::lock_guard<std::recursive_mutex> g(reg().registryMutex);
        shutdown_records_locked();
    }
    std::vector<ObjectSystemEndProc> procs;
    {
        std::lock_guard<std::mutex> g(g_endProcsLock);
        try {
            // The procedures run from a copy with neither lock held, so they may call back into
            // the object system or add further procedures. The list itself is kept, and the next
            // shutdown runs them again.
            procs = end_procs();
        } catch (const std::bad_alloc &) {
            return 0;
        }
    }
    for (ObjectSystemEndProc p : procs) p();
    return 0;
}

// Deletes every class record and ends the object system's tables (registry mutex held).
void shutdown_records_locked() {
    // What the program still holds ends here, before the class records its objects point at.
    end_live_objects();
    ClassRecord *chain;
    {
        // The table and chain are emptied under the exclusive lock, so a lookup from here on finds
        // nothing. The records are then deleted from the detached chain without the lock.
        std::unique_lock<std::shared_mutex> t(reg().tableLock);
        chain = reg().chain;
        reg().chain = nullptr;
        reg().table.clear();
    }
    while (chain) {
        // Read before the delete, as the link is part of the record.
        ClassRecord *n = chain->nextAll;
        delete chain;
        chain = n;
    }
    shutdown_objects();
    shutdown_queryable();
    shutdown_language();
    // Lets VQSObject_Initialize register the root class again in the same process.
    reg().initialised.store(-1);
}

// Allocated with malloc, so the copy is released with free and not delete. Null means out of
// memory.
char16_t *dup_wide(std::u16string_view s) {
    auto *p = static_cast<char16_t *>(std::malloc((s.size() + 1) * sizeof(char16_t)));
    if (!p) return nullptr;
    // The terminator is added separately, because a view need not be followed by a zero. An empty
    // view gives a string that holds just the terminator.
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    return p;
}

std::string narrow_class_name(const VQSObject object) noexcept {
    VEPV *v = object->vepv;
    try {
        return v && v->className ? v->className : "(NULL)";
    } catch (const std::bad_alloc &) {
        return std::string(); // a trace line without the name rather than a failed call
    }
}

void object_flags_set(VQSObject object, uint16_t bits) {
    // An atomic update on a plain field: two threads setting different bits of the same word at
    // once both take effect, where a separate read and write could lose one.
    std::atomic_ref<uint16_t>(object->flags).fetch_or(bits);
}
void object_flags_clear(VQSObject object, uint16_t bits) {
    // The complement is computed as an int, so it is cut back to 16 bits for the field.
    std::atomic_ref<uint16_t>(object->flags).fetch_and(static_cast<uint16_t>(~bits));
}

} // namespace tb::core
