// The core's internals that the tests of other libraries drive directly. Those tests link
// the core's static library (core_static) and call into it below its C functions; this one
// header, kept beside the core's own tests, names what they may reach: the registration of
// interface classes and the object cache, the global VQX object and its events, the data
// pools and the data stream classes, and the procedure table handed to the API library.
#pragma once

#include "datapool/datapool.h"
#include "events/event.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "startup/procedure_table.h"
#include "stream/streams.h"
