// The map dictionary: named formulas in sections, the text format they are read from,
// and Map, which computes one section's formulas on a scratch form into a string
// dictionary. Map works on the named section's own lists and never switches the shared
// current section; Read keeps the dictionary's write lock for the whole text.
#define TB_SOURCE "src/dictionary/map_dictionary"

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "DataPool.h"
#include "DictionaryManager.h"
#include "MapDictionary_impl.h"
#include "ObjectDictionary_impl.h"
#include "StringDictionary.h"
#include "XFDL.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_impl.h"
#include "formNodeP.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/formnode_functions.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

// Error locations come in two kinds: loc() derives one from this base and a slot number, as Map,
// ChangeSection, SetSection and GetSection do with slots 0 to 3, while reading, writing, creation
// and destruction have fixed numbers of their own.
constexpr int32_t kBase = 103900;
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }
constexpr int32_t kLocRead = 1430;
constexpr int32_t kLocWrite = 1431;
constexpr int32_t kLocCreate = 1434;
constexpr int32_t kLocDestroy = 1435;
// The unnamed section is null in MapRecord::current but needs a real string as its table key, and
// this is that key. A caller that passes this text as a section name therefore reaches the same
// lists as one that passes null.
constexpr const char16_t *kDefaultSectionKey = u"__DEFAULT__";
constexpr const char16_t *kUnknownSection = u"__UNKNOWN__";
constexpr const char16_t *kFormVersion = u"6.0.0";
constexpr const char16_t *kPageName = u"theMappingPage";

// Null stands for the library engine. The pointer is borrowed, so an engine set here must outlive
// each Map call that picked it up.
std::atomic<const MapFormEngine *> g_engine{nullptr};

// The state of one map dictionary. Both tables go from section key to list and own the lists under
// their keys; the object dictionary works on the pair that belongs to the current section. Apart
// from creation and destruction, the fields are used under the object's lock.
struct MapRecord {
    char16_t *current = nullptr; // null: the unnamed section
    ZULList *sectionItems = nullptr;
    ZULList *sectionConstraints = nullptr;
};

// Gives null for a null object, for one whose class has no map dictionary level, and while the
// level word is zero, which is the case after a failed creation or after destruction. Each public
// method relies on this as its type check.
MapRecord *map_record(VQSObject map) {
    if (!map) return nullptr;
    VEPV *v = __atomic_load_n(&map->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kMapDictionaryLevel) return nullptr;
    return reinterpret_cast<MapRecord *>(map->levelWords[kMapDictionaryLevel]);
}

