// The data fragment XFDL61DataFragment: one node of a form's instance, named by package
// and fragment name, that the user may store for later forms (Save) and have filled from
// the stored copy (Load). Both ask the user first; nothing is stored or filled without an
// explicit Yes.
#include <cstddef>
#include <cstring>
#include <string>

#include "BindModel.h"
#include "ConfigManager.h"
#include "Container.h"
#include "DataFragment.h"
#include "DataFragment_impl.h"
#include "Document.h"
#include "Element.h"
#include "IdentifierFactory.h"
#include "LocalizationManager.h"
#include "Node.h"
#include "NodeFactory.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "ObjectModelManager.h"
#include "OptionDialogs.h"
#include "PropertyMonitor.h"
#include "UIManager.h"
#include "VQX.h"
#include "fragments/fragment_parts.h"
#include "fragments/store.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

#include "support/node_factory.h"

#define BM_SOURCE u"src/bindmodel/fragments/XFDL61DataFragment"
#include "support/property_update.h"
#include "support/report.h"

namespace tb::bindmodel::fragments {
namespace {

using tb::modulekit::release;

constexpr int16_t kElementNode = 1;
constexpr uint32_t kChildReference = 0x70000u;
constexpr int32_t kMsgNoOptionDialogs = 6666;
constexpr int32_t kMsgSaveTitle = 6672;
constexpr int32_t kMsgSaveText = 6673;
constexpr int32_t kMsgLoadTitle = 6674;
constexpr int32_t kMsgLoadText = 6675;
// Two answers (Yes = 0, No = 1) with the question icon.
constexpr uint32_t kYesNo = 2;
constexpr uint32_t kQuestionIcon = 4096;
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

int32_t g_dataToken = 0;
tb::modulekit::ClassGuard g_guard;

FragmentRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = object ? VQSObject_GetDataByToken(object, g_dataToken, &data) : -1;
    if (st != 0 || !data) {
        BM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<FragmentRecord *>(data);
}

bool empty(const TBWChar *s) { return !s || !*s; }
bool is_off(const TBWChar *s) { return s && std::u16string_view(s) == u"off"; }

// Replaces an owned string with a copy of `value` (null stays null). False when the copy
// failed; the old string is then kept.
bool replace(TBWChar **field, const TBWChar *value) {
    TBWChar *copy = nullptr;
    if (value && !(copy = cp_strdupW(value))) return false;
    cp_freeW(*field);
    *field = copy;
    return true;
}

void clear_fields(FragmentRecord *rec) {
    for (TBWChar **f : {&rec->active, &rec->name, &rec->package, &rec->description, &rec->instanceid, &rec->ref,
                        &rec->storageid})
        cp_clearW(f);
    delete rec->snapshot;
    rec->snapshot = nullptr;
}

// ---- the fields read from the element ----

// Has the fragment's property monitor read every field again from the children of the
// fragment's element, as the element stands now.
int32_t read_fields(VQSObject object, int32_t location) {
    int32_t st = force_property_update(object, BM_SOURCE);
    if (st != 0) BM_CALL(location, st);
    return st;
}

// ---- class procedures ----

TBStatus on_destruction(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_dataToken, &data) == 0 && data) clear_fields(static_cast<FragmentRecord *>(data));
    return 0;
}

int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *) {
    FragmentRecord *rec = record_of(object, kLocParse);
    if (!rec) return -1;
    rec->hadStorageID = false;
    rec->eligible = false;
    return 0;
}

int32_t get_field(VQSObject object, TBWChar **out, TBWChar *FragmentRecord::*field) {
    if (!object || !out) {
        BM_INVALID(kLocGet);
        return -1;
    }
    *out = nullptr;
    FragmentRecord *rec = record_of(object, kLocGet);
    if (!rec) return -1;
    const TBWChar *value = rec->*field;
    if (!value) return 0;
    if (!(*out = cp_strdupW(value))) {
        BM_NO_MEMORY(kLocGet);
        return -1;
    }
    return 0;
}

