// Setting a form document up: the per-document record and its user-data handler, the
// upgrade, the controlled options, the version option, the change listeners, the list of
// signatures, the read events, signature verification, requirements, computes and the
// compute system.
#include <cerrno>
#include <string>

#include "Document.h"
#include "DocumentTraversal.h"
#include "Element.h"
#include "Node.h"
#include "NodeList.h"
#include "OMUtils.h"
#include "Requirements.h"
#include "TreeWalker.h"
#include "UserDataHandler.h"
#include "UserDataHandler_impl.h"
#include "VQSUserData.h"
#include "compute/compute_system_calls.h"
#include "formNodeP.h"
#include "manager/manager_internal.h"
#include "module/model.h"
#include "options/options_internal.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "support/nodes_util.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"

#define FM_SOURCE u"src/formmodel/manager/ObjectModelManager"


namespace tb::formmodel::manager {
namespace {

constexpr int32_t kLocSetupGlobals = 3346;
constexpr int32_t kLocGlobalsHandler = 3347;
constexpr int32_t kLocSetupForm = 5970;
constexpr int32_t kLocUpgrade = 2852;
constexpr int32_t kLocPrepare = 3228;
constexpr int32_t kLocSignatures = 12082;
constexpr int32_t kLocVerify = 12083;
constexpr int32_t kHandleMethodId = 115811;
constexpr const char16_t *kHandlerClass = u"com.Tamberly.dom.UserDataHandler";
constexpr uint32_t kHandlerVersion = 0x01000300u;
constexpr const char16_t *kXFDL60 = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.0";
constexpr int32_t kOrder = 10100;
constexpr int16_t kOperationCloned = 1;
constexpr int16_t kOperationDeleted = 3;
constexpr uint32_t kEventBeforeVerify = 3885;
constexpr uint32_t kEventBeforeCompute = 3451;
constexpr uint32_t kEventAfterCompute = 3452;
constexpr uint32_t kStageUpgrade = 1;
constexpr uint32_t kStageVerify = 2;
constexpr uint32_t kStageCompute = 4;

TBFormGlobals *globals_of(VQSObject document) {
    void *g = nullptr;
    return FormModel_GetGlobals(document, &g) == 0 ? static_cast<TBFormGlobals *>(g) : nullptr;
}

// Frees what the record holds and the record; the compute system, the parser and the
// signatures' objects are released.
void free_record(TBFormGlobals *g) {
    if (!g) return;
    // No value listener answers with this record any more (options/listener_registration.cpp).
    tb::formmodel::options::forget_value_listener_record(g);
    VQSObject system = g->computeSystem;
    g->computeSystem = nullptr;
    release(system);
    cp_freeW(g->headerLine);
    cp_freeW(g->readMIMEType);
    release(g->parser);
    for (int32_t i = 0; i < g->signatureCount; ++i) {
        cp_freeW(g->signatures[i].reference);
        release(g->signatures[i].signature);
    }
    zt_free(g->signatures);
    zt_free(g->activeLocksExtra);
    zt_free(g);
}

// Sends a read event to the parser's listeners with its debug line first.
int32_t send_event(VQSObject parser, VQSObject document, uint32_t number, const char16_t *line) {
    ActualOnDebugStringfW(line);
    int32_t st = VQSNotifyListenersOfObjectW(parser, document, number);
    if (st != 0) FM_CALL(kLocSetupForm, st);
    return st;
}

// Appends one signature entry (reference own copy, link -1) to the record.
int32_t add_signature(TBFormGlobals *g, TBWChar *reference) {
    if (g->signatureCount == g->signatureCapacity) {
        int32_t grown = g->signatureCapacity == 0 ? 8 : g->signatureCapacity * 2;
        void *block = g->signatures;
        if (zt_resize(&block, static_cast<ptrdiff_t>(grown) * static_cast<ptrdiff_t>(sizeof(SignatureEntry)),
                      static_cast<ptrdiff_t>(g->signatureCapacity) * static_cast<ptrdiff_t>(sizeof(SignatureEntry))) !=
            0) {
            FM_NO_MEMORY(kLocSignatures);
            return -1;
        }
        g->signatures = static_cast<SignatureEntry *>(block);
        g->signatureCapacity = grown;
    }
    SignatureEntry &s = g->signatures[g->signatureCount++];
    s = SignatureEntry{};
    s.reference = reference;
    s.approver = -1;
    s.state = SIG_STATE_NOT_VERIFIED;
    return 0;
}

// The child of `parent` with the sid, or none. The form's fixed places ("global.global",
// the signature item a button names) are found by their sids, which needs no reference
// engine.
int32_t child_by_sid(VQSObject parent, const char16_t *sid, VQSObject *out) {
    *out = nullptr;
    return parent ? Element_GetElementBySIDW(parent, sid, out) : 0;
}

// The form global item (sid "global" in the global page, sid "global"), or none.
int32_t form_global_item(VQSObject root, VQSObject *item) {
    VQSObject page = nullptr;
    int32_t st = child_by_sid(root, u"global", &page);
    if (st == 0) st = child_by_sid(page, u"global", item);
    release(page);
    return st;
}

// The item a button's "signature" option names: "sid" (an item of the button's page) or
// "page.sid"; none when the form has no such item.
int32_t named_item(VQSObject root, VQSObject button, const TBWChar *reference, VQSObject *item) {
    *item = nullptr;
    std::u16string ref(reference);
    size_t dot = ref.find(u'.');
    VQSObject page = nullptr;
    int32_t st = 0;
    if (dot == std::u16string::npos) {
        st = Node_GetParentNode(button, &page);
    } else {
        st = child_by_sid(root, ref.substr(0, dot).c_str(), &page);
        ref = ref.substr(dot + 1);
    }
    if (st == 0 && page && ref.find(u'.') == std::u16string::npos) st = child_by_sid(page, ref.c_str(), item);
    release(page);
    return st;
}

int32_t local_name_is(VQSObject node, const char16_t *name) {
    int32_t answer = -1;
    return Node_CheckLocalNameW(node, name, &answer) == 0 ? answer : -1;
}

// Verifies the signatures of the form through the root's form node (owned by the root):
// a form node of the form-node layer is asked through its interface; without that layer
// the object model's own stand-in answers.
int32_t verify_signatures(VQSObject root, TBFormGlobals *) {
    VQSObject formNode = nullptr;
    int32_t st = OMUtils_ConvertToFormNodeP(root, &formNode);
    if (st == 0 && !formNode) {
        FM_INVALID(kLocVerify);
        st = -1;
    }
    if (st == 0 && VQSObject_IsInstanceOfW(formNode, u"com.vexo.xfdl.formNodeP") == 0) {
        int16_t summary = 0;
        st = ::ZFLVerifyAllSignaturesAndLock(formNode, -1, 0, &summary);
    } else if (st == 0) {
        int32_t result = 0;
        st = tb::formmodel::ZFLVerifyAllSignaturesAndLock(formNode, -1, 0, &result);
    }
    if (st != 0) FM_CALL(kLocSetupForm, st);
    return st;
}

// Ends the computes' start of a set-up that fails: the compute system keeps a count on the
// nodes its computes' references found while they start, for their first runs, and a kept
// node keeps its document, whose record keeps the compute system. The run that ends a
// start lets them go; a set-up that fails before it (a failed walk, a failed transient
// record, a handler of a read event that stops the read after making a compute) must too,
// or the document would never end. While the record says the computes start, the system's
// option "in_startup" is on: set on again, it changes nothing but lets the nodes go. Once
// the record has left that state, the call that left it (the run of all, "active" or
// "in_startup" set, the system released) has let them go on every path.
class FailedStartRelease {
  public:
    explicit FailedStartRelease(TBFormGlobals *g) : g_(g) {}
    ~FailedStartRelease() {
        if (g_ && g_->computeState == TB_COMPUTE_STARTING && g_->computeSystem)
            static_cast<void>(
                tb::formmodel::compute_system::set_option(g_->computeSystem, u"in_startup", u"on"));
    }
    FailedStartRelease(const FailedStartRelease &) = delete;
    FailedStartRelease &operator=(const FailedStartRelease &) = delete;
    void succeeded() { g_ = nullptr; }

