// Form-node methods: signatures. Verifying, removing and listing signatures are in
// signature_forwards.cpp. Whether a node may be written is answered from the signature
// locks the DOM keeps on its element. The other signature methods keep the interface's
// "unimplemented" answer.
#include "Document.h"
#include "Node.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnode/node.h"
#include "formnode/slots.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocIsWriteable = 11669;
constexpr int32_t kLocDomCheckSignatureStatus = 12079;


bool yes_or_no(int16_t flag) { return flag == 0 || flag == -1; }

// Whether a signature the form counts locks the node's own element: `locked` 0 yes, -1 no.
// A transient node is never locked.
int32_t element_locked(VQSObject node, int32_t *locked) {
    *locked = -1;
    int32_t transient = -1;
    if (int32_t st = is_transient(node, &transient); st != 0) {
        NC_CALL(kLocIsWriteable, st);
        return st;
    }
    if (transient == 0) return 0;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocIsWriteable, kLocDomCheckSignatureStatus); st != 0) return st;
    if (int32_t st = Node_CheckSignatureStatus(element, 0, nullptr, 0, locked); st != 0) {
        NC_CALL(kLocIsWriteable, st);
        return st;
    }
    return 0;
}

// ZFLIsWriteable: `result` 0 when no signature lock forbids changing the node, -1 when one
// does. An item is judged by its "value" option (the item itself when it has none); every
// other node by its own element.
int32_t is_writeable(VQSObject node, int32_t flag, int32_t *result) {
    if (result) *result = -1;
    if (!node || !result || !yes_or_no(static_cast<int16_t>(flag))) {
        NC_INVALID(kLocIsWriteable);
        return -1;
    }
    VQSObject tested = node;
    if (ZFLGetDepth(node) == 2)
        if (VQSObject value = ZFLDereferenceW(node, nullptr, 0x4036, 0x00010000u)) tested = value;
    int32_t locked = -1;
    if (int32_t st = element_locked(tested, &locked); st != 0) return st;
    *result = locked == 0 ? -1 : 0;
    return 0;
}

} // namespace

void fill_signature_slots(FormNodeTable &table) {
    table.set(formNodeP_Slot_ZFLIsWriteable, &is_writeable);
}

} // namespace tb::nodecompat
