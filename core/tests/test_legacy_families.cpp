// The list, object, event and system families of the API library's legacy functions,
// end to end: the core runs, its procedure table is registered, and the library's
// forwarders (narrow forms converting for the wide list and object implementations)
// reach the core's functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "containers/lists.h"
#include "entry/entry.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "startup/procedure_table.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "util/globals.h"

namespace fs = std::filesystem;

namespace {

std::string a(const char *s) { return s ? std::string(s) : std::string("<null>"); }
std::string a(const TBWChar *s) { return s ? tb::platform::utf16_to_utf8(s) : std::string("<null>"); }

// ---- the table as built ----

TEST(LegacyFamiliesTable, IdsWhoseCoreFunctionsExistAreFilled) {
    std::set<int32_t> want = {177, 185, 186, 191, 192, 193, 194, 195, 196, 197, 198, 403,
                              663, 664, 665, 666, 667, 668, 669, 670, 671, 672, 673, 699, 700, 769, 770, 795};
    for (int32_t id = 31; id <= 68; ++id) want.insert(id);
    for (int32_t id = 305; id <= 333; ++id) want.insert(id);
    for (int32_t id : {641, 642, 643, 644, 660, 661, 662, 684, 698, 745, 746, 747, 749, 787, 788, 789, 790, 791,
                       792, 796, 797})
        want.insert(id);
    for (int32_t id = 759; id <= 768; ++id) want.insert(id);
    std::set<int32_t> filled;
    for (int32_t i = 0; i < tb::core::kLegacyProcedureCount; ++i)
        if (tb::core::kLegacyProcedures[i].proc) filled.insert(tb::core::kLegacyProcedures[i].id);
    for (int32_t id : want) EXPECT_EQ(filled.count(id), 1u) << "id " << id;
}

// ---- a running core with the library bound to it ----

using LegacyFamilies = tbtest::LegacyLink;

// Hash lists made by either creator: keys of both kinds reach the same entries; the Ex
// cursor steps hand out new keys of the caller's kind; the plain steps hand out the
// list's own key when the kinds agree.
TEST_F(LegacyFamilies, HashListKeysAndCursors) {
    ZULList *list = ZULCreateHash(0, &ZULStringFree, &ZULStringKeyHash);
    ASSERT_NE(list, nullptr);
    // The list lock only: lookups then hand out no entry locks.
    ASSERT_EQ(ZULSetOption(list, 0, "threadsafe", 2), 0);
    ASSERT_EQ(ZULSetByKey(list, 0, "caf\xc3\xa9", 0, reinterpret_cast<intptr_t>(cp_strdupA("one")), nullptr), 0);
    ASSERT_EQ(ZULSetByKeyW(list, 0, u"two", 0, reinterpret_cast<intptr_t>(cp_strdupA("two")), nullptr), 0);
    intptr_t value = 0;
    ASSERT_EQ(ZULGetByKeyW(list, 0, u"caf\u00e9", 0, &value, nullptr), 0);
    EXPECT_EQ(a(reinterpret_cast<const char *>(value)), "one");
    int32_t size = 0;
    ASSERT_EQ(ZULGetSize(list, 0, &size), 0);
    EXPECT_EQ(size, 2);

    std::set<std::string> narrowKeys, wideKeys;
    ZULCursor *cursor = nullptr;
    char *key = nullptr;
    while (ZULGetNextEx(list, 0, &cursor, &key, nullptr, &value, nullptr) == 0) {
        narrowKeys.insert(a(key));
        cp_freeA(key);
        key = nullptr;
    }
    EXPECT_EQ(narrowKeys, (std::set<std::string>{"caf\xc3\xa9", "two"}));
    ZULReleaseCursor(list, 0, &cursor);
    cursor = nullptr;
    TBWChar *wkey = nullptr;
    while (ZULGetNextExW(list, 0, &cursor, &wkey, nullptr, &value, nullptr) == 0) {
        wideKeys.insert(a(wkey));
        cp_freeW(wkey);
        wkey = nullptr;
    }
    EXPECT_EQ(wideKeys, narrowKeys);
    ZULReleaseCursor(list, 0, &cursor);
    // A null key address passes null; the cursor still moves.
    cursor = nullptr;
    EXPECT_EQ(ZULGetNextEx(list, 0, &cursor, nullptr, nullptr, &value, nullptr), 0);
    ZULReleaseCursor(list, 0, &cursor);

    // The narrow list hands the narrow cursor step its own key.
    cursor = nullptr;
    const char *own = nullptr;
    ASSERT_EQ(ZULGetNext(list, 0, &cursor, &own, nullptr, &value, nullptr), 0);
    EXPECT_NE(own, nullptr);
    ZULReleaseCursor(list, 0, &cursor);

    EXPECT_EQ(ZULDestroyByKey(list, 0, "two", 0), 0);
    EXPECT_EQ(ZULGetByKey(list, 0, "two", 0, &value, nullptr), tb::core::ZUL_NO_ENTRY);
    EXPECT_EQ(ZULDestroyList(list, 0), 0);
}

// Options by narrow name, autosort and sort with a narrow compare callback, positions,
// and a list named by its global id.
int32_t by_value(ZULList *, const char *, intptr_t, intptr_t x, const char *, intptr_t, intptr_t y) {
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST_F(LegacyFamilies, SequentialListSortAutosortAndGlobalId) {
    const int32_t id = 52701;
    ASSERT_NE(ZULCreate(id, nullptr), nullptr);
    ASSERT_EQ(ZULSetOptionW(nullptr, id, u"threadsafe", 2), 0);
    ASSERT_EQ(ZULSetCompareFunction(nullptr, id, &by_value), 0);
    for (intptr_t v : {5, 1}) ASSERT_EQ(ZULAppendW(nullptr, id, v, nullptr), 0);
    ASSERT_EQ(ZULInsert(nullptr, id, 1, 4, nullptr), 0);
    ASSERT_EQ(ZULSort(nullptr, id), 0);
    std::vector<intptr_t> seen;
    intptr_t value = 0;
    for (int32_t i = 0; ZULGet(nullptr, id, i, &value, nullptr) == 0; ++i) seen.push_back(value);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 4, 5}));

    ASSERT_EQ(ZULSetOption(nullptr, id, "autosort", 1), 0);
    int32_t option = 0;
    ASSERT_EQ(ZULGetOptionW(nullptr, id, u"autosort", &option), 0);
    EXPECT_EQ(option, 1);
    ASSERT_EQ(ZULAppend(nullptr, id, 3, nullptr), 0);
    ASSERT_EQ(ZULAppendW(nullptr, id, 2, nullptr), 0);
    seen.clear();
    for (int32_t i = 0; ZULGetW(nullptr, id, i, &value, nullptr) == 0; ++i) seen.push_back(value);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
    EXPECT_NE(ZULSetOption(nullptr, id, "no such option", 1), 0);

    uint32_t seed = 0;
    EXPECT_EQ(ZULGetChangeSeed(nullptr, id, &seed), 0);
    EXPECT_EQ(ZULDestroyList(nullptr, id), 0);
    int32_t size = 0;
    EXPECT_EQ(ZULGetSize(nullptr, id, &size), tb::core::ZUL_NO_GLOBAL_LIST);
}

