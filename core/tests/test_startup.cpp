// Core start-up and shutdown through the entry points: the order of the system and
// extensions folders around event 24003, the process-wide values, a retry after a failed
// start, the error manager's prefix-ignore patterns, and, with the real core.vqx in a
// child process, the automatic shutdown when its process ends and the debug-log lines
// of module places passed over.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "errors/errors.h"
#include "events/event.h"
#include "forms/form_data.h"
#include "modules/extension.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "testmodule.h"
#include "util/globals.h"

namespace fs = std::filesystem;
using namespace tb::core;

namespace {

fs::path g_trace;

void trace_line(const std::string &line) {
    std::ofstream(g_trace, std::ios::app) << line << "\n";
}

std::vector<std::string> read_lines(const fs::path &p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TBStatus on_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    trace_line("#" + std::to_string(type));
    return 0;
}

// A module named "0hook.vqx" registers the test's listener for the start-up and shutdown
// events, as a module of the system folder would.
void observe(const TMObserver *, const char *name, VQSObject, VQSObject registry) {
    if (std::string(name) != "0hook.vqx") return;
    VQSObject listener = new_event_listener(&on_event);
    if (!listener) return;
    for (uint32_t type : {24000u, 24003u, 24004u, 400u})
        VQXRegisterListener(registry, listener, type, 0);
    VQS_VQSObject_ReleaseRef(listener); // the registry keeps it
}
const TMObserver kObserver{TM_OBSERVER_MAGIC, &observe, nullptr};

std::u16string w(const fs::path &p) { return tb::platform::utf8_to_utf16(p.string()); }

class StartupTest : public ::testing::Test {
  protected:
    fs::path root;

    void SetUp() override {
        // Copies and folders made here are writable by their owner only, whatever the
        // umask the tests were started with: the scan passes over anything more open.
        umask(022);
        char tmpl[] = "/tmp/tb_start_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        g_trace = root / "trace.txt";
        setenv("TB_TESTMODULE_TRACE", g_trace.c_str(), 1);
        char where[32];
        std::snprintf(where, sizeof where, "%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&kObserver)));
        setenv("TB_TESTMODULE_OBSERVER", where, 1);
    }
    void TearDown() override {
        ShutdownVQS();
        unsetenv("TB_TESTMODULE_TRACE");
        unsetenv("TB_TESTMODULE_OBSERVER");
        fs::remove_all(root);
    }
    void put(const std::string &rel, const char *source = TM_OK_PATH) {
        fs::create_directories((root / rel).parent_path());
        fs::copy_file(source, root / rel);
    }
    TBStatus start(const fs::path &first, const fs::path &second, const TBWChar *program = u"prog",
                   const TBWChar *java = nullptr) {
        return VQSQuickInit3(w(first).c_str(), w(second).c_str(), java, program, u"1.0", u"6.5", nullptr, 0);
    }
    std::vector<std::string> trace() { return read_lines(g_trace); }
    // Runs the staged core.vqx in a child process, as the API library loads it, with its
    // debug log switched on in root/logs, started on the API folder `api`. The child's
    // exit status (0 for a start that succeeded), and the text of its debug log.
    std::pair<int, std::string> run_staged_core(const fs::path &api) {
        fs::path logs = root / "logs";
        fs::create_directories(logs);
        std::ofstream(logs / "Tamberly.qvl") << "on\n";
        std::fflush(nullptr); // the child's exit must not write this program's buffered output again
        pid_t child = fork();
        if (child < 0) return {-1, ""};
        if (child == 0) {
            unsetenv("TB_TESTMODULE_OBSERVER"); // the observer belongs to this program's own core
            setenv("TAMBERLY_LOG_DIR", logs.c_str(), 1);
            void *core = dlopen(TB_CORE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (!core) _exit(10);
            auto init = reinterpret_cast<decltype(&VQSQuickInit3)>(dlsym(core, "VQSQuickInit3"));
            auto global = reinterpret_cast<decltype(&VQSGetGlobalData)>(dlsym(core, "VQSGetGlobalData"));
            auto setGlobal = reinterpret_cast<decltype(&VQSSetGlobalData)>(dlsym(core, "VQSSetGlobalData"));
            if (!init || !global || !setGlobal || !dlsym(core, "VQSGetGlobalVQXImpl")) _exit(11);
            int block = 0;
            setGlobal(&block);
            if (global() != &block) _exit(12);
            std::u16string folder = w(api);
            if (init(folder.c_str(), folder.c_str(), nullptr, u"prog", u"1", u"6.5", nullptr, 0) != 0) _exit(13);
            std::exit(0); // the module's destructor shuts the core down
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {-1, ""};
        std::string log;
        for (auto &e : fs::directory_iterator(logs)) {
            if (e.path().filename() == "Tamberly.qvl" || !e.is_regular_file()) continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            log += ss.str();
        }
        return {WEXITSTATUS(status), log};
    }
};

// The system folder's modules ("locales" first), event 24003, the second API folder's
// extensions, then the first's, event 24004; 24000 after each folder; an explicit
// shutdown sends 400 once.
TEST_F(StartupTest, StartsInOrderAndShutsDownOnce) {
    put("second/system/a.vqx");
    put("second/system/0hook.vqx");
    put("second/system/locales/m.vqx");
    put("second/extensions/e.vqx");
    put("first/extensions/f.vqx");
    ASSERT_EQ(start(root / "first", root / "second"), 0);
    EXPECT_EQ(VQSGetRunningState(), kStateStarted);
    EXPECT_EQ(trace(), (std::vector<std::string>{"m.vqx", "0hook.vqx", "a.vqx", "#24000", "#24003", "e.vqx",
                                                 "#24000", "f.vqx", "#24000", "#24004"}));

    EXPECT_EQ(ShutdownVQS(), 0);
    EXPECT_EQ(VQSGetRunningState(), kStateStopped);
    EXPECT_EQ(ShutdownVQS(), 0); // already stopped: nothing sent
    std::vector<std::string> lines = trace();
    EXPECT_EQ(lines.back(), "#400");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "#400"), 1);
}

// When both API folders are one folder, its extensions are initialised once; a module of
// an extensions folder comes after event 24003 and never hears it.
TEST_F(StartupTest, SameFolderTwiceScansItsExtensionsOnce) {
    put("api/extensions/0hook.vqx");
    put("api/extensions/e.vqx");
    fs::create_directory_symlink(root / "api", root / "alias");
    ASSERT_EQ(start(root / "alias", root / "api"), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"0hook.vqx", "e.vqx", "#24000", "#24004"}));
}

