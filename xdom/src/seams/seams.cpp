// The one seam to the services of other areas.
#define XDOM_SOURCE "xdom/seams/seams"
#include "seams/seams.h"

#include <atomic>

#include "nodes/xerces_node.h"
#include "support/report.h"

namespace tb::xdom {
namespace {
std::atomic<VQSObject (*)()> g_schema{nullptr};
std::atomic<VQSObject (*)()> g_progress{nullptr};
std::atomic<TBStatus (*)(VQSObject, VQSObject *)> g_globals{nullptr};
std::atomic<TBStatus (*)(VQSObject, const char16_t *, VQSObject, VQSObject *)> g_work{nullptr};
std::atomic<TBStatus (*)(xercesc::DOMElement *, int32_t *)> g_type{nullptr};
} // namespace

void install_services(const Services &s) {
    if (s.schemaManager) g_schema.store(s.schemaManager);
    if (s.progressManager) g_progress.store(s.progressManager);
    if (s.formGlobals) g_globals.store(s.formGlobals);
    if (s.performWork) g_work.store(s.performWork);
    if (s.xfdlType) g_type.store(s.xfdlType);
}

void reset_services() {
    g_schema.store(nullptr);
    g_progress.store(nullptr);
    g_globals.store(nullptr);
    g_work.store(nullptr);
    g_type.store(nullptr);
}

VQSObject schema_manager() {
    auto f = g_schema.load();
    return f ? f() : nullptr;
}

VQSObject progress_manager() {
    auto f = g_progress.load();
    return f ? f() : nullptr;
}

TBStatus form_globals(VQSObject document, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    auto f = g_globals.load();
    TBStatus st = f && out ? f(document, out) : -1;
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

TBStatus perform_document_work(VQSObject document, const char16_t *work, VQSObject arguments, VQSObject *result,
                               int32_t location) {
    if (result) *result = nullptr;
    auto f = g_work.load();
    TBStatus st = f ? f(document, work, arguments, result) : -1;
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

TBStatus compute_xfdl_type(xercesc::DOMElement *element, int32_t *type, int32_t location) {
    *type = 0;
    auto f = g_type.load();
    // Without a service of its own, the element class's routine computes the type.
    TBStatus st = f ? f(element, type) : VQS_XercesElement_GetXFDLType(element, type);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

} // namespace tb::xdom
