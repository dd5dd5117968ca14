// The model element wrapper's converter and the delete listener of a wrapped element.
#pragma once

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

extern "C" {

// Both directions: an element (reached as com.Tamberly.dom.Element) gives its wrapper,
// made on the first request; a wrapper gives its element. Each with a new reference.
TBStatus VQS_XFDL60BindModelElement_Convert(VQSObject object, const void *reachedBy, VQSObject *out, const void *);

// Delete listener of an element with a wrapper: the wrapper is removed and deleted.
TBStatus VQS_XFDL60BindModelElement_Cleanup(VQSObject element);

} // extern "C"
