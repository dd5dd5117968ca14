// The check record and edit-check manager classes through the generated C functions: the
// start-up that registers them, record life, argument checks and their error records, the
// texts the record hands out, and the manager's conversions. A C function whose status
// result is not 0, or whose call registered an error, answers -1: the records of the
// core show what was refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "FTCheckRec.h"
#include "FTManager.h"
#include "formtypes/check_record.h"
#include "formtypes/formtypes.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "service_fixture.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"

namespace {

namespace ft = tb::core::ftypes;

constexpr int32_t kMsgInvalid = 107;
// The location numbers tell which call registered an error. has_record takes the location first
// and the message second, so a test can tell a refusal by the tested call from one made elsewhere.
constexpr int32_t kLocLoad = 100964;
constexpr int32_t kLocCheckValue = 100979;
constexpr int32_t kLocSetUserPrefs = 100985;
constexpr int32_t kLocExtensionInit = 507;

// A null pointer becomes "<null>", which keeps it apart from an empty text in failure output. Each
// 16-bit unit is cut to one char, so this suits ASCII texts only.
std::string a(const TBWChar *s) { return s ? std::string(s, s + std::char_traits<TBWChar>::length(s)) : "<null>"; }

class FormTypeObjects : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        // A failed ASSERT in the base SetUp only leaves that function; the wrapper makes this one
        // stop as well, before the start-up runs without its services.
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        // gtest calls SetUp before each test, so the start-up runs again and again in one process
        // and must answer 0 every time.
        ASSERT_EQ(FTExtensionInit(tb::core::VQXGetGlobalVQX()), 0);
        // Records left by the start-up are dropped, so what a test finds in the list comes from
        // its own calls.
        svctest::g_records.clear();
    }
    // A record loaded with `format`, or null.
    static VQSObject loaded(const char16_t *format) {
        VQSObject r = FTNewRec();
        // FTDestroy sets the handle to null through the pointer, so a failed load returns null
        // from the line below. A record that is returned belongs to the test, which must destroy
        // it.
        if (r && FTLoadW(r, format) != 0) FTDestroy(&r);
        return r;
    }
};

TEST_F(FormTypeObjects, StartUpPublishesTheManager) {
    VQSObject manager = nullptr;
    ASSERT_EQ(FTManager_GetSingleton(&manager), 0);
    ASSERT_NE(manager, nullptr);
    // FTManager_GetSingleton hands out a reference, which has to be given back here.
    VQSObject_ReleaseRef(manager);
    // A second start-up registers nothing twice and publishes again without trouble.
    int16_t known = -1;
    // The return value is only the status of the call; the answer arrives in known. It starts at
    // -1, so the 0 expected below must have been written by the call.
    ASSERT_EQ(tb::core::VQSObject_IsClassRegistered(ft::kCheckRecClass, ft::kCheckRecVersion, &known), 0);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(FTExtensionInit(nullptr), -1);
    EXPECT_TRUE(has_record(kLocExtensionInit, kMsgInvalid));
}

