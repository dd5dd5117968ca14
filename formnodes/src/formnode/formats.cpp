// Form-node methods: what the forms object model and the DOM layer keep beside the tree of
// a form. Format checks and change lists, an item's check record, caller properties on
// nodes, per-node XFDL flags, the form-wide flags, the form version and the MIME type the
// form was read as; value checks against an item's format, version comparison, and the
// test of a node against a transmit filter.
#include <cstdio>
#include <vector>

#include "ConfigManager.h"
#include "Document.h"
#include "Element.h"
#include "FTCheckRec.h"
#include "FTManager.h"
#include "Node.h"
#include "Node_impl.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "modulekit/dom_calls.h"
#include "formnode/scoped.h"
#include "formnode/slot_check.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"

// Fills the slots of the form-node function table that read and write data kept beside the nodes.
// A call first finds the DOM element behind the form node, then works on the element, on its owner
// document, or on the form model record that belongs to that document. Change lists and form-wide
// settings hang on the document, so a call through one node sees what a call through another node
// of the same form left there. Yes/no answers use 0 and -1, not 1 and 0. The shared helpers take
// the caller's location id, so a failure is reported under the slot that was called.
#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

// Each method reports under its implementation id.
constexpr int32_t kLocSetProperty = NC_LOC(ZFLSetProperty);
constexpr int32_t kLocGetProperty = NC_LOC(ZFLGetProperty);
constexpr int32_t kLocGetFlags = NC_LOC(ZFLGetFlags);
constexpr int32_t kLocSetFlags = NC_LOC(ZFLSetFlags);
constexpr int32_t kLocOKToTransmit = NC_LOC(ZFLOKToTransmit);
constexpr int32_t kLocVersionCheck = NC_LOC(ZFLVersionCheck);
constexpr int32_t kLocGetChangeList = NC_LOC(ZFLGetChangeList);
constexpr int32_t kLocGetFormatChangeList = NC_LOC(ZFLGetFormatChangeList);
constexpr int32_t kLocGetCheckRec = NC_LOC(ZFLGetCheckRec);
constexpr int32_t kLocGetFormatResult = NC_LOC(ZFLGetFormatResult);
constexpr int32_t kLocGetReadMIMEType = NC_LOC(ZFLGetReadMIMEType);
constexpr int32_t kLocGetFormVersion = NC_LOC(ZFLGetFormVersion);
constexpr int32_t kLocSetReadMIMEType = NC_LOC(ZFLSetReadMIMEType);
constexpr int32_t kLocGetFormFlags = NC_LOC(ZFLGetFormFlags);
constexpr int32_t kLocSetFormFlags = NC_LOC(ZFLSetFormFlags);
constexpr int32_t kLocFilterPermitsNode = NC_LOC(ZFLFilterPermitsNode);
constexpr int32_t kLocIsValidFormat = NC_LOC(ZFLIsValidFormat);
constexpr int32_t kLocCheckValidFormats = NC_LOC(ZFLCheckValidFormats);
// The DOM methods whose location a detached node is reported under.
constexpr int32_t kLocDomUserData = 114519;
// These ids belong to DOM calls, not to slots of this table. They go to element_of as its second
// location, while the kLoc id of the slot stays the first.
constexpr int32_t kLocDomGetFlags = 114546;
constexpr int32_t kLocDomSetFlags = 114543;
constexpr int32_t kLocDomGetVersion = 114540;
constexpr int32_t kLocDomOwner = 114444;

constexpr int32_t kMsgNeedItemGotForm = 12319;
constexpr int32_t kMsgNeedItemGotPage = 12320;
constexpr int32_t kMsgNeedItemOrOption = 12347;
constexpr int32_t kMsgTransients = 11668;

// These keys have the form that property_key writes, so a caller property (0, 2) or (0, 3) set on
// an item is the same user data that get_format_result or get_check_rec reads.
constexpr const char16_t *kFormatResultKey = u"0-2";
constexpr const char16_t *kCheckRecordKey = u"0-3";
// The two change lists are looked up on the owner document, unlike the two keys above, which are
// looked up on an item.
constexpr const char16_t *kFormatChangeListKey = u"0-10";
constexpr const char16_t *kChangeListKey = u"0-20";

// The most nodes one change-list call hands out: the interface counts them in 16 bits.
constexpr int32_t kMaxHandedOut = 0xFFFF;

