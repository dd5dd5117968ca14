// The one seam to the services of other areas.
#define XDOM_SOURCE "xdom/seams/seams"
#include "seams/seams.h"

#include <atomic>

#include "ComputeManager.h"
#include "Reference.h"
#include "Schema.h"
#include "SchemaManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "XFDLReference_impl.h"
#include "seams/defaults.h"
#include "support/report.h"

namespace tb::xdom {
namespace {

// ---- the compute references of the system ----

TBStatus system_create_reference(const char16_t *scheme, const char16_t *reference, VQSObject contextNode,
                                 VQSObject nsNode, VQSObject *out) {
    *out = nullptr;
    VQSObject manager = nullptr;
    TBStatus st = ComputeManager_GetSingleton(&manager);
    // A zero status that comes without a manager is turned into -1, so a caller that sees 0 knows
    // the create call was really made. A failing status is passed on unchanged.
    if (st != 0 || !manager) return st != 0 ? st : -1;
    st = ComputeManager_CreateReferenceW(manager, scheme, reference, contextNode, nsNode, out);
    // The manager serves this one call only, so its reference is dropped whatever the create call
    // answered; the status was saved in st beforehand.
    VQSObject_ReleaseRef(manager);
    return st;
}

// Only an XFDL reference takes a reference type: an object whose class fills the XFDL
// reference level.
TBStatus system_set_reference_type(VQSObject reference, uint32_t type) {
    // The class tables are checked from the outside in before any slot is read: the object, its
    // table, the level, then the slot. The counts are compared with <= because indexes start at 0:
    // were the level index 3, an object with levelCount 3 would hold levels 0 to 2 and have no
    // such level. An object that fails a check is ignored with status 0.
    VEPV *v = reference ? reference->vepv : nullptr;
    if (!v || v->levelCount <= XFDLReference_LEVEL) return 0;
    EPV *t = v->levels[XFDLReference_LEVEL];
    if (!t || t->slotCount <= XFDLReference_Slot_SetReferenceType || !t->slots[XFDLReference_Slot_SetReferenceType])
        return 0;
    return XFDLReference_SetReferenceType(reference, type);
}

TBStatus system_resolve(VQSObject reference, VQSObject *list) { return Reference_Resolve(reference, list); }

TBStatus system_single_resolve(VQSObject reference, VQSObject *node) {
    return Reference_SingleResolve(reference, node);
}

TBStatus system_build_references(VQSObject reference, VQSObject *nodeList) {
    // Only the node list is asked for; the other arguments of the general call are passed as null.
    return Reference_BuildReferences(reference, nullptr, nullptr, nodeList, nullptr);
}

// ---- the form globals and the schema manager of the system ----

// The record that the forms object model keeps on a form document.
TBStatus system_form_globals(VQSObject document, const TBFormGlobals **out) {
    void *record = nullptr;
    TBStatus st = FormModel_GetGlobals(document, &record);
    *out = st == 0 ? static_cast<const TBFormGlobals *>(record) : nullptr;
    return st;
}

// The registered schema manager, or none. A system without one is no failure: the lookup's
// refusal is taken back when the thread held no error before it.
VQSObject system_schema_manager() {
    const bool clean = ZEIsError() != 0;
    VQSObject manager = nullptr;
    // A zero status without an object counts as no manager, and an object that came with a failing
    // status is released here. A manager that is returned carries a reference the caller must
    // release.
    if (SchemaManager_GetSingleton(&manager) != 0 || !manager) {
        if (manager) VQSObject_ReleaseRef(manager);
        if (clean) ZEClearError(0);
        return nullptr;
    }
    return manager;
}

// The data pool of the schema that the schema manager knows under the file name.
TBStatus system_schema_pool(const char16_t *location, VQSObject context, VQSObject *pool) {
    *pool = nullptr;
    VQSObject manager = system_schema_manager();
    // Having no schema manager is an ordinary answer: status 0 with the pool left null, so callers
    // must test the pool as well as the status.
    if (!manager) return 0;
    VQSObject schema = nullptr;
    TBStatus st = SchemaManager_GetSchemaByFilenameW(manager, location, context, &schema);
    // A lookup that succeeds without finding a schema skips this step and also ends as 0 with no
    // pool.
    if (st == 0 && schema) st = Schema_GetDataPool(schema, pool);
    if (schema) VQSObject_ReleaseRef(schema);
    VQSObject_ReleaseRef(manager);
    return st;
}

// The services in force, shared by the whole module. A null g_type or g_canonical makes the
// dispatching function fall back to the module's own routine, while a null g_progress means there
// is no progress manager.
std::atomic<VQSObject (*)()> g_schema{&system_schema_manager};
std::atomic<VQSObject (*)()> g_progress{nullptr};
std::atomic<TBStatus (*)(VQSObject, const TBFormGlobals **)> g_globals{&system_form_globals};
std::atomic<TBStatus (*)(xercesc::DOMElement *, int32_t *)> g_type{nullptr};
std::atomic<TBStatus (*)(const char16_t *, VQSObject, VQSObject *)> g_schemaPool{&system_schema_pool};
std::atomic<TBStatus (*)(const char16_t *, VQSObject, VQSObject, uint32_t)> g_canonical{nullptr};

// The types are taken from the members of ReferenceEngine, so a changed signature there must be
// matched by the defaults here or the build fails.
std::atomic<decltype(ReferenceEngine::create)> g_refCreate{&system_create_reference};
std::atomic<decltype(ReferenceEngine::setType)> g_refSetType{&system_set_reference_type};
std::atomic<decltype(ReferenceEngine::resolve)> g_refResolve{&system_resolve};
std::atomic<decltype(ReferenceEngine::singleResolve)> g_refSingle{&system_single_resolve};
std::atomic<decltype(ReferenceEngine::buildReferences)> g_refBuild{&system_build_references};

} // namespace

void install_services(const Services &s) {
    // Null members are skipped, so installations add up: one call giving only progressManager and
    // a second giving only xfdlType leave both in force. A single service therefore cannot be
    // taken out through this function; reset_services puts all of them back together.
    if (s.schemaManager) g_schema.store(s.schemaManager);
    if (s.progressManager) g_progress.store(s.progressManager);
    if (s.formGlobals) g_globals.store(s.formGlobals);
    if (s.xfdlType) g_type.store(s.xfdlType);
    if (s.schemaPool) g_schemaPool.store(s.schemaPool);
    if (s.writeCanonical) g_canonical.store(s.writeCanonical);
    if (s.references.create) g_refCreate.store(s.references.create);
    if (s.references.setType) g_refSetType.store(s.references.setType);
    if (s.references.resolve) g_refResolve.store(s.references.resolve);
    if (s.references.singleResolve) g_refSingle.store(s.references.singleResolve);
    if (s.references.buildReferences) g_refBuild.store(s.references.buildReferences);
}

void reset_services() {
    g_schema.store(&system_schema_manager);
    g_progress.store(nullptr);
    g_globals.store(&system_form_globals);
    // This must be null and not the address of some default routine, because own_xfdl_types
    // recognises the module's own computation by the null.
    g_type.store(nullptr);
    g_schemaPool.store(&system_schema_pool);
    g_canonical.store(nullptr);
    g_refCreate.store(&system_create_reference);
    g_refSetType.store(&system_set_reference_type);
    g_refResolve.store(&system_resolve);
    g_refSingle.store(&system_single_resolve);
    g_refBuild.store(&system_build_references);
}

VQSObject schema_manager() {
    // The pointer is loaded once into a local, so the test and the call use the same function even
    // if another thread installs or resets services in between.
    auto f = g_schema.load();
    return f ? f() : nullptr;
}

VQSObject progress_manager() {
    auto f = g_progress.load();
    return f ? f() : nullptr;
}

TBStatus form_globals(VQSObject nodeOrDocument, const TBFormGlobals **out, int32_t location) {
    if (out) *out = nullptr;
    auto f = g_globals.load();
    TBStatus st = f && out ? f(nodeOrDocument, out) : -1;
    // Success without a record becomes -1, so a status of 0 guarantees that *out is not null.
    if (st == 0 && !*out) st = -1;
    if (st != 0) {
        if (out) *out = nullptr;
        XDOM_CALL(location, st);
    }
    return st;
}

const TBFormGlobals *form_globals_if_any(VQSObject document) {
    auto f = g_globals.load();
    if (!f || !document) return nullptr;
    // The lookup's refusal is taken back when the thread held no error before it.
    const bool clean = ZEIsError() != 0;
    const TBFormGlobals *out = nullptr;
    if (f(document, &out) != 0) out = nullptr;
    // The test is on the record and not on the status, so an error left by a service that answered
    // 0 with no record is taken back too.
    if (!out && clean) ZEClearError(0);
    return out;
}

TBStatus compute_xfdl_type(xercesc::DOMElement *element, int32_t *type, int32_t location) {
    *type = 0;
    auto f = g_type.load();
    // Without a service of its own, the element class's routine computes the type.
    TBStatus st = f ? f(element, type) : VQS_XercesElement_GetXFDLType(element, type);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

bool own_xfdl_types() { return g_type.load() == nullptr; }

TBStatus schema_pool(const char16_t *location, VQSObject context, VQSObject *pool, int32_t errorLocation) {
    *pool = nullptr;
    auto f = g_schemaPool.load();
    // A null location names no schema, so it gets the same answer as an unknown one and leaves no
    // error record.
    if (!f || !location) return 0;
    TBStatus st = f(location, context, pool);
    if (st != 0) XDOM_CALL(errorLocation, st);
    return st;
}

TBStatus write_canonical(const char16_t *method, VQSObject node, VQSObject pool, uint32_t flags, int32_t location) {
    auto f = g_canonical.load();
    TBStatus st = f ? f(method, node, pool, flags) : write_canonical_by_method(method, node, pool, flags);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

ReferenceEngine reference_engine() {
    // The result is a copy: an engine already fetched keeps its functions when services are
    // installed or reset later.
    return {g_refCreate.load(), g_refSetType.load(), g_refResolve.load(), g_refSingle.load(), g_refBuild.load()};
}

} // namespace tb::xdom
