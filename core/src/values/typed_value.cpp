// Typed values: the class "com.vexo.VQSUserData" and its VQUD methods.
//
// The value lives in a VQSUserDataValue that the construction listener makes in the class's
// data area, inside the object's own block, and attaches to the object's own level word;
// getters take the object's read lock, setters its write lock.
#define TB_SOURCE "src/vqx/vqsuserdata"

#include "values/typed_value.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "VQSUserData_impl.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "objects/class_tables.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_data_tokens.h"

namespace tb::core {

namespace {

// How many times each object stands in a long object list. Lists that gather thousands
// of nodes (a document's change list) are asked for membership on every addition; the
// counts answer at once where a walk over the list would make the gathering quadratic.
// An open-addressed table of (object, count) pairs with linear probing, kept at most half
// full; a pair with count 0 is an empty place. An entry added or taken out allocates and
// frees nothing (the table doubles now and then), and a pair taken out leaves no marker
// behind: the pairs after it move back to where a search starts for them.
struct ListMembers {
    struct Pair {
        VQSObject object;
        int32_t count;
        // Where in the list's buffer the object's first entry stood when last seen (a hint,
        // checked before it is used).
        int32_t place;
    };
    Pair *pairs = nullptr;
    size_t mask = 0; // places - 1; the places are a power of two
    int shift = 64;  // 64 - log2(places): a pair's home is its hash's top bits
    size_t used = 0;

    ~ListMembers() { std::free(pairs); }

    size_t home(VQSObject object) const {
        return static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) *
                                    0x9E3779B97F4A7C15ull) >> shift);
    }
    Pair *find(VQSObject object) const {
        if (!pairs) return nullptr;
        for (size_t i = home(object);; i = (i + 1) & mask) {
            if (pairs[i].count == 0) return nullptr;
            if (pairs[i].object == object) return &pairs[i];
        }
    }
    // Room for `want` pairs at most half full; false when memory is short.
    bool reserve(size_t want) {
        if (pairs && want <= (mask + 1) / 2) return true;
        size_t places = 64;
        int bits = 6;
        while (places / 2 < want) {
            if (places > (SIZE_MAX / sizeof(Pair)) / 2) return false;
            places *= 2;
            ++bits;
        }
        auto *made = static_cast<Pair *>(std::calloc(places, sizeof(Pair)));
        if (!made) return false;
        Pair *old = pairs;
        const size_t oldPlaces = old ? mask + 1 : 0;
        pairs = made;
        mask = places - 1;
        shift = 64 - bits;
        for (size_t i = 0; i < oldPlaces; ++i)
            if (old[i].count != 0) place(old[i]);
        std::free(old);
        return true;
    }
    void place(Pair pair) {
        size_t i = home(pair.object);
        while (pairs[i].count != 0) i = (i + 1) & mask;
        pairs[i] = pair;
    }
    // One more entry of the object, at `at` of the buffer; false when memory is short.
    bool add(VQSObject object, int32_t at) {
        if (Pair *p = find(object)) {
            ++p->count;
            return true;
        }
        if (!reserve(used + 1)) return false;
        place(Pair{object, 1, at});
        ++used;
        return true;
    }
    // One entry of the object fewer; the pair goes with its last entry.
    void remove(VQSObject object) {
        Pair *p = find(object);
        if (!p || --p->count > 0) return;
        size_t gap = static_cast<size_t>(p - pairs);
        for (size_t j = (gap + 1) & mask; pairs[j].count != 0; j = (j + 1) & mask) {
            // The pair at j moves into the gap unless its home lies cyclically in (gap, j].
            const size_t k = home(pairs[j].object);
            const bool stays = gap <= j ? (k > gap && k <= j) : (k > gap || k <= j);
            if (stays) continue;
            pairs[gap] = pairs[j];
            gap = j;
        }
        pairs[gap] = Pair{nullptr, 0, 0};
        --used;
    }
};

struct VQSUserDataValue {
    int32_t kind;
    intptr_t value;
    int32_t count;
    int16_t freeValue; // 0: the typed value frees what it holds; -1: it leaves it alone
    // For an object list of kMembersFrom entries or more: the counts of its entries, or
    // none (made on the next search). Kept in step by every change of the list.
    ListMembers *members = nullptr;
    // For an object list: the entries its buffer has room for from `value` on (at least
    // `count`). A list that grows one entry at a time doubles its room instead of moving
    // for every entry.
    int32_t room = 0;
    // For an object list: the entries vacated at the buffer's front, before `value`. A
    // list emptied from its front (the usual order when the items of a document end one
    // after another) drops each first entry in constant time instead of moving the rest.
    int32_t front = 0;
    // For an object list: the entries among `count` that a removal left as holes (kHole),
    // closed up once they outnumber the entries, so that a removal from the middle of a long
    // list moves nothing. Every reader passes over them.
    int32_t holes = 0;
};

// A hole of an object list: no object's address.
char g_holeMark;
VQSObject const kHole = reinterpret_cast<VQSObject>(&g_holeMark);

// The start of an object list's buffer (what was allocated).
VQSObject *list_buffer(const VQSUserDataValue *v) {
    return reinterpret_cast<VQSObject *>(v->value) - v->front;
}

void note_places(VQSUserDataValue *v);

