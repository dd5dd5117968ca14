// XFDL60Submission and its container XFDL60Submissions. A submission names the instance
// (or one element of it) that a form sends as data, the namespace prefixes kept in the
// output, the action and the media type; the container finds submissions by id.
#include <cstddef>
#include <string>
#include <vector>

#include "BindModel.h"
#include "Container.h"
#include "Element.h"
#include "Instance.h"
#include "Node.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "OMUtils.h"
#include "PropertyMonitor.h"
#include "Submission_impl.h"
#include "Submissions_impl.h"
#include "instances/held.h"
#include "instances/instance.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "support/container_class.h"
#include "support/inherited_parse.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"

#include "support/node_factory.h"

// Writes the instance data that a submission selects and finds submissions by id. Parsing does not
// read the fields itself: a property table registered at startup says which child or attribute
// fills which record field, and the property monitor does the filling. The getters hand out copies
// of those strings, while write_to_pool reads the record directly, climbs through the container to
// the data model for the instance and leaves the output to it. The container lists its submissions
// without names and asks them for their ids on lookup. Classes, properties and node factories must
// therefore be registered before a form is parsed.
#define BM_SOURCE u"src/bindmodel/submissions/submission"
#include "support/property_update.h"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

using held::Ref;
using held::Text;
using inst::kXfdl6First;
using inst::kXfdl6Last;
using inst::kXfdlNamespaceBase;

constexpr uint32_t kVersion = 0x01000300u;
constexpr uint32_t kReferenceKinds = 0x70000u;
constexpr int16_t kElementNode = 1;
constexpr const char16_t *kList = u"Submissions";
constexpr const char16_t *kXmlNamespace = u"http://www.w3.org/XML/1998/namespace";

// Submission
constexpr int32_t kLocRegister = 3496;
constexpr int32_t kLocStartup = 3677;
constexpr int32_t kLocParse = 4254;
constexpr int32_t kLocWriteToPool = 4259;
// Indexed by the enum Field below, so the two orders must stay the same. The value 4259 is left
// out because it belongs to WriteToPool.
constexpr int32_t kLocGetter[] = {4255, 4256, 4257, 4258, 4260, 4261, 4262};
// Submissions
constexpr int32_t kLocContainerRegister = 3678;
constexpr int32_t kLocContainerStartup = 3681;
constexpr int32_t kLocGetSubmissionByID = 4266;
constexpr int32_t kLocContainerParse = 4267;
// Methods reported when the object they are called on is missing.
constexpr int32_t kLocGetParent = 109014;

// The private record; every string is owned by the submission.
struct SubmissionRecord {
    // Filled from the `id` attribute in the XFDL namespace; the next field takes the `id` of the
    // XML namespace and serves as its fallback.
    TBWChar *submissionID;
    TBWChar *xmlSubmissionID;
    TBWChar *instanceID;
    TBWChar *refScheme; // no property fills it: always null
    TBWChar *ref;
    TBWChar *mediaType;
    // The attribute's text as one string; write_to_pool splits it at the blanks.
    TBWChar *includeNamespacePrefixes;
    TBWChar *action;
};

// Key of the SubmissionRecord in an object's data, filled in through the class definition.
int32_t g_dataToken = 0;
modulekit::ClassGuard g_submissionGuard;
modulekit::ClassGuard g_submissionsGuard;
// Set only after the property table was accepted, so a failed startup can be tried again.
bool g_propertiesRegistered = false;

// Reports a failure under the caller's location and returns null, so callers add no report of
// their own.
SubmissionRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_dataToken, &data);
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<SubmissionRecord *>(data);
}

// Names the string fields one by one: a string added to the record has to be added here too, or it
// leaks when the submission ends.
void clear_record(SubmissionRecord *rec) {
    for (TBWChar **field : {&rec->submissionID, &rec->xmlSubmissionID, &rec->instanceID, &rec->refScheme, &rec->ref,
                            &rec->mediaType, &rec->includeNamespacePrefixes, &rec->action})
        cp_clearW(field);
}

