// What every class of the DOM module works with, in one include: error records, the
// registration convention and the class order, instance data, the wrappers and
// conversions, the flags word and event hub, the mutation facade (the only way to change
// a tree), the form helpers and the seam to other areas' services.
//
// A class area adds its registration routine to module/classes.h and puts it into its
// row of the class order in module/entry.cpp; the node classes register the bridge's
// `node_record_on_creation` / `node_record_on_destruction` as the XercesNode level's
// listeners and install per-type steps with `set_wrapper_init`.
#pragma once

#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "events/event_system.h"
#include "events/hub.h"
#include "events/insert_remove.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "module/classes.h"
#include "module/lifetime.h"
#include "module/registration.h"
#include "seams/seams.h"
#include "support/report.h"
