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
        // A private copy of the method tables: installing must not rewire the class. The
        // records of the registrations are left for a failure to show; a new event starts
        // with none.
        VQSObject event = VQSObject_AllocateObjectW(name, 0x01000300u, -1, 0);
        if (event) g_records.clear();
        return event;
    }
    // The one record of the module: 144 under the method's implementation id.
    void expect_unimplemented(int32_t implId) {
        ASSERT_EQ(g_records.size(), 1u) << dump();
        EXPECT_EQ(g_records[0].location, implId);
        EXPECT_EQ(g_records[0].message, 144);
        g_records.clear();
    }
    // A reader on `event` fails with its out value set to `preset` (from `start`) and the
    // one record of its implementation id.
    template <class T, class Reader>
    void expect_reader_fails(Reader reader, VQSObject event, T start, T preset, int32_t implId) {
        T value = start;
        EXPECT_EQ(reader(event, &value), -1);
        EXPECT_EQ(value, preset);
        expect_unimplemented(implId);
    }
};

int32_t screen_x(VQSObject, int32_t *x) {
    *x = 640;
    return 0;
}

TEST_F(EventFunctionsOnDeclarations, MouseEventReadersAndInitialisersFail) {
    VQSObject event = make(u"com.Tamberly.dom.events.MouseEvent");
    ASSERT_NE(event, nullptr) << dump();

    expect_reader_fails(MouseEvent_GetScreenX, event, int32_t{7}, int32_t{0}, 118610);
    expect_reader_fails(MouseEvent_GetCtrlKey, event, int32_t{7}, int32_t{-1}, 118622);
    uint16_t button[2] = {7, 7};
    EXPECT_EQ(MouseEvent_GetButton(event, &button[0]), -1);
    EXPECT_EQ(button[0], 0);
    EXPECT_EQ(button[1], 7);
    expect_unimplemented(118634);
    expect_reader_fails(MouseEvent_GetRelatedTarget, event, reinterpret_cast<VQSObject>(&button[0]),
                        VQSObject{nullptr}, 118637);
    EXPECT_EQ(MouseEvent_InitMouseEventNSW(event, nullptr, u"click", 0, 0, nullptr, 1, 0, 0, 0, 0, -1, -1, -1, -1, 0,
                                           nullptr),
              -1);
    expect_unimplemented(118643);

    // The installers work on it: a program's own reader answers through the C function.
    EXPECT_EQ(MouseEvent_SetObjectProcW(event, reinterpret_cast<VQSProc>(screen_x), 118611), 0);
    int32_t x = 7;
    EXPECT_EQ(MouseEvent_GetScreenX(event, &x), 0);
    EXPECT_EQ(x, 640);
    EXPECT_TRUE(g_records.empty()) << dump();
    VQSObject_ReleaseRef(event);

    // Another event of the class still has the declared body.
    VQSObject other = make(u"com.Tamberly.dom.events.MouseEvent");
    ASSERT_NE(other, nullptr);
    expect_reader_fails(MouseEvent_GetScreenX, other, int32_t{7}, int32_t{0}, 118610);
    VQSObject_ReleaseRef(other);
}

TEST_F(EventFunctionsOnDeclarations, MutationAndLoadEventsFail) {
    VQSObject mutation = make(u"com.Tamberly.dom.events.MutationEvent");
    ASSERT_NE(mutation, nullptr) << dump();
    expect_reader_fails(MutationEvent_GetAttrChange, mutation, uint16_t{9}, uint16_t{0}, 118822);
    static char16_t unset[] = u"unset";
    expect_reader_fails(MutationEvent_GetNewValueW, mutation, static_cast<char16_t *>(unset),
                        static_cast<char16_t *>(nullptr), 118816);
    VQSObject_ReleaseRef(mutation);

    VQSObject load = make(u"com.Tamberly.dom.ls.LSLoadEvent");
    ASSERT_NE(load, nullptr) << dump();
    expect_reader_fails(LSLoadEvent_GetNewDocument, load, load, VQSObject{nullptr}, 123210);
    VQSObject_ReleaseRef(load);
}

} // namespace
