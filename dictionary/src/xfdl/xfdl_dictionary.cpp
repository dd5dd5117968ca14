// The XFDL string dictionary: the key is an item's identifier, the value the literal of
// its "value" option. Reading parses a form, writing writes it back, setting a key that
// no item has adds a field to the first page after the global page. Narrow strings.
#include <cstring>
#include <string>

#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/formnode_functions.h"
#include "xfdl/xfdl.h"

// Keeps one parsed XFDL form per dictionary object and answers the string calls by looking up
// nodes in it through find_node, under the object lock. The object-valued get and set only wrap or
// unwrap a typed value and go through the public string calls. A form exists only after a read has
// parsed one; until then the methods that need a node fail. A failed lookup leaves one record from
// find_node and another from its caller. Registration at the end binds the functions to the slots
// of two tables.
#define DI_SOURCE u"src/dictionary/XFDLStringDictionary"

namespace tb::dictionary {
namespace {

// These numbers go into error records as the place of failure. 1406 also serves set_string_item
// when its record, key or form is missing.
constexpr int32_t kLocFindNode = 1406;
constexpr int32_t kLocForwardStringIterator = 1407;
constexpr int32_t kLocRegister = 2230;
constexpr int32_t kLocCreation = 2231;
constexpr int32_t kLocGetStringItem = 2233;
constexpr int32_t kLocSetStringItem = 2234;
constexpr int32_t kLocGetItemWithLock = 2235;
constexpr int32_t kLocReleaseLock = 2236;
constexpr int32_t kLocGetItem = 2237;
constexpr int32_t kLocSetItem = 2238;
constexpr int32_t kLocRemoveItem = 2239;
constexpr int32_t kLocRemoveAll = 2240;
constexpr int32_t kLocForwardIterator = 2241;
constexpr int32_t kLocItemExists = 2242;
constexpr int32_t kLocRead = 2245;
constexpr int32_t kLocWrite = 2246;
constexpr int32_t kMsgKeysetNoRemove = 2111;

constexpr int16_t kValueOption = 0x4036;
constexpr uint32_t kFindItem = 0x20000;
constexpr uint32_t kFindOption = 0x10000;
// kFindOption with the lowest bit added: the lookup then makes the option if the item has none.
constexpr uint32_t kFindOrCreateOption = 0x10001;
constexpr int32_t kPlaceAsChild = 1;
// The one keyset type under which remove_item goes ahead.
constexpr uint32_t kKeysetAll = 2;

// Reached through the single pointer in the object's data area. The form is null until a read has
// parsed one, so the callers of find_node check it once they hold the lock.
struct XfdlRecord {
    VQSObject form = nullptr; // owned: destroyed with the dictionary
};
// Registration receives its address in def.dataToken. While it is 0, record_of finds the data area
// by the class's name instead.
int32_t g_token = 0;

// Null for a null object or one without this class's data; the methods report that as an invalid
// argument.
XfdlRecord *record(VQSObject object) { return record_of<XfdlRecord>(object, g_token, kXfdlDictionaryClass); }

TBStatus on_creation(VQSObject object) {
    return create_record<XfdlRecord>(object, g_token, kXfdlDictionaryClass, DI_SOURCE, kLocCreation);
}

// Detaching clears the object's pointer before anything is freed, so a second call would find no
// record and return 0.
TBStatus on_destruction(VQSObject object) {
    XfdlRecord *r = detach_record<XfdlRecord>(object, g_token, kXfdlDictionaryClass);
    if (!r) return 0;
    if (r->form) ZFLDestroy(r->form);
    delete r;
    return 0;
}

// The value option of the key's item. Lookup finds only what exists (*node stays null for
// a key that names no item or whose item has no value); create adds the field and the
// option. 0, or -1 after a record at 1406.
int32_t find_node(VQSObject form, const char *key, bool create, VQSObject *node) {
    *node = nullptr;
    if (!form || !key) {
        DI_INVALID(kLocFindNode);
        return -1;
    }
    if (!is_xfdl_identifier(key)) {
        // Such a key would be read as a reference of its own: it names no item.
        if (!create) return 0;
        DI_INVALID(kLocFindNode);
        return -1;
    }
    // The key AGE gives the reference "*.AGE". The identifier check above keeps dots and other
    // characters with a meaning in references out of the key part.
    std::string reference = std::string("*.") + key;
    VQSObject item = ZFLDereference(form, reference.c_str(), 0, kFindItem);
    if (!item) {
        if (!create) return 0;
        // The form's first child is the global page, so its next sibling is the page that takes
        // the new field. A form without that second page ends in the error below.
        VQSObject global = ZFLGetChildren(form);
        VQSObject page = global ? ZFLGetNext(global) : nullptr;
        item = page ? ZFLCreate(page, kPlaceAsChild, "field", nullptr, nullptr, key) : nullptr;
        if (!item) {
            DI_CALL(kLocFindNode, -1);
            return -1;
        }
    }
    *node = ZFLDereference(item, nullptr, kValueOption, create ? kFindOrCreateOption : kFindOption);
    // In a plain lookup a missing option is no error: the caller gets 0 and a null node.
    if (!*node && create) {
        DI_CALL(kLocFindNode, -1);
        return -1;
    }
    return 0;
}

// Returns 0 with a null value when the key cannot name an item, or when the item, its value option
// or its literal is missing; the result does not tell these apart. The literal belongs to the
// node, so the caller gets a copy made under the lock and has to free it.
int32_t get_string_item(VQSObject dictionary, const char *key, char **value) {
    if (value) *value = nullptr;
    XfdlRecord *r = record(dictionary);
    if (!r || !key || !value) {
        DI_INVALID(kLocGetStringItem);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, false, DI_SOURCE, kLocGetStringItem)) return -1;
    VQSObject node = nullptr;
    if (!r->form || find_node(r->form, key, false, &node) != 0) {
        // A missing form has no record yet and is reported as invalid; find_node has already
        // recorded its own failure, so only a call record is added.
        if (!r->form) DI_INVALID(kLocGetStringItem);
        else DI_CALL(kLocGetStringItem, -1);
        return -1;
    }
    char *copy = nullptr;
    if (node) {
        char *literal = nullptr; // kept by the node
        if (int32_t st = ZFLGetLiteral(node, &literal); st != 0) {
            DI_CALL(kLocGetStringItem, st);
            return -1;
        }
        if (literal && !(copy = cp_strdupA(literal))) {
            DI_NO_MEMORY(kLocGetStringItem);
            return -1;
        }
    }
    // Released by hand so that a failing release still turns the call into an error. The value is
    // handed out only afterwards, so a failed call leaves the caller with the null stored at the
    // top.
    if (int32_t st = lock.release(); st != 0) {
        cp_freeA(copy);
        DI_CALL(kLocGetStringItem, st);
        return -1;
    }
    *value = copy;
    return 0;
}

// Takes the write lock, as find_node may add both a field and its option. A null value is passed
// on to ZFLSetLiteral as it is, which is also where a null item given to set_item ends up. If
// setting the literal fails, a field created on the way stays in the form.
int32_t set_string_item(VQSObject dictionary, const char *key, const char *value) {
    XfdlRecord *r = record(dictionary);
    if (!r || !key) {
        DI_INVALID(kLocFindNode);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, true, DI_SOURCE, kLocSetStringItem)) return -1;
    if (!r->form) {
        DI_INVALID(kLocFindNode);
        return -1;
    }
    VQSObject node = nullptr;
    if (find_node(r->form, key, true, &node) != 0) {
        DI_CALL(kLocSetStringItem, -1);
        return -1;
    }
    if (int32_t st = ZFLSetLiteral(node, value); st != 0) {
        DI_CALL(kLocSetStringItem, st);
        return -1;
    }
    if (int32_t st = lock.release(); st != 0) {
        DI_CALL(kLocSetStringItem, st);
        return -1;
    }
    return 0;
}