const char16_t *section_key(const char16_t *name) { return name ? name : kDefaultSectionKey; }
// Names compare by content and null counts as empty, so a change between a null and an empty name
// is taken as no change.
bool same_section(const char16_t *a, const char16_t *b) {
    return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

// Returns either a table with its option set or null; a table that refuses the option is destroyed
// here, so callers have one result to test.
ZULList *new_section_table() {
    ZULList *l = ZULCreateHashW(0, &ZULListEntryFreeW, &ZULStringKeyHashW);
    if (l && ZULSetOption(l, 0, u"threadsafe", 0) != 0) {
        ZULDestroyList(l, 0);
        return nullptr;
    }
    return l;
}

// The list stays owned by the table. Null means that the key is missing or the lookup failed.
ZULList *list_under(ZULList *table, const char16_t *key) {
    intptr_t v = 0;
    return ZULGetByKey(table, 0, key, 0, &v, nullptr) == 0 ? reinterpret_cast<ZULList *>(v) : nullptr;
}

// The lists of the section keyed `key`, made empty when new (write lock held).
int32_t section_lists_wlocked(MapRecord *r, const char16_t *key, ZULList **items, ZULList **constraints,
                              int32_t location) {
    *items = list_under(r->sectionItems, key);
    *constraints = list_under(r->sectionConstraints, key);
    // The two outputs may be used only after a return of 0; on failure they can hold null or just
    // one list of the pair.
    if (*items && *constraints) return 0;
    ZULList *i = new_dictionary_list();
    ZULList *c = i ? new_dictionary_list() : nullptr;
    // Both allocations are folded into the one status: c is null when either list could not be
    // made, and -1 then skips the table updates and leads to the common cleanup.
    int16_t st = c ? ZULSetByKey(r->sectionItems, 0, key, 0, reinterpret_cast<intptr_t>(i), nullptr) : -1;
    if (st == 0) {
        st = ZULSetByKey(r->sectionConstraints, 0, key, 0, reinterpret_cast<intptr_t>(c), nullptr);
        // The two tables must hold the same keys, so when the second entry fails the first is
        // taken out again. That also destroys i, and clearing the pointer keeps the cleanup below
        // from destroying it twice.
        if (st != 0) {
            ZULDestroyByKey(r->sectionItems, 0, key, 0); // destroys i
            i = nullptr;
        }
    }
    if (st != 0) {
        if (i) ZULDestroyList(i, 0);
        if (c) ZULDestroyList(c, 0);
        TB_CORE_CALL(location, st);
        return -1;
    }
    *items = i;
    *constraints = c;
    return 0;
}

// Makes the named section current, creating it empty when it is new. The caller holds the write
// lock. Steps that can fail come first and r->current is replaced last, so after a failure the old
// name still stands, though a newly made empty section may remain in the tables.
int32_t change_section_wlocked(VQSObject map, MapRecord *r, const char16_t *name, int32_t location) {
    if (same_section(name, r->current)) return 0;
    char16_t *copy = nullptr;
    // A null name leaves copy null, which is how the unnamed section is recorded.
    if (name && !(copy = cp_strdupW(name))) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    ZULList *items = nullptr, *constraints = nullptr;
    if (section_lists_wlocked(r, section_key(name), &items, &constraints, location) != 0 ||
        VQS_ObjectDictionary_ReplaceInternalList(map, items, constraints) != 0) {
        cp_freeW(copy);
        return -1;
    }
    cp_freeW(r->current);
    r->current = copy;
    return 0;
}

// Builds the record and moves the new object into the unnamed section, so that its items live in
// the section tables from the start. On failure everything made here is undone.
TBStatus on_creation(VQSObject map) {
    auto *r = new (std::nothrow) MapRecord;
    if (!r) {
        if (errno == 0) errno = ENOMEM;
        TB_CORE_NO_MEMORY(kLocCreate);
        return -1;
    }
    r->sectionItems = new_section_table();
    r->sectionConstraints = r->sectionItems ? new_section_table() : nullptr;
    // A placeholder that differs from the null name asked for below. With current left null,
    // change_section_wlocked would see no change and return before installing any lists.
    r->current = cp_strdupW(kUnknownSection);
    ZULList *items = nullptr, *constraints = nullptr;
    TBStatus st = r->sectionConstraints && r->current ? 0 : -1;
    // The initial lists are fetched before the section change replaces them, since this function
    // still has to destroy them once the object dictionary has let them go.
    if (st == 0) st = VQS_ObjectDictionary_GetInternalList(map, &items, &constraints);
    if (st == 0) {
        map->levelWords[kMapDictionaryLevel] = reinterpret_cast<uintptr_t>(r);
        // The guard lives in this block only, so the lock is given up before the cleanup below
        // frees the record.
        ObjectLockGuard g;
        st = g.take(map, true, kLocCreate);
        if (st == 0) st = change_section_wlocked(map, r, nullptr, kLocCreate);
    }
    if (st != 0) {
        // Cleared before the record is freed, so that map_record gives null and on_destruction
        // finds nothing to do.
        map->levelWords[kMapDictionaryLevel] = 0;
        if (r->sectionItems) ZULDestroyList(r->sectionItems, 0);
        if (r->sectionConstraints) ZULDestroyList(r->sectionConstraints, 0);
        cp_freeW(r->current);
        delete r;
        TB_CORE_CALL(kLocCreate, st);
        return -1;
    }
    // The object dictionary's initial lists are the unnamed section's no more.
    if (items) ZULDestroyList(items, 0);
    if (constraints) ZULDestroyList(constraints, 0);
    return 0;
}

// An object without a record, such as one whose creation failed, is left as it is and counts as
// success.
TBStatus on_destruction(VQSObject map) {
    MapRecord *r = map_record(map);
    if (!r) return 0;
    // The object dictionary must let go of the current section's lists first: they belong to the
    // tables, which are destroyed next.
    VQS_ObjectDictionary_ReplaceInternalList(map, nullptr, nullptr);
    map->levelWords[kMapDictionaryLevel] = 0;
    ZULDestroyList(r->sectionItems, 0);
    ZULDestroyList(r->sectionConstraints, 0);
    cp_freeW(r->current);
    delete r;
    (void)kLocDestroy;
    return 0;
}

// Reads the text into the map dictionary (the write lock held by the caller).
class DictionarySink : public MapTextSink {
  public:
    DictionarySink(VQSObject map, MapRecord *r) : map_(map), r_(r) {}
    // The view has no terminating null, hence the copy. The name passed on is never null: a "[]"
    // header arrives as an empty name, which leaves the unnamed section current if it already is.
    int32_t section(std::u16string_view name) override {
        std::u16string n(name);
        return change_section_wlocked(map_, r_, n.c_str(), kLocRead) == 0 ? 0 : -1;
    }
    int32_t item(std::u16string_view name, std::u16string_view expression) override {
        std::u16string n(name), e(expression);
        // Through the C function, so that the keyset rules and a derived class's SetItem apply.
        int32_t st = ::StringDictionary_SetStringItemW(map_, n.c_str(), e.c_str());
        if (st != 0) TB_CORE_CALL(kLocRead, st);
        return st;
    }

  private:
    VQSObject map_;
    MapRecord *r_;
};

// Accepts null and skips objects that are not counted, so the error paths can call it without
// checks.
void drop_ref(VQSObject value) {
    if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
}

// One section's items as (name, text) pairs in order, read from its own list.
int32_t section_pairs(ZULList *items, std::vector<std::pair<std::u16string, std::u16string>> &out, int32_t location) {
    bool stepFailed = false;
    int16_t st = ZULForEach(items, ZULWalk::Forward, &stepFailed, [&](const TBWChar *key, intptr_t, intptr_t value) -> int16_t {
        char16_t *text = nullptr;
        if (!string_of_value(reinterpret_cast<VQSObject>(value), &text, location)) return -1;
        out.emplace_back(key ? key : u"", text ? text : u"");
        cp_freeW(text);
        return 0;
    });
    if (st != 0) {
        // A failure inside the callback ends the walk with -1 and is reported here only when
        // stepFailed was set; string_of_value gets the location for its own report.
        if (stepFailed) TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

// A linear search that gives the first match. The pointer leads into the vector and holds only
// while that is unchanged. Map calls this up to twice for each formula, so its cost grows with the
// square of the section's size.
const std::u16string *find_text(const std::vector<std::pair<std::u16string, std::u16string>> &pairs,
                                const std::u16string &name) {
    for (auto &p : pairs)
        if (p.first == name) return &p.second;
    return nullptr;
}

// The scratch form of one Map call, destroyed however the call ends.
struct ScratchForm {
    // Kept with the form so that the engine that created it also destroys it, even if
    // set_map_form_engine is called meanwhile.
    const MapFormEngine *engine;
    void *form = nullptr;
    ~ScratchForm() {
        if (form) engine->destroy(form);
    }
};

} // namespace

namespace {

// The scratch form of the form library: its root node and the global item of its page,
// where the options of a section live.
struct LibraryForm {
    VQSObject root = nullptr;
    // A node within root's form, not owned separately: only root is destroyed.
    VQSObject global = nullptr;
};
constexpr uint32_t kItemReference = 0x20000;          // names an item
constexpr uint32_t kOptionMadeWhenMissing = 0x10001; // names an option, made when missing

// *form is set only on full success; a failure part way destroys what was made and leaves it null.
int32_t library_create_form(const char16_t *version, const char16_t *page, void **form) {
    *form = nullptr;
    auto *made = new (std::nothrow) LibraryForm;
    if (!made) return 108;
    int32_t st = ::ZFLCreateFormW(version, page, &made->root);
    // A zero status without a root node is still a failure, as the steps below need the node.
    if (st == 0 && !made->root) st = -1;
    if (st == 0) {
        // For the page name that Map passes, this gives "theMappingPage.global".
        std::u16string global = std::u16string(page) + u".global";
        made->global = ::ZFLDereferenceW(made->root, global.c_str(), 0, kItemReference);
        if (!made->global) st = -1;
    }
    if (st != 0) {
        if (made->root) ::ZFLDestroy(made->root);
        delete made;
        return st;
    }
    *form = made;
    return 0;
}
// A missing option is created, so null here means failure, and Map treats it so.
void *library_option(void *form, const char16_t *name) {
    return ::ZFLDereferenceW(static_cast<LibraryForm *>(form)->global, name, 0, kOptionMadeWhenMissing);
}
int32_t library_set_computation(void *, void *option, const char16_t *expression) {
    return ::ZFLSetComputationW(static_cast<VQSObject>(option), expression);
}
int32_t library_set_literal(void *form, const char16_t *name, const char16_t *value) {
    return ::ZFLSetLiteralByRefW(static_cast<LibraryForm *>(form)->global, name, 0, value);
}
// The node keeps its own literal, so the caller gets a copy to free with cp_freeW. An option
// without a literal gives an empty string, and 108 is returned when the copy cannot be made.
int32_t library_get_literal(void *form, const char16_t *name, char16_t **value) {
    *value = nullptr;
    TBWChar *literal = nullptr; // kept by the node
    int32_t st = ::ZFLGetLiteralByRefW(static_cast<LibraryForm *>(form)->global, name, 0, &literal);
    if (st != 0) return st;
    *value = cp_strdupW(literal ? literal : u"");
    return *value ? 0 : 108;
}
// The global item goes with the form's root, so one destroy call covers both nodes.
void library_destroy(void *form) {
    auto *scratch = static_cast<LibraryForm *>(form);
    ::ZFLDestroy(scratch->root);
    delete scratch;
}
// The initializers are positional, so their order must follow the fields of MapFormEngine.
constexpr MapFormEngine kLibraryEngine{&library_create_form, &library_option,      &library_set_computation,
                                       &library_set_literal, &library_get_literal, &library_destroy};

} // namespace

// Passing null brings the library engine back. The release store pairs with the acquire load in
// map_form_engine, so a thread that sees the pointer also sees what was written to the engine
// before.
void set_map_form_engine(const MapFormEngine *engine) { g_engine.store(engine, std::memory_order_release); }
const MapFormEngine *map_form_engine() {
    const MapFormEngine *engine = g_engine.load(std::memory_order_acquire);
    return engine ? engine : &kLibraryEngine;
}

// ---------------------------------------------------------------- the methods

int32_t VQS_MapDictionary_ChangeSection(VQSObject map, const char16_t *section) {
    MapRecord *r = map_record(map);
    if (!r) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(map, true, loc(1)) != 0) return -1;
    return change_section_wlocked(map, r, section, loc(1));
}

// Renames the current section. With "a" current and "b" given, the lists under "a" move to "b" in
// both tables and "a" is gone. The object dictionary keeps working on the same lists, so they need
// not be installed again.
int32_t VQS_MapDictionary_SetSection(VQSObject map, const char16_t *section) {
    MapRecord *r = map_record(map);
    if (!r) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(map, true, loc(2)) != 0) return -1;
    if (same_section(section, r->current)) return 0;
    char16_t *copy = nullptr;
    if (section && !(copy = cp_strdupW(section))) {
        TB_CORE_NO_MEMORY(loc(2));
        return -1;
    }
    const char16_t *oldKey = section_key(r->current);
    const char16_t *newKey = section_key(section);
    // The pointers are fetched before the old keys are removed, because afterwards nothing in the
    // tables leads to these lists.
    ZULList *items = list_under(r->sectionItems, oldKey);
    ZULList *constraints = list_under(r->sectionConstraints, oldKey);
    // The current lists leave their old key without being destroyed; a section that
    // already had the new key is replaced, its lists destroyed (deferred while an
    // iterator or a lock still holds them).
    ZULDestroyWithNoFreeByKey(r->sectionItems, 0, oldKey, 0);
    ZULDestroyWithNoFreeByKey(r->sectionConstraints, 0, oldKey, 0);
    int16_t st = ZULSetByKey(r->sectionItems, 0, newKey, 0, reinterpret_cast<intptr_t>(items), nullptr);
    if (st == 0) st = ZULSetByKey(r->sectionConstraints, 0, newKey, 0, reinterpret_cast<intptr_t>(constraints), nullptr);
    if (st != 0) {
        cp_freeW(copy);
        TB_CORE_CALL(loc(2), st);
        return -1;
    }
    // oldKey may point into this string, so it is freed only after its last use.
    cp_freeW(r->current);
    r->current = copy;
    return 0;
}