// Bit of a node's XFDL flags. The trial marking in filter_permits_node changes it, ok_to_transmit
// reads it, and SavedMarks puts it back.
constexpr uint32_t kTransmitMark = 0x1u;
// Bit in the document node's own XFDL flags. It mirrors kRecordNoIndent of the form record, and
// set_form_flags changes the two together.
constexpr uint32_t kDocumentNoIndent = 0x00100000u;

// Form flags: interface bit and record bit.
struct FlagPair {
    uint32_t interfaceBit;
    uint32_t recordBits;
};
// Here one interface bit stands for one record bit. The last two rows carry the record bits
// kRecordNoIndent and kRecordTransients, which set_form_flags treats specially. The compute bits
// are missing because they don't map one to one; the two conversion functions handle them by hand.
constexpr FlagPair kFormFlags[] = {
    {0x00000400u, 0x0020u}, {0x00000800u, 0x0008u}, {0x00001000u, 0x0010u}, {0x00002000u, 0x0040u},
    {0x00004000u, 0x0080u}, {0x00008000u, 0x0100u}, {0x00020000u, 0x0200u}, {0x00400000u, 0x4000u},
    {0x00800000u, 0x8000u},
};
constexpr uint32_t kIfaceNoCompute = 0x00000008u;
constexpr uint32_t kIfaceNoComputeAtAll = 0x00010000u;
constexpr uint32_t kIfaceProgress = 0x00200000u;
// In the record, "no compute at all" is both bits together, 0x0006, while 0x0002 alone is the
// weaker "no compute". The interface has a separate bit for each of the two states.
constexpr uint32_t kRecordNoCompute = 0x0002u;
constexpr uint32_t kRecordNoComputeAtAll = 0x0004u;
constexpr uint32_t kRecordProgress = 0x2000u;
constexpr uint32_t kRecordNoIndent = 0x4000u;
constexpr uint32_t kRecordTransients = 0x8000u;
// Record bits that reading sets for schema validation and requirements; they have no
// interface bit and stay as they are when the form flags are set.
constexpr uint32_t kRecordReadOnly = 0x0400u | 0x0800u | 0x1000u;

// The node's element and its owner document (a new reference).
int32_t owner_document(VQSObject node, VQSObject *document, int32_t location) {
    *document = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, location, kLocDomOwner); st != 0) return st;
    // A success status with a null document is turned into -1 below, so a caller that sees 0 can
    // use the document without testing it again.
    if (int32_t st = Node_GetOwnerDocument(element, document); st != 0 || !*document) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    return 0;
}

// The form model record of the node's document.
int32_t record_of(VQSObject node, TBFormGlobals **record, VQSObject *document, int32_t location) {
    *record = nullptr;
    if (int32_t st = owner_document(node, document, location); st != 0) return st;
    void *raw = nullptr;
    if (int32_t st = FormModel_GetGlobals(*document, &raw); st != 0 || !raw) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    *record = static_cast<TBFormGlobals *>(raw);
    return 0;
}

// The key of a node property.
void property_key(uint32_t a, uint32_t b, char16_t (&key)[24]) {
    char narrow[24];
    // The casts make the arguments match %lu whatever width unsigned long has on the platform.
    std::snprintf(narrow, sizeof narrow, "%lu-%lu", static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    size_t i = 0;
    for (; narrow[i]; ++i) key[i] = static_cast<char16_t>(narrow[i]);
    key[i] = 0;
}

// The item at or above the node (a new reference), refusing a page or the form. The
// element's ancestor is asked without the call frame where the frame would only call its
// slot (modulekit/dom_calls.h).
int32_t item_of(VQSObject node, VQSObject *item, int32_t location) {
    *item = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, location, 119902); st != 0) return st;
    if (int32_t st = modulekit::dom::ancestor_by_type(element, 3, item); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    // A null item with status 0 is no DOM failure: the node stands above the item level. The type
    // is then read just to choose between the form message and the page message.
    if (*item) return 0;
    uint32_t kind = 0;
    if (int32_t st = Element_GetXFDLType(element, &kind); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    NC_REPORT(TB_ERRKIND_NEW, 0, location, kind == kKindForm ? kMsgNeedItemGotForm : kMsgNeedItemGotPage, nullptr);
    return -1;
}

// ---- properties ----

int32_t set_property(VQSObject node, uint32_t a, uint32_t b, VQSObject value) {
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocSetProperty, kLocDomUserData); st != 0) return st;
    char16_t key[24];
    property_key(a, b, key);
    if (int32_t st = Node_SetUserDataW(element, key, value, nullptr); st != 0) {
        NC_CALL(kLocSetProperty, st);
        return st;
    }
    return 0;
}

