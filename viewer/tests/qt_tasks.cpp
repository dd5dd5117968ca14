// Item tasks and enclosures on a page built off screen from a fixture form: refused page
// switches (8213, 8214, 8215) and the pages and items pagedone buttons show, saves through
// the form writer (a failed save keeps the old file and the form open, a save keeps the
// old file's mode), the cancel question, refresh, and the enclosure buttons: one target
// at once or the dialog, the path checks, attaching several files all or none, display
// suffixes and the display request an enclosure to be shown becomes. Cells chosen in lists,
// popups and combo boxes run their tasks on the same road.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "compute_probe.h"
#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/activated_event.h"
#include "items/combo_widget.h"
#include "items/list_items.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "document/request_queue.h"
#include "tamberly/legacy_ext_events.h"
#include "tasks/enclosures.h"
#include "tasks/item_tasks.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
namespace fs = std::filesystem;

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_tasks"));

std::string fixture(const char *name) {
    return name[0] == '/' ? std::string(name) : std::string(TB_VIEWER_FORMS) + "/" + name;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder removed with the object.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/tb_tasks_XXXXXX";
        if (::mkdtemp(tmpl)) path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string write(const std::string &name, const std::string &bytes, mode_t mode = 0644) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        ::chmod(p.c_str(), mode);
        return p;
    }
};

// Boxes, file dialogs and dialogs scripted for one test, records taken at the end.
struct Scripts {
    Scripts(std::vector<int> boxes, std::vector<std::optional<std::string>> files = {}) {
        set_errors_as_error_form(false); // reports are boxes
        tb::ui::script_boxes(std::move(boxes));
        tb::ui::script_file_dialogs(std::move(files));
    }
    ~Scripts() {
        tb::ui::end_box_script();
        tb::ui::end_file_dialog_script();
        tb::ui::end_dialog_script();
    }
    // The message texts of the boxes shown so far.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const tb::ui::BoxRecord &r : tb::ui::take_box_records()) out.push_back(r.text);
        return out;
    }
};

std::string text(uint32_t id) { return bundle_string(id, 0, false); }

// The fixture shown in a page view with the tasks over a document of the test's own.
struct Page {
    VQSObject form;
    ComputeSuppression document;
    std::unique_ptr<PageViewWidget> view;
    std::unique_ptr<ItemTasks> tasks;
    bool modified = false, offline = false;
    std::string permanent, defaultName;
    std::vector<std::string> saved;
    std::vector<int32_t> closes;
    std::vector<std::pair<std::string, int32_t>> requests;
    int32_t requestResult = 0;
    std::function<std::optional<std::string>(const std::string &)> prompt;
    std::vector<std::pair<std::string, int>> enclosures;
    std::vector<std::string> signings;
    // The tasks that reached the task road (item and type).
    std::vector<std::pair<std::string, int32_t>> ran;

    explicit Page(const char *file = "tasks.xfdl") : form(ZFLReadForm(fixture(file).c_str(), 0x300000)) {
        set_errors_as_error_form(false);
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.computeSuppression = &document;
        ctx.runTask = [this](VQSObject node, int32_t type) {
            ran.emplace_back(node_name(node), type);
            return tasks->run(node, type);
        };
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        TaskContext t;
        t.form = [this] { return form; };
        t.pageView = [this] { return view.get(); };
        t.offline = [this] { return offline; };
        t.modified = [this] { return modified; };
        t.setModified = [this](bool on) { modified = on; };
        t.defaultFileName = [this] { return defaultName; };
        t.permanentFileName = [this] { return permanent; };
        t.savedAs = [this](const std::string &p) { saved.push_back(p); };
        t.savePrompt = [this](const std::string &name) { return prompt ? prompt(name) : std::nullopt; };
        t.createRequests = [this](VQSObject item, int32_t type, bool) {
            requests.emplace_back(node_name(item), type);
            return requestResult;
        };
        t.enclosures = [this](VQSObject item, int mode) {
            enclosures.emplace_back(node_name(item), mode);
            return true;
        };
        t.closeRequest = [this](int32_t code) { closes.push_back(code); };
        t.signingCeremony = [this](VQSObject item) {
            signings.push_back(node_name(item));
            return -1;
        };
        tasks = std::make_unique<ItemTasks>(std::move(t));
        if (form && view->build_page("PAGE1")) {
            view->resize(420, 300);
            view->show();
            QApplication::processEvents();
        }
        ZEClearError(0);
    }
    ~Page() {
        tasks.reset();
        view->release_form();
        view.reset();
        if (form) ZFLDestroy(form);
        ZEClearError(0);
    }
    VQSObject node(const char *name, const char *page = "PAGE1") const { return child_named(child_named(form, page), name); }
    int32_t run(const char *name) {
        VQSObject n = node(name);
        return tasks->run(n, item_task_type(n, default_task_type(n)));
    }
    std::string shown_page() const { return node_name(view->page_node()); }
};

// Page switches: a link with a "#" URL and a pagedone without one are refused before
// anything runs; a pagedone names a page (the page shows) or a page and an item (the item
// takes the focus); a lone "#" and an unknown page report 8215 and the page stays.
TEST(Tasks, PageSwitchesRefusedOrShown) {
    const struct {
        const char *item;
        uint32_t message; // 0: no box
        const char *page; // the page shown afterwards
        const char *focus; // the focused item afterwards, or null
    } cases[] = {
        {"LINKPAGE", task_msg::kPageSwitchNeedsPageDone, "PAGE1", nullptr},
        {"PD_NOURL", task_msg::kPageDoneNeedsUrl, "PAGE1", nullptr},
        {"PD_LONE", task_msg::kNoSuchPage, "PAGE1", nullptr},
        {"PD_MISSING", task_msg::kNoSuchPage, "PAGE1", nullptr},
        {"PD_PAGE", 0, "PAGE2", nullptr},
        {"PD_ITEM", 0, "PAGE2", "FIELD2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        Page p;
        ASSERT_TRUE(p.view->page_built());
        Scripts s({});
        p.run(c.item);
        const std::vector<std::string> boxes = Scripts::texts();
        if (c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], text(c.message));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(p.shown_page(), c.page);
        if (c.focus) {
            ASSERT_NE(p.view->focus_item(), nullptr);
            EXPECT_EQ(p.view->focus_item()->name(), c.focus);
        }
        EXPECT_TRUE(p.requests.empty());
    }
}

// An inactive item beeps and does nothing; a finished task writes "off" again.
TEST(Tasks, InactiveItemsBeepAndFinishedTasksEndOff) {
    Page p;
    Scripts s({});
    const int beeps = tb::ui::beep_count();
    p.prompt = [](const std::string &) { return std::nullopt; };
    p.run("OFF");
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    EXPECT_TRUE(p.saved.empty());
    p.run("SAVE");
    EXPECT_EQ(reference_literal(p.node("SAVE"), "activated"), "off");
}

