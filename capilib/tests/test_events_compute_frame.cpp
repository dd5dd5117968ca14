// The C functions of the action and container events, canonicalizers, bindings, data
// fragments and the compute interfaces over hand-built objects: where each installer
// puts an id along its chain, the methods a table gained in a later version, the
// optional written type of WriteDOM, the compute manager's reference list and the
// compute system's object list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ActionEvent.h"
#include "ActionListener.h"
#include "Binding.h"
#include "Bindings.h"
#include "Canonicalizer.h"
#include "Compute.h"
#include "ComputeEngine.h"
#include "ComputeManager.h"
#include "ComputeNotifier.h"
#include "ComputeParameter.h"
#include "ComputeSystem.h"
#include "ContainerEvent.h"
#include "ContainerListener.h"
#include "DataFragment.h"
#include "DataFragments.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;
using Call = RootCall;

// Root and three more levels of 16 slots each, every table of version 1.0.0.
constexpr int kLevels = 4;
// Builds a chain of fake tables, root first. With no shape given, the tables share the version
// 0x01000300; the second constructor takes one pair of slot count and version per level, so {14,
// 0x01000300u} in third place makes a level-2 table that declares fourteen slots.
struct Object : FakeObject<kLevels, 16> {
    explicit Object(int levels = kLevels, uint16_t flags = 0) : FakeObject(levels, 0x01000300u, flags) {}
    Object(int levels, std::initializer_list<std::pair<int32_t, uint32_t>> shape, uint16_t flags = 0)
        : FakeObject(levels, shape, flags) {}
};
using Table = Object::Table;

// Only the address matters: the installer test stores it and compares the slot with it, and does
// not call it.
int32_t anyProc() { return 0; }

class EventsComputeFrame : public FrameTest {
protected:
    EventsComputeFrame() : FrameTest(kServicesOwnMarks) {}
};

// The length counts the terminator, so the copied block is a complete string. Ownership goes to
// whoever receives the pointer, which the tests release with cp_freeA.
char *narrow_copy(const char *text) {
    auto n = static_cast<int32_t>(std::strlen(text) + 1);
    char *p = cp_mallocA(n);
    std::memcpy(p, text, static_cast<size_t>(n));
    return p;
}
// cp_mallocW is given a count of characters while memcpy needs bytes, hence the multiplication in
// the copy alone. The plain memcpy relies on TBWChar and char16_t having the same size. Released
// with cp_freeW.
TBWChar *wide_copy(const char16_t *text) {
    std::u16string s(text);
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}