// The caller gets a copy to free. A return of 0 with a null name means that the unnamed section is
// current.
int32_t VQS_MapDictionary_GetSection(VQSObject map, char16_t **section) {
    if (section) *section = nullptr;
    MapRecord *r = map_record(map);
    if (!r || !section) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(map, false, loc(3)) != 0) return -1;
    if (r->current && !(*section = cp_strdupW(r->current))) {
        TB_CORE_NO_MEMORY(loc(3));
        return -1;
    }
    return 0;
}

// Items before the first header go to the section current at the call, and the last header's
// section stays current afterwards. For "a=1", "[s]", "b=2" on three lines, a goes to the old
// section, b to s, and s is then current. Text read before an error keeps its effect.
int32_t VQS_MapDictionary_Read(VQSObject map, VQSObject pool) try {
    MapRecord *r = map_record(map);
    if (!r || !pool) {
        TB_CORE_INVALID(kLocRead);
        return -1;
    }
    int32_t count = 0;
    TBWChar *text = nullptr;
    if (::DPToStringW(pool, &count, &text) != 0) {
        TB_CORE_CALL(kLocRead, -1);
        return -1;
    }
    std::u16string content(text ? text : u"");
    cp_freeW(text);
    // The write lock for the whole text: no other user of the dictionary sees the
    // sections the text switches through.
    ObjectLockGuard g;
    if (g.take(map, true, kLocRead) != 0) return -1;
    DictionarySink sink(map, r);
    MapTextError error;
    if (read_map_text(content, sink, &error) != 0) {
        // A message is set only for errors the reader finds in the text itself. When the sink
        // fails, the message is zero and the sink has reported already, so nothing is added here.
        if (error.message != 0) {
            std::string extra = platform::utf16_to_utf8(error.extra);
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRead, error.message,
                          error.message == kMsgMapIdentifier ? extra.c_str() : nullptr);
        }
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocRead, -1)

