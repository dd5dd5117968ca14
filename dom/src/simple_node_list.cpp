// The simple node list: registration, the list record kept in the object's level-2 data
// word, the NodeList and SimpleNodeList slots and the life-cycle listeners.
#include "simple_node_list.h"

#include <cerrno>

#include "NodeList_impl.h"
#include "SimpleNodeList_impl.h"
#include "dom_report.h"
#include "capiruntime/skel/skel_frame.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define TB_DOM_SOURCE u"src/dom/SimpleNodeList"

namespace {

constexpr const char16_t *kClass = u"com.Tamberly.dom.SimpleNodeList";
constexpr const char16_t *kNodeList = u"com.Tamberly.dom.NodeList";
constexpr uint32_t kVersion = 0x01000300u;
constexpr int32_t kFlags = VQS_CLASS_POOLED | VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
constexpr int32_t kLevel = 2; // the SimpleNodeList level: its data word holds the record
constexpr int32_t kLocRegister = 117801;
constexpr int32_t kLocAddNode = 117810;
constexpr int32_t kLocAddNodeList = 117813;
constexpr int32_t kLocItem = 2697;
constexpr int32_t kLocGetLength = 2698;
constexpr int32_t kLocSetState = 3470;
constexpr int32_t kLocCreation = 2699;
constexpr int32_t kLocRelease = 2734;
constexpr int32_t kLocAppend = 2735;
// The array's first capacity; it doubles from there.
constexpr int32_t kFirstCapacity = 3;

// The list's record. Pointers are pointer-sized; one node lives in `single`, two or more
// in `entries`, never both at once.
struct SimpleNodeListData {
    int32_t capacity;
    int32_t count;
    VQSObject *entries;
    VQSObject single;
    int32_t counting; // 0: one reference held per node; anything else: none
    // The nodes held, once the list holds kHeldFrom of them: an open set by address (a
    // power-of-two capacity, at most half full, null: a free slot), so that an addition
    // finds a node already held in one look-up instead of a pass over the list. Null below
    // that size, and when it could not be made (the pass is made then).
    VQSObject *held;
    int32_t heldCapacity;
};

tb::skel::Registration g_registration;

SimpleNodeListData *record_of(VQSObject list) {
    return reinterpret_cast<SimpleNodeListData *>(list->levelWords[kLevel]);
}

// A root method of any object, called through its own level-0 table.
TBStatus root_call(VQSObject node, int32_t slot) {
    const EPV *root = node->vepv && node->vepv->levelCount > 0 ? node->vepv->levels[0] : nullptr;
    if (!root || root->slotCount <= slot || !root->slots[slot]) return -1;
    return reinterpret_cast<VQSRefProc>(root->slots[slot])(node);
}
TBStatus add_ref(VQSObject node) { return root_call(node, VQS_ROOT_ADD_REF); }
TBStatus release_ref(VQSObject node) { return root_call(node, VQS_ROOT_RELEASE_REF); }

VQSObject node_at(const SimpleNodeListData *r, int32_t i) { return r->count == 1 ? r->single : r->entries[i]; }

// The size from which a list keeps the set of the nodes it holds: a smaller list is
// searched as fast as the set is asked.
constexpr int32_t kHeldFrom = 16;

size_t held_home(VQSObject node, int32_t capacity) {
    const auto p = reinterpret_cast<uintptr_t>(node);
    return static_cast<size_t>((p >> 3) * 0x9E3779B97F4A7C15ull >> 32) & static_cast<size_t>(capacity - 1);
}

bool held_contains(const SimpleNodeListData *r, VQSObject node) {
    for (size_t i = held_home(node, r->heldCapacity);; i = (i + 1) & static_cast<size_t>(r->heldCapacity - 1)) {
        if (r->held[i] == node) return true;
        if (!r->held[i]) return false;
    }
}

void held_place(VQSObject *slots, int32_t capacity, VQSObject node) {
    size_t i = held_home(node, capacity);
    while (slots[i]) i = (i + 1) & static_cast<size_t>(capacity - 1);
    slots[i] = node;
}

void drop_held(SimpleNodeListData *r) {
    zt_free(r->held);
    r->held = nullptr;
    r->heldCapacity = 0;
}

// Makes the set anew, at twice the list's count or more, from the list's entries; without
// memory the list goes on without a set.
void make_held(SimpleNodeListData *r) {
    int32_t capacity = 64;
    while (capacity < r->count * 2 + 2) capacity *= 2;
    auto *slots = static_cast<VQSObject *>(zt_cmalloc(static_cast<size_t>(capacity) * sizeof(VQSObject)));
    drop_held(r);
    if (!slots) return;
    for (int32_t i = 0; i < r->count; ++i)
        if (VQSObject n = node_at(r, i)) held_place(slots, capacity, n);
    r->held = slots;
    r->heldCapacity = capacity;
}

// Whether the list holds the node: through the set when it has one.
bool holds(const SimpleNodeListData *r, VQSObject node) {
    if (r->held && node) return held_contains(r, node);
    for (int32_t i = 0; i < r->count; ++i)
        if (node_at(r, i) == node) return true;
    return false;
}

// Keeps the set with the node just added (made once the list reaches kHeldFrom).
void note_held(SimpleNodeListData *r, VQSObject node) {
    if (r->count < kHeldFrom) return;
    if (!r->held || (r->count + 1) * 2 > r->heldCapacity) {
        make_held(r);
        return;
    }
    if (node) held_place(r->held, r->heldCapacity, node);
}

// Appends a node whose reference the caller hands over. The reference is always taken
// over: kept in the counting state when the node is added, released otherwise (not
// counting, already present, or the array could not grow). 0, or the failing status.
int32_t append(SimpleNodeListData *r, VQSObject node) {
    auto give_back = [&]() -> int32_t {
        if (!node) return 0;
        TBStatus s = release_ref(node);
        if (s != 0) TB_DOM_CALL(kLocAppend, s);
        return s;
    };
    if (r->count == 0) {
        r->single = node;
        r->count = 1;
        return r->counting != 0 ? give_back() : 0;
    }
    if (r->capacity <= r->count) {
        int32_t grown = r->capacity == 0 ? kFirstCapacity : r->capacity * 2;
        void *block = r->entries;
        int32_t s = zt_resize(&block, static_cast<ptrdiff_t>(grown) * static_cast<ptrdiff_t>(sizeof(VQSObject)),
                              static_cast<ptrdiff_t>(r->capacity) * static_cast<ptrdiff_t>(sizeof(VQSObject)));
        if (s != 0) {
            TB_DOM_CALL(kLocAppend, s);
            give_back();
            return s;
        }
        r->entries = static_cast<VQSObject *>(block);
        r->capacity = grown;
    }
    if (holds(r, node)) return give_back();
    if (r->count == 1) {
        r->entries[0] = r->single;
        r->single = nullptr;
    }
    int32_t s = r->counting != 0 ? give_back() : 0;
    r->entries[r->count++] = node;
    note_held(r, node);
    return s;
}

// Drops what the list holds (its references in the counting state, and the array).
// 0, or -1 with the record kept as it was.
int32_t release_all(SimpleNodeListData *r) {
    if (r->counting == 0) {
        if (r->single && release_ref(r->single) != 0) {
            TB_DOM_CALL(kLocRelease, 0);
            return -1;
        }
        r->single = nullptr;
        if (r->entries) {
            if (VQSObject_ReleaseRefListW(r->entries, r->count) != 0) {
                TB_DOM_CALL(kLocRelease, 0);
                return -1;
            }
            r->entries = nullptr;
        }
    } else {
        zt_free(r->entries);
        r->entries = nullptr;
    }
    drop_held(r);
    return 0;
}

} // namespace