TEST_F(EventsComputeFrame, InstallerChainsFollowTheMemberTables) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    // One installer call and the place where its procedure must land. The wide field has to agree
    // with the installer chosen, because both the expected root call and the expected slot mark
    // are worked out from it.
    struct Case {
        const char *name;
        Installer install;
        bool wide;
        int32_t id;
        int level, slot; // -1: nowhere (the root was asked)
    };
    // An id is looked up along the whole chain, not just in the interface's own table: for
    // DataFragments, 129411 lands at level 3 slot 0, 109114 at level 2 slot 1, and 129412 fits no
    // table and goes to the root. Rows with gaps or foreign ids guard against range checks that
    // accept too much.
    const Case cases[] = {
        {"ActionEvent: own SetCommand", ActionEvent_SetObjectProc, false, 107514, 2, 1},
        {"ActionEvent: EventObject's SetSource", ActionEvent_SetObjectProcW, true, 107014, 1, 1},
        {"ActionEvent: between two ids", ActionEvent_SetObjectProc, false, 107512, -1, -1},
        {"ActionListener: own slot", ActionListener_SetObjectProcW, true, 107611, 1, 0},
        {"ActionListener: another interface's id", ActionListener_SetObjectProc, false, 107411, -1, -1},
        {"ContainerEvent: own SetContainer", ContainerEvent_SetObjectProc, false, 107320, 2, 3},
        {"ContainerEvent: EventObject's GetConsumed", ContainerEvent_SetObjectProc, false, 107023, 1, 4},
        {"ContainerListener: own slot", ContainerListener_SetObjectProc, false, 107411, 1, 0},
        {"Canonicalizer: own WriteDOM", Canonicalizer_SetObjectProcW, true, 114314, 1, 1},
        {"Canonicalizer: the root's clone", Canonicalizer_SetObjectProc, false, 722, -1, -1},
        {"Binding: own GetAssociatedNode", Binding_SetObjectProc, false, 120644, 2, 11},
        {"Binding: OMNode's Parse", Binding_SetObjectProcW, true, 109020, 1, 3},
        {"Binding: between two ids", Binding_SetObjectProc, false, 120612, -1, -1},
        {"Bindings: the container's first", Bindings_SetObjectProc, false, 109111, 2, 0},
        {"Bindings: wide, the container's last", Bindings_SetObjectProcW, true, 109135, 2, 8},
        {"Bindings: OMNode's SetParent", Bindings_SetObjectProc, false, 109017, 1, 2},
        {"DataFragment: OMNode's Parse", DataFragment_SetObjectProcW, true, 109020, 1, 3},
        {"DataFragment: own Save", DataFragment_SetObjectProc, false, 129550, 2, 13},
        {"DataFragments: own Load", DataFragments_SetObjectProc, false, 129411, 3, 0},
        {"DataFragments: the container's slot", DataFragments_SetObjectProc, false, 109114, 2, 1},
        {"DataFragments: between two ids", DataFragments_SetObjectProc, false, 129412, -1, -1},
        {"Compute: own BuildReferences", Compute_SetObjectProcW, true, 117541, 1, 10},
        {"Compute: between two ids", Compute_SetObjectProcW, true, 117512, -1, -1},
        {"ComputeEngine: own Parse", ComputeEngine_SetObjectProc, false, 117414, 1, 1},
        {"ComputeManager: own NewCompute", ComputeManager_SetObjectProc, false, 117335, 2, 8},
        {"ComputeManager: GenericInterface's first", ComputeManager_SetObjectProc, false, 100111, 1, 0},
        {"ComputeNotifier: own Notify", ComputeNotifier_SetObjectProc, false, 121321, 1, 0},
        {"ComputeNotifier: the implementation's id", ComputeNotifier_SetObjectProc, false, 121320, -1, -1},
        {"ComputeParameter: own Clear", ComputeParameter_SetObjectProcW, true, 119844, 1, 11},
        {"ComputeSystem: own SetOption", ComputeSystem_SetObjectProcW, true, 117635, 1, 8},
        {"ComputeSystem: between two ids", ComputeSystem_SetObjectProc, false, 117612, -1, -1},
        {"ComputeSystem: past the last", ComputeSystem_SetObjectProc, false, 117641, -1, -1},
    };
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_PER_SLOT_KINDS)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", per-slot object" : ""));
            // A fresh object for every row, since a slot filled by an earlier row could otherwise
            // satisfy, or spoil, the checks of a later one.
            Object o(kLevels, flags);
            g_records.clear();
            g_rootCalls.clear();
            // Zero is expected for the unplaced ids too, because the root answers for them. The
            // result alone therefore cannot tell the two outcomes apart; the root's call list and
            // the slots do.
            EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (c.level < 0) {
                // The root must be asked exactly once, with the id unchanged and with the
                // installer's width, and no table may have been touched on the way.
                EXPECT_EQ(g_rootCalls, (std::vector<Call>{{c.id, c.wide}}));
                for (const Table &t : o.tables)
                    for (VQSProc p : t.slots) EXPECT_EQ(p, nullptr);
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
            // The mark records the kind of the stored procedure. A wide install leaves 0 on both
            // sorts of object; a narrow one leaves 1 on the plain object and -1 on the per-slot
            // one.
            EXPECT_EQ(o.mark(c.level, c.slot), c.wide ? 0 : flags ? -1 : 1);
        }
    }
}

