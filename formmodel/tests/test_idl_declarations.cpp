// The interface classes of the object-model interfaces: each registered once on its base
// with its own table of defaults at the right level, and the defaults' answers (107 for a
// missing object or required result, else the presets and 144, under B + 10 + 3k).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "formmodel_skels.h"
#include "idl_fixture.h"
#include "tamberly/cp_string.h"

namespace {

using idltest::g_records;
using idltest::IdlCore;

struct Interface {
    const char16_t *name;
    int32_t (*registration)();
    int32_t levels;     // the root included
    int32_t slots;      // of the own table
    const char16_t *first; // the method in slot 0
};

const Interface kInterfaces[] = {
    {u"com.Tamberly.event.EventObject", VQS_EventObject_RegisterClass, 2, 6, u"GetSource"},
    {u"com.Tamberly.event.PropertyChangeEvent", VQS_PropertyChangeEvent_RegisterClass, 3, 6, u"GetOldValue"},
    {u"com.Tamberly.event.PropertyChangeListener", VQS_PropertyChangeListener_RegisterClass, 2, 1,
     u"propertyChanged"},
    {u"com.Tamberly.event.ContainerEvent", VQS_ContainerEvent_RegisterClass, 3, 4, u"GetChild"},
    {u"com.Tamberly.event.ContainerListener", VQS_ContainerListener_RegisterClass, 2, 1, u"componentChanged"},
    {u"com.Tamberly.event.ActionEvent", VQS_ActionEvent_RegisterClass, 3, 2, u"GetCommand"},
    {u"com.Tamberly.event.ActionListener", VQS_ActionListener_RegisterClass, 2, 1, u"actionPerformed"},
    {u"com.Tamberly.formmodel.StreamTranslator", VQS_StreamTranslator_RegisterClass, 2, 2, u"GetVotingMember"},
    {u"com.Tamberly.formmodel.FormParser", VQS_FormParser_RegisterClass, 3, 4, u"GetVotingMember"},
    {u"com.Tamberly.formmodel.FormTransformer", VQS_FormTransformer_RegisterClass, 2, 2, u"GetVotingMember"},
    {u"com.Tamberly.formmodel.NodeFactory", VQS_NodeFactory_RegisterClass, 2, 2, u"SetNodeClass"},
    {u"com.Tamberly.formmodel.OMNode", VQS_OMNode_RegisterClass, 2, 6, u"GetDOMNode"},
    {u"com.Tamberly.formmodel.Container", VQS_Container_RegisterClass, 3, 9, u"GetElementsByListName"},
    {u"com.Tamberly.formmodel.Canonicalizer", VQS_Canonicalizer_RegisterClass, 2, 2, u"GetVotingMember"},
    {u"com.Tamberly.schema.Schema", VQS_Schema_RegisterClass, 2, 6, u"GetTargetNamespace"},
    {u"com.Tamberly.formmodel.Requirements", VQS_Requirements_RegisterClass, 4, 1, u"ProcessAll"},
    {u"com.Tamberly.formmodel.RequirementComponent", VQS_RequirementComponent_RegisterClass, 3, 1, u"Process"},
    {u"com.Tamberly.formmodel.RequirementAction", VQS_RequirementAction_RegisterClass, 3, 1, u"Process"},
    {u"com.Tamberly.formmodel.Requirement", VQS_Requirement_RegisterClass, 4, 3, u"GetComponent"},
};

class InterfaceClasses : public IdlCore {
  protected:
    static void SetUpTestSuite() {
        IdlCore::SetUpTestSuite();
        for (const Interface &i : kInterfaces) ASSERT_EQ(i.registration(), 0);
    }
    // Any non-null object: the default bodies look at nothing but its presence.
    uint64_t dummy = 0;
    VQSObject object = reinterpret_cast<VQSObject>(&dummy);
    void expect_one(int32_t location, int32_t message) {
        ASSERT_EQ(g_records.size(), 1u) << dump();
        EXPECT_EQ(g_records[0].location, location);
        EXPECT_EQ(g_records[0].message, message);
        EXPECT_EQ(g_records[0].kind, 8);
        EXPECT_EQ(g_records[0].cause, 0);
        g_records.clear();
    }
};

TEST_F(InterfaceClasses, EachClassSitsOnItsBaseWithItsOwnTableAtItsLevel) {
    // A second registration answers 0 and asks the object system nothing.
    for (const Interface &i : kInterfaces) EXPECT_EQ(i.registration(), 0);
    EXPECT_TRUE(g_records.empty()) << dump();
    for (const Interface &i : kInterfaces) {
        SCOPED_TRACE(std::string(i.name, i.name + std::char_traits<char16_t>::length(i.name)));
        VQSObject o = VQSObject_AllocateObjectW(i.name, 0x01000300u, -1, 0);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->vepv->levelCount, i.levels);
        const EPV *own = o->vepv->levels[i.levels - 1];
        EXPECT_EQ(own->slotCount, i.slots);
        EXPECT_EQ(own->version, 0x01000300u);
        // Every slot of the object model's levels is filled: the bases' defaults answer
        // below (the parser's level 1 is GenericInterface's, the core's).
        bool onGeneric = i.registration == VQS_FormParser_RegisterClass;
        for (int32_t l = onGeneric ? 2 : 1; l < i.levels; ++l)
            for (int32_t k = 0; k < o->vepv->levels[l]->slotCount; ++k)
                EXPECT_NE(o->vepv->levels[l]->slots[k], nullptr) << "level " << l << " slot " << k;
        TBWChar *decl = nullptr;
        uint32_t version = 0;
        EXPECT_EQ(VQSObject_FindClassMethodW(i.name, 0x01000300u, i.first, &decl, &version), 0);
        cp_freeW(decl);
        VQSObject_ReleaseRef(o);
    }
    // The parser's own table sits above GenericInterface's listener methods.
    VQSObject parser = VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.FormParser", 0x01000300u, -1, 0);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->vepv->levels[1]->slotCount, 5);
    EXPECT_EQ(parser->vepv->levels[2]->slotCount, 4);
    VQSObject_ReleaseRef(parser);
}