// A key without a value node is a success without effect. After a removal item_exists answers -1
// for the key, while the field is still there, so a later set_string_item only has to create the
// option again.
int32_t remove_item(VQSObject dictionary, const char *key) {
    XfdlRecord *r = record(dictionary);
    if (!r || !key) {
        DI_INVALID(kLocRemoveItem);
        return -1;
    }
    uint32_t keyset = 0;
    // Asked through the public call, because this class fills no keyset slots of its own.
    if (int32_t st = ObjectDictionary_GetKeysetType(dictionary, &keyset); st != 0) {
        DI_CALL(kLocRemoveItem, st);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, true, DI_SOURCE, kLocRemoveItem)) return -1;
    if (keyset != kKeysetAll) {
        DI_REPORT(TB_ERRKIND_NEW, 0, kLocRemoveItem, kMsgKeysetNoRemove, nullptr);
        return -1;
    }
    VQSObject node = nullptr;
    if (!r->form || find_node(r->form, key, false, &node) != 0) {
        if (!r->form) DI_INVALID(kLocRemoveItem);
        else DI_CALL(kLocRemoveItem, -1);
        return -1;
    }
    // The value option goes; the field item stays.
    if (node) {
        if (int32_t st = ZFLDestroy(node); st != 0) {
            DI_CALL(kLocRemoveItem, st);
            return -1;
        }
    }
    return lock.release() == 0 ? 0 : -1;
}