// Moves an object list's entries back to the start of its buffer, giving its vacated
// front to its room, and closes its holes.
void compact_list(VQSUserDataValue *v) {
    if (v->front == 0 && v->holes == 0) return;
    VQSObject *buffer = list_buffer(v);
    const auto *items = reinterpret_cast<VQSObject *>(v->value);
    int32_t kept = 0;
    for (int32_t i = 0; i < v->count; ++i)
        if (items[i] != kHole) buffer[kept++] = items[i];
    v->value = reinterpret_cast<intptr_t>(buffer);
    v->room += v->front;
    v->front = 0;
    v->count = kept;
    v->holes = 0;
    note_places(v);
}

constexpr int32_t kMembersFrom = 32;

void drop_members(VQSUserDataValue *v) {
    delete v->members;
    v->members = nullptr;
}

static_assert(same_name(kUserDataClass, VQSUserData_CLASS_NAME));
static_assert(kUserDataVersion == VQSUserData_VERSION);
static_assert(kUserDataMinVersion == VQSUserData_MIN_VERSION);
static_assert(kUserDataLevel == VQSUserData_LEVEL);

constexpr int32_t slot_location(int32_t slot) { return impl_location(VQSUserData_BASE_ID, slot); }
enum : int32_t {
    kLocRegister = VQSUserData_BASE_ID + 1,
    kLocGetType = slot_location(VQSUserData_Slot_VQUDGetType),
    kLocGetFree = slot_location(VQSUserData_Slot_VQUDGetFreeValueFlag),
    kLocSetFree = slot_location(VQSUserData_Slot_VQUDSetFreeValueFlag),
    kLocClear = slot_location(VQSUserData_Slot_VQUDClear),
    kLocEquals = 4201,
    kLocDeleteList = 745,
    kLocDelete = 623,
    kLocStartup = 624,
};

int16_t g_registered = -1;

VQSUserDataValue *value_of(VQSObject ud) {
    return reinterpret_cast<VQSUserDataValue *>(ud->levelWords[kUserDataLevel]);
}

// The object's read or write lock for one method; a failure to take it is registered.
class Locked {
  public:
    Locked(VQSObject ud, bool write, int32_t location) : ud_(ud), write_(write), loc_(location) {
        status_ = write ? VQS_VQSObject_LockForWrite(ud, -1) : VQS_VQSObject_LockForRead(ud, -1);
        if (status_ != 0) TB_CORE_CALL(location, status_);
    }
    // Releases the lock; a failure is registered and returned.
    TBStatus release() {
        if (status_ != 0 || released_) return 0;
        released_ = true;
        TBStatus st = write_ ? VQS_VQSObject_ReleaseWriteLock(ud_) : VQS_VQSObject_ReleaseReadLock(ud_);
        if (st != 0) TB_CORE_CALL(loc_, st);
        return st;
    }
    ~Locked() { release(); }
    TBStatus status() const { return status_; }

  private:
    VQSObject ud_;
    bool write_, released_ = false;
    int32_t loc_;
    TBStatus status_;
};

// Releases what the value holds as its free-value flag says, then empties it. A failing
// release or deletion leaves the value as it was.
TBStatus clear_value(VQSUserDataValue *v, int32_t location) {
    if (v->freeValue != 0) {
        if (v->kind == kUDObjectList && v->value) std::free(list_buffer(v));
    } else {
        switch (v->kind) {
        case kUDString:
        case kUDOctetList:
            std::free(reinterpret_cast<void *>(v->value));
            break;
        case kUDInterface:
            if (v->value) {
                TBStatus st = release_or_delete(reinterpret_cast<VQSObject>(v->value));
                if (st != 0) {
                    TB_CORE_CALL(location, st);
                    return st;
                }
            }
            break;
        case kUDObjectList: {
            // The release frees the buffer it is given: the entries go back to its start.
            compact_list(v);
            TBStatus st = VQSObject_ReleaseRefList(reinterpret_cast<VQSObject *>(v->value), v->count);
            if (st != 0) {
                TB_CORE_CALL(location, st);
                return st;
            }
            break;
        }
        default:
            break;
        }
    }
    drop_members(v);
    v->kind = kUDEmpty;
    v->value = 0;
    v->count = 0;
    v->room = 0;
    v->front = 0;
    v->holes = 0;
    return 0;
}

// The class's data area, of a value record's size, named by the class. Typed values are
// made by the thousand (each change-list watch is one): the record in the object's own block
// costs no allocation at the start and no free at the end.
int32_t g_valueToken = 0;
// The object system places instance data at pointer alignment; the area is only emptied.
static_assert(alignof(VQSUserDataValue) <= alignof(void *));
static_assert(std::is_trivially_destructible_v<VQSUserDataValue>);

TBStatus startup_listener(VQSObject ud) {
    void *room = nullptr;
    if (VQSObject_GetDataByTokenImpl(ud, g_valueToken, &room) != 0 || !room) {
        TB_CORE_CALL(kLocStartup, -1);
        return -1;
    }
    auto *v = new (room) VQSUserDataValue{kUDEmpty, 0, 0, 0};
    ud->levelWords[kUserDataLevel] = reinterpret_cast<uintptr_t>(v);
    return 0;
}

TBStatus delete_listener(VQSObject ud) {
    VQSUserDataValue *v = value_of(ud);
    if (!v) return 0;
    TBStatus st = clear_value(v, kLocDelete);
    if (st != 0) return st;
    // The area goes with the object's block; a pooled object's next start makes it anew.
    ud->levelWords[kUserDataLevel] = 0;
    return 0;
}

