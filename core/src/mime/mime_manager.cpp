// The MIME manager: its class, its suffix tables (53 built-in pairs), the look-ups of
// MIME types by file name and of suffixes by MIME type, and the singleton's start.
#define TB_SOURCE "src/mime/mime_manager"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "MIMEManager_impl.h"
#include "StringDictionary.h"
#include "core_report.h"
#include "mime/mime.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/dictionary_functions.h"

namespace tb::core {
namespace {

// Answers which MIME type belongs to a file name and which suffix belongs to a MIME type, from two
// maps held in each manager object. Start-up registers the class with its creation and destruction
// listeners, then allocates one manager and enters it in the registry, where mime_manager looks it
// up. The creation listener fills the maps from the built-in pairs, and the destruction listener
// deletes them. Look-ups read the maps under the object's read lock and return copies the caller
// owns; changes take the write lock. The string-parsing methods are placed in the same method
// table but work without the maps.
constexpr int32_t kManagerBase = 103800;
constexpr int32_t kLocRegister = kManagerBase + 1;
// The second argument is the method's position in the class's table, counted from 0, so it must
// change if the methods are reordered.
constexpr int32_t kLocFindType = impl_location(kManagerBase, 0);
constexpr int32_t kLocFindSuffix = impl_location(kManagerBase, 1);
constexpr int32_t kLocAddEntry = impl_location(kManagerBase, 8);
constexpr int32_t kLocRemoveEntry = impl_location(kManagerBase, 9);
constexpr int32_t kLocAddByDictionary = impl_location(kManagerBase, 10);
constexpr int32_t kLocOnCreation = 1987;
constexpr int32_t kLevel = MIMEManager_LEVEL;

// Ties the constants used here to those of the class header, so a new name, version, base number
// or method count stops the build. A twelfth method also needs its own assignment in
// VQS_MIMEManager_RegisterClass.
static_assert(same_name(kMIMEManagerClass, MIMEManager_CLASS_NAME) && kMIMEManagerVersion == MIMEManager_VERSION &&
              kManagerBase == MIMEManager_BASE_ID && MIMEManager_SlotCount == 11);
// Each of these compares a slot's declared type with the function put into it, so a changed
// signature is found here at compile time.
static_assert(std::is_same_v<MIMEManager_FindMIMEType_SlotA, decltype(&VQS_MIMEManager_FindMIMEType)>);
static_assert(std::is_same_v<MIMEManager_BreakIntoParts_SlotA, decltype(&VQS_MIMEManager_BreakIntoParts)>);
static_assert(std::is_same_v<MIMEManager_IsValidMIME_SlotA, decltype(&VQS_MIMEManager_IsValidMIME)>);
static_assert(std::is_same_v<MIMEManager_AddEntry_SlotA, decltype(&VQS_MIMEManager_AddEntry)>);
static_assert(std::is_same_v<MIMEManager_AddEntriesByDictionary_SlotA,
                             decltype(&VQS_MIMEManager_AddEntriesByDictionary)>);

// The built-in pairs in load order (each added keeping an earlier suffix of its type).
// This system runs without an operating-system store of suffix associations, so these
// and the entries added at run time are the whole answer.
const char *const kBuiltIn[][2] = {
    {"a", "application/vexo_bin"},        {"arc", "application/vexo_bin"},
    {"asx", "video/x-ms-asf"},            {"au", "audio/basic"},
    {"bat", "text/plain"},                {"bin", "application/vexo_bin"},
    {"bmp", "image/bmp"},                 {"c", "text/plain"},
    {"com", "application/vexo_bin"},      {"cpp", "text/plain"},
    {"dll", "application/vexo_bin"},      {"doc", "application/msword"},
    {"exe", "application/vexo_bin"},      {"form", "application/vexo_form"},
    {"frm", "application/vexo_form"},     {"frm", "application/x-xfdl"},
    {"frm", "application/vnd.ufdl"},      {"frm", "application/vnd.xfdl"},
    {"gif", "image/gif"},                 {"htm", "text/html"},
    {"html", "text/html"},                {"idx", "application/vexo_index"},
    {"jpeg", "image/jpeg"},               {"jpg", "image/jpeg"},
    {"moov", "video/quicktime"},          {"mov", "video/quicktime"},
    {"mpeg", "video/mpeg"},               {"mpg", "video/mpeg"},
    {"o", "application/vexo_bin"},        {"obj", "application/vexo_bin"},
    {"pas", "text/plain"},                {"pdf", "application/pdf"},
    {"png", "image/png"},                 {"ras", "image/rast"},
    {"rast", "image/rast"},               {"rtf", "application/rtf"},
    {"snd", "audio/basic"},               {"tif", "image/tiff"},
    {"tiff", "image/tiff"},               {"txt", "text/plain"},
    {"ufd", "application/vexo_form"},     {"ufd", "application/vnd.ufdl"},
    {"ufdl", "application/vexo_form"},    {"ufdl", "application/vnd.ufdl"},
    {"wav", "audio/wav"},                 {"wp", "application/wordperfect"},
    {"wri", "application/vexo_bin"},      {"xfd", "application/x-xfdl"},
    {"xfd", "application/vnd.xfdl"},      {"xfdl", "application/x-xfdl"},
    {"xfdl", "application/vnd.xfdl"},     {"Z", "application/vexo_bin"},
    {"zip", "application/x-zip-compressed"}};
// There are fewer suffixes than pairs, because "frm", "ufd", "ufdl", "xfd" and "xfdl" repeat. For
// a repeated suffix the last pair wins, so "frm" finds "application/vnd.xfdl". For a repeated type
// the first pair wins, so "text/plain" finds "bat". Reordering the pairs therefore changes
// answers.
static_assert(std::size(kBuiltIn) == 53);

// The manager's private record: both directions of the table, guarded by the object's
// read/write lock.
struct Tables {
    // Keys are compared exactly, including case, and hold no leading dot. The two maps need not
    // mirror each other: "application/x-xfdl" leads to "frm", while "frm" leads to
    // "application/vnd.xfdl".
    std::unordered_map<std::string, std::string> suffixToType;
    std::unordered_map<std::string, std::string> typeToSuffix;
};

// Gives null when the object has no method table, when its class has too few levels to include the
// manager's, or after on_destruction has cleared the word. Callers treat null as an invalid
// argument. The level test must come before levelWords is indexed.
Tables *tables_of(VQSObject manager) {
    VEPV *v = __atomic_load_n(&manager->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kLevel) return nullptr;
    return reinterpret_cast<Tables *>(manager->levelWords[kLevel]);
}

// Holds the manager's read or write lock for a scope.
class Lock {
  public:
    // Waits without a time limit. The lock may still fail, so users must check status() before
    // touching the maps.
    Lock(VQSObject object, bool write, int32_t location) : object_(object), write_(write) {
        status_ = write ? VQS_VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)
                        : VQS_VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE);
        if (status_ != 0) TB_CORE_CALL(location, status_);
    }
    ~Lock() {
        // Releases only a lock that was obtained, and in the same mode in which it was taken.
        if (status_ == 0) write_ ? VQS_VQSObject_ReleaseWriteLock(object_) : VQS_VQSObject_ReleaseReadLock(object_);
    }
    // A copy would release the lock twice.
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    TBStatus status() const { return status_; }