// The setters but SetStorageID: the child that "[<name>]" designates gets the value.
int32_t set_field(VQSObject object, const TBWChar *value, TBWChar *FragmentRecord::*field, const char16_t *child) {
    if (!object) {
        BM_INVALID(kLocSet);
        return -1;
    }
    FragmentRecord *rec = record_of(object, kLocSet);
    if (!rec) return -1;
    VQSObject element = nullptr;
    int32_t st = OMNode_GetDOMNode(object, &element);
    if (st == 0 && !element) st = -1;
    if (st == 0) {
        std::u16string reference(1, u'[');
        reference.append(child).push_back(u']');
        st = Element_SetXFDLByReferenceW(element, u"XFDL", reference.c_str(), kChildReference, value, element);
    }
    release(element);
    if (st != 0) {
        BM_CALL(kLocSet, st);
        return st;
    }
    if (!replace(&(rec->*field), value)) {
        BM_NO_MEMORY(kLocSet);
        return -1;
    }
    return 0;
}

int32_t get_name(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::name); }
int32_t get_package(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::package); }
int32_t get_description(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::description); }
int32_t get_instance_id(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::instanceid); }
int32_t get_ref(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::ref); }
int32_t get_storage_id(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::storageid); }
int32_t get_active(VQSObject o, TBWChar **v) { return get_field(o, v, &FragmentRecord::active); }
int32_t set_name(VQSObject o, const TBWChar *v) { return set_field(o, v, &FragmentRecord::name, u"name"); }
int32_t set_package(VQSObject o, const TBWChar *v) { return set_field(o, v, &FragmentRecord::package, u"package"); }
int32_t set_description(VQSObject o, const TBWChar *v) {
    return set_field(o, v, &FragmentRecord::description, u"description");
}
int32_t set_instance_id(VQSObject o, const TBWChar *v) {
    return set_field(o, v, &FragmentRecord::instanceid, u"instanceid");
}
int32_t set_ref(VQSObject o, const TBWChar *v) { return set_field(o, v, &FragmentRecord::ref, u"ref"); }
int32_t set_active(VQSObject o, const TBWChar *v) { return set_field(o, v, &FragmentRecord::active, u"active"); }

// The first child element of `element` that is the storage identifier (a reference), or
// null.
int32_t storage_id_element(VQSObject element, VQSObject *found) {
    *found = nullptr;
    VQSObject child = nullptr;
    int32_t st = Node_GetFirstChildByType(element, kElementNode, &child);
    while (st == 0 && child) {
        int32_t local = -1, ns = -1;
        st = Node_CheckLocalNameW(child, u"storageid", &local);
        if (st == 0 && local == 0) st = Node_CheckNamespaceURIW(child, kFragmentNamespace, &ns);
        if (st == 0 && local == 0 && ns == 0) {
            *found = child;
            return 0;
        }
        VQSObject next = nullptr;
        if (st == 0) st = Node_GetNextSiblingByType(child, kElementNode, &next);
        release(child);
        child = next;
    }
    release(child);
    return st;
}

int32_t set_storage_id(VQSObject object, const TBWChar *value) {
    if (!object) {
        BM_INVALID(kLocSetStorageID);
        return -1;
    }
    FragmentRecord *rec = record_of(object, kLocSetStorageID);
    if (!rec) return -1;
    VQSObject element = nullptr, idElement = nullptr, document = nullptr, appended = nullptr;
    int32_t st = OMNode_GetDOMNode(object, &element);
    if (st == 0 && !element) st = -1;
    if (st == 0) st = storage_id_element(element, &idElement);
    if (st == 0 && !idElement) {
        st = Node_GetOwnerDocument(element, &document);
        if (st == 0 && !document) st = -1;
        if (st == 0) st = Document_CreateElementNSW(document, kFragmentNamespace, u"df:storageid", &idElement);
        if (st == 0 && !idElement) st = -1;
        if (st == 0) st = Element_SetAttributeNSW(idElement, kXmlnsNamespace, u"xmlns:df", kFragmentNamespace);
        if (st == 0) st = Node_AppendChildWithWS(element, idElement, -1, &appended);
    }
    if (st == 0) st = Element_SetXFDLValueW(idElement, value);
    release(appended);
    release(document);
    release(idElement);
    release(element);
    if (st != 0) {
        BM_CALL(kLocSetStorageID, st);
        return st;
    }
    if (!replace(&rec->storageid, value)) {
        BM_NO_MEMORY(kLocSetStorageID);
        return -1;
    }
    return 0;
}

// ---- the question ----

