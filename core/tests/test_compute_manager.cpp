// The compute manager's errors and choices, through the generated C functions, with a
// stand-in engine, stand-in reference classes and a stand-in compute system; and the
// abstract compute, engine and reference classes that answer "not implemented".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ComputeEngine_impl.h"
#include "ComputeManager.h"
#include "ComputeManager_impl.h"
#include "Compute_impl.h"
#include "Reference_impl.h"
#include "compute/compute_manager.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "service_fixture.h"
#include "tamberly/cp_string.h"

namespace core = tb::core;

namespace {

using W = char16_t;

constexpr uint32_t kV = 0x01000300u;
constexpr const char16_t *kEngineClass = u"test.compute.Engine";
constexpr const char16_t *kNameOnlyEngineClass = u"test.compute.NameOnlyEngine";
constexpr const char16_t *kUpperRefClass = u"test.xmlutils.UpperReference";
constexpr const char16_t *kLowerRefClass = u"test.xmlutils.LowerReference";
constexpr const char16_t *kSystemClass = u"test.compute.System";
constexpr int32_t kLocNewCompute = 117334;
constexpr int32_t kLocCreateReference = 117331;
constexpr int32_t kLocAddEngine = 117310;

// What the stand-ins saw.
struct Seen {
    int parses = 0;
    int computesDeleted = 0;
    int added = 0;
    int32_t addStatus = 0;
    std::u16string lastText;
    std::u16string referenceString;
    VQSObject contextNode = nullptr, nsNode = nullptr;
} g_seen;

TBStatus compute_deleted(VQSObject) {
    ++g_seen.computesDeleted;
    return 0;
}

int32_t engine_get_name(VQSObject, W **name) {
    *name = core::dup_wide(u"XFDL");
    return 0;
}
int32_t engine_parse(VQSObject, const W *text, VQSObject, VQSObject, VQSObject, VQSObject *out) {
    ++g_seen.parses;
    g_seen.lastText = text;
    if (g_seen.lastText == u"bad(") return -1;
    *out = core::VQSObject_AllocateObjectImpl(u"com.Tamberly.compute.Compute", kV, 0, 0);
    core::VQSObject_RegisterDeleteListener(*out, &compute_deleted, 0, 0);
    return 0;
}
int32_t ref_set_string(VQSObject, const W *s) {
    g_seen.referenceString = s ? s : u"";
    return 0;
}
int32_t ref_set_context(VQSObject, VQSObject n) {
    g_seen.contextNode = n;
    return 0;
}
int32_t ref_set_ns(VQSObject, VQSObject n) {
    g_seen.nsNode = n;
    return 0;
}
int32_t system_add(VQSObject, VQSObject, int32_t) {
    ++g_seen.added;
    return g_seen.addStatus;
}

class ComputeManagerTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        g_seen = Seen{};
        ComputeEngine_EPV e{};
        ComputeEngine_InitTable(core::as_epv(e), kV);
        e.GetName = core::wide_slot<ComputeEngine_GetName_SlotA, ComputeEngine_GetName_SlotW>(&engine_get_name);
        e.Parse = core::wide_slot<ComputeEngine_Parse_SlotA, ComputeEngine_Parse_SlotW>(&engine_parse);
        ASSERT_EQ(core::register_implementation_class(kEngineClass, u"com.Tamberly.compute.ComputeEngine",
                                                      core::as_epv(e), 1),
                  0);
        e.Parse = nullptr; // keeps the abstract Parse
        ASSERT_EQ(core::register_implementation_class(kNameOnlyEngineClass, u"com.Tamberly.compute.ComputeEngine",
                                                      core::as_epv(e), 1),
                  0);
        Reference_EPV r{};
        Reference_InitTable(core::as_epv(r), kV);
        r.SetReferenceString =
            core::wide_slot<Reference_SetReferenceString_SlotA, Reference_SetReferenceString_SlotW>(&ref_set_string);
        r.SetContextNode = &ref_set_context;
        r.SetNSNode = &ref_set_ns;
        ASSERT_EQ(core::register_implementation_class(kUpperRefClass, u"com.Tamberly.xmlutils.Reference",
                                                      core::as_epv(r), 1),
                  0);
        ASSERT_EQ(core::register_implementation_class(kLowerRefClass, u"com.Tamberly.xmlutils.Reference",
                                                      core::as_epv(r), 1),
                  0);
        // A compute system: its own level holds AddCompute in slot 0.
        core::TableBuffer sys(1, kV);
        sys.set(0, reinterpret_cast<VQSProc>(&system_add));
        ASSERT_EQ(core::register_class_tables(kSystemClass, kV, kV, core::kRootClassName, core::kRootVersion, 0x402,
                                              {nullptr, sys.epv()}, nullptr, 0),
                  0);
        ASSERT_EQ(ComputeManager_GetSingleton(&manager), 0);
        engine = make(kEngineClass);
        node = make(kEngineClass); // any object serves as a node here
    }
    void TearDown() override {
        for (VQSObject o : {engine, node, manager})
            if (o) VQSObject_ReleaseRef(o);
        ServiceTest::TearDown();
    }
    static VQSObject make(const char16_t *cls) {
        VQSObject o = core::VQSObject_AllocateObjectImpl(cls, kV, 0, 0);
        EXPECT_NE(o, nullptr);
        return o;
    }
    VQSObject manager = nullptr, engine = nullptr, node = nullptr;
};

