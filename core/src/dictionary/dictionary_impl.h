// What the dictionary classes' files share: the object-lock guard, the
// implementations' prototypes (the generated slots' wide or narrow prototypes) and the
// per-file class registrations.
#pragma once

#include <cstdint>

#include "containers/lists.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// A dictionary's (or an iterator's) object lock for one scope; waits at most the
// default lock time-out. Never held while waiting for an item's entry lock.
class ObjectLockGuard {
  public:
    // A new guard holds nothing, so leaving the scope without a successful take releases nothing.
    ObjectLockGuard() = default;
    // Copying is forbidden because two guards for one lock would release it twice.
    ObjectLockGuard(const ObjectLockGuard &) = delete;
    ObjectLockGuard &operator=(const ObjectLockGuard &) = delete;
    // The lock is given back on each way out of the scope, early returns included. Declaration
    // order matters: guards are destroyed in reverse, so a guard declared later gives its lock
    // back first.
    ~ObjectLockGuard() { release(); }
    // 0, or -1 after registering the failure at `location`.
    int32_t take(VQSObject object, bool write, int32_t location, int32_t timeout = VQS_TIMEOUT_DEFAULT) {
        // Precondition: the guard is empty. A second take would overwrite object_ and the first
        // lock would no longer be released, so call release() before using the guard again.
        TBStatus st = write ? VQS_VQSObject_LockForWrite(object, timeout) : VQS_VQSObject_LockForRead(object, timeout);
        // On a time-out or other failure object_ stays unset, so the destructor does not release a
        // lock that was never obtained. The caller must check the result, because the scope goes
        // on without a lock after -1.
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return -1;
        }
        // Stored only once the lock is held. The guard keeps the plain handle and takes no
        // reference here, so the object must outlive the guard.
        object_ = object;
        write_ = write;
        return 0;
    }
    // May be called early to end the locked part before the scope does, for instance before
    // waiting for an item's entry lock.
    void release() {
        // An empty guard returns here, which makes a second release, or the destructor after an
        // explicit one, do nothing.
        if (!object_) return;
        // The kind remembered by take decides which release is called; a write lock must not be
        // given back as a read lock.
        if (write_) VQS_VQSObject_ReleaseWriteLock(object_);
        else VQS_VQSObject_ReleaseReadLock(object_);
        // Clearing the handle marks the guard as empty and ready for another take.
        object_ = nullptr;
    }

  private:
    // Null means that no lock is held; this is the guard's only sign of ownership.
    VQSObject object_ = nullptr;
    // Has a meaning only while object_ is set; release leaves its old value, and the next
    // successful take overwrites it.
    bool write_ = false;
};

// Gives free the entry a lock object holds (on the list it was made on) and clears its
// handle, so that a second release does nothing; 0 or a list status.
int16_t release_lock_entry(VQSObject lock);

// ---- implementations (wide strings unless noted) ----
int32_t VQS_ObjectDictionary_SetKeysetType(VQSObject dictionary, uint32_t keyset);
int32_t VQS_ObjectDictionary_GetKeysetType(VQSObject dictionary, uint32_t *keyset);
int32_t VQS_ObjectDictionary_RemoveItem(VQSObject dictionary, const char16_t *key);
int32_t VQS_ObjectDictionary_RemoveAll(VQSObject dictionary);
int32_t VQS_ObjectDictionary_GetItem(VQSObject dictionary, const char16_t *key, VQSObject *item);
int32_t VQS_ObjectDictionary_SetItem(VQSObject dictionary, const char16_t *key, VQSObject item);
// Two objects come back, the item and the lock that holds its entry. The lock object is what
// ReleaseLock later expects, so a caller has to keep it along with the item.
int32_t VQS_ObjectDictionary_GetItemWithLock(VQSObject dictionary, const char16_t *key, VQSObject *lock,
                                             VQSObject *item);
