// What the bundle tests share: the staged installation started once per program, texts
// asked of a bundle object or of the localization manager, and the error stack as text.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "LocaleBundle.h"
#include "LocalizationManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace bundletest {

inline constexpr uint32_t kV = 0x01000300u;

// Starts the staged installation as the named program and shuts it down at the end.
class System : public ::testing::Environment {
  public:
    explicit System(const char *program) : program_(program) {}
    void SetUp() override {
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        ASSERT_EQ(VQSInitialize(program_, "6.5.0", "6.5"), 0);
    }
    void TearDown() override { EXPECT_EQ(ShutdownVQS(), 0); }

  private:
    const char *program_;
};

// The calling thread's error stack as text (the library keeps the string it hands out).
inline std::string error_stack() {
    const char *s = ZEGetErrorStack(0);
    return s ? s : "";
}

// One more bundle object of a module's class, released by the caller.
inline VQSObject bundle_of(const char16_t *cls) { return VQSObject_AllocateObjectW(cls, kV, 0, 0); }

// A text handed out, or what the call answered instead ("<status N>", "<null>").
inline std::string answer(int32_t st, char *text) {
    std::string r = st != 0 ? "<status " + std::to_string(st) + ">" : text ? text : "<null>";
    cp_freeA(text);
    return r;
}

inline std::string bundle_text(const char16_t *cls, uint32_t id) {
    VQSObject b = bundle_of(cls);
    if (!b) return "<no bundle>";
    char *text = nullptr;
    int32_t st = LocaleBundle_GetString(b, id, &text);
    VQSObject_ReleaseRef(b);
    return answer(st, text);
}

inline std::string manager_text(const char *locale, uint32_t id) {
    char *text = nullptr;
    int32_t st = LocalizationManager_GetString(locale, id, &text);
    return answer(st, text);
}

// A bundle module was loaded by the start-up from the system folder's "locales" folder and
// exports its entry alone (its message table stays hidden).
inline void expect_loaded_from_locales(const char *path, const char *hiddenTable) {
    EXPECT_NE(std::string(path).find("/system/locales/"), std::string::npos) << path;
    void *module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << path << " was not loaded by the start-up";
    EXPECT_NE(dlsym(module, "C_ExtensionInit"), nullptr);
    EXPECT_EQ(dlsym(module, hiddenTable), nullptr);
    dlclose(module);
}

} // namespace bundletest
