// The filter map dictionary: a string dictionary between a caller's keys and a document
// of another vocabulary, translated through the "input" and "output" sections of a map
// dictionary. Its own items live in the inherited string dictionary storage.
#include "FilterMapDictionary.h"
#include "MapDictionary.h"
#include "ObjectDictionary.h"
#include "support/common.h"
#include "support/register.h"

#define DI_SOURCE u"src/dictionary/FilterMapDictionary"

namespace tb::dictionary {
namespace {

constexpr const char16_t *kClass = u"com.vexo.FilterMapDictionary";
constexpr int32_t kLocRead = 1420;
constexpr int32_t kLocWrite = 1421;
constexpr int32_t kLocCreation = 1422;
constexpr int32_t kLocDestruction = 1423;
constexpr int32_t kLocRegister = 103951;
constexpr int32_t kLocSetMap = 103960;
constexpr int32_t kLocGetMap = 103963;
constexpr int32_t kLocSetDocument = 103966;
constexpr int32_t kLocGetDocument = 103969;
constexpr int32_t kLocMapInput = 103972;
constexpr int32_t kLocMapOutput = 103975;
constexpr uint32_t kKeysetAll = 2;

struct FilterRecord {
    VQSObject map = nullptr;
    VQSObject document = nullptr;
};
int32_t g_token = 0;

FilterRecord *record(VQSObject object) { return record_of<FilterRecord>(object, g_token, kClass); }

TBStatus on_creation(VQSObject object) {
    return create_record<FilterRecord>(object, g_token, kClass, DI_SOURCE, kLocCreation);
}

TBStatus on_destruction(VQSObject object) {
    FilterRecord *r = record(object);
    if (!r) return 0;
    int32_t st = 0;
    if (r->map && (st = VQSObject_ReleaseRef(r->map)) == 0) r->map = nullptr;
    if (st == 0 && r->document && (st = VQSObject_ReleaseRef(r->document)) == 0) r->document = nullptr;
    if (st != 0) {
        // The record stays: what it still holds was not given back.
        DI_CALL(kLocDestruction, st);
        return -1;
    }
    delete detach_record<FilterRecord>(object, g_token, kClass);
    return 0;
}

// Replaces one of the two held objects under the write lock.
int32_t replace(VQSObject filter, VQSObject FilterRecord::*field, VQSObject next, bool document, int32_t location) {
    FilterRecord *r = record(filter);
    if (!r) {
        DI_INVALID(location);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(filter, true, DI_SOURCE, location)) return -1;
    if (document && next) {
        if (int32_t st = ObjectDictionary_SetKeysetType(next, kKeysetAll); st != 0) {
            DI_CALL(location, st);
            return -1;
        }
    }
    if (next) {
        if (int32_t st = VQSObject_AddRef(next); st != 0) {
            DI_CALL(location, st);
            return -1;
        }
    }
    VQSObject old = r->*field;
    if (old) {
        if (int32_t st = VQSObject_ReleaseRef(old); st != 0) {
            if (next) VQSObject_ReleaseRef(next);
            DI_CALL(location, st);
            return -1;
        }
    }
    r->*field = next;
    if (int32_t st = lock.release(); st != 0) {
        DI_CALL(location, st);
        return -1;
    }
    return 0;
}

int32_t fetch(VQSObject filter, VQSObject FilterRecord::*field, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    FilterRecord *r = record(filter);
    if (!r || !out) {
        DI_INVALID(location);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(filter, false, DI_SOURCE, location)) return -1;
    VQSObject held = r->*field;
    if (held) {
        if (int32_t st = VQSObject_AddRef(held); st != 0) {
            DI_CALL(location, st);
            return -1;
        }
    }
    if (int32_t st = lock.release(); st != 0) {
        if (held) VQSObject_ReleaseRef(held);
        DI_CALL(location, st);
        return -1;
    }
    *out = held;
    return 0;
}

int32_t set_map(VQSObject filter, VQSObject map) { return replace(filter, &FilterRecord::map, map, false, kLocSetMap); }
int32_t get_map(VQSObject filter, VQSObject *map) { return fetch(filter, &FilterRecord::map, map, kLocGetMap); }
int32_t set_document(VQSObject filter, VQSObject document) {
    return replace(filter, &FilterRecord::document, document, true, kLocSetDocument);
}
int32_t get_document(VQSObject filter, VQSObject *document) {
    return fetch(filter, &FilterRecord::document, document, kLocGetDocument);
}

// Maps through one section: input fills the filter map from the document, output the
// document from the filter map.
int32_t map_section(VQSObject filter, bool input, int32_t location) {
    FilterRecord *r = record(filter);
    if (!r) {
        DI_INVALID(location);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(filter, true, DI_SOURCE, location)) return -1;
    Held result;
    int32_t st = input ? MapDictionary_MapW(r->map, r->document, filter, u"input", result.out())
                       : MapDictionary_MapW(r->map, filter, r->document, u"output", result.out());
    if (st != 0) {
        DI_CALL(location, st);
        return -1;
    }
    result.reset();
    if (int32_t rs = lock.release(); rs != 0) {
        DI_CALL(location, rs);
        return -1;
    }
    return 0;
}
int32_t map_input(VQSObject filter) { return map_section(filter, true, kLocMapInput); }
int32_t map_output(VQSObject filter) { return map_section(filter, false, kLocMapOutput); }

int32_t read(VQSObject, VQSObject) {
    DI_UNIMPLEMENTED(kLocRead);
    return -1;
}

int32_t write(VQSObject filter, VQSObject pool, TBWChar **mimeType) {
    if (mimeType) *mimeType = nullptr;
    FilterRecord *r = record(filter);
    if (!r || !pool) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(filter, true, DI_SOURCE, kLocWrite)) return -1;
    // Through the object's own table: the lock is taken again by this thread.
    if (int32_t st = FilterMapDictionary_MapOutput(filter); st != 0) {
        DI_CALL(kLocWrite, st);
        return -1;
    }
    TBWChar *written = nullptr;
    if (int32_t st = ObjectDictionary_WriteW(r->document, pool, &written); st != 0) {
        cp_freeW(written);
        DI_CALL(kLocWrite, st);
        return -1;
    }
    if (int32_t st = lock.release(); st != 0) {
        cp_freeW(written);
        DI_CALL(kLocWrite, st);
        return -1;
    }
    if (mimeType) *mimeType = written;
    else cp_freeW(written);
    return 0;
}

modulekit::ClassGuard g_guard;
const char16_t *const kFunctionNames[] = {u"SetMap", u"GetMap", u"SetDocument", u"GetDocument", u"MapInput",
                                          u"MapOutput"};
const char16_t *const kTypes[] = {u"application/x-filtermapdictionary"};

} // namespace

int32_t register_filter_map_class() {
    static modulekit::Table<24> object;
    object.version = kVersion11;
    object.set(8, &read);
    object.set(9, &write);
    static modulekit::Table<6> own;
    own.version = kVersion1;
    own.set(0, &set_map);
    own.set(1, &get_map);
    own.set(2, &set_document);
    own.set(3, &get_document);
    own.set(4, &map_input);
    own.set(5, &map_output);
    modulekit::ClassDefinition def = string_dictionary_definition(
        kClass, kVersion1, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, kLocRegister, DI_SOURCE);
    def.levelCount = 4;
    def.levels[1] = {object.epv(), nullptr};
    def.levels[3] = {own.epv(), nullptr};
    def.functionNames = kFunctionNames;
    def.functionCount = 6;
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_token;
    return register_dictionary_class(def, g_guard, {kTypes, 1, false, kVersion1});
}

} // namespace tb::dictionary
