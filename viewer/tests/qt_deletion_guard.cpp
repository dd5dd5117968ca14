// The deletion guard over a real form of the started staged installation and a page view
// of the test's own: which destroys are refused and why, items disconnected when their
// node goes, and destroys asked on a second thread decided on the UI thread (or refused
// while it runs a modal call).
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <set>
#include <stdlib.h>
#include <string>
#include <thread>

#include "VQXEvent.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "page/deletion_guard.h"
#include "platform/instrumented.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/pooled_threads.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

class System : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        tb::ui::pin_desktop_values(true);
        static int argc = 1;
        static char name[] = "viewer_deletion_guard";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        ASSERT_EQ(VQSInitialize("viewer_deletion_guard", "6.5.0", "6.5"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    QApplication *app_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// The viewer text of the last error's extra text, and its message id.
std::pair<int32_t, std::string> last_error() {
    if (ZEIsError() != 0) return {0, ""};
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    std::string t = text ? text : "";
    cp_freeA(text);
    return {message, t};
}

// The thread's error stack as text.
std::string stack() {
    const char *s = ZEGetErrorStack(0);
    return s ? s : "";
}

class FakePage : public ShownPage {
  public:
    VQSObject page = nullptr;
    std::set<VQSObject> items, images;
    VQSObject refuse = nullptr; // the item whose disconnection fails
    std::vector<std::string> deleted;
    std::thread::id decidedOn;
    VQSObject shown_page() override {
        decidedOn = std::this_thread::get_id();
        return page;
    }
    bool has_item_for(VQSObject node) override { return items.count(node) != 0; }
    bool shows_image_of(VQSObject node) override { return images.count(node) != 0; }
    int16_t on_node_deleted(VQSObject node) override {
        if (node == refuse) return -1;
        deleted.push_back(node_name(node));
        return 0;
    }
};

struct Guarded {
    VQSObject form = nullptr;
    FakePage page;
    std::atomic<bool> modal{false};
    std::unique_ptr<DeletionGuard> guard;
    Guarded() {
        form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/deletions.xfdl").c_str(), 0x300000);
        if (!form) return;
        page.page = at("PAGE1");
        for (const char *p : {"PAGE1.F", "PAGE1.BUSY", "PAGE1.FRAME", "PAGE3.FEED"}) page.items.insert(at(p));
        page.images.insert(at("PAGE1.PIC"));
        page.refuse = at("PAGE1.BUSY");
        guard = DeletionGuard::install(form, [this] { return &page; }, [this] { return modal.load(); });
        ZEClearError(0);
    }
    ~Guarded() {
        guard.reset(); // the form may go only once its guard went
        if (form) {
            EXPECT_EQ(ZFLDestroy(form), 0);
        }
        ZEClearError(0);
    }
    // A node by a dotted path of names ("" is the form; the last step may be an option).
    VQSObject at(const std::string &path) {
        VQSObject n = form;
        size_t start = 0;
        while (n && start < path.size()) {
            size_t dot = path.find('.', start);
            const std::string step = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            start = dot == std::string::npos ? path.size() : dot + 1;
            VQSObject found = child_named(n, step);
            n = found ? found : option_node(n, step.c_str());
        }
        return n;
    }
};

std::string text_of(int32_t message) { return message ? bundle_string(static_cast<uint32_t>(message), 0, false) : ""; }

TEST(DeletionGuard, TheRulesRefuseWhatTheScreenUses) {
    struct Case {
        const char *path;
        int32_t message; // 0: the destroy goes ahead; kByTheForm: the form refuses it itself
    };
    // A page's global item stands first in its page: the form refuses to lose it, whatever
    // the screen shows.
    constexpr int32_t kByTheForm = -1;
    const Case cases[] = {
        {"", 7302},
        {"global", 7303},
        {"PAGE1", 7304},
        {"PAGE3", 7305},
        {"PAGE2", 0},
        {"global.global", 7306},
        {"PAGE1.global", 7307},
        {"PAGE2.global", kByTheForm},
        {"PAGE1.TOOLS", 7308},
        {"PAGE2.TOOLS2", 0},
        {"PAGE1.TICK", 7309},
        {"PAGE2.TICK2", 0},
        {"PAGE1.F", 0},
        {"PAGE1.PIC", 0},
        {"PAGE1.BUSY", 7310},
        {"PAGE1.F.value", 7311},
        {"global.global.label", 7311},
        {"PAGE1.global.label", 7311},
        {"PAGE2.G.value", 0},
        {"PAGE1.F.kvo_settings", 0}, // a form of 4.5 or later
        {"PAGE1.F.custom:mine", 0},
    };
    for (const Case &c : cases) {
        Guarded g;
        ASSERT_NE(g.guard, nullptr);
        VQSObject node = g.at(c.path);
        ASSERT_NE(node, nullptr) << c.path;
        const int16_t status = ZFLDestroy(node);
        if (c.message == 0) {
            EXPECT_EQ(status, 0) << c.path << ": " << last_error().second;
            continue;
        }
        EXPECT_NE(status, 0) << c.path;
        if (c.message == kByTheForm) {
            const std::string said = last_error().second;
            EXPECT_EQ(said.rfind("ZFLDestroy: ", 0), 0u) << said;
            EXPECT_NE(said.find("takes away its global item"), std::string::npos) << said;
            EXPECT_NE(g.at(c.path), nullptr) << c.path << " is still there";
            continue;
        }
        if (c.path == std::string("PAGE1.BUSY")) {
            // The guard's own record: a failed disconnection, passed on.
            const char *stack = ZEGetErrorStack(0);
            EXPECT_NE(std::string(stack ? stack : "").find(text_of(7310)), std::string::npos) << c.path;
            continue;
        }
        const char *stack = ZEGetErrorStack(0);
        EXPECT_NE(std::string(stack ? stack : "").find(text_of(c.message)), std::string::npos)
            << c.path << " " << c.message << ": " << (stack ? stack : "");
        EXPECT_NE(g.at(c.path), nullptr) << c.path << " is still there";
    }
}

TEST(DeletionGuard, DisplayedItemsAreDisconnectedBeforeTheyGo) {
    Guarded g;
    ASSERT_EQ(ZFLDestroy(g.at("PAGE1.F")), 0);
    ASSERT_EQ(ZFLDestroy(g.at("PAGE1.PIC")), 0);
    ASSERT_EQ(ZFLDestroy(g.at("PAGE2.G")), 0);
    EXPECT_EQ(g.page.deleted, (std::vector<std::string>{"F", "PIC"})) << "G was not on screen";
}

TEST(DeletionGuard, MissingNodesOtherEventsAndNoPageView) {
    Guarded g;
    EXPECT_EQ(g.guard->decide(nullptr, g.at("PAGE2")), -1);
    EXPECT_EQ(last_error(), (std::pair<int32_t, std::string>{118, text_of(7301)}));
    VQSObject listener = VQSObject_AllocateObject("com.vexo.vqx.VQXListener", 0x1000300, -1, 0);
    ASSERT_NE(listener, nullptr);
    VQSObject event = VQSCreateEventW(listener, nullptr, 77);
    ASSERT_NE(event, nullptr);
    ZEClearError(0);
    EXPECT_EQ(DeletionGuard::on_event(listener, event), 0);
    EXPECT_NE(ZEIsError(), 0) << "another event registers nothing";
    VQSObject_ReleaseRef(event);
    VQSObject_DeleteObject(listener);
    // Without a page view only the form's own structure is guarded.
    auto bare = DeletionGuard::install(g.form, [] { return nullptr; }, [] { return false; });
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->decide(g.form, g.at("PAGE1")), 0);
    EXPECT_EQ(bare->decide(g.form, g.at("PAGE1.F.value")), 0);
    EXPECT_EQ(bare->decide(g.form, g.at("global.global")), -1);
    EXPECT_EQ(bare->decide(g.form, g.at("PAGE2.TOOLS2")), 0);
    EXPECT_EQ(bare->decide(g.form, g.at("global.global.label")), -1);
    EXPECT_EQ(DeletionGuard::install(nullptr, nullptr, nullptr), nullptr);
}

// A page view shows a form only under its deletion guard. When the guard's listener cannot
// be registered on what the document hands over as its form (here an object that is no
// form), the page is refused with 118 and the guard's reason, and nothing of it is built;
// the same page of the real form is then built under its guard.
TEST(DeletionGuard, APageWhoseGuardCannotBeInstalledIsNotShown) {
    Guarded g;
    ASSERT_NE(g.form, nullptr);
    VQSObject notAForm = VQSObject_AllocateObject("com.vexo.VQSObject", VQS_ROOT_VERSION, 0, 0); // no listeners
    ASSERT_NE(notAForm, nullptr);
    VQSObject shown = notAForm;
    PageContext ctx;
    ctx.form = [&shown] { return shown; };
    ctx.zoom = [] { return 100; };
    ctx.preference = [](uint32_t) { return false; };
    ctx.apiCallInProgress = [] { return false; };
    {
        PageViewWidget view(nullptr, ctx);
        ZEClearError(0);
        EXPECT_FALSE(view.init(g.at("PAGE1"), true));
        EXPECT_FALSE(view.has_deletion_guard());
        EXPECT_FALSE(view.page_built());
        EXPECT_EQ(last_error(), (std::pair<int32_t, std::string>{118, "CFormViewer::RegisterDeleteHandler"}));
        shown = g.form;
        ZEClearError(0);
        EXPECT_TRUE(view.init(g.at("PAGE1"), true)) << stack();
        EXPECT_TRUE(view.has_deletion_guard());
        EXPECT_TRUE(view.page_built());
        view.release_form();
    }
    VQSObject_DeleteObject(notAForm); // a plain object is not counted: it is deleted
    ZEClearError(0);
}

// Pumps the UI thread's events until the flag is set (bounded: ten seconds).
void pump_until(const std::atomic<bool> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DeletionGuard, ADeletionFromAnotherThreadIsDecidedOnTheUIThread) {
    Guarded g;
    VQSObject field = g.at("PAGE1.F"), shown = g.at("PAGE1");
    std::atomic<bool> done{false};
    int16_t fieldStatus = 1, pageStatus = 0;
    std::string pageError;
    std::thread other([&] {
        fieldStatus = ZFLDestroy(field);
        pageStatus = ZFLDestroy(shown);
        pageError = stack(); // the refusal is the deleting thread's error
        ZEClearError(0);
        done = true;
    });
    pump_until(done);
    other.join();
    EXPECT_EQ(fieldStatus, 0);
    EXPECT_NE(pageStatus, 0);
    EXPECT_NE(pageError.find(text_of(7304)), std::string::npos) << pageError;
    EXPECT_EQ(g.page.deleted, (std::vector<std::string>{"F"}));
    EXPECT_EQ(g.page.decidedOn, std::this_thread::get_id());
}

TEST(DeletionGuard, ADeletionFromAnotherThreadIsRefusedDuringAModalCall) {
    Guarded g;
    VQSObject field = g.at("PAGE1.F");
    g.modal = true;
    int16_t status = 0;
    std::string error;
    std::thread other([&] {
        status = ZFLDestroy(field);
        error = stack();
        ZEClearError(0);
    });
    other.join(); // no event loop runs: the refusal needs none
    EXPECT_NE(status, 0);
    EXPECT_NE(error.find(text_of(7310)), std::string::npos) << error;
    EXPECT_TRUE(g.page.deleted.empty());
    EXPECT_NE(g.at("PAGE1.F"), nullptr);
}

TEST(DeletionGuard, AGuardThatGoesAnswersTheDeletionsWaitingForIt) {
    Guarded g;
    VQSObject field = g.at("PAGE1.F");
    int16_t status = 0;
    std::string error;
    std::thread other([&] {
        status = ZFLDestroy(field);
        error = stack();
        ZEClearError(0);
    });
    // The UI thread takes no event: the request waits in the guard until the guard goes,
    // which refuses it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10 * tb::platform::kInstrumentedWaitScale);
    while (g.guard->waiting_deletions() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g.guard->waiting_deletions(), 1u) << "the deletion never reached the guard";
    g.guard.reset();
    other.join();
    EXPECT_NE(status, 0);
    EXPECT_NE(error.find(text_of(7310)), std::string::npos) << error;
    EXPECT_NE(g.at("PAGE1.F"), nullptr) << "refused and kept";
    EXPECT_TRUE(g.page.deleted.empty()) << "the page view is never reached off the UI thread";
    QCoreApplication::processEvents(); // the stale wake-up finds nothing
    // A deletion asked once the guard went finds no guard and goes ahead.
    std::thread after([&] {
        status = ZFLDestroy(field);
        ZEClearError(0);
    });
    after.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.at("PAGE1.F"), nullptr);
    EXPECT_TRUE(g.page.deleted.empty());
}

} // namespace
} // namespace tb::viewer