TEST_F(ComputeManagerTest, EnginesByName) {
    VQSObject got = node;
    EXPECT_EQ(ComputeManager_GetComputeEngine(manager, "XFDL", &got), 0); // unknown: null, no failure
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(ComputeManager_AddComputeEngine(manager, engine), 0);
    EXPECT_EQ(ComputeManager_AddComputeEngine(manager, engine), -1);
    EXPECT_TRUE(has_record(kLocAddEngine, 3287));
    // The engine is required: refused by the C function before the manager is reached, so
    // the manager records nothing.
    EXPECT_EQ(ComputeManager_AddComputeEngine(manager, nullptr), -1);
    EXPECT_FALSE(has_record(kLocAddEngine, 107));

    ASSERT_EQ(ComputeManager_GetComputeEngine(manager, "XFDL", &got), 0);
    EXPECT_EQ(got, engine);
    VQSObject_ReleaseRef(got);
    VQSObject *list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ComputeManager_GetComputeEngineList(manager, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], engine);
    core::VQSObject_ReleaseRefList(list, n); // frees the array too

    // Removing goes by name: another engine of the same name removes the filed one.
    VQSObject other = make(kEngineClass);
    ASSERT_EQ(ComputeManager_RemoveComputeEngine(manager, other), 0);
    ASSERT_EQ(ComputeManager_RemoveComputeEngine(manager, other), 0); // absent: no failure
    VQSObject_ReleaseRef(other);
    ASSERT_EQ(ComputeManager_GetComputeEngine(manager, "XFDL", &got), 0);
    EXPECT_EQ(got, nullptr);
}

