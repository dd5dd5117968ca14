// The C functions of the UI, text, keyboard, mouse, mutation (with its after-removal
// and name-change kinds), load and progress events, of the XFDL node filter, the
// writer and its filter and the load-and-save document and element, against fake
// objects: one table of getters for the common steps and the width and value of every
// preset, one table of installer chains, and the string conversions of the methods
// that carry text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DOMWriter.h"
#include "DOMWriterFilter.h"
#include "DocumentLS.h"
#include "ElementLS.h"
#include "Event.h"
#include "KeyboardEvent.h"
#include "LSLoadEvent.h"
#include "LSProgressEvent.h"
#include "MouseEvent.h"
#include "MutationAfterEvent.h"
#include "MutationEvent.h"
#include "MutationNameEvent.h"
#include "NodeFilter.h"
#include "TextEvent.h"
#include "UIEvent.h"
#include "XFDLNodeFilter.h"
#include "capiruntime/frame/seam.h"
#include "fake_frame.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;

// An event with four levels above the root (root, event, UI event, mouse event and
// one to spare), every table at the given version with 20 slots.
constexpr int kLevels = 5;
struct Object : FakeObject<kLevels, 20> {
    explicit Object(uint32_t version = 0x01000300u, uint16_t flags = 0)
        : FakeObject(kLevels, version, flags) {}
};

class EventFunctions : public FrameTest {};

VQSObject const kObject = reinterpret_cast<VQSObject>(0x5a5a0);
int16_t veto_hook(VQSObject, int32_t) { return -1; }
int32_t g_hookId = 0;
int16_t watching_hook(VQSObject, int32_t id) {
    g_hookId = id;
    return 0;
}

// ---- the getters: common steps and presets ----

// The caller's variable: 16 bytes of 0xAB, so a preset that writes more than its type
// shows in the bytes beside it.
alignas(8) unsigned char g_var[16];
constexpr unsigned char kFill = 0xAB;
int g_calls = 0;

template <class T> T sample();
template <> VQSObject sample<VQSObject>() { return kObject; }
template <> int32_t sample<int32_t>() { return 0; } // a boolean: true
template <> uint32_t sample<uint32_t>() { return 0x80000001u; }
template <> uint16_t sample<uint16_t>() { return 1; }
template <class T> int32_t give(VQSObject, T *out) {
    ++g_calls;
    *out = sample<T>();
    return 0;
}
template <class T> int32_t fail_silently(VQSObject, T *) {
    ++g_calls;
    return 9;
}

struct Getter {
    const char *name;
    int32_t level, slot, id;
    size_t width;
    std::function<int32_t(VQSObject)> plain;
    std::function<int32_t(VQSObject, VQSProc, int32_t, int32_t)> byProc;
    VQSProc give, fail;
    std::function<bool()> holdsPreset, holdsSample;
};

template <class T> bool var_holds(T value) {
    T got;
    std::memcpy(&got, g_var, sizeof(T));
    if (got != value) return false;
    for (size_t i = sizeof(T); i < sizeof(g_var); ++i)
        if (g_var[i] != kFill) return false;
    return true;
}
bool var_untouched() {
    for (unsigned char c : g_var)
        if (c != kFill) return false;
    return true;
}

