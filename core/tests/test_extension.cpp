// Extension scanning and the extension context: the order in which modules of a folder
// tree are initialised, the scan modes, failures, event 24000, the context path a module
// sees, places that other users can write, concurrent scans, and the per-thread frame
// stacks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "events/event.h"
#include "modules/extension.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "testmodule.h"
#include "util/globals.h"
#include "values/typed_value.h"

namespace fs = std::filesystem;
using namespace tb::core;

namespace {

struct Seen {
    std::string module;
    std::string contextPath; // "CONTEXT_VQX_PATHNAME" as the module found it
    bool gotRegistry;        // the module received the global registry
};

// Modules initialise, and events arrive, on whichever thread scans: both are recorded
// under one lock.
std::mutex g_seen_lock;
std::vector<Seen> g_seen;
std::vector<std::pair<uint32_t, std::string>> g_events;
std::vector<ErrorRecordArgs> g_records;
std::vector<std::string> g_extras;
// When set, each initialisation lasts a little, so that concurrent scans meet modules
// that are being initialised.
std::atomic<bool> g_slow_init{false};

void observe(const TMObserver *, const char *name, VQSObject, VQSObject registry) {
    if (g_slow_init.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Seen s{name, {}, registry != nullptr && registry == global_registry()};
    if (VQSObject ctx = extension_context()) {
        char *path = nullptr;
        if (VQS_ExtensionContext_GetString(ctx, kContextPathKey, &path) == 0 && path) s.contextPath = path;
        cp_freeA(path);
        VQS_VQSObject_ReleaseRef(ctx);
    }
    std::lock_guard<std::mutex> g(g_seen_lock);
    g_seen.push_back(s);
}
// The paths of the modules whose end procedure ran, in order.
std::vector<std::string> g_ended;
void ended(const TMObserver *, const char *path) {
    std::lock_guard<std::mutex> g(g_seen_lock);
    g_ended.emplace_back(path);
}
const TMObserver kObserver{TM_OBSERVER_MAGIC, &observe, &ended};

// Records each event 24000 with its string data.
TBStatus on_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    VQSObject data = nullptr;
    std::string text;
    if (VQXGetEventData(event, &data) == 0 && data) {
        char16_t *w = nullptr;
        if (VQUDGetString(data, &w) == 0 && w) text = tb::platform::utf16_to_utf8(w);
        cp_freeW(w);
        VQS_VQSObject_ReleaseRef(data);
    }
    std::lock_guard<std::mutex> g(g_seen_lock);
    g_events.emplace_back(type, text);
    return 0;
}

void sink(const ErrorRecordArgs &r) {
    g_records.push_back(r);
    g_extras.push_back(r.extra ? r.extra : "");
}

class ExtensionTest : public ::testing::Test {
  protected:
    fs::path root;
    VQSObject listener = nullptr;

    void SetUp() override {
        // Copies and folders made here are writable by their owner only, whatever the
        // umask the tests were started with: the scan passes over anything more open.
        umask(022);
        g_seen.clear();
        g_events.clear();
        char where[32];
        std::snprintf(where, sizeof where, "%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(&kObserver)));
        setenv("TB_TESTMODULE_OBSERVER", where, 1);
        ASSERT_EQ(ZGInitialize(), 0);
        start();
        char tmpl[] = "/tmp/tb_ext_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
    }
    void TearDown() override {
        stop();
        ZGShutdown();
        unsetenv("TB_TESTMODULE_OBSERVER");
        fs::remove_all(root);
    }
    void start(bool listen = true) {
        ASSERT_EQ(VQXInitialize(0), 0);
        set_error_sink(&sink);
        g_records.clear();
        g_extras.clear();
        if (listen) {
            listener = new_event_listener(&on_event);
            ASSERT_NE(listener, nullptr);
            ASSERT_EQ(VQXRegisterListener(global_registry(), listener, kEventFolderScanned, 0), 0);
        }
    }
    void stop() {
        if (listener) VQS_VQSObject_ReleaseRef(listener);
        listener = nullptr;
        shutdown_core_startup();
        set_error_sink(nullptr);
    }
    // A fresh start: every module may be initialised again.
    void restart(bool listen = true) {
        stop();
        start(listen);
    }
    // Places a copy of a built module (or an empty file) at root/rel.
    void put(const std::string &rel, const char *source = TM_OK_PATH) {
        fs::create_directories((root / rel).parent_path());
        if (source)
            fs::copy_file(source, root / rel);
        else
            std::ofstream(root / rel).put('x');
    }
    TBStatus scan(const std::string &path, int16_t mode) {
        std::u16string w = tb::platform::utf8_to_utf16(path);
        return VQXScanForExtensions(global_registry(), w.c_str(), mode);
    }
    static std::vector<std::string> modules() {
        std::vector<std::string> out;
        for (auto &s : g_seen) out.push_back(s.module);
        return out;
    }
};

} // namespace

// "locales" first, then the folder's entries in name order, each subfolder scanned
// completely where it is met; one event 24000 for the whole tree.
TEST_F(ExtensionTest, ScanOrderFollowsModeAndSendsOneEventPerTopLevelScan) {
    struct Case {
        int16_t mode;
        std::vector<std::string> order;
        size_t events;
    } cases[] = {
        {kScanFull, {"m.vqx", "a.vqx", "b.vqx", "c.vqx", "z.vqx"}, 1},
        {kScanTopOnly, {"m.vqx", "a.vqx", "b.vqx", "z.vqx"}, 1},
        // A nested scan has no "locales" rule: it is a subfolder like any other.
        {kScanNested, {"a.vqx", "b.vqx", "m.vqx", "c.vqx", "z.vqx"}, 0},
    };
    put("b.vqx");
    put("locales/m.vqx");
    put("a.vqx");
    put("s/c.vqx");
    put("z.vqx");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        g_seen.clear();
        g_events.clear();
        restart();
        ASSERT_EQ(scan(root.string(), c.mode), 0);
        EXPECT_EQ(modules(), c.order);
        ASSERT_EQ(g_events.size(), c.events);
        if (c.events) {
            EXPECT_EQ(g_events[0].first, kEventFolderScanned);
            EXPECT_EQ(g_events[0].second, root.string());
        }
    }
}

