// Format handling: every formatted item of a form document holds an edit-check record
// built from its "format" option (user data "0-3"), its last check state (user data
// "0-2") and a watch of its value option; a value is checked whenever the record or the
// value changes, a valid value is written back in the format's presentation, and items
// whose check state changed are listed on the document (user data "0-10") for the
// form-node layer. The records are the form types' edit-check records (FTCheckRec),
// loaded from the format option's form node. Where the DOM module can, it keeps an
// item's check state as a number (its typed value made when a program asks for it) and
// the listed item's watch of the change list in the item's store of user data, so that a
// read form's formatted items hold no object for either.
//
// The changes are heard by one set of listeners on the document element (the form's
// format listeners), not by listeners on every format option and value: a format option
// that the records' walk reached carries a mark, a watched value carries its watch, and
// the handlers look for those along the event's path. The marks and watches are kept by
// the DOM module with the nodes (tamberly/format_tree.h), so that the records' set-up
// reads and watches a value without an object for it where nothing could tell; in the
// nodes' named data where the DOM module keeps none. No program is handed them.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "modulekit/classes.h"
#include "ConfigManager.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "Element.h"
#include "Event.h"
#include "EventSystem.h"
#include "FTCheckRec.h"
#include "FTManager.h"
#include "MutationAfterEvent.h"
#include "Node.h"
#include "OMUtils.h"
#include "TreeWalker.h"
#include "UserDataHandler.h"
#include "VQSUserData.h"
#include "module/classes.h"
#include "module/model.h"
#include "support/compute_util.h"
#include "support/options_util.h"
#include "support/typed_values.h"
#include "support/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/format_tree.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

#define FM_SOURCE u"src/formmodel/compute/formats"

using tb::formmodel::OwnedRef;
using tb::formmodel::OwnedText;

