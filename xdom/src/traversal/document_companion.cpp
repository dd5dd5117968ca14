// A document answers a query for the DocumentTraversal interface with its traversal
// companion: made on the first request, joined to the document (so it lives as long as
// the document's relationship group) and kept on the document, so that every later
// request gives the same object.
#define XDOM_SOURCE "xdom/traversal/document_companion"

#include "bridge/bridge.h"
#include "module/registration.h"
#include "support/report.h"
#include "traversal/traversal.h"

namespace tb::xdom {
namespace {

constexpr const char16_t *kDocumentClass = u"com.Tamberly.dom.xerces.XercesDocument";
constexpr const char16_t *kTraversalInterface = u"com.Tamberly.dom.traversal.DocumentTraversal";
constexpr const char16_t *kTraversalClass = u"com.Tamberly.dom.traversal.xerces.XercesDocumentTraversal";
// Where the document keeps its companion (no reference: the relationship group keeps it).
constexpr const char16_t *kCompanionKey = u"com.Tamberly.dom.traversal.DocumentTraversal.companion";
constexpr int32_t kLocQueryInterface = 3157;
constexpr int32_t kLocAddRelationship = 6088;

ClassGuard g_query; // guard 0 once the document answers for the traversal interface

TBStatus traversal_of_document(VQSObject document, VQSObject *out) {
    if (!document || !out) {
        XDOM_INVALID(kLocQueryInterface);
        return -1;
    }
    *out = nullptr;
    void *kept = nullptr;
    if (VQSObject_GetDataW(document, kCompanionKey, &kept) == 0 && kept) {
        auto companion = static_cast<VQSObject>(kept);
        TBStatus st = VQSObject_AddRef(companion);
        if (st != 0) {
            XDOM_CALL(kLocQueryInterface, st);
            return st;
        }
        *out = companion;
        return 0;
    }
    VQSObject companion = VQSObject_AllocateObjectW(kTraversalClass, kClassVersion, 0, 0);
    if (!companion) {
        XDOM_CALL(kLocQueryInterface, -1);
        return -1;
    }
    TBStatus st = XercesDocumentTraversal_SetDocument(companion, document);
    if (st == 0) {
        st = VQSObject_AddRelationship(document, companion, 0);
        if (st != 0) XDOM_CALL(kLocAddRelationship, st);
    }
    if (st == 0) st = VQSObject_SetDataW(document, kCompanionKey, companion);
    if (st != 0) {
        XDOM_CALL(kLocQueryInterface, st);
        VQSObject_ReleaseRef(companion);
        return -1;
    }
    *out = companion;
    return 0;
}

TBStatus query_traversal(VQSObject document, const void *, VQSObject *out, const void *) {
    return traversal_of_document(document, out);
}

} // namespace

TBStatus VQS_XercesDocumentTraversal_RegisterWithDocument() {
    TBStatus st = VQS_XercesDocumentTraversal_RegisterClass();
    renew(g_query);
    if (st != 0 || g_query.guard == 0) return st;
    st = VQSObject_RegisterQueryableInterfaceW(kDocumentClass, kTraversalInterface, &query_traversal);
    if (st != 0) {
        XDOM_CALL(kLocQueryInterface, st);
        return st;
    }
    g_query.guard = 0;
    return 0;
}

void forget_document_companion_for_tests() { g_query = ClassGuard{}; }

} // namespace tb::xdom
