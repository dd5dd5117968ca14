// The module entry: the 65 classes in their order, once per process; the start-up
// listener's edge cases; a second entry adds no second listener.
#include <gtest/gtest.h>

#include <string>

#include "VQXEvent_impl.h"
#include "dom_ext.h"
#include "dom_fixture.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

class DomEntry : public DomCore {};

TEST_F(DomEntry, NullRegistryIsRefusedBeforeAnyRegistration) {
    EXPECT_EQ(DOM_Init(nullptr), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 2366);
    EXPECT_EQ(g_records[0].message, 107);
    g_records.clear();
    EXPECT_EQ(C_ExtensionInit(nullptr, nullptr), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1].location, 507);
    EXPECT_EQ(g_records[1].message, 118);
    EXPECT_EQ(g_records[1].cause, -1);
    VQSSetGlobalVQX(registry()); // the entry stored the null it was given
}

TEST_F(DomEntry, RegistersEveryClassUnderItsVersion) {
    ASSERT_EQ(DOM_Init(registry()), 0) << dump();
    int32_t count = 0;
    const tb::dom::ClassRegistration *classes = tb::dom::class_registrations(&count);
    ASSERT_EQ(count, 65);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t version = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(classes[i].className, &version), 0)
            << std::string(classes[i].className, classes[i].className + std::char_traits<char16_t>::length(classes[i].className));
        EXPECT_EQ(classes[i].registerClass(), 0); // registered now: a second call does nothing
    }
    const struct {
        const char16_t *name;
        uint32_t version;
    } versions[] = {{u"com.Tamberly.dom.Node", 0x01020300u},
                    {u"com.Tamberly.dom.Element", 0x01010300u},
                    {u"com.Tamberly.dom.Document", 0x01010300u},
                    {u"com.Tamberly.dom.events.Event", 0x01010300u},
                    {u"com.Tamberly.dom.ls.DOMInputSource", 0x01010300u},
                    {u"com.Tamberly.dom.events.MouseEvent", 0x01000300u}};
    for (const auto &v : versions) {
        uint32_t version = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(v.name, &version), 0);
        EXPECT_EQ(version, v.version);
    }
    // The order is the fixed one: bases may come after what derives from them.
    EXPECT_EQ(std::u16string(classes[0].className), u"com.Tamberly.dom.views.AbstractView");
    EXPECT_EQ(std::u16string(classes[64].className), u"com.Tamberly.dom.delegate.DelegateNode");
}

// An event class whose type reader counts its calls: every listener that runs asks once.
int32_t g_typeReads = 0;
int16_t counting_type(VQSObject, uint32_t *type) {
    ++g_typeReads;
    *type = 24003;
    return 0;
}
int16_t failing_type(VQSObject, uint32_t *) { return 9; }

// Runs the registry's listeners for one start-up event whose type reader is `reader`
// (swapped into the event class's table for the call) and answers how many times the
// type was read.
int32_t notify_counting(VQSObject vqx) {
    VQSObject event = VQSCreateEvent(nullptr, nullptr, 24003);
    if (!event) return -1;
    VQSProc &slot = event->vepv->levels[VQXEvent_LEVEL]->slots[VQXEvent_Slot_VQXGetEventType];
    VQSProc saved = slot;
    slot = reinterpret_cast<VQSProc>(&counting_type);
    g_typeReads = 0;
    tb::core::VQXNotifyListeners(vqx, event);
    slot = saved;
    VQSObject_ReleaseRef(event);
    return g_typeReads;
}

TEST_F(DomEntry, SecondEntryAddsNoSecondListener) {
    ASSERT_EQ(DOM_Init(registry()), 0);
    int32_t once = notify_counting(registry());
    ASSERT_GE(once, 1); // the module's listener asked at least
    ASSERT_EQ(C_ExtensionInit(nullptr, registry()), 0);
    ASSERT_EQ(DOM_Init(registry()), 0);
    EXPECT_EQ(notify_counting(registry()), once);
}

// A hand-made event: the listener reads its type straight through its own table.
struct FakeEvent {
    VQSObjectHeader header;
    uintptr_t words[8];
};
struct FakeTables {
    int32_t levelCount;
    char *className;
    EPV *levels[VQXEvent_LEVEL + 1];
};
struct FakeTable {
    int32_t **kindHolder;
    int32_t slotCount;
    uint32_t version;
    VQSProc slots[VQXEvent_SlotCount];
};

TEST_F(DomEntry, StartupListenerAsksForTheTypeAndNothingMore) {
    FakeTable table{nullptr, VQXEvent_SlotCount, 0x01000300u, {}};
    table.slots[VQXEvent_Slot_VQXGetEventType] = reinterpret_cast<VQSProc>(&counting_type);
    FakeTables tables{VQXEvent_LEVEL + 1, nullptr, {}};
    tables.levels[VQXEvent_LEVEL] = reinterpret_cast<EPV *>(&table);
    FakeEvent event{};
    event.header.vepv = reinterpret_cast<VEPV *>(&tables);
    VQSObject ev = &event.header;
    VQSObject listener = ev; // the listener is not looked at beyond its presence

    g_typeReads = 0;
    EXPECT_EQ(DOM_ListenerOnStartup(listener, ev), 0);
    EXPECT_EQ(g_typeReads, 1);
    EXPECT_TRUE(g_records.empty());

    table.slots[VQXEvent_Slot_VQXGetEventType] = reinterpret_cast<VQSProc>(&failing_type);
    EXPECT_EQ(DOM_ListenerOnStartup(listener, ev), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 2367);
    EXPECT_EQ(g_records[0].message, 118);
    EXPECT_EQ(g_records[0].cause, 9);

    // A table without the slot: refused, not called.
    g_records.clear();
    table.slots[VQXEvent_Slot_VQXGetEventType] = nullptr;
    EXPECT_EQ(DOM_ListenerOnStartup(listener, ev), -1);
    EXPECT_TRUE(has(2367, 118));

    g_records.clear();
    EXPECT_EQ(DOM_ListenerOnStartup(nullptr, ev), -1);
    EXPECT_EQ(DOM_ListenerOnStartup(listener, nullptr), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].location, 2367);
    EXPECT_EQ(g_records[0].message, 107);
}

} // namespace