#define GETTER(I, M, T, preset, level, slot, id)                                                 \
    Getter {                                                                                     \
        #I "_" #M, level, slot, id, sizeof(T),                                                   \
            [](VQSObject o) { return I##_##M(o, reinterpret_cast<T *>(g_var)); },                \
            [](VQSObject o, VQSProc p, int32_t ck, int32_t pk) {                                 \
                return I##_##M##ByProc(o, p, ck, pk, reinterpret_cast<T *>(g_var));             \
            },                                                                                   \
            reinterpret_cast<VQSProc>(give<T>), reinterpret_cast<VQSProc>(fail_silently<T>),     \
            [] { return var_holds<T>(static_cast<T>(preset)); },                                 \
            [] { return var_holds<T>(sample<T>()); }                                             \
    }

const Getter kGetters[] = {
    GETTER(UIEvent, GetView, VQSObject, nullptr, 2, 0, 118511),
    GETTER(UIEvent, GetDetail, int32_t, 0, 2, 1, 118514),
    GETTER(KeyboardEvent, GetKeyLocation, uint32_t, 0, 3, 1, 123714),
    GETTER(KeyboardEvent, GetCtrlKey, int32_t, -1, 3, 2, 123717),
    GETTER(KeyboardEvent, GetShiftKey, int32_t, -1, 3, 3, 123720),
    GETTER(KeyboardEvent, GetAltKey, int32_t, -1, 3, 4, 123723),
    GETTER(KeyboardEvent, GetMetaKey, int32_t, -1, 3, 5, 123726),
    GETTER(KeyboardEvent, GetAltGraphKey, int32_t, -1, 3, 6, 123729),
    GETTER(LSLoadEvent, GetNewDocument, VQSObject, nullptr, 2, 0, 123211),
    GETTER(LSLoadEvent, GetInputSource, VQSObject, nullptr, 2, 1, 123214),
    GETTER(LSProgressEvent, GetInputSource, VQSObject, nullptr, 2, 0, 123111),
    GETTER(LSProgressEvent, GetPosition, uint32_t, 0, 2, 1, 123114),
    GETTER(LSProgressEvent, GetTotalSize, uint32_t, 0, 2, 2, 123117),
    GETTER(MouseEvent, GetScreenX, int32_t, 0, 3, 0, 118611),
    GETTER(MouseEvent, GetScreenY, int32_t, 0, 3, 1, 118614),
    GETTER(MouseEvent, GetClientX, int32_t, 0, 3, 2, 118617),
    GETTER(MouseEvent, GetClientY, int32_t, 0, 3, 3, 118620),
    GETTER(MouseEvent, GetCtrlKey, int32_t, -1, 3, 4, 118623),
    GETTER(MouseEvent, GetShiftKey, int32_t, -1, 3, 5, 118626),
    GETTER(MouseEvent, GetAltKey, int32_t, -1, 3, 6, 118629),
    GETTER(MouseEvent, GetMetaKey, int32_t, -1, 3, 7, 118632),
    GETTER(MouseEvent, GetButton, uint16_t, 0, 3, 8, 118635),
    GETTER(MouseEvent, GetRelatedTarget, VQSObject, nullptr, 3, 9, 118638),
    GETTER(MutationEvent, GetRelatedNode, VQSObject, nullptr, 2, 0, 118811),
    GETTER(MutationEvent, GetAttrChange, uint16_t, 0, 2, 4, 118823),
    GETTER(MutationAfterEvent, GetParent, VQSObject, nullptr, 3, 0, 128511),
    GETTER(MutationAfterEvent, GetPrevSibling, VQSObject, nullptr, 3, 1, 128514),
    GETTER(MutationAfterEvent, GetNextSibling, VQSObject, nullptr, 3, 2, 128517),
    GETTER(DOMWriter, GetConfig, VQSObject, nullptr, 1, 0, 122811),
    GETTER(DOMWriter, GetFilter, VQSObject, nullptr, 1, 5, 122826),
    GETTER(DOMWriterFilter, GetWhatToShow, uint32_t, 0, 2, 0, 123311),
    GETTER(DocumentLS, GetAsync, int32_t, -1, 1, 0, 122911),
};
#undef GETTER

TEST_F(EventFunctions, GettersRunTheFrameAndPresetTheirOwnWidth) {
    for (const Getter &g : kGetters) {
        SCOPED_TRACE(g.name);
        SetUp();

        // A null object: 107 under the method id, the variable untouched.
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.plain(nullptr), -1);
        EXPECT_TRUE(var_untouched());
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 107, ""}));
        EXPECT_EQ(g.byProc(Object().get(), nullptr, -1, -1), -1);
        EXPECT_TRUE(var_untouched());
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 107, ""}));

        // An empty slot: 749, the preset written in the type's own bytes only.
        Object o;
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.plain(o.get()), -1);
        EXPECT_TRUE(g.holdsPreset());
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 749, ""}));

        // Filled: the slot answers.
        o.tables[g.level].slots[g.slot] = g.give;
        g_calls = 0;
        EXPECT_EQ(g.plain(o.get()), 0);
        EXPECT_EQ(g_calls, 1);
        EXPECT_TRUE(g.holdsSample());

        // An implementation failing without writing: 118 with its code, the preset stays.
        o.tables[g.level].slots[g.slot] = g.fail;
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.plain(o.get()), -1);
        EXPECT_TRUE(g.holdsPreset());
        EXPECT_EQ(g_records.back(), (Record{32, 9, g.id, 118, ""}));
        o.tables[g.level].slots[g.slot] = g.give;

        // The own table too old: 749 from both forms, the preset stays.
        Object old(0x01000200u);
        old.tables[g.level].slots[g.slot] = g.give;
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.plain(old.get()), -1);
        EXPECT_TRUE(g.holdsPreset());
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 749, ""}));
        EXPECT_EQ(g.byProc(old.get(), g.give, -1, -1), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 749, ""}));

        // The hook is asked with the method id; it vetoes with -1 as the cause; a root
        // table older than 2.0.0 is not asked.
        o.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(watching_hook);
        g_hookId = 0;
        EXPECT_EQ(g.byProc(o.get(), g.give, -1, -1), 0);
        EXPECT_EQ(g_hookId, g.id);
        o.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(veto_hook);
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.plain(o.get()), -1);
        EXPECT_TRUE(g.holdsPreset());
        EXPECT_EQ(g_records.back(), (Record{32, -1, g.id, 118, ""}));
        o.tables[0].version = 0x01000300u;
        EXPECT_EQ(g.plain(o.get()), 0);
        o.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = nullptr;

        // By procedure: the procedure is called even with the slot empty; without text
        // only the caller's kind counts; an unknown caller's kind is refused (107, -1)
        // with nothing called and the preset in place.
        o.tables[g.level].slots[g.slot] = nullptr;
        g_calls = 0;
        EXPECT_EQ(g.byProc(o.get(), g.give, 0, 7), 0);
        EXPECT_EQ(g.byProc(o.get(), g.give, -1, 0), 0);
        EXPECT_EQ(g_calls, 2);
        std::memset(g_var, kFill, sizeof g_var);
        EXPECT_EQ(g.byProc(o.get(), g.give, 1, -1), -1);
        EXPECT_EQ(g_calls, 2);
        EXPECT_TRUE(g.holdsPreset());
        EXPECT_EQ(g_records.back(), (Record{8, 0, g.id, 107, ""}));
    }
}

