// Form-node methods: signatures. The system has no signature engine yet, so verifying all
// signatures of a form verifies and locks nothing: every signature the form lists stays
// "not yet verified" and the summary says the form's signatures could not be verified.
// The other signature methods keep the interface's "unimplemented" answer.
#include "Document.h"
#include "Node.h"
#include "formNodeP_impl.h"
#include "formnode/node.h"
#include "formnode/slots.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocVerifyAllAndLock = 2172;
constexpr int32_t kLocDomGetOwnerDocument = 114444;

constexpr uint32_t kStateNotYetVerified = 32;
constexpr int16_t kSummaryUnverifiable = -2;

bool yes_or_no(int16_t flag) { return flag == 0 || flag == -1; }

// Verifies nothing and locks nothing: each listed signature is left "not yet verified";
// the summary is -2 (unverifiable) when the form lists any signature, else 0.
int32_t verify_all_signatures_and_lock(VQSObject node, int16_t report, int16_t lock, int16_t *summary) {
    if (summary) *summary = -1;
    if (!node || !summary || !yes_or_no(report) || !yes_or_no(lock)) {
        NC_INVALID(kLocVerifyAllAndLock);
        return -1;
    }
    *summary = 0;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocVerifyAllAndLock, kLocDomGetOwnerDocument); st != 0) return st;
    VQSObject document = nullptr;
    int32_t st = Node_GetOwnerDocument(element, &document);
    void *raw = nullptr;
    if (st == 0 && document) st = FormModel_GetGlobals(document, &raw);
    release(document);
    if (st != 0) {
        NC_CALL(kLocVerifyAllAndLock, st);
        return st;
    }
    // A document outside the object model has no record, and so no signature.
    auto *globals = static_cast<TBFormGlobals *>(raw);
    if (!globals) return 0;
    for (int32_t i = 0; i < globals->signatureCount; ++i) globals->signatures[i].status = kStateNotYetVerified;
    if (globals->signatureCount > 0) *summary = kSummaryUnverifiable;
    return 0;
}

} // namespace

void fill_signature_slots(FormNodeTable &table) {
    table.set(formNodeP_Slot_ZFLVerifyAllSignaturesAndLock, &verify_all_signatures_and_lock);
}

} // namespace tb::nodecompat
