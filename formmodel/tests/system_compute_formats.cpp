// Format handling on parsed forms with the system started, with stand-in edit-check
// records installed in the seam: records made for formatted items, values checked and
// written back in their presentation, check states and the format change list, the read
// flags that turn records and the list off, the value and format-option listeners, and
// procedures 757 and 758 reached through the API library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "compute/check_records.h"
#include "compute_fixture.h"

// Listener handlers of the format handling (the model registers them itself).
TBStatus FormModel_HandleFormatChanges(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatValueChanged(VQSObject listener, VQSObject event);

using namespace computetest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

using Strings = std::vector<std::string>;

// ---- stand-in records: "integer" (digits, shown with thousands separators) and "upper"
// (letters, shown in capitals), read from the format option's "datatype" ----

struct FakeRecord {
    std::string type, input;
    int32_t order = -1;
};
std::map<VQSObject, FakeRecord> g_records;
int g_made = 0;

TBStatus record_gone(VQSObject record) {
    g_records.erase(record);
    return 0;
}

VQSObject fake_new() {
    VQSObject r = VQSObject_AllocateObjectW(u"test.format.Record", kV, 0, 0);
    if (r) {
        g_records[r] = FakeRecord{};
        ++g_made;
    }
    return r;
}
int32_t fake_load(VQSObject record, VQSObject option) {
    Ref type;
    if (Node_GetFirstChildByType(option, 1, type.out()) != 0 || !type) return 1;
    TBWChar *value = nullptr;
    Element_GetXFDLValueW(type, &value);
    std::string t = take(value);
    if (t != "integer" && t != "upper") return 1;
    g_records[record].type = t;
    return 0;
}
int32_t fake_prefs(VQSObject record, int32_t order) {
    g_records[record].order = order;
    return 0;
}
int32_t fake_input(VQSObject record, const TBWChar *text) {
    g_records[record].input = a(text);
    return 0;
}
bool fake_valid(const FakeRecord &r) {
    if (r.type == "integer")
        return std::all_of(r.input.begin(), r.input.end(), [](char c) { return std::isdigit(c) || c == ','; });
    return std::all_of(r.input.begin(), r.input.end(), [](char c) { return std::isalpha(c); });
}
int32_t fake_check(VQSObject record) { return fake_valid(g_records[record]) ? 0 : 7; }
int32_t fake_empty(VQSObject record) { return g_records[record].input.empty() ? 0 : -1; }
TBWChar *fake_output(VQSObject record) {
    const FakeRecord &r = g_records[record];
    std::string out;
    if (r.type == "integer") {
        std::string digits;
        for (char c : r.input)
            if (c != ',') digits += c;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
    } else {
        for (char c : r.input) out += static_cast<char>(std::toupper(c));
    }
    std::u16string wide(out.begin(), out.end());
    return cp_strdupW(wide.c_str());
}

const tb::formmodel::CheckRecordFunctions kFake = {&fake_new,   &fake_load,  &fake_prefs, &fake_input,
                                                   &fake_check, &fake_empty, &fake_output};

const char *kForm = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<page sid='P1'><global sid='global'></global>"
                    "<field sid='AMOUNT'><format><datatype>integer</datatype></format><value>1234567</value></field>"
                    "<field sid='BAD'><format><datatype>integer</datatype></format><value>12a</value></field>"
                    "<field sid='PLAIN'><value>x</value></field>"
                    "<field sid='BROKEN'><format><datatype>unknown</datatype></format><value>5</value></field>"
                    "<field sid='NAME'><format><datatype>upper</datatype></format><value>abc</value></field>"
                    "<field sid='EMPTY'><format><datatype>integer</datatype></format></field>"
                    "</page></XFDL>";

class Formats : public FormWithRecord {
  protected:
    Formats() : FormWithRecord(kForm) {}
    void SetUp() override {
        static bool registered = false;
        if (!registered) {
            ASSERT_EQ(register_test_class(u"test.format.Record", {}), 0);
            ASSERT_EQ(VQSObject_RegisterClassDeleteListenerW(u"test.format.Record", kV, &record_gone, 0), 0);
            registered = true;
        }
        tb::formmodel::install_check_record_functions(&kFake);
        g_made = 0;
        ASSERT_NO_FATAL_FAILURE(FormWithRecord::SetUp());
    }
    void TearDown() override {
        FormWithRecord::TearDown();
        // The records end with their items.
        EXPECT_TRUE(g_records.empty());
        tb::formmodel::install_check_record_functions(nullptr);
    }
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
    void create_records() { ASSERT_EQ(FormModel_CreateFormatRecords(root, 1, document, &globals), 0); }
};

TEST_F(Formats, RecordsAreMadeForFormattedItemsAndTheirValuesCheckedAndWrittenBack) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    struct Case {
        const char16_t *sid;
        std::string value;
        int32_t state;
        bool record;
    };
    const Case cases[] = {
        {u"AMOUNT", "1,234,567", 0, true}, // valid: shown in the format's presentation
        {u"BAD", "12a", 1, true},          // invalid: left as typed
        {u"PLAIN", "x", -100, false},      // no format
        {u"BROKEN", "5", -100, false},     // a format that cannot be loaded
        {u"NAME", "ABC", 0, true},
        {u"EMPTY", "<null>", 2, true}, // its value option is made, empty, and counts as empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.sid));
        EXPECT_EQ(value(c.sid), c.value);
        EXPECT_EQ(state(c.sid), c.state);
        EXPECT_EQ(record_of_item(c.sid) != nullptr, c.record);
        if (c.record) {
            EXPECT_EQ(g_records[record_of_item(c.sid)].order, 0); // no "defaultDateFormat"
        }
    }
    // Every first check is a change; each item is listed once, in document order.
    EXPECT_EQ(change_list(), (Strings{"AMOUNT", "BAD", "NAME", "EMPTY"}));
    EXPECT_EQ(g_records.size(), 4u);
    EXPECT_EQ(g_made, 5); // the record of BROKEN was made and dropped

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
// is made; a record made before a change keeps its order until it is rebuilt.
TEST_F(Formats, NewRecordsTakeTheDateOrderOfTheConfiguration) {
    Ref manager, config;
    ASSERT_EQ(ConfigManager_GetSingleton(manager.out()), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, config.out()), 0);
    ASSERT_NE(config.o, nullptr);
    ASSERT_NO_FATAL_FAILURE(create_records());
    VQSObject older = record_of_item(u"BAD");
    const std::pair<const char16_t *, int32_t> cases[] = {
        {u"MonthDayYear", 1}, {u"DayMonthYear", 2}, {u"YearMonthDay", 4}, {u"daymonthyear", 0}, {u"", 0},
    };
    for (const auto &[setting, order] : cases) {
        SCOPED_TRACE(a(setting));
        ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", setting), 0);
        Ref amount(item(u"P1", u"AMOUNT")), format(option(amount, u"format"));
        ASSERT_EQ(FormModel_UpdateFormatRecord(format, nullptr), 0);
        EXPECT_EQ(g_records[record_of_item(u"AMOUNT")].order, order);
        EXPECT_EQ(g_records[older].order, 0);
    }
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
        {0, true, {"AMOUNT", "BAD", "NAME", "EMPTY"}},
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

TEST_F(Formats, WithoutAnEditCheckImplementationNoRecordIsMade) {
    tb::formmodel::install_check_record_functions(nullptr);
    ASSERT_NO_FATAL_FAILURE(create_records());
    EXPECT_EQ(value(u"AMOUNT"), "1234567");
    EXPECT_EQ(record_of_item(u"AMOUNT"), nullptr);
    EXPECT_TRUE(change_list().empty());
    EXPECT_EQ(g_made, 0);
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

    // Removing the value option re-checks the item as empty.
    Ref removed;
    ASSERT_EQ(Node_RemoveChild(amount, v, removed.out()), 0);
    EXPECT_EQ(state(u"AMOUNT"), 2);
}

TEST_F(Formats, TheFormatOptionsChangesRebuildOrDropTheRecord) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    Ref name(item(u"P1", u"NAME")), format(option(name, u"format")), type;
    ASSERT_NO_FATAL_FAILURE(listen(format, &FormModel_HandleFormatChanges,
                                   {u"DOMElementInserted", u"DOMElementRemoved", u"DOMXFDLValueChanged"}, 10100));
    ASSERT_NE(record_of_item(u"NAME"), nullptr);
    // A changed argument: a new record (counted: the allocator may give it the old
    // record's address), and the value checked against it.
    const int madeBefore = g_made;
    ASSERT_EQ(Node_GetFirstChildByType(format, 1, type.out()), 0);
    ASSERT_EQ(Element_SetXFDLValueW(type, u"integer"), 0);
    EXPECT_GT(g_made, madeBefore);
    EXPECT_EQ(g_records[record_of_item(u"NAME")].type, "integer");
    EXPECT_EQ(state(u"NAME"), 1);
    EXPECT_EQ(value(u"NAME"), "ABC");

    // The format option removed: the record goes at once, the check state and value stay.
    const size_t live = g_records.size();
    Ref removed;
    ASSERT_EQ(Node_RemoveChild(name, format, removed.out()), 0);
    EXPECT_EQ(record_of_item(u"NAME"), nullptr);
    EXPECT_EQ(g_records.size(), live - 1);
    EXPECT_EQ(state(u"NAME"), 1);
}

// The list holds its items without a reference: an item removed and let go by everyone
// leaves the list when it is deleted, so the list never hands out a freed node.
TEST_F(Formats, AnItemDeletedWhileListedLeavesTheFormatChangeList) {
    ASSERT_NO_FATAL_FAILURE(create_records());
    const size_t live = g_records.size();
    {
        Ref page, bad(item(u"P1", u"BAD")), removed;
        ASSERT_EQ(Element_GetElementBySIDW(root, u"P1", page.out()), 0);
        ASSERT_EQ(Node_RemoveChild(page, bad, removed.out()), 0);
    }
    EXPECT_EQ(g_records.size(), live - 1); // its record went with it
    EXPECT_EQ(change_list(), (Strings{"AMOUNT", "NAME", "EMPTY"}));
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