// ---- data fragments: slots 14 and 15 came with version 1.1 ----

int g_called = 0;
// Both fakes count their calls, so the test can prove that a refused call ran neither of them. The
// string they hand out belongs to the caller.
int32_t nameA(VQSObject, char **name) {
    ++g_called;
    *name = narrow_copy("fragment");
    return 0;
}
int32_t activeA(VQSObject, char **active) {
    ++g_called;
    *active = narrow_copy("yes");
    return 0;
}

TEST_F(EventsComputeFrame, ATableOfTheFirstVersionHasNoActiveState) {
    // The level-2 table registered for 1.0: fourteen slots.
    Object old(3, {{16, VQS_ROOT_VERSION}, {16, 0x01000300u}, {14, 0x01000300u}});
    // Stored directly into the slot that GetName reads, so the old table still has one working
    // method to compare with the refused ones.
    old.tables[2].slots[0] = VQSProc(nameA);
    g_called = 0;
    // A non-null value that is never dereferenced: it makes the reset to null on failure visible,
    // which a pointer starting at null would hide.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(DataFragment_GetActive(old.get(), &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 129553, 749, ""}}));
    g_records.clear();
    // Passing a usable procedure does not get round the version check: the object's table decides,
    // and the same 749 record appears as for the call through the table.
    EXPECT_EQ(DataFragment_GetActiveByProc(old.get(), VQSProc(activeA), -1, -1, &text), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 129553, 749, ""}}));
    // Still zero after both refusals, so neither the table nor the procedure passed in was
    // entered.
    EXPECT_EQ(g_called, 0);
    ASSERT_EQ(DataFragment_GetName(old.get(), &text), 0);
    EXPECT_STREQ(text, "fragment");
    cp_freeA(text);

    // The installers refuse the two later ids for a table of the first version: it has
    // no slots 14 and 15, and storing there would write past its end.
    for (int32_t id : {129553, 129556}) {
        SCOPED_TRACE(id);
        g_records.clear();
        EXPECT_EQ(DataFragment_SetObjectProc(old.get(), VQSProc(activeA), id), -1);
        EXPECT_EQ(DataFragment_SetObjectProcW(old.get(), VQSProc(activeA), id), -1);
        // The records carry 129502 and 129503, one for the narrow and one for the wide installer,
        // and not the id that was being installed.
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 129502, 749, ""}, {8, 0, 129503, 749, ""}}));
        // Reading these two entries relies on the fake keeping storage for 16 slots even where the
        // shape declares 14, so a stray write shows up here as a non-null pointer.
        EXPECT_EQ(old.tables[2].slots[14], nullptr);
        EXPECT_EQ(old.tables[2].slots[15], nullptr);
    }

    // A table of version 1.1 takes them, and the method answers.
    Object current(3, {{16, VQS_ROOT_VERSION}, {16, 0x01000300u}, {16, 0x01010300u}});
    g_records.clear();
    ASSERT_EQ(DataFragment_SetObjectProc(current.get(), VQSProc(activeA), 129553), 0);
    TBWChar *wide = nullptr;
    // The procedure was installed as narrow and is read through the wide form, so this also covers
    // the conversion of the answer; the caller gets a wide string and frees it as such.
    ASSERT_EQ(DataFragment_GetActiveW(current.get(), &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"yes");
    cp_freeW(wide);
    EXPECT_TRUE(g_records.empty());
}

// ---- Canonicalizer.WriteDOM: the written type is optional ----

