// The localization manager: the locale chain, the list and default locale, locale data,
// formatters and calendars, character classes and bundle resources; and the date
// formatter's set-up under concurrent parses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Calendar.h"
#include "DateFormatter.h"
#include "Formatter.h"
#include "MessageFormatter.h"
#include "NumberFormatter.h"
#include "locale_fixture.h"
#include "threads/process_manager.h"
#include "threads/threads.h"

using namespace localetest;

namespace {

namespace fs = std::filesystem;

// One registration step: the locale name handed to the manager and the texts from which
// make_bundle builds the bundle. The name registered and the locale inside the texts are separate,
// as in the "fr_CA_x" case, whose bundle says "x".
struct Registration {
    const char *locale;
    BundleTexts texts;
};
struct Query {
    const char *locale; // null: the default (or the thread's) locale
    uint32_t id;
    const char *expected; // null: no text
};
// Each case runs on a manager of its own: first the registrations in order, then the default
// locale, then the queries. Nothing carries over between cases, so they can be reordered or
// extended freely.
struct ChainCase {
    const char *name;
    std::vector<Registration> registrations; // in order
    const char *defaultLocale;               // null: left at "en_US"
    std::vector<Query> queries;
};

// A lookup asks the bundles of the name, then those of the name cut at its last underscore, and so
// on. For "fr_CA_x" and id 1, neither "fr_CA_x" nor "fr_CA" has the text, "fr" is not registered,
// and the last-resort chain ends at "en" with "en 1". With "fr_CA" as the default, "xx_YY" also
// reaches the default and finds id 5, while plain "xx" does not.
TEST_F(LocaleTest, TheLocaleChain) {
    // The ids tell the bundles apart: 2 is in both and shows which is asked first, 1 is only in
    // English and shows the fall-through, 5 is only in "fr_CA", and 9 is in neither, so it must
    // come back as no text.
    const BundleTexts en{{{1, "en 1"}, {2, "en 2"}}, "en", false};
    const BundleTexts frCa{{{2, "fr_CA 2"}, {5, "fr_CA 5"}}, "fr_CA", false};
    const ChainCase cases[] = {
        {"a region whose language is not registered goes on to the last-resort chain",
         {{"en", en}, {"fr_CA", frCa}},
         nullptr,
         {{"fr_CA", 2, "fr_CA 2"}, {"fr_CA", 1, "en 1"}, {"fr_CA", 9, nullptr}}},
        {"the parent is the name cut at its last underscore; no level is skipped",
         {{"en", en}, {"fr_CA", frCa}, {"fr_CA_x", {{{7, "x 7"}}, "x", false}}},
         nullptr,
         {{"fr_CA_x", 7, "x 7"}, {"fr_CA_x", 5, "fr_CA 5"}, {"fr_CA_x", 1, "en 1"}, {"fr_CA_y", 5, "fr_CA 5"}}},
        {"an unregistered name without an underscore asks only the last-resort chain",
         {{"en", en}, {"fr_CA", frCa}},
         "fr_CA",
         {{"xx", 5, nullptr}, {"xx", 1, "en 1"}, {"xx_YY", 5, "fr_CA 5"}, {"xx_YY", 1, "en 1"}, {nullptr, 5, "fr_CA 5"}}},
        {"an unregistered name with a registered language asks that language",
         {{"en", en}},
         nullptr,
         {{"en_GB", 2, "en 2"}, {nullptr, 1, "en 1"}, {"en_US", 1, "en 1"}}},
        {"without English an unknown language finds nothing",
         {{"fr_CA", frCa}},
         nullptr,
         {{"xx", 5, nullptr}, {"xx_YY", 5, nullptr}, {"fr_CA", 5, "fr_CA 5"}}},
        {"the newest bundle of a locale is asked first",
         {{"en", {{{1, "old 1"}, {3, "old 3"}}, "en", false}}, {"en", {{{1, "new 1"}}, "en", false}}},
         nullptr,
         {{"en", 1, "new 1"}, {"en", 3, "old 3"}, {nullptr, 1, "new 1"}}},
        {"a default without bundles falls back to the last-resort chain",
         {{"en", en}},
         "de_AT",
         {{nullptr, 1, "en 1"}, {"de_AT", 2, "en 2"}}},
    };
    for (const ChainCase &c : cases) {
        // Names the running case in failure messages, since all cases share the same assertion
        // lines.
        SCOPED_TRACE(c.name);
        VQSObject m = new_manager();
        ASSERT_NE(m, nullptr);
        for (const Registration &r : c.registrations)
            ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, r.locale, make_bundle(r.texts)), 0);
        // Null can't simply be passed on, because SetDefaultLocaleByObject refuses it with -1.
        if (c.defaultLocale) {
            ASSERT_EQ(LocalizationManager_SetDefaultLocaleByObject(m, c.defaultLocale), 0);
        }
        // A missing text is compared as the string "<null>", which keeps it distinct from an empty
        // text.
        for (const Query &q : c.queries)
            EXPECT_EQ(text_of(m, q.locale, q.id), q.expected ? q.expected : "<null>")
                << (q.locale ? q.locale : "(null)") << " " << q.id;
        VQSObject_ReleaseRef(m);
    }
}