TEST_F(ComputeManagerTest, NewComputeErrors) {
    VQSObject compute = node;
    // An unknown engine: 3289 with the engine's name.
    EXPECT_EQ(ComputeManager_NewCompute(manager, "XFDL", "1+1", nullptr, 1, node, nullptr, nullptr, &compute), -1);
    EXPECT_EQ(compute, nullptr);
    EXPECT_TRUE(has_record(kLocNewCompute, 3289, "XFDL"));
    // The engine name, the formula and the context node are required.
    EXPECT_EQ(core::VQS_ComputeManager_NewCompute(manager, u"XFDL", u"1", nullptr, 1, nullptr, nullptr, nullptr,
                                                  &compute),
              -1);
    EXPECT_TRUE(has_record(kLocNewCompute, 107));

    ASSERT_EQ(ComputeManager_AddComputeEngine(manager, engine), 0);
    // A formula the engine refuses: 118 with the formula as the record's text.
    EXPECT_EQ(ComputeManager_NewCompute(manager, "XFDL", "bad(", nullptr, 1, node, nullptr, nullptr, &compute), -1);
    EXPECT_TRUE(has_record(kLocNewCompute, 118, "bad("));

    // Without out and without compute system the compute is parsed and released.
    g_seen.computesDeleted = 0;
    ASSERT_EQ(ComputeManager_NewCompute(manager, "XFDL", "1+1", nullptr, 1, node, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_seen.lastText, u"1+1");
    EXPECT_EQ(g_seen.computesDeleted, 1);

    // A compute system that refuses the compute: its status, and the compute released.
    VQSObject system = make(kSystemClass);
    g_seen.addStatus = -1;
    g_seen.computesDeleted = 0;
    EXPECT_EQ(ComputeManager_NewCompute(manager, "XFDL", "2", system, 1, node, nullptr, nullptr, &compute), -1);
    EXPECT_EQ(compute, nullptr);
    EXPECT_EQ(g_seen.added, 1);
    EXPECT_EQ(g_seen.computesDeleted, 1);
    g_seen.addStatus = 0;
    ASSERT_EQ(ComputeManager_NewCompute(manager, "XFDL", "3", system, 1, node, nullptr, nullptr, &compute), 0);
    ASSERT_NE(compute, nullptr);
    VQSObject_ReleaseRef(compute);
    VQSObject_ReleaseRef(system);
}

TEST_F(ComputeManagerTest, ReferenceSchemes) {
    ASSERT_EQ(ComputeManager_RegisterReference(manager, "XFDL", "test.xmlutils.UpperReference", kV), 0);
    ASSERT_EQ(ComputeManager_RegisterReference(manager, "xfdl", "test.xmlutils.LowerReference", kV), 0);
    struct Case {
        const char *scheme;
        const char16_t *cls; // null: refused with 3288
    } const cases[] = {{nullptr, kUpperRefClass}, {"xfdl", kLowerRefClass}, {"Xfdl", nullptr}};
    for (const Case &c : cases) {
        VQSObject ref = node;
        svctest::g_records.clear();
        int32_t st = ComputeManager_CreateReference(manager, c.scheme, "value->value", node, nullptr, &ref);
        if (!c.cls) {
            EXPECT_EQ(st, -1);
            EXPECT_EQ(ref, nullptr);
            EXPECT_TRUE(has_record(kLocCreateReference, 3288, c.scheme));
            continue;
        }
        ASSERT_EQ(st, 0) << (c.scheme ? c.scheme : "(null)");
        EXPECT_EQ(core::VQSObject_IsInstanceOf(ref, c.cls), 0);
        EXPECT_EQ(g_seen.referenceString, u"value->value");
        EXPECT_EQ(g_seen.contextNode, node);
        EXPECT_EQ(g_seen.nsNode, node); // no namespace node: the context node
        VQSObject_ReleaseRef(ref);
    }

    // Two entries of one scheme, the first deregistered: the second is used.
    ASSERT_EQ(ComputeManager_RegisterReference(manager, "XFDL", "test.xmlutils.LowerReference", kV), 0);
    ASSERT_EQ(ComputeManager_DeregisterReference(manager, "XFDL"), 0);
    ASSERT_EQ(ComputeManager_DeregisterReference(manager, "none"), 0);
    VQSObject ref = nullptr;
    ASSERT_EQ(ComputeManager_CreateReference(manager, "XFDL", "a", node, engine, &ref), 0);
    EXPECT_EQ(core::VQSObject_IsInstanceOf(ref, kLowerRefClass), 0);
    EXPECT_EQ(g_seen.nsNode, engine);
    VQSObject_ReleaseRef(ref);

    // The list of schemes reaches a narrow caller converted.
    char **names = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ComputeManager_GetReferenceList(manager, &names, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0], "XFDL");
    EXPECT_STREQ(names[1], "xfdl");
    cp_freelistA(&names, n);
}

// The scheme stamp answers only while CreateReference would make the scheme's first
// entry's class and do nothing else; every change of the schemes gives a new stamp, and a
// known stamp is answered again while it holds.
int32_t replaced_create(VQSObject, const W *, const W *, VQSObject, VQSObject, VQSObject *) { return -1; }

