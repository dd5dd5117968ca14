// Listener lists of generic-interface objects and of the registry, events, and the flat
// notification helpers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "registry_fixture.h"
#include "values/typed_value.h"

using namespace tb::core;
using namespace vqxtest;

namespace {

std::vector<std::string> g_calls;
std::map<VQSObject, std::string> g_names;
std::map<VQSObject, TBStatus> g_results;
// A handler may run one action (e.g. registering another listener) once.
std::function<void(VQSObject)> g_action;

TBStatus record_event(VQSObject listener, VQSObject event) {
    g_calls.push_back(g_names[listener]);
    if (g_action) {
        auto a = std::move(g_action);
        g_action = nullptr;
        a(event);
    }
    return g_results.count(listener) ? g_results[listener] : 0;
}

class EventsTest : public VqxTest {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_names.clear();
        g_results.clear();
        g_action = nullptr;
        VqxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(VQXInitialize(), 0);
    }
    // A listener whose handler records its name; counted unless `counted` is false.
    static VQSObject listener(const std::string &name, bool counted = true) {
        VQSObject l = VQSObject_AllocateObjectImpl(kListenerClass, kCallbackVersion, 0, 0);
        EXPECT_NE(l, nullptr);
        EXPECT_EQ(make_vepv_private(l), 0);
        l->vepv->levels[2]->slots[0] = reinterpret_cast<VQSProc>(&record_event);
        if (!counted) object_flags_clear(l, VQS_OBJ_COUNTED);
        EXPECT_EQ(VQSObject_RegisterDeleteListener(l, &count_delete, 0, 0), 0);
        g_names[l] = name;
        return l;
    }
    static VQSObject generic() { return VQSObject_AllocateObjectImpl(kGenericInterfaceClass, kGenericInterfaceVersion, 0, 0); }
    static int32_t refs(VQSObject o) {
        int32_t n = 0;
        VQS_VQSObject_GetRefCount(o, &n);
        return n;
    }
};

// Registers on a generic object (highest order first) or on the registry (lowest first).
struct Lists {
    const char *what;
    TBStatus (*reg)(VQSObject, VQSObject, uint32_t, int32_t);
    TBStatus (*notify)(VQSObject, VQSObject);
    bool registry;
};
const Lists kLists[] = {{"generic", &GIRegisterListener, &GINotifyListeners, false},
                        {"registry", &VQXRegisterListener, &VQXNotifyListeners, true}};

std::string joined() {
    std::string s;
    for (auto &c : g_calls) s += (s.empty() ? "" : ",") + c;
    return s;
}

} // namespace

TEST_F(EventsTest, ListenersRunInOrderOfTheirOrderValues) {
    struct Case {
        std::vector<std::pair<std::string, int32_t>> regs;
        std::string generic, registry;
    } cases[] = {
        {{{"a", 10}, {"b", 3000}, {"c", 2000}}, "b,c,a", "a,c,b"},
        // Equal orders: the first registered stays first, later ones follow it newest first.
        {{{"a", 5}, {"b", 5}, {"c", 5}}, "a,c,b", "a,c,b"},
        {{{"a", 1000}, {"b", 20000}, {"c", 1000}}, "b,a,c", "a,c,b"},
    };
    for (const Lists &kind : kLists) {
        for (const Case &c : cases) {
            VQSObject target = kind.registry ? VQXGetGlobalVQX() : generic();
            std::vector<VQSObject> made;
            for (auto &[name, order] : c.regs) {
                made.push_back(listener(name));
                ASSERT_EQ(kind.reg(target, made.back(), 7, order), 0);
            }
            VQSObject ev = VQSCreateEvent(nullptr, nullptr, 7);
            g_calls.clear();
            EXPECT_EQ(kind.notify(target, ev), 0);
            EXPECT_EQ(joined(), kind.registry ? c.registry : c.generic) << kind.what;
            VQS_VQSObject_ReleaseRef(ev);
            for (VQSObject l : made) {
                if (kind.registry) VQXDeregisterListener(target, l, 7);
                VQS_VQSObject_ReleaseRef(l);
            }
            if (!kind.registry) VQSObject_DeleteObject(target);
        }
    }
}

TEST_F(EventsTest, TypedListenersRunBeforeListenersOfEveryType) {
    VQSObject g = generic();
    VQSObject seven = listener("seven"), all = listener("all"), both = listener("both");
    ASSERT_EQ(GIRegisterListener(g, seven, 7, 0), 0);
    ASSERT_EQ(GIRegisterListener(g, all, 0, 100), 0);
    ASSERT_EQ(GIRegisterListener(g, both, 7, 0), 0);
    ASSERT_EQ(GIRegisterListener(g, both, 0, 0), 0);
    struct Case { uint32_t type; std::string calls; int16_t answer; } cases[] = {
        {7, "seven,both,all,both", 0}, {0, "all,both", 0}, {9, "all,both", 0}};
    for (auto &c : cases) {
        VQSObject ev = VQSCreateEvent(g, nullptr, c.type);
        g_calls.clear();
        EXPECT_EQ(GINotifyListeners(g, ev), 0);
        EXPECT_EQ(joined(), c.calls) << c.type;
        int16_t answer = 1;
        EXPECT_EQ(GIIsListener(g, c.type, &answer), 0);
        EXPECT_EQ(answer, c.answer);
        VQS_VQSObject_ReleaseRef(ev);
    }
    for (VQSObject l : {seven, all, both}) VQS_VQSObject_ReleaseRef(l);
    VQSObject_DeleteObject(g);
}