// A save writes through the form writer: over an existing file the file keeps its mode
// and holds the new form; the permanent name is taken without asking only by a saveform
// button whose name matches the default name.
TEST(Tasks, SavesKeepTheModeAndAskUnlessSaveFormMatches) {
    Folder dir;
    Page p;
    const std::string target = dir.write("kept.xfdl", "old", 0640);
    std::vector<std::string> asked;
    p.prompt = [&](const std::string &name) {
        asked.push_back(name);
        return std::optional<std::string>(target);
    };
    p.modified = true;
    p.defaultName = "kept.xfdl";
    p.permanent = target;
    Scripts s({});
    p.run("SAVE");
    EXPECT_EQ(asked, std::vector<std::string>{"kept.xfdl"});
    ASSERT_EQ(p.saved, std::vector<std::string>{target});
    EXPECT_FALSE(p.modified);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(read_file(target).find("TK-1"), std::string::npos);
    // No numbered or temporary file is left beside it.
    int files = 0;
    for (const auto &e : fs::directory_iterator(dir.path)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // saveform: silently into the permanent file.
    asked.clear();
    p.run("SAVEFORM");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(p.saved.size(), 2u);
    // ... but it asks when the names differ.
    p.defaultName = "other.xfdl";
    p.run("SAVEFORM");
    EXPECT_EQ(asked, std::vector<std::string>{"other.xfdl"});
}

// A save that fails (the form cannot be written into the new file beside the old one) keeps the old file
// as it was, says the reason the writer knows (8036 with the writer's words: the content is
// larger than a file may be there), not 8038's list of possible causes, and leaves the form
// modified; a cancel whose "Yes" save failed keeps the form open.
TEST(Tasks, AFailedSaveKeepsTheOldFileAndTheFormOpen) {
    Folder dir;
    const std::string target = dir.write("saved.xfdl", "old form", 0604);
    // Files of the process may not grow past a few bytes while the saves run: the new
    // file beside the old one is made, but the form cannot be written into it.
    struct SmallFiles {
        struct rlimit old {};
        void (*handler)(int) = nullptr;
        SmallFiles() {
            ::getrlimit(RLIMIT_FSIZE, &old);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        ~SmallFiles() {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        }
    };
    Page p;
    p.modified = true;
    p.prompt = [&](const std::string &) { return std::optional<std::string>(target); };
    SmallFiles small;
    const std::string tooLarge = tb::viewer::format_text(
        text(task_msg::kSaveNotWritten),
        {target + ": the content is larger than a file may be there (File too large); it is left as it was"});
    {
        Scripts s({});
        EXPECT_EQ(p.tasks->save_form(p.node("SAVE"), false), -1);
        EXPECT_EQ(Scripts::texts(), std::vector<std::string>{tooLarge});
    }
    EXPECT_EQ(read_file(target), "old form");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(p.modified);
    EXPECT_TRUE(p.saved.empty());
    {
        // Cancel: "Do you want to save changes?" Yes; the save fails; the form stays.
        Scripts s({tb::ui::answer::kYes});
        p.run("CANCEL");
        const std::vector<std::string> boxes = Scripts::texts();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0], text(task_msg::kSaveChanges));
        EXPECT_EQ(boxes[1], tooLarge);
    }
    EXPECT_TRUE(p.closes.empty());
    EXPECT_TRUE(p.modified);
    // A folder in place of the file is refused before anything is written.
    const std::string folder = dir.path + "/sub";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(p.tasks->write_form_to_file(folder, nullptr), -1);
}

// A FIFO in place of the file is written into as a stream by the form writer every save
// goes through (its reader receives the form) and stays a FIFO; a link is followed to the
// file it names, which is saved, and stays a link.
TEST(Tasks, ASaveWritesIntoAFifoAndFollowsALink) {
    Folder dir;
    Page p;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader holds the FIFO open while the form is written, with room for all of it,
    // and reads it afterwards.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 1 << 20), 0) << std::strerror(errno);
    EXPECT_EQ(p.tasks->write_form_to_file(fifo, nullptr), 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_NE(got.find("<XFDL"), std::string::npos) << "the reader receives the form";
    struct stat kind {};
    ASSERT_EQ(::lstat(fifo.c_str(), &kind), 0);
    EXPECT_TRUE(S_ISFIFO(kind.st_mode));
    ZEClearError(0);
    const std::string real = dir.write("real.xfdl", "old", 0640), link = dir.path + "/link.xfdl";
    ASSERT_EQ(::symlink("real.xfdl", link.c_str()), 0);
    EXPECT_EQ(p.tasks->write_form_to_file(link, nullptr), 0);
    ASSERT_EQ(::lstat(link.c_str(), &kind), 0);
    EXPECT_TRUE(S_ISLNK(kind.st_mode));
    EXPECT_NE(read_file(real).find("<XFDL"), std::string::npos);
    ASSERT_EQ(::stat(real.c_str(), &kind), 0);
    EXPECT_EQ(kind.st_mode & 07777, 0640u);
}

// A save into a FIFO that no program reads is refused at once, on the thread that saves:
// the box says that no program is reading it, the form stays modified, and nothing waits
// for a reader (a reader that comes after 10 s would let a waiting open go on; it finds no
// writer). The same through the changes question's Yes.
TEST(Tasks, ASaveIntoAFifoNoProgramReadsIsRefusedAtOnce) {
    Folder dir;
    Page p;
    const std::string fifo = dir.path + "/fifo.xfdl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    p.modified = true;
    p.prompt = [&](const std::string &) { return std::optional<std::string>(fifo); };
    std::atomic<bool> done{false}, waited{false};
    std::thread rescuer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done) return;
        waited = true;
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (fd >= 0) ::close(fd);
    });
    const std::string refused = tb::viewer::format_text(
        text(task_msg::kSaveNotWritten), {fifo + ": no program is reading it (it is a FIFO); nothing was written into it"});
    {
        Scripts s({});
        EXPECT_EQ(p.tasks->save_form(p.node("SAVE"), false), -1);
        EXPECT_EQ(Scripts::texts(), std::vector<std::string>{refused});
    }
    EXPECT_TRUE(p.modified);
    {
        Scripts s({tb::ui::answer::kYes});
        p.run("CANCEL");
        const std::vector<std::string> boxes = Scripts::texts();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0], text(task_msg::kSaveChanges));
        EXPECT_EQ(boxes[1], refused);
    }
    done = true;
    rescuer.join();
    EXPECT_FALSE(waited) << "the save waited for a reader";
    EXPECT_TRUE(p.closes.empty());
    EXPECT_TRUE(p.modified);
    struct stat kind {};
    ASSERT_EQ(::lstat(fifo.c_str(), &kind), 0);
    EXPECT_TRUE(S_ISFIFO(kind.st_mode));
}

