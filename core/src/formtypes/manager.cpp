// The edit-check manager "com.vexo.editchecking.FTManager": a stateless singleton that
// makes check records, converts texts of the types into numbers, and runs the record
// operations for a form node through the node's check record. And the form types'
// start-up among core's built-in extensions.
#define TB_SOURCE "src/ftypes/FTManager"

#include <iterator>

#include <string>

#include "FTCheckRec.h"
#include "FTManager_impl.h"
#include "formNodeP.h"
#include "formtypes/calendar.h"
#include "formtypes/check_record.h"
#include "formtypes/formtypes.h"
#include "formtypes/numeric.h"
#include "formtypes/time_string.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/destroyed_form.h"
#include "registry/registry.h"
#include "tamberly/edit_check_functions.h"

namespace tb::core::ftypes {
namespace {

using W = char16_t;

// The class name and version are written both in formtypes.h and in the class's own header. These
// checks stop the build when the two drift apart, and pin the level on which the table list in
// register_manager_class relies.
static_assert(same_name(kManagerClass, FTManager_CLASS_NAME) && FTManager_LEVEL == 2);
static_assert(kManagerVersion == FTManager_VERSION);

// Location numbers passed along with error reports; they tell which method or step failed.
constexpr int32_t kLocClass = 100851;
constexpr int32_t kLocNewRec = 100861;
constexpr int32_t kLocIntToLong = 100870;
constexpr int32_t kLocFloatToDouble = 100873;
constexpr int32_t kLocExtensionInit = 507;

// A method that takes a form node: the C function a program calls for it, and its location.
struct ByNode {
    // Goes into the text of the null-argument message, so it must be the name of the function the
    // caller used.
    const char *function;
    int32_t location;
};
constexpr ByNode kCheckRunningValueByNode{"FTCheckRunningValueByNode", 100879};
constexpr ByNode kCheckFinalValueByNode{"FTCheckFinalValueByNode", 100882};
constexpr ByNode kCheckValueByNode{"FTCheckValueByNode", 100885};
constexpr ByNode kSetInputByNode{"FTSetInputStringByNode", 100888};
constexpr ByNode kSetUserPrefsByNode{"FTSetUserPrefsByNode", 100891};
constexpr ByNode kFieldTemplateByNode{"FTGetFieldTemplateByNode", 100894};
constexpr ByNode kCheckTypeByNode{"FTGetCheckTypeByNode", 100897};
constexpr ByNode kChangedFlagByNode{"FTGetChangedFlagByNode", 100900};
constexpr ByNode kInputEmptyFlagByNode{"FTGetInputEmptyFlagByNode", 100903};
constexpr ByNode kMessageByNode{"FTGetMessageByNode", 100906};
constexpr ByNode kOutputByNode{"FTGetOutputStringByNode", 100909};

// A null argument of a by-node function, refused naming the function and the argument.
void refuse_null(const ByNode &method, const char *which) {
    // For the input of FTSetInputStringByNode this gives: FTSetInputStringByNode: the input (its
    // second argument) is null. The caller's phrase therefore has to read well between "the" and
    // "is null".
    const std::string text = std::string(method.function) + ": the " + which + " is null";
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, method.location, TB_MSG_INVALID_PARAMETERS, text.c_str());
}
constexpr const char *kNode = "node (its first argument)";

// The node's check record (it stays the node's), or null after 107 at the method's location;
// a null node and a node of a destroyed form are refused in the method's name.
VQSObject record_of_node(VQSObject node, const ByNode &method) {
    // The null test comes first so that the message can name the argument; only a non-null node
    // goes on to the destroyed-form test and the lookup.
    if (!node) {
        refuse_null(method, kNode);
        return nullptr;
    }
    if (refused_destroyed_form(node, method.function, method.location)) return nullptr;
    VQSObject record = nullptr;
    // A failing lookup and a lookup that yields no record are treated alike. The callers see only
    // null and turn it into kError or a null text without reporting again.
    if (!node || ZFLGetCheckRec(node, &record) != 0 || !record) {
        TB_CORE_INVALID(method.location);
        return nullptr;
    }
    return record;
}

// The manager object itself is not used, here or in the other methods of this file: what a by-node
// method works on comes from the node's record.
VQSObject mgr_new_rec(VQSObject) { return new_check_record(kLocNewRec); }

int16_t mgr_int_to_long(VQSObject, const W *text, uint32_t *value) try {
    if (!text || !value) {
        TB_CORE_INVALID(kLocIntToLong);
        return kError;
    }
    // The local starts at 0 and is copied to the caller's variable whatever the status, so the
    // status must be looked at before the value. A negative number arrives as its unsigned
    // pattern: -1 becomes 0xFFFFFFFF.
    int32_t v = 0;
    int32_t st = int_to_long(text, v);
    *value = static_cast<uint32_t>(v);
    return static_cast<int16_t>(st);
} TB_CORE_C_BOUNDARY(kLocIntToLong, kError)

int16_t mgr_float_to_double(VQSObject, const W *text, double *value) try {
    if (!text || !value) {
        TB_CORE_INVALID(kLocFloatToDouble);
        return kError;
    }
    // Converts straight into the caller's variable, with no local in between as in
    // mgr_int_to_long. The result codes run down to -1000 and fit the 16-bit return.
    return static_cast<int16_t>(float_to_double(text, *value));
} TB_CORE_C_BOUNDARY(kLocFloatToDouble, kError)

// The check of the node's record in `mode`, for the method `method`. Its other failures
// are reported under FTCheckValueByNode's location, whichever of the three was called.
int16_t check_value_by_node(VQSObject node, int16_t mode, const ByNode &method) {
    // Repeats the first two tests of record_of_node instead of calling it, because a failed lookup
    // is reported here with its status and at a fixed location.
    if (!node) {
        refuse_null(method, kNode);
        return kError;
    }
    if (refused_destroyed_form(node, method.function, method.location)) return kError;
    VQSObject record = nullptr;
    int16_t st = ZFLGetCheckRec(node, &record);
    if (st != 0 || !record) {
        TB_CORE_CALL(kCheckValueByNode.location, st);
        return kError;
    }
    // The check runs through the record object, so its output and flags stay in the node's record,
    // where the getters below read them afterwards.
    return FTCheckValue(record, mode);
}

int16_t mgr_check_value_by_node(VQSObject, VQSObject node, int16_t mode) {
    // The mode is handed on as given, and an incomplete value comes back as kIncomplete even when
    // the mode is kModeFinal. Only the final-value method turns that code into kInvalid.
    return check_value_by_node(node, mode, kCheckValueByNode);
}

int16_t mgr_check_running_value_by_node(VQSObject, VQSObject node) {
    return check_value_by_node(node, kModeRunning, kCheckRunningValueByNode);
}

int16_t mgr_check_final_value_by_node(VQSObject, VQSObject node) {
    int16_t r = check_value_by_node(node, kModeFinal, kCheckFinalValueByNode);
    // Nothing more is going to be typed, so -10 becomes -100; 0, -100 and -1000 pass through
    // unchanged.
    return r == kIncomplete ? static_cast<int16_t>(kInvalid) : r;
}

int32_t mgr_set_input_by_node(VQSObject, VQSObject node, const char *text) {
    if (!node || !text) {
        // When both arguments are null, the message names the node.
        refuse_null(kSetInputByNode, !node ? kNode : "input (its second argument)");
        return kError;
    }
    VQSObject record = record_of_node(node, kSetInputByNode);
    return record ? FTSetInputString(record, text) : kError;
}

int32_t mgr_set_user_prefs_by_node(VQSObject, VQSObject node, int16_t prefs) {
    // Zero is refused here, before the node is looked at, although set_user_prefs itself would
    // accept it. A call with a null node and zero preferences therefore reports the preferences.
    if (prefs == 0) {
        TB_CORE_INVALID(kSetUserPrefsByNode.location);
        return kError;
    }
    VQSObject record = record_of_node(node, kSetUserPrefsByNode);
    return record ? FTSetUserPrefs(record, prefs) : kError;
}

// A copy for the caller.
W *mgr_field_template_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kFieldTemplateByNode);
    return record ? FTGetFieldTemplateExW(record) : nullptr;
}