  private:
    TBFormGlobals *g_;
};

} // namespace

// Runs one of the document's whole-form works through the DOM with its one typed-value
// argument; results, when a work gives any, are not needed here.
int32_t perform_document_work(VQSObject document, const char16_t *work, VQSObject argument, int32_t location) {
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = Document_PerformWorkW(document, work, &argument, 1, &results, &count);
    if (results) VQSObject_ReleaseRefListW(results, count);
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace tb::formmodel::manager

using namespace tb::formmodel::manager;


TBStatus FormModel_Globals_DeleteListener(VQSObject handler, int16_t operation, const TBWChar *, VQSObject data,
                                          VQSObject, VQSObject destination) {
    if (!handler || !data) return 0;
    intptr_t raw = 0;
    if (int32_t st = VQUDGetRaw(data, &raw); st != 0) {
        FM_CALL(kLocGlobalsHandler, st);
        return st;
    }
    auto *g = reinterpret_cast<TBFormGlobals *>(raw);
    if (!g) return 0;
    if (operation == kOperationCloned) {
        // The copy is set up as a form of its own, with a record of its own.
        int32_t st = ObjectModelManager_SetupForm(destination, g->parser, g->readFlags, g->headerLine,
                                                  g->computeState, kStageVerify | kStageCompute, nullptr);
        if (st != 0) FM_CALL(kLocGlobalsHandler, st);
        return st;
    }
    if (operation == kOperationDeleted) {
        // The user-data store gives back its own reference on the typed value after the
        // handler ran; the record is this handler's to free.
        if (VQUDSetRaw(data, 0) != 0) {
            FM_CALL(kLocGlobalsHandler, -1);
            return -1;
        }
        free_record(g);
    }
    return 0;
}

int32_t FormModel_SetupGlobals(VQSObject document, VQSObject parser, uint32_t flags, TBWChar *headerLine) {
    if (!document || !parser) {
        FM_INVALID(kLocSetupGlobals);
        return -1;
    }
    VQSObject existing = nullptr;
    int32_t st = Node_GetUserDataW(document, kGlobalsKey, &existing);
    if (st != 0) {
        FM_CALL(kLocSetupGlobals, st);
        return st;
    }
    if (existing) {
        // A document keeps the record of its first set-up.
        release(existing);
        return 0;
    }
    auto *g = static_cast<TBFormGlobals *>(zt_cmalloc(sizeof(TBFormGlobals)));
    if (!g) {
        FM_NO_MEMORY(kLocSetupGlobals);
        return -1;
    }
    g->computeState = TB_COMPUTE_OFF;
    g->readFlags = flags;
    if (headerLine) {
        ZUKillTrailingWhitespaceW(headerLine);
        g->headerLine = cp_strdupW(headerLine);
        if (!g->headerLine) {
            FM_NO_MEMORY(kLocSetupGlobals);
            zt_free(g);
            return -1;
        }
    }
    st = add_ref(parser);
    if (st != 0) {
        FM_CALL(kLocSetupGlobals, st);
        cp_freeW(g->headerLine);
        zt_free(g);
        return st;
    }
    g->parser = parser;
    VQSObject value = tb::formmodel::typed_raw(g, {FM_SOURCE, kLocSetupGlobals});
    VQSObject handler = value ? VQSObject_AllocateObjectW(kHandlerClass, kHandlerVersion, -1, 0) : nullptr;
    st = value && handler ? 0 : -1;
    if (st == 0)
        st = UserDataHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(&FormModel_Globals_DeleteListener),
                                            kHandleMethodId);
    if (st == 0) st = Node_SetUserDataW(document, kGlobalsKey, value, handler);
    release(handler);
    release(value);
    if (st != 0) {
        FM_CALL(kLocSetupGlobals, st);
        free_record(g);
        return st;
    }
    return 0;
}

int32_t ObjectModelManager_Upgrade(VQSObject root, uint32_t flags) {
    if (!root) {
        FM_INVALID(kLocUpgrade);
        return -1;
    }
    VQSObject document = nullptr;
    int32_t st = Node_GetOwnerDocument(root, &document);
    VQSObject value = st == 0 ? tb::formmodel::typed_unsigned(flags, {FM_SOURCE, kLocUpgrade}) : nullptr;
    if (st == 0 && !value) st = -1;
    if (st == 0) st = perform_document_work(document, u"UpgradeForm", value, kLocUpgrade);
    release(value);
    release(document);
    if (st != 0) FM_CALL(kLocUpgrade, st);
    return st;
}

int32_t ObjectModelManager_RegisterListeners(VQSObject element, VQSObject document, TBFormGlobals *globals,
                                             int32_t skipComputes) {
    if (!element || !document) {
        FM_INVALID(kLocPrepare);
        return -1;
    }
    TBFormGlobals *g = globals ? globals : globals_of(document);
    if (!g) {
        FM_CALL(kLocPrepare, -1);
        return -1;
    }
    void *registeredIn = nullptr;
    int32_t st = VQSObject_GetDataW(element, u"RegInDoc", &registeredIn);
    if (st == 0 && registeredIn == document) return 0;
    if (VQSObject_SetDataW(element, u"RegInDoc", document) != 0) {
        FM_CALL(kLocPrepare, -1);
        return -1;
    }
    auto listen = [&](const char16_t *ns, const char16_t *type, auto handler) -> int32_t {
        if (FormModel_RegisterListener(element, ns, type, reinterpret_cast<VQSProc>(handler), kOrder, 0, nullptr,
                                       nullptr) != 0) {
            FM_CALL(kLocPrepare, 0);
            return -1;
        }
        return 0;
    };
    // The form's format listeners first: among the element's listeners of an order the
    // later registration runs first, so these run after the others, as the format
    // options' and values' own listeners (further in) would.
    if ((st = FormModel_ListenForFormats(element, document, g)) != 0) {
        FM_CALL(kLocPrepare, st);
        return st;
    }
    if (listen(kXFDL60, u"DOMElementInserted", &FormModelListener_HandleInsertedNodes) != 0 ||
        listen(kXFDL60, u"DOMElementRemoved", &FormModelListener_HandleRemovedNodesAfterRemoval) != 0)
        return -1;
    st = FormModel_CreateFormatRecords(element, 1, document, g);
    if (st != 0) {
        FM_CALL(kLocPrepare, st);
        return st;
    }
    if (listen(nullptr, u"DOMAttrModified", &FormModelListener_HandleComputeChanges) != 0 ||
        listen(kXFDL60, u"DOMXFDLValueChanged", &FormModelListener_HandleDataChanges) != 0)
        return -1;
    VQSObject list = nullptr, globalItem = nullptr;
    st = form_global_item(element, &globalItem);
    if (st == 0 && globalItem) st = Element_GetByReferenceW(globalItem, u"xfdl", u"version", 0, globalItem, &list);
    release(globalItem);
    if (st != 0) {
        FM_CALL(kLocPrepare, st);
        return st;
    }
    if (list) {
        VQSObject versionNode = nullptr;
        st = NodeList_Item(list, 0, &versionNode);
        release(list);
        if (st == 0 && versionNode &&
            FormModel_RegisterListener(versionNode, nullptr, u"DOMCharacterDataModified",
                                       reinterpret_cast<VQSProc>(&FormModelListener_HandleVersionChanges), kOrder, 0,
                                       nullptr, nullptr) != 0)
            st = -1;
        release(versionNode);
        if (st != 0) {
            FM_CALL(kLocPrepare, 0);
            return -1;
        }
    }
    if (listen(kXFDL60, u"ComputeNodeLocked", &FormModel_HandleComputeNodeLocked) != 0 ||
        listen(kXFDL60, u"ComputeNodeUnlocked", &FormModel_HandleComputeNodeUnlocked) != 0)
        return -1;
    if (skipComputes != 0) return 0;
    // A new document element of a live form: its computes are made with the compute
    // system suspended.
    const bool suspended = g->computeState == TB_COMPUTE_RUNNING;
    if (suspended) {
        st = FormModel_SetComputeSystemState(document, g, TB_COMPUTE_SUSPENDED);
        if (st != 0) {
            FM_CALL(kLocPrepare, st);
            return st;
        }
    }
    st = FormModel_HandleComputes(element, 2, document, g);
    if (suspended) {
        int32_t back = FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING);
        if (st == 0) st = back;
    }
    if (st != 0) FM_CALL(kLocPrepare, st);
    return st;
}

