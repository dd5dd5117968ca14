// The form-node classes' lifecycle: the listeners the object system calls when it
// passivates or deletes a form node, and the stand-alone form-node class that stands for
// DOM nodes outside the form tree.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// The form-node class's passivate listener (VQS_DOMformNodeP_OnPassivate): the element is
// detached, the reference code and every cached result cleared, and a root's form-level
// record freed with its document reference, so that the pooled object holds nothing of a
// form.
int32_t on_passivate(VQSObject node, uintptr_t token);

// The form-node class's delete listener (VQS_DOMformNodeP_OnDestruction): as passivation,
// leaving the named data to the object's end.
TBStatus on_destruction(VQSObject node);

// Registers com.vexo.xfdl.FCIFormNodeP once per process: a form node that keeps its
// literal itself (ZFLSetLiteral, ZFLGetLiteral) and wraps no element.
int32_t register_standalone_node_class();

} // namespace tb::nodecompat
