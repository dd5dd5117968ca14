// The XFDL 6.1 model object XFDL61BindModel: the 6.0 model with the data fragments and
// the model schemas of its element, and schema validation of its instances. Everything
// else is the 6.0 class's.
#include <map>
#include <string>

#include "BindModel.h"
#include "BindModel_impl.h"
#include "Container.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "SchemaManager.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "model/model60.h"
#include "model/model61.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "schemas/model_schema.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

#include "support/node_factory.h"

// Builds the 6.1 model object on top of the 6.0 one. Construction turns two children of the model
// element into objects, stores them in a per-object record and then runs the superclass's
// construct. The getters read that record under the model's lock, and the out-of-scope and
// destruction handlers empty it. Schema validation first builds a location string from the form's
// and the caller's schema lists, then runs each instance's first child element against it and
// joins the messages. Registration must come before any of this, since it is given the token
// variable through which the record is found.
#define BM_SOURCE u"src/bindmodel/61/XFDL61BindModel"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

using modulekit::release;

constexpr uint32_t kVersion = 0x01000300u;
// The same value as kModelInterfaceVersion in model60.h; the table filled below carries it as its
// version.
constexpr uint32_t kInterfaceVersion = 0x01010300u;
constexpr const char16_t *kInterface = u"com.Tamberly.bindmodel.BindModel";
// The DOM's node type for elements. Asking for it skips text and comments that stand before an
// instance's root element.
constexpr int16_t kElementNode = 1;

constexpr int32_t kLocRegister = 6602;
constexpr int32_t kLocStartup = 6603;
// Each slot gets its own location number, three apart: slot 0 gives BindModel_BASE_ID + 10, slot 1
// gives + 13, slot 2 gives + 16.
constexpr int32_t loc_of(int32_t slot) { return BindModel_BASE_ID + 10 + 3 * slot; }
constexpr int32_t kLocConstruct = loc_of(BindModel_Slot_HandleBindModelConstruct);
constexpr int32_t kLocSchemaValidate = loc_of(BindModel_Slot_SchemaValidate);
constexpr int32_t kLocGetDataFragments = loc_of(BindModel_Slot_GetDataFragments);
constexpr int32_t kLocGetSchemas = loc_of(BindModel_Slot_GetSchemas);

// The 6.1 model's own record: both containers with one reference each.
struct Model61Record {
    // Null when the element has no such child, so readers must accept null as a normal value.
    VQSObject dataFragments;
    VQSObject schemas;
};

// Registration receives the address of this variable; record_of and out_of_scope pass its value to
// reach the record of an object.
int32_t g_token = 0;
modulekit::ClassGuard g_guard;

// Null means the failure is already recorded under `location`, so callers return without recording
// it again. A lookup that succeeds but yields no data counts as failure -1.
Model61Record *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_token, &data);
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<Model61Record *>(data);
}

// Holds one reference and releases it at scope end, which lets the functions below return early
// from any step. Copying is barred because two holders would release the same reference twice.
struct Ref {
    VQSObject p = nullptr;
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { release(p); }
    // Drops the reference held so far before handing out the address, so a call made only for its
    // effect, as in `element.out();`, is an early release.
    VQSObject *out() {
        release(p);
        p = nullptr;
        return &p;
    }
    // Hands the reference to the caller; the destructor then finds null and releases nothing.
    VQSObject take() {
        VQSObject o = p;
        p = nullptr;
        return o;
    }
    operator VQSObject() const { return p; }
};

// The counterpart of Ref for strings that callees allocate: freed at scope end, and cleared before
// each reuse.
struct Text {
    TBWChar *p = nullptr;
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { cp_freeW(p); }
    TBWChar **out() {
        cp_clearW(&p);
        return &p;
    }
    // A null pointer and a zero-length string count alike as no text.
    bool empty() const { return !p || !*p; }
};

// Builds the object-model node of the model element's single child `name` (none when the
// element has no such child) and makes the model its parent.
int32_t build_child(VQSObject model, VQSObject element, const char16_t *name, VQSObject *built) {
    *built = nullptr;
    Ref child, node;
    // Each step runs only if the one before succeeded and gave an object. Success with a null
    // `*built` therefore covers both a missing child and a child for which no node was made.
    int32_t st = Element_GetSingleElementByQualifiedNameW(element, name, element, 0, child.out());
    if (st == 0 && child) st = OMUtils_ParseNode(child, node.out());
    if (st == 0 && node) st = OMNode_SetParent(node, model);
    if (st != 0) {
        BM_CALL(kLocConstruct, st);
        return st;
    }
    *built = node.take();
    return 0;
}