// The value stays the node's: the caller gets it without a reference of its own.
int16_t get_property(VQSObject node, uint32_t a, uint32_t b, VQSObject *value) {
    if (!value) {
        NC_INVALID(kLocGetProperty);
        return -1;
    }
    *value = nullptr;
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetProperty, kLocDomUserData) != 0) return -1;
    char16_t key[24];
    property_key(a, b, key);
    // Held gives back the reference this lookup returned when the function ends. The pointer
    // handed out then lives on the node's own reference, so it must not be used after the property
    // is replaced or the node is gone.
    Held data;
    if (int32_t st = Node_GetUserDataW(element, key, &data.p); st != 0) {
        NC_CALL(kLocGetProperty, st);
        return -1;
    }
    if (!data.p) return 150;
    *value = data.p;
    return 0;
}

// ---- change lists ----

// Takes the document's list under `key`: at most 65,535 nodes are handed out, the rest
// stays in the list for the next call. The list holds its nodes without references.
VQSObject *take_change_list(VQSObject node, const char16_t *key, uint16_t *count, int32_t location) {
    if (!count) {
        NC_INVALID(location);
        return nullptr;
    }
    *count = 0;
    Held document;
    if (owner_document(node, &document.p, location) != 0) return nullptr;
    Held list;
    if (int32_t st = Node_GetUserDataW(document.p, key, &list.p); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    if (!list.p) return nullptr;
    VQSObject *items = nullptr;
    int32_t total = 0;
    if (int32_t st = VQUDGetObjectList(list.p, &items, &total); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    // With 70,000 nodes in the list, this call hands out 65,535 and leaves 4,465 for the next one.
    // Without the cap the 16-bit count would wrap to 4,464.
    const int32_t handed = total < kMaxHandedOut ? total : kMaxHandedOut;
    VQSObject *result = nullptr;
    int32_t st = 0;
    if (handed > 0) {
        result = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(handed) * sizeof(VQSObject)));
        if (!result) {
            NC_NO_MEMORY(location);
            VQSObject_ReleaseRefListW(items, total);
            return nullptr;
        }
        // The nodes are converted before the list is touched, so a conversion that fails leaves
        // the document's list complete and the nodes can be asked for again.
        for (int32_t i = 0; i < handed && st == 0; ++i) st = OMUtils_ConvertToFormNodeP(items[i], &result[i]);
    }
    // The nodes handed out leave the list; the rest stay, again without references.
    if (st == 0) st = VQUDSetObjectList(list.p, total > handed ? items + handed : nullptr, total - handed);
    // Storing the remainder makes the list take references to those nodes. They are given back
    // here so that the list does not keep removed nodes alive. The release of the fetched array
    // below drops a different set of references, the ones that came with the fetch.
    if (st == 0)
        for (int32_t i = handed; i < total; ++i) release(items[i]);
    VQSObject_ReleaseRefListW(items, total);
    if (st != 0) {
        NC_CALL(location, st);
        zt_free(result);
        return nullptr;
    }
    *count = static_cast<uint16_t>(handed);
    return result;
}

VQSObject *get_change_list(VQSObject node, uint16_t *count) {
    return take_change_list(node, kChangeListKey, count, kLocGetChangeList);
}

VQSObject *get_format_change_list(VQSObject node, uint16_t *count) {
    return take_change_list(node, kFormatChangeListKey, count, kLocGetFormatChangeList);
}

// ---- formats ----