// A null result address is no refusal: the implementation gets it and decides.
TEST_F(EventFunctions, NullResultAddressReachesTheImplementation) {
    Object o;
    bool gotNull = false;
    static bool *seen;
    seen = &gotNull;
    o.tables[3].slots[9] = reinterpret_cast<VQSProc>(+[](VQSObject, VQSObject *out) -> int32_t {
        *seen = out == nullptr;
        return 0;
    });
    EXPECT_EQ(MouseEvent_GetRelatedTarget(o.get(), nullptr), 0);
    EXPECT_TRUE(gotNull);
}

// Presets of the getters that take arguments: a writer's and a document's boolean
// answers, the filters' 16-bit verdicts (-1, in two bytes).
TEST_F(EventFunctions, PresetsOfGettersWithArguments) {
    Object o;
    int32_t written = 7;
    EXPECT_EQ(DOMWriter_WriteToPool(o.get(), nullptr, nullptr, &written), -1);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 122832, 749, ""}));
    int32_t loaded = 7;
    EXPECT_EQ(DocumentLS_Load(o.get(), "file:a.xfd", &loaded), -1);
    EXPECT_EQ(loaded, -1);
    int32_t parsed = 7;
    EXPECT_EQ(DocumentLS_LoadXMLW(o.get(), u"<a/>", &parsed), -1);
    EXPECT_EQ(parsed, -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 122923, 749, ""}));
    char *markup = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(DOMWriter_WriteToString(o.get(), nullptr, &markup), -1);
    EXPECT_EQ(markup, nullptr);

    int16_t verdicts[2] = {7, 7};
    EXPECT_EQ(XFDLNodeFilter_AcceptNodeWithData(o.get(), nullptr, 0, "a", "b", 1, 2, "c", &verdicts[0]), -1);
    EXPECT_EQ(verdicts[0], -1);
    EXPECT_EQ(verdicts[1], 7);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119711, 749, ""}));
    verdicts[0] = 7;
    EXPECT_EQ(XFDLNodeFilter_AcceptNodeWithDataByProc(o.get(), reinterpret_cast<VQSProc>(veto_hook), 1, -1,
                                                      nullptr, 0, nullptr, nullptr, 0, 0, nullptr, &verdicts[0]),
              -1);
    EXPECT_EQ(verdicts[0], -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119711, 107, ""}));
}