// Puts `value` (a reference handed over) into a field under the model's write lock; the
// field's earlier object is released.
int32_t store(VQSObject model, VQSObject Model61Record::*field, VQSObject value) {
    // `value` is consumed on every path: stored, or released when the record or the lock can't be
    // had. Callers must not release it after a failure.
    Model61Record *rec = record_of(model, kLocConstruct);
    int32_t st = rec ? VQSObject_LockForWrite(model, -1) : -1;
    if (st != 0) {
        if (rec) BM_CALL(kLocConstruct, st);
        release(value);
        return st;
    }
    VQSObject old = rec->*field;
    rec->*field = value;
    st = VQSObject_ReleaseWriteLock(model);
    // Released after the lock is given up, so whatever the last release sets off does not run
    // under the model's write lock. If unlocking fails, the new object still stays in the field
    // and the status is returned.
    release(old);
    if (st != 0) BM_CALL(kLocConstruct, st);
    return st;
}

int32_t handle_construct(VQSObject model) {
    if (!model) {
        BM_INVALID(kLocConstruct);
        return -1;
    }
    Ref element;
    int32_t st = OMNode_GetDOMNode(model, element.out());
    if (st == 0 && !element) {
        BM_INVALID(109011);
        return -1;
    }
    if (st != 0) {
        BM_CALL(kLocConstruct, st);
        return st;
    }
    // The data fragments first: when they fail, the schemas and the base construct do not run.
    VQSObject built = nullptr;
    // The called helpers have recorded their own failures, so the status is just passed on.
    // Fragments already stored stay in the record if the schemas fail, and out_of_scope releases
    // them later.
    if ((st = build_child(model, element, u"datafragments", &built)) != 0) return st;
    if ((st = store(model, &Model61Record::dataFragments, built)) != 0) return st;
    if ((st = build_child(model, element, u"schemas", &built)) != 0) return st;
    if ((st = store(model, &Model61Record::schemas, built)) != 0) return st;
    // Gives up the DOM element before the base construct runs; nothing below uses it.
    element.out();

    int32_t kind = 0;
    // Looks up the construct above this class, named by class and version. Calling the slot on the
    // model directly would lead back into this procedure. `kind` is filled by the lookup and must
    // go along with the procedure to the call.
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(model, u"BindModel_HandleBindModelConstruct", &kind,
                                                                   kModel61Class, kVersion);
    if (!base) {
        BM_CALL(kLocConstruct, -1);
        return -1;
    }
    if ((st = BindModel_HandleBindModelConstructByProc(model, base, 0, kind)) != 0) BM_CALL(kLocConstruct, st);
    return st;
}

// GetDataFragments and GetSchemas: the field's object with a reference, under the read lock.
int32_t get_field(VQSObject model, VQSObject Model61Record::*field, VQSObject *out, int32_t location) {
    if (!model || !out) {
        BM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    Model61Record *rec = record_of(model, location);
    if (!rec) return -1;
    int32_t st = VQSObject_LockForRead(model, -1);
    if (st != 0) {
        BM_CALL(location, st);
        return st;
    }
    VQSObject value = rec->*field;
    // The reference is taken while the lock is held: store() could otherwise swap the field and
    // release the object between the read and the AddRef. A null field is a success with null.
    if (value && (st = VQSObject_AddRef(value)) != 0) value = nullptr;
    // A failed unlock gives the new reference back, so the caller gets null together with the
    // error. An earlier AddRef failure keeps its own status.
    if (int32_t u = VQSObject_ReleaseReadLock(model); u != 0) {
        release(value);
        value = nullptr;
        if (st == 0) st = u;
    }
    if (st != 0) {
        BM_CALL(location, st);
        return st;
    }
    *out = value;
    return 0;
}

int32_t get_data_fragments(VQSObject model, VQSObject *fragments) {
    return get_field(model, &Model61Record::dataFragments, fragments, kLocGetDataFragments);
}

int32_t get_schemas(VQSObject model, VQSObject *schemas) {
    return get_field(model, &Model61Record::schemas, schemas, kLocGetSchemas);
}

int32_t out_of_scope(VQSObject model, uintptr_t) {
    void *data = nullptr;
    // An object without a record has nothing to release, so this answers 0 and records no error.
    if (VQSObject_GetDataByToken(model, g_token, &data) != 0 || !data) return 0;
    auto *rec = static_cast<Model61Record *>(data);
    VQSObject fragments = rec->dataFragments, schemas = rec->schemas;
    // The fields are cleared before the releases. This routine is registered for both leaving
    // scope and destruction, and a second run then finds null instead of releasing the same
    // objects again.
    rec->dataFragments = rec->schemas = nullptr;
    release(fragments);
    release(schemas);
    return 0;
}

TBStatus destroyed(VQSObject model) { return out_of_scope(model, 0); }

} // namespace

