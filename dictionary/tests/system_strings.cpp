// The URL-encoded and template string dictionaries. URL-encoded reading is compared with
// Python's urllib.parse.parse_qsl(keep_blank_values=True) (run by the test) where the two
// formats agree; the cases where they differ on purpose sit in the same table. Templates
// are compared with Python's str.replace of each marker.
#include <string>
#include <utility>
#include <vector>

#include "StringDictionaryIterator.h"
#include "dict_fixture.h"

using namespace dicttest;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything but letters, digits and "_.-~" (Python's quote(safe="")).
std::string quote(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned char. With a signed char, a UTF-8 byte such as 0xC3 would be
    // negative, which isalnum does not accept and which would index outside the hex table. As
    // unsigned, 0xC3 gives 12 and 3, so "%C3".
    for (unsigned char c : s) {
        if (isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// Gives two lists of pairs one comparable text. Because keys and values are quoted, the bare "="
// and "&" can only be separators: the pair "k=" and "v&w" becomes "k%3D=v%26w". The order of the
// pairs is kept, so it is compared too.
std::string canonical(const Pairs &pairs) {
    std::string out;
    for (const auto &[k, v] : pairs) out += (out.empty() ? "" : "&") + quote(k) + "=" + quote(v);
    return out;
}

Pairs items_of(VQSObject d) {
    Pairs out;
    Obj it;
    // A dictionary that gives no iterator looks like an empty one to the caller.
    if (StringDictionary_GetForwardStringIterator(d, it.out()) != 0) return out;
    for (;;) {
        TBWChar *k = nullptr, *v = nullptr;
        // A null key with a success status marks the end. Key and value are separate strings,
        // copied as UTF-8 and then freed.
        if (StringDictionaryIterator_GetNextStringW(it.o, &k, &v) != 0 || !k) break;
        out.emplace_back(u8(k), u8(v));
        cp_freeW(k);
        cp_freeW(v);
    }
    return out;
}

// Python's parse_qsl of each line of the input, one canonical line per input line.
std::vector<std::string> python_parse(const std::vector<std::string> &texts) {
    std::string input;
    // Each text becomes one line, so a text must not contain a line break itself. The break after
    // the last one makes even an empty text a line, and the program drops the empty piece that
    // split leaves behind it.
    for (const auto &t : texts) input += t + "\n";
    const std::string program =
        "import sys, urllib.parse\n"
        "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
        "    pairs = urllib.parse.parse_qsl(line, keep_blank_values=True)\n"
        "    print('&'.join(urllib.parse.quote(k, safe='') + '=' + urllib.parse.quote(v, safe='') for k, v in pairs))\n";
    std::string out = python_on(program, input);
    std::vector<std::string> lines;
    size_t at = 0;
    // Collects only what ends in a line break, which print adds to each result. An empty line is
    // kept as an empty string, so the case with no pairs keeps its place in the list.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
    return lines;
}

// Reads through the manager, which makes the dictionary for the type and hands it out in d. The
// result is the manager's status, 0 for success.
int32_t read_url(const std::string &text, Obj &d) {
    Obj manager(dictionary_manager());
    Pool pool(make_pool(text));
    return DictionaryManager_ReadW(manager.o, u"application/x-www-form-urlencoded", pool.p, d.out());
}

TEST(UrlEncoded, ReadsAsPythonsParseQslWhereTheFormatsAgree) {
    // Where agrees is true, Python's answer is the expected one and ours stays empty. A message
    // other than 0 marks a read that has to fail, and that case takes a branch of its own.
    struct Case {
        std::string text;
        bool agrees;       // false: our reading differs from Python's on purpose
        std::string ours;  // our reading, canonical, where it differs
        int32_t message;   // a failing read's message
    } cases[] = {
        {"a=1&b=2", true, "", 0},
        {"a=x+y", true, "", 0},
        {"a=%41%20b&c=%C3%A9%E2%82%AC", true, "", 0},
        {"k%3D=v%26w", true, "", 0},
        {"a=1&", true, "", 0},
        {"a=&b=", true, "", 0},
        {"a=b=c", true, "", 0},
        {"", true, "", 0},
        // An "&" before the first "=" belongs to the key.
        {"a&b=c", false, "a%26b=c", 0},
        // Text without "=" holds no pair.
        {"plain", false, "", 0},
        // A key given twice fails the read.
        {"a=1&a=2", false, "", 2229},
    };
    std::vector<std::string> texts;
    for (const Case &c : cases) texts.push_back(c.text);
    const std::vector<std::string> python = python_parse(texts);
    // One Python run answers the whole table, and python[i] belongs to cases[i]. A missing line
    // would shift every later comparison, so the test stops here if the counts differ.
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.text);
        Obj d;
        clear_errors();
        if (c.message) {
            // The manager's read fails; the dictionary's own read tells the message.
            Obj direct(create(u"application/x-www-form-urlencoded"));
            Pool pool(make_pool(c.text));
            // The read goes into a dictionary made beforehand, which can still be looked into
            // after the failure.
            EXPECT_NE(ObjectDictionary_Read(direct.o, pool.p), 0);
            EXPECT_TRUE(has_message(c.message));
            // The items read before the duplicate stay.
            EXPECT_EQ(canonical(items_of(direct.o)), "a=1");
            continue;
        }
        ASSERT_EQ(read_url(c.text, d), 0);
        const std::string got = canonical(items_of(d.o));
        if (c.agrees) {
            EXPECT_EQ(got, python[i]);
        } else {
            EXPECT_EQ(got, c.ours);
            // A case listed as different must really differ, so an entry that no longer does is
            // noticed. For "a&b=c", parse_qsl gives the pairs "a", "" and "b", "c", while our
            // reading is the single key "a&b" with the value "c".
            EXPECT_NE(got, python[i]);
        }
        uint32_t keyset = 9;
        ASSERT_EQ(ObjectDictionary_GetKeysetType(d.o, &keyset), 0);
        // A successful read leaves keyset 0, whatever the text held, even for the empty one. The
        // start value 9 shows that the getter wrote its answer.
        EXPECT_EQ(keyset, 0u);
    }
}

TEST(UrlEncoded, AfterAReadItsKeysAreFixed) {
    Obj d;
    ASSERT_EQ(read_url("a=1&b=2", d), 0);
    EXPECT_EQ(item(d.o, "a"), "1");
    EXPECT_EQ(item(d.o, "b"), "2");
    clear_errors();
    // The key "c" was not in the text, and the keyset of 0 left by the read refuses new keys with
    // message 2109.
    EXPECT_NE(StringDictionary_SetStringItemW(d.o, u"c", u"3"), 0);
    EXPECT_TRUE(has_message(2109));
}

TEST(UrlEncoded, WrittenTextReadsBackThroughParseQsl) {
    Obj d(create(u"application/x-www-form-urlencoded"));
    ASSERT_NE(d.o, nullptr);
    // The values are chosen to break careless escaping: separators inside a key, a literal "%" and
    // "+", a space, and characters outside ASCII. An unescaped "+" would come back as a space.
    const Pairs pairs = {{"a", "1"}, {"b", "2"}, {"first name", "Ann Lee"}, {"x&y=z", "100% sure+"}, {"city", "Zürich €"}};
    for (const auto &[k, v] : pairs) ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u16(k).c_str(), u16(v).c_str()), 0);
    Pool pool(out_pool());
    TBWChar *type = nullptr;
    ASSERT_EQ(ObjectDictionary_WriteW(d.o, pool.p, &type), 0);
    cp_freeW(type);
    const std::string text = pool_bytes(pool.p);
    // Only the start is compared as text, since these pairs need no escaping. For the rest there
    // are several valid spellings, such as "+" or "%20" for a space, so it is judged by what
    // Python decodes.
    EXPECT_EQ(text.rfind("a=1&b=2&", 0), 0u) << text;
    const std::vector<std::string> python = python_parse({text});
    ASSERT_EQ(python.size(), 1u);
    EXPECT_EQ(python[0], canonical(pairs));
}