// Every task a `type` word names (the viewer's own table of words), given to an action
// that repeats every second, driven through the page's timed actions for 30 s, and to a
// button: only a button signs and only a button (or a cell) works on its enclosures, so
// an action's signing, enclosing and removing run nothing; and a repeating action whose
// task shows an error (a box, or the error form: another process each time) shows it
// once and then runs no more. Both with errors as boxes and as the error form.
TEST(Tasks, RepeatingActionsOfEveryTaskShowAFailureOnce) {
    constexpr int kSeconds = 30;
    Folder dir;
    for (const bool errorForm : {false, true}) {
        for (const TaskWord &word : task_words()) {
            SCOPED_TRACE(std::string(word.word) + (errorForm ? ", error form" : ", boxes"));
            const std::string form = dir.write(
                std::string("repeat-") + word.word + ".xfdl",
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                            "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                            "<page sid=\"PAGE1\"><global sid=\"global\"></global>"
                            "<field sid=\"F\"><itemlocation><x>10</x><y>10</y></itemlocation><value>v</value></field>"
                            "<button sid=\"B\"><itemlocation><x>10</x><y>40</y></itemlocation><value>B</value><type>") +
                    word.word + "</type></button><action sid=\"TICK\"><delay><ae>repeat</ae><ae>1</ae></delay><type>" +
                    word.word + "</type></action></page></XFDL>\n");
            Page p(form.c_str());
            ASSERT_NE(p.form, nullptr);
            Scripts s(std::vector<int>(4 * kSeconds, tb::ui::answer::kOk));
            int launches = 0;
            set_errors_as_error_form(errorForm);
            set_error_form_launcher([&launches] {
                ++launches;
                return true;
            });
            p.prompt = [](const std::string &) { return std::nullopt; };
            const std::time_t t0 = 2000000000;
            for (int second = 0; second <= kSeconds; ++second) p.view->run_timed_actions(t0 + second);
            const std::vector<std::string> boxes = Scripts::texts();
            set_errors_as_error_form(false);
            set_error_form_launcher({});
            size_t ran = 0;
            for (const auto &r : p.ran) ran += r.first == "TICK";
            EXPECT_GE(ran, 1u) << "the action never ran";
            EXPECT_TRUE(p.signings.empty()) << "an action signed";
            const bool ownEnclosures = word.code == task_type::kEnclose || word.code == task_type::kExtract ||
                                       word.code == task_type::kRemove;
            if (ownEnclosures) EXPECT_TRUE(p.enclosures.empty()) << "an action worked on enclosures";
            EXPECT_LE(boxes.size() + static_cast<size_t>(launches), 1u) << "the failure was shown again and again";
            // A failure stopped the action; one that shows nothing repeats.
            if (boxes.empty() && launches == 0 && word.code != task_type::kCancel && word.code != task_type::kReplace)
                EXPECT_GE(ran, static_cast<size_t>(kSeconds - 1));
            // The button does its own tasks.
            p.enclosures.clear();
            p.run("B");
            EXPECT_EQ(p.signings.size(), word.code == task_type::kSignature ? 1u : 0u);
            if (ownEnclosures) EXPECT_EQ(p.enclosures.size(), 1u);
            Scripts::texts();
        }
    }
}

// What the request queue needs of the document here: nothing but its wait and its reports.
struct QueueHost : RequestHost {
    std::vector<uint32_t> reports;
    VQSObject form() const override { return nullptr; }
    bool is_modified() const override { return false; }
    void set_modified(bool) override {}
    int host_mode() const override { return 0; }
    bool embedded() const override { return false; }
    std::string container_param(const std::string &) const override { return ""; }
    std::string default_extension() const override { return "xfdl"; }
    void begin_request_wait() override {}
    void end_request_wait() override {}
    void post_close_request() override {}
    void tear_down_page() override {}
    void notify_closed() override {}
    void resume_after_request() override {}
    bool relaunch(const std::string &, int) override { return false; }
    void report(uint32_t id, const std::string &) override { reports.push_back(id); }
};

// The request queue of the form as the URL agent answers it: the records sent, the answers
// the test gives, the windows the answers start (error forms and returned forms) and the
// reports.
struct AgentHost : QueueHost {
    VQSObject form_ = nullptr;
    std::vector<std::string> windows; // files a viewer was started on
    VQSObject form() const override { return form_; }
    bool relaunch(const std::string &path, int) override {
        windows.push_back(path);
        return true;
    }
    void report(uint32_t id, const std::string &) override {
        reports.push_back(id);
        error_report_shown(); // as the program's error box counts
    }
};
struct AgentChannel : RequestChannel {
    std::string spool;
    bool accept = true;
    std::vector<int32_t> sent; // request numbers, in order
    bool send(const char *, ZECEventRecord *r) override {
        if (!accept) return false;
        if (r->type != ZEC_ACK) sent.push_back(r->requestKey);
        return true;
    }
    long pid = 4242; // the agent's process; -1 once it is gone
    long listener_pid(const char *) override { return pid; }
    std::string spool_folder() override { return spool; }
};

// A record of the agent's (pid 4242) for a request.
struct AgentRecord {
    ZECEventRecord *r = nullptr;
    AgentRecord(int16_t type, int32_t key) {
        EXPECT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        r->requestKey = key;
        cp_freeA(r->senderId);
        r->senderId = cp_strdupA("urlagent");
        r->senderWindow = 4242;
    }
    ~AgentRecord() { ZECFreeEventRecord(0, &r); }
};

