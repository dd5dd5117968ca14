// What the form operations of nodes share with those of elements.
#pragma once

#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/vqs_object.h"

namespace tb::xdom::nodes {

// The namespace declarations in scope at the node, nearest first: the declared names
// ("xmlns" for a default namespace) and their URIs, a name declared nearer hiding the same
// name further up. May throw what Xerces-C throws.
void active_namespaces(const xercesc::DOMNode *node, std::vector<std::u16string> *names,
                       std::vector<std::u16string> *uris);

// Element slots 40 and 41: schema validation and the canonical standalone copy.
int32_t schema_validate(VQSObject element, int32_t reportMode, const TBWChar *schemaLocations,
                        const TBWChar *reserved1, const TBWChar *reserved2, TBWChar **messages);
int32_t write_to_pool(VQSObject element, VQSObject pool, VQSObject transmitNode, uint32_t transmitFlags,
                      const TBWChar *const *prefixes, int32_t prefixCount);

} // namespace tb::xdom::nodes
