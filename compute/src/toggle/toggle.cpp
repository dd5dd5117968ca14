// The toggle notifier (com.Tamberly.compute.XFDLToggleComputeNotifier). Every execution of
// the nested compute that watches x in toggle(x [, from, to]) hands the new text to Notify,
// which compares it with the text of the previous execution and sets or clears the toggled
// bit of the record; the toggle node of the outer formula reads that bit.
#include "toggle/toggle.h"

#include <cstdlib>

#include "Compute.h"
#include "ComputeNotifier_impl.h"
#include "compute_classes.h"
#include "evaluate/value.h"
#include "language/walks.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define CP_SOURCE u"src/compute/XFDLToggleComputeNotifier"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocNewNotifier = 3702;
constexpr int32_t kLocRegister = 3703;
constexpr int32_t kLocOnCreation = 3704;
constexpr int32_t kLocOnDestruction = 3705;
constexpr int32_t kLocNotify = 3706;
constexpr int32_t kLocMissingCompute = 117517;

// VQSObject_GetDataW's answer when nothing is stored under the name.
constexpr int32_t kNoData = 150;

modulekit::ClassGuard g_guard;

// Texts compare exactly, unit by unit; a null text is the empty one.
bool same_text(const char16_t *a, const char16_t *b) {
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

int32_t record_of(VQSObject object, ToggleRecord **record) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(object, kToggleNotifierClass, &data);
    if (st == 0 && !data) st = kNoData;
    *record = static_cast<ToggleRecord *>(data);
    return st;
}

int16_t on_creation(VQSObject object) {
    auto *record = static_cast<ToggleRecord *>(std::calloc(1, sizeof(ToggleRecord)));
    if (!record) {
        CP_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    if (int32_t st = VQSObject_SetDataW(object, kToggleNotifierClass, record); st != 0) {
        std::free(record);
        CP_CALL(kLocOnCreation, st);
        return static_cast<int16_t>(st);
    }
    return 0;
}

void free_operand(ToggleOperand &operand, bool isTree) {
    if (isTree)
        ComputeNodeFree(operand.tree);
    else
        cp_freeW(operand.text);
    operand.text = nullptr;
}

int16_t on_destruction(VQSObject object) {
    ToggleRecord *record = nullptr;
    int32_t st = record_of(object, &record);
    if (st == kNoData) return 0;
    if (st != 0) {
        CP_CALL(kLocOnDestruction, st);
        return static_cast<int16_t>(st);
    }
    VQSObject_SetDataW(object, kToggleNotifierClass, nullptr);
    cp_freeW(record->last);
    free_operand(record->from, record->flags & kFromIsTree);
    free_operand(record->to, record->flags & kToIsTree);
    std::free(record);
    return 0;
}

// The text of a from or to operand: the literal itself, or the tree evaluated against the
// context node as a string. `value` keeps what was evaluated until the caller frees it.
int32_t operand_text(const ToggleOperand &operand, bool isTree, VQSObject contextNode, ComputeValue *value,
                     const char16_t **text) {
    if (!isTree) {
        *text = operand.text;
        return 0;
    }
    if (int32_t st = XCUComputeEvaluate(operand.tree, kValueString, contextNode, value); st != 0) return st;
    if (int32_t st = XCUConvertToString(value); st != 0) return st;
    *text = value->string;
    return 0;
}

// Decides the toggle of a notifier with both a from and a to value.
int32_t toggle_between(ToggleRecord *record, VQSObject compute, const char16_t *value) {
    const bool fromTree = record->flags & kFromIsTree;
    const bool toTree = record->flags & kToIsTree;
    VQSObject contextNode = nullptr;
    if (fromTree || toTree) {
        if (!compute) {
            CP_INVALID(kLocMissingCompute);
            return -1;
        }
        if (int32_t st = Compute_GetContextNode(compute, &contextNode); st != 0) {
            CP_CALL(kLocNotify, st);
            return st;
        }
    }
    ComputeValue fromValue, toValue;
    const char16_t *fromText = nullptr;
    const char16_t *toText = nullptr;
    int32_t st = operand_text(record->from, fromTree, contextNode, &fromValue, &fromText);
    if (st == 0) st = operand_text(record->to, toTree, contextNode, &toValue, &toText);
    modulekit::release(contextNode);
    if (st == 0) {
        if (same_text(record->last, fromText) && same_text(value, toText))
            record->flags |= kToggled;
        else
            record->flags &= ~kToggled;
    }
    XCUFreeValue(&fromValue);
    XCUFreeValue(&toValue);
    if (st != 0) {
        CP_CALL(kLocNotify, st);
        return st;
    }
    XCUResetToggles(record->innerToggles);
    return 0;
}

int32_t notify(VQSObject self, VQSObject compute, const TBWChar *value) {
    if (!self) {
        CP_INVALID(kLocNotify);
        return -1;
    }
    ToggleRecord *record = nullptr;
    if (int32_t st = record_of(self, &record); st != 0) {
        CP_CALL(kLocNotify, st);
        return st;
    }
    // The first value is its own predecessor: a lone toggle(x) does not fire on it.
    if (!record->last) {
        record->last = cp_strdupW(value);
        if (!record->last) {
            CP_NO_MEMORY(kLocNotify);
            return -1;
        }
    }
    if (record->from.text && record->to.text) {
        if (int32_t st = toggle_between(record, compute, value); st != 0) return st;
    } else if (same_text(record->last, value)) {
        record->flags &= ~kToggled;
    } else {
        record->flags |= kToggled;
    }
    char16_t *copy = cp_strdupW(value);
    if (!copy) {
        CP_NO_MEMORY(kLocNotify);
        return -1;
    }
    cp_freeW(record->last);
    record->last = copy;
    return 0;
}

} // namespace

int32_t VQS_XFDLToggleComputeNotifier_RegisterClass() {
    if (g_guard.done == 0) return 0;
    static modulekit::Table<ComputeNotifier_SlotCount> table;
    table.version = kComputeVersion;
    table.set(ComputeNotifier_Slot_Notify, &notify);
    modulekit::ClassDefinition def{};
    def.name = kToggleNotifierClass;
    def.version = kComputeVersion;
    def.interfaceName = kComputeNotifierInterface;
    def.interfaceVersion = kComputeVersion;
    def.location = kLocRegister;
    def.source = CP_SOURCE;
    def.levelCount = ComputeNotifier_LEVEL + 1;
    def.levels[ComputeNotifier_LEVEL] = {table.epv(), nullptr};
    def.onCreation = on_creation;
    def.onDestruction = on_destruction;
    return modulekit::register_class(def, g_guard);
}

int32_t XCUNewToggleNotifier(VQSObject *notifier, ToggleRecord **record) {
    if (notifier) *notifier = nullptr;
    if (record) *record = nullptr;
    if (!notifier || !record) {
        CP_INVALID(kLocNewNotifier);
        return -1;
    }
    VQSObject made = VQSObject_AllocateObjectW(kToggleNotifierClass, kComputeVersion, -1, 0);
    if (!made) {
        CP_CALL(kLocNewNotifier, 0);
        return -1;
    }
    ToggleRecord *data = nullptr;
    if (int32_t st = record_of(made, &data); st != 0) {
        modulekit::release(made);
        CP_CALL(kLocNewNotifier, st);
        return -1;
    }
    *notifier = made;
    *record = data;
    return 0;
}

} // namespace tb::compute