// Looks the record up without record_of, so a submission that has none ends without a report.
// There are only strings to free, since the record holds no object references.
TBStatus on_destruction(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_dataToken, &data) == 0 && data)
        clear_record(static_cast<SubmissionRecord *>(data));
    return 0;
}

// ---- the getters (slots 0 to 6) ----

enum Field { kSubmissionID, kInstanceID, kRefScheme, kReference, kPrefixes, kAction, kMediaType };

const TBWChar *field_of(const SubmissionRecord &rec, Field f) {
    switch (f) {
    // The XFDL id wins over the XML one. The test is for null, so an empty XFDL id would still
    // hide the other.
    case kSubmissionID: return rec.submissionID ? rec.submissionID : rec.xmlSubmissionID;
    case kInstanceID: return rec.instanceID;
    case kRefScheme: return rec.refScheme;
    case kReference: return rec.ref;
    case kPrefixes: return rec.includeNamespacePrefixes;
    case kAction: return rec.action;
    case kMediaType: return rec.mediaType;
    }
    return nullptr;
}

// One function per field, made at compile time, because a method slot takes a plain function and
// has no room for a field argument.
template <Field F> int32_t get_field(VQSObject object, TBWChar **out) {
    // For example kPrefixes is 4 and so reports under 4260.
    const int32_t location = kLocGetter[F];
    if (!object || !out) {
        BM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    SubmissionRecord *rec = record_of(object, location);
    if (!rec) return -1;
    const TBWChar *value = field_of(*rec, F);
    // A field that is not set is a success with null in *out, not an error.
    if (!value) return 0;
    // The caller owns this copy, which stays valid when the record's own string is replaced or
    // freed.
    if (!(*out = cp_strdupW(value))) {
        BM_NO_MEMORY(location);
        return -1;
    }
    return 0;
}

// ---- parsing ----

// Parse: the inherited object-model parse binds the submission to its element, then its
// property monitor refills the private record from the element's children and attributes.
int32_t parse(VQSObject object, VQSObject node) {
    if (!object) {
        BM_INVALID(kLocParse);
        return -1;
    }
    // The record itself is not needed here. The call makes an object without one fail before it is
    // bound to the node.
    if (!record_of(object, kLocParse)) return -1;
    if (int32_t st = inherited_parse(object, kSubmissionClass, kVersion, node); st != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    // Has to follow the inherited parse: the monitor reads from the element that parse has just
    // bound.
    int32_t st = force_property_update(object, BM_SOURCE);
    if (st != 0) BM_CALL(kLocParse, st);
    return st;
}

// ---- writing ----

// The data model of the submission: its container's parent.
int32_t model_of(VQSObject object, Ref *model) {
    Ref container;
    int32_t st = OMNode_GetParent(object, container.out());
    // Tested here so that the missing parent is reported as such instead of being passed to the
    // next call.
    if (st == 0 && !container) {
        BM_INVALID(kLocGetParent);
        return -1;
    }
    if (st == 0) st = OMNode_GetParent(container.get(), model->out());
    if (st != 0) {
        BM_CALL(kLocWriteToPool, st);
        return st;
    }
    if (!*model) {
        BM_INVALID(kLocGetParent);
        return -1;
    }
    return 0;
}

// Collects what the instance needs for writing: the instance by its id, the prefix list and the
// node that serves as context for the reference. `trigger` and `flags` are passed through
// unchanged.
int32_t write_to_pool(VQSObject object, VQSObject pool, VQSObject trigger, uint32_t flags) {
    if (!object) {
        BM_INVALID(kLocWriteToPool);
        return -1;
    }
    SubmissionRecord *rec = record_of(object, kLocWriteToPool);
    if (!rec) return -1;
    Ref element, model, instance;
    int32_t st = OMNode_GetDOMNode(object, element.out());
    if (st != 0) {
        BM_CALL(kLocWriteToPool, st);
        return st;
    }
    if ((st = model_of(object, &model)) != 0) return st;
    // An unknown instance shows as null with status 0, which is why status and result are tested
    // separately below.
    st = BindModel_GetInstanceByIDW(model.get(), rec->instanceID, instance.out());
    model.reset();
    if (st != 0) {
        BM_CALL(kLocWriteToPool, st);
        return st;
    }
    if (!instance) {
        // The canonicalizer's write_dom compares the start of this text, up to and including "(its
        // first argument) ", and puts the rest into its own refusal. Changing that opening here
        // alone would make it fall back to the plain error report.
        const std::u16string text = u"Submission_WriteToPool: the submission (its first argument) names the instance \"" +
                                    std::u16string(rec->instanceID ? rec->instanceID : u"") +
                                    u"\", which the form's data model does not hold";
        BM_REPORT(TB_ERRKIND_NEW, 0, kLocWriteToPool, TB_MSG_INVALID_PARAMETERS, text.c_str());
        return -1;
    }
    // The prefixes: every blank separates, so n blanks give n + 1 entries.
    TBWChar **prefixes = nullptr;
    int32_t count = 0;
    // Without the attribute the list stays null with a count of 0.
    if (rec->includeNamespacePrefixes) {
        // "a b" gives 2 entries and "a  b", with two blanks, gives 3, the middle one empty.
        count = ZUBuildListW(rec->includeNamespacePrefixes, u' ', &prefixes);
        // A negative count is the error code and is returned as the status.
        if (count < 0) {
            BM_CALL(kLocWriteToPool, count);
            return count;
        }
    }
    // The reference is read from the element's `ref` child.
    Ref context;
    // An empty reference counts as none.
    const bool hasRef = rec->ref && rec->ref[0];
    if (!hasRef) {
        // Without a reference the submission element itself is the context. The move leaves
        // `element` empty, so the reset below does not touch the context.
        context = std::move(element);
    } else if (element) {
        // With a reference the `ref` child is the context. A failed lookup does not return at
        // once, because the prefix list still has to be freed.
        st = Element_GetSingleByReferenceW(element.get(), u"XFDL", u"[ref]", kReferenceKinds, element.get(),
                                           context.out());
    }
    element.reset();
    if (st == 0)
        st = Instance_WriteToPoolW(instance.get(), pool, trigger, flags, prefixes, count, rec->refScheme, rec->ref,
                                   context.get());
    // Reached after a failed lookup and a failed write alike. A return added between the building
    // of the list and this line would leak it.
    cp_freelistW(&prefixes, count);
    if (st != 0) BM_CALL(kLocWriteToPool, st);
    return st;
}

// ---- the container ----

int32_t container_parse(VQSObject object, VQSObject node) {
    if (!object) {
        BM_INVALID(kLocContainerParse);
        return -1;
    }
    // Binds the container to its element before the list is emptied, so a failure here leaves the
    // old list standing. A null node ends with an empty list and success.
    int32_t st = inherited_parse(object, kSubmissionsClass, kVersion, node);
    // A parse starts the list afresh, so that parsing again does not list a submission twice.
    if (st == 0) st = Container_SetElementsByListNameW(object, kList, nullptr, 0);
    Ref child;
    if (st == 0 && node) st = Node_GetFirstChildByType(node, kElementNode, child.out());
    while (st == 0 && child) {
        Ref made;
        // Element names are not checked here: a child for which an object is made goes into the
        // list, and one that yields null is skipped.
        st = OMUtils_ParseNode(child.get(), made.out());
        // Added without a name, so the container's lookup by name cannot find it;
        // get_submission_by_id compares the ids instead.
        if (st == 0 && made) st = Container_AddToContainerW(object, kList, made.get(), nullptr);
        Ref next;
        if (st == 0) st = Node_GetNextSiblingByType(child.get(), kElementNode, next.out());
        // Moves on only after the sibling was fetched from the child. After a failure `next` is
        // empty and the loop ends.
        child = std::move(next);
    }
    if (st != 0) BM_CALL(kLocContainerParse, st);
    return st;
}

// Gives the first submission whose id equals `id` exactly, with case, or the first of the list for
// a null id. No match is a success with null in *submission, so callers test the pointer as well
// as the status.
int32_t get_submission_by_id(VQSObject object, const TBWChar *id, VQSObject *submission) {
    if (!object || !submission) {
        BM_INVALID(kLocGetSubmissionByID);
        return -1;
    }
    *submission = nullptr;
    VQSObject *items = nullptr;
    int32_t count = 0;
    // The array and the references in it are this function's to free, which the steps after the
    // search do.
    int32_t st = Container_GetElementsByListNameW(object, kList, &items, &count);
    if (st != 0) {
        BM_CALL(kLocGetSubmissionByID, st);
        return st;
    }
    int32_t chosen = -1;
    for (int32_t i = 0; i < count && chosen < 0 && st == 0; ++i) {
        if (!id) {
            chosen = i;
            break;
        }
        Text own;
        // Asks through the getter, so a submission that has just the XML namespace's id is found
        // as well.
        st = Submission_GetSubmissionIDW(items[i], own.out());
        if (st == 0 && own.get() && std::u16string_view(own.get()) == std::u16string_view(id)) chosen = i;
    }
    // Releases what is not handed out. With the ids "a", "b", "b" and a search for "b", entry 1 is
    // chosen and entries 0 and 2 are released.
    for (int32_t i = 0; i < count; ++i)
        if (i != chosen) modulekit::release(items[i]);
    // The chosen entry's reference passes to the caller, so there is no AddRef.
    if (chosen >= 0) *submission = items[chosen];
    cp_freeW(items);
    // A failed id query stops the search with nothing chosen, and the references have been
    // released above by then.
    if (st != 0) {
        modulekit::release(*submission);
        *submission = nullptr;
        BM_CALL(kLocGetSubmissionByID, st);
    }
    return st;
}

// The seven properties of the class: which child or attribute fills which field.
int32_t register_properties() {
    if (g_propertiesRegistered) return 0;
    // The rows and the table keep pointers into this string; being static, it lasts beyond the
    // call.
    static const std::u16string xfdl(kXfdlNamespaceBase);
    struct Row {
        const char16_t *name;
        // DOM node types: 1 is a child element, 2 an attribute.
        int16_t nodeType;
        const char16_t *node;
        const char16_t *ns;
        uint32_t first, last;
        size_t offset;
    };
    const Row rows[] = {
        {u"instanceID", 1, u"instanceid", xfdl.c_str(), kXfdl6First, kXfdl6Last, offsetof(SubmissionRecord, instanceID)},
        {u"refelem", 1, u"ref", xfdl.c_str(), kXfdl6First, kXfdl6Last, offsetof(SubmissionRecord, ref)},
        {u"submissionID", 2, u"id", xfdl.c_str(), kXfdl6First, kXfdl6Last, offsetof(SubmissionRecord, submissionID)},
        {u"xml-submissionID", 2, u"id", kXmlNamespace, 0, 0, offsetof(SubmissionRecord, xmlSubmissionID)},
        {u"mediaType", 2, u"mediatype", xfdl.c_str(), kXfdl6First, kXfdl6Last, offsetof(SubmissionRecord, mediaType)},
        {u"includeNamespacePrefixes", 2, u"includenamespaceprefixes", xfdl.c_str(), kXfdl6First, kXfdl6Last,
         offsetof(SubmissionRecord, includeNamespacePrefixes)},
        {u"action", 2, u"action", xfdl.c_str(), kXfdl6First, kXfdl6Last, offsetof(SubmissionRecord, action)},
    };
    // Taken from the rows, so a new row needs no change here, only a field in the record and in
    // clear_record.
    constexpr int32_t n = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
    VQSPropertyTableEntry table[n] = {};
    for (int32_t i = 0; i < n; ++i) {
        VQSPropertyTableEntry &e = table[i];
        e.name = rows[i].name;
        e.className = kSubmissionClass;
        e.classVersion = kVersion;
        e.propertyClassName = kSubmissionClass;
        e.propertyClassVersion = kVersion;
        e.nodeType = rows[i].nodeType;
        e.localNodeName = rows[i].node;
        e.namespaceURI = rows[i].ns;
        e.startVersion = rows[i].first;
        e.endVersion = rows[i].last;
        e.contentType = 0; // a string
        e.flags = 8;       // refreshed whenever the node is parsed
        e.bindingKind = 1; // a field of the private record
        // Tells the monitor where in the record the string goes. The offset counts from the start
        // of SubmissionRecord, so the row and the record type have to agree.
        e.variableOffset = static_cast<int32_t>(rows[i].offset);
    }
    if (int32_t st = PropertyManager_BulkRegisterProperties(0x01000300u, table, n); st != 0) return st;
    g_propertiesRegistered = true;
    return 0;
}

} // namespace

int32_t register_submission_class() {
    // Static, since the definition refers to these tables after the function has returned.
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<Submission_SlotCount> table;
    omTable.set(OMNode_Slot_Parse, &parse);
    table.version = Submission_VERSION;
    table.set(Submission_Slot_GetSubmissionID, &get_field<kSubmissionID>);
    table.set(Submission_Slot_GetInstanceID, &get_field<kInstanceID>);
    table.set(Submission_Slot_GetRefScheme, &get_field<kRefScheme>);
    table.set(Submission_Slot_GetReference, &get_field<kReference>);
    table.set(Submission_Slot_GetIncludeNamespacePrefixes, &get_field<kPrefixes>);
    table.set(Submission_Slot_GetAction, &get_field<kAction>);
    table.set(Submission_Slot_GetMediaType, &get_field<kMediaType>);
    table.set(Submission_Slot_WriteToPool, &write_to_pool);
    modulekit::ClassDefinition def{};
    def.name = kSubmissionClass;
    def.interfaceName = u"" Submission_CLASS_NAME;
    def.interfaceVersion = Submission_VERSION;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    // Level 0 is counted but left alone; level 1 puts this file's Parse over the standard node's,
    // level 2 holds the submission's own methods.
    def.levelCount = 3;
    def.levels[1] = {omTable.epv(), u"com.Tamberly.formmodel.StandardOMNode", kVersion};
    def.levels[2] = {table.epv(), nullptr};
    def.onDestruction = &on_destruction;
    // Size and token tie the record to the class. The getters test its pointers for null, so they
    // rely on a fresh record being all null.
    def.dataSize = sizeof(SubmissionRecord);
    def.dataToken = &g_dataToken;
    return modulekit::register_class(def, g_submissionGuard);
}

// Sets just the two methods that differ from a plain container; the shared helper completes the
// definition and registers it. There is no data size or token, because the list is the container's
// whole state.
int32_t register_submissions_class() {
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<Submissions_SlotCount> table;
    omTable.set(OMNode_Slot_Parse, &container_parse);
    table.version = Submissions_VERSION;
    table.set(Submissions_Slot_GetSubmissionByID, &get_submission_by_id);
    modulekit::ClassDefinition def{};
    def.name = kSubmissionsClass;
    def.interfaceName = u"" Submissions_CLASS_NAME;
    def.interfaceVersion = Submissions_VERSION;
    def.location = kLocContainerRegister;
    def.source = BM_SOURCE;
    return register_container_class(def, omTable.epv(), table.epv(), g_submissionsGuard);
}

int32_t submission_on_startup() {
    // The properties come before the factory, so that no submission is made from an element while
    // its fields could not be filled. If they fail, the factory is not registered.
    if (int32_t st = register_properties(); st != 0) {
        BM_CALL(kLocStartup, st);
        return st;
    }
    return register_node_factory(kSubmissionClass, kVersion, u"submission", kXfdl6First, kXfdl6Last,
                                       kLocStartup);
}

// Ties the `submissions` element to the container class, over the same range of XFDL versions as
// its children.
int32_t submissions_on_startup() {
    return register_node_factory(kSubmissionsClass, kVersion, u"submissions", kXfdl6First, kXfdl6Last,
                                       kLocContainerStartup);
}

} // namespace tb::bindmodel
