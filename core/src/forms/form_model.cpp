// The per-document record of the forms object model as the core reads and changes it:
// FormModel_GetGlobals and FormModel_SetComputeSystemState.
#define TB_SOURCE "src/forms/form_model"

#include "forms/form_model.h"

#include "ComputeManager.h"
#include "ComputeSystem.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "Element.h"
#include "Node.h"
#include "TreeWalker.h"
#include "VQSUserData.h"
#include "core_report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::core {
namespace {

// Finds the record that a form document keeps as user data and moves that record's compute system
// from one state to another. FormModel_GetGlobals yields the record's address, which
// FormModel_SetComputeSystemState takes as its `globals`. The record holds the state shared
// between calls: the current compute state, the compute system and whether the last full
// evaluation failed. The system is created on the first state that needs it and dropped when
// computes are switched off. Only a system created by the running state has its computes built
// here, from a walk over the document.
constexpr int32_t kLocGetGlobals = 3348;
constexpr int32_t kLocSetState = 3528;
constexpr const char16_t *kGlobalsKey = u"com.Tamberly.formmodel.ObjectModelManager";
constexpr const char16_t *kComputeSystemClass = u"com.Tamberly.compute.ComputeSystem";
constexpr uint32_t kComputeSystemVersion = 0x01000300u;
constexpr const char16_t *kTraversal = u"com.Tamberly.dom.traversal.DocumentTraversal";
// Elements whose compute no signature locks.
constexpr uint32_t kShowUnlockedComputes = 0x00420001u;
constexpr int32_t kEvaluateAll = 1;


void release(VQSObject o) {
    if (o) VQSObject_ReleaseRef(o);
}

// Creates the compute system of the record when it has none.
int32_t ensure_system(TBFormGlobals *g, bool *created) {
    *created = false;
    // An existing system is kept and `created` stays false, so the running state does not build
    // its computes a second time.
    if (g->computeSystem) return 0;
    VQSObject system = VQSObject_AllocateObjectW(kComputeSystemClass, kComputeSystemVersion, 0, 0);
    if (!system) {
        TB_CORE_CALL(kLocSetState, -1);
        return -1;
    }
    // The record takes over the reference from the allocation; TB_COMPUTE_OFF releases it.
    g->computeSystem = system;
    *created = true;
    return 0;
}

// Needs the record's system in place, so callers run ensure_system first.
int32_t option(TBFormGlobals *g, const char16_t *name, const char16_t *value) {
    int32_t st = ComputeSystem_SetOptionW(g->computeSystem, name, value);
    if (st != 0) TB_CORE_CALL(kLocSetState, st);
    return st;
}

// Makes the computes of every element of the document that carries an unlocked compute,
// adding them to the record's compute system without running them.
int32_t build_computes(VQSObject document, VQSObject system) {
    VQSObject traversal = nullptr, root = nullptr, walker = nullptr, manager = nullptr;
    int32_t st = VQSObject_QueryInterfaceW(document, kTraversal, &traversal);
    // Success without an object counts as failure, since the traversal is used next.
    if (st == 0 && !traversal) st = -1;
    if (st == 0) st = Document_GetDocumentElement(document, &root);
    if (st == 0 && root)
        st = DocumentTraversal_CreateIncludedTreeWalker(traversal, root, kShowUnlockedComputes, nullptr, 0, &walker);
    release(root);
    release(traversal);
    if (st != 0) {
        TB_CORE_CALL(kLocSetState, st);
        release(walker);
        return st;
    }
    if (!walker) return 0; // a document without a document element has no computes
    st = ComputeManager_GetSingleton(&manager);
    if (st == 0 && !manager) st = -1;
    // Holds the system for the length of the walk. The failure branch below does not release it,
    // because this reference was then never taken.
    if (st == 0) st = VQSObject_AddRef(system);
    if (st != 0) {
        TB_CORE_CALL(kLocSetState, st);
        release(manager);
        release(walker);
        return st;
    }
    for (;;) {
        VQSObject node = nullptr;
        st = TreeWalker_NextNode(walker, &node);
        if (st != 0 || !node) break;
        TBWChar *text = nullptr;
        st = Element_GetXFDLAttributeW(node, u"compute", &text);
        VQSObject compute = nullptr;
        // An element that yields no text is passed on with an empty string.
        if (st == 0)
            st = ComputeManager_NewComputeW(manager, u"XFDL", text ? text : u"", system, 1, node, node, nullptr,
                                            &compute);
        cp_freeW(text);
        release(compute);
        release(node);
        // The first failure ends the walk; computes made before it are not undone here.
        if (st != 0) break;
    }
    if (st != 0) TB_CORE_CALL(kLocSetState, st);
    release(walker);
    release(system);
    release(manager);
    return st;
}

} // namespace