  private:
    VQSObject object_;
    bool write_;
    TBStatus status_;
};

// Copies the terminating zero as well: "text/plain" has 10 characters and takes 11 bytes. An empty
// string gives a one-byte copy, so null means out of memory and nothing else.
char *copy_out(const std::string &s, int32_t location) {
    char *c = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    if (!c) TB_CORE_NO_MEMORY(location);
    else std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

// The caller must hold the write lock, or be setting up a table that isn't attached to an object
// yet. The suffix always gets the new type; keep protects only the other direction. Adding "log"
// for "text/plain" with keep leaves "bat" as that type's suffix, and without keep makes it "log".
int32_t add_entry_locked(Tables *t, const char *suffix, const char *type, bool keep) {
    t->suffixToType[suffix] = type;
    if (!keep || t->typeToSuffix.find(type) == t->typeToSuffix.end()) t->typeToSuffix[type] = suffix;
    return 0;
}

TBStatus on_creation(VQSObject manager) try {
    auto *t = new Tables;
    for (const auto &pair : kBuiltIn) add_entry_locked(t, pair[0], pair[1], true);
    // Stored after the table is filled, so tables_of doesn't hand out a half-loaded one.
    manager->levelWords[kLevel] = reinterpret_cast<uintptr_t>(t);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocOnCreation, -1)

TBStatus on_destruction(VQSObject manager) {
    Tables *t = tables_of(manager);
    // The word is cleared before the delete so that it never points at freed memory. A manager
    // without a table gives null here, and deleting null does nothing.
    manager->levelWords[kLevel] = 0;
    delete t;
    return 0;
}

// The answer arrives as 0 for yes, so both the call's status and the answer must be 0. A failed
// query counts as not registered.
bool class_registered() {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(kMIMEManagerClass, kMIMEManagerVersion, &answer) == 0 && answer == 0;
}

} // namespace

