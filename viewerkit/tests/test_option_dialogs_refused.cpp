// The option dialogs' registration when it cannot be made: a class of the dialogs' name is
// already registered (by another program part), so the registration answers -1 with its
// error record and the UI manager keeps no dialogs of ours. A program of its own: the
// registration is once per process.
#include <gtest/gtest.h>

#include "UIManager.h"
#include "modulekit/classes.h"
#include "system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/option_dialogs.h"

namespace {

TEST(ViewerOptionDialogsRefused, AFailedRegistrationAnswersMinusOneWithItsRecord) {
    static tb::modulekit::Table<1> table;
    tb::modulekit::ClassDefinition taken;
    taken.name = tb::viewer::kViewerOptionDialogsClass;
    taken.version = 0x01000300u;
    taken.base = u"com.vexo.VQSObject";
    taken.baseVersion = 0x02011300u;
    taken.levelCount = 2;
    taken.levels[1].table = table.epv();
    ASSERT_EQ(tb::modulekit::register_class_now(taken), 0);

    ZEClearError(0);
    EXPECT_EQ(tb::viewer::register_viewer_option_dialogs(), -1);
    ASSERT_EQ(ZEIsError(), 0) << "the failure has a record";
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    cp_freeA(text);
    EXPECT_EQ(location, 1); // the registration's location
    EXPECT_EQ(message, 118);
    ZEClearError(0);

    // No dialogs of the viewer's were handed to the UI manager.
    VQSObject manager = nullptr, dialogs = nullptr;
    ASSERT_EQ(UIManager_GetSingleton(&manager), 0);
    ASSERT_EQ(UIManager_GetOptionDialogs(manager, &dialogs), 0);
    if (dialogs) {
        char *name = nullptr;
        uint32_t version = 0;
        ASSERT_EQ(VQSObject_GetObjectClass(dialogs, &name, &version), 0);
        EXPECT_STRNE(name, "com.Tamberly.UI.ViewerOptionDialogs");
        cp_freeA(name);
        VQSObject_ReleaseRef(dialogs);
    }
    VQSObject_ReleaseRef(manager);
    // A second call does not pretend the first succeeded.
    EXPECT_EQ(tb::viewer::register_viewer_option_dialogs(), -1);
    ZEClearError(0);
}

} // namespace
