// The main window headless (offscreen): titled by the form, the tool bar follows the
// form's version, and a modified form asks before the window closes (scripted boxes).
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QToolBar>
#include <QKeyEvent>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "about_box.h"
#include "container_server.h"
#include "embedding/protocol.h"
#include "form_document.h"
#include "form_reading.h"
#include "items/field_face.h"
#include "items/field_widget.h"
#include "items/rich_field_cache.h"
#include "items/node_access.h"
#include "formNodeP.h"
#include "LocalizationManager.h"
#include "main_window.h"
#include "page/message_tool.h"
#include "page/page_view.h"
#include "page/pane.h"
#include "page/document_wait.h"
#include "tasks/changes_question.h"
#include "platform/ui/pooled_threads.h"
#include "request_host.h"
#include "signal_ending.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_forms.h"
#include "viewerkit/messages.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "viewer_system.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;

// The editors of the window's fields that show one of these texts. A field not edited yet
// shows its face, which makes its editor when asked, as it does when the field takes the
// focus.
QList<FieldWidget *> editors_showing(QWidget &w, const std::vector<QString> &texts) {
    for (PageViewWidget *view : w.findChildren<PageViewWidget *>())
        for (Pane *pane : {view->form_pane(), view->toolbar_pane()})
            for (VisibleItem *item : std::vector<VisibleItem *>(pane->faced_items()))
                if (FieldFace *f = item->face();
                    f && f->shown() && std::find(texts.begin(), texts.end(), f->plain_text()) != texts.end())
                    item->focus_widget();
    return w.findChildren<FieldWidget *>();
}

// The host's end of an embedding: reads the frames the viewer's event loop sends on fd into
// frames, letting the loop run between reads, until done() holds or until passes (or the
// other end closes).
template <typename Done>
void pump_frames(int fd, embed::Decoder &decoder, std::vector<embed::Frame> &frames,
                 std::chrono::steady_clock::time_point until, int poll_ms, Done done) {
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, poll_ms);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, poll_ms) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        decoder.feed(buf, static_cast<size_t>(n));
        embed::Frame f;
        while (decoder.next(&f)) frames.push_back(f);
    }
}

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
        return write_form("form-" + version + ".xfdl", text);
    }
    // Writes the bytes as a file of the test's folder; its path.
    std::string write_form(const std::string &name, const std::string &bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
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

// The form's label titles the window with every character it holds, those outside
// Latin-1 too (a French typographic apostrophe, Cyrillic, CJK and a symbol).
TEST_F(Window, TheTitleKeepsEveryCharacterOfTheFormsLabel) {
    for (const char *label : {"Congé d’été", "Заявка на отпуск", "休暇申請 ✓"}) {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form_file("6.5", label), 0), 0) << label;
        EXPECT_EQ(doc.title(), label);
        MainWindow w(sys, doc, false);
        EXPECT_EQ(w.windowTitle().toStdString(), label);
    }
}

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

// Runs the UI thread's event loop until `ready` or 30 seconds.
template <class Ready> bool spin_until(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return ready();
}

// Mail without the preferences the URL agent sends by (relay and return address) asks the
// user to fill them, and sends nothing: the agent's refusal never becomes an error viewer.
// OK in that box starts the preferences form in a viewer of its own (here a stand-in
// program that writes down its arguments); Cancel starts nothing. With both preferences,
// or with the desktop's mail program chosen, the form goes to the queue.
TEST_F(Window, MailWithoutMailPreferencesAsksForThem) {
    const fs::path folder = fs::temp_directory_path() / ("viewer-mail-prefs-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path program = folder / "viewer", runs = folder / "runs";
    // Each start appends its first argument as one line.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << runs.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::string exePath = sys.exePath;
    sys.exePath = program.string();
    struct Case {
        std::map<std::string, std::string> values;
        size_t mails, boxes;
        int answer;
        bool opensPreferences;
    };
    const Case cases[] = {
        {{}, 0, 1, tb::ui::answer::kCancel, false},
        {{{"mailHost", "relay.example"}}, 0, 1, tb::ui::answer::kOk, true},
        {{{"mailHost", "relay.example"}, {"returnEmailAddress", "me@example.org"}}, 1, 0, tb::ui::answer::kOk, false},
        {{{"useMAPI", "ON"}}, 1, 0, tb::ui::answer::kOk, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values.size());
        sys.prefs = std::make_unique<ViewerPrefs>(
            [](uint32_t id) { return bundle_text(id); },
            [values = c.values](const std::string &name) -> std::optional<std::string> {
                const auto found = values.find(name);
                if (found == values.end()) return std::nullopt;
                return found->second;
            });
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form_file("6.5", "Mail"), 0), 0);
        auto queue = std::make_unique<MailRecorder>();
        MailRecorder *recorder = queue.get();
        doc.set_requests(std::move(queue));
        MainWindow w(sys, doc, false);
        tb::ui::script_boxes({c.answer});
        action_of(w, 136)->trigger();
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        tb::ui::end_box_script();
        EXPECT_EQ(recorder->mails.size(), c.mails);
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_NE(boxes[0].text.find("preferences"), std::string::npos) << boxes[0].text;
        }
        if (c.opensPreferences) {
            // The started program was asked for the preferences form.
            ASSERT_TRUE(spin_until([&] { return fs::exists(runs) && fs::file_size(runs) > 0; }))
                << "OK started no preferences form";
        }
    }
    // One start in all, for the preferences form: a Cancel (started before the OK) and the
    // boxes never shown started nothing.
    std::ifstream in(runs);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(lines, "-prefs\n");
    sys.prefs.reset();
    sys.exePath = exePath;
    fs::remove_all(folder);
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
    // The form is read off the window's thread: the window takes it once it is read.
    ASSERT_TRUE(spin_until([&] { return doc.has_form(); }));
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

// A save keeps the shown page's title on the window (the form's title is not the page's).
TEST_F(Window, ASaveKeepsTheShownPagesTitle) {
    const std::string path = folder + "/titled.xfdl";
    fs::copy_file(std::string(TB_SOURCE_DIR) + "/examples/forms/sample.xfdl", path);
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Employee"; })) << w.windowTitle().toStdString();
    tb::ui::script_file_dialogs({folder + "/saved.xfdl"});
    ASSERT_TRUE(w.save_as());
    EXPECT_EQ(doc.save_path(), folder + "/saved.xfdl");
    EXPECT_EQ(w.windowTitle().toStdString(), "Employee");
    tb::ui::end_file_dialog_script();
}

// The window's Save and Save As (the tool bar, Ctrl+S) check the values first, as the
// form's own save button does, under the form's `savewithformaterrors`: "warn" (the default)
// asks and No saves nothing, "deny" tells the user and saves nothing, "permit" saves.
TEST_F(Window, TheWindowsSaveChecksTheFormatsUnderTheFormsPolicy) {
    const std::string warn = "One or more of the items in this form contains an invalid value.";
    const std::string deny = "One or more of the items in this form have not yet been completed correctly.";
    struct Case {
        const char *what;
        int command;
        const char *policy;
        std::vector<int> answers;
        std::string box; // the start of the one box shown ("" none)
        bool saved;
    } cases[] = {
        {"Save, warn, No", 57603, "", {tb::ui::answer::kNo}, warn, false},
        {"Save, warn, Yes", 57603, "", {tb::ui::answer::kYes}, warn, true},
        {"Save As, warn, No", 57604, "", {tb::ui::answer::kNo}, warn, false},
        {"Save As, warn, Yes", 57604, "", {tb::ui::answer::kYes}, warn, true},
        {"Save, deny", 57603, "deny", {tb::ui::answer::kOk}, deny, false},
        {"Save As, deny", 57604, "deny", {tb::ui::answer::kOk}, deny, false},
        {"Save, permit", 57603, "permit", {}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string policy =
            *c.policy ? std::string("<kvo_settings><savewithformaterrors>") + c.policy + "</savewithformaterrors></kvo_settings>"
                      : std::string();
        const std::string path = form_file("6.5", "Policy", policy);
        {
            // The days field's integer format refuses "three".
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            const std::string days = "<label>Days requested</label>\n         <value>3</value>";
            const size_t at = text.find(days);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, days.size(), "<label>Days requested</label><value>three</value>");
            std::ofstream(path, std::ios::trunc) << text;
        }
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        const std::string target = c.command == 57604 ? folder + "/saved-as.xfdl" : path;
        fs::remove(folder + "/saved-as.xfdl");
        std::ofstream(path, std::ios::trunc) << "not saved";
        tb::ui::script_file_dialogs({folder + "/saved-as.xfdl"});
        tb::ui::script_boxes(c.answers);
        QAction *command = action_of(w, c.command);
        ASSERT_NE(command, nullptr);
        ASSERT_TRUE(command->isEnabled());
        command->trigger();
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text.substr(0, c.box.size()), c.box);
        }
        std::ifstream in(target);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(written.find(">three<") != std::string::npos, c.saved) << written.substr(0, 80);
        tb::ui::end_file_dialog_script();
        tb::ui::end_box_script();
    }
}

