// The generated declarations: default bodies (presets of every width, 107 before 144,
// their ids) and the registration of an interface as an abstract class, once, with a
// retry that skips the class already registered.
#include <gtest/gtest.h>

#include <cstring>

#include "dom_fixture.h"
#include "dom_skels.h"
#include "tamberly/cp_string.h"
#include "capiruntime/skel/skel_frame.h"

namespace {

using domtest::DomCore;
using domtest::g_records;

// Calls the declarations' default bodies directly or through an allocated object's slot, and feeds
// register_declaration descriptions made up here. The results to compare are the return value, the
// outs and the error records. Those records gather in the shared g_records, so the helper that
// checks one also empties the list for the next call. Tests that allocate an object first register
// its class chain, base before derived.
class Declarations : public DomCore {
  protected:
    // Any non-null object: the default bodies look at nothing but its presence.
    VQSObject object = reinterpret_cast<VQSObject>(&dummy);
    // Initialised after `object`, which works because `object` takes only the address and not the
    // value.
    uint64_t dummy = 0;
    // Demands a single record and then clears the list, so calls can follow one another without
    // clearing by hand. On a wrong count ASSERT_EQ leaves this helper but not the calling test,
    // and the records kept then disturb the next check as well.
    void expect_one(int32_t location, int32_t message) {
        ASSERT_EQ(g_records.size(), 1u) << dump();
        EXPECT_EQ(g_records[0].location, location);
        EXPECT_EQ(g_records[0].message, message);
        EXPECT_EQ(g_records[0].kind, 8);
        EXPECT_EQ(g_records[0].cause, 0);
        g_records.clear();
    }
};

TEST_F(Declarations, PresetsOfEveryWidthThenUnimplemented) {
    // Each out sits in eight bytes of 0xAB, so a write wider than the preset shows.
    struct Case {
        const char *name;
        // Captureless lambdas convert to this plain pointer. Each casts the untyped out to the
        // type its method takes, so one loop can drive outs of two, four and eight bytes.
        int32_t (*call)(VQSObject, void *);
        // The id expected in the record, the same whether the message is 144 or 107.
        int32_t location;
        size_t width;
        // A preset of -1 is written here as unsigned: 0xFFFF in two bytes, 0xFFFFFFFF in four.
        uint64_t expected; // the first `width` bytes, little-endian
    } cases[] = {
        {"Event.GetTimeStamp", [](VQSObject o, void *p) { return VQS_Event_GetTimeStamp(o, static_cast<int64_t *>(p)); },
         118228, 8, 0},
        {"XPathResult.GetNumberValue",
         [](VQSObject o, void *p) { return VQS_XPathResult_GetNumberValue(o, static_cast<double *>(p)); }, 122113, 8, 0},
        {"Event.GetEventPhase", [](VQSObject o, void *p) { return VQS_Event_GetEventPhase(o, static_cast<uint16_t *>(p)); },
         118219, 2, 0},
        {"MouseEvent.GetButton", [](VQSObject o, void *p) { return VQS_MouseEvent_GetButton(o, static_cast<uint16_t *>(p)); },
         118634, 2, 0},
        {"NodeFilter.AcceptNode",
         [](VQSObject o, void *p) { return VQS_NodeFilter_AcceptNode(o, nullptr, static_cast<int16_t *>(p)); }, 119410, 2,
         0xFFFF},
        {"XFDLNodeFilter.AcceptNodeWithData",
         [](VQSObject o, void *p) {
             // The null and zero inputs still end in 144, so the body does not object to them;
             // what it checks is the object and the out.
             return VQS_XFDLNodeFilter_AcceptNodeWithData(o, nullptr, 0, nullptr, nullptr, 0, 0, nullptr,
                                                          static_cast<int16_t *>(p));
         },
         119710, 2, 0xFFFF},
        {"DOMBuilderFilter.StartElement",
         [](VQSObject o, void *p) { return VQS_DOMBuilderFilter_StartElement(o, nullptr, static_cast<uint16_t *>(p)); },
         122710, 2, 0},
        {"Event.CheckType",
         [](VQSObject o, void *p) { return VQS_Event_CheckType(o, u"x", static_cast<int32_t *>(p)); }, 118261, 4,
         0xFFFFFFFF},
        {"EventSystem.CreateGroup",
         [](VQSObject o, void *p) { return VQS_EventSystem_CreateGroup(o, static_cast<int32_t *>(p)); }, 127528, 4, 0},
        {"Node.GetNodeType", [](VQSObject o, void *p) { return VQS_Node_GetNodeType(o, static_cast<uint16_t *>(p)); },
         114419, 2, 0xFFFF},
        {"Node.CompareDocumentPosition",
         [](VQSObject o, void *p) { return VQS_Node_CompareDocumentPosition(o, nullptr, static_cast<uint16_t *>(p)); },
         114491, 2, 0},
        {"Attr.GetSpecified", [](VQSObject o, void *p) { return VQS_Attr_GetSpecified(o, static_cast<int32_t *>(p)); },
         115413, 4, 0xFFFFFFFF},
        {"Attr.GetName", [](VQSObject o, void *p) { return VQS_Attr_GetName(o, static_cast<TBWChar **>(p)); }, 115410, 8,
         0},
        // The second id blocks: Element from method 30, Node from method 64.
        {"Element.GetXFDLType", [](VQSObject o, void *p) { return VQS_Element_GetXFDLType(o, static_cast<uint32_t *>(p)); },
         119901, 4, 0},
        {"Node.IsControlled", [](VQSObject o, void *p) { return VQS_Node_IsControlled(o, static_cast<int32_t *>(p)); },
         130306, 4, 0xFFFFFFFF},
        {"XPathNSResolver.LookupNamespaceURI",
         [](VQSObject o, void *p) { return VQS_XPathNSResolver_LookupNamespaceURI(o, u"p", static_cast<TBWChar **>(p)); },
         122010, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char out[8];
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(c.call(object, out), -1);
        uint64_t got = 0;
        // Copies `width` bytes into a zeroed 64-bit value, which compares correctly on a
        // little-endian machine. For Attr.GetSpecified four bytes of FF give 0xFFFFFFFF and the
        // upper half stays 0.
        std::memcpy(&got, out, c.width);
        EXPECT_EQ(got, c.expected);
        // With a width of 2, bytes 2 to 7 must still hold the fill.
        for (size_t i = c.width; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xAB) << "byte " << i;
        expect_one(c.location, 144);

        // A null object: the out keeps what it held, 107 under the same id.
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(c.call(nullptr, out), -1);
        for (unsigned char b : out) EXPECT_EQ(b, 0xAB);
        expect_one(c.location, 107);

        // A null out parameter: 107, not 144.
        EXPECT_EQ(c.call(object, nullptr), -1);
        expect_one(c.location, 107);
    }
}

TEST_F(Declarations, MethodsWithoutOutCheckTheObjectOnly) {
    EXPECT_EQ(VQS_Event_StopPropagation(object), -1);
    expect_one(118231, 144);
    // The pointer arguments are all null and the answer is still 144: a null input is no error
    // here, unlike the null object below.
    EXPECT_EQ(VQS_MouseEvent_InitMouseEventNS(object, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              nullptr),
              -1);
    expect_one(118643, 144);
    EXPECT_EQ(VQS_Event_StopPropagation(nullptr), -1);
    expect_one(118231, 107);
    EXPECT_EQ(g_records.size(), 0u);
}

TEST_F(Declarations, OptionalOutsMayBeNull) {
    // All four of GetActiveNamespaces: unimplemented, not invalid.
    EXPECT_EQ(VQS_Node_GetActiveNamespaces(object, nullptr, nullptr, nullptr, nullptr), -1);
    expect_one(114563, 144);
    // The value 1 is a marker that is never dereferenced; it makes the preset to null visible.
    TBWChar **uris = reinterpret_cast<TBWChar **>(1);
    int32_t count = 5;
    // The two outs that are given get their presets although the other two are left out.
    EXPECT_EQ(VQS_Node_GetActiveNamespaces(object, &uris, &count, nullptr, nullptr), -1);
    EXPECT_EQ(uris, nullptr);
    EXPECT_EQ(count, 0);
    expect_one(114563, 144);
    // GetElementsByNSInfo: the list may be left out, the first match may not.
    VQSObject first = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(VQS_Element_GetElementsByNSInfo(object, nullptr, 0, 0, nullptr, 0, nullptr, &first), -1);
    EXPECT_EQ(first, nullptr);
    expect_one(119922, 144);
    VQSObject matches = reinterpret_cast<VQSObject>(1);
    // With the required out missing the call ends in 107 before any preset is written, so
    // `matches` keeps its marker.
    EXPECT_EQ(VQS_Element_GetElementsByNSInfo(object, nullptr, 0, 0, nullptr, 0, &matches, nullptr), -1);
    EXPECT_EQ(matches, reinterpret_cast<VQSObject>(1));
    expect_one(119922, 107);
}

TEST_F(Declarations, MarkerInterfaceHasAnEmptyOwnLevel) {
    // Listed from the base down, since each class builds on the one before it.
    for (auto reg : {VQS_Node_RegisterClass, VQS_CharacterData_RegisterClass, VQS_Text_RegisterClass,
                     VQS_CDATASection_RegisterClass})
        ASSERT_EQ(reg(), 0) << dump();
    VQSObject cdata = VQSObject_AllocateObjectW(u"com.Tamberly.dom.CDATASection", 0x01000300u, -1, 0);
    ASSERT_NE(cdata, nullptr) << dump();
    // The root object's level and the four registered above make five, at indices 0 to 4, so index
    // 4 is the class's own.
    ASSERT_EQ(cdata->vepv->levelCount, 5);
    EXPECT_EQ(cdata->vepv->levels[4]->slotCount, 0);
    EXPECT_EQ(cdata->vepv->levels[1]->version, 0x01020300u); // Node's level
    EXPECT_EQ(cdata->vepv->levels[1]->slotCount, 66);
    VQSObject_ReleaseRef(cdata);
}

TEST_F(Declarations, MethodNamesAreRegisteredAsSpelled) {
    ASSERT_EQ(VQS_DOMEntityResolver_RegisterClass(), 0);
    const char16_t *cls = u"com.Tamberly.dom.ls.DOMEntityResolver";
    // Returns the lookup's status, 0 when the method is found. `decl` starts as null so that the
    // free below has a defined value even if a failed lookup does not set it.
    auto find = [&](const char16_t *method) {
        TBWChar *decl = nullptr;
        uint32_t version = 0;
        int32_t s = VQSObject_FindClassMethodW(cls, 0x01000300u, method, &decl, &version);
        cp_freeW(decl);
        return s;
    };
    EXPECT_EQ(find(u"resolveEntity"), 0);
    // Differs from the registered name in the case of one letter, which is enough for the lookup
    // to miss.
    EXPECT_NE(find(u"ResolveEntity"), 0);
}

// A declaration of a class that only this test registers.
const VQSProc kSlots[] = {reinterpret_cast<VQSProc>(&VQS_Event_StopPropagation)};
// Runs parallel to kSlots: one name for the one slot.
const char16_t *const kNames[] = {u"StopPropagation"};
// Describes a class with a single slot directly under the root object. A failed registration is
// reported under 99001. Passing null for `names` while the name count stays 1 provokes the failure
// that the retry test needs.
tb::skel::Declaration declaration(const char16_t *name, const char16_t *const *names) {
    return {u"gen_c/skels/Test_skel", name, 0x01000300u, 0x01000300u, u"com.vexo.VQSObject", 0x02011300u, 2, 99001,
            kSlots, 1, names, 1};
}

TEST_F(Declarations, SecondRegistrationDoesNothing) {
    tb::skel::Registration state;
    tb::skel::Declaration d = declaration(u"test.dom.Once", kNames);
    ASSERT_EQ(tb::skel::register_declaration(d, state), 0);
    // `registered` is 0 after a complete registration; the retry test sees -1 after one that
    // stopped halfway.
    EXPECT_EQ(state.registered, 0);
    // The object system would refuse the class a second time: nothing is asked of it.
    EXPECT_EQ(tb::skel::register_declaration(d, state), 0);
    EXPECT_TRUE(g_records.empty()) << dump();
}

TEST_F(Declarations, RetryAfterAFailedNameMapSkipsTheRegisteredClass) {
    tb::skel::Registration state;
    // No name array: the class is registered, its name map is refused.
    int32_t first = tb::skel::register_declaration(declaration(u"test.dom.Retry", nullptr), state);
    EXPECT_NE(first, 0);
    EXPECT_EQ(state.registered, -1);
    ASSERT_FALSE(g_records.empty());
    EXPECT_EQ(g_records.back().location, 99001);
    EXPECT_EQ(g_records.back().message, 118);
    // The record carries as its cause the same status that the caller got back.
    EXPECT_EQ(g_records.back().cause, first);
    uint32_t version = 0;
    // The class exists in spite of the failure, so the retry may not register it again.
    EXPECT_EQ(VQSObject_LookupHighestClassVersionW(u"test.dom.Retry", &version), 0);
    // The retry registers only what is missing, and succeeds.
    g_records.clear();
    // Hands in the same `state`, now with a name array. Since a second registration of the class
    // would be refused, a result of 0 shows that this step was skipped.
    EXPECT_EQ(tb::skel::register_declaration(declaration(u"test.dom.Retry", kNames), state), 0) << dump();
    EXPECT_EQ(state.registered, 0);
}

TEST_F(Declarations, RegisteredDeclarationFillsItsOwnLevel) {
    ASSERT_EQ(VQS_Event_RegisterClass(), 0);
    ASSERT_EQ(VQS_UIEvent_RegisterClass(), 0);
    ASSERT_EQ(VQS_MouseEvent_RegisterClass(), 0);
    // Repeating the registration of a class already registered succeeds as well.
    EXPECT_EQ(VQS_MouseEvent_RegisterClass(), 0);
    VQSObject event = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.MouseEvent", 0x01000300u, -1, 0);
    ASSERT_NE(event, nullptr) << dump();
    // Root object, Event, UIEvent and MouseEvent make four levels, so the class's own level is
    // index 3.
    ASSERT_EQ(event->vepv->levelCount, 4);
    const EPV *own = event->vepv->levels[3];
    EXPECT_EQ(own->slotCount, 12);
    EXPECT_EQ(own->version, 0x01000300u);
    // The slot holds the address of the default body itself, with nothing in between.
    EXPECT_EQ(own->slots[0], reinterpret_cast<VQSProc>(&VQS_MouseEvent_GetScreenX));
    // The Event level, inherited, carries Event's version and 18 slots.
    EXPECT_EQ(event->vepv->levels[1]->version, 0x01010300u);
    EXPECT_EQ(event->vepv->levels[1]->slotCount, 18);
    int32_t x = 7;
    // Drops what set-up may have recorded, so that expect_one counts the slot call alone.
    g_records.clear();
    // Calls through the table rather than by name: x goes from 7 to its preset 0 and the record is
    // the body's own 144.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(VQSObject, int32_t *)>(own->slots[0])(event, &x), -1);
    EXPECT_EQ(x, 0);
    expect_one(118610, 144);
    VQSObject_ReleaseRef(event);
}

} // namespace
