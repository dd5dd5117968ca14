// The generated C functions' object-system services, routed through the library's flat
// forwarders into a running core: singleton lookups find the registered version, the
// singleton's delete listener is really registered (so a dead singleton leaves no
// cached pointer behind), and slot kinds and the root installer reach the core.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DictionaryConstraint.h"
#include "DictionaryConstraint_impl.h"
#include "VQS_API.h"
#include "capiruntime/frame/seam.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "legacy_link_fixture.h"
#include "object_fixture.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "startup/procedure_table.h"
#include "startup/startup.h"
#include "tamberly/legacy_objects.h"
#include "util/globals.h"

namespace {

class FrameRoutes : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        ASSERT_TRUE(tb::legacy::install_routes());
    }
    void TearDown() override {
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }

    // The procedure-table object that the registry holds now.
    static VQSObject registered_table() {
        int16_t match = -1;
        VQSObject found = nullptr;
        EXPECT_EQ(tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), u"com.vexo.VQS_API",
                                               tb::core::kProcedureTableVersion, 0, nullptr, 0, &match,
                                               &found),
                  0);
        if (found) VQSObject_ReleaseRef(found);
        return found;
    }

    static void release(VQSObject o) {
        if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
    }
};

// A singleton that dies with the core's shutdown empties the GetSingleton cache through
// its delete listener: after a new start-up the lookup finds the new object, not the
// freed one.
TEST_F(FrameRoutes, DeadSingletonLeavesTheCache) {
    VQSObject first = nullptr;
    ASSERT_EQ(VQS_API_GetSingleton(&first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, registered_table());
    VQSObject again = nullptr;
    ASSERT_EQ(VQS_API_GetSingleton(&again), 0); // from the cache
    EXPECT_EQ(again, first);
    release(again);
    release(first);

    tb::legacy::reset_for_tests();
    tb::core::shutdown_core_startup();
    ASSERT_EQ(tb::core::VQXInitialize(0), 0);
    VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
    // The library binds again after the core's start-up, as its own start-up does.
    ASSERT_TRUE(tb::legacy::install_routes());

    VQSObject now = registered_table();
    ASSERT_NE(now, nullptr);
    VQSObject second = nullptr;
    ASSERT_EQ(VQS_API_GetSingleton(&second), 0);
    EXPECT_EQ(second, now);
    release(second);
}

// The highest registered version comes from the core's class registry in both forms;
// an unknown class is a failure, not "any version".
TEST_F(FrameRoutes, HighestClassVersion) {
    struct Case {
        const char *name;
        int16_t status;
        uint32_t version;
    };
    const Case cases[] = {
        {"com.vexo.VQS_API", 0, tb::core::kProcedureTableVersion},
        {"com.vexo.VQSObject", 0, tb::core::kRootVersion},
        {"com.example.NeverRegistered", tb::core::kStatusNoEntry, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string wide(c.name, c.name + std::char_traits<char>::length(c.name));
        uint32_t v = 0xDEADu;
        EXPECT_EQ(tb::frame::highest_class_version(wide.c_str(), &v), c.status);
        EXPECT_EQ(v, c.version);
        v = 0xDEADu;
        EXPECT_EQ(VQSObject_LookupHighestClassVersion(c.name, &v), c.status);
        EXPECT_EQ(v, c.version);
    }
    EXPECT_EQ(VQSObject_LookupHighestClassVersionW(nullptr, nullptr), -1);
}

// Slot kinds and the root installer act on the object through the core: a wide mark is
// read back by the core, and the clone slot takes the installed procedure with its kind.
TEST_F(FrameRoutes, SlotKindsAndRootInstaller) {
    VQSObject o = tb::core::VQSObject_AllocateObjectImpl(tb::core::kRootClassName, tb::core::kRootVersion, 0, 0);
    ASSERT_NE(o, nullptr);
    // The root's implementations take wide strings; one slot marked narrow is read back
    // narrow by the core and by the frame, its neighbour stays wide.
    EXPECT_EQ(VQSObject_IsMultibyteW(o, 0, VQS_ROOT_ADD_REF), 0);
    EXPECT_EQ(tb::frame::set_function_kind(o, 0, VQS_ROOT_ADD_REF, -1), 0);
    EXPECT_EQ(VQSObject_IsMultibyte(o, 0, VQS_ROOT_ADD_REF), -1);
    EXPECT_EQ(tb::frame::slot_kind(o, 0, VQS_ROOT_ADD_REF), -1);
    EXPECT_EQ(tb::frame::slot_kind(o, 0, VQS_ROOT_RELEASE_REF), 0);
    // A slot past the table is refused with the 32-bit failure value.
    EXPECT_EQ(tb::frame::set_function_kind(o, 0, 1000, 0), -1);

    auto clone = reinterpret_cast<VQSProc>(+[](VQSObject, VQSObject *) -> TBStatus { return 0; });
    EXPECT_EQ(tb::frame::root_set_object_proc(o, clone, VQS_ID_CLONE, true), 0);
    EXPECT_EQ(o->vepv->levels[0]->slots[VQS_ROOT_CLONE], clone);
    EXPECT_EQ(VQSObject_IsMultibyteW(o, 0, VQS_ROOT_CLONE), 0);
    EXPECT_EQ(tb::frame::root_set_object_proc(o, clone, VQS_ID_CLONE, false), 0);
    EXPECT_EQ(VQSObject_IsMultibyteW(o, 0, VQS_ROOT_CLONE), -1);
    // Other ids are accepted and change nothing; id 0 is refused.
    EXPECT_EQ(tb::frame::root_set_object_proc(o, nullptr, 100254, true), 0);
    EXPECT_EQ(o->vepv->levels[0]->slots[VQS_ROOT_CLONE], clone);
    EXPECT_EQ(tb::frame::root_set_object_proc(o, clone, 0, false), -1);
    EXPECT_EQ(tb::core::VQSObject_DeleteObject(o), 0);
}

// Which procedure answered a VerifyConstraint call, and on which object.
std::vector<std::pair<const char *, VQSObject>> g_answered;
int32_t class_verify(VQSObject o, VQSObject, const TBWChar *, VQSObject, int32_t, TBWChar **, int32_t *) {
    g_answered.emplace_back("class", o);
    return 0;
}
int32_t installed_verify_w(VQSObject o, VQSObject, const TBWChar *, VQSObject, int32_t, TBWChar **, int32_t *) {
    g_answered.emplace_back("installed", o);
    return 0;
}
int32_t installed_verify_a(VQSObject o, VQSObject, const char *, VQSObject, int32_t, char **, int32_t *) {
    g_answered.emplace_back("installed", o);
    return 0;
}

// An installer puts the procedure into the tables of the object it is given, even when
// the object was allocated sharing its class's tables: that object runs the installed
// procedure, another object of the class still runs the class's, and a third allocated
// afterwards does too. Both installers, on a class whose procedures are wide and on
// one whose are narrow (the narrow installer records no kind there).
TEST_F(FrameRoutes, InstallerChangesTheGivenObjectOnly) {
    struct Case {
        const char16_t *cls;
        int32_t flags;
        bool wide;
    };
    const Case cases[] = {
        {u"com.example.test.WideConstraint", VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, true},
        {u"com.example.test.WideConstraint", VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, false},
        {u"com.example.test.NarrowConstraint", VQS_CLASS_COUNTED, true},
        {u"com.example.test.NarrowConstraint", VQS_CLASS_COUNTED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.flags & VQS_CLASS_OWN_WIDE ? "wide class, " : "narrow class, ")
                                        << (c.wide ? "wide installer" : "narrow installer"));
        objtest::Table level1(DictionaryConstraint_SlotCount, DictionaryConstraint_VERSION);
        level1.set(DictionaryConstraint_Slot_VerifyConstraint, reinterpret_cast<VQSProc>(&class_verify));
        int16_t registered = -1;
        ASSERT_EQ(tb::core::VQSObject_IsClassRegistered(c.cls, DictionaryConstraint_VERSION, &registered), 0);
        if (registered != 0) {
            ASSERT_EQ(objtest::register_class(c.cls, {nullptr, level1.epv()}, c.flags), 0);
        }

        VQSObject a = tb::core::VQSObject_AllocateObjectImpl(c.cls, DictionaryConstraint_VERSION, 0, 0);
        VQSObject b = tb::core::VQSObject_AllocateObjectImpl(c.cls, DictionaryConstraint_VERSION, 0, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        VQSProc proc = c.wide ? reinterpret_cast<VQSProc>(&installed_verify_w)
                              : reinterpret_cast<VQSProc>(&installed_verify_a);
        ASSERT_EQ(c.wide ? DictionaryConstraint_SetObjectProcW(a, proc, DictionaryConstraint_ID_VerifyConstraint)
                         : DictionaryConstraint_SetObjectProc(a, proc, DictionaryConstraint_ID_VerifyConstraint),
                  0);
        VQSObject later = tb::core::VQSObject_AllocateObjectImpl(c.cls, DictionaryConstraint_VERSION, 0, 0);
        ASSERT_NE(later, nullptr);

        g_answered.clear();
        int32_t satisfied = 0;
        for (VQSObject o : {a, b, later}) {
            EXPECT_EQ(DictionaryConstraint_VerifyConstraintW(o, nullptr, u"k", nullptr, 0, nullptr, &satisfied), 0);
            EXPECT_EQ(DictionaryConstraint_VerifyConstraint(o, nullptr, "k", nullptr, 0, nullptr, &satisfied), 0);
        }
        using Answer = std::pair<const char *, VQSObject>;
        const std::vector<Answer> expected{{"installed", a}, {"installed", a}, {"class", b},
                                           {"class", b},     {"class", later}, {"class", later}};
        ASSERT_EQ(g_answered.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_STREQ(g_answered[i].first, expected[i].first) << i;
            EXPECT_EQ(g_answered[i].second, expected[i].second) << i;
        }
        for (VQSObject o : {a, b, later}) release(o);
    }
}

} // namespace