// Common frame of the scalar and pointer getters: checks, read lock, kind test.
template <class T, class Read>
TBStatus get_as(VQSObject ud, T *out, int32_t kind, int32_t slot, T reset, Read read) {
    const int32_t loc = slot_location(slot);
    if (!ud || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = reset;
    Locked lock(ud, false, loc);
    if (lock.status() != 0) return lock.status();
    VQSUserDataValue *v = value_of(ud);
    if (v->kind != kind) {
        TB_CORE_ERROR(8, 0, loc, kMsgUserDataWrongKind, nullptr);
        return -1;
    }
    TBStatus st = read(v, out);
    if (st != 0) {
        *out = reset;
        return st;
    }
    st = lock.release();
    if (st != 0) *out = reset;
    return st;
}

// Common frame of the setters: write lock, clear the old value, store the new one. The
// new value is stored (and referenced) before the old one is released, so that setting
// the object a typed value already holds never frees it.
template <class Store>
TBStatus set_as(VQSObject ud, int32_t slot, Store store) {
    const int32_t loc = slot_location(slot);
    if (!ud) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    Locked lock(ud, true, loc);
    if (lock.status() != 0) return lock.status();
    VQSUserDataValue *v = value_of(ud);
    VQSUserDataValue fresh{kUDEmpty, 0, 0, v->freeValue};
    TBStatus st = store(v, &fresh);
    if (st != 0) return st;
    VQSUserDataValue old = *v;
    st = clear_value(&old, loc);
    if (st != 0) {
        // The old value stays; undo the new one.
        clear_value(&fresh, loc);
        return st;
    }
    *v = fresh;
    return lock.release();
}

// Whether the value holds nothing that replacing it would release (no text, octets,
// object or list of its own): replacing it then only overwrites words.
bool holds_nothing_to_release(const VQSUserDataValue *v) {
    return v->kind != kUDString && v->kind != kUDOctetList && v->kind != kUDInterface && v->kind != kUDObjectList &&
           !v->members;
}

// Runs `op` (which touches only the value's own words) under the object's private mutex
// while the object has no lock record, and answers whether it ran. An object that has
// never been locked has no lock record, and the record is made under the private mutex:
// so while this holds that mutex and finds none, nobody holds or awaits the object's read
// or write lock, and none can take it until the mutex is given back. The numbers are so
// kept apart from every locked access as the lock keeps them, without the lock record
// (about 140 bytes, kept for the object's life) that the first lock of every typed value
// made. Objects without locking, and objects whose locks are traced, go the lock's way.
template <class Op> bool under_private_mutex(VQSObject ud, Op op) {
    if (object_flags(ud) & (VQS_OBJ_NO_LOCKING | VQS_OBJ_LOCK_TRACE)) return false;
    VQSInstanceRecord *inst = ud->instance;
    if (inst->lock.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::recursive_timed_mutex> hold(inst->privateMutex);
    if (inst->lock.load(std::memory_order_acquire)) return false;
    return op(value_of(ud));
}

// The numeric getters: the stored word narrowed to the getter's type.
template <class T>
TBStatus get_number(VQSObject ud, T *out, int32_t kind, int32_t slot, T reset) {
    if (ud && out) {
        bool kindMatched = false;
        T read = reset;
        if (under_private_mutex(ud, [&](VQSUserDataValue *v) {
                kindMatched = v->kind == kind;
                if (kindMatched) read = static_cast<T>(v->value);
                return true;
            })) {
            *out = read;
            if (kindMatched) return 0;
            TB_CORE_ERROR(8, 0, slot_location(slot), kMsgUserDataWrongKind, nullptr);
            return -1;
        }
    }
    return get_as<T>(ud, out, kind, slot, reset, [](VQSUserDataValue *v, T *o) {
        *o = static_cast<T>(v->value);
        return TBStatus(0);
    });
}

template <class T>
TBStatus set_number(VQSObject ud, int32_t slot, int32_t kind, T value) {
    // A value holding only words takes the number in place, as the setter's frame would
    // leave it: the new kind and word, the free-value flag kept, no list fields.
    if (ud && under_private_mutex(ud, [&](VQSUserDataValue *v) {
            if (!holds_nothing_to_release(v)) return false;
            *v = VQSUserDataValue{kind, static_cast<intptr_t>(value), 0, v->freeValue};
            return true;
        }))
        return 0;
    return set_as(ud, slot, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kind;
        n->value = static_cast<intptr_t>(value);
        return TBStatus(0);
    });
}

// Two objects held in typed values: equal when both are null, or when the first's Equals
// (its class's, as VQSObject_Equals asks it) says so.
bool objects_equal(VQSObject a, VQSObject b, TBStatus *st) {
    *st = 0;
    if (!a || !b) return a == b;
    int32_t r = -1;
    *st = VQSObject_Equals(a, b, &r);
    return *st == 0 && r == 0;
}

// The counts of a long list's entries, made when missing; null for a short list or when
// memory is short (the callers then walk the list).
ListMembers *members_of(VQSUserDataValue *v) {
    if (v->count - v->holes < kMembersFrom) return nullptr;
    if (v->members) return v->members;
    std::unique_ptr<ListMembers> made(new (std::nothrow) ListMembers);
    if (!made || !made->reserve(static_cast<size_t>(v->count - v->holes) * 2)) return nullptr;
    auto *items = reinterpret_cast<VQSObject *>(v->value);
    for (int32_t i = 0; i < v->count; ++i)
        if (items[i] != kHole && !made->add(items[i], v->front + i)) return nullptr;
    v->members = made.release();
    return v->members;
}

// The counts' hints of where each object's first entry stands, after the entries moved.
void note_places(VQSUserDataValue *v) {
    if (!v->members) return;
    const auto *items = reinterpret_cast<VQSObject *>(v->value);
    for (int32_t i = v->count; i-- > 0;)
        if (items[i] != kHole)
            if (ListMembers::Pair *pair = v->members->find(items[i])) pair->place = v->front + i;
}

// Brings the counts up to date with one entry added (+1) or removed (-1); counts that
// cannot grow are dropped, to be made again on the next search.
void count_member(VQSUserDataValue *v, VQSObject object, int32_t change, int32_t at = 0) {
    if (!v->members) return;
    if (change < 0) v->members->remove(object);
    else if (!v->members->add(object, v->front + at)) drop_members(v);
}

// Finds the object in an object list (by identity or by Equals); -1 when absent. By
// identity, the first entry that is the object.
int32_t find_in_list(VQSUserDataValue *v, VQSObject object, int16_t byIdentity, TBStatus *st) {
    *st = 0;
    auto *items = reinterpret_cast<VQSObject *>(v->value);
    if (byIdentity != 0) {
        if (ListMembers *members = members_of(v)) {
            ListMembers::Pair *pair = members->find(object);
            if (!pair) return -1;
            // The only entry: where it was last seen, else sought from both ends at once, so
            // that the lately added entries (at the end) and the oldest (at the front, which a
            // whole form's release takes out in order) are found at once.
            if (pair->count == 1) {
                const int32_t hinted = pair->place - v->front;
                if (hinted >= 0 && hinted < v->count && items[hinted] == object) return hinted;
                for (int32_t front = 0, back = v->count - 1; front <= back; ++front, --back) {
                    if (items[back] == object) return pair->place = v->front + back, back;
                    if (items[front] == object) return pair->place = v->front + front, front;
                }
            }
        }
    }
    for (int32_t i = 0; i < v->count; ++i) {
        if (byIdentity != 0) {
            if (items[i] == object) return i;
            continue;
        }
        if (items[i] == kHole) continue;
        // By Equals, the item's own (its class's) asked first, as the caller gave it.
        if (!items[i] || !object) {
            if (items[i] == object) return i;
            continue;
        }
        int32_t r = -1;
        *st = VQSObject_Equals(object, items[i], &r);
        if (*st != 0) return -1;
        if (r == 0) return i;
    }
    return -1;
}

// Whether the object stands in an object list (by identity or by Equals). A long list
// answers by identity from its counts alone: an addition that refuses duplicates needs no
// place in the list, and walking for one made every addition cost the list's length.
bool in_list(VQSUserDataValue *v, VQSObject object, int16_t byIdentity, TBStatus *st) {
    *st = 0;
    if (byIdentity != 0)
        if (const ListMembers *members = members_of(v)) return members->find(object) != nullptr;
    return find_in_list(v, object, byIdentity, st) >= 0;
}

} // namespace

