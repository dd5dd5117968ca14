// The main window headless (offscreen): titled by the form, the tool bar follows the
// form's version, and a modified form asks before the window closes (scripted boxes).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QToolBar>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "about_box.h"
#include "container_server.h"
#include "embedding/protocol.h"
#include "form_document.h"
#include "form_reading.h"
#include "main_window.h"
#include "platform/ui/pooled_threads.h"
#include "request_host.h"
#include "signal_ending.h"
#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "viewer_system.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;

class Window : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
        ASSERT_EQ(VQSInitialize("viewer_window", "6.5.0", "6.5"), 0);
        static int argc = 1;
        static char name[] = "viewer_window";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        tb::ui::wait_for_pooled_threads();
        ShutdownVQS();
    }
    void SetUp() override {
        char pattern[] = "/tmp/viewer_window_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        sys.userFolder = folder + "/Tamberly";
    }
    void TearDown() override {
        tb::ui::end_box_script();
        fs::remove_all(folder);
    }
    // A copy of a form with its version and label set. The page's own label is taken out:
    // a shown page with a label titles the window, and without one the form does.
    std::string form_file(const std::string &version, const std::string &label, const std::string &extra = "") {
        std::ifstream in(std::string(TB_SOURCE_DIR) + "/examples/forms/sample.xfdl");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (const size_t page = text.find("<label>Employee</label>"); page != std::string::npos)
            text.erase(page, std::string("<label>Employee</label>").size());
        for (size_t at = 0; (at = text.find("6.5", at)) != std::string::npos; at += version.size())
            text.replace(at, 3, version);
        const size_t global = text.find("<global sid=\"global\">");
        text.insert(global + 21, "<label>" + label + "</label>" + extra);
        const std::string path = folder + "/form-" + version + ".xfdl";
        std::ofstream(path) << text;
        return path;
    }
    QAction *action_of(MainWindow &w, int command) {
        for (QAction *a : w.findChild<QToolBar *>("Toolbelt")->actions())
            if (a->data().toInt() == command) return a;
        return nullptr;
    }

    static inline QApplication *app = nullptr;
    std::string folder;
    ViewerSystem sys;
};

TEST_F(Window, TitleAndSaveAsFollowTheForm) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Travel claim"), 0), 0);
    MainWindow w(sys, doc, false);
    EXPECT_EQ(w.windowTitle().toStdString(), "Travel claim");
    ASSERT_NE(action_of(w, 57604), nullptr);
    EXPECT_TRUE(action_of(w, 57604)->isVisible());
    // Help mode shows but is offered only for a page with help texts.
    ASSERT_NE(action_of(w, 142), nullptr);
    EXPECT_TRUE(action_of(w, 142)->isVisible());
    EXPECT_FALSE(action_of(w, 142)->isEnabled()) << "no item has a help text";
    // A 6.4 form: no Save As.
    FormDocument older(sys);
    ASSERT_EQ(older.open_file(form_file("6.4", "Old claim"), 0), 0);
    EXPECT_LT(older.version(), 0x06050000u);
    MainWindow w2(sys, older, false);
    EXPECT_FALSE(action_of(w2, 57604)->isVisible());
    EXPECT_TRUE(action_of(w2, 57603)->isVisible());
}

TEST_F(Window, TheFormsMenuSettingsDriveTheToolBar) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Settings",
                                      "<kvo_settings><menu><save>hidden</save><print>off</print><help>hidden</help></menu>"
                                      "<submitwithformaterrors>permit</submitwithformaterrors></kvo_settings>"),
                            0),
              0);
    EXPECT_EQ(doc.settings().menuVisible & kMenuSave, 0);
    EXPECT_NE(doc.settings().menuEnabled & kMenuSave, 0);
    EXPECT_EQ(doc.settings().menuEnabled & kMenuPrint, 0);
    EXPECT_EQ(doc.settings().submitPolicy, FormatPolicy::Permit);
    MainWindow w(sys, doc, false);
    EXPECT_FALSE(action_of(w, 57603)->isVisible());
    EXPECT_FALSE(action_of(w, 57604)->isVisible());
    EXPECT_TRUE(action_of(w, 57607)->isVisible());
    EXPECT_FALSE(action_of(w, 57607)->isEnabled());
    EXPECT_FALSE(action_of(w, 142)->isVisible());
}

