// The parts of an XFDL 6.1 requirement: the four components (an interface implementation,
// a class, a form function, a Java virtual machine) and the message action. Each keeps up
// to two texts read from the XFDL values of its element's children when it is parsed.
#include "requirements/requirement_nodes.h"

#include <string>
#include <vector>

#include "Element.h"
#include "FunctionCallManager.h"
#include "JavaCore.h"
#include "LocalizationManager.h"
#include "Node.h"
#include "NodeFactory.h"
#include "OMNode_impl.h"
#include "ObjectModelManager.h"
#include "OptionDialogs.h"
#include "RequirementAction_impl.h"
#include "RequirementComponent_impl.h"
#include "UIManager.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "nodes/om_node.h"
#include "requirements/java_version.h"
#include "support/nodes_util.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_util_system.h"

// One table, g_parts, describes the kinds of requirement part, and templates indexed by its rows
// give each its own registration, parse and teardown. Parsing stores the texts in a PartRecord
// attached to the object; the process functions later copy them out under the read lock and test
// them, or deliver them as a message. A component answers through met, 0 for met and -1 for unmet,
// while the return value tells whether the test could be carried out. Registration comes first, as
// it supplies the token that leads to the record.
#define FM_SOURCE u"src/formmodel/requirements/XFDL61RequirementParts"

