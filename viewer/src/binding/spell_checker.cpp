/*
 * Binds one spell checker from the interface registry on first use and passes the viewer's calls
 * to it. Both init and check_spelling go through bind, which keeps the outcome of its single
 * look-up, found or not. The reference is held until shutdown, which the destructor also runs.
 * Errors reported by the look-up or the checker are cleared here, so none stays pending for the
 * caller.
 */
#include "binding/spell_checker.h"

#include "SpellChecker.h"
#include "VQX.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"

extern "C" TB_API VQSObject VQSGetGlobalVQX(void);

namespace tb::viewer {
namespace {
constexpr uint32_t kSpellCheckerVersion = 0x01000300u;
constexpr int16_t kNoneMatches = 3;
} // namespace

SpellChecker::~SpellChecker() { shutdown(); }

int16_t SpellChecker::bind() {
    if (!lookedUp_) {
        lookedUp_ = true;
        int16_t match = 0;
        VQSObject found = nullptr;
        int16_t st = VQXLookupInterface(VQSGetGlobalVQX(), "com.vexo.viewer.SpellChecker", kSpellCheckerVersion, 0,
                                        nullptr, 0, &match, &found);
        if (st == 0 && match != kNoneMatches && found) checker_ = found;
        else {
            // An object can come back with a refused match; checker_ does not take it, so its
            // reference is released here.
            if (found) VQSObject_ReleaseRef(found);
            ZEClearError(0);
        }
    }
    return checker_ ? 0 : -1;
}

void SpellChecker::init(const std::string &dictionaryFolder) {
    if (bind() != 0) return;
    if (SPELLInit(checker_, dictionaryFolder.c_str()) != 0) ZEClearError(0);
}

void SpellChecker::shutdown() {
    // Set even when no look-up was made, so that a later bind answers -1.
    lookedUp_ = true;
    if (checker_) VQSObject_ReleaseRef(checker_);
    checker_ = nullptr;
}

int16_t SpellChecker::check_spelling(uintptr_t ownerWindow, uintptr_t fieldWindow, bool selectionOnly) {
    ActualOnDebugStringf("CSpellChecker::CheckSpelling");
    if (bind() != 0) return 0;
    int16_t result = 0;
    if (apiCall_) apiCall_(true);
    int32_t st = SPELLCheckSpelling(checker_, ownerWindow, fieldWindow, selectionOnly ? 0 : -1, &result);
    if (apiCall_) apiCall_(false);
    if (st != 0) ZEClearError(0);
    return result;
}

SpellChecker &spell_checker() {
    static SpellChecker checker;
    return checker;
}

} // namespace tb::viewer