// A form whose type is "prefs", opened from a file, is saved like any other form: the save
// writes the file, and the preferences are never written from it (only the run with
// "-prefs" applies its form to the preferences).
TEST_F(Window, APrefsTypeFormFromAFileSavesAsAForm) {
    FormDocument doc(sys);
    const std::string path = form_file("6.5", "Preferences look-alike", "<vqs_formtype>prefs</vqs_formtype>");
    ASSERT_EQ(doc.open_file(path, 0), 0);
    ASSERT_NE(doc.flags() & kDocPrefsForm, 0);
    EXPECT_FALSE(doc.is_prefs_run());
    MainWindow w(sys, doc, false);
    std::ofstream(path, std::ios::trunc) << "not a form"; // the save must write the form back
    tb::ui::script_boxes({});
    ASSERT_TRUE(w.save());
    EXPECT_TRUE(tb::ui::take_box_records().empty());
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    EXPECT_FALSE(doc.apply_preferences());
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

// Text typed into a field and not yet taken (the focus never left it) counts when the
// window closes: the close asks whether to save, and the saved file holds the text.
TEST_F(Window, TextTypedIntoAFieldIsTakenWhenTheWindowCloses) {
    FormDocument doc(sys);
    const std::string path = form_file("6.5", "Claim");
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    w.activateWindow();
    QApplication::processEvents();
    FieldWidget *days = nullptr;
    for (FieldWidget *f : editors_showing(w, {"3"}))
        if (f->plain_text() == "3") days = f;
    ASSERT_NE(days, nullptr);
    days->setFocus();
    QApplication::processEvents();
    days->selectAll();
    days->insertPlainText("5");
    EXPECT_FALSE(doc.is_modified()) << "nothing taken yet";
    tb::ui::script_boxes({tb::ui::answer::kYes});
    QCloseEvent close;
    QApplication::sendEvent(&w, &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(reference_literal(doc.form(), "PAGE1.DAYS.value").value_or(""), "5") << "taken";
    const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
    ASSERT_EQ(boxes.size(), 1u) << "the typed text made the form modified";
    FormDocument again(sys);
    ASSERT_EQ(again.open_file(path, 0), 0);
    EXPECT_EQ(reference_literal(again.form(), "PAGE1.DAYS.value").value_or(""), "5");
}

// Runs `what` from the event loop ahead of everything posted before it, as a window
// manager's close taken from the window system comes before the page's own posted work.
class AheadOfPosted : public QObject {
  public:
    explicit AheadOfPosted(std::function<void()> what) : what_(std::move(what)) {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }
    bool event(QEvent *e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        if (what_) std::exchange(what_, nullptr)();
        return true;
    }

  private:
    std::function<void()> what_;
};

// The window is closed as a window manager closes it: the close comes to its window.
bool close_as_the_window_manager(QWidget &w) {
    if (!w.windowHandle()) return false;
    QCloseEvent e;
    QCoreApplication::sendEvent(w.windowHandle(), &e);
    return e.isAccepted();
}

// A close while a form opens ends the opening and the window in every phase until the form
// is shown: while its file is read, once the read's result waits to be taken (the form's
// set-up), and once its first page is made but not yet laid out and shown; from the command
// line (also as a temporary document, as a server's answer opens) and through Open, whose
// file is read off the window's thread as the command line's is. The window never comes
// back, and a read cut short never reaches the document.
TEST_F(Window, ACloseWhileAFormOpensEndsItInEveryPhase) {
    enum class Phase { FileRead, ResultWaiting, PageMade };
    enum class Path { CommandLine, Temporary, Open };
    const std::pair<Path, const char *> paths[] = {
        {Path::CommandLine, "command line"}, {Path::Temporary, "temporary"}, {Path::Open, "Open"}};
    const std::pair<Phase, const char *> phases[] = {
        {Phase::FileRead, "file read"}, {Phase::ResultWaiting, "result waiting"}, {Phase::PageMade, "first page made"}};
    const std::string source = form_file("6.5", "Opening");
    for (const auto &[path, pathName] : paths)
        for (const auto &phaseRow : phases) {
            // A named copy, not a structured binding: the lambdas below capture it.
            const Phase phase = phaseRow.first;
            SCOPED_TRACE(std::string(pathName) + ", " + phaseRow.second);
            FormDocument doc(sys);
            MainWindow w(sys, doc, false);
            w.show();
            QCoreApplication::processEvents();
            ASSERT_TRUE(w.isVisible());
            auto *view = w.findChild<PageViewWidget *>();
            ASSERT_NE(view, nullptr);
            bool accepted = false;
            std::unique_ptr<AheadOfPosted> closing;
            // The window follows the document once it took the form (its status cleared, its
            // first page made); the page's layout and showing are posted: the close comes first.
            QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString &message) {
                if (phase == Phase::PageMade && message.isEmpty() && doc.has_form() && !closing)
                    closing = std::make_unique<AheadOfPosted>([&] { accepted = close_as_the_window_manager(w); });
            });
            if (path == Path::Open) {
                tb::ui::script_file_dialogs({source});
                ASSERT_TRUE(w.open());
                tb::ui::end_file_dialog_script();
            } else {
                const bool temporary = path == Path::Temporary;
                const std::string file = temporary ? folder + "/ZT_TMP_opening.xfdl" : source;
                if (temporary) fs::copy_file(source, file, fs::copy_options::overwrite_existing);
                w.open_form(file, temporary ? kDocTemporary | kDocTemporaryToo : 0);
            }
            EXPECT_FALSE(doc.has_form()) << "the form was read on the window's thread";
            if (phase == Phase::ResultWaiting)
                for (int i = 0; i < 3000 && w.form_being_read(); ++i) QThread::msleep(1);
            if (phase != Phase::PageMade) accepted = close_as_the_window_manager(w);
            ASSERT_TRUE(spin_until([&] { return !w.form_being_read() && (phase != Phase::PageMade || closing); }));
            if (phase != Phase::PageMade) {
                EXPECT_FALSE(doc.has_form()) << "a read cut short reached the document";
            }
            // Whatever the page does after (its layout, showing it), the window stays closed.
            for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_TRUE(accepted) << "the close was refused";
            EXPECT_FALSE(w.isVisible()) << "the window came back";
            if (phase == Phase::PageMade) {
                EXPECT_TRUE(view->page_built()) << "the page went on to be laid out";
            }
        }
}