// A start that fails tears down everything it built: the next start initialises every
// module again and succeeds.
TEST_F(StartupTest, RetryAfterFailedStartStartsClean) {
    put("api/system/0hook.vqx");
    put("api/system/a.vqx");
    put("api/system/b.vqx", TM_FAIL_PATH);
    EXPECT_NE(start(root / "api", root / "api"), 0);
    EXPECT_EQ(VQSGetRunningState(), kStateStarting);
    EXPECT_NE(ZGIsInitialized(), 0);
    EXPECT_EQ(global_registry(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"0hook.vqx", "a.vqx", "b.vqx"}));

    // The failed module stays loaded (modules are never unloaded), so it is taken away
    // rather than replaced.
    fs::remove(root / "api/system/b.vqx");
    put("api/system/c.vqx");
    fs::remove(g_trace);
    ASSERT_EQ(start(root / "api", root / "api"), 0);
    EXPECT_EQ(VQSGetRunningState(), kStateStarted);
    EXPECT_EQ(trace(), (std::vector<std::string>{"0hook.vqx", "a.vqx", "c.vqx", "#24000", "#24003", "#24004"}));
}

// The values kept at start-up: copies, including the Java criteria, so that the
// caller's text may go; a second start in a running process changes none of them.
TEST_F(StartupTest, KeepsItsOwnCopiesOfTheStartValues) {
    std::u16string java = u"engine=*";
    ASSERT_EQ(start(root, root, nullptr, java.data()), 0);
    java.assign(java.size(), u'#');
    ASSERT_NE(java_engine_criteria(), nullptr);
    EXPECT_EQ(std::u16string(java_engine_criteria()), u"engine=*");

    auto program = [] {
        TBWChar *s = nullptr;
        EXPECT_EQ(ZUGetProgramName(&s), 0);
        std::u16string r = s ? s : u"<null>";
        cp_freeW(s);
        return r;
    };
    EXPECT_EQ(program(), u"");
    EXPECT_EQ(start(root / "other", root / "other", u"again"), 0);
    EXPECT_EQ(program(), u"");
    TBWChar *first = nullptr, *second = nullptr;
    ASSERT_EQ(ZUGetVQSSystemDirs(&first, &second), 0);
    EXPECT_EQ(std::u16string(second), w(root));
    cp_freeW(first);
    cp_freeW(second);

    intptr_t name = 0;
    ASSERT_EQ(ZGLookUpGlobal(nullptr, ZG_PROGRAM_NAME, &name), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(name), "UNKNOWN");
}

