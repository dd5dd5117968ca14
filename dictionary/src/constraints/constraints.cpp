// The two constraint classes: "mandatory" (an item must be present and, when it holds a
// string, not empty) and "editCheck" (registered, not implemented).
#include <cstdlib>

#include "DictionaryConstraint.h"
#include "VQSUserData.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/cp_printf.h"

namespace tb::dictionary {
namespace {

constexpr const char16_t *kMandatorySource = u"src/dictionary/constraints/MandatoryConstraint";
constexpr const char16_t *kEditCheckSource = u"src/dictionary/constraints/EditCheckConstraint";
constexpr const char16_t *kConstraintBase = u"com.vexo.DictionaryConstraint";
constexpr const char16_t *kMandatoryClass = u"com.vexo.dictionaryConstraints.MandatoryConstraint";
constexpr const char16_t *kEditCheckClass = u"com.vexo.dictionaryConstraints.EditCheckConstraint";

constexpr int32_t kLocMandatoryRegister = 2208;
constexpr int32_t kLocMandatoryVerify = 2209;
constexpr int32_t kLocEditCheckRegister = 2212;
constexpr int32_t kLocEditCheckCreation = 2213;
constexpr int32_t kLocEditCheckVerify = 2215;
constexpr int32_t kLocEditCheckRead = 2216;
constexpr int32_t kLocEditCheckWrite = 2217;
constexpr int32_t kMsgMandatory = 2218;
constexpr int32_t kTypeString = 1;

// ---- mandatory ----

int32_t mandatory_verify(VQSObject constraint, VQSObject, const TBWChar *key, VQSObject item, int32_t presenceOnly,
                         TBWChar **message, int32_t *violated) {
    if (!constraint || !violated) {
        VK_INVALID(kMandatorySource, kLocMandatoryVerify);
        return -1;
    }
    *violated = 0;
    if (message) *message = nullptr;
    if (presenceOnly != 0) return 0;
    bool violation = false;
    if (!item) {
        violation = true;
    } else if (is_user_data(item)) {
        int32_t type = 0;
        if (int32_t st = VQUDGetType(item, &type); st != 0) {
            VK_CALL(kMandatorySource, kLocMandatoryVerify, st);
            return -1;
        }
        if (type == kTypeString) {
            HeldW text;
            if (int32_t st = VQUDGetStringW(item, &text.p); st != 0) {
                VK_CALL(kMandatorySource, kLocMandatoryVerify, st);
                return -1;
            }
            violation = !text.p || text.p[0] == 0;
        }
    }
    if (!violation) return 0;
    *violated = -1;
    if (message) *message = cp_csmprintfW(kMsgMandatory, key ? key : u"");
    return 0;
}

int32_t mandatory_read(VQSObject constraint, VQSObject) {
    (void)constraint;
    VK_UNIMPLEMENTED(kMandatorySource, 2210);
    return -1;
}
int32_t mandatory_write(VQSObject constraint, VQSObject) {
    (void)constraint;
    VK_UNIMPLEMENTED(kMandatorySource, 2211);
    return -1;
}

// ---- edit check ----

// The edit check's private record: one word that nothing reads.
struct EditCheckRecord {
    int32_t unused = 0;
};
int32_t g_editCheckToken = 0;

TBStatus edit_check_created(VQSObject object) {
    auto *r = new (std::nothrow) EditCheckRecord;
    if (!r) {
        VK_NO_MEMORY(kEditCheckSource, kLocEditCheckCreation);
        return -1;
    }
    if (!attach_record(object, g_editCheckToken, kEditCheckClass, r)) {
        delete r;
        VK_CALL(kEditCheckSource, kLocEditCheckCreation, -1);
        return -1;
    }
    return 0;
}
TBStatus edit_check_destroyed(VQSObject object) {
    delete detach_record<EditCheckRecord>(object, g_editCheckToken, kEditCheckClass);
    return 0;
}

int32_t edit_check_verify(VQSObject, VQSObject, const TBWChar *, VQSObject, int32_t, TBWChar **message,
                          int32_t *violated) {
    if (violated) *violated = -1;
    if (message) *message = nullptr;
    VK_UNIMPLEMENTED(kEditCheckSource, kLocEditCheckVerify);
    return -1;
}
int32_t edit_check_read(VQSObject, VQSObject) {
    VK_UNIMPLEMENTED(kEditCheckSource, kLocEditCheckRead);
    return -1;
}
int32_t edit_check_write(VQSObject, VQSObject) {
    VK_UNIMPLEMENTED(kEditCheckSource, kLocEditCheckWrite);
    return -1;
}

modulekit::ClassGuard g_mandatoryGuard, g_editCheckGuard;

int32_t register_constraint(const char16_t *name, const char16_t *type, const char16_t *source, int32_t location,
                            modulekit::ClassGuard &guard, modulekit::Table<3> &table, VQSDeleteListenerProc created,
                            VQSDeleteListenerProc destroyed, int32_t *token) {
    modulekit::ClassDefinition def{};
    def.name = name;
    def.version = kVersion1;
    def.base = kConstraintBase;
    def.baseVersion = kVersion1;
    def.flags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
    def.location = location;
    def.source = source;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.onCreation = created;
    def.onDestruction = destroyed;
    if (token) {
        def.dataSize = sizeof(void *);
        def.dataToken = token;
    }
    static const char16_t *types[1];
    types[0] = type;
    ManagerTypes t{types, 1, true, kVersion1};
    return register_dictionary_class(def, guard, t);
}

} // namespace

int32_t register_edit_check_class() {
    static modulekit::Table<3> table;
    table.version = kVersion1;
    table.set(0, &edit_check_verify);
    table.set(1, &edit_check_read);
    table.set(2, &edit_check_write);
    return register_constraint(kEditCheckClass, u"editCheck", kEditCheckSource, kLocEditCheckRegister,
                               g_editCheckGuard, table, &edit_check_created, &edit_check_destroyed,
                               &g_editCheckToken);
}

int32_t register_mandatory_class() {
    static modulekit::Table<3> table;
    table.version = kVersion1;
    table.set(0, &mandatory_verify);
    table.set(1, &mandatory_read);
    table.set(2, &mandatory_write);
    return register_constraint(kMandatoryClass, u"mandatory", kMandatorySource, kLocMandatoryRegister,
                               g_mandatoryGuard, table, nullptr, nullptr, nullptr);
}

} // namespace tb::dictionary