// The failing bundle is registered last and is therefore asked first. Its error is returned as it
// is: the older "en" bundle does hold id 1 but must not be asked, because a failure is not the
// same as having no text.
TEST_F(LocaleTest, AFailingBundleEndsTheLookup) {
    VQSObject m = new_manager();
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({{{1, "en 1"}}, "en", false})), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({{}, "en", true})), 0);
    char *text = nullptr;
    EXPECT_EQ(LocalizationManager_GetStringByObject(m, "en", 1, &text), -1);
    EXPECT_EQ(text, nullptr);
    VQSObject_ReleaseRef(m);
}

// The list joins the registered locales with the default, and it is compared in alphabetical order
// although registration ran "en", "fr_CA", "de". "en_US" stays listed after the default has moved
// to "it_IT".
TEST_F(LocaleTest, LocaleListDefaultAndLocaleData) {
    VQSObject m = new_manager();
    char **list = nullptr;
    int32_t n = 0;
    // The list belongs to the caller. cp_freelistA needs the count from the same call, so n must
    // not be overwritten before the list is released.
    ASSERT_EQ(LocalizationManager_GetLocaleListByObject(m, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0], "en_US");
    cp_freelistA(&list, n);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({})), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "fr_CA", make_bundle({})), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "de", make_bundle({})), 0);
    ASSERT_EQ(LocalizationManager_SetDefaultLocaleByObject(m, "it_IT"), 0);
    ASSERT_EQ(LocalizationManager_GetLocaleListByObject(m, &list, &n), 0);
    // The names are copied into strings first, because the next line releases the list they come
    // from.
    std::vector<std::string> names(list, list + n);
    cp_freelistA(&list, n);
    // "en" is left out beside "en_US"; "de" stays; the new default is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"de", "en_US", "fr_CA", "it_IT"}));
    char *name = nullptr;
    ASSERT_EQ(LocalizationManager_GetDefaultLocaleByObject(m, &name), 0);
    EXPECT_STREQ(name, "it_IT");
    cp_freeA(name);
    EXPECT_EQ(LocalizationManager_SetDefaultLocaleByObject(m, nullptr), -1);

    // "en_US" answers this key without any registration by the test. The start value 1 shows that
    // the call really writes the cell.
    uint32_t value = 1;
    ASSERT_EQ(LocalizationManager_GetLocaleDataByKeyByObject(m, "en_US", "FriendlyName", &value), 0);
    EXPECT_EQ(value, 3894u);
    // Registering a key a second time succeeds and replaces its value: 3891 goes in first, 3892 is
    // read back.
    ASSERT_EQ(LocalizationManager_RegisterLocaleDataByObject(m, "en", "FriendlyName", 3891), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleDataByObject(m, "en", "FriendlyName", 3892), 0);
    ASSERT_EQ(LocalizationManager_GetLocaleDataByKeyByObject(m, "en", "FriendlyName", &value), 0);
    EXPECT_EQ(value, 3892u);
    // No chain for locale data: the parent's key does not answer for "en_GB".
    EXPECT_EQ(LocalizationManager_GetLocaleDataByKeyByObject(m, "en_GB", "FriendlyName", &value), -1);
    // The cell still held 3892 from the lookup before, so 0 proves that a failed lookup clears it.
    EXPECT_EQ(value, 0u);
    VQSObject_ReleaseRef(m);
}