// ---- schema validation ----

void SchemaLocations::add(const std::u16string &reference, const TBWChar *targetNamespace) {
    // A schema without a target namespace, given as null or as an empty string, goes to the single
    // `noNamespace` entry, where a later one replaces an earlier one.
    if (!targetNamespace || !*targetNamespace) noNamespace = reference;
    else byNamespace[targetNamespace] = reference;
}

std::u16string SchemaLocations::text() const {
    std::u16string s;
    // With "a.xsd" for no namespace and "b.xsd" for "ns1" the result is "null a.xsd ns1 b.xsd ".
    // The map yields namespaces in sorted order, not in the order they were added; with no entries
    // the text is empty.
    if (!noNamespace.empty()) s += u"null " + noNamespace + u" ";
    for (const auto &entry : byNamespace) s += entry.first + u" " + entry.second + u" ";
    return s;
}

namespace {

// Whether the schema manager knows a schema under a reference that the form gives: a
// "#id" of the model's schemas or a file of the schema folder. Any other reference (a
// network address, a path elsewhere) is left out: validation never fetches a location.
bool known_to_manager(VQSObject manager, VQSObject document, const TBWChar *reference) {
    Ref schema;
    const bool clean = ZEIsError() != 0;
    // Success without a schema object counts as unknown, just like a failing status.
    if (SchemaManager_GetSchemaByFilenameW(manager, reference, document, schema.out()) == 0 && schema) return true;
    // The refusal is no failure of the validation: its record goes when the thread had none.
    if (clean) ZEClearError(0);
    ActualOnDebugStringfW(u"SchemaValidate: the schema \"%s\" named by the data model is unknown to the schema "
                          u"manager; it is left out",
                          reference);
    return false;
}

// Files the references of one list under their target namespaces.
int32_t add_list(VQSObject manager, VQSObject document, const TBWChar *list, bool fromForm,
                 SchemaLocations *locations) {
    TBWChar **references = nullptr;
    int32_t count = 0;
    int32_t st = SchemaManager_ParseSchemaListW(manager, list, &references, &count);
    if (st != 0) {
        BM_CALL(kLocSchemaValidate, st);
        return st;
    }
    for (int32_t i = 0; i < count && st == 0; ++i) {
        // Only the form's references are filtered. A reference in the caller's list goes straight
        // to the namespace lookup, and a failure there fails the whole validation.
        if (!references[i] || (fromForm && !known_to_manager(manager, document, references[i]))) continue;
        Text ns;
        if ((st = SchemaManager_GetTargetNamespaceW(manager, references[i], document, ns.out())) != 0) {
            BM_CALL(kLocSchemaValidate, st);
            break;
        }
        // The exception is turned into a status here so that the loop ends normally and the
        // reference list below is still freed.
        try {
            locations->add(references[i], ns.p);
        } catch (...) {
            BM_NO_MEMORY(kLocSchemaValidate);
            st = -1;
        }
    }
    if (references) cp_freelistW(&references, count);
    return st;
}

} // namespace