// Asks the user through the registered option dialogs. *yes is true only for an explicit
// Yes (answer 0): a closed dialog, any other answer or a dialog that fails is No. Without
// option dialogs, or when the question cannot be formatted, the call fails.
int32_t ask(const TBWChar *description, int32_t textId, int32_t titleId, bool *yes) {
    *yes = false;
    VQSObject manager = nullptr, dialogs = nullptr;
    int32_t st = UIManager_GetSingleton(&manager);
    if (st == 0 && manager) st = UIManager_GetOptionDialogs(manager, &dialogs);
    release(manager);
    if (st != 0 || !dialogs) {
        release(dialogs);
        BM_REPORT(TB_ERRKIND_NEW, 0, kLocQuestion, kMsgNoOptionDialogs, nullptr);
        return -1;
    }
    TBWChar *text = cp_csmprintfW(textId, description ? description : u"");
    if (!text) {
        release(dialogs);
        BM_CALL(kLocQuestion, 0);
        return -1;
    }
    TBWChar *title = nullptr;
    if ((st = LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(titleId), &title)) != 0) {
        cp_freeW(text);
        release(dialogs);
        BM_CALL(kLocQuestion, st);
        return st;
    }
    int32_t answer = 1;
    st = OptionDialogs_ShowOptionDialogW(dialogs, nullptr, text, title, kYesNo, kQuestionIcon, nullptr, 0, nullptr,
                                         &answer);
    cp_freeW(title);
    cp_freeW(text);
    release(dialogs);
    *yes = st == 0 && answer == 0;
    return 0;
}

void log_answer(const char16_t *format, const FragmentRecord &rec) {
    ActualOnDebugStringfW(format, rec.package ? rec.package : u"", rec.name ? rec.name : u"");
}

// The package and name of the fragment, present (NULL fields cannot form a path).
bool has_path(const FragmentRecord &rec, int32_t location) {
    std::string path;
    if (!rec.package || !rec.name || !stored_path(rec.package, rec.name, &path)) {
        BM_INVALID(location);
        return false;
    }
    return true;
}

// Whether the fragment's element (which holds its storage identifier) may be written: no
// signature locks it or anything below it.
int32_t element_writable(VQSObject object, bool *writable, int32_t location) {
    *writable = false;
    VQSObject element = nullptr;
    int32_t st = OMNode_GetDOMNode(object, &element);
    if (st == 0 && !element) st = -1;
    if (st == 0) st = is_unsigned(element, writable);
    release(element);
    if (st != 0) BM_CALL(location, st);
    return st;
}

// ---- Load ----

int32_t load(VQSObject object) {
    constexpr int32_t loc = kLocLoad;
    if (!object) {
        BM_INVALID(loc);
        return -1;
    }
    FragmentRecord *rec = record_of(object, loc);
    if (!rec) return -1;
    if (int32_t st = read_fields(object, loc); st != 0) return st;
    if (is_off(rec->active)) {
        rec->eligible = false;
        return 0;
    }
    rec->eligible = true;
    if (!empty(rec->storageid)) {
        rec->hadStorageID = true;
        return 0;
    }
    rec->hadStorageID = false;
    if (!has_path(*rec, loc)) return -1;
    bool candidate = stored_exists(rec->package, rec->name);
    // The canonical text now, to tell at Save whether anything changed.
    std::string now;
    if (int32_t st = write_document(object, *rec, rec->storageid, &now); st != 0) {
        BM_CALL(loc, st);
        return st;
    }
    std::string *snapshot = new (std::nothrow) std::string;
    if (!snapshot) {
        BM_NO_MEMORY(loc);
        return -1;
    }
    snapshot->swap(now);
    delete rec->snapshot;
    rec->snapshot = snapshot;
    VQSObject node = nullptr;
    if (candidate) {
        int32_t st = dereference(object, *rec, &node);
        if (st == 0 && !node) {
            BM_INVALID(loc);
            return -1;
        }
        // Data covered by a signature is never replaced, nor is the storage identifier
        // written into a fragment element that a signature covers.
        bool unlocked = false, writable = false;
        if (st == 0) st = is_unsigned(node, &unlocked);
        if (st == 0) st = element_writable(object, &writable, loc);
        if (st != 0) {
            release(node);
            BM_CALL(loc, st);
            return st;
        }
        candidate = unlocked && writable;
    }
    if (!candidate) {
        release(node);
        return 0;
    }
    bool yes = false;
    if (int32_t st = ask(rec->description, kMsgLoadText, kMsgLoadTitle, &yes); st != 0) {
        release(node);
        BM_CALL(loc, st);
        return st;
    }
    if (!yes) {
        release(node);
        log_answer(u"User denied loading of data fragment %s :: %s", *rec);
        return 0;
    }
    log_answer(u"User allowed loading of data fragment %s :: %s", *rec);
    // The stored copy is read and imported before the form changes: a stored file that
    // cannot be read or parsed leaves the form as it was.
    std::string bytes;
    TBWChar *storedId = nullptr;
    VQSObject stored = nullptr, document = nullptr, copy = nullptr, parent = nullptr, replaced = nullptr;
    int32_t st = read_stored(rec->package, rec->name, &bytes, kLocReadFile);
    if (st == 0) st = parse_stored(bytes, &storedId, &stored, kLocReadFile);
    if (st == 0 && !stored) {
        BM_INVALID(kLocReadFile);
        st = -1;
    }
    if (st == 0) st = Node_GetOwnerDocument(node, &document);
    if (st == 0 && !document) st = -1;
    if (st == 0) st = Document_ImportNode(document, stored, 0, &copy);
    if (st == 0 && !copy) st = -1;
    if (st == 0) st = Node_GetParentNode(node, &parent);
    if (st == 0 && !parent) st = -1;
    // The copy takes the node's place, so the instance keeps its order.
    if (st == 0) st = Node_ReplaceChild(parent, copy, node, &replaced);
    if (st == 0) st = DataFragment_SetStorageIDW(object, storedId);
    cp_freeW(storedId);
    for (VQSObject o : {stored, document, copy, parent, replaced, node}) release(o);
    if (st != 0) {
        BM_CALL(loc, st);
        return st;
    }
    return 0;
}

