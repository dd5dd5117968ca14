// Model schemas: XFDL61ModelSchema (one `schema` element: its id and the schema object
// made from its first element child) and XFDL61ModelSchemas (the `schemas` element, a
// container that names each model schema by its id). The schema manager resolves a
// reference "#id" through them; the schema objects never read anything but the form.
#include "schemas/model_schema.h"

#include <string>

#include "Container.h"
#include "Container_impl.h"
#include "Element.h"
#include "ModelSchema.h"
#include "ModelSchema_impl.h"
#include "ModelSchemas.h"
#include "ModelSchemas_impl.h"
#include "Node.h"
#include "NodeFactory.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#include "support/node_factory.h"

// Parses the schemas of a form's data model and gives them out again by id. The startup functions
// tie the element names to node factories, through which the container's parse has its `schema`
// children turned into objects; the parse of such an object then builds a schema object from the
// element below it. Lookup takes two steps: get_schema_by_id gives the model schema, and its
// get_schema gives the schema object. Schema object and id sit in a per-object record reached
// through g_schemaToken, so the class has to be registered before any of its methods run. Both
// parses replace what an earlier parse left.
#define BM_SOURCE u"src/bindmodel/schemas/XFDL61ModelSchema"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

using modulekit::release;

constexpr uint32_t kVersion = 0x01000300u;
constexpr const char16_t *kStandardOMNode = u"com.Tamberly.formmodel.StandardOMNode";
constexpr const char16_t *kStandardContainer = u"com.Tamberly.formmodel.StandardContainer";
constexpr const char16_t *kDOMSchemaClass = u"com.Tamberly.schema.DOMSchema";
constexpr const char16_t *kSchemasList = u"Schemas";
constexpr int16_t kElementNode = 1;

// Locations: the interfaces' method ids, the OMNode Parse id for the parses.
constexpr int32_t kLocGetSchema = ModelSchema_BASE_ID + 10;
constexpr int32_t kLocSetSchema = ModelSchema_BASE_ID + 13;
constexpr int32_t kLocGetSchemaByID = ModelSchemas_BASE_ID + 10;
// Slot n gives base + 10 + 3 * n, the pattern that also yields the 10 and 13 of GetSchema and
// SetSchema above for n = 0 and 1. The parses of both classes report under this one id.
constexpr int32_t kLocParse = OMNode_BASE_ID + 10 + 3 * OMNode_Slot_Parse;
constexpr int32_t kLocRegisterSchema = ModelSchema_BASE_ID + 1;
constexpr int32_t kLocRegisterSchemas = ModelSchemas_BASE_ID + 1;
constexpr int32_t kLocStartupSchema = ModelSchema_BASE_ID + 2;
constexpr int32_t kLocStartupSchemas = ModelSchemas_BASE_ID + 2;

// The model schema's record: the schema object (one reference) and the id (owned).
struct SchemaRecord {
    VQSObject schema;
    TBWChar *id;
};

// Key of the SchemaRecord in an object's data. The class definition hands out its address, and
// record_of reads it afterwards.
int32_t g_schemaToken = 0;
modulekit::ClassGuard g_schemaGuard, g_schemasGuard;

// Reports a failed lookup itself under the caller's location, so callers just return -1 on null.
// Missing data with a status of 0 is reported as -1.
SchemaRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_schemaToken, &data);
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<SchemaRecord *>(data);
}

// Empties the record but leaves it usable. The field is set to null before the release, so that
// code run by the release cannot find the old object in the record.
void clear(SchemaRecord *rec) {
    VQSObject old = rec->schema;
    rec->schema = nullptr;
    release(old);
    cp_clearW(&rec->id);
}

// The base class's Parse (the standard node's): binds the object to its DOM node.
int32_t base_parse(VQSObject object, const char16_t *className, VQSObject node) {
    int32_t kind = 0;
    // Asks for the Parse above `className`. Calling Parse on the object in the ordinary way would
    // lead back to the override in this file and recurse. `kind` comes out of the lookup and has
    // to go along with the procedure it describes.
    VQSProc proc = VQSObject_LookupSuperClassFunctionAndMultibyteW(object, u"OMNode_Parse", &kind, className, kVersion);
    if (!proc) {
        BM_CALL(kLocParse, -1);
        return -1;
    }
    int32_t st = OMNode_ParseByProc(object, proc, 0, kind, node);
    if (st != 0) BM_CALL(kLocParse, st);
    return st;
}

// ---- the model schema ----

int32_t get_schema(VQSObject object, VQSObject *schema) {
    if (!object || !schema) {
        BM_INVALID(kLocGetSchema);
        return -1;
    }
    *schema = nullptr;
    // From here on failures leave *schema null. A model schema without a schema object is no
    // failure: the result is 0 with null, so callers must test both.
    SchemaRecord *rec = record_of(object, kLocGetSchema);
    if (!rec) return -1;
    if (rec->schema) {
        // The caller gets a reference of its own, which stays valid when a later parse or
        // set_schema drops the record's.
        if (int32_t st = VQSObject_AddRef(rec->schema); st != 0) {
            BM_CALL(kLocGetSchema, st);
            return st;
        }
        *schema = rec->schema;
    }
    return 0;
}

