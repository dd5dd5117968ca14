// Shared pieces of the model's upkeep of a form document: held references and strings,
// the document's record, the XFDL 6.0 namespace, and the operations that one file of
// this folder calls in another.
#pragma once

#include <cstdint>
#include <string>

#include "module/model.h"
#include "formmodel/owned.h"

namespace tb::formmodel::options {

// Owners of a reference and of a wide string (formmodel/owned.h).
using Held = tb::formmodel::OwnedRef;
using Text = tb::formmodel::OwnedText;

// Releases one reference of a reference-counted object; null is ignored.
void release(VQSObject object);

// The namespace under which the XFDL-specific event types are registered ("<base>/XFDL/6.0").
const char16_t *xfdl60();

// The document's record as the document keeps it (user data under the manager's key); a
// document without one is a failure registered at `location`.
TBStatus globals_of(VQSObject document, TBFormGlobals **out, int32_t location);
// The owner document of a node, or the node itself when it is a document.
TBStatus document_of(VQSObject node, VQSObject *out, int32_t location);
// The record that the model's value listener `listener` was registered with, when it is
// called for the document it was registered in and the record was not freed since; else
// null (listener_registration.cpp).
TBFormGlobals *value_listener_record(VQSObject listener, VQSObject document);
// A document's record is freed: no value listener answers with it any more.
void forget_value_listener_record(const TBFormGlobals *globals);
// A node's user data (a new reference) and its setting, through the node's slots where the
// generated functions would only call them (modulekit/direct_calls.h), else through them;
// a failure is recorded as the generated function records it.
TBStatus node_user_data(VQSObject node, const char16_t *key, VQSObject *data);
TBStatus set_node_user_data(VQSObject node, const char16_t *key, VQSObject data, VQSObject handler);

// ---- controlled options ----
TBStatus FormModel_CreatePageControlledObjects(VQSObject page, int32_t type, VQSObject document,
                                               TBFormGlobals *globals);
TBStatus FormModel_CreateItemControlledObjects(VQSObject item, int32_t type, VQSObject document,
                                               TBFormGlobals *globals);
TBStatus FormModel_RemovePageControlledObjects(VQSObject page, int32_t type, VQSObject formerParent,
                                               VQSObject document, TBFormGlobals *globals);
TBStatus FormModel_RemoveItemControlledObjects(VQSObject item, int32_t type, VQSObject formerParent,
                                               VQSObject document, TBFormGlobals *globals);
TBStatus FormModel_CreateDefaultControlledOptions(VQSObject node, uint32_t version);
TBStatus FormModel_UpdatePageLinkage(VQSObject page, const TBWChar *pageSid, VQSObject pageGlobal);
TBStatus FormModel_CreateControlledObjects(VQSObject node, int32_t type, VQSObject document, TBFormGlobals *globals);
TBStatus FormModel_CreateControlledOption(VQSObject node, const TBWChar *reference, const TBWChar *prefix,
                                          const TBWChar *value);
TBStatus FormModel_FindPreviousSID(VQSObject node, VQSObject *out, TBWChar **sid);
TBStatus FormModel_FindNextSID(VQSObject node, VQSObject *out, TBWChar **sid);
TBStatus FormModel_FindFirstSID(VQSObject node, VQSObject parent, VQSObject *out, TBWChar **sid);
TBStatus FormModel_FindLastSID(VQSObject node, VQSObject parent, VQSObject *out, TBWChar **sid);
TBStatus FormModel_FindFormGlobal(VQSObject node, VQSObject *item);
TBStatus FormModel_FindPageGlobal(VQSObject node, VQSObject *item);

// ---- change lists ----
TBStatus FormModelListener_RemoveNodesFromChangeLists(VQSObject removed, VQSObject document);

// ---- version, encodings and signature state ----
TBStatus FormModelListener_HandleEncodingChanges(VQSObject option, VQSObject event);
TBStatus FormModelListener_ApplyVersionChange(VQSObject node, const TBWChar *newVersion, const TBWChar *oldVersion);
TBStatus FormModelListener_UpdateSignatureState(VQSObject node, VQSObject document, int32_t kind,
                                                TBFormGlobals *globals = nullptr);
TBStatus FormModelListener_MarkSignatureChanged(int32_t index, VQSObject signature, TBFormGlobals *globals);

// Whether an option is the form's version option ("version" of the form global item,
// in an XFDL namespace).
bool is_form_version_option(VQSObject option);

// The XFDL version table: whether a version number has a row, and its namespace.
bool known_xfdl_version(uint32_t version);
std::u16string xfdl_namespace_of(uint32_t version);

} // namespace tb::formmodel::options