// When the object system ends, every module loaded so far runs its end procedure once
// (a module that forgets the class records of the ended system); a module initialised
// again by a later start is still told once per end.
TEST_F(ExtensionTest, ObjectSystemEndTellsEveryLoadedModuleOnce) {
    put("one.vqx");
    put("sub/two.vqx");
    auto ended_here = [&] {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> g(g_seen_lock);
        for (const std::string &p : g_ended) // modules of other tests stay loaded too
            if (p.rfind(root.string() + "/", 0) == 0) out.push_back(p.substr(root.string().size() + 1));
        g_ended.clear();
        return out;
    };
    const std::vector<std::string> both{"one.vqx", "sub/two.vqx"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_seen.clear();
        ASSERT_EQ(scan(root.string(), kScanFull), 0);
        EXPECT_EQ(modules(), (std::vector<std::string>{"one.vqx", "two.vqx"}));
        EXPECT_EQ(ended_here(), std::vector<std::string>{});
        restart();
        EXPECT_EQ(ended_here(), both);
    }
}

// The module sees its own full path in the top frame; after the scan the key is gone
// and the stack is empty again.
TEST_F(ExtensionTest, ModuleFindsItsOwnPathDuringInitialisation) {
    put("one.vqx");
    put("sub/two.vqx");
    ASSERT_EQ(scan(root.string(), kScanFull), 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].contextPath, (root / "one.vqx").string());
    EXPECT_EQ(g_seen[1].contextPath, (root / "sub/two.vqx").string());
    EXPECT_TRUE(g_seen[0].gotRegistry);
    VQSObject ctx = extension_context();
    EXPECT_EQ(extension_context_depth(ctx), 0);
    char *path = reinterpret_cast<char *>(1);
    EXPECT_EQ(VQS_ExtensionContext_GetString(ctx, kContextPathKey, &path), 0);
    EXPECT_EQ(path, nullptr);
    VQS_VQSObject_ReleaseRef(ctx);
}

// Spellings of one folder scan it under one normalised name.
TEST_F(ExtensionTest, PathIsNormalisedBeforeScanning) {
    put("sub/x.vqx");
    std::string base = root.string();
    const std::string spellings[] = {base + "/sub/", base + "//sub", base + "\\sub\\\\"};
    for (const std::string &s : spellings) {
        SCOPED_TRACE(s);
        g_seen.clear();
        g_events.clear();
        restart();
        ASSERT_EQ(scan(s, kScanFull), 0);
        EXPECT_EQ(modules(), std::vector<std::string>{"x.vqx"});
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].second, base + "/sub");
    }
    // A relative path is taken from the current folder.
    fs::path old = fs::current_path();
    fs::current_path(root);
    g_events.clear();
    EXPECT_EQ(scan("sub", kScanFull), 0);
    fs::current_path(old);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].second, base + "/sub");
}

