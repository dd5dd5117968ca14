// Node trackers: an object that follows one node of a form through edits of its document
// (the base node itself, or the node a reference resolves to from the base node) and tells
// its owner, through notification methods the owner installs on the tracker object, when
// that node enters or leaves the document and when it or something below it changes.
//
// A tracker hears the document's changes through the document's event system: it
// registers listeners of its own (one per role) on the nodes that matter, all with one
// priority and a listener group of its own, and withdraws every registration when it is
// deleted. It keeps Xerces nodes, not wrappers, and lets go of each one the moment it
// leaves the document, so no field ever names a node that may be freed.
#pragma once

#include <cstdint>

#include "events/event_system.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

inline constexpr const char16_t *kNodeTrackerClass = u"com.Tamberly.dom.xerces.XercesNodeTracker";
inline constexpr const char16_t *kNodeTrackerListenerClass =
    u"com.Tamberly.dom.events.xerces.XercesNodeTrackerListener";
// The priority of every registration a tracker makes.
inline constexpr int32_t kTrackerPriority = 20100;

// Flags of the notifications a tracker is asked for.
inline constexpr uint32_t kTrackAttach = 0x01;
inline constexpr uint32_t kTrackDetach = 0x02;
inline constexpr uint32_t kTrackAttrChange = 0x04;
inline constexpr uint32_t kTrackTextChange = 0x08;
inline constexpr uint32_t kTrackChildChange = 0x10;

// Makes the reference object for a scheme and reference text, resolved from `context`
// with the namespace declarations of `nsNode` (the compute manager's CreateReference):
// 0 and a new reference, or a status. The object answers the Reference interface's
// SingleResolve and BuildReferences through its method table, and the XFDLReference
// interface's reference type when it is one.
using ReferenceMaker = TBStatus (*)(const char16_t *scheme, const char16_t *reference, VQSObject context,
                                    VQSObject nsNode, VQSObject *out);
// Installs the maker (null: the module's compute references, which fail with 118 while
// no reference class serves the scheme).
void set_tracker_reference_maker(ReferenceMaker maker);

// Gives the event object that notifications pass to the owner for an event of the event
// system (a new reference, or none). By default the event classes' object for the event;
// null: the notifications receive no event object.
using EventObjectMaker = TBStatus (*)(SystemEvent &event, VQSObject *out);
void set_tracker_event_object_maker(EventObjectMaker maker);

// Finds the event of the event system behind an event object (installed by the event
// classes): what the object-system listener class hands to its tracker. 0 or a status.
// By default the event objects of the module are read; null: the listener class answers
// 118.
// None is installed while the trackers register their own listeners with the event
// system; the listener class then answers 118.
using EventReader = TBStatus (*)(VQSObject eventObject, SystemEvent &out);
void set_tracker_event_reader(EventReader reader);

// Binds an XercesNodeTrackerListener object to the tracker it serves (not referenced).
TBStatus XercesNodeTrackerListener_Init(VQSObject listener, VQSObject tracker);

// The tracker's event handler for one delivered event (what its listeners call).
TBStatus VQS_XercesNodeTracker_HandleEvent(VQSObject tracker, SystemEvent &event);

// Registrations a tracker holds now (tests and diagnostics): -1 for no tracker.
int32_t node_tracker_registration_count(VQSObject tracker);

TBStatus VQS_XercesNodeTracker_RegisterClass();
TBStatus VQS_XercesNodeTrackerListener_RegisterClass();
// Forgets what the classes registered (tests that restart the object system).
void forget_tracker_classes_for_tests();

} // namespace tb::xdom
