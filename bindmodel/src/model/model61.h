// The XFDL 6.1 model object: what tests reach of it beside its slots.
#pragma once

#include <map>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

// The schema-location string of a model validation: the no-namespace schema after "null",
// then a namespace and a reference for every target namespace, each item followed by one
// space. A later reference replaces an earlier one of the same namespace.
struct SchemaLocations {
    std::u16string noNamespace;
    std::map<std::u16string, std::u16string> byNamespace;

    void add(const std::u16string &reference, const TBWChar *targetNamespace);
    std::u16string text() const;
};

// The schema-location string of a model's validation: the references of the model's XFDL
// attribute "schema" that the schema manager knows (others are left out), then the
// caller's list `further` (may be null), each filed under its target namespace.
int32_t schema_location_string(VQSObject model, const TBWChar *further, std::u16string *out);

} // namespace tb::bindmodel
