// The dictionary manager: the registries of dictionary types and constraint types, the
// creation and reading of dictionaries by type name and from files (with a trusted
// companion map file), the start-up listeners, and the registration of every
// dictionary class.
#define TB_SOURCE "src/dictionary/manager"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "DataPool.h"
#include "DictionaryManager.h"
#include "DictionaryManager_impl.h"
#include "FilterMapDictionary.h"
#include "MapDictionary.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "datapool/datapool.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_impl.h"
#include "util/process_values.h"
#include "events/event.h"
#include "mime/mime.h"
#include "platform/ascii.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "events/startup_events.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "util/util_file.h"
#include "util/util_misc.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103350;
// Slots 0 to 9 follow the order in which the methods are defined below, from
// RegisterDictionaryMIMEType to ReadFromFile. The helpers that serve ReadFromFile report under
// slot 9 as well.
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocCreateListener = 2206;
constexpr int32_t kLocStartup = 2224;

// Maps a type name to the class name and version that create_rlocked hands to the object
// allocator. The strings are copies, so the caller's buffers need not outlive the registration.
struct TypeEntry {
    std::u16string type;
    std::u16string className;
    uint32_t version;
};
struct Registry {
    std::vector<TypeEntry> entries;
};
// One per manager: the dictionary types, then the constraint types. Guarded by the
// manager's object lock.
struct ManagerRecord {
    Registry types;
    Registry constraints;
};

// Null for a null object, for an object with too few class levels, and before manager_created or
// after manager_destroyed has run. The methods below treat null as an invalid argument.
ManagerRecord *manager_record(VQSObject manager) {
    if (!manager) return nullptr;
    VEPV *v = __atomic_load_n(&manager->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= DictionaryManager_LEVEL) return nullptr;
    return reinterpret_cast<ManagerRecord *>(manager->levelWords[DictionaryManager_LEVEL]);
}

void drop_ref(VQSObject value) {
    if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
}

TBStatus manager_created(VQSObject manager) {
    auto *r = new (std::nothrow) ManagerRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocCreateListener);
        return -1;
    }
    // The record hangs on the object's word for the manager's level. When the allocation fails,
    // the listener returns -1 and the word is not written.
    manager->levelWords[DictionaryManager_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus manager_destroyed(VQSObject manager) {
    delete manager_record(manager);
    manager->levelWords[DictionaryManager_LEVEL] = 0;
    return 0;
}

// The manager's registries are waited for without limit.
int32_t lock_manager(ObjectLockGuard &g, VQSObject manager, bool write, int32_t location) {
    return g.take(manager, write, location, VQS_TIMEOUT_INFINITE);
}

// Shared by the dictionary and the constraint registration, with the flag choosing the registry.
// The class name is stored without a look-up, so an unregistered class shows up when
// create_rlocked tries to allocate it.
int32_t add_type(VQSObject manager, bool constraints, const char16_t *type, const char16_t *className,
                 uint32_t version, int32_t location) try {
    ManagerRecord *r = manager_record(manager);
    if (!r || !type || !className) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // The strings are copied before the lock is taken, which keeps this work out of the locked
    // stretch. An exception from a failed allocation ends at the boundary macro and does not leave
    // through the C interface.
    TypeEntry e{type, className, version};
    ObjectLockGuard g;
    if (lock_manager(g, manager, true, location) != 0) return -1;
    // A second entry of a name is kept; lookups find the first.
    (constraints ? r->constraints : r->types).entries.push_back(std::move(e));
    return 0;
}
TB_CORE_C_BOUNDARY(location, -1)

int32_t remove_type(VQSObject manager, bool constraints, const char16_t *type, int32_t location) {
    ManagerRecord *r = manager_record(manager);
    if (!r || !type) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ObjectLockGuard g;
    if (lock_manager(g, manager, true, location) != 0) return -1;
    auto &v = (constraints ? r->constraints : r->types).entries;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].type != type) continue;
        // The last entry moves into the removed one's place.
        if (i + 1 != v.size()) v[i] = std::move(v.back());
        v.pop_back();
        break;
    }
    return 0;
}