// ---- Save ----

int32_t save(VQSObject object) {
    constexpr int32_t loc = kLocSave;
    if (!object) {
        BM_INVALID(loc);
        return -1;
    }
    FragmentRecord *rec = record_of(object, loc);
    if (!rec) return -1;
    if (!rec->eligible) return 0;
    if (!has_path(*rec, loc)) return -1;
    const bool noID = empty(rec->storageid);
    const bool exists = stored_exists(rec->package, rec->name);
    if (!noID && !exists && rec->hadStorageID) return 0;
    if (rec->snapshot) {
        std::string current;
        if (int32_t st = write_document(object, *rec, rec->storageid, &current); st != 0) {
            BM_CALL(loc, st);
            return st;
        }
        if (current == *rec->snapshot) return 0; // nothing changed since Load
    }
    if (is_off(rec->active)) return 0;
    int32_t st = 0;
    if (memoria_disabled(loc, &st) || st != 0) return st;
    // A fragment without a storage identifier is stored under a new one; the form gets it
    // only once the copy is stored.
    TBWChar *newId = nullptr;
    if (noID) {
        if ((st = IDFGetUUIDW(0, &newId)) != 0 || !newId) {
            cp_freeW(newId);
            BM_CALL(loc, st != 0 ? st : -1);
            return st != 0 ? st : -1;
        }
    }
    const TBWChar *id = noID ? newId : rec->storageid;
    std::string bytes;
    if ((st = write_document(object, *rec, id, &bytes)) != 0) {
        cp_freeW(newId);
        BM_CALL(loc, st);
        return st;
    }
    if (exists && !noID) {
        // A copy made under another storage identifier is never overwritten, and an equal
        // copy is not written again.
        std::string stored;
        TBWChar *storedId = nullptr;
        st = read_stored(rec->package, rec->name, &stored, kLocReadFile);
        if (st == 0) st = parse_stored(stored, &storedId, nullptr, kLocReadFile);
        if (st != 0) {
            cp_freeW(newId);
            BM_CALL(loc, st);
            return st;
        }
        const bool sameId = cp_strcmpW(storedId, rec->storageid) == 0;
        cp_freeW(storedId);
        if (!sameId || stored == bytes) {
            cp_freeW(newId);
            return 0;
        }
    }
    bool yes = false;
    if ((st = ask(rec->description, kMsgSaveText, kMsgSaveTitle, &yes)) != 0) {
        cp_freeW(newId);
        BM_CALL(loc, st);
        return st;
    }
    if (!yes) {
        cp_freeW(newId);
        log_answer(u"User denied saving of data fragment %s :: %s", *rec);
        return 0;
    }
    log_answer(u"User allowed saving data fragment %s :: %s", *rec);
    if ((st = write_stored(rec->package, rec->name, bytes, kLocWriteFile)) != 0) {
        cp_freeW(newId);
        BM_CALL(loc, st);
        return st;
    }
    // The form records the identifier of its stored copy, unless a signature covers the
    // fragment's element: writing there would break the signature.
    bool writable = false;
    if (noID) st = element_writable(object, &writable, loc);
    if (st == 0 && noID && writable) st = DataFragment_SetStorageIDW(object, newId);
    cp_freeW(newId);
    if (st != 0) {
        BM_CALL(loc, st);
        return st;
    }
    delete rec->snapshot;
    rec->snapshot = nullptr;
    return 0;
}

} // namespace