// Every task type of the viewer's table as a repeating action whose task fails, whichever
// way the failure comes: its requests go to the form's queue, and the URL agent answers each
// of them later (after the run) with an error form of the spool, with a failure and nothing
// returned, by vanishing, or by a record the queue refuses; or the agent cannot be reached
// (the request cannot go); or the agent never answers. Over 30 seconds the failure is shown
// once at most (one window or one report), and a task whose requests are out is not run
// again before they are answered. A button of each type, pressed once, shows its failure once.
TEST(Tasks, RepeatingActionsWhoseRequestsFailLaterShowTheFailureOnce) {
    constexpr int kSeconds = 30;
    enum class Answer { ErrorForm, FailedNothingReturned, AgentGone, CannotSend, RefusedRecord, Never };
    const std::pair<Answer, const char *> answers[] = {
        {Answer::ErrorForm, "an error form"},         {Answer::FailedNothingReturned, "a failure"},
        {Answer::AgentGone, "the agent gone"},        {Answer::CannotSend, "the agent not reached"},
        {Answer::RefusedRecord, "a record refused"}, {Answer::Never, "no answer"}};
    Folder dir;
    const std::string spool = dir.path + "/spool";
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(ZECInitialize(0), 0);
    for (const TaskWord &word : task_words()) {
        for (const auto &answered_as : answers) {
            const Answer answer = answered_as.first;
            const char *const how = answered_as.second;
            for (const bool asButton : {false, true}) {
                SCOPED_TRACE(std::string(word.word) + ", " + how + (asButton ? ", a button" : ", an action"));
                const std::string form = dir.write(
                    std::string("agent-") + word.word + ".xfdl",
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                                "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                                "<page sid=\"PAGE1\"><global sid=\"global\"></global>"
                                "<field sid=\"F\"><itemlocation><x>10</x><y>10</y></itemlocation><value>v</value></field>"
                                "<button sid=\"B\"><itemlocation><x>10</x><y>40</y></itemlocation><value>B</value>"
                                "<url><ae>http://127.0.0.1:9/x</ae></url><type>") +
                        word.word + "</type></button>" +
                        (asButton ? std::string()
                                  : std::string("<action sid=\"TICK\"><delay><ae>repeat</ae><ae>1</ae></delay>"
                                                "<url><ae>http://127.0.0.1:9/x</ae></url><type>") +
                                        word.word + "</type></action>") +
                        "</page></XFDL>\n");
                Page p(form.c_str());
                ASSERT_NE(p.form, nullptr);
                AgentHost host;
                host.form_ = p.form;
                auto own = std::make_unique<AgentChannel>();
                AgentChannel *channel = own.get();
                channel->spool = spool;
                channel->accept = answer != Answer::CannotSend;
                RequestList queue(host, std::move(own));
                p.requests.clear();
                // The tasks' requests go to the queue (the fixture's own list records none).
                p.tasks = std::make_unique<ItemTasks>([&] {
                    TaskContext t;
                    t.form = [&p] { return p.form; };
                    t.pageView = [&p] { return p.view.get(); };
                    t.modified = [&p] { return p.modified; };
                    t.setModified = [&p](bool on) { p.modified = on; };
                    t.savePrompt = [](const std::string &) { return std::nullopt; };
                    t.createRequests = [&queue](VQSObject item, int32_t type, bool changed) {
                        return queue.create_requests(item, type, changed);
                    };
                    t.closeRequest = [&p](int32_t code) { p.closes.push_back(code); };
                    return t;
                }());
                Scripts s(std::vector<int>(4 * kSeconds, tb::ui::answer::kOk));
                int launches = 0;
                set_error_form_launcher([&launches] {
                    ++launches;
                    return true;
                });
                size_t answered = 0;
                // The agent answers what went out since the last second, after the run.
                auto answer_sent = [&] {
                    for (; answered < channel->sent.size(); ++answered) {
                        const int32_t key = channel->sent[answered];
                        switch (answer) {
                        case Answer::ErrorForm:
                        case Answer::FailedNothingReturned: {
                            AgentRecord result(ZEC_RESULT, key);
                            result.r->u.result.resultStatus = -1;
                            if (answer == Answer::ErrorForm) {
                                const std::string file = dir.write("spool/urlagent-" + std::to_string(key) + ".xfdl",
                                                                   "<XFDL/>", 0600);
                                result.r->u.result.resultFlag = -1;
                                result.r->u.result.resultPath = cp_strdupA(file.c_str());
                                result.r->u.result.resultType = cp_strdupA("application/vnd.xfdl");
                            }
                            queue.handle_event(*result.r);
                            break;
                        }
                        case Answer::AgentGone: queue.fail_active_request(); break;
                        case Answer::RefusedRecord: {
                            AgentRecord display(ZEC_DISPLAY, key);
                            queue.handle_event(*display.r);
                            break;
                        }
                        case Answer::CannotSend:
                        case Answer::Never: break;
                        }
                    }
                };
                const std::time_t t0 = 2000000000;
                if (asButton) {
                    p.run("B");
                    answer_sent();
                } else {
                    for (int second = 0; second <= kSeconds; ++second) {
                        p.view->run_timed_actions(t0 + second);
                        answer_sent();
                    }
                }
                set_error_form_launcher({});
                const size_t shown =
                    host.windows.size() + host.reports.size() + Scripts::texts().size() + static_cast<size_t>(launches);
                EXPECT_LE(shown, 1u) << "the failure was shown " << shown << " times";
                if (answer == Answer::Never) {
                    EXPECT_LE(queue.requests().size(), 1u) << "a run went before the one before was answered";
                }
                for (const std::string &f : host.windows) ::unlink(f.c_str());
            }
        }
    }
    EXPECT_EQ(ZECShutdown(0), 0);
    ZEClearError(0);
}

// The document's changed mark as the request queue sees it, with the saves the person made.
struct MarkHost : AgentHost {
    bool *modified = nullptr;
    uint64_t saved = 0;
    bool is_modified() const override { return *modified; }
    void set_modified(bool m) override { *modified = m; }
    uint64_t saves() const override { return saved; }
};

// Every task type of the viewer's table on a button of a changed form, its requests
// ended every way the URL agent ends them: success, a refused connection (a failure with
// nothing returned), an HTTP error (the server's answer returned as an error form), a
// time-out, a cancel in the agent (failures with the agent's own error form), the agent
// not reached, its connection ended and the agent gone for its time-out. Afterwards the
// form counts as changed (a close asks) exactly when what was typed was neither sent nor
// saved: a task that sends the form marked unchanged (the tasks found so, from the table)
// gets its mark back at every ending but success, also when it is sent again later; a save
// made while the request was out keeps the form unchanged; an edit made meanwhile keeps it
// changed.
TEST(Tasks, EveryEndingButSuccessOfASentFormPutsItsChangedMarkBack) {
    enum class End { Success, Refused, HttpError, TimeOut, Cancelled, CannotSend, ConnectionEnded, AgentGone };
    const std::pair<End, const char *> ends[] = {
        {End::Success, "success"},           {End::Refused, "a refused connection"},
        {End::HttpError, "an HTTP error"},   {End::TimeOut, "a time-out"},
        {End::Cancelled, "a cancel in the agent"}, {End::CannotSend, "the agent not reached"},
        {End::ConnectionEnded, "the agent's connection ended"}, {End::AgentGone, "the agent killed"}};
    enum class Meanwhile { Nothing, Saved, Typed };
    Folder dir;
    const std::string spool = dir.path + "/spool";
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(ZECInitialize(0), 0);
    std::vector<std::string> sentUnchanged; // the task types found to clear the mark
    for (const TaskWord &word : task_words()) {
        const std::string form = dir.write(
            std::string("mark-") + word.word + ".xfdl",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                        "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                        "<page sid=\"PAGE1\"><global sid=\"global\"></global>"
                        "<field sid=\"F\"><itemlocation><x>10</x><y>10</y></itemlocation><value>abc</value></field>"
                        "<button sid=\"B\"><itemlocation><x>10</x><y>40</y></itemlocation><value>B</value>"
                        "<url><ae>http://127.0.0.1:9/x</ae></url><type>") +
                word.word + "</type></button></page></XFDL>\n");
        for (const auto &[end, how] : ends)
            for (Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::Saved, Meanwhile::Typed}) {
                SCOPED_TRACE(std::string(word.word) + ", " + how +
                             (meanwhile == Meanwhile::Saved   ? ", saved meanwhile"
                              : meanwhile == Meanwhile::Typed ? ", typed into meanwhile"
                                                              : ""));
                Page p(form.c_str());
                ASSERT_NE(p.form, nullptr);
                MarkHost host;
                host.form_ = p.form;
                host.modified = &p.modified;
                auto own = std::make_unique<AgentChannel>();
                AgentChannel *channel = own.get();
                channel->spool = spool;
                channel->accept = end != End::CannotSend;
                RequestList queue(host, std::move(own));
                p.tasks = std::make_unique<ItemTasks>([&] {
                    TaskContext t;
                    t.form = [&p] { return p.form; };
                    t.pageView = [&p] { return p.view.get(); };
                    t.modified = [&p] { return p.modified; };
                    t.setModified = [&p](bool on) { p.modified = on; };
                    t.savePrompt = [](const std::string &) { return std::nullopt; };
                    t.createRequests = [&queue](VQSObject item, int32_t type, bool changed) {
                        return queue.create_requests(item, type, changed);
                    };
                    t.closeRequest = [&p](int32_t code) { p.closes.push_back(code); };
                    return t;
                }());
                // What was typed is in the form: it is changed. A question is answered
                // Cancel (nothing is left unsaved by it).
                Scripts s(std::vector<int>(8, tb::ui::answer::kCancel));
                set_error_form_launcher([] { return true; });
                p.modified = true;
                p.run("B");
                const bool out = !queue.requests().empty() || end == End::CannotSend;
                const bool cleared = !p.modified && out;
                if (cleared && end == End::Success && meanwhile == Meanwhile::Nothing) sentUnchanged.push_back(word.word);
                if (meanwhile == Meanwhile::Saved) {
                    ++host.saved;
                    p.modified = false;
                } else if (meanwhile == Meanwhile::Typed) {
                    p.modified = true;
                }
                const bool changedBefore = p.modified;
                for (size_t i = 0; i < channel->sent.size(); ++i) {
                    const int32_t key = channel->sent[i];
                    switch (end) {
                    case End::Success: {
                        AgentRecord result(ZEC_RESULT, key);
                        queue.handle_event(*result.r);
                        break;
                    }
                    case End::Refused:
                    case End::TimeOut:
                    case End::HttpError:
                    case End::Cancelled: {
                        AgentRecord result(ZEC_RESULT, key);
                        result.r->u.result.resultStatus = -1;
                        if (end != End::Refused && end != End::TimeOut) {
                            const std::string file =
                                dir.write("spool/answer-" + std::to_string(key) + ".xfdl", "<XFDL/>", 0600);
                            result.r->u.result.resultFlag = end == End::Cancelled ? -1 : 0;
                            result.r->u.result.resultPath = cp_strdupA(file.c_str());
                            result.r->u.result.resultType = cp_strdupA("application/vnd.xfdl");
                        }
                        queue.handle_event(*result.r);
                        break;
                    }
                    case End::ConnectionEnded: queue.fail_active_request(); break;
                    case End::AgentGone:
                        channel->pid = -1;
                        for (std::time_t t = 1000; t <= 1000 + RequestList::kAgentGoneSeconds; ++t) queue.tick(t);
                        break;
                    case End::CannotSend: break;
                    }
                }
                EXPECT_FALSE(queue.has_requests());
                // Sent, or kept by a save: unchanged. Anything else typed and not saved:
                // changed, so a close asks.
                const bool expected = meanwhile == Meanwhile::Typed   ? true
                                      : meanwhile == Meanwhile::Saved ? false
                                      : cleared                       ? end != End::Success
                                                                      : changedBefore;
                EXPECT_EQ(p.modified, expected)
                    << (p.modified ? "a close asks about what was sent or saved" : "a close forgets what was typed");
                set_error_form_launcher({});
                for (const std::string &f : host.windows) ::unlink(f.c_str());
                Scripts::texts();
            }
    }
    // The table's tasks that send the form marked unchanged: done and submit.
    EXPECT_EQ(sentUnchanged, (std::vector<std::string>{"done", "submit"}));
    EXPECT_EQ(ZECShutdown(0), 0);
    ZEClearError(0);
}

