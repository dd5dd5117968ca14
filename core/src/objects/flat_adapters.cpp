// Width adapters between the object system's flat functions, as the API library calls
// them through the procedure table, and the core functions behind them.
#define TB_SOURCE "src/vqx/vqs_flat"

#include "objects/flat_adapters.h"

#include <new>
#include <vector>

#include "core_report.h"
#include "objects/object_system.h"

namespace tb::core::flat {
namespace {
constexpr int32_t kLocRegisterImplementation = 1705;
constexpr uint32_t kVODVersion = 0x06050026u; // 6.5, build 38
} // namespace

// The flat setter answers a 32-bit status; the core's own answers 16 bits. The status
// is widened with its sign, so -1 stays -1.
int32_t VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    return static_cast<int32_t>(::tb::core::VQSObject_SetFunctionMultibyte(object, level, slot, kind));
}

int32_t VQSObject_RegisterImplementation(const char16_t *name, uint32_t version, const char16_t *baseName,
                                         uint32_t baseVersion, int32_t flags, const VQSClassDescriptor *descriptor,
                                         const ClassEntry *entries, int32_t count) {
    if (entries && count < 0) {
        TB_CORE_INVALID(kLocRegisterImplementation);
        return -1;
    }
    std::vector<ClassExtendsEntry> extends;
    try {
        if (entries) {
            extends.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
                extends.push_back({entries[i].name ? std::u16string(entries[i].name) : std::u16string(),
                                   entries[i].version, entries[i].value});
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRegisterImplementation);
        return -1;
    }
    return ::tb::core::VQSObject_RegisterImplementation(name, version, baseName, baseVersion, flags, descriptor,
                                                        entries ? extends.data() : nullptr,
                                                        entries ? count : 0);
}

uint32_t VQSGetVODVersion() { return kVODVersion; }

} // namespace tb::core::flat
