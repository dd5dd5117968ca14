// The iterator of the XFDL string dictionary: pages in order, the items of each page in
// order, each item that bears a value reported once (fields, check boxes and combo boxes
// by their value; lists and popups by the value of the cell their value names).
#include <cstring>

#include "DictionaryIterator.h"
#include "tamberly/dictionary_functions.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/formnode_functions.h"
#include "xfdl/xfdl.h"

// Walks a form item by item and hands out each value-bearing item as a name and a typed value.
// new_xfdl_iterator ties a fresh iterator to its dictionary and form, next_item moves the cursor
// kept in the record, and get_next filters and converts what it yields. get_next_string goes
// through the public object call and unwraps the result. The walk runs forward once; its end is a
// return of 0 with a null value, and later calls answer the same.
#define DI_SOURCE u"src/dictionary/XFDLStringDictionaryIterator"

namespace tb::dictionary {
namespace {

constexpr int32_t kLocGetNext = 1408;
constexpr int32_t kLocGetNextWithLock = 1409;
constexpr int32_t kLocGetNextString = 1410;
constexpr int32_t kLocRegister = 1411;
constexpr int32_t kLocCreation = 1412;
constexpr int16_t kValueOption = 0x4036;

struct IteratorRecord {
    // Borrowed: the dictionary's record owns the form, so on_destruction leaves it alone.
    VQSObject form = nullptr;
    VQSObject page = nullptr; // the page being walked; null before the first call
    VQSObject item = nullptr; // the next item to examine on that page
    // Tells the null page of a walk not yet begun from the null page after the last one.
    bool started = false;
    bool finished = false;
    VQSObject dictionary = nullptr; // a counted reference
};
int32_t g_token = 0;

IteratorRecord *record(VQSObject object) { return record_of<IteratorRecord>(object, g_token, kXfdlIteratorClass); }

TBStatus on_creation(VQSObject object) {
    return create_record<IteratorRecord>(object, g_token, kXfdlIteratorClass, DI_SOURCE, kLocCreation);
}

TBStatus on_destruction(VQSObject object) {
    IteratorRecord *r = detach_record<IteratorRecord>(object, g_token, kXfdlIteratorClass);
    if (!r) return 0;
    if (r->dictionary) VQSObject_ReleaseRef(r->dictionary);
    delete r;
    return 0;
}

// The next item to examine, advancing page by page; null at the end.
VQSObject next_item(IteratorRecord &r) {
    // The first page is fetched on the first call, not when the iterator is made. A null form
    // leaves the page null and ends the walk at once.
    if (!r.started) {
        r.started = true;
        r.page = r.form ? ZFLGetChildren(r.form) : nullptr;
        r.item = r.page ? ZFLGetChildren(r.page) : nullptr;
    }
    // A loop, since several pages in a row may be empty. With pages of 2, 0 and 1 items, the third
    // call passes over the empty page and returns the last page's item, and the fourth returns
    // null.
    while (r.page && !r.item) {
        r.page = ZFLGetNext(r.page);
        r.item = r.page ? ZFLGetChildren(r.page) : nullptr;
    }
    if (!r.page) {
        r.finished = true;
        return nullptr;
    }
    VQSObject item = r.item;
    // The cursor moves on before the item is examined, so after a failure on one item the next
    // get_next starts with the one that follows.
    r.item = ZFLGetNext(item);
    return item;
}

// Returns 0 both for an item and at the end; callers tell them apart by whether *value is null.
// The name is optional, the value is not.
int32_t get_next(VQSObject iterator, char **name, VQSObject *value) {
    if (name) *name = nullptr;
    if (value) *value = nullptr;
    IteratorRecord *r = record(iterator);
    if (!r || !value) {
        DI_INVALID(kLocGetNext);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(iterator, false, DI_SOURCE, kLocGetNext)) return -1;
    if (r->finished) return 0;
    for (VQSObject item = next_item(*r); item; item = next_item(*r)) {
        char *type = nullptr, *identifier = nullptr; // kept by the node
        if (int32_t st = ZFLGetInfo(item, &type, nullptr, nullptr, &identifier); st != 0) {
            DI_CALL(kLocGetNext, st);
            return -1;
        }
        if (!type) continue;
        char *literal = nullptr; // kept by the form
        if (!std::strcmp(type, "field") || !std::strcmp(type, "check") || !std::strcmp(type, "combobox")) {
            if (int32_t st = ZFLGetLiteralByRef(item, nullptr, kValueOption, &literal); st != 0) {
                DI_CALL(kLocGetNext, st);
                return -1;
            }
        } else if (!std::strcmp(type, "list") || !std::strcmp(type, "popup")) {
            if (int32_t st = ZFLGetLiteralByRef(item, "value->value", 0, &literal); st != 0) {
                DI_CALL(kLocGetNext, st);
                return -1;
            }
        } else {
            continue;
        }
        Held made(VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0));
        if (!made) {
            DI_CALL(kLocGetNext, -1);
            return -1;
        }
        // A missing literal becomes empty text, so the item is still reported and cannot be
        // mistaken for the end.
        if (int32_t st = VQUDSetString(made.o, literal ? literal : ""); st != 0) {
            DI_CALL(kLocGetNext, st);
            return -1;
        }
        // Copied because the identifier belongs to the node. The value is handed out only after
        // this, so if the copy fails the new object is released and the caller gets neither.
        if (name && !(*name = cp_strdupA(identifier ? identifier : ""))) {
            DI_NO_MEMORY(kLocGetNext);
            return -1;
        }
        *value = made.take();
        return 0;
    }
    return 0;
}

int32_t get_next_with_lock(VQSObject, char **name, VQSObject *lock, VQSObject *value) {
    if (name) *name = nullptr;
    if (lock) *lock = nullptr;
    if (value) *value = nullptr;
    DI_UNIMPLEMENTED(kLocGetNextWithLock);
    return 0;
}

int32_t get_next_string(VQSObject iterator, char **name, char **value) {
    if (name) *name = nullptr;
    if (value) *value = nullptr;
    if (!iterator || !value) {
        DI_INVALID(kLocGetNextString);
        return -1;
    }
    Held object;
    HeldA key;
    if (int32_t st = DictionaryIterator_GetNext(iterator, &key.p, object.out()); st != 0) {
        DI_CALL(kLocGetNextString, st);
        return -1;
    }
    if (!object) return 0;
    if (int32_t st = VQUDGetString(object.o, value); st != 0) {
        DI_CALL(kLocGetNextString, st);
        return -1;
    }
    // The key passes to the caller, and clearing key.p keeps the holder from freeing it. If no
    // name is wanted, or a step above failed, the holder does free it.
    if (name) {
        *name = key.p;
        key.p = nullptr;
    }
    return 0;
}

modulekit::ClassGuard g_guard;

} // namespace