// A save the form writer refuses for what the form holds (here two items of one name, a copy
// that kept its source's) tells the person what in the form could not be written, in the
// writer's words, not that the disk may be full; the old file stays and the form stays
// modified.
TEST(Tasks, ASaveRefusedForTheFormsContentSaysWhatCouldNotBeWritten) {
    Folder dir;
    const std::string target = dir.write("saved.xfdl", "old form", 0644);
    Page p;
    ASSERT_NE(p.form, nullptr);
    p.modified = true;
    p.prompt = [&](const std::string &) { return std::optional<std::string>(target); };
    VQSObject name = ZFLDereference(p.form, "PAGE1.NAME", 0, 0x20000);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(ZFLDuplicate(name, name, 2 /* after the node */, nullptr), nullptr) << ZEGetErrorStack(0);
    ZEClearError(0);
    {
        Scripts s({});
        EXPECT_EQ(p.tasks->save_form(p.node("SAVE"), false), -1);
        const std::vector<std::string> boxes = Scripts::texts();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string lead = text(task_msg::kSaveRefused);
        ASSERT_FALSE(lead.empty());
        EXPECT_EQ(boxes[0].rfind(lead.substr(0, lead.find('%')), 0), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find("the item PAGE1.NAME: \"NAME\": its page has another item of that name"),
                  std::string::npos)
            << boxes[0];
        EXPECT_EQ(boxes[0].find("disk"), std::string::npos) << boxes[0];
    }
    EXPECT_EQ(read_file(target), "old form");
    EXPECT_TRUE(p.modified);
    EXPECT_TRUE(p.saved.empty());
}

// The cancel question: Cancel keeps the form, No closes it unsaved, an unmodified form
// closes without a question.
TEST(Tasks, CancelAsksOnlyWhenModified) {
    Page p;
    {
        Scripts s({tb::ui::answer::kCancel});
        p.modified = true;
        p.run("CANCEL");
        EXPECT_TRUE(p.closes.empty());
        EXPECT_TRUE(p.modified);
    }
    {
        Scripts s({tb::ui::answer::kNo});
        p.run("CANCEL");
        EXPECT_EQ(p.closes, std::vector<int32_t>{1});
        EXPECT_FALSE(p.modified);
    }
    {
        Scripts s({});
        p.closes.clear();
        p.run("CANCEL");
        EXPECT_EQ(p.closes, std::vector<int32_t>{1});
        EXPECT_TRUE(Scripts::texts().empty());
    }
}

// A submit names its item in the global triggeritem and goes to the request queue; it
// clears the modified flag; offline it is refused with 8028. Refresh sets triggeritem and
// marks the form modified.
TEST(Tasks, SubmitAndRefreshSetTheTriggerItem) {
    Page p;
    Scripts s({});
    p.modified = true;
    p.run("SUBMIT");
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0], std::make_pair(std::string("SUBMIT"), task_type::kSubmit));
    EXPECT_EQ(reference_literal(child_named(child_named(p.form, "global"), "global"), "triggeritem"), "PAGE1.SUBMIT");
    EXPECT_FALSE(p.modified);
    p.offline = true;
    p.run("SUBMIT");
    EXPECT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(Scripts::texts(), std::vector<std::string>{text(task_msg::kOfflineSubmit)});
    p.offline = false;
    p.run("REFRESH");
    EXPECT_EQ(reference_literal(child_named(child_named(p.form, "global"), "global"), "triggeritem"), "PAGE1.REFRESH");
    EXPECT_TRUE(p.modified);
}

// Enclosure buttons reach the enclosures with their mode bit; attach and remove beep on a
// document that may not change.
TEST(Tasks, EnclosureButtonsRunWithTheirMode) {
    Page p;
    Scripts s({});
    p.run("ENC_DATA");
    p.run("ENC_ONE");
    p.run("ENC_ATTACH");
    p.run("ENC_MISSING");
    const std::vector<std::pair<std::string, int>> expected = {
        {"ENC_DATA", 2}, {"ENC_ONE", 4}, {"ENC_ATTACH", 1}, {"ENC_MISSING", 8}};
    EXPECT_EQ(p.enclosures, expected);
}

// --- cells ---

enum class Way { Mouse, Keys };

