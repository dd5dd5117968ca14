// The event C functions on objects of the module's declared event classes: every
// reader and initialiser reaches the default body, which reports that it is not
// implemented, so the call fails with the reader's preset in place; the installers work
// on such an event as on any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "LSLoadEvent.h"
#include "MouseEvent.h"
#include "MutationEvent.h"
#include "dom_fixture.h"
#include "dom_skels.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

class EventFunctionsOnDeclarations : public DomCore {
  protected:
    VQSObject make(const char16_t *name) {
        EXPECT_EQ(VQS_Event_RegisterClass(), 0);
        EXPECT_EQ(VQS_UIEvent_RegisterClass(), 0);
        EXPECT_EQ(VQS_MouseEvent_RegisterClass(), 0);
        EXPECT_EQ(VQS_MutationEvent_RegisterClass(), 0);
        EXPECT_EQ(VQS_LSLoadEvent_RegisterClass(), 0);
        // A private copy of the method tables: installing must not rewire the class.
        return VQSObject_AllocateObjectW(name, 0x01000300u, -1, 0);
    }
    // The one record of the module: 144 under the method's implementation id.
    void expect_unimplemented(int32_t implId) {
        ASSERT_EQ(g_records.size(), 1u) << dump();
        EXPECT_EQ(g_records[0].location, implId);
        EXPECT_EQ(g_records[0].message, 144);
        g_records.clear();
    }
};

int32_t screen_x(VQSObject, int32_t *x) {
    *x = 640;
    return 0;
}

TEST_F(EventFunctionsOnDeclarations, MouseEventReadersAndInitialisersFail) {
    VQSObject event = make(u"com.Tamberly.dom.events.MouseEvent");
    ASSERT_NE(event, nullptr) << dump();
    g_records.clear();

    int32_t x = 7;
    EXPECT_EQ(MouseEvent_GetScreenX(event, &x), -1);
    EXPECT_EQ(x, 0);
    expect_unimplemented(118610);
    int32_t ctrl = 7;
    EXPECT_EQ(MouseEvent_GetCtrlKey(event, &ctrl), -1);
    EXPECT_EQ(ctrl, -1);
    expect_unimplemented(118622);
    uint16_t button[2] = {7, 7};
    EXPECT_EQ(MouseEvent_GetButton(event, &button[0]), -1);
    EXPECT_EQ(button[0], 0);
    EXPECT_EQ(button[1], 7);
    expect_unimplemented(118634);
    VQSObject related = reinterpret_cast<VQSObject>(&x);
    EXPECT_EQ(MouseEvent_GetRelatedTarget(event, &related), -1);
    EXPECT_EQ(related, nullptr);
    expect_unimplemented(118637);
    EXPECT_EQ(MouseEvent_InitMouseEventNSW(event, nullptr, u"click", 0, 0, nullptr, 1, 0, 0, 0, 0, -1, -1, -1, -1, 0,
                                           nullptr),
              -1);
    expect_unimplemented(118643);

    // The installers work on it: a program's own reader answers through the C function.
    EXPECT_EQ(MouseEvent_SetObjectProcW(event, reinterpret_cast<VQSProc>(screen_x), 118611), 0);
    EXPECT_EQ(MouseEvent_GetScreenX(event, &x), 0);
    EXPECT_EQ(x, 640);
    EXPECT_TRUE(g_records.empty()) << dump();
    VQSObject_ReleaseRef(event);

    // Another event of the class still has the declared body.
    VQSObject other = make(u"com.Tamberly.dom.events.MouseEvent");
    ASSERT_NE(other, nullptr);
    g_records.clear();
    EXPECT_EQ(MouseEvent_GetScreenX(other, &x), -1);
    expect_unimplemented(118610);
    VQSObject_ReleaseRef(other);
}

TEST_F(EventFunctionsOnDeclarations, MutationAndLoadEventsFail) {
    VQSObject mutation = make(u"com.Tamberly.dom.events.MutationEvent");
    ASSERT_NE(mutation, nullptr) << dump();
    g_records.clear();
    uint16_t change = 9;
    EXPECT_EQ(MutationEvent_GetAttrChange(mutation, &change), -1);
    EXPECT_EQ(change, 0);
    expect_unimplemented(118822);
    char16_t *value = reinterpret_cast<char16_t *>(&change);
    EXPECT_EQ(MutationEvent_GetNewValueW(mutation, &value), -1);
    EXPECT_EQ(value, nullptr);
    expect_unimplemented(118816);
    VQSObject_ReleaseRef(mutation);

    VQSObject load = make(u"com.Tamberly.dom.ls.LSLoadEvent");
    ASSERT_NE(load, nullptr) << dump();
    g_records.clear();
    VQSObject document = load;
    EXPECT_EQ(LSLoadEvent_GetNewDocument(load, &document), -1);
    EXPECT_EQ(document, nullptr);
    expect_unimplemented(123210);
    VQSObject_ReleaseRef(load);
}

} // namespace
