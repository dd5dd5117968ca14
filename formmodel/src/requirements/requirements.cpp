// The requirements of an XFDL 6.1 form: the container of the form's requirements (built
// once per document and tied to it) and each requirement with its component and actions.
// Processing asks every component whether the machine offers what it names; an unmet
// requirement runs its actions, which either collect their messages for the caller (flag
// 0) or show them, and the outcome is written back into the form as "detected" values.
#include <string>

#include "Container.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "OMUtils.h"
#include "Requirement.h"
#include "RequirementAction.h"
#include "RequirementComponent.h"
#include "Requirement_impl.h"
#include "Requirements_impl.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "nodes/om_node.h"
#include "requirements/requirement_nodes.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

// Two container classes form a tree: the requirements list their requirement nodes, and each
// requirement keeps one component in its record and its actions in a list. convert builds the tree
// when a document is first asked for it, the parse functions fill it, and process_all walks it.
// Results pass upwards as 0 for met and -1 for unmet, apart from the status that each call
// returns. Flag 0 leaves the form unwritten; "detected" is set only with another flag.
#define FM_SOURCE u"src/formmodel/requirements/XFDL61Requirements"

namespace tb::formmodel::requirements {
namespace {

using nodes::add_ref;
using nodes::release;

constexpr const char16_t *kRequirementsClass = u"com.Tamberly.formmodel.XFDL61Requirements";
constexpr const char16_t *kRequirementClass = u"com.Tamberly.formmodel.XFDL61Requirement";
// Serves both as the interface name and as the key under which convert stores the object in the
// document.
constexpr const char16_t *kRequirementsInterface = u"com.Tamberly.formmodel.Requirements";
constexpr const char16_t *kDocumentInterface = u"com.Tamberly.dom.Document";
// Parsing fills the container under this name and processing reads it back under the same one.
constexpr const char16_t *kRequirementsList = u"Requirements";
constexpr const char16_t *kActionsList = u"Actions";
constexpr int16_t kElementNode = 1;

// Requirements
constexpr int32_t kLocRequirementsRegister = 6397;
constexpr int32_t kLocRequirementsStartup = 6412;
constexpr int32_t kLocProcessAll = 6413;
constexpr int32_t kLocConvert = 6414;
// Requirement
constexpr int32_t kLocRequirementRegister = 6389;
constexpr int32_t kLocInScope = 6390;
constexpr int32_t kLocOutOfScope = 6391;
constexpr int32_t kLocRequirementStartup = 6392;
constexpr int32_t kLocGetComponent = 6393;
constexpr int32_t kLocSetComponent = 6394;
constexpr int32_t kLocProcess = 6395;
constexpr int32_t kLocParse = 6396;
constexpr int32_t kLocSetParent = 3477;
// Messages
constexpr int32_t kMsgMissingChild = 6663;
constexpr int32_t kMsgNoComponent = 6664;
constexpr int32_t kMsgNoAction = 6665;

struct RequirementRecord {
    VQSObject component; // one reference
};

int32_t g_requirementToken = 0;
nodes::ClassGuard g_requirementsGuard;
nodes::ClassGuard g_requirementGuard;

// Relies on g_requirementToken, which the class registration fills in. Data missing despite a zero
// status is reported as -1, so a null return comes with a report in either case.
RequirementRecord *requirement_record(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_requirementToken, &data);
    if (st != 0 || !data) {
        FM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<RequirementRecord *>(data);
}

// Appends "text" and, when given, the line end; false when memory ran out.
bool append(std::u16string &collected, const TBWChar *text, bool lineEnd) {
    // No exception leaves this function, so the callers can still free their texts and release
    // their lists before they return.
    try {
        collected += text;
        if (lineEnd) collected += u"\r\n";
        return true;
    } catch (...) {
        return false;
    }
}

// Writes "on" or "off" into the element's "detected" child.
int32_t write_detected(VQSObject object, bool on, uint32_t flags, int32_t location) {
    // An object without a DOM element is no error: nothing is written and 0 is returned.
    VQSObject element = nullptr;
    int32_t st = OMNode_GetDOMNode(object, &element);
    if (st == 0 && element)
        st = Element_SetXFDLByReferenceW(element, u"XFDL", u"[detected]", flags, on ? u"on" : u"off", nullptr);
    release(element);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// Each child element of `parent` turned into an object-model node (elements without a
// node factory are skipped) and added to the list; `added` counts them.
int32_t add_parsed_children(VQSObject container, VQSObject parent, const char16_t *list, const char16_t *onlyName,
                            int32_t *added, int32_t location) {
    *added = 0;
    VQSObject child = nullptr;
    int32_t st = Node_GetFirstChildByType(parent, kElementNode, &child);
    while (st == 0 && child) {
        bool wanted = true;
        // Without a name, as for the actions, each element child is tried; with one, as for
        // "requirement", only XFDL elements of that name are. A failure stops the walk but leaves
        // the nodes already added in the list.
        if (onlyName) {
            int32_t inXFDL = -1, same = -1;
            st = Node_IsInXFDLNamespace(child, &inXFDL);
            if (st == 0) st = Node_CheckLocalNameW(child, onlyName, &same);
            wanted = st == 0 && inXFDL == 0 && same == 0;
        }
        VQSObject node = nullptr;
        if (st == 0 && wanted) st = OMUtils_ParseNode(child, &node);
        // A null node with status 0 is neither added nor counted, which is how requirement_parse
        // notices an "actions" element that yields nothing.
        if (st == 0 && node) {
            st = Container_AddToContainerW(container, list, node, nullptr);
            if (st == 0) ++*added;
        }
        release(node);
        VQSObject next = nullptr;
        if (st == 0) st = Node_GetNextSiblingByType(child, kElementNode, &next);
        release(child);
        child = next;
    }
    release(child);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// ---- the requirement ----

int32_t get_component(VQSObject object, VQSObject *component) {
    if (!object || !component) {
        FM_INVALID(kLocGetComponent);
        return -1;
    }
    *component = nullptr;
    RequirementRecord *rec = requirement_record(object, kLocGetComponent);
    if (!rec) return -1;
    if (int32_t st = nodes::lock_read(object); st != 0) {
        FM_CALL(kLocGetComponent, st);
        return st;
    }
    // The reference is taken inside the lock. set_component releases the old component soon after
    // swapping the field, so without the lock the object could be gone before it is counted here.
    VQSObject value = rec->component;
    int32_t st = add_ref(value);
    nodes::unlock_read(object);
    if (st != 0) {
        FM_CALL(kLocGetComponent, st);
        return st;
    }
    *component = value;
    return 0;
}

// Keeps a reference of its own to the new component and detaches the old one. It does not make
// this object the new component's parent; requirement_parse does that afterwards.
int32_t set_component(VQSObject object, VQSObject component) {
    if (!object) {
        FM_INVALID(kLocSetComponent);
        return -1;
    }
    RequirementRecord *rec = requirement_record(object, kLocSetComponent);
    if (!rec) return -1;
    int32_t st = add_ref(component);
    if (st == 0) st = nodes::lock_write(object);
    if (st != 0) {
        if (component) release(component);
        FM_CALL(kLocSetComponent, st);
        return st;
    }
    VQSObject old = rec->component;
    rec->component = component;
    // The lock is given back before the old component is touched, since releasing it may destroy
    // it and run its own teardown.
    nodes::unlock_write(object);
    // Setting the same component again must not clear its parent; the reference added above and
    // the one released below then cancel out.
    if (old != component) nodes::clear_parent_if(old, object);
    release(old);
    return 0;
}

// Asks the component first and runs the actions only when the answer is not 0. met is preset to -1
// and receives the answer at the very end, so an early return does not leave it at 0.
int32_t process(VQSObject object, int32_t flag, TBWChar **message, int32_t *met) {
    if (message) *message = nullptr;
    if (!object || !met) {
        FM_INVALID(kLocProcess);
        return -1;
    }
    *met = -1;
    VQSObject component = nullptr;
    if (int32_t st = get_component(object, &component); st != 0) {
        FM_CALL(kLocProcess, st);
        return st;
    }
    // Starting at -1 makes a requirement without a component count as unmet, so its actions run.
    int32_t result = -1;
    if (component) {
        int32_t st = RequirementComponent_Process(component, &result);
        // Given back before the status is checked, so the failing path needs no release of its
        // own.
        release(component);
        if (st != 0) {
            FM_CALL(kLocProcess, st);
            return st;
        }
    }
    std::u16string collected;
    bool anything = false, memoryGone = false;
    if (result != 0) {
        VQSObject *actions = nullptr;
        int32_t count = 0;
        if (int32_t st = Container_GetElementsByListNameW(object, kActionsList, &actions, &count); st != 0) {
            FM_CALL(kLocProcess, st);
            return st;
        }
        for (int32_t i = 0; i < count; ++i) {
            TBWChar *text = nullptr;
            // Only flag 0 asks for the text; with another flag the action shows its message itself
            // and text stays null.
            int32_t st = RequirementAction_ProcessW(actions[i], flag, flag == 0 ? &text : nullptr);
            if (st != 0) {
                VQSObject_ReleaseRefListW(actions, count);
                FM_CALL(kLocProcess, st);
                return st;
            }
            if (text && !memoryGone) {
                // Each text gets a line end, so "A" and "B" are collected as "A\r\nB\r\n".
                // process_all therefore joins the texts of several requirements without adding
                // another.
                memoryGone = !append(collected, text, true);
                anything = !memoryGone;
            }
            cp_freeW(text);
        }
        VQSObject_ReleaseRefListW(actions, count);
        if (memoryGone) {
            FM_CALL(kLocProcess, 0);
            return 0;
        }
    }
    if (flag == 0) {
        // When no action supplied a text, message stays null instead of becoming an empty string.
        if (message && anything) {
            *message = cp_strdupW(collected.c_str());
            if (!*message) {
                FM_CALL(kLocProcess, 0);
                return 0;
            }
        }
        *met = result;
        return 0;
    }
    // The form is written before met is set, so a failed write leaves met at -1 even if the
    // component was satisfied.
    if (int32_t st = write_detected(object, result == 0, 0x70001, kLocProcess); st != 0) return st;
    *met = result;
    return 0;
}

// Parse: the standard binding, then the component (required) and the actions.
int32_t requirement_parse(VQSObject object, VQSObject element) {
    if (int32_t st = nodes::standard_parse(object, element); st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // Without an element, component and actions stay as they were, unlike requirements_parse,
    // which empties its list even then.
    if (!element) return 0;
    VQSObject holder = nullptr, first = nullptr, component = nullptr;
    int32_t st = child_element(element, u"component", &holder);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    if (!holder) {
        FM_REPORT(TB_ERRKIND_NEW, 0, kLocParse, kMsgMissingChild, u"component");
        return -1;
    }
    // The component is the first element inside the "component" wrapper, whatever its name;
    // further ones are not looked at.
    st = Node_GetFirstChildByType(holder, kElementNode, &first);
    release(holder);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    if (!first) {
        FM_REPORT(TB_ERRKIND_NEW, 0, kLocParse, kMsgNoComponent, nullptr);
        return -1;
    }
    st = OMUtils_ParseNode(first, &component);
    release(first);
    // An element that yields no node is an error here, whereas add_parsed_children passes over it,
    // because parsing insists on a component.
    if (st == 0 && !component) {
        FM_INVALID(kLocSetParent);
        st = -1;
    }
    // The requirement takes its own reference, so the local one is released below whatever the
    // outcome. The parent is set only once the component has been stored.
    if (st == 0) st = set_component(object, component);
    if (st == 0) st = OMNode_SetParent(component, object);
    release(component);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // The actions of an earlier parse give way to this element's.
    if ((st = Container_SetElementsByListNameW(object, kActionsList, nullptr, 0)) != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    VQSObject actions = nullptr;
    if ((st = child_element(element, u"actions", &actions)) != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // Leaving out "actions" altogether is accepted in silence. An "actions" element that yields no
    // node is reported below, yet the parse still succeeds.
    if (!actions) return 0;
    int32_t added = 0;
    st = add_parsed_children(object, actions, kActionsList, nullptr, &added, kLocParse);
    release(actions);
    if (st != 0) return st;
    if (added == 0) FM_REPORT(TB_ERRKIND_NEW, 0, kLocParse, kMsgNoAction, nullptr);
    return 0;
}

// Checks that the record can be reached; the component arrives later through set_component.
int32_t requirement_in_scope(VQSObject object, uintptr_t, AMArgsMap *) {
    return requirement_record(object, kLocInScope) ? 0 : -1;
}

// The component lets go of the requirement as its parent when the requirement lets go of it.
int32_t requirement_out_of_scope(VQSObject object, uintptr_t) {
    RequirementRecord *rec = requirement_record(object, kLocOutOfScope);
    if (!rec) return -1;
    VQSObject old = rec->component;
    // The field is emptied before the release, so requirement_destroyed finds no component to let
    // go of a second time.
    rec->component = nullptr;
    nodes::clear_parent_if(old, object);
    return release(old);
}

// Covers a component still held at destruction. The record is fetched directly, so an object
// without one ends with no error report.
TBStatus requirement_destroyed(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_requirementToken, &data) == 0 && data) {
        auto *rec = static_cast<RequirementRecord *>(data);
        VQSObject old = rec->component;
        rec->component = nullptr;
        nodes::clear_parent_if(old, object);
        release(old);
    }
    return 0;
}

// ---- the requirements ----

int32_t process_all(VQSObject object, int32_t flag, TBWChar **message, int32_t *allMet) {
    if (message) *message = nullptr;
    if (allMet) *allMet = -1;
    if (!object) {
        FM_INVALID(kLocProcessAll);
        return -1;
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    if (int32_t st = Container_GetElementsByListNameW(object, kRequirementsList, &list, &count); st != 0) {
        FM_CALL(kLocProcessAll, st);
        return st;
    }
    // marker runs against the usual sense: -1 until a requirement is unmet, then 0. If the second
    // of three is unmet it ends at 0, so allMet becomes -1 and a written "detected" is "off". With
    // no requirements it stays -1, which gives allMet 0 and "on".
    int32_t marker = -1;
    std::u16string collected;
    bool anything = false, memoryGone = false;
    for (int32_t i = 0; i < count; ++i) {
        TBWChar *text = nullptr;
        int32_t met = -1;
        // An unmet requirement does not end the loop, so the later ones still deliver their
        // messages and outcomes; a failing call does end it.
        int32_t st = Requirement_ProcessW(list[i], flag, flag == 0 ? &text : nullptr, &met);
        if (st != 0) {
            cp_freeW(text);
            VQSObject_ReleaseRefListW(list, count);
            FM_CALL(kLocProcessAll, st);
            return st;
        }
        if (met != 0) {
            marker = 0;
            if (flag == 0 && text && !memoryGone) {
                memoryGone = !append(collected, text, false);
                anything = !memoryGone;
            }
        }
        cp_freeW(text);
    }
    VQSObject_ReleaseRefListW(list, count);
    if (memoryGone) {
        FM_CALL(kLocProcessAll, 0);
        return 0;
    }
    if (flag != 0) {
        // Each requirement has already written its own "detected" in process; this one belongs to
        // the container and sums them up.
        if (int32_t st = write_detected(object, marker == -1, 1, kLocProcessAll); st != 0) return st;
    } else if (message && anything) {
        *message = cp_strdupW(collected.c_str());
        if (!*message) {
            FM_CALL(kLocProcessAll, 0);
            return 0;
        }
    }
    if (allMet) *allMet = marker == -1 ? 0 : -1;
    return 0;
}

// Parse: the standard binding, then one requirement node per "requirement" child.
int32_t requirements_parse(VQSObject object, VQSObject element) {
    if (int32_t st = nodes::standard_parse(object, element); st != 0) {
        FM_CALL(kLocProcessAll, st);
        return st;
    }
    // Emptied before the element is looked at, so a second parse does not double the entries and a
    // null element leaves an empty list.
    if (int32_t st = Container_SetElementsByListNameW(object, kRequirementsList, nullptr, 0); st != 0) {
        FM_CALL(kLocProcessAll, st);
        return st;
    }
    if (!element) return 0;
    int32_t added = 0;
    return add_parsed_children(object, element, kRequirementsList, u"requirement", &added, kLocProcessAll);
}

// A document asked for its requirements: parsed once and tied to the document.
TBStatus convert(VQSObject object, const void *className, VQSObject *out, const void *) {
    if (!out) {
        FM_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    // A request made to something other than a document is not an error: out stays null and the
    // status is 0.
    if (!object || !className ||
        std::u16string_view(static_cast<const char16_t *>(className)) != kDocumentInterface)
        return 0;
    void *held = nullptr;
    // An object stored by an earlier call is handed out again with a new reference for the caller,
    // so later requests share the same tree instead of parsing anew.
    int32_t st = VQSObject_GetDataW(object, kRequirementsInterface, &held);
    if (st == 0 && held) {
        if ((st = add_ref(static_cast<VQSObject>(held))) != 0) {
            FM_CALL(kLocConvert, st);
            return st;
        }
        *out = static_cast<VQSObject>(held);
        return 0;
    }
    // This one status merely says that nothing is stored yet, so the build goes ahead; other
    // failures are passed on.
    if (st != 0 && st != TB_MSG_NO_LIST_ENTRY) {
        FM_CALL(kLocConvert, st);
        return st;
    }
    VQSObject root = nullptr, option = nullptr, requirements = nullptr;
    st = Document_GetDocumentElement(object, &root);
    if (st == 0 && root)
        st = Element_GetSingleByReferenceW(root, u"XFDL", u"global.global.requirements", 0, nullptr, &option);
    release(root);
    if (st == 0 && option) st = OMUtils_ParseNode(option, &requirements);
    release(option);
    // A form without the option stores nothing and gives null with status 0, so the next request
    // searches again.
    if (st == 0 && requirements) {
        // The tie to the document comes before the entry under the key, so if it fails no later
        // call finds the object there.
        st = VQSObject_AddRelationship(object, requirements, 0);
        if (st == 0) st = VQSObject_SetDataW(object, kRequirementsInterface, requirements);
    }
    // On success the reference from parsing passes to the caller through out; on failure it is
    // given back here.
    if (st != 0) {
        release(requirements);
        FM_CALL(kLocConvert, st);
        return st;
    }
    *out = requirements;
    return 0;
}

} // namespace
} // namespace tb::formmodel::requirements

using namespace tb::formmodel;
using namespace tb::formmodel::requirements;

int32_t VQS_XFDL61Requirement_RegisterClass() {
    // Static, so the tables outlive this call, which passes pointers to them.
    static nodes::Table<OMNode_SlotCount> omTable;
    static nodes::Table<Requirement_SlotCount> own;
    omTable.set(OMNode_Slot_Parse, &requirement_parse);
    own.set(Requirement_Slot_GetComponent, &get_component);
    own.set(Requirement_Slot_SetComponent, &set_component);
    own.set(Requirement_Slot_Process, &process);
    nodes::ClassDefinition def{};
    def.name = kRequirementClass;
    def.interfaceName = u"com.Tamberly.formmodel.Requirement";
    def.location = kLocRequirementRegister;
    def.levelCount = 4;
    def.levels[1] = {omTable.epv(), nodes::kStandardOMNodeClass};
    // The container level has no table of its own: nothing is replaced there, and the lists are
    // used through the Container calls.
    def.levels[2] = {nullptr, nodes::kContainerClass};
    def.levels[3] = {own.epv(), nullptr};
    def.onDestruction = &requirement_destroyed;
    def.inScope = &requirement_in_scope;
    def.outOfScope = &requirement_out_of_scope;
    def.dataSize = sizeof(RequirementRecord);
    def.dataToken = &g_requirementToken;
    return nodes::register_class(def, g_requirementGuard);
}

// Sets no data size or token, because the requirement nodes live in the container's list and need
// no separate record.
int32_t VQS_XFDL61Requirements_RegisterClass() {
    static nodes::Table<OMNode_SlotCount> omTable;
    static nodes::Table<Requirements_SlotCount> own;
    omTable.set(OMNode_Slot_Parse, &requirements_parse);
    own.set(Requirements_Slot_ProcessAll, &process_all);
    nodes::ClassDefinition def{};
    def.name = kRequirementsClass;
    def.interfaceName = kRequirementsInterface;
    def.location = kLocRequirementsRegister;
    def.levelCount = 4;
    def.levels[1] = {omTable.epv(), nodes::kStandardOMNodeClass};
    def.levels[2] = {nullptr, nodes::kContainerClass};
    def.levels[3] = {own.epv(), nullptr};
    // These three fields name the class asked, the interface wanted and the procedure that
    // answers, which is how a document's request for its requirements reaches convert.
    def.queryClass = kDocumentInterface;
    def.queryInterface = kRequirementsInterface;
    def.queryProc = &convert;
    return nodes::register_class(def, g_requirementsGuard);
}

// convert depends on this step: without a factory for "requirements", parsing the option would
// give no node.
int32_t VQS_XFDL61Requirements_RunOnStartup() {
    return register_factory(kRequirementsClass, u"requirements", kLocRequirementsStartup);
}

// Without this factory the "requirement" children would be passed over by add_parsed_children, and
// the container would parse successfully but stay empty, which process_all reads as all met.
int32_t VQS_XFDL61Requirement_RunOnStartup() {
    return register_factory(kRequirementClass, u"requirement", kLocRequirementStartup);
}