namespace tb::formmodel::requirements {

using nodes::add_ref;
using nodes::kClassVersion;
using nodes::release;

namespace {

// The node type given to the child and sibling calls, so that text and comments between elements
// are passed over.
constexpr int16_t kElementNode = 1;
constexpr int32_t kMessageTitle = 6676;
constexpr int32_t kNoOptionDialogs = 6666;
constexpr uint32_t kDialogAcknowledge = 16;
constexpr uint32_t kDialogOption = 8192;

// One class of requirement part: its element, its two texts (the second may be absent; a
// text read from "." is the element's own value) and its locations.
struct PartClass {
    const char16_t *name;
    const char16_t *interfaceName;
    const char16_t *element;
    const char16_t *first;
    const char16_t *second;
    // Each process function repeats its row's locProcess as a local loc, so the two must change
    // together.
    int32_t locRegister, locInScope, locOutOfScope, locStartup, locProcess;
    // Kept under the generic procedure type because the components and the message action take
    // different arguments; a new row must pair its function with the interface that calls it that
    // way.
    VQSProc process;
    int32_t processSlot;
    nodes::ClassGuard guard;
    // Filled in through the pointer that register_part hands to the class registration, which is
    // one reason why the table is not const.
    int32_t dataToken;
};

// Null stands for a text that was not found or that the row does not ask for; texts_of keeps this
// apart from an empty text.
struct PartRecord {
    TBWChar *first;
    TBWChar *second;
};

// The values index g_parts and serve as template arguments, so their order must be that of the
// table's rows; kPartCount stays last because it sizes the array.
enum PartIndex { kClassInstance, kClassPart, kFunctionCall, kJavaVM, kMessage, kPartCount };

// Declared ahead because g_parts takes these addresses before the definitions appear.
int32_t class_instance_process(VQSObject component, int32_t *met);
int32_t class_process(VQSObject component, int32_t *met);
int32_t function_call_process(VQSObject component, int32_t *met);
int32_t java_vm_process(VQSObject component, int32_t *met);
int32_t message_process(VQSObject action, int32_t flag, TBWChar **message);

constexpr const char16_t *kComponent = u"com.Tamberly.formmodel.RequirementComponent";

// The order of the two texts differs by row: the class rows put the name first, whereas javavm has
// the minimum first and the maximum second. Each process function relies on its own row's order
// when it calls texts_of.
PartClass g_parts[kPartCount] = {
    {u"com.Tamberly.formmodel.XFDL61ClassInstanceRequirementComponent", kComponent, u"classinstance", u"name",
     u"minversion", 6369, 6370, 6371, 6372, 6373, reinterpret_cast<VQSProc>(&class_instance_process),
     RequirementComponent_Slot_Process, {}, 0},
    {u"com.Tamberly.formmodel.XFDL61ClassRequirementComponent", kComponent, u"class", u"name", u"minversion", 6374,
     6375, 6376, 6377, 6378, reinterpret_cast<VQSProc>(&class_process), RequirementComponent_Slot_Process, {}, 0},
    {u"com.Tamberly.formmodel.XFDL61FunctionCallRequirementComponent", kComponent, u"functioncall", u"name",
     nullptr, 6384, 6385, 6386, 6387, 6388, reinterpret_cast<VQSProc>(&function_call_process),
     RequirementComponent_Slot_Process, {}, 0},
    {u"com.Tamberly.formmodel.XFDL61JavaVMRequirementComponent", kComponent, u"javavm", u"minversion",
     u"maxversion", 6935, 6936, 6937, 6938, 6934, reinterpret_cast<VQSProc>(&java_vm_process),
     RequirementComponent_Slot_Process, {}, 0},
    {u"com.Tamberly.formmodel.XFDL61DescriptionRequirementAction", u"com.Tamberly.formmodel.RequirementAction",
     u"message", u".", nullptr, 6379, 6380, 6381, 6382, 6383, reinterpret_cast<VQSProc>(&message_process),
     RequirementAction_Slot_Process, {}, 0},
};

// Reaches the object's record through the token of its class. A zero status without data is
// reported as -1, so callers can test for null alone.
PartRecord *part_record(VQSObject object, int32_t index, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_parts[index].dataToken, &data);
    if (st != 0 || !data) {
        FM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<PartRecord *>(data);
}

// Returns 0 without reading anything when the row names no text, so parse can treat both columns
// alike.
int32_t read_text(VQSObject element, const char16_t *what, TBWChar **out) {
    cp_clearW(out);
    if (!what) return 0;
    if (std::u16string_view(what) == u".") return Element_GetXFDLValueW(element, out);
    return child_value(element, what, out);
}

// The part's own Parse: the standard binding first, then its texts from the element.
template <int Index> int32_t parse(VQSObject object, VQSObject element) {
    const PartClass &pc = g_parts[Index];
    if (int32_t st = nodes::standard_parse(object, element); st != 0) return st;
    PartRecord *rec = part_record(object, Index, pc.locProcess);
    if (!rec) return -1;
    TBWChar *first = nullptr, *second = nullptr;
    // Both texts are read before the lock is taken and the record is touched, so a failure up to
    // that point frees the new ones and leaves the earlier ones in place. With a null element both
    // stay null and the record ends up without texts.
    int32_t st = element ? read_text(element, pc.first, &first) : 0;
    if (st == 0 && element) st = read_text(element, pc.second, &second);
    if (st == 0) st = nodes::lock_write(object);
    if (st != 0) {
        cp_freeW(first);
        cp_freeW(second);
        FM_CALL(pc.locProcess, st);
        return st;
    }
    // The texts of an earlier parse give way to the new element's.
    cp_clearW(&rec->first);
    cp_clearW(&rec->second);
    // Ownership passes to the record here; the next parse, out_of_scope or on_destruction disposes
    // of the strings.
    rec->first = first;
    rec->second = second;
    return nodes::unlock_write(object);
}

// Checks that the record can be reached and fills in nothing, since the texts come with parse.
template <int Index> int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *) {
    return part_record(object, Index, g_parts[Index].locInScope) ? 0 : -1;
}

template <int Index> int32_t out_of_scope(VQSObject object, uintptr_t) {
    PartRecord *rec = part_record(object, Index, g_parts[Index].locOutOfScope);
    if (!rec) return -1;
    cp_clearW(&rec->first);
    cp_clearW(&rec->second);
    return 0;
}

// Looks the record up directly instead of through part_record, so an object without one is passed
// over with no error report.
template <int Index> TBStatus on_destruction(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_parts[Index].dataToken, &data) == 0 && data) {
        cp_clearW(&static_cast<PartRecord *>(data)->first);
        cp_clearW(&static_cast<PartRecord *>(data)->second);
    }
    return 0;
}