// Records the mails the window hands to the form's request queue.
class MailRecorder : public RequestQueue {
  public:
    bool has_requests() const override { return false; }
    bool mail_form(VQSObject form, const std::string &name) override {
        mails.emplace_back(form, name);
        return true;
    }
    std::vector<std::pair<VQSObject, std::string>> mails;
};

// The tool bar's mail (Ctrl+M) hands the form to the queue under the document's file name,
// none when the viewer is embedded; a form whose menu switches mail off sends nothing.
TEST_F(Window, TheMailButtonMailsTheFormUnderItsName) {
    struct Case {
        bool embedded;
        const char *settings;
        size_t mails;
        const char *name;
    };
    const Case cases[] = {
        {false, "", 1, "form-6.5.xfdl"},
        {true, "", 1, ""},
        {false, "<kvo_settings><menu><mail>off</mail></menu></kvo_settings>", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.embedded ? " embedded" : ""));
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form_file("6.5", "Mail", c.settings), 0), 0);
        auto queue = std::make_unique<MailRecorder>();
        MailRecorder *recorder = queue.get();
        doc.set_requests(std::move(queue));
        MainWindow w(sys, doc, c.embedded);
        QAction *mail = action_of(w, 136);
        ASSERT_NE(mail, nullptr);
        EXPECT_EQ(mail->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
        mail->trigger();
        ASSERT_EQ(recorder->mails.size(), c.mails);
        if (c.mails) {
            EXPECT_EQ(recorder->mails[0].first, doc.form());
            EXPECT_EQ(recorder->mails[0].second, c.name);
        }
    }
}

TEST_F(Window, TheAboutBoxCarriesTheFormsLongText) {
    const std::string about(10000, 'a'); // far beyond the old box's 4096 bytes
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "About", "<kvo_settings><aboutboxinfo>" + about +
                                                          "</aboutboxinfo></kvo_settings>"),
                            0),
              0);
    MainWindow w(sys, doc, false);
    tb::ui::script_dialogs({{true, kAboutClose}});
    w.show_about();
    const std::vector<tb::ui::DialogRecord> shown = tb::ui::take_dialog_records();
    tb::ui::end_dialog_script();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "About Tamberly™ Viewer for Windows");
    EXPECT_EQ(shown[0].result, 1); // button 164 closes the box
    const std::vector<std::string> &texts = shown[0].texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Tamberly™ Viewer for Windows\nVersion 6.5.0 build 25"),
              texts.end());
    const auto text = std::find_if(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(about, 0) == 0; });
    ASSERT_NE(text, texts.end());
    EXPECT_EQ(text->substr(about.size(), 2), "\n\n");
    EXPECT_TRUE(tb::ui::take_box_records().empty());
}