int32_t get_check_rec(VQSObject node, VQSObject *record) {
    if (!record) {
        NC_INVALID(kLocGetCheckRec);
        return -1;
    }
    *record = nullptr;
    Held item;
    if (int32_t st = item_of(node, &item.p, kLocGetCheckRec); st != 0) return st;
    // A cell's record is that of the list or popup that owns the cell's group. The name is
    // compared in place; only a cell's namespace is copied out.
    int32_t isCell = -1;
    if (int32_t st = modulekit::dom::check_local_name(item.p, u"cell", &isCell); st != 0) {
        NC_CALL(kLocGetCheckRec, st);
        return st;
    }
    // 0 means yes for both answers and -1 means no. An item that is not a cell skips the namespace
    // lookup and keeps -1, and a cell of a foreign namespace is handled like an ordinary item with
    // its own record.
    int32_t isXfdl = -1;
    if (isCell == 0) {
        WText ns;
        if (int32_t st = Node_GetNamespaceURIW(item.p, &ns.p); st != 0) {
            NC_CALL(kLocGetCheckRec, st);
            return st;
        }
        if (ns.p) isXfdl = XFDLUtils_IsXFDLNamespaceW(ns.p);
    }
    if (isXfdl == 0) {
        WText group;
        if (int32_t st = Element_GetXFDLByReferenceW(item.p, u"xfdl", u"group", 0, nullptr, &group.p); st != 0) {
            NC_CALL(kLocGetCheckRec, st);
            return st;
        }
        if (!group.p || !*group.p) return 0;
        Held owner;
        if (int32_t st = Element_GetByReferenceW(item.p, u"xfdl", group.p, 0x00020003u, item.p, &owner.p); st != 0) {
            NC_CALL(kLocGetCheckRec, st);
            return st;
        }
        if (!owner.p) return 0;
        // From here on the lookup works on the owning item. The swap leaves the cell in `owner`,
        // so both references are still released when their holders go out of scope.
        std::swap(item.p, owner.p);
    }
    Held data;
    if (int32_t st = modulekit::dom::user_data(item.p, kCheckRecordKey, &data.p); st != 0) {
        NC_CALL(kLocGetCheckRec, st);
        return st;
    }
    // The record stays the item's.
    *record = data.p;
    return 0;
}

// Just the lowest bit of the stored number counts: 3 gives -1 and 2 gives 0. An item without a
// stored result also gives 0, while -1 is returned both for a set bit and for a failed lookup.
int16_t get_format_result(VQSObject node) {
    Held item;
    if (item_of(node, &item.p, kLocGetFormatResult) != 0) return -1;
    Held data;
    if (int32_t st = modulekit::dom::user_data(item.p, kFormatResultKey, &data.p); st != 0) {
        NC_CALL(kLocGetFormatResult, st);
        return -1;
    }
    if (!data.p) return 0;
    int32_t result = 0;
    if (int32_t st = VQUDGetLong(data.p, &result); st != 0) {
        NC_CALL(kLocGetFormatResult, st);
        return -1;
    }
    return (result & 0x1) ? -1 : 0;
}

// Turns the configured date order into the preference number for the format checker: 2 for day
// first, 4 for year first, 1 for anything else. A missing configuration or setting is no error
// here and also gives 1.
int16_t date_order() {
    VQSObject config = nullptr;
    if (ConfigManager_GetSingleton(&config) != 0 || !config) return 1;
    WText value;
    int16_t order = 1;
    if (ConfigManager_GetFromCurrentConfigW(config, u"defaultDateFormat", &value.p) == 0 && value.p) {
        if (cp_strcmpW(value.p, u"DayMonthYear") == 0) order = 2;
        else if (cp_strcmpW(value.p, u"YearMonthDay") == 0) order = 4;
    }
    release(config);
    return order;
}

// Answers 0 in *valid when the value fits the format and -1 when it does not; the return value
// says only whether the check could be made. For an item the format option is looked up, while an
// option is itself taken as the format. An item without a format accepts whatever value it is
// given.
int32_t is_valid_format(VQSObject node, const TBWChar *value, int32_t *valid) {
    if (!node || !valid) {
        NC_INVALID(kLocIsValidFormat);
        return -1;
    }
    *valid = -1;
    uint32_t kind = 0;
    if (int32_t st = kind_of(node, &kind, kLocIsValidFormat); st != 0) return st;
    VQSObject format = nullptr;
    if (kind == kKindItem) {
        format = ZFLDereferenceW(node, nullptr, 0x400D, 0x00010000u);
    } else if (kind == kKindOption) {
        format = node;
    } else {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocIsValidFormat, kMsgNeedItemOrOption, nullptr);
        return -1;
    }
    if (!format) {
        *valid = 0;
        return 0;
    }
    Held record(FTNewRec());
    if (!record.p) {
        NC_CALL(kLocIsValidFormat, 0);
        return -1;
    }
    if (FTLoadNode(record.p, format) != 0) {
        // A format that does not load checks nothing.
        *valid = 0;
        return 0;
    }
    // The preference is set before the input string, so that the value is checked with the
    // configured date order already in place.
    FTSetUserPrefs(record.p, date_order());
    // A null value is checked as an empty text, so a format can still refuse a missing value.
    if (int32_t st = FTSetInputStringExW(record.p, value ? value : u""); st != 0) {
        NC_CALL(kLocIsValidFormat, st);
        return -1;
    }
    if (FTCheckFinalValue(record.p) == 0) *valid = 0;
    return 0;
}