TBStatus VQS_VQSUserData_RegisterClass() {
    if (g_registered == 0) return 0;
    TableBuffer base(VQS_ROOT_SLOT_COUNT, kRootVersion);
    base.set(VQS_ROOT_EQUALS, reinterpret_cast<VQSProc>(&VQS_VQSUserData_Equals));
    VQSUserData_EPV own{};
    VQSUserData_InitTable(as_epv(own), VQSUserData_VERSION);
    own.VQUDGetType = &tb::core::VQUDGetType;
    own.VQUDGetFreeValueFlag = &tb::core::VQUDGetFreeValueFlag;
    own.VQUDSetFreeValueFlag = &tb::core::VQUDSetFreeValueFlag;
    own.VQUDClear = &tb::core::VQUDClear;
    own.VQUDGetString =
        wide_slot<VQSUserData_VQUDGetString_SlotA, VQSUserData_VQUDGetString_SlotW>(&tb::core::VQUDGetString);
    own.VQUDSetString =
        wide_slot<VQSUserData_VQUDSetString_SlotA, VQSUserData_VQUDSetString_SlotW>(&tb::core::VQUDSetString);
    own.VQUDGetShort = &tb::core::VQUDGetShort;
    own.VQUDSetShort = &tb::core::VQUDSetShort;
    own.VQUDGetUnsignedShort = &tb::core::VQUDGetUnsignedShort;
    own.VQUDSetUnsignedShort = &tb::core::VQUDSetUnsignedShort;
    own.VQUDGetLong = &tb::core::VQUDGetLong;
    own.VQUDSetLong = &tb::core::VQUDSetLong;
    own.VQUDGetUnsignedLong = &tb::core::VQUDGetUnsignedLong;
    own.VQUDSetUnsignedLong = &tb::core::VQUDSetUnsignedLong;
    own.VQUDGetBoolean = &tb::core::VQUDGetBoolean;
    own.VQUDSetBoolean = &tb::core::VQUDSetBoolean;
    own.VQUDGetInterface = &tb::core::VQUDGetInterface;
    own.VQUDSetInterface = &tb::core::VQUDSetInterface;
    own.VQUDGetRaw = &tb::core::VQUDGetRaw;
    own.VQUDSetRaw = &tb::core::VQUDSetRaw;
    own.VQUDSetObjectList = &tb::core::VQUDSetObjectList;
    own.VQUDGetObjectList = &tb::core::VQUDGetObjectList;
    own.VQUDGetOctetList = &tb::core::VQUDGetOctetList;
    own.VQUDSetOctetList = &tb::core::VQUDSetOctetList;
    own.VQUDAddToObjectList = &tb::core::VQUDAddToObjectList;
    own.VQUDRemoveFromObjectList = &tb::core::VQUDRemoveFromObjectList;
    TBStatus st = register_generated_class(kUserDataClass, VQSUserData_VERSION, VQSUserData_MIN_VERSION,
                                           kRootClassName, kRootVersion, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                           {base.epv(), as_epv(own)}, VQSUserData_MethodNames,
                                           static_cast<int32_t>(std::size(VQSUserData_MethodNames)));
    // The area answers a look-up by the class's name only while the record lives in it.
    if (st == 0) {
        ClassRecord *cls = nullptr;
        st = VQSObject_GetClassTokenImpl(kUserDataClass, kUserDataVersion, &cls);
        if (st == 0)
            st = VQSObject_GetDataTokenImpl(cls, kUserDataClass, static_cast<int32_t>(sizeof(VQSUserDataValue)),
                                            VQS_DATA_WHILE_LEVEL_WORD | kUserDataLevel, &g_valueToken);
    }
    if (st == 0)
        st = VQSObject_RegisterClassStartupListener(kUserDataClass, kUserDataVersion, &startup_listener, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kUserDataClass, kUserDataVersion, &delete_listener, 0);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    g_registered = 0;
    return 0;
}

