// A started core for the locale tests, with bundles made in the test: objects of the
// core's bundle class whose text and symbol slots answer from tables of the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Formatter.h"
#include "LocaleBundle.h"
#include "LocalizationManager.h"
#include "legacy_link_fixture.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"

namespace localetest {

// What a test bundle answers: texts by message id, and the locale its formatters get.
struct BundleTexts {
    std::map<uint32_t, std::string> texts;
    std::string locale;
    bool fail = false;    // every text lookup fails with status 9
    uint32_t failId = 0;  // (when not 0) the lookup of this id fails with status 9
};

inline std::mutex g_bundles_lock;
inline std::map<VQSObject, BundleTexts> g_bundles;

inline int32_t bundle_get_string(VQSObject bundle, uint32_t id, char **text) {
    *text = nullptr;
    std::lock_guard<std::mutex> g(g_bundles_lock);
    auto b = g_bundles.find(bundle);
    if (b == g_bundles.end()) return -1;
    if (b->second.fail || (b->second.failId && b->second.failId == id)) return 9;
    auto t = b->second.texts.find(id);
    if (t != b->second.texts.end()) *text = cp_strdupA(t->second.c_str());
    return 0;
}

// Allocates one object of a formatter or calendar class with the bundle's locale.
inline int32_t bundle_new(VQSObject bundle, const char16_t *cls, VQSObject *out) {
    std::string locale;
    {
        std::lock_guard<std::mutex> g(g_bundles_lock);
        locale = g_bundles[bundle].locale;
    }
    *out = tb::core::VQSObject_AllocateObjectImpl(cls, 0x01000300u, 0, 0);
    if (!*out) return -1;
    if (std::u16string(cls) == u"com.vexo.i18n.Calendar") return 0; // the core's calendar takes no locale
    if (Formatter_SetLocale(*out, locale.c_str()) != 0) {
        VQSObject_ReleaseRef(*out);
        *out = nullptr;
        return -1;
    }
    return 0;
}
inline int32_t bundle_date(VQSObject b, VQSObject *out) { return bundle_new(b, u"com.vexo.i18n.DateFormatter", out); }
inline int32_t bundle_number(VQSObject b, VQSObject *out) {
    return bundle_new(b, u"com.vexo.i18n.NumberFormatter", out);
}
inline int32_t bundle_calendar(VQSObject b, VQSObject *out) { return bundle_new(b, u"com.vexo.i18n.Calendar", out); }

class LocaleTest : public tbtest::LegacyLink {
  protected:
    // The library's functions find the registered singletons through the routes.
    void SetUp() override {
        LegacyLink::SetUp();
        ASSERT_TRUE(tb::legacy::install_routes());
    }
    void TearDown() override {
        for (VQSObject b : made_) VQSObject_ReleaseRef(b);
        made_.clear();
        {
            std::lock_guard<std::mutex> g(g_bundles_lock);
            g_bundles.clear();
        }
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }

    // A bundle of the core's class answering from `texts`; the test keeps one reference.
    VQSObject make_bundle(BundleTexts texts) {
        VQSObject b = tb::core::VQSObject_AllocateObjectImpl(tb::core::kLocaleBundleClass, 0x01000300u, 0, 0);
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        EXPECT_EQ(tb::core::make_vepv_private(b), 0);
        EXPECT_EQ(LocaleBundle_SetObjectProc(b, reinterpret_cast<VQSProc>(&bundle_get_string), 105511), 0);
        EXPECT_EQ(LocaleBundle_SetObjectProc(b, reinterpret_cast<VQSProc>(&bundle_calendar), 105514), 0);
        EXPECT_EQ(LocaleBundle_SetObjectProc(b, reinterpret_cast<VQSProc>(&bundle_date), 105517), 0);
        EXPECT_EQ(LocaleBundle_SetObjectProc(b, reinterpret_cast<VQSProc>(&bundle_number), 105520), 0);
        {
            std::lock_guard<std::mutex> g(g_bundles_lock);
            g_bundles[b] = std::move(texts);
        }
        made_.push_back(b);
        return b;
    }

    // A manager of its own (not the registered singleton), released by the caller.
    static VQSObject new_manager() {
        return tb::core::VQSObject_AllocateObjectImpl(tb::core::kLocalizationManagerClass, 0x01000300u, 0, 0);
    }

    static std::string text_of(VQSObject manager, const char *locale, uint32_t id) {
        char *text = nullptr;
        int32_t st = LocalizationManager_GetStringByObject(manager, locale, id, &text);
        if (st != 0) return "<failed " + std::to_string(st) + ">";
        std::string r = text ? text : "<null>";
        cp_freeA(text);
        return r;
    }

    std::vector<VQSObject> made_;
};

} // namespace localetest