TEST(UrlEncoded, AnEmptyDictionaryWritesNothing) {
    Obj d(create(u"x-www-form-urlencoded"));
    Pool pool(out_pool());
    // The address for the type may be null when the caller does not want it. An empty dictionary
    // is a successful write of no bytes.
    ASSERT_EQ(ObjectDictionary_WriteW(d.o, pool.p, nullptr), 0);
    EXPECT_EQ(pool_bytes(pool.p), "");
}

// ---- templates ----

std::string expand(VQSObject d, const std::string &templ, int32_t *status) {
    Pool in(make_pool(templ));
    *status = ObjectDictionary_Read(d, in.p);
    // A template that cannot be read ends here with the failing status and an empty text. After a
    // failing write, whatever reached the pool is still returned, so callers have to check the
    // status first.
    if (*status != 0) return {};
    Pool out(out_pool());
    char *type = nullptr;
    *status = ObjectDictionary_Write(d, out.p, &type);
    cp_freeA(type);
    return pool_bytes(out.p);
}

TEST(Template, ExpandsAsPythonsReplaceOfEachMarker) {
    Obj d(create(u"application/x-templatestringdictionary"));
    ASSERT_NE(d.o, nullptr);
    const Pairs values = {{"name", "Ann"}, {"amount", "$5 & more"}, {"a", "1"}, {"b", "2"}, {"two words", "x y"},
                          {"accent", "é€"}};
    for (const auto &[k, v] : values) ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u16(k).c_str(), u16(v).c_str()), 0);
    // Covers several markers in a line, two that touch, a key with a space, a line with none, a
    // marker whose key has no item, and a last line without a line break.
    const std::string templ = "Dear #$#name#$#,\n"
                              "you owe #$#amount#$# (#$#two words#$#).\n"
                              "#$#a#$##$#b#$#\n"
                              "plain line without markers\n"
                              "#$#accent#$# and #$#missing#$#!\n"
                              "last line without its end";
    int32_t status = -1;
    const std::string got = expand(d.o, templ, &status);
    ASSERT_EQ(status, 0);
    std::string program = "import sys\ntext = open(sys.argv[1], encoding='utf-8').read()\n";
    // Adds one replace call per value. The value travels as the hex of its UTF-8 bytes, "1" as
    // "31", so no character of it needs escaping in Python source. The key is pasted in as it is
    // and must not hold a quote or backslash. No value here contains a marker, so the order of the
    // replacements does not matter.
    for (const auto &[k, v] : values)
        program += "text = text.replace('#$#" + k + "#$#', " + "bytes.fromhex('" + [&v = v] {
            std::string h;
            static const char *x = "0123456789abcdef";
            for (unsigned char c : v) h += std::string(1, x[c >> 4]) + x[c & 15];
            return h;
        }() + "').decode('utf-8'))\n";
    // A marker without an item expands to nothing. The result goes out as bytes, past Python's own
    // output encoding and line break conversion.
    program += "text = text.replace('#$#missing#$#', '')\nsys.stdout.buffer.write(text.encode('utf-8'))\n";
    EXPECT_EQ(got, python_on(program, templ));
    // The template stays: a second write gives the same text.
    Pool out(out_pool());
    // Written again without another read, into a new pool, so equal text shows that expanding did
    // not change the stored template.
    ASSERT_EQ(ObjectDictionary_Write(d.o, out.p, nullptr), 0);
    EXPECT_EQ(pool_bytes(out.p), got);
}