// Moves a list's selection to `index` with the arrow keys, letting each move's choice run.
void arrow_to(ListControl *list, int32_t index) {
    while (list->selection() != index) {
        QTest::keyClick(list, list->selection() < index ? Qt::Key_Down : Qt::Key_Up);
        QApplication::processEvents();
    }
}

// The middle of an entry of a list.
QPoint entry_point(const ListControl *list, int32_t index) {
    const int32_t h = list->entry_height();
    return QPoint(5, 1 + (index - list->top_index()) * h + h / 2);
}

// Chooses the entry at `index` of a list, popup or combo box as a person would: a double
// click on a list's row or Enter on it, a click on the box and on the entry, or Down,
// arrows and Enter. Then the posted choice runs.
void choose_entry(Page &p, const char *item, int32_t index, Way way) {
    MeasurableItem *found = p.view->find_item_by_reference(item);
    if (auto *list = dynamic_cast<ListBoxItem *>(found)) {
        ListControl *w = list->list_widget();
        ASSERT_TRUE(w);
        w->setFocus();
        if (way == Way::Mouse) {
            QTest::mouseDClick(w, Qt::LeftButton, {}, entry_point(w, index));
        } else {
            arrow_to(w, index);
            QTest::keyClick(w, Qt::Key_Return);
        }
        QApplication::processEvents();
        return;
    }
    PopupWidget *box = nullptr;
    QWidget *keys = nullptr;
    if (auto *combo = dynamic_cast<ComboBoxItem *>(found)) {
        box = combo->button();
        keys = combo->edit();
    } else if (auto *popup = dynamic_cast<PopupItem *>(found)) {
        box = popup->popup_widget();
        keys = box;
    }
    ASSERT_TRUE(box && keys);
    if (way == Way::Mouse) {
        QTest::mouseClick(box, Qt::LeftButton);
    } else {
        keys->setFocus();
        QTest::keyClick(keys, Qt::Key_Down);
    }
    ASSERT_TRUE(box->list_open());
    ListControl *l = box->list();
    if (way == Way::Mouse) {
        const QPoint at = entry_point(l, index);
        QTest::mousePress(l, Qt::LeftButton, {}, at);
        QTest::mouseRelease(l, Qt::LeftButton, {}, at);
    } else {
        while (l->selection() != index) QTest::keyClick(l, l->selection() < index ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(l, Qt::Key_Return);
    }
    EXPECT_FALSE(box->list_open());
    QApplication::processEvents();
}

// A cell chosen in a list, a popup or a combo box, by mouse and by keys, runs its task on
// the road buttons take: a select cell becomes the value (a combo box takes its text) and
// runs select (the form counts as modified, nothing more); a submit cell empties the value
// and reaches the request queue; a pagedone cell shows its page and focuses its item; a
// signature cell signs nothing; a type word that names no task selects. Every cell's
// `activated` ends "off". A choice runs the cell's task once; in a list a double click or
// the arrow keys first move the selection onto the cell, which runs a select cell's task
// once more.
TEST(Cells, ChosenCellsRunTheirTasks) {
    const struct {
        const char *cell;
        int32_t index;
        int32_t type;
        const char *value;      // the list's and popup's value afterwards
        const char *comboValue; // the combo box's
        bool request;
        const char *page;
        bool modified;
    } cells[] = {
        {"SEL", 0, task_type::kSelect, "SEL", "Pick me", false, "PAGE1", true},
        {"SUBMIT", 1, task_type::kSubmit, "", "", true, "PAGE1", false},
        {"FLIP", 2, task_type::kPageDone, "", "", false, "PAGE2", false},
        {"SIGN", 3, task_type::kSignature, "", "", false, "PAGE1", false},
        {"CAPS", 4, task_type::kSelect, "CAPS", "Capitals", false, "PAGE1", true},
    };
    for (const char *item : {"LIST", "POP", "COMBO"}) {
        for (const Way way : {Way::Mouse, Way::Keys}) {
            for (const auto &c : cells) {
                SCOPED_TRACE(std::string(item) + (way == Way::Mouse ? " by mouse, " : " by keys, ") + c.cell);
                Page p("cell-tasks.xfdl");
                ASSERT_TRUE(p.view->page_built());
                Scripts s({});
                choose_entry(p, item, c.index, way);
                EXPECT_EQ(reference_literal(p.node(item), "value").value_or(""),
                          std::string(item) == "COMBO" ? c.comboValue : c.value);
                EXPECT_EQ(reference_literal(p.node(c.cell), "activated").value_or(""), "off");
                using Request = std::pair<std::string, int32_t>;
                const bool movedOnto = std::string(item) == "LIST" && c.type == task_type::kSelect && c.index != 0;
                EXPECT_EQ(p.ran, std::vector<Request>(movedOnto ? 2 : 1, Request(c.cell, c.type)));
                EXPECT_EQ(p.requests, c.request ? std::vector<Request>{Request(c.cell, task_type::kSubmit)}
                                                : std::vector<Request>{});
                EXPECT_EQ(p.shown_page(), c.page);
                if (std::string(c.page) == "PAGE2") {
                    ASSERT_NE(p.view->focus_item(), nullptr);
                    EXPECT_EQ(p.view->focus_item()->name(), "TARGET");
                }
                EXPECT_EQ(p.modified, c.modified);
                EXPECT_TRUE(p.signings.empty());
                EXPECT_TRUE(p.closes.empty());
                EXPECT_TRUE(Scripts::texts().empty());
            }
        }
    }
}

// In a list, moving onto a task cell (a click, an arrow key) empties the value and runs
// nothing; the row stays marked, and Enter or a double click on it runs the task.
TEST(Cells, AListRunsATaskCellOnlyWhenItIsChosenOutright) {
    for (const Way way : {Way::Mouse, Way::Keys}) {
        SCOPED_TRACE(way == Way::Mouse ? "by mouse" : "by keys");
        Page p("cell-tasks.xfdl");
        auto *list = dynamic_cast<ListBoxItem *>(p.view->find_item_by_reference("LIST"));
        ASSERT_TRUE(list && list->list_widget());
        ListControl *w = list->list_widget();
        w->setFocus();
        if (way == Way::Mouse) QTest::mouseClick(w, Qt::LeftButton, {}, entry_point(w, 1));
        else arrow_to(w, 1);
        QApplication::processEvents();
        EXPECT_EQ(reference_literal(p.node("LIST"), "value").value_or(""), "");
        EXPECT_TRUE(p.requests.empty());
        EXPECT_TRUE(p.ran.empty()) << "not run";
        EXPECT_EQ(w->selection(), 1);
        if (way == Way::Mouse) QTest::mouseDClick(w, Qt::LeftButton, {}, entry_point(w, 1));
        else QTest::keyClick(w, Qt::Key_Return);
        QApplication::processEvents();
        using Request = std::pair<std::string, int32_t>;
        EXPECT_EQ(p.requests, std::vector<Request>{Request("SUBMIT", task_type::kSubmit)});
    }
}

// A chosen cell's `activated` goes "on" and "off" under the document's compute-suppression
// count, as a button's does: the compute that reads it finds the count at 1 both times, and
// the count is back at 0 afterwards.
TEST(Cells, ActivatedIsWrittenUnderTheDocumentsComputeSuppression) {
    test::ProbePackage package;
    ASSERT_TRUE(package.registered);
    Page p("cell-activated.xfdl");
    ASSERT_TRUE(p.view->page_built());
    test::g_probe = test::ProbeState{&p.document, p.view.get(), {}};
    choose_entry(p, "LIST", 0, Way::Keys);
    EXPECT_EQ(test::g_probe.seen, (std::vector<std::string>{"on@1", "off@1"}));
    EXPECT_EQ(p.document.count(), 0);
    EXPECT_EQ(reference_literal(p.node("OUT"), "value").value_or(""), "off");
    test::g_probe = test::ProbeState{};
}

// --- enclosures ---

struct Enclosed {
    Page page;
    std::vector<std::pair<std::string, std::string>> shown; // suffix, bytes
    int modified = 0;
    std::string folder;
    // Where shown enclosures go (the form's request queue); by default only recorded.
    std::function<bool(const std::string &, const std::string &)> display;
    EnclosureContext context() {
        EnclosureContext c;
        c.markModified = [this] { ++modified; };
        c.display = [this](const std::string &suffix, const std::string &bytes) {
            shown.emplace_back(suffix, bytes);
            return display ? display(suffix, bytes) : true;
        };
        return c;
    }
    Enclosures::Outcome run(const char *button, int mode) {
        Enclosures e(context(), page.node(button), page.node(button) ? child_named(page.form, "PAGE1") : nullptr, mode);
        return e.run();
    }
};

// Whether one target suffices (the action runs at once) or the dialog is shown, and what
// is reported when there is nothing to work on.
TEST(Enclosures, DirectOrDialog) {
    Folder dir;
    const struct {
        const char *button;
        int mode;
        Enclosures::Outcome outcome;
        uint32_t message; // the first box's message, 0 none
    } cases[] = {
        {"ENC_MISSING", enclosure_mode::kDisplay, Enclosures::Outcome::Reported, enclosure_msg::kNoDataItem},
        {"ENC_NONE", enclosure_mode::kDisplay, Enclosures::Outcome::Reported, enclosure_msg::kNoItemsInGroup},
        {"ENC_NOGROUP", enclosure_mode::kDisplay, Enclosures::Outcome::Reported, enclosure_msg::kNoGroupGiven},
        {"ENC_TWO", enclosure_mode::kExtract, Enclosures::Outcome::Dialog, 0},
        {"ENC_MANY", enclosure_mode::kDisplay, Enclosures::Outcome::Dialog, 0},
        {"ENC_ATTACH", enclosure_mode::kAttach, Enclosures::Outcome::Dialog, 0},
        {"ENC_DATA", enclosure_mode::kDisplay, Enclosures::Outcome::Direct, 0},
        {"ENC_ONE", enclosure_mode::kDisplay, Enclosures::Outcome::Direct, 0},
        {"ENC_NEW", enclosure_mode::kAttach, Enclosures::Outcome::Direct, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        Enclosed e;
        e.folder = dir.path;
        Scripts s({});
        tb::ui::take_dialog_records();
        EXPECT_EQ(e.run(c.button, c.mode), c.outcome);
        const std::vector<std::string> boxes = Scripts::texts();
        if (c.message) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0], text(c.message));
        } else {
            EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0]);
        }
        const std::vector<tb::ui::DialogRecord> dialogs = tb::ui::take_dialog_records();
        EXPECT_EQ(dialogs.size(), c.outcome == Enclosures::Outcome::Dialog ? 1u : 0u);
        ZEClearError(0);
    }
}