TBStatus FormModel_HandleFormatChanges(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatValueChanged(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatValueInserted(VQSObject listener, VQSObject event);
int32_t CheckRecUserDataHandler_handle(VQSObject handler, int16_t operation, const TBWChar *key, VQSObject data,
                                       VQSObject source, VQSObject destination);
int32_t FormatChangeListUserDataHandler_handle(VQSObject handler, int16_t operation, const TBWChar *key,
                                               VQSObject data, VQSObject source, VQSObject destination);

namespace {

constexpr int32_t kLocCreateRecords = 3236;
constexpr int32_t kLocUpdateRecord = 3237;
constexpr int32_t kLocUpdateBasedOnFormat = 3238;
constexpr int32_t kLocFormatChanges = 3344;
constexpr int32_t kLocValueChanged = 3374;
constexpr int32_t kLocRelatedItem = 3375;
constexpr int32_t kLocValueInserted = 3376;
constexpr int32_t kLocCheckRec = 4180;

constexpr const TBWChar *kCheckRecordKey = u"0-3";
constexpr const TBWChar *kCheckStateKey = u"0-2";
constexpr const TBWChar *kFormatChangeListKey = u"0-10";
constexpr const TBWChar *kEventGroupName = u"FORMMODEL_HandleFormats_EventGroup";
// The numbers kept for nodes (number_of): each kind with the DOM module's node, or under
// its name in the node's named data where the DOM module keeps none.
struct NumberKind {
    int32_t kind;
    const TBWChar *name;
};
// A format option that the records' walk reached: its changes rebuild its item's record.
constexpr NumberKind kFormatHeard{TB_FORMAT_HEARD, u"FORMMODEL_FormatHeard"};
// An item's watch of its value option, and the watch a value option is under: the value is
// checked against its item's record while the two agree.
constexpr NumberKind kItemWatch{TB_FORMAT_ITEM_WATCH, u"FORMMODEL_FormatWatch"};
constexpr NumberKind kValueWatch{TB_FORMAT_VALUE_WATCH, u"FORMMODEL_FormatValueWatch"};
// The document element's mark: the document whose format listeners it holds.
constexpr const TBWChar *kFormatsHeardInKey = u"FORMMODEL_FormatsHeardIn";
constexpr const TBWChar *kTraversal = u"com.Tamberly.dom.traversal.DocumentTraversal";
constexpr const TBWChar *kHandlerClass = u"com.Tamberly.dom.UserDataHandler";
constexpr uint32_t kHandlerVersion = 0x01000300u;
constexpr int32_t kHandleId = 115811;
constexpr const TBWChar kXfdl60[] = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.0";
constexpr const TBWChar *kRefKind = u"xfdl";

constexpr uint32_t kReadNoFormats = 0x10u;
constexpr uint32_t kReadNoFormatChangeList = 0x100u;
constexpr uint32_t kShowFormatOptions = 0x40001u;
constexpr uint32_t kRefFirstMember = 0x20001u;
constexpr uint32_t kRefNextMember = 0x20000u;
constexpr uint32_t kRefGroupOwner = 0x20003u;
constexpr int32_t kOrderModel = 10100;
constexpr int32_t kOrderValue = 10200;
constexpr int32_t kTypeOption = 4;
constexpr uint32_t kTypeItem = 3;
constexpr uint32_t kTypePage = 2;
constexpr uint32_t kTypeForm = 1;
constexpr int32_t kNoData = 150;
constexpr int32_t kStateFailed = 1;
constexpr int32_t kStateEmpty = 2;

// The shared user-data handlers, made on first use in each start of the system: they end
// with the start, so the module forgets them then.
std::mutex g_handlersLock;
VQSObject g_checkRecordHandler = nullptr;
VQSObject g_changeListHandler = nullptr;
void forget_shared_handlers() {
    std::lock_guard<std::mutex> hold(g_handlersLock);
    g_checkRecordHandler = g_changeListHandler = nullptr;
}

VQSObject shared_handler(VQSObject &slot, VQSProc proc, int32_t location) {
    std::lock_guard<std::mutex> hold(g_handlersLock);
    if (slot) return slot;
    VQSObject handler = VQSObject_AllocateObjectW(kHandlerClass, kHandlerVersion, -1, 0);
    if (!handler) {
        FM_CALL(location, 0);
        return nullptr;
    }
    if (int32_t st = UserDataHandler_SetObjectProcW(handler, proc, kHandleId); st != 0) {
        FM_CALL(location, st);
        VQSObject_ReleaseRef(handler); // the next use makes it afresh
        return nullptr;
    }
    tb::modulekit::on_object_system_end(&forget_shared_handlers);
    slot = handler;
    return handler;
}

VQSObject check_record_handler(int32_t location) {
    return shared_handler(g_checkRecordHandler, reinterpret_cast<VQSProc>(&CheckRecUserDataHandler_handle), location);
}
VQSObject change_list_handler(int32_t location) {
    return shared_handler(g_changeListHandler, reinterpret_cast<VQSProc>(&FormatChangeListUserDataHandler_handle),
                          location);
}

// Passes a callee's failure on: the record of kind 32 and its status.
int32_t failed(int32_t location, int32_t status) {
    FM_CALL(location, status);
    return status != 0 ? status : -1;
}

// The date order of new records from the configuration's "defaultDateFormat".
int32_t date_order(int32_t *order) {
    *order = 0;
    OwnedRef config;
    int32_t st = ConfigManager_GetSingleton(config.out());
    if (st == 0 && !config) st = -1;
    OwnedText value;
    if (st == 0) st = ConfigManager_GetFromCurrentConfigW(config, u"defaultDateFormat", value.out());
    if (st != 0) return st;
    if (cp_strcmpW(value.get(), u"MonthDayYear") == 0 && value.filled()) *order = 1;
    else if (cp_strcmpW(value.get(), u"DayMonthYear") == 0 && value.filled()) *order = 2;
    else if (cp_strcmpW(value.get(), u"YearMonthDay") == 0 && value.filled()) *order = 4;
    return 0;
}

// The date order of new records, read from the configuration once per walk of the
// records (a walk that reads no record asks nothing).
struct DateOrder {
    bool known = false;
    int32_t order = 0;
};

int32_t date_order(DateOrder *cache, int32_t *order) {
    if (cache && cache->known) {
        *order = cache->order;
        return 0;
    }
    int32_t st = date_order(order);
    if (st == 0 && cache) *cache = DateOrder{true, *order};
    return st;
}

// What one walk of the records asks once rather than per record: the date order, and the
// globals of the walk's document (every item the walk reaches is that document's), asked
// of the document at the first listing as each record's check would ask them.
struct RecordWalk {
    DateOrder order;
    VQSObject document = nullptr; // the walk's document, held by the walk's caller
    bool globalsAsked = false;
    int32_t globalsStatus = 0;
    TBFormGlobals *globals = nullptr;
};

// The globals of the item's document, from the walk when there is one.
int32_t globals_for(VQSObject item, RecordWalk *walk, TBFormGlobals **globals) {
    *globals = nullptr;
    if (walk && walk->globalsAsked) {
        *globals = walk->globals;
        return walk->globalsStatus;
    }
    OwnedRef own;
    VQSObject document = walk ? walk->document : nullptr;
    int32_t st = 0;
    if (!document) {
        st = Node_GetOwnerDocument(item, own.out());
        document = own;
    }
    void *g = nullptr;
    if (st == 0) st = FormModel_GetGlobals(document, &g);
    *globals = static_cast<TBFormGlobals *>(g);
    if (walk) {
        walk->globalsAsked = true;
        walk->globalsStatus = st;
        walk->globals = *globals;
    }
    return st;
}

// The item's format event group, 0 when it has none.
int32_t event_group_of(VQSObject item, int32_t *group) {
    *group = 0;
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(item, kEventGroupName, &data);
    if (st == kNoData) return 0;
    if (st != 0) return st;
    *group = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    return 0;
}

// The event system of the node's document.
int32_t event_system_of(VQSObject node, OwnedRef &system) {
    OwnedRef document;
    int32_t st = Node_GetOwnerDocument(node, document.out());
    if (st == 0) st = Document_GetEventSystem(document, system.out());
    if (st == 0 && !system) st = -1;
    return st;
}

// The item's format event group, made when it has none. The group holds the one listener
// the format handling registers on an item: the insertion listener of a value option that
// lost a descendant.
int32_t make_event_group(VQSObject item, int32_t *group) {
    int32_t st = event_group_of(item, group);
    if (st != 0 || *group != 0) return st;
    OwnedRef system;
    if ((st = event_system_of(item, system)) == 0) st = EventSystem_CreateGroup(system, group);
    if (st == 0) st = VQSObject_SetDataW(item, kEventGroupName, reinterpret_cast<void *>(static_cast<intptr_t>(*group)));
    return st;
}

// The number an object's wrapper keeps under the name, 0 for none.
intptr_t mark_of(VQSObject object, const TBWChar *name) {
    void *data = nullptr;
    return object && VQSObject_GetDataW(object, name, &data) == 0 ? reinterpret_cast<intptr_t>(data) : 0;
}

// Watches: each start of a watch takes a number of its own, so that a value left by its
// item (a newer watch, or none) is no longer checked, whatever became of it.
std::atomic<intptr_t> g_nextWatch{1};

// The DOM module's reading and watching of a value (null where its documents give none),
// asked once with the first document that needs it: every value's watch is then kept the
// same way for the process's life, with the DOM module's nodes or (without those calls,
// or for a node of another kind) in the value's named data.
const TBFormatValueCalls *value_calls(VQSObject node) { return tb::formmodel::format_value_calls(node); }

// Whether any number went to named data (a node of another kind, or one kept before the
// calls could be asked for): only then is named data asked after the DOM module's answer.
std::atomic<bool> g_namedNumbers{false};

// The node's number of the kind, 0 for none.
intptr_t number_of(VQSObject node, const NumberKind &k) {
    if (!node) return 0;
    const TBFormatValueCalls *calls = tb::formmodel::known_format_value_calls();
    intptr_t number = 0;
    if (calls && calls->number_of(node, k.kind, &number) == 1 &&
        (number != 0 || !g_namedNumbers.load(std::memory_order_acquire)))
        return number;
    return mark_of(node, k.name);
}

int32_t set_number(VQSObject node, const NumberKind &k, intptr_t number) {
    const bool named = g_namedNumbers.load(std::memory_order_acquire);
    if (const TBFormatValueCalls *calls = value_calls(node)) {
        const int32_t kept = calls->set_number(node, k.kind, number);
        if (kept == -1) return -1;
        // A number kept by the DOM module replaces any the named data held.
        if (kept == 1 && (!named || mark_of(node, k.name) == 0)) return 0;
        if (kept == 1) return VQSObject_SetDataW(node, k.name, nullptr);
    }
    if (number == 0 && (!named || mark_of(node, k.name) == 0)) return 0;
    if (number != 0) g_namedNumbers.store(true, std::memory_order_release);
    return VQSObject_SetDataW(node, k.name, reinterpret_cast<void *>(number));
}

intptr_t value_watch(VQSObject value) { return number_of(value, kValueWatch); }

intptr_t new_watch() { return g_nextWatch.fetch_add(1, std::memory_order_relaxed); }

// The item watches the value option: the value's changes are checked against the item's record.
int32_t watch_value(VQSObject item, VQSObject value) {
    const intptr_t watch = new_watch();
    int32_t st = set_number(item, kItemWatch, watch);
    if (st == 0) st = set_number(value, kValueWatch, watch);
    return st;
}

// The item's value option read and watched by the DOM module without an object for the
// value: `*read` false when the caller is to find the value through the methods.
int32_t watch_value_read(VQSObject item, OwnedText &text, bool *read) {
    *read = false;
    const TBFormatValueCalls *calls = value_calls(item);
    if (!calls) return 0;
    const intptr_t watch = new_watch();
    int32_t done = 0;
    int32_t st = calls->read(item, watch, text.out(), &done);
    if (st != 0 || done == 0) return st;
    *read = true;
    return set_number(item, kItemWatch, watch);
}

// The item stops watching its value, and the listeners of its group (order 10200) leave
// every target.
int32_t unwatch_values(VQSObject item) {
    if (int32_t st = set_number(item, kItemWatch, 0); st != 0) return st;
    int32_t group = 0;
    int32_t st = event_group_of(item, &group);
    if (st != 0 || group == 0) return st;
    OwnedRef system;
    st = event_system_of(item, system);
    if (st == 0) st = EventSystem_RemoveEventListeners(system, nullptr, kOrderValue, group);
    return st;
}

// Whether the item is in an XFDL namespace and has one of the local names.
int32_t item_named(VQSObject item, std::initializer_list<const TBWChar *> names, bool *answer) {
    *answer = false;
    int32_t inXfdl = -1;
    int32_t st = Node_IsInXFDLNamespace(item, &inXfdl);
    if (st != 0 || inXfdl != 0) return st;
    OwnedText local;
    st = Node_GetLocalNameW(item, local.out());
    if (st != 0) return st;
    for (const TBWChar *n : names)
        if (local.get() && cp_strcmpW(local.get(), n) == 0) *answer = true;
    return 0;
}

bool is_element(VQSObject node) {
    uint16_t type = 0;
    return Node_GetNodeType(node, &type) == 0 && type == 1;
}

// Adds the item to its document's format change list, which holds no references
// (`document` the item's, null: asked of the item).
int32_t list_format_change(VQSObject item, VQSObject document) {
    OwnedRef ownDocument;
    int32_t st = 0;
    if (!document) {
        if ((st = Node_GetOwnerDocument(item, ownDocument.out())) != 0) return st;
        document = ownDocument;
    }
    OwnedRef list;
    st = Node_GetUserDataW(document, kFormatChangeListKey, list.out());
    if (st != 0) return st;
    if (!list) {
        VQSObject handler = change_list_handler(kLocUpdateBasedOnFormat);
        if (!handler) return -1;
        list.reset(tb::formmodel::new_typed_value());
        if (!list) return -1;
        st = VQUDSetFreeValueFlag(list, -1);
        if (st == 0) st = Node_SetUserDataW(document, kFormatChangeListKey, list, handler);
        if (st == 0) st = VQUDSetObjectList(list, &item, 1);
        if (st == 0) VQSObject_ReleaseRef(item); // the list holds its items without a reference
    } else {
        int16_t added = -1;
        st = VQUDAddToObjectList(list, item, -1, -1, &added);
        if (st == 0 && added == 0) VQSObject_ReleaseRef(item);
    }
    // The list holds its items without a reference: so that a listed item that is deleted
    // leaves no freed node behind, the item's watch takes it out of the list when its
    // wrapper ends, as the change list's options' watches do.
    if (st == 0) st = tb::formmodel::watch_listed_node(item, list);
    return st;
}

} // namespace

// ---- user-data handlers ----

// The DOM's user-data store holds one reference on the data and gives it back when the
// node is deleted; that ends a check record or a format change list that nobody else
// holds. Releasing here as well would free the data twice, so the handlers of the two
// keys let every operation pass.
int32_t CheckRecUserDataHandler_handle(VQSObject, int16_t, const TBWChar *, VQSObject, VQSObject, VQSObject) {
    return 0;
}

int32_t FormatChangeListUserDataHandler_handle(VQSObject, int16_t, const TBWChar *, VQSObject, VQSObject, VQSObject) {
    return 0;
}

// ---- records ----

namespace {

// Whether the subtree of `node` may hold a format option: false only when the document's
// read-only work "FirstFormatCandidate" answers that it holds no XFDL element named
// "format" (every format option is one), which spares the walk with the format filter. A
// document that does not answer is walked.
bool may_hold_format_options(VQSObject document, VQSObject node) {
    OwnedRef argument(tb::formmodel::typed_object(node, {FM_SOURCE, kLocCreateRecords}));
    if (!argument) return true;
    VQSObject arg = argument;
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = Document_PerformWorkW(document, u"FirstFormatCandidate", &arg, 1, &results, &count);
    bool none = false;
    if (st == 0 && count == 1 && results && results[0]) {
        VQSObject found = nullptr;
        none = VQUDGetInterface(results[0], &found) == 0 && !found;
        if (found) VQSObject_ReleaseRef(found);
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    return !none;
}

// FormModel_UpdateFormatRecord within a walk of the records (null: none).
int32_t update_format_record(VQSObject formatOption, VQSObject item, RecordWalk *walk);

// The record of an item whose format option the records' walk reached by node.
int32_t update_item_record(VQSObject item, RecordWalk *walk);

int32_t check_value(const TBWChar *text, VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                    int32_t notListed, bool readValue, RecordWalk *walk);

// FormModel_UpdateBasedOnFormat within a walk of the records (null: none).
int32_t update_based_on_format(VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                               int32_t notListed, RecordWalk *walk);

} // namespace

int32_t FormModel_CreateFormatRecords(VQSObject node, int32_t type, VQSObject document, TBFormGlobals *globals) {
    if (!node) {
        FM_INVALID(kLocCreateRecords);
        return -1;
    }
    if (type == kTypeOption) {
        int32_t isFormat = -1;
        if (int32_t st = Node_CheckLocalNameW(node, u"format", &isFormat); st != 0)
            return failed(kLocCreateRecords, st);
        if (isFormat != 0) return 0;
    }
    OwnedRef ownDocument;
    if (!document) {
        if (int32_t st = Node_GetOwnerDocument(node, ownDocument.out()); st != 0)
            return failed(kLocCreateRecords, st);
        document = ownDocument;
    }
    if (!globals) {
        void *record = nullptr;
        if (int32_t st = FormModel_GetGlobals(document, &record); st != 0 || !record)
            return failed(kLocCreateRecords, st);
        globals = static_cast<TBFormGlobals *>(record);
    }
    if (globals->readFlags & kReadNoFormats) return 0;
    ActualOnDebugStringf("FORMMODELListener: Creating format records");
    if (!check_record_handler(kLocCreateRecords)) return -1;

    if (!may_hold_format_options(document, node)) return 0;

    OwnedRef traversal, walker;
    int32_t st = VQSObject_QueryInterfaceW(document, kTraversal, traversal.out());
    if (st == 0)
        st = DocumentTraversal_CreateIncludedTreeWalker(traversal, node, kShowFormatOptions, nullptr, -1,
                                                        walker.out());
    if (st == 0 && !walker) st = -1;
    if (st != 0) return failed(kLocCreateRecords, st);
    bool listening = false;
    RecordWalk walk;
    walk.document = document;
    // The DOM module's steps give an option's item where the option needs no object of its
    // own; a walker they cannot step is stepped by NextNode from the first step on.
    const TBFormatValueCalls *calls = value_calls(node);
    bool byNode = calls != nullptr;
    // The item of the last option reached keeps the walk's position alive up to the next step.
    OwnedRef previous;
    for (;;) {
        OwnedRef option, item;
        if (byNode) {
            int32_t stepped = 0;
            if ((st = calls->next_option(walker, item.out(), option.out(), &stepped)) != 0)
                return failed(kLocCreateRecords, st);
            byNode = stepped != 0;
        }
        if (!byNode && (st = TreeWalker_NextNode(walker, option.out())) != 0) return failed(kLocCreateRecords, st);
        if (!option && !item) break;
        // The form's format listeners hear the option's changes from the first record on.
        if (!listening) {
            OwnedRef root;
            st = Document_GetDocumentElement(document, root.out());
            if (st == 0 && root) st = FormModel_ListenForFormats(root, document, globals);
            if (st != 0) return failed(kLocCreateRecords, st);
            listening = true;
        }
        if (option) {
            st = update_format_record(option, nullptr, &walk);
            if (st == 0) st = set_number(option, kFormatHeard, 1);
            if (st != 0) return failed(kLocCreateRecords, st);
            continue;
        }
        if ((st = update_item_record(item, &walk)) != 0) return failed(kLocCreateRecords, st);
        const int32_t heard = calls->set_heard(walker, item);
        if (heard < 0) return failed(kLocCreateRecords, -1);
        // An option that a listener took out of its item while the record was set up may
        // be gone: the walk cannot go on from it.
        if (heard == 0) break;
        previous = std::move(item);
    }
    return 0;
}

int32_t FormModel_UpdateFormatRecord(VQSObject formatOption, VQSObject item) {
    return update_format_record(formatOption, item, nullptr);
}

namespace {

// The record loaded from the format option's form node: 0 with `*loaded` false when the
// format cannot be loaded.
int32_t load_from_option(VQSObject record, VQSObject formatOption, bool *loaded) {
    *loaded = false;
    // The option's form node belongs to the option.
    VQSObject formNode = nullptr;
    if (int32_t st = OMUtils_ConvertToFormNodeP(formatOption, &formNode); st != 0 || !formNode)
        return failed(kLocUpdateRecord, st);
    *loaded = FTLoadNode(record, formNode) == 0;
    return 0;
}

// The item's new record set up: kept as its user data, its value checked and watched.
int32_t set_up_record(VQSObject record, VQSObject item, RecordWalk *walk);

int32_t update_format_record(VQSObject formatOption, VQSObject item, RecordWalk *walk) {
    if (!formatOption) {
        FM_INVALID(kLocUpdateRecord);
        return -1;
    }
    OwnedRef ownItem;
    if (!item) {
        int32_t st = Node_GetParentNode(formatOption, ownItem.out());
        if (st == 0 && !ownItem) st = -1;
        if (st != 0) return failed(kLocUpdateRecord, st);
    } else {
        if (int32_t st = VQSObject_AddRef(item); st != 0) return failed(kLocUpdateRecord, st);
        ownItem.reset(item);
    }
    item = ownItem;

    OwnedRef record(FTNewRec());
    if (!record) return failed(kLocUpdateRecord, 0);
    bool loaded = false;
    if (int32_t st = load_from_option(record, formatOption, &loaded); st != 0) return st;
    // A format that cannot be loaded leaves the item as it was.
    return loaded ? set_up_record(record, item, walk) : 0;
}

// The record of the item whose format option the records' walk reached by node, loaded
// from the item's element: the DOM module reads the option without an object or a form
// node for it where it answers as the option's elements would (else the option's element
// is read as its form node is).
int32_t update_item_record(VQSObject item, RecordWalk *walk) {
    OwnedRef record(FTNewRec());
    if (!record) return failed(kLocUpdateRecord, 0);
    // A format that cannot be loaded leaves the item as it was.
    return FTLoadNode(record, item) == 0 ? set_up_record(record, item, walk) : 0;
}

int32_t set_up_record(VQSObject record, VQSObject item, RecordWalk *walk) {
    int32_t order = 0;
    int32_t st = date_order(walk ? &walk->order : nullptr, &order);
    if (st == 0) st = FTSetUserPrefs(record, static_cast<int16_t>(order));
    VQSObject handler = st == 0 ? check_record_handler(kLocUpdateRecord) : nullptr;
    if (st == 0 && !handler) st = -1;
    OwnedRef old;
    if (st == 0) st = Node_GetUserDataW(item, kCheckRecordKey, old.out());
    // The item's store takes its own reference; the old record ends with `old`.
    if (st == 0) st = Node_SetUserDataW(item, kCheckRecordKey, record, handler);
    if (st != 0) return failed(kLocUpdateRecord, st);

    // The item's watch of its value is replaced.
    if ((st = unwatch_values(item)) != 0) return failed(kLocUpdateRecord, st);

    // Selection items: every member of the group is checked and formatted with this record.
    bool selection = false, popupOrList = false;
    if ((st = item_named(item, {u"popup", u"list", u"combobox"}, &selection)) != 0) return failed(kLocUpdateRecord, st);
    if (selection) {
        OwnedText groupName;
        if ((st = Element_GetXFDLByReferenceW(item, kRefKind, u"group", 0, item, groupName.out())) != 0)
            return failed(kLocUpdateRecord, st);
        if (groupName.filled()) {
            OwnedRef member;
            st = Element_GetSingleByReferenceW(item, kRefKind, groupName.get(), kRefFirstMember, item, member.out());
            while (st == 0 && member) {
                OwnedRef value, next;
                st = Element_GetSingleByReferenceW(member, kRefKind, u"value", 0, member, value.out());
                if (st == 0) st = FormModel_UpdateBasedOnFormat(value, record, member, 0, -1);
                if (st == 0)
                    st = Element_GetSingleByReferenceW(member, kRefKind, groupName.get(), kRefNextMember, member,
                                                       next.out());
                member.reset(next.release());
            }
            if (st != 0) return failed(kLocUpdateRecord, st);
        }
        if ((st = item_named(item, {u"popup", u"list"}, &popupOrList)) != 0) return failed(kLocUpdateRecord, st);
        if (popupOrList) {
            OwnedRef chosen;
            st = Element_GetSingleByReferenceW(item, kRefKind, u"value->value", 0, item, chosen.out());
            if (st == 0) st = FormModel_UpdateBasedOnFormat(chosen, record, item, -1, 0);
            if (st != 0) return failed(kLocUpdateRecord, st);
        }
    }

    // The value is read and watched without an object for it where the DOM module can; its
    // object is made only for a presentation to write back.
    OwnedText text;
    bool read = false;
    if ((st = watch_value_read(item, text, &read)) != 0) return failed(kLocUpdateRecord, st);
    if (read) {
        if (!popupOrList && (st = check_value(text.get(), nullptr, record, item, 0, 0, true, walk)) != 0)
            return failed(kLocUpdateRecord, st);
        return 0;
    }
    OwnedRef value;
    st = Element_GetSingleByReferenceW(item, kRefKind, u"value", 1, item, value.out());
    if (st == 0 && !value) st = -1;
    if (st == 0) st = watch_value(item, value);
    if (st == 0 && !popupOrList) st = update_based_on_format(value, record, item, 0, 0, walk);
    if (st != 0) return failed(kLocUpdateRecord, st);
    return 0;
}

// An item's check state (user data "0-2"): kept by the DOM module as a number where it
// can, the typed value that a program is given made only when one asks for it (a read
// form's formatted items would each hold one); else the typed value itself.
class CheckState {
  public:
    explicit CheckState(VQSObject item) : item_(item), calls_(value_calls(item)) {}
    // Reads the state: `*fresh` when the item has none yet.
    int32_t read(bool *fresh, int32_t *state) {
        int32_t held = 0;
        if (calls_ && calls_->number_data(item_, kCheckStateKey, state, &held) == 1) {
            number_ = true;
            *fresh = held == 0;
            return 0;
        }
        if (int32_t st = Node_GetUserDataW(item_, kCheckStateKey, stored_.out()); st != 0) return st;
        *fresh = !stored_;
        return stored_ ? VQUDGetLong(stored_, state) : 0;
    }
    // Keeps `state` as the item's state.
    int32_t write(int32_t state) {
        if (number_) {
            const int32_t kept = calls_->set_number_data(item_, kCheckStateKey, state);
            if (kept == 1) return 0;
            if (kept < 0) return -1;
            // No room for the number beside the item's other keys: its typed value.
            number_ = false;
            if (int32_t st = Node_GetUserDataW(item_, kCheckStateKey, stored_.out()); st != 0) return st;
        }
        if (stored_) return VQUDSetLong(stored_, state);
        stored_.reset(tb::formmodel::new_typed_value());
        if (!stored_) return -1;
        int32_t st = VQUDSetLong(stored_, state);
        if (st == 0) st = Node_SetUserDataW(item_, kCheckStateKey, stored_, nullptr);
        return st;
    }

  private:
    VQSObject item_;
    const TBFormatValueCalls *calls_;
    bool number_ = false;
    OwnedRef stored_;
};

// FormModel_UpdateBasedOnFormat once the value is read: `text` its value, `valueOption` the
// value option (null: the item's own value option, whose text was read without an object,
// gets one only for a presentation to write back).
int32_t check_value(const TBWChar *text, VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                    int32_t notListed, bool readValue, RecordWalk *walk) {
    OwnedRef ownRecord;
    VQSObject record = static_cast<VQSObject>(checkRecord);
    if (!record) {
        if (int32_t st = Node_GetUserDataW(item, kCheckRecordKey, ownRecord.out()); st != 0)
            return failed(kLocUpdateBasedOnFormat, st);
        record = ownRecord;
    }
    if (!record) return failed(kLocUpdateBasedOnFormat, 0); // an item without a record cannot be checked
    if (int32_t st = FTSetInputStringExW(record, text ? text : u""); st != 0) {
        FM_CALL(kLocUpdateBasedOnFormat, st);
        return -1;
    }
    const int32_t code = FTCheckFinalValue(record);
    const int32_t state = (code != 0 ? kStateFailed : 0) | (FTGetInputEmptyFlag(record) == 0 ? kStateEmpty : 0);

    CheckState stored(item);
    bool fresh = false;
    int32_t previous = 0;
    if (int32_t st = stored.read(&fresh, &previous); st != 0) return failed(kLocUpdateBasedOnFormat, st);
    // A new state counts as a change: it is as if it had held the complement. It is kept
    // with the state it takes; should the listing fail, it holds the complement, so that
    // the next check counts as a change again.
    if (fresh) {
        previous = ~state;
        if (int32_t st = stored.write(state); st != 0) return failed(kLocUpdateBasedOnFormat, st);
    }
    if (previous != state) {
        if (notListed == 0) {
            int32_t attached = -1;
            int32_t st = Node_IsAttached(item, &attached);
            TBFormGlobals *globals = nullptr;
            if (st == 0 && attached == 0) st = globals_for(item, walk, &globals);
            if (st == 0 && globals && !(globals->readFlags & kReadNoFormatChangeList))
                st = list_format_change(item, walk ? walk->document : nullptr);
            if (st != 0) {
                if (fresh) stored.write(~state);
                return failed(kLocUpdateBasedOnFormat, st);
            }
        }
        if (!fresh)
            if (int32_t st = stored.write(state); st != 0) return failed(kLocUpdateBasedOnFormat, st);
    }
    if (code == 0 && checkOnly == 0 && (valueOption || readValue)) {
        OwnedText output;
        *output.out() = FTGetOutputStringExW(record);
        if (output.get() && cp_strcmpW(output.get(), text) != 0) {
            OwnedRef own;
            if (!valueOption) {
                int32_t st = Element_GetSingleByReferenceW(item, kRefKind, u"value", 1, item, own.out());
                if (st == 0 && !own) st = -1;
                if (st != 0) return failed(kLocUpdateBasedOnFormat, st);
                valueOption = own;
            }
            if (int32_t st = Element_SetXFDLValueW(valueOption, output.get()); st != 0)
                return failed(kLocUpdateBasedOnFormat, st);
        }
    }
    return 0;
}

int32_t update_based_on_format(VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                               int32_t notListed, RecordWalk *walk) {
    OwnedText text;
    if (valueOption) {
        if (int32_t st = Element_GetXFDLValueW(valueOption, text.out()); st != 0)
            return failed(kLocUpdateBasedOnFormat, st);
    }
    OwnedRef ownItem;
    if (!item) {
        if (!valueOption) {
            FM_INVALID(kLocUpdateBasedOnFormat);
            return -1;
        }
        void *found = nullptr;
        int32_t st = FormModel_GetFormatRelatedItemImpl(valueOption, &found);
        if (st == 0 && !found) st = -1;
        if (st != 0) return failed(kLocUpdateBasedOnFormat, st);
        ownItem.reset(static_cast<VQSObject>(found));
        item = ownItem;
    }
    return check_value(text.get(), valueOption, checkRecord, item, checkOnly, notListed, false, walk);
}

} // namespace

int32_t FormModel_UpdateBasedOnFormat(VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                                      int32_t notListed) {
    return update_based_on_format(valueOption, checkRecord, item, checkOnly, notListed, nullptr);
}

// ---- listeners ----

namespace {

// A change of a format option's value or of an argument's: the item's record is built
// anew. The removal of a format option is also told as a change of its value; an option
// that is no longer under an item has no record to build.
int32_t format_option_changed(VQSObject option) {
    OwnedRef item;
    int32_t st = Node_GetParentNode(option, item.out());
    if (st != 0) return failed(kLocFormatChanges, st);
    if (!item) return 0;
    st = FormModel_UpdateFormatRecord(option, item);
    return st != 0 ? failed(kLocFormatChanges, st) : 0;
}

// An event on the path of a format option that the records' walk reached.
int32_t format_option_event(VQSObject option, VQSObject event) {
    OwnedRef target;
    OwnedText type;
    int32_t st = Event_GetTargetNode(event, target.out());
    if (st == 0) st = Event_GetTypeW(event, type.out());
    if (st == 0 && !target) st = -1;
    if (st != 0) return failed(kLocFormatChanges, st);
    if (cp_strcmpW(type.get(), u"DOMElementRemoved") != 0) return format_option_changed(option);
    OwnedRef parent;
    if ((st = MutationAfterEvent_GetParent(event, parent.out())) != 0) return failed(kLocFormatChanges, st);
    if (!parent) return 0;
    int32_t same = -1;
    if ((st = VQSObject_Equals(target, option, &same)) != 0) return failed(kLocFormatChanges, st);
    if (same != 0) {
        // An argument of the format was removed: the record is built anew.
        OwnedRef item;
        st = Element_GetAncestorByType(parent, kTypeItem, item.out());
        if (st == 0 && item) st = FormModel_UpdateFormatRecord(option, item);
        return st != 0 ? failed(kLocFormatChanges, st) : 0;
    }
    // The format option itself was removed: its record goes, the check state stays.
    if ((st = unwatch_values(parent)) != 0) return failed(kLocFormatChanges, st);
    OwnedRef record;
    if ((st = Node_GetUserDataW(parent, kCheckRecordKey, record.out())) != 0) return failed(kLocFormatChanges, st);
    if (!record) return 0;
    // Clearing the user data gives the store's reference back; the record ends with `record`.
    if ((st = Node_SetUserDataW(parent, kCheckRecordKey, nullptr, nullptr)) != 0) return failed(kLocFormatChanges, st);
    return 0;
}

// A watched value's change other than a removal: checked against its item's record (a
// popup's or list's value through the chosen cell's value).
int32_t value_option_changed(VQSObject value) {
    OwnedRef item;
    int32_t st = Node_GetParentNode(value, item.out());
    if (st != 0) return failed(kLocValueChanged, st);
    if (!item) return 0;
    bool popupOrList = false;
    if ((st = item_named(item, {u"popup", u"list"}, &popupOrList)) != 0) return failed(kLocValueChanged, st);
    if (popupOrList) {
        OwnedRef chosen;
        st = Element_GetSingleByReferenceW(item, kRefKind, u"value->value", 0, item, chosen.out());
        if (st == 0) st = FormModel_UpdateBasedOnFormat(chosen, nullptr, item, 0, 0);
    } else {
        st = FormModel_UpdateBasedOnFormat(value, nullptr, nullptr, 0, 0);
    }
    return st != 0 ? failed(kLocValueChanged, st) : 0;
}

// An event on the path of a watched value option.
int32_t value_option_event(VQSObject value, VQSObject event) {
    OwnedText type;
    int32_t st = Event_GetTypeW(event, type.out());
    if (st != 0) return failed(kLocValueChanged, st);
    if (cp_strcmpW(type.get(), u"DOMElementRemoved") != 0) return value_option_changed(value);
    OwnedRef target, parent, item;
    st = Event_GetTargetNode(event, target.out());
    if (st == 0) st = MutationAfterEvent_GetParent(event, parent.out());
    int32_t same = -1;
    if (st == 0 && target) st = VQSObject_Equals(target, value, &same);
    if (st != 0) return failed(kLocValueChanged, st);
    // The removed value option is no longer below its item: the item is the former parent.
    if (same == 0) {
        item.reset(parent.release());
    } else {
        void *found = nullptr;
        if ((st = FormModel_GetFormatRelatedItemImpl(value, &found)) != 0) return failed(kLocValueChanged, st);
        item.reset(static_cast<VQSObject>(found));
    }
    if (!item) return 0;
    if ((st = FormModel_UpdateBasedOnFormat(nullptr, nullptr, item, -1, 0)) != 0) return failed(kLocValueChanged, st);
    if (same != 0) return 0;
    // A descendant of the value was removed: the value is no longer watched, and the item
    // waits for a new value option.
    int32_t group = 0;
    OwnedText ns;
    st = set_number(value, kValueWatch, 0);
    if (st == 0) st = make_event_group(item, &group);
    if (st == 0) st = Node_GetNamespaceURIW(item, ns.out());
    if (st == 0)
        st = FormModel_RegisterListener(item, kXfdl60, u"DOMElementInserted",
                                        reinterpret_cast<VQSProc>(&FormModel_FormatValueInserted), kOrderValue, group,
                                        ns.get(), u"value");
    return st != 0 ? failed(kLocValueChanged, st) : 0;
}

// The nodes of a path that carry a number under `name`, innermost first, with their
// numbers. The path runs from `start` up to the nearest item, page or form (format options
// and values are below their items), the option below it being its last node; when `start`
// has no parent and `event` is a removal, on through the parent it had. A walk up the
// tree, bounded by its depth.
struct Marked {
    OwnedRef node;
    intptr_t mark;
};

int32_t marked_on_path(VQSObject start, VQSObject event, intptr_t (*markOf)(VQSObject), std::vector<Marked> &found) {
    if (int32_t st = VQSObject_AddRef(start); st != 0) return st;
    OwnedRef node(start);
    for (bool first = true; node; first = false) {
        uint16_t nodeType = 0;
        int32_t st = Node_GetNodeType(node, &nodeType);
        if (st != 0) return st;
        if (nodeType != 1) break;
        uint32_t type = 0;
        if ((st = Element_GetXFDLType(node, &type)) != 0) return st;
        if (type == kTypeItem || type == kTypePage || type == kTypeForm) break;
        if (const intptr_t mark = markOf(node); mark != 0) {
            if ((st = VQSObject_AddRef(node)) != 0) return st;
            found.push_back(Marked{OwnedRef(node.get()), mark});
        }
        // An option hangs directly below its item (that is what makes it an option; a
        // move types it again), or hung there when it was removed: the path ends here,
        // without a wrapper made for the item only to be told it is one.
        if (type == static_cast<uint32_t>(kTypeOption)) break;
        OwnedRef parent;
        if ((st = Node_GetParentNode(node, parent.out())) != 0) return st;
        if (!parent && first && event) {
            OwnedText eventType;
            if ((st = Event_GetTypeW(event, eventType.out())) != 0) return st;
            if (cp_strcmpW(eventType.get(), u"DOMElementRemoved") == 0 &&
                (st = MutationAfterEvent_GetParent(event, parent.out())) != 0)
                return st;
        }
        node = std::move(parent);
    }
    return 0;
}

// Whether the value option is still watched under `mark`: its item (the former parent of a
// removed value, else the item above it, or the owner of a cell's group) keeps that watch.
bool still_watched(VQSObject value, intptr_t mark, VQSObject event) {
    OwnedRef parent;
    if (Node_GetParentNode(value, parent.out()) != 0) return false;
    if (!parent) {
        // A removed value: the event tells the parent it had.
        if (!event || MutationAfterEvent_GetParent(event, parent.out()) != 0 || !parent) return false;
        return number_of(parent, kItemWatch) == mark;
    }
    OwnedRef item;
    if (Element_GetAncestorByType(value, kTypeItem, item.out()) == 0 && item && number_of(item, kItemWatch) == mark)
        return true;
    void *found = nullptr;
    if (FormModel_GetFormatRelatedItemImpl(value, &found) != 0) return false;
    OwnedRef related(static_cast<VQSObject>(found));
    return related && number_of(related, kItemWatch) == mark;
}

// The format options the records' walk reached, each with its mark.
intptr_t format_heard(VQSObject option) { return number_of(option, kFormatHeard); }

// The marked nodes of the event's target's path: the event's target, `found` filled.
int32_t marked_for_event(VQSObject event, intptr_t (*markOf)(VQSObject), std::vector<Marked> &found,
                         int32_t location) {
    OwnedRef target;
    int32_t st = Event_GetTargetNode(event, target.out());
    if (st == 0 && !target) st = -1;
    if (st == 0) st = marked_on_path(target, event, markOf, found);
    if (st != 0) FM_CALL(location, st);
    return st;
}

// Hands each marked node to `handle`, the outermost first; the first failure's status.
template <class Handle>
int32_t outermost_first(const std::vector<Marked> &marked, Handle handle) {
    int32_t first = 0;
    for (auto it = marked.rbegin(); it != marked.rend(); ++it)
        if (int32_t st = handle(*it); st != 0 && first == 0) first = st;
    return first;
}

} // namespace

TBStatus FormModel_HandleFormatChanges(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocFormatChanges);
        return -1;
    }
    OwnedRef option;
    int32_t st = Event_GetCurrentNode(event, option.out());
    if (st == 0 && !option) st = -1;
    if (st != 0) return failed(kLocFormatChanges, st);
    return format_option_event(option, event);
}

TBStatus FormModel_FormatValueChanged(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocValueChanged);
        return -1;
    }
    OwnedRef value;
    int32_t st = Event_GetCurrentNode(event, value.out());
    if (st == 0 && !value) st = -1;
    if (st != 0) return failed(kLocValueChanged, st);
    return value_option_event(value, event);
}