struct Written {
    // What the fake WriteDOM last saw. It is reset before a new scenario because uri is assigned
    // only when one arrives and would otherwise keep the earlier text.
    bool typeGiven = false;
    bool uriNull = false;
    std::u16string uri;
};
Written g_written;
// Fills the type only if an address was given, as an implementation of an optional out must. The
// %s in the text is plain data: the test expects it back character for character, so nothing on
// the way may treat it as a format.
int32_t writeW(VQSObject, VQSObject, VQSObject, const TBWChar *uri, const TBWChar *, uint32_t, TBWChar **type) {
    g_written.typeGiven = type != nullptr;
    g_written.uriNull = uri == nullptr;
    if (uri) g_written.uri = uri;
    if (type) *type = wide_copy(u"multipart/form-data; boundary=%s");
    return 0;
}
// Narrow counterpart. It notes whether the URI was null but does not store its text.
int32_t writeA(VQSObject, VQSObject, VQSObject, const char *uri, const char *, uint32_t, char **type) {
    g_written.typeGiven = type != nullptr;
    g_written.uriNull = uri == nullptr;
    if (type) *type = narrow_copy("text/xml");
    return 0;
}

TEST_F(EventsComputeFrame, WriteDomHandsOnTheWrittenTypeOnlyWhenAskedFor) {
    // The all-wide flag makes procedures placed straight into the slots count as wide, with no
    // installer involved.
    Object wide(2, VQS_OBJ_ALL_WIDE);
    wide.tables[1].slots[1] = VQSProc(writeW);
    Object pool(1), node(1);
    g_written = {};
    ASSERT_EQ(Canonicalizer_WriteDOM(wide.get(), node.get(), pool.get(), "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
                                     nullptr, 0, nullptr),
              0);
    // The null must arrive as null. If the caller's side substituted a temporary of its own, the
    // implementation would allocate a string that nobody asked for.
    EXPECT_FALSE(g_written.typeGiven);
    EXPECT_EQ(g_written.uri, u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
    char *type = nullptr;
    ASSERT_EQ(Canonicalizer_WriteDOM(wide.get(), node.get(), pool.get(), "urn:x", "text/xml", 0, &type), 0);
    EXPECT_TRUE(g_written.typeGiven);
    EXPECT_STREQ(type, "multipart/form-data; boundary=%s");
    cp_freeA(type);

    // A null method URI reaches a narrow implementation as null.
    Object narrow(2);
    narrow.tables[1].slots[1] = VQSProc(writeA);
    g_written = {};
    TBWChar *wtype = nullptr;
    // Null must survive the conversion from wide to narrow instead of turning into an empty
    // string, which an implementation could not tell from a URI that was given. The type travels
    // the other way, narrow to wide.
    ASSERT_EQ(Canonicalizer_WriteDOMW(narrow.get(), node.get(), pool.get(), nullptr, nullptr, 0, &wtype), 0);
    EXPECT_TRUE(g_written.uriNull);
    EXPECT_EQ(std::u16string(wtype), u"text/xml");
    cp_freeW(wtype);
    EXPECT_TRUE(g_records.empty());
}

// ---- ComputeManager.GetReferenceList: the count is needed ----

int32_t referencesW(VQSObject, TBWChar ***list, int32_t *count) {
    *count = 2;
    // The array is sized in bytes for two pointers and has no terminating entry, so the count is
    // the sole sign of its length. The array and its strings are separate allocations that pass to
    // the caller together.
    auto **arr = reinterpret_cast<TBWChar **>(cp_mallocA(static_cast<int32_t>(2 * sizeof(TBWChar *))));
    arr[0] = wide_copy(u"XFDL");
    arr[1] = wide_copy(u"xfdl");
    *list = arr;
    return 0;
}
// An empty result is a null list with a count of 0, and it is a success, not an error.
int32_t noReferencesW(VQSObject, TBWChar ***list, int32_t *count) {
    *list = nullptr;
    *count = 0;
    return 0;
}

TEST_F(EventsComputeFrame, TheReferenceListComesBackInTheCallersKindAndNeedsItsCount) {
    Object manager(3, VQS_OBJ_ALL_WIDE);
    manager.tables[2].slots[6] = VQSProc(referencesW);
    char **list = nullptr;
    int32_t n = -1;
    ASSERT_EQ(ComputeManager_GetReferenceList(manager.get(), &list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0], "XFDL");
    EXPECT_STREQ(list[1], "xfdl");
    // Frees the strings and the array; n must be the count returned with this list, since the
    // array does not mark its own end.
    cp_freelistA(&list, n);
    manager.tables[2].slots[6] = VQSProc(noReferencesW);
    ASSERT_EQ(ComputeManager_GetReferenceList(manager.get(), &list, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);

    // Without the count's address no form reads or writes through it: refused.
    manager.tables[2].slots[6] = VQSProc(referencesW);
    // The narrow, wide and by-procedure forms go through the same check. referencesW writes
    // through count without testing it, so the refusal has to come before the procedure is
    // entered.
    const std::function<int32_t()> calls[] = {
        [&] { return ComputeManager_GetReferenceList(manager.get(), &list, nullptr); },
        [&] { TBWChar **w = nullptr; return ComputeManager_GetReferenceListW(manager.get(), &w, nullptr); },
        [&] { return ComputeManager_GetReferenceListByProc(manager.get(), VQSProc(referencesW), -1, 0, &list, nullptr); },
    };
    for (const auto &call : calls) {
        g_records.clear();
        EXPECT_EQ(call(), -1);
        // The three forms report under the same id, and 107 is the number also logged elsewhere in
        // these tests for a missing required argument.
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 117329, 107, ""}}));
    }
}

