// Registration of the module's classes and of their manager types.
#include "support/register.h"

#include "DictionaryManager.h"
#include "support/common.h"

namespace tb::dictionary {

// Registers a class through modulekit and then, if it has manager types, hands each one in order
// to the dictionary manager, stopping at the first that fails. A class without types never touches
// the manager. The other function is a separate check by which the dictionaries recognise typed
// values.
int32_t register_dictionary_class(const modulekit::ClassDefinition &def, modulekit::ClassGuard &guard,
                                  const ManagerTypes &types) {
    if (guard.done == 0) return 0;
    if (int32_t st = modulekit::register_class(def, guard); st != 0) return st;
    if (types.count == 0) return 0;
    const char16_t *source = def.source;
    Held manager;
    int32_t st = DictionaryManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st != 0) {
        VK_CALL(source, def.location, st);
        return st;
    }
    for (int32_t i = 0; i < types.count; ++i) {
        st = types.constraints
                 ? DictionaryManager_RegisterConstraintTypeW(manager.o, types.names[i], def.name, types.classVersion)
                 : DictionaryManager_RegisterDictionaryMIMETypeW(manager.o, types.names[i], def.name,
                                                                 types.classVersion);
        if (st != 0) {
            VK_CALL(source, def.location, st);
            return st;
        }
    }
    return 0;
}

// The instance check answers 0 for yes, so its result is compared with 0; null counts as no.
bool is_user_data(VQSObject object) {
    return object && VQSObject_IsInstanceOfW(object, kUserDataClass) == 0;
}

} // namespace tb::dictionary