// The form's format listeners: each marked node of the path is handled as its own
// listener would have been, the outermost first.
TBStatus FormModel_HandleFormatChangesInForm(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocFormatChanges);
        return -1;
    }
    std::vector<Marked> options;
    if (int32_t st = marked_for_event(event, &format_heard, options, kLocFormatChanges); st != 0) return st;
    return outermost_first(options, [&](const Marked &m) { return format_option_event(m.node, event); });
}

TBStatus FormModel_FormatValueChangesInForm(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocValueChanged);
        return -1;
    }
    std::vector<Marked> values;
    if (int32_t st = marked_for_event(event, &value_watch, values, kLocValueChanged); st != 0) return st;
    return outermost_first(values, [&](const Marked &m) {
        return still_watched(m.node, m.mark, event) ? value_option_event(m.node, event) : 0;
    });
}

TBStatus FormModel_FormatChangedInForm(VQSObject listener, VQSObject element, VQSObject, uint32_t type) {
    if (!listener || !element) {
        FM_INVALID(kLocFormatChanges);
        return -1;
    }
    if (type == kTypeItem || type == kTypePage || type == kTypeForm) return 0;
    std::vector<Marked> options;
    if (int32_t st = marked_on_path(element, nullptr, &format_heard, options); st != 0)
        return failed(kLocFormatChanges, st);
    return outermost_first(options, [](const Marked &m) { return format_option_changed(m.node); });
}

