// Format handling on parsed forms with the system started, with the form types' edit-check
// records: records made for formatted items, values checked and written back in their
// presentation, check states and the format change list, the read flags that turn records
// and the list off, the value and format-option listeners, and procedures 757 and 758
// reached through the API library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Event.h"
#include "FTCheckRec.h"
#include "compute_fixture.h"

// Listener handlers of the format handling (the model registers them itself).
TBStatus FormModel_HandleFormatChanges(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatValueChanged(VQSObject listener, VQSObject event);

using namespace computetest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

using Strings = std::vector<std::string>;

// ---- the form types' edit-check records, loaded from each item's format option ----

constexpr int16_t kTypeInteger = 1;
constexpr int16_t kTypeFloat = 4;

const char *kForm = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<page sid='P1'><global sid='global'></global>"
                    "<field sid='AMOUNT'><format><datatype>integer</datatype><comma_delimit></comma_delimit></format>"
                    "<value>1234567</value></field>"
                    "<field sid='BAD'><format><datatype>integer</datatype></format><value>12a</value></field>"
                    "<field sid='PLAIN'><value>x</value></field>"
                    "<field sid='BROKEN'><format><datatype>unknown</datatype></format><value>5</value></field>"
                    "<field sid='RATE'><format><datatype>float</datatype></format><value>.5</value></field>"
                    "<field sid='EMPTY'><format><datatype>integer</datatype></format></field>"
                    "</page></XFDL>";

class Formats : public FormWithRecord {
  protected:
    Formats() : FormWithRecord(kForm) {}
    std::string value(const char16_t *sid) {
        Ref it(item(u"P1", sid)), v(option(it, u"value"));
        if (!v) return "<none>";
        TBWChar *text = nullptr;
        Element_GetXFDLValueW(v, &text);
        return take(text);
    }
    // The item's check state, -100 for none.
    int32_t state(const char16_t *sid) {
        Ref it(item(u"P1", sid)), s;
        Node_GetUserDataW(it, u"0-2", s.out());
        int32_t n = -100;
        if (s) VQUDGetLong(s, &n);
        return n;
    }
    VQSObject record_of_item(const char16_t *sid) {
        Ref it(item(u"P1", sid));
        VQSObject r = nullptr;
        Node_GetUserDataW(it, u"0-3", &r);
        if (r) VQSObject_ReleaseRef(r);
        return r;
    }
    Strings change_list() {
        Ref list;
        Node_GetUserDataW(document, u"0-10", list.out());
        Strings out;
        if (!list) return out;
        VQSObject *items = nullptr;
        int32_t n = 0;
        VQUDGetObjectList(list, &items, &n);
        for (int32_t i = 0; i < n; ++i) out.push_back(label(items[i]));
        VQSObject_ReleaseRefListW(items, n);
        return out;
    }
    static int32_t refs(VQSObject object) {
        int32_t n = -1;
        VQSObject_GetRefCount(object, &n);
        return n;
    }
    void create_records() { ASSERT_EQ(FormModel_CreateFormatRecords(root, 1, document, &globals), 0); }
};

TEST_F(Formats, RecordsAreMadeForFormattedItemsAndTheirValuesCheckedAndWrittenBack) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    struct Case {
        const char16_t *sid;
        std::string value;
        int32_t state;
        int16_t type; // -1 for no record
    };
    const Case cases[] = {
        {u"AMOUNT", "1,234,567", 0, kTypeInteger}, // valid: shown in the format's presentation
        {u"BAD", "12a", 1, kTypeInteger},          // invalid: left as typed
        {u"PLAIN", "x", -100, -1},                 // no format
        {u"BROKEN", "5", -100, -1},                // a format that cannot be loaded
        {u"RATE", "0.5", 0, kTypeFloat},
        {u"EMPTY", "<null>", 2, kTypeInteger}, // its value option is made, empty, and counts as empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.sid));
        EXPECT_EQ(value(c.sid), c.value);
        EXPECT_EQ(state(c.sid), c.state);
        VQSObject record = record_of_item(c.sid);
        EXPECT_EQ(record ? FTGetCheckType(record) : -1, c.type);
        if (record) {
            EXPECT_EQ(refs(record), 1); // the item's only
        }
    }
    // Every first check is a change; each item is listed once, in document order.
    EXPECT_EQ(change_list(), (Strings{"AMOUNT", "BAD", "RATE", "EMPTY"}));

    // Checking the same values again changes nothing, listed or not.
    ASSERT_EQ(Node_SetUserDataW(document, u"0-10", nullptr, nullptr), 0);
    for (const char16_t *sid : {u"AMOUNT", u"BAD"}) {
        Ref it(item(u"P1", sid)), v(option(it, u"value"));
        ASSERT_EQ(FormModel_UpdateBasedOnFormat(v, nullptr, nullptr, 0, 0), 0);
    }
    EXPECT_TRUE(change_list().empty());
    EXPECT_EQ(value(u"AMOUNT"), "1,234,567");
}