// The box of bundle dialog 160: its controls by id, the texts in them whole, the logos,
// the fonts at the pinned 96 dots per inch; its OK button ends it.
TEST_F(Window, TheAboutBoxIsBuiltFromTheBundlesDialog) {
    tb::ui::pin_desktop_values(true);
    AboutTexts texts = about_texts(std::string(5000, 'x') + "\r\nend");
    EXPECT_EQ(texts.caption, "About Tamberly™ Viewer for Windows");
    EXPECT_EQ(texts.title, "Tamberly™ Viewer for Windows\nVersion 6.5.0 build 25");
    EXPECT_EQ(texts.text.rfind(std::string(5000, 'x') + "\nend\n\n", 0), 0u);
    // The libraries' notices follow the form's text.
    EXPECT_NE(texts.text.find("This product includes the following software:"), std::string::npos);
    EXPECT_EQ(texts.text.find('\r'), std::string::npos);
    std::string why;
    std::unique_ptr<tb::ui::DescribedDialog> box = build_about_box(texts, nullptr, &why);
    ASSERT_TRUE(box) << why;
    EXPECT_EQ(box->dialogId(), 160);
    EXPECT_EQ(box->controlIds(), (std::vector<int>{162, 163, 164, 170, 172}));
    EXPECT_EQ(box->windowTitle().toStdString(), texts.caption);
    auto *title = qobject_cast<QLabel *>(box->control(kAboutTitle));
    auto *text = qobject_cast<QPlainTextEdit *>(box->control(kAboutText));
    auto *ok = qobject_cast<QPushButton *>(box->control(kAboutClose));
    ASSERT_TRUE(title && text && ok);
    EXPECT_EQ(title->text().toStdString(), texts.title);
    EXPECT_EQ(text->toPlainText().toStdString(), texts.text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->textCursor().position(), 0);
    EXPECT_EQ(title->font().pixelSize(), 14);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(text->font().pixelSize(), 10);
    EXPECT_EQ(ok->text().toStdString(), "OK");
    EXPECT_TRUE(ok->isDefault());
    for (auto [id, size] : {std::pair{170, QSize(190, 50)}, std::pair{172, QSize(51, 51)}}) {
        auto *logo = qobject_cast<QLabel *>(box->control(id));
        ASSERT_TRUE(logo) << id;
        EXPECT_EQ(logo->pixmap().size(), size) << id;
    }
    ASSERT_TRUE(box->press(kAboutClose));
    EXPECT_EQ(box->result(), 1);
    tb::ui::pin_desktop_values(false);
}

TEST_F(Window, OpenAndSaveAsThroughTheFileDialog) {
    FormDocument doc(sys);
    MainWindow w(sys, doc, false);
    const std::string path = form_file("6.5", "Opened");
    const std::string copy = folder + "/copy.xfdl";
    tb::ui::script_file_dialogs({path, copy});
    ASSERT_TRUE(w.open());
    EXPECT_EQ(w.windowTitle().toStdString(), "Opened");
    ASSERT_TRUE(w.save_as());
    EXPECT_EQ(doc.save_path(), copy);
    EXPECT_EQ(std::system(("xmllint --noout '" + copy + "'").c_str()), 0);
    const auto requests = tb::ui::take_file_dialog_records();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].save);
    EXPECT_TRUE(requests[1].save);
    tb::ui::end_file_dialog_script();
}

// A request queue with one request pending, for the close test.
class OnePending : public RequestQueue {
  public:
    bool has_requests() const override { return pending; }
    bool pending = true;
};

TEST_F(Window, APendingRequestDelaysTheClose) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Pending"), 0), 0);
    auto queue = std::make_unique<OnePending>();
    OnePending *pending = queue.get();
    doc.set_requests(std::move(queue));
    MainWindow w(sys, doc, false);
    QCloseEvent asked;
    QApplication::sendEvent(&w, &asked);
    EXPECT_FALSE(asked.isAccepted());
    EXPECT_EQ(doc.close_state().state(), 2);
    // The request ends: the close is given up, and a new close goes through.
    pending->pending = false;
    EXPECT_TRUE(doc.close_state().resume());
    QCloseEvent again;
    QApplication::sendEvent(&w, &again);
    EXPECT_TRUE(again.isAccepted());
}

