// Object data entries, properties, proxies, data tokens and interface queries.
#define TB_SOURCE "src/vqx/VQSObject"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <new>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core_report.h"
#include "objects/data_areas.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/vqs_data_tokens.h"

namespace tb::core {

namespace {

std::atomic<int32_t> g_nextToken{1};

struct QueryEntry {
    QueryCallback callback;
    int32_t kind;
};
struct QueryTable {
    std::mutex m;
    std::unordered_map<std::u16string, std::unordered_map<std::u16string, QueryEntry>> byInterface;
};
QueryTable &queries() {
    static QueryTable *t = new QueryTable;
    return *t;
}

// Takes the private mutex unless the object's class turned locking off.
struct DataGuard {
    std::recursive_timed_mutex *m;
    explicit DataGuard(VQSObject o)
        : m((object_flags(o) & VQS_OBJ_NO_LOCKING) ? nullptr : &o->instance->privateMutex) {
        if (m) m->lock();
    }
    ~DataGuard() { release(); }
    void release() {
        if (m) m->unlock();
        m = nullptr;
    }
};

bool counted(intptr_t v) { return v && (object_flags(reinterpret_cast<VQSObject>(v)) & VQS_OBJ_COUNTED); }

// Whether a stored name is `key`. Every lookup of a node's records goes through here, and
// the names of one object's entries are class names that share long prefixes
// ("com.Tamberly.dom.xerces.Xerces..."): the lengths are compared first, and equal
// lengths byte-wise in one block, instead of measuring the key again per entry and
// comparing it character by character.
bool same_name(std::u16string_view stored, std::u16string_view key) {
    return stored.size() == key.size() && std::memcmp(stored.data(), key.data(), key.size() * sizeof(char16_t)) == 0;
}

} // namespace

// The length of a zero-terminated name, eight units at a time: every named entry's set and
// look-up measures its name first (a wrapper's record is named by a class name of 34 units,
// set when the wrapper is made and cleared at its end; a form node's end asks for each of
// its cached results by a name of about 30), and the unit-by-unit loop cost three
// instructions a unit. The blocks are read at 16-byte boundaries, so a block never reaches
// into another page; the units before the name in its first block are masked off. A block
// may hold bytes outside the name, which the sanitizers would report, so they skip it.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread"))) size_t name_length(const char16_t *name) {
    const auto at = reinterpret_cast<uintptr_t>(name);
    if (at & 1) return std::char_traits<char16_t>::length(name); // not on a unit boundary
    const auto *block = reinterpret_cast<const __m128i *>(at & ~uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    const unsigned before = static_cast<unsigned>(at & 15); // bytes of the block before the name
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    hits = (hits >> before) << before;
    while (hits == 0) {
        ++block;
        hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    }
    const uintptr_t end = reinterpret_cast<uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(hits));
    return static_cast<size_t>(end - at) / sizeof(char16_t);
}
#else
size_t name_length(const char16_t *name) { return std::char_traits<char16_t>::length(name); }
#endif