// Replaces the schema object and leaves the id as it is; a null `schema` just empties the field.
int32_t set_schema(VQSObject object, VQSObject schema) {
    if (!object) {
        BM_INVALID(kLocSetSchema);
        return -1;
    }
    SchemaRecord *rec = record_of(object, kLocSetSchema);
    if (!rec) return -1;
    if (schema) {
        // The new reference is taken before the old one is released. Setting the object that is
        // already held, with the record's reference as its last, goes 1, 2, 1; the other order
        // would reach 0 and end the object while it is still in use.
        if (int32_t st = VQSObject_AddRef(schema); st != 0) {
            BM_CALL(kLocSetSchema, st);
            return st;
        }
    }
    VQSObject old = rec->schema;
    rec->schema = schema;
    release(old);
    return 0;
}

// A schema object over `root`, known under "#" + id.
int32_t make_schema(VQSObject root, const TBWChar *id, VQSObject *schema) {
    *schema = nullptr;
    // The id "po" gives "#po"; an element without an id gives a bare "#".
    TBWChar *reference = cp_smprintfW(u"#%s", id ? id : u"");
    if (!reference) {
        BM_NO_MEMORY(kLocParse);
        return -1;
    }
    AMArgsMap *args = AM_New(2);
    // The chain stops at the first failure, so a null map never reaches AM_Set.
    bool filled = args && AM_Set(args, u"rootElement", AM_CLASS_OBJECT, reinterpret_cast<intptr_t>(root)) &&
                  AM_Set(args, u"reference", AM_CLASS_WSTRING, reinterpret_cast<intptr_t>(reference));
    cp_freeW(reference);
    // Until the allocation below the map belongs to this function and has to be destroyed here.
    // After that call it must not be, even if no object comes back.
    if (!filled) {
        AM_Destroy(args);
        BM_CALL(kLocParse, 0);
        return -1;
    }
    // The object takes the map.
    *schema = VQSObject_AllocateObjectWithArgsW(kDOMSchemaClass, kVersion, 0, 0, args);
    if (!*schema) {
        BM_CALL(kLocParse, 0);
        return -1;
    }
    return 0;
}

// Binds the object to `element` and rebuilds its record from it. The inherited parse goes first,
// so if that fails the earlier schema and id are still in place.
int32_t schema_parse(VQSObject object, VQSObject element) {
    SchemaRecord *rec = object ? record_of(object, kLocParse) : nullptr;
    if (!rec) {
        // record_of has already reported its own failure; only the null object is left to report.
        if (!object) BM_INVALID(kLocParse);
        return -1;
    }
    if (int32_t st = base_parse(object, kModelSchemaClass, element); st != 0) return st;
    // What an earlier parse made gives way to this element's.
    clear(rec);
    // A parse with null succeeds and leaves the record empty.
    if (!element) return 0;
    // Written straight into the record, which was emptied just above. If a later step fails, the
    // id stays there until the next parse or the end of the object.
    int32_t st = Element_GetAttributeByNameW(element, nullptr, u"id", &rec->id);
    if (st != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    // The schema's root: the first element child, whatever text or comments come before.
    VQSObject root = nullptr;
    if ((st = Node_GetFirstChildByType(element, kElementNode, &root)) != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    if (!root) {
        // A schema object needs a root; the allocation would refuse it.
        BM_CALL(kLocParse, 0);
        return -1;
    }
    // make_schema first sets its output to null without releasing anything, which loses no
    // reference here because the record's schema was cleared before.
    st = make_schema(root, rec->id, &rec->schema);
    // The root is released whatever make_schema returned, and a failure of the release counts only
    // if there was no earlier one.
    if (int32_t r = release(root); st == 0 && r != 0) {
        BM_CALL(kLocParse, r);
        st = r;
    }
    return st;
}

// Reads the data directly instead of through record_of, so an object without a record passes
// without a report. It serves both the out-of-scope and the destruction callback; if both run, the
// second finds an empty record.
int32_t schema_out_of_scope(VQSObject object, uintptr_t) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_schemaToken, &data) == 0 && data) clear(static_cast<SchemaRecord *>(data));
    return 0;
}

TBStatus schema_destroyed(VQSObject object) { return schema_out_of_scope(object, 0); }

// ---- the model schemas container ----