// The date order of each new record follows "defaultDateFormat" as it is when the record
// is made; an order the record refuses fails the update and leaves the item's record.
TEST_F(Formats, NewRecordsTakeTheDateOrderOfTheConfiguration) {
    Ref manager, config;
    ASSERT_EQ(ConfigManager_GetSingleton(manager.out()), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, config.out()), 0);
    ASSERT_NE(config.o, nullptr);
    ASSERT_NO_FATAL_FAILURE(create_records());
    for (const char16_t *setting : {u"MonthDayYear", u"DayMonthYear", u"YearMonthDay", u"daymonthyear", u""}) {
        SCOPED_TRACE(a(setting));
        ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", setting), 0);
        Ref amount(item(u"P1", u"AMOUNT")), format(option(amount, u"format"));
        ASSERT_EQ(FormModel_UpdateFormatRecord(format, nullptr), 0);
        EXPECT_NE(record_of_item(u"AMOUNT"), nullptr);
        EXPECT_EQ(value(u"AMOUNT"), "1,234,567");
    }
    ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", u""), 0);
}

TEST_F(Formats, ReadFlagsTurnRecordsOrTheChangeListOff) {
    struct Case {
        uint32_t flags;
        bool records;
        Strings listed;
    };
    const Case cases[] = {
        {0x10, false, {}},
        {0x100, true, {}},
        {0, true, {"AMOUNT", "BAD", "RATE", "EMPTY"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        ASSERT_NO_FATAL_FAILURE(load(kForm));
        globals.readFlags = c.flags;
        ASSERT_NO_FATAL_FAILURE(create_records());
        EXPECT_EQ(record_of_item(u"AMOUNT") != nullptr, c.records);
        EXPECT_EQ(state(u"BAD"), c.records ? 1 : -100); // states are kept without the list
        EXPECT_EQ(change_list(), c.listed);
    }
}

// A walk over items already checked lists only the states that changed: here none, so the
// list stays empty, and every state and value is as the first walk left it.
TEST_F(Formats, ASecondWalkListsOnlyChangedStates) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    ASSERT_EQ(Node_SetUserDataW(document, u"0-10", nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(create_records());
    EXPECT_TRUE(change_list().empty());
    const std::pair<const char16_t *, int32_t> states[] = {{u"AMOUNT", 0}, {u"BAD", 1}, {u"RATE", 0}, {u"EMPTY", 2}};
    for (const auto &[sid, expected] : states) {
        SCOPED_TRACE(a(sid));
        EXPECT_EQ(state(sid), expected);
    }
    EXPECT_EQ(value(u"AMOUNT"), "1,234,567");
    // A state that changes after the walk is listed again.
    Ref bad(item(u"P1", u"BAD")), badValue(option(bad, u"value"));
    ASSERT_EQ(Element_SetXFDLValueW(badValue, u"12"), 0);
    EXPECT_EQ(state(u"BAD"), 0);
    EXPECT_EQ(change_list(), (Strings{"BAD"}));
}

// Whether a checked item is listed follows the flags of its document's own record, whatever
// record the walk was handed.
TEST_F(Formats, TheListingFollowsTheDocumentsOwnRecord) {
    TBFormGlobals own{};
    own.computeState = TB_COMPUTE_OFF;
    own.readFlags = 0x100;
    ASSERT_NO_FATAL_FAILURE(attach_record(document, &own));
    ASSERT_NO_FATAL_FAILURE(create_records()); // handed the fixture's record, which lists
    EXPECT_NE(record_of_item(u"AMOUNT"), nullptr);
    EXPECT_EQ(state(u"BAD"), 1);
    EXPECT_TRUE(change_list().empty());
    ASSERT_NO_FATAL_FAILURE(attach_record(document, &globals));
}

TEST_F(Formats, AChangedValueIsCheckedAndFormattedByItsListener) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref amount(item(u"P1", u"AMOUNT")), v(option(amount, u"value"));
    ASSERT_NO_FATAL_FAILURE(listen(v, &FormModel_FormatValueChanged, {u"DOMElementRemoved", u"DOMXFDLValueChanged"},
                                   10200));
    ASSERT_EQ(Node_SetUserDataW(document, u"0-10", nullptr, nullptr), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v, u"9876"), 0);
    EXPECT_EQ(value(u"AMOUNT"), "9,876");
    EXPECT_TRUE(change_list().empty()); // still valid: no change of state
    ASSERT_EQ(Element_SetXFDLValueW(v, u"98x"), 0);
    EXPECT_EQ(value(u"AMOUNT"), "98x");
    EXPECT_EQ(state(u"AMOUNT"), 1);
    EXPECT_EQ(change_list(), (Strings{"AMOUNT"}));
    // A number beyond 32 bits is no integer of a form.
    ASSERT_EQ(Element_SetXFDLValueW(v, u"2147483648"), 0);
    EXPECT_EQ(value(u"AMOUNT"), "2147483648");
    EXPECT_EQ(state(u"AMOUNT"), 1);

    // Removing the value option re-checks the item as empty.
    Ref removed;
    ASSERT_EQ(Node_RemoveChild(amount, v, removed.out()), 0);
    EXPECT_EQ(state(u"AMOUNT"), 2);
}

// An item's check state reads as the typed value it always was: the value a program asks
// for holds the state and is the one the later checks write; a program's own value stored
// under the key is read and written by them in its place.
TEST_F(Formats, TheStateValueAProgramHoldsFollowsTheLaterChecks) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref amount(item(u"P1", u"AMOUNT")), v(option(amount, u"value"));
    ASSERT_NO_FATAL_FAILURE(listen(v, &FormModel_FormatValueChanged, {u"DOMElementRemoved", u"DOMXFDLValueChanged"},
                                   10200));
    auto long_of = [](VQSObject value) {
        int32_t n = -100;
        if (value) VQUDGetLong(value, &n);
        return n;
    };
    Ref held;
    ASSERT_EQ(Node_GetUserDataW(amount, u"0-2", held.out()), 0);
    EXPECT_EQ(long_of(held), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v, u"98x"), 0);
    EXPECT_EQ(long_of(held), 1);
    Ref again;
    ASSERT_EQ(Node_GetUserDataW(amount, u"0-2", again.out()), 0);
    EXPECT_EQ(again.o, held.o);

    Ref mine(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
    ASSERT_TRUE(mine);
    ASSERT_EQ(VQUDSetLong(mine, 1), 0);
    ASSERT_EQ(Node_SetUserDataW(amount, u"0-2", mine, nullptr), 0);
    ASSERT_EQ(Node_SetUserDataW(document, u"0-10", nullptr, nullptr), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v, u"12"), 0);
    EXPECT_EQ(long_of(mine), 0);
    EXPECT_EQ(long_of(held), 1);
    EXPECT_EQ(change_list(), (Strings{"AMOUNT"}));
}