int32_t schema_location_string(VQSObject model, const TBWChar *further, std::u16string *out) {
    Ref manager, element, document;
    Text named;
    int32_t st = SchemaManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = OMNode_GetDOMNode(model, element.out());
    if (st == 0 && !element) st = -1;
    if (st == 0) st = Node_GetOwnerDocument(element, document.out());
    if (st == 0) st = Element_GetXFDLAttributeW(element, u"schema", named.out());
    if (st != 0) {
        BM_CALL(kLocSchemaValidate, st);
        return st;
    }
    element.out();
    SchemaLocations locations;
    // The form's list goes first, so a schema in `further` wins when both name the same target
    // namespace. A form without the attribute, or with an empty one, adds nothing.
    if (!named.empty() && (st = add_list(manager, document, named.p, true, &locations)) != 0) return st;
    if (further && (st = add_list(manager, document, further, false, &locations)) != 0) return st;
    try {
        *out = locations.text();
    } catch (...) {
        BM_NO_MEMORY(kLocSchemaValidate);
        return -1;
    }
    return 0;
}

namespace {

// `*messages` stays null when there is nothing to report or the call fails; otherwise it is a
// fresh copy that the caller owns. `option` is passed unchanged to each element validation.
int32_t schema_validate(VQSObject model, int32_t option, const TBWChar *further, TBWChar **messages) {
    if (!model || !messages) {
        BM_INVALID(kLocSchemaValidate);
        return -1;
    }
    *messages = nullptr;
    std::u16string location;
    int32_t st = schema_location_string(model, further, &location);
    if (st != 0) return st;
    Ref instances;
    if ((st = BindModel_GetInstances(model, instances.out())) != 0) {
        BM_CALL(kLocSchemaValidate, st);
        return st;
    }
    std::u16string collected;
    // A model without an instances container has no instance to validate.
    for (int32_t i = 0; instances; ++i) {
        Ref instance, element, root;
        if ((st = Container_GetElementByIndexW(instances, u"Instances", i, instance.out())) != 0) break;
        // No instance at index `i` marks the end of the container. The `continue` lines below skip
        // one instance that has no element or no root and go on with the next index.
        if (!instance) break;
        if ((st = OMNode_GetDOMNode(instance, element.out())) != 0) break;
        if (!element) continue;
        if ((st = Node_GetFirstChildByType(element, kElementNode, root.out())) != 0) break;
        if (!root) continue;
        Text found;
        // Messages are joined in container order with nothing between them: "a", none and "b" give
        // "ab". A failing status ends the loop, and the messages gathered so far are dropped.
        if ((st = Element_SchemaValidateW(root, option, location.c_str(), nullptr, nullptr, found.out())) != 0) break;
        if (found.empty()) continue;
        try {
            collected += found.p;
        } catch (...) {
            // Messages that cannot be collected must not read as a valid model.
            BM_NO_MEMORY(kLocSchemaValidate);
            return -1;
        }
    }
    if (st != 0) {
        BM_CALL(kLocSchemaValidate, st);
        return st;
    }
    if (collected.empty()) return 0;
    if (!(*messages = cp_strdupW(collected.c_str()))) {
        BM_NO_MEMORY(kLocSchemaValidate);
        return -1;
    }
    return 0;
}

} // namespace

int32_t register_model61_class() {
    // Static, so that the pointer given out by own.epv() stays valid after this function returns.
    static modulekit::Table<BindModel_SlotCount> own;
    own.version = kInterfaceVersion;
    own.set(BindModel_Slot_HandleBindModelConstruct, &handle_construct);
    own.set(BindModel_Slot_SchemaValidate, &schema_validate);
    own.set(BindModel_Slot_GetDataFragments, &get_data_fragments);
    own.set(BindModel_Slot_GetSchemas, &get_schemas);
    modulekit::ClassDefinition def{};
    def.name = kModel61Class;
    def.interfaceName = kInterface;
    def.interfaceVersion = kInterfaceVersion;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    // The node level is the standard node's; at the model level the slots it leaves empty
    // are the 6.0 model's.
    def.levelCount = 3;
    def.levels[1] = {nullptr, model60::kStandardOMNodeClass};
    def.levels[2] = {own.epv(), kModel60Class};
    def.onDestruction = &destroyed;
    def.outOfScope = &out_of_scope;
    // Size and token belong together: record_of casts the data found under this token to
    // Model61Record.
    def.dataSize = sizeof(Model61Record);
    def.dataToken = &g_token;
    return modulekit::register_class(def, g_guard);
}

// The version literal equals kVersion, which the superclass lookup uses; change the two together.
int32_t model61_on_startup() { return register_node_factory(kModel61Class, 0x01000300u, u"bindmodel", kXfdl61Version, kXfdl65Version, kLocStartup); }

} // namespace tb::bindmodel