// When no bundle answers, the call still succeeds and the answer is -1, even for '7' as a digit
// and a blank as whitespace. The cell starts at 0, so the -1 must have been written by the call.
TEST_F(LocaleTest, CharacterClassesWithoutAnAnsweringBundle) {
    VQSObject m = new_manager();
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({})), 0);
    int32_t answer = 0;
    EXPECT_EQ(LocalizationManager_IsDigitByObject(m, "en", '7', &answer), 0);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(LocalizationManager_IsWhitespaceWByObject(m, u"en", u' ', &answer), 0);
    EXPECT_EQ(answer, -1);
    // The base bundle presets both cells to false, handled included.
    int32_t handled = 0;
    answer = 0;
    // Asks the bundle directly, without the manager. Both cells are 0 beforehand so that the
    // presets can be seen.
    EXPECT_EQ(LocaleBundle_IsLetter(made_[0], 'a', &handled, &answer), 0);
    EXPECT_EQ(handled, -1);
    EXPECT_EQ(answer, -1);
    // The handled cell is optional: null is accepted and the call still returns 0.
    EXPECT_EQ(LocaleBundle_IsLetter(made_[0], 'a', nullptr, &answer), 0);
    VQSObject_ReleaseRef(m);
}

// "zz_QQ" has no bundle, so the request travels the chain to "en". The formatter reports the
// locale of the bundle that answered, not the one asked for.
TEST_F(LocaleTest, FormattersComeFromTheAnsweringBundleWithTheirTypes) {
    VQSObject m = new_manager();
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({{}, "en", false})), 0);
    // The three getters share one signature, so a table can drive them. Date gives type 1, time 2,
    // and date with time 3.
    struct {
        int32_t (*get)(VQSObject, const char *, VQSObject *);
        int32_t type;
    } getters[] = {{&LocalizationManager_GetDateFormatterByObject, 1},
                   {&LocalizationManager_GetTimeFormatterByObject, 2},
                   {&LocalizationManager_GetDateAndTimeFormatterByObject, 3}};
    for (const auto &g : getters) {
        VQSObject f = nullptr;
        ASSERT_EQ(g.get(m, "zz_QQ", &f), 0);
        ASSERT_NE(f, nullptr);
        int32_t type = 0;
        EXPECT_EQ(DateFormatter_GetType(f, &type), 0);
        EXPECT_EQ(type, g.type);
        char *locale = nullptr;
        EXPECT_EQ(Formatter_GetLocale(f, &locale), 0);
        EXPECT_STREQ(locale, "en");
        cp_freeA(locale);
        VQSObject_ReleaseRef(f);
    }
    // Each request gives a new object. Both are held until after the comparison, so the second
    // can't reuse the address of a released first one.
    VQSObject a = nullptr, b = nullptr;
    ASSERT_EQ(LocalizationManager_GetNumberFormatterByObject(m, "en", &a), 0);
    ASSERT_EQ(LocalizationManager_GetNumberFormatterByObject(m, "en", &b), 0);
    EXPECT_NE(a, b);
    VQSObject_ReleaseRef(a);
    VQSObject_ReleaseRef(b);
    // The pointer value 1 is only a marker and is never followed. It shows that the call itself
    // stores null, and the result 0 shows that lacking a message formatter is no error.
    VQSObject mf = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(LocalizationManager_GetMessageFormatterByObject(m, "en", &mf), 0);
    EXPECT_EQ(mf, nullptr); // no bundle offers one
    VQSObject_ReleaseRef(m);
}

