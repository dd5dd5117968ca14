// The viewer's window keeps answering while a signer's revocation list is waited for: with
// the revocation check on and the signer's list server silent, answering after 4 seconds or
// answering at once, every call the viewer makes into verification or a signature's
// demographics (found in the viewer's sources, by the names the form-node and ceremony
// headers declare) runs with the UI thread's event loop turning: signing (the store's listing
// and the check after signing, which asks the signer's list once), pressing the signature's
// button after the change, verifying every signature and asking for the form's verdict. A dialog closed while its signing waits
// for the listing goes no further: nothing is chosen or signed. A window closed during a wait
// leaves the screen at once and closes when the wait ends. What comes from outside the window
// during a wait (a host's requests over the embedding connection, the URL agent's answers on
// the event channel) is carried out and answered after it, in the order it came.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/ceremony.h"
#include "container_server.h"
#include "document/request_queue.h"
#include "embedding/protocol.h"
#include "binding/signing_views.h"
#include "XFDL.h"
#include "form_document.h"
#include "form_reading.h"
#include "formNodeP.h"
#include "main_window.h"
#include "frame/frame_model.h"
#include "items/items.h"
#include "items/node_access.h"
#include "page/document_wait.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include <QAction>
#include <QTextEdit>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include "platform/instrumented.h"
#include "platform/ui/dialog_builder.h"
#include "request_host.h"
#include "signing_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_ext_events.h"
#include "viewer_system.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "page/pane.h"
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace tb::viewer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kPassword = test::kSigningPassword;
// The longest the window may go without its event loop turning: a person's limit. A build
// under a sanitizer runs the window's own work several times slower: there it is 2 s, still
// well below the wait of a silent or slow list (5 s, 4 s) that a stopped loop shows.
constexpr std::chrono::milliseconds kAnswersWithin{tb::platform::kInstrumentedWaitScale == 1 ? 200 : 2000};

// What a call whose signer's list answers at once takes at most: well below the 5 seconds a
// waiter that ignored the answer would wait, whatever the build.
constexpr std::chrono::milliseconds kAnsweredWithin{5000};

// The revocation check by distribution point on, as a user turns it on in the preferences.
class System : public test::SigningSystem {
  public:
    System() : SigningSystem("viewer_signing_waits", "/tmp/tb_viewer_signing_waits_XXXXXX") {}

