// The default event listener: its default handler, the name filter's copies and a failed
// copy, on objects with their own method tables.
#include <gtest/gtest.h>

#include <string>

#include "dom_ext.h"
#include "dom_fixture.h"
#include "event_listener.h"
#include "tamberly/cp_string.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

// Gives each case a listener of its own with an empty record list, so a case can check exact
// record counts and alter the listener's method table or filter without touching the next case.
// SetUp runs before each case, so the class registration has to answer 0 when it is repeated too.
class EventListenerTest : public DomCore {
  protected:
    void SetUp() override {
        DomCore::SetUp();
        ASSERT_EQ(VQS_EventListener_RegisterClass(), 0);
        listener = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
        ASSERT_NE(listener, nullptr);
        g_records.clear();
    }
    void TearDown() override {
        // The replacement copy function is set without naming a listener, so it would outlast the
        // case that installed it. Taking it back here also covers a case that an ASSERT ended
        // early.
        tb::dom::set_filter_copy(nullptr);
        // Googletest runs TearDown even when SetUp failed, and then there may be no listener to
        // release.
        if (listener) VQSObject_ReleaseRef(listener);
        DomCore::TearDown();
    }
    VQSObject listener = nullptr;
};

// Building a string from a null pointer is undefined, so null becomes a visible word and the
// comparison simply fails.
std::u16string text(const TBWChar *s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

TEST_F(EventListenerTest, DefaultHandlerIsUnimplementedAndChecksTheObject) {
    EXPECT_EQ(VQS_EventListener_HandleEvent(listener, nullptr), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 118110);
    EXPECT_EQ(g_records[0].message, 144);
    g_records.clear();
    EXPECT_EQ(VQS_EventListener_HandleEvent(nullptr, nullptr), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 107);
    EXPECT_EQ(g_records[0].source, u"src/dom/EventListener");
}

TEST_F(EventListenerTest, FilterStartsEmptyAndHandsBackCopies) {
    // The address 1 is only a marker, never read through: finding null afterwards proves that the
    // getter wrote both outputs.
    TBWChar *ns = reinterpret_cast<TBWChar *>(1), *local = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(VQS_EventListener_GetNameFilter(listener, &ns, &local), 0);
    EXPECT_EQ(ns, nullptr);
    EXPECT_EQ(local, nullptr);
    EXPECT_EQ(VQS_EventListener_GetNameFilter(listener, nullptr, nullptr), 0);

    ASSERT_EQ(VQS_EventListener_SetNameFilter(listener, u"urn:a", u"item"), 0);
    ASSERT_EQ(VQS_EventListener_GetNameFilter(listener, &ns, &local), 0);
    EXPECT_EQ(text(ns), u"urn:a");
    EXPECT_EQ(text(local), u"item");
    // The first copy is still held here; had it been freed, the allocator could return the same
    // address and the comparison would prove nothing.
    TBWChar *again = nullptr;
    ASSERT_EQ(VQS_EventListener_GetNameFilter(listener, &again, nullptr), 0);
    EXPECT_NE(again, ns); // every answer is a fresh copy
    cp_freeW(again);
    cp_freeW(ns);
    cp_freeW(local);

    // A null local name after a non-null one empties that half only.
    ASSERT_EQ(VQS_EventListener_SetNameFilter(listener, u"urn:a", nullptr), 0);
    ASSERT_EQ(VQS_EventListener_GetNameFilter(listener, &ns, &local), 0);
    EXPECT_EQ(text(ns), u"urn:a");
    EXPECT_EQ(local, nullptr);
    cp_freeW(ns);
    EXPECT_TRUE(g_records.empty()) << DomCore::dump();
}

TEST_F(EventListenerTest, NullObjectIsRefusedByEverySlot) {
    TBWChar *ns = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(VQS_EventListener_GetNameFilter(nullptr, &ns, nullptr), -1);
    // The marker is still there, so a refused call leaves the caller's output untouched.
    EXPECT_EQ(ns, reinterpret_cast<TBWChar *>(1));
    EXPECT_EQ(VQS_EventListener_SetNameFilter(nullptr, u"a", u"b"), -1);
    EXPECT_TRUE(has(118113, 107));
    EXPECT_TRUE(has(118116, 107));
}

// The second copy fails: the caller is handed nothing, not a half answer to free.
int32_t g_copies = 0;
// Call 1 makes a real copy, call 2 answers -1 without touching its target, and later calls copy
// again. The counter must be 0 before each use.
int32_t fail_second(TBWChar **var, const TBWChar *source) {
    return ++g_copies == 2 ? -1 : cp_replaceW(var, source);
}

TEST_F(EventListenerTest, FailedGetNameFilterLeavesNothing) {
    // The filter is set before the failing copy goes in, so both halves exist and the getter has
    // two copies to make.
    ASSERT_EQ(VQS_EventListener_SetNameFilter(listener, u"urn:a", u"item"), 0);
    g_copies = 0;
    tb::dom::set_filter_copy(&fail_second);
    TBWChar *ns = nullptr, *local = nullptr;
    EXPECT_EQ(VQS_EventListener_GetNameFilter(listener, &ns, &local), -1);
    EXPECT_EQ(ns, nullptr);
    EXPECT_EQ(local, nullptr);
    EXPECT_TRUE(has(118113, 118));
}

// A client's handler installed in one listener with its own tables serves that listener.
int32_t g_handled = 0;
int32_t handler(VQSObject, VQSObject) {
    ++g_handled;
    return 0;
}

TEST_F(EventListenerTest, InstalledHandlerReplacesTheDefaultOfOneObject) {
    VQSObject other = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
    ASSERT_NE(other, nullptr);
    // The listener was allocated with -1 and so has its own tables; writing to a shared table
    // would change the other listener as well.
    listener->vepv->levels[1]->slots[0] = reinterpret_cast<VQSProc>(&handler);
    // Calls through the object's slot, so it runs whatever is installed there. The cast has to
    // match the handler's real signature.
    auto call = [](VQSObject l) {
        return reinterpret_cast<int32_t (*)(VQSObject, VQSObject)>(l->vepv->levels[1]->slots[0])(l, nullptr);
    };
    g_handled = 0;
    EXPECT_EQ(call(listener), 0);
    EXPECT_EQ(g_handled, 1);
    EXPECT_EQ(call(other), -1); // still the default
    VQSObject_ReleaseRef(other);
}

} // namespace