// ---- ComputeSystem: the object list and the options ----

struct ListSeen {
    // Shared by computeList and setOptionW, which note which pointers reached them.
    bool arrayGiven = false, countGiven = false;
    bool valueNull = false;
};
ListSeen g_list;
// Leaves both outs alone, so a successful call says nothing about their contents, only that their
// addresses were passed on.
int32_t computeList(VQSObject, VQSObject, int32_t, VQSObject **array, int32_t *count) {
    g_list.arrayGiven = array != nullptr;
    g_list.countGiven = count != nullptr;
    return 0;
}
int32_t setOptionW(VQSObject, const TBWChar *, const TBWChar *value) {
    g_list.valueNull = value == nullptr;
    return 0;
}
// A pre-function that returns nonzero stops the call. The 5 is chosen to be recognised again as
// the second number of the records.
int16_t veto(VQSObject, int32_t) { return 5; }

TEST_F(EventsComputeFrame, TheComputeListReachesTheImplementationAsGiven) {
    Object system(2, VQS_OBJ_ALL_WIDE);
    system.tables[1].slots[2] = VQSProc(computeList);
    system.tables[1].slots[8] = VQSProc(setOptionW);
    g_list = {};
    // The node and the list are required: left null, refused before the implementation.
    EXPECT_EQ(ComputeSystem_GetComputeList(system.get(), nullptr, 0, nullptr, nullptr), -1);
    // Still false, so the implementation was not entered. The node, the array and the count are
    // all null here, yet a single record is logged.
    EXPECT_FALSE(g_list.arrayGiven);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 117617, 107, ""}}));
    g_records.clear();
    Object node;
    VQSObject *given = nullptr;
    int32_t givenCount = 0;
    EXPECT_EQ(ComputeSystem_GetComputeList(system.get(), node.get(), 0, &given, &givenCount), 0);
    EXPECT_TRUE(g_list.arrayGiven);
    EXPECT_TRUE(g_list.countGiven);
    // A null value is accepted and handed on as null through the narrow to wide conversion, unlike
    // the required arguments of GetComputeList.
    EXPECT_EQ(ComputeSystem_SetOption(system.get(), "state", nullptr), 0);
    EXPECT_TRUE(g_list.valueNull);

    // A vetoing pre-function: the outs stay at their reset values.
    system.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = VQSProc(veto);
    // Starting values that no reset would produce, so the null and the 0 expected below can only
    // come from the call itself.
    VQSObject *array = reinterpret_cast<VQSObject *>(1);
    int32_t count = 9;
    EXPECT_EQ(ComputeSystem_GetComputeList(system.get(), node.get(), 0, &array, &count), -1);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    char *value = reinterpret_cast<char *>(1);
    // This test stores no GetOption procedure, and the record expected is still the veto's, with
    // its 5.
    EXPECT_EQ(ComputeSystem_GetOption(system.get(), "state", &value), -1);
    EXPECT_EQ(value, nullptr);
    // The records were last cleared before the successful calls, so exactly two entries also
    // proves that those calls logged nothing.
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 5, 117617, 118, ""}, {32, 5, 117638, 118, ""}}));
}