TEST_F(EventsTest, FailingListenerEndsTheNotification) {
    VQSObject g = generic();
    VQSObject first = listener("first"), bad = listener("bad"), last = listener("last"), any = listener("any");
    g_results[bad] = 5;
    GIRegisterListener(g, first, 3, 30);
    GIRegisterListener(g, bad, 3, 20);
    GIRegisterListener(g, last, 3, 10);
    GIRegisterListener(g, any, 0, 0);
    VQSObject ev = VQSCreateEvent(g, nullptr, 3);
    EXPECT_EQ(GINotifyListeners(g, ev), -1);
    EXPECT_EQ(joined(), "first,bad");
    EXPECT_TRUE(has_record(654, 118));
    VQS_VQSObject_ReleaseRef(ev);
    for (VQSObject l : {first, bad, last, any}) VQS_VQSObject_ReleaseRef(l);
    VQSObject_DeleteObject(g);
}

// Registering a listener again must neither free the entry in use nor delete a listener
// the list owns; it only changes the order, and a counted listener keeps one list hold.
TEST_F(EventsTest, RegisteringAgainChangesOnlyTheOrder) {
    for (bool counted : {true, false}) {
        VQSObject g = generic();
        VQSObject a = listener("a", counted), b = listener("b");
        ASSERT_EQ(GIRegisterListener(g, a, 1, 10), 0);
        ASSERT_EQ(GIRegisterListener(g, b, 1, 20), 0);
        ASSERT_EQ(GIRegisterListener(g, a, 1, 30), 0);
        EXPECT_EQ(g_deleted, 0);
        if (counted) {
            EXPECT_EQ(refs(a), 2);
        }
        VQSObject ev = VQSCreateEvent(nullptr, nullptr, 1);
        g_calls.clear();
        EXPECT_EQ(GINotifyListeners(g, ev), 0);
        EXPECT_EQ(joined(), "a,b");
        VQS_VQSObject_ReleaseRef(ev);
        // Deregistering drops the list's hold; an uncounted listener is deleted.
        EXPECT_EQ(GIDeregisterListener(g, a, 1), 0);
        EXPECT_EQ(g_deleted, counted ? 0 : 1);
        if (counted) VQS_VQSObject_ReleaseRef(a);
        VQS_VQSObject_ReleaseRef(b);
        VQSObject_DeleteObject(g);
        g_deleted = 0;
    }
}

// A handler that registers a listener during a notification must not leave the list
// unsorted for good.
TEST_F(EventsTest, RegistrationDuringNotificationKeepsTheOrder) {
    VQSObject g = generic();
    VQSObject high = listener("high"), low = listener("low"), mid = listener("mid"), later = listener("later");
    GIRegisterListener(g, high, 2, 300);
    GIRegisterListener(g, low, 2, 100);
    g_action = [&](VQSObject) { EXPECT_EQ(GIRegisterListener(g, mid, 2, 200), 0); };
    VQSObject ev = VQSCreateEvent(nullptr, nullptr, 2);
    EXPECT_EQ(GINotifyListeners(g, ev), 0);
    EXPECT_EQ(joined(), "high,low"); // the new listener hears the next event
    ASSERT_EQ(GIRegisterListener(g, later, 2, 150), 0);
    g_calls.clear();
    EXPECT_EQ(GINotifyListeners(g, ev), 0);
    EXPECT_EQ(joined(), "high,mid,later,low");
    VQS_VQSObject_ReleaseRef(ev);
    for (VQSObject l : {high, low, mid, later}) VQS_VQSObject_ReleaseRef(l);
    VQSObject_DeleteObject(g);
}

TEST_F(EventsTest, ListenerDeregisteredByAnEarlierHandlerIsSkipped) {
    VQSObject g = generic();
    VQSObject first = listener("first"), gone = listener("gone", false);
    GIRegisterListener(g, first, 4, 2);
    GIRegisterListener(g, gone, 4, 1);
    g_action = [&](VQSObject) { EXPECT_EQ(GIDeregisterListener(g, gone, 4), 0); };
    VQSObject ev = VQSCreateEvent(nullptr, nullptr, 4);
    EXPECT_EQ(GINotifyListeners(g, ev), 0);
    EXPECT_EQ(joined(), "first");
    EXPECT_EQ(g_deleted, 1);
    VQS_VQSObject_ReleaseRef(ev);
    VQS_VQSObject_ReleaseRef(first);
    VQSObject_DeleteObject(g);
}