void reset_typedvalue_class() { g_registered = -1; }

VQSObject new_typed_value() { return VQSObject_AllocateObjectImpl(kUserDataClass, kUserDataVersion, 0, 0); }

TBStatus VQUDGetType(VQSObject ud, int32_t *kind) {
    if (!ud || !kind) {
        TB_CORE_INVALID(kLocGetType);
        return -1;
    }
    *kind = 0;
    Locked lock(ud, false, kLocGetType);
    if (lock.status() != 0) return lock.status();
    *kind = value_of(ud)->kind;
    return lock.release();
}

TBStatus VQUDGetFreeValueFlag(VQSObject ud, int16_t *flag) {
    if (!ud || !flag) {
        TB_CORE_INVALID(kLocGetFree);
        return -1;
    }
    *flag = -1;
    Locked lock(ud, false, kLocGetFree);
    if (lock.status() != 0) return lock.status();
    *flag = value_of(ud)->freeValue;
    return lock.release();
}

TBStatus VQUDSetFreeValueFlag(VQSObject ud, int16_t flag) {
    if (!ud || (flag != 0 && flag != -1)) {
        TB_CORE_INVALID(kLocSetFree);
        return -1;
    }
    Locked lock(ud, true, kLocSetFree);
    if (lock.status() != 0) return lock.status();
    value_of(ud)->freeValue = flag;
    return lock.release();
}

TBStatus VQUDClear(VQSObject ud) {
    if (!ud) {
        TB_CORE_INVALID(kLocClear);
        return -1;
    }
    return clear_value(value_of(ud), kLocClear);
}

TBStatus VQUDGetString(VQSObject ud, char16_t **out) {
    return get_as<char16_t *>(ud, out, kUDString, VQSUserData_Slot_VQUDGetString, nullptr, [](VQSUserDataValue *v, char16_t **o) {
        if (!v->value) return TBStatus(0);
        *o = cp_strdupW(reinterpret_cast<const char16_t *>(v->value));
        if (!*o) {
            TB_CORE_NO_MEMORY(slot_location(VQSUserData_Slot_VQUDGetString));
            return TBStatus(-1);
        }
        return TBStatus(0);
    });
}

TBStatus VQUDSetString(VQSObject ud, const char16_t *value) {
    return set_as(ud, VQSUserData_Slot_VQUDSetString, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kUDString;
        if (!value) return TBStatus(0);
        char16_t *copy = cp_strdupW(value);
        if (!copy) {
            TB_CORE_NO_MEMORY(slot_location(VQSUserData_Slot_VQUDSetString));
            return TBStatus(-1);
        }
        n->value = reinterpret_cast<intptr_t>(copy);
        return TBStatus(0);
    });
}

TBStatus VQUDSetStringA(VQSObject ud, const char *value) {
    if (!value) return tb::core::VQUDSetString(ud, nullptr);
    std::u16string wide;
    try {
        const auto *s = reinterpret_cast<const unsigned char *>(value);
        const size_t n = std::strlen(value);
        for (size_t i = 0; i < n;) platform::utf16_put(wide, platform::utf8_decode(s, n, i));
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(slot_location(VQSUserData_Slot_VQUDSetString));
        return -1;
    }
    return VQUDSetString(ud, wide.c_str());
}

TBStatus VQUDGetShort(VQSObject ud, int16_t *out) {
    return get_number<int16_t>(ud, out, kUDShort, VQSUserData_Slot_VQUDGetShort, 0);
}
TBStatus VQUDSetShort(VQSObject ud, int16_t value) { return set_number(ud, VQSUserData_Slot_VQUDSetShort, kUDShort, value); }

TBStatus VQUDGetUnsignedShort(VQSObject ud, uint16_t *out) {
    return get_number<uint16_t>(ud, out, kUDUnsignedShort, VQSUserData_Slot_VQUDGetUnsignedShort, 0);
}
TBStatus VQUDSetUnsignedShort(VQSObject ud, uint16_t value) {
    return set_number(ud, VQSUserData_Slot_VQUDSetUnsignedShort, kUDUnsignedShort, value);
}