// The extract dialog proposes a plain file name in the current folder, whatever the form
// names: no folder, no hidden file, no suffix of something that runs.
TEST(Enclosures, ExtractProposesOnlyAPlainFileName) {
    const struct {
        const char *name, *proposal;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"README", "README"},
        {"../../.bashrc", "bashrc"},
        {"/home/user/.config/autostart/evil.desktop", "evil_desktop"},
        {"..\\..\\Startup\\run.bat", "run_bat"},
        {"install.SH", "install_SH"},
        {"x.sh.txt", "x.sh.txt"},
        // Names the shared MIME database gives a type that runs by a whole name or a pattern.
        {"SConstruct", "SConstruct_"},
        {"SConscript.dat", "SConscript_dat"},
        {"page.ps.gz", "page.ps_gz"},
        {"line\nbreak\t.pdf", "linebreak.pdf"},
        {"folder/", ""},
        {"..", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(extract_proposal(c.name), c.proposal) << c.name;

    // Through the button: the dialog starts in the current folder with that name.
    Enclosed e;
    Scripts s({}, {std::nullopt});
    EXPECT_EQ(e.run("ENC_HOSTILE", enclosure_mode::kExtract), Enclosures::Outcome::Direct);
    const std::vector<tb::ui::FileDialogRequest> asked = tb::ui::take_file_dialog_records();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].start, fs::current_path().string() + "/evil_desktop");
    EXPECT_TRUE(Scripts::texts().empty());
    ZEClearError(0);
}

// The channel as the URL agent would see it: records kept, a private spool.
struct QueueChannel : RequestChannel {
    std::string spool;
    std::vector<std::tuple<int, std::string, std::string, std::string, int>> *sent; // type, to, file, type, flag
    bool send(const char *id, ZECEventRecord *r) override {
        if (r->type == ZEC_DISPLAY)
            sent->emplace_back(r->type, id, r->u.display.url ? r->u.display.url : "",
                               r->u.display.contentType ? r->u.display.contentType : "", r->u.display.displayFlag);
        else
            sent->emplace_back(r->type, id, "", "", 0);
        return true;
    }
    long listener_pid(const char *) override { return 4242; }
    std::string spool_folder() override { return spool; }
};

// A direct display hands the enclosure to the form's request queue, which writes it to a
// private 0600 file of the spool with the enclosure's suffix and sends the URL agent a
// display request naming that file; nothing is opened by the viewer itself.
TEST(Enclosures, ADirectDisplayBecomesADisplayRequestToTheAgent) {
    Folder dir;
    const std::string spool = dir.path + "/spool";
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(ZECInitialize(0), 0);
    std::vector<std::tuple<int, std::string, std::string, std::string, int>> sent;
    {
        QueueHost host;
        auto channel = std::make_unique<QueueChannel>();
        channel->spool = spool;
        channel->sent = &sent;
        RequestList queue(host, std::move(channel));
        Enclosed e;
        e.display = [&queue](const std::string &suffix, const std::string &bytes) {
            return queue.display_data(suffix, bytes.data(), bytes.size());
        };
        Scripts s({});
        EXPECT_EQ(e.run("ENC_DATA", enclosure_mode::kDisplay), Enclosures::Outcome::Direct);
        EXPECT_TRUE(Scripts::texts().empty());
        ASSERT_EQ(e.shown.size(), 1u);
        EXPECT_EQ(e.shown[0], (std::pair<std::string, std::string>("txt", "hello\n")));
        ASSERT_EQ(sent.size(), 1u);
        const auto &[type, to, file, contentType, flag] = sent[0];
        EXPECT_EQ(type, ZEC_DISPLAY);
        EXPECT_EQ(to, "urlagent");
        EXPECT_EQ(contentType, "application/vexo_nothing");
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(spool));
        EXPECT_EQ(fs::path(file).extension(), ".txt");
        EXPECT_EQ(read_file(file), "hello\n");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(queue.requests().size(), 1u);
        EXPECT_EQ(queue.requests()[0].kind, kRequestDisplay);
        EXPECT_TRUE(host.reports.empty());
    }
    EXPECT_EQ(ZECShutdown(0), 0);
    ZEClearError(0);
}