int32_t remove_all(VQSObject) {
    DI_UNIMPLEMENTED(kLocRemoveAll);
    return -1;
}

// Fetches the text through the public string call and wraps it in a new typed value whose
// reference passes to the caller. A key without a value gives 0 and a null item, with no object
// made. If filling the object fails, its holder gives it back.
int32_t get_item(VQSObject dictionary, const char *key, VQSObject *item) {
    if (item) *item = nullptr;
    if (!dictionary || !key || !item) {
        DI_INVALID(kLocGetItem);
        return -1;
    }
    HeldA text;
    if (int32_t st = StringDictionary_GetStringItem(dictionary, key, &text.p); st != 0) {
        DI_CALL(kLocGetItem, st);
        return -1;
    }
    if (!text.p) return 0;
    Held value(VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0));
    if (!value) {
        DI_CALL(kLocGetItem, -1);
        return -1;
    }
    if (int32_t st = VQUDSetString(value.o, text.p); st != 0) {
        DI_CALL(kLocGetItem, st);
        return -1;
    }
    *item = value.take();
    return 0;
}

// A null item leaves the text null, and the string setter is called with that. Any other item has
// to be a typed value; its text is fetched into a holder that frees it on every way out.
int32_t set_item(VQSObject dictionary, const char *key, VQSObject item) {
    if (!dictionary || !key) {
        DI_INVALID(kLocSetItem);
        return -1;
    }
    HeldA text;
    if (item) {
        if (!is_user_data(item)) {
            DI_REPORT(TB_ERRKIND_NEW, 0, kLocSetItem, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        if (int32_t st = VQUDGetString(item, &text.p); st != 0) {
            DI_CALL(kLocSetItem, st);
            return -1;
        }
    }
    if (int32_t st = StringDictionary_SetStringItem(dictionary, key, text.p); st != 0) {
        DI_CALL(kLocSetItem, st);
        return -1;
    }
    return 0;
}

int32_t get_item_with_lock(VQSObject, const char *, VQSObject *lock, VQSObject *item) {
    if (lock) *lock = nullptr;
    if (item) *item = nullptr;
    DI_UNIMPLEMENTED(kLocGetItemWithLock);
    return -1;
}

int32_t release_lock(VQSObject, VQSObject) {
    DI_UNIMPLEMENTED(kLocReleaseLock);
    return -1;
}

// The answer and the status are separate: 0 in *exists means present and -1 absent, so an unknown
// key gives status 0 with *exists at -1. A field whose value option has been removed counts as
// absent.
int32_t item_exists(VQSObject dictionary, const char *key, int32_t *exists) {
    XfdlRecord *r = record(dictionary);
    if (!r || !key || !exists) {
        DI_INVALID(kLocItemExists);
        return -1;
    }
    *exists = -1;
    ObjectLock lock;
    if (!lock.take(dictionary, false, DI_SOURCE, kLocItemExists)) return -1;
    VQSObject node = nullptr;
    if (!r->form || find_node(r->form, key, false, &node) != 0) {
        if (!r->form) DI_INVALID(kLocItemExists);
        else DI_CALL(kLocItemExists, -1);
        return -1;
    }
    if (node) *exists = 0;
    return lock.release() == 0 ? 0 : -1;
}

// The pool is parsed before the old form is touched, so a pool that yields no form leaves the
// dictionary as it was. After the exchange -1 no longer means unchanged: the new form is in place
// even if its signature status cannot be read or is not 0.
int32_t read(VQSObject dictionary, VQSObject pool) {
    XfdlRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocRead);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, true, DI_SOURCE, kLocRead)) return -1;
    VQSObject form = ZFLReadFormPool(pool, 0);
    if (!form) {
        DI_CALL(kLocRead, -1);
        return -1;
    }
    if (r->form) ZFLDestroy(r->form);
    r->form = form;
    int16_t status = 0;
    if (int32_t st = ZFLGetSignatureVerificationStatus(form, &status); st != 0) {
        DI_CALL(kLocRead, st);
        return -1;
    }
    if (status != 0) {
        // The failing signatures register their own records first; the form stays.
        int16_t verified = 0;
        // Called for the records it leaves. Its result is not looked at, since the status above
        // has already decided that the read fails.
        ZFLVerifyAllSignatures(form, 0, &verified);
        DI_CALL(kLocRead, status);
        return -1;
    }
    return 0;
}