TEST_F(InterfaceClasses, AnEventWithoutImplementationAnswersFromTheBasesDefaults) {
    // An action event: its EventObject level comes from the EventObject class.
    VQSObject event = VQSObject_AllocateObjectW(u"com.Tamberly.event.ActionEvent", 0x01000300u, -1, 0);
    ASSERT_NE(event, nullptr);
    auto getConsumed = reinterpret_cast<int32_t (*)(VQSObject, int32_t *)>(event->vepv->levels[1]->slots[4]);
    int32_t consumed = 0;
    EXPECT_EQ(getConsumed(event, &consumed), -1);
    EXPECT_EQ(consumed, -1);
    expect_one(107022, 144);
    auto getCommand = reinterpret_cast<int32_t (*)(VQSObject, TBWChar **)>(event->vepv->levels[2]->slots[0]);
    TBWChar *command = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(getCommand(event, &command), -1);
    EXPECT_EQ(command, nullptr);
    expect_one(107510, 144);
    VQSObject_ReleaseRef(event);
}

TEST_F(InterfaceClasses, DefaultsRefuseWhatTheyNeedAndClearWhatTheyAreGiven) {
    // Each case: the call with every result given, then with the one it cannot do
    // without left out (none: the method needs none), both under the same id.
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t(VQSObject, bool)> call; // true: every result given
        std::function<bool()> cleared;                 // what the full call wrote
        bool needsOne;
    };
    VQSObject member = object, translated = object, element = object;
    VQSObject *elements = reinterpret_cast<VQSObject *>(1);
    int32_t count = 7, met = 0, present = 0;
    TBWChar *text = reinterpret_cast<TBWChar *>(1), *other = reinterpret_cast<TBWChar *>(1);
    auto reset = [&] {
        member = translated = element = object;
        elements = reinterpret_cast<VQSObject *>(1);
        count = 7;
        met = present = 0;
        text = other = reinterpret_cast<TBWChar *>(1);
    };
    const Case cases[] = {
        {"Container.GetElementsByListName", 109110,
         [&](VQSObject o, bool all) {
             return VQS_Container_GetElementsByListName(o, u"pages", &elements, all ? &count : nullptr);
         },
         [&] { return elements == nullptr && count == 0; }, true},
        {"Container.GetElementByIndex", 109128,
         [&](VQSObject o, bool all) { return VQS_Container_GetElementByIndex(o, u"pages", 2, all ? &element : nullptr); },
         [&] { return element == nullptr; }, true},
        {"Canonicalizer.WriteDOM", 114313,
         [&](VQSObject o, bool all) {
             return VQS_Canonicalizer_WriteDOM(o, nullptr, nullptr, u"urn:c14n", nullptr, 0, all ? &text : nullptr);
         },
         [&] { return text == nullptr; }, false},
        {"StreamTranslator.SetupTranslation", 108213,
         [&](VQSObject o, bool all) {
             return VQS_StreamTranslator_SetupTranslation(o, nullptr, u"text/xml", &text, &other,
                                                          all ? &translated : nullptr);
         },
         [&] { return text == nullptr && other == nullptr && translated == nullptr; }, true},
        {"FormTransformer.GetVotingMember", 108410,
         [&](VQSObject o, bool all) { return VQS_FormTransformer_GetVotingMember(o, all ? &member : nullptr); },
         [&] { return member == nullptr; }, true},
        {"Requirements.ProcessAll", 129010,
         [&](VQSObject o, bool all) { return VQS_Requirements_ProcessAll(o, 0, &text, all ? &met : nullptr); },
         [&] { return text == nullptr && met == -1; }, true},
        {"Requirement.Process", 129316,
         [&](VQSObject o, bool all) { return VQS_Requirement_Process(o, -1, nullptr, all ? &met : nullptr); },
         [&] { return met == -1; }, true},
        {"RequirementAction.Process", 129210,
         [&](VQSObject o, bool all) { return VQS_RequirementAction_Process(o, 0, all ? &text : nullptr); },
         [&] { return text == nullptr; }, false},
        {"RequirementComponent.Process", 129110,
         [&](VQSObject o, bool all) { return VQS_RequirementComponent_Process(o, all ? &present : nullptr); },
         [&] { return present == -1; }, true},
        {"Schema.Verify", 128922,
         [&](VQSObject o, bool all) { return VQS_Schema_Verify(o, all ? &text : nullptr); },
         [&] { return text == nullptr; }, true},
        {"ContainerEvent.GetContainer", 107316,
         [&](VQSObject o, bool all) { return VQS_ContainerEvent_GetContainer(o, all ? &element : nullptr); },
         [&] { return element == nullptr; }, true},
        {"PropertyChangeEvent.GetPropertyName", 107122,
         [&](VQSObject o, bool all) { return VQS_PropertyChangeEvent_GetPropertyName(o, all ? &text : nullptr); },
         [&] { return text == nullptr; }, true},
        {"NodeFactory.SetNodeClass", 108510,
         [&](VQSObject o, bool) { return VQS_NodeFactory_SetNodeClass(o, u"x", 0x01000300u); }, [] { return true; },
         false},
        {"ActionListener.actionPerformed", 107610,
         [&](VQSObject o, bool) { return VQS_ActionListener_actionPerformed(o, nullptr); }, [] { return true; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_EQ(c.call(object, true), -1);
        EXPECT_TRUE(c.cleared());
        expect_one(c.location, 144);

        // Without the result it needs: 107, and nothing written.
        reset();
        EXPECT_EQ(c.call(object, false), -1);
        expect_one(c.location, c.needsOne ? 107 : 144);
        if (c.needsOne) {
            EXPECT_EQ(elements, reinterpret_cast<VQSObject *>(1));
            EXPECT_EQ(count, 7);
            EXPECT_EQ(text, reinterpret_cast<TBWChar *>(1));
            EXPECT_EQ(other, reinterpret_cast<TBWChar *>(1));
        }

        // No object: 107 whatever was given.
        reset();
        EXPECT_EQ(c.call(nullptr, true), -1);
        expect_one(c.location, 107);
        EXPECT_EQ(text, reinterpret_cast<TBWChar *>(1));
    }
}

} // namespace