// ---- helpers shared with the container ----

bool memoria_disabled(int32_t location, int32_t *status) {
    *status = 0;
    VQSObject config = nullptr;
    int32_t st = ConfigManager_GetSingleton(&config);
    if (st != 0 || !config) {
        release(config);
        *status = st != 0 ? st : -1;
        BM_CALL(location, *status);
        return false;
    }
    TBWChar *value = nullptr;
    st = ConfigManager_GetFromCurrentConfigW(config, kMemoriaKey, &value);
    release(config);
    if (st != 0) {
        *status = st;
        BM_CALL(location, st);
        return false;
    }
    const bool off = is_off(value);
    cp_freeW(value);
    return off;
}

int32_t dereference(VQSObject fragment, const FragmentRecord &rec, VQSObject *node) {
    constexpr int32_t loc = kLocDereference;
    *node = nullptr;
    VQSObject container = nullptr, model = nullptr, instances = nullptr, instance = nullptr, element = nullptr;
    int32_t st = OMNode_GetParent(fragment, &container);
    if (st == 0 && container) st = OMNode_GetParent(container, &model);
    if (st == 0 && !model) {
        release(container);
        BM_INVALID(loc);
        return -1;
    }
    if (st == 0 && !empty(rec.instanceid)) {
        st = BindModel_GetInstanceByIDW(model, rec.instanceid, &instance);
    } else if (st == 0) {
        st = BindModel_GetInstances(model, &instances);
        if (st == 0 && instances) st = Container_GetElementByIndexW(instances, u"Instances", 0, &instance);
    }
    if (st == 0 && !instance) {
        for (VQSObject o : {container, model, instances}) release(o);
        BM_INVALID(loc);
        return -1;
    }
    if (st == 0) st = OMNode_GetDOMNode(instance, &element);
    if (st == 0 && !element) st = -1;
    for (VQSObject o : {container, model, instances, instance}) release(o);
    if (st == 0 && empty(rec.ref)) {
        release(element);
        BM_REPORT(TB_ERRKIND_NEW, 0, loc, 6668, nullptr);
        return 0;
    }
    if (st == 0) st = Element_GetSingleByReferenceW(element, u"XFDL", rec.ref, 0x70001u, element, node);
    release(element);
    if (st != 0) {
        BM_CALL(loc, st);
        return st;
    }
    return 0;
}

int32_t is_unsigned(VQSObject node, bool *unlocked) {
    *unlocked = true;
    if (!node) {
        BM_INVALID(kLocIsUnsigned);
        return -1;
    }
    // A walk of the subtree in document order, without recursion: a deep instance cannot
    // exhaust the stack.
    tb::modulekit::add_ref(node);
    VQSObject current = node;
    int32_t st = 0;
    while (current) {
        int32_t locked = -1;
        if ((st = Node_CheckSignatureStatus(current, 0, nullptr, 0, &locked)) != 0) break;
        if (locked == 0) {
            *unlocked = false;
            break;
        }
        VQSObject next = nullptr;
        if ((st = Node_GetFirstChild(current, &next)) != 0) break;
        // No child: the next sibling of the node or of its nearest ancestor below `node`.
        while (!next && current != node) {
            if ((st = Node_GetNextSibling(current, &next)) != 0) break;
            if (next) break;
            VQSObject parent = nullptr;
            if ((st = Node_GetParentNode(current, &parent)) != 0) break;
            release(current);
            current = parent;
            if (!current) break;
        }
        if (st != 0) break;
        release(current);
        current = next;
    }
    release(current);
    if (st != 0) BM_CALL(kLocIsUnsigned, st);
    return st;
}

} // namespace tb::bindmodel::fragments