// What a program's listeners hear of a formatted value's change, and when: the value the
// program set, then the value the format writes back, each told to the listeners around
// the format's own (priorities below, between and above) in the same order, one listener
// object of the format handling serving every formatted item.
std::vector<std::string> g_heard;
VQSObject g_watchedValue = nullptr;

template <int Priority> TBStatus hear(VQSObject, VQSObject event) {
    Ref current;
    TBWChar *type = nullptr, *now = nullptr;
    Event_GetCurrentNode(event, current.out());
    Event_GetTypeW(event, &type);
    Element_GetXFDLValueW(g_watchedValue, &now);
    g_heard.push_back(std::to_string(Priority) + " " + label(current) + " " + take(type) + " " + take(now));
    return 0;
}

TEST_F(Formats, AProgramsListenersHearTheSameEventsInTheSameOrder) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref amount(item(u"P1", u"AMOUNT")), v(option(amount, u"value"));
    Ref bad(item(u"P1", u"BAD")), badValue(option(bad, u"value"));
    g_watchedValue = v;
    ASSERT_NO_FATAL_FAILURE(listen(amount, &hear<10000>, {u"DOMXFDLValueChanged"}, 10000));
    ASSERT_NO_FATAL_FAILURE(listen(v, &hear<10150>, {u"DOMXFDLValueChanged"}, 10150));
    ASSERT_NO_FATAL_FAILURE(listen(amount, &hear<10300>, {u"DOMXFDLValueChanged"}, 10300));
    g_heard.clear();
    ASSERT_EQ(Element_SetXFDLValueW(v, u"9876"), 0);
    EXPECT_EQ(g_heard, (Strings{"10000 AMOUNT DOMXFDLValueChanged 9876", "10150 AMOUNT.value DOMXFDLValueChanged 9876",
                                "10000 AMOUNT DOMXFDLValueChanged 9,876",
                                "10150 AMOUNT.value DOMXFDLValueChanged 9,876",
                                "10300 AMOUNT DOMXFDLValueChanged 9,876", "10300 AMOUNT DOMXFDLValueChanged 9,876"}));
    // Every formatted item's value is still checked by its own listener.
    ASSERT_EQ(Element_SetXFDLValueW(badValue, u"5"), 0);
    EXPECT_EQ(state(u"BAD"), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v, u"12x"), 0);
    EXPECT_EQ(state(u"AMOUNT"), 1);
    EXPECT_EQ(value(u"AMOUNT"), "12x");
    g_watchedValue = nullptr;
}

