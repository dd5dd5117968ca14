// The error form with a builder: the steps the builder takes over, the record the label
// shows, wrapping, and a system without records; and the flat handler cases that keep
// the default handler quiet.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "errors/err_flat_handlers.h"
#include "errors/err_internal.h"
#include "errors/error_form.h"
#include "errors/errors.h"
#include "started_core_fixture.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

namespace {

using namespace tb::core;

// A form stand-in: its items and their options.
struct FakeForm {
    // Full names of the items this form has. A test takes a name out to act as a form that lacks
    // the item.
    std::set<std::string> items;
    std::map<std::string, std::string> options; // "item/option" -> text
    bool destroyed = false;
};
// The form handle is the address of a FakeForm held in an integer, so these three functions only
// work on a handle that came from the builder below.
bool has_item(intptr_t form, const char *item) { return reinterpret_cast<FakeForm *>(form)->items.count(item) > 0; }
// A null text is stored as "", which keeps it apart from an option nobody wrote: option() answers
// "(unset)" for that.
int16_t set_option(intptr_t form, const char *item, const char *option, const char *text) {
    reinterpret_cast<FakeForm *>(form)->options[std::string(item) + "/" + option] = text ? text : "";
    return 0;
}
// Only marks the form: g_form has static storage and must not be freed.
void destroy(intptr_t form) { reinterpret_cast<FakeForm *>(form)->destroyed = true; }
const ErrorFormWriter kWriter{&has_item, &set_option, &destroy};

FakeForm g_form;
std::set<int32_t> g_stepsDone; // steps the builder takes over
std::vector<int32_t> g_stepsAsked;
// Stands in for a program's form builder, reached through its registered address. 0 means the step
// is done here, -1 leaves it to the code under test. The step is noted before the decision, so
// refused steps show in g_stepsAsked too.
int16_t builder(int32_t zero, int32_t, int32_t step, intptr_t *form) {
    g_stepsAsked.push_back(step);
    if (zero != 0 || !g_stepsDone.count(step)) return -1;
    if (step == kStepBuildForm) *form = reinterpret_cast<intptr_t>(&g_form);
    // A text the default history would not hold, so a test can tell who filled the field.
    if (step == kStepErrorHistory) g_form.options["*.ERROR_HISTORY_FIELD/value"] = "the builder's";
    return 0;
}

class ErrorForm : public startedtest::StartedCore {
  protected:
    int32_t system = 0;
    uint32_t me = 0;
    // By default the builder supplies only the form and refuses the later steps. The form, the
    // step lists and the error system are new for each test, so nothing carries over.
    void SetUp() override {
        startedtest::StartedCore::SetUp();
        g_form = FakeForm{};
        g_form.items = {"*.PROGRAM_NAME", "*.ERROR_LABEL", "*.ERROR_CODE_FIELD", "*.ERROR_HISTORY_FIELD"};
        g_stepsDone = {kStepBuildForm};
        g_stepsAsked.clear();
        set_error_form_writer(&kWriter);
        ASSERT_EQ(ZGRegisterGlobal(nullptr, kErrorFormBuilderGlobal, reinterpret_cast<intptr_t>(&builder)), 0);
        ASSERT_EQ(ZECreateSystem(&system), 0);
        me = err_thread_info(err_current_thread());
        // The tests register records without naming a system; attaching the thread is what brings
        // them into this one.
        ASSERT_EQ(ZEAttachThreadToSystem(system, me), 0);
    }
    // Undoes SetUp backwards: the thread leaves the system before it is destroyed, and the builder
    // and writer go while the core is still up.
    void TearDown() override {
        ZEDetachThreadFromSystem(system, me);
        ZEDestroySystem(system);
        ZGDeRegisterGlobal(nullptr, kErrorFormBuilderGlobal);
        set_error_form_writer(nullptr);
        startedtest::StartedCore::TearDown();
    }
    // Looks the key up with count first, because operator[] alone would add an empty entry for an
    // option never written.
    std::string option(const std::string &key) { return g_form.options.count(key) ? g_form.options[key] : "(unset)"; }
};

// The lower number is the more severe: 8 wins over the later 32. The code field follows the same
// record, so it shows 0 and not the 5 of the milder one.
TEST_F(ErrorForm, LabelShowsTheMostSevereRecord) {
    ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 8, 0, 52601, 107, "the serious one");
    ZERegisterStrErrorEx(nullptr, "src/b", "now", 2, 32, 5, 52602, 118, "newer but milder");
    intptr_t form = 0;
    ASSERT_EQ(FEGetErrorFormBySystem(0, system, &form), 0);
    EXPECT_EQ(form, reinterpret_cast<intptr_t>(&g_form));
    EXPECT_NE(option("*.ERROR_LABEL/value").find("the serious one"), std::string::npos);
    EXPECT_EQ(option("*.ERROR_LABEL/size[0]"), "50");
    EXPECT_EQ(option("*.ERROR_LABEL/size[1]"), "1");
    EXPECT_EQ(option("*.ERROR_CODE_FIELD/value"), "0");
    EXPECT_EQ(option("*.PROGRAM_NAME/value"), "UNKNOWN");
    char *stack = ZEGetErrorStackBySystem(system);
    ASSERT_NE(stack, nullptr);
    // Unlike the label, the history holds the system's whole error stack.
    EXPECT_EQ(option("*.ERROR_HISTORY_FIELD/value"), stack);
    cp_freeA(stack);
    // Refusing a step does not end the sequence: the builder is still asked for each later one, in
    // this order.
    EXPECT_EQ(g_stepsAsked,
              (std::vector<int32_t>{kStepBuildForm, kStepProgramName, kStepErrorMessage, kStepErrorHistory}));
}