TEST_F(LocaleTest, ParseLocaleListsAndDateFormatterState) {
    VQSObject f = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.DateFormatter", 0x01000300u, 0, 0);
    ASSERT_NE(f, nullptr);
    char **list = nullptr;
    int32_t n = 0;
    // A new formatter has no locale of its own, yet the list already has one entry, the empty
    // string. That first entry is the formatter's own locale; added parse locales follow it in the
    // order they were added, and a refused null adds nothing.
    ASSERT_EQ(Formatter_GetParseLocaleList(f, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0], "");
    cp_freelistA(&list, n);
    ASSERT_EQ(Formatter_SetLocale(f, "en"), 0);
    ASSERT_EQ(Formatter_AddParseLocale(f, "fr_CA"), 0);
    ASSERT_EQ(Formatter_AddParseLocale(f, "en_US"), 0);
    EXPECT_EQ(Formatter_AddParseLocale(f, nullptr), -1);
    // The wide list is a separate allocation and has its own release function, cp_freelistW, again
    // with the count that came with it.
    TBWChar **wide = nullptr;
    ASSERT_EQ(Formatter_GetParseLocaleListW(f, &wide, &n), 0); // converted with the implementation's count
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::u16string(wide[0]), u"en");
    EXPECT_EQ(std::u16string(wide[1]), u"fr_CA");
    EXPECT_EQ(std::u16string(wide[2]), u"en_US");
    cp_freelistW(&wide, n);
    // Nothing has set a type yet, so 3 is the type a new formatter starts with.
    int32_t type = 0;
    EXPECT_EQ(DateFormatter_GetType(f, &type), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(DateFormatter_SetPattern(f, "yyyy"), 0);
    char *pattern = nullptr;
    EXPECT_EQ(DateFormatter_GetPattern(f, &pattern), 0);
    EXPECT_STREQ(pattern, "yyyy");
    cp_freeA(pattern);
    // The marker shows that a failing formatTime clears its output instead of leaving the caller
    // with an invalid pointer to release.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(DateFormatter_formatTime(f, 5, &text), -1);
    EXPECT_EQ(text, nullptr);

    // Types 1 to 5 and 7 parse without touching the caller's status; 0 and 8 fail.
    for (int32_t t : {1, 4, 7}) {
        ASSERT_EQ(DateFormatter_SetType(f, t), 0);
        // 77 and 5 are markers: the status must keep its 77, while the time must be overwritten
        // with 0 although the parse succeeds.
        int32_t parsed = 77;
        int64_t time = 5;
        EXPECT_EQ(DateFormatter_parse(f, "3", -1, &parsed, &time), 0) << t;
        EXPECT_EQ(parsed, 77) << t;
        EXPECT_EQ(time, 0);
    }
    for (int32_t t : {0, 8}) {
        // SetType accepts 0 and 8 without complaint. The refusal comes only when a parse needs the
        // set-up for that type.
        ASSERT_EQ(DateFormatter_SetType(f, t), 0);
        int64_t time = 5;
        EXPECT_EQ(DateFormatter_parse(f, "3", -1, nullptr, &time), -1) << t;
    }
    // The month type needs calendars: none answers here, so the set-up fails.
    ASSERT_EQ(DateFormatter_SetType(f, 6), 0);
    int64_t time = 0;
    EXPECT_EQ(DateFormatter_parse(f, "3", -1, nullptr, &time), -1);
    VQSObject_ReleaseRef(f);
}

