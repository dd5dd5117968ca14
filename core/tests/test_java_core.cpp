// The Java core as objects, without a Java VM: the JavaCore singleton (default name,
// running engines by name and by VM data, factory names, starts that find no factory),
// the base engine and factory classes (name and library, 144 for the rest), the Sun
// factory and the refusals of the Sun engine that come before any VM, the loader
// interface's core class, and the form listener, which loads nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "JavaCore.h"
#include "JavaInvocationEngine.h"
#include "JavaInvocationEngineFactory.h"
#include "VQXJavaLoader.h"
#include "debuglog_fixture.h"
#include "events/event.h"
#include "form_node_fake.h"
#include "interfaces/support.h"
#include "java/java_core.h"
#include "objects/class_tables.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "service_fixture.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace core = tb::core;
using tb::core::java::JvmCandidate;

namespace {

// Exercises the Java engine records through their C functions without ever starting a virtual
// machine. A singleton holds the default engine name and the list of running engines, and
// factories make engines that carry a name and a library path. Calls that would need a VM must
// fail with a recorded location and message, which is how the tests tell one refusal from another.
// The fixture takes a reference to the singleton before each test and gives it back afterwards,
// together with the objects the test made.
constexpr int32_t kMsgUnimplemented = 144;
// Recorded when a start matches no factory, which sets it apart from a call that a class does not
// implement.
constexpr int32_t kMsgNoFactory = 4156;

// Objects placed in made_ are released in TearDown, so a test that stops at a fatal assertion does
// not leak them.
class JavaCoreTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp would only return from that function. The macro
        // stops this one too, before anything is built on a broken fixture.
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        ASSERT_EQ(core::JavaCore_ExtensionInit(core::VQXGetGlobalVQX()), 0);
        ASSERT_EQ(JavaCore_GetSingleton(&jc_), 0);
        ASSERT_NE(jc_, nullptr);
    }
    void TearDown() override {
        // Release runs in the reverse of setup: the test's own objects first, then the singleton,
        // then the base fixture. The pointer is null if SetUp stopped early, hence the test before
        // releasing it.
        for (VQSObject o : made_) core::release_or_delete(o);
        if (jc_) VQSObject_ReleaseRef(jc_);
        ServiceTest::TearDown();
    }
    // An engine of the class with a name (kept until the test ends).
    VQSObject engine(const char16_t *cls, const char *name, const char *dll = "libjvm.so") {
        VQSObject e = core::VQSObject_AllocateObjectImpl(cls, core::kJavaClassVersion, 0, 0);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // allocation is reported here and null is handed back.
        EXPECT_NE(e, nullptr);
        if (!e) return nullptr;
        EXPECT_EQ(JIESetNameAndDLL(e, name, dll), 0);
        made_.push_back(e);
        return e;
    }
    // Copies the name and frees the returned string at once. A failed call and a null name give
    // different texts, so an expected "(null)" cannot be met by a failure.
    static std::string name_of(VQSObject e) {
        char *n = nullptr;
        if (!e || JIEGetName(e, &n) != 0) return "(failed)";
        std::string out = n ? n : "(null)";
        cp_freeA(n);
        return out;
    }
    VQSObject jc_ = nullptr;
    std::vector<VQSObject> made_;
};

TEST_F(JavaCoreTest, DefaultNameIsKeptAsGiven) {
    // Starts as a pointer no call would return, so the check for null proves that the getter wrote
    // to it.
    TBWChar *name = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(JCGetDefaultInvocationEngineW(jc_, &name), 0);
    EXPECT_EQ(name, nullptr);
    // The names go beyond ASCII to a character that needs a surrogate pair in UTF-16. The empty
    // string is a name of its own and must come back as an empty string, not as null.
    const std::u16string names[] = {u"Sun VM 17.0.15 JDK", u"Sun VM \u00e9\u20ac\U0001F600", u""};
    for (const std::u16string &n : names) {
        ASSERT_EQ(JCSetDefaultInvocationEngineW(jc_, n.c_str()), 0);
        ASSERT_EQ(JCGetDefaultInvocationEngineW(jc_, &name), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), n);
        cp_freeW(name);
    }
    // The narrow functions give the UTF-8 form.
    ASSERT_EQ(JCSetDefaultInvocationEngine(jc_, "Sun VM \xc3\xa9"), 0);
    char *narrow = nullptr;
    ASSERT_EQ(JCGetDefaultInvocationEngine(jc_, &narrow), 0);
    EXPECT_STREQ(narrow, "Sun VM \xc3\xa9");
    cp_freeA(narrow);
    // Null clears the default, unlike the empty string above, which is kept.
    ASSERT_EQ(JCSetDefaultInvocationEngineW(jc_, nullptr), 0);
    ASSERT_EQ(JCGetDefaultInvocationEngineW(jc_, &name), 0);
    EXPECT_EQ(name, nullptr);
}