TEST_F(FormTypeObjects, RecordLifeAndTexts) {
    VQSObject r = loaded(u"integer\tcomma_delimit\tmessage=\"Whole numbers only\"\ttemplate=\"#,###\"");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(FTGetCheckType(r), ft::kTypeInteger);
    EXPECT_EQ(a(FTGetMessageW(r)), "Whole numbers only");
    // Integer templates are kept without delimiters.
    EXPECT_EQ(a(FTGetFieldTemplateW(r)), "????");
    // The flags answer 0 for yes and -100 for no. Before any input is set, the input does not
    // count as empty either.
    EXPECT_EQ(FTGetChangedFlag(r), -100);
    EXPECT_EQ(FTGetInputEmptyFlag(r), -100);
    EXPECT_EQ(FTGetOutputStringW(r), nullptr);

    ASSERT_EQ(FTSetInputStringExW(r, u"1234"), 0);
    EXPECT_EQ(FTCheckFinalValue(r), 0);
    EXPECT_EQ(a(FTGetOutputStringW(r)), "1,234");
    // The input "1234" became "1,234", so the changed flag turns to 0.
    EXPECT_EQ(FTGetChangedFlag(r), 0);
    // The Ex form returns a copy that the caller frees with cp_freeW, while the text from
    // FTGetOutputStringW is not freed by the caller.
    TBWChar *copy = FTGetOutputStringExW(r);
    EXPECT_EQ(a(copy), "1,234");
    cp_freeW(copy);
    EXPECT_STREQ(FTGetOutputString(r), "1,234"); // kept on the record for the narrow caller

    // The narrow input; a beginning of the template is incomplete.
    ASSERT_EQ(FTSetInputString(r, "12"), 0);
    // Two digits are a beginning of the four that the template wants, hence -10. The "1,234" of
    // the earlier check must not remain as output, which the next line tests.
    EXPECT_EQ(FTCheckRunningValue(r), -10);
    EXPECT_EQ(FTGetOutputStringW(r), nullptr);
    EXPECT_EQ(FTGetChangedFlag(r), 0);
    ASSERT_EQ(FTSetInputString(r, "9,876"), 0);
    EXPECT_EQ(FTCheckRunningValue(r), 0);
    EXPECT_EQ(a(FTGetOutputStringW(r)), "9,876");

    TBWChar **list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(FTGetFieldTemplateListW(r, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(a(list[0]), "####");
    // The list and its texts are the caller's, and the count is needed to free them.
    cp_freelistW(&list, count);

    ASSERT_EQ(FTDestroy(&r), 0);
    EXPECT_EQ(r, nullptr);
}

TEST_F(FormTypeObjects, RecordsWithoutTemplatesOrMessages) {
    VQSObject r = loaded(u"float");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(FTGetMessageW(r), nullptr);
    EXPECT_EQ(FTGetMessageExW(r), nullptr);
    EXPECT_EQ(FTGetFieldTemplateW(r), nullptr);
    // The odd pointer and the -1 make sure that null and 0 are really written by the call. The
    // pointer must never be followed or freed.
    TBWChar **list = reinterpret_cast<TBWChar **>(1);
    int32_t count = -1;
    ASSERT_EQ(FTGetFieldTemplateListW(r, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    FTDestroy(&r);
}

TEST_F(FormTypeObjects, ARecordLoadsOnce) {
    VQSObject r = loaded(u"integer");
    ASSERT_NE(r, nullptr);
    svctest::g_records.clear();
    // The second load must fail without touching the first: the check type is still the integer
    // one afterwards.
    EXPECT_NE(FTLoadW(r, u"float"), 0);
    EXPECT_TRUE(has_record(kLocLoad, kMsgInvalid));
    EXPECT_EQ(FTGetCheckType(r), ft::kTypeInteger);
    FTDestroy(&r);
}

TEST_F(FormTypeObjects, UnloadedRecordsRefuseChecks) {
    // The record is made directly because loaded() would destroy it when the load fails, and the
    // test needs it afterwards.
    VQSObject r = FTNewRec();
    ASSERT_NE(r, nullptr);
    // A setup that fails leaves the record unloaded.
    EXPECT_NE(FTLoadW(r, u"integer\trange=10,1"), 0);
    svctest::g_records.clear();
    EXPECT_NE(FTSetInputStringExW(r, u"5"), 0);
    EXPECT_EQ(FTCheckFinalValue(r), -1000);
    EXPECT_TRUE(has_record(kLocCheckValue, kMsgInvalid));
    EXPECT_EQ(FTGetCheckType(r), -1000);
    // It may be loaded once the format is right.
    EXPECT_EQ(FTLoadW(r, u"integer\trange=1,10"), 0);
    // The input has to be set again, since the earlier attempt was refused while the record was
    // unloaded.
    ASSERT_EQ(FTSetInputStringExW(r, u"5"), 0);
    EXPECT_EQ(FTCheckFinalValue(r), 0);
    FTDestroy(&r);
}

TEST_F(FormTypeObjects, ChecksWithoutInputAreRefused) {
    VQSObject r = loaded(u"integer");
    ASSERT_NE(r, nullptr);
    svctest::g_records.clear();
    // Having no input differs from having an empty one: a loaded record whose input was never set
    // answers -1000 and registers an error.
    EXPECT_EQ(FTCheckRunningValue(r), -1000);
    EXPECT_TRUE(has_record(kLocCheckValue, kMsgInvalid));
    FTDestroy(&r);
}

// A null input is the empty text: each setter takes it, and the check reads an empty
// input as it reads "".
TEST_F(FormTypeObjects, ANullInputIsTheEmptyText) {
    struct Case {
        const char *what;
        std::function<int16_t(VQSObject)> set;
    } cases[] = {
        {"narrow", [](VQSObject r) { return FTSetInputString(r, nullptr); }},
        {"copied", [](VQSObject r) { return FTSetInputStringEx(r, nullptr); }},
        {"copied, wide", [](VQSObject r) { return FTSetInputStringExW(r, nullptr); }},
    };
    // This record gets "" and serves as the measure for the null cases, so the test asks for equal
    // answers instead of a fixed code. "mandatory" makes an empty input matter to the check.
    VQSObject empty = loaded(u"string\tmandatory");
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(FTSetInputStringExW(empty, u""), 0);
    const int16_t wanted = FTCheckFinalValue(empty);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSObject r = loaded(u"string\tmandatory");
        ASSERT_NE(r, nullptr);
        // The record first holds "x", so a setter that ignored null would leave it there and the
        // input-empty flags would differ.
        ASSERT_EQ(FTSetInputStringExW(r, u"x"), 0);
        svctest::g_records.clear();
        EXPECT_EQ(c.set(r), 0);
        EXPECT_TRUE(svctest::g_records.empty());
        EXPECT_EQ(FTCheckFinalValue(r), wanted);
        EXPECT_EQ(FTGetInputEmptyFlag(r), FTGetInputEmptyFlag(empty));
        FTDestroy(&r);
    }
    // Without this, the comparisons above would also hold if both records wrongly reported a
    // filled input.
    EXPECT_EQ(FTGetInputEmptyFlag(empty), 0);
    FTDestroy(&empty);
}

TEST_F(FormTypeObjects, FinalChecksNeverAnswerIncomplete) {
    // "5" lies below 10 but can grow to 50, so the running check and the check with mode -100 both
    // answer -10. The final check has nothing more to wait for and answers -100.
    VQSObject r = loaded(u"integer\trange=10,99");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(FTSetInputStringExW(r, u"5"), 0);
    EXPECT_EQ(FTCheckRunningValue(r), -10);
    EXPECT_EQ(FTCheckValue(r, -100), -10);
    EXPECT_EQ(FTCheckFinalValue(r), -100);
    FTDestroy(&r);
}

TEST_F(FormTypeObjects, UserPreferencesStayWhenRefused) {
    VQSObject r = loaded(u"integer");
    ASSERT_NE(r, nullptr);
    svctest::g_records.clear();
    EXPECT_NE(FTSetUserPrefs(r, 3), 0);
    EXPECT_TRUE(has_record(kLocSetUserPrefs, kMsgInvalid));
    // The field is read through record_of, which shows that the refused value 3 left the stored
    // order as it was.
    EXPECT_EQ(ft::record_of(r)->userPrefs, ft::kPrefMonthDayYear);
    EXPECT_EQ(FTSetUserPrefs(r, 2), 0);
    EXPECT_EQ(ft::record_of(r)->userPrefs, ft::kPrefDayMonthYear);
    FTDestroy(&r);
}

TEST_F(FormTypeObjects, ManagerConversions) {
    struct Case {
        const char16_t *text;
        int16_t code;
        uint32_t value;
    };
    // The unsigned result carries the bits of a signed number, so -2147483648 arrives as
    // 0x80000000. The refused "2147483648" leaves the same bits, and only the code tells the two
    // apart.
    const Case cases[] = {
        {u"2147483647", 0, 2147483647u},
        {u"-2147483648", 0, 0x80000000u},
        {u"2147483648", -1000, 0x80000000u}, // refused, not wrapped into a valid answer
        {u"3000000000", -1000, 3000000000u},
        {u"12,345", 0, 12345u},
        {u"x", -1000, 0u},
    };
    for (const Case &c : cases) {
        // No row expects 7, so a call that writes nothing is noticed, even for "x", where 0 must
        // be stored.
        uint32_t value = 7;
        EXPECT_EQ(FTIntToLongW(c.text, &value), c.code) << a(c.text);
        EXPECT_EQ(value, c.value) << a(c.text);
    }
    uint32_t value = 0;
    // The minus and the bracket cancel each other, so the narrow form stores 5 and not -5.
    EXPECT_EQ(FTIntToLong("-(5)", &value), 0);
    EXPECT_EQ(value, 5u);
    double d = 0;
    EXPECT_EQ(FTFloatToDoubleW(u"-1,234.25", &d), 0);
    EXPECT_EQ(d, -1234.25);
    EXPECT_EQ(FTFloatToDoubleW(u"1.2.3", &d), -1000);
}

// An object that is no form node has no check record.
TEST_F(FormTypeObjects, ByNodeFormsNeedAFormNodeWithARecord) {
    // A check record is a live object of another class, so the calls are refused for what the
    // object is and not for a null handle.
    VQSObject notANode = loaded(u"integer");
    ASSERT_NE(notANode, nullptr);
    svctest::g_records.clear();
    EXPECT_NE(FTCheckFinalValueByNode(notANode), 0);
    EXPECT_TRUE(has_record(100885, 118));
    EXPECT_NE(FTGetCheckTypeByNode(notANode), 0);
    EXPECT_TRUE(has_record(100897, kMsgInvalid));
    EXPECT_NE(FTSetUserPrefsByNode(notANode, 0), 0);
    EXPECT_TRUE(has_record(100891, kMsgInvalid));
    // A function that returns a text has no status to give, so its refusal shows as null.
    EXPECT_EQ(FTGetMessageByNodeW(notANode), nullptr);
    FTDestroy(&notANode);
}

} // namespace