int16_t mgr_check_type_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kCheckTypeByNode);
    // kError is negative and the type codes run from 0 to 10, so the two cannot be confused.
    return record ? FTGetCheckType(record) : static_cast<int16_t>(kError);
}

int16_t mgr_changed_flag_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kChangedFlagByNode);
    // The flag has three outcomes: 0 for yes, -100 for no and -1000 for no record. Yes is 0, so
    // the result must be compared with kYes and not used as a truth value.
    return record ? FTGetChangedFlag(record) : static_cast<int16_t>(kError);
}

int16_t mgr_input_empty_flag_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kInputEmptyFlagByNode);
    return record ? FTGetInputEmptyFlag(record) : static_cast<int16_t>(kError);
}

// The record's own text (it stays the record's).
W *mgr_message_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kMessageByNode);
    return record ? FTGetMessageW(record) : nullptr;
}

W *mgr_output_by_node(VQSObject, VQSObject node) {
    VQSObject record = record_of_node(node, kOutputByNode);
    return record ? FTGetOutputStringW(record) : nullptr;
}

} // namespace

TBStatus register_manager_class() {
    // Makes a repeated call harmless: a class already registered in this version counts as
    // success.
    if (class_registered(kManagerClass, kManagerVersion)) return 0;
    FTManager_EPV t{};
    FTManager_InitTable(as_epv(t), FTManager_VERSION);
#define TB_FT_SLOT(m, f) wide_slot<FTManager_##m##_SlotA, FTManager_##m##_SlotW>(&f)
    t.FTNewRec = &mgr_new_rec;
    // Methods that take or return UTF-16 text go through TB_FT_SLOT, which pastes the method's
    // name into its _SlotA and _SlotW types. The other methods are assigned directly, and the
    // compiler checks their signatures against the table.
    t.FTIntToLong = TB_FT_SLOT(FTIntToLong, mgr_int_to_long);
    t.FTFloatToDouble = TB_FT_SLOT(FTFloatToDouble, mgr_float_to_double);
    t.FTTimeToDouble = TB_FT_SLOT(FTTimeToDouble, manager_time_to_double);
    t.FTConvertDate = TB_FT_SLOT(FTConvertDate, manager_convert_date);
    t.FTDateToLong = TB_FT_SLOT(FTDateToLong, manager_date_to_long);
    t.FTMonthToLong = TB_FT_SLOT(FTMonthToLong, manager_month_to_long);
    t.FTDayOfMonthToLong = TB_FT_SLOT(FTDayOfMonthToLong, manager_day_of_month_to_long);
    t.FTDayOfWeekToLong = TB_FT_SLOT(FTDayOfWeekToLong, manager_day_of_week_to_long);
    t.FTYearToLong = TB_FT_SLOT(FTYearToLong, manager_year_to_long);
    t.FTCheckRunningValueByNode = &mgr_check_running_value_by_node;
    t.FTCheckFinalValueByNode = &mgr_check_final_value_by_node;
    t.FTCheckValueByNode = &mgr_check_value_by_node;
    t.FTSetInputStringByNode = &mgr_set_input_by_node; // narrow whatever the class's kind
    t.FTSetUserPrefsByNode = &mgr_set_user_prefs_by_node;
    t.FTGetFieldTemplateByNode = TB_FT_SLOT(FTGetFieldTemplateByNode, mgr_field_template_by_node);
    t.FTGetCheckTypeByNode = &mgr_check_type_by_node;
    t.FTGetChangedFlagByNode = &mgr_changed_flag_by_node;
    t.FTGetInputEmptyFlagByNode = &mgr_input_empty_flag_by_node;
    t.FTGetMessageByNode = TB_FT_SLOT(FTGetMessageByNode, mgr_message_by_node);
    t.FTGetOutputStringByNode = TB_FT_SLOT(FTGetOutputStringByNode, mgr_output_by_node);
#undef TB_FT_SLOT
    // The manager's own table stands at index 2 of the list, the level asserted at the top of the
    // file. The number of method names is taken from the array, so it follows when a name is
    // added.
    TBStatus st = register_generated_class(kManagerClass, FTManager_VERSION, FTManager_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(t)},
                                           FTManager_MethodNames,
                                           static_cast<int32_t>(std::size(FTManager_MethodNames)));
    if (st != 0) TB_CORE_CALL(kLocClass, st);
    return st;
}

} // namespace tb::core::ftypes

TBStatus FTExtensionInit(VQSObject registry) {
    using namespace tb::core::ftypes;
    if (!registry) {
        TB_CORE_INVALID(kLocExtensionInit);
        return -1;
    }
    // Both classes have to be registered before the singleton starts: it is an object of the
    // first, and its FTNewRec makes objects of the second. The first failure skips the steps after
    // it.
    TBStatus st = register_manager_class();
    if (st == 0) st = register_check_rec_class();
    // The else below belongs to this test, so it reports only a failed registration. A failure to
    // start the singleton is returned as it is; the location is passed into that call instead.
    if (st == 0) st = tb::core::start_service_singleton(registry, kManagerClass, kLocExtensionInit);
    else TB_CORE_CALL(kLocExtensionInit, st);
    return st;
}