// The narrow entry point converts and frees its copies on return; the core's copy of the
// Java criteria outlives them.
TEST_F(StartupTest, NarrowEntryPointKeepsTheJavaCriteria) {
    put("api/system/a.vqx");
    std::string api = (root / "api").string();
    ASSERT_EQ(VQSQuickInit(api.c_str(), api.c_str(), "vendor=*"), 0);
    EXPECT_EQ(trace(), std::vector<std::string>{"a.vqx"});
    ASSERT_NE(java_engine_criteria(), nullptr);
    EXPECT_EQ(std::u16string(java_engine_criteria()), u"vendor=*");
    ASSERT_EQ(ShutdownVQS(), 0);
    EXPECT_EQ(java_engine_criteria(), nullptr);
}

// The temporary folder becomes global 303 without its trailing separator, and only when
// it exists.
TEST_F(StartupTest, TemporaryFolderGlobal) {
    fs::create_directories(root / "tmp");
    struct Case {
        std::string tmpdir;
        const char *expected; // null: no global
    } cases[] = {
        {(root / "tmp").string() + "/", nullptr},
        {(root / "absent").string(), nullptr},
    };
    std::string withSlash = (root / "tmp").string();
    cases[0].expected = withSlash.c_str();
    const char *old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tmpdir);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        ASSERT_EQ(start(root, root), 0);
        intptr_t value = 0;
        int16_t st = ZGLookUpGlobal(nullptr, ZG_TEMP_FOLDER, &value);
        if (c.expected) {
            ASSERT_EQ(st, 0);
            EXPECT_STREQ(reinterpret_cast<const char *>(value), c.expected);
        } else {
            EXPECT_EQ(st, ZG_NO_GLOBAL);
        }
        ASSERT_EQ(ShutdownVQS(), 0);
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// The copy of the program version kept under key 12051 belongs to the core: a shutdown
// frees it (the leak checker sees it otherwise) and the next start finds the key empty.
TEST_F(StartupTest, ShutdownFreesTheProgramVersionCopy) {
    ASSERT_EQ(start(root, root), 0);
    ASSERT_EQ(ZFLSetGlobalData(12051, const_cast<char *>("6.5.0 build 12")), 0);
    ASSERT_EQ(ShutdownVQS(), 0);
    ASSERT_EQ(start(root, root), 0);
    void *got = reinterpret_cast<void *>(1);
    EXPECT_EQ(ZFLGetGlobalData(12051, &got), 111);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(ShutdownVQS(), 0);
}

// The staged core.vqx, loaded as the API library loads it, starts with the modules of a
// folder tree and shuts itself down automatically when its process ends.
TEST_F(StartupTest, StagedCoreModuleStartsAndShutsDownAtExit) {
    put("api/system/a.vqx");
    put("api/extensions/e.vqx");
    auto [status, log] = run_staged_core(root / "api");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a.vqx", "e.vqx"}));
    const char *expected[] = {"API: Initialization starting with API version 6.5.0 Build 38",
                              "API: Calling initialization routine for a.vqx", "sarvekShutdown called",
                              "Notifying listeners of API stopping", "API is now shutdown"};
    size_t at = 0;
    for (const char *line : expected) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
}

