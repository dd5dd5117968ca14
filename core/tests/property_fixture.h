// A started core for the property tests: the classes and the property manager are up,
// the library's functions find the core, and the records of the core's implementations
// are captured. Two test classes, a base and a class
// derived from it, carry the properties the tests register.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <vector>

#include "PropertyAccess_impl.h"
#include "PropertyMonitor_impl.h"
#include "core_report.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "property/property.h"
#include "generic/generic_interface.h"

namespace proptest {

struct Rec {
    int32_t kind, cause, location, message;
};
inline std::vector<Rec> g_core; // records of the core's implementations
inline std::mutex g_lock; // records may come from several threads
inline void core_sink(const tb::core::ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> g(g_lock);
    g_core.push_back({r.kind, r.cause, r.location, r.message});
}
inline bool has(const std::vector<Rec> &recs, int32_t location, int32_t message) {
    for (const Rec &r : recs)
        if (r.location == location && r.message == message) return true;
    return false;
}

inline constexpr const char16_t *kBase = u"test.props.Base";
inline constexpr const char16_t *kDerived = u"test.props.Derived";
inline constexpr uint32_t kTestVersion = 0x01000300u;

// Registers an interface class with empty slots unless the core registered it already
// (the abstract interfaces are registered with the rest of the core's classes).
template <class EPVType>
inline TBStatus ensure_interface(const char16_t *name, const TBMethodName *names, int32_t count) {
    int16_t known = -1;
    tb::core::VQSObject_IsClassRegistered(name, tb::core::kPropertyInterfaceVersion, &known);
    if (known == 0) return 0;
    EPVType own{};
    own.slotCount = count;
    own.version = tb::core::kPropertyInterfaceVersion;
    return tb::core::register_generated_class(name, tb::core::kPropertyInterfaceVersion,
                                              tb::core::kPropertyInterfaceVersion, tb::core::kRootClassName,
                                              tb::core::kRootVersion, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE,
                                              {nullptr, tb::core::as_epv(own)}, names, count);
}

class PropertyTest : public tbtest::LegacyTableLink {
  protected:
    void SetUp() override {
        g_core.clear();
        ASSERT_NO_FATAL_FAILURE(LegacyTableLink::SetUp());
        // After the start-up, which routes the records to the error system.
        tb::core::set_error_sink(&core_sink);
        ASSERT_EQ(ensure_interface<PropertyAccess_EPV>(tb::core::kPropertyAccessInterface, PropertyAccess_MethodNames,
                                                       static_cast<int32_t>(std::size(PropertyAccess_MethodNames))),
                  0);
        ASSERT_EQ(ensure_interface<PropertyMonitor_EPV>(tb::core::kPropertyMonitorInterface,
                                                        PropertyMonitor_MethodNames,
                                                        static_cast<int32_t>(std::size(PropertyMonitor_MethodNames))),
                  0);
        ASSERT_EQ(tb::core::register_class_tables(kBase, kTestVersion, kTestVersion, tb::core::kRootClassName,
                                                  tb::core::kRootVersion, VQS_CLASS_COUNTED, {nullptr, nullptr}, nullptr, 0),
                  0);
        ASSERT_EQ(tb::core::register_class_tables(kDerived, kTestVersion, kTestVersion, kBase, kTestVersion,
                                                  VQS_CLASS_COUNTED, {nullptr, nullptr, nullptr}, nullptr,
                                                  0),
                  0);
        manager = tb::core::property_manager();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        if (manager) VQSObject_ReleaseRef(manager);
        LegacyTableLink::TearDown();
        tb::core::set_error_sink(nullptr);
    }
    // Registers a string property bound to nothing yet; the descriptor is released.
    VQSObject add(const char16_t *name, const char16_t *cls, bool keep = false) {
        VQSObject p = nullptr;
        EXPECT_EQ(tb::core::VQS_PropertyManager_RegisterProperty(manager, name, cls, kTestVersion, u"test.Record",
                                                                 kTestVersion, 1, u"x", u"urn:x", 0, 0, 0, nullptr,
                                                                 0, &p),
                  0);
        if (!keep && p) {
            VQSObject_ReleaseRef(p);
            return nullptr;
        }
        return p;
    }
    // The names of the complete list of a class.
    std::vector<std::u16string> names_of(const char16_t *cls) {
        VQSObject *list = nullptr;
        int32_t count = -1;
        EXPECT_EQ(tb::core::VQS_PropertyManager_GetPropertyList(manager, cls, kTestVersion, &list, &count), 0);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < count; ++i) names.emplace_back(tb::core::property_data(list[i])->name);
        tb::core::VQSObject_ReleaseRefList(list, count);
        return names;
    }
    VQSObject manager = nullptr;
};

} // namespace proptest