TEST_F(Window, AModifiedFormAsksBeforeClosingAndSaves) {
    FormDocument doc(sys);
    const std::string path = form_file("6.5", "Claim");
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    EXPECT_FALSE(doc.is_modified());
    doc.set_modified(true);
    // Cancel keeps the window; Yes saves and closes.
    tb::ui::script_boxes({tb::ui::answer::kCancel, tb::ui::answer::kYes});
    QCloseEvent first;
    QApplication::sendEvent(&w, &first);
    EXPECT_FALSE(first.isAccepted());
    QCloseEvent second;
    QApplication::sendEvent(&w, &second);
    EXPECT_TRUE(second.isAccepted());
    const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Do you want to save changes?");
    EXPECT_FALSE(doc.is_modified());
    // The saved file is well-formed XML by xmllint.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    // An unmodified form closes without asking.
    QCloseEvent third;
    QApplication::sendEvent(&w, &third);
    EXPECT_TRUE(third.isAccepted());
    EXPECT_TRUE(tb::ui::take_box_records().empty());
}

// Runs the UI thread's event loop until `ready` or 30 seconds.
template <class Ready> bool spin_until(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return ready();
}

TEST_F(Window, AFormIsReadOffTheUiThreadAndTakenOnIt) {
    FormDocument doc(sys);
    MainWindow w(sys, doc, false);
    FormReading reading(doc);
    std::vector<int32_t> results;
    bool onUiThread = false;
    ASSERT_TRUE(reading.start(form_file("6.5", "Read apart"), 0, [&](int32_t r) {
        results.push_back(r);
        onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        w.document_changed();
    }));
    // Nothing reaches the document or the window before the UI thread's loop runs again.
    EXPECT_TRUE(reading.busy());
    EXPECT_FALSE(reading.start(folder + "/other.xfdl", 0, nullptr));
    EXPECT_FALSE(doc.has_form());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    ASSERT_TRUE(spin_until([&] { return !reading.busy(); }));
    EXPECT_GT(ticks, 0); // the loop kept turning
    EXPECT_EQ(results, std::vector<int32_t>{0});
    EXPECT_TRUE(onUiThread);
    EXPECT_TRUE(doc.has_form());
    EXPECT_EQ(w.windowTitle().toStdString(), "Read apart");
}

TEST_F(Window, AFailedReadOffTheUiThreadGivesItsMessage) {
    const std::string broken = folder + "/broken.xfdl";
    std::ofstream(broken) << "not a form\n";
    const std::string temporary = folder + "/ZT_TMP_read.xfdl";
    fs::copy_file(form_file("6.5", "Temporary"), temporary);
    struct Case {
        std::string path;
        int flags;
        int32_t message;
        bool kept; // the file is still there afterwards
    };
    const Case cases[] = {
        {broken, 0, 8277, true},
        {std::string(TB_SOURCE_DIR) + "/viewer/tests/forms/version-6.6.xfdl", 0, 8010, true},
        {folder + "/missing.xfdl", 0, 8277, false},
        {temporary, kDocTemporary | kDocTemporaryToo, 0, false},
    };
    for (const Case &c : cases) {
        FormDocument doc(sys);
        FormReading reading(doc);
        int32_t result = -1;
        ASSERT_TRUE(reading.start(c.path, c.flags, [&](int32_t r) { result = r; }));
        ASSERT_TRUE(spin_until([&] { return !reading.busy(); })) << c.path;
        EXPECT_EQ(result, c.message) << c.path;
        EXPECT_EQ(doc.has_form(), c.message == 0) << c.path;
        EXPECT_EQ(fs::exists(c.path), c.kept) << c.path;
    }
}

