// The standard container: an object-model node with named, ordered lists of child nodes,
// each optionally indexed by element name. Its OMNode level is the standard node's. The
// container holds one reference to every entry; the entries name it as their parent
// without one, so it clears that parent whenever an entry leaves it for good (removal,
// replacement of its list, the end of the container) and no child keeps a dangling parent.
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "Container_impl.h"
#include "OMNode.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "nodes/om_node.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

// Keeps a ContainerRecord on each container object and implements the Container slots over it. The
// list functions share one course: check the arguments, fetch the record with record_of, take the
// object's lock through Lock, work on the named list, then unlock explicitly so that a failing
// release can be reported. Getters hand out extra references taken under the read lock, while
// writers pass each departing entry to let_go, which settles its parent and drops the list's
// reference. on_creation makes the record and on_destruction takes it apart;
// VQS_StandardContainer_RegisterClass ties all this to the class.
#define FM_SOURCE u"src/formmodel/StandardContainer"

namespace tb::formmodel::nodes {
namespace {

constexpr const char16_t *kClass = kContainerClass;
constexpr int32_t kLocOnCreation = 3639;
constexpr int32_t kLocOnDestruction = 3640;
constexpr int32_t kLocAdd = 3643;
constexpr int32_t kLocRemove = 3644;
constexpr int32_t kLocAddListener = 3645;
constexpr int32_t kLocRemoveListener = 3646;
constexpr int32_t kLocFreeList = 4183;
constexpr int32_t kLocGetList = 5960;
constexpr int32_t kLocSetList = 5961;
constexpr int32_t kLocRemoveByName = 5962;
constexpr int32_t kLocGetByName = 5963;
constexpr int32_t kLocGetByIndex = 5964;
constexpr int32_t kLocAddRef = 756;

// Every value in `names` is a valid index into `items`, and take_out keeps it so. Not every entry
// has a name, and an element that was added twice stands twice and holds two references.
struct NamedList {
    std::vector<VQSObject> items; // one reference each
    std::unordered_map<std::u16string, int32_t> names; // element name → position
};

struct ContainerRecord {
    std::unordered_map<std::u16string, NamedList> lists;
};

ClassGuard g_guard;

// Success with a null pointer counts as a failure too and is reported as -1. The pointer is set at
// creation and cleared at destruction, so the list functions fetch it before they lock; what it
// points to they touch only under the lock.
ContainerRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(object, kClass, &data);
    if (st != 0 || !data) {
        FM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<ContainerRecord *>(data);
}

// Looks through all lists by plain pointer comparison, because one element may stand in several
// lists or more than once in one.
bool holds(const ContainerRecord &rec, VQSObject element) {
    for (const auto &kv : rec.lists)
        for (VQSObject e : kv.second.items)
            if (e == element) return true;
    return false;
}

// An entry has left the container: its parent is cleared when no list holds it any more,
// then the list's reference is given back.
void let_go(VQSObject container, const ContainerRecord &rec, VQSObject element) {
    // Needs the entry already out of its list, or `holds` would still find it and the parent would
    // stay. The parent is cleared before the release, since the release may end the element. An
    // element in two lists keeps its parent on leaving the first and loses it on leaving the
    // second.
    if (!holds(rec, element)) clear_parent_if(element, container);
    release(element);
}

// Takes the entry out at `position`: the later entries move down and the positions of the
// names behind it follow; the name that pointed at it goes.
VQSObject take_out(NamedList &list, int32_t position) {
    // `position` must be a valid index. The entry's reference passes to the caller, who gives it
    // to let_go. With items a, b, c, d and names b at 1 and d at 3, taking out 1 leaves a, c, d,
    // drops the name b and moves d to 2.
    VQSObject element = list.items[static_cast<size_t>(position)];
    list.items.erase(list.items.begin() + position);
    for (auto it = list.names.begin(); it != list.names.end();) {
        if (it->second == position) {
            it = list.names.erase(it);
            continue;
        }
        if (it->second > position) --it->second;
        ++it;
    }
    return element;
}

// Scoped object lock: `ok` after a successful take; the release status is kept for the
// callers that must report it.
class Lock {
  public:
    Lock(VQSObject object, bool write) : object_(object), write_(write) {
        status_ = write ? lock_write(object) : lock_read(object);
    }
    ~Lock() {
        if (held()) unlock();
    }
    bool held() const { return status_ == 0 && !released_; }
    int32_t status() const { return status_; }
    int32_t unlock() {
        // Set before the release, so a release that fails is not tried a second time by the
        // destructor.
        released_ = true;
        return write_ ? unlock_write(object_) : unlock_read(object_);
    }