TBStatus VQUDGetLong(VQSObject ud, int32_t *out) {
    return get_number<int32_t>(ud, out, kUDLong, VQSUserData_Slot_VQUDGetLong, 0);
}
TBStatus VQUDSetLong(VQSObject ud, int32_t value) { return set_number(ud, VQSUserData_Slot_VQUDSetLong, kUDLong, value); }

TBStatus VQUDGetUnsignedLong(VQSObject ud, uint32_t *out) {
    return get_number<uint32_t>(ud, out, kUDUnsignedLong, VQSUserData_Slot_VQUDGetUnsignedLong, 0);
}
TBStatus VQUDSetUnsignedLong(VQSObject ud, uint32_t value) {
    return set_number(ud, VQSUserData_Slot_VQUDSetUnsignedLong, kUDUnsignedLong, value);
}

TBStatus VQUDGetBoolean(VQSObject ud, int16_t *out) {
    return get_number<int16_t>(ud, out, kUDBoolean, VQSUserData_Slot_VQUDGetBoolean, -1);
}
TBStatus VQUDSetBoolean(VQSObject ud, int16_t value) {
    return set_number(ud, VQSUserData_Slot_VQUDSetBoolean, kUDBoolean, value);
}

TBStatus VQUDGetInterface(VQSObject ud, VQSObject *out) {
    return get_as<VQSObject>(ud, out, kUDInterface, VQSUserData_Slot_VQUDGetInterface, nullptr,
                             [](VQSUserDataValue *v, VQSObject *o) {
                                 auto obj = reinterpret_cast<VQSObject>(v->value);
                                 if (obj && is_counted(obj)) {
                                     TBStatus st = VQS_VQSObject_AddRef(obj);
                                     if (st != 0) {
                                         TB_CORE_CALL(slot_location(VQSUserData_Slot_VQUDGetInterface), st);
                                         return st;
                                     }
                                 }
                                 *o = obj;
                                 return TBStatus(0);
                             });
}

TBStatus VQUDSetInterface(VQSObject ud, VQSObject value) {
    return set_as(ud, VQSUserData_Slot_VQUDSetInterface, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kUDInterface;
        if (value && is_counted(value)) {
            TBStatus st = VQS_VQSObject_AddRef(value);
            if (st != 0) {
                TB_CORE_CALL(slot_location(VQSUserData_Slot_VQUDSetInterface), st);
                return st;
            }
        }
        n->value = reinterpret_cast<intptr_t>(value);
        return TBStatus(0);
    });
}

TBStatus VQUDGetRaw(VQSObject ud, intptr_t *out) {
    const int32_t loc = slot_location(VQSUserData_Slot_VQUDGetRaw);
    if (!ud || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *out = 0;
    Locked lock(ud, false, loc);
    if (lock.status() != 0) return lock.status();
    *out = value_of(ud)->value;
    TBStatus st = lock.release();
    if (st != 0) *out = 0;
    return st;
}

TBStatus VQUDSetRaw(VQSObject ud, intptr_t value) {
    return set_as(ud, VQSUserData_Slot_VQUDSetRaw, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kUDRaw;
        n->value = value;
        return TBStatus(0);
    });
}

TBStatus VQUDSetObjectList(VQSObject ud, const VQSObject *objects, int32_t count) {
    if (count > 0 && !objects) {
        TB_CORE_INVALID(slot_location(VQSUserData_Slot_VQUDSetObjectList));
        return -1;
    }
    return set_as(ud, VQSUserData_Slot_VQUDSetObjectList, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kUDObjectList;
        if (count <= 0) return TBStatus(0);
        auto *copy = static_cast<VQSObject *>(std::calloc(static_cast<size_t>(count), sizeof(VQSObject)));
        if (!copy) {
            TB_CORE_NO_MEMORY(slot_location(VQSUserData_Slot_VQUDSetObjectList));
            return TBStatus(-1);
        }
        for (int32_t i = 0; i < count; ++i) {
            if (objects[i] && is_counted(objects[i])) {
                TBStatus st = VQS_VQSObject_AddRef(objects[i]);
                if (st != 0) {
                    TB_CORE_CALL(slot_location(VQSUserData_Slot_VQUDSetObjectList), st);
                    VQSObject_ReleaseRefList(copy, i);
                    return st;
                }
            }
            copy[i] = objects[i];
        }
        n->value = reinterpret_cast<intptr_t>(copy);
        n->count = count;
        n->room = count;
        return TBStatus(0);
    });
}

