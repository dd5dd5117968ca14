// The XFDL 6.0 model object XFDL60BindModel: the containers of the form's instances,
// bindings and submissions built from the model element, their rebuild with the form's
// computes paused, and the converter that answers any DOM node of a form asked for its
// data model.
#include "model/model60.h"

#include <string_view>

#include "BindModel.h"
#include "Binding.h"
#include "ComputeSystem.h"
#include "Container.h"
#include "Document.h"
#include "Element.h"
#include "EventSystem.h"
#include "Instances.h"
#include "Node.h"
#include "NodeFactory.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "model/marking.h"
#include "module/classes.h"
#include "module/events.h"
#include "module/held.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#include "support/node_factory.h"

// Keeps a model's instances, submissions and bindings containers in a ModelData record on the
// model object, and answers a DOM node with the data model of its document. A request enters
// through convert, which looks up the document's record and model element and, on first use, has
// set_up_model create the record and dispatch the model events in a fixed order. handle_construct
// builds the instances and submissions, and handle_initialize the bindings. handle_rebuild later
// refreshes the three under the model's write lock, while the getters read the fields under the
// read lock. release_containers gives the references back at destruction.
#define BM_SOURCE u"src/bindmodel/model/XFDL60BindModel"
#include "support/report.h"

namespace tb::bindmodel::model60 {
namespace {

// Location ids for the BM_ report macros. Most name the method that saw the failure; others, such
// as kLocParse, kLocSetParent and kLocBindingRebuild, name the step that would have received a
// null object. In that second case BM_INVALID records the step, and a BM_CALL under the calling
// method's id follows.
constexpr int32_t kLocRegister = 3503;
constexpr int32_t kLocOnDestruction = 3505;
constexpr int32_t kLocGetInstanceByID = 3506;
constexpr int32_t kLocGetInstances = 3682;
constexpr int32_t kLocGetBindings = 3683;
constexpr int32_t kLocGetSubmissions = 3684;
constexpr int32_t kLocIsEnabled = 3513;
constexpr int32_t kLocSetEnabled = 3514;
constexpr int32_t kLocConstruct = 3685;
constexpr int32_t kLocInitialize = 3686;
constexpr int32_t kLocRebuild = 3687;
constexpr int32_t kLocRecalculate = 3688;
constexpr int32_t kLocRevalidate = 3689;
constexpr int32_t kLocReset = 3690;
constexpr int32_t kLocDestruct = 3691;
constexpr int32_t kLocStartup = 3692;
constexpr int32_t kLocConvert = 4268;
constexpr int32_t kLocGetDataFragments = 6600;
constexpr int32_t kLocGetSchemas = 6601;
constexpr int32_t kLocSchemaValidate = 120453;
constexpr int32_t kLocSetParent = 109017;
constexpr int32_t kLocParse = 109020;
constexpr int32_t kLocBindingRebuild = 120641;
constexpr int32_t kLocOwnerDocument = 114444;
constexpr int32_t kLocEventSystem = 115125;
constexpr int32_t kLocGroup = 127529;

constexpr const char16_t *kNodeInterface = u"com.Tamberly.dom.Node";
constexpr const char16_t *kDocumentInterface = u"com.Tamberly.dom.Document";
constexpr const char16_t *kBindingsList = u"Bindings";
constexpr const char16_t *kActiveOption = u"active";
// Bit tested in read_flags_of(document). When it is set, set_up_model creates the document's
// record but dispatches none of the model events.
constexpr uint32_t kNoBuildAtRead = 0x80;

// Handed to the class registration by address, as the token of the ModelData block. data_of does
// not use it and looks the block up by class name.
int32_t g_dataToken = 0;
tb::modulekit::ClassGuard g_guard;

// The model element of the model (a new reference), or null after a record.
int32_t model_element(VQSObject model, VQSObject *element, int32_t location) {
    *element = nullptr;
    int32_t st = OMNode_GetDOMNode(model, element);
    // A success without an element counts as a failure here, so callers may use the element
    // without a null check whenever the status is 0.
    if (st == 0 && !*element) st = -1;
    if (st != 0) BM_CALL(location, st);
    return st;
}

// Pauses the document's computes for a rebuild: remembers whether "active" was "on".
class ComputePause {
  public:
    // Copying is ruled out because value_ is an owned string: two copies would free it twice. The
    // destructor frees that string and nothing more, so it does not resume the computes; end() has
    // to be called explicitly.
    ComputePause() = default;
    ComputePause(const ComputePause &) = delete;
    ComputePause &operator=(const ComputePause &) = delete;
    ~ComputePause() { cp_freeW(value_); }

