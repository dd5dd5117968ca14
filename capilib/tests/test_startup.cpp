// Start-up: the failures every entry point tells (and where it tells them), and, end to
// end in child processes, the staged library starting the staged core, a repeated
// start-up, a start-up that resolves elsewhere, and a second copy of the library that
// attaches to the running core.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/in_child.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_startup.h"

namespace fs = std::filesystem;

namespace {

// The staged installation beside this test program: <build>/stage.
fs::path stage_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "stage"; }

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tb_startup_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ini = root + "/TamberlyAPI.ini";
        setenv("TAMBERLY_INI", ini.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TAMBERLY_INI");
        fs::remove_all(root);
    }
    void write_ini(const std::string &text) { std::ofstream(ini) << text; }
    // An installation folder with the given file as its system/core.vqx (none if empty).
    std::string installation(const std::string &name, const std::string &core, mode_t mode = 0755) {
        std::string api = root + "/" + name;
        fs::create_directories(api + "/system");
        if (!core.empty()) {
            fs::copy_file(core, api + "/system/core.vqx");
            chmod((api + "/system/core.vqx").c_str(), mode);
        }
        return api;
    }
    // Runs fn with stderr sent to a file; returns what it wrote there.
    std::string capture_stderr(const std::function<void()> &fn) {
        std::string path = root + "/stderr.txt";
        std::fflush(stderr);
        int saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        fn();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return read_file(path);
    }
    std::string root, ini;
};

// Every failure before binding reaches the caller's slot; a quiet start-up writes nothing.
TEST_F(Startup, FailuresReachTheSlot) {
    std::string none = installation("none", "");
    Dl_info math{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(static_cast<double (*)(double)>(&std::cos)), &math), 0);
    std::string foreign = installation("foreign", math.dli_fname);
    std::string shared = installation("shared", math.dli_fname, 0666);
    struct Case {
        const char *name;
        std::string iniText;
        const char *apiVersion;
        std::string message;
    } cases[] = {
        {"no API version", "[API]\n* = " + none + "\n", nullptr, "Invalid parameters passed to VQSInitialize"},
        {"no version fits", "[API]\n6.* = " + none + "\n", "9.9",
         "Could not find a version of the API to bind to.\n   Program name: tb_prog\n   Program version: 1.0\n"
         "   API version: 9.9"},
        {"no core", "[API]\n* = " + none + "\n", "6.5",
         "1. The directory " + none + " does not contain a valid API installation."},
        {"core others can write", "[API]\n* = " + shared + "\n", "6.5",
         "1. The directory " + shared + " does not contain a valid API installation."},
        {"core without entry points", "[API]\n* = " + foreign + "\n", "6.5",
         "2. The directory " + foreign + " does not contain a valid API installation."},
        {"syntax error", "[API]\n\nbroken\n", "6.5", "Invalid configuration file: line 3: Missing '='"},
    };
    for (const auto &c : cases) {
        write_ini(c.iniText);
        char *message = reinterpret_cast<char *>(1);
        int32_t result = 0;
        std::string err = capture_stderr([&] { result = VQSInitializeEx("tb_prog", "1.0", c.apiVersion, 1, &message); });
        EXPECT_EQ(result, -1) << c.name;
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_EQ(std::string(message), c.message) << c.name;
        EXPECT_EQ(err, "") << c.name << ": a quiet start-up writes nothing";
        cp_freeA(message);
    }
    unsetenv("TAMBERLY_INI");
    setenv("TAMBERLY_INI", (root + "/missing.ini").c_str(), 1);
    char *message = nullptr;
    EXPECT_EQ(VQSInitializeEx("tb_prog", "1.0", "6.5", 1, &message), -1);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "Unable to find a TamberlyAPI.ini file");
    cp_freeA(message);
}