// Which files are modules: the extension in any case, nothing after it; a module file
// without C_ExtensionInit or that cannot be loaded is passed over without a record.
TEST_F(ExtensionTest, OnlyLoadableModuleFilesAreInitialised) {
    put("UPPER.VQX");
    put("later.vqx.bak");
    put("broken.vqx", nullptr);
    put("noinit.vqx", TM_NOINIT_PATH);
    ASSERT_EQ(scan(root.string(), kScanFull), 0);
    EXPECT_EQ(modules(), std::vector<std::string>{"UPPER.VQX"});
    EXPECT_TRUE(g_records.empty());
}

// A missing folder is no error and sends nothing; a bad mode or a null path is refused.
TEST_F(ExtensionTest, MissingFolderAndBadArguments) {
    EXPECT_EQ(scan((root / "absent").string(), kScanFull), 0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(g_records.empty());
    EXPECT_EQ(scan(root.string(), 2), -1);
    EXPECT_EQ(VQXScanForExtensions(global_registry(), nullptr, kScanFull), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].message, 107);
    // Without listeners for 24000 nothing is sent.
    restart(false);
    put("a.vqx");
    EXPECT_EQ(scan(root.string(), kScanFull), 0);
    EXPECT_TRUE(g_events.empty());
}

// A failing module ends the whole scan: nothing after it (here or in the folders above)
// is initialised, no event is sent, the failure names the module, and the stack is empty.
TEST_F(ExtensionTest, FailingModuleStopsTheScan) {
    put("a.vqx");
    put("b/bad.vqx", TM_FAIL_PATH);
    put("b/c.vqx");
    put("d.vqx");
    EXPECT_EQ(scan(root.string(), kScanFull), -1);
    EXPECT_EQ(modules(), (std::vector<std::string>{"a.vqx", "bad.vqx"}));
    EXPECT_TRUE(g_events.empty());
    bool named = false;
    for (size_t i = 0; i < g_records.size(); ++i)
        named = named || (g_records[i].kind == 32 && g_records[i].cause == 7 && g_records[i].location == 100637 &&
                          g_extras[i] == (root / "b/bad.vqx").string());
    EXPECT_TRUE(named);
    VQSObject ctx = extension_context();
    EXPECT_EQ(extension_context_depth(ctx), 0);
    VQS_VQSObject_ReleaseRef(ctx);
}

// One module file reached twice (a folder linked into another, or scanned again) is
// initialised once.
TEST_F(ExtensionTest, ModuleReachedTwiceIsInitialisedOnce) {
    put("real/x.vqx");
    fs::create_directory_symlink(root / "real", root / "link");
    ASSERT_EQ(scan(root.string(), kScanFull), 0);
    ASSERT_EQ(scan((root / "real").string(), kScanFull), 0);
    EXPECT_EQ(modules(), std::vector<std::string>{"x.vqx"});
}