int32_t ObjectModelManager_PrepareDocument(VQSObject root) {
    if (!root) {
        FM_INVALID(kLocPrepare);
        return -1;
    }
    ActualOnDebugStringfW(u"API: Creating all controlled options");
    VQSObject document = nullptr;
    int32_t st = Node_GetOwnerDocument(root, &document);
    TBFormGlobals *g = st == 0 ? globals_of(document) : nullptr;
    if (!g) {
        FM_CALL(kLocPrepare, st ? st : -1);
        release(document);
        return st ? st : -1;
    }
    if ((g->readFlags & 0x8u) == 0) {
        VQSObject value = tb::formmodel::typed_work_boolean(true, {FM_SOURCE, kLocPrepare});
        st = value ? perform_document_work(document, u"CreateControlledOptions", value, kLocPrepare) : -1;
        release(value);
    }
    if (st == 0) {
        ActualOnDebugStringfW(u"API: Setting the version number");
        VQSObject item = nullptr;
        st = form_global_item(root, &item);
        if (st == 0 && item) {
            uint32_t version = 0;
            TBWChar *text = nullptr;
            st = Node_GetXFDLVersion(root, &version);
            if (st == 0) st = ZUConvertVersionNumberToStringW(version, &text);
            if (st == 0) st = Element_SetXFDLByReferenceW(item, u"XFDL", u"version", 1, text, item);
            cp_freeW(text);
        }
        release(item);
    }
    if (st == 0) {
        ActualOnDebugStringfW(u"API: Registering change listeners");
        if (FormModel_RegisterListener(document, kXFDL60, u"DOMElementInserted",
                                       reinterpret_cast<VQSProc>(&FormModelListener_HandleElementInsertedAtRoot),
                                       kOrder, 0, nullptr, nullptr) != 0)
            st = -1;
    }
    if (st == 0) st = ObjectModelManager_RegisterListeners(root, document, g, -1);
    release(document);
    if (st != 0) FM_CALL(kLocPrepare, st);
    return st;
}