TEST_F(Window, ACancelledOrAbandonedReadNeverReachesTheDocument) {
    const std::string first = form_file("6.5", "First");
    // Cancelled: the form read is dropped; a new reading afterwards is taken.
    {
        FormDocument doc(sys);
        FormReading reading(doc);
        bool called = false;
        const std::string temporary = folder + "/ZT_TMP_cancel.xfdl";
        fs::copy_file(first, temporary);
        ASSERT_TRUE(reading.start(temporary, kDocTemporary | kDocTemporaryToo, [&](int32_t) { called = true; }));
        reading.cancel();
        EXPECT_FALSE(reading.busy());
        ASSERT_TRUE(spin_until([&] { return !fs::exists(temporary); })); // the thread has read it
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(called);
        EXPECT_FALSE(doc.has_form());
        int32_t result = -1;
        ASSERT_TRUE(reading.start(first, 0, [&](int32_t r) { result = r; }));
        ASSERT_TRUE(spin_until([&] { return !reading.busy(); }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(doc.title(), "First");
    }
    // Abandoned: the window and its reading go while the thread reads; the document keeps
    // nothing and nothing is called afterwards.
    {
        FormDocument doc(sys);
        bool called = false;
        {
            MainWindow w(sys, doc, false);
            FormReading reading(doc);
            ASSERT_TRUE(reading.start(first, 0, [&](int32_t) { called = true; }));
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(called);
        EXPECT_FALSE(doc.has_form());
    }
}

// An html object that does not keep the viewer: a request whose result closes the form
// tells the host, over the embedding connection, that the object closed.
TEST_F(Window, TheHostIsToldThatTheObjectClosed) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    FormDocument doc(sys);
    MainWindow w(sys, doc, true);
    std::vector<embed::Frame> frames;
    embed::Decoder decoder;
    // The host's end: frames as the viewer's event loop sends them (a minute at most).
    auto read_frames = [&](size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (frames.size() < count && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            pollfd p{sv[1], POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            decoder.feed(buf, static_cast<size_t>(n));
            embed::Frame f;
            while (decoder.next(&f)) frames.push_back(f);
        }
        return frames.size() >= count;
    };
    {
        ContainerServer server(sv[0], doc, w);
        ViewerRequestHost host(sys, doc, &w, true);
        host.set_server(&server);
        const std::vector<uint8_t> mode = embed::encode(embed::Type::SetHostMode, embed::make_u16(3));
        ASSERT_EQ(::write(sv[1], mode.data(), mode.size()), static_cast<ssize_t>(mode.size()));
        ASSERT_TRUE(read_frames(1));
        EXPECT_EQ(frames[0].type, embed::Type::Result);
        EXPECT_EQ(host.host_mode(), 3);
        host.notify_closed();
        ASSERT_TRUE(read_frames(2));
        EXPECT_EQ(frames[1].type, embed::Type::ObjectClosed);
        EXPECT_TRUE(frames[1].payload.empty());
        QCoreApplication::processEvents(); // the session's end, queued, finds no loop to end
    }
    ::close(sv[1]);
}

// Starts this process's event channel under a name of its own and sends it a shutdown
// record, which waits until a window watches the channel; `wake` is the channel's wake
// descriptor.
void send_shutdown_to_self(const char *prefix, int32_t *wake) {
    ASSERT_EQ(ZECInitialize(0), 0);
    const std::string name = prefix + std::to_string(::getpid());
    ASSERT_EQ(ZECSetIdentifier(0, 0, name.c_str()), 0);
    ASSERT_EQ(ZECGetWakeDescriptor(0, wake), 0);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_SHUTDOWN;
    ASSERT_EQ(ZECSendEvent(0, name.c_str(), r), 0);
    ZECFreeEventRecord(0, &r);
}

// A shutdown record already waiting when the window starts watching the channel (taken
// before the event loop runs) still ends the loop once it runs.
TEST_F(Window, AShutdownTakenBeforeTheLoopRunsEndsIt) {
    int32_t wake = -1;
    ASSERT_NO_FATAL_FAILURE(send_shutdown_to_self("qtwin", &wake));
    {
        FormDocument doc(sys);
        MainWindow w(sys, doc, false);
        w.watch_channel(wake);
        QTimer limit; // scoped, so it cannot end a later test's loop
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        limit.start(10000);
        EXPECT_EQ(app->exec(), 0) << "the shutdown was lost";
    }
    ZECShutdown(0);
}

// An embedded viewer whose window sits inside the host's ends its session on a shutdown
// record. A quit would not do: it asks the window to
// close, which a window inside another refuses, and the viewer would go on.
TEST_F(Window, AShutdownEndsAnEmbeddedViewerInsideItsHostsWindow) {
    int32_t wake = -1;
    ASSERT_NO_FATAL_FAILURE(send_shutdown_to_self("qtembedded", &wake));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    {
        FormDocument doc(sys);
        QWindow host; // stands in for the host's window; it outlives the viewer's inside it
        host.resize(400, 300);
        host.show();
        MainWindow w(sys, doc, true);
        w.winId();
        ASSERT_NE(w.windowHandle(), nullptr);
        w.windowHandle()->setParent(&host);
        w.show();
        ASSERT_TRUE(w.isVisible());
        ASSERT_FALSE(w.windowHandle()->close()) << "a window inside another refuses its close";
        {
            ContainerServer server(sv[0], doc, w);
            w.watch_channel(wake);
            QTimer limit; // scoped, so it cannot end a later test's loop
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            limit.start(60000);
            EXPECT_EQ(app->exec(), 0) << "the embedded viewer outlived the shutdown";
        }
        w.windowHandle()->setParent(nullptr);
    }
    ::close(sv[1]);
    ZECShutdown(0);
}

// SIGTERM and SIGINT end the run: a plain viewer quits, and an embedded viewer whose window
// sits inside the host's ends its session (a quit would ask that window to close, which it
// refuses, and the viewer would go on). Once the ending goes, the former handlers are back.
TEST_F(Window, ASignalEndsTheViewerWithoutAskingItsWindows) {
    // A plain window with unsaved changes would ask whether to save; nobody answers that
    // for a signal, so the run ends without the question (a quit that asked would be
    // cancelled here by the scripted answer).
    const struct {
        int signal;
        bool embedded;
        bool modified;
    } cases[] = {{SIGTERM, true, false}, {SIGINT, true, false}, {SIGTERM, false, false}, {SIGTERM, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << (c.embedded ? " embedded" : " plain")
                                        << (c.modified ? ", modified" : ""));
        struct sigaction before {};
        ASSERT_EQ(::sigaction(c.signal, nullptr, &before), 0);
        {
            FormDocument doc(sys);
            if (c.modified) {
                ASSERT_EQ(doc.open_file(form_file("6.5", "Unsaved"), 0), 0);
                doc.set_modified(true);
                tb::ui::script_boxes({tb::ui::answer::kCancel});
            }
            QWindow host; // stands in for the host's window; it outlives the viewer's inside it
            host.resize(400, 300);
            MainWindow w(sys, doc, c.embedded);
            if (c.embedded) {
                host.show();
                w.winId();
                ASSERT_NE(w.windowHandle(), nullptr);
                w.windowHandle()->setParent(&host);
            }
            w.show();
            ASSERT_TRUE(w.isVisible());
            if (c.embedded) {
                ASSERT_FALSE(w.windowHandle()->close()) << "a window inside another refuses its close";
            }
            {
                SignalEnding ending;
                ASSERT_TRUE(ending.installed());
                EXPECT_FALSE(SignalEnding().installed()) << "one ending at a time";
                ASSERT_EQ(::raise(c.signal), 0); // taken when the loop runs
                QTimer limit; // scoped, so it cannot end a later test's loop
                limit.setSingleShot(true);
                QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
                limit.start(60000);
                EXPECT_EQ(app->exec(), 0) << "the viewer outlived the signal";
            }
            if (c.modified) {
                EXPECT_TRUE(tb::ui::take_box_records().empty()) << "a signal asks nothing";
                tb::ui::end_box_script();
            }
            if (c.embedded) w.windowHandle()->setParent(nullptr);
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(c.signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the former handler is back";
    }
}

} // namespace
} // namespace tb::viewer
