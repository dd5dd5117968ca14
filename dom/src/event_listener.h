// The default event listener: the declaration of com.Tamberly.dom.events.EventListener
// and its ready-made implementation, a listener with a name filter (a namespace URI and
// a local name) whose handler a client installs per object.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// The default handler: always -1, reported unimplemented (144), or 107 without object.
int32_t VQS_EventListener_HandleEvent(VQSObject listener, VQSObject event);
// New copies of the filter strings (cp_freeW); either out may be null. On failure
// nothing is handed back: every out given is null.
int32_t VQS_EventListener_GetNameFilter(VQSObject listener, TBWChar **namespaceUri, TBWChar **localName);
// Replaces both filter strings by copies of the arguments (null clears).
int32_t VQS_EventListener_SetNameFilter(VQSObject listener, const TBWChar *namespaceUri, const TBWChar *localName);
TBStatus VQS_EventListener_OnCreation(VQSObject listener);
TBStatus VQS_EventListener_OnDestruction(VQSObject listener);
// Registers the class once per process: 0 now or earlier, else the failing call's status.
int32_t VQS_EventListener_RegisterClass(void);

} // extern "C"

namespace tb::dom {

// For the tests: the copy function the filter's strings go through (null restores
// cp_replaceW), so a failing copy can be shown.
using StringCopy = int32_t (*)(TBWChar **var, const TBWChar *source);
void set_filter_copy(StringCopy copy);

} // namespace tb::dom
