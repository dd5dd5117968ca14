// The class "com.vexo.viewer.SigningCeremony": its eight methods run the ceremony over the
// system's form operations and the viewer's view.
#include "SigningCeremony_impl.h"
#include "ceremony/ceremony.h"
#include "ceremony/ceremony_class.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/cp_string.h"

namespace tb::sealstage {
namespace {

// Adapts the class's slot calls to the C++ `Ceremony` object. Each slot function rejects a null
// object with an error record and -1, then builds a temporary `Ceremony` over the system's form
// operations and the installed view, and forwards the call with pointers turned into strings and
// integers into flags. The object itself is just tested for null, so no ceremony state lives in
// it. `register_ceremony_class` puts the functions into the slot table, and has to succeed before
// `SigningCeremonyInit` can allocate an object of the class.
constexpr int32_t kLocRegister = 102801;
modulekit::ClassGuard g_guard;

// A null pointer becomes an empty string, since building a `std::u16string` from null is
// undefined. `Ceremony` therefore can't tell a missing filter from an empty one.
std::u16string text_of(const TBWChar *s) { return s ? std::u16string(s) : std::u16string(); }

// The view is read anew for each slot call, so one installed after registration is picked up by
// the next call. It may be null here; `execute` then returns an error.
Ceremony ceremony() { return Ceremony(system_form_ops(), current_view()); }

// The unnamed integer between the two flags is accepted and dropped, but must keep its place to
// match the slot's signature. Flags count as set for any nonzero value, so -1 and 1 mean the same.
int32_t sc_execute(VQSObject o, uintptr_t window, VQSObject form, VQSObject button, const TBWChar *filter,
                   int32_t readOnly, int32_t, int32_t engineUnavailable, int32_t *changed) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102810);
        return -1;
    }
    return ceremony().execute(window, form, button, text_of(filter), readOnly != 0, engineUnavailable != 0, changed);
}
int32_t sc_ok(VQSObject o, uintptr_t, VQSObject, const TBWChar *, const TBWChar *, int32_t *changed) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102813);
        return -1;
    }
    return ceremony().handle_ok(changed);
}
int32_t sc_sign(VQSObject o, uintptr_t window, VQSObject form, VQSObject button, const TBWChar *filter,
                int32_t *changed) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102816);
        return -1;
    }
    return ceremony().handle_sign(window, form, button, text_of(filter), changed);
}
int32_t sc_delete(VQSObject o, uintptr_t window, VQSObject form, VQSObject button, const TBWChar *filter,
                  const TBWChar *text, int32_t engineUnavailable, int32_t *changed) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102819);
        return -1;
    }
    return ceremony().handle_delete(window, form, button, text_of(filter), text_of(text), engineUnavailable != 0,
                                    changed);
}
int32_t sc_advanced(VQSObject o, uintptr_t window, VQSObject form, VQSObject button, const TBWChar *text) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102822);
        return -1;
    }
    return ceremony().handle_advanced(window, form, button, text_of(text));
}
int32_t sc_identity(VQSObject o, uintptr_t window, VQSObject button, const TBWChar *filter, TBWChar **identity) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102825);
        return -1;
    }
    // No out for the identity: nothing is asked.
    if (!identity) return 0;
    *identity = nullptr;
    std::u16string id;
    int32_t st = ceremony().get_identity(window, button, text_of(filter), &id);
    // Success with an empty id is passed on as 0 with `*identity` still null, so callers must test
    // the pointer as well as the status.
    if (st != 0 || id.empty()) return st;
    // `id` dies with this call, so the caller gets its own copy and has to free it.
    if (!(*identity = cp_strdupW(id.c_str()))) {
        VK_NO_MEMORY(u"src/sealstage", 102825);
        return -1;
    }
    return 0;
}
int32_t sc_demographics(VQSObject o, uintptr_t window, VQSObject form, VQSObject button, int32_t verify,
                        TBWChar **text) {
    // Unlike `sc_identity`, a null out pointer is an error here.
    if (!o || !text) {
        VK_INVALID(u"src/sealstage", 102828);
        return -1;
    }
    *text = nullptr;
    std::u16string t;
    int32_t st = ceremony().get_demographic_text(window, form, button, verify != 0, &t);
    if (st != 0 || t.empty()) return st;
    if (!(*text = cp_strdupW(t.c_str()))) {
        VK_NO_MEMORY(u"src/sealstage", 102828);
        return -1;
    }
    return 0;
}
int32_t sc_certificate(VQSObject o, uintptr_t window, VQSObject button, const TBWChar *filter,
                       VQSObject *certificate) {
    if (!o) {
        VK_INVALID(u"src/sealstage", 102831);
        return -1;
    }
    return ceremony().get_certificate(window, button, text_of(filter), certificate);
}

} // namespace

int32_t register_ceremony_class() {
    // Static, so the table outlives this call, while `def` is a local that lasts only until
    // `register_class` returns.
    static modulekit::Table<SigningCeremony_SlotCount> t;
    t.version = kCeremonyVersion;
    t.set(SigningCeremony_Slot_SCExecute, &sc_execute);
    t.set(SigningCeremony_Slot_SCHandleOK, &sc_ok);
    t.set(SigningCeremony_Slot_SCHandleSign, &sc_sign);
    t.set(SigningCeremony_Slot_SCHandleDelete, &sc_delete);
    t.set(SigningCeremony_Slot_SCHandleAdvanced, &sc_advanced);
    t.set(SigningCeremony_Slot_SCGetIdentity, &sc_identity);
    t.set(SigningCeremony_Slot_SCGetDemographicText, &sc_demographics);
    t.set(SigningCeremony_Slot_SCGetCertificate, &sc_certificate);
    // Names stand in the same order as the slots set above. A new method needs a slot, a name here
    // and a higher `functionCount`.
    static const char16_t *const kNames[] = {u"SCExecute",        u"SCHandleOK",    u"SCHandleSign",
                                             u"SCHandleDelete",   u"SCHandleAdvanced", u"SCGetIdentity",
                                             u"SCGetDemographicText", u"SCGetCertificate"};
    modulekit::ClassDefinition def{};
    def.name = kCeremonyClass;
    def.version = kCeremonyVersion;
    def.minVersion = 0x01000300u;
    def.base = u"com.vexo.GenericInterface";
    def.baseVersion = 0x01010300u;
    def.location = kLocRegister;
    def.source = u"src/sealstage";
    // Only the last of the three levels is filled; levels 0 and 1 keep the zeros from `def{}`.
    def.levelCount = 3;
    def.levels[2] = {t.epv()};
    def.functionNames = kNames;
    def.functionCount = 8;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::sealstage