namespace {

// The name of the class of the object's hierarchy that is `key`, if any.
const std::u16string *hierarchy_name(VQSObject object, std::u16string_view key) {
    for (const ClassRecord *c : object->instance->cls->hierarchy)
        if (same_name(c->name, key)) return &c->name;
    return nullptr;
}

// The named entry `key` of the object (the public functions below measure the name once).
TBStatus get_data_entry(VQSObject object, std::u16string_view key, intptr_t *out) {
    *out = 0;
    DataGuard g(object);
    for (auto &e : object->instance->data) {
        if ((e.flags & kEntryInUse) && same_name(e.name(), key)) {
            *out = e.value;
            if ((e.flags & kEntryObject) && counted(e.value))
                VQSObject_AddRef(reinterpret_cast<VQSObject>(e.value));
            return 0;
        }
    }
    return kStatusNoEntry;
}

TBStatus set_data_entry(VQSObject object, std::u16string_view key, int32_t flags, intptr_t value) {
    DataGuard g(object);
    auto &data = object->instance->data;
    DataEntry *entry = nullptr, *free = nullptr;
    for (auto &e : data) {
        if (!(e.flags & kEntryInUse)) {
            if (!free) free = &e;
        } else if (same_name(e.name(), key)) {
            entry = &e;
            break;
        }
    }
    try {
        if (!entry) {
            if (!free) free = &data.emplace_back();
            entry = free;
            entry->shared = hierarchy_name(object, key);
            if (entry->shared) entry->owned.clear();
            else entry->owned = key;
            entry->flags = flags | kEntryInUse;
            entry->value = 0;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(5952);
        return -1;
    }
    intptr_t old = entry->value;
    bool holds = entry->flags & kEntryObject;
    entry->value = value;
    if (holds && counted(value)) VQSObject_AddRef(reinterpret_cast<VQSObject>(value));
    if (holds && counted(old)) VQSObject_ReleaseRef(reinterpret_cast<VQSObject>(old));
    return 0;
}

} // namespace

TBStatus VQS_VQSObject_GetDataStruct(VQSObject object, const char16_t *name, intptr_t, intptr_t *out) {
    if (!object || !name || !out) {
        TB_CORE_INVALID(5951);
        return -1;
    }
    return get_data_entry(object, std::u16string_view(name, name_length(name)), out);
}

TBStatus VQS_VQSObject_SetDataStruct(VQSObject object, const char16_t *name, int32_t flags, intptr_t value) {
    if (!object || !name) {
        TB_CORE_INVALID(5952);
        return -1;
    }
    return set_data_entry(object, std::u16string_view(name, name_length(name)), flags, value);
}

TBStatus clear_data_entries(VQSObject object, bool onlyPoolDropped) {
    // The object values to release once the lock is left; most objects hold none, and a
    // pooled object keeps its entries' room for its next life (the kept entries move to
    // the front in their order, the rest go).
    intptr_t one = 0;
    std::vector<intptr_t> more;
    // An ending or pooled object is its ending thread's alone: one that never kept a named
    // entry (most form nodes, references and computes) has nothing to drop and takes no lock.
    if (object->instance->data.empty()) return 0;
    DataGuard g(object);
    auto &data = object->instance->data;
    // First what is released (the only step that may fail, before anything changed)...
    try {
        for (const auto &e : data) {
            if (!(e.flags & kEntryInUse) || (onlyPoolDropped && !(e.flags & kEntryPooledDrop))) continue;
            if ((e.flags & kEntryObject) && counted(e.value)) {
                if (!one) one = e.value;
                else more.push_back(e.value);
            }
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(5952);
        return -1;
    }
    // ...then the entries that stay.
    if (onlyPoolDropped) {
        size_t kept = 0;
        for (auto &e : data) {
            if (!(e.flags & kEntryInUse) || (e.flags & kEntryPooledDrop)) continue;
            if (&data[kept] != &e) data[kept] = std::move(e);
            ++kept;
        }
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(kept), data.end());
    } else {
        std::vector<DataEntry>().swap(data);
    }
    g.release();
    TBStatus result = 0;
    if (one && VQSObject_ReleaseRef(reinterpret_cast<VQSObject>(one)) != 0) result = -1;
    for (intptr_t v : more)
        if (VQSObject_ReleaseRef(reinterpret_cast<VQSObject>(v)) != 0) result = -1;
    return result;
}

TBStatus VQSObject_GetProperty(VQSObject object, const char16_t *name, VQSObject *out) {
    return VQS_VQSObject_GetDataStruct(object, name, 0, reinterpret_cast<intptr_t *>(out));
}
TBStatus VQSObject_SetProperty(VQSObject object, const char16_t *name, VQSObject value) {
    return VQS_VQSObject_SetDataStruct(object, name, 0x6, reinterpret_cast<intptr_t>(value));
}
TBStatus VQSObject_GetStaticProperty(VQSObject object, const char16_t *name, VQSObject *out) {
    return VQSObject_GetProperty(object, name, out);
}
TBStatus VQSObject_SetStaticProperty(VQSObject object, const char16_t *name, VQSObject value) {
    return VQSObject_SetProperty(object, name, value);
}

namespace {
const DataToken *find_token_by_name(ClassRecord *cls, std::u16string_view name) {
    for (ClassRecord *c : cls->hierarchy)
        for (const DataToken &t : c->tokens)
            if (same_name(t.name, name)) return &t;
    return nullptr;
}
} // namespace

TBStatus VQSObject_GetData(VQSObject object, const char16_t *name, void **out) {
    if (!object || !name || !out) {
        TB_CORE_INVALID(5951);
        return -1;
    }
    const std::u16string_view key(name, name_length(name));
    TBStatus st = get_data_entry(object, key, reinterpret_cast<intptr_t *>(out));
    if (st != kStatusNoEntry) return st;
    ClassRecord *cls = object->instance->cls;
    if (!cls->tokenLayout.empty())
        if (const DataToken *t = find_token_by_name(cls, key)) {
            // A token whose area the class marks live in a level word answers by name
            // only while the word is set (the class's record in the area has not ended).
            if (t->extra & VQS_DATA_WHILE_LEVEL_WORD) {
                const auto level = static_cast<int32_t>(t->extra & VQS_DATA_LEVEL_MASK);
                if (level >= object->vepv->levelCount || object->levelWords[level] == 0) return kStatusNoEntry;
            }
            return VQSObject_GetDataByTokenImpl(object, t->id, out);
        }
    return st;
}

TBStatus VQSObject_SetData(VQSObject object, const char16_t *name, void *value) {
    if (!object || !name) {
        TB_CORE_INVALID(1712);
        return -1;
    }
    const std::u16string_view key(name, name_length(name));
    // A hierarchy without data tokens (its layout is made when the class is built, before
    // its first object) has no token name to refuse.
    ClassRecord *cls = object->instance->cls;
    if (!cls->tokenLayout.empty() && find_token_by_name(cls, key)) {
        TB_CORE_ERROR(8, 0, 1712, 6662, nullptr);
        return -1;
    }
    return set_data_entry(object, key, 0x2, reinterpret_cast<intptr_t>(value));
}

namespace {
// The entry name of a language's proxy: the language's number in decimal. Written digit by
// digit: the Java bridge asks for every object it hands to Java, and a formatted print cost
// more than the look-up.
void proxy_entry_name(int32_t language, char16_t (&name)[24]) {
    char16_t digits[12];
    int n = 0;
    int64_t v = language;
    const bool negative = v < 0;
    if (negative) v = -v;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    int at = 0;
    if (negative) name[at++] = u'-';
    while (n > 0) name[at++] = digits[--n];
    name[at] = 0;
}
} // namespace

TBStatus VQSObject_GetProxy(VQSObject object, int32_t language, void **out) {
    char16_t name[24];
    proxy_entry_name(language, name);
    return VQS_VQSObject_GetDataStruct(object, name, 0, reinterpret_cast<intptr_t *>(out));
}

TBStatus VQSObject_SetProxy(VQSObject object, int32_t language, void *proxy) {
    char16_t name[24];
    proxy_entry_name(language, name);
    return VQS_VQSObject_SetDataStruct(object, name, 0x2, reinterpret_cast<intptr_t>(proxy));
}

TBStatus VQSObject_GetDataTokenImpl(ClassRecord *cls, const char16_t *name, int32_t size, intptr_t extra,
                                    int32_t *out) {
    if (!cls || !name || size <= 0 || !out) {
        TB_CORE_INVALID(4189);
        if (out) *out = 0;
        return -1;
    }
    *out = 0;
    std::lock_guard<std::recursive_mutex> g(registry_mutex());
    if (cls->built.load(std::memory_order_acquire) == 0 || cls->building) {
        TB_CORE_ERROR(8, 0, 4189, 6661, tb::platform::utf16_to_utf8(cls->name).c_str());
        return -1;
    }
    try {
        int32_t id = g_nextToken.fetch_add(1);
        cls->tokens.insert(cls->tokens.begin(), DataToken{name, size, extra, id});
        *out = id;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(4189);
        return -1;
    }
    return 0;
}

void layout_data_tokens(ClassRecord *cls) {
    cls->tokenLayout.clear();
    int32_t offset = 0;
    for (auto it = cls->hierarchy.rbegin(); it != cls->hierarchy.rend(); ++it)
        for (const DataToken &t : (*it)->tokens) {
            cls->tokenLayout.emplace_back(t.id, offset);
            offset += static_cast<int32_t>(token_area_start(t.size));
        }
    cls->tokenTotal = offset;
}

TBStatus VQSObject_GetDataByTokenImpl(VQSObject object, int32_t token, void **out) {
    if (!object || !out) {
        TB_CORE_INVALID(4194);
        return -1;
    }
    *out = nullptr;
    for (auto &[id, offset] : object->instance->cls->tokenLayout) {
        if (id == token) {
            auto *base = reinterpret_cast<unsigned char *>(&object->levelWords[object->vepv->levelCount]);
            *out = base + token_area_start(object->instance->extraSize) + offset;
            return 0;
        }
    }
    return kStatusNoEntry;
}

TBStatus VQSObject_SetDataByTokenImpl(VQSObject, int32_t, void *) {
    TB_CORE_ERROR(8, 0, 4195, 144, nullptr);
    return -1;
}

TBStatus VQS_VQSObject_QueryInterface(VQSObject object, const char16_t *name, VQSObject *out) {
    if (!object || !name || !out) {
        // The C function hands a null name on: the refusal names it, and the C function
        // then adds nothing over it.
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 760, TB_MSG_INVALID_PARAMETERS,
                      !name ? "VQSObject_QueryInterface: the interface name (its second argument) is null"
                            : nullptr);
        return -1;
    }
    *out = nullptr;
    const auto &h = object->instance->cls->hierarchy;
    const std::u16string alias = aliased_class_name(name);
    for (ClassRecord *c : h) {
        if (c->name == name || (!alias.empty() && c->name == alias)) {
            if ((object_flags(object) & VQS_OBJ_COUNTED) && VQSObject_AddRef(object) != 0) {
                TB_CORE_CALL(760, -1);
                return -1;
            }
            *out = object;
            return 0;
        }
    }
    QueryEntry entry{nullptr, 0};
    std::u16string className;
    {
        std::lock_guard<std::mutex> g(queries().m);
        auto it = queries().byInterface.find(name);
        if (it == queries().byInterface.end() && !alias.empty()) it = queries().byInterface.find(alias);
        if (it == queries().byInterface.end()) return 0;
        for (ClassRecord *c : h) {
            auto e = it->second.find(c->name);
            if (e != it->second.end()) {
                entry = e->second;
                className = c->name;
                break;
            }
        }
    }
    if (!entry.callback) return 0;
    TBStatus st;
    if (entry.kind == -1) {
        std::string c = tb::platform::utf16_to_utf8(className), i = tb::platform::utf16_to_utf8(name);
        st = entry.callback(object, c.c_str(), out, i.c_str());
    } else {
        st = entry.callback(object, className.c_str(), out, name);
    }
    if (st != 0) {
        TB_CORE_CALL(760, st);
        return st;
    }
    return 0;
}