// Each Index has its own pair of static tables, so one part's procedures do not overwrite
// another's, and being static they outlive the call that passes pointers to them.
template <int Index> int32_t register_part() {
    PartClass &pc = g_parts[Index];
    static nodes::Table<OMNode_SlotCount> omTable;
    static nodes::Table<1> ownTable;
    omTable.set(OMNode_Slot_Parse, &parse<Index>);
    ownTable.slots[0] = pc.process;
    nodes::ClassDefinition def{};
    def.name = pc.name;
    def.interfaceName = pc.interfaceName;
    def.location = pc.locRegister;
    def.levelCount = 3;
    // Level 1 names the standard node class beside a table in which Parse alone is set, and level
    // 2 carries the part's own procedure. Level 0 keeps its empty default.
    def.levels[1] = {omTable.epv(), nodes::kStandardOMNodeClass};
    def.levels[2] = {ownTable.epv(), nullptr};
    def.onDestruction = &on_destruction<Index>;
    def.inScope = &in_scope<Index>;
    def.outOfScope = &out_of_scope<Index>;
    def.dataSize = sizeof(PartRecord);
    def.dataToken = &pc.dataToken;
    return nodes::register_class(def, pc.guard);
}

// register_factory also returns 0 when no object model manager is published, so success here does
// not prove that a factory was registered.
template <int Index> int32_t start_part() {
    const PartClass &pc = g_parts[Index];
    int32_t st = register_factory(pc.name, pc.element, pc.locStartup);
    if (st != 0) FM_CALL(pc.locStartup, st);
    return st;
}

// The texts of a component, copied so that the lock need not be held while it is tested.
bool texts_of(VQSObject object, int32_t index, std::u16string *first, bool *hasFirst, std::u16string *second,
              bool *hasSecond) {
    PartRecord *rec = part_record(object, index, g_parts[index].locProcess);
    if (!rec) return false;
    // parse replaces both texts under the write lock, so the pair copied here belongs to one parse
    // and not to two different elements.
    if (nodes::lock_read(object) != 0) return false;
    *hasFirst = rec->first != nullptr;
    *hasSecond = rec->second != nullptr;
    if (rec->first) *first = rec->first;
    if (rec->second) *second = rec->second;
    nodes::unlock_read(object);
    return true;
}