// The writer filter's own table decides, not the node filter's beneath it; object
// arguments, null included, pass as given.
TEST_F(EventFunctions, OwnLevelAndObjectArguments) {
    Object o;
    o.tables[1].version = 0x01000200u;
    o.tables[2].slots[0] = reinterpret_cast<VQSProc>(give<uint32_t>);
    uint32_t show = 7;
    EXPECT_EQ(DOMWriterFilter_GetWhatToShow(o.get(), &show), 0);
    EXPECT_EQ(show, 0x80000001u);
    o.tables[1].version = 0x01000300u;
    o.tables[2].version = 0x01000200u;
    show = 7;
    EXPECT_EQ(DOMWriterFilter_GetWhatToShow(o.get(), &show), -1);
    EXPECT_EQ(show, 0u);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 123311, 749, ""}));

    static std::vector<VQSObject> seenObjects;
    seenObjects.clear();
    Object writer;
    writer.tables[1].slots[6] = reinterpret_cast<VQSProc>(+[](VQSObject, VQSObject filter) -> int32_t {
        seenObjects.push_back(filter);
        return 0;
    });
    writer.tables[1].slots[7] = reinterpret_cast<VQSProc>(+[](VQSObject, VQSObject pool, VQSObject node,
                                                               int32_t *written) -> int32_t {
        seenObjects.push_back(pool);
        seenObjects.push_back(node);
        *written = 0;
        return 0;
    });
    EXPECT_EQ(DOMWriter_SetFilter(writer.get(), nullptr), 0);
    int32_t written = -1;
    EXPECT_EQ(DOMWriter_WriteToPoolByProc(writer.get(), writer.tables[1].slots[7], 7, 0, kObject, nullptr, &written),
              -1); // an unknown caller's kind
    EXPECT_EQ(DOMWriter_WriteToPool(writer.get(), kObject, nullptr, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(seenObjects, (std::vector<VQSObject>{nullptr, kObject, nullptr}));

    Object document(0x01000300u, VQS_OBJ_ALL_WIDE);
    document.tables[1].slots[5] = reinterpret_cast<VQSProc>(+[](VQSObject, VQSObject node, char16_t **markup) -> int32_t {
        *markup = cp_strdupW(node ? u"<node/>" : u"<document/>");
        return 0;
    });
    char *markup = nullptr;
    ASSERT_EQ(DocumentLS_SaveXML(document.get(), nullptr, &markup), 0);
    EXPECT_STREQ(markup, "<document/>");
    cp_freeA(markup);
    // Abort: no argument, no result.
    document.tables[1].slots[2] = reinterpret_cast<VQSProc>(+[](VQSObject) -> int32_t { return 0; });
    EXPECT_EQ(DocumentLS_Abort(document.get()), 0);
    EXPECT_EQ(DocumentLS_AbortByProc(document.get(), document.tables[1].slots[2], 0, 5), 0);
}

// ---- installers ----

void any_proc() {}

TEST_F(EventFunctions, InstallerChains) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    const struct {
        const char *what;
        Installer install;
        int32_t id;
        int32_t level, slot; // -1: no level owns it, the root decides
        bool wide;
    } cases[] = {
        {"UIEvent own", UIEvent_SetObjectProc, 118514, 2, 1, false},
        {"UIEvent hands the event's GetType on", UIEvent_SetObjectProcW, 118211, 1, 0, true},
        {"UIEvent: clone reaches the root", UIEvent_SetObjectProc, 722, -1, -1, false},
        {"UIEvent: an implementation id is no one's", UIEvent_SetObjectProc, 118510, -1, -1, false},
        {"TextEvent own", TextEvent_SetObjectProcW, 118714, 3, 1, true},
        {"TextEvent to UIEvent", TextEvent_SetObjectProcW, 118517, 2, 2, true},
        {"TextEvent to Event", TextEvent_SetObjectProcW, 118214, 1, 1, true},
        {"TextEvent: SetData's implementation id", TextEvent_SetObjectProc, 118713, -1, -1, false},
        {"KeyboardEvent own, last slot", KeyboardEvent_SetObjectProcW, 123735, 3, 8, true},
        {"KeyboardEvent to UIEvent", KeyboardEvent_SetObjectProc, 118511, 2, 0, false},
        {"KeyboardEvent: between ids", KeyboardEvent_SetObjectProc, 123712, -1, -1, false},
        {"MouseEvent own", MouseEvent_SetObjectProcW, 118641, 3, 10, true},
        {"MouseEvent: an implementation id", MouseEvent_SetObjectProcW, 118640, -1, -1, true},
        {"MouseEvent: a by-object id", MouseEvent_SetObjectProcW, 118642, -1, -1, true},
        {"MouseEvent: Event's last method", MouseEvent_SetObjectProc, 118262, 1, 17, false},
        {"LSLoadEvent own", LSLoadEvent_SetObjectProc, 123214, 2, 1, false},
        {"LSProgressEvent own", LSProgressEvent_SetObjectProcW, 123117, 2, 2, true},
        {"LSProgressEvent to Event", LSProgressEvent_SetObjectProc, 118211, 1, 0, false},
        {"LSProgressEvent: between ids", LSProgressEvent_SetObjectProc, 123212, -1, -1, false},
        {"MutationEvent own", MutationEvent_SetObjectProcW, 118829, 2, 6, true},
        {"MutationEvent to Event", MutationEvent_SetObjectProcW, 118211, 1, 0, true},
        {"MutationEvent: no one's", MutationEvent_SetObjectProcW, 118830, -1, -1, true},
        {"MutationAfterEvent own", MutationAfterEvent_SetObjectProcW, 128520, 3, 3, true},
        {"MutationAfterEvent to MutationEvent", MutationAfterEvent_SetObjectProc, 118817, 2, 2, false},
        {"MutationNameEvent: the after-event's id", MutationNameEvent_SetObjectProc, 128511, -1, -1, false},
        {"MutationNameEvent own", MutationNameEvent_SetObjectProc, 118920, 3, 3, false},
        {"XFDLNodeFilter own", XFDLNodeFilter_SetObjectProcW, 119711, 2, 0, true},
        {"XFDLNodeFilter to NodeFilter", XFDLNodeFilter_SetObjectProc, 119411, 1, 0, false},
        {"XFDLNodeFilter: no one's", XFDLNodeFilter_SetObjectProcW, 119412, -1, -1, true},
        {"DOMWriterFilter own", DOMWriterFilter_SetObjectProc, 123311, 2, 0, false},
        {"DOMWriterFilter to NodeFilter", DOMWriterFilter_SetObjectProcW, 119411, 1, 0, true},
        {"DOMWriter own, last slot", DOMWriter_SetObjectProcW, 122835, 1, 8, true},
        {"DOMWriter clone", DOMWriter_SetObjectProc, 722, -1, -1, false},
        {"DocumentLS own", DocumentLS_SetObjectProc, 122926, 1, 5, false},
        {"ElementLS own", ElementLS_SetObjectProcW, 123014, 1, 1, true},
        {"ElementLS: DocumentLS's id", ElementLS_SetObjectProcW, 122911, -1, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t flags : {uint16_t{0}, uint16_t{VQS_OBJ_ALL_WIDE}}) {
            SetUp();
            Object o(0x01000300u, flags);
            EXPECT_EQ(c.install(o.get(), any_proc, c.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (c.level < 0) {
                // Only the root was asked, with the installer's own kind.
                EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, c.wide ? 1 : 0}}));
                for (int l = 1; l < kLevels; ++l)
                    for (VQSProc p : o.tables[l].slots) EXPECT_EQ(p, nullptr);
                EXPECT_TRUE(g_marks.empty());
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(o.tables[c.level].slots[c.slot], any_proc);
            // The wide installer always marks; the narrow one only on an object that
            // records kinds.
            if (c.wide) {
                EXPECT_EQ(g_marks, (std::vector<Mark>{{c.level, c.slot, 0}}));
            } else if (flags) {
                EXPECT_EQ(g_marks, (std::vector<Mark>{{c.level, c.slot, -1}}));
            } else {
                EXPECT_TRUE(g_marks.empty());
            }
        }
    }
}