// The caller receives an array of copied names and must free both the names and the array. An
// empty registry gives 0 with a null list and a count of 0. Duplicate names appear as often as
// they were registered.
int32_t list_types(VQSObject manager, bool constraints, char16_t ***list, int32_t *count, int32_t location) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    ManagerRecord *r = manager_record(manager);
    if (!r || !list || !count) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ObjectLockGuard g;
    if (lock_manager(g, manager, false, location) != 0) return -1;
    auto &v = (constraints ? r->constraints : r->types).entries;
    const auto n = static_cast<int32_t>(v.size());
    if (n == 0) return 0;
    auto **a = reinterpret_cast<char16_t **>(cp_mallocA(static_cast<int32_t>(sizeof(char16_t *)) * n));
    if (!a) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    // Cleared up front so that cp_freelistW can run over all n places when a copy fails halfway.
    for (int32_t i = 0; i < n; ++i) a[i] = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (!(a[i] = cp_strdupW(v[static_cast<size_t>(i)].type.c_str()))) {
            cp_freelistW(&a, n);
            TB_CORE_NO_MEMORY(location);
            return -1;
        }
    }
    // The array holds copies, so the registry is no longer needed and the lock can go before the
    // results are handed out.
    g.release();
    *list = a;
    *count = n;
    return 0;
}

// A new object of the first entry of that name (read lock held by the caller).
VQSObject create_rlocked(ManagerRecord *r, bool constraints, const char16_t *type, int32_t location) {
    // The caller's lock must last through the allocation, because the class name passed on is the
    // registry's own string. The comparison is exact, including upper and lower case, and a failed
    // allocation does not move on to a later duplicate.
    for (const TypeEntry &e : (constraints ? r->constraints : r->types).entries) {
        if (e.type != type) continue;
        VQSObject o = VQSObject_AllocateObjectImpl(e.className.c_str(), e.version, 0, 0);
        if (!o) TB_CORE_CALL(location, 0);
        return o;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgTypeNotRegistered, nullptr);
    return nullptr;
}

