// Registration of the engines' classes from their table rows.
#include "sealkit/classes.h"

#include <cstdlib>
#include <new>

#include "Certificate_impl.h"
#include "modulekit/report.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealkit {
namespace {

// Registers classes with the object system from EngineClass rows and manages the record pointer
// that objects of those classes carry. register_engine_class builds an interface table from the
// row's slot fills, adds a class definition of four levels and passes both to
// modulekit::register_class under the caller's marker. register_engine_classes does this row by
// row and stops at the first failure. The remaining functions read, store and detach the pointer
// kept in the object's level word at kOwnLevel.
constexpr const char16_t *kSource = u"src/sealkit/classes";

// An interface table with room for the interface's slots, laid out as the object system
// reads it (the header words, then the slots).
struct Table {
    // calloc zeroes the block, so slots that no fill names stay null, and fills outside
    // 0..interfaceSlots-1 are skipped. When allocation fails epv stays null, which the caller has
    // to test.
    explicit Table(const EngineClass &row) {
        size_t size = sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(row.interfaceSlots);
        epv = static_cast<EPV *>(std::calloc(1, size));
        if (!epv) return;
        epv->slotCount = row.interfaceSlots;
        epv->version = row.interfaceVersion;
        for (int32_t i = 0; i < row.fillCount; ++i)
            if (row.fills[i].slot >= 0 && row.fills[i].slot < row.interfaceSlots)
                epv->slots[row.fills[i].slot] = row.fills[i].proc;
    }
    ~Table() { std::free(epv); }
    // The destructor frees epv, so a copy would free the same block twice.
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    EPV *epv = nullptr;
};

} // namespace

int32_t register_engine_class(const EngineClass &row, modulekit::ClassGuard &marker) {
    // A marker whose done is no longer -1 counts as success, so repeating a registration does
    // nothing.
    if (marker.done != -1) return 0;
    const char16_t *source = row.source ? row.source : kSource;
    Table face(row);
    // The class's own level: an empty table.
    struct {
        // This struct is passed as an EPV through a cast below, so its members must keep the order
        // and types of the EPV header.
        int32_t **kindHolder = nullptr;
        int32_t slotCount = 0;
        uint32_t version = 0;
        VQSProc none[1] = {};
    } own;
    own.version = row.version;
    if (!face.epv) {
        modulekit::report(source, __LINE__, TB_ERRKIND_NEW, 0, row.location, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    modulekit::ClassDefinition def;
    def.name = row.name;
    def.version = row.version;
    def.minVersion = kMinClassVersion;
    def.base = row.base;
    def.baseVersion = row.baseVersion;
    def.flags = kEngineClassFlags;
    def.location = row.location;
    def.source = source;
    def.levelCount = 4;
    def.levels[0] = {};
    def.levels[1] = {face.epv, nullptr, 0};
    def.levels[2] = {};
    def.levels[3] = {reinterpret_cast<EPV *>(&own), nullptr, 0};
    def.onCreation = row.onCreation;
    def.onDestruction = row.onDestruction;
    return modulekit::register_class(def, marker);
}

int32_t register_engine_classes(const EngineClass *rows, modulekit::ClassGuard *markers, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (int32_t st = register_engine_class(rows[i], markers[i]); st != 0) return st;
    return 0;
}

void *own_record(VQSObject object, const char16_t *className) {
    // A nonzero result from the instance test, whether mismatch or error, gives null.
    if (!object || !className || VQSObject_IsInstanceOfW(object, className) != 0) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kOwnLevel) return nullptr;
    return reinterpret_cast<void *>(object->levelWords[kOwnLevel]);
}

void set_own_record(VQSObject object, void *record) {
    // Nothing is checked or freed here: the object must have this level, and a record already
    // stored is simply overwritten.
    object->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(record);
}

void *take_own_record(VQSObject object) {
    if (!object) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kOwnLevel) return nullptr;
    void *r = reinterpret_cast<void *>(object->levelWords[kOwnLevel]);
    // Clearing the word hands ownership to the caller, so a later take returns null.
    object->levelWords[kOwnLevel] = 0;
    return r;
}

} // namespace tb::sealkit