extern "C" {

int32_t VQS_SIMPLENODELIST_ITEM(VQSObject list, int32_t index, VQSObject *node) {
    if (!list || !node) {
        TB_DOM_INVALID(kLocItem);
        return -1;
    }
    *node = nullptr;
    SimpleNodeListData *r = record_of(list);
    // Below 0 or at or past the end the list holds nothing: null and success.
    if (!r || index < 0 || index >= r->count) return 0;
    VQSObject found = node_at(r, index);
    if (!found) {
        ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, VQS_ID_ADD_REF, TB_MSG_INVALID_PARAMETERS);
        TB_DOM_CALL(kLocItem, -1);
        return -1;
    }
    TBStatus s = add_ref(found);
    if (s != 0) {
        TB_DOM_CALL(kLocItem, s);
        return -1;
    }
    *node = found;
    return 0;
}

int32_t VQS_SIMPLENODELIST_GETLENGTH(VQSObject list, int32_t *count) {
    if (!list || !count) {
        TB_DOM_INVALID(kLocGetLength);
        return -1;
    }
    SimpleNodeListData *r = record_of(list);
    *count = r ? r->count : 0;
    return 0;
}

int32_t VQS_SimpleNodeList_SetRefCountingState(VQSObject list, int32_t state) {
    if (!list) {
        TB_DOM_INVALID(kLocSetState);
        return -1;
    }
    SimpleNodeListData *r = record_of(list);
    if (!r) {
        TB_DOM_CALL(kLocSetState, -1);
        return -1;
    }
    if (state == r->counting) return 0;
    // Only the switch between holding references and holding none changes the nodes.
    if ((state == 0) == (r->counting == 0)) {
        r->counting = state;
        return 0;
    }
    const bool adding = state == 0;
    for (int32_t i = 0; i < r->count; ++i) {
        VQSObject node = node_at(r, i);
        int32_t failed = 0;
        if (adding) {
            if (!node) {
                ::tb::dom::report(TB_DOM_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, VQS_ID_ADD_REF,
                                  TB_MSG_INVALID_PARAMETERS);
                TB_DOM_CALL(kLocSetState, -1);
                failed = -1;
            } else if (TBStatus s = add_ref(node); s != 0) {
                TB_DOM_CALL(kLocSetState, s);
                failed = s;
            }
        } else if (node) {
            if (TBStatus s = release_ref(node); s != 0) {
                TB_DOM_CALL(kLocSetState, s);
                failed = r->count == 1 ? s : -1;
            }
        }
        if (failed != 0) {
            // Undo the nodes already switched, so the list holds exactly what its
            // unchanged state says.
            for (int32_t j = 0; j < i; ++j) {
                if (VQSObject back = node_at(r, j)) static_cast<void>(adding ? release_ref(back) : add_ref(back));
            }
            return failed;
        }
    }
    r->counting = state;
    return 0;
}