  private:
    VQSObject object_;
    bool write_;
    int32_t status_;
    bool released_ = false;
};

int32_t get_elements(VQSObject object, const TBWChar *listName, VQSObject **elements, int32_t *count) {
    if (!object || !listName || !elements || !count) {
        FM_INVALID(kLocGetList);
        return -1;
    }
    *elements = nullptr;
    *count = 0;
    ContainerRecord *rec = record_of(object, kLocGetList);
    if (!rec) return -1;
    Lock lock(object, false);
    if (!lock.held()) {
        FM_CALL(kLocGetList, lock.status());
        return lock.status();
    }
    // A missing list and an empty one look the same to the caller: status 0, a null array and
    // count 0. Otherwise the array comes from zt_cmalloc and passes to the caller with one
    // reference per entry.
    VQSObject *array = nullptr;
    int32_t n = 0;
    auto found = rec->lists.find(listName);
    if (found != rec->lists.end() && !found->second.items.empty()) {
        const std::vector<VQSObject> &items = found->second.items;
        array = static_cast<VQSObject *>(zt_cmalloc(sizeof(VQSObject) * items.size()));
        if (!array) {
            FM_NO_MEMORY(kLocGetList);
            return -1;
        }
        for (VQSObject e : items) {
            // add_ref answers 0 for null, so a null entry is turned into -1 here.
            int32_t st = e ? add_ref(e) : -1;
            if (st != 0) {
                if (!e) FM_INVALID(kLocAddRef);
                VQSObject_ReleaseRefListW(array, n);
                FM_CALL(kLocGetList, st);
                return st;
            }
            array[n++] = e;
        }
    }
    if (int32_t st = lock.unlock(); st != 0) {
        VQSObject_ReleaseRefListW(array, n);
        FM_CALL(kLocGetList, st);
        return st;
    }
    *elements = array;
    *count = n;
    return 0;
}

int32_t set_elements(VQSObject object, const TBWChar *listName, const VQSObject *elements, int32_t count) {
    if (!object || !listName || (!elements && count != 0) || count < 0) {
        FM_INVALID(kLocSetList);
        return -1;
    }
    ContainerRecord *rec = record_of(object, kLocSetList);
    if (!rec) return -1;
    Lock lock(object, true);
    if (!lock.held()) {
        FM_CALL(kLocSetList, lock.status());
        return lock.status();
    }
    NamedList fresh;
    try {
        // Room is made first so that the push_back below cannot throw after a reference has been
        // taken.
        fresh.items.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        FM_NO_MEMORY(kLocSetList);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        // New references are taken before any old one is dropped, so an element found in both the
        // old and the new list is held throughout. Until this loop is through, the stored list is
        // untouched and a failure changes nothing.
        int32_t st = elements[i] ? add_ref(elements[i]) : -1;
        if (st != 0) {
            if (!elements[i]) FM_INVALID(kLocAddRef);
            for (VQSObject e : fresh.items) release(e);
            FM_CALL(kLocSetList, st);
            return st;
        }
        fresh.items.push_back(elements[i]);
    }
    std::vector<VQSObject> old;
    auto found = rec->lists.find(listName);
    if (found != rec->lists.end()) {
        // The fresh list has no names, so the old name index goes with the old entries;
        // get_by_name finds nothing in this list until add_to_container names an entry again.
        old.swap(found->second.items);
        if (count == 0) rec->lists.erase(found);
        else found->second = std::move(fresh);
    } else if (count != 0) {
        try {
            rec->lists.emplace(listName, std::move(fresh));
        } catch (const std::bad_alloc &) {
            for (VQSObject e : fresh.items) release(e);
            FM_NO_MEMORY(kLocSetList);
            return -1;
        }
    }
    // The replaced entries go once the new list stands.
    for (VQSObject e : old) let_go(object, *rec, e);
    if (int32_t st = lock.unlock(); st != 0) {
        FM_CALL(kLocSetList, st);
        return st;
    }
    return 0;
}

int32_t add_to_container(VQSObject object, const TBWChar *listName, VQSObject element, const TBWChar *name) {
    if (!object || !listName || !element) {
        FM_INVALID(kLocAdd);
        return -1;
    }
    ContainerRecord *rec = record_of(object, kLocAdd);
    if (!rec) return -1;
    Lock lock(object, true);
    if (!lock.held()) {
        FM_CALL(kLocAdd, lock.status());
        return lock.status();
    }
    NamedList *list = nullptr;
    try {
        // The subscript makes the list when its name is new. If a later step fails it may stay
        // behind empty, which the getters treat like a missing list.
        list = &rec->lists[listName];
    } catch (const std::bad_alloc &) {
        FM_NO_MEMORY(kLocAdd);
        return -1;
    }
    if (int32_t st = add_ref(element); st != 0) {
        FM_CALL(kLocAdd, st);
        return st;
    }
    try {
        list->items.push_back(element);
    } catch (const std::bad_alloc &) {
        release(element);
        FM_NO_MEMORY(kLocAdd);
        return -1;
    }
    // From here a failure leaves the element in the list with its reference.
    if (int32_t st = OMNode_SetParent(element, object); st != 0) {
        FM_CALL(kLocAdd, st);
        return st;
    }
    if (name) {
        try {
            // The new entry is the last one, so with three items its position is 2. A name already
            // in use moves to the new entry; the older one stays in the list but is no longer
            // found by that name.
            list->names[name] = static_cast<int32_t>(list->items.size()) - 1;
        } catch (const std::bad_alloc &) {
            FM_NO_MEMORY(kLocAdd);
            return -1;
        }
    }
    if (int32_t st = lock.unlock(); st != 0) {
        FM_CALL(kLocAdd, st);
        return st;
    }
    return 0;
}

int32_t remove_from_container(VQSObject object, const TBWChar *listName, VQSObject element) {
    if (!object || !listName || !element) {
        FM_INVALID(kLocRemove);
        return -1;
    }
    ContainerRecord *rec = record_of(object, kLocRemove);
    if (!rec) return -1;
    Lock lock(object, true);
    if (!lock.held()) {
        FM_CALL(kLocRemove, lock.status());
        return lock.status();
    }
    auto found = rec->lists.find(listName);
    if (found != rec->lists.end()) {
        NamedList &list = found->second;
        for (size_t i = 0; i < list.items.size(); ++i) {
            int32_t st = 0;
            // Identity is decided by the objects' Equals, not by pointer, so the stored pointer in
            // `gone` may differ from `element`; it is the stored one whose reference is given
            // back.
            int32_t same = list.items[i] ? same_object(element, list.items[i], &st) : -1;
            if (st != 0) {
                FM_CALL(kLocRemove, st);
                return st;
            }
            if (same != 0) continue;
            VQSObject gone = take_out(list, static_cast<int32_t>(i));
            let_go(object, *rec, gone);
            // Only the first match goes: an element added twice needs two calls. Finding no match
            // is still status 0.
            break;
        }
    }
    if (int32_t st = lock.unlock(); st != 0) {
        FM_CALL(kLocRemove, st);
        return st;
    }
    return 0;
}

int32_t remove_by_name(VQSObject object, const TBWChar *listName, const TBWChar *name) {
    if (!object) {
        FM_INVALID(kLocRemoveByName);
        return -1;
    }
    ContainerRecord *rec = record_of(object, kLocRemoveByName);
    if (!rec) return -1;
    Lock lock(object, true);
    if (!lock.held()) {
        FM_CALL(kLocRemoveByName, lock.status());
        return lock.status();
    }
    if (listName && name) {
        auto found = rec->lists.find(listName);
        if (found != rec->lists.end()) {
            NamedList &list = found->second;
            auto named = list.names.find(name);
            if (named != list.names.end()) {
                // The position is passed by value, which matters because take_out erases the very
                // entry `named` points to.
                VQSObject gone = take_out(list, named->second);
                let_go(object, *rec, gone);
            }
        }
    }
    if (int32_t st = lock.unlock(); st != 0) {
        FM_CALL(kLocRemoveByName, st);
        return st;
    }
    return 0;
}

// GetElementByName and GetElementByIndex: the entry found, with a reference, or none.
template <class Find>
int32_t get_one(VQSObject object, const TBWChar *listName, VQSObject *element, int32_t location, Find find) {
    *element = nullptr;
    ContainerRecord *rec = record_of(object, location);
    if (!rec) return -1;
    Lock lock(object, false);
    if (!lock.held()) {
        FM_CALL(location, lock.status());
        return lock.status();
    }
    VQSObject value = nullptr;
    auto found = listName ? rec->lists.find(listName) : rec->lists.end();
    if (found != rec->lists.end()) {
        int32_t position = find(found->second);
        // Position -1 means the name was not found, and an index past the end is treated the same
        // way: index 5 in a list of three gives a null element with status 0.
        if (position >= 0 && static_cast<size_t>(position) < found->second.items.size()) {
            value = found->second.items[static_cast<size_t>(position)];
            // Taken while the lock is held; after the unlock another thread could remove the entry
            // and drop the last reference.
            int32_t st = value ? add_ref(value) : -1;
            if (st != 0) {
                if (!value) FM_INVALID(kLocAddRef);
                FM_CALL(location, st);
                return st;
            }
        }
    }
    if (int32_t st = lock.unlock(); st != 0) {
        release(value);
        FM_CALL(location, st);
        return st;
    }
    *element = value;
    return 0;
}

int32_t get_by_name(VQSObject object, const TBWChar *listName, const TBWChar *name, VQSObject *element) {
    if (!object || !name || !element) {
        FM_INVALID(kLocGetByName);
        return -1;
    }
    return get_one(object, listName, element, kLocGetByName, [name](const NamedList &list) {
        auto named = list.names.find(name);
        return named == list.names.end() ? -1 : named->second;
    });
}

int32_t get_by_index(VQSObject object, const TBWChar *listName, int32_t index, VQSObject *element) {
    if (!object || !element || index < 0) {
        FM_INVALID(kLocGetByIndex);
        return -1;
    }
    return get_one(object, listName, element, kLocGetByIndex, [index](const NamedList &) { return index; });
}

int32_t unimplemented_listener(VQSObject object, int32_t location) {
    if (!object) {
        FM_INVALID(location);
        return -1;
    }
    if (!record_of(object, location)) return -1;
    FM_UNIMPLEMENTED(location);
    return -1;
}

int32_t add_listener(VQSObject object, const TBWChar *, VQSObject) {
    return unimplemented_listener(object, kLocAddListener);
}

int32_t remove_listener(VQSObject object, const TBWChar *, VQSObject) {
    return unimplemented_listener(object, kLocRemoveListener);
}

TBStatus on_creation(VQSObject object) {
    auto *rec = new (std::nothrow) ContainerRecord;
    if (!rec) {
        FM_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    if (int32_t st = VQSObject_SetDataW(object, kClass, rec); st != 0) {
        delete rec;
        FM_CALL(kLocOnCreation, st);
        return -1;
    }
    return 0;
}

// The container ends: every entry lets go of it as its parent, then of its reference.
TBStatus on_destruction(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataW(object, kClass, &data) != 0 || !data) return 0;
    auto *rec = static_cast<ContainerRecord *>(data);
    // Detached first: a call that reaches the container while its entries are being released then
    // fails in record_of instead of walking lists that are being taken apart.
    VQSObject_SetDataW(object, kClass, nullptr);
    int32_t status = 0;
    for (auto &kv : rec->lists)
        for (VQSObject e : kv.second.items) {
            clear_parent_if(e, object);
            // The loop goes on after a failing release; the first failing status is kept for the
            // two records below, and the function still answers 0.
            if (int32_t st = release(e); st != 0 && status == 0) status = st;
        }
    delete rec;
    if (status != 0) {
        FM_CALL(kLocFreeList, status);
        FM_CALL(kLocOnDestruction, status);
    }
    return 0;
}

} // namespace
} // namespace tb::formmodel::nodes