TEST_F(EventFunctions, InstallerRefusalsAndFailuresPassedOn) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    const struct {
        Installer install;
        int32_t location;
    } own[] = {
        {UIEvent_SetObjectProc, 118502},        {UIEvent_SetObjectProcW, 118503},
        {TextEvent_SetObjectProc, 118702},      {KeyboardEvent_SetObjectProc, 123702},
        {MouseEvent_SetObjectProcW, 118603},    {LSLoadEvent_SetObjectProcW, 123203},
        {LSProgressEvent_SetObjectProc, 123102}, {MutationEvent_SetObjectProc, 118802},
        {MutationAfterEvent_SetObjectProc, 128502}, {MutationNameEvent_SetObjectProcW, 118903},
        {XFDLNodeFilter_SetObjectProcW, 119703}, {DOMWriter_SetObjectProc, 122802},
        {DOMWriterFilter_SetObjectProcW, 123303}, {DocumentLS_SetObjectProc, 122902},
        {ElementLS_SetObjectProcW, 123003},
    };
    for (const auto &c : own) {
        SCOPED_TRACE(c.location);
        SetUp();
        Object o;
        EXPECT_EQ(c.install(o.get(), any_proc, 0), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
        EXPECT_EQ(c.install(nullptr, any_proc, 722), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.location, 107, ""}));
        EXPECT_TRUE(g_rootCalls.empty());
    }

    // The root answers with a 16-bit failure: every installer of the chain registers
    // it under its own id and returns it widened with its sign.
    Object o;
    g_records.clear();
    g_rootStatus = -2;
    EXPECT_EQ(MutationNameEvent_SetObjectProc(o.get(), any_proc, 722), -2);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, -2, 118202, 118, ""},
                                              {32, -2, 118802, 118, ""},
                                              {32, -2, 118902, 118, ""}}));
    g_records.clear();
    EXPECT_EQ(DOMWriterFilter_SetObjectProcW(o.get(), any_proc, 722), -2);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, -2, 119403, 118, ""}, {32, -2, 123303, 118, ""}}));

    // A table built for an older, shorter interface: the installer writes nothing past
    // its slots and says the object is too old for the method.
    g_rootStatus = 0;
    g_records.clear();
    Object shorter;
    shorter.tables[3].slotCount = 5;
    EXPECT_EQ(KeyboardEvent_SetObjectProcW(shorter.get(), any_proc, 123735), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 123703, 749, ""}}));
    for (VQSProc p : shorter.tables[3].slots) EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(g_marks.empty());
    EXPECT_EQ(KeyboardEvent_SetObjectProcW(shorter.get(), any_proc, 123723), 0);
    EXPECT_EQ(shorter.tables[3].slots[4], any_proc);

    // A null procedure empties the slot: the plain form then finds nothing (749), while
    // the by-procedure form calls what it is given.
    g_records.clear();
    o.tables[2].slots[2] = reinterpret_cast<VQSProc>(give<VQSObject>);
    EXPECT_EQ(MutationEvent_SetObjectProc(o.get(), nullptr, 118817), 0);
    EXPECT_EQ(o.tables[2].slots[2], nullptr);
    char *value = nullptr;
    EXPECT_EQ(MutationEvent_GetNewValue(o.get(), &value), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 118817, 749, ""}));
}

// ---- text ----

std::vector<std::string> g_seen; // the text arguments as the implementation saw them
template <class C> std::string seen(const C *s) {
    if (!s) return "(null)";
    std::string r;
    for (; *s; ++s) r += static_cast<char>(*s);
    return r;
}
VQSObject g_seenNode;
int32_t g_seenNumbers[8];

