// Dictionaries: the dictionary manager and its two registries, the object, string,
// constraint and map dictionaries, the abstract constraint, the iterators and the item
// locks, and the start-up listeners that create the manager and register the core's
// four dictionary types.
//
// Lock rules (no thread ever waits for an item while it holds a dictionary's lock):
//  - an item's entry lock is taken first, the dictionary's object lock after it;
//  - reading, walking and locking items take the dictionary's read lock only for the
//    moment of fetching its current lists (each fetched list gets a reference of its
//    own), and wait for entries with no dictionary lock held;
//  - ReleaseLock and a lock's destruction take no dictionary lock;
//  - an iterator and a DictionaryLock keep the list they were made on (with a reference),
//    whatever section a map dictionary switches to later.
// The one exception is the map dictionary's Read, which keeps its write lock across the
// whole text so that no other thread sees its section switches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "containers/lists.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// ---- classes ----
inline constexpr const char16_t *kObjectDictionaryClass = u"com.vexo.ObjectDictionary";
inline constexpr const char16_t *kStringDictionaryClass = u"com.vexo.StringDictionary";
inline constexpr const char16_t *kConstraintDictionaryClass = u"com.vexo.ConstraintDictionary";
inline constexpr const char16_t *kMapDictionaryClass = u"com.vexo.MapDictionary";
inline constexpr const char16_t *kFilterMapDictionaryClass = u"com.vexo.FilterMapDictionary";
inline constexpr const char16_t *kDictionaryConstraintClass = u"com.vexo.DictionaryConstraint";
inline constexpr const char16_t *kDictionaryIteratorClass = u"com.vexo.DictionaryIterator";
inline constexpr const char16_t *kStringDictionaryIteratorClass = u"com.vexo.StringDictionaryIterator";
inline constexpr const char16_t *kDictionaryLockClass = u"com.vexo.DictionaryLock";
inline constexpr const char16_t *kDictionaryManagerClass = u"com.vexo.DictionaryManager";
inline constexpr uint32_t kObjectDictionaryVersion = 0x01010300u;  // also string and constraint
inline constexpr uint32_t kDictionaryVersion1 = 0x01000300u;      // every other class here

// Levels of the classes' own tables.
inline constexpr int32_t kObjectDictionaryLevel = 1;
inline constexpr int32_t kStringDictionaryLevel = 2;
inline constexpr int32_t kMapDictionaryLevel = 3;
inline constexpr int32_t kIteratorLevel = 1;
inline constexpr int32_t kLockLevel = 1;

// ---- type names the core registers ----
inline constexpr const char16_t *kTypeObjectDictionary = u"application/x-objectdictionary";
inline constexpr const char16_t *kTypeStringDictionary = u"application/x-stringdictionary";
inline constexpr const char16_t *kTypeConstraintDictionary = u"application/vnd.ConstraintDictionary";
inline constexpr const char16_t *kTypeMapDictionary = u"application/x-mapdictionary";

// ---- messages of the dictionaries ----
inline constexpr int32_t kMsgKeysetNoSet = 2109;       // "...does not allow dictionary items to be set or created"
inline constexpr int32_t kMsgKeysetNoCreate = 2110;    // "...does not allow the creation of new dictionary items"
inline constexpr int32_t kMsgKeysetNoRemove = 2111;    // "...does not allow the removal of existing dictionary items"
inline constexpr int32_t kMsgTypeNotRegistered = 2117; // "The requested MIME type is not registered"
inline constexpr int32_t kMsgMapLineFormat = 1432;     // "The input line was not of the format <id>=<expression>:"
inline constexpr int32_t kMsgMapIdentifier = 1433;     // "The following identifier is not valid:"

// Event order of the manager's start-up listener and of the type listeners after it.
inline constexpr int32_t kManagerListenerOrder = 1000;
inline constexpr int32_t kTypeListenerOrder = 3000;

// ---- records ----

// One per object dictionary (level 1). The keyset type and the write type are guarded by
// the object lock; the two list pointers too (a map dictionary replaces them).
struct DictionaryRecord {
    uint32_t keyset = 2;
    char16_t *writeType = nullptr;
    ZULList *items = nullptr;
    ZULList *constraints = nullptr;
    // Serialises the changes of the constraint lists (create-or-append must be one step);
    // held only around list operations that never wait for a caller's lock.
    std::mutex constraintChanges;
};
DictionaryRecord *dictionary_record(VQSObject dictionary);