int32_t create(VQSObject manager, bool constraints, const char16_t *type, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    ManagerRecord *r = manager_record(manager);
    if (!r || !type || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ObjectLockGuard g;
    if (lock_manager(g, manager, false, location) != 0) return -1;
    *out = create_rlocked(r, constraints, type, location);
    // create_rlocked has already reported the reason, so no second error is added here.
    return *out ? 0 : -1;
}

// ---- files ----

struct Text {
    char16_t *p = nullptr;
    Text() = default;
    Text(const Text &) = delete;
    ~Text() { cp_freeW(p); }
};

// Reads the file at path with the manager's Read as `type` (a pool of the mode).
int32_t read_file(VQSObject manager, const std::string &path, const char *mode, const char16_t *type, VQSObject *out,
                  int32_t location) {
    *out = nullptr;
    VQSObject pool = dp_open_file(path.c_str(), mode);
    if (!pool) {
        TB_CORE_CALL(location, 0);
        return -1;
    }
    // The pool is closed whether or not the read worked, so nothing of the file stays open after
    // this function. On success the caller owns the dictionary in out.
    int32_t st = ::DictionaryManager_ReadW(manager, type, pool, out);
    ::DPClose(&pool);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

// What a companion map file says: the dictionary type and the write type (each may stay
// null). The map is handed out for the filter.
int32_t read_companion(VQSObject manager, const std::string &mapPath, VQSObject *map, Text &type, Text &writeType,
                       int32_t location) {
    // On failure the map is null again and the caller has nothing to release. On success the
    // caller owns one reference to it.
    if (read_file(manager, mapPath, "rt", kTypeMapDictionary, map, location) != 0) return -1;
    Text section;
    // The section found after reading decides the case. A non-empty name means that the file
    // declared sections, and the map switches to the unnamed one and evaluates with null.
    // Otherwise the entries are put under "output" and that name is evaluated.
    int32_t st = ::MapDictionary_GetSectionW(*map, &section.p);
    const char16_t *evaluate = nullptr;
    if (st == 0 && section.p && *section.p) {
        // The file declared sections: the unnamed section holds the template values.
        st = ::MapDictionary_ChangeSectionW(*map, nullptr);
    } else if (st == 0) {
        st = ::MapDictionary_SetSectionW(*map, u"output");
        evaluate = u"output";
    }
    VQSObject result = nullptr;
    if (st == 0) st = ::MapDictionary_MapW(*map, nullptr, nullptr, evaluate, &result);
    // Each step runs only if the one before it worked, so one check at the end covers the chain.
    // The evaluated result is a temporary dictionary that is dropped once the two types have been
    // copied out of it.
    if (st == 0) st = ::StringDictionary_GetStringItemW(result, u"template_mimetype", &type.p);
    if (st == 0) st = ::StringDictionary_GetStringItemW(result, u"template_writemimetype", &writeType.p);
    drop_ref(result);
    if (st != 0) {
        drop_ref(*map);
        *map = nullptr;
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------- files

VQSObject dictionary_manager() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = kMatchNone;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kDictionaryManagerClass, kDictionaryVersion1, 0, nullptr, 0, &match, &found) != 0)
        return nullptr;
    return found;
}

char16_t *dictionary_mime_type_of(const char *path) {
    // The MIME manager's table answers (a name without a suffix there is
    // "application/octet-stream").
    VQSObject manager = mime_manager();
    if (!manager) {
        TB_CORE_CALL(loc(9), -1);
        return nullptr;
    }
    char *type = nullptr;
    // The manager's reference is given back before the result is tested, so both outcomes release
    // it. The narrow type is then converted, and the caller must free the wide copy.
    int32_t st = VQS_MIMEManager_FindMIMEType(manager, path ? path : "", &type);
    VQS_VQSObject_ReleaseRef(manager);
    if (st != 0) {
        TB_CORE_CALL(loc(9), st);
        return nullptr;
    }
    char16_t *copy = nullptr;
    if (cp_convertAToW(type, &copy) != 0 || !copy) {
        cp_freeA(type);
        TB_CORE_NO_MEMORY(loc(9));
        return nullptr;
    }
    cp_freeA(type);
    return copy;
}

// Replaces the last suffix of the file name with ".mdd", or appends it when there is none.
// "/a/page.html" gives "/a/page.mdd", and "x.tar.gz" gives "x.tar.mdd". In "/a.d/file" the last
// dot is at 2, before the name's start at 5, so it belongs to the folder and the result is
// "/a.d/file.mdd".
std::string companion_map_name(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return path + ".mdd";
    return path.substr(0, dot) + ".mdd";
}

bool trusted_companion(const std::string &path, std::string *why) {
    struct stat st;
    // lstat does not follow a link in the last part of the path, so a symbolic link is turned down
    // here even if it points to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = "not a regular file";
        return false;
    }
    if (!platform::trusted_place(st, why)) return false;
    char resolved[PATH_MAX];
    // Resolves links and ".." in the folders, so that the comparison below works on real paths.
    // The base folders are resolved in the same way, as otherwise a linked installation folder
    // would never match.
    if (!::realpath(path.c_str(), resolved)) {
        if (why) *why = "its folder cannot be resolved";
        return false;
    }
    TBWChar *first = nullptr, *second = nullptr;
    if (ZUGetVQSSystemDirs(&first, &second) != 0) {
        if (why) *why = "the installation's folders are not known";
        return false;
    }
    bool under = false;
    for (TBWChar *dir : {first, second}) {
        if (!dir || !*dir) continue;
        char base[PATH_MAX];
        std::string d = platform::utf16_to_utf8(dir);
        if (!::realpath(d.c_str(), base)) continue;
        std::string b(base);
        // The closing slash makes the prefix end at a folder boundary. With "/opt/api/" as the
        // base, "/opt/api/x.mdd" matches and "/opt/api2/x.mdd" does not.
        if (b.empty() || b.back() != '/') b += '/';
        if (std::string(resolved).compare(0, b.size(), b) == 0) under = true;
    }
    cp_freeW(first);
    cp_freeW(second);
    if (!under && why) *why = "it lies outside the installation's API folders";
    return under;
}

// ---------------------------------------------------------------- the methods

int32_t VQS_DictionaryManager_RegisterDictionaryMIMEType(VQSObject m, const char16_t *type, const char16_t *className,
                                                         uint32_t version) {
    return add_type(m, false, type, className, version, loc(0));
}
int32_t VQS_DictionaryManager_DeRegisterDictionaryMIMEType(VQSObject m, const char16_t *type) {
    return remove_type(m, false, type, loc(1));
}
int32_t VQS_DictionaryManager_GetMIMETypeList(VQSObject m, char16_t ***list, int32_t *count) {
    return list_types(m, false, list, count, loc(2));
}