// A calendar keeps the locale it is given (the bundles hand out calendars set to theirs);
// null takes it away again.
TEST_F(LocaleTest, CalendarKeepsItsLocale) {
    VQSObject c = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.Calendar", 0x01000300u, 0, 0);
    ASSERT_NE(c, nullptr);
    char *locale = reinterpret_cast<char *>(1);
    EXPECT_EQ(Calendar_GetLocale(c, &locale), 0);
    EXPECT_EQ(locale, nullptr); // none set yet
    // Each round replaces the locale of the round before. The empty string is a locale like the
    // others and comes back as an empty string, unlike null, which reads back as null.
    for (const char *given : {"fr_CA", "en", ""}) {
        ASSERT_EQ(Calendar_SetLocale(c, given), 0);
        // The getter hands out a string the caller owns, so every successful read of a non-null
        // locale is followed by a release.
        ASSERT_EQ(Calendar_GetLocale(c, &locale), 0);
        EXPECT_STREQ(locale, given);
        cp_freeA(locale);
    }
    ASSERT_EQ(Calendar_SetLocale(c, nullptr), 0);
    locale = reinterpret_cast<char *>(1);
    ASSERT_EQ(Calendar_GetLocale(c, &locale), 0);
    EXPECT_EQ(locale, nullptr);
    ASSERT_EQ(Calendar_SetLocale(c, "fr_CA"), 0); // freed with the object
    EXPECT_EQ(Calendar_GetLocale(c, nullptr), -1);
    EXPECT_EQ(Calendar_SetLocale(nullptr, "en"), -1);
    VQSObject_ReleaseRef(c);
}

// Every output starts with a nonzero marker, so the zeros and nulls afterwards can only come from
// the calls. The parse status is the exception: it is both input and output, and must keep its 55
// through two failing parses.
TEST_F(LocaleTest, UnimplementedCalendarNumberAndMessageMethodsClearTheirOutputs) {
    VQSObject c = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.Calendar", 0x01000300u, 0, 0);
    VQSObject nf = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.NumberFormatter", 0x01000300u, 0, 0);
    VQSObject mf = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.MessageFormatter", 0x01000300u, 0, 0);
    ASSERT_TRUE(c && nf && mf);
    int64_t t = 9;
    EXPECT_EQ(Calendar_GetTime(c, &t), -1);
    EXPECT_EQ(t, 0);
    int32_t v = 9;
    EXPECT_EQ(Calendar_GetMaximum(c, 10, &v), -1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Calendar_Clear(c), -1);
    EXPECT_EQ(Calendar_SetTime(c, -1), -1);
    double d = 9;
    int32_t parsed = 55;
    EXPECT_EQ(NumberFormatter_parseDouble(nf, "1.5", -1, &parsed, &d), -1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(parsed, 55); // the in/out status is never preset
    v = 9;
    EXPECT_EQ(NumberFormatter_parseLong(nf, "1", -1, &parsed, &v), -1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(parsed, 55);
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(NumberFormatter_formatDouble(nf, 2.5, &text), -1);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(MessageFormatter_format(mf, "{0}", nullptr, 0, &text), -1);
    EXPECT_EQ(text, nullptr);
    for (VQSObject o : {c, nf, mf}) VQSObject_ReleaseRef(o);
}

// Many threads parse while others discard the set-up: the set-up is built under the write
// lock before the read lock is taken, so no parser waits for another.
TEST_F(LocaleTest, ParsesAndDiscardsRunTogether) {
    VQSObject f = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.i18n.DateFormatter", 0x01000300u, 0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DateFormatter_SetType(f, 1), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Threads 3 and 7 change the type and the locale; the other six parse. Failures are counted in
    // an atomic, and the main thread checks the sum once.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k) {
                if (i % 4 == 3) {
                    // The types cycle through 1, 2 and 3, which all parse without calendars. A
                    // parse therefore succeeds whichever type it meets; type 6 in this cycle would
                    // make parses fail for reasons unrelated to locking.
                    if (DateFormatter_SetType(f, 1 + k % 3) != 0) ++failures;
                    if (Formatter_SetLocale(f, k % 2 ? "en" : "fr_CA") != 0) ++failures;
                } else {
                    int64_t time = 0;
                    if (DateFormatter_parse(f, "1", -1, nullptr, &time) != 0) ++failures;
                }
            }
        });
    // All threads must have ended before the counter is read and the formatter released, since
    // they use both by reference.
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    VQSObject_ReleaseRef(f);
}

