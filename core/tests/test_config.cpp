// Preference files and configurations: the line grammar, value lists and form keys as
// tables; then, with the core running on a temporary home, the precedence of the four
// files, changes and listeners, writing back, and changes on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConfigChangeListener_impl.h"
#include "config/config.h"
#include "config/config_text.h"
#include "config/config_values.h"
#include "core_report.h"
#include "started_core_fixture.h"
#include "tamberly/cp_string.h"
#include "mutex/recursive_mutex.h"

namespace {

using namespace tb::core;
using namespace startedtest;

// ---- the text side ----

TEST(ConfigText, LineGrammar) {
    struct Case {
        const char *line;
        config::LineKind kind;
        const char *key, *value;
    } cases[] = {
        {"key=value", config::LineKind::Entry, "key", "value"},
        {"  \t key \t=\t value  \t", config::LineKind::Entry, "key", "value"},
        {"a=b=c", config::LineKind::Entry, "a", "b=c"},
        {"a = b = c ", config::LineKind::Entry, "a", "b = c"},
        {"key=", config::LineKind::Entry, "key", ""},
        {"=value", config::LineKind::Entry, "", "value"},
        {"two words = more words", config::LineKind::Entry, "two words", "more words"},
        {"# comment = not a key", config::LineKind::Comment, "", ""},
        {"   #indented comment", config::LineKind::Comment, "", ""},
        {"", config::LineKind::Comment, "", ""},
        {" \t ", config::LineKind::Comment, "", ""},
        {"no equals sign", config::LineKind::Ignored, "", ""},
        {"k#=v", config::LineKind::Entry, "k#", "v"},
        {"caf\xc3\xa9=th\xc3\xa9", config::LineKind::Entry, "caf\xc3\xa9", "th\xc3\xa9"},
    };
    for (const Case &c : cases) {
        config::ParsedLine p = config::parse_line(c.line);
        EXPECT_EQ(p.kind, c.kind) << c.line;
        if (c.kind != config::LineKind::Entry) continue;
        EXPECT_EQ(p.key, c.key) << c.line;
        EXPECT_EQ(p.value, c.value) << c.line;
    }
}

TEST(ConfigText, LinesEndInLfCrlfOrCr) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a", {"a"}},
        {"", {}},
        {"\n", {""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        config::for_each_line(c.text, [&](std::string_view l) { got.emplace_back(l); });
        EXPECT_EQ(got, c.lines) << c.text;
    }
    // A repeated key appears again; the later one wins when stored.
    auto entries = config::read_entries("k=1\r\n# k=2\rk = 3\nx\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].second, "3");
}

TEST(ConfigText, ListsCompareWholeElements) {
    // "ab" is not an element of "abc,d" although it is part of its text.
    EXPECT_FALSE(config::list_has(u"abc,d", u"ab"));
    EXPECT_TRUE(config::list_has(u"abc,d", u"d"));
    EXPECT_TRUE(config::list_has(u"abc,,d", u""));
    EXPECT_FALSE(config::list_has(u"a, b", u"b")); // elements are not trimmed
    struct Case {
        const char16_t *value, *item, *want;
    } cases[] = {
        {u"a,b,c", u"b", u"a,c"}, {u"a,b,a", u"a", u"b"}, {u"a", u"a", u""},
        {u"ab,abc", u"ab", u"abc"}, {u"a,b", u"x", u"a,b"},
    };
    for (const Case &c : cases) EXPECT_EQ(config::list_without(c.value, c.item), c.want);
}

TEST(ConfigText, FormReferenceKeys) {
    struct Case {
        const char16_t *reference;
        bool has;
        const char16_t *key;
    } cases[] = {
        {u"prefs.*.SCREEN_READER_MODE.value", true, u"SCREEN_READER_MODE"},
        {u"prefs.*.ACCESSIBILITY_MODE.value", true, u"ACCESSIBILITY_MODE"},
        {u"nodots", true, u"nodots"},
        {u"one.dot", true, u"one.dot"},
        {u"prefs.global.global.defaultDateFormat", true, u"defaultDateFormat"},
        {u"prefs.global.global", false, u""},
        {u"prefs.page1.field", false, u""},
        {u"prefs..x", false, u""},
        // A "*" reference too short to end in ".value" names no key (and reads nothing
        // outside the text).
        {u"prefs.*.abc", false, u""},
        {u"prefs.*.", false, u""},
        {u"p.*.x.value", true, u"x"},
        {u"p.*.value1", false, u""}, // six characters: nothing would be left
    };
    for (const Case &c : cases) {
        std::u16string key;
        EXPECT_EQ(config::strip_pref(c.reference, &key), c.has) << tb::platform::utf16_to_utf8(c.reference);
        if (c.has) {
            EXPECT_EQ(key, c.key);
        }
    }
}

TEST(ConfigText, VersionTextAndFolders) {
    EXPECT_EQ(config::version_text("6.5.0"), "6.5");
    EXPECT_EQ(config::version_text("6.5"), "6.5");
    EXPECT_EQ(config::version_text("7"), "7.0");
    EXPECT_EQ(config::version_text("beta"), "beta");
    EXPECT_EQ(config::prefs_folder("/home/u/.local/share/", "Viewer", "6.5"),
              "/home/u/.local/share/Tamberly/Viewer 6.5/prefs");
}

// ---- configurations with the core running ----

std::vector<std::string> g_heard;
int32_t heard(VQSObject, const TBWChar *key, const TBWChar *oldValue, const TBWChar *newValue) {
    g_heard.push_back(a(key) + ":" + (oldValue ? a(oldValue) : "(none)") + ">" + (newValue ? a(newValue) : "(none)"));
    return 0;
}
int32_t refuses(VQSObject, const TBWChar *, const TBWChar *, const TBWChar *) { return 77; }

// A listener whose method is proc.
VQSObject make_listener(ConfigChangeListener_configChanged_SlotW proc) {
    VQSObject l = VQSObject_AllocateObjectImpl(u"com.vexo.util.ConfigChangeListener", 0x01000300u, 0, 0);
    if (!l || make_vepv_private(l) != 0) return nullptr;
    l->vepv->levels[1]->slots[0] = reinterpret_cast<VQSProc>(proc);
    VQSObject_SetFunctionMultibyte(l, 1, 0, VQS_KIND_WIDE);
    return l;
}

std::string get(VQSObject config, const char16_t *key) {
    TBWChar *v = nullptr;
    EXPECT_EQ(VQS_Config_Get(config, key, &v), 0);
    std::string out = v ? a(v) : "(none)";
    cp_freeW(v);
    return out;
}

int32_t seed_of(VQSObject config) {
    int32_t s = 0;
    EXPECT_EQ(VQS_Config_GetSeed(config, &s), 0);
    return s;
}

// The tables are string dictionaries of the dictionary manager, so they need the core.
class ConfigValues : public StartedCore {};

TEST_F(ConfigValues, InsertionOrderAndReplacementInPlace) {
    config::ValueTable *t = config::values_create();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(config::values_set(*t, u"b", u"1"), 0);
    ASSERT_EQ(config::values_set(*t, u"a", u"2"), 0);
    ASSERT_EQ(config::values_set(*t, u"B", u"3"), 0); // keys are exact
    ASSERT_EQ(config::values_set(*t, u"empty", u""), 0);
    ASSERT_EQ(config::values_set(*t, u"b", u"4"), 0);
    // Text beyond the basic plane survives the walk's string iterator.
    ASSERT_EQ(config::values_set(*t, u"caf\u00e9", u"\U0001F600"), 0);
    config::values_remove(*t, u"a");
    config::values_remove(*t, u"missing");
    std::vector<std::u16string> walk;
    config::values_walk(*t, [&](std::u16string_view k, std::u16string_view v) {
        walk.push_back(std::u16string(k) + u"=" + std::u16string(v));
        return true;
    });
    EXPECT_EQ(walk, (std::vector<std::u16string>{u"b=4", u"B=3", u"empty=", u"caf\u00e9=\U0001F600"}));
    std::u16string v = u"unchanged";
    EXPECT_FALSE(config::values_get(*t, u"a", &v));
    EXPECT_EQ(v, u"unchanged");
    EXPECT_TRUE(config::values_get(*t, u"empty", &v)); // present with an empty text
    EXPECT_EQ(v, u"");
    EXPECT_TRUE(config::values_get(*t, u"b", &v));
    EXPECT_EQ(v, u"4");
    // A walk stops at the first false.
    size_t seen = 0;
    config::values_walk(*t, [&](std::u16string_view, std::u16string_view) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);
    config::values_destroy(t);
}

class Preferences : public StartedCore {
  protected:
    fs::path apiAll, apiUser, viewerAll, viewerUser;
    void Prepare() override {
        apiAll = prefs_file(allUsers, "API", "6.5");
        apiUser = prefs_file(user, "API", "6.5");
        viewerAll = prefs_file(allUsers, "Viewer", "6.5");
        viewerUser = prefs_file(user, "Viewer", "6.5");
        write_text(apiAll, "one=api-all\ntwo=api-all\nthree=api-all\nfour=api-all\nmutexTimeout=5000\n");
        write_text(apiUser, "one=api-user\ntwo=api-user\nthree=api-user\r\n");
        write_text(viewerAll, "one=viewer-all\rtwo=viewer-all\r");
        write_text(viewerUser, "# the user's own\n  one = viewer-user  \n\nshared=x\n");
    }
    VQSObject current() {
        VQSObject manager = singleton(u"com.vexo.util.ConfigManager");
        VQSObject config = nullptr;
        EXPECT_EQ(VQS_ConfigManager_GetCurrentConfig(manager, &config), 0);
        VQS_VQSObject_ReleaseRef(manager);
        return config;
    }
    void TearDown() override {
        ZUSetDefaultLockTimeout(60000);
        StartedCore::TearDown();
    }
};

TEST_F(Preferences, FourFilesInTheirPrecedence) {
    VQSObject manager = singleton(u"com.vexo.util.ConfigManager");
    ASSERT_NE(manager, nullptr);
    struct Case {
        const char16_t *key;
        const char *want;
    } cases[] = {{u"one", "viewer-user"}, {u"two", "viewer-all"}, {u"three", "api-user"}, {u"four", "api-all"},
                 {u"absent", "(none)"}};
    for (const Case &c : cases) {
        TBWChar *v = nullptr;
        ASSERT_EQ(VQS_ConfigManager_GetFromCurrentConfig(manager, c.key, &v), 0);
        EXPECT_EQ(v ? a(v) : "(none)", c.want) << a(c.key);
        cp_freeW(v);
    }
    // The same current configuration each time, a reference for each caller.
    VQSObject first = nullptr, second = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GetCurrentConfig(manager, &first), 0);
    ASSERT_EQ(VQS_ConfigManager_GetCurrentConfig(manager, &second), 0);
    EXPECT_EQ(first, second);
    // A configuration of its own replaces it.
    VQSObject fresh = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GenerateConfig(manager, nullptr, u"6.5", &fresh), 0);
    ASSERT_EQ(VQS_Config_Set(fresh, u"one", u"mine"), 0);
    ASSERT_EQ(VQS_ConfigManager_SetCurrentConfig(manager, fresh), 0);
    TBWChar *v = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GetFromCurrentConfig(manager, u"one", &v), 0);
    EXPECT_EQ(a(v), "mine");
    cp_freeW(v);
    EXPECT_EQ(VQS_ConfigManager_SetCurrentConfig(manager, nullptr), -1);
    for (VQSObject o : {first, second, fresh, manager}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(Preferences, StartUpTakesTheMutexTimeout) {
    int32_t ms = 0;
    ASSERT_EQ(ZUGetDefaultLockTimeout(&ms), 0);
    EXPECT_EQ(ms, 5000);
}

TEST_F(Preferences, GeneratedConfigForAProduct) {
    VQSObject manager = singleton(u"com.vexo.util.ConfigManager");
    VQSObject config = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GenerateConfig(manager, u"Viewer", u"6.5.0", &config), 0);
    EXPECT_EQ(get(config, u"one"), "viewer-user");
    EXPECT_EQ(get(config, u"three"), "(none)"); // the API's files are not read
    VQSObject empty = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GenerateConfig(manager, u"Viewer", nullptr, &empty), 0);
    EXPECT_EQ(get(empty, u"one"), "(none)");
    for (VQSObject o : {config, empty, manager}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(Preferences, ChangesAndListeners) {
    VQSObject config = new_config();
    ASSERT_NE(config, nullptr);
    g_heard.clear();
    VQSObject l = make_listener(&heard);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(VQS_Config_AddConfigChangeListener(config, l), 0);

    ASSERT_EQ(VQS_Config_Set(config, u"k", u"v"), 0);
    ASSERT_EQ(VQS_Config_Set(config, u"k", u"v"), 0);     // the same value: heard once
    ASSERT_EQ(VQS_Config_Set(config, u"e", u""), 0);      // empty on a key without value: nothing
    ASSERT_EQ(VQS_Config_Set(config, u"e", nullptr), 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"k:(none)>v"}));
    ASSERT_EQ(VQS_Config_Set(config, u"empty", u"x"), 0);
    ASSERT_EQ(VQS_Config_Set(config, u"empty", u""), 0);
    EXPECT_EQ(get(config, u"empty"), "(none)"); // an empty value reads as none

    // Append compares whole items; an item inside a longer one is still new.
    ASSERT_EQ(VQS_Config_Append(config, u"list", u"abc"), 0);
    ASSERT_EQ(VQS_Config_Append(config, u"list", u"ab"), 0);
    ASSERT_EQ(VQS_Config_Append(config, u"list", u"abc"), 0);
    EXPECT_EQ(get(config, u"list"), "abc,ab");
    ASSERT_EQ(VQS_Config_Append(config, u"list", u"d"), 0);
    int32_t before = seed_of(config);
    ASSERT_EQ(VQS_Config_Remove(config, u"list", u"ab"), 0);
    EXPECT_EQ(get(config, u"list"), "abc,d");
    EXPECT_EQ(seed_of(config) - before, 2);

    TBWChar **items = nullptr;
    int32_t count = -1;
    ASSERT_EQ(VQS_Config_List(config, u"list", &items, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(a(items[0]), "abc");
    EXPECT_EQ(a(items[1]), "d");
    cp_freelistW(&items, count);
    ASSERT_EQ(VQS_Config_List(config, u"nothing", &items, &count), 0);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VQS_Config_List(config, u"list", &items, nullptr), -1);

    // A listener added twice is called twice; removing takes one of them away; the first
    // failing listener stops the rest and its status is Set's.
    g_heard.clear();
    ASSERT_EQ(VQS_Config_AddConfigChangeListener(config, l), 0);
    ASSERT_EQ(VQS_Config_Set(config, u"k", u"w"), 0);
    EXPECT_EQ(g_heard.size(), 2u);
    ASSERT_EQ(VQS_Config_RemoveConfigChangeListener(config, l), 0);
    VQSObject bad = make_listener(&refuses);
    ASSERT_EQ(VQS_Config_AddConfigChangeListener(config, bad), 0);
    ASSERT_EQ(VQS_Config_AddConfigChangeListener(config, l), 0); // after the failing one
    g_heard.clear();
    EXPECT_NE(VQS_Config_Set(config, u"k", u"z"), 0);
    EXPECT_EQ(g_heard.size(), 1u); // the first listener only
    EXPECT_EQ(get(config, u"k"), "z"); // the value stays stored
    VQSObject absent = make_listener(&heard);
    EXPECT_EQ(VQS_Config_RemoveConfigChangeListener(config, absent), 0); // not there
    // The bare interface's method is not implemented.
    VQSObject bare = VQSObject_AllocateObjectImpl(u"com.vexo.util.ConfigChangeListener", 0x01000300u, 0, 0);
    EXPECT_EQ(VQS_ConfigChangeListener_configChanged(bare, u"k", nullptr, nullptr), -1);

    for (VQSObject o : {config, l, bad, bare, absent}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(Preferences, MissingArgumentsAndForms) {
    VQSObject config = new_config();
    TBWChar *v = nullptr;
    EXPECT_EQ(VQS_Config_Get(config, nullptr, &v), -1);
    EXPECT_EQ(VQS_Config_Set(nullptr, u"k", u"v"), -1);
    EXPECT_EQ(VQS_Config_LoadFile(config, u"/no/such/prefs.config", 0), -1);
    EXPECT_EQ(VQS_Config_UpdateFiles(nullptr), -1);
    EXPECT_EQ(VQS_Config_PopulateForm(config, nullptr, config), -1);
    EXPECT_EQ(VQS_Config_PopulateConfig(config, config, nullptr), -1);
    TBWChar *key = nullptr;
    EXPECT_EQ(VQS_Config_StripPref(config, u"prefs.page.item", &key), 0);
    EXPECT_EQ(key, nullptr);
    VQS_VQSObject_ReleaseRef(config);
}

TEST_F(Preferences, UpdateFilesRoundTrip) {
    VQSObject config = current();
    ASSERT_NE(config, nullptr);
    std::string allBefore = read_text(apiAll), viewerAllBefore = read_text(viewerAll);
    ASSERT_EQ(VQS_Config_Set(config, u"one", u"changed"), 0);    // from the program's user file
    ASSERT_EQ(VQS_Config_Set(config, u"four", u"now-mine"), 0);  // loaded from an all-users file only
    ASSERT_EQ(VQS_Config_Set(config, u"brand", u"new"), 0);      // never loaded
    ASSERT_EQ(VQS_Config_UpdateFiles(config), 0);

    // The user file: rewritten without blank lines or leading white space, the changed
    // line replaced in place, the unmapped keys appended in the order they were stored.
    EXPECT_EQ(read_text(viewerUser), "# the user's own\none=changed\nshared=x\nfour=now-mine\nbrand=new");
    EXPECT_EQ(read_text(apiAll), allBefore);
    EXPECT_EQ(read_text(viewerAll), viewerAllBefore);
    EXPECT_FALSE(fs::exists(viewerUser.string() + "tmp"));

    // A second round with nothing changed leaves the file as it is.
    auto stamp = fs::last_write_time(viewerUser);
    ASSERT_EQ(VQS_Config_UpdateFiles(config), 0);
    EXPECT_EQ(fs::last_write_time(viewerUser), stamp);

    // A fresh configuration reads everything back.
    VQSObject manager = singleton(u"com.vexo.util.ConfigManager");
    VQSObject again = nullptr;
    ASSERT_EQ(VQS_ConfigManager_GenerateConfig(manager, u"Viewer", u"6.5", &again), 0);
    EXPECT_EQ(get(again, u"one"), "changed");
    EXPECT_EQ(get(again, u"four"), "now-mine");
    EXPECT_EQ(get(again, u"brand"), "new");
    for (VQSObject o : {config, again, manager}) VQS_VQSObject_ReleaseRef(o);
}

// A user file that is a link is written through it: the file the link names is replaced
// in its own folder and the link stays. A link another user planted under any name beside
// the file (the name a new file once took, "<file>tmp", is one) is never followed.
TEST_F(Preferences, UpdateFilesWritesThroughALinkAndFollowsNoOther) {
    VQSObject config = current();
    ASSERT_NE(config, nullptr);
    const fs::path real = viewerUser.parent_path() / "kept" / "viewer.ini";
    fs::create_directories(real.parent_path());
    fs::rename(viewerUser, real);
    fs::create_symlink(real, viewerUser);
    const fs::path victim = viewerUser.parent_path() / "victim.txt";
    write_text(victim, "the user's other file");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    fs::create_symlink(victim, viewerUser.string() + "tmp");
    ASSERT_EQ(VQS_Config_Set(config, u"one", u"changed"), 0);
    ASSERT_EQ(VQS_Config_UpdateFiles(config), 0);
    EXPECT_EQ(read_text(victim), "the user's other file");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fs::is_symlink(viewerUser));
    EXPECT_EQ(fs::read_symlink(viewerUser), real);
    EXPECT_EQ(read_text(real), "# the user's own\none=changed\nshared=x\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
    VQS_VQSObject_ReleaseRef(config);
}

TEST_F(Preferences, MissingUserFileIsCreatedWithItsHeader) {
    fs::remove(viewerUser);
    VQSObject config = new_config();
    ASSERT_EQ(VQS_Config_Set(config, u"a", u"1"), 0);
    ASSERT_EQ(VQS_Config_Set(config, u"b", nullptr), 0); // a key without value is not stored
    ASSERT_EQ(VQS_Config_Set(config, u"c", u"3"), 0);
    ASSERT_EQ(VQS_Config_UpdateFiles(config), 0);
    EXPECT_EQ(read_text(viewerUser), "# Generated config file.\na=1\nc=3");
    // The file is followed from now on: a later change goes to its line.
    ASSERT_EQ(VQS_Config_Set(config, u"a", u"2"), 0);
    ASSERT_EQ(VQS_Config_UpdateFiles(config), 0);
    EXPECT_EQ(read_text(viewerUser), "# Generated config file.\na=2\nc=3\n");
    VQS_VQSObject_ReleaseRef(config);
}

TEST_F(Preferences, ChangeOnDiskSeenAfterASecond) {
    fs::path file = user / "other.config";
    write_text(file, "k=1\ngone=here\n");
    VQSObject config = new_config();
    std::u16string path = w(file.string());
    ASSERT_EQ(VQS_Config_LoadFile(config, path.c_str(), 0), 0);
    EXPECT_EQ(get(config, u"k"), "1");
    // Loading the unchanged file again reads nothing.
    int32_t seed = seed_of(config);
    ASSERT_EQ(VQS_Config_LoadFile(config, path.c_str(), 0), 0);
    EXPECT_EQ(seed_of(config), seed);

    write_text(file, "k=2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(get(config, u"k"), "2");
    EXPECT_EQ(get(config, u"gone"), "here"); // a deleted line keeps its last value
    VQS_VQSObject_ReleaseRef(config);
}

TEST_F(Preferences, NotRememberedFileIsNotFollowed) {
    fs::path file = user / "once.config";
    write_text(file, "k=1\n");
    VQSObject config = new_config();
    std::u16string path = w(file.string());
    ASSERT_EQ(VQS_Config_LoadFile(config, path.c_str(), -1), 0);
    write_text(file, "k=2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(get(config, u"k"), "1");
    VQS_VQSObject_ReleaseRef(config);
}

TEST_F(Preferences, ConcurrentReadersAndWriters) {
    VQSObject config = new_config();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([config, t] {
            std::u16string item = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + t));
            for (int i = 0; i < 200; ++i) {
                VQS_Config_Append(config, u"list", item.c_str());
                TBWChar *v = nullptr;
                VQS_Config_Get(config, u"list", &v);
                cp_freeW(v);
                VQS_Config_Remove(config, u"list", item.c_str());
            }
            VQS_Config_Append(config, u"list", item.c_str());
        });
    for (auto &t : threads) t.join();
    TBWChar **items = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VQS_Config_List(config, u"list", &items, &count), 0);
    EXPECT_EQ(count, 4); // no append was lost
    cp_freelistW(&items, count);
    VQS_VQSObject_ReleaseRef(config);
}

class PreferencesWithBadTimeout : public Preferences {
    void Prepare() override {
        Preferences::Prepare();
        write_text(apiAll, "mutexTimeout=soon\n");
    }
};

TEST_F(PreferencesWithBadTimeout, TextThatIsNoNumberKeepsTheDefault) {
    int32_t ms = 0;
    ASSERT_EQ(ZUGetDefaultLockTimeout(&ms), 0);
    EXPECT_EQ(ms, 60000);
}

} // namespace
