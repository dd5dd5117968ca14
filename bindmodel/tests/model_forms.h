// Forms with a data model for the tests of the module's events, the model object and the
// element wrapper, and small helpers over the document's model record.
#pragma once

#include <string>

#include "BindModel.h"
#include "Document.h"
#include "Node.h"
#include "bindmodel_fixture.h"
#include "module/events.h"

namespace bmtest {

// An XFDL form of `version` ("6.0", "6.5", ...) whose global item carries `model` (the
// whole "bindmodel" option, or nothing) and one page with the field NAME.
inline std::string model_form(const std::string &version, const std::string &model) {
    const std::string ns = "http://www.tamberly.example/XFDL/" + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\">" + model + "</global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>"
           "<field sid=\"NAME\"><value>Ada</value></field></page>\n"
           "</XFDL>\n";
}

// The document of a form (a new reference).
inline VQSObject document_of(const Form &form) {
    VQSObject document = nullptr;
    Node_GetOwnerDocument(form.root, &document);
    return document;
}

// The document's model record, or null.
inline BindModelGlobals *record_of(const Form &form) {
    VQSObject document = document_of(form);
    BindModelGlobals *globals = nullptr;
    if (document) BindModel_GetGlobals(document, &globals);
    if (document) VQSObject_ReleaseRef(document);
    return globals;
}

// The form's model element (the "bindmodel" option of the form's global item), a new
// reference, or null.
inline VQSObject model_element(const Form &form) {
    VQSObject element = nullptr;
    tb::bindmodel::find_model_element(form.root, &element);
    return element;
}

// The class name of an object ("" for null).
inline std::string class_of(VQSObject object) {
    if (!object) return "";
    TBWChar *name = nullptr;
    uint32_t version = 0;
    if (VQSObject_GetObjectClassW(object, &name, &version) != 0) return "";
    std::string out = narrow(name);
    cp_freeW(name);
    return out;
}

// The reference count of an object.
inline int32_t refs(VQSObject object) {
    int32_t n = 0;
    VQSObject_GetRefCount(object, &n);
    return n;
}

} // namespace bmtest