// The type string from the writer passes to the caller if mimeType is given and is freed here if
// not. It is freed after a failed write too, as it may have been set before the failure.
int32_t write(VQSObject dictionary, VQSObject pool, char **mimeType) {
    if (mimeType) *mimeType = nullptr;
    XfdlRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, true, DI_SOURCE, kLocWrite)) return -1;
    if (!r->form) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    char *written = nullptr;
    if (int32_t st = ZFLWriteDocumentPool(r->form, pool, nullptr, 0, nullptr, &written); st != 0) {
        cp_freeA(written);
        DI_CALL(kLocWrite, st);
        return -1;
    }
    if (mimeType) *mimeType = written;
    else cp_freeA(written);
    return 0;
}

// Shared by both iterator slots, which differ only in the location their failures carry. A form
// not yet read is passed on as null and gives an iterator that ends at its first call.
// new_xfdl_iterator records its own failures, so none is added here.
int32_t iterator_at(VQSObject dictionary, VQSObject *iterator, int32_t location) {
    if (iterator) *iterator = nullptr;
    XfdlRecord *r = record(dictionary);
    if (!r || !iterator) {
        DI_INVALID(location);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, false, DI_SOURCE, location)) return -1;
    VQSObject made = new_xfdl_iterator(dictionary, r->form, location);
    if (!made) return -1;
    *iterator = made;
    return 0;
}
int32_t forward_iterator(VQSObject dictionary, VQSObject *iterator) {
    return iterator_at(dictionary, iterator, kLocForwardIterator);
}
int32_t forward_string_iterator(VQSObject dictionary, VQSObject *iterator) {
    return iterator_at(dictionary, iterator, kLocForwardStringIterator);
}

modulekit::ClassGuard g_guard;

} // namespace

// The loop stops before the terminator, because strchr would find a zero character in any string.
// "AGE_1" passes, "P1.AGE" fails at the dot, and an empty key fails at once.
bool is_xfdl_identifier(const char *key) {
    static constexpr const char *kAlphabet = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
    if (!key || !*key) return false;
    for (const char *c = key; *c; ++c)
        if (!std::strchr(kAlphabet, *c)) return false;
    return true;
}

int32_t register_xfdl_dictionary_class() {
    // Static, so the table outlives this call.
    static modulekit::Table<24> object;
    object.version = kVersion11;
    object.set(2, &remove_item);
    object.set(3, &remove_all);
    object.set(4, &get_item);
    object.set(5, &set_item);
    object.set(6, &get_item_with_lock);
    object.set(7, &item_exists);
    object.set(8, &read);
    object.set(9, &write);
    object.set(10, &forward_iterator);
    object.set(11, &release_lock);
    static modulekit::Table<4> strings;
    strings.version = kVersion11;
    strings.set(0, &get_string_item);
    strings.set(1, &set_string_item);
    strings.set(2, &forward_string_iterator);
    // narrow strings
    modulekit::ClassDefinition def =
        string_dictionary_definition(kXfdlDictionaryClass, kVersion11, VQS_CLASS_COUNTED, kLocRegister, DI_SOURCE);
    // Level 1 carries the object dictionary's methods and level 2 the string methods; level 0
    // stays empty. The slot number alone decides which call reaches which function.
    def.levelCount = 3;
    def.levels[1] = {object.epv(), nullptr};
    def.levels[2] = {strings.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    // The data area is exactly one pointer, the one that attach_record stores and record_of reads.
    def.dataSize = sizeof(void *);
    def.dataToken = &g_token;
    // Without manager types the work ends once the class itself is registered.
    return register_dictionary_class(def, g_guard, {});
}

} // namespace tb::dictionary