// A module file or a folder of modules that other users can write is passed over during
// the start-up, and the debug log names it and says why; the start itself succeeds.
TEST_F(StartupTest, ModulePlacesOthersCanWriteAreNamedInTheDebugLog) {
    put("api/system/a.vqx");
    put("api/system/b.vqx");
    put("api/extensions/e.vqx");
    ASSERT_EQ(chmod((root / "api/system/b.vqx").c_str(), 0775), 0);
    ASSERT_EQ(chmod((root / "api/extensions").c_str(), 0777), 0);
    auto [status, log] = run_staged_core(root / "api");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(trace(), std::vector<std::string>{"a.vqx"});
    const std::string lines[] = {
        "API: Passing over " + (root / "api/system/b.vqx").string() + ": it can be written by other users",
        "API: Passing over the folder " + (root / "api/extensions").string() + ": it can be written by other users",
    };
    for (const std::string &line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The start-up gives the error manager its two prefix-ignore patterns, in order: a drive's
// "\vexo\package\" folder and this build's source tree; error reports leave them out of
// source names.
TEST_F(StartupTest, GivesTheErrorManagerItsPrefixIgnorePatterns) {
    ASSERT_EQ(start(root, root), 0);
    char **list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ZEListPrefixIgnore(&list, &n), 0);
    std::vector<std::string> patterns(list, list + n);
    cp_freelistA(&list, n);
    // The source tree this build was configured from.
    fs::path tree = fs::path(TB_SOURCE_DIR);
    ASSERT_TRUE(tree.is_absolute()) << TB_SOURCE_DIR;
    EXPECT_EQ(patterns, (std::vector<std::string>{"?:\\\\vexo\\\\package\\\\*", tree.string() + "/*"}));

    ZEClearError(0);
    ZERegisterStrErrorEx(nullptr, "D:\\vexo\\package\\src\\old.c", "Jan  1 2024", 7, 8, 0, 500, 107, nullptr);
    ZERegisterStrErrorEx(nullptr, (tree / "core/src/new.cpp").c_str(), "Jan  1 2024", 9, 32, -1, 501, 118,
                         nullptr);
    char *stack = ZEGetErrorStack(0);
    ASSERT_NE(stack, nullptr);
    std::string text = stack;
    cp_freeA(stack);
    EXPECT_NE(text.find("Location=500(src\\old.c:7 "), std::string::npos) << text;
    EXPECT_NE(text.find("Location=501(core/src/new.cpp:9 "), std::string::npos) << text;
    EXPECT_EQ(text.find("vexo"), std::string::npos) << text;
    ZEClearError(0);
}

// The default handler's lines: a record's header with no message after it is no line of
// its own, so a pass-on record shows its location after the caption; every other line of
// the record is shown as it is, once.
TEST(DefaultErrorHandler, ShowsOnlyLinesThatSaySomething) {
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"Tue Dec 15 11:00:00 2026 0 prog : \r\n\tat Read(src/read.cpp:12 stamp):7:32 -> -1",
         "Caption: at Read(src/read.cpp:12 stamp):7:32 -> -1\n"},
        {"Tue Dec 15 11:00:00 2026 0  : No such form. /tmp/a.xfdl\r\n\tat Open(src/open.cpp:3 stamp):7:64 -> 2",
         "Caption: Tue Dec 15 11:00:00 2026 0  : No such form. /tmp/a.xfdl\n\tat Open(src/open.cpp:3 stamp):7:64 -> 2\n"},
        {"Tue Dec 15 11:00:00 2026 0 prog :  \nFatal Error at file (data pool), line 1, char 13\n Message: bad\n\r\n"
         "\tat Parse(p.cpp:9 s):7:8",
         "Caption: Fatal Error at file (data pool), line 1, char 13\n Message: bad\n\tat Parse(p.cpp:9 s):7:8\n"},
        {"Tue Dec 15 11:00:00 2026 0 prog : Checks failed: \r\n\tat Check(c.cpp:4 s):7:8",
         "Caption: Tue Dec 15 11:00:00 2026 0 prog : Checks failed: \n\tat Check(c.cpp:4 s):7:8\n"},
        {"", ""},
        {"Tue Dec 15 11:00:00 2026 0 prog : \r\n", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(shown_error_lines("Caption", c.text), c.shown) << c.text;
    EXPECT_EQ(shown_error_lines("Caption", nullptr), "");
}

} // namespace