// The narrow and wide creators reach implementations of their own kinds: the free
// callback of each list receives keys of the list's kind.
std::vector<std::string> g_freed;
void free_narrow(ZULList *, const char *key, intptr_t, intptr_t) { g_freed.push_back("A:" + a(key)); }
void free_wide(ZULList *, const TBWChar *key, intptr_t, intptr_t) { g_freed.push_back("W:" + a(key)); }

TEST_F(LegacyFamilies, CreatorsKeepTheirStringKinds) {
    g_freed.clear();
    ZULList *narrow = ZULCreateHash(0, &free_narrow, &ZULStringKeyHash);
    ZULList *wide = ZULCreateHashW(0, &free_wide, &ZULStringKeyHashW);
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(ZULSetByKey(narrow, 0, "k\xc3\xa4", 0, 1, nullptr), 0);
    ASSERT_EQ(ZULSetByKey(wide, 0, "k\xc3\xa4", 0, 1, nullptr), 0);
    EXPECT_EQ(ZULDestroyList(narrow, 0), 0);
    EXPECT_EQ(ZULDestroyList(wide, 0), 0);
    EXPECT_EQ(g_freed, (std::vector<std::string>{"A:k\xc3\xa4", "W:k\xc3\xa4"}));
    // The ready-made callbacks are the core's: the same hash in both kinds.
    EXPECT_EQ(ZULStringKeyHash("abc", 0), ZULStringKeyHashW(u"abc", 0));
    EXPECT_LT(ZULStringKeyCompare(nullptr, "a", 0, 0, "b", 0, 0), 0);
    EXPECT_GT(ZULStringKeyCompareW(nullptr, u"b", 0, 0, u"a", 0, 0), 0);
}