namespace tb::bindmodel {

using namespace fragments;

int32_t register_fragment_class() {
    static tb::modulekit::Table<DataFragment_SlotCount> own;
    own.version = kFragmentVersion;
    own.set(DataFragment_Slot_GetName, &get_name);
    own.set(DataFragment_Slot_SetName, &set_name);
    own.set(DataFragment_Slot_GetPackageName, &get_package);
    own.set(DataFragment_Slot_SetPackageName, &set_package);
    own.set(DataFragment_Slot_GetDescription, &get_description);
    own.set(DataFragment_Slot_SetDescription, &set_description);
    own.set(DataFragment_Slot_GetInstanceID, &get_instance_id);
    own.set(DataFragment_Slot_SetInstanceID, &set_instance_id);
    own.set(DataFragment_Slot_GetRef, &get_ref);
    own.set(DataFragment_Slot_SetRef, &set_ref);
    own.set(DataFragment_Slot_GetStorageID, &get_storage_id);
    own.set(DataFragment_Slot_SetStorageID, &set_storage_id);
    own.set(DataFragment_Slot_Load, &load);
    own.set(DataFragment_Slot_Save, &save);
    own.set(DataFragment_Slot_GetActive, &get_active);
    own.set(DataFragment_Slot_SetActive, &set_active);
    tb::modulekit::ClassDefinition def{};
    def.name = kFragmentClass;
    def.version = kFragmentVersion;
    def.interfaceName = u"com.Tamberly.bindmodel.DataFragment";
    def.interfaceVersion = kFragmentVersion;
    def.location = kLocRegister;
    def.levelCount = 3;
    // The standard node's Parse has the property monitor fill the fields from the element.
    def.levels[1] = {nullptr, kStandardOMNode, kStandardVersion};
    def.levels[2] = {own.epv(), nullptr};
    def.onDestruction = &on_destruction;
    def.inScope = &in_scope;
    def.dataSize = sizeof(FragmentRecord);
    def.dataToken = &g_dataToken;
    return tb::modulekit::register_class(def, g_guard);
}

// The class properties of a fragment: each field mirrors the text of a child element of
// the fragment's element (read when the node is parsed). The storage identifier is read
// in the data-fragment namespace whatever the version; "active" from XFDL 6.2 on.
int32_t register_fragment_properties() {
    struct Row {
        const char16_t *name, *child, *ns;
        uint32_t first, last;
        size_t offset;
    };
    const Row rows[] = {
        {u"name", u"name", kXFDLBase, kFirstXFDL, kLastXFDL, offsetof(FragmentRecord, name)},
        {u"packageName", u"package", kXFDLBase, kFirstXFDL, kLastXFDL, offsetof(FragmentRecord, package)},
        {u"description", u"description", kXFDLBase, kFirstXFDL, kLastXFDL, offsetof(FragmentRecord, description)},
        {u"instanceID", u"instanceid", kXFDLBase, kFirstXFDL, kLastXFDL, offsetof(FragmentRecord, instanceid)},
        {u"ref", u"ref", kXFDLBase, kFirstXFDL, kLastXFDL, offsetof(FragmentRecord, ref)},
        {u"storageID", u"storageid", kFragmentNamespace, 0, 0, offsetof(FragmentRecord, storageid)},
        {u"active", u"active", kXFDLBase, kActiveFirstXFDL, kLastXFDL, offsetof(FragmentRecord, active)},
    };
    constexpr int32_t n = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
    VQSPropertyTableEntry table[n] = {};
    for (int32_t i = 0; i < n; ++i) {
        VQSPropertyTableEntry &e = table[i];
        e.name = rows[i].name;
        e.className = e.propertyClassName = kFragmentClass;
        e.classVersion = e.propertyClassVersion = kFragmentVersion;
        e.nodeType = kElementNode;
        e.localNodeName = rows[i].child;
        e.namespaceURI = rows[i].ns;
        e.startVersion = rows[i].first;
        e.endVersion = rows[i].last;
        e.contentType = 0; // a string
        e.flags = 8;       // read when the node is parsed
        e.bindingKind = 1; // a field of the fragment's record
        e.variableOffset = static_cast<int32_t>(rows[i].offset);
    }
    return PropertyManager_BulkRegisterProperties(0x01000300u, table, n);
}

int32_t fragment_on_startup() {
    if (int32_t st = register_fragment_properties(); st != 0) {
        BM_CALL(kLocStartup, st);
        return st;
    }
    return register_node_factory(kFragmentClass, kFragmentVersion, u"datafragment", kXfdl61Version, kXfdl65Version, kLocStartup);
}

} // namespace tb::bindmodel