  protected:
    void prepare(const std::string &prefs) override {
        std::filesystem::create_directories(prefs);
        std::ofstream(prefs + "/prefs.config") << "checkCRLDistributionPoints = on\n";
    }
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A list server (listed_signer.py serve) over a folder of its own, ended with the holder.
class ListServer {
  public:
    ListServer(const std::string &folder, const std::string &kind) : folder_(folder) {
        std::filesystem::create_directories(folder);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execlp("python3", "python3", "-B", TB_VIEWER_TESTS "/listed_signer.py", "serve", folder.c_str(),
                     kind.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c;
        while (line.size() < 16 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~ListServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ListServer(const ListServer &) = delete;
    ListServer &operator=(const ListServer &) = delete;
    int port() const { return port_; }
    size_t requests() const {
        const std::string log = read_text(folder_ + ".log");
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

  private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The longest time the UI thread's event loop went without a turn while `what` ran (its
// timer asks for a turn every 10 ms), the start and the end of `what` included.
std::chrono::milliseconds longest_stall(const std::function<void()> &what) {
    QTimer tick;
    auto last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(10);
    what();
    longest = std::max(longest, Clock::now() - last);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// A wait of the document (the viewer's answer waiter, as a list's request makes it) that lasts
// until `until`, three seconds at most; what the waiter answered.
int32_t wait_until(Clock::time_point until) {
    return answer_waiter()([](void *t) -> int32_t { return Clock::now() >= *static_cast<Clock::time_point *>(t); },
                           &until, 3000);
}

// Turns the event loop (inside a wait, as its waiter does) until `done` holds, `within` at most;
// whether it held.
bool process_until(const std::function<bool()> &done, std::chrono::milliseconds within = std::chrono::seconds(3)) {
    for (const auto end = Clock::now() + within; !done();) {
        if (Clock::now() >= end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the program's event loop until the session ends it (0), for twenty seconds at most (7).
// The limit's timer is scoped, so it cannot end a later test's loop.
int exec_until_the_session_ends() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    limit.start(20000);
    return QApplication::exec();
}

// Ends a script of answers (the boxes', the file dialogs') when the scope ends, however the
// test leaves it, so that a later test never sees answers by script it did not ask for.
class ScriptEnd {
  public:
    explicit ScriptEnd(void (*end)()) : end_(end) {}
    ~ScriptEnd() { end_(); }
    ScriptEnd(const ScriptEnd &) = delete;
    ScriptEnd &operator=(const ScriptEnd &) = delete;

  private:
    void (*end_)();
};

// ---- the places that can wait, from the code

// The functions the headers declare that verify signatures, say what a signature holds, or
// make one (each of them verifies what it signs): the form-node library's and the signing
// ceremony's, read from the generated headers the viewer compiles against.
std::set<std::string> declared_waiting_functions() {
    std::set<std::string> names;
    const std::regex declared(R"(TB_API\s+\w+\s+((ZFL|SC)\w+)\s*\()");
    const std::regex waits(R"(Verif|Demographic|SignForm|CreateSignature|CertificateList|IdentityList|Execute)");
    for (const char *header : {"formNodeP.h", "SigningCeremony.h"}) {
        const std::string text = read_text(std::string(TB_CAPI_GEN) + "/" + header);
        EXPECT_FALSE(text.empty()) << header;
        for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
            const std::string name = (*it)[1];
            // Setting a verdict asks nothing of anyone.
            if (std::regex_search(name, waits) && name.rfind("ZFLSet", 0) != 0) names.insert(name);
        }
    }
    return names;
}

// Which of them the viewer's sources call (outside comments).
std::set<std::string> called_by_the_viewer(const std::set<std::string> &functions) {
    std::set<std::string> called;
    std::vector<std::pair<std::string, std::regex>> calls;
    for (const std::string &f : functions) calls.emplace_back(f, std::regex("\\b" + f + "\\s*\\("));
    for (const char *folder : {"/viewer/src", "/viewer/program"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(std::string(TB_SOURCE_DIR) + folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::istringstream lines(read_text(entry.path().string()));
            for (std::string line; std::getline(lines, line);) {
                const size_t comment = line.find("//");
                if (comment != std::string::npos) line.erase(comment);
                for (const auto &[f, call] : calls)
                    if (line.find(f) != std::string::npos && std::regex_search(line, call)) called.insert(f);
            }
        }
    return called;
}

// ---- the person at the dialogs

struct Person {
    std::vector<int> viewerPresses; // buttons pressed in the viewer dialog, in turn
    size_t nextPress = 0;
    std::string chooses;            // the certificate line chosen holds this
    std::map<int, int> opened;      // dialog id -> times
    std::vector<std::string> banners; // the viewer dialog's banner at each turn
    std::function<void(ui::DescribedDialog &)> whilePressing; // before a press of the viewer dialog

    Person() {
        set_dialog_runner([this](QDialog &d) { return run(d); });
    }
    ~Person() { set_dialog_runner(nullptr); }

    int run(QDialog &dialog) {
        auto *d = dynamic_cast<ui::DescribedDialog *>(&dialog);
        if (!d) return 2;
        ++opened[d->dialogId()];
        switch (d->dialogId()) {
        case 2000: {
            auto *banner = d->findChild<QLabel *>(QStringLiteral("banner"));
            banners.push_back(banner ? banner->text().toStdString() : std::string());
            const int id = nextPress < viewerPresses.size() ? viewerPresses[nextPress++] : 2;
            if (whilePressing) whilePressing(*d);
            if (auto *b = qobject_cast<QPushButton *>(d->control(id))) QTest::mouseClick(b, Qt::LeftButton);
            return d->result();
        }
        case 2015: {
            auto *list = qobject_cast<QListWidget *>(d->control(2016));
            if (!list) return 2;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().toStdString().find(chooses) != std::string::npos) list->setCurrentRow(i);
            d->done(1);
            return 1;
        }
        case 13600: {
            auto *edit = qobject_cast<QLineEdit *>(d->control(1000));
            if (edit) QTest::keyClicks(edit, QString::fromLatin1(kPassword));
            QTest::mouseClick(qobject_cast<QPushButton *>(d->control(1)), Qt::LeftButton);
            return d->result();
        }
        default: return ui::run_modal(dialog);
        }
    }
};

struct Form {
    VQSObject node = ZFLReadForm(TB_VIEWER_FORMS "/signing_twice.xfdl", 0x300000);
    ~Form() {
        if (node) ZFLDestroy(node);
    }
    VQSObject item(const char *ref) const { return ZFLDereference(node, ref, 0, 0x20000); }
};

struct Host {
    QWidget window;
    int modified = 0;
    CeremonyHost host;
    Host() {
        host.window = &window;
        host.markModified = [this] { ++modified; };
        host.reportErrors = [] { ZEClearError(0); };
        host.reportMessage = [](uint32_t, const std::string &) {};
    }
};

// A signer of the kind's own under its list server, in the user's MY store.
struct ListedSigner {
    std::string name;
    std::unique_ptr<ListServer> server;
    explicit ListedSigner(const std::string &kind) {
        name = "Listed " + std::string(kind == "answering" ? "Answering" : kind == "silent" ? "Silent" : "Slow");
        const std::string root = test::SigningSystem::root();
        const std::string folder = root + "/served-" + name.substr(7);
        server = std::make_unique<ListServer>(folder, kind);
        EXPECT_GT(server->port(), 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/root.crl";
        const std::string cmd = "python3 -B '" TB_VIEWER_TESTS "/listed_signer.py' issue '" + root + "/work' '" + root +
                                "/appdata' '" + kPassword + "' '" + name + "' '" + url + "' '" + folder + "/root.crl'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
};

// Every call the viewer makes into verification or demographics, signing included, runs
// with the window answering, whether the signer's list server is silent, slow or answers
// at once; the place a driver of this test does not cover fails it.
TEST(ViewerSigningWaits, EveryCallIntoVerificationKeepsTheWindowAnswering) {
    const std::set<std::string> waiting = declared_waiting_functions();
    ASSERT_TRUE(waiting.count("ZFLGetSignatureDemographicsW")) << "the headers were not read";
    const std::set<std::string> called = called_by_the_viewer(waiting);
    ASSERT_FALSE(called.empty());
    EXPECT_TRUE(test::SigningSystem::hooks().waiter) << "no module took the viewer's waiter";

    for (const char *kind : {"silent", "after:4", "answering"}) {
        SCOPED_TRACE(kind);
        ListedSigner signer(kind);
        Form form;
        ASSERT_NE(form.node, nullptr);
        Host h;
        Person person;
        person.chooses = signer.name;
        // What the window waits for at least when a call reaches the signer's list: the
        // server's delay, or the wait for a silent one.
        const std::chrono::milliseconds reached(std::string(kind) == "answering" ? 0 : 3500);
        auto check = [&](const char *what, const std::function<void()> &call, bool waits = true) {
            const auto began = Clock::now();
            const auto stall = longest_stall(call);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
            EXPECT_LT(stall, kAnswersWithin) << what << " (it took " << took.count() << " ms)";
            if (waits) EXPECT_GE(took, reached) << what << ": the signer's list was not waited for";
            // A list that answers at once ends the wait at once: no call waits the whole
            // window (5 s) for an answer that has come.
            if (std::string(kind) == "answering")
                EXPECT_LT(took, kAnsweredWithin) << what << ": the wait went on after the answer came";
        };
        auto press = [&](const char *button, std::vector<int> presses) {
            person.viewerPresses = std::move(presses);
            person.nextPress = 0;
            run_signing_ceremony(h.host, form.item(button));
        };
        // A change to the form after which its signatures are checked again: the second
        // signature made anew.
        auto change = [&] {
            if (VQSObject second = form.item("PAGE1.SIGSECOND")) EXPECT_EQ(ZFLDeleteSignature(form.node, second), 0);
            press("PAGE1.SIGNSECOND", {2002, 2});
            ZEClearError(0);
        };
        // What each place of the viewer does with the form, as the window does it: the
        // ceremony signs (Sign, then OK), a further signature changes the form, and the first
        // signature's button is pressed after the change; the form's signatures are verified
        // and its verdict asked after a change.
        std::map<std::string, std::function<void()>> drivers = {
            {"SCExecute",
             [&] {
                 const size_t before = signer.server->requests();
                 check("signing", [&] { press("PAGE1.SIGNFIRST", {2002, 2}); });
                 EXPECT_EQ(h.modified, 1) << "signed";
                 // The listing's answer serves the check after signing.
                 EXPECT_EQ(signer.server->requests() - before, 1u) << "one ceremony asks the signer's list once";
                 check("a further signature", [&] { press("PAGE1.SIGNSECOND", {2002, 2}); });
                 EXPECT_EQ(h.modified, 2) << "signed again";
                 // While the signature is checked the dialog says so, and takes only its close.
                 std::string whileChecking;
                 bool signable = true;
                 QObject looking; // the look is not taken once the press has ended
                 QTimer::singleShot(1000, &looking, [&] {
                     for (QWidget *w : QApplication::topLevelWidgets())
                         if (auto *d = dynamic_cast<ui::DescribedDialog *>(w); d && d->dialogId() == 2000) {
                             if (auto *b = d->findChild<QLabel *>(QStringLiteral("banner")))
                                 whileChecking = b->text().toStdString();
                             if (QWidget *advanced = d->control(2003)) signable = advanced->isEnabled();
                         }
                 });
                 person.banners.clear();
                 check("the first button pressed after the change", [&] { press("PAGE1.SIGNFIRST", {2}); });
                 if (std::string(kind) != "answering") {
                     EXPECT_EQ(whileChecking, "The signer is being checked...");
                     EXPECT_FALSE(signable) << "the dialog offered its commands before the check was done";
                 }
                 ASSERT_EQ(person.banners.size(), 1u);
                 EXPECT_NE(person.banners[0], "The signer is being checked...") << "the dialog was not filled in";
                 EXPECT_FALSE(person.banners[0].empty());
             }},
            {"ZFLVerifyAllSignatures",
             [&] {
                 int16_t status = 1;
                 change();
                 check("verifying", [&] { ZFLVerifyAllSignatures(form.node, 0, &status); });
                 ZEClearError(0);
             }},
            {"ZFLGetSignatureVerificationStatus",
             [&] {
                 int16_t status = 1;
                 change();
                 // The verdict verifies only signatures not yet rated, which a further
                 // signature leaves none of (its check rates them all): it need not wait here.
                 check("the verdict", [&] { ZFLGetSignatureVerificationStatus(form.node, &status); }, false);
                 ZEClearError(0);
             }},
        };
        for (const std::string &place : called) {
            SCOPED_TRACE(place);
            auto it = drivers.find(place);
            if (it == drivers.end()) {
                ADD_FAILURE() << "the viewer calls " << place << ", which can wait, and no case here reaches it";
                continue;
            }
            it->second();
        }
    }
}

// A dialog closed while its Sign waits for the listing's list server: the listing's wait
// goes on with the window answering, and then nothing is chosen, asked or signed.
TEST(ViewerSigningWaits, ADialogClosedWhileItsSigningWaitsSignsNothing) {
    ListedSigner signer("silent");
    Form form;
    ASSERT_NE(form.node, nullptr);
    Host h;
    Person person;
    person.chooses = signer.name;
    person.viewerPresses = {2002};
    bool closedAtOnce = false;
    person.whilePressing = [&](ui::DescribedDialog &d) {
        person.whilePressing = nullptr;
        // Half a second into the wait, the person presses OK.
        QTimer::singleShot(500, &d, [&d, &closedAtOnce] {
            if (auto *ok = qobject_cast<QPushButton *>(d.control(2))) QTest::mouseClick(ok, Qt::LeftButton);
            closedAtOnce = true;
        });
    };
    const auto stall = longest_stall([&] { run_signing_ceremony(h.host, form.item("PAGE1.SIGNFIRST")); });
    EXPECT_TRUE(closedAtOnce) << "the close was not taken during the wait";
    EXPECT_LT(stall, kAnswersWithin);
    EXPECT_EQ(person.opened[2015], 0) << "a certificate was offered after the close";
    EXPECT_EQ(person.opened[13600], 0);
    EXPECT_EQ(h.modified, 0);
    EXPECT_EQ(form.item("PAGE1.SIGFIRST"), nullptr) << "signed after the close";
    ZEClearError(0);
}

// The window of a form without changes, closed while the UI thread waits for a list server:
// it leaves the screen at once, the close itself is carried out when the wait ends (the form
// is in the middle of its check until then), and then the window goes.
TEST(ViewerSigningWaits, AWindowClosedDuringAWaitClosesWhenTheWaitEnds) {
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
    auto *w = new MainWindow(sys, doc, false);
    w->setAttribute(Qt::WA_DeleteOnClose);
    bool gone = false;
    QObject::connect(w, &QObject::destroyed, [&gone] { gone = true; });
    w->show();
    bool closedDuring = true, shownDuring = true, goneDuring = true;
    QTimer::singleShot(300, w, [&] {
        closedDuring = w->close();
        shownDuring = w->isVisible();
        goneDuring = gone;
    });
    // A wait of a second and a half, as a list's request makes it.
    ASSERT_EQ(wait_until(Clock::now() + std::chrono::milliseconds(1500)), 1);
    EXPECT_FALSE(closedDuring) << "the window closed in the middle of the check";
    EXPECT_FALSE(shownDuring) << "the window stayed on the screen";
    EXPECT_FALSE(goneDuring);
    const auto ended = Clock::now();
    while (!gone && Clock::now() - ended < std::chrono::seconds(3)) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(gone) << "the close was not carried out after the wait";
    if (!gone) delete w;
}

// ---- every command a person can reach, during a wait

// How the wait under test runs: a ceremony whose dialog stays up (modal) while its Sign
// waits for the listing, one whose dialog the person closes during that wait, and a check of
// the signatures that shows no dialog at all.
enum class During { DialogShown, DialogHidden, NoDialog };

// The window's commands from its own table (the tool bar's records) with their keys, as the
// window made them.
std::vector<QAction *> table_commands(MainWindow &w) {
    std::vector<QAction *> out;
    for (QAction *a : w.findChildren<QAction *>()) {
        const int command = a->data().toInt();
        for (const ToolRecord &r : kToolTable)
            if (r.command && r.command == command && r.style != ToolStyle::Separator) out.push_back(a);
    }
    return out;
}

QPoint centre_in(QWidget &w, QWidget *child) { return child->mapTo(&w, child->rect().center()); }

// The first ceremony of a wait with a dialog: Sign is pressed, which waits for the listing,
// and the dialog stays up or is closed with OK; `act` runs half a second into that wait. The
// first press of the viewer dialog only. The timer hangs off `context`, which the caller
// ends with the wait, so that a wait shorter than half a second leaves no call of `act` behind.
void arm_first_press(Person &person, During during, QObject &context, std::function<void()> act) {
    person.viewerPresses = {2002, 2};
    auto armed = std::make_shared<bool>(true);
    person.whilePressing = [armed, during, &context, act = std::move(act)](ui::DescribedDialog &d) {
        if (!std::exchange(*armed, false)) return;
        if (during == During::DialogShown) {
            d.setWindowModality(Qt::ApplicationModal);
            d.show();
        } else {
            QTimer::singleShot(250, &d, [&d] {
                if (auto *ok = qobject_cast<QPushButton *>(d.control(2))) QTest::mouseClick(ok, Qt::LeftButton);
            });
        }
        QTimer::singleShot(500, &context, act);
    };
}

// Runs a wait of the kind on a window's form (its signature button pressed, or a check of its
// signatures with no dialog), with `act` called half a second into it; false when the wait
// did not last that long. The ceremony's person is `person` (who chooses the caller's signer)
// or, without one, a person of its own choosing a signer that answers after a second.
bool run_a_wait(During during, MainWindow &w, FormDocument &doc, const std::function<void()> &act,
                Person *person = nullptr) {
    bool acted = false;
    auto acting = [&] {
        acted = true;
        act();
    };
    // The timers of `acting` end with this call: the wait may run inside an event loop that
    // goes on after it.
    QObject context;
    if (during == During::NoDialog) {
        QTimer::singleShot(500, &context, acting);
        wait_until(Clock::now() + std::chrono::milliseconds(1500));
        return acted;
    }
    auto *page = w.findChild<PageViewWidget *>();
    auto *item = page ? dynamic_cast<VisibleItem *>(
                            page->find_item_for_node(ZFLDereference(doc.form(), "PAGE1.SIGNFIRST", 0, 0x20000)))
                      : nullptr;
    if (!item || !item->widget()) return false;
    // A person of its own only when none is given: a person takes the viewer's dialogs.
    std::unique_ptr<ListedSigner> signer;
    std::unique_ptr<Person> own;
    if (!person) {
        signer = std::make_unique<ListedSigner>("after:1");
        own = std::make_unique<Person>();
        own->chooses = signer->name;
        person = own.get();
    }
    arm_first_press(*person, during, context, acting);
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, centre_in(w, item->widget()));
    return acted;
}

void type_into(QWindow *window, const char *text) {
    for (const char *c = text; *c; ++c) QTest::keyClick(window, *c);
}

// During a wait, whatever way the wait came about, the person clicks into the field and types,
// presses every command of the tool bar (a click and its key), presses the signature button
// again and types more: nothing runs inside the wait (no dialog, no box, no second ceremony,
// no save, the field as it was); afterwards the keys have landed in the field in order and
// the commands have run in their turn, the form is not saved half signed and no error came.
TEST(ViewerSigningWaits, EveryCommandDuringAWaitWaitsItsTurn) {
    struct Case {
        During during;
        const char *kind;
    };
    const Case cases[] = {{During::DialogShown, "silent"}, {During::DialogHidden, "silent"},
                          {During::DialogHidden, "after:1"}, {During::DialogShown, "after:1"},
                          {During::NoDialog, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(static_cast<int>(c.during)));
        std::unique_ptr<ListedSigner> signer;
        if (*c.kind) signer = std::make_unique<ListedSigner>(c.kind);
        const std::string path = test::SigningSystem::root() + "/commands.xfdl";
        std::filesystem::copy_file(TB_VIEWER_FORMS "/signing_twice.xfdl", path,
                                   std::filesystem::copy_options::overwrite_existing);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        w.show();
        QApplication::processEvents();
        auto *page = w.findChild<PageViewWidget *>();
        ASSERT_NE(page, nullptr);
        auto widget_of = [&](const char *ref) -> QWidget * {
            auto *item = dynamic_cast<VisibleItem *>(page->find_item_for_node(ZFLDereference(doc.form(), ref, 0, 0x20000)));
            return item ? item->widget() : nullptr;
        };
        QWidget *field = widget_of("PAGE1.NAME");
        QWidget *button = widget_of("PAGE1.SIGNFIRST");
        ASSERT_NE(field, nullptr);
        ASSERT_NE(button, nullptr);
        auto field_text = [&] {
            auto *e = qobject_cast<QTextEdit *>(field);
            return e ? e->toPlainText().toStdString() : std::string();
        };
        const std::string before = field_text();
        const auto savedAt = std::filesystem::last_write_time(path);
        ui::take_box_records();
        ui::script_file_dialogs({});
        const ScriptEnd fileDialogScript(ui::end_file_dialog_script);
        ui::take_file_dialog_records();
        QWindow *window = w.windowHandle();
        ASSERT_NE(window, nullptr);

        Person person;
        if (signer) person.chooses = signer->name;
        bool acted = false, waitedMeanwhile = false, heldMeanwhile = false;
        std::string textMeanwhile;
        size_t boxesMeanwhile = 0, fileDialogsMeanwhile = 0;
        int viewerDialogsMeanwhile = 0;
        bool savedMeanwhile = false;
        // What the person does, half a second into the wait.
        auto act = [&] {
            acted = true;
            waitedMeanwhile = document_waiting();
            QTest::mouseClick(window, Qt::LeftButton, {}, centre_in(w, field));
            type_into(window, "ab");
            for (QAction *a : table_commands(w)) {
                if (QWidget *b = w.findChild<QToolBar *>()->widgetForAction(a); b && b->isVisible())
                    QTest::mouseClick(window, Qt::LeftButton, {}, centre_in(w, b));
                for (const QKeySequence &k : a->shortcuts())
                    if (!k.isEmpty()) QTest::keyClick(window, k[0].key(), k[0].keyboardModifiers());
                a->trigger(); // and as a program would trigger it
            }
            type_into(window, "cd");
            QTest::mouseClick(window, Qt::LeftButton, {}, centre_in(w, button));
            heldMeanwhile = input_held();
            textMeanwhile = field_text();
            boxesMeanwhile = ui::take_box_records().size();
            fileDialogsMeanwhile = ui::take_file_dialog_records().size();
            viewerDialogsMeanwhile = person.opened[2000];
            savedMeanwhile = std::filesystem::last_write_time(path) != savedAt;
        };
        // The first ceremony: Sign waits for the listing; the dialog stays up or is closed.
        run_a_wait(c.during, w, doc, act, &person);
        // The wait is over; what was held runs in its turn.
        for (auto end = Clock::now() + std::chrono::seconds(10); document_busy() && Clock::now() < end;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        ASSERT_TRUE(acted) << "the wait did not last half a second";
        EXPECT_TRUE(waitedMeanwhile);
        EXPECT_FALSE(document_busy()) << "what was held was not all delivered";
        EXPECT_EQ(textMeanwhile, before) << "keys reached the field inside the wait";
        EXPECT_EQ(boxesMeanwhile, 0u) << "a command asked something inside the wait";
        EXPECT_EQ(fileDialogsMeanwhile, 0u) << "a command opened a file dialog inside the wait";
        EXPECT_LE(viewerDialogsMeanwhile, 1) << "a second ceremony started inside the first";
        EXPECT_FALSE(savedMeanwhile) << "the form was saved inside the wait";
        if (c.during == During::DialogShown) {
            // The modal dialog keeps the person's keys from the page, as it always has.
            EXPECT_EQ(field_text(), before);
        } else {
            EXPECT_TRUE(heldMeanwhile);
            // Typed where the click put the caret, in order.
            std::string after = field_text();
            const size_t typed = after.find("abcd");
            EXPECT_NE(typed, std::string::npos) << "the keys did not land in order: " << after;
            if (typed != std::string::npos) EXPECT_EQ(after.erase(typed, 4), before);
            // The commands ran in their turn: Open asked for a file (none is given).
            EXPECT_FALSE(ui::take_file_dialog_records().empty()) << "the commands did not run after the wait";
        }
        EXPECT_NE(ZEIsError(), 0) << "an error was left";
        // Nothing half signed was written: a saved signature holds its signed data.
        const std::string saved = read_text(path);
        if (saved.find("sid=\"SIGFIRST\"") != std::string::npos)
            EXPECT_NE(saved.find("<mimedata"), std::string::npos) << "a half-made signature was saved";
        ui::end_file_dialog_script();
        ZEClearError(0);
    }
}

// The window closed (as a window manager closes it) after text was typed during a wait: the
// close comes after the text, asks about the change with the window on the screen, and
// Cancel keeps the window.
TEST(ViewerSigningWaits, AWindowClosedAfterTypingDuringAWaitAsksWithTheWindowShown) {
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    QApplication::processEvents();
    auto *page = w.findChild<PageViewWidget *>();
    ASSERT_NE(page, nullptr);
    auto *item = dynamic_cast<VisibleItem *>(page->find_item_for_node(ZFLDereference(doc.form(), "PAGE1.NAME", 0, 0x20000)));
    ASSERT_TRUE(item && item->widget());
    QWindow *window = w.windowHandle();
    ui::script_boxes({ui::answer::kCancel});
    bool shownDuring = false;
    QTimer::singleShot(300, &w, [&] {
        QTest::mouseClick(window, Qt::LeftButton, {}, centre_in(w, item->widget()));
        type_into(window, "xyz");
        w.close();
        shownDuring = w.isVisible();
    });
    wait_until(Clock::now() + std::chrono::milliseconds(1200));
    for (auto end = Clock::now() + std::chrono::seconds(3); document_busy() && Clock::now() < end;)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    const std::vector<ui::BoxRecord> boxes = ui::take_box_records();
    ui::end_box_script();
    EXPECT_TRUE(shownDuring) << "the window left the screen with typed text in it";
    ASSERT_EQ(boxes.size(), 1u) << "the close did not ask about the typed text";
    EXPECT_TRUE(w.isVisible()) << "Cancel did not keep the window";
    EXPECT_TRUE(doc.is_modified());
    ZEClearError(0);
}

// Open asked while the window's form is still being read waits for the read: the read form
// is taken, and only then is the other form opened (in a viewer of its own, as a second form
// always is), so nothing typed into it can be replaced by the read's result. Meanwhile the
// window is titled by the file being read and says that it is read.
TEST(ViewerSigningWaits, OpenDuringAReadWaitsForTheReadForm) {
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    MainWindow w(sys, doc, false);
    w.show();
    QApplication::processEvents();
    QWindow *window = w.windowHandle();
    ASSERT_NE(window, nullptr);
    ui::script_file_dialogs({std::string(TB_VIEWER_FORMS "/signed-stripped.xfdl")});
    const ScriptEnd fileDialogScript(ui::end_file_dialog_script);
    ui::take_file_dialog_records();
    FormReading reading(doc);
    w.reading_form(TB_VIEWER_FORMS "/signing_twice.xfdl", 0);
    EXPECT_EQ(w.windowTitle().toStdString(), "signing_twice.xfdl") << "the window was not titled by the file";
    ASSERT_TRUE(reading.start(TB_VIEWER_FORMS "/signing_twice.xfdl", 0, [&w](int32_t) { w.document_changed(); }));
    // Ctrl+O at once, and as a program triggers it.
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    for (QAction *a : table_commands(w))
        if (a->data().toInt() == 57601) a->trigger();
    const size_t asked = ui::take_file_dialog_records().size();
    for (auto end = Clock::now() + std::chrono::seconds(10); (reading.busy() || document_busy()) && Clock::now() < end;)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    EXPECT_EQ(asked, 0u) << "Open asked for a form while the first was still being read";
    EXPECT_FALSE(ui::take_file_dialog_records().empty()) << "Open did not run after the read";
    EXPECT_EQ(doc.title(), "signing_twice.xfdl") << "the read form was not the one kept";
    EXPECT_EQ(w.windowTitle().toStdString(), "Signing twice");
    ui::end_file_dialog_script();
    ZEClearError(0);
}

// The task words the items' `type` takes, from the viewer's own table of them.
std::vector<std::string> task_words() {
    std::vector<std::string> words;
    const std::string text = read_text(TB_SOURCE_DIR "/viewer/src/items/activated_event.cpp");
    const std::regex word(R"re(\{"(\w+)",\s*task_type::)re");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) words.push_back((*it)[1]);
    return words;
}

// A button of every task type pressed during a wait: no task runs inside it (no press or task
// writes its button's `activated`), and each runs in its turn once the wait is over.
TEST(ViewerSigningWaits, EveryTaskTypeDuringAWaitWaitsItsTurn) {
    const std::vector<std::string> words = task_words();
    ASSERT_GE(words.size(), 15u) << "the table of task words was not read";
    std::string form = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                       "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
                       "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>\n"
                       "<page sid=\"PAGE1\"><global sid=\"global\"><label>Tasks</label></global>\n";
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        form += "<button sid=\"B_" + w + "\"><value>" + w + "</value><type>" + w + "</type>" +
                "<itemlocation><x>" + std::to_string(10 + (i % 4) * 110) + "</x><y>" + std::to_string(10 + (i / 4) * 40) +
                "</y><width>100</width><height>30</height></itemlocation>";
        if (w == "signature")
            form += "<signature>SIG_B</signature><signformat>application/vnd.xfdl;engine=\"CryptoAPI\"</signformat>";
        form += "</button>\n";
    }
    // A value its format refuses: a submit or done is refused by the form's policy, so the
    // form stays changed and the cancel asks (and its Cancel keeps the form for the buttons
    // after it).
    form += "<field sid=\"BAD\"><itemlocation><x>10</x><y>300</y></itemlocation><value>twelve</value>"
            "<format><datatype>integer</datatype></format></field>\n";
    form += "</page></XFDL>\n";
    const std::string path = test::SigningSystem::root() + "/tasks.xfdl";
    std::ofstream(path) << form;
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0);
    MainWindow w(sys, doc, false);
    w.show();
    QApplication::processEvents();
    auto *page = w.findChild<PageViewWidget *>();
    ASSERT_NE(page, nullptr);
    QWindow *window = w.windowHandle();
    ui::script_file_dialogs({});
    ui::script_boxes(std::vector<int>(64, ui::answer::kCancel));
    const ScriptEnd boxScript(ui::end_box_script);
    doc.set_modified(true);
    auto activated = [&](const std::string &word) {
        return reference_literal(ZFLDereference(doc.form(), ("PAGE1.B_" + word).c_str(), 0, 0x20000), "activated");
    };
    // `activated` holds a word that no press or task writes: either changes it.
    for (const std::string &word : words)
        ZFLSetLiteralByRef(ZFLDereference(doc.form(), ("PAGE1.B_" + word).c_str(), 0, 0x20000), "activated", 0,
                           "untouched");
    std::vector<std::string> ranInside, pressed;
    QTimer::singleShot(300, &w, [&] {
        for (const std::string &word : words) {
            auto *item = dynamic_cast<VisibleItem *>(
                page->find_item_for_node(ZFLDereference(doc.form(), ("PAGE1.B_" + word).c_str(), 0, 0x20000)));
            if (!item || !item->widget()) continue;
            QTest::mouseClick(window, Qt::LeftButton, {}, centre_in(w, item->widget()));
            pressed.push_back(word);
        }
        for (const std::string &word : words)
            if (activated(word) != "untouched") ranInside.push_back(word);
    });
    wait_until(Clock::now() + std::chrono::milliseconds(1200));
    for (auto end = Clock::now() + std::chrono::seconds(10); document_busy() && Clock::now() < end;)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    EXPECT_EQ(pressed.size(), words.size()) << "a button of the table has no widget";
    EXPECT_TRUE(ranInside.empty()) << "a task ran inside the wait: " << ::testing::PrintToString(ranInside);
    std::vector<std::string> notRun;
    for (const std::string &word : pressed)
        if (activated(word) == "untouched") notRun.push_back(word);
    EXPECT_TRUE(notRun.empty()) << "tasks that did not run after the wait: " << ::testing::PrintToString(notRun);
    ui::end_file_dialog_script();
    ZEClearError(0);
}

// A read of the window's form that waits for a signer's list (on the reading thread, where
// the waiter does not wait) tells the window, which says that the signatures are checked;
// the form, once shown, takes the words away.
TEST(ViewerSigningWaits, AReadThatWaitsForAListSaysTheSignaturesAreChecked) {
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    MainWindow w(sys, doc, false);
    w.reading_form(TB_VIEWER_FORMS "/signing_twice.xfdl", 0);
    on_signature_check_waiting([&w] { w.signatures_being_checked(); });
    int32_t waited = -1;
    std::thread reader([&waited] { waited = answer_waiter()([](void *) -> int32_t { return 0; }, nullptr, 10); });
    reader.join();
    on_signature_check_waiting(nullptr);
    QApplication::processEvents();
    EXPECT_EQ(waited, 0) << "the waiter waited off the UI thread";
    EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), "The signer is being checked...");
    ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
    w.document_changed();
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
}

// ---- what comes from outside the window during a wait: the host's requests, the agent's answers

// The host's requests as the embedding protocol defines them: the names and numbers of the
// host's types, read from the protocol's header.
std::vector<std::pair<std::string, embed::Type>> host_types() {
    std::vector<std::pair<std::string, embed::Type>> types;
    const std::string text = read_text(TB_SOURCE_DIR "/viewer/src/embedding/protocol.h");
    const size_t from = text.find("// host → viewer"), to = text.find("// viewer → host");
    if (from == std::string::npos || to == std::string::npos) return types;
    const std::string part = text.substr(from, to - from);
    const std::regex entry(R"((\w+)\s*=\s*(\d+),)");
    for (std::sregex_iterator it(part.begin(), part.end(), entry), end; it != end; ++it)
        types.emplace_back((*it)[1], static_cast<embed::Type>(std::stoi((*it)[2])));
    return types;
}

std::string small_form(const char *label) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                       "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
                       "<globalpage sid=\"global\"><global sid=\"global\"><label>") +
           label + "</label></global></globalpage>\n<page sid=\"PAGE1\"><global sid=\"global\"></global></page></XFDL>\n";
}

// The frames the host's end has been sent so far (without waiting).
std::vector<embed::Frame> frames_at(int fd, embed::Decoder &decoder) {
    std::vector<embed::Frame> frames;
    for (;;) {
        uint8_t buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        decoder.feed(buf, static_cast<size_t>(n));
    }
    for (embed::Frame f; decoder.next(&f);) frames.push_back(f);
    return frames;
}

// The answers among `frames` (their Result frames): the request each answers, as its number,
// and its status, in order.
std::vector<std::pair<int, int32_t>> results_in(const std::vector<embed::Frame> &frames) {
    std::vector<std::pair<int, int32_t>> answers;
    for (const embed::Frame &f : frames) {
        embed::Type request{};
        int32_t status = 0;
        if (f.type == embed::Type::Result && embed::read_result(f.payload, &request, &status))
            answers.emplace_back(static_cast<int>(request), status);
    }
    return answers;
}

// Whether the viewer's end of a socket pair has nothing left unread: nothing waits there, or
// all that the host sent before it ended its side was read.
bool all_read(int viewerEnd) {
    uint8_t byte;
    return ::recv(viewerEnd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Every request a host can send (from the protocol's own definitions), sent during a wait of
// every kind, the host ending its side after the Close as a host closes: none is carried out
// or answered inside the wait (the form, the host's mode and parameters, the window's size
// stay as they were, nothing goes back, the session goes on), and afterwards every one is
// carried out and answered in the order it came, the Close last, after which the session
// ends.
TEST(ViewerSigningWaits, EveryHostRequestDuringAWaitIsAnsweredAfterItInOrder) {
    const auto types = host_types();
    ASSERT_GE(types.size(), 12u) << "the protocol's host types were not read";
    const std::string loadPath = test::SigningSystem::root() + "/loaded.xfdl";
    std::ofstream(loadPath) << small_form("Loaded");
    std::u16string streamed;
    for (char c : small_form("Streamed")) streamed += static_cast<char16_t>(c);
    // A payload the viewer takes for each request; the site's answers are the host's answers to
    // calls of the viewer, not requests: they are answered by nothing.
    const std::map<std::string, std::vector<uint8_t>> payloads = {
        {"LoadStream", embed::utf16le_bytes(streamed)},
        {"LoadFile", embed::make_load_file(loadPath, "")},
        {"SetXMLInstance", embed::make_instance({1, "inst", u"<a/>", ""})},
        {"SetHostMode", embed::make_u16(embed::kHostHtmlObject)},
        {"SetContainerParams", embed::make_params({{"retain_viewer", "on"}})},
        {"SetContainerWindow", embed::make_u64(0)},
        {"Save", {}},
        {"Close", {}},
        {"OfferDisplaySite", embed::make_u16(0)},
        {"SiteAnswer", embed::make_site_answer({99, 0, 0, true})},
        {"SiteResult", embed::make_site_outcome({99, true, ""})},
        {"SetContainerSize", embed::make_window_size({301, 203})},
    };
    for (During during : {During::DialogShown, During::DialogHidden, During::NoDialog}) {
        SCOPED_TRACE(static_cast<int>(during));
        const std::string path = test::SigningSystem::root() + "/hosted.xfdl";
        std::filesystem::copy_file(TB_VIEWER_FORMS "/signing_twice.xfdl", path,
                                   std::filesystem::copy_options::overwrite_existing);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, true);
        w.resize(900, 700); // room for the page, as a host's window gives it
        w.show();
        QApplication::processEvents();
        const QSize size = w.size();
        embed::Decoder decoder;
        std::vector<embed::Type> asked;
        std::vector<embed::Frame> answeredMeanwhile;
        bool formKept = false, modeKept = false, paramsKept = false, sizeKept = false, readMeanwhile = false;
        {
            ContainerServer server(sv[0], doc, w);
            const VQSObject form = doc.form();
            auto act = [&] {
                std::vector<uint8_t> bytes;
                auto put = [&](const std::string &name, embed::Type type) {
                    auto p = payloads.find(name);
                    if (p == payloads.end()) {
                        ADD_FAILURE() << "the host's request " << name << " is not sent by this test";
                        return;
                    }
                    const std::vector<uint8_t> frame = embed::encode(type, p->second);
                    bytes.insert(bytes.end(), frame.begin(), frame.end());
                    if (name.rfind("Site", 0) != 0) asked.push_back(type);
                };
                for (const auto &[name, type] : types)
                    if (name != "Close") put(name, type);
                put("Close", embed::Type::Close); // the host's last word
                ASSERT_EQ(::send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
                // As a host closes: after the Close it sends nothing more.
                ::shutdown(sv[1], SHUT_WR);
                // The viewer reads them inside the wait: all that was sent is taken, and then
                // some more turns of the loop.
                readMeanwhile = process_until([&] { return all_read(sv[0]); });
                for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
                answeredMeanwhile = frames_at(sv[1], decoder);
                formKept = doc.form() == form;
                modeKept = server.host_mode() == embed::kHostStandalone;
                paramsKept = server.param("retain_viewer").empty();
                sizeKept = w.size() == size;
            };
            // The wait runs in the program's event loop; once it is over the requests are
            // carried out in their turn, the Close last, which ends the session and the loop.
            bool waited = false;
            QTimer::singleShot(0, &w, [&] { waited = run_a_wait(during, w, doc, act); });
            EXPECT_EQ(exec_until_the_session_ends(), 0) << "the session did not end after the Close";
            ASSERT_TRUE(waited) << "the wait did not last half a second";
            EXPECT_EQ(server.host_mode(), embed::kHostHtmlObject) << "SetHostMode was not carried out";
            EXPECT_EQ(server.param("retain_viewer"), "on") << "SetContainerParams was not carried out";
        }
        EXPECT_TRUE(readMeanwhile) << "the viewer did not read the requests inside the wait";
        EXPECT_TRUE(answeredMeanwhile.empty()) << answeredMeanwhile.size() << " frames went to the host inside the wait";
        EXPECT_TRUE(formKept) << "the form was replaced inside the wait";
        EXPECT_TRUE(modeKept) << "the host's mode changed inside the wait";
        EXPECT_TRUE(paramsKept) << "the host's parameters changed inside the wait";
        EXPECT_TRUE(sizeKept) << "the window was resized inside the wait";
        EXPECT_EQ(w.size(), QSize(301, 203)) << "SetContainerSize was not carried out";
        bool savedWhole = false;
        const std::vector<embed::Frame> after = frames_at(sv[1], decoder);
        for (const embed::Frame &f : after)
            if (f.type == embed::Type::SaveData) {
                std::u16string text;
                savedWhole = embed::read_utf16le(f.payload, &text) && text.find(u"Loaded") != std::u16string::npos;
            }
        std::vector<int> askedNumbers, answeredNumbers;
        for (embed::Type t : asked) askedNumbers.push_back(static_cast<int>(t));
        for (const auto &[request, status] : results_in(after)) {
            answeredNumbers.push_back(request);
            const bool mustSucceed = request == static_cast<int>(embed::Type::Save) ||
                                     request == static_cast<int>(embed::Type::LoadFile) ||
                                     request == static_cast<int>(embed::Type::Close);
            EXPECT_TRUE(!mustSucceed || status == embed::kOk) << request << ": " << status;
        }
        EXPECT_EQ(answeredNumbers, askedNumbers) << "not every request was answered, in order";
        EXPECT_TRUE(savedWhole) << "Save did not hand over the form loaded before it";
        ::close(sv[1]);
        ZEClearError(0);
    }
}

// The records the request queue takes from the URL agent, read from the queue's own test of
// them.
std::vector<std::string> agent_record_types() {
    std::vector<std::string> types;
    const std::string text = read_text(TB_SOURCE_DIR "/viewer/src/document/request_queue.cpp");
    const size_t from = text.find("bool is_agent_record(");
    if (from == std::string::npos) return types;
    const std::string body = text.substr(from, text.find("\n}\n", from) - from);
    const std::regex type(R"(record\.type == (ZEC_\w+))");
    for (std::sregex_iterator it(body.begin(), body.end(), type), end; it != end; ++it) types.push_back((*it)[1]);
    return types;
}

// This process listens as the URL agent on a channel of its own (a private runtime folder),
// so that what it sends to the agent's name comes back to the window as the agent's answers.
struct OwnAgentChannel {
    std::string runtime, formerRuntime;
    bool hadRuntime = false;
    int32_t wake = -1;
    OwnAgentChannel() {
        runtime = test::SigningSystem::root() + "/run-agent";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (const char *r = std::getenv("XDG_RUNTIME_DIR")) {
            hadRuntime = true;
            formerRuntime = r;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(ZECInitialize(0), 0);
        EXPECT_EQ(ZECSetIdentifier(0, 0, kAgentIdentifier), 0);
        EXPECT_EQ(ZECGetWakeDescriptor(0, &wake), 0);
    }
    ~OwnAgentChannel() {
        ZECShutdown(0);
        if (hadRuntime) ::setenv("XDG_RUNTIME_DIR", formerRuntime.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
};

// Every kind of answer the queue takes from the URL agent (from the queue's own test of
// records), sent during a wait of every kind for a request the queue holds: none is handled
// inside the wait (no report, the request still waits for its answer); afterwards each is
// handled in the order it came (those for the request while it is still there, so reported,
// and then the result that ends it).
TEST(ViewerSigningWaits, EveryAgentAnswerDuringAWaitIsHandledAfterItInOrder) {
    const std::vector<std::string> kinds = agent_record_types();
    ASSERT_GE(kinds.size(), 4u) << "the queue's agent records were not read";
    const std::map<std::string, int16_t> numbers = {
        {"ZEC_REQUEST", ZEC_REQUEST}, {"ZEC_RESULT", ZEC_RESULT}, {"ZEC_DISPLAY", ZEC_DISPLAY}, {"ZEC_ACK", ZEC_ACK}};
    for (During during : {During::DialogShown, During::DialogHidden, During::NoDialog}) {
        SCOPED_TRACE(static_cast<int>(during));
        OwnAgentChannel channel;
        const std::string path = test::SigningSystem::root() + "/answered.xfdl";
        std::filesystem::copy_file(TB_VIEWER_FORMS "/signing_twice.xfdl", path,
                                   std::filesystem::copy_options::overwrite_existing);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        RequestWiring wiring(sys, doc, &w, false);
        w.show();
        w.watch_channel(channel.wake);
        QApplication::processEvents();
        RequestList *queue = doc.request_list();
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(queue->add_request("http://127.0.0.1:9/link", "", "", kRequestLink, false), 0);
        ASSERT_EQ(queue->requests().size(), 1u);
        const int32_t key = queue->requests()[0].number;
        ui::script_boxes({});
        const ScriptEnd boxScript(ui::end_box_script);
        ui::take_box_records();
        size_t boxesMeanwhile = 0, requestsMeanwhile = 0;
        bool receivedMeanwhile = false;
        auto act = [&] {
            const int receivedBefore = w.records_received();
            int sent = 0;
            // Each kind in the queue's order, the result that ends the request last.
            std::vector<std::string> order;
            for (const std::string &k : kinds)
                if (k != "ZEC_RESULT") order.push_back(k);
            order.push_back("ZEC_RESULT");
            for (const std::string &k : order) {
                auto n = numbers.find(k);
                if (n == numbers.end()) {
                    ADD_FAILURE() << "the queue takes " << k << " from the agent, which this test does not send";
                    continue;
                }
                ZECEventRecord *r = nullptr;
                ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
                r->type = n->second;
                r->requestKey = key;
                if (r->type == ZEC_REQUEST) r->u.request.url = cp_strdupA("http://127.0.0.1:9/other");
                if (r->type == ZEC_RESULT) r->u.result.resultStatus = 0;
                EXPECT_EQ(ZECSendEvent(0, kAgentIdentifier, r), 0) << k;
                ZECFreeEventRecord(0, &r);
                ++sent;
            }
            // The window takes them inside the wait: every one sent is received, and then
            // some more turns of the loop.
            receivedMeanwhile = process_until([&] { return w.records_received() >= receivedBefore + sent; });
            for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
            boxesMeanwhile = ui::take_box_records().size();
            requestsMeanwhile = queue->requests().size();
        };
        ASSERT_TRUE(run_a_wait(during, w, doc, act)) << "the wait did not last half a second";
        for (auto end = Clock::now() + std::chrono::seconds(10); document_busy() && Clock::now() < end;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        const size_t boxesAfter = ui::take_box_records().size();
        ui::end_box_script();
        EXPECT_TRUE(receivedMeanwhile) << "the window did not take the answers inside the wait";
        EXPECT_EQ(boxesMeanwhile, 0u) << "an answer was reported inside the wait";
        EXPECT_EQ(requestsMeanwhile, 1u) << "the request was ended inside the wait";
        // The request and the display answers are refused with a report each, while the
        // request is still there; then the result ends it.
        EXPECT_EQ(boxesAfter, 2u) << "the answers were not all handled after the wait, in order";
        EXPECT_TRUE(queue->requests().empty()) << "the result was not handled after the wait";
        w.end_channel();
        ZEClearError(0);
    }
}

// A viewer that ends while a host's requests wait their turn answers each of them (as not
// done; the Close as done) before it goes: the host is never left waiting for an answer.
TEST(ViewerSigningWaits, AViewerEndedDuringAWaitAnswersEveryRequestItTook) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
    MainWindow w(sys, doc, true);
    w.show();
    QApplication::processEvents();
    embed::Decoder decoder;
    std::vector<embed::Frame> meanwhile, atEnd;
    auto server = std::make_unique<ContainerServer>(sv[0], doc, w);
    auto act = [&] {
        std::vector<uint8_t> bytes;
        for (const std::vector<uint8_t> &f : {embed::encode(embed::Type::SetHostMode, embed::make_u16(embed::kHostBrowser)),
                                              embed::encode(embed::Type::Save, {}), embed::encode(embed::Type::Close, {})})
            bytes.insert(bytes.end(), f.begin(), f.end());
        ASSERT_EQ(::send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        meanwhile = frames_at(sv[1], decoder);
        server.reset(); // the viewer ends now, inside the wait
        atEnd = frames_at(sv[1], decoder);
    };
    ASSERT_TRUE(run_a_wait(During::NoDialog, w, doc, act)) << "the wait did not last half a second";
    QApplication::processEvents();
    EXPECT_TRUE(meanwhile.empty()) << meanwhile.size() << " frames went to the host inside the wait";
    const std::vector<std::pair<int, int32_t>> answers = results_in(atEnd);
    const std::vector<std::pair<int, int32_t>> expected = {{static_cast<int>(embed::Type::SetHostMode), embed::kFail},
                                                           {static_cast<int>(embed::Type::Save), embed::kFail},
                                                           {static_cast<int>(embed::Type::Close), embed::kOk}};
    EXPECT_EQ(answers, expected) << "the requests taken were not all answered when the viewer ended";
    ::close(sv[1]);
    ZEClearError(0);
}

// The programs of the channel asked to end (a shutdown record) during a wait of an embedded
// viewer: the session ends in its turn, after the wait and after the host's request that came
// before it was carried out and answered.
TEST(ViewerSigningWaits, AShutdownDuringAWaitEndsTheEmbeddedViewerAfterIt) {
    OwnAgentChannel channel;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ViewerSystem sys;
    sys.userFolder = test::SigningSystem::root() + "/Tamberly";
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
    MainWindow w(sys, doc, true);
    w.show();
    w.watch_channel(channel.wake);
    QApplication::processEvents();
    embed::Decoder decoder;
    bool waited = false, endedMeanwhile = false;
    {
        ContainerServer server(sv[0], doc, w);
        auto act = [&] {
            const std::vector<uint8_t> mode = embed::encode(embed::Type::SetHostMode, embed::make_u16(embed::kHostBrowser));
            ASSERT_EQ(::send(sv[1], mode.data(), mode.size(), MSG_NOSIGNAL), static_cast<ssize_t>(mode.size()));
            for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
            ZECEventRecord *r = nullptr;
            ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
            r->type = ZEC_SHUTDOWN;
            EXPECT_EQ(ZECSendEvent(0, kAgentIdentifier, r), 0);
            ZECFreeEventRecord(0, &r);
            for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        };
        // The wait's end is seen by its predicate: a wait cut short by the end returns early.
        QTimer::singleShot(0, &w, [&] {
            bool acted = false;
            QObject context; // ends the timer with this call, as the loop goes on after it
            QTimer::singleShot(300, &context, [&] {
                acted = true;
                act();
            });
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1200);
            wait_until(until);
            waited = acted;
            endedMeanwhile = Clock::now() < until;
        });
        EXPECT_EQ(exec_until_the_session_ends(), 0) << "the shutdown did not end the session";
        EXPECT_TRUE(waited) << "the wait did not last long enough";
        EXPECT_FALSE(endedMeanwhile) << "the session ended inside the wait";
        EXPECT_EQ(server.host_mode(), embed::kHostBrowser) << "the host's request was not carried out before the end";
    }
    std::vector<embed::Frame> frames = frames_at(sv[1], decoder);
    embed::Type request{};
    int32_t status = -9;
    ASSERT_FALSE(frames.empty()) << "the host's request was not answered";
    EXPECT_TRUE(embed::read_result(frames[0].payload, &request, &status));
    EXPECT_EQ(request, embed::Type::SetHostMode);
    EXPECT_EQ(status, embed::kOk);
    ::close(sv[1]);
    w.end_channel();
    ZEClearError(0);
}

// A Close while a LoadFile still reads gives the read up, and answers every request before it
// first: the LoadFile and what waited for it as not done, in their order, then the Close. So
// does a viewer that ends while a LoadFile reads.
TEST(ViewerSigningWaits, ARequestGivenUpWithItsReadIsAnsweredStill) {
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "a Close" : "the viewer's end");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        MainWindow w(sys, doc, true);
        embed::Decoder decoder;
        {
            ContainerServer server(sv[0], doc, w);
            std::vector<uint8_t> bytes;
            std::vector<std::vector<uint8_t>> frames = {
                embed::encode(embed::Type::LoadFile, embed::make_load_file(TB_VIEWER_FORMS "/signing_twice.xfdl", "")),
                embed::encode(embed::Type::Save, {})};
            if (byClose) frames.push_back(embed::encode(embed::Type::Close, {}));
            for (const std::vector<uint8_t> &f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
            // One write: the viewer takes them all before the read can end.
            ASSERT_EQ(::send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
            if (byClose) {
                // The program's event loop takes them; the Close ends the session and the loop.
                EXPECT_EQ(exec_until_the_session_ends(), 0) << "the Close did not end the session";
            } else {
                for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        const std::vector<std::pair<int, int32_t>> answers = results_in(frames_at(sv[1], decoder));
        std::vector<std::pair<int, int32_t>> expected = {{static_cast<int>(embed::Type::LoadFile), embed::kFail},
                                                         {static_cast<int>(embed::Type::Save), embed::kFail}};
        if (byClose) expected.emplace_back(static_cast<int>(embed::Type::Close), embed::kOk);
        EXPECT_EQ(answers, expected) << "a request given up with its read was not answered, in order";
        EXPECT_FALSE(doc.has_form()) << "the read given up reached the document";
        ::close(sv[1]);
        ZEClearError(0);
    }
}

} // namespace
} // namespace tb::viewer


namespace tb::viewer {
namespace {

// ---- every sequence of held inputs, acted on after the wait in order

// A de Bruijn sequence of the order over `symbols` symbols (0 ..): every sequence of `order`
// symbols appears in it once as a run of consecutive ones (the last order - 1 symbols wrap
// around to the start, and are repeated at its end).
std::vector<int> de_bruijn(int symbols, int order) {
    std::vector<int> out, a(static_cast<size_t>(symbols * order), 0);
    std::function<void(int, int)> db = [&](int t, int p) {
        if (t > order) {
            if (order % p == 0)
                for (int j = 1; j <= p; ++j) out.push_back(a[static_cast<size_t>(j)]);
            return;
        }
        a[static_cast<size_t>(t)] = a[static_cast<size_t>(t - p)];
        db(t + 1, p);
        for (int j = a[static_cast<size_t>(t - p)] + 1; j < symbols; ++j) {
            a[static_cast<size_t>(t)] = j;
            db(t + 1, t);
        }
    };
    db(1, 1);
    for (int i = 0; i < order - 1 && !out.empty(); ++i) out.push_back(out[static_cast<size_t>(i)]);
    return out;
}

// A click of the left button at `at` in the window, as QTest makes it (the same clock, no
// double click with the click before), delivered to the window at once without turning the
// event loop: nothing else happens between the clicks a person makes in a row.
void click_in_a_row(QWindow *window, QPoint at) {
    const QPointF global = window->mapToGlobal(QPointF(at));
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                        QTest::lastMouseTimestamp);
    qt_handleMouseEvent(window, QPointF(at), global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

// The signing form with a button of every task type of the viewer's table, a field whose value
// its format refuses, and a field whose
// compute writes down, in order, each button whose task starts (its `activated` going from
// "off" to "on", which a press alone never writes).
std::string form_with_every_button(const std::vector<std::string> &words) {
    std::string form = read_text(TB_VIEWER_FORMS "/signing_twice.xfdl");
    std::string items, log = "value";
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        items += "<button sid=\"B_" + w + "\"><value>" + w + "</value><type>" + w + "</type>" +
                 "<itemlocation><x>" + std::to_string(10 + (i % 5) * 90) + "</x><y>" +
                 std::to_string(120 + (i / 5) * 36) + "</y><width>84</width><height>30</height></itemlocation>";
        if (w == "signature")
            items += "<signature>SIG_B</signature><signformat>application/vnd.xfdl;engine=\"CryptoAPI\"</signformat>";
        if (w == "pagedone") items += "<url><ae>#PAGE1</ae></url>";
        items += "</button>\n";
        log = "toggle(PAGE1.B_" + w + ".activated, 'off', 'on') == '1' ? value +. '" + w + " ' : (" + log + ")";
    }
    // A value its format refuses: a submit or done is refused by the form's policy (and the
    // form stays changed, so that a cancel asks and its Cancel keeps the form).
    items += "<field sid=\"BAD\"><itemlocation><x>10</x><y>300</y></itemlocation><value>twelve</value>"
             "<format><datatype>integer</datatype></format></field>\n";
    items += "<field sid=\"LOG\"><itemlocation><x>10</x><y>330</y><width>400</width></itemlocation>"
             "<value xfdl:compute=\"" + log + "\"></value></field>\n   </page>";
    form.replace(form.find("</page>"), 7, items);
    return form;
}

// Every pair and every triple of what a person can press during a wait, held during each kind
// of wait (a signing whose dialog is closed during its wait, a signing whose dialog is not yet
// up, a check with no dialog, the read of the window's form): after the wait each input is
// acted on once, in the order it was made, as if made then (each button's task runs, each
// command runs), and nothing inside it. The inputs are a button of every task type of the
// viewer's table and every command of the window's own table that it offers; the sequences
// are de Bruijn sequences, so each pair of them follows one another once, and each triple of
// the buttons. (While a signing's dialog is up it is modal and the window takes no click, as
// under any modal dialog: the commands that come then as a program triggers them wait their
// turn, as EveryCommandDuringAWaitWaitsItsTurn shows.)
// Each kind of wait, and pairs or triples, is a case of its own (a process each).
enum class HeldWait { DialogHidden, NotYetUp, NoDialog, Read };
// The triples' sequence is long (every triple of the buttons), so it is held in parts, each
// a case of its own: part i makes the triples that start in its share of the sequence, with
// the two inputs after its share, so that no triple falls between two parts.
constexpr int kTripleParts = 4;
struct HeldCase {
    HeldWait kind;
    int order; // 2: every pair of inputs; 3: every triple of the buttons
    int part;  // of kTripleParts, for the triples
    std::string name;
};
std::vector<HeldCase> held_cases() {
    const std::pair<HeldWait, const char *> kinds[] = {{HeldWait::DialogHidden, "SigningDialogClosed"},
                                                       {HeldWait::NotYetUp, "SigningDialogNotYetUp"},
                                                       {HeldWait::NoDialog, "CheckWithNoDialog"},
                                                       {HeldWait::Read, "ReadOfTheForm"}};
    std::vector<HeldCase> out;
    for (const auto &k : kinds) {
        out.push_back({k.first, 2, 0, std::string(k.second) + "Pairs"});
        for (int part = 0; part < kTripleParts; ++part)
            out.push_back({k.first, 3, part, std::string(k.second) + "Triples" + std::to_string(part + 1)});
    }
    return out;
}
class HeldInputs : public ::testing::TestWithParam<HeldCase> {};
INSTANTIATE_TEST_SUITE_P(ViewerSigningWaits, HeldInputs, ::testing::ValuesIn(held_cases()),
                         [](const ::testing::TestParamInfo<HeldCase> &info) { return info.param.name; });

TEST_P(HeldInputs, EveryPairAndTripleOfHeldInputsIsActedOnOnceInOrder) {
    using Kind = HeldWait;
    const std::vector<std::string> words = task_words();
    ASSERT_GE(words.size(), 15u) << "the table of task words was not read";
    const std::string path = test::SigningSystem::root() + "/every-input.xfdl";
    std::ofstream(path) << form_with_every_button(words);
    const Kind kind = GetParam().kind;
    const int order = GetParam().order;
    {
        {
            ViewerSystem sys;
            sys.userFolder = test::SigningSystem::root() + "/Tamberly";
            FormDocument doc(sys);
            const bool read = kind == Kind::Read;
            if (!read) {
                ASSERT_EQ(doc.open_file(path, 0), 0);
            }
            MainWindow w(sys, doc, false);
            w.show();
            QApplication::processEvents();
            QWindow *window = w.windowHandle();
            ASSERT_NE(window, nullptr);
            // Where each button is: from a window showing the form (the read's window shows
            // it only once read, where this one does).
            std::map<std::string, QPoint> at;
            {
                FormDocument shown(sys);
                ASSERT_EQ(shown.open_file(path, 0), 0);
                MainWindow look(sys, shown, false);
                look.show();
                QApplication::processEvents();
                auto *page = look.findChild<PageViewWidget *>();
                ASSERT_NE(page, nullptr);
                for (const std::string &word : words) {
                    auto *item = dynamic_cast<VisibleItem *>(page->find_item_for_node(
                        ZFLDereference(shown.form(), ("PAGE1.B_" + word).c_str(), 0, 0x20000)));
                    ASSERT_TRUE(item && item->widget()) << word;
                    at[word] = centre_in(look, item->widget());
                }
            }
            // The inputs: each button, then each command the window offers (a zoom moves the
            // page under the mouse, so a click held after it is made where the person made it,
            // on what is there then: the zoom commands are not among these).
            struct Input {
                std::string name;
                std::function<void()> make;
            };
            std::vector<Input> inputs;
            for (const std::string &word : words)
                inputs.push_back({word, [&, word] { click_in_a_row(window, at[word]); }});
            std::map<QAction *, std::string> commandOf;
            if (order == 2)
                for (QAction *a : table_commands(w)) {
                    const int command = a->data().toInt();
                    if (command == 144 || command == 145 || !a->isEnabled() || !a->isVisible()) continue;
                    const std::string name = "command " + std::to_string(command);
                    commandOf[a] = name;
                    QWidget *b = w.findChild<QToolBar *>()->widgetForAction(a);
                    ASSERT_TRUE(b && b->isVisible()) << name;
                    const QPoint where = centre_in(w, b);
                    inputs.push_back({name, [&, where] { click_in_a_row(window, where); }});
                }
            std::vector<int> sequence = de_bruijn(static_cast<int>(inputs.size()), order);
            if (order == 3) {
                const size_t share = (sequence.size() + kTripleParts - 1) / kTripleParts;
                const size_t from = std::min(sequence.size(), share * static_cast<size_t>(GetParam().part));
                const size_t to = std::min(sequence.size(), from + share + static_cast<size_t>(order - 1));
                sequence = std::vector<int>(sequence.begin() + static_cast<std::ptrdiff_t>(from),
                                            sequence.begin() + static_cast<std::ptrdiff_t>(to));
            }
            // What was acted on, in order: the buttons' tasks as the form wrote them down, the
            // commands as they ran (after how many of the tasks).
            auto logged = [&] {
                std::vector<std::string> out;
                VQSObject log = doc.form() ? ZFLDereference(doc.form(), "PAGE1.LOG", 0, 0x20000) : nullptr;
                std::istringstream words_(log ? reference_literal(log, "value").value_or("") : "");
                for (std::string word; words_ >> word;) out.push_back(word);
                return out;
            };
            std::vector<std::pair<size_t, std::string>> commandsRan;
            std::vector<QMetaObject::Connection> watches;
            for (const auto &[a, name] : commandOf)
                watches.push_back(QObject::connect(a, &QAction::triggered, [&, name = name] {
                    commandsRan.emplace_back(logged().size(), name);
                }));
            ui::script_boxes(std::vector<int>(4 * sequence.size() + 16, ui::answer::kCancel));
            const ScriptEnd boxScript(ui::end_box_script);
            ui::script_file_dialogs({});
            const ScriptEnd fileDialogScript(ui::end_file_dialog_script);
            // The cancel button asks about the changes, and its Cancel keeps the form.
            doc.set_modified(true);
            std::vector<std::string> loggedInside;
            size_t commandsInside = 0;
            bool waited = false;
            auto act = [&] {
                waited = document_waiting();
                for (int i : sequence) inputs[static_cast<size_t>(i)].make();
                loggedInside = logged();
                commandsInside = commandsRan.size();
            };
            std::unique_ptr<FormReading> reading;
            if (read) {
                reading = std::make_unique<FormReading>(doc);
                w.reading_form(path, 0);
                ASSERT_TRUE(reading->start(path, 0, [&w, &doc](int32_t) {
                    w.document_changed();
                    doc.set_modified(true);
                }));
                act();
            } else if (kind == Kind::NotYetUp) {
                // A ceremony under way whose dialog has not come up yet.
                const DocumentWait ceremony(WaitKind::Ceremony);
                QApplication::processEvents();
                act();
            } else {
                run_a_wait(kind == Kind::DialogHidden ? During::DialogHidden : During::NoDialog, w, doc, act);
            }
            for (auto end = Clock::now() + std::chrono::seconds(120);
                 (document_busy() || (reading && reading->busy())) && Clock::now() < end;)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            QApplication::processEvents();
            for (const auto &c : watches) QObject::disconnect(c);
            EXPECT_TRUE(waited) << "the inputs were not made inside the wait";
            EXPECT_TRUE(loggedInside.empty()) << "a task ran inside the wait";
            EXPECT_EQ(commandsInside, 0u) << "a command ran inside the wait";
            // Expected: each input once, in the order made; found: the tasks as written down and
            // the commands among them.
            std::vector<std::string> expected, found;
            for (int i : sequence) expected.push_back(inputs[static_cast<size_t>(i)].name);
            const std::vector<std::string> tasks = logged();
            size_t next = 0;
            for (const auto &[before, name] : commandsRan) {
                for (; next < before && next < tasks.size(); ++next) found.push_back(tasks[next]);
                found.push_back(name);
            }
            for (; next < tasks.size(); ++next) found.push_back(tasks[next]);
            EXPECT_EQ(found.size(), expected.size()) << "not every input was acted on once";
            const auto [e, f] = std::mismatch(expected.begin(), expected.end(), found.begin(), found.end());
            if (e != expected.end() || f != found.end()) {
                const size_t at_ = static_cast<size_t>(e - expected.begin());
                ADD_FAILURE() << "the inputs acted on differ from those made at input " << at_ << ": made "
                              << (e != expected.end() ? *e : "nothing") << ", acted on "
                              << (f != found.end() ? *f : "nothing") << " (after "
                              << (at_ > 0 ? expected[at_ - 1] : "none") << ")";
            }
            ZEClearError(0);
        }
    }
}

} // namespace
} // namespace tb::viewer

namespace tb::viewer {
namespace {

// Keys typed in a row into the window, delivered to it at once without turning the event loop.
void type_in_a_row(QWindow *window, const char *text) {
    for (const char *c = text; *c; ++c) {
        const QString t(QChar::fromLatin1(*c));
        const int key = (*c >= 'a' && *c <= 'z') ? Qt::Key_A + (*c - 'a') : *c;
        qt_handleKeyEvent(window, QEvent::KeyPress, key, {}, t);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, {}, t);
    }
}

// A wait of the document (the viewer's answer waiter) of `ms` milliseconds; `atItsEnd` runs as
// the waiter ends it, so that what it posts comes in the turn between the wait's end and the
// delivery of what was held in it.
void wait_ending_with(int ms, std::function<void()> atItsEnd) {
    struct Ending {
        Clock::time_point until;
        std::function<void()> atEnd;
    } ending{Clock::now() + std::chrono::milliseconds(ms), std::move(atItsEnd)};
    answer_waiter()(
        [](void *p) -> int32_t {
            auto *e = static_cast<Ending *>(p);
            if (Clock::now() < e->until) return 0;
            if (e->atEnd) std::exchange(e->atEnd, nullptr)();
            return 1;
        },
        &ending, 3000);
}

// The window closed during each kind of wait (a check of the signatures, a signing whose
// dialog is closed during its wait, the read of the window's form), with text typed into a
// field first and without: typed text is kept (the window stays on the screen, the text lands
// in the field after the wait, and the close then asks about it; Cancel keeps the window);
// without it a check's close takes the window from the screen at once and closes it after
// the wait, a signing's (which may change the form) keeps it up until the wait is over and then
// closes it, and a read's ends the read and the window at once (the form never reaches the
// document).
TEST(ViewerSigningWaits, ACloseDuringEachKindOfWaitKeepsWhatWasTyped) {
    enum class Kind { Check, Signing, Read };
    const std::pair<Kind, const char *> kinds[] = {
        {Kind::Check, "a check"}, {Kind::Signing, "a signing"}, {Kind::Read, "a read"}};
    for (const auto &[kind, what] : kinds) {
        for (const bool typed : {true, false}) {
            SCOPED_TRACE(std::string(what) + (typed ? ", typed into" : ", nothing typed"));
            ViewerSystem sys;
            sys.userFolder = test::SigningSystem::root() + "/Tamberly";
            FormDocument doc(sys);
            const bool read = kind == Kind::Read;
            if (!read) {
                ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
            }
            auto *w = new MainWindow(sys, doc, false);
            w->setAttribute(Qt::WA_DeleteOnClose);
            bool gone = false;
            QObject::connect(w, &QObject::destroyed, [&gone] { gone = true; });
            w->show();
            QApplication::processEvents();
            QWindow *window = w->windowHandle();
            ASSERT_NE(window, nullptr);
            // Where the field is, from a window showing the form.
            QPoint field;
            {
                FormDocument shown(sys);
                ASSERT_EQ(shown.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
                MainWindow look(sys, shown, false);
                look.show();
                QApplication::processEvents();
                auto *page = look.findChild<PageViewWidget *>();
                auto *item = page ? dynamic_cast<VisibleItem *>(page->find_item_for_node(
                                        ZFLDereference(shown.form(), "PAGE1.NAME", 0, 0x20000)))
                                  : nullptr;
                ASSERT_TRUE(item && item->widget());
                field = centre_in(look, item->widget());
            }
            ui::script_boxes({ui::answer::kCancel});
            const ScriptEnd boxScript(ui::end_box_script);
            bool shownAfterClose = false, goneAtOnce = false;
            auto act = [&] {
                if (typed) {
                    click_in_a_row(window, field);
                    type_in_a_row(window, "xyz");
                }
                goneAtOnce = w->close();
                shownAfterClose = w->isVisible();
            };
            std::unique_ptr<FormReading> reading;
            bool readTaken = false;
            if (read) {
                reading = std::make_unique<FormReading>(doc);
                FormReading *r = reading.get();
                w->reading_form(TB_VIEWER_FORMS "/signing_twice.xfdl", 0, [r] { r->cancel(); });
                ASSERT_TRUE(reading->start(TB_VIEWER_FORMS "/signing_twice.xfdl", 0, [&, w](int32_t) {
                    readTaken = true;
                    w->document_changed();
                }));
                act();
            } else if (kind == Kind::Check) {
                QTimer::singleShot(300, w, act);
                wait_until(Clock::now() + std::chrono::milliseconds(1200));
            } else {
                ASSERT_TRUE(run_a_wait(During::DialogHidden, *w, doc, act));
            }
            for (auto end = Clock::now() + std::chrono::seconds(10);
                 (document_busy() || (reading && reading->busy())) && Clock::now() < end;)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const std::vector<ui::BoxRecord> boxes = ui::take_box_records();
            if (typed) {
                EXPECT_TRUE(shownAfterClose) << "the window left the screen with typed text in it";
                ASSERT_FALSE(gone) << "the window closed with typed text in it";
                ASSERT_EQ(boxes.size(), 1u) << "the close did not ask about the typed text";
                EXPECT_TRUE(w->isVisible()) << "Cancel did not keep the window";
                EXPECT_TRUE(doc.is_modified());
                VQSObject name = doc.form() ? ZFLDereference(doc.form(), "PAGE1.NAME", 0, 0x20000) : nullptr;
                EXPECT_NE(reference_literal(name, "value").value_or("").find("xyz"), std::string::npos)
                    << "the typed text did not land in the field";
            } else {
                EXPECT_TRUE(boxes.empty()) << "a close of what nobody changed asked";
                EXPECT_EQ(shownAfterClose, kind == Kind::Signing)
                    << (kind == Kind::Signing ? "a signing's window left the screen while the form may change"
                                              : "the window stayed on the screen");
                EXPECT_TRUE(gone) << "the close was not carried out";
                if (read) {
                    EXPECT_TRUE(goneAtOnce) << "a close during the read did not end the window at once";
                    EXPECT_FALSE(readTaken) << "the read form reached the document after the close";
                    EXPECT_FALSE(doc.has_form());
                }
            }
            if (!gone) delete w;
            reading.reset();
            ZEClearError(0);
        }
    }
}

// What arrives in the turn between a wait's end and the delivery of what was held in it comes
// after what was held: a command (the keys typed during the wait land in the field first, and
// the save that follows saves them), and a host's request while the host's requests of the
// wait are still queued (each is answered in the order the host sent it).
TEST(ViewerSigningWaits, WhatArrivesAsAWaitEndsComesAfterWhatItHeld) {
    {
        SCOPED_TRACE("a command");
        const std::string path = test::SigningSystem::root() + "/turn.xfdl";
        std::filesystem::copy_file(TB_VIEWER_FORMS "/signing_twice.xfdl", path,
                                   std::filesystem::copy_options::overwrite_existing);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(path, 0), 0);
        MainWindow w(sys, doc, false);
        w.show();
        QApplication::processEvents();
        QWindow *window = w.windowHandle();
        auto *page = w.findChild<PageViewWidget *>();
        auto *item = dynamic_cast<VisibleItem *>(
            page->find_item_for_node(ZFLDereference(doc.form(), "PAGE1.NAME", 0, 0x20000)));
        ASSERT_TRUE(item && item->widget());
        const QPoint field = centre_in(w, item->widget());
        QAction *save = nullptr;
        for (QAction *a : table_commands(w))
            if (a->data().toInt() == 57603) save = a;
        ASSERT_NE(save, nullptr);
        const std::string savedTo = test::SigningSystem::root() + "/turn-saved.xfdl";
        std::filesystem::remove(savedTo);
        const auto writtenAt = std::filesystem::last_write_time(path);
        ui::script_file_dialogs({savedTo});
        const ScriptEnd fileDialogScript(ui::end_file_dialog_script);
        ui::script_boxes({});
        const ScriptEnd boxScript(ui::end_box_script);
        bool typedInside = false;
        QTimer::singleShot(300, &w, [&] {
            click_in_a_row(window, field);
            type_in_a_row(window, "qrs");
            typedInside = input_held();
        });
        // Save asked as the wait ends: it comes in its turn, after the keys.
        wait_ending_with(900, [&] { QMetaObject::invokeMethod(save, &QAction::trigger, Qt::QueuedConnection); });
        for (auto end = Clock::now() + std::chrono::seconds(10); document_busy() && Clock::now() < end;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(typedInside) << "the keys were not held in the wait";
        // Save writes the file the form came from (a 6.5 form saves without asking), or the
        // one it asks for.
        const bool asked = std::filesystem::exists(savedTo);
        const std::string saved = asked ? read_text(savedTo) : read_text(path);
        ASSERT_TRUE(asked || std::filesystem::last_write_time(path) != writtenAt) << "Save did not run after the wait";
        EXPECT_NE(saved.find("qrs"), std::string::npos) << "Save ran before the keys held in the wait landed";
        ZEClearError(0);
    }
    {
        SCOPED_TRACE("a host's request");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        ASSERT_EQ(doc.open_file(TB_VIEWER_FORMS "/signing_twice.xfdl", 0), 0);
        MainWindow w(sys, doc, true);
        w.resize(900, 700);
        w.show();
        QApplication::processEvents();
        embed::Decoder decoder;
        std::vector<int> asked;
        {
            ContainerServer server(sv[0], doc, w);
            // The window's size tells which of the host's sizes came last.
            auto send = [&](embed::Type type, const std::vector<uint8_t> &payload) {
                const std::vector<uint8_t> frame = embed::encode(type, payload);
                ASSERT_EQ(::send(sv[1], frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
                asked.push_back(static_cast<int>(type));
            };
            bool readInside = false;
            QTimer::singleShot(200, &w, [&] {
                send(embed::Type::SetContainerSize, embed::make_window_size({401, 303}));
                send(embed::Type::SetHostMode, embed::make_u16(embed::kHostHtmlObject));
                send(embed::Type::SetContainerSize, embed::make_window_size({402, 304}));
                readInside = process_until([&] { return all_read(sv[0]); });
            });
            // As the wait ends, the host asks once more: its request is read before what the
            // wait held is carried out, and waits behind it.
            auto *notifier = server.findChild<QSocketNotifier *>();
            ASSERT_NE(notifier, nullptr);
            wait_ending_with(900, [&] {
                QMetaObject::invokeMethod(
                    &w,
                    [&] {
                        send(embed::Type::SetContainerSize, embed::make_window_size({403, 305}));
                        QEvent activated(QEvent::SockAct);
                        QCoreApplication::sendEvent(notifier, &activated);
                    },
                    Qt::QueuedConnection);
            });
            for (auto end = Clock::now() + std::chrono::seconds(10);
                 (document_busy() || results_in(frames_at(sv[1], decoder)).size() < asked.size()) &&
                 Clock::now() < end;) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                if (!document_busy()) break;
            }
            for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(readInside) << "the requests were not read inside the wait";
            EXPECT_EQ(w.size(), QSize(403, 305)) << "the last request was not carried out last";
        }
        ::close(sv[1]);
        ZEClearError(0);
    }
}

} // namespace
} // namespace tb::viewer

namespace tb::viewer {
namespace {

// ---- each kind of input over each kind of item, held and not

// The signing form with an item of each kind below its signature buttons, on a page taller
// than the window (so that the wheel has a page to scroll), and a field whose compute writes
// down each press of the button that starts its task.
std::string form_with_every_kind_of_item() {
    std::string form = read_text(TB_VIEWER_FORMS "/signing_twice.xfdl");
    const std::string at = "<itemlocation><ae><ae>absolute</ae><ae>%X</ae><ae>%Y</ae></ae>"
                           "<ae><ae>extent</ae><ae>%W</ae><ae>%H</ae></ae></itemlocation>";
    auto place = [&](int x, int y, int w, int h) {
        std::string p = at;
        for (const auto &[key, v] : {std::pair{"%X", x}, {"%Y", y}, {"%W", w}, {"%H", h}})
            p.replace(p.find(key), 2, std::to_string(v));
        return p;
    };
    std::string items;
    items += "<cell sid=\"APPLE\"><group>G</group><value>Apple</value></cell>"
             "<cell sid=\"PEAR\"><group>G</group><value>Pear</value></cell>"
             "<cell sid=\"PLUM\"><group>G</group><value>Plum</value></cell>\n";
    items += "<button sid=\"PRESS\"><value>Press</value><type>select</type>" + place(10, 130, 120, 30) + "</button>\n";
    items += "<field sid=\"TEXT\"><value>hello there</value>" + place(10, 175, 200, 28) + "</field>\n";
    items += "<label sid=\"WORDS\"><value>A label of words</value>" + place(10, 215, 200, 28) + "</label>\n";
    items += "<list sid=\"FRUIT\"><group>G</group>" + place(10, 255, 200, 70) + "</list>\n";
    items += "<check sid=\"TICK\"><value>off</value>" + place(10, 335, 24, 24) + "</check>\n";
    items += "<line sid=\"RULE\"><thickness>8</thickness>" + place(10, 370, 200, 8) + "</line>\n";
    items += "<label sid=\"FAR\"><value>The end of a tall page</value>" + place(10, 1600, 200, 28) + "</label>\n";
    items += "<field sid=\"LOG\"><value xfdl:compute=\"toggle(PAGE1.PRESS.activated, 'off', 'on') == '1' ? "
             "value +. 'pressed ' : value\"></value>" + place(240, 1600, 200, 28) + "</field>\n   </page>";
    form.replace(form.find("</page>"), 7, items);
    return form;
}

// One input of a person, made on the window as the window system makes it.
using Input = std::function<void(QWindow *)>;

Input mouse(QPoint at, Qt::MouseButton button, QEvent::Type type, Qt::MouseButtons down, int msLater = 1) {
    return [=](QWindow *window) {
        QTest::lastMouseTimestamp += static_cast<ulong>(msLater);
        qt_handleMouseEvent(window, QPointF(at), window->mapToGlobal(QPointF(at)), down, button, type, {},
                            static_cast<int>(QTest::lastMouseTimestamp));
    };
}
Input press(QPoint at, Qt::MouseButton b = Qt::LeftButton, int later = 1) {
    return mouse(at, b, QEvent::MouseButtonPress, b, later);
}
Input release(QPoint at, Qt::MouseButton b = Qt::LeftButton) { return mouse(at, b, QEvent::MouseButtonRelease, {}); }
Input move_to(QPoint at) { return mouse(at, Qt::NoButton, QEvent::MouseMove, Qt::LeftButton); }
Input notch_down(QPoint at) {
    return [=](QWindow *window) {
        QWheelEvent e(QPointF(at), window->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e); // as the window system's
        QCoreApplication::instance()->notify(window, &e);
    };
}
Input key(int k, const char *text) {
    return [=](QWindow *window) {
        qt_handleKeyEvent(window, QEvent::KeyPress, k, {}, QString::fromLatin1(text));
        qt_handleKeyEvent(window, QEvent::KeyRelease, k, {}, QString::fromLatin1(text));
    };
}

// The kinds of input, as the steps a person makes over a point: those made before the wait
// (a press whose release comes in it, a click that gives the keys their item) and those made
// in it.
struct InputKind {
    const char *name;
    std::function<std::vector<Input>(QPoint)> before, during;
};
std::vector<InputKind> input_kinds() {
    const int apart = QTest::mouseDoubleClickInterval + 10; // no double click with the input before
    const QPoint right(40, 0);
    auto none = [](QPoint) { return std::vector<Input>{}; };
    return {
        {"press", none, [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart)}; }},
        {"release", [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart)}; },
         [](QPoint p) { return std::vector<Input>{release(p)}; }},
        {"click", none, [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart), release(p)}; }},
        // In the item given the focus first: a field's editor takes the double click.
        {"double click", [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart), release(p)}; },
         [=](QPoint p) {
             return std::vector<Input>{press(p, Qt::LeftButton, apart), release(p), press(p), release(p)};
         }},
        {"wheel", none, [](QPoint p) { return std::vector<Input>{notch_down(p), notch_down(p), notch_down(p)}; }},
        {"key", [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart), release(p)}; },
         [](QPoint) { return std::vector<Input>{key(Qt::Key_Space, " "), key(Qt::Key_X, "x"), key(Qt::Key_Down, "")}; }},
        {"drag", none,
         [=](QPoint p) {
             return std::vector<Input>{press(p, Qt::LeftButton, apart), move_to(p + right / 2), move_to(p + right),
                                       release(p + right)};
         }},
        {"right click", none,
         [=](QPoint p) {
             return std::vector<Input>{press(p, Qt::RightButton, apart), release(p, Qt::RightButton)};
         }},
        // In an item given the focus first (a field's editor), the key goes to the menu the
        // right click opened (Select All), the next to the field.
        {"right click then keys", [=](QPoint p) { return std::vector<Input>{press(p, Qt::LeftButton, apart), release(p)}; },
         [=](QPoint p) {
             return std::vector<Input>{press(p, Qt::RightButton, apart), release(p, Qt::RightButton),
                                       key(Qt::Key_A, "a"), key(Qt::Key_Y, "y")};
         }},
    };
}

// A window lower than the page, which therefore scrolls (a window fitted to this page is
// held within the screen, which is lower than the page too).
constexpr QSize kLowWindow(640, 480);

// What lies under the pointer: an item of each kind, and the page where it is empty.
const char *const kUnderThePointer[] = {"PRESS", "TEXT", "WORDS", "FRUIT", "TICK", "RULE", ""};

// Counts the menus that show.
struct MenuWatch : QObject {
    int shown = 0;
    MenuWatch() { qApp->installEventFilter(this); }
    ~MenuWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Show && qobject_cast<QMenu *>(o)) ++shown;
        return false;
    }
};

// What the person sees and the form holds after the inputs: where the page is scrolled, which
// item has the focus, the field's text and selection, the form's values, the presses the
// button's task ran for, the menus shown and one left up at the end (which is then closed).
std::string after_the_inputs(MainWindow &w, FormDocument &doc, const MenuWatch &menus, bool menuUp) {
    std::ostringstream s;
    auto *page = w.findChild<PageViewWidget *>();
    if (!page || !doc.form()) return "no page";
    s << "scrolled " << page->form_pane()->verticalScrollBar()->value();
    VisibleItem *focus = page->focus_item();
    s << ", focus " << (focus ? focus->name() : std::string("none"));
    auto *field = dynamic_cast<FieldItem *>(page->find_item_for_node(ZFLDereference(doc.form(), "PAGE1.TEXT", 0, 0x20000)));
    if (field && field->field_widget())
        s << ", text '" << field->field_widget()->toPlainText().toStdString() << "' selected '"
          << field->field_widget()->textCursor().selectedText().toStdString() << "'";
    for (const char *item : {"TEXT", "TICK", "FRUIT", "LOG"}) {
        VQSObject node = ZFLDereference(doc.form(), (std::string("PAGE1.") + item).c_str(), 0, 0x20000);
        s << ", " << item << " '" << (node ? reference_literal(node, "value").value_or("") : "?") << "'";
    }
    s << ", menus " << menus.shown << (menuUp ? " (one up)" : "");
    return s.str();
}

class HeldInputKinds : public ::testing::TestWithParam<std::tuple<HeldWait, int>> {};
std::string held_input_kinds_name(const ::testing::TestParamInfo<std::tuple<HeldWait, int>> &info) {
    const char *const kinds[] = {"SigningDialogClosed", "SigningDialogNotYetUp", "CheckWithNoDialog", "ReadOfTheForm"};
    const char *under = kUnderThePointer[std::get<1>(info.param)];
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "Over" + (*under ? under : "EmptyPage");
}
INSTANTIATE_TEST_SUITE_P(
    ViewerSigningWaits, HeldInputKinds,
    ::testing::Combine(::testing::Values(HeldWait::DialogHidden, HeldWait::NotYetUp, HeldWait::NoDialog, HeldWait::Read),
                       ::testing::Range(0, static_cast<int>(std::size(kUnderThePointer)))),
    held_input_kinds_name);

// Every kind of input a person makes (press, release, click, double click, wheel notches, keys,
// drag, right click, a right click and keys after it) over each kind of item and the empty
// page, held in each kind of wait: after it, the window and the form are as the same input
// leaves them without a wait.
TEST_P(HeldInputKinds, EachInputDoesAfterTheWaitWhatItDoesWithoutOne) {
    const HeldWait kind = std::get<0>(GetParam());
    const char *under = kUnderThePointer[std::get<1>(GetParam())];
    const std::string path = test::SigningSystem::root() + "/every-kind.xfdl";
    std::ofstream(path) << form_with_every_kind_of_item();
    // Where the pointer is: the middle of the item's widget, or a place of the page that is empty.
    QPoint at;
    {
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument shown(sys);
        ASSERT_EQ(shown.open_file(path, 0), 0);
        MainWindow look(sys, shown, false);
        look.show();
        if (kind != HeldWait::Read) look.resize(kLowWindow);
        QApplication::processEvents();
        auto *page = look.findChild<PageViewWidget *>();
        ASSERT_NE(page, nullptr);
        if (*under) {
            auto *item = dynamic_cast<VisibleItem *>(
                page->find_item_for_node(ZFLDereference(shown.form(), (std::string("PAGE1.") + under).c_str(), 0, 0x20000)));
            ASSERT_TRUE(item && item->has_window()) << under;
            at = page->form_pane()->viewport()->mapTo(&look, item->window_rect().center());
        } else {
            at = page->form_pane()->viewport()->mapTo(&look, QPoint(400, 300));
            ASSERT_EQ(look.childAt(at), page->form_pane()->viewport()) << "the place is not empty";
        }
        ASSERT_GT(page->form_pane()->verticalScrollBar()->maximum(), 10) << "the page does not scroll";
        ASSERT_TRUE(page->form_pane()->viewport()->geometry().contains(page->form_pane()->viewport()->mapFrom(&look, at)))
            << "the place is out of sight";
    }
    std::unique_ptr<ListedSigner> signer;
    std::unique_ptr<Person> person;
    if (kind == HeldWait::DialogHidden) {
        signer = std::make_unique<ListedSigner>("after:1");
        person = std::make_unique<Person>();
        person->chooses = signer->name;
    }
    for (const InputKind &input : input_kinds()) {
        SCOPED_TRACE(std::string(input.name) + " over " + (*under ? under : "the empty page"));
        std::string results[2];
        for (const bool held : {false, true}) {
            ViewerSystem sys;
            sys.userFolder = test::SigningSystem::root() + "/Tamberly";
            FormDocument doc(sys);
            const bool read = held && kind == HeldWait::Read;
            if (!read) {
                ASSERT_EQ(doc.open_file(path, 0), 0);
            }
            MainWindow w(sys, doc, false);
            w.show();
            // A read's window fits itself to the form once read: the windows it is compared
            // with keep the size they fit themselves to as well.
            if (kind != HeldWait::Read) w.resize(kLowWindow);
            QApplication::processEvents();
            QWindow *window = w.windowHandle();
            ASSERT_NE(window, nullptr);
            MenuWatch menus;
            std::vector<Input> before = input.before(at), during = input.during(at);
            // The read's form is not on the screen before the read: all of it is held there.
            if (read) {
                during.insert(during.begin(), before.begin(), before.end());
                before.clear();
            }
            for (const Input &i : before) {
                i(window);
                QApplication::processEvents();
            }
            // Once the inputs are made (and, held, delivered), a menu left up is closed. Held
            // input delivered inside the menu's loop is not all delivered while some is still
            // held, though the document no longer counts as busy there.
            bool made = false, menuUp = false;
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (!made || document_busy() || held_for_after_wait()) return;
                if (QWidget *popup = QApplication::activePopupWidget()) {
                    menuUp = true;
                    popup->close();
                }
            });
            // Often, so that its turn comes between any two deliveries inside a menu's loop.
            closer.start(1);
            std::function<void(size_t)> next;
            if (!held) {
                // A signing's wait or a check comes and goes first, with nothing made in it:
                // the inputs then meet the window as the signing left it (its button pressed).
                if (kind == HeldWait::DialogHidden || kind == HeldWait::NoDialog) {
                    if (person) person->nextPress = 0;
                    ASSERT_TRUE(run_a_wait(kind == HeldWait::DialogHidden ? During::DialogHidden : During::NoDialog,
                                           w, doc, [] {}, person.get()));
                    for (auto end = Clock::now() + std::chrono::seconds(30); document_busy() && Clock::now() < end;)
                        QApplication::processEvents(QEventLoop::AllEvents, 20);
                }
                // One input a turn of the event loop, as a person makes them; an input that
                // opens a menu runs its loop, where the next comes.
                next = [&](size_t i) {
                    if (i == during.size()) {
                        made = true;
                        return;
                    }
                    QTimer::singleShot(0, &w, [&, i] { next(i + 1); }); // also from a menu's loop
                    during[i](window);
                };
                QTimer::singleShot(0, &w, [&] { next(0); });
            } else {
                bool waited = false;
                auto act = [&] {
                    waited = document_waiting();
                    for (const Input &i : during) i(window);
                    made = true; // the closer's turn comes once they are delivered
                };
                std::unique_ptr<FormReading> reading;
                if (read) {
                    reading = std::make_unique<FormReading>(doc);
                    w.reading_form(path, 0);
                    ASSERT_TRUE(reading->start(path, 0, [&w](int32_t) { w.document_changed(); }));
                    act();
                } else if (kind == HeldWait::NotYetUp) {
                    const DocumentWait ceremony(WaitKind::Ceremony);
                    QApplication::processEvents();
                    act();
                } else {
                    if (person) person->nextPress = 0;
                    ASSERT_TRUE(run_a_wait(kind == HeldWait::DialogHidden ? During::DialogHidden : During::NoDialog,
                                           w, doc, act, person.get()));
                }
                EXPECT_TRUE(waited) << "the inputs were not made inside the wait";
                for (auto end = Clock::now() + std::chrono::seconds(30);
                     (document_busy() || (reading && reading->busy())) && Clock::now() < end;)
                    QApplication::processEvents(QEventLoop::AllEvents, 20);
                made = true;
            }
            for (auto end = Clock::now() + std::chrono::seconds(10); !made && Clock::now() < end;)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 30);
            QTest::qWait(250); // the closer's turn
            QApplication::processEvents();
            results[held] = after_the_inputs(w, doc, menus, menuUp);
            // A press left down is let go, outside the test's comparison.
            if (std::string(input.name) == "press") release(at)(window);
            QApplication::processEvents();
            ZEClearError(0);
        }
        EXPECT_EQ(results[1], results[0]) << "held (first) and not held (second) differ";
    }
}

} // namespace
} // namespace tb::viewer