int32_t ObjectModelManager_AddSignaturesToGlobal(VQSObject document, VQSObject root, TBFormGlobals *g) {
    if (!document || !root || !g) {
        FM_INVALID(kLocSignatures);
        return -1;
    }
    VQSObject traversal = nullptr, walker = nullptr;
    int32_t st = VQSObject_QueryInterfaceW(document, u"com.Tamberly.dom.traversal.DocumentTraversal", &traversal);
    if (st == 0 && !traversal) st = -1;
    if (st == 0) st = DocumentTraversal_CreateIncludedTreeWalker(traversal, root, 0x20ffffu, nullptr, -1, &walker);
    release(traversal);
    if (st == 0 && !walker) st = -1;
    VQSObject node = nullptr;
    if (st == 0) st = TreeWalker_FirstChild(walker, &node);
    while (st == 0 && node) {
        if (local_name_is(node, u"signature") == 0) {
            TBWChar *reference = nullptr;
            st = Node_GetReferenceW(node, nullptr, nullptr, nullptr, -1, &reference);
            if (st == 0 && add_signature(g, reference) != 0) {
                cp_freeW(reference);
                st = -1;
            }
        } else if (local_name_is(node, u"button") == 0) {
            TBWChar *named = nullptr;
            st = Element_GetXFDLByReferenceW(node, u"XFDL", u"signature", 0, node, &named);
            if (st == 0 && cp_isEmptyW(named) != 0) {
                // A button that names a signature item the form lacks has no signer.
                VQSObject signature = nullptr;
                st = named_item(root, node, named, &signature);
                if (st == 0 && !signature) st = Element_SetXFDLByReferenceW(node, u"XFDL", u"signer", 1, u"", node);
                release(signature);
            }
            cp_freeW(named);
        }
        VQSObject next = nullptr;
        if (st == 0) st = TreeWalker_NextSibling(walker, &next);
        release(node);
        node = next;
    }
    release(node);
    release(walker);
    if (st != 0) FM_CALL(kLocSignatures, st);
    return st;
}

