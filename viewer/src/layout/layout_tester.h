// The layout security test over a form: before a signature button signs, where every item
// it signs sits is digested page by page into the new signature item's `layoutinfo`, and a
// page on which an unsigned item overlaps a signed one is refused; afterwards (and when a
// page is shown or laid out again) the layout is rebuilt from the form and compared with
// every signature that carries one. Items are measured and placed as the page view places
// them, without widgets.
#pragma once

#include <string>

#include "layout/layout_digest.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

struct LayoutTestOptions {
    layout::NameEncoding encoding;
    // The preference "useSystemColors": the signature records the colours items showed in.
    bool useSystemColors = false;
};

// Before a signature button signs (forms of 4.5 and later): records the layout into a new
// signature item after the button. True when recorded, recorded before (the item is signed
// already), or when the signature takes no layout (click-wrap); false with errors
// registered when the layout is refused or could not be written.
bool record_signature_layout(VQSObject button, const LayoutTestOptions &options);

// After the ceremony: a signature item that holds nothing but its layout (the signing did
// not complete) is removed; true when the signature was completed.
bool layout_signature_completed(VQSObject button);

// Verifies the layout of every signed item against every signature that recorded one:
// the whole form (page null) or one page. False with errors registered on a mismatch or a
// refused overlap; forms before 4.5 pass.
bool verify_signature_layout(VQSObject form, VQSObject page, const LayoutTestOptions &options);

// Whether a signature item carries a layout (0) or not (-1): click-wrap signatures and
// signature items without `layoutinfo` do not.
bool is_layout_signature(VQSObject signatureItem);

// The digest the layout of one page gives for a signature item (or, with a button, the
// signature it would make), as recorded; empty when the page describes nothing of it.
std::string page_layout_digest(VQSObject page, VQSObject signer, const LayoutTestOptions &options);

} // namespace tb::viewer
