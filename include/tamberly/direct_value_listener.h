/* The direct form of a listener of value changes ("DOMXFDLValueChanged" of the XFDL 6.0
 * namespace). The forms object model registers its value listener as an ordinary event
 * listener object and leaves, in that object's named data under
 * TB_DIRECT_VALUE_LISTENER_KEY, the address of a function that does what its HandleEvent
 * does for such an event, given the changed element instead of an event object. The DOM
 * module calls it, instead of making the event and its object, when a value written
 * through Element_SetXFDLValue would be delivered to nothing else (no other registration
 * on the element's path hears any event of the change); otherwise the event is queued and
 * delivered as always. The key is the model's own: a listener object that does not come
 * from the model carries no such entry. */
#ifndef TAMBERLY_DIRECT_VALUE_LISTENER_H
#define TAMBERLY_DIRECT_VALUE_LISTENER_H

#include <stdint.h>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TB_DIRECT_VALUE_LISTENER_KEY u"com.Tamberly.dom.events.DirectValueListener"

/* `listener` is the registered listener object, `element` the element whose value changed
 * (the event's target), `document` its document, `xfdlType` the element's XFDL type; the
 * objects are the callee's to use for the call only. 0, or a status after an error
 * record, as the listener's HandleEvent gives it. */
typedef TBStatus (*TBDirectValueListenerProc)(VQSObject listener, VQSObject element, VQSObject document,
                                              uint32_t xfdlType);

#ifdef __cplusplus
}
#endif

#endif