TBStatus VQS_MIMEManager_RegisterClass() {
    // Makes a repeated call harmless: the class and its listeners aren't registered a second time.
    if (class_registered()) return 0;
    MIMEManager_EPV own{};
    MIMEManager_InitTable(as_epv(own), MIMEManager_VERSION);
    // Fills all 11 slots counted by the assertion above. The six from BreakIntoParts to
    // IsValidMIME are the string methods, which use the manager only for a null check.
    own.FindMIMEType = &VQS_MIMEManager_FindMIMEType;
    own.FindSuffix = &VQS_MIMEManager_FindSuffix;
    own.BreakIntoParts = &VQS_MIMEManager_BreakIntoParts;
    own.GetParam = &VQS_MIMEManager_GetParam;
    own.AddParam = &VQS_MIMEManager_AddParam;
    own.DeleteParam = &VQS_MIMEManager_DeleteParam;
    own.UpdateParam = &VQS_MIMEManager_UpdateParam;
    own.IsValidMIME = &VQS_MIMEManager_IsValidMIME;
    own.AddEntry = &VQS_MIMEManager_AddEntry;
    own.RemoveEntry = &VQS_MIMEManager_RemoveEntry;
    own.AddEntriesByDictionary = &VQS_MIMEManager_AddEntriesByDictionary;
    TBStatus st = register_generated_class(kMIMEManagerClass, kMIMEManagerVersion, MIMEManager_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion, VQS_CLASS_COUNTED,
                                           {nullptr, nullptr, as_epv(own)}, MIMEManager_MethodNames,
                                           static_cast<int32_t>(std::size(MIMEManager_MethodNames)));
    // The listeners must be in place before the first manager is allocated, since a manager made
    // without the creation listener would have no tables. Each step runs only if the one before
    // succeeded, so st holds the first failure.
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kMIMEManagerClass, kMIMEManagerVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kMIMEManagerClass, kMIMEManagerVersion, &on_destruction, 0);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

// The order matters: the class must exist before an object of it can be allocated, and the object
// before it can be entered in the registry.
TBStatus mime_manager_start(VQSObject registry) {
    TBStatus st = VQS_MIMEManager_RegisterClass();
    if (st != 0) return st;
    VQSObject manager = VQSObject_AllocateObjectImpl(kMIMEManagerClass, kMIMEManagerVersion, 0, 0);
    if (!manager) {
        TB_CORE_CALL(kLocRegister, -1);
        return -1;
    }
    // Entered under the same class name and version that mime_manager asks for; the two calls must
    // stay in step.
    st = VQXRegisterInterface(registry, manager, kMIMEManagerClass, kMIMEManagerVersion, kMIMEManagerVersion,
                              kMIMEManagerVersion, 0, nullptr, 0, nullptr);
    // No early return here, because the reference from the allocation has to be released on
    // failure too.
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    VQS_VQSObject_ReleaseRef(manager); // the registry holds the only reference
    return st;
}