// Threads choose locales while looking texts up with no locale: each finds its own.
TEST_F(LocaleTest, ThreadLocalesWithConcurrentLookups) {
    // The lookups below name no manager, so the bundles have to be registered with the singleton
    // and not with a manager from new_manager.
    VQSObject m = nullptr;
    ASSERT_EQ(LocalizationManager_GetSingleton(&m), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", make_bundle({{{1, "en"}}, "en", false})), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "fr_CA", make_bundle({{{1, "fr_CA"}}, "fr_CA", false})), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "de", make_bundle({{{1, "de"}}, "de", false})), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const char *locales[] = {"en", "fr_CA", "de", "en_US"};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            VQSObject thread = nullptr;
            // The locale is set on the thread object of the running thread, so each worker has to
            // fetch its own. The reference obtained here is released at the end of the worker.
            if (tb::core::process_manager_current_thread(&thread) != 0 || !thread) {
                ++wrong;
                return;
            }
            for (int k = 0; k < 100; ++k) {
                // Thread 0 goes through "en", "fr_CA", "de", "en_US" and starts again; thread 1 is
                // one step ahead. At the same k, neighbouring threads want different texts, so a
                // locale leaking from one to another would show.
                const char *mine = locales[(i + k) % 4];
                if (tb::core::VQS_VQSThread_SetLocale(thread, mine) != 0) ++wrong;
                char *text = nullptr;
                if (LocalizationManager_GetString(nullptr, 1, &text) != 0 || !text) {
                    ++wrong;
                    continue;
                }
                // Each bundle's text is its own locale name, which makes the expected text easy to
                // derive. "en_US" has no bundle, so its parent "en" answers.
                const std::string expected = std::strcmp(mine, "en_US") == 0 ? "en" : mine;
                if (expected != text) ++wrong;
                cp_freeA(text);
            }
            VQSObject_ReleaseRef(thread);
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    VQSObject_ReleaseRef(m);
}

// ---- resources ----

std::vector<unsigned char> le(std::initializer_list<uint32_t> words) {
    // Writes each word lowest byte first, whatever the byte order of the machine: 1068 is 0x042C
    // and becomes 2C 04 00 00.
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(w >> (8 * i)));
    return out;
}

// A 40-byte information header: width, height, planes 1, bit count, compression, image size,
// colours used.
std::vector<unsigned char> info_header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t imageSize,
                                       uint32_t colorsUsed) {
    // Ten words make the 40 bytes. Planes and bit count are two 16-bit fields packed into one
    // word: for 4 bits it is 0x00040001, stored as 01 00 04 00. A negative height keeps its bits
    // through the cast, so -2 is stored as 0xFFFFFFFE, which marks rows running from top to
    // bottom.
    std::vector<unsigned char> out = le({40, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                         1u | (uint32_t{bits} << 16), compression, imageSize, 0, 0, colorsUsed, 0});
    return out;
}