TBStatus VQSObject_RegisterQueryableInterfaceW(const char16_t *className, const char16_t *interfaceName,
                                               QueryCallback callback) {
    if (!className || !interfaceName || !callback) {
        TB_CORE_INVALID(3869);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> g(queries().m);
        queries().byInterface[interfaceName][className] = QueryEntry{callback, 0};
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(3869);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_RegisterQueryableInterface(const char *className, const char *interfaceName,
                                              QueryCallback callback) {
    if (!className || !interfaceName || !callback) {
        TB_CORE_INVALID(3869);
        return -1;
    }
    try {
        std::u16string c = tb::platform::utf8_to_utf16(className), i = tb::platform::utf8_to_utf16(interfaceName);
        std::lock_guard<std::mutex> g(queries().m);
        queries().byInterface[i][c] = QueryEntry{callback, -1};
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(3869);
        return -1;
    }
    return 0;
}

void shutdown_queryable() {
    std::lock_guard<std::mutex> g(queries().m);
    queries().byInterface.clear();
}

int16_t VQSObject_IsInstanceOf(VQSObject object, const char16_t *className) {
    if (!object || !className) return -1;
    const auto &h = object->instance->cls->hierarchy;
    const std::u16string alias = aliased_class_name(className);
    for (auto it = h.rbegin(); it != h.rend(); ++it)
        if ((*it)->name == className || (!alias.empty() && (*it)->name == alias)) return 0;
    return -1;
}

namespace {
using MethodNames = std::vector<std::pair<std::u16string, int32_t>>;

// Whether a class's method-name map is that of the interface `name`, as far as the
// interface's own registered map shows: 0 when a slot that both maps name has the same
// name in each (an implementation of the interface under a name of its own, perhaps of an
// older version with fewer slots), -1 when no such slot agrees (another interface's
// table), 0 as well when the registry cannot tell (no map, or no slot named by both). The
// table of an interface without methods names none: a map that names one is another's.
// When the interface's own class is not registered (its module is not loaded), a class whose
// map ends before the method's slot holds no such method: another interface's table, -1
// (`beyond`); otherwise nothing tells, 0.
// `otherSystemClass` tells that the class at the level is one of the system's own (its name in
// the system's namespace) under another name than the interface's: the system registers an
// implementation under its interface's name or below the interface's class, so such a class
// holds its own interface's table (the DOM registry's, whose empty slot 1 would otherwise read
// as a missing method of a spelling checker or a WSDL factory whose module is not loaded).
int16_t names_of_interface(const MethodNames *names, const char16_t *name, bool beyond, bool otherSystemClass) {
    if (!names || names->empty()) return 0;
    ClassRecord *own = nullptr;
    if (VQSObject_FindClass(name, 0, &own, -1) != 0 || !own || !own->registered.load(std::memory_order_acquire))
        return beyond || otherSystemClass ? -1 : 0;
    const MethodNames *wanted = own->methodMap.load(std::memory_order_acquire);
    if (!wanted || wanted == names) return 0;
    // An interface without methods (its map names no slot) has an empty table: a table that
    // names methods at its level is another interface's.
    const auto named = [](const MethodNames &m) {
        return std::any_of(m.begin(), m.end(), [](const auto &entry) { return !entry.first.empty(); });
    };
    if (!named(*wanted)) return named(*names) ? -1 : 0;
    bool compared = false;
    for (size_t i = 0; i < names->size() && i < wanted->size(); ++i) {
        const std::u16string &have = (*names)[i].first, &want = (*wanted)[i].first;
        if (have.empty() || want.empty()) continue;
        if (have == want) return 0;
        compared = true;
    }
    return compared ? -1 : 0;
}
} // namespace

int16_t object_has_interface(VQSObject object, int32_t level, const char16_t *name, int32_t slot,
                             const char *method) {
    if (!object || !name || level < -1) return -1;
    ClassRecord *cls = object->instance ? object->instance->cls : nullptr;
    if (!cls) return 0;
    if (level == -1) {
        // An argument's interface, of no level given. An object whose hierarchy holds the
        // interface by its name (the common case) is answered without a look-up, and a name
        // found so before by the address the function handed.
        for (const auto &seen : cls->argumentSeen)
            if (seen.load(std::memory_order_acquire) == name) return 0;
        const std::u16string_view wanted(name);
        for (ClassRecord *r : cls->hierarchy)
            if (r->name == wanted) {
                const uint32_t turn = cls->argumentTurn.fetch_add(1, std::memory_order_relaxed);
                cls->argumentSeen[turn % ClassRecord::kArgumentNamesSeen].store(name, std::memory_order_release);
                return 0;
            }
        // Otherwise the level is that of the interface's own class. Where that class is not
        // registered (its module is not loaded), nothing tells, and the object is taken as
        // it was given.
        ClassRecord *own = nullptr;
        if (VQSObject_FindClass(name, 0, &own, -1) != 0 || !own || !own->registered.load(std::memory_order_acquire) ||
            own->tables.empty())
            return 0;
        level = static_cast<int32_t>(own->tables.size()) - 1;
        // An object of fewer levels holds no table of the interface.
        if (cls->tables.size() <= static_cast<size_t>(level)) return -1;
    }
    std::atomic<const char16_t *> *seen =
        level < ClassRecord::kInterfaceLevelsSeen ? &cls->interfaceSeen[level] : nullptr;
    if (seen && seen->load(std::memory_order_acquire) == name) return 0;
    const size_t levels = static_cast<size_t>(level) + 1;
    const std::u16string alias = aliased_class_name(name);
    ClassRecord *atLevel = nullptr;
    size_t classesAtLevel = 0;
    for (ClassRecord *r : cls->hierarchy) {
        if (r->tables.size() != levels) continue;
        if (r->name == name || (!alias.empty() && r->name == alias)) {
            if (seen) seen->store(name, std::memory_order_release);
            return 0;
        }
        atLevel = r;
        ++classesAtLevel;
    }
    // Where a class derives from another at the level, the first class of the level is
    // the interface whose table the level holds, and it is not the one asked for.
    if (classesAtLevel > 1) return -1;
    // A lone class of another name may carry the interface's table at that level: a
    // package's or a program's own implementation of the interface (a proxy, a stand-in).
    // When it registered the name of the method's slot, that name decides (another
    // interface's table has another method there). Otherwise its names are compared with
    // the interface's own (a slot past the end of a short table of another interface
    // would read as an older table of this one); where neither tells, the object is taken
    // as it was given.
    if (!atLevel) return 0;
    const auto *names = atLevel->methodMap.load(std::memory_order_acquire);
    if (!method || !names || slot < 0 || static_cast<size_t>(slot) >= names->size() ||
        (*names)[static_cast<size_t>(slot)].first.empty()) {
        const bool beyond = names && slot >= 0 && static_cast<size_t>(slot) >= names->size();
        const auto system = [](std::u16string_view n) {
            return n.starts_with(u"com.vexo.") || n.starts_with(u"com.Tamberly.");
        };
        const bool otherSystemClass = system(atLevel->name) && system(name);
        const int16_t same = names_of_interface(names, name, beyond, otherSystemClass);
        if (same == 0 && seen && names && !names->empty()) seen->store(name, std::memory_order_release);
        return same;
    }
    const std::u16string &have = (*names)[static_cast<size_t>(slot)].first;
    for (std::string_view m(method);;) {
        if (have.size() == m.size() && std::equal(m.begin(), m.end(), have.begin(),
                                                  [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; })) {
            if (seen) seen->store(name, std::memory_order_release);
            return 0;
        }
        const size_t under = m.find('_');
        if (under == std::string_view::npos) return -1;
        m.remove_prefix(under + 1);
    }
}

TBStatus VQSObject_GetClassAndVersionImpl(VQSObject object, char16_t **name, uint32_t *version) {
    if (!object) {
        TB_CORE_INVALID(4185);
        return -1;
    }
    ClassRecord *c = object->instance->cls;
    if (version) *version = c->version;
    if (name && !(*name = dup_wide(c->name))) {
        TB_CORE_NO_MEMORY(4185);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_GetObjectClass(VQSObject object, char16_t **name, uint32_t *version) {
    if (!object) {
        TB_CORE_INVALID(836);
        return -1;
    }
    return VQSObject_GetClassAndVersionImpl(object, name, version);
}

} // namespace tb::core
