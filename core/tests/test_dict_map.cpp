// The map dictionary: its text format (one table of cases), sections, Map on a fake
// form engine, Map beside other users of the dictionary, and the manager's
// ReadFromFile with companion map files.
#include <chrono>
#include <future>

#include "dict_fixture.h"

namespace dicttest {
namespace {

using MapDictionaryTest = DictTest;

// ---- the text format, read straight into a recording sink ----

struct Recorder : core::MapTextSink {
    // A running log of the callbacks in the order they arrive: a section is written as [name] and
    // an item as name=expression; so that a whole read can be compared as one string.
    std::string out;
    int32_t section(std::u16string_view name) override {
        // A string_view need not end in a null character, while the conversion helper takes a C
        // string, so the name is copied into a string first.
        out += "[" + a(std::u16string(name).c_str()) + "]";
        return 0;
    }
    int32_t item(std::u16string_view name, std::u16string_view expression) override {
        out += a(std::u16string(name).c_str()) + "=" + a(std::u16string(expression).c_str()) + ";";
        return 0;
    }
};

// Drives the text reader directly, without a dictionary or a manager, so that a failing row points
// at the format itself and not at the way items are stored.
TEST(MapText, TheFormatsCases) {
    struct Case {
        // Only the first equals sign splits a line, so "a = 1 + 2 = 3" has the expression "1 + 2 =
        // 3". A line whose first visible character is # is skipped, while a later # belongs to the
        // expression. A backslash directly before LF or CRLF joins two lines, and each character
        // of the joint becomes a space: three for CRLF plus the two leading spaces give five
        // before the 2. Before a lone CR the backslash stays in the text and the line ends.
        const char16_t *text;
        // Items ahead of a bad line stay recorded and reading stops there: in the second row x=1
        // arrives, my.name fails and y is never seen. Spaces inside a header's brackets are kept,
        // and the last closing bracket ends the name, so "[a]]" names the section "a]".
        const char *items;   // what was read before the end or the failure
        // A line without an equals sign is a format error. A line that has one but whose name is
        // not a valid identifier gets the other message, for instance when the name starts with a
        // digit or contains a space, a dot or a hyphen.
        int32_t message;     // 0: read to the end
        // The rejected name is reported with the white space that stood before the equals sign,
        // hence "my.name " with its trailing blank. It is empty when nothing stood there, and also
        // for format errors.
        const char *extra;   // the name part of a bad identifier
    } cases[] = {
        {u"a = 1 + 2 = 3", "a=1 + 2 = 3;", 0, ""},
        {u"x = 1\nmy.name = x\ny = 2", "x=1;", core::kMsgMapIdentifier, "my.name "},
        {u"x = 1\nhello\n", "x=1;", core::kMsgMapLineFormat, ""},
        {u"  # note = x\nx = 1 # note", "x=1 # note;", 0, ""},
        {u"a = 1 +\\\r\n  2", "a=1 +     2;", 0, ""},
        {u"a = 1 +\\\n2", "a=1 +  2;", 0, ""},
        {u"a = 1 \\ 2", "a=1 \\ 2;", 0, ""},
        {u"a = 1\\\rb = 2", "a=1\\;b=2;", 0, ""},
        {u"[ input ]\nq=1", "[ input ]q=1;", 0, ""},
        {u"[input]   \r\nq=1", "[input]q=1;", 0, ""},
        {u"[]\n[a]]\n", "[][a]]", 0, ""},
        {u"\n\n   \t\r\n", "", 0, ""},
        {u"e\u00e9\u00b7t9 = \u00a0v\u3000", "e\u00e9\u00b7t9=v;", 0, ""},
        {u"_a\t = ", "_a=;", 0, ""},
        {u"1a = 2", "", core::kMsgMapIdentifier, "1a "},
        {u"a b = 1", "", core::kMsgMapIdentifier, "a b "},
        {u"a-b = 1", "", core::kMsgMapIdentifier, "a-b "},
        {u" = 1", "", core::kMsgMapIdentifier, ""},
        {u"\u00d7 = 1", "", core::kMsgMapIdentifier, "\u00d7 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.text));
        // The recorder and the error are new for each row, so nothing carries over. After a good
        // read the error must still hold message 0 and an empty extra text.
        Recorder r;
        core::MapTextError error;
        int32_t st = core::read_map_text(c.text, r, &error);
        EXPECT_EQ(st, c.message ? -1 : 0);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(a(error.extra.c_str()), c.extra);
        EXPECT_EQ(r.out, c.items);
    }
}

TEST(MapText, WhiteSpaceIsAnExplicitSet) {
    for (char16_t c : {u' ', u'\t', u'\n', u'\r', u'\v', u'\f', char16_t(0x85), char16_t(0xA0), char16_t(0x2000),
                       char16_t(0x200A), char16_t(0x2028), char16_t(0x3000)})
        EXPECT_TRUE(core::map_white_space(c)) << int(c);
    // U+200B, directly after the last accepted code of its block, and U+FEFF have no visible width
    // but do not count as white space, and neither does the null character.
    for (char16_t c : {u'a', u'_', char16_t(0x200B), char16_t(0xFEFF), char16_t(0)})
        EXPECT_FALSE(core::map_white_space(c)) << int(c);
}

// ---- sections ----

TEST_F(MapDictionaryTest, ReadingLeavesTheLastHeaderCurrent) {
    VQSObject m = nullptr;
    // "top" stands before any header and goes to the unnamed section. The second [one] reopens the
    // first, so "a" and "c" end up together, and the last header stays current although no items
    // follow it.
    ASSERT_EQ(read_map("top = 1\n[one]\na = 2\n[two]\nb = 3\n[one]\nc = 4\n[two]\n", &m), 0);
    EXPECT_EQ(section_of(m), "two");
    // A walk covers only the current section, so the items of "one" and of the unnamed section do
    // not appear here.
    EXPECT_EQ(walk(m), "b=3");
    ASSERT_EQ(MapDictionary_ChangeSection(m, "one"), 0);
    EXPECT_EQ(walk(m), "a=2,c=4");
    ASSERT_EQ(MapDictionary_ChangeSection(m, nullptr), 0);
    EXPECT_EQ(section_of(m), "<null>");
    EXPECT_EQ(walk(m), "top=1");
    // "__DEFAULT__" is the unnamed section's key.
    ASSERT_EQ(MapDictionary_ChangeSection(m, "__DEFAULT__"), 0);
    // The key reaches the same items as a null name, but the name is reported back as it was
    // given, so the two ways into the unnamed section can still be told apart.
    EXPECT_EQ(section_of(m), "__DEFAULT__");
    EXPECT_EQ(walk(m), "top=1");
    release(m);
}

TEST_F(MapDictionaryTest, TextWithoutHeadersStaysInTheCurrentSection) {
    VQSObject m = map();
    // Reading adds to the dictionary and does not clear it first. The item "a" is still there when
    // the next text adds "b".
    ASSERT_EQ(read_into(m, "a = 1\n"), 0);
    EXPECT_EQ(section_of(m), "<null>");
    // "[]" in the unnamed section changes nothing; in a named one it starts the section
    // with the empty name, which is not the unnamed section.
    ASSERT_EQ(read_into(m, "[]\nb = 2\n"), 0);
    EXPECT_EQ(walk(m), "a=1,b=2");
    // The header [s] makes a named section current, so the [] after it really switches, and "d"
    // ends up alone in the section with the empty name.
    ASSERT_EQ(read_into(m, "[s]\nc = 3\n[]\nd = 4\n"), 0);
    EXPECT_EQ(section_of(m), "");
    EXPECT_EQ(walk(m), "d=4");
    // None and the empty name are the same current section: no change.
    ASSERT_EQ(MapDictionary_ChangeSection(m, nullptr), 0);
    EXPECT_EQ(walk(m), "d=4");
    // From the section with the empty name, a null name leads nowhere. The explicit key is what
    // brings the unnamed section and its two items back.
    ASSERT_EQ(MapDictionary_ChangeSection(m, "__DEFAULT__"), 0);
    EXPECT_EQ(walk(m), "a=1,b=2");
    // A failed line keeps what came before it.
    clear_records();
    // The header and "e" take effect before the third line fails for lack of an equals sign. "f"
    // is not read, and "t" stays the current section.
    EXPECT_EQ(read_into(m, "[t]\ne = 5\nbad line\nf = 6\n"), -1);
    EXPECT_TRUE(has(1430, core::kMsgMapLineFormat));
    EXPECT_EQ(section_of(m), "t");
    EXPECT_EQ(walk(m), "e=5");
    release(m);
}

TEST_F(MapDictionaryTest, RenamingOverAnExistingSectionReplacesIt) {
    VQSObject m = nullptr;
    // The closing [old] header adds nothing, but it makes "old" the current section, and that is
    // the one the next call renames.
    ASSERT_EQ(read_map("[old]\na = 1\n[target]\nb = 2\n[old]\n", &m), 0);
    // The current section keeps its items and takes over the name. The former "target" with b=2 is
    // gone, not merged.
    ASSERT_EQ(MapDictionary_SetSection(m, "target"), 0);
    EXPECT_EQ(section_of(m), "target");
    EXPECT_EQ(walk(m), "a=1");
    // The name "old" was freed by the renaming, so changing to it gives an empty section instead
    // of an error.
    ASSERT_EQ(MapDictionary_ChangeSection(m, "old"), 0);
    EXPECT_EQ(walk(m), "");
    ASSERT_EQ(MapDictionary_ChangeSection(m, "target"), 0);
    EXPECT_EQ(walk(m), "a=1");
    release(m);
}

TEST_F(MapDictionaryTest, AWalkKeepsTheSectionItStartedOn) {
    VQSObject m = nullptr;
    ASSERT_EQ(read_map("[one]\na = 1\nb = 2\n[two]\nc = 3\n[one]\n", &m), 0);
    VQSObject it = nullptr;
    ASSERT_EQ(ObjectDictionary_GetForwardIterator(m, &it), 0);
    char *k = nullptr;
    VQSObject item = nullptr;
    ASSERT_EQ(DictionaryIterator_GetNext(it, &k, &item), 0);
    EXPECT_STREQ(k, "a");
    cp_freeA(k);
    release(item);
    // The dictionary moves to "two", but the iterator goes on with "b" from "one". It holds on to
    // the section it was made for and does not ask for the current one at each step.
    ASSERT_EQ(MapDictionary_ChangeSection(m, "two"), 0);
    ASSERT_EQ(DictionaryIterator_GetNext(it, &k, &item), 0);
    EXPECT_STREQ(k, "b");
    cp_freeA(k);
    release(item);
    // Even a section replaced under the walk stays whole until the walk lets go.
    ASSERT_EQ(MapDictionary_SetSection(m, "one"), 0);
    ASSERT_EQ(DictionaryIterator_GetNext(it, &k, &item), 0);
    EXPECT_EQ(k, nullptr);
    // After the end has been reported once with a null key, the next call starts over. It gives
    // "a" again, still from the replaced section.
    ASSERT_EQ(DictionaryIterator_GetNext(it, &k, &item), 0);
    EXPECT_STREQ(k, "a");
    cp_freeA(k);
    release(item);
    release(it);
    release(m);
}

// ---- Map ----

TEST_F(MapDictionaryTest, WithoutTheFormLibraryMapFails) {
    VQSObject m = nullptr;
    ASSERT_EQ(read_map("[s]\na = 1\n[t]\n", &m), 0);
    VQSObject result = reinterpret_cast<VQSObject>(1);
    clear_records();
    // This test installs no form engine. The call then fails as a whole and clears the result, and
    // the section that was current before it, "t", is still current.
    EXPECT_EQ(MapDictionary_Map(m, nullptr, nullptr, "s", &result), -1);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(has(103910, TB_MSG_CALL_FAILED));
    EXPECT_EQ(section_of(m), "t");
    release(m);
}

TEST_F(MapDictionaryTest, MapComputesASectionIntoAStringDictionary) {
    // The engine has to be in place before Map is called; without one, Map fails as in the test
    // above.
    core::set_map_form_engine(&kFakeEngine);
    VQSObject m = nullptr;
    // Items ending in __visible or __name steer the item they are named after. "off" leaves it out
    // of the result, while "on" or an empty value keeps it, and __name stores the value under
    // another key.
    ASSERT_EQ(read_map("[s]\n"
                       "x = \"from formula\"\n"
                       "y = z\n"
                       "hidden = 1\nhidden__visible = off\n"
                       "shown = 2\nshown__visible = on\n"
                       "blank = 3\nblank__visible =\n"
                       "renamed = x\nrenamed__name = other key\n"
                       "[elsewhere]\n",
                       &m),
              0);
    VQSObject input = strings();
    StringDictionary_SetStringItem(input, "x", "input x");
    StringDictionary_SetStringItem(input, "z", "input z");
    VQSObject result = nullptr;
    // The input offers x and z. The section defines x itself, so its own formula wins; z is not
    // defined there, and the input's value is what y refers to.
    ASSERT_EQ(MapDictionary_Map(m, input, nullptr, "s", &result), 0);
    ASSERT_NE(result, nullptr);
    // x keeps its formula's value; z comes in as a literal that y refers to.
    EXPECT_EQ(item_text(result, "x"), "from formula");
    EXPECT_EQ(item_text(result, "y"), "input z");
    EXPECT_EQ(item_text(result, "hidden"), "<absent>");
    EXPECT_EQ(item_text(result, "shown"), "2");
    EXPECT_EQ(item_text(result, "blank"), "3");
    EXPECT_EQ(item_text(result, "renamed"), "<absent>");
    EXPECT_EQ(item_text(result, "other key"), "from formula");
    // Values from the input can be used in formulas but are not copied to the result, which holds
    // only what the section itself defines.
    EXPECT_EQ(item_text(result, "z"), "<absent>");
    // The section current before the call is current after it; the form is gone.
    EXPECT_EQ(section_of(m), "elsewhere");
    // Each form made for the computation must have been released again by the time Map returns.
    EXPECT_EQ(g_forms_alive.load(), 0);
    release(result);

    // With an output dictionary: that same object, with one more reference.
    VQSObject out = strings();
    ASSERT_EQ(MapDictionary_MapW(m, nullptr, out, u"s", &result), 0);
    EXPECT_EQ(result, out);
    int32_t refs = 0;
    VQSObject_GetRefCount(out, &refs);
    // One reference is the test's own and one comes with the result, so both are released although
    // they name the same object.
    EXPECT_EQ(refs, 2);
    release(result);
    release(out);

    // An unknown section maps to an empty result and is made.
    ASSERT_EQ(MapDictionary_Map(m, nullptr, nullptr, "new", &result), 0);
    EXPECT_EQ(walk(result), "");
    release(result);
    ASSERT_EQ(MapDictionary_ChangeSection(m, "new"), 0);
    EXPECT_EQ(walk(m), "");
    release(input);
    release(m);
}

TEST_F(MapDictionaryTest, MapLeavesTheCurrentSectionToOtherUsers) {
    core::set_map_form_engine(&kFakeEngine);
    VQSObject m = nullptr;
    ASSERT_EQ(read_map("[other]\nq = 1\n[mine]\nmine = yes\n", &m), 0);
    std::atomic<bool> stop{false};
    // The second thread keeps mapping "other" while this one reads from the current section
    // "mine". If Map switched the shared section even for a moment, a read could miss the item and
    // be counted as wrong.
    auto mapper = std::async(std::launch::async, [&] {
        int failures = 0;
        while (!stop) {
            VQSObject r = nullptr;
            failures += MapDictionary_Map(m, nullptr, nullptr, "other", &r) != 0;
            release(r);
        }
        return failures;
    });
    int wrong = 0;
    // Mismatches are counted, not asserted. A fatal check here would return before stop is set,
    // and the destructor of a std::async future waits for its thread, which would then never end.
    for (int i = 0; i < 200; ++i) wrong += item_text(m, "mine") != "yes";
    stop = true;
    // Waiting for the thread comes before the release at the end, so the dictionary is not let go
    // while a Map call is still using it.
    EXPECT_EQ(mapper.get(), 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(section_of(m), "mine");
    release(m);
}

// ---- ReadFromFile ----

TEST(CompanionMap, NamesFollowTheLastComponent) {
    struct Case {
        // Only a dot in the last component counts, and only its last one: "archive.tar.gz" loses
        // "gz", while the dot in "/data.d/notes" belongs to a directory and the ending is
        // appended. Both slash and backslash separate components. In ".hidden" everything from the
        // dot on is the ending, which leaves ".mdd".
        const char *path, *map;
    } cases[] = {
        {"/data/form.xfdl", "/data/form.mdd"},         {"/data/notes", "/data/notes.mdd"},
        {"/data/archive.tar.gz", "/data/archive.tar.mdd"}, {"/data.d/notes", "/data.d/notes.mdd"},
        {"C:\\data\\form.xfdl", "C:\\data\\form.mdd"}, {"C:\\data.d\\notes", "C:\\data.d\\notes.mdd"},
        {"notes", "notes.mdd"},                        {".hidden", ".mdd"},
    };
    for (auto &c : cases) EXPECT_EQ(core::companion_map_name(c.path), c.map) << c.path;
}

// A string dictionary whose Read stores the name of its type under "read as".
template <const char16_t *Kind> int32_t read_marker(VQSObject d, VQSObject) {
    // The second argument, the data to read from, is ignored. Only which procedure ran matters,
    // and the stored item records it.
    return StringDictionary_SetStringItemW(d, u"read as", Kind);
}
// A string literal cannot be a template argument, so the two names are arrays with static storage
// whose addresses can be.
constexpr char16_t kXml[] = u"xml";
constexpr char16_t kTemplate[] = u"template";

// Makes the manager's choice of type visible. Two classes are registered whose Read leaves a
// marker, one for XML and one for templates, so the item "read as" tells which type a file was
// read by.
class ReadFromFileTest : public DictTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. The macro passes it
        // on, so the registrations below do not run after a failed set-up.
        ASSERT_NO_FATAL_FAILURE(DictTest::SetUp());
        register_marker(u"test.XmlDictionary", &read_marker<kXml>);
        register_marker(u"test.TemplateDictionary", &read_marker<kTemplate>);
        ASSERT_EQ(DictionaryManager_RegisterDictionaryMIMETypeW(manager, u"text/xml", u"test.XmlDictionary", 0x01000300u), 0);
        ASSERT_EQ(DictionaryManager_RegisterDictionaryMIMETypeW(manager, u"application/x-templatestringdictionary",
                                                                u"test.TemplateDictionary", 0x01000300u),
                  0);
        core::set_map_form_engine(&kFakeEngine);
    }
    void register_marker(const char16_t *name, int32_t (*read)(VQSObject, VQSObject)) {
        int16_t known = -1;
        // A class may still be registered from an earlier test in the same process. 0 in known
        // means that it is; the starting value of -1 keeps an unwritten out from being taken for
        // that.
        if (core::VQSObject_IsClassRegistered(name, 0x01000300u, &known) == 0 && known == 0) return;
        core::TableBuffer level1(24, 0x01010300u);
        // Only the read procedure is replaced. The class derives from the string dictionary, which
        // is why the marker can be stored and looked up with the ordinary string functions.
        level1.set(8, reinterpret_cast<VQSProc>(read));
        core::TableBuffer own(0, 0x01000300u);
        ASSERT_EQ(core::register_class_tables(name, 0x01000300u, 0x01000300u, core::kStringDictionaryClass,
                                              0x01010300u, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                              {nullptr, level1.epv(), nullptr, own.epv()}, nullptr, 0),
                  0);
    }
    // Without a type the manager picks one itself. A failed read is recorded as a test failure but
    // does not stop the test, so the result can be null.
    VQSObject read_file(const fs::path &p, const char16_t *type = nullptr) {
        VQSObject d = nullptr;
        EXPECT_EQ(DictionaryManager_ReadFromFileW(manager, u(p.string()).c_str(), type, &d), 0) << p;
        return d;
    }
    static std::string write_type(VQSObject d) {
        char *t = nullptr;
        ObjectDictionary_GetWriteMIMEType(d, &t);
        // The text is copied before the C string is freed, and a write type that was never set
        // shows as "<null>", apart from an empty one.
        std::string s = t ? t : "<null>";
        cp_freeA(t);
        return s;
    }
};

TEST_F(ReadFromFileTest, DefaultTypesFollowTheFilesType) {
    struct Case {
        const char *name;
        // The content is the same for each row, so the file name's ending alone decides. The xfdl
        // and html endings are read as XML and the rest as a template. A missing ending gives the
        // same write type as an unknown one.
        const char *readAs, *writeType;
    } cases[] = {
        {"form.xfdl", "xml", "application/vnd.xfdl"},
        {"page.html", "xml", "text/html"},
        {"page.htm", "xml", "text/html"},
        {"notes.bin", "template", "application/vexo_bin"},
        {"notes.unknown", "template", "application/octet-stream"},
        {"notes", "template", "application/octet-stream"},
    };
    for (auto &c : cases) {
        VQSObject d = read_file(write(c.name, "content"));
        EXPECT_EQ(item_text(d, "read as"), c.readAs) << c.name;
        EXPECT_EQ(write_type(d), c.writeType) << c.name;
        release(d);
    }
    // A type name given by the caller is used when there is no map.
    VQSObject d = read_file(write("other.bin", "content"), u"text/xml");
    // Without the type argument a file with this ending is read as a template, as "notes.bin"
    // shows, so "xml" can only come from the caller.
    EXPECT_EQ(item_text(d, "read as"), "xml");
    release(d);
}

TEST_F(ReadFromFileTest, ACompanionOutsideTheInstallationIsPassedOver) {
    write("outside/notes.mdd", "template_mimetype = \"text/xml\"\n");
    VQSObject d = read_file(write("outside/notes.txt", "content"));
    // The companion asks for XML. Reading the file as a template shows that the companion was
    // ignored without making the read fail.
    EXPECT_EQ(item_text(d, "read as"), "template");
    release(d);
}

TEST_F(ReadFromFileTest, AWritableCompanionInsideTheInstallationIsPassedOver) {
    fs::path map = write("api/forms/notes.mdd", "template_mimetype = \"text/xml\"\n");
    // This permission is added after the map has been written. Write access for others is enough
    // for the manager to ignore the map and fall back to the default type.
    fs::permissions(map, fs::perms::others_write, fs::perm_options::add);
    VQSObject d = read_file(write("api/forms/notes.txt", "content"));
    EXPECT_EQ(item_text(d, "read as"), "template");
    release(d);
}

// A stand-in for the dictionary module's filter map dictionary: it keeps what it is given.
inline VQSObject g_filter_map = nullptr, g_filter_document = nullptr;
int32_t keep_map(VQSObject, VQSObject map) {
    // The object is used after the call that passed it in, so the procedure takes a reference of
    // its own. The test that uses it releases that reference.
    VQSObject_AddRef(map);
    g_filter_map = map;
    return 0;
}
int32_t keep_document(VQSObject, VQSObject document) {
    VQSObject_AddRef(document);
    g_filter_document = document;
    return 0;
}

TEST_F(ReadFromFileTest, ATrustedCompanionChoosesTheTypeAndWrapsTheFile) {
    core::TableBuffer own(6, 0x01000300u);
    // The two procedures go into slots 0 and 2 of the class's own table; through them the manager
    // hands over the map and the document it has read.
    own.set(0, reinterpret_cast<VQSProc>(&keep_map)).set(2, reinterpret_cast<VQSProc>(&keep_document));
    ASSERT_EQ(core::register_class_tables(core::kFilterMapDictionaryClass, 0x01000300u, 0x01000300u,
                                          core::kStringDictionaryClass, 0x01010300u, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                          {nullptr, nullptr, nullptr, own.epv()}, nullptr, 0),
              0);
    write("api/forms/notes.mdd", "template_mimetype = \"text/xml\"\ntemplate_writemimetype = \"text/x-out\"\n");
    // The caller asks for the template type while the map names XML, so the marker checked below
    // shows which of the two was followed.
    VQSObject d = read_file(write("api/forms/notes.txt", "content"), u"application/x-templatestringdictionary");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(g_filter_document, nullptr);
    ASSERT_NE(g_filter_map, nullptr);
    // The map's type wins over the caller's; the map's only section became "output".
    EXPECT_EQ(item_text(g_filter_document, "read as"), "xml");
    // The second item of the map sets the write type of the document, in place of the type that
    // the file name would have given.
    EXPECT_EQ(write_type(g_filter_document), "text/x-out");
    EXPECT_EQ(section_of(g_filter_map), "output");
    release(g_filter_map);
    release(g_filter_document);
    // These variables outlive the test, so they are cleared to keep a later one from finding
    // objects that have already been released.
    g_filter_map = g_filter_document = nullptr;
    release(d);
}

TEST_F(ReadFromFileTest, ATrustedCompanionWithoutTheFilterClassFails) {
    write("api/forms/notes.mdd", "template_mimetype = \"text/xml\"\ntemplate_writemimetype = \"text/x-out\"\n");
    fs::path file = write("api/forms/notes.txt", "content");
    // The filter map dictionary belongs to the dictionary module: without it the read
    // fails with 118 and hands out nothing.
    VQSObject d = reinterpret_cast<VQSObject>(1);
    clear_records();
    // There is no fallback here. A companion that is passed over leaves the default type in force,
    // but once one is accepted, a missing filter class makes the whole read fail.
    EXPECT_EQ(DictionaryManager_ReadFromFileW(manager, u(file.string()).c_str(), nullptr, &d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(has(103387, TB_MSG_CALL_FAILED));
}

} // namespace
} // namespace dicttest