// An absent text is passed on as null, a present but empty one as an empty string. A text that
// cannot be converted is an error for the caller, not an unmet requirement.
int32_t version_of(const std::u16string &text, bool present, uint32_t *version, int32_t location) {
    int32_t st = ZUConvertVersionStringToNumberW(present ? text.c_str() : nullptr, version);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// Asks the global registry for the named interface, handing over the version and the criteria. The
// criteria are not in the record: they are read from the DOM element at each call, so changes made
// to the form after parsing are seen.
int32_t class_instance_process(VQSObject component, int32_t *met) {
    constexpr int32_t loc = 6373;
    if (!component || !met) {
        FM_INVALID(loc);
        return -1;
    }
    *met = -1;
    std::u16string name, minversion;
    bool hasName = false, hasMin = false;
    if (!texts_of(component, kClassInstance, &name, &hasName, &minversion, &hasMin)) {
        FM_CALL(loc, -1);
        return -1;
    }
    // The criteria: the XFDL values of the "value" children of "criteria".
    std::vector<std::u16string> values;
    VQSObject element = nullptr, criteria = nullptr;
    int32_t st = OMNode_GetDOMNode(component, &element);
    if (st == 0 && element) st = child_element(element, u"criteria", &criteria);
    // criteria carries a reference of its own, so the element can go before its child is used.
    release(element);
    if (st == 0 && criteria) {
        VQSObject child = nullptr;
        st = Node_GetFirstChildByType(criteria, kElementNode, &child);
        while (st == 0 && child) {
            // Both questions answer 0 for yes, so the -1 presets read as no.
            int32_t inXFDL = -1, isValue = -1;
            st = Node_IsInXFDLNamespace(child, &inXFDL);
            if (st == 0) st = Node_CheckLocalNameW(child, u"value", &isValue);
            if (st == 0 && inXFDL == 0 && isValue == 0) {
                TBWChar *value = nullptr;
                st = Element_GetXFDLValueW(child, &value);
                // A value child without text still adds an empty entry. The list goes on in
                // document order, and criteria such as those in FCMFunctionExistsW alternate key
                // and value, so a dropped entry would shift the pairs behind it.
                if (st == 0) values.emplace_back(value ? value : u"");
                cp_freeW(value);
            }
            // The sibling is fetched while child is still held. After a failure next stays null,
            // so child is released once and the loop ends.
            VQSObject next = nullptr;
            if (st == 0) st = Node_GetNextSiblingByType(child, kElementNode, &next);
            release(child);
            child = next;
        }
        release(child);
    }
    release(criteria);
    if (st != 0) {
        FM_CALL(loc, st);
        return st;
    }
    uint32_t version = 0;
    if ((st = version_of(minversion, hasMin, &version, loc)) != 0) return st;
    std::vector<const TBWChar *> list;
    // The pointers are gathered only after values has stopped growing; another emplace_back could
    // move the strings and leave the pointers dangling.
    for (const std::u16string &v : values) list.push_back(v.c_str());
    int16_t match = 3;
    VQSObject found = nullptr;
    st = VQXLookupInterfaceW(VQSGetGlobalVQXW(), hasName ? name.c_str() : nullptr, version, 0,
                             list.empty() ? nullptr : list.data(), static_cast<int32_t>(list.size()), &match, &found);
    // Only match decides, so the object is given back at once, before the status is looked at, and
    // neither path has to remember it.
    release(found);
    if (st != 0) {
        FM_CALL(loc, st);
        return st;
    }
    *met = match == 3 ? -1 : 0;
    return 0;
}

// Needs no instance: a token for the class at the requested version is enough. A failing token
// lookup means unmet with status 0, whereas a minversion that cannot be converted returns its
// error.
int32_t class_process(VQSObject component, int32_t *met) {
    constexpr int32_t loc = 6378;
    if (!component || !met) {
        FM_INVALID(loc);
        return -1;
    }
    *met = -1;
    std::u16string name, minversion;
    bool hasName = false, hasMin = false;
    if (!texts_of(component, kClassPart, &name, &hasName, &minversion, &hasMin)) {
        FM_CALL(loc, -1);
        return -1;
    }
    uint32_t version = 0;
    if (int32_t st = version_of(minversion, hasMin, &version, loc); st != 0) return st;
    VQSClassToken token = nullptr;
    if (hasName && VQSObject_GetClassTokenW(name.c_str(), version, &token) == 0 && token) *met = 0;
    return 0;
}

// Whether a function-call manager is published, asked without leaving an error record when
// none is: without one no form function is available.
bool function_call_manager_published() {
    VQSObject vqx = VQSGetGlobalVQXW();
    if (!vqx) return false;
    int16_t match = 0;
    VQSObject manager = nullptr;
    if (VQXLookupInterfaceW(vqx, u"com.vexo.xfdl.FunctionCallManager", 0x01020300u, 0, nullptr, 0,
                            &match, &manager) != 0)
        return false;
    // The object decides here; match is there because the call takes it and is not consulted.
    const bool found = manager != nullptr;
    nodes::release(manager);
    return found;
}

// A missing name or a missing manager is an answer, unmet with status 0. Otherwise the whole name
// goes with a null package to FCMFunctionExistsW, whose 1 for found becomes 0 for met.
int32_t function_call_process(VQSObject component, int32_t *met) {
    constexpr int32_t loc = 6388;
    if (!component || !met) {
        FM_INVALID(loc);
        return -1;
    }
    *met = -1;
    std::u16string name, unused;
    bool hasName = false, hasUnused = false;
    if (!texts_of(component, kFunctionCall, &name, &hasName, &unused, &hasUnused)) {
        FM_CALL(loc, -1);
        return -1;
    }
    if (!hasName || !function_call_manager_published()) return 0;
    // The manager splits a name at its last "." (none: the package "system").
    int32_t exists = 0;
    if (int32_t st = ::FCMFunctionExistsW(nullptr, name.c_str(), &exists); st != 0) {
        FM_CALL(loc, st);
        return st;
    }
    *met = exists == 1 ? 0 : -1;
    return 0;
}

// One engine within the bounds is enough. With the bounds "1.8" and "11", "jdk-17.0.2" reads as
// {17, 0, 2} and fails, while "jre1.8.0_292" reads as {8, 0, 292} and passes. Without bounds the
// first engine listed passes; with no engine at all met stays -1.
int32_t java_vm_process(VQSObject component, int32_t *met) {
    constexpr int32_t loc = 6934;
    if (!component || !met) {
        FM_INVALID(loc);
        return -1;
    }
    *met = -1;
    std::u16string minimum, maximum;
    bool hasMin = false, hasMax = false;
    if (!texts_of(component, kJavaVM, &minimum, &hasMin, &maximum, &hasMax)) {
        FM_CALL(loc, -1);
        return -1;
    }
    VQSObject core = nullptr;
    int32_t st = JavaCore_GetSingleton(&core);
    if (st != 0 || !core) {
        FM_CALL(loc, st != 0 ? st : -1);
        return st != 0 ? st : -1;
    }
    TBWChar **names = nullptr;
    int32_t count = 0;
    st = JCGetInvocationEngineListW(core, &names, &count);
    release(core);
    if (st != 0) {
        FM_CALL(loc, st);
        return st;
    }
    for (int32_t i = 0; i < count; ++i)
        if (java_version_within(names[i], hasMin ? minimum.c_str() : nullptr, hasMax ? maximum.c_str() : nullptr)) {
            *met = 0;
            break;
        }
    // The loop above ends with break rather than return so that the list is freed on either
    // outcome.
    cp_freelistW(&names, count);
    return 0;
}

// With flag 0 the text goes back as a copy that the caller frees with cp_freeW, as process does;
// with another flag it is shown in a dialog and *message stays null. A missing text is no error:
// flag 0 then yields null, and the dialog appears with an empty text.
int32_t message_process(VQSObject action, int32_t flag, TBWChar **message) {
    constexpr int32_t loc = 6383;
    if (!action) {
        FM_INVALID(loc);
        return -1;
    }
    if (message) *message = nullptr;
    std::u16string text, unused;
    bool hasText = false, hasUnused = false;
    if (!texts_of(action, kMessage, &text, &hasText, &unused, &hasUnused)) {
        FM_CALL(loc, -1);
        return -1;
    }
    if (flag == 0) {
        if (!message || !hasText) return 0;
        *message = cp_strdupW(text.c_str());
        if (!*message) {
            FM_NO_MEMORY(loc);
            return -1;
        }
        return 0;
    }
    VQSObject manager = nullptr, dialogs = nullptr;
    int32_t st = UIManager_GetSingleton(&manager);
    if (st == 0 && manager) st = UIManager_GetOptionDialogs(manager, &dialogs);
    release(manager);
    // A zero status without a dialog service counts as a failure too. Both cases end in the same
    // report and -1, so the status of the failing call is not passed on.
    if (st != 0 || !dialogs) {
        release(dialogs);
        FM_REPORT(TB_ERRKIND_NEW, 0, loc, kNoOptionDialogs, nullptr);
        return -1;
    }
    TBWChar *title = nullptr;
    LocalizationManager_GetStringW(nullptr, kMessageTitle, &title);
    int32_t answer = 0;
    st = OptionDialogs_ShowOptionDialogW(dialogs, nullptr, hasText ? text.c_str() : u"", title, kDialogAcknowledge,
                                         kDialogOption, nullptr, 0, nullptr, &answer);
    cp_freeW(title);
    release(dialogs);
    // What the user answered is not consulted; the result tells only whether the dialog could be
    // shown.
    if (st != 0) FM_CALL(loc, st);
    return st;
}

} // namespace