// The default reporter writes a line on stderr; the wide and COM forms hand the text over.
TEST_F(Startup, WhereReportsGo) {
    write_ini("[API]\n6.* = /nowhere\n");
    std::string err = capture_stderr([] { EXPECT_EQ(VQSInitializeW(u"tb_prog", u"1.0", nullptr), -1); });
    EXPECT_NE(err.find("Invalid parameters passed to VQSInitialize\n"), std::string::npos) << err;

    char *narrow = nullptr;
    err = capture_stderr([&] { EXPECT_EQ(VQSInitializeEx("tb_prog", "1.0", nullptr, 0, &narrow), -1); });
    EXPECT_NE(err.find("Invalid parameters passed to VQSInitialize"), std::string::npos) << "not quiet";
    EXPECT_STREQ(narrow, "Invalid parameters passed to VQSInitialize");
    cp_freeA(narrow);

    TBWChar *wide = nullptr;
    err = capture_stderr([&] { EXPECT_EQ(VQSInitializeExW(u"tb_prog", u"1.0", u"7.0", 1, &wide), -1); });
    EXPECT_EQ(err, "");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"Could not find a version of the API to bind to.\n   Program name: tb_prog\n"
                                    u"   Program version: 1.0\n   API version: 7.0");
    cp_freeW(wide);

    char *com = nullptr;
    err = capture_stderr([&] { EXPECT_EQ(VQSInitializeFromCOM(u"tb_prog", u"1.0", u"7.0", u"fr", &com), -1); });
    EXPECT_EQ(err, "") << "the COM form is always quiet";
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(std::string(com).rfind("Could not find a version", 0), 0u);
    cp_freeA(com);

    EXPECT_EQ(VQSInitializeEx("tb_prog", "1.0", "7.0", 1, nullptr), -1) << "a null slot is allowed";
}

// The message line is framed by the progress callback's "modal message" calls.
int32_t g_framing = 0;
int32_t count_framing(const TBWChar *text, int32_t position, int32_t flags, int32_t kind) {
    if (!text && position == -1 && kind == -1 && (flags == 4 || flags == 8)) g_framing += flags;
    return 0;
}

TEST_F(Startup, ProgressCallbackFramesTheMessage) {
    write_ini("[API]\n6.* = /nowhere\n");
    capture_stderr([] { EXPECT_EQ(VQSInitializeWithLocaleEx("tb_prog", "1.0", "7.0", "en", &count_framing), -1); });
    EXPECT_EQ(g_framing, 12) << "4 before and 8 after the message";
}

// ---- end to end, each in a child process of its own ----

using tb::testing::in_child; // the child's transcript, or the reason it died