int32_t VQS_MapDictionary_Write(VQSObject map, VQSObject pool, char16_t **mimeType) {
    if (mimeType) *mimeType = nullptr;
    if (!map || !pool) {
        TB_CORE_INVALID(kLocWrite);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWrite, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// Runs in four steps: copy the section's formulas, set them as computations on a scratch form, add
// the input's values as literals, then read each formula's literal into the output. The output may
// be null, and the caller receives a reference in *result either way.
int32_t VQS_MapDictionary_Map(VQSObject map, VQSObject input, VQSObject output, const char16_t *section,
                              VQSObject *result) try {
    if (result) *result = nullptr;
    MapRecord *r = map_record(map);
    if (!r || !result) {
        TB_CORE_INVALID(loc(0));
        return -1;
    }
    // The named section's own items; the shared current section stays as it is.
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    {
        ZULList *items = nullptr, *constraints = nullptr;
        ObjectLockGuard g;
        // A write lock although Map reads, since a section that does not exist yet is created
        // empty. Mapping such a section succeeds and writes no items.
        if (g.take(map, true, loc(0)) != 0) return -1;
        if (section_lists_wlocked(r, section_key(section), &items, &constraints, loc(0)) != 0) return -1;
        // The reference keeps the list alive once the lock is gone, so the walk below runs without
        // the lock even if SetSection replaces the section meanwhile.
        int16_t st = ZULAddRef(items, 0);
        g.release();
        if (st != 0) {
            TB_CORE_CALL(loc(0), st);
            return -1;
        }
        st = section_pairs(items, pairs, loc(0));
        // Released before the status is looked at, so that success and failure both give the
        // reference back.
        ZULReleaseRef(items, 0);
        if (st != 0) return -1;
    }
    const MapFormEngine *engine = map_form_engine();
    if (!engine) {
        TB_CORE_CALL(loc(0), 0);
        return -1;
    }
    ScratchForm form{engine};
    int32_t st = engine->create_form(kFormVersion, kPageName, &form.form);
    if (st != 0 || !form.form) {
        TB_CORE_CALL(loc(0), st);
        return -1;
    }
    // Each pair becomes an option, including the "__visible" and "__name" companions, which are
    // looked up again when the results are written.
    for (auto &[name, expression] : pairs) {
        void *option = engine->option(form.form, name.c_str());
        st = option ? engine->set_computation(form.form, option, expression.c_str()) : -1;
        if (st != 0) {
            TB_CORE_CALL(loc(0), st);
            return -1;
        }
    }
    // The input is optional; without it the formulas see only each other and what they contain.
    if (input) {
        VQSObject it = nullptr;
        if (::StringDictionary_GetForwardStringIterator(input, &it) != 0) {
            TB_CORE_CALL(loc(0), -1);
            return -1;
        }
        for (;;) {
            TBWChar *key = nullptr, *value = nullptr;
            st = ::StringDictionaryIterator_GetNextStringW(it, &key, &value);
            // The end of the input is a zero status with a null key; a failed step has a nonzero
            // status and goes on to the error path.
            if (st == 0 && !key) break;
            // Names that the section holds are decided by its formulas.
            if (st == 0 && !find_text(pairs, key)) st = engine->set_literal(form.form, key, value ? value : u"");
            // Key and value belong to this loop and are freed on each pass, before the status
            // check, so the error path has only the iterator to drop.
            cp_freeW(key);
            cp_freeW(value);
            if (st != 0) {
                drop_ref(it);
                TB_CORE_CALL(loc(0), st);
                return -1;
            }
        }
        drop_ref(it);
    }
    VQSObject out = nullptr;
    if (output) {
        // The result is the caller's own output dictionary with one more reference, so the caller
        // releases *result in the same way whether the dictionary was passed in or made here.
        // Should a later step fail, drop_ref takes this reference back, but items already written
        // stay in the output.
        if (is_counted(output) && VQS_VQSObject_AddRef(output) != 0) {
            TB_CORE_CALL(loc(0), -1);
            return -1;
        }
        out = output;
    } else {
        VQSObject manager = dictionary_manager();
        st = manager ? ::DictionaryManager_CreateW(manager, kTypeStringDictionary, &out) : -1;
        drop_ref(manager);
        if (st != 0 || !out) {
            TB_CORE_CALL(loc(0), st);
            return -1;
        }
    }
    for (auto &[name, expression] : pairs) {
        (void)expression;
        const std::u16string *visible = find_text(pairs, name + u"__visible");
        // The formula's text is compared, not its computed value. For an item total, a
        // total__visible of exactly "on", an empty one or none at all lets it through; any other
        // text, such as "off", leaves total out.
        if (visible && !visible->empty() && *visible != u"on") continue;
        const std::u16string *rename = find_text(pairs, name + u"__name");
        // With total__name=Sum, the literal of total is stored under "Sum"; this too uses the text
        // as written. The companion items are pairs themselves, so they are also written under
        // their own names unless they have companions of their own.
        const std::u16string &target = rename && !rename->empty() ? *rename : name;
        char16_t *literal = nullptr;
        st = engine->get_literal(form.form, name.c_str(), &literal);
        if (st == 0) st = ::StringDictionary_SetStringItemW(out, target.c_str(), literal);
        // Freed whatever the outcome, since the engine hands over a copy.
        cp_freeW(literal);
        if (st != 0) {
            drop_ref(out);
            TB_CORE_CALL(loc(0), st);
            return -1;
        }
    }
    *result = out;
    return 0;
}
TB_CORE_C_BOUNDARY(loc(0), -1)

TBStatus register_map_dictionary_class() {
    ObjectDictionary_EPV od{};
    ObjectDictionary_InitTable(as_epv(od), ObjectDictionary_VERSION);
    od.Read = &VQS_MapDictionary_Read;
    od.Write = wide_slot<decltype(ObjectDictionary_EPV::Write)>(&VQS_MapDictionary_Write);
    MapDictionary_EPV own{};
    MapDictionary_InitTable(as_epv(own), MapDictionary_VERSION);
    using M = MapDictionary_EPV;
    own.Map = wide_slot<decltype(M::Map)>(&VQS_MapDictionary_Map);
    own.ChangeSection = wide_slot<decltype(M::ChangeSection)>(&VQS_MapDictionary_ChangeSection);
    own.SetSection = wide_slot<decltype(M::SetSection)>(&VQS_MapDictionary_SetSection);
    own.GetSection = wide_slot<decltype(M::GetSection)>(&VQS_MapDictionary_GetSection);
    TBStatus st = register_generated_class(kMapDictionaryClass, MapDictionary_VERSION, MapDictionary_MIN_VERSION,
                                           kStringDictionaryClass, kObjectDictionaryVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                           {nullptr, as_epv(od), nullptr, as_epv(own)}, MapDictionary_MethodNames,
                                           static_cast<int32_t>(std::size(MapDictionary_MethodNames)));
    // The listeners are added only once the class is registered. They create and free the record
    // that map_record finds, so a failure to add either fails the whole registration.
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kMapDictionaryClass, kDictionaryVersion1, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kMapDictionaryClass, kDictionaryVersion1, &on_destruction, 0);
    if (st != 0) {
        TB_CORE_CALL(kBase + 1, st);
        return st;
    }
    return 0;
}

// These two checks tie the signatures of Map and GetSection to the slot types, so a change on one
// side alone stops the build.
static_assert(std::is_same_v<MapDictionary_Map_SlotW, decltype(&VQS_MapDictionary_Map)>);
static_assert(std::is_same_v<MapDictionary_GetSection_SlotW, decltype(&VQS_MapDictionary_GetSection)>);
// map_record and the listeners index levelWords with this constant, so it must match the level in
// the class's header.
static_assert(kMapDictionaryLevel == MapDictionary_LEVEL);

} // namespace tb::core