// What runs is never handed on; what is neither plainly shown nor run is asked for first.
TEST(Enclosures, RefusedAndDeclinedEnclosuresAreNotShown) {
    Enclosed e;
    VQSObject data = e.page.node("DATA1");
    ASSERT_NE(data, nullptr);
    for (const char *name : {"run.desktop", "setup.SH", "noext"}) {
        ASSERT_EQ(ZFLSetLiteralByRef(data, "filename", 0, name), 0);
        Scripts s({});
        e.run("ENC_DATA", enclosure_mode::kDisplay);
        EXPECT_TRUE(e.shown.empty()) << name;
        const std::vector<std::string> boxes = Scripts::texts();
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0], text(enclosure_msg::kDisplayFailed)) << name;
    }
    ASSERT_EQ(ZFLSetLiteralByRef(data, "filename", 0, "letter.docx"), 0);
    for (int answer : {tb::ui::answer::kNo, tb::ui::answer::kYes}) {
        e.shown.clear();
        Scripts s({answer});
        e.run("ENC_DATA", enclosure_mode::kDisplay);
        ASSERT_EQ(e.shown.size(), answer == tb::ui::answer::kYes ? 1u : 0u);
        if (!e.shown.empty()) {
            EXPECT_EQ(e.shown[0].first, "docx");
        }
    }
    ZEClearError(0);
}

// Suffixes: 1 to 10 letters and digits; what shows opens, what runs never, the rest asks.
TEST(Enclosures, SuffixesDecideHowAFileIsShown) {
    const struct {
        const char *suffix;
        DisplayKind kind;
    } cases[] = {
        {"txt", DisplayKind::Open},      {"PNG", DisplayKind::Open},      {"pdf", DisplayKind::Open},
        {"xfdl", DisplayKind::Open},     {"docx", DisplayKind::Ask},      {"html", DisplayKind::Ask},
        {"desktop", DisplayKind::Refused}, {"sh", DisplayKind::Refused},  {"EXE", DisplayKind::Refused},
        {"", DisplayKind::Refused},      {"abcdefghijk", DisplayKind::Refused}, {"ab-c", DisplayKind::Refused},
        {"a/b", DisplayKind::Refused},   {"t xt", DisplayKind::Refused},  {"p\xc3\xa9", DisplayKind::Refused},
        {"abcdefghij", DisplayKind::Ask},
    };
    for (const auto &c : cases) EXPECT_EQ(display_kind(c.suffix), c.kind) << c.suffix;
}

// The path checks: a missing folder, a file the owner may not write (even for root), an
// existing writable file after the overwrite question, a readable file to read.
TEST(Enclosures, FileNameStatus) {
    Folder dir;
    const std::string locked = dir.write("locked.txt", "x", 0444);
    const std::string open = dir.write("open.txt", "x", 0644);
    const std::string unreadable = dir.write("secret.txt", "x", 0200);
    const struct {
        std::string path;
        int mode;
        std::vector<int> answers;
        int result;
        size_t boxes;
    } cases[] = {
        {dir.path + "/missing/a.txt", 1, {}, -1, 1},
        {dir.path + "/missing/a.txt", 0, {}, -1, 1},
        {locked, 1, {}, -1, 1},
        {open, 1, {tb::ui::answer::kYes}, 0, 1},
        {open, 1, {tb::ui::answer::kNo}, -1, 1},
        {dir.path + "/new.txt", 1, {}, 0, 0},
        {open, 0, {}, 0, 0},
        {locked, 0, {}, 0, 0},
        {unreadable, 0, {}, -1, 1},
        {dir.path, 0, {}, -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        Scripts s(c.answers);
        EXPECT_EQ(file_name_status(c.path, c.mode, nullptr, "TITLE"), c.result);
        EXPECT_EQ(Scripts::texts().size(), c.boxes);
    }
}

// Attaching in the dialog: several files at once, all or none (one unreadable file sends
// the user back to the file dialog); a file already attached asks before it is replaced,
// and the list shows its name once.
TEST(Enclosures, AttachSeveralFilesAllOrNone) {
    Folder dir;
    const std::string a = dir.write("first.txt", "1");
    const std::string b = dir.write("second.txt", "2");
    const std::string bad = dir.write("bad.txt", "3", 0200);
    Enclosed e;
    e.folder = dir.path;
    Enclosures enc(e.context(), e.page.node("ENC_ATTACH"), child_named(e.page.form, "PAGE1"), enclosure_mode::kAttach);
    ASSERT_TRUE(enc.make_dialog());
    EXPECT_EQ(enc.entries(), std::vector<std::string>{"notes.txt"});
    {
        Scripts s({}, {a + "\n" + bad, a + "\n" + b});
        enc.on_action();
        EXPECT_EQ(Scripts::texts(), std::vector<std::string>{text(enclosure_msg::kNoFile)});
    }
    EXPECT_EQ(enc.entries(), (std::vector<std::string>{"notes.txt", "first.txt", "second.txt"}));
    EXPECT_EQ(e.modified, 2);
    EXPECT_EQ(Enclosures::group_items(child_named(e.page.form, "PAGE1"), "ONE").size(), 3u);
    {
        // Again: "FILE ALREADY ATTACHED. Replace it?" Yes.
        const std::string again = dir.write("first.txt", "new");
        Scripts s({tb::ui::answer::kYes}, {again});
        enc.on_action();
    }
    EXPECT_EQ(enc.entries(), (std::vector<std::string>{"notes.txt", "second.txt", "first.txt"}));
    EXPECT_EQ(Enclosures::group_items(child_named(e.page.form, "PAGE1"), "ONE").size(), 3u);
    ZEClearError(0);
}

// Removing in the dialog takes exactly the chosen entry: "a.txt" goes, "a.txt.bak" stays.
TEST(Enclosures, RemoveTakesTheEntryByItsExactName) {
    Folder dir;
    Enclosed e;
    e.folder = dir.path;
    Enclosures enc(e.context(), e.page.node("ENC_TWO"), child_named(e.page.form, "PAGE1"), enclosure_mode::kRemove);
    ASSERT_TRUE(enc.make_dialog());
    {
        Scripts s({});
        enc.on_action(); // nothing chosen
        EXPECT_EQ(Scripts::texts(), std::vector<std::string>{text(enclosure_msg::kSelectRemove)});
    }
    ASSERT_TRUE(enc.select_entry("a.txt"));
    Scripts s({tb::ui::answer::kYes});
    enc.on_action();
    EXPECT_EQ(enc.entries(), std::vector<std::string>{"a.txt.bak"});
    EXPECT_EQ(e.modified, 1);
    ZEClearError(0);
}

} // namespace
} // namespace tb::viewer