// Builds a small resource module in memory and attaches it to a bundle. The entries point into the
// byte vectors and the table points at the entries, so these members must outlive their use, and
// none of the vectors may grow once its address has been taken.
class Resources : public LocaleTest {
  protected:
    void SetUp() override {
        LocaleTest::SetUp();
        // Raw data 1068: a count of 5 and 9 stored bytes (only 5 are handed out).
        data_ = le({5});
        // Nine bytes follow the count of 5, so the four dots are stored but must not reach the
        // caller.
        for (unsigned char c : std::string("hello....")) data_.push_back(c);
        // Raw data 1069: a count beyond the stored bytes.
        bad_ = le({1000, 7});
        // Bitmap 200: 4 bits per pixel, 3 x 2 pixels, image size 8, 16 colours.
        bmp4_ = info_header(3, 2, 4, 0, 8, 0);
        // Zero colours used means the full 16 for 4 bits, at 4 bytes each: 64 bytes. A row of 3
        // pixels takes 12 bits and is padded to 4 bytes, so two rows give the 8 bytes of pixels.
        for (int i = 0; i < 16 * 4 + 8; ++i) bmp4_.push_back(static_cast<unsigned char>(i));
        // Bitmap 201: 16 bits with bit-field masks, image size 0 (computed: 2 rows of 8 bytes).
        bmp16_ = info_header(3, -2, 16, 3, 0, 0);
        // The three masks add 12 bytes between header and pixels, which the pixel offset has to
        // count. A row of 3 pixels takes 6 bytes and is padded to 8.
        for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
            for (unsigned char c : le({m})) bmp16_.push_back(c);
        for (int i = 0; i < 16; ++i) bmp16_.push_back(static_cast<unsigned char>(0xA0 + i));
        // Bitmap 202: 8 bits, image size claims more than is stored.
        bmpShort_ = info_header(4, 4, 8, 0, 4096, 2);
        // Two colours take 8 bytes and four rows of 4 bytes take 16, so the pixels are complete.
        // Only the claimed image size of 4096 is wrong.
        for (int i = 0; i < 8 + 16; ++i) bmpShort_.push_back(0);
        // An entry holds type, id, address and size. The entries of types 5 and 1 reuse the raw
        // data, because the tests look only at whether they are found, not at their contents.
        entries_ = {{0, 1068, data_.data(), data_.size()},      {0, 1069, bad_.data(), bad_.size()},
                    {2, 200, bmp4_.data(), bmp4_.size()},       {2, 201, bmp16_.data(), bmp16_.size()},
                    {2, 202, bmpShort_.data(), bmpShort_.size()}, {5, 300, data_.data(), data_.size()},
                    {1, 400, data_.data(), data_.size()}};
        table_ = {entries_.data(), entries_.size()};
        handle_ = tb::core::resource_register_module(&table_);
        ASSERT_NE(handle_, 0u);
        // Registering the same table again gives the same handle, not a second module.
        EXPECT_EQ(tb::core::resource_register_module(&table_), handle_);
        bundle_ = make_bundle({});
        // The bundle finds resources through this handle, so it must be set before the tests ask
        // for any.
        ASSERT_EQ(LocaleBundle_SetResourceModuleHandle(bundle_, handle_), 0);
    }
    std::vector<unsigned char> data_, bad_, bmp4_, bmp16_, bmpShort_;
    std::vector<tb::core::ResourceEntry> entries_;
    tb::core::ResourceTable table_{};
    uint32_t handle_ = 0;
    VQSObject bundle_ = nullptr;
};

TEST_F(Resources, RawDataKeepsExactlyTheCountedBytes) {
    uint8_t *data = nullptr;
    int32_t n = -1;
    ASSERT_EQ(LocaleBundle_GetResource(bundle_, 1068, 0, &data, &n), 0);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 5), "hello");
    zt_free(data);
    // The id's low 16 bits count.
    ASSERT_EQ(LocaleBundle_GetResource(bundle_, 0x10000 + 1068, 0, &data, &n), 0);
    // 0x10000 + 1068 is 66604, and its low 16 bits are 1068 again, so the same five bytes are
    // found.
    EXPECT_EQ(n, 5);
    zt_free(data);
    // A count beyond the stored bytes is refused, not read past.
    EXPECT_EQ(LocaleBundle_GetResource(bundle_, 1069, 0, &data, &n), -1);
    // The pointer still held the address released above. Clearing it on failure keeps a caller
    // from releasing it twice.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0);
    // Other types give nothing, even where a resource of that type exists.
    EXPECT_EQ(LocaleBundle_GetResource(bundle_, 400, 1, &data, &n), 0);
    EXPECT_EQ(data, nullptr);
    uint32_t h = 9;
    // The handle returned is that of the module, not of the single resource. If no entry has both
    // the id and the type, the call still succeeds and gives 0, as for type 11 or id 301.
    EXPECT_EQ(LocaleBundle_GetResourceHandle(bundle_, 300, 5, &h), 0);
    EXPECT_EQ(h, handle_);
    EXPECT_EQ(LocaleBundle_GetResourceHandle(bundle_, 300, 11, &h), 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(LocaleBundle_GetResourceHandle(bundle_, 301, 5, &h), 0);
    EXPECT_EQ(h, 0u);
    // Through the manager, from the bundle of the chain.
    VQSObject m = new_manager();
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "en", bundle_), 0);
    // No locale means the default "en_US", whose parent "en" holds the bundle. "fr" below has no
    // bundle and no underscore, and gets there through the last-resort chain.
    ASSERT_EQ(LocalizationManager_GetResourceByObject(m, nullptr, 1068, 0, &data, &n), 0);
    EXPECT_EQ(n, 5);
    zt_free(data);
    ASSERT_EQ(LocalizationManager_GetResourceHandleByObject(m, "fr", 300, 5, &h), 0);
    EXPECT_EQ(h, handle_);
    VQSObject_ReleaseRef(m);
}