namespace tb::viewer {
namespace {

// ---- the inputs after one that opens a dialog, held and not

// The viewer's dialogs run for real (their own modal loop, taking the person's input), but
// for the ceremony of a wait, which `person` (when given) carries out until `real` is set.
struct RealDialogs {
    Person *person;
    bool real;
    int opened = 0;
    std::vector<int> results; // each dialog's result, as it ended
    QDialog *ended = nullptr;   // the dialog whose run ended last
    explicit RealDialogs(Person *p) : person(p), real(!p) {
        set_dialog_runner([this](QDialog &d) {
            if (!real && person) return person->run(d);
            // A dialog the person closed (its close, Escape) ends the viewer's run of it
            // without a runner; with one, the run asks again: it is not shown again.
            if (&d == ended) return d.result();
            ++opened;
            const int result = d.exec();
            results.push_back(result);
            ended = &d;
            return result;
        });
    }
    ~RealDialogs() { set_dialog_runner(nullptr); }
};

// Keys go to the window that has the focus (a modal dialog once one is up: the off-screen
// platform moves no focus), as the window system sends them; a click to the window under
// its point of the screen.
Input key_to_focus(int k, const char *text) {
    return [=](QWindow *window) {
        QWidget *modal = QApplication::activeModalWidget();
        QWindow *to = modal && modal->windowHandle() ? modal->windowHandle() : window;
        qt_handleKeyEvent(to, QEvent::KeyPress, k, {}, QString::fromLatin1(text));
        qt_handleKeyEvent(to, QEvent::KeyRelease, k, {}, QString::fromLatin1(text));
    };
}
Input click_on_screen(std::function<QPoint()> where) {
    return [=](QWindow *window) {
        const QPoint global = where();
        QWindow *to = QGuiApplication::topLevelAt(global);
        if (!to) to = window;
        const QPointF at = to->mapFromGlobal(QPointF(global));
        QTest::lastMouseTimestamp += static_cast<ulong>(QTest::mouseDoubleClickInterval + 10);
        qt_handleMouseEvent(to, at, QPointF(global), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                            static_cast<int>(QTest::lastMouseTimestamp));
        qt_handleMouseEvent(to, at, QPointF(global), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                            static_cast<int>(QTest::lastMouseTimestamp));
    };
}

const char *const kAfterTheDialogsInput[] = {"Keys", "Escape", "Return", "Tab", "AClickOnItsOK"};

class HeldDialogInputs : public ::testing::TestWithParam<std::tuple<HeldWait, int>> {};
std::string held_dialog_inputs_name(const ::testing::TestParamInfo<std::tuple<HeldWait, int>> &info) {
    const char *const kinds[] = {"SigningDialogClosed", "SigningDialogNotYetUp", "CheckWithNoDialog", "ReadOfTheForm"};
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "Then" +
           kAfterTheDialogsInput[std::get<1>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(
    ViewerSigningWaits, HeldDialogInputs,
    ::testing::Combine(::testing::Values(HeldWait::DialogHidden, HeldWait::NotYetUp, HeldWait::NoDialog, HeldWait::Read),
                       ::testing::Range(0, static_cast<int>(std::size(kAfterTheDialogsInput)))),
    held_dialog_inputs_name);

// A click into a field, a click on a signature button (whose dialog runs its own loop) and
// then keys ("qz"), Escape, Return, Tab or a click on the dialog's OK, all held in each kind
// of wait: after it, what came after the signature button goes to its dialog, as it does
// without a wait (the dialog ends as it ends then, the field keeps its text).
TEST_P(HeldDialogInputs, WhatComesAfterTheInputThatOpensADialogGoesToTheDialog) {
    const HeldWait kind = std::get<0>(GetParam());
    const int after = std::get<1>(GetParam());
    const std::string path = test::SigningSystem::root() + "/dialog-after.xfdl";
    std::ofstream(path) << form_with_every_kind_of_item();
    QPoint field, sign;
    {
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument shown(sys);
        ASSERT_EQ(shown.open_file(path, 0), 0);
        MainWindow look(sys, shown, false);
        look.show();
        if (kind != HeldWait::Read) look.resize(kLowWindow);
        QApplication::processEvents();
        auto *page = look.findChild<PageViewWidget *>();
        ASSERT_NE(page, nullptr);
        for (const auto &[ref, at] : {std::pair<const char *, QPoint *>{"PAGE1.TEXT", &field}, {"PAGE1.SIGNFIRST", &sign}}) {
            auto *item = dynamic_cast<VisibleItem *>(page->find_item_for_node(ZFLDereference(shown.form(), ref, 0, 0x20000)));
            ASSERT_TRUE(item && item->has_window()) << ref;
            *at = page->form_pane()->viewport()->mapTo(&look, item->window_rect().center());
        }
    }
    std::unique_ptr<ListedSigner> signer;
    std::unique_ptr<Person> person;
    if (kind == HeldWait::DialogHidden) {
        signer = std::make_unique<ListedSigner>("after:1");
        person = std::make_unique<Person>();
        person->chooses = signer->name;
    }
    std::optional<QPoint> okAt; // where the dialog's OK was without a wait
    std::string results[2];
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        ViewerSystem sys;
        sys.userFolder = test::SigningSystem::root() + "/Tamberly";
        FormDocument doc(sys);
        const bool read = held && kind == HeldWait::Read;
        if (!read) {
            ASSERT_EQ(doc.open_file(path, 0), 0);
        }
        MainWindow w(sys, doc, false);
        w.show();
        if (kind != HeldWait::Read) w.resize(kLowWindow);
        QApplication::processEvents();
        QWindow *window = w.windowHandle();
        ASSERT_NE(window, nullptr);
        RealDialogs dialogs(person.get());
        std::vector<Input> inputs = {press(field, Qt::LeftButton, QTest::mouseDoubleClickInterval + 10), release(field),
                                     press(sign, Qt::LeftButton, QTest::mouseDoubleClickInterval + 10), release(sign)};
        switch (after) {
        case 0: inputs.insert(inputs.end(), {key_to_focus(Qt::Key_Q, "q"), key_to_focus(Qt::Key_Z, "z")}); break;
        case 1: inputs.push_back(key_to_focus(Qt::Key_Escape, "\x1b")); break;
        case 2: inputs.push_back(key_to_focus(Qt::Key_Return, "\r")); break;
        case 3: inputs.push_back(key_to_focus(Qt::Key_Tab, "\t")); break;
        default:
            // Without a wait, on the OK of the dialog up; held, where that OK was.
            inputs.push_back(click_on_screen([&] {
                if (held) return okAt.value_or(QPoint());
                auto *d = dynamic_cast<ui::DescribedDialog *>(QApplication::activeModalWidget());
                QWidget *ok = d ? d->control(2) : nullptr;
                if (ok) okAt = ok->mapToGlobal(ok->rect().center());
                return okAt.value_or(QPoint());
            }));
            break;
        }
        // Once the inputs are made (and, held, delivered), a dialog left up is closed.
        bool made = false, leftUp = false;
        QTimer closer;
        // (Held input that never reaches the dialog is given up on after 10 s.)
        std::optional<Clock::time_point> madeAt;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!made) return;
            if (!madeAt) madeAt = Clock::now();
            if (input_held() && Clock::now() < *madeAt + std::chrono::seconds(10)) return;
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                leftUp = true;
                d->close(); // as the person closes it
            }
        });
        closer.start(100);
        std::function<void(size_t)> next;
        if (!held) {
            if (kind == HeldWait::DialogHidden || kind == HeldWait::NoDialog) {
                if (person) person->nextPress = 0;
                ASSERT_TRUE(run_a_wait(kind == HeldWait::DialogHidden ? During::DialogHidden : During::NoDialog, w, doc,
                                       [] {}, person.get()));
                for (auto end = Clock::now() + std::chrono::seconds(30); document_busy() && Clock::now() < end;)
                    QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            dialogs.real = true;
            // One input a turn of the event loop; the dialog's loop takes the ones after it.
            next = [&](size_t i) {
                if (i == inputs.size()) {
                    made = true;
                    return;
                }
                QTimer::singleShot(0, &w, [&, i] { next(i + 1); });
                inputs[i](window);
            };
            QTimer::singleShot(0, &w, [&] { next(0); });
        } else {
            ASSERT_TRUE(okAt || after != 4) << "the dialog's OK was not seen without a wait";
            bool waited = false;
            auto act = [&] {
                dialogs.real = true;
                waited = document_waiting();
                for (const Input &i : inputs) i(window);
                made = true; // the closer's turn comes once they are delivered
            };
            std::unique_ptr<FormReading> reading;
            if (read) {
                reading = std::make_unique<FormReading>(doc);
                w.reading_form(path, 0);
                ASSERT_TRUE(reading->start(path, 0, [&w](int32_t) { w.document_changed(); }));
                act();
            } else if (kind == HeldWait::NotYetUp) {
                const DocumentWait ceremony(WaitKind::Ceremony);
                QApplication::processEvents();
                act();
            } else {
                if (person) person->nextPress = 0;
                ASSERT_TRUE(run_a_wait(kind == HeldWait::DialogHidden ? During::DialogHidden : During::NoDialog, w, doc,
                                       act, person.get()));
            }
            EXPECT_TRUE(waited) << "the inputs were not made inside the wait";
            for (auto end = Clock::now() + std::chrono::seconds(30);
                 (document_busy() || (reading && reading->busy())) && Clock::now() < end;)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            made = true;
        }
        for (auto end = Clock::now() + std::chrono::seconds(10); !made && Clock::now() < end;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 30);
        QTest::qWait(250); // the closer's turn
        QApplication::processEvents();
        std::ostringstream r;
        r << "dialogs " << dialogs.opened << ", ended";
        for (const int result : dialogs.results) r << " " << result;
        r << (leftUp ? " (one left up)" : "");
        auto *page = w.findChild<PageViewWidget *>();
        auto *text = page && doc.form() ? dynamic_cast<FieldItem *>(page->find_item_for_node(
                                              ZFLDereference(doc.form(), "PAGE1.TEXT", 0, 0x20000)))
                                        : nullptr;
        if (text && text->field_widget()) r << ", field '" << text->field_widget()->toPlainText().toStdString() << "'";
        VisibleItem *focus = page ? page->focus_item() : nullptr;
        r << ", focus " << (focus ? focus->name() : std::string("none"));
        VQSObject node = doc.form() ? ZFLDereference(doc.form(), "PAGE1.TEXT", 0, 0x20000) : nullptr;
        r << ", TEXT '" << (node ? reference_literal(node, "value").value_or("") : "?") << "'";
        results[held] = r.str();
        ZEClearError(0);
    }
    EXPECT_NE(results[0].find("dialogs 1"), std::string::npos) << results[0];
    EXPECT_EQ(results[1], results[0]) << "held (first) and not held (second) differ";
}

} // namespace
} // namespace tb::viewer
