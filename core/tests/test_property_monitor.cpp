// The standard property monitor without a DOM: which bindings fit which content types (a
// binding that fits neither a boolean nor a container fails), a node without an element
// asking for its monitor, and updates over a monitor's list. Monitors of nodes with an
// element are tested with the system started (bindmodel's system tests).
#include <gtest/gtest.h>

#include "PropertyMonitor.h"
#include "property_fixture.h"

namespace core = tb::core;
using proptest::kDerived;
using proptest::kTestVersion;

namespace {

class PropertyMonitorTest : public proptest::PropertyTest {
  protected:
    VQSObject descriptor(int16_t nodeType, int32_t contentType, int32_t binding) {
        VQSObject p = nullptr;
        EXPECT_EQ(core::VQS_PropertyManager_RegisterProperty(manager, u"p", kDerived, kTestVersion, u"rec",
                                                             kTestVersion, nodeType, u"p", u"urn:x", 0, 0,
                                                             contentType, nullptr, 0, &p),
                  0);
        if (binding) {
            EXPECT_EQ(core::Property_SetVariable(p, binding, 0), 0);
        }
        return p;
    }
};

TEST_F(PropertyMonitorTest, BindingsMustFitTheContentType) {
    struct Case {
        const char *what;
        int16_t nodeType;
        int32_t contentType, binding;
        bool several;
        int32_t result, message;
    };
    const Case cases[] = {
        {"string in a variable", 1, 0, 1, false, 0, 0},
        {"string from an attribute", 2, 0, 1, false, 0, 0},
        {"string matched twice", 1, 0, 1, true, -1, 118},
        {"boolean in a variable", 1, 3, 1, false, 0, 0},
        {"boolean matched twice keeps its value", 1, 3, 1, true, 1, 118},
        {"boolean without storage", 1, 3, 3, false, -1, 118},
        {"container without storage", 1, 4, 3, false, 0, 0},
        {"container in a variable", 1, 4, 1, false, -1, 118},
        {"string without storage", 1, 0, 3, false, -1, 118},
        {"access-function binding", 1, 0, 2, false, -1, 144},
        {"no binding", 1, 0, 0, false, -1, 144},
        {"reserved content type", 1, 1, 1, false, -1, 144},
        {"content type above 4", 1, 5, 1, false, -1, 144},
        {"text node", 3, 0, 1, false, -1, 118},
    };
    for (const Case &c : cases) {
        VQSObject p = descriptor(c.nodeType, c.contentType, c.binding);
        proptest::g_core.clear();
        EXPECT_EQ(core::property_monitor_check_binding(p, c.several), c.result) << c.what;
        if (c.message) {
            EXPECT_TRUE(proptest::has(proptest::g_core, 4229, c.message)) << c.what;
        } else {
            EXPECT_TRUE(proptest::g_core.empty()) << c.what;
        }
        VQSObject_ReleaseRef(p);
    }
}

TEST_F(PropertyMonitorTest, UpdatesRunOverTheMonitorsList) {
    VQSObject node = core::VQSObject_AllocateObjectImpl(kDerived, kTestVersion, 0, 0);
    VQSObject monitor =
        core::VQSObject_AllocateObjectImpl(core::kStandardPropertyMonitorClass, core::kPropertyInterfaceVersion, 0, 0);
    ASSERT_NE(monitor, nullptr);
    // An empty list updates nothing and succeeds.
    EXPECT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    EXPECT_EQ(PropertyMonitor_UpdateViaParsed(monitor), 0);
    EXPECT_EQ(core::VQS_StandardPropertyMonitor_ForceUpdate(nullptr), -1);
    EXPECT_TRUE(proptest::has(proptest::g_core, 4233, 107));
    // A monitor ends with its node, not by its references (a delegate's last release
    // only lets go of its target).
    EXPECT_EQ(core::VQSObject_DeleteObject(monitor), 0);
    VQSObject_ReleaseRef(node);
}

TEST_F(PropertyMonitorTest, ANodeWithoutAnElementGetsNoMonitor) {
    ASSERT_EQ(tb::core::register_class_tables(u"com.Tamberly.formmodel.StandardOMNode", kTestVersion, kTestVersion,
                                              tb::core::kRootClassName, tb::core::kRootVersion, VQS_CLASS_COUNTED,
                                              {nullptr, nullptr}, nullptr, 0),
              0);
    VQSObject node = core::VQSObject_AllocateObjectImpl(u"com.Tamberly.formmodel.StandardOMNode", kTestVersion, 0, 0);
    ASSERT_NE(node, nullptr);
    VQSObject monitor = nullptr;
    // The monitor is made, but it cannot watch a node that has no element: it goes again.
    EXPECT_NE(VQSObject_QueryInterfaceW(node, core::kPropertyMonitorInterface, &monitor), 0);
    EXPECT_EQ(monitor, nullptr);
    EXPECT_TRUE(proptest::has(proptest::g_core, 4228, 118));
    EXPECT_FALSE(proptest::has(proptest::g_core, 4227, 144));
    void *held = nullptr;
    core::VQSObject_GetData(node, core::kStandardPropertyMonitorClass, &held);
    EXPECT_EQ(held, nullptr);
    // The monitor's hold on the node went with it.
    int32_t refs = 0;
    ASSERT_EQ(VQSObject_GetRefCount(node, &refs), 0);
    EXPECT_EQ(refs, 1);
    VQSObject_ReleaseRef(node);
}

} // namespace