TEST_F(JavaCoreTest, BaseClassesKeepNameAndLibraryAndAnswer144) {
    VQSObject e = engine(core::kJavaEngineClass, "Sun VM 1.4.2 JDK", "/opt/jdk/lib/server/libjvm.so");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), "Sun VM 1.4.2 JDK");
    char *dll = nullptr;
    ASSERT_EQ(JIEGetDLL(e, &dll), 0);
    EXPECT_STREQ(dll, "/opt/jdk/lib/server/libjvm.so");
    cp_freeA(dll);
    // Null replaces the earlier values; it does not mean that the old name or library is to be
    // kept.
    ASSERT_EQ(JIESetNameAndDLL(e, nullptr, nullptr), 0);
    EXPECT_EQ(name_of(e), "(null)");

    struct Case {
        const char *what;
        // The calls are wrapped so that each one runs inside the loop, after the records have been
        // cleared.
        std::function<int16_t()> call;
        int32_t location;
    } const cases[] = {
        {"JIELoadFromClassName", [&] { return JIELoadFromClassName(e, 1, "a.B"); }, 101763},
        {"JIELoadFromFile", [&] { return JIELoadFromFile(e, 1, "/x.jar"); }, 101766},
        {"JIEStartVM", [&] { return JIEStartVM(e); }, 101769},
        {"JIELoadAlreadyRunningVM", [&] { return JIELoadAlreadyRunningVM(e, 0); }, 101781},
    };
    for (const Case &c : cases) {
        svctest::g_records.clear();
        EXPECT_EQ(c.call(), -1) << c.what;
        // The location is the method's own number, so this shows which method answered and not
        // merely that one of them did.
        EXPECT_TRUE(has_record(c.location, kMsgUnimplemented)) << c.what;
    }
    int16_t match = 0;
    EXPECT_EQ(JIEDoesVMDataMatch(e, 0, &match), -1);
    // The variable started at 0, so the failing call itself wrote the -1.
    EXPECT_EQ(match, -1);

    VQSObject f = core::VQSObject_AllocateObjectImpl(core::kJavaFactoryClass, core::kJavaClassVersion, 0, 0);
    ASSERT_NE(f, nullptr);
    made_.push_back(f);
    int16_t multiple = 0;
    EXPECT_EQ(JIEFCanHaveMultipleEngines(f, &multiple), 0);
    EXPECT_EQ(multiple, -1);
    // Starts as a valid object, so the null found afterwards shows that a failing factory clears
    // its output. The object stays owned by made_.
    VQSObject none = f;
    svctest::g_records.clear();
    EXPECT_EQ(JIEFCreateEngine(f, &none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(has_record(101813, kMsgUnimplemented));
}

TEST_F(JavaCoreTest, SunFactoryMakesAnEngineOfItsVm) {
    VQSObject f = core::VQSObject_AllocateObjectImpl(core::kSunFactoryClass, core::kJavaClassVersion, 0, 0);
    ASSERT_NE(f, nullptr);
    made_.push_back(f);
    // The library path need not exist: making an engine only passes the name and path on, as the
    // checks below show.
    ASSERT_EQ(JIEFSetNameAndDLL(f, "Sun VM 17.0.15 JDK", "/usr/lib/jvm/x/lib/server/libjvm.so"), 0);
    VQSObject e = nullptr;
    ASSERT_EQ(JIEFCreateEngine(f, &e), 0);
    ASSERT_NE(e, nullptr);
    made_.push_back(e);
    EXPECT_EQ(name_of(e), "Sun VM 17.0.15 JDK");
    char *dll = nullptr;
    ASSERT_EQ(JIEGetDLL(e, &dll), 0);
    EXPECT_STREQ(dll, "/usr/lib/jvm/x/lib/server/libjvm.so");
    cp_freeA(dll);
    int16_t match = -1;
    // The Sun class answers this with status 0 and a match of 0, where the base class fails and
    // writes -1.
    ASSERT_EQ(JIEDoesVMDataMatch(e, 12345, &match), 0);
    EXPECT_EQ(match, 0);
    int32_t data = 0;
    EXPECT_EQ(JIEGetData(e, reinterpret_cast<uint32_t *>(&data)), -1); // kept from the base
}

// Archives from forms, and archives elsewhere than the installation's folders or that
// others could change, are refused before any VM is asked.
TEST_F(JavaCoreTest, SunEngineRefusesArchivesNotOfTheInstallation) {
    // mkdtemp replaces the X characters and creates the directory, so runs at the same time do not
    // share one.
    char tmpl[] = "/tmp/tb_jcore_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/a.jar") << "x";
    ::chmod((dir + "/a.jar").c_str(), 0644);
    // The temporary stream is closed at the end of this statement, so the file exists before its
    // mode is changed. The mode is set by chmod because the process's umask would strip the write
    // bits for others at creation.
    std::ofstream(dir + "/open.jar") << "x";
    ::chmod((dir + "/open.jar").c_str(), 0666);
    VQSObject e = engine(core::kSunEngineClass, "Sun VM 17 JDK");
    struct Case {
        uint32_t mode;
        std::string path;
        bool allowFolder;
    } const cases[] = {
        {core::kLoadFromForm, dir + "/a.jar", true},     // from a form
        {core::kLoadInstallation, dir + "/a.jar", false}, // not a folder of the installation
        {core::kLoadInstallation, dir + "/open.jar", true},
        {core::kLoadInstallation, dir + "/missing.jar", true},
    };
    for (const Case &c : cases) {
        if (c.allowFolder) core::add_java_folder(dir);
        svctest::g_records.clear();
        EXPECT_EQ(JIELoadFromFile(e, c.mode, c.path.c_str()), -1) << c.path;
        // The base class reports from this same location with 144, so it is the message 1001 that
        // shows the Sun class refused the archive itself.
        EXPECT_TRUE(has_record(101766, 1001)) << c.path;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(JavaCoreTest, RunningEnginesByNameAndByVmData) {
    VQSObject base = engine(core::kJavaEngineClass, "Sun VM 1.4.2 JDK");
    VQSObject sun = engine(core::kSunEngineClass, "Sun VM 17.0.2 JDK");
    VQSObject *list = nullptr;
    // Starts at -1, so the 0 below must have been written by the call and is not a leftover.
    int32_t n = -1;
    ASSERT_EQ(JCGetRunningInvocationEngineList(jc_, &list, &n), 0);
    EXPECT_EQ(n, 0);
    // The order of adding matters for the rest of the test: the list keeps it, and a search gives
    // the first engine that fits.
    for (VQSObject e : {base, sun}) ASSERT_EQ(JCAddRunningEngine(jc_, e), 0);
    ASSERT_EQ(JCGetRunningInvocationEngineList(jc_, &list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], base);
    EXPECT_EQ(list[1], sun);
    // The list comes with a reference on each engine, which is given back here along with the
    // list.
    core::VQSObject_ReleaseRefList(list, n);

    // A null pattern takes the first engine. An asterisk stands for any run of characters and a
    // question mark for one, so "1?.0.2" fits 17.0.2. "Sun*" fits both engines and gives the one
    // added first, while "sun*" gives none, because case counts.
    struct Case {
        const char16_t *pattern;
        VQSObject want;
    } const cases[] = {
        {nullptr, base}, {u"Sun VM 17*", sun}, {u"Sun VM 1.4*", base},   {u"Sun*", base},
        {u"sun*", nullptr}, {u"Sun VM 1?.0.2 JDK", sun}, {u"Other*", nullptr},
    };
    for (const Case &c : cases) {
        VQSObject got = reinterpret_cast<VQSObject>(1);
        // Finding nothing is not an error: the status is still 0 and the output is set to null in
        // place of the dummy value.
        ASSERT_EQ(JCGetRunningEngineByNameW(jc_, c.pattern, &got), 0);
        EXPECT_EQ(got, c.want) << (c.pattern ? tb::platform::utf16_to_utf8(c.pattern) : "(null)");
        if (got) VQSObject_ReleaseRef(got);
    }
    // The first engine that owns the data: the base class owns none.
    VQSObject owner = nullptr;
    ASSERT_EQ(JCGetRunningEngineByVMData(jc_, 7, &owner), 0);
    // The base engine stands first in the list and is passed over.
    EXPECT_EQ(owner, sun);
    if (owner) VQSObject_ReleaseRef(owner);
}

TEST_F(JavaCoreTest, FactoriesGiveTheInstalledNamesAndStartsFindNone) {
    std::vector<JvmCandidate> cands(2);
    cands[0].name = "Sun VM 17.0.15 JDK";
    cands[0].library = "/nowhere/17/lib/server/libjvm.so";
    cands[1].name = "Sun VM 1.8.0_292 JDK";
    cands[1].library = "/nowhere/8/lib/server/libjvm.so";
    // The last argument becomes the default name, which is read back below. The library paths do
    // not exist, and registering does not mind.
    ASSERT_EQ(core::register_jvm_factories(core::VQXGetGlobalVQX(), cands, "Sun VM 17.0.15 JDK"), 0);
    TBWChar **names = nullptr;
    int32_t n = 0;
    ASSERT_EQ(JCGetInvocationEngineListW(jc_, &names, &n), 0);
    std::vector<std::u16string> got;
    for (int32_t i = 0; i < n; ++i) {
        got.emplace_back(names[i]);
        // Each name is freed by itself and the array holding them separately, in that order, since
        // the names are reached through the array.
        cp_freeW(names[i]);
    }
    std::free(names);
    // The names come back in the order in which the candidates were given.
    EXPECT_EQ(got, (std::vector<std::u16string>{u"Sun VM 17.0.15 JDK", u"Sun VM 1.8.0_292 JDK"}));
    TBWChar *def = nullptr;
    ASSERT_EQ(JCGetDefaultInvocationEngineW(jc_, &def), 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(std::u16string(def), u"Sun VM 17.0.15 JDK");
    cp_freeW(def);

    // The discovery's candidates are not these, so no pattern finds a factory; without a
    // default name neither does a start without one.
    ASSERT_EQ(JCSetDefaultInvocationEngineW(jc_, nullptr), 0);
    // The cast gives the null a type, without which the list's element type could not be deduced
    // from a null and a string.
    for (const char16_t *pattern : {static_cast<const char16_t *>(nullptr), u"Nothing*"}) {
        svctest::g_records.clear();
        VQSObject e = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(JCStartVMW(jc_, pattern, &e), -1);
        EXPECT_EQ(e, nullptr);
        // Both starts fail in the same way, whether the pattern fits nothing or there is neither a
        // pattern nor a default.
        EXPECT_TRUE(has_record(101738, kMsgNoFactory, "Unable to find the Java Factory"));
    }
}

TEST_F(JavaCoreTest, LoaderInterfaceOfTheCoreAnswers144) {
    VQSObject l = core::VQSObject_AllocateObjectImpl(core::kJavaLoaderClass, core::kJavaLoaderVersion, 0, 0);
    ASSERT_NE(l, nullptr);
    made_.push_back(l);
    svctest::g_records.clear();
    EXPECT_EQ(VQXLoadJavaExtensionW(l, nullptr, u"a.B", 1), -1);
    EXPECT_TRUE(has_record(100430, kMsgUnimplemented));
    // The core class accepts this call and does nothing that can fail here, unlike the load above.
    EXPECT_EQ(VQXInstallSecurityManager(l), 0);
}

// A form read with Java archive items ("application/vexo_jar", with and without a "vm"
// parameter) loads nothing: no engine is started or looked for, nothing is registered.
TEST_F(JavaCoreTest, ArchivesInFormsAreNeverLoaded) {
    // A default name that a start would try, and fail on with a record.
    ASSERT_EQ(JCSetDefaultInvocationEngineW(jc_, u"Sun VM 17*"), 0);
    // The item type sits two levels below its item: form, page, item, #2006, #4020. Three items
    // are built, two of them archives and one an image that must not be counted.
    formnodefake::Tree tree;
    formnodefake::Node *form = tree.add(nullptr, "form");
    formnodefake::Node *page = tree.add(form, "page1");
    for (const char *type : {"application/vexo_jar; vm=\"Sun VM 17\"", "application/vexo_jar", "image/png"}) {
        formnodefake::Node *item = tree.add(page, "item");
        formnodefake::Node *data = tree.add(item, "#2006");
        tree.add(data, "#4020", type);
    }
    VQSObject ud = core::new_typed_value();
    ASSERT_NE(ud, nullptr);
    ASSERT_EQ(core::VQUDSetFreeValueFlag(ud, -1), 0); // the test's tree owns the nodes
    ASSERT_EQ(core::VQUDSetInterface(ud, form->obj()), 0);
    VQSObject event = core::VQSCreateEvent(core::VQXGetGlobalVQX(), ud, core::kEventFormRead);
    ASSERT_NE(event, nullptr);
    svctest::g_records.clear();
    // In a child process with the debug log switched on: one line per archive item.
    char tmpl[] = "/tmp/tb_jcorelog_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string logs = tmpl;
    std::ofstream(logs + "/Tamberly.qvl") << "on\n";
    // The child process confines the environment variable and the switched-on log to itself, so
    // the tests that follow do not log.
    tbtest::ChildResult child = tbtest::InChild(
        [&] {
            ::setenv("TAMBERLY_LOG_DIR", logs.c_str(), 1);
            // Called after the variable is set, so that the log is set up from the temporary
            // folder.
            tb::capi::load_debug_log();
            int16_t st = core::JavaListener(nullptr, event);
            std::string text;
            for (const auto &e : std::filesystem::directory_iterator(logs))
                if (e.path().filename() != "Tamberly.qvl") text += tbtest::ReadFile(e.path().string());
            size_t lines = 0;
            // Each search resumes one character past the last hit, so every occurrence is counted
            // once.
            for (size_t at = 0; (at = text.find("Found a JAR within a form", at)) != std::string::npos; ++at) ++lines;
            // The child's memory is its own, so its records cannot be seen by the parent. Status,
            // line count and record count are sent back as text.
            return std::to_string(st) + " " + std::to_string(lines) + " " + std::to_string(svctest::g_records.size());
        },
        false);
    std::filesystem::remove_all(logs);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.output, "0 2 0"); // status, lines, records
    // Repeated in the parent, where the records and the list of running engines can be looked at
    // directly.
    EXPECT_EQ(core::JavaListener(nullptr, event), 0);
    EXPECT_TRUE(svctest::g_records.empty());
    VQSObject *list = nullptr;
    int32_t n = -1;
    ASSERT_EQ(JCGetRunningInvocationEngineList(jc_, &list, &n), 0);
    EXPECT_EQ(n, 0);
    core::VQSObject_ReleaseRefList(list, n);
    // The event and the value go before the tree, because the value refers to the tree's form node
    // without owning it.
    VQSObject_ReleaseRef(event);
    VQSObject_ReleaseRef(ud);
    tree.clear();
}

// Engines are added on several threads while others read the list by name: every
// engine ends up listed once (the record is changed under the object's write lock).
TEST_F(JavaCoreTest, EnginesAddedAndReadOnManyThreads) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<VQSObject> engines;
    // All 100 engines are made on this thread before any other starts, since the helper appends to
    // made_, which has no lock.
    for (int i = 0; i < kThreads * kEach; ++i)
        engines.push_back(engine(core::kJavaEngineClass, ("Sun VM " + std::to_string(i) + " JDK").c_str()));
    // The threads only count their failures, and the result is judged once after they are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread adds a slice of its own, thread 2 the engines 50 to 74, so no engine
                // is added twice and the vector itself is only read.
                if (JCAddRunningEngine(jc_, engines[static_cast<size_t>(t * kEach + i)]) != 0) ++failures;
                VQSObject got = nullptr;
                // Only the status is checked. Early on no engine with a fitting name may be listed
                // yet, and then the result is rightly null.
                if (JCGetRunningEngineByNameW(jc_, u"Sun VM 1*", &got) != 0) ++failures;
                if (got) VQSObject_ReleaseRef(got);
            }
        });
    }
    // Joined before the list is read, so the count below covers every addition.
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(JCGetRunningInvocationEngineList(jc_, &list, &n), 0);
    ASSERT_EQ(n, kThreads * kEach);
    // The pointers stay usable for comparison after the list's references are released, because
    // made_ still holds every engine.
    std::vector<VQSObject> seen(list, list + n);
    core::VQSObject_ReleaseRefList(list, n);
    // The order of adding depends on how the threads ran. Sorted, the two lists are equal only if
    // every engine is there exactly once.
    std::sort(seen.begin(), seen.end());
    std::sort(engines.begin(), engines.end());
    EXPECT_EQ(seen, engines);
}

} // namespace