TBStatus VQUDGetObjectList(VQSObject ud, VQSObject **out, int32_t *count) {
    const int32_t loc = slot_location(VQSUserData_Slot_VQUDGetObjectList);
    if (!count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *count = 0;
    int32_t n = 0;
    TBStatus st = get_as<VQSObject *>(ud, out, kUDObjectList, VQSUserData_Slot_VQUDGetObjectList, nullptr,
                                      [&](VQSUserDataValue *v, VQSObject **o) {
                                          const int32_t live = v->count - v->holes;
                                          if (live <= 0) return TBStatus(0);
                                          auto *items = reinterpret_cast<VQSObject *>(v->value);
                                          auto *copy = static_cast<VQSObject *>(
                                              std::calloc(static_cast<size_t>(live), sizeof(VQSObject)));
                                          if (!copy) {
                                              TB_CORE_NO_MEMORY(loc);
                                              return TBStatus(-1);
                                          }
                                          int32_t made = 0;
                                          for (int32_t i = 0; i < v->count; ++i) {
                                              if (items[i] == kHole) continue;
                                              if (items[i] && is_counted(items[i])) {
                                                  TBStatus s = VQS_VQSObject_AddRef(items[i]);
                                                  if (s != 0) {
                                                      TB_CORE_CALL(loc, s);
                                                      VQSObject_ReleaseRefList(copy, made);
                                                      return s;
                                                  }
                                              }
                                              copy[made++] = items[i];
                                          }
                                          *o = copy;
                                          n = live;
                                          return TBStatus(0);
                                      });
    if (st == 0) *count = n;
    return st;
}

TBStatus VQUDGetOctetList(VQSObject ud, int16_t copy, uint8_t **out, int32_t *length) {
    const int32_t loc = slot_location(VQSUserData_Slot_VQUDGetOctetList);
    if (!length) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *length = 0;
    int32_t n = 0;
    TBStatus st = get_as<unsigned char *>(ud, out, kUDOctetList, VQSUserData_Slot_VQUDGetOctetList, nullptr,
                                          [&](VQSUserDataValue *v, unsigned char **o) {
                                              auto *bytes = reinterpret_cast<unsigned char *>(v->value);
                                              n = v->count;
                                              if (copy != 0 || !bytes) {
                                                  *o = bytes;
                                                  return TBStatus(0);
                                              }
                                              auto *dup = static_cast<unsigned char *>(
                                                  std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
                                              if (!dup) {
                                                  TB_CORE_NO_MEMORY(loc);
                                                  return TBStatus(-1);
                                              }
                                              if (n > 0) std::memcpy(dup, bytes, static_cast<size_t>(n));
                                              *o = dup;
                                              return TBStatus(0);
                                          });
    if (st == 0) *length = n;
    return st;
}

TBStatus VQUDSetOctetList(VQSObject ud, int16_t copy, const uint8_t *bytes, int32_t length) {
    if (bytes && length < 0) {
        TB_CORE_INVALID(slot_location(VQSUserData_Slot_VQUDSetOctetList));
        return -1;
    }
    return set_as(ud, VQSUserData_Slot_VQUDSetOctetList, [&](VQSUserDataValue *, VQSUserDataValue *n) {
        n->kind = kUDOctetList;
        if (!bytes) return TBStatus(0);
        if (copy == 0) {
            auto *dup = static_cast<unsigned char *>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
            if (!dup) {
                TB_CORE_NO_MEMORY(slot_location(VQSUserData_Slot_VQUDSetOctetList));
                return TBStatus(-1);
            }
            if (length > 0) std::memcpy(dup, bytes, static_cast<size_t>(length));
            n->value = reinterpret_cast<intptr_t>(dup);
            n->freeValue = 0;
        } else {
            // Kept as it is: the free-value flag -1 means the buffer is never freed here.
            n->value = reinterpret_cast<intptr_t>(bytes);
            n->freeValue = -1;
        }
        n->count = length;
        return TBStatus(0);
    });
}

TBStatus VQUDAddToObjectList(VQSObject ud, VQSObject object, int16_t duplicates, int16_t byIdentity,
                             int16_t *added) {
    const int32_t loc = slot_location(VQSUserData_Slot_VQUDAddToObjectList);
    if (!ud) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (added) *added = -1;
    Locked lock(ud, true, loc);
    if (lock.status() != 0) return lock.status();
    VQSUserDataValue *v = value_of(ud);
    if (v->kind != kUDObjectList) {
        TB_CORE_ERROR(8, 0, loc, kMsgUserDataWrongKind, nullptr);
        return -1;
    }
    if (duplicates == -1) {
        TBStatus st = 0;
        if (in_list(v, object, byIdentity, &st)) return lock.release();
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return -1;
        }
    }
    if (v->count == INT32_MAX) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    if (v->count >= v->room) compact_list(v);
    auto *grown = reinterpret_cast<VQSObject *>(v->value);
    if (v->count >= v->room) {
        // Room for twice the entries (at least four), so that adding n entries one at a
        // time moves the buffer about log n times.
        const int32_t room = v->count < 4 ? 4 : (v->count > INT32_MAX / 2 ? INT32_MAX : v->count * 2);
        grown = static_cast<VQSObject *>(
            std::realloc(reinterpret_cast<void *>(v->value), sizeof(VQSObject) * static_cast<size_t>(room)));
        if (!grown) {
            TB_CORE_CALL(loc, -1);
            return -1;
        }
        v->value = reinterpret_cast<intptr_t>(grown);
        v->room = room;
    }
    if (object && is_counted(object)) {
        TBStatus st = VQS_VQSObject_AddRef(object);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return -1;
        }
    }
    grown[v->count] = object;
    count_member(v, object, 1, v->count);
    ++v->count;
    if (added) *added = 0;
    return lock.release();
}