    int32_t begin(VQSObject document) {
        void *raw = nullptr;
        // A document without form globals, or globals without a compute system, has nothing to
        // pause. That is a success with paused_ left false, which turns the later end() into a
        // no-op.
        if (FormModel_GetGlobals(document, &raw) != 0 || !raw) return 0;
        system_ = static_cast<TBFormGlobals *>(raw)->computeSystem;
        if (!system_) return 0;
        if (int32_t st = ComputeSystem_GetOptionW(system_, kActiveOption, &value_); st != 0) {
            BM_CALL(kLocRebuild, st);
            return st;
        }
        // Only computes that were "on" are paused. If the option was already "off", paused_ stays
        // false and end() leaves it "off" instead of switching on something the rebuild never
        // switched off.
        if (!value_ || std::u16string_view(value_) != u"on") return 0;
        if (int32_t st = ComputeSystem_SetOptionW(system_, kActiveOption, u"off"); st != 0) {
            BM_CALL(kLocRebuild, st);
            return st;
        }
        // Set only after the option has really been changed, so a failed switch to "off" is not
        // followed by a switch to "on".
        paused_ = true;
        return 0;
    }

    // Sets "active" back to "on" when it was paused; called on every path out of a rebuild.
    int32_t end() {
        if (!paused_) return 0;
        // Cleared before the call, so a second end() does nothing, even when this attempt to
        // resume fails.
        paused_ = false;
        if (int32_t st = ComputeSystem_SetOptionW(system_, kActiveOption, u"on"); st != 0) {
            BM_CALL(kLocRebuild, st);
            return st;
        }
        return 0;
    }