// Failures are recorded under the dictionary's source name, because the location passed in is one
// of the dictionary's numbers.
VQSObject new_xfdl_iterator(VQSObject dictionary, VQSObject form, int32_t location) {
    Held iterator(VQSObject_AllocateObjectW(kXfdlIteratorClass, kVersion1, -1, 0));
    IteratorRecord *r = iterator ? record(iterator.o) : nullptr;
    if (!r) {
        VK_CALL(u"src/dictionary/XFDLStringDictionary", location, -1);
        return nullptr;
    }
    // The reference is taken before the pointer is stored. If this fails, r->dictionary is still
    // null, and destroying the iterator does not release a reference it never got.
    if (int32_t st = VQSObject_AddRef(dictionary); st != 0) {
        VK_CALL(u"src/dictionary/XFDLStringDictionary", location, st);
        return nullptr;
    }
    r->dictionary = dictionary;
    r->form = form;
    return iterator.take();
}

int32_t register_xfdl_iterator_class() {
    static modulekit::Table<2> walk;
    walk.version = kVersion1;
    walk.set(0, &get_next);
    walk.set(1, &get_next_with_lock);
    static modulekit::Table<1> strings;
    strings.version = kVersion1;
    strings.set(0, &get_next_string);
    modulekit::ClassDefinition def{};
    def.name = kXfdlIteratorClass;
    def.version = kVersion1;
    def.minVersion = kVersion1;
    def.base = u"com.vexo.StringDictionaryIterator";
    def.baseVersion = kVersion1;
    def.flags = VQS_CLASS_COUNTED; // narrow strings
    def.location = kLocRegister;
    def.source = DI_SOURCE;
    // Level 1 carries the object walk and level 2 the string variant, with level 0 left empty.
    def.levelCount = 3;
    def.levels[1] = {walk.epv(), nullptr};
    def.levels[2] = {strings.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_token;
    return register_dictionary_class(def, g_guard, {});
}

} // namespace tb::dictionary