TEST_F(ComputeManagerTest, SchemeStampFollowsTheFirstEntryAndTheOwnMethod) {
    auto stamp = [&](const W *scheme, const W *cls, uint32_t version, uint64_t known) {
        return core::VQSObject_ComputeManagerSchemeStampImpl(manager, scheme, cls, version, known);
    };
    EXPECT_EQ(stamp(u"XFDL", kUpperRefClass, kV, 0), 0u); // no entry yet
    ASSERT_EQ(ComputeManager_RegisterReference(manager, "XFDL", "test.xmlutils.UpperReference", kV), 0);
    const uint64_t first = stamp(u"XFDL", kUpperRefClass, kV, 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(stamp(u"XFDL", kUpperRefClass, kV, first), first);
    EXPECT_EQ(stamp(u"XFDL", kLowerRefClass, kV, 0), 0u);
    EXPECT_EQ(stamp(u"XFDL", kUpperRefClass, kV + 1, 0), 0u);
    EXPECT_EQ(stamp(u"xfdl", kUpperRefClass, kV, 0), 0u);
    EXPECT_EQ(stamp(nullptr, kUpperRefClass, kV, 0), 0u);
    EXPECT_EQ(core::VQSObject_ComputeManagerSchemeStampImpl(nullptr, u"XFDL", kUpperRefClass, kV, first), 0u);
    EXPECT_EQ(core::VQSObject_ComputeManagerSchemeStampImpl(engine, u"XFDL", kUpperRefClass, kV, first), 0u);

    // A second entry: the first still wins, under a new stamp.
    ASSERT_EQ(ComputeManager_RegisterReference(manager, "XFDL", "test.xmlutils.LowerReference", kV), 0);
    const uint64_t second = stamp(u"XFDL", kUpperRefClass, kV, first);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    // The first removed: the last takes its place, and the old stamp no longer answers.
    ASSERT_EQ(ComputeManager_DeregisterReference(manager, "XFDL"), 0);
    EXPECT_EQ(stamp(u"XFDL", kUpperRefClass, kV, second), 0u);
    const uint64_t third = stamp(u"XFDL", kLowerRefClass, kV, second);
    EXPECT_NE(third, 0u);
    EXPECT_NE(third, second);

    // CreateReference replaced on the manager: no stamp, known or not; back again: the same.
    VQSProc own = manager->vepv->levels[ComputeManager_LEVEL]->slots[ComputeManager_Slot_CreateReference];
    ASSERT_EQ(ComputeManager_SetObjectProcW(manager, reinterpret_cast<VQSProc>(&replaced_create),
                                            ComputeManager_ID_CreateReference),
              0);
    EXPECT_EQ(stamp(u"XFDL", kLowerRefClass, kV, third), 0u);
    EXPECT_EQ(stamp(u"XFDL", kLowerRefClass, kV, 0), 0u);
    VQSObject ref = nullptr;
    EXPECT_EQ(ComputeManager_CreateReference(manager, "XFDL", "a", node, nullptr, &ref), -1);
    ASSERT_EQ(ComputeManager_SetObjectProcW(manager, own, ComputeManager_ID_CreateReference), 0);
    EXPECT_EQ(stamp(u"XFDL", kLowerRefClass, kV, third), third);
}

// The abstract classes answer "not implemented"; the optional out-parameters of
// BuildReferences are cleared without a 107.
TEST_F(ComputeManagerTest, AbstractInterfacesAnswerNotImplemented) {
    VQSObject compute = make(u"com.Tamberly.compute.Compute");
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(Compute_GetComputeString(compute, &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(has_record(117534, 144));
    VQSObject_ReleaseRef(compute);

    VQSObject ref = make(u"com.Tamberly.xmlutils.Reference");
    svctest::g_records.clear();
    EXPECT_EQ(core::method_slot(ref, 1, Reference_Slot_BuildReferences, kV) != nullptr, true);
    auto build = reinterpret_cast<Reference_BuildReferences_SlotA>(
        core::method_slot(ref, 1, Reference_Slot_BuildReferences, kV));
    EXPECT_EQ(build(ref, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(has_record(117135 - 1, 144));
    EXPECT_FALSE(has_record(117135 - 1, 107));
    VQSObject a = node, b = node, c = node;
    int32_t dangling = 0;
    EXPECT_EQ(Reference_BuildReferences(ref, &a, &b, &c, &dangling), -1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(dangling, -1);
    VQSObject_ReleaseRef(ref);

    // An engine that only names itself answers 144 for Parse.
    VQSObject nameOnly = make(kNameOnlyEngineClass);
    char *name = nullptr;
    ASSERT_EQ(ComputeEngine_GetName(nameOnly, &name), 0);
    EXPECT_STREQ(name, "XFDL");
    cp_freeA(name);
    VQSObject out = node;
    EXPECT_EQ(ComputeEngine_Parse(nameOnly, "1", node, node, nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(has_record(117413, 144));
    VQSObject_ReleaseRef(nameOnly);

    int16_t registered = -1;
    ASSERT_EQ(core::VQSObject_IsClassRegistered(u"com.Tamberly.UI.WindowWrapper", kV, &registered), 0);
    EXPECT_EQ(registered, 0);
}

} // namespace