// While the question about unsaved changes is up, no close ends the window: the window
// manager's close, a close asked in code (of the widget or of its window, as a close held
// through a wait is carried out), the close command (Alt+F4) and a close held through a
// document's wait are refused, and nothing asks a second time. Once the question is gone,
// each of them closes again (asking about the changes).
TEST_F(Window, NoCloseEndsTheWindowWhileTheQuestionAboutChangesIsUp) {
    const std::string path = form_file("6.5", "Asked");
    struct Way {
        const char *name;
        std::function<void(MainWindow &)> close;
    };
    const Way ways[] = {
        {"the window manager's close", [](MainWindow &w) { close_as_the_window_manager(w); }},
        {"the widget's close", [](MainWindow &w) { w.close(); }},
        {"its window's close", [](MainWindow &w) { w.windowHandle()->close(); }},
        {"the close command",
         [](MainWindow &w) {
             QKeyEvent down(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
             QKeyEvent up(QEvent::KeyRelease, Qt::Key_F4, Qt::AltModifier);
             QApplication::sendEvent(w.windowHandle(), &down);
             QApplication::sendEvent(w.windowHandle(), &up);
         }},
        {"a close held through a wait",
         [](MainWindow &w) {
             auto wait = std::make_unique<DocumentWait>(WaitKind::Check);
             close_as_the_window_manager(w);
             wait.reset();
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        w.show();
        w.activateWindow();
        QCoreApplication::processEvents();
        doc.set_modified(true);
        tb::ui::script_boxes({tb::ui::answer::kNo});
        {
            const ChangesQuestion asking;
            way.close(w);
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_TRUE(w.isVisible()) << "a close ended the window under the question";
            EXPECT_TRUE(tb::ui::take_box_records().empty()) << "a second question was asked";
            EXPECT_TRUE(doc.is_modified());
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(w.isVisible()) << "a refused close came back after the answer";
        way.close(w);
        EXPECT_TRUE(spin_until([&] { return !w.isVisible(); })) << "the close no longer closes";
        EXPECT_EQ(tb::ui::take_box_records().size(), 1u);
        tb::ui::end_box_script();
    }
}

// An embedding host's Close while the person is asked about unsaved changes waits for the
// answer: the session goes on under the question, and the Close is carried out (answered and
// the session ended) once it is answered.
TEST_F(Window, TheHostsCloseWaitsForTheAnswerAboutChanges) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form_file("6.5", "Hosted"), 0), 0);
        MainWindow w(sys, doc, true);
        ContainerServer server(sv[0], doc, w);
        embed::Decoder decoder;
        std::vector<embed::Frame> frames;
        auto read_for = [&](int ms) {
            pump_frames(sv[1], decoder, frames, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), 5,
                        [] { return false; });
        };
        bool ended = false;
        {
            const ChangesQuestion asking;
            const std::vector<uint8_t> close = embed::encode(embed::Type::Close, {});
            ASSERT_EQ(::write(sv[1], close.data(), close.size()), static_cast<ssize_t>(close.size()));
            read_for(300);
            EXPECT_TRUE(frames.empty()) << "the Close was carried out under the question";
            EXPECT_TRUE(doc.has_form());
        }
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        limit.start(10000);
        ended = app->exec() == 0;
        read_for(100);
        EXPECT_TRUE(ended) << "the Close was lost";
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].type, embed::Type::Result);
        EXPECT_FALSE(doc.has_form());
    }
    ::close(sv[1]);
}

// A person types "x" after the "3" of Days in a copy of the travel claim, presses Tab and
// saves over the file with Ctrl+S: Amount's compute (Days times 120) fails on the text and
// keeps 360, and the saved file opens again with the same values, as do saved forms whose
// computes fail otherwise (the language's operators, the form functions' refusals) or copy
// their own item without end, which crashed the viewer.
// A key pressed and let go on the widget, as the keyboard sends it.
void press(QWidget *to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text), up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(to, &down);
    QApplication::sendEvent(to, &up);
    QApplication::processEvents();
}

TEST_F(Window, AFormWhoseComputeFailsOpensAgainOnceSaved) {
    const std::string path = folder + "/claim.xfdl";
    fs::copy_file(std::string(TB_SOURCE_DIR) + "/examples/forms/canonical.xfdl", path);
    {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        w.show();
        w.activateWindow();
        QApplication::processEvents();
        FieldWidget *days = nullptr;
        for (FieldWidget *f : editors_showing(w, {"3"}))
            if (f->plain_text() == "3") days = f;
        ASSERT_NE(days, nullptr);
        days->setFocus();
        QApplication::processEvents();
        press(days, Qt::Key_End);
        press(days, Qt::Key_X, Qt::NoModifier, "x");
        press(days, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_EQ(reference_literal(doc.form(), "PAGE1.DAYS.value").value_or(""), "3x") << "taken";
        EXPECT_EQ(reference_literal(doc.form(), "PAGE1.AMOUNT.value").value_or(""), "360");
        tb::ui::script_file_dialogs({path});
        tb::ui::script_boxes({tb::ui::answer::kYes, tb::ui::answer::kYes});
        QAction *save = nullptr;
        for (QAction *a : w.findChildren<QAction *>())
            if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S)) save = a;
        ASSERT_NE(save, nullptr) << "Ctrl+S saves";
        save->trigger();
        QApplication::processEvents();
        tb::ui::end_file_dialog_script();
        tb::ui::end_box_script();
        std::ifstream in(path);
        const std::string saved((std::istreambuf_iterator<char>(in)), {});
        ASSERT_NE(saved.find("<value>3x</value>"), std::string::npos) << "saved over the file";
    }
    const std::string copier = "<field sid=\"GO\"><value xfdl:compute=\"duplicate('PAGE1.GO', 'item', 'PAGE1.GO', "
                               "'item', 'after_sibling', '')\"></value></field>";
    struct Case {
        const char *name;
        std::string path;
    };
    auto with = [&](const std::string &name, const std::string &compute, const std::string &extra) {
        std::ifstream in(std::string(TB_SOURCE_DIR) + "/examples/forms/canonical.xfdl");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string was = "DAYS.value * '120'";
        text.replace(text.find(was), was.size(), compute);
        text.insert(text.find("<field sid=\"NOTES\">"), extra);
        return write_form(name, text);
    };
    const Case cases[] = {
        {"the person's save", path},
        {"division by zero", with("zero.xfdl", "DAYS.value / '0'", "")},
        {"a negative base", with("base.xfdl", "'-2' ^ '2'", "")},
        {"a string negated", with("negated.xfdl", "- 'x'", "")},
        {"set of an option of an item that is not there", with("set.xfdl", "set('NOWHERE.value', '1')", "")},
        {"get of a type the function does not know", with("get.xfdl", "get('DAYS.value', 'nonsense')", "")},
        {"a compute that copies its own item", with("copies.xfdl", "DAYS.value * '120'", copier)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormDocument again(sys);
        ASSERT_EQ(again.open_file(c.path, 0), 0) << again.failure().reason;
        MainWindow w(sys, again, false);
        w.show();
        QApplication::processEvents();
        EXPECT_EQ(reference_literal(again.form(), "PAGE1.AMOUNT.value").value_or(""), "360")
            << "the failing compute keeps the saved value";
    }
}

