// The object-model parse that a data-model class inherits from the classes below it (in the
// end the standard node's, which binds the object to its DOM node), called with the string
// kind it was registered with.
#pragma once

#include <cstdint>

#include "OMNode.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

// -1 when no class below `className` has a parse; otherwise its status.
inline int32_t inherited_parse(VQSObject object, const char16_t *className, uint32_t classVersion, VQSObject node) {
    int32_t kind = 0;
    VQSProc inherited =
        VQSObject_LookupSuperClassFunctionAndMultibyteW(object, u"OMNode_Parse", &kind, className, classVersion);
    return inherited ? OMNode_ParseByProc(object, inherited, 0, kind, node) : -1;
}

} // namespace tb::bindmodel