  private:
    VQSObject system_ = nullptr; // borrowed from the form-model record for the rebuild's length
    TBWChar *value_ = nullptr;
    bool paused_ = false;
};

// Rebuild step 6: a new bindings container from the old one's element, then every binding
// rebuilt in list order.
int32_t rebuild_bindings(VQSObject model, ModelData *data) {
    // A model without a bindings container has nothing to rebuild, and none is created here; the
    // first one comes from handle_initialize through build_child.
    if (!data->bindings) return 0;
    // Holds its own reference to the DOM element, because the container it was fetched from is
    // released below, before the element is parsed again.
    Held element;
    if (int32_t st = OMNode_GetDOMNode(data->bindings, element.out()); st != 0) {
        BM_CALL(kLocRebuild, st);
        return st;
    }
    VQSObject old = data->bindings;
    // The field is cleared before the release, so it never points at a container already given up.
    // It stays null until the new container is stored: if the parse fails, the model has no
    // bindings container and get_bindings answers null with status 0.
    data->bindings = nullptr;
    VQSObject_ReleaseRef(old);
    if (!element) {
        BM_INVALID(kLocParse);
        BM_CALL(kLocRebuild, -1);
        return -1;
    }
    Held fresh;
    if (int32_t st = OMUtils_ParseNode(element.o, fresh.out()); st != 0) {
        BM_CALL(kLocRebuild, st);
        return st;
    }
    if (!fresh) {
        BM_INVALID(kLocSetParent);
        BM_CALL(kLocRebuild, -1);
        return -1;
    }
    // Ownership moves from the local holder to the record before the parent is set. If
    // OMNode_SetParent fails, the new container therefore stays in the record, which releases it
    // later.
    data->bindings = fresh.take();
    if (int32_t st = OMNode_SetParent(data->bindings, model); st != 0) {
        BM_CALL(kLocRebuild, st);
        return st;
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    if (int32_t st = Container_GetElementsByListNameW(data->bindings, kBindingsList, &list, &count); st != 0) {
        BM_CALL(kLocRebuild, st);
        return st;
    }
    int32_t result = 0;
    // Stops at the first failure. With three bindings and a failing second one, the third is not
    // rebuilt, the second one's status is returned, and the list is still released below with its
    // full count.
    for (int32_t i = 0; i < count && result == 0; ++i) {
        if (!list[i]) {
            BM_INVALID(kLocBindingRebuild);
            result = -1;
        } else if (int32_t st = Binding_Rebuild(list[i]); st != 0) {
            result = st;
        }
        if (result != 0) BM_CALL(kLocRebuild, result);
    }
    if (list) VQSObject_ReleaseRefListW(list, count);
    return result;
}

// Re-parses a container in place from its own element.
int32_t reparse(VQSObject container) {
    if (!container) return 0;
    Held element;
    int32_t st = OMNode_GetDOMNode(container, element.out());
    if (st == 0) st = OMNode_Parse(container, element.o);
    if (st != 0) BM_CALL(kLocRebuild, st);
    return st;
}

// The rebuild's work under the write lock with the computes paused.
int32_t rebuild_locked(VQSObject model, ModelData *data) {
    // The bindings come last, because they refer to instance nodes: Binding_Rebuild has to run
    // after the instances have been parsed again. A failure in an earlier step leaves the later
    // containers as they were.
    if (int32_t st = reparse(data->instances); st != 0) return st;
    if (int32_t st = reparse(data->submissions); st != 0) return st;
    return rebuild_bindings(model, data);
}

// The owner document of a node; a document serves as its own. Null (with success) for
// any other node without a document.
int32_t document_of(VQSObject node, VQSObject *document) {
    *document = nullptr;
    if (int32_t st = Node_GetOwnerDocument(node, document); st != 0) {
        BM_CALL(kLocConvert, st);
        return st;
    }
    if (*document) return 0;
    // VQSObject_IsInstanceOfW answers 0 for a match, so a nonzero result means that the node is
    // not a document, and the null answer stands.
    if (VQSObject_IsInstanceOfW(node, kDocumentInterface) != 0) return 0;
    // The node is handed out as its own document, so it needs a reference of its own; the caller
    // releases the result the same way whichever branch produced it.
    if (int32_t st = VQSObject_AddRef(node); st != 0) {
        BM_CALL(kLocConvert, st);
        return st;
    }
    *document = node;
    return 0;
}

// First request for a document that has a model element but no record: the construct
// listener, the record, then (unless the form was read without building its model) the
// construction and refresh sequence.
int32_t set_up_model(VQSObject document, VQSObject modelElement) {
    // One event group covers the construct listener and the document's record: the same id goes to
    // add_listener and to BindModel_SetupGlobals. An id of 0 is treated as a failure.
    int32_t group = 0;
    {
        Held system;
        int32_t st = Document_GetEventSystem(document, system.out());
        if (st == 0 && !system) {
            BM_INVALID(kLocEventSystem);
            st = -1;
        }
        if (st == 0) st = EventSystem_CreateGroup(system.o, &group);
        if (st == 0 && group == 0) {
            BM_INVALID(kLocGroup);
            st = -1;
        }
        if (st != 0) {
            BM_CALL(kLocConvert, st);
            return st;
        }
    }
    // The listener has to be in place before the events are dispatched below, or the first one,
    // "bindmodel-construct", would pass without it.
    if (int32_t st = add_listener(modelElement, kXfdl60Namespace, u"bindmodel-construct",
                                  reinterpret_cast<VQSProc>(&VQS_BindModel_InitialHandleConstruct), group);
        st != 0) {
        BM_CALL(kLocConvert, st);
        return st;
    }
    // The record is created before any event goes out, so a convert call made while the events run
    // can find it and does not start a second setup.
    if (int32_t st = BindModel_SetupGlobals(document, group); st != 0) {
        BM_CALL(kLocConvert, st);
        return st;
    }
    // For example, flags of 0x82 contain the bit 0x80, and the function ends here with success and
    // no events sent; flags of 0x02 do not, and all five events follow.
    if (read_flags_of(document) & kNoBuildAtRead) return 0;
    // The order matters: construction first, then rebuild, recalculate and revalidate, and the
    // user interface last. The first failing event ends the sequence, and the later ones are not
    // sent.
    for (const char16_t *type : {u"bindmodel-construct", u"bindmodel-rebuild", u"bindmodel-recalculate",
                                 u"bindmodel-revalidate", u"bindmodel-ui-initialize"}) {
        if (int32_t st = dispatch_model_event(modelElement, type); st != 0) {
            BM_CALL(kLocConvert, st);
            return st;
        }
    }
    return 0;
}

// Query procedure of the class. Status 0 with a null result means that the node has no data model
// to offer, which is not an error; a missing argument gives -1. A model in the result carries a
// new reference that the caller must release.
TBStatus convert(VQSObject node, const void *reachedBy, VQSObject *out, const void *) {
    if (!node || !reachedBy || !out) {
        BM_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    // The request is answered only when it was reached through the DOM node interface; any other
    // interface name gets the null answer.
    if (std::u16string_view(static_cast<const char16_t *>(reachedBy)) != kNodeInterface) return 0;
    Held document;
    if (int32_t st = document_of(node, document.out()); st != 0) return static_cast<TBStatus>(st);
    if (!document) return 0;
    BindModelGlobals *globals = nullptr;
    if (int32_t st = BindModel_GetGlobals(document.o, &globals); st != 0) {
        BM_CALL(kLocConvert, st);
        return static_cast<TBStatus>(st);
    }
    Held modelElement;
    {
        Held root;
        if (int32_t st = Document_GetDocumentElement(document.o, root.out()); st != 0) {
            BM_CALL(kLocConvert, st);
            return static_cast<TBStatus>(st);
        }
        // A document without a document element has no model element either.
        if (root) {
            if (int32_t st = find_model_element(root.o, modelElement.out()); st != 0) {
                BM_CALL(kLocConvert, st);
                return static_cast<TBStatus>(st);
            }
        }
    }
    // Only a record that already has a model is cleaned up. A record without one is kept, and the
    // request then ends with a null result.
    if (globals && !modelElement && globals->model) {
        // The model element has gone: the record and its listeners go with it.
        if (int32_t st = BindModel_CleanupDocument(document.o); st != 0) {
            BM_CALL(kLocConvert, st);
            return static_cast<TBStatus>(st);
        }
        // The cleanup has dropped the record, so the pointer must not be read again; null also
        // makes the final check below skip it.
        globals = nullptr;
    }
    if (!globals && modelElement) {
        if (int32_t st = set_up_model(document.o, modelElement.o); st != 0) return static_cast<TBStatus>(st);
        // The record was created inside set_up_model, so it is fetched again. Its model may still
        // be null, for instance when no events were sent, and the answer is then null with status
        // 0.
        if (int32_t st = BindModel_GetGlobals(document.o, &globals); st != 0) {
            BM_CALL(kLocConvert, st);
            return static_cast<TBStatus>(st);
        }
    }
    if (globals && globals->model) {
        // The document's record keeps its own reference to the model; this one belongs to the
        // caller.
        if (int32_t st = VQSObject_AddRef(globals->model); st != 0) {
            BM_CALL(kLocConvert, st);
            return static_cast<TBStatus>(st);
        }
        *out = globals->model;
    }
    return 0;
}

TBStatus on_destruction(VQSObject model) { return release_containers(model); }

} // namespace

// The returned block belongs to the model object: do not free it or use it after the object is
// gone. No lock is taken here, so callers that share the fields with a rebuild lock the model
// themselves. Null means that the failure is already recorded, as -1 if the lookup succeeded but
// found no block.
ModelData *data_of(VQSObject model, int32_t location) {
    // By name: the record sits in the objects of this class and of classes derived from it.
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(model, kModel60Class, &data);
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<ModelData *>(data);
}

// The four wrappers fix the timeout and add no record of their own, so callers report a failure
// under their own location. A nonzero status from a lock call means that the lock is not held and
// must not be released.
int32_t lock_read(VQSObject model) { return VQSObject_LockForRead(model, VQS_TIMEOUT_DEFAULT); }
int32_t unlock_read(VQSObject model) { return VQSObject_ReleaseReadLock(model); }
int32_t lock_write(VQSObject model) { return VQSObject_LockForWrite(model, VQS_TIMEOUT_DEFAULT); }
int32_t unlock_write(VQSObject model) { return VQSObject_ReleaseWriteLock(model); }

// Shared body of the three container getters; the member pointer selects the field. A container
// that does not exist gives null with status 0, so callers must check the pointer as well as the
// status.
int32_t get_container(VQSObject model, VQSObject ModelData::*field, VQSObject *out, int32_t location) {
    if (!model || !out) {
        BM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    ModelData *data = data_of(model, location);
    if (!data) return -1;
    if (int32_t st = lock_read(model); st != 0) {
        BM_CALL(location, st);
        return st;
    }
    VQSObject value = data->*field;
    // The reference is added while the read lock is held. Otherwise rebuild_bindings could release
    // the container between the read of the field and the AddRef.
    int32_t st = value ? VQSObject_AddRef(value) : 0;
    if (st != 0) {
        unlock_read(model);
        BM_CALL(location, st);
        return st;
    }
    // When the unlock fails, the caller gets an error and no object, so the reference just added
    // has to be given back here.
    if (int32_t u = unlock_read(model); u != 0) {
        if (value) VQSObject_ReleaseRef(value);
        BM_CALL(location, u);
        return u;
    }
    *out = value;
    return 0;
}

// Finds the named child of the model element, parses it into a container and stores that in the
// given field. A missing child is a success that leaves the field unchanged: a form without
// submissions simply keeps a null submissions field.
int32_t build_child(VQSObject model, VQSObject modelElement, const char16_t *localName, VQSObject ModelData::*field,
                    int32_t location) {
    ModelData *data = data_of(model, location);
    if (!data) return -1;
    Held child;
    if (int32_t st = Element_GetSingleElementByQualifiedNameW(modelElement, localName, modelElement, 0, child.out());
        st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!child) return 0;
    Held built;
    if (int32_t st = OMUtils_ParseNode(child.o, built.out()); st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!built) {
        BM_INVALID(kLocSetParent);
        BM_CALL(location, -1);
        return -1;
    }
    // The new container is stored before the old one is released, so the field never holds a
    // released object. As the parent is set last, a failure there is reported with the new
    // container already in the field.
    VQSObject old = data->*field;
    data->*field = built.take();
    if (old) VQSObject_ReleaseRef(old);
    if (int32_t st = OMNode_SetParent(data->*field, model); st != 0) {
        BM_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_instance_by_id(VQSObject model, const TBWChar *id, VQSObject *instance) {
    if (!model || !instance) {
        BM_INVALID(kLocGetInstanceByID);
        return -1;
    }
    *instance = nullptr;
    ModelData *data = data_of(model, kLocGetInstanceByID);
    if (!data) return -1;
    if (int32_t st = lock_read(model); st != 0) {
        BM_CALL(kLocGetInstanceByID, st);
        return st;
    }
    // The lookup runs under the read lock, so a rebuild cannot parse the instances again in the
    // middle of it. A model without instances gives a null instance with status 0.
    int32_t st = data->instances ? Instances_GetInstanceByIDW(data->instances, -1, id, instance) : 0;
    if (st != 0) {
        BM_CALL(kLocGetInstanceByID, st);
        unlock_read(model);
        return st;
    }
    if (int32_t u = unlock_read(model); u != 0) {
        if (*instance) VQSObject_ReleaseRef(*instance);
        *instance = nullptr;
        BM_CALL(kLocGetInstanceByID, u);
        return u;
    }
    return 0;
}

int32_t get_instances(VQSObject model, VQSObject *instances) {
    return get_container(model, &ModelData::instances, instances, kLocGetInstances);
}

int32_t get_bindings(VQSObject model, VQSObject *bindings) {
    return get_container(model, &ModelData::bindings, bindings, kLocGetBindings);
}

int32_t get_submissions(VQSObject model, VQSObject *submissions) {
    return get_container(model, &ModelData::submissions, submissions, kLocGetSubmissions);
}

int32_t is_enabled(VQSObject model, int32_t *enabled) {
    if (!model || !enabled) {
        BM_INVALID(kLocIsEnabled);
        return -1;
    }
    *enabled = -1;
    BM_UNIMPLEMENTED(kLocIsEnabled);
    return -1;
}

int32_t set_enabled(VQSObject model, int32_t) {
    if (!model) {
        BM_INVALID(kLocSetEnabled);
        return -1;
    }
    BM_UNIMPLEMENTED(kLocSetEnabled);
    return -1;
}

// Builds the instances and submissions but not the bindings, which handle_initialize adds. The
// initialize event is sent only after both steps have succeeded, so its listeners can count on the
// instances that the form declares.
int32_t handle_construct(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocConstruct);
        return -1;
    }
    Held element;
    if (int32_t st = model_element(model, element.out(), kLocConstruct); st != 0) return st;
    if (int32_t st = build_child(model, element.o, u"instances", &ModelData::instances, kLocConstruct); st != 0)
        return st;
    if (int32_t st = build_child(model, element.o, u"submissions", &ModelData::submissions, kLocConstruct); st != 0)
        return st;
    if (int32_t st = dispatch_model_event(element.o, u"bindmodel-initialize"); st != 0) {
        BM_CALL(kLocConstruct, st);
        return st;
    }
    return 0;
}

// Second half of the construction: the bindings are built from the model element, and
// "bindmodel-initialize-done" is dispatched only if that succeeded.
int32_t handle_initialize(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocInitialize);
        return -1;
    }
    Held element;
    if (int32_t st = model_element(model, element.out(), kLocInitialize); st != 0) return st;
    if (int32_t st = build_child(model, element.o, u"bindings", &ModelData::bindings, kLocInitialize); st != 0)
        return st;
    if (int32_t st = dispatch_model_event(element.o, u"bindmodel-initialize-done"); st != 0) {
        BM_CALL(kLocInitialize, st);
        return st;
    }
    return 0;
}

// Takes the write lock first and releases it last, so the getters wait until the containers are
// refreshed and the computes resumed. After the lock is taken, failures are carried in st instead
// of being returned at once, so that the resume and the unlock are reached on every path.
int32_t handle_rebuild(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocRebuild);
        return -1;
    }
    ModelData *data = data_of(model, kLocRebuild);
    if (!data) return -1;
    if (int32_t st = lock_write(model); st != 0) {
        BM_CALL(kLocRebuild, st);
        return st;
    }
    Held document;
    int32_t st = 0;
    {
        Held element;
        st = model_element(model, element.out(), kLocRebuild);
        if (st == 0) st = Node_GetOwnerDocument(element.o, document.out());
        if (st == 0 && !document) {
            BM_INVALID(kLocOwnerDocument);
            st = -1;
        }
        if (st != 0) BM_CALL(kLocRebuild, st);
    }
    // The computes stay paused only while the containers are rebuilt: whatever happens
    // in between, "active" is set back before the method returns.
    ComputePause pause;
    if (st == 0) st = pause.begin(document.o);
    document.reset();
    if (st == 0) st = rebuild_locked(model, data);
    // Runs even when an earlier step failed, and does nothing if the computes were not paused. The
    // first failure wins: if the rebuild gave -1 and the resume fails too, -1 is returned.
    int32_t resumed = pause.end();
    if (st == 0) st = resumed;
    // A failed unlock becomes the result only when all before it succeeded; otherwise the earlier
    // status is kept and this one is not recorded.
    if (int32_t u = unlock_write(model); u != 0 && st == 0) {
        BM_CALL(kLocRebuild, u);
        st = u;
    }
    return st;
}