// The Font and Paragraph commands (Ctrl+F, Ctrl+G) are offered while a writable rich text
// field has the focus; on a plain field and on a read-only rich one they are off (and so
// is the spelling of one field).
TEST_F(Window, FontAndParagraphFollowTheFocusedRichField) {
    RichFieldCache richText; // the program's hidden rich edits
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(std::string(TB_SOURCE_DIR) + "/viewer/tests/forms/rich-fields.xfdl", 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    w.activateWindow();
    // The page's own first focus and its messages are over before the test moves the focus.
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Rich fields"; }));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QAction *font = action_of(w, 138), *paragraph = action_of(w, 139), *spell = action_of(w, 140);
    ASSERT_TRUE(font && paragraph && spell);
    EXPECT_EQ(font->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(paragraph->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    FieldWidget *rich = nullptr, *plain = nullptr, *locked = nullptr;
    for (FieldWidget *f : editors_showing(w, {"start", "HHHH", "locked"})) {
        if (f->plain_text() == "start") rich = f;
        if (f->plain_text() == "HHHH" && !plain) plain = f; // PRINTME, before BARS
        if (f->plain_text() == "locked") locked = f;
    }
    ASSERT_TRUE(rich && plain && locked);
    auto focus = [](FieldWidget *f) {
        f->setFocus();
        QApplication::processEvents();
        return f->hasFocus();
    };
    ASSERT_TRUE(focus(plain));
    EXPECT_FALSE(font->isEnabled()) << "a plain field";
    EXPECT_FALSE(paragraph->isEnabled());
    EXPECT_FALSE(spell->isEnabled()) << "no spell checker here, whatever has the focus";
    ASSERT_TRUE(focus(rich));
    EXPECT_TRUE(font->isEnabled()) << "a writable rich field has the focus";
    EXPECT_TRUE(paragraph->isEnabled());
    ASSERT_TRUE(focus(plain));
    EXPECT_FALSE(font->isEnabled()) << "the focus moved on";
    EXPECT_FALSE(paragraph->isEnabled());
    ASSERT_TRUE(focus(rich));
    ASSERT_TRUE(font->isEnabled());
    ASSERT_TRUE(focus(locked));
    EXPECT_FALSE(font->isEnabled()) << "a read-only rich field";
    EXPECT_FALSE(paragraph->isEnabled());
}

// Help mode is offered while an item of the shown page has a help text: a text a program
// gives the page's help item later, and a `help` option taken away after that, reach the
// tool bar with the page timer's change pass (the bar no longer walks the page to know).
TEST_F(Window, HelpModeFollowsTheHelpTextsOfThePage) {
    const std::string path = write_form("help.xfdl",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"P1\">"
        "<global sid=\"global\"><label>Help texts</label></global>"
        "<field sid=\"NAME\"><help>TIP</help><value></value></field>"
        "<help sid=\"TIP\"><value></value></help></page></XFDL>\n");
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Help texts"; }));
    // The page's own first focus is over before the form changes.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QAction *help = action_of(w, 142);
    auto *view = w.findChild<PageViewWidget *>();
    ASSERT_TRUE(help && view);
    int pageTimer = 0;
    for (const QAbstractEventDispatcher::TimerInfo &info : QAbstractEventDispatcher::instance()->registeredTimers(view))
        if (info.interval == 1000) pageTimer = info.timerId;
    ASSERT_NE(pageTimer, 0);
    auto tick = [&] {
        QTimerEvent e(pageTimer);
        QCoreApplication::sendEvent(view, &e);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    EXPECT_FALSE(help->isEnabled()) << "the help item holds no text";
    ASSERT_EQ(ZFLSetLiteralByRef(item_by_reference(doc.form(), "P1.TIP"), "value", 0, "Your name as on your card"), 0);
    tick();
    EXPECT_TRUE(help->isEnabled()) << "the field's help item has a text now";
    ASSERT_EQ(ZFLSetLiteralByRef(item_by_reference(doc.form(), "P1.NAME"), "help", 0, ""), 0);
    tick();
    EXPECT_FALSE(help->isEnabled()) << "no item names a help item any more";
}

// At its default size the frame shows every command of its tool bar (none behind the
// bar's extension button), each with the picture the viewer bundle carries for it, or its
// name when the bundle has none (Save As, About).
TEST_F(Window, TheDefaultFrameFitsTheToolBarWithItsPictures) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Tools"), 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Tools"; }));
    QApplication::processEvents();
    auto *bar = w.findChild<QToolBar *>("Toolbelt");
    ASSERT_NE(bar, nullptr);
    EXPECT_GE(w.width(), bar->sizeHint().width());
    auto *extension = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
    EXPECT_TRUE(!extension || !extension->isVisible()) << "commands hidden behind the extension";
    for (int command : {57601, 57603, 57607, 136, 144, 145, 142, 57604, 57664}) {
        SCOPED_TRACE(command);
        QAction *a = action_of(w, command);
        ASSERT_NE(a, nullptr);
        if (!a->isVisible()) continue;
        auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        const bool named = command == 57604 || command == 57664;
        EXPECT_EQ(button->icon().isNull(), named) << "a picture where the bundle has one";
        EXPECT_FALSE(a->text().isEmpty());
    }
}

// The frame is sized to the page and centred on the screen (without a window manager a
// window would open at the screen's corner, over every other).
TEST_F(Window, TheFrameIsSizedToThePageAndCentredOnTheScreen) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Tools"), 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Tools"; }));
    QApplication::processEvents();
    const QRect area = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    ASSERT_LT(frame.width(), area.width());
    ASSERT_LT(frame.height(), area.height());
    // Centred when sized; the decoration may have come afterwards.
    const QSize decoration = frame.size() - w.geometry().size();
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), decoration.width() + 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), decoration.height() + 1);
    // A zoom fits the frame again and keeps it centred; once the user has moved it, the next
    // fit leaves it where it was put.
    auto *zoom = w.findChild<QComboBox *>("ZoomBox");
    ASSERT_NE(zoom, nullptr);
    zoom->setCurrentIndex(zoom->currentIndex() - 1);
    QApplication::processEvents();
    EXPECT_LE(std::abs(w.frameGeometry().center().x() - area.center().x()), decoration.width() + 1);
    const QPoint put = w.pos() + QPoint(-40, -30);
    w.move(put);
    QApplication::processEvents();
    zoom->setCurrentIndex(zoom->currentIndex() + 1);
    QApplication::processEvents();
    EXPECT_EQ(w.pos(), put);
}

// The message tool shows a field's error while the field has the focus, and goes once the
// focus moves on: to a field without one, or off the page (the tool bar's zoom box).
TEST_F(Window, TheMessageToolGoesWhenTheFocusMovesOn) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(std::string(TB_SOURCE_DIR) + "/viewer/tests/forms/format-checks.xfdl", 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Format checks"; }));
    auto *page = w.findChild<PageViewWidget *>();
    ASSERT_TRUE(page && page->message_tool());
    MessageTool *tool = page->message_tool();
    FieldWidget *bad = nullptr, *good = nullptr;
    for (FieldWidget *f : editors_showing(w, {"twelve", "12"})) {
        if (f->plain_text() == "twelve") bad = f;
        if (f->plain_text() == "12") good = f;
    }
    ASSERT_TRUE(bad && good);
    // The error is shown once the page has checked the value (its change pass).
    auto error_shown = [&] { return tool->isVisible() && !tool->texts()[0].isEmpty(); };
    auto shown_after_focus = [&](QWidget *to) {
        to->setFocus();
        spin_until(error_shown);
        return error_shown();
    };
    auto hidden_after_focus = [&](QWidget *to) {
        to->setFocus();
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        return !error_shown();
    };
    // The bad value is checked when the field is left the first time.
    bad->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(hidden_after_focus(good)) << "a field without an error";
    EXPECT_TRUE(shown_after_focus(bad)) << "the bad value's error";
    EXPECT_TRUE(hidden_after_focus(good)) << "a field without an error";
    EXPECT_TRUE(shown_after_focus(bad));
    auto *zoom = w.findChild<QComboBox *>("ZoomBox");
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(hidden_after_focus(zoom)) << "the focus left the page";
}