// Collects the items of the whole form whose current value fails their format, whichever node of
// the form is passed in. The array grows by one entry per failing item, in page and item order,
// and the nodes in it get no extra reference. A form where nothing fails gives a null array and a
// count of 0.
int32_t check_valid_formats(VQSObject node, VQSObject **items, int32_t *count) {
    if (!node || !items || !count) {
        NC_INVALID(kLocCheckValidFormats);
        return -1;
    }
    *items = nullptr;
    *count = 0;
    VQSObject form = node;
    // Climbs by depth until it stands on the form at depth 0. A parent that is missing before then
    // is a failure, not the end of the climb.
    while (ZFLGetDepth(form) > 0) {
        form = ZFLGetParent(form);
        if (!form) {
            NC_CALL(kLocCheckValidFormats, 0);
            return -1;
        }
    }
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            int16_t code = ZFLGetRefCode(item);
            if (code == -1) {
                NC_CALL(kLocCheckValidFormats, -1);
                return -1;
            }
            // For two item codes the value lies behind a reference, so the path `value->value` is
            // followed; other items read option 0x4036 directly. If no such node exists, the item
            // is checked with an empty text below and not skipped.
            VQSObject valueNode = (code == 0x200D || code == 0x200E)
                                      ? ZFLDereferenceW(item, u"value->value", 0, 0x00010000u)
                                      : ZFLDereferenceW(item, nullptr, 0x4036, 0x00010000u);
            WText value;
            if (valueNode && ZFLGetLiteralExW(valueNode, nullptr, &value.p) != 0) {
                NC_CALL(kLocCheckValidFormats, -1);
                return -1;
            }
            int32_t valid = -1;
            if (int32_t st = ZFLIsValidFormatW(item, value.p ? value.p : u"", &valid); st != 0) {
                NC_CALL(kLocCheckValidFormats, st);
                return -1;
            }
            // Only -1, the answer for a refused value, puts the item in the array. A format that
            // is absent or does not load answers 0 and passes.
            if (valid != -1) continue;
            void *grown = *items;
            if (zt_resize(&grown, static_cast<ptrdiff_t>(*count + 1) * sizeof(VQSObject),
                          static_cast<ptrdiff_t>(*count) * sizeof(VQSObject)) != 0) {
                NC_NO_MEMORY(kLocCheckValidFormats);
                return -1;
            }
            *items = static_cast<VQSObject *>(grown);
            (*items)[(*count)++] = item;
        }
    }
    return 0;
}

// ---- node flags ----

uint32_t get_flags(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetFlags, kLocDomGetFlags) != 0) return 0;
    uint32_t flags = 0;
    if (int32_t st = Node_GetXFDLFlags(element, &flags); st != 0) {
        NC_CALL(kLocGetFlags, st);
        return 0;
    }
    return flags;
}

// Replaces the whole flag word. To change a single bit, read the flags first and pass the others
// back unchanged.
int32_t set_flags(VQSObject node, uint32_t flags) {
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocSetFlags, kLocDomSetFlags); st != 0) return st;
    if (int32_t st = Node_SetXFDLFlags(element, flags); st != 0) {
        NC_CALL(kLocSetFlags, st);
        return st;
    }
    return 0;
}

// Gives -1 when the transmit mark is set and 0 when it is clear. A failed read also gives -1.
int16_t ok_to_transmit(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocOKToTransmit, kLocDomGetFlags) != 0) return -1;
    uint32_t flags = 0;
    if (int32_t st = Node_GetXFDLFlags(element, &flags); st != 0) {
        NC_CALL(kLocOKToTransmit, st);
        return -1;
    }
    return (flags & kTransmitMark) ? -1 : 0;
}

// ---- versions ----

uint32_t get_form_version(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocGetFormVersion, kLocDomGetVersion) != 0) return 0;
    uint32_t version = 0;
    if (int32_t st = Node_GetXFDLVersion(element, &version); st != 0) {
        NC_CALL(kLocGetFormVersion, st);
        return 0;
    }
    return version;
}