// Has no work to do and reports success. The status matters, because set_up_model dispatches an
// event of this kind and gives up on a failing one.
int32_t handle_recalculate(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocRecalculate);
        return -1;
    }
    return 0;
}

int32_t handle_revalidate(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocRevalidate);
        return -1;
    }
    return 0;
}

int32_t handle_reset(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocReset);
        return -1;
    }
    BM_UNIMPLEMENTED(kLocReset);
    return -1;
}

int32_t handle_destruct(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocDestruct);
        return -1;
    }
    BM_UNIMPLEMENTED(kLocDestruct);
    return -1;
}

// The 6.0 model has no schema validation: its slot answers as a slot the model's table
// does not hold (message 749 under the method's C-function id), leaving no messages.
int32_t schema_validate(VQSObject, int32_t, const TBWChar *, TBWChar **messages) {
    if (messages) *messages = nullptr;
    BM_REPORT(TB_ERRKIND_NEW, 0, kLocSchemaValidate, TB_MSG_NOT_IMPLEMENTED, nullptr);
    return -1;
}

// The 6.0 model offers no data fragments: the answer is null with status 0, so callers must test
// the pointer. get_schemas answers in the same way.
int32_t get_data_fragments(VQSObject model, VQSObject *fragments) {
    if (!model || !fragments) {
        BM_INVALID(kLocGetDataFragments);
        return -1;
    }
    *fragments = nullptr;
    return 0;
}