int32_t VQS_SimpleNodeList_AddNode(VQSObject list, VQSObject node) {
    if (!list || !node) {
        TB_DOM_INVALID(kLocAddNode);
        return -1;
    }
    SimpleNodeListData *r = record_of(list);
    if (!r) {
        TB_DOM_CALL(kLocAddNode, -1);
        return -1;
    }
    // The reference handed to the append: kept when counting, given back otherwise.
    TBStatus s = add_ref(node);
    if (s != 0) {
        TB_DOM_CALL(kLocAddNode, s);
        return s;
    }
    if (int32_t d = append(r, node); d != 0) {
        TB_DOM_CALL(kLocAddNode, d);
        return d;
    }
    return 0;
}

int32_t VQS_SimpleNodeList_AddNodeList(VQSObject list, VQSObject source) {
    if (!list) {
        TB_DOM_INVALID(kLocAddNodeList);
        return -1;
    }
    if (!source) return 0;
    SimpleNodeListData *r = record_of(list);
    // The source is read through its NodeList table: it must have one.
    if (!r || VQSObject_IsInstanceOfW(source, kNodeList) != 0) {
        TB_DOM_INVALID(kLocAddNodeList);
        return -1;
    }
    const EPV *table = source->vepv->levels[NodeList_LEVEL];
    auto getLength = reinterpret_cast<NodeList_GetLength_SlotW>(table->slots[NodeList_Slot_GetLength]);
    auto item = reinterpret_cast<NodeList_Item_SlotW>(table->slots[NodeList_Slot_Item]);
    int32_t length = 0;
    if (int32_t s = getLength(source, &length); s != 0) {
        TB_DOM_CALL(kLocAddNodeList, s);
        return -1;
    }
    for (int32_t i = 0; i < length; ++i) {
        VQSObject node = nullptr;
        if (int32_t s = item(source, i, &node); s != 0) {
            TB_DOM_CALL(kLocAddNodeList, s);
            return -1;
        }
        if (int32_t d = append(r, node); d != 0) {
            TB_DOM_CALL(kLocAddNodeList, d);
            return d;
        }
    }
    return 0;
}