// The answer is in *exists, while the return value is the status of the call; testing the return
// value alone does not tell whether the key is there.
int32_t VQS_ObjectDictionary_ItemExists(VQSObject dictionary, const char16_t *key, int32_t *exists);
int32_t VQS_ObjectDictionary_Read(VQSObject dictionary, VQSObject pool);
int32_t VQS_ObjectDictionary_Write(VQSObject dictionary, VQSObject pool, char16_t **mimeType);
int32_t VQS_ObjectDictionary_GetForwardIterator(VQSObject dictionary, VQSObject *iterator);
int32_t VQS_ObjectDictionary_ReleaseLock(VQSObject dictionary, VQSObject lock);
int32_t VQS_ObjectDictionary_GetSize(VQSObject dictionary, int32_t *size);
int32_t VQS_ObjectDictionary_Merge(VQSObject dictionary, int32_t mode, VQSObject source);
int32_t VQS_ObjectDictionary_AttachContraint(VQSObject dictionary, const char16_t *key, VQSObject constraint);
int32_t VQS_ObjectDictionary_DetachConstraint(VQSObject dictionary, const char16_t *key, VQSObject constraint);
// The array comes back through *constraints without an end mark in its type, so *count has to be
// read with it.
int32_t VQS_ObjectDictionary_GetConstraintList(VQSObject dictionary, const char16_t *key, VQSObject **constraints,
                                               int32_t *count);
int32_t VQS_ObjectDictionary_AddListOfConstraints(VQSObject dictionary, VQSObject source);
// A violation is reported through *violated and *message, apart from the returned status, so
// callers have to check both.
int32_t VQS_ObjectDictionary_VerifyConstraints(VQSObject dictionary, const char16_t *key, int32_t mode,
                                               char16_t **message, int32_t *violated);
int32_t VQS_ObjectDictionary_VerifyAllConstraints(VQSObject dictionary, int32_t mode, char16_t **message,
                                                  int32_t *violated);
int32_t VQS_ObjectDictionary_SetWriteMIMEType(VQSObject dictionary, const char16_t *mimeType);
int32_t VQS_ObjectDictionary_GetWriteMIMEType(VQSObject dictionary, char16_t **mimeType);

int32_t VQS_StringDictionary_GetStringItem(VQSObject dictionary, const char16_t *key, char16_t **value);
int32_t VQS_StringDictionary_SetStringItem(VQSObject dictionary, const char16_t *key, const char16_t *value);
int32_t VQS_StringDictionary_GetForwardStringIterator(VQSObject dictionary, VQSObject *iterator);
// Keys and values come back as two arrays with a count each; use each count for its own array.
int32_t VQS_StringDictionary_ConvertToStringList(VQSObject dictionary, char16_t ***keys, int32_t *keyCount,
                                                 char16_t ***values, int32_t *valueCount);

int32_t VQS_DictionaryConstraint_VerifyConstraint(VQSObject constraint, VQSObject dictionary, const char16_t *key,
                                                  VQSObject item, int32_t mode, char16_t **message,
                                                  int32_t *violated);
int32_t VQS_DictionaryConstraint_Read(VQSObject constraint, VQSObject pool);
int32_t VQS_DictionaryConstraint_Write(VQSObject constraint, VQSObject pool);
int32_t VQS_ConstraintDictionary_Read(VQSObject dictionary, VQSObject pool);
int32_t VQS_ConstraintDictionary_Write(VQSObject dictionary, VQSObject pool, char16_t **mimeType);

int32_t VQS_DictionaryIterator_GetNext(VQSObject iterator, char16_t **key, VQSObject *item);
// Differs from GetNext by the additional lock object, which the caller has to give free when done
// with the item.
int32_t VQS_DictionaryIterator_GetNextWithLock(VQSObject iterator, char16_t **key, VQSObject *lock,
                                               VQSObject *item);
// Narrow strings: the string iterator's own level takes narrow strings.
int32_t VQS_StringDictionaryIterator_GetNextString(VQSObject iterator, char **key, char **value);

int32_t VQS_MapDictionary_Map(VQSObject map, VQSObject input, VQSObject output, const char16_t *section,
                              VQSObject *result);
int32_t VQS_MapDictionary_ChangeSection(VQSObject map, const char16_t *section);
int32_t VQS_MapDictionary_SetSection(VQSObject map, const char16_t *section);
int32_t VQS_MapDictionary_GetSection(VQSObject map, char16_t **section);
int32_t VQS_MapDictionary_Read(VQSObject map, VQSObject pool);
int32_t VQS_MapDictionary_Write(VQSObject map, VQSObject pool, char16_t **mimeType);

// ---- class registrations of the files ----
TBStatus register_object_dictionary_classes();
// Iterators are registered apart from the dictionaries. Each of these functions returns its own
// status, so a caller has to test them one by one.
TBStatus register_iterator_classes();
TBStatus register_map_dictionary_class();
TBStatus register_manager_class();

} // namespace tb::core
