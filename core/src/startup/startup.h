// Core start-up and system initialisation.
//
// VQXInitialize builds the running core: the base classes, the global interface
// registry, the core classes in their fixed order, the singletons (the extension context
// among them). VQXInitializeAutoExtensions then runs the built-in extensions, scans the
// second API folder's "system" subfolder, raises event 24003 and scans the "extensions"
// subfolders of the second and the first API folder (one folder is scanned once even
// when both API folders name it).
//
// A start-up that fails is undone completely by shutdown_core_startup, so a later call
// starts from nothing instead of running on half-destroyed state.
#pragma once

#include <cstdint>
#include <string>

#include "events/startup_events.h"
#include "generic/global_vqx.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// The start-up's events and new_event_listener: events/startup_events.h.

TBStatus VQXInitialize(intptr_t startArgument);
TBStatus VQXInitializeHardWiredExtensions();
TBStatus VQXInitializeAutoExtensions();

// The handler installed as the error manager's default, which takes the records that no
// handler of their error system took: a record (other than one of type 0x1000) goes to the
// debug log at once, and its error system is noted for the default display
// (show_uncleared_errors), since the program may still handle and clear it. 0 or the
// failing status.
int16_t VQXDefaultErrorHandlerPerform(VQSObject handler, VQSObject errorSystem, VQSObject error);

// The default display, run when the system shuts down: every error system the default
// handler noted that still holds records (the program did not clear them) is written to
// stderr as its error stack, as shown_error_lines gives it, under the caption of message
// 185 ("Tamberly Error"; "Quenlar Error" when no bundle holds the message). Nothing is
// shown when the environment variable TAMBERLY_ERROR_DISPLAY is "off". The notes are
// dropped either way.
void show_uncleared_errors();

// A formatted error record as the lines shown for it: every line of `text` that says
// something (not blank, and for the first line not the record's header of time, thread
// and program alone with no message after its " : "), each ending in a line feed, the
// first without its leading white space and after the caption and ": ". A pass-on record
// thus shows its location line, never an empty caption line; a text that says nothing
// gives nothing.
std::string shown_error_lines(const char *caption, const char *text);


// global_registry(): the global interface registry (generic/global_vqx.h).

// Undoes VQXInitialize: drops the singletons and the registry and forgets which modules
// were initialised, so that the next VQXInitialize starts from nothing. Registered
// classes stay registered (each class registers once per process). Safe to call when
// nothing was started.
void shutdown_core_startup();

} // namespace tb::core