TBStatus VQUDRemoveFromObjectList(VQSObject ud, VQSObject object, int16_t byIdentity) {
    const int32_t loc = slot_location(VQSUserData_Slot_VQUDRemoveFromObjectList);
    if (!ud) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    Locked lock(ud, true, loc);
    if (lock.status() != 0) return lock.status();
    VQSUserDataValue *v = value_of(ud);
    if (v->kind != kUDObjectList) {
        TB_CORE_ERROR(8, 0, loc, kMsgUserDataWrongKind, nullptr);
        return -1;
    }
    TBStatus st = 0;
    int32_t at = find_in_list(v, object, byIdentity, &st);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    if (at < 0) return lock.release();
    auto *items = reinterpret_cast<VQSObject *>(v->value);
    VQSObject gone = items[at];
    if (v->freeValue == 0 && gone && is_counted(gone)) {
        st = VQS_VQSObject_ReleaseRef(gone);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return -1;
        }
    }
    count_member(v, gone, -1);
    if (at == v->count - 1) {
        --v->count;
    } else if (at == 0) {
        // The first entry: the list starts one entry later.
        v->value = reinterpret_cast<intptr_t>(items + 1);
        ++v->front;
        --v->room;
        --v->count;
    } else {
        // From the middle: a hole, which moves nothing.
        items[at] = kHole;
        ++v->holes;
    }
    // Holes at either end go with it.
    items = reinterpret_cast<VQSObject *>(v->value);
    while (v->count > 0 && items[v->count - 1] == kHole) {
        --v->count;
        --v->holes;
    }
    while (v->count > 0 && items[0] == kHole) {
        v->value = reinterpret_cast<intptr_t>(++items);
        ++v->front;
        --v->room;
        --v->count;
        --v->holes;
    }
    if (v->holes > v->count - v->holes) compact_list(v);
    if (v->count == 0) {
        std::free(list_buffer(v));
        v->value = 0;
        v->room = 0;
        v->front = 0;
        v->holes = 0;
    } else if (v->count <= (v->room + v->front) / 4) {
        // A list that shrank to a quarter of its buffer gives half of it back.
        compact_list(v);
        const int32_t room = v->room / 2;
        if (auto *shrunk = static_cast<VQSObject *>(
                std::realloc(list_buffer(v), sizeof(VQSObject) * static_cast<size_t>(room)))) {
            v->value = reinterpret_cast<intptr_t>(shrunk);
            v->room = room;
        }
    }
    return lock.release();
}

int32_t VQS_VQSUserData_Equals(VQSObject ud, VQSObject other, int32_t *result) {
    if (!ud || !result) {
        TB_CORE_INVALID(kLocEquals);
        return -1;
    }
    *result = -1;
    if (!other) return 0;
    if (ud == other) {
        *result = 0;
        return 0;
    }
    VQSUserDataValue *a = value_of(ud), *b = value_of(other);
    if (!a || !b || a->kind != b->kind) return 0;
    // Values holding objects compare them by their Equals, which for typed values comes
    // back here: a nesting this deep (lists that hold each other) is refused, not followed.
    constexpr int kDeepest = 256;
    thread_local int t_depth = 0;
    if (a->kind == kUDInterface || a->kind == kUDObjectList) {
        if (t_depth >= kDeepest) {
            TB_CORE_CALL(kLocEquals, -1);
            return -1;
        }
    }
    struct Deeper {
        int &depth;
        explicit Deeper(int &d) : depth(++d) {}
        ~Deeper() { --depth; }
    } deeper(t_depth);
    TBStatus st = 0;
    bool equal = false;
    switch (a->kind) {
    case kUDEmpty:
        equal = true;
        break;
    case kUDString:
        if (!a->value || !b->value) equal = a->value == b->value;
        else equal = cp_strcmpW(reinterpret_cast<const char16_t *>(a->value),
                                reinterpret_cast<const char16_t *>(b->value)) == 0;
        break;
    case kUDShort:
    case kUDUnsignedShort:
        equal = static_cast<uint16_t>(a->value) == static_cast<uint16_t>(b->value);
        break;
    case kUDLong:
    case kUDUnsignedLong:
    case kUDBoolean:
    case kUDRaw:
        equal = a->value == b->value;
        break;
    case kUDInterface:
        equal = objects_equal(reinterpret_cast<VQSObject>(a->value), reinterpret_cast<VQSObject>(b->value), &st);
        break;
    case kUDObjectList: {
        // Entry by entry, past the holes of either.
        const auto *x = reinterpret_cast<VQSObject *>(a->value), *y = reinterpret_cast<VQSObject *>(b->value);
        equal = a->count - a->holes == b->count - b->holes;
        for (int32_t i = 0, j = 0; equal && i < a->count; ++i, ++j) {
            if (x[i] == kHole) {
                --j;
                continue;
            }
            while (y[j] == kHole) ++j;
            equal = objects_equal(x[i], y[j], &st);
        }
        break;
    }
    case kUDOctetList:
        equal = a->count == b->count && (!a->value || !b->value
                                             ? a->value == b->value
                                             : std::memcmp(reinterpret_cast<void *>(a->value),
                                                           reinterpret_cast<void *>(b->value),
                                                           static_cast<size_t>(a->count)) == 0);
        break;
    default:
        TB_CORE_CALL(kLocEquals, -1);
        return -1;
    }
    if (st != 0) {
        TB_CORE_CALL(kLocEquals, st);
        return st;
    }
    *result = equal ? 0 : -1;
    return 0;
}

TBStatus VQUDDeleteList(VQSObject ud) {
    if (!ud) {
        TB_CORE_INVALID(kLocDeleteList);
        return -1;
    }
    VQSUserDataValue *v = value_of(ud);
    if (!v || v->kind != kUDRaw || !v->value) return 0;
    auto *list = reinterpret_cast<ZULList *>(v->value);
    v->value = 0;
    int16_t st = ZULDestroyList(list, 0);
    if (st != 0) {
        TB_CORE_CALL(kLocDeleteList, st);
        return st;
    }
    return 0;
}

} // namespace tb::core