// Tells by how much the form is newer than the given version: -3, -2 or -1 for the first, second
// or third field, 0 when it is equal or older, and -4 when either version cannot be had. For
// example, a form at 0x04050000 against 0x04040000 matches in the top byte, then has 5 over 4 in
// the next one, and gives -2.
int16_t version_check(VQSObject node, const TBWChar *text) {
    uint32_t form = ZFLGetFormVersion(node);
    if (form == 0) {
        NC_CALL(kLocVersionCheck, 0);
        return -4;
    }
    uint32_t given = 0;
    // The converter reads any text; a text without a version in it gives 0.
    if (!text || ZUConvertVersionStringToNumberW(text, &given) != 0 || given == 0) {
        NC_CALL(kLocVersionCheck, 0);
        return -4;
    }
    struct Field {
        int shift;
        uint32_t mask;
        int16_t newer;
    };
    // The fields run from the most to the least significant, and the first difference decides. The
    // lowest 12 bits are in no field, so 0x04051001 and 0x04051000 count as equal.
    constexpr Field fields[] = {{24, 0xFFu, -3}, {16, 0xFFu, -2}, {12, 0xFu, -1}};
    for (const Field &f : fields) {
        const uint32_t a = (form >> f.shift) & f.mask, b = (given >> f.shift) & f.mask;
        if (a > b) return f.newer;
        if (a < b) return 0;
    }
    return 0;
}

// ---- read MIME type ----

int32_t get_read_mime_type(VQSObject node, TBWChar **type) {
    if (!type) {
        NC_INVALID(kLocGetReadMIMEType);
        return -1;
    }
    *type = nullptr;
    Held document;
    TBFormGlobals *record = nullptr;
    if (int32_t st = record_of(node, &record, &document.p, kLocGetReadMIMEType); st != 0) return st;
    if (record->readMIMEType) {
        if (!(*type = cp_strdupW(record->readMIMEType))) {
            NC_NO_MEMORY(kLocGetReadMIMEType);
            return -1;
        }
        return 0;
    }
    if (int32_t st = ZUGetDefaultFormMIMETypeW(type); st != 0) {
        NC_CALL(kLocGetReadMIMEType, st);
        return st;
    }
    return 0;
}

int32_t set_read_mime_type(VQSObject node, const TBWChar *type) {
    Held document;
    TBFormGlobals *record = nullptr;
    if (int32_t st = record_of(node, &record, &document.p, kLocSetReadMIMEType); st != 0) return st;
    char16_t *copy = nullptr;
    // The copy is made before the old text is freed. Running out of memory then leaves the old
    // type in place, and passing in the stored text itself works. A null type clears the entry, so
    // that reading gives the default again.
    if (type && !(copy = cp_strdupW(type))) {
        NC_NO_MEMORY(kLocSetReadMIMEType);
        return -1;
    }
    cp_freeW(record->readMIMEType);
    record->readMIMEType = copy;
    return 0;
}

// ---- form flags ----

uint32_t record_to_interface(uint32_t record) {
    uint32_t flags = 0;
    if ((record & kRecordNoCompute) && (record & kRecordNoComputeAtAll))
        flags |= kIfaceNoComputeAtAll;
    else if (record & kRecordNoCompute)
        flags |= kIfaceNoCompute;
    if (record & kRecordProgress) flags |= kIfaceProgress;
    for (const FlagPair &f : kFormFlags)
        if (record & f.recordBits) flags |= f.interfaceBit;
    return flags;
}

// "No compute at all" sets both record bits, because record_to_interface recognises it by the
// pair. Interface 0x00010008 becomes 0x0006 here and reads back as 0x00010000, the stronger flag
// alone.
uint32_t interface_to_record(uint32_t flags) {
    uint32_t record = 0;
    if (flags & kIfaceNoCompute) record |= kRecordNoCompute;
    if (flags & kIfaceNoComputeAtAll) record |= kRecordNoCompute | kRecordNoComputeAtAll;
    for (const FlagPair &f : kFormFlags)
        if (flags & f.interfaceBit) record |= f.recordBits;
    return record;
}