// Creates an empty dictionary of the type and lets it read the pool. The guard lasts to the end of
// the function, so the manager's read lock is held while the pool is read. The pool remains the
// caller's to close.
int32_t VQS_DictionaryManager_Read(VQSObject manager, const char16_t *type, VQSObject pool, VQSObject *out) {
    if (out) *out = nullptr;
    ManagerRecord *r = manager_record(manager);
    if (!r || !type || !pool || !out) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    ObjectLockGuard g;
    if (lock_manager(g, manager, false, loc(3)) != 0) return -1;
    VQSObject d = create_rlocked(r, false, type, loc(3));
    if (!d) return -1;
    // Through the C function, so that the class's own Read runs.
    int32_t st = ::ObjectDictionary_Read(d, pool);
    if (st != 0) {
        // A dictionary that failed partway through reading is dropped, and out stays null.
        drop_ref(d);
        TB_CORE_CALL(loc(3), st);
        return -1;
    }
    *out = d;
    return 0;
}

int32_t VQS_DictionaryManager_Create(VQSObject m, const char16_t *type, VQSObject *out) {
    return create(m, false, type, out, loc(4));
}
int32_t VQS_DictionaryManager_RegisterConstraintType(VQSObject m, const char16_t *type, const char16_t *className,
                                                     uint32_t version) {
    return add_type(m, true, type, className, version, loc(5));
}
int32_t VQS_DictionaryManager_DeregisterConstraintType(VQSObject m, const char16_t *type) {
    return remove_type(m, true, type, loc(6));
}
int32_t VQS_DictionaryManager_GetConstraintTypeList(VQSObject m, char16_t ***list, int32_t *count) {
    return list_types(m, true, list, count, loc(7));
}
int32_t VQS_DictionaryManager_CreateConstraint(VQSObject m, const char16_t *type, VQSObject *out) {
    return create(m, true, type, out, loc(8));
}

// Takes no manager lock itself: read_file goes through the manager's Read, which locks for each
// file. Without a companion map the result is the dictionary itself, and with one it is a filter
// that joins the map and the dictionary.
int32_t VQS_DictionaryManager_ReadFromFile(VQSObject manager, const char16_t *fileName, const char16_t *typeName,
                                           VQSObject *out) try {
    if (out) *out = nullptr;
    if (!manager_record(manager) || !fileName || !out) {
        TB_CORE_INVALID(loc(9));
        return -1;
    }
    const std::string path = platform::utf16_to_utf8(fileName);
    Text fileType;
    if (!(fileType.p = dictionary_mime_type_of(path.c_str()))) return -1;

    // A companion map chooses the parser and runs formulas: it is used only from a place
    // that nobody else can write, inside the installation.
    VQSObject map = nullptr;
    Text type, writeType;
    const std::string mapPath = companion_map_name(path);
    std::string why;
    bool haveMap = false;
    if (ZUPathExists(mapPath.c_str()) == 0) {
        if (trusted_companion(mapPath, &why)) {
            // An accepted map that cannot be read or evaluated makes the whole call fail. Reading
            // without the map is the answer to a missing or refused map, not to a broken one.
            if (read_companion(manager, mapPath, &map, type, writeType, loc(9)) != 0) return -1;
            haveMap = true;
        } else {
            ActualOnDebugStringf("Dictionary: the map file %s is passed over (%s); %s is read without it",
                                 mapPath.c_str(), why.c_str(), path.c_str());
        }
    }
    // The caller's type name counts only when no map is used. If a map is used but names no type,
    // the choice falls to the default below. No map is held at this point, so the early return has
    // nothing to release.
    if (!haveMap && typeName && !(type.p = cp_strdupW(typeName))) {
        TB_CORE_NO_MEMORY(loc(9));
        return -1;
    }
    std::u16string chosen = type.p ? std::u16string(type.p) : std::u16string();
    if (chosen.empty()) {
        const std::string narrowType = platform::utf16_to_utf8(fileType.p);
        // ZUIsFormMIMEType answers yes with 0. Form types, text/html and text/xml are read as
        // text/xml, and other types as a template string dictionary.
        const bool document = ZUIsFormMIMEType(narrowType.c_str()) == 0 ||
                              platform::same_ignoring_case(fileType.p, u"text/html") ||
                              platform::same_ignoring_case(fileType.p, u"text/xml");
        chosen = document ? u"text/xml" : u"application/x-templatestringdictionary";
    }
    // The type for writing back is independent of the parser chosen above. Without a map, and with
    // no type name given, a text/html file is read as text/xml but keeps text/html as its write
    // type.
    std::u16string write = writeType.p ? std::u16string(writeType.p) : std::u16string(fileType.p);

    VQSObject dictionary = nullptr;
    if (read_file(manager, path, "rb", chosen.c_str(), &dictionary, loc(9)) != 0 ||
        ::ObjectDictionary_SetWriteMIMETypeW(dictionary, write.c_str()) != 0) {
        // A dictionary that exists here means that setting the write type failed, which has not
        // been reported yet. A failed read was already reported by read_file.
        if (dictionary) TB_CORE_CALL(loc(9), -1);
        drop_ref(dictionary);
        drop_ref(map);
        return -1;
    }
    if (!haveMap) {
        *out = dictionary;
        return 0;
    }
    // The filter map dictionary belongs to the dictionary module: without it this fails.
    VQSObject filter = VQSObject_AllocateObjectImpl(kFilterMapDictionaryClass, kDictionaryVersion1, 0, 0);
    int32_t st = filter ? ::FilterMapDictionary_SetMap(filter, map) : -1;
    if (st == 0) st = ::FilterMapDictionary_SetDocument(filter, dictionary);
    // Both local references are dropped before the result is looked at, so success and failure
    // share this cleanup. After it the filter is the one object left to hand out or to drop.
    drop_ref(map);
    drop_ref(dictionary);
    if (st != 0) {
        drop_ref(filter);
        TB_CORE_CALL(loc(9), st);
        return -1;
    }
    *out = filter;
    return 0;
}
TB_CORE_C_BOUNDARY(loc(9), -1)

