// What the form operations of nodes share with those of elements.
#pragma once

#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/format_tree.h"
#include "tamberly/reference_walk.h"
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

// A plain reference's walk without an object per step (tamberly/reference_walk.h); the
// document work "ReferenceWalk" answers its address.
TBStatus walk_reference(VQSObject context, VQSObject nsNode, uint32_t ancestorType, const TBWChar *const *sids,
                        int32_t sidCount, const TBWChar *name, TBReferenceWalkSlotProc slotOf, int32_t *walked,
                        VQSObject *out);

// Whether `object`'s method (level, slot) is the procedure `own` and its root table holds
// no pre-function hook: the generated function would only call that procedure.
bool runs_own_procedure(VQSObject object, int32_t level, int32_t slot, VQSProc own);

// A format option's elements read without an object per element (tamberly/format_tree.h);
// the document work "FormatTreeRead" answers its address.
TBStatus read_format_tree(VQSObject option, TBFormatTreeSink sink, void *context, int32_t *read);

// The formatted item's value read and watched without an object for the value
// (tamberly/format_tree.h); the document work "FormatValueRead" answers their address.
const TBFormatValueCalls *format_value_calls();

} // namespace tb::xdom::nodes