int32_t get_schemas(VQSObject model, VQSObject *schemas) {
    if (!model || !schemas) {
        BM_INVALID(kLocGetSchemas);
        return -1;
    }
    *schemas = nullptr;
    return 0;
}

void fill_table(tb::modulekit::Table<BindModel_SlotCount> &table) {
    table.version = kModelInterfaceVersion;
    table.set(BindModel_Slot_GetInstanceByID, &get_instance_by_id);
    table.set(BindModel_Slot_GetInstances, &get_instances);
    table.set(BindModel_Slot_GetBindings, &get_bindings);
    table.set(BindModel_Slot_GetSubmissions, &get_submissions);
    table.set(BindModel_Slot_IsEnabled, &is_enabled);
    table.set(BindModel_Slot_SetEnabled, &set_enabled);
    table.set(BindModel_Slot_HandleBindModelConstruct, &handle_construct);
    table.set(BindModel_Slot_HandleBindModelInitialize, &handle_initialize);
    table.set(BindModel_Slot_HandleBindModelRebuild, &handle_rebuild);
    table.set(BindModel_Slot_HandleBindModelRecalculate, &handle_recalculate);
    table.set(BindModel_Slot_HandleBindModelRevalidate, &handle_revalidate);
    table.set(BindModel_Slot_HandleBindModelReset, &handle_reset);
    table.set(BindModel_Slot_HandleBindModelDestruct, &handle_destruct);
    // The one entry whose procedure lives outside the model60 namespace; it is declared in
    // model/marking.h.
    table.set(BindModel_Slot_HandleMarkNodesForTransmit, &tb::bindmodel::handle_mark_nodes_for_transmit);
    table.set(BindModel_Slot_SchemaValidate, &schema_validate);
    table.set(BindModel_Slot_GetDataFragments, &get_data_fragments);
    table.set(BindModel_Slot_GetSchemas, &get_schemas);
}