TEST(Template, EdgeCases) {
    // The written text is checked for failures too: the lines before the bad one are kept, and
    // nothing of the bad line or later ones follows. In the case without an end marker, "kept
    // line" is written and the line after "x #$#a" is not. "[#$#a#$#]" first becomes "[#$#b#$#]"
    // and then "[B]", so values are expanded in turn.
    struct Case {
        const char *name;
        std::string templ;
        Pairs values;
        int32_t status;
        std::string written;
        int32_t message;
    } cases[] = {
        {"marker with a value", "Dear #$#name#$#,", {{"name", "Ann"}}, 0, "Dear Ann,", 0},
        {"marker without an item", "Dear #$#name#$#,", {}, 0, "Dear ,", 0},
        {"two markers in a row", "#$#a#$##$#b#$#", {{"a", "1"}, {"b", "2"}}, 0, "12", 0},
        {"a value brings a marker", "[#$#a#$#]", {{"a", "#$#b#$#"}, {"b", "B"}}, 0, "[B]", 0},
        {"a line empty after expansion", "first\n#$#e#$#", {{"e", ""}}, 0, "first\n", 0},
        {"no end marker", "kept line\nx #$#a\nnot written\n", {{"a", "1"}}, -1, "kept line\n", 1405},
        {"a value that brings itself back", "ok\n#$#a#$#\n", {{"a", "<#$#a#$#>"}}, -1, "ok\n", 118},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj d(create(u"application/x-templatestringdictionary"));
        for (const auto &[k, v] : c.values)
            ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u16(k).c_str(), u16(v).c_str()), 0);
        Pool in(make_pool(c.templ));
        // The read succeeds even for the templates that cannot be expanded; their faults come out
        // only in the write.
        ASSERT_EQ(ObjectDictionary_Read(d.o, in.p), 0);
        Pool out(out_pool());
        clear_errors();
        // Whatever failing status comes back is folded to -1, so the table says only whether the
        // write succeeds.
        EXPECT_EQ(ObjectDictionary_Write(d.o, out.p, nullptr) == 0 ? 0 : -1, c.status);
        EXPECT_EQ(pool_bytes(out.p), c.written);
        if (c.message) {
            const std::vector<ErrorRec> records = thread_errors();
            const ErrorRec *r = find_error(records, c.message, 1403);
            ASSERT_NE(r, nullptr);
            if (c.message == 118) {
                EXPECT_NE(u8(r->text.c_str()).find('a'), std::string::npos) << u8(r->text.c_str());
            }
        }
    }
}

} // namespace

// The environment starts the system before the first test, so it has to be handed over before
// RUN_ALL_TESTS.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