TEST_F(ErrorForm, LongLabelIsWrappedAndCodeOfAnOsError) {
    std::string text;
    // Each turn adds 6 characters, "word0 " for example, so 20 turns give exactly 120. At 50
    // columns that takes at least 3 lines, and 8 + 8 + 4 whole words fit them.
    for (int i = 0; i < 20; ++i) text += "word" + std::to_string(i % 10) + " ";
    text.resize(120, 'x');
    ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 64, 2, 52603, 1001, text.c_str());
    intptr_t form = 0;
    ASSERT_EQ(FEGetErrorFormBySystem(0, system, &form), 0);
    EXPECT_EQ(option("*.ERROR_LABEL/size[1]"), "3");
    const std::string label = option("*.ERROR_LABEL/value");
    ASSERT_NE(label.find("\r\n"), std::string::npos);
    // A line broken at a blank goes on with the next word, not with the blank.
    for (size_t at = label.find("\r\n"); at != std::string::npos; at = label.find("\r\n", at + 2))
        EXPECT_NE(label[at + 2], ' ') << label;
    EXPECT_EQ(option("*.ERROR_CODE_FIELD/value"), "2");
}

// Having nothing to report is no failure: the form is still built, with a fixed sentence as its
// label.
TEST_F(ErrorForm, SystemWithoutRecords) {
    intptr_t form = 0;
    ASSERT_EQ(FEGetErrorFormBySystem(0, system, &form), 0);
    EXPECT_EQ(option("*.ERROR_LABEL/value"), "No error was recorded.");
    EXPECT_EQ(option("*.ERROR_CODE_FIELD/value"), "0");
}