TEST_F(Formats, TheFormatOptionsChangesRebuildOrDropTheRecord) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref rate(item(u"P1", u"RATE")), format(option(rate, u"format")), type;
    ASSERT_NO_FATAL_FAILURE(listen(format, &FormModel_HandleFormatChanges,
                                   {u"DOMElementInserted", u"DOMElementRemoved", u"DOMXFDLValueChanged"}, 10100));
    Ref first;
    ASSERT_EQ(VQSObject_AddRef(record_of_item(u"RATE")), 0);
    first.o = record_of_item(u"RATE");
    // A changed argument: a new record, and the value checked against it; the old record
    // is let go by the item.
    ASSERT_EQ(Node_GetFirstChildByType(format, 1, type.out()), 0);
    ASSERT_EQ(Element_SetXFDLValueW(type, u"integer"), 0);
    ASSERT_NE(record_of_item(u"RATE"), nullptr);
    EXPECT_NE(record_of_item(u"RATE"), first.o);
    EXPECT_EQ(refs(first), 1); // only this test's
    EXPECT_EQ(FTGetCheckType(record_of_item(u"RATE")), kTypeInteger);
    EXPECT_EQ(state(u"RATE"), 1);
    EXPECT_EQ(value(u"RATE"), "0.5");

    // The format option removed: the record goes at once, the check state and value stay.
    Ref second;
    ASSERT_EQ(VQSObject_AddRef(record_of_item(u"RATE")), 0);
    second.o = record_of_item(u"RATE");
    Ref removed;
    ASSERT_EQ(Node_RemoveChild(rate, format, removed.out()), 0);
    EXPECT_EQ(record_of_item(u"RATE"), nullptr);
    EXPECT_EQ(refs(second), 1);
    EXPECT_EQ(state(u"RATE"), 1);
}