template <class C>
int32_t init_mutation(VQSObject, const C *type, int32_t bubbles, int32_t cancelable, VQSObject node,
                      const C *prev, const C *next, const C *attr, uint16_t change) {
    g_seen = {seen(type), seen(prev), seen(next), seen(attr)};
    g_seenNumbers[0] = bubbles;
    g_seenNumbers[1] = cancelable;
    g_seenNumbers[2] = change;
    g_seenNode = node;
    return 0;
}
template <class C>
int32_t init_after_ns(VQSObject, const C *ns, const C *type, VQSObject parent, VQSObject prev, VQSObject next) {
    g_seen = {seen(ns), seen(type)};
    g_seenNode = parent;
    g_seenNumbers[0] = prev == kObject && next == nullptr;
    return 0;
}
template <class C>
int32_t accept_with_data(VQSObject, VQSObject node, int32_t flag, const C *a, const C *b, int16_t s, uint32_t l,
                         const C *c, int16_t *verdict) {
    g_seen = {seen(a), seen(b), seen(c)};
    g_seenNode = node;
    g_seenNumbers[0] = flag;
    g_seenNumbers[1] = s;
    g_seenNumbers[2] = static_cast<int32_t>(l);
    *verdict = 3;
    return 0;
}
template <class C>
int32_t init_keyboard_ns(VQSObject, const C *ns, const C *type, int32_t, int32_t, VQSObject, const C *key,
                         uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    g_seen = {seen(ns), seen(type), seen(key)};
    return 0;
}
int32_t init_mouse_narrow(VQSObject, const char *type, int32_t bubbles, int32_t cancelable, VQSObject view,
                          int32_t detail, int32_t sx, int32_t sy, int32_t cx, int32_t cy, int32_t ctrl, int32_t alt,
                          int32_t shift, int32_t meta, int16_t button, VQSObject related) {
    g_seen = {seen(type)};
    const int32_t n[] = {bubbles, cancelable, detail, sx, sy, cx, cy, ctrl};
    std::memcpy(g_seenNumbers, n, sizeof n);
    g_seen.push_back(std::to_string(alt) + "," + std::to_string(shift) + "," + std::to_string(meta) + "," +
                     std::to_string(button));
    g_seenNode = view == kObject ? related : nullptr;
    return 0;
}
template <class C> int32_t text_result(VQSObject, C **out) {
    if constexpr (sizeof(C) == 1) *out = cp_strdupA("abc");
    else *out = cp_strdupW(u"abc");
    return 0;
}
template <class C> int32_t null_result(VQSObject, C **out) {
    *out = nullptr;
    return 0;
}
template <class C> int32_t text_then_fail(VQSObject, C **out) {
    text_result<C>(nullptr, out);
    return 4;
}
template <class C> int32_t set_text(VQSObject, const C *text) {
    g_seen = {seen(text)};
    return 0;
}

TEST_F(EventFunctions, MutationEventInitialisers) {
    // The duplication's initialisation: a narrow slot gets a narrow type and the null
    // strings stay null; the other values reach it unchanged.
    Object narrow;
    narrow.tables[2].slots[5] = reinterpret_cast<VQSProc>(init_mutation<char>);
    ASSERT_EQ(MutationEvent_InitMutationEventW(narrow.get(), u"DOMNodeInserted", -1, -1, nullptr, nullptr, nullptr,
                                               nullptr, 0),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"DOMNodeInserted", "(null)", "(null)", "(null)"}));
    EXPECT_EQ(g_seenNumbers[0], -1);
    EXPECT_EQ(g_seenNumbers[1], -1);
    EXPECT_EQ(g_seenNumbers[2], 0);
    EXPECT_EQ(g_seenNode, nullptr);

    // A wide slot: four strings converted in order; the third failing stops before the
    // call with the two converted ones freed (the leak check watches).
    Object wide(0x01000300u, VQS_OBJ_ALL_WIDE);
    wide.tables[2].slots[5] = reinterpret_cast<VQSProc>(init_mutation<char16_t>);
    ASSERT_EQ(MutationEvent_InitMutationEvent(wide.get(), "DOMAttrModified", 0, -1, kObject, "old", "new", "sid", 1),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"DOMAttrModified", "old", "new", "sid"}));
    EXPECT_EQ(g_seenNumbers[2], 1);
    EXPECT_EQ(g_seenNode, kObject);
    g_seen.clear();
    tb::frame::set_conversion_fault(2);
    EXPECT_EQ(MutationEvent_InitMutationEvent(wide.get(), "t", 0, 0, nullptr, "a", "b", "c", 2), -1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_records.back().location, 118826);
    EXPECT_EQ(g_records.back().kind, 32);
    EXPECT_EQ(g_records.back().message, 118);
    tb::frame::set_conversion_fault(-1);

    // The namespace-aware form with a null namespace URI reaches slot 6 with null, from
    // a wide caller to either kind of slot.
    narrow.tables[2].slots[6] = wide.tables[2].slots[6] = nullptr;
    static std::string ns;
    auto initNs = [](VQSObject, const char *uri, const char *, int32_t, int32_t, VQSObject, const char *,
                     const char *, const char *, uint16_t) -> int32_t {
        ns = seen(uri);
        return 0;
    };
    narrow.tables[2].slots[6] = reinterpret_cast<VQSProc>(+initNs);
    ns.clear();
    EXPECT_EQ(MutationEvent_InitMutationEventNSW(narrow.get(), nullptr, u"DOMNodeRemoved", -1, -1, nullptr, nullptr,
                                                 nullptr, nullptr, 0),
              0);
    EXPECT_EQ(ns, "(null)");

    // The after-removal initialiser as the DOM module calls it: a null URI stays null,
    // the three nodes pass unchanged; on a narrow slot only the type is converted.
    for (bool wideSlot : {true, false}) {
        Object e(0x01000300u, wideSlot ? VQS_OBJ_ALL_WIDE : 0);
        e.tables[3].slots[4] = wideSlot ? reinterpret_cast<VQSProc>(init_after_ns<char16_t>)
                                        : reinterpret_cast<VQSProc>(init_after_ns<char>);
        ASSERT_EQ(MutationAfterEvent_InitMutationAfterEventNSW(e.get(), nullptr, u"DOMNodeRemovedAfter", kObject,
                                                               kObject, nullptr),
                  0);
        EXPECT_EQ(g_seen, (std::vector<std::string>{"(null)", "DOMNodeRemovedAfter"}));
        EXPECT_EQ(g_seenNode, kObject);
        EXPECT_EQ(g_seenNumbers[0], 1);
    }
}