int32_t get_form_flags(VQSObject node, uint32_t *flags) {
    if (!flags) {
        NC_INVALID(kLocGetFormFlags);
        return -1;
    }
    *flags = 0;
    Held document;
    TBFormGlobals *record = nullptr;
    if (int32_t st = record_of(node, &record, &document.p, kLocGetFormFlags); st != 0) return st;
    *flags = record_to_interface(record->readFlags);
    return 0;
}

// The flags replace the old set and are not added to it: a bit left out is switched off. Callers
// that want to change one flag should start from what get_form_flags returns.
int32_t set_form_flags(VQSObject node, uint32_t flags) {
    Held document;
    TBFormGlobals *record = nullptr;
    if (int32_t st = record_of(node, &record, &document.p, kLocSetFormFlags); st != 0) return st;
    const uint32_t old = record->readFlags;
    // The read-time bits without an interface bit are kept, not cleared.
    const uint32_t word = interface_to_record(flags) | (old & kRecordReadOnly);
    // The transients bit cannot be changed here in either direction. On a form that has it, a call
    // without interface bit 0x00800000 is refused before anything is altered.
    if ((word & kRecordTransients) != (old & kRecordTransients)) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocSetFormFlags, kMsgTransients, nullptr);
        return -1;
    }
    // Either compute flag switches computing off. Without them a suspended form stays suspended,
    // so an unrelated flag change does not resume it, and a form that was off starts running
    // again.
    int32_t state = TB_COMPUTE_RUNNING;
    if (flags & (kIfaceNoCompute | kIfaceNoComputeAtAll))
        state = TB_COMPUTE_OFF;
    else if (record->computeState == TB_COMPUTE_SUSPENDED)
        state = TB_COMPUTE_SUSPENDED;
    if (state != record->computeState) {
        if (int32_t st = FormModel_SetComputeSystemState(document.p, record, state); st != 0) {
            NC_CALL(kLocSetFormFlags, st);
            return st;
        }
    }
    // The document is touched just when the bit really changes, and its flag word is read first so
    // that its other flags survive the write.
    if ((word & kRecordNoIndent) != (old & kRecordNoIndent)) {
        uint32_t documentFlags = 0;
        int32_t st = Node_GetXFDLFlags(document.p, &documentFlags);
        if (st == 0)
            st = Node_SetXFDLFlags(document.p, (word & kRecordNoIndent) ? (documentFlags | kDocumentNoIndent)
                                                                        : (documentFlags & ~kDocumentNoIndent));
        if (st != 0) {
            NC_CALL(kLocSetFormFlags, st);
            return st;
        }
    }
    // The new word is stored last, so when a step above fails, readFlags still holds the old
    // value.
    record->readFlags = word;
    return 0;
}

// ---- transmit filters ----

// The transmit marks of every element of a document, put back after a trial marking.
struct SavedMarks {
    std::vector<std::pair<VQSObject, bool>> marks;  // counted references
    SavedMarks() = default;
    SavedMarks(const SavedMarks &) = delete;
    SavedMarks &operator=(const SavedMarks &) = delete;
    ~SavedMarks() {
        for (auto &m : marks) release(m.first);
    }

    // Walks the element and its descendants depth first. The reference is taken before the entry
    // is added, so each entry holds exactly one for the destructor to release, even when the walk
    // stops halfway.
    int32_t save(VQSObject element) {
        uint32_t flags = 0;
        int32_t st = Node_GetXFDLFlags(element, &flags);
        if (st != 0) return st;
        if ((st = add_ref(element)) != 0) return st;
        marks.emplace_back(element, (flags & kTransmitMark) != 0);
        VQSObject child = nullptr;
        // Type 1 is the DOM's element type, so text and comment nodes are passed over.
        st = Node_GetFirstChildByType(element, 1, &child);
        while (st == 0 && child) {
            st = save(child);
            VQSObject next = nullptr;
            if (st == 0) st = Node_GetNextSiblingByType(child, 1, &next);
            release(child);
            child = next;
        }
        release(child);
        return st;
    }

    // Reads the flags afresh and changes just the transmit bit, so other flags altered since the
    // save are kept: 0x11 saved as unmarked goes back to 0x10. A failure on one element does not
    // stop the rest from being restored; the first error is returned.
    int32_t restore() {
        int32_t result = 0;
        for (auto &m : marks) {
            uint32_t flags = 0;
            int32_t st = Node_GetXFDLFlags(m.first, &flags);
            const uint32_t wanted = m.second ? (flags | kTransmitMark) : (flags & ~kTransmitMark);
            if (st == 0 && wanted != flags) st = Node_SetXFDLFlags(m.first, wanted);
            if (st != 0 && result == 0) result = st;
        }
        return result;
    }
};