TBStatus FormModel_FormatValueChangedInForm(VQSObject listener, VQSObject element, VQSObject, uint32_t type) {
    if (!listener || !element) {
        FM_INVALID(kLocValueChanged);
        return -1;
    }
    if (type == kTypeItem || type == kTypePage || type == kTypeForm) return 0;
    std::vector<Marked> values;
    if (int32_t st = marked_on_path(element, nullptr, &value_watch, values); st != 0)
        return failed(kLocValueChanged, st);
    return outermost_first(values, [](const Marked &m) {
        return still_watched(m.node, m.mark, nullptr) ? value_option_changed(m.node) : 0;
    });
}

int32_t FormModel_ListenForFormats(VQSObject root, VQSObject document, TBFormGlobals *globals) {
    if (!root || !document) {
        FM_INVALID(kLocCreateRecords);
        return -1;
    }
    if (!globals) {
        void *record = nullptr;
        if (int32_t st = FormModel_GetGlobals(document, &record); st != 0 || !record)
            return failed(kLocCreateRecords, st);
        globals = static_cast<TBFormGlobals *>(record);
    }
    if (globals->readFlags & kReadNoFormats) return 0;
    void *heardIn = nullptr;
    if (VQSObject_GetDataW(root, kFormatsHeardInKey, &heardIn) == 0 && heardIn == document) return 0;
    int32_t st = 0;
    for (const TBWChar *t : {u"DOMElementInserted", u"DOMElementRemoved", u"DOMXFDLValueChanged"}) {
        if (st != 0) break;
        st = FormModel_RegisterListener(root, kXfdl60, t, reinterpret_cast<VQSProc>(&FormModel_HandleFormatChangesInForm),
                                        kOrderModel, 0, nullptr, nullptr);
    }
    for (const TBWChar *t : {u"DOMElementRemoved", u"DOMXFDLValueChanged"}) {
        if (st != 0) break;
        st = FormModel_RegisterListener(root, kXfdl60, t, reinterpret_cast<VQSProc>(&FormModel_FormatValueChangesInForm),
                                        kOrderValue, 0, nullptr, nullptr);
    }
    if (st == 0) st = VQSObject_SetDataW(root, kFormatsHeardInKey, document);
    return st != 0 ? failed(kLocCreateRecords, st) : 0;
}