// A class registered through the narrow forms, allocated, and found again with its
// hierarchy, its name and its method map.
TEST_F(LegacyFamilies, ClassRegistrationAllocationAndHierarchy) {
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = 1;
    desc->levels[0] = nullptr;
    const uint32_t v = 0x01000300u;
    ASSERT_EQ(VQSObject_RegisterClass("com.test.Base\xc3\xa9", v, v, "com.vexo.VQSObject", 0x02011300u, 0, desc), 0);
    std::vector<unsigned char> d2(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
    auto *desc2 = reinterpret_cast<VQSClassDescriptor *>(d2.data());
    desc2->levelCount = 2;
    desc2->levels[0] = desc2->levels[1] = nullptr;
    ASSERT_EQ(VQSObject_RegisterClassW(u"com.test.Derived", v, v, u"com.test.Base\u00e9", v, 0, desc2), 0);

    VQSObject object = VQSObject_AllocateObject("com.test.Derived", v, 0, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOf(object, "com.test.Base\xc3\xa9"), 0);
    char *name = nullptr;
    uint32_t version = 0;
    EXPECT_EQ(VQSObject_GetObjectClass(object, &name, &version), 0);
    EXPECT_EQ(a(name), "com.test.Derived");
    EXPECT_EQ(version, v);
    cp_freeA(name);
    version = 0;
    EXPECT_EQ(VQSObject_GetClassAndVersion(object, nullptr, &version), 0); // no name wanted
    EXPECT_EQ(version, v);
    EXPECT_EQ(VQSObject_DeleteObject(object), 0);

    char **names = nullptr;
    uint32_t *versions = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VQSObject_GetClassHierarchy("com.test.Derived", v, &names, &versions, &count), 0);
    ASSERT_EQ(count, 3);
    std::vector<std::string> got;
    for (int32_t i = 0; i < count; ++i) got.push_back(a(names[i]));
    std::set<std::string> all(got.begin(), got.end());
    EXPECT_EQ(all, (std::set<std::string>{"com.vexo.VQSObject", "com.test.Base\xc3\xa9", "com.test.Derived"}));
    cp_freelistA(&names, count);
    zt_free(versions);

    char *base = nullptr;
    uint32_t baseVersion = 0;
    ASSERT_EQ(VQSObject_GetSuperClass("com.test.Derived", v, &base, &baseVersion), 0);
    EXPECT_EQ(a(base), "com.test.Base\xc3\xa9");
    cp_freeA(base);
    uint32_t highest = 0;
    EXPECT_EQ(VQSObject_LookupHighestClassVersion("com.test.Derived", &highest), 0);
    EXPECT_EQ(highest, v);

    const char *methods[] = {"First", "Second"};
    EXPECT_EQ(VQSObject_RegisterFunctionMap("com.test.Derived", v, methods, 2), 0);
    // A negative count passes no list rather than a huge one.
    EXPECT_NE(VQSObject_RegisterFunctionMap("com.test.Derived", v, methods, -5), 0);
}