TBStatus release_containers(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocOnDestruction);
        return -1;
    }
    void *raw = nullptr;
    // Reads the block directly and not through data_of, because a model without one has nothing to
    // release, and that should be neither an error nor a record.
    if (VQSObject_GetDataW(model, kModel60Class, &raw) != 0 || !raw) return 0;
    auto *data = static_cast<ModelData *>(raw);
    for (VQSObject ModelData::*field : {&ModelData::instances, &ModelData::bindings, &ModelData::submissions}) {
        VQSObject held = data->*field;
        // Clearing the field before the release means that a repeated call, or one made from
        // within the release, finds null and does not release the container twice.
        data->*field = nullptr;
        if (!held) continue;
        if (int32_t st = VQSObject_ReleaseRef(held); st != 0) {
            BM_CALL(kLocOnDestruction, st);
            return static_cast<TBStatus>(st);
        }
    }
    return 0;
}

} // namespace tb::bindmodel::model60

namespace tb::bindmodel {

using namespace model60;

int32_t register_model60_class() {
    // Static, because the class definition takes a pointer to the table's entries, which must stay
    // valid after this function returns.
    static tb::modulekit::Table<BindModel_SlotCount> table;
    fill_table(table);
    tb::modulekit::ClassDefinition def{};
    def.name = kModel60Class;
    def.interfaceName = kModelInterface;
    def.interfaceVersion = kModelInterfaceVersion;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    def.levelCount = 3;
    def.levels[1] = {nullptr, kStandardOMNodeClass};
    def.levels[2] = {table.epv(), nullptr};
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(ModelData);
    def.dataToken = &g_dataToken;
    def.queryClass = kNodeInterface;
    def.queryInterface = kModelInterface;
    def.queryProc = &convert;
    return tb::modulekit::register_class(def, g_guard);
}

int32_t model60_on_startup() {
    // The factory is registered under the same class name that register_model60_class puts in its
    // definition; the two have to stay in step.
    return register_node_factory(kModel60Class, 0x01000300u, u"bindmodel", 0x06000300u, 0x06000300u, kLocStartup);
}

} // namespace tb::bindmodel