// A label whose text is taller than its extent (a 16 point bold title in a 30-pixel label)
// is not cut at its text rectangle: the descenders show below it, within the label.
TEST_F(Window, ALabelTallerThanItsExtentKeepsItsDescenders) {
    const std::string path = write_form("title.xfdl",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
        "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
        "<page sid=\"PAGE1\"><global sid=\"global\"><label>Title</label></global>"
        "<label sid=\"TITLE\"><itemlocation><ae><ae>absolute</ae><ae>10</ae><ae>10</ae></ae>"
        "<ae><ae>extent</ae><ae>400</ae><ae>30</ae></ae></itemlocation>"
        "<value>gjpqy gjpqy</value><fontinfo><ae>Helvetica</ae><ae>16</ae><ae>bold</ae></fontinfo>"
        "</label></page></XFDL>\n");
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    ASSERT_TRUE(spin_until([&] { return w.windowTitle() == "Title"; }));
    QApplication::processEvents();
    QWidget *label = w.findChild<QWidget *>("ZT.LABEL");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->height(), 30);
    const QImage image = label->grab().toImage();
    // The text rectangle ends 2 pixels above the label's bottom; the descenders reach below.
    int darkBelow = 0;
    for (int y = image.height() - 2; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 96) ++darkBelow;
    EXPECT_GT(darkBelow, 0) << "the descenders are cut";
}

// The viewer's error handler takes every kind of record and shows its text once errors
// no longer become the error form (the command line's -error); while they do, the records
// stay on the error system for the error form and nothing is shown.
TEST_F(Window, TheErrorHandlerShowsRecordsOnlyOutsideTheErrorFormMode) {
    const intptr_t handler = register_error_handler();
    ASSERT_NE(handler, 0);
    const bool mode = errors_as_error_form();
    tb::ui::take_box_records();
    struct Case {
        bool errorForm;
        int32_t kind;
        const char *text;
        size_t boxes;
    };
    const Case cases[] = {{false, 8, "a record of kind 8", 1}, {false, 32, "a record of kind 32", 1},
                          {false, 64, "a record of kind 64", 1}, {true, 8, "kept for the error form", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        set_errors_as_error_form(c.errorForm);
        ZERegisterStrErrorEx(nullptr, "t", "t", 1, c.kind, 0, 7020, static_cast<int32_t>(msg::kExtraIsMessage), c.text);
        QApplication::processEvents();
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_NE(boxes[0].text.find(c.text), std::string::npos) << boxes[0].text;
        }
        EXPECT_EQ(ZEIsError(), 0) << "the record stays on the error system";
        ZEClearError(0);
    }
    set_errors_as_error_form(mode);
    EXPECT_EQ(ZEDeRegisterErrorHandler(0, handler), 0);
}

// A form that cannot be read, with -error (errors shown as boxes): one box for the failure,
// not one per line of the reader's error stack, and the box names the file and the reason;
// read off the UI thread as the command line reads it, and from the window's Open.
TEST_F(Window, AFormThatCannotBeReadIsOneBoxNamingTheFileAndTheReason) {
    const intptr_t handler = register_error_handler();
    ASSERT_NE(handler, 0);
    const bool mode = errors_as_error_form();
    set_errors_as_error_form(false);
    tb::ui::take_box_records();
    const std::string broken = folder + "/not-a-form.xfdl";
    std::ofstream(broken) << "this is not a form\n";
    for (bool offThread : {true, false}) {
        SCOPED_TRACE(offThread ? "read off the UI thread" : "read on the UI thread");
        FormDocument doc(sys);
        int32_t result = -1;
        if (offThread) {
            FormReading reading(doc);
            ASSERT_TRUE(reading.start(broken, 0, [&](int32_t r) { result = r; }));
            ASSERT_TRUE(spin_until([&] { return !reading.busy(); }));
        } else {
            result = doc.open_file(broken, 0);
        }
        ASSERT_EQ(result, kMsgUnableToLoad);
        report_viewer_message(static_cast<uint32_t>(result), doc.failure().reason, doc.failure().details);
        for (int i = 0; i < 20; ++i) QApplication::processEvents(); // boxes queued by the handler
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        ASSERT_EQ(boxes.size(), 1u) << "one box per failure";
        EXPECT_NE(boxes[0].text.find("Unable to load form."), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(broken), std::string::npos) << "the file: " << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("line 1, char 1"), std::string::npos) << "the reason: " << boxes[0].text;
    }
    set_errors_as_error_form(mode);
    EXPECT_EQ(ZEDeRegisterErrorHandler(0, handler), 0);
}

// The copy of the form handed to a container is made in memory: no file is written in the
// user's temporary folder (TMPDIR) nor anywhere else, and a TMPDIR that does not exist
// changes nothing.
TEST_F(Window, TheContainersCopyIsMadeInMemory) {
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(form_file("6.5", "Copy"), 0), 0);
    const char *before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    const std::string mine = folder + "/tmp";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    setenv("TMPDIR", mine.c_str(), 1);
    std::string bytes;
    const bool copied = doc.current_form_utf16le(&bytes);
    const bool empty = fs::is_empty(mine);
    setenv("TMPDIR", (folder + "/absent").c_str(), 1);
    std::string none;
    const bool copiedElsewhere = doc.current_form_utf16le(&none);
    if (before) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(copied);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4)) << "UTF-16LE with its mark";
    EXPECT_TRUE(empty) << "nothing left in the temporary folder";
    EXPECT_TRUE(copiedElsewhere) << "no folder is needed";
    EXPECT_EQ(none, bytes);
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

// Every form shipped in examples/forms opens in the viewer and shows its first page without
// an error form, but the one whose name says that it is refused (compute-malformed.xfdl).
TEST_F(Window, EveryShippedFormOpensWithoutAnErrorForm) {
    const bool mode = errors_as_error_form();
    set_errors_as_error_form(true);
    std::vector<std::string> launched;
    std::string current;
    set_error_form_launcher([&] {
        launched.push_back(current);
        return true;
    });
    size_t opened = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(std::string(TB_SOURCE_DIR) + "/examples/forms")) {
        if (!e.is_regular_file() || e.path().extension() != ".xfdl" || e.path().filename() == "compute-malformed.xfdl")
            continue;
        current = e.path().filename().string();
        SCOPED_TRACE(current);
        ZEClearError(0);
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(e.path().string(), 0), 0) << doc.failure().reason;
        {
            MainWindow w(sys, doc, false);
            for (int i = 0; i < 20; ++i) QApplication::processEvents();
        }
        ++opened;
    }
    set_error_form_launcher(nullptr);
    set_errors_as_error_form(mode);
    EXPECT_GE(opened, 9u) << "the shipped forms are found";
    EXPECT_TRUE(launched.empty()) << "an error form for " << (launched.empty() ? "" : launched.front());
}