// Finds the answer by trying it: the node's page is marked with the filter, the node's own mark is
// read, and the old marks are put back. *permitted is 0 for yes and -1 for no.
int32_t filter_permits_node(VQSObject node, uint32_t flags, VQSObject filterItem, int32_t *permitted) {
    if (!node || !permitted) {
        NC_INVALID(kLocFilterPermitsNode);
        return -1;
    }
    *permitted = -1;
    // Without a filter item nothing is filtered, so the answer is yes. This comes before the look
    // at the node's kind, so it holds for a form node too.
    if (!filterItem) {
        *permitted = 0;
        return 0;
    }
    uint32_t kind = 0;
    if (int32_t st = kind_of(node, &kind, kLocFilterPermitsNode); st != 0) return st;
    // A form node has no page to mark, so the answer stays at -1 with a success status.
    if (kind == kKindForm) return 0;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocFilterPermitsNode, 119902); st != 0) return st;
    // The marking call works on a page. A page node is used as it is; for a deeper node its page
    // is found through the element's ancestor and turned back into a form node.
    VQSObject page = node;
    if (kind != kKindPage) {
        VQSObject pageElement = nullptr;
        int32_t st = Element_GetAncestorByType(element, kKindPage, &pageElement);
        if (st == 0) st = form_node_of(pageElement, &page, true);
        if (st != 0 || !page) {
            NC_CALL(kLocFilterPermitsNode, st);
            return st ? st : -1;
        }
    }
    // The trial marking must not change the marks the form carries: they are saved for
    // every element of the document and put back afterwards.
    Held document, root;
    SavedMarks saved;
    int32_t st = Node_GetOwnerDocument(element, &document.p);
    if (st == 0) st = Document_GetDocumentElement(document.p, &root.p);
    if (st == 0 && root.p) st = saved.save(root.p);
    if (st != 0) {
        NC_CALL(kLocFilterPermitsNode, st);
        return st;
    }
    // A failed marking may already have changed some elements, so the marks are restored here too.
    // The marking error is the one returned, not the outcome of the restore.
    if ((st = ZFLMarkTransmitFlagsExW(page, filterItem, flags, nullptr)) != 0) {
        saved.restore();
        NC_CALL(kLocFilterPermitsNode, st);
        return -1;
    }
    *permitted = ZFLOKToTransmit(node);
    // The answer has been read by now, so the marks can go back. If that fails, the call fails
    // even though *permitted is filled in.
    if ((st = saved.restore()) != 0) {
        NC_CALL(kLocFilterPermitsNode, st);
        return st;
    }
    return 0;
}

} // namespace

// The functions above have no linkage outside this source, so these entries are how other code
// reaches them. A new slot function needs an entry here and its own kLoc id for reports.
void fill_format_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLSetProperty, set_property);
    NC_SLOT(table, ZFLGetProperty, get_property);
    NC_SLOT(table, ZFLGetFlags, get_flags);
    NC_SLOT(table, ZFLSetFlags, set_flags);
    NC_SLOT(table, ZFLOKToTransmit, ok_to_transmit);
    NC_SLOT(table, ZFLVersionCheck, version_check);
    NC_SLOT(table, ZFLGetChangeList, get_change_list);
    NC_SLOT(table, ZFLGetFormatChangeList, get_format_change_list);
    NC_SLOT(table, ZFLGetCheckRec, get_check_rec);
    NC_SLOT(table, ZFLGetFormatResult, get_format_result);
    NC_SLOT(table, ZFLGetReadMIMEType, get_read_mime_type);
    NC_SLOT(table, ZFLGetFormVersion, get_form_version);
    NC_SLOT(table, ZFLSetReadMIMEType, set_read_mime_type);
    NC_SLOT(table, ZFLGetFormFlags, get_form_flags);
    NC_SLOT(table, ZFLSetFormFlags, set_form_flags);
    NC_SLOT(table, ZFLFilterPermitsNode, filter_permits_node);
    NC_SLOT(table, ZFLIsValidFormat, is_valid_format);
    NC_SLOT(table, ZFLCheckValidFormats, check_valid_formats);
}

} // namespace tb::nodecompat