// ---------------------------------------------------------------- start-up

namespace {

bool is_startup(VQSObject event, int32_t location) {
    uint32_t type = 0;
    if (VQXGetEventType(event, &type) != 0) {
        TB_CORE_CALL(location, -1);
        return false;
    }
    return type == static_cast<uint32_t>(kEventSystemInitialised);
}

TBStatus manager_on_startup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        TB_CORE_INVALID(kLocStartup);
        return -1;
    }
    // Other events are passed over with success, so the manager is created just for the system's
    // initialisation event.
    if (!is_startup(event, kLocStartup)) return 0;
    VQSObject manager = VQSObject_AllocateObjectImpl(kDictionaryManagerClass, kDictionaryVersion1, 0, 0);
    TBStatus st = manager ? VQXRegisterInterface(VQXGetGlobalVQX(), manager, kDictionaryManagerClass,
                                                 kDictionaryVersion1, kDictionaryVersion1, kDictionaryVersion1, 0,
                                                 nullptr, 0, nullptr)
                          : -1;
    drop_ref(manager); // the registry keeps its own
    if (st != 0) {
        TB_CORE_CALL(kLocStartup, st);
        return -1;
    }
    return 0;
}

// One function per dictionary type: the listener gets nothing but the event, so type, class,
// version and location are built in as template arguments. It needs a manager that is already
// registered and fails with -1 without one.
template <const char16_t *const &Type, const char16_t *const &Class, uint32_t Version, int32_t Location>
TBStatus type_on_startup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        TB_CORE_INVALID(Location);
        return -1;
    }
    if (!is_startup(event, Location)) return 0;
    // The registry is asked directly: the API library's singleton look-ups are bound only
    // after the start-up that raises this event.
    VQSObject manager = dictionary_manager();
    int32_t st = manager ? ::DictionaryManager_RegisterDictionaryMIMETypeW(manager, Type, Class, Version) : -1;
    drop_ref(manager);
    if (st != 0) {
        TB_CORE_CALL(Location, st);
        return -1;
    }
    return 0;
}

// Serialises the registration of the classes (each registers once per object system).
std::mutex g_register_lock;

// Two answers must agree: the call itself has to succeed, and the value it fills in has to be 0.
// Starting at -1 makes an unfilled answer count as not registered.
bool class_registered(const char16_t *name, uint32_t version) {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(name, version, &answer) == 0 && answer == 0;
}

} // namespace

