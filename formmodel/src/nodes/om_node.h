// The standard object-model node: an OMNode bound to one DOM node, with a parent in the
// object-model tree. Its instance record serves every class that takes its OMNode level
// (the standard container, the requirement classes).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::formmodel::nodes {

inline constexpr const char16_t *kStandardOMNodeClass = u"com.Tamberly.formmodel.StandardOMNode";
inline constexpr const char16_t *kOMNodeInterface = u"com.Tamberly.formmodel.OMNode";
inline constexpr const char16_t *kContainerClass = u"com.Tamberly.formmodel.StandardContainer";

// The instance record: both fields are borrowed (no reference is held).
struct OMNodeRecord {
    VQSObject domNode;
    VQSObject parent;
};

// The standard Parse: binds `object` to `node` (none: unbinds), attaches it to the node's
// user data and lets a property monitor of the object update its properties.
int32_t standard_parse(VQSObject object, VQSObject node);

// When `child` carries the standard record and its parent is `parent`, clears the parent
// (under the child's write lock). Children of other implementations are left alone. 0 or
// the failing status.
int32_t clear_parent_if(VQSObject child, VQSObject parent);

} // namespace tb::formmodel::nodes