// A class registered as an implementation with its ClassExtends entries through the
// narrow form: the entries' names arrive converted; a negative count is refused.
TEST_F(LegacyFamilies, ImplementationEntriesIn) {
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = 2;
    desc->levels[0] = desc->levels[1] = nullptr;
    const uint32_t v = 0x01000300u;
    const VQSClassEntry entries[] = {{"com.vexo.VQSObject", 0x02011300u, 0}, {nullptr, 0, 7}};
    EXPECT_EQ(VQSObject_RegisterImplementation("com.test.Impl", v, "com.vexo.VQSObject", 0x02011300u, 0, desc,
                                               entries, -1),
              -1);
    ASSERT_EQ(VQSObject_RegisterImplementation("com.test.Impl", v, "com.vexo.VQSObject", 0x02011300u, 0, desc,
                                               entries, 2),
              0);
    VQSObject object = VQSObject_AllocateObjectW(u"com.test.Impl", v, 0, 0);
    ASSERT_NE(object, nullptr);
    // Not reference-counted, and without method tables of its own: deleted directly.
    EXPECT_EQ(tb::core::VQSObject_DeleteObject(object), 0);
}

// Events go to the registry's listeners; the string event's wide form converts for the
// narrow implementation.
TEST_F(LegacyFamilies, EventsThroughTheFlatFunctions) {
    VQSObject vqx = tb::core::VQXGetGlobalVQX();
    VQSObject event = VQSCreateEventW(vqx, nullptr, 52801);
    ASSERT_NE(event, nullptr);
    VQSObject_ReleaseRef(event);
    EXPECT_EQ(VQSNotifyListenersOfString(vqx, "text", 52802), 0);
    EXPECT_EQ(VQSNotifyListenersOfStringW(vqx, u"t\u00e9xt", 52802), 0);
    EXPECT_EQ(VQSNotifyListenersOfRaw(vqx, nullptr, 52803), 0);
}

// The idle request and the API folders through the utility forms.
TEST_F(LegacyFamilies, IdleRequestAndFolders) {
    ZUNeedIdle();
    EXPECT_EQ(ZUIsIdleNeededW(), 0);
    EXPECT_EQ(ZUGetVQSSystemDirs(nullptr, nullptr), 0);
    EXPECT_EQ(VQSGetVODVersionW(), 0x06050026u);
}

// ---- before the start-up ----

TEST(LegacyFamiliesUnstarted, RunningStateBeforeStartUp) {
    tb::legacy::reset_for_tests();
    VQSSetGlobalVQX(nullptr);
    EXPECT_EQ(VQSGetRunningState(), 100); // no report, nothing bound
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(VQSGetRunningStateW(), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("An API function call was made before calling VQSInitialize"), std::string::npos);
}

// ---- a whole start-up and an explicit shutdown ----

class LegacyShutdown : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/tb_legacy_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        fs::create_directories(root / "api" / "system");
        tb::legacy::reset_for_tests();
    }
    void TearDown() override {
        tb::legacy::reset_for_tests();
        VQSSetGlobalVQX(nullptr);
        tb::core::ShutdownVQS();
        fs::remove_all(root);
    }
};

TEST_F(LegacyShutdown, ClientReachesShutdownThroughTheTable) {
    std::u16string api = tb::platform::utf8_to_utf16((root / "api").string());
    ASSERT_EQ(VQSQuickInit3(api.c_str(), api.c_str(), nullptr, u"prog", u"1.0", u"6.5", nullptr, 0), 0);
    VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());

    int16_t match = -1;
    VQSObject table = nullptr;
    ASSERT_EQ(tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), u"com.vexo.VQS_API", 0x01010300u, 0,
                                           nullptr, 0, &match, &table),
              0);
    ASSERT_NE(table, nullptr);
    intptr_t proc = 0;
    EXPECT_EQ(tb::core::VQSCoreGetProcedure(table, 191, &proc), 0);
    EXPECT_EQ(proc, reinterpret_cast<intptr_t>(&tb::core::ShutdownVQS));
    VQSObject_ReleaseRef(table);

    EXPECT_EQ(VQSGetRunningState(), tb::core::kStateStarted);
    EXPECT_EQ(VQSSetRunningStateW(tb::core::kStateStarted), 0);
    EXPECT_EQ(ShutdownVQS(), 0);
    EXPECT_EQ(VQSGetRunningState(), tb::core::kStateStopped);
    EXPECT_EQ(ShutdownVQS(), 0); // already stopped; the bound form still reaches the core
    // The registry and the table are gone: a form not bound before fails its fetch
    // without reaching them.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZUIsIdleNeededW(), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("An API function call was made before calling VQSInitialize"), std::string::npos);
}

} // namespace