// The context: lower frames show through, pops and sets on an empty stack fail, and
// every thread has a stack of its own.
TEST_F(ExtensionTest, ContextFramesStackPerThread) {
    VQSObject ctx = extension_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(VQS_ExtensionContext_PopContext(ctx), -1);
    EXPECT_EQ(VQS_ExtensionContext_SetString(ctx, "A", "x"), -1);
    ASSERT_FALSE(g_records.empty());
    EXPECT_EQ(g_records[0].location, 103713);
    EXPECT_EQ(g_records[0].message, 118);
    EXPECT_EQ(g_records[0].kind, 8);

    VQSObject lower = VQSObject_AllocateObjectImpl(kExtensionContextClassName, kExtensionVersion, 0, 0);
    VQSObject upper = VQSObject_AllocateObjectImpl(kExtensionContextClassName, kExtensionVersion, 0, 0);
    ASSERT_EQ(VQS_ExtensionContext_PushContext(ctx), 0);
    ASSERT_EQ(VQS_ExtensionContext_SetObject(ctx, "A", lower), 0);
    ASSERT_EQ(VQS_ExtensionContext_SetString(ctx, "S", "low"), 0);
    ASSERT_EQ(VQS_ExtensionContext_PushContext(ctx), 0);
    ASSERT_EQ(VQS_ExtensionContext_SetObject(ctx, "A", upper), 0);

    auto get = [&](const char *key) {
        VQSObject out = nullptr;
        EXPECT_EQ(VQS_ExtensionContext_GetObject(ctx, key, &out), 0);
        if (out) VQS_VQSObject_ReleaseRef(out);
        return out;
    };
    auto text = [&](const char *key) {
        char *s = nullptr;
        EXPECT_EQ(VQS_ExtensionContext_GetString(ctx, key, &s), 0);
        std::string r = s ? s : "<null>";
        cp_freeA(s);
        return r;
    };
    EXPECT_EQ(get("A"), upper);
    EXPECT_EQ(text("S"), "low");

    // Another thread sees none of this thread's frames and keeps its own.
    std::thread([&] {
        EXPECT_EQ(extension_context_depth(ctx), 0);
        VQSObject out = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(VQS_ExtensionContext_GetObject(ctx, "A", &out), 0);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(VQS_ExtensionContext_PushContext(ctx), 0);
        ASSERT_EQ(VQS_ExtensionContext_SetString(ctx, "S", "other"), 0);
        char *s = nullptr;
        VQS_ExtensionContext_GetString(ctx, "S", &s);
        EXPECT_STREQ(s, "other");
        cp_freeA(s);
        EXPECT_EQ(VQS_ExtensionContext_PopContext(ctx), 0);
    }).join();
    EXPECT_EQ(text("S"), "low");

    // The frames hold references: the objects outlive the caller's own.
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(upper, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VQS_ExtensionContext_PopContext(ctx), 0);
    VQS_VQSObject_GetRefCount(upper, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(get("A"), lower);
    EXPECT_EQ(VQS_ExtensionContext_PopContext(ctx), 0);
    EXPECT_EQ(get("A"), nullptr);
    VQS_VQSObject_ReleaseRef(lower);
    VQS_VQSObject_ReleaseRef(upper);
    VQS_VQSObject_ReleaseRef(ctx);
}

// The class's own ExtensionInit is a placeholder that refuses.
TEST_F(ExtensionTest, UninstalledExtensionInitRefuses) {
    VQSObject ext = VQSObject_AllocateObjectImpl(kExtensionClassName, kExtensionVersion, 0, 0);
    ASSERT_NE(ext, nullptr);
    auto slot = reinterpret_cast<ExtensionInitProc>(ext->vepv->levels[kExtensionLevel]->slots[0]);
    EXPECT_EQ(slot(ext, nullptr), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 100410);
    EXPECT_EQ(g_records[0].message, 144);
    VQSObject_DeleteObject(ext);
}

// Folders to scan and module files that other users can write are passed over (as a
// missing folder is: no record, and no event for a top folder passed over); the rest of
// the tree is scanned as usual.
TEST_F(ExtensionTest, PlacesOthersCanWriteArePassedOver) {
    struct Case {
        const char *what;
        std::string chmodPath; // relative to the root; "" for the root itself
        mode_t mode;
        std::vector<std::string> initialised;
        size_t events;
    } cases[] = {
        {"nothing open", "a.vqx", 0755, {"a.vqx", "b.vqx", "c.vqx"}, 1},
        {"group-writable module", "b.vqx", 0775, {"a.vqx", "c.vqx"}, 1},
        {"world-writable module", "a.vqx", 0646, {"b.vqx", "c.vqx"}, 1},
        {"group-writable subfolder", "sub", 0775, {"a.vqx", "b.vqx"}, 1},
        {"world-writable top folder", "", 0757, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directory(root);
        chmod(root.c_str(), 0700);
        put("a.vqx");
        put("b.vqx");
        put("sub/c.vqx");
        ASSERT_EQ(chmod((root / c.chmodPath).c_str(), c.mode), 0);
        g_seen.clear();
        g_events.clear();
        restart();
        ASSERT_EQ(scan(root.string(), kScanFull), 0);
        EXPECT_EQ(modules(), c.initialised);
        EXPECT_EQ(g_events.size(), c.events);
        EXPECT_TRUE(g_records.empty());
    }
}

// Scans on several threads that meet the same modules at the same time initialise each
// module once: a scan that meets a module another thread is initialising waits for it.
TEST_F(ExtensionTest, ConcurrentScansInitialiseEachModuleOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 3;
    const std::vector<std::string> names = {"a.vqx", "b.vqx", "c.vqx", "d.vqx"};
    for (const std::string &n : names) put("top/" + n);
    fs::create_directory_symlink(root / "top", root / "alias");
    g_slow_init.store(true);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        g_seen.clear();
        restart(false);
        std::atomic<int> ready{0};
        std::vector<TBStatus> results(kThreads, -2);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // Half the threads reach the modules through another spelling of the folder.
                results[static_cast<size_t>(i)] = scan((root / (i % 2 ? "alias" : "top")).string(), kScanFull);
            });
        }
        for (auto &t : threads) t.join();
        for (TBStatus r : results) EXPECT_EQ(r, 0);
        std::map<std::string, int> count;
        for (const std::string &m : modules()) ++count[m];
        ASSERT_EQ(count.size(), names.size());
        for (const std::string &n : names) EXPECT_EQ(count[n], 1) << n;
    }
    g_slow_init.store(false);
}