// A form the reader refuses comes back with the reader's own reason (the parser's line and
// column, the item and option of a bad compute, a file that is not a regular file, never
// waited on), and the error form's Details list each sentence once, in every language: the
// reason is in the message only, the records that only pass an inner call's failure on are
// left out, and the file is named, never a "(data pool)".
TEST_F(Window, ARefusedFormCarriesItsReasonIntoTheErrorForm) {
    std::string sample;
    {
        std::ifstream in(std::string(TB_SOURCE_DIR) + "/examples/forms/sample.xfdl");
        sample.assign((std::istreambuf_iterator<char>(in)), {});
    }
    // The sample cut inside the end tag of the name's value: the parser stops at the name
    // of that tag ("</valu" ends the file), at char 31 of that line.
    const size_t cut = sample.find("Ada Lovelace</value>") + std::string("Ada Lovelace</valu").size();
    const std::string cutLine = "line " + std::to_string(1 + std::count(sample.begin(), sample.begin() + cut, '\n'));
    // The sample with the start tag of the name's field left open: the parser stops on the
    // next line, at its char 10.
    const std::string openTag = "<field sid=\"NAME\">";
    const size_t tag = sample.find(openTag);
    const std::string unterminated = sample.substr(0, tag) + "<field sid=\"NAME\"" + sample.substr(tag + openTag.size());
    const std::string tagLine = "line " + std::to_string(2 + std::count(sample.begin(), sample.begin() + tag, '\n'));
    const std::string fifo = folder + "/pipe.xfdl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        std::string path;
        std::vector<std::string> reason; // what the reason names (in English)
        bool french;                     // read in French too (the parser's refusals)
    } cases[] = {
        {folder + "/missing.xfdl", {"missing.xfdl", "Unable to open file."}, false},
        {fifo, {"pipe.xfdl", "not a regular file"}, false},
        {folder, {"not a regular file"}, false},
        {write_form("empty.xfdl", ""), {"line 1, char 1"}, true},
        {write_form("text.xfdl", "this is not a form\n"), {"line 1, char 1", "invalid document structure"}, false},
        {write_form("truncated.xfdl", sample.substr(0, cut)), {cutLine + ", char 31", "expected end of tag"}, true},
        {write_form("unterminated.xfdl", unterminated), {tagLine + ", char 10", "unterminated start tag 'field'"}, true},
        {std::string(TB_SOURCE_DIR) + "/examples/forms/compute-malformed.xfdl", {"PAGE1.FULL.value", "A general parser error has occurred."}, false},
    };
    char *before = nullptr;
    ASSERT_EQ(LocalizationManager_GetDefaultLocale(&before), 0);
    const std::string locale = before ? before : "";
    cp_freeA(before);
    struct RestoreLocale {
        std::string locale;
        ~RestoreLocale() { LocalizationManager_SetDefaultLocale(locale.empty() ? nullptr : locale.c_str()); }
    } restore{locale};
    // The default language (English), then French.
    for (const std::string language : {locale, std::string("fr_CA")}) {
        const bool english = language == locale;
        if (!english) ASSERT_EQ(LocalizationManager_SetDefaultLocale(language.c_str()), 0);
        const std::string unableToLoad = bundle_text(kMsgUnableToLoad), passedOn = bundle_text(118),
                          errorTitle = bundle_text(7020);
        ASSERT_FALSE(unableToLoad.empty());
        ASSERT_FALSE(passedOn.empty());
        if (!english) ASSERT_NE(unableToLoad, "Unable to load form.") << "the French bundle is read";
        for (const Case &c : cases) {
            if (!english && !c.french) continue;
            SCOPED_TRACE(language + " " + c.path);
            FormDocument doc(sys);
            FormReading reading(doc);
            int32_t result = -1;
            ASSERT_TRUE(reading.start(c.path, 0, [&](int32_t r) { result = r; }));
            ASSERT_TRUE(spin_until([&] { return !reading.busy(); }));
            EXPECT_EQ(result, kMsgUnableToLoad);
            const std::string &reason = doc.failure().reason;
            if (english)
                for (const std::string &part : c.reason) EXPECT_NE(reason.find(part), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.path), std::string::npos) << "the reason names the file: " << reason;
            for (const std::string &record : doc.failure().details) EXPECT_NE(record, reason) << "the reason is said by the message";

            // The error form of the report: its label is the viewer's message, its Details (the
            // error history) hold the reason.
            std::string label, history, title;
            install_error_form_builder();
            set_errors_as_error_form(true);
            set_error_form_launcher([&] {
                intptr_t value = 0;
                if (FEGetErrorForm(0, &value) != 0 || !value) return false;
                VQSObject form = reinterpret_cast<VQSObject>(value);
                auto text = [form](const char *reference) {
                    char *t = nullptr;
                    std::string out;
                    if (ZFLGetLiteralByRefEx(form, nullptr, reference, 0, nullptr, nullptr, &t) == 0 && t) out = t;
                    cp_freeA(t);
                    return out;
                };
                label = text("page1.ERROR_LABEL.value");
                history = text("page2.ERROR_HISTORY_FIELD.value");
                title = text("global.global.label");
                ZFLDestroy(form);
                return true;
            });
            report_viewer_message(static_cast<uint32_t>(result), doc.failure().reason, doc.failure().details);
            set_error_form_launcher(nullptr);
            set_errors_as_error_form(false);
            EXPECT_NE(label.find(unableToLoad), std::string::npos) << label;
            // The message itself names the file and the reason, not only its Details (the
            // error form breaks its lines where they are long).
            // (inside a long word, or at a blank, which the next line then leaves out): the
            // texts are compared without their blanks and breaks.
            auto unblanked = [](std::string text) {
                text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                           text.end());
                return text;
            };
            const std::string unbroken = unblanked(label);
            EXPECT_NE(unbroken.find(unblanked(reason)), std::string::npos) << label;
            EXPECT_NE(unbroken.find(unblanked(c.path)), std::string::npos) << "the file: " << label;
            // The Details say each thing once, as the user reads it: the reader's other records,
            // then the message, which names the reason; no source places, no record of the
            // report's title, which titles the window instead.
            auto times = [&history](const std::string &text) {
                size_t n = 0;
                for (size_t at = history.find(text); at != std::string::npos; at = history.find(text, at + 1)) ++n;
                return n;
            };
            EXPECT_EQ(times(reason), 1u) << history;
            EXPECT_EQ(times(unableToLoad), 1u) << history;
            // Records that only say an inner call failed add nothing to the reason below them.
            EXPECT_EQ(times(passedOn), 0u) << history;
            // The reason's sentence is not listed again under another name of the file.
            const std::string message = reason.substr(reason.rfind("Message: ") == std::string::npos ? 0 : reason.rfind("Message: "));
            EXPECT_EQ(times(message), 1u) << history;
            EXPECT_EQ(history.find("(data pool)"), std::string::npos) << history;
            EXPECT_EQ(label.find("(data pool)"), std::string::npos) << label;
            EXPECT_EQ(history.find("\tat "), std::string::npos) << history;
            EXPECT_EQ(history.find("Title="), std::string::npos) << history;
            // (French puts a blank before a colon of its own.)
            if (english) EXPECT_EQ(history.find(" : "), std::string::npos) << "a record's text inside another's: " << history;
            EXPECT_EQ(title, errorTitle);
            // The message wraps at 50 columns: a broken line starts with its next word.
            EXPECT_EQ(label.find("\n "), std::string::npos) << label;
            EXPECT_NE(ZEIsError(), 0) << "the report leaves no error behind";
        }
    }
}

// A signed form whose signature does not hold is shown, and the user is told once the
// window shows it: the error form's message names the signature (or, with -error, a box).
TEST_F(Window, ASignedFormThatDoesNotVerifyIsShownAndReported) {
    const std::string form = std::string(TB_SOURCE_DIR) + "/viewer/tests/forms/signed-unverifiable.xfdl";
    const std::string invalid = "One or more digital signatures are invalid";
    const std::string unverified = "One or more digital signatures could not be verified";
    auto names_signature = [&](const std::string &text) {
        std::string one; // the error form's label is wrapped
        for (char c : text) {
            const bool blank = c == ' ' || c == '\r' || c == '\n';
            if (!(blank && (one.empty() || one.back() == ' '))) one += blank ? ' ' : c;
        }
        return one.find(invalid) != std::string::npos || one.find(unverified) != std::string::npos;
    };
    // While errors become the error form.
    {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form, 0), 0);
        std::string label;
        int launches = 0;
        set_errors_as_error_form(true);
        set_error_form_launcher([&] {
            ++launches;
            intptr_t value = 0;
            if (FEGetErrorForm(0, &value) != 0 || !value) return false;
            VQSObject errorForm = reinterpret_cast<VQSObject>(value);
            char *t = nullptr;
            if (ZFLGetLiteralByRefEx(errorForm, nullptr, "page1.ERROR_LABEL.value", 0, nullptr, nullptr, &t) == 0 && t)
                label = t;
            cp_freeA(t);
            ZFLDestroy(errorForm);
            return true;
        });
        {
            MainWindow w(sys, doc, false);
            EXPECT_EQ(w.windowTitle().toStdString(), "Signed claim") << "the form is shown";
            EXPECT_TRUE(doc.has_form());
            EXPECT_EQ(launches, 1);
            EXPECT_TRUE(names_signature(label)) << label;
            w.document_changed();
            EXPECT_EQ(launches, 1) << "told once";
        }
        set_error_form_launcher(nullptr);
        set_errors_as_error_form(false);
        EXPECT_NE(ZEIsError(), 0);
    }
    // With -error: a box.
    {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form, 0), 0);
        tb::ui::script_boxes({});
        MainWindow w(sys, doc, false);
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(names_signature(boxes[0].text)) << boxes[0].text;
        EXPECT_TRUE(doc.has_form());
    }
    // An unsigned form says nothing.
    {
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(form_file("6.5", "Unsigned"), 0), 0);
        tb::ui::script_boxes({});
        MainWindow w(sys, doc, false);
        EXPECT_TRUE(tb::ui::take_box_records().empty());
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
        pump_frames(sv[1], decoder, frames, std::chrono::steady_clock::now() + std::chrono::seconds(60), 10,
                    [&] { return frames.size() >= count; });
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