// The bitmap file images, read back by Python's struct module and by file(1).
TEST_F(Resources, BitmapsBecomeFilesWithTheirHeader) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("tb_bmp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The sizes are written as sums of their parts: file header, information header, colours or
    // masks, pixels. Bitmap 200 gives 126 bytes with its pixels at 118; bitmap 201 gives 82 bytes
    // with its pixels at 66.
    struct {
        uint32_t id;
        uint32_t size, offset;
        const char *fileSays;
    } cases[] = {{200, 14 + 40 + 64 + 8, 14 + 40 + 64, "3 x 2 x 4"}, {201, 14 + 40 + 12 + 16, 14 + 40 + 12, "3 x -2 x 16"}};
    for (const auto &c : cases) {
        uint8_t *data = nullptr;
        int32_t n = 0;
        // The stored resource starts at the information header. The call puts the 14-byte file
        // header in front, so the 112 stored bytes of bitmap 200 come back as 126.
        ASSERT_EQ(LocaleBundle_GetResource(bundle_, c.id, 2, &data, &n), 0) << c.id;
        ASSERT_EQ(static_cast<uint32_t>(n), c.size);
        const fs::path file = dir / (std::to_string(c.id) + ".bmp");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before other programs read it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<char *>(data), n);
        zt_free(data);
        // The "<" turns off padding, so the fields take 2 + 4 + 2 + 2 + 4 = 14 bytes. The script
        // uses only single quotes inside, because the shell command wraps it in double quotes.
        const std::string script = "import struct,sys; b=open(sys.argv[1],'rb').read(); "
                                   "t,s,r1,r2,o=struct.unpack('<2sIHHI',b[:14]); "
                                   "print(t.decode(),s,r1,r2,o,len(b))";
        const char *py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        FILE *p = ::popen((std::string(py) + " -c \"" + script + "\" '" + file.string() + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
        ASSERT_EQ(::pclose(p), 0) << "the reference (python3) failed";
        // For bitmap 200 the line reads "BM 126 0 0 118 126". The last number is the real file
        // length, which has to agree with the size in the header.
        EXPECT_EQ(std::string(line), "BM " + std::to_string(c.size) + " 0 0 " + std::to_string(c.offset) + " " +
                                         std::to_string(c.size) + "\n");
        p = ::popen(("file -b '" + file.string() + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string said;
        while (std::fgets(line, sizeof line, p)) said += line;
        ASSERT_EQ(::pclose(p), 0) << "file(1) is needed for this test";
        EXPECT_NE(said.find("PC bitmap"), std::string::npos) << said;
        EXPECT_NE(said.find(c.fileSays), std::string::npos) << said;
    }
    fs::remove_all(dir);
    // An image size beyond the stored bytes is refused.
    uint8_t *data = nullptr;
    int32_t n = 0;
    // Bitmap 202 claims 4096 bytes of pixels where 16 are stored; the call fails and leaves null
    // and 0.
    EXPECT_EQ(LocaleBundle_GetResource(bundle_, 202, 2, &data, &n), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0);
}

} // namespace
