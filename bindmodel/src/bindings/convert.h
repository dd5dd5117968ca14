// Value conversion of a binding between the text of its bound form option and the text of
// its instance node, through the item's format and field templates.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel::bindings {

// Conversions between the text of the bound option and the text of the instance node.
// `out` receives a new string for the caller (null for a null text). 0 or the failing
// status; on failure nothing is to be written.
int32_t BoundToInstanceText(VQSObject binding, const TBWChar *text, TBWChar **out);
int32_t InstanceToBoundText(VQSObject binding, const TBWChar *text, TBWChar **out);

// The field-template steps of the conversions. A template holds "#" (a digit), "?" (any
// character), "@" (a letter) and static characters standing for themselves.
int32_t RemoveTemplates(VQSObject binding, const TBWChar *typed, const TBWChar *text, TBWChar *const *templates,
                        int32_t count, TBWChar **out);
int32_t AddTemplates(VQSObject binding, const TBWChar *stored, const TBWChar *text, TBWChar *const *templates,
                     int32_t count, TBWChar **out);
int32_t StripStaticChars(const TBWChar *templ, const TBWChar *text, TBWChar **out);
int32_t AddStaticChars(const TBWChar *templ, const TBWChar *text, TBWChar **out);
// 0 when the text has exactly the template's shape / supplies exactly its placeholders.
int32_t MatchTemplate(const TBWChar *templ, const TBWChar *text);
int32_t FitsTemplate(const TBWChar *templ, const TBWChar *text);

} // namespace tb::bindmodel::bindings