using namespace tb::formmodel::nodes;

int32_t VQS_StandardContainer_RegisterClass() {
    constexpr int32_t kLocRegister = 3638;
    // Static, because the class definition is handed a pointer from the table, and the slots are
    // called through it after this function has returned.
    static Table<Container_SlotCount> table;
    table.set(Container_Slot_GetElementsByListName, &get_elements);
    table.set(Container_Slot_SetElementsByListName, &set_elements);
    table.set(Container_Slot_AddToContainer, &add_to_container);
    table.set(Container_Slot_RemoveFromContainer, &remove_from_container);
    table.set(Container_Slot_RemoveFromContainerByName, &remove_by_name);
    table.set(Container_Slot_GetElementByName, &get_by_name);
    table.set(Container_Slot_GetElementByIndex, &get_by_index);
    table.set(Container_Slot_AddContainerListener, &add_listener);
    table.set(Container_Slot_RemoveContainerListener, &remove_listener);
    ClassDefinition def{};
    def.name = kContainerClass;
    def.interfaceName = u"com.Tamberly.formmodel.Container";
    def.location = kLocRegister;
    def.levelCount = 3;
    def.levels[1] = {nullptr, kStandardOMNodeClass};
    def.levels[2] = {table.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    return register_class(def, g_guard);
}