int32_t schemas_parse(VQSObject object, VQSObject element) {
    if (!object) {
        BM_INVALID(kLocParse);
        return -1;
    }
    if (int32_t st = base_parse(object, kModelSchemasClass, element); st != 0) return st;
    // The schemas of an earlier parse give way to this element's.
    if (int32_t st = Container_SetElementsByListNameW(object, kSchemasList, nullptr, 0); st != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    // With a null element the list stays empty, as just set.
    if (!element) return 0;
    VQSObject child = nullptr;
    int32_t st = Node_GetFirstChildByType(element, kElementNode, &child);
    while (st == 0 && child) {
        // Both checks answer 0 for yes, so -1 stands for "no match" until they have run. Other
        // elements are passed over without an error.
        int32_t inXFDL = -1, isSchema = -1;
        st = Node_IsInXFDLNamespace(child, &inXFDL);
        if (st == 0) st = Node_CheckLocalNameW(child, u"schema", &isSchema);
        if (st == 0 && inXFDL == 0 && isSchema == 0) {
            VQSObject node = nullptr;
            TBWChar *id = nullptr;
            // The node factory makes the object. A null node with status 0 is skipped and the walk
            // goes on.
            st = OMUtils_ParseNode(child, &node);
            if (st == 0 && node) st = Element_GetAttributeByNameW(child, nullptr, u"id", &id);
            // Named by its id; an element without one is in the list but found only by index.
            if (st == 0 && node) st = Container_AddToContainerW(object, kSchemasList, node, id);
            cp_freeW(id);
            release(node);
        }
        VQSObject next = nullptr;
        // The sibling is asked for while `child` is still held. After a failure `next` stays null,
        // which ends the loop.
        if (st == 0) st = Node_GetNextSiblingByType(child, kElementNode, &next);
        release(child);
        child = next;
    }
    release(child);
    if (st != 0) BM_CALL(kLocParse, st);
    return st;
}

// Gives the model schema, not the schema object inside it. A null id asks for the first entry of
// the list, which also reaches an element that has no id.
int32_t get_schema_by_id(VQSObject object, const TBWChar *id, VQSObject *modelSchema) {
    if (!object || !modelSchema) {
        BM_INVALID(kLocGetSchemaByID);
        return -1;
    }
    *modelSchema = nullptr;
    int32_t st = id ? Container_GetElementByNameW(object, kSchemasList, id, modelSchema)
                    : Container_GetElementByIndexW(object, kSchemasList, 0, modelSchema);
    if (st != 0) BM_CALL(kLocGetSchemaByID, st);
    return st;
}

} // namespace

int32_t register_model_schema_class() {
    // Static, because the definition points into these tables and they must outlive this call.
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<ModelSchema_SlotCount> own;
    omTable.set(OMNode_Slot_Parse, &schema_parse);
    own.set(ModelSchema_Slot_GetSchema, &get_schema);
    own.set(ModelSchema_Slot_SetSchema, &set_schema);
    modulekit::ClassDefinition def{};
    def.name = kModelSchemaClass;
    def.interfaceName = u"com.Tamberly.bindmodel.ModelSchema";
    def.location = kLocRegisterSchema;
    def.source = BM_SOURCE;
    // The count includes level 0, which is left as it is. Level 1 overrides Parse on top of the
    // standard node, level 2 carries the class's own methods.
    def.levelCount = 3;
    def.levels[1] = {omTable.epv(), kStandardOMNode};
    def.levels[2] = {own.epv(), nullptr};
    def.onDestruction = &schema_destroyed;
    def.outOfScope = &schema_out_of_scope;
    // The record is raw data without constructor or destructor: the methods rely on its fields
    // starting as null, and the two callbacks above have to free them.
    def.dataSize = sizeof(SchemaRecord);
    def.dataToken = &g_schemaToken;
    return modulekit::register_class(def, g_schemaGuard);
}

int32_t register_model_schemas_class() {
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<ModelSchemas_SlotCount> own;
    omTable.set(OMNode_Slot_Parse, &schemas_parse);
    own.set(ModelSchemas_Slot_GetSchemaByID, &get_schema_by_id);
    modulekit::ClassDefinition def{};
    def.name = kModelSchemasClass;
    def.interfaceName = u"com.Tamberly.bindmodel.ModelSchemas";
    def.location = kLocRegisterSchemas;
    def.source = BM_SOURCE;
    def.levelCount = 4;
    def.levels[1] = {omTable.epv(), kStandardOMNode};
    // The container level has no overrides; it brings in the list methods that the parse and the
    // lookup call on the object. This class keeps no record, since its state is that list.
    def.levels[2] = {nullptr, kStandardContainer};
    def.levels[3] = {own.epv(), nullptr};
    return modulekit::register_class(def, g_schemasGuard);
}

// Without this factory the container's parse would get no model schema objects for its `schema`
// children.
int32_t model_schema_on_startup() {
    return register_node_factory(kModelSchemaClass, kVersion, u"schema", kXfdl61Version, kXfdl65Version, kLocStartupSchema);
}

int32_t model_schemas_on_startup() {
    return register_node_factory(kModelSchemasClass, kVersion, u"schemas", kXfdl61Version, kXfdl65Version, kLocStartupSchemas);
}

} // namespace tb::bindmodel