TBStatus VQS_SIMPLENODELIST_ONCREATION(VQSObject list) {
    if (!list) {
        TB_DOM_INVALID(kLocCreation);
        return -1;
    }
    auto *r = static_cast<SimpleNodeListData *>(zt_cmalloc(sizeof(SimpleNodeListData)));
    if (!r) {
        TB_DOM_NO_MEMORY(kLocCreation, errno);
        return -1;
    }
    r->counting = 0;
    list->levelWords[kLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus VQS_SIMPLENODELIST_ONDESTRUCTION(VQSObject list) {
    if (!list) {
        TB_DOM_INVALID(kLocRelease);
        return -1;
    }
    SimpleNodeListData *r = record_of(list);
    if (!r) return 0;
    if (release_all(r) != 0) return -1;
    void *block = r;
    zt_clear(&block);
    list->levelWords[kLevel] = 0;
    return 0;
}

int32_t VQS_SIMPLENODELIST_ONPASSIVATE(VQSObject list, uintptr_t) {
    if (!list) {
        TB_DOM_INVALID(kLocRelease);
        return -1;
    }
    SimpleNodeListData *r = record_of(list);
    if (!r) return 0;
    if (release_all(r) != 0) return -1;
    // Kept for reuse: empty and counting, as a new list.
    zt_memclear(r, sizeof(SimpleNodeListData));
    return 0;
}

int32_t VQS_SimpleNodeList_RegisterClass(void) {
    static_assert(std::is_same_v<decltype(&VQS_SIMPLENODELIST_ITEM), NodeList_Item_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_SIMPLENODELIST_GETLENGTH), NodeList_GetLength_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_SimpleNodeList_SetRefCountingState),
                                 NodeList_SetRefCountingState_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_SimpleNodeList_AddNode), SimpleNodeList_AddNode_SlotW>);
    static_assert(std::is_same_v<decltype(&VQS_SimpleNodeList_AddNodeList), SimpleNodeList_AddNodeList_SlotW>);
    static_assert(NodeList_SlotCount == 3 && NodeList_LEVEL == 1 && SimpleNodeList_SlotCount == 2);
    static const VQSProc kNodeListSlots[] = {
        reinterpret_cast<VQSProc>(&VQS_SIMPLENODELIST_ITEM),
        reinterpret_cast<VQSProc>(&VQS_SIMPLENODELIST_GETLENGTH),
        reinterpret_cast<VQSProc>(&VQS_SimpleNodeList_SetRefCountingState),
    };
    static const VQSProc kOwnSlots[] = {
        reinterpret_cast<VQSProc>(&VQS_SimpleNodeList_AddNode),
        reinterpret_cast<VQSProc>(&VQS_SimpleNodeList_AddNodeList),
    };
    static const char16_t *const kNames[] = {u"AddNode", u"AddNodeList"};
    return tb::skel::register_steps(
        g_registration, TB_DOM_SOURCE, kLocRegister,
        [] {
            tb::skel::Descriptor descriptor(3);
            if (!descriptor.set_level(1, kNodeListSlots, 3, kVersion) || !descriptor.set_level(2, kOwnSlots, 2, kVersion))
                return int32_t{-1};
            return int32_t{VQSObject_RegisterClassW(kClass, kVersion, kVersion, kNodeList, kVersion, kFlags,
                                                    descriptor.get())};
        },
        [] { return int32_t{VQSObject_RegisterFunctionMapW(kClass, kVersion, kNames, 2)}; },
        [] {
            return int32_t{VQSObject_RegisterClassStartupListenerW(kClass, kVersion, &VQS_SIMPLENODELIST_ONCREATION, 0)};
        },
        [] {
            return int32_t{
                VQSObject_RegisterClassDeleteListenerW(kClass, kVersion, &VQS_SIMPLENODELIST_ONDESTRUCTION, 0)};
        },
        [] {
            return VQSObject_RegisterClassPassivateListenerW(kClass, kVersion, &VQS_SIMPLENODELIST_ONPASSIVATE, 0);
        });
}

} // extern "C"