int32_t child_element(VQSObject element, const char16_t *localName, VQSObject *child) {
    *child = nullptr;
    VQSObject c = nullptr;
    int32_t st = Node_GetFirstChildByType(element, kElementNode, &c);
    while (st == 0 && c) {
        int32_t inXFDL = -1, same = -1;
        st = Node_IsInXFDLNamespace(c, &inXFDL);
        if (st == 0) st = Node_CheckLocalNameW(c, localName, &same);
        if (st == 0 && inXFDL == 0 && same == 0) {
            *child = c;
            // The match leaves with the reference that the node call gave, so this path must not
            // release it; the nodes passed over are released below.
            return 0;
        }
        VQSObject next = nullptr;
        if (st == 0) st = Node_GetNextSiblingByType(c, kElementNode, &next);
        release(c);
        c = next;
    }
    release(c);
    return st;
}

// To the caller a missing child looks the same as one whose value comes back null: status 0 and no
// string.
int32_t child_value(VQSObject element, const char16_t *localName, TBWChar **value) {
    *value = nullptr;
    VQSObject child = nullptr;
    int32_t st = child_element(element, localName, &child);
    if (st == 0 && child) st = Element_GetXFDLValueW(child, value);
    release(child);
    return st;
}

int32_t register_factory(const char16_t *className, const char16_t *localName, int32_t location) {
    // The manager is made by the first start-up step, which stops the start-up when it
    // fails; a process without one has no registry to fill and nothing to register.
    VQSObject manager = nullptr;
    int16_t match = 3;
    int32_t found = VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.Tamberly.formmodel.ObjectModelManager",
                                        kClassVersion, 0, nullptr, 0, &match, &manager);
    if (found != 0) {
        FM_CALL(location, found);
        return found;
    }
    if (!manager) return 0;
    // An allocation failure brings no status of its own, hence the 0 in the report and the -1
    // returned.
    VQSObject factory = VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.StandardNodeFactory", kClassVersion, 0, 0);
    if (!factory) {
        release(manager);
        FM_CALL(location, 0);
        return -1;
    }
    // The factory is told its class before it is registered; if that fails, the registration is
    // skipped and the manager does not receive a factory without a class.
    int32_t st = NodeFactory_SetNodeClassW(factory, className, kClassVersion);
    if (st == 0)
        st = ObjectModelManager_RegisterNodeFactoryRangeW(manager, factory, kXFDLBaseURI, kFirstVersion, kLastVersion,
                                                          localName);
    release(manager);
    release(factory);
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace tb::formmodel::requirements