TEST_F(EventsTest, IsListenerAndDeregistrationWithoutListeners) {
    VQSObject g = generic();
    int16_t answer = 0;
    EXPECT_EQ(GIIsListener(g, 5, &answer), 0);
    EXPECT_EQ(answer, -1);
    VQSObject l = listener("l");
    EXPECT_EQ(GIDeregisterListener(g, l, 5), 0); // nothing registered at all
    GIRegisterListener(g, l, 5, 0);
    EXPECT_EQ(GIDeregisterListener(g, l, 6), 0); // no list for the type
    EXPECT_EQ(GIIsListener(g, 5, &answer), 0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(GIDeregisterListener(g, l, 5), 0);
    EXPECT_EQ(GIIsListener(g, 5, &answer), 0);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(GIIsListener(nullptr, 5, &answer), -1);
    EXPECT_TRUE(has_record(100122, 107));
    VQS_VQSObject_ReleaseRef(l);
    VQSObject_DeleteObject(g);
}

TEST_F(EventsTest, ListenerWithoutInstalledMethodFailsTheNotification) {
    VQSObject g = generic();
    VQSObject plain = VQSObject_AllocateObjectImpl(kListenerClass, kCallbackVersion, 0, 0);
    GIRegisterListener(g, plain, 1, 0);
    VQSObject ev = VQSCreateEvent(nullptr, nullptr, 1);
    EXPECT_EQ(GINotifyListeners(g, ev), -1);
    EXPECT_TRUE(has_record(100560, 144));
    VQS_VQSObject_ReleaseRef(ev);
    VQS_VQSObject_ReleaseRef(plain);
    VQSObject_DeleteObject(g);
}

// Deleting the object destroys its lists and lets go of every listener.
TEST_F(EventsTest, DeletingTheObjectReleasesItsListeners) {
    VQSObject g = generic();
    VQSObject counted = listener("c"), owned = listener("o", false);
    GIRegisterListener(g, counted, 1, 0);
    GIRegisterListener(g, owned, 2, 0);
    EXPECT_EQ(refs(counted), 2);
    EXPECT_EQ(VQSObject_DeleteObject(g), 0);
    EXPECT_EQ(refs(counted), 1);
    EXPECT_EQ(g_deleted, 1);
    VQS_VQSObject_ReleaseRef(counted);
}

TEST_F(EventsTest, EventHoldsSourceAndData) {
    VQSObject ev = VQSObject_AllocateObjectImpl(kEventClass, kCallbackVersion, 0, 0);
    VQSObject got = reinterpret_cast<VQSObject>(1);
    uint32_t type = 9;
    EXPECT_EQ(VQXGetEventSource(ev, &got), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(VQXGetEventType(ev, &type), 0);
    EXPECT_EQ(type, 0u);
    VQSObject data = new_typed_value();
    ASSERT_EQ(VQXSetEventData(ev, data), 0);
    EXPECT_EQ(refs(data), 2);
    // Storing the held object again must not free it.
    VQS_VQSObject_ReleaseRef(data);
    ASSERT_EQ(VQXSetEventData(ev, data), 0);
    EXPECT_EQ(refs(data), 1);
    ASSERT_EQ(VQXGetEventData(ev, &got), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(refs(data), 2);
    VQS_VQSObject_ReleaseRef(got);
    ASSERT_EQ(VQXSetEventSource(ev, nullptr), 0);
    VQS_VQSObject_AddRef(data);
    VQS_VQSObject_ReleaseRef(ev); // drops the event's hold
    EXPECT_EQ(refs(data), 1);
    VQS_VQSObject_ReleaseRef(data);
}

TEST_F(EventsTest, NotifyOfObjectLeavesTheDataAsItWas) {
    VQSObject g = generic();
    // Nobody listens: nothing is built.
    EXPECT_EQ(VQSNotifyListenersOfObject(g, nullptr, 12), 0);
    VQSObject l = listener("l");
    GIRegisterListener(g, l, 12, 0);
    VQSObject seen = nullptr;
    g_action = [&](VQSObject ev) {
        VQSObject ud = nullptr;
        VQXGetEventData(ev, &ud);
        VQUDGetInterface(ud, &seen);
        if (seen && is_counted(seen)) VQS_VQSObject_ReleaseRef(seen);
        VQS_VQSObject_ReleaseRef(ud);
    };
    VQSObject uncounted = VQSObject_AllocateObjectImpl(kGenericInterfaceClass, kGenericInterfaceVersion, 0, 0);
    object_flags_clear(uncounted, VQS_OBJ_COUNTED);
    VQSObject counted = new_typed_value();
    EXPECT_EQ(VQSNotifyListenersOfObject(g, uncounted, 12), 0);
    EXPECT_EQ(seen, uncounted);
    EXPECT_EQ(VQSNotifyListenersOfObject(g, counted, 12), 0);
    EXPECT_EQ(refs(counted), 1);
    EXPECT_EQ(VQSNotifyListenersOfString(g, "h\xC3\xA9", 12), 0);
    EXPECT_EQ(VQSNotifyListenersOfRaw(g, &seen, 12), 0);
    EXPECT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(VQSObject_DeleteObject(uncounted), 0); // still alive: the caller's
    VQS_VQSObject_ReleaseRef(counted);
    VQS_VQSObject_ReleaseRef(l);
    VQSObject_DeleteObject(g);
}
