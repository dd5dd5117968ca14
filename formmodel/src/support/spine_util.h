// Registering a class with one own method table, without other state: used by the
// object model manager, the compute system stand-in and the test classes that stand in
// for parsers and translators. Header-only, so a program that links only the API library
// can use it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel::spine {

// A class descriptor of `levelCount` levels with one table at `level` (all others
// empty, filled from the bases by the object system); null members when memory ran out.
class OwnTable {
  public:
    OwnTable(int32_t levelCount, int32_t level, const VQSProc *slots, int32_t slotCount, uint32_t version) {
        descriptor_ = static_cast<VQSClassDescriptor *>(
            std::calloc(1, sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levelCount)));
        table_ = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(slotCount)));
        if (!descriptor_ || !table_) return;
        descriptor_->levelCount = levelCount;
        table_->slotCount = slotCount;
        table_->version = version;
        std::memcpy(table_->slots, slots, sizeof(VQSProc) * static_cast<size_t>(slotCount));
        descriptor_->levels[level] = table_;
    }
    ~OwnTable() {
        std::free(table_);
        std::free(descriptor_);
    }
    OwnTable(const OwnTable &) = delete;
    OwnTable &operator=(const OwnTable &) = delete;
    const VQSClassDescriptor *get() const { return descriptor_ && table_ ? descriptor_ : nullptr; }

  private:
    VQSClassDescriptor *descriptor_ = nullptr;
    EPV *table_ = nullptr;
};

// Registers a wide, reference-counted class whose own table sits at `level` (levels
// 0..level) with its method names; 0 or the failing status.
inline int32_t register_own_table(const char16_t *name, uint32_t version, const char16_t *base, uint32_t baseVersion,
                                  int32_t level, const VQSProc *slots, int32_t slotCount,
                                  const char16_t *const *names, int32_t nameCount) {
    OwnTable table(level + 1, level, slots, slotCount, version);
    if (!table.get()) return -1;
    int32_t st = VQSObject_RegisterClassW(name, version, version, base, baseVersion,
                                          VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, table.get());
    if (st == 0 && names && nameCount > 0) st = VQSObject_RegisterFunctionMapW(name, version, names, nameCount);
    return st;
}

} // namespace tb::formmodel::spine
