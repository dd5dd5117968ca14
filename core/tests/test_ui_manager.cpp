// The UI manager singleton and the simple option dialogs, through the generated C
// functions: registration holds exactly one reference, the terminal box's answers, and
// the refusals of boxes that cannot be shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "OptionDialogs.h"
#include "UIManager.h"
#include "objects/object_system.h"
#include "service_fixture.h"
#include "ui/ui.h"

namespace core = tb::core;

namespace {

constexpr int32_t kLocShow = 6491;

class UIManagerTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        ASSERT_EQ(UIManager_GetSingleton(&manager), 0);
        ASSERT_NE(manager, nullptr);
        dialogs = core::VQSObject_AllocateObjectImpl(core::kSimpleOptionDialogsClass, 0x01000300u, 0, 0);
        ASSERT_NE(dialogs, nullptr);
    }
    void TearDown() override {
        core::set_option_dialog_streams(nullptr, nullptr);
        if (dialogs) VQSObject_ReleaseRef(dialogs);
        if (manager) VQSObject_ReleaseRef(manager);
        ServiceTest::TearDown();
    }
    static int32_t refs(VQSObject o) {
        int32_t n = -1;
        core::VQS_VQSObject_GetRefCount(o, &n);
        return n;
    }
    VQSObject manager = nullptr;
    VQSObject dialogs = nullptr;
};

TEST_F(UIManagerTest, NothingRegisteredAnswersNull) {
    VQSObject got = dialogs;
    EXPECT_EQ(UIManager_GetOptionDialogs(manager, &got), 0);
    EXPECT_EQ(got, nullptr);
}

// Registering the object already held keeps it, with the manager holding one reference:
// the new reference is taken before the held one is let go.
TEST_F(UIManagerTest, RegistrationHoldsOneReference) {
    const int32_t before = refs(dialogs);
    ASSERT_EQ(UIManager_RegisterOptionDialogs(manager, dialogs), 0);
    EXPECT_EQ(refs(dialogs), before + 1);
    ASSERT_EQ(UIManager_RegisterOptionDialogs(manager, dialogs), 0);
    EXPECT_EQ(refs(dialogs), before + 1);

    // The object that the caller gave up stays alive while registered.
    VQSObject only = core::VQSObject_AllocateObjectImpl(core::kSimpleOptionDialogsClass, 0x01000300u, 0, 0);
    ASSERT_NE(only, nullptr);
    ASSERT_EQ(UIManager_RegisterOptionDialogs(manager, only), 0);
    VQSObject_ReleaseRef(only);
    ASSERT_EQ(UIManager_RegisterOptionDialogs(manager, only), 0);
    EXPECT_EQ(refs(only), 1);
    EXPECT_EQ(refs(dialogs), before);

    VQSObject got = nullptr;
    ASSERT_EQ(UIManager_GetOptionDialogs(manager, &got), 0);
    EXPECT_EQ(got, only);
    EXPECT_EQ(refs(only), 2);
    VQSObject_ReleaseRef(got);

    ASSERT_EQ(UIManager_RegisterOptionDialogs(manager, nullptr), 0); // unregisters (and frees `only`)
    ASSERT_EQ(UIManager_GetOptionDialogs(manager, &got), 0);
    EXPECT_EQ(got, nullptr);
}

TEST_F(UIManagerTest, NullArgumentsAreRefused) {
    VQSObject got = dialogs;
    EXPECT_EQ(core::VQS_UIManager_GetOptionDialogs(manager, nullptr), -1);
    EXPECT_EQ(core::VQS_UIManager_RegisterOptionDialogs(nullptr, dialogs), -1);
    EXPECT_EQ(UIManager_GetOptionDialogs(nullptr, &got), -1);
    EXPECT_EQ(got, dialogs); // untouched
}

// A box type without buttons is refused with 144 before anything is shown; a box that
// cannot be shown (no terminal) fails with 118, the choice staying 0.
TEST_F(UIManagerTest, BoxesThatCannotBeShown) {
    int32_t choice = 5;
    EXPECT_EQ(OptionDialogs_ShowOptionDialog(dialogs, nullptr, "text", "title", 8, 0, nullptr, 0, nullptr, &choice),
              -1);
    EXPECT_EQ(choice, 0);
    EXPECT_TRUE(has_record(kLocShow, 144));
    EXPECT_FALSE(has_record(kLocShow, 118));

    std::FILE *in = std::tmpfile(); // not a terminal
    ASSERT_NE(in, nullptr);
    core::set_option_dialog_streams(in, stderr);
    choice = 5;
    svctest::g_records.clear();
    const char *labels[] = {"a", "b"};
    EXPECT_EQ(OptionDialogs_ShowOptionDialog(dialogs, nullptr, "text", "title", 1, 0, labels, 2, "a", &choice), -1);
    EXPECT_EQ(choice, 0);
    EXPECT_TRUE(has_record(kLocShow, 118));
    std::fclose(in);
}

// The terminal box: the answers that name a button, and closing it (end of input).
TEST(OptionDialogTerminal, AnswersAndClosing) {
    struct Case {
        const char *input;
        uint32_t type;
        int32_t status, choice;
    } const cases[] = {
        {"y\n", 1, 0, 0},         {"No\n", 1, 0, 1},         {" cancel \n", 1, 0, 2},
        {"", 1, 0, 2},            // closed: cancel
        {"", 2, -1, 0},           // a yes/no box has no close answer
        {"", 16, 0, 0},           // closed: OK
        {"", 4, 0, 2},            {"ok\n", 4, 0, 0},         {"yes\n", 4, 0, 2}, // "yes" names no button, then closed
        {"maybe\nYES\n", 2, 0, 0}, {"c\n", 2, -1, 0},        // no cancel on a yes/no box, then closed
        {"o\n", 16, 0, 0},        {"y", 8, -1, 0},           // unknown type
        {"n", 2, 0, 1},           // last line without a newline
    };
    for (const Case &c : cases) {
        std::FILE *in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        std::fputs(c.input, in);
        std::rewind(in);
        char *shown = nullptr;
        size_t shownSize = 0;
        std::FILE *out = open_memstream(&shown, &shownSize);
        ASSERT_NE(out, nullptr);
        int32_t choice = -7;
        EXPECT_EQ(core::ask_option_on_terminal(in, out, u"Save the form?", u"Viewer", c.type, &choice), c.status)
            << c.input << " type " << c.type;
        if (c.status == 0) {
            EXPECT_EQ(choice, c.choice) << c.input << " type " << c.type;
        }
        std::fclose(in);
        std::fclose(out);
        if (c.type != 8) {
            EXPECT_NE(std::strstr(shown, "Viewer\nSave the form?\n"), nullptr);
        }
        std::free(shown);
    }
}

} // namespace