// The list holds its items without a reference: an item removed and let go by everyone
// leaves the list when it is deleted, so the list never hands out a freed node.
TEST_F(Formats, AnItemDeletedWhileListedLeavesTheFormatChangeList) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref held;
    ASSERT_EQ(VQSObject_AddRef(record_of_item(u"BAD")), 0);
    held.o = record_of_item(u"BAD");
    {
        Ref page, bad(item(u"P1", u"BAD")), removed;
        ASSERT_EQ(Element_GetElementBySIDW(root, u"P1", page.out()), 0);
        ASSERT_EQ(Node_RemoveChild(page, bad, removed.out()), 0);
    }
    EXPECT_EQ(refs(held), 1); // its record went with it
    EXPECT_EQ(change_list(), (Strings{"AMOUNT", "RATE", "EMPTY"}));
}

// A listed item's watch of the format change list is kept by the DOM module with the
// item, not as a typed value under the list's key; the list still never holds a freed item:
// a program that keeps the list past the document's end finds it empty.
TEST_F(Formats, TheFormatChangeListsWatchIsNoObjectAndItsItemsLeaveWithTheDocument) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref list;
    ASSERT_EQ(Node_GetUserDataW(document, u"0-10", list.out()), 0);
    ASSERT_TRUE(list);
    char hex[2 * sizeof(uintptr_t) + 1];
    std::snprintf(hex, sizeof hex, "%zx", static_cast<size_t>(reinterpret_cast<uintptr_t>(list.o)));
    std::u16string key = u"com.Tamberly.formmodel.Listed.";
    for (const char *p = hex; *p; ++p) key += static_cast<char16_t>(*p);
    const Strings listed{"AMOUNT", "BAD", "RATE", "EMPTY"};
    ASSERT_EQ(change_list(), listed);
    for (const char16_t *sid : {u"AMOUNT", u"BAD", u"RATE", u"EMPTY"}) {
        SCOPED_TRACE(a(sid));
        Ref it(item(u"P1", sid)), watch;
        ASSERT_EQ(Node_GetUserDataW(it, key.c_str(), watch.out()), 0);
        EXPECT_FALSE(watch);
    }
    drop();
    VQSObject *items = nullptr;
    int32_t n = -1;
    ASSERT_EQ(VQUDGetObjectList(list, &items, &n), 0);
    EXPECT_EQ(n, 0);
    VQSObject_ReleaseRefListW(items, n);
}

TEST_F(Formats, TheProceduresFindTheRelatedItemAndItsRecord) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref amount(item(u"P1", u"AMOUNT")), v(option(amount, u"value")), text, plain(item(u"P1", u"PLAIN"));
    ASSERT_EQ(Node_GetFirstChild(v, text.out()), 0);
    ASSERT_NE(text.o, nullptr);

    void *record = reinterpret_cast<void *>(1);
    ASSERT_EQ(FormModel_GetCheckRec(v, &record), 0);
    EXPECT_EQ(record, record_of_item(u"AMOUNT"));
    ASSERT_EQ(FormModel_GetCheckRec(text, &record), 0); // not an element: no record, no failure
    EXPECT_EQ(record, nullptr);
    ASSERT_EQ(FormModel_GetCheckRec(plain, &record), 0);
    EXPECT_EQ(record, nullptr);

    void *found = nullptr;
    ASSERT_EQ(FormModel_GetFormatRelatedItem(v, &found), 0);
    Ref related(static_cast<VQSObject>(found));
    int32_t same = -1;
    ASSERT_EQ(VQSObject_Equals(related, amount, &same), 0);
    EXPECT_EQ(same, 0);
    ASSERT_EQ(FormModel_GetFormatRelatedItem(text, &found), 0);
    EXPECT_EQ(found, nullptr);

    clear_errors();
    record = reinterpret_cast<void *>(1);
    EXPECT_EQ(FormModel_GetCheckRec(nullptr, &record), -1);
    EXPECT_EQ(record, nullptr); // cleared before the arguments are refused
    auto records = thread_errors();
    EXPECT_NE(find_error(records, 107, 4180), nullptr);
}

} // namespace