TBStatus FormModel_FormatValueInserted(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        FM_INVALID(kLocValueInserted);
        return -1;
    }
    OwnedRef value, item;
    int32_t st = Event_GetTargetNode(event, value.out());
    if (st == 0 && !value) st = -1;
    void *found = nullptr;
    if (st == 0) st = FormModel_GetFormatRelatedItemImpl(value, &found);
    item.reset(static_cast<VQSObject>(found));
    if (st == 0 && !item) st = -1;
    // The insertion listener leaves with the item's other listeners; the new value is watched.
    if (st == 0) st = unwatch_values(item);
    if (st == 0) st = watch_value(item, value);
    if (st == 0) st = FormModel_UpdateBasedOnFormat(value, nullptr, item, 0, 0);
    return st != 0 ? failed(kLocValueInserted, st) : 0;
}

// ---- procedures 757 and 758 ----

int32_t FormModel_GetFormatRelatedItemImpl(VQSObject node, void **out) {
    if (out) *out = nullptr;
    if (!node || !out) {
        FM_INVALID(kLocRelatedItem);
        return -1;
    }
    if (!is_element(node)) return 0;
    OwnedRef item;
    int32_t st = Element_GetAncestorByType(node, kTypeItem, item.out());
    if (st != 0) return failed(kLocRelatedItem, st);
    if (!item) {
        FM_INVALID(kLocRelatedItem);
        return -1;
    }
    bool cell = false;
    if ((st = item_named(item, {u"cell"}, &cell)) != 0) return failed(kLocRelatedItem, st);
    if (!cell) {
        *out = item.release();
        return 0;
    }
    OwnedText group;
    if ((st = Element_GetXFDLByReferenceW(item, kRefKind, u"group", 0, item, group.out())) != 0)
        return failed(kLocRelatedItem, st);
    if (!group.filled()) return failed(kLocRelatedItem, 0);
    OwnedRef owner;
    st = Element_GetSingleByReferenceW(item, kRefKind, group.get(), kRefGroupOwner, item, owner.out());
    if (st != 0) return failed(kLocRelatedItem, st);
    if (!owner) return failed(kLocRelatedItem, 0);
    *out = owner.release();
    return 0;
}

int32_t FormModel_GetCheckRecImpl(VQSObject node, void **record) {
    if (record) *record = nullptr;
    if (!node || !record) {
        FM_INVALID(kLocCheckRec);
        return -1;
    }
    void *found = nullptr;
    if (int32_t st = FormModel_GetFormatRelatedItemImpl(node, &found); st != 0) return failed(kLocCheckRec, st);
    OwnedRef item(static_cast<VQSObject>(found));
    if (!item) return 0;
    OwnedRef data;
    if (int32_t st = Node_GetUserDataW(item, kCheckRecordKey, data.out()); st != 0) return failed(kLocCheckRec, st);
    // The record stays the item's: the caller gets it without a reference of its own.
    *record = data.get();
    return 0;
}
