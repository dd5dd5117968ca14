// The class layout every container of the data model shares: the standard object-model node
// (with the container's own parse in its table), the standard container with its named
// lists, then the container's own interface.
#pragma once

#include <cstdint>

#include "modulekit/classes.h"

namespace tb::bindmodel {

inline constexpr uint32_t kStandardClassVersion = 0x01000300u;

// Registers the container class that `def` names (name, interface, location, source) on
// that layout; `nodeTable` holds its object-model slots, `ownTable` its own interface's.
inline int32_t register_container_class(modulekit::ClassDefinition def, EPV *nodeTable, EPV *ownTable,
                                        modulekit::ClassGuard &guard) {
    def.levelCount = 4;
    def.levels[1] = {nodeTable, u"com.Tamberly.formmodel.StandardOMNode", kStandardClassVersion};
    def.levels[2] = {nullptr, u"com.Tamberly.formmodel.StandardContainer", kStandardClassVersion};
    def.levels[3] = {ownTable, nullptr};
    return modulekit::register_class(def, guard);
}

} // namespace tb::bindmodel
