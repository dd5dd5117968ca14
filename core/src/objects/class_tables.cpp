// What the core's object-system classes share to build and register their classes (see
// class_tables.h).
#include "objects/class_tables.h"

#include <new>
#include <string>
#include <vector>

#include "GenericInterface_impl.h" // TBMethodName
#include "objects/object_system.h"
#include "platform/utf.h"

namespace tb::core {

// The vector zeroes its bytes, so slots that set() does not fill stay null and can later be taken
// from a base class when the tables are merged. A count of 3 gives one EPV header followed by
// three procedure pointers.
TableBuffer::TableBuffer(int32_t count, uint32_t version)
    : storage_(sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(count)) {
    epv()->slotCount = count;
    epv()->version = version;
}

TBStatus register_class_tables(const char16_t *name, uint32_t version, uint32_t minVersion,
                               const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                               std::initializer_list<EPV *> levels, const char16_t *const *names,
                               int32_t nameCount) {
    // The descriptor ends in an array with one pointer per level, so it is built in a byte buffer
    // of the right length. It is needed only during this call, because registration copies the
    // tables.
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * levels.size());
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = static_cast<int32_t>(levels.size());
    int32_t i = 0;
    for (EPV *t : levels) desc->levels[i++] = t;
    TBStatus st = VQSObject_RegisterClass(name, version, minVersion, baseName, baseVersion, flags, desc);
    // The map comes second because it is attached to the class record that the first call
    // registers.
    if (st == 0) st = VQSObject_RegisterFunctionMap(name, version, names, nameCount);
    return st;
}

TBStatus register_generated_class(const char16_t *name, uint32_t version, uint32_t minVersion,
                                  const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                                  std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                  int32_t mapCount) {
    // The map's slot numbers count within the last level, so that table must be given even when
    // other levels are null.
    const EPV *own = levels.size() ? *(levels.end() - 1) : nullptr;
    if (!own || (mapCount > 0 && !map)) return -1;
    try {
        // Slot order for the object system; a slot the map does not name stays null.
        std::vector<std::u16string> texts(static_cast<size_t>(own->slotCount));
        // Both vectors get their full size here and never grow. The pointers into texts would not
        // survive a reallocation, since a short string keeps its characters inside the string
        // object.
        std::vector<const char16_t *> names(static_cast<size_t>(own->slotCount), nullptr);
        for (int32_t i = 0; i < mapCount; ++i) {
            const int32_t slot = map[i].slot;
            // One bad entry refuses the whole class before the object system has been touched.
            if (slot < 0 || slot >= own->slotCount || !map[i].name) return -1;
            texts[static_cast<size_t>(slot)] = platform::utf8_to_utf16(map[i].name);
            names[static_cast<size_t>(slot)] = texts[static_cast<size_t>(slot)].c_str();
        }
        return register_class_tables(name, version, minVersion, baseName, baseVersion, flags, levels, names.data(),
                                     own->slotCount);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

bool is_counted(VQSObject object) { return object && (object_flags(object) & VQS_OBJ_COUNTED); }

TBStatus release_or_delete(VQSObject object) {
    if (!object) return 0;
    return is_counted(object) ? VQS_VQSObject_ReleaseRef(object) : VQSObject_DeleteObject(object);
}

VQSProc method_slot(VQSObject object, int32_t level, int32_t slot, uint32_t minVersion) {
    if (!object) return nullptr;
    // Pairs with the release store in make_vepv_private: a set made private by another thread is
    // seen complete.
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || level < 0 || level >= v->levelCount) return nullptr;
    EPV *t = v->levels[level];
    if (!t || t->version < minVersion || slot < 0 || slot >= t->slotCount) return nullptr;
    return t->slots[slot];
}

} // namespace tb::core