TEST_F(EventFunctions, StringResultsConvertAndFree) {
    struct Case {
        const char *what;
        uint16_t flags;
        VQSProc impl;
        bool wideCall;
        int32_t status;
        const char *expected; // nullptr: a null result
    } cases[] = {
        {"narrow call, wide slot", VQS_OBJ_ALL_WIDE, reinterpret_cast<VQSProc>(text_result<char16_t>), false, 0, "abc"},
        {"wide call, narrow slot", 0, reinterpret_cast<VQSProc>(text_result<char>), true, 0, "abc"},
        {"wide call, narrow slot storing null", 0, reinterpret_cast<VQSProc>(null_result<char>), true, 0, nullptr},
        {"narrow call, narrow slot", 0, reinterpret_cast<VQSProc>(text_result<char>), false, 0, "abc"},
        {"wide call, narrow slot failing", 0, reinterpret_cast<VQSProc>(text_then_fail<char>), true, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Object o(0x01000300u, c.flags);
        // The same shape over four interfaces: text event data, mutation values, the
        // key identifier and the previous node name.
        const struct {
            int level, slot;
            int32_t (*narrow)(VQSObject, char **);
            int32_t (*wide)(VQSObject, TBWChar **);
        } getters[] = {
            {3, 0, TextEvent_GetData, TextEvent_GetDataW},
            {2, 2, MutationEvent_GetNewValue, MutationEvent_GetNewValueW},
            {3, 0, KeyboardEvent_GetKeyIdentifier, KeyboardEvent_GetKeyIdentifierW},
            {3, 1, MutationNameEvent_GetPrevNodeName, MutationNameEvent_GetPrevNodeNameW},
        };
        for (const auto &g : getters) {
            o.tables[g.level].slots[g.slot] = c.impl;
            std::string got = "(untouched)";
            int32_t status;
            if (c.wideCall) {
                TBWChar *w = reinterpret_cast<TBWChar *>(0x1);
                status = g.wide(o.get(), &w);
                got = w ? seen(w) : "(null)";
                cp_freeW(w);
            } else {
                char *a = reinterpret_cast<char *>(0x1);
                status = g.narrow(o.get(), &a);
                got = a ? seen(a) : "(null)";
                cp_freeA(a);
            }
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(got, c.expected ? c.expected : "(null)");
        }
    }

    // A converting call with a null result address hands the implementation null, as
    // the direct call does: it has nowhere to store a string, and nothing is left over.
    Object wide(0x01000300u, VQS_OBJ_ALL_WIDE);
    static bool gotNull;
    gotNull = false;
    wide.tables[3].slots[0] = reinterpret_cast<VQSProc>(+[](VQSObject, char16_t **out) -> int32_t {
        gotNull = out == nullptr;
        return 0;
    });
    g_records.clear();
    EXPECT_EQ(TextEvent_GetData(wide.get(), nullptr), 0);
    EXPECT_TRUE(gotNull);
    EXPECT_TRUE(g_records.empty());

    // By procedure: a wide caller and a narrow procedure get a new wide string.
    Object any;
    TBWChar *w = nullptr;
    ASSERT_EQ(MutationEvent_GetPrevValueByProc(any.get(), reinterpret_cast<VQSProc>(text_result<char>), 0, -1,
                                               reinterpret_cast<char **>(&w)),
              0);
    EXPECT_EQ(seen(w), "abc");
    cp_freeW(w);
    // Unknown kinds: refused, nothing called, the result null.
    w = reinterpret_cast<TBWChar *>(0x1);
    EXPECT_EQ(MutationEvent_GetPrevValueByProc(any.get(), reinterpret_cast<VQSProc>(text_result<char>), 0, 1,
                                               reinterpret_cast<char **>(&w)),
              -1);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 118814, 107, ""}));
}

