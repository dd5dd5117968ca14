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

} // namespace tb::bindmodel