TBStatus register_manager_class() {
    DictionaryManager_EPV own{};
    DictionaryManager_InitTable(as_epv(own), DictionaryManager_VERSION);
    using D = DictionaryManager_EPV;
// Ties each slot to the function of the same name, so TB_DM(Read) puts VQS_DictionaryManager_Read
// into own.Read. A method added to the interface needs a line here as well.
#define TB_DM(m) own.m = wide_slot<decltype(D::m)>(&VQS_DictionaryManager_##m)
    TB_DM(RegisterDictionaryMIMEType);
    TB_DM(DeRegisterDictionaryMIMEType);
    TB_DM(GetMIMETypeList);
    TB_DM(Read);
    TB_DM(Create);
    TB_DM(RegisterConstraintType);
    TB_DM(DeregisterConstraintType);
    TB_DM(GetConstraintTypeList);
    TB_DM(CreateConstraint);
    TB_DM(ReadFromFile);
#undef TB_DM
    TBStatus st = register_generated_class(kDictionaryManagerClass, DictionaryManager_VERSION,
                                           DictionaryManager_MIN_VERSION, kGenericInterfaceClass,
                                           kGenericInterfaceVersion, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                           {nullptr, nullptr, as_epv(own)}, DictionaryManager_MethodNames,
                                           static_cast<int32_t>(std::size(DictionaryManager_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kDictionaryManagerClass, kDictionaryVersion1, &manager_created, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kDictionaryManagerClass, kDictionaryVersion1, &manager_destroyed, 0);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    return 0;
}

TBStatus register_dictionary_classes() {
    // The mutex covers the check and the registration together. Otherwise two threads could both
    // find the class missing and register it twice.
    std::lock_guard<std::mutex> g(g_register_lock);
    // The manager's class goes last: when it stands, every class here does.
    if (class_registered(kDictionaryManagerClass, kDictionaryVersion1)) return 0;
    // The object dictionary classes come first and the manager last. The chain stops at the first
    // error, which leaves the manager's class unregistered and the check above unfulfilled.
    TBStatus st = register_object_dictionary_classes();
    if (st == 0) st = register_iterator_classes();
    if (st == 0) st = register_map_dictionary_class();
    if (st == 0) st = register_manager_class();
    return st;
}

namespace {
// Pointer objects with static storage, because the template parameters of type_on_startup are
// references to pointers and need something lasting to bind to.
constexpr const char16_t *kObjectClass = kObjectDictionaryClass;
constexpr const char16_t *kStringClass = kStringDictionaryClass;
constexpr const char16_t *kConstraintClass = kConstraintDictionaryClass;
constexpr const char16_t *kMapClass = kMapDictionaryClass;
constexpr const char16_t *kObjectType = kTypeObjectDictionary;
constexpr const char16_t *kStringType = kTypeStringDictionary;
constexpr const char16_t *kConstraintType = kTypeConstraintDictionary;
constexpr const char16_t *kMapType = kTypeMapDictionary;
} // namespace

TBStatus register_dictionary_listeners(VQSObject registry) {
    struct Listener {
        EventHandlerProc proc;
        int32_t order;
    };
    // The manager's listener must run before the type listeners, since they look the manager up
    // and fail without it. The order values express this, so a change to either must keep the
    // manager ahead.
    const Listener listeners[] = {
        {&manager_on_startup, kManagerListenerOrder},
        {&type_on_startup<kObjectType, kObjectClass, kObjectDictionaryVersion, 2225>, kTypeListenerOrder},
        {&type_on_startup<kStringType, kStringClass, kObjectDictionaryVersion, 1437>, kTypeListenerOrder},
        {&type_on_startup<kConstraintType, kConstraintClass, kObjectDictionaryVersion, 1438>, kTypeListenerOrder},
        {&type_on_startup<kMapType, kMapClass, kDictionaryVersion1, 1436>, kTypeListenerOrder},
    };
    for (const Listener &l : listeners) {
        VQSObject listener = new_event_listener(l.proc);
        if (!listener) return -1;
        TBStatus st = VQXRegisterListener(registry, listener, static_cast<uint32_t>(kEventSystemInitialised), l.order);
        // The local reference is released whether or not the registration worked, so neither way
        // out of the loop leaks it.
        VQS_VQSObject_ReleaseRef(listener);
        if (st != 0) {
            TB_CORE_CALL(kLocStartup, st);
            return st;
        }
    }
    return 0;
}

// The methods go into the table through wide_slot, and these checks stop the build if a signature
// no longer fits its generated slot type. The last one ties the class name and version used for
// registration and look-up to the generated ones.
static_assert(std::is_same_v<DictionaryManager_ReadFromFile_SlotW, decltype(&VQS_DictionaryManager_ReadFromFile)>);
static_assert(std::is_same_v<DictionaryManager_GetMIMETypeList_SlotW, decltype(&VQS_DictionaryManager_GetMIMETypeList)>);
static_assert(same_name(kDictionaryManagerClass, DictionaryManager_CLASS_NAME) &&
              kDictionaryVersion1 == DictionaryManager_VERSION);

} // namespace tb::core