int32_t VQS_MIMEManager_FindMIMEType(VQSObject manager, const char *name, char **mimeType) try {
    if (!manager || !mimeType) {
        TB_CORE_INVALID(kLocFindType);
        return -1;
    }
    *mimeType = nullptr;
    // The tables are fetched before the lock is taken, as the pointer is set at creation and
    // cleared only at destruction. The lock guards the contents of the maps.
    Tables *t = tables_of(manager);
    if (!name || !t) {
        TB_CORE_INVALID(kLocFindType);
        return -1;
    }
    // The key: from the last "." on, or the file-name part after the last backslash.
    std::string key;
    // The last dot counts, so "a.tar.gz" gives the key "gz".
    if (const char *dot = std::strrchr(name, '.')) {
        key = dot + 1;
    } else {
        std::string n(name);
        while (!n.empty() && n.back() == '\\') n.pop_back();
        const size_t slash = n.rfind('\\');
        key = slash == std::string::npos ? n : n.substr(slash + 1);
    }
    // Stays the answer when the suffix has no entry, so an unknown suffix is a success.
    std::string result = "application/octet-stream";
    {
        // The scope ends the lock before the debug output and the allocation. The type is copied
        // inside it because the iterator may be invalid once a writer gets in.
        Lock lock(manager, false, kLocFindType);
        if (lock.status() != 0) return lock.status();
        // The comparison is exact: the key "TXT" doesn't match the entry "txt".
        auto it = t->suffixToType.find(key);
        if (it != t->suffixToType.end()) result = it->second;
    }
    ActualOnDebugStringf("FindMIMEType file: |%s| MIME: |%s|", name, result.c_str());
    *mimeType = copy_out(result, kLocFindType);
    return *mimeType ? 0 : -1;
}
TB_CORE_C_BOUNDARY(kLocFindType, -1)

int32_t VQS_MIMEManager_FindSuffix(VQSObject manager, const char *mimeType, char **suffix) try {
    // Cleared before the arguments are judged, so the output is null after each failure that
    // follows.
    if (suffix) *suffix = nullptr;
    Tables *t = manager ? tables_of(manager) : nullptr;
    if (!t || !mimeType || !suffix) {
        TB_CORE_INVALID(kLocFindSuffix);
        return -1;
    }
    MimeParts parts;
    // With false, anything after the ";" is left unparsed: "text/html; charset=x" is looked up as
    // "text/html" and gives "htm".
    const int32_t fault = mime_split(mimeType, false, &parts);
    if (fault) {
        // The parse error is reported at the position of BreakIntoParts, followed by this method's
        // own position as its caller.
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, impl_location(kManagerBase, 2), fault, mimeType);
        TB_CORE_CALL(kLocFindSuffix, -1);
        return -1;
    }
    const std::string key = parts.type + "/" + parts.subtype;
    // Stays empty for a type without an entry. The call still succeeds, so callers must test for
    // an empty string and not for an error status.
    std::string result;
    {
        Lock lock(manager, false, kLocFindSuffix);
        if (lock.status() != 0) return lock.status();
        auto it = t->typeToSuffix.find(key);
        if (it != t->typeToSuffix.end()) result = it->second;
    }
    ActualOnDebugStringf("FindSuffix MIME: |%s| suffix: |%s|", mimeType, result.c_str());
    *suffix = copy_out(result, kLocFindSuffix);
    return *suffix ? 0 : -1;
}
TB_CORE_C_BOUNDARY(kLocFindSuffix, -1)