int32_t ObjectModelManager_SetupForm(VQSObject document, VQSObject parser, uint32_t flags,
                                     const TBWChar *headerLine, int32_t computeMode, uint32_t stages,
                                     VQSObject *root) {
    if (root) *root = nullptr;
    if (!document || !parser) {
        FM_INVALID(kLocSetupForm);
        return -1;
    }
    TBWChar *header = headerLine ? cp_strdupW(headerLine) : nullptr;
    if (headerLine && !header) {
        FM_NO_MEMORY(kLocSetupForm);
        return -1;
    }
    int32_t st = FormModel_SetupGlobals(document, parser, flags, header);
    cp_freeW(header);
    TBFormGlobals *g = st == 0 ? globals_of(document) : nullptr;
    if (!g) {
        FM_CALL(kLocSetupForm, st ? st : -1);
        return st ? st : -1;
    }
    // Every return below but the last is a failure.
    FailedStartRelease startEnd(g);
    // The options the read makes while it sets the form up take the placement of every
    // release of the system (SIG_READ_SETUP), on every path out.
    struct SetupPass {
        TBFormGlobals *g;
        ~SetupPass() { g->signatureFlags &= ~SIG_READ_SETUP; }
    } setupPass{g};
    g->signatureFlags |= SIG_READ_SETUP;
    if (flags & 0x4000u) {
        uint32_t xfdlFlags = 0;
        st = Node_GetXFDLFlags(document, &xfdlFlags);
        if (st == 0) st = Node_SetXFDLFlags(document, xfdlFlags | 0x100000u);
        if (st != 0) {
            FM_CALL(kLocSetupForm, st);
            return st;
        }
    }
    if (computeMode != TB_COMPUTE_OFF) {
        st = FormModel_SetComputeSystemState(document, g, TB_COMPUTE_STARTING);
        if (st != 0) {
            FM_CALL(kLocSetupForm, st);
            return st;
        }
    }
    VQSObject element = nullptr;
    st = Document_GetDocumentElement(document, &element);
    if (st == 0 && !element) st = -1;
    if (st == 0 && (stages & kStageUpgrade)) st = ObjectModelManager_Upgrade(element, flags);
    if (st == 0) st = ObjectModelManager_PrepareDocument(element);
    if (st == 0) st = ObjectModelManager_AddSignaturesToGlobal(document, element, g);
    if (st == 0 && (stages & kStageVerify)) {
        st = send_event(g->parser, document, kEventBeforeVerify, u"API: Firing ReadForm_Before_Verify_Signatures event");
        if (st == 0) {
            ActualOnDebugStringfW(u"API: Verifying signatures");
            g->signatureFlags |= 0x1u;
            st = verify_signatures(element, g);
        }
    }
    if (st == 0 && (stages & kStageCompute)) {
        st = send_event(g->parser, document, kEventBeforeCompute, u"API: Firing ReadForm_Before_Compute event");
        if (st == 0 && (flags & 0x1000u)) {
            VQSObject requirements = nullptr;
            st = VQSObject_QueryInterfaceW(document, u"com.Tamberly.formmodel.Requirements", &requirements);
            if (st == 0 && requirements) st = Requirements_ProcessAllW(requirements, -1, nullptr, nullptr);
            release(requirements);
        }
        if (st == 0) st = FormModel_HandleComputes(element, 2, document, g);
    }
    if (st == 0 && computeMode != TB_COMPUTE_OFF && g->computeState != TB_COMPUTE_OFF) {
        ActualOnDebugStringfW(u"API: Starting the compute system");
        const bool recordsBefore = ZEIsError() == 0;
        st = FormModel_SetComputeSystemState(document, g, computeMode);
        if (st != 0 && g->computesFailed) {
            // A compute that fails when the form starts (an evaluation error, a limit) leaves
            // the value the form was saved with, as it does while the form is edited, and
            // every other compute has run: the form reads. Its records go, so that the read
            // returns its form; a program that asks which computes fail reads the form with
            // computes off and switches them on, which reports them.
            ActualOnDebugStringfW(u"API: A compute failed when the compute system started; its value is kept");
            if (!recordsBefore) ZEClearError(0);
            st = 0;
        }
    }
    if (st == 0 && (stages & kStageCompute))
        st = send_event(g->parser, document, kEventAfterCompute, u"API: Firing ReadForm_After_Compute event");
    if (st != 0) {
        FM_CALL(kLocSetupForm, st);
        release(element);
        return st;
    }
    startEnd.succeeded();
    if (root)
        *root = element;
    else
        release(element);
    return 0;
}
