// The layout a form is written in (formnode/write_layout.h).
#include "formnode/write_layout.h"

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/write_options.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Whether the root of `document` names its version in a "version" attribute that the read
// knows (the read of a form without namespace looks the version up the same way), and
// that version's namespace is the form's own: the read of the old layout then gives the
// form its namespace and version back.
bool root_names_own_version(VQSObject document) {
    OwnedRef root;
    OwnedText text, own;
    if (Document_GetDocumentElement(document, root.out()) != 0 || !root ||
        Element_GetAttributeW(root, u"version", text.out()) != 0 || !text.filled() ||
        Node_GetNamespaceURIW(root, own.out()) != 0)
        return false;
    uint32_t number = 0;
    if (ZUConvertVersionStringToNumberW(text.get(), &number) != 0) return false;
    TBWChar *ns = XFDLUtils_GetNamespaceURIW(static_cast<int32_t>(TB_XFDL_TABLE_NUMBER(number)));
    const bool known = ns != nullptr && (own.empty() || cp_strcmpW(ns, own.get()) == 0);
    cp_freeW(ns);
    return known;
}

} // namespace

Layout layout_version(VQSObject element, uint32_t flags, uint32_t version, const std::u16string &type,
                      const std::u16string &subtype) {
    const bool xfdl = type == u"application" && (subtype == u"vnd.xfdl" || subtype == u"x-xfdl");
    if (!xfdl || (flags & kWriteForSignature) || version >= kVersion60) return {version, false};
    OwnedRef document;
    if (element && Node_GetOwnerDocument(element, document.out()) == 0 && document && root_names_own_version(document))
        return {version, true};
    return {kVersion60, false};
}

} // namespace tb::nodecompat