struct Library {
    void *handle = nullptr;
    explicit Library(const std::string &path) { handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
    template <class F> F get(const char *name) const { return reinterpret_cast<F>(dlsym(handle, name)); }
};

using InitEx = int32_t (*)(const char *, const char *, const char *, int32_t, char **);
using InitLocaleEx = int32_t (*)(const char *, const char *, const char *, const char *, VQSProgressCallback);
using InitW = int32_t (*)(const TBWChar *, const TBWChar *, const TBWChar *);
using GetVQX = void *(*)();
using FreeA = void (*)(void *);

// Starts and reports the result and the message that came with it.
std::string start(const Library &lib, const char *program, const char *apiVersion) {
    char *message = nullptr;
    int32_t r = lib.get<InitEx>("VQSInitializeEx")(program, "1.0", apiVersion, 1, &message);
    std::string out = std::to_string(r) + (message ? std::string(" ") + message : std::string()) + "\n";
    lib.get<FreeA>("cp_freeA")(message);
    return out;
}

// The whole transcript is fixed: a start-up that fails anywhere (binding, loading or
// starting core, registering the program name through core's procedure table) fails it.
TEST_F(Startup, StagedCoreStartsOnceAndStaysBound) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    fs::path api = stage_dir() / "API";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    ASSERT_TRUE(fs::exists(api / "system/core.vqx")) << api;
    std::string other = installation("other", "");
    std::string transcript = in_child([&]() -> std::string {
        Library first(lib.string());
        if (!first.handle) return std::string("dlopen: ") + dlerror();
        std::string t;
        write_ini("[API]\n6.* = " + api.string() + "\n* = " + other + "\n");
        int32_t r = first.get<InitLocaleEx>("VQSInitializeWithLocaleEx")("tb_prog", "1.0", "6.5", nullptr,
                                                                         &count_framing);
        t += "first " + std::to_string(r) + "\n";
        auto getVQX = first.get<GetVQX>("VQSGetGlobalVQX");
        if (!getVQX) return t + "no VQSGetGlobalVQX\n";
        void *vqx = getVQX();
        t += std::string("registry ") + (vqx ? "set" : "null") + "\n";
        t += "again " + start(first, "tb_prog", "6.5");
        t += "renamed " + start(first, "tb_other", "6.4");
        // A later start-up under another name replaces the program name (setting 1002),
        // which the legacy global-setting functions reach through core's procedure table.
        using LookUp = int16_t (*)(void *, uint32_t, intptr_t *);
        auto lookUp = first.get<LookUp>("ZGLookUpGlobal");
        if (!lookUp) return t + "no ZGLookUpGlobal\n";
        intptr_t name = 0;
        int16_t st = lookUp(nullptr, 1002, &name);
        t += "program name " + (st == 0 && name ? std::string(reinterpret_cast<const char *>(name))
                                                : "status " + std::to_string(st)) + "\n";
        t += "elsewhere " + start(first, "tb_prog", "7.0");
        t += "still bound " + start(first, "tb_prog", "6.5");

        // A second copy of the library, loaded while core runs, attaches to it: it takes
        // the first copy's default reporter and progress callback (and registry).
        std::string copy = root + "/libcapilib_second.so";
        fs::copy_file(lib, copy);
        Library second(copy);
        if (!second.handle) return t + "dlopen second: " + dlerror();
        g_framing = 0;
        capture_stderr([&] { second.get<InitW>("VQSInitializeW")(u"tb_prog", u"1.0", nullptr); });
        t += "second reports through the first's reporter " + std::to_string(g_framing) + "\n";
        auto get2 = second.get<GetVQX>("VQSGetGlobalVQX");
        if (!get2) return t + "no VQSGetGlobalVQX in the second copy\n";
        t += std::string("second registry ") + (get2() == vqx ? "same" : "different") + "\n";
        t += "second " + start(second, "tb_prog", "6.5");
        return t;
    });
    EXPECT_EQ(transcript, "first 0\n"
                          "registry set\n"
                          "again 0\n"
                          "renamed 0\n"
                          "program name tb_other\n"
                          "elsewhere -1\n"
                          "still bound 0\n"
                          "second reports through the first's reporter 12\n"
                          "second registry same\n"
                          "second 0\n");
}

// The start-up follows its progress through the client's callback: a level of ten steps,
// one step per stage, and the level closed at the end.
std::string g_progress;
int32_t record_progress(const TBWChar *text, int32_t position, int32_t flags, int32_t kind) {
    std::string line = std::to_string(flags) + " " + std::to_string(position) + " " + std::to_string(kind);
    if (text) line += " " + std::string(text, text + std::char_traits<TBWChar>::length(text));
    g_progress += line + "\n";
    return 0;
}