TEST_F(ErrorForm, BuilderTakesOverSteps) {
    ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 8, 0, 52604, 107, "x");
    // With every step taken over, the default code must write nothing, so "(unset)" below proves
    // it kept out.
    g_stepsDone = {kStepBuildForm, kStepProgramName, kStepErrorMessage, kStepErrorHistory};
    g_form.items.erase("*.ERROR_CODE_FIELD"); // a form without it is fine
    intptr_t form = 0;
    ASSERT_EQ(FEGetErrorForm(0, &form), 0);
    EXPECT_EQ(option("*.PROGRAM_NAME/value"), "(unset)");
    EXPECT_EQ(option("*.ERROR_LABEL/value"), "(unset)");
    EXPECT_EQ(option("*.ERROR_HISTORY_FIELD/value"), "the builder's");
}

TEST_F(ErrorForm, WithoutAFormOfTheBuilder) {
    g_stepsDone.clear();
    // A value other than 0, so the check below shows that the failing call resets the handle.
    intptr_t form = 7;
    EXPECT_EQ(FEGetErrorFormBySystem(0, system, &form), kStatusNoFormResource);
    EXPECT_EQ(form, 0);
    EXPECT_EQ(g_stepsAsked, (std::vector<int32_t>{kStepBuildForm})); // the builder is dropped
    EXPECT_EQ(FEGetErrorFormBySystem(0, system, nullptr), -1);
    EXPECT_EQ(FEGetErrorForm(0, nullptr), -1);
}

// ---- flat handlers ----

using FlatHandlers = startedtest::StartedCore;

// Both ways of adding a handler are tried, each with a record of severity 8 and one of severity 2.
TEST_F(FlatHandlers, NewHandlerAndTypeFiveKeepTheDefaultHandlerQuiet) {
    for (bool typeFive : {false, true}) {
        intptr_t h = 0;
        if (typeFive)
            ASSERT_EQ(ZERegisterErrorHandler(0, 5, nullptr, nullptr, 127, 0, 0, 0, &h), 0);
        else
            ASSERT_EQ(ZENewHandler(0, &h), 0);
        ::testing::internal::CaptureStderr();
        ZERegisterStrError(nullptr, 1, 8, 0, 52701, 107, "taken quietly");
        ZERegisterStrError(nullptr, 2, 2, 0, 52702, 107, "taken quietly too");
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("taken quietly"), std::string::npos) << err;
        // Must go before the next round: a handler left behind would keep that round quiet by
        // itself, and the last part needs none at all.
        ASSERT_EQ(ZEDeRegisterErrorHandler(0, h), 0);
    }
    // Without them the default handler takes the record: nothing shows at once, the
    // default display shows it while it is left, and a cleared record never.
    ::testing::internal::CaptureStderr();
    ZERegisterStrError(nullptr, 3, 8, 0, 52703, 107, "shown");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("shown"), std::string::npos) << err;
    ::testing::internal::CaptureStderr();
    tb::core::show_uncleared_errors();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shown"), std::string::npos) << err;
    // Takes out the "shown" record, which would otherwise turn up in the last display, where
    // stderr must be wholly empty.
    ZEClearError(0);
    ZERegisterStrError(nullptr, 4, 8, 0, 52704, 107, "cleared");
    ZEClearError(0);
    ::testing::internal::CaptureStderr();
    tb::core::show_uncleared_errors();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
}

TEST_F(FlatHandlers, SystemIdOfADeregisteredHandlerStaysAsItWas) {
    intptr_t h = 0;
    ASSERT_EQ(ZENewHandler(0, &h), 0);
    VQSObject handler = reinterpret_cast<VQSObject>(h);
    ASSERT_EQ(VQS_VQSObject_AddRef(handler), 0); // kept alive past its deregistration
    ASSERT_EQ(ZEDeRegisterErrorHandler(0, h), 0);
    // An id no call here would give, so finding it unchanged shows that the call succeeds without
    // writing when the handler has no system.
    int32_t id = -7;
    EXPECT_EQ(ZEGetHandlerSystemID(h, &id), 0);
    EXPECT_EQ(id, -7);
    // Gives back the reference added above, which kept h valid for the query.
    VQS_VQSObject_ReleaseRef(handler);
}

} // namespace
