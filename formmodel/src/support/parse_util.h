// Small helpers of the parser, translator and schema classes: owned texts and a DOM
// builder.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "formmodel/owned.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// A new text of the API library holding `s` (null when out of memory).
TBWChar *new_text(const std::u16string &s);

// A load-and-save builder (synchronous) of the registry's DOM implementation, a new
// reference; a failure is reported at `location` and returned.
int32_t new_dom_builder(int32_t location, VQSObject *builder);

} // namespace tb::formmodel