TEST_F(Startup, StartUpProgressReachesTheCallback) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    fs::path api = stage_dir() / "API";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    std::string transcript = in_child([&]() -> std::string {
        Library only(lib.string());
        if (!only.handle) return std::string("dlopen: ") + dlerror();
        write_ini("[API]\n6.* = " + api.string() + "\n");
        g_progress.clear();
        int32_t r = only.get<InitLocaleEx>("VQSInitializeWithLocaleEx")("tb_prog", "1.0", "6.5", nullptr,
                                                                        &record_progress);
        return std::to_string(r) + "\n" + g_progress;
    });
    EXPECT_EQ(transcript, "0\n"
                          "1 0 2\n"
                          "0 10 2 Registering classes\n"
                          "0 20 2 Initialize: DataPool SubSystem\n"
                          "0 30 2 Initialize: Java SubSystem\n"
                          "0 40 2 Initialize: MIME SubSystem\n"
                          "0 50 2 Initialize: Voting SubSystem\n"
                          "0 60 2 Initialize: Phase 1 Complete\n"
                          "0 70 2 API Initialization Complete\n"
                          "2 100 1\n");
}

// A configuration file or an installation folder that other users can write is passed
// over, and the debug log says why.
TEST_F(Startup, PlacesOthersCanWriteAreNamedInTheDebugLog) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    std::string logDir = root + "/log";
    fs::create_directories(logDir);
    std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    std::ofstream(logDir + "/" + program + ".qvl") << "on\n";
    std::string shared = installation("shared", "");
    chmod(shared.c_str(), 0777);
    std::string transcript = in_child([&]() -> std::string {
        // The copy loaded here examines the switch file on its first debug line.
        setenv("TAMBERLY_LOG_DIR", logDir.c_str(), 1);
        Library only(lib.string());
        if (!only.handle) return std::string("dlopen: ") + dlerror();
        write_ini("[API]\n* = " + shared + "\n");
        chmod(ini.c_str(), 0666);
        std::string t = "writable file " + start(only, "tb_prog", "6.5");
        chmod(ini.c_str(), 0644);
        t += "writable folder " + start(only, "tb_prog", "6.5");
        return t;
    });
    EXPECT_EQ(transcript, "writable file -1 Unable to find a TamberlyAPI.ini file\n"
                          "writable folder -1 Could not find a version of the API to bind to.\n"
                          "   Program name: tb_prog\n   Program version: 1.0\n   API version: 6.5\n");
    std::string log = read_file(logDir + "/" + program + ".log");
    EXPECT_NE(log.find("API: Passing over " + ini + ": it can be written by other users"), std::string::npos) << log;
    EXPECT_NE(log.find("API: Passing over the folder " + shared + ": it can be written by other users"),
              std::string::npos)
        << log;
}

// A copy of the library loaded into a process without core stays on its own.
TEST_F(Startup, CopyWithoutCoreDoesNotAttach) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    std::string transcript = in_child([&]() -> std::string {
        Library only(lib.string());
        if (!only.handle) return std::string("dlopen: ") + dlerror();
        g_framing = 0;
        capture_stderr([&] { only.get<InitW>("VQSInitializeW")(u"tb_prog", u"1.0", nullptr); });
        return "framing " + std::to_string(g_framing) + "\n";
    });
    EXPECT_EQ(transcript, "framing 0\n");
}

// The test bundle's text 9001 and its "FriendlyName" datum, through the localization
// manager's C functions.
std::string bundle_texts(const Library &lib) {
    using GetString = int32_t (*)(const char *, uint32_t, char **);
    auto getString = lib.get<GetString>("LocalizationManager_GetString");
    if (!getString) return "no LocalizationManager_GetString\n";
    char *text = nullptr;
    int32_t st = getString("tt", 9001, &text);
    std::string t = "9001 " + std::to_string(st) + " " + (text ? text : "(null)") + "\n";
    lib.get<FreeA>("cp_freeA")(text);
    using GetData = int32_t (*)(const char *, const char *, uint32_t *);
    auto getData = lib.get<GetData>("LocalizationManager_GetLocaleDataByKey");
    if (!getData) return t + "no LocalizationManager_GetLocaleDataByKey\n";
    uint32_t value = 0;
    st = getData("tt", "FriendlyName", &value);
    return t + "FriendlyName " + std::to_string(st) + " " + std::to_string(value) + "\n";
}

