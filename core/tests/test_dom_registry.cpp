// The DOM implementation registry with two stand-in sources that answer W3C DOM Level 3
// feature strings ("Core 3.0", "+LS 3.0", "XML 1.0 Core 2.0", ...): the first source that
// offers an implementation wins, sources are asked in the order added, a failing source
// stops the search.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DOMImplementationRegistry.h"
#include "DOMImplementationSource_impl.h"
#include "domregistry/dom_registry.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/ascii.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "service_fixture.h"

namespace core = tb::core;

namespace {

constexpr uint32_t kV = 0x01000300u;
constexpr const char16_t *kSourceInterface = u"com.Tamberly.dom.DOMImplementationSource";
constexpr const char16_t *kLsSourceClass = u"test.dom.LsSource";
constexpr const char16_t *kCoreSourceClass = u"test.dom.CoreSource";
constexpr const char16_t *kFailingSourceClass = u"test.dom.FailingSource";

// A feature string is a space-separated list of names, each optionally followed by a
// version (a token starting with a digit); a "+" before a name asks for a feature
// object. A source offers an implementation when it has every feature asked for.
bool has_features(const char16_t *features, const std::vector<std::string> &offered) {
    if (!features) return true; // no features: any implementation
    std::istringstream in(tb::platform::utf16_to_utf8(features));
    std::string token;
    while (in >> token) {
        if (std::isdigit(static_cast<unsigned char>(token[0]))) continue; // a version
        if (token[0] == '+') token.erase(0, 1);
        token = tb::platform::lowered(token);
        bool found = false;
        for (const std::string &f : offered) found = found || f == token;
        if (!found) return false;
    }
    return true;
}

std::vector<std::string> g_asked; // which source was asked, in order
VQSObject g_ls_impl = nullptr, g_core_impl = nullptr;

int32_t give(VQSObject impl, VQSObject *out) {
    core::VQS_VQSObject_AddRef(impl);
    *out = impl;
    return 0;
}
int32_t ls_source(VQSObject, const char16_t *features, VQSObject *out) {
    g_asked.push_back("ls");
    return has_features(features, {"ls", "ls-load", "core"}) && features ? give(g_ls_impl, out) : 0;
}
int32_t core_source(VQSObject, const char16_t *features, VQSObject *out) {
    g_asked.push_back("core");
    return has_features(features, {"core", "xml"}) ? give(g_core_impl, out) : 0;
}
int32_t failing_source(VQSObject, const char16_t *, VQSObject *) {
    g_asked.push_back("failing");
    return -1;
}

class DomRegistryTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        g_asked.clear();
        // The source interface comes with the DOM module; here the tests declare it.
        DOMImplementationSource_EPV t{};
        DOMImplementationSource_InitTable(core::as_epv(t), kV);
        ASSERT_EQ(core::register_interface_class(kSourceInterface, core::kRootClassName, core::kRootVersion,
                                                 {nullptr, core::as_epv(t)}, DOMImplementationSource_MethodNames,
                                                 std::size(DOMImplementationSource_MethodNames), 1),
                  0);
        const struct {
            const char16_t *cls;
            int32_t (*proc)(VQSObject, const char16_t *, VQSObject *);
        } sources[] = {{kLsSourceClass, &ls_source}, {kCoreSourceClass, &core_source},
                       {kFailingSourceClass, &failing_source}};
        for (auto &s : sources) {
            t.GetDOMImplementation = core::wide_slot<DOMImplementationSource_GetDOMImplementation_SlotA,
                                                     DOMImplementationSource_GetDOMImplementation_SlotW>(s.proc);
            ASSERT_EQ(core::register_implementation_class(s.cls, kSourceInterface, core::as_epv(t), 1), 0);
        }
        g_ls_impl = make(kLsSourceClass); // any object serves as an implementation here
        g_core_impl = make(kCoreSourceClass);
        ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&registry), 0);
    }
    void TearDown() override {
        for (VQSObject o : {registry, g_ls_impl, g_core_impl})
            if (o) VQSObject_ReleaseRef(o);
        g_ls_impl = g_core_impl = nullptr;
        ServiceTest::TearDown();
    }
    static VQSObject make(const char16_t *cls) {
        VQSObject o = core::VQSObject_AllocateObjectImpl(cls, kV, 0, 0);
        EXPECT_NE(o, nullptr);
        return o;
    }
    void add(const char16_t *cls) {
        VQSObject s = make(cls);
        ASSERT_EQ(DOMImplementationRegistry_AddSource(registry, s), 0);
        VQSObject_ReleaseRef(s); // the registry keeps it
    }
    VQSObject registry = nullptr;
};