using namespace tb::formmodel::requirements;

// Each row of g_parts has one entry point for registration and one for start-up. A new part needs
// a row, a PartIndex value at the same position and both functions here.
int32_t VQS_XFDL61ClassInstanceRequirementComponent_RegisterClass() { return register_part<kClassInstance>(); }
int32_t VQS_XFDL61ClassRequirementComponent_RegisterClass() { return register_part<kClassPart>(); }
int32_t VQS_XFDL61FunctionCallRequirementComponent_RegisterClass() { return register_part<kFunctionCall>(); }
int32_t VQS_XFDL61JavaVMRequirementComponent_RegisterClass() { return register_part<kJavaVM>(); }
int32_t VQS_XFDL61DescriptionRequirementAction_RegisterClass() { return register_part<kMessage>(); }
int32_t VQS_XFDL61ClassInstanceRequirementComponent_RunOnStartup() { return start_part<kClassInstance>(); }
int32_t VQS_XFDL61ClassRequirementComponent_RunOnStartup() { return start_part<kClassPart>(); }
int32_t VQS_XFDL61FunctionCallRequirementComponent_RunOnStartup() { return start_part<kFunctionCall>(); }
int32_t VQS_XFDL61JavaVMRequirementComponent_RunOnStartup() { return start_part<kJavaVM>(); }
int32_t VQS_XFDL61DescriptionRequirementAction_RunOnStartup() { return start_part<kMessage>(); }