// An extension module uses this library from its initialisation, while the core that
// loads it is still inside its start-up call: the test locale bundle module in the
// installation's "system/locales" folder registers its bundle with the localization
// manager from C_ExtensionInit. The start-up succeeds only if those calls reach the core
// being started, and afterwards the bundle's texts are found through the manager.
// After ShutdownVQS a new start-up starts the core again, and the module registers its
// bundle with the new localization manager: the singleton caches filled during the first
// start-up were emptied when the first manager died.
TEST_F(Startup, ModuleInitialisationReachesTheCoreBeingStarted) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    fs::path bundle = stage_dir().parent_path() / "core/tests/testmodules/tm_bundle.vqx";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    ASSERT_TRUE(fs::exists(bundle)) << bundle;
    std::string api = installation("withbundle", (stage_dir() / "API/system/core.vqx").string());
    fs::create_directories(api + "/system/locales");
    fs::copy_file(bundle, api + "/system/locales/tm_bundle.vqx");
    std::string transcript = in_child([&]() -> std::string {
        Library only(lib.string());
        if (!only.handle) return std::string("dlopen: ") + dlerror();
        write_ini("[API]\n6.* = " + api + "\n");
        std::string t;
        std::string err = capture_stderr([&] { t = start(only, "tb_prog", "6.5"); });
        t += err.empty() ? "" : "stderr: " + err;
        t += bundle_texts(only);
        using Shutdown = int16_t (*)();
        auto shutdown = only.get<Shutdown>("ShutdownVQS");
        if (!shutdown) return t + "no ShutdownVQS\n";
        t += "shutdown " + std::to_string(shutdown()) + "\n";
        err = capture_stderr([&] { t += "again " + start(only, "tb_prog", "6.5"); });
        t += err.empty() ? "" : "stderr: " + err;
        t += bundle_texts(only);
        return t;
    });
    EXPECT_EQ(transcript, "0\n"
                          "9001 0 tt text 9001\n"
                          "FriendlyName 0 9002\n"
                          "shutdown 0\n"
                          "again 0\n"
                          "9001 0 tt text 9001\n"
                          "FriendlyName 0 9002\n");
}

// A start-up whose module fails leaves the process unbound: the library's own failures
// go to the default reporter again, and the global VQX object stays unset. Once the
// failing module is gone, a new start-up of the same core succeeds.
TEST_F(Startup, FailedModuleLeavesTheProcessUnbound) {
    fs::path lib = stage_dir() / "lib/libcapilib.so";
    fs::path failing = stage_dir().parent_path() / "core/tests/testmodules/tm_fail.vqx";
    ASSERT_TRUE(fs::exists(failing)) << failing;
    std::string api = installation("failing", (stage_dir() / "API/system/core.vqx").string());
    fs::copy_file(failing, api + "/system/tm_fail.vqx");
    std::string transcript = in_child([&]() -> std::string {
        Library only(lib.string());
        if (!only.handle) return std::string("dlopen: ") + dlerror();
        write_ini("[API]\n6.* = " + api + "\n");
        std::string t = "first " + start(only, "tb_prog", "6.5");
        auto getVQX = only.get<GetVQX>("VQSGetGlobalVQX");
        void *vqx = nullptr;
        std::string err = capture_stderr([&] { vqx = getVQX(); });
        t += std::string("registry ") + (vqx ? "set" : "null") + "\n";
        t += err.find("An API function call was made before calling VQSInitialize") != std::string::npos
                 ? "told through the default reporter\n"
                 : "stderr: " + err;
        fs::remove(api + "/system/tm_fail.vqx");
        t += "again " + start(only, "tb_prog", "6.5");
        t += std::string("registry ") + (getVQX() ? "set" : "null") + "\n";
        return t;
    });
    EXPECT_EQ(transcript, "first -1 Unable to initialize the API at " + api + ".\n"
                          "registry null\n"
                          "told through the default reporter\n"
                          "again 0\n"
                          "registry set\n");
}

} // namespace