TEST_F(DomRegistryTest, NoSourceAnswersNull) {
    VQSObject impl = registry;
    EXPECT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, nullptr, &impl), 0);
    EXPECT_EQ(impl, nullptr);
    VQSObject again = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&again), 0);
    EXPECT_EQ(again, registry);
    VQSObject_ReleaseRef(again);
}

TEST_F(DomRegistryTest, FirstSourceThatOffersWins) {
    add(kLsSourceClass);
    add(kCoreSourceClass);
    struct Case {
        const char *features;
        VQSObject *expected; // null: nobody offers one
        std::vector<std::string> asked;
    } const cases[] = {
        {nullptr, &g_core_impl, {"ls", "core"}}, // the LS source wants features named
        {"Core 3.0", &g_ls_impl, {"ls"}},
        {"XML 1.0 Core 2.0", &g_core_impl, {"ls", "core"}},
        {"+LS 3.0", &g_ls_impl, {"ls"}},
        {"LS-Load 3.0 Core", &g_ls_impl, {"ls"}},
        {"+XPath 3.0", nullptr, {"ls", "core"}},
    };
    for (const Case &c : cases) {
        g_asked.clear();
        VQSObject impl = registry;
        ASSERT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, c.features, &impl), 0);
        EXPECT_EQ(impl, c.expected ? *c.expected : nullptr) << (c.features ? c.features : "(null)");
        EXPECT_EQ(g_asked, c.asked) << (c.features ? c.features : "(null)");
        if (impl) VQSObject_ReleaseRef(impl);
    }
}

TEST_F(DomRegistryTest, SourceAddedTwiceIsAskedTwice) {
    add(kCoreSourceClass);
    VQSObject source = make(kLsSourceClass);
    ASSERT_EQ(DOMImplementationRegistry_AddSource(registry, source), 0);
    ASSERT_EQ(DOMImplementationRegistry_AddSource(registry, source), 0);
    int32_t refs = 0;
    core::VQS_VQSObject_GetRefCount(source, &refs);
    EXPECT_EQ(refs, 3);
    VQSObject impl = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetDOMImplementationW(registry, u"+SVG 1.1", &impl), 0);
    EXPECT_EQ(impl, nullptr);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"core", "ls", "ls"}));
    VQSObject_ReleaseRef(source);
}

TEST_F(DomRegistryTest, FailingSourceStopsTheSearch) {
    add(kFailingSourceClass);
    add(kCoreSourceClass);
    VQSObject impl = registry;
    EXPECT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, "Core", &impl), -1);
    EXPECT_EQ(impl, nullptr);
    EXPECT_EQ(g_asked, std::vector<std::string>{"failing"});
    EXPECT_TRUE(has_record(116810, 118));
}

TEST_F(DomRegistryTest, RefusalsAndTheEmptySlot) {
    // A null source is refused by the C function, naming it, before the implementation is
    // asked: the implementation records nothing.
    EXPECT_EQ(DOMImplementationRegistry_AddSource(registry, nullptr), -1);
    EXPECT_FALSE(has_record(116816, 107));
    VQSObject list = registry;
    EXPECT_EQ(DOMImplementationRegistry_GetDOMImplementations(registry, "Core", &list), -1); // 749
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(DOMImplementationRegistry_GetSingleton(nullptr), -1);
}

} // namespace