// The dictionary's current lists, each with a reference of its own (given back by the
// destructor), fetched under the read lock.
struct HeldLists {
    ZULList *items = nullptr;
    ZULList *constraints = nullptr;
    HeldLists() = default;
    HeldLists(const HeldLists &) = delete;
    HeldLists &operator=(const HeldLists &) = delete;
    ~HeldLists();
};
// 0, or -1 after registering the failure at `location`.
int32_t hold_lists(VQSObject dictionary, HeldLists &out, int32_t location);

// A new item or constraint list as a dictionary keeps them.
ZULList *new_dictionary_list();

// The two internal list functions the map dictionary uses.
int32_t VQS_ObjectDictionary_GetInternalList(VQSObject dictionary, ZULList **items, ZULList **constraints);
int32_t VQS_ObjectDictionary_ReplaceInternalList(VQSObject dictionary, ZULList *items, ZULList *constraints);

// A new iterator (or string iterator) walking `items` of the dictionary; one reference for
// the caller, or null after a record at `location`.
VQSObject new_dictionary_iterator(VQSObject dictionary, ZULList *items, bool strings, int32_t location);
// A new lock object that keeps `entry` of `items`; on failure the entry is given free.
VQSObject new_dictionary_lock(VQSObject dictionary, ZULList *items, ZULEntryLock entry, int32_t location);

// The wide string of a string item's value (a typed value), or null for none; false after
// a failure was registered.
bool string_of_value(VQSObject value, char16_t **out, int32_t location);

// ---- the manager ----

// The dictionary manager found in the global registry, with a reference for the caller;
// null before event 24003 or after shutdown. Code inside the core reaches the manager
// this way (and then calls the DictionaryManager_ C functions with it): the API
// library's DictionaryManager_GetSingleton is bound only once the start-up returned.
VQSObject dictionary_manager();

// ---- registration and start-up ----
// Registers every dictionary class (once per object system).
TBStatus register_dictionary_classes();
// The listeners of event 24003: the manager's (order 1000) and the four type listeners
// (order 3000), registered with the global registry.
TBStatus register_dictionary_listeners(VQSObject registry);

// ---- the map dictionary's text format ----

// Receives what the text reader finds, in order; a non-zero status stops the reading.
class MapTextSink {
  public:
    virtual ~MapTextSink() = default;
    virtual int32_t section(std::u16string_view name) = 0;
    virtual int32_t item(std::u16string_view name, std::u16string_view expression) = 0;
};
// What stopped a read: a message of the format (1432, 1433 with the name part), or the
// sink's status (message 0).
struct MapTextError {
    int32_t message = 0;
    int32_t status = 0;
    std::u16string extra;
};
// Reads the text format; 0 at its end, else -1 with *error filled.
int32_t read_map_text(std::u16string_view text, MapTextSink &sink, MapTextError *error);
// The white space the reader trims (an explicit UTF-16 set, independent of the locale).
bool map_white_space(char16_t c);

// ---- the form engine behind Map ----

// The form-node functions Map computes on: a scratch form with one page, options of its
// global item made by name, computations, literals. By default the form library's C
// functions; tests may install another (null: the form library's again).
struct MapFormEngine {
    // A new form of the version with one page of that name; 0 or a status.
    int32_t (*create_form)(const char16_t *version, const char16_t *page, void **form);
    // The option of that name in the page's global item, made when missing; null on failure.
    void *(*option)(void *form, const char16_t *name);
    int32_t (*set_computation)(void *form, void *option, const char16_t *expression);
    int32_t (*set_literal)(void *form, const char16_t *name, const char16_t *value);
    // A new copy (cp_freeW) of the option's computed literal, or null.
    int32_t (*get_literal)(void *form, const char16_t *name, char16_t **value);
    void (*destroy)(void *form);
};
void set_map_form_engine(const MapFormEngine *engine);
const MapFormEngine *map_form_engine();

// ---- files ----

// The MIME type of a file by its name, as the MIME manager's table answers, as a new wide
// string (cp_freeW); null after a failure was registered.
char16_t *dictionary_mime_type_of(const char *path);
// The companion map file name of a path ("a/b.tar.gz" -> "a/b.tar.mdd", "a/notes" ->
// "a/notes.mdd"); folders end at "/" or "\".
std::string companion_map_name(const std::string &path);
// Whether a companion map may choose how its file is read: under an API folder of the
// installation, a regular file, writable by no other user. *why says why not.
bool trusted_companion(const std::string &path, std::string *why);

} // namespace tb::core