int32_t FormModel_GetGlobals(void *document, void **globals) {
    // Refused arguments leave `*globals` untouched; every later failure leaves it null.
    if (!document || !globals) {
        TB_CORE_INVALID(kLocGetGlobals);
        return -1;
    }
    *globals = nullptr;
    VQSObject data = nullptr;
    int32_t st = Node_GetUserDataW(static_cast<VQSObject>(document), kGlobalsKey, &data);
    if (st != 0 || !data) {
        // A document without the record is no form document.
        TB_CORE_CALL(kLocGetGlobals, st);
        release(data);
        return st != 0 ? st : -1;
    }
    // The user data holds the record's address as an integer. The caller gets that bare address,
    // with no reference to release.
    intptr_t raw = 0;
    st = VQUDGetRaw(data, &raw);
    release(data);
    if (st != 0) {
        TB_CORE_CALL(kLocGetGlobals, st);
        return st;
    }
    *globals = reinterpret_cast<void *>(raw);
    return 0;
}

// The new state is stored before the system is changed and is not rolled back when a later step
// fails. An unknown state changes nothing and gives -1.
int32_t FormModel_SetComputeSystemState(void *document, void *globals, int32_t state) {
    if (!document || !globals) {
        TB_CORE_INVALID(kLocSetState);
        return -1;
    }
    auto *g = static_cast<TBFormGlobals *>(globals);
    bool created = false;
    int32_t st = 0;
    switch (state) {
    case TB_COMPUTE_STARTING:
        g->computeState = state;
        st = ensure_system(g, &created);
        if (st == 0) st = option(g, u"in_startup", u"on");
        return st;
    case TB_COMPUTE_SUSPENDED:
        g->computeState = state;
        st = ensure_system(g, &created);
        if (st == 0) st = option(g, u"in_startup", u"off");
        if (st == 0) st = option(g, u"active", u"off");
        return st;
    case TB_COMPUTE_OFF: {
        g->computeState = state;
        VQSObject system = g->computeSystem;
        // Cleared before the release, so the record never points at a system already given up.
        g->computeSystem = nullptr;
        release(system);
        return 0;
    }
    case TB_COMPUTE_RUNNING: {
        // Read before the overwrite, because the last steps depend on the state being left. From 3
        // to 2 with a system present, `active` goes back on and nothing is evaluated here; from 1
        // to 2 the evaluation runs.
        int32_t previous = g->computeState;
        g->computeState = state;
        st = ensure_system(g, &created);
        if (st == 0 && created) {
            // `in_startup` stays on while the computes are added and goes off only once all were
            // made.
            st = option(g, u"in_startup", u"on");
            if (st == 0) st = build_computes(static_cast<VQSObject>(document), g->computeSystem);
        }
        if (st == 0) st = option(g, u"in_startup", u"off");
        if (st != 0) return st;
        if (previous == TB_COMPUTE_SUSPENDED) return option(g, u"active", u"on");
        if (previous == TB_COMPUTE_RUNNING) return 0;
        // Every compute runs; one that fails keeps its value and the others run all the
        // same. The failure is the caller's to weigh: the form's read goes on past it.
        st = ComputeSystem_Event(g->computeSystem, kEvaluateAll, nullptr);
        // Written after each evaluation, so a successful run clears an earlier failure; the
        // returns above leave the old value.
        g->computesFailed = st != 0 ? 1 : 0;
        if (st != 0) TB_CORE_CALL(kLocSetState, st);
        return st;
    }
    default:
        TB_CORE_CALL(kLocSetState, 0);
        return -1;
    }
}

} // namespace tb::core
