// The module entry of spellcheck.vqx: a spell checker for the viewer over Hunspell,
// registered as the implementation of "com.vexo.viewer.SpellChecker".
#include <QApplication>
#include <QWidget>

#include <memory>

#include "SpellChecker_impl.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "spell/spell_dialog.h"
#include "spell/speller.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::spellcheck {
namespace {

constexpr const char16_t *kClass = u"com.vexo.viewer.SpellChecker";
constexpr uint32_t kVersion = 0x01000300u;
constexpr const char16_t *kSource = u"src/spellcheck";
constexpr int32_t kLocEntry = 507, kLocRegister = 102901, kLocInit = 102902, kLocCheck = 102903;

modulekit::ClassGuard g_guard;
// The one speller of the process: spelling runs on the user-interface thread only.
std::unique_ptr<Speller> g_speller;

// Created on first use, so loading the module builds no speller. There is no lock; the calls must
// stay on the one thread named above.
Speller &speller() {
    if (!g_speller) g_speller = std::make_unique<Speller>();
    return *g_speller;
}

// A null folder becomes an empty one, which leaves the speller without a words file: added words
// are then accepted in memory but not written. Calling this again replaces the list of user words
// with that of the new folder.
int32_t spell_init(VQSObject o, const TBWChar *folder) {
    if (!o) {
        VK_INVALID(kSource, kLocInit);
        return -1;
    }
    speller().set_folder(folder ? QString::fromStdU16String(folder).toStdString() : std::string());
    return 0;
}

// The return value only tells whether the arguments were usable; the outcome of the check goes to
// *result. A cancelled check therefore returns 0 with *result at -17. A flag of 0 limits the check
// to the selection.
int32_t spell_check(VQSObject o, uintptr_t owner, uintptr_t edit, int16_t flag, int16_t *result) {
    if (!o || !result) {
        VK_INVALID(kSource, kLocCheck);
        return -1;
    }
    *result = kDone;
    // Without a field the call begins a session: words ignored before count again.
    if (!edit) {
        speller().begin_session();
        return 0;
    }
    // Widgets need a QApplication, so without one the check is refused before the dialog is built.
    if (!qApp) {
        *result = kFailed;
        return 0;
    }
    *result = check_edit(reinterpret_cast<QWidget *>(owner), reinterpret_cast<QWidget *>(edit), flag == 0, speller());
    return 0;
}

} // namespace

int32_t register_spell_checker(VQSObject registry) {
    // Static, because the definition takes a pointer from the table and the table must still exist
    // after this function returns.
    static modulekit::Table<SpellChecker_SlotCount> t;
    t.version = kVersion;
    t.set(SpellChecker_Slot_SPELLInit, &spell_init);
    t.set(SpellChecker_Slot_SPELLCheckSpelling, &spell_check);
    // The names stand in the same order as the slots set above; a new method needs a slot, a name
    // and a higher functionCount.
    static const char16_t *const kNames[] = {u"SPELLInit", u"SPELLCheckSpelling"};
    modulekit::ClassDefinition def{};
    def.name = kClass;
    def.version = kVersion;
    def.minVersion = kVersion;
    def.base = u"com.vexo.GenericInterface";
    def.baseVersion = 0x01010300u;
    def.location = kLocRegister;
    def.source = kSource;
    def.levelCount = 3;
    def.levels[2] = {t.epv()};
    def.functionNames = kNames;
    def.functionCount = 2;
    int32_t st = modulekit::register_class(def, g_guard);
    if (st != 0) return st;
    VQSObject checker = VQSObject_AllocateObjectW(kClass, kVersion, -1, 0);
    if (!checker) return -1;
    // A refused registration deletes the object, while a successful one gives up only the
    // reference held here.
    st = VQXRegisterInterfaceW(registry, checker, kClass, kVersion, kVersion, 1, 0, nullptr, 0, nullptr);
    if (st != 0) {
        VQSObject_DeleteObject(checker);
        return st;
    }
    VQSObject_ReleaseRef(checker);
    return 0;
}

} // namespace tb::spellcheck

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("spellcheck.vqx version %s", TB_VERSION_TEXT);
    int32_t st = tb::spellcheck::register_spell_checker(vqx);
    // The detailed status goes to the report only; the caller sees 0 or -1.
    if (st != 0) VK_CALL(tb::spellcheck::kSource, tb::spellcheck::kLocEntry, st);
    return static_cast<int16_t>(st != 0 ? -1 : 0);
}