int32_t VQS_MIMEManager_AddEntry(VQSObject manager, const char *suffix, const char *mimeType, int32_t keep) try {
    Tables *t = manager ? tables_of(manager) : nullptr;
    // keep is a flag with -1 for yes and 0 for no; other values, 1 among them, are refused.
    if (!t || !suffix || !mimeType || (keep != 0 && keep != -1)) {
        TB_CORE_INVALID(kLocAddEntry);
        return -1;
    }
    Lock lock(manager, true, kLocAddEntry);
    if (lock.status() != 0) return lock.status();
    // The suffix must come without its dot, because the look-up key starts after the last dot and
    // an entry ".log" would never be found. The type must likewise be bare, as FindSuffix leaves
    // parameters out of its key.
    return add_entry_locked(t, suffix, mimeType, keep == -1);
}
TB_CORE_C_BOUNDARY(kLocAddEntry, -1)

int32_t VQS_MIMEManager_RemoveEntry(VQSObject manager, const char *suffix, const char *mimeType) try {
    Tables *t = manager ? tables_of(manager) : nullptr;
    if (!t || !suffix || !mimeType) {
        TB_CORE_INVALID(kLocRemoveEntry);
        return -1;
    }
    Lock lock(manager, true, kLocRemoveEntry);
    if (lock.status() != 0) return lock.status();
    // The suffix alone decides whether there is something to remove; the MIME type given matters
    // only for the other map.
    auto it = t->suffixToType.find(suffix);
    if (it == t->suffixToType.end()) {
        // An unknown suffix returns this message number and not -1, so callers can tell it from a
        // bad argument.
        TB_CORE_CALL(kLocRemoveEntry, TB_MSG_NO_LIST_ENTRY);
        return TB_MSG_NO_LIST_ENTRY;
    }
    t->suffixToType.erase(it);
    auto back = t->typeToSuffix.find(mimeType);
    // The type's entry goes only if it names this suffix. Removing "txt" for "text/plain" leaves
    // the built-in "bat" in place. Removing "bat" clears the entry, and no other suffix moves up
    // to replace it.
    if (back != t->typeToSuffix.end() && back->second == suffix) t->typeToSuffix.erase(back);
    return 0;
}
TB_CORE_C_BOUNDARY(kLocRemoveEntry, -1)

VQSObject mime_manager() {
    // Null is the answer both when there is no global registry and when the manager can't be found
    // in it, so callers must test for it.
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = -1;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kMIMEManagerClass, kMIMEManagerVersion, 0, nullptr, 0, &match, &found) != 0)
        return nullptr;
    return found;
}

int32_t VQS_MIMEManager_AddEntriesByDictionary(VQSObject manager, VQSObject dictionary) try {
    if (!manager || !dictionary) {
        TB_CORE_INVALID(kLocAddByDictionary);
        return -1;
    }
    // The string dictionary's own walk, through the C functions so that a derived class's
    // iterator answers; an object that is no string dictionary fails here.
    VQSObject it = nullptr;
    int32_t st = ::StringDictionary_GetForwardStringIterator(dictionary, &it);
    // Success without an iterator is turned into an error, so the loop never runs on a null one.
    if (st == 0 && !it) st = -1;
    // The write lock is taken anew in AddEntry for each pair, so other threads can read between
    // pairs, and pairs added before a failure stay.
    while (st == 0) {
        char *key = nullptr, *value = nullptr;
        st = ::StringDictionaryIterator_GetNextString(it, &key, &value);
        // A null key with success marks the end. It is noted before the strings are freed, because
        // key can't be tested for this afterwards.
        const bool end = st == 0 && !key;
        // An item without text adds nothing.
        if (st == 0 && key && value) st = VQS_MIMEManager_AddEntry(manager, key, value, -1);
        // Both strings belong to this loop and are freed in each round, including the last and a
        // failed one.
        cp_freeA(key);
        cp_freeA(value);
        if (end) break;
    }
    if (it) VQS_VQSObject_ReleaseRef(it);
    if (st != 0) {
        TB_CORE_CALL(kLocAddByDictionary, st);
        return st;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocAddByDictionary, -1)

} // namespace tb::core
