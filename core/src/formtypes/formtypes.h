// The form types' object classes: the check record "com.vexo.editchecking.FTCheckRec" and
// the edit-check manager singleton "com.vexo.editchecking.FTManager", registered by core's
// start-up of its built-in extensions (FTExtensionInit).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core::ftypes {

inline constexpr const char16_t *kCheckRecClass = u"com.vexo.editchecking.FTCheckRec";
inline constexpr const char16_t *kManagerClass = u"com.vexo.editchecking.FTManager";
inline constexpr uint32_t kCheckRecVersion = 0x01010300u;
inline constexpr uint32_t kManagerVersion = 0x01000300u;

// Registers each class once per object system; a failure reports message 118 at the
// class's location and is returned.
TBStatus register_check_rec_class();
TBStatus register_manager_class();

// A new, unloaded check record object with one reference, or null (message 118 at
// `location`).
VQSObject new_check_record(int32_t location);

// The C-side size limit of the texts read from form nodes.
inline constexpr size_t kMaxNodeText = 32000;

// Loads a record object from a form's format option node: 0, kInvalid or kError.
int32_t load_node(VQSObject record, VQSObject formatNode);

} // namespace tb::core::ftypes

// Core's built-in extension start-up of the form types: both classes, then the manager
// singleton in the global interface registry `registry`.
TBStatus FTExtensionInit(VQSObject registry);