// ---- one call through each new interface's functions ----

int32_t commandW(VQSObject, TBWChar **command) {
    *command = wide_copy(u"submit");
    return 0;
}
int32_t refW(VQSObject, TBWChar **ref) {
    *ref = wide_copy(u"instance('a')/b");
    return 0;
}
int32_t takeObject(VQSObject, VQSObject) { return 0; }
// Hands back the object it was called on, so one pointer comparison checks both the self argument
// and the out.
int32_t giveSelf(VQSObject self, VQSObject *out) {
    *out = self;
    return 0;
}
// The 7 does not reach the caller, who gets -1; it appears in the log record instead.
int32_t failing(VQSObject) { return 7; }

TEST_F(EventsComputeFrame, EachInterfaceReachesItsImplementation) {
    // ActionEvent: a wide procedure installed by the wide installer answers a narrow caller.
    Object event(3);
    // The object has no wide flag, so the kind noted by the installer is what tells GetCommand to
    // convert the answer for a narrow caller.
    ASSERT_EQ(ActionEvent_SetObjectProcW(event.get(), VQSProc(commandW), 107511), 0);
    char *command = nullptr;
    ASSERT_EQ(ActionEvent_GetCommand(event.get(), &command), 0);
    EXPECT_STREQ(command, "submit");
    cp_freeA(command);

    Object listener(2), other(1);
    // One slot serves both listener interfaces below, because the single method of each sits at
    // level 1, slot 0.
    listener.tables[1].slots[0] = VQSProc(takeObject);
    EXPECT_EQ(ActionListener_actionPerformed(listener.get(), event.get()), 0);
    EXPECT_EQ(ContainerListener_componentChanged(listener.get(), event.get()), 0);

    Object containerEvent(3);
    containerEvent.tables[2].slots[2] = VQSProc(giveSelf);
    VQSObject container = nullptr;
    ASSERT_EQ(ContainerEvent_GetContainer(containerEvent.get(), &container), 0);
    EXPECT_EQ(container, containerEvent.get());

    // Binding: a wide reference read narrow; IsEnabled under a veto reads false.
    Object binding(3, VQS_OBJ_ALL_WIDE);
    binding.tables[2].slots[3] = VQSProc(refW);
    char *ref = nullptr;
    ASSERT_EQ(Binding_GetRef(binding.get(), &ref), 0);
    EXPECT_STREQ(ref, "instance('a')/b");
    cp_freeA(ref);
    binding.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = VQSProc(veto);
    // Starts at 0 so that the value written by the vetoed call, -1, can be told from an out left
    // untouched.
    int32_t enabled = 0;
    EXPECT_EQ(Binding_IsEnabled(binding.get(), &enabled), -1);
    EXPECT_EQ(enabled, -1);

    // DataFragments.Load: a failing implementation is reported under its id.
    Object fragments(4);
    fragments.tables[3].slots[0] = VQSProc(failing);
    g_records.clear();
    EXPECT_EQ(DataFragments_Load(fragments.get()), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 7, 129411, 118, ""}}));
    // Its by-procedure form with a kind that is neither wide nor narrow calls nothing.
    g_records.clear();
    // Had the procedure run, its 7 would appear in a record with 118, as it did for Load. The 0
    // and 107 show that the kind was refused first.
    EXPECT_EQ(DataFragments_SaveByProc(fragments.get(), VQSProc(failing), 2, 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 129414, 107, ""}}));
    (void)other;
}

} // namespace