// The run ends: a record the channel took while no event loop ran to handle it is handled
// still, and then the viewer's name is given up, so that a sender from then on learns that
// nobody listens.
TEST_F(Window, TheEndHandlesWhatTheChannelTookThenGivesUpTheName) {
    ASSERT_EQ(ZECInitialize(0), 0);
    const std::string name = "qtend" + std::to_string(::getpid());
    ASSERT_EQ(ZECSetIdentifier(0, 0, name.c_str()), 0);
    int32_t wake = -1;
    ASSERT_EQ(ZECGetWakeDescriptor(0, &wake), 0);
    {
        FormDocument doc(sys);
        MainWindow w(sys, doc, false);
        w.watch_channel(wake);
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = ZEC_DATA;
        ASSERT_EQ(ZECSendEvent(0, name.c_str(), r), 0);
        w.end_channel();
        EXPECT_EQ(w.records_received(), 1) << "the record the channel took was dropped";
        EXPECT_NE(ZECSendEvent(0, name.c_str(), r), 0) << "the name still answers after the end";
        ZEClearError(0);
        ZECFreeEventRecord(0, &r);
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
// refuses, and the viewer would go on). A signal taken while start-up runs events before
// the loop (the splash does) still ends the loop once it runs. Once the ending goes, the
// former handlers are back.
TEST_F(Window, ASignalEndsTheViewerWithoutAskingItsWindows) {
    // A plain window with unsaved changes would ask whether to save; nobody answers that
    // for a signal, so the run ends without the question (a quit that asked would be
    // cancelled here by the scripted answer).
    const struct {
        int signal;
        bool embedded;
        bool modified;
        bool beforeTheLoop = false;
    } cases[] = {{SIGTERM, true, false},  {SIGINT, true, false},        {SIGTERM, false, false},
                 {SIGTERM, false, true},  {SIGTERM, false, false, true}, {SIGINT, true, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << (c.embedded ? " embedded" : " plain")
                                        << (c.modified ? ", modified" : "")
                                        << (c.beforeTheLoop ? ", taken before the loop" : ""));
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
                if (c.beforeTheLoop) {
                    // Events run outside any loop, as while the splash shows: the signal is
                    // taken there, where ending a loop has nothing to end.
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                }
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

// A form of one field (holding "q"), a check box, a list, a cancel button and, for the
// large form, 10,000 fields more.
std::string marks_form(size_t more) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                       "version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"><label>Marks</label></global>"
                       "</globalpage><page sid=\"PAGE1\"><global sid=\"global\"/>"
                       "<field sid=\"F\"><itemlocation><x>10</x><y>10</y><width>200</width></itemlocation>"
                       "<value>q</value></field>"
                       "<check sid=\"C\"><itemlocation><x>10</x><y>50</y><width>40</width></itemlocation>"
                       "<value>off</value></check>"
                       "<list sid=\"L\"><itemlocation><x>10</x><y>90</y><width>100</width><height>60</height>"
                       "</itemlocation><group>G</group><value></value></list>"
                       "<cell sid=\"A\"><group>G</group><value>alpha</value></cell>"
                       "<cell sid=\"B\"><group>G</group><value>beta</value></cell>"
                       "<button sid=\"CANCEL\"><itemlocation><x>10</x><y>160</y></itemlocation><value>Cancel</value>"
                       "<type>cancel</type></button>";
    for (size_t i = 0; i < more; ++i)
        text += "<field sid=\"M" + std::to_string(i) + "\"><itemlocation><x>300</x><y>" + std::to_string(10 + 30 * i) +
                "</y><width>100</width></itemlocation><value>m</value></field>";
    return text + "</page></XFDL>\n";
}

// A save takes the form's values (what was typed is taken first) and marks the form
// unchanged; the change pass that follows clears the marks of typed text. An edit that
// reaches the form after the save took its values, before that pass (a fast typist going
// on after Ctrl+S), is kept: the field keeps it, a close asks about it, and the next save
// writes it. Rows: a key, a paste and a Backspace in the field, a check box and a list
// choice; after Ctrl+S, Save As and the Yes of a cancel button's question; each while the
// save writes (after it took the values) and once it is over, before the pass; a small
// form and one of 10,000 fields more. A case a size of form and a way of saving, so that
// each stays short in a sanitizer's build too.
class WindowMarks : public Window, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

TEST_P(WindowMarks, AnEditAfterASaveTookTheValuesIsKeptForTheNextSave) {
    enum class Edit { Key, Paste, Backspace, Check, List };
    enum class Save { CtrlS, SaveAs, CancelsYes };
    enum class Phase { WhileWriting, AfterTheSave };
    const struct {
        Edit edit;
        const char *name, *field, *check, *list; // what the next save writes
    } edits[] = {
        {Edit::Key, "a key", "qzw", "off", ""},
        {Edit::Paste, "a paste", "qzwv", "off", ""},
        {Edit::Backspace, "a Backspace", "q", "off", ""},
        {Edit::Check, "a check box", "qz", "on", ""},
        {Edit::List, "a list choice", "qz", "off", "A"},
    };
    const struct {
        Save save;
        const char *name;
    } saves[] = {{Save::CtrlS, "Ctrl+S"}, {Save::SaveAs, "Save As"}, {Save::CancelsYes, "the cancel question's Yes"}};
    {
        const size_t more = std::get<0>(GetParam());
        const std::string source = write_form("marks-" + std::to_string(more) + ".xfdl", marks_form(more));
        const auto &save = saves[std::get<1>(GetParam())];
        {
            for (const auto &edit : edits)
                for (Phase phase : {Phase::WhileWriting, Phase::AfterTheSave}) {
                    // A check box and a list write into the form at once: while the save
                    // writes they would be in what it wrote.
                    if (phase == Phase::WhileWriting && (edit.edit == Edit::Check || edit.edit == Edit::List)) continue;
                    // Once the cancel's save is over the form is left (nothing takes an
                    // edit): the edit comes while that save writes.
                    if (phase == Phase::AfterTheSave && save.save == Save::CancelsYes) continue;
                    SCOPED_TRACE(std::string(edit.name) + " after " + save.name +
                                 (phase == Phase::WhileWriting ? ", while it writes" : ", once it is over") + ", " +
                                 std::to_string(more + 1) + " fields");
                    const std::string path = folder + "/marks.xfdl", other = folder + "/marks-as.xfdl";
                    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
                    fs::remove(other);
                    FormDocument doc(sys);
                    ASSERT_EQ(doc.open_file(path, 0), 0);
                    MainWindow w(sys, doc, false);
                    w.show();
                    w.activateWindow();
                    QApplication::processEvents();
                    auto *view = w.findChild<PageViewWidget *>();
                    ASSERT_NE(view, nullptr);
                    FieldWidget *field = nullptr;
                    for (FieldWidget *f : editors_showing(w, {"q"}))
                        if (f->plain_text() == "q") field = f;
                    ASSERT_NE(field, nullptr);
                    field->setFocus();
                    QApplication::processEvents();
                    press(field, Qt::Key_End);
                    press(field, Qt::Key_Z, Qt::NoModifier, "z");
                    auto widget_of = [&](const char *ref) {
                        MeasurableItem *m = view->find_item_for_node(item_by_reference(doc.form(), ref));
                        auto *item = dynamic_cast<VisibleItem *>(m);
                        return item ? item->focus_widget() : nullptr;
                    };
                    auto make_edit = [&] {
                        switch (edit.edit) {
                        case Edit::Key: press(field, Qt::Key_W, Qt::NoModifier, "w"); break;
                        case Edit::Paste: field->paste_text("wv"); break;
                        case Edit::Backspace: press(field, Qt::Key_Backspace); break;
                        case Edit::Check:
                            if (QWidget *c = widget_of("PAGE1.C")) press(c, Qt::Key_Space, Qt::NoModifier, " ");
                            break;
                        case Edit::List:
                            if (QWidget *l = widget_of("PAGE1.L")) press(l, Qt::Key_Down);
                            break;
                        }
                    };
                    // The edit made while the save writes: once the save has marked the
                    // form unchanged, having taken its values.
                    bool armed = phase == Phase::WhileWriting;
                    std::function<void()> taken = doc.values_taken;
                    doc.values_taken = [&] {
                        if (taken) taken();
                        if (std::exchange(armed, false)) make_edit();
                    };
                    // The cancel's question is answered Yes; a close's, Cancel.
                    if (save.save == Save::CancelsYes) tb::ui::script_boxes({tb::ui::answer::kYes, tb::ui::answer::kCancel});
                    else tb::ui::script_boxes({tb::ui::answer::kCancel});
                    tb::ui::script_file_dialogs({other});
                    QAction *ctrlS = nullptr;
                    for (QAction *a : w.findChildren<QAction *>())
                        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S)) ctrlS = a;
                    ASSERT_NE(ctrlS, nullptr);
                    switch (save.save) {
                    case Save::CtrlS: ctrlS->trigger(); break;
                    case Save::SaveAs: ASSERT_NE(action_of(w, 57604), nullptr); action_of(w, 57604)->trigger(); break;
                    case Save::CancelsYes: view->run_task(item_by_reference(doc.form(), "PAGE1.CANCEL"), 1); break;
                    }
                    const std::string saved = save.save == Save::SaveAs ? other : path;
                    {
                        FormDocument::ReadResult first = FormDocument::read_form_file(saved, 0);
                        EXPECT_EQ(reference_literal(first.form, "PAGE1.F.value").value_or(""), "qz");
                        FormDocument::discard_read(first);
                    }
                    if (phase == Phase::AfterTheSave) make_edit();
                    // The change pass (the page's timer runs it) and, after the cancel, the
                    // close it asked for.
                    view->apply_form_changes(nullptr, 0, nullptr);
                    for (int i = 0; i < 5; ++i) QApplication::processEvents();
                    std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
                    if (save.save == Save::CancelsYes) {
                        ASSERT_FALSE(boxes.empty()) << "the cancel asked";
                        boxes.erase(boxes.begin());
                        EXPECT_EQ(boxes.size(), 1u) << "the close after the cancel asks about the edit";
                        EXPECT_TRUE(w.isVisible());
                    } else {
                        EXPECT_TRUE(boxes.empty());
                        QCloseEvent close;
                        QApplication::sendEvent(&w, &close);
                        EXPECT_FALSE(close.isAccepted()) << "the close's Cancel keeps the window";
                        EXPECT_EQ(tb::ui::take_box_records().size(), 1u) << "a close asks about the edit";
                    }
                    // The next save writes the edit; then a close asks nothing.
                    tb::ui::script_boxes({});
                    ctrlS->trigger();
                    QApplication::processEvents();
                    FormDocument::ReadResult again = FormDocument::read_form_file(saved, 0);
                    ASSERT_NE(again.form, nullptr);
                    EXPECT_EQ(reference_literal(again.form, "PAGE1.F.value").value_or(""), edit.field);
                    EXPECT_EQ(reference_literal(again.form, "PAGE1.C.value").value_or(""), edit.check);
                    EXPECT_EQ(reference_literal(again.form, "PAGE1.L.value").value_or(""), edit.list);
                    FormDocument::discard_read(again);
                    QCloseEvent last;
                    QApplication::sendEvent(&w, &last);
                    EXPECT_TRUE(last.isAccepted());
                    EXPECT_TRUE(tb::ui::take_box_records().empty()) << "all was saved";
                    tb::ui::end_box_script();
                    tb::ui::end_file_dialog_script();
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SizesAndSaves, WindowMarks,
                         ::testing::Combine(::testing::Values(size_t{0}, size_t{10000}), ::testing::Values(0, 1, 2)));

// A list's choice is taken once the list's own handling of its key is over (posted); a
// window manager's close that the window system hands over before that goes behind the
// choice, and asks about it: the choice is neither lost nor left unasked.
TEST_F(Window, ACloseRightAfterAListChoiceAsksAboutIt) {
    const std::string path = write_form("list-close.xfdl", marks_form(0));
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    w.activateWindow();
    QApplication::processEvents();
    auto *view = w.findChild<PageViewWidget *>();
    ASSERT_NE(view, nullptr);
    auto *item = dynamic_cast<VisibleItem *>(view->find_item_for_node(item_by_reference(doc.form(), "PAGE1.L")));
    ASSERT_NE(item, nullptr);
    QWidget *list = item->focus_widget();
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QApplication::processEvents();
    tb::ui::script_boxes({tb::ui::answer::kCancel});
    // The key and, before the posted choice is taken, the close.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier), up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
    QApplication::sendEvent(list, &up);
    EXPECT_FALSE(close_as_the_window_manager(w)) << "the close waits behind the choice";
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(tb::ui::take_box_records().size(), 1u) << "the close asks about the choice";
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(doc.is_modified());
    tb::ui::end_box_script();
}

// While the viewer's own question about unsaved changes is up (the window's close asks it,
// and so does a cancel button's task), the question holds: a window manager's close made
// then is refused, nothing asks a second time, and the window stays.
TEST_F(Window, TheQuestionsTheViewerAsksHoldEveryOtherCloseOff) {
    const std::string path = write_form("asked.xfdl", marks_form(0));
    struct Way {
        const char *name;
        std::function<void(MainWindow &, PageViewWidget &, FormDocument &)> ask;
    };
    const Way ways[] = {
        {"the window's close", [](MainWindow &w, PageViewWidget &, FormDocument &) { close_as_the_window_manager(w); }},
        {"a cancel button",
         [](MainWindow &, PageViewWidget &view, FormDocument &doc) {
             view.run_task(item_by_reference(doc.form(), "PAGE1.CANCEL"), 1);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        w.show();
        w.activateWindow();
        QCoreApplication::processEvents();
        auto *view = w.findChild<PageViewWidget *>();
        ASSERT_NE(view, nullptr);
        doc.set_modified(true);
        tb::ui::script_boxes({tb::ui::answer::kCancel, tb::ui::answer::kCancel});
        int asked = 0;
        bool up = false, closedUnder = true;
        tb::ui::watch_boxes([&](const tb::ui::BoxRecord &) {
            if (++asked > 1) return;
            up = changes_question_up();
            closedUnder = close_as_the_window_manager(w);
        });
        way.ask(w, *view, doc);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(asked, 1) << "a close under the question asked again";
        EXPECT_TRUE(up) << "the question was not up while it was asked";
        EXPECT_FALSE(closedUnder) << "a close under the question was taken";
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(doc.is_modified());
        tb::ui::end_box_script();
    }
}

} // namespace
} // namespace tb::viewer