TEST_F(EventFunctions, TextArgumentsInOrder) {
    // The XFDL node filter's three strings, from a wide caller to a narrow slot: nulls
    // stay null, the other values pass unchanged, the verdict comes back.
    Object narrow;
    narrow.tables[2].slots[0] = reinterpret_cast<VQSProc>(accept_with_data<char>);
    int16_t verdict = 0;
    ASSERT_EQ(XFDLNodeFilter_AcceptNodeWithDataW(narrow.get(), kObject, 0, nullptr, u"second", -3, 0xFFFFFFFFu,
                                                 nullptr, &verdict),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"(null)", "second", "(null)"}));
    EXPECT_EQ(g_seenNode, kObject);
    EXPECT_EQ(g_seenNumbers[0], 0);
    EXPECT_EQ(g_seenNumbers[1], -3);
    EXPECT_EQ(g_seenNumbers[2], -1);
    EXPECT_EQ(verdict, 3);

    // From a narrow caller to a wide slot, the second conversion failing: nothing is
    // called, the verdict stays -1, the first copy is freed.
    Object wide(0x01000300u, VQS_OBJ_ALL_WIDE);
    wide.tables[2].slots[0] = reinterpret_cast<VQSProc>(accept_with_data<char16_t>);
    g_seen.clear();
    tb::frame::set_conversion_fault(1);
    EXPECT_EQ(XFDLNodeFilter_AcceptNodeWithData(wide.get(), nullptr, 0, "a", "b", 0, 0, "c", &verdict), -1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(verdict, -1);
    EXPECT_EQ(g_records.back().location, 119711);
    tb::frame::set_conversion_fault(-1);
    // By procedure: a narrow caller and a wide procedure convert all three.
    ASSERT_EQ(XFDLNodeFilter_AcceptNodeWithDataByProc(narrow.get(), reinterpret_cast<VQSProc>(accept_with_data<char16_t>),
                                                      -1, 0, nullptr, -1, "x", "y", 1, 2, "z", &verdict),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"x", "y", "z"}));

    // The keyboard event's namespace-aware initialiser: namespace, type, key identifier;
    // the key identifier failing frees the two before it.
    Object kb(0x01000300u, VQS_OBJ_ALL_WIDE);
    kb.tables[3].slots[8] = reinterpret_cast<VQSProc>(init_keyboard_ns<char16_t>);
    ASSERT_EQ(KeyboardEvent_InitKeyboardEventNS(kb.get(), nullptr, "keydown", 0, 0, nullptr, "U+0041", 1, -1, -1, 0,
                                                -1, -1),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"(null)", "keydown", "U+0041"}));
    g_seen.clear();
    tb::frame::set_conversion_fault(2);
    EXPECT_EQ(KeyboardEvent_InitKeyboardEventNS(kb.get(), "urn:e", "keydown", 0, 0, nullptr, "Enter", 1, -1, -1, 0,
                                                -1, -1),
              -1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_records.back().location, 123735);
    tb::frame::set_conversion_fault(-1);

    // The mouse event's initialiser: only the type is text; the fourteen other inputs
    // reach the slot unchanged, the modifiers in the initialiser's order.
    Object mouse;
    mouse.tables[3].slots[10] = reinterpret_cast<VQSProc>(init_mouse_narrow);
    ASSERT_EQ(MouseEvent_InitMouseEventW(mouse.get(), u"click", 0, -1, kObject, 2, 10, 20, 30, 40, 0, -1, 0, -1, -1,
                                         kObject),
              0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"click", "-1,0,-1,-1"}));
    const int32_t expected[] = {0, -1, 2, 10, 20, 30, 40, 0};
    EXPECT_EQ(std::memcmp(g_seenNumbers, expected, sizeof expected), 0);
    EXPECT_EQ(g_seenNode, kObject);

    // Setters of the writer, the element and the text event, by procedure: narrow caller
    // and wide procedure convert; an unknown procedure kind is refused.
    Object any;
    ASSERT_EQ(TextEvent_SetDataByProc(any.get(), reinterpret_cast<VQSProc>(set_text<char16_t>), -1, 0, "entered"), 0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"entered"}));
    g_seen.clear();
    EXPECT_EQ(TextEvent_SetDataByProc(any.get(), reinterpret_cast<VQSProc>(set_text<char16_t>), -1, 3, "x"), -1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_records.back(), (Record{8, 0, 118714, 107, ""}));
    Object writer(0x01000300u, VQS_OBJ_ALL_WIDE);
    writer.tables[1].slots[4] = reinterpret_cast<VQSProc>(set_text<char16_t>);
    ASSERT_EQ(DOMWriter_SetNewLine(writer.get(), "\r\n"), 0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"\r\n"}));
    Object element;
    element.tables[1].slots[1] = reinterpret_cast<VQSProc>(set_text<char>);
    ASSERT_EQ(ElementLS_SetMarkupContentW(element.get(), u"<a/>"), 0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"<a/>"}));
}

} // namespace
